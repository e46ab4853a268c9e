#!/bin/sh
# Every script and tool a developer starts answers --help with its usage on
# stdout, exit status 0, its exit codes and the environment it reads.
# Usage: help_texts.sh SOURCE_DIR BSP_HOST_SIM TT_STACK_SIM BD_SERVICE_SIM BD_DRIVER_SIM
#        EPH_CLIENT_SIM BD_FACTORY
src="$1"
failed=0
check() {
  name="$1"
  shift
  out=$("$@" --help 2>/dev/null)
  rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "$name --help: exit status $rc"
    failed=1
  fi
  for word in usage "Exit status" $WANT; do
    case "$out" in
      *"$word"*) ;;
      *) echo "$name --help: no '$word' on stdout"; failed=1 ;;
    esac
  done
}
WANT="BSP_BUILD_ROOT BSP_TEST_JOBS BSP_NO_DEPS BSPADAPTEE_EMULATOR" check scripts/test "$src/scripts/test"
WANT="BSP_BUILD_ROOT BSP_NO_DEPS BSPADAPTEE_ROOT" check scripts/host-sim "$src/scripts/host-sim"
WANT="BSPADAPTEE_ROOT BSPADAPTEE_EMULATOR indfilter dial at" check bsp-host-sim ${BSPADAPTEE_EMULATOR:-} "$2"
WANT="BSPADAPTEE_ROOT --control answer-at" check tt-stack-sim ${BSPADAPTEE_EMULATOR:-} "$3"
WANT="BSPADAPTEE_ROOT --remove" check bd-service-sim ${BSPADAPTEE_EMULATOR:-} "$4"
WANT="BSPADAPTEE_ROOT raise" check bd-driver-sim ${BSPADAPTEE_EMULATOR:-} "$5"
WANT="BSPADAPTEE_ROOT" check eph-client-sim ${BSPADAPTEE_EMULATOR:-} "$6"
WANT="BSPADAPTEE_ROOT nv-write" check bd-factory ${BSPADAPTEE_EMULATOR:-} "$7"
WANT="--host" check scripts/install-deps "$src/scripts/install-deps"
exit $failed
