#!/bin/sh
# The host simulator against a stack that refuses the signal query: it must
# exit with 1 and name the failed step in its summary.
out=$(${BSPADAPTEE_EMULATOR:-} "$1" -q -c 'answer-at "AT+CESQ" error')
rc=$?
printf '%s\n' "$out"
if [ "$rc" -ne 1 ]; then
  echo "exit status $rc, expected 1"
  exit 1
fi
case "$out" in
  *"failed: HandleGetSignalStrength(0): response 0x10512"*) exit 0 ;;
esac
echo "the failed step is not named in the summary"
exit 1
