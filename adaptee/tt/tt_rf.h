#ifndef BSPADAPTEE_ADAPTEE_TT_TT_RF_H
#define BSPADAPTEE_ADAPTEE_TT_TT_RF_H

// Reading the values out of the RF test answers. Each works in place on the
// answer's NUL-terminated payload text.
namespace bspserv::tt {

// The transmit power of an "at+pwrdet?" answer, e.g. "1,2,23.5\r\nOK": every
// "\r\nOK" is removed and the text split at every comma; the last field must
// begin with a decimal number (blanks before it allowed). 0, or 1014.
int ParseTxPower(char* answer, float* out);

// The signal strength of an "at+rssi=70" answer, e.g. "+RSSI:-85\r\nOK":
// every "+RSSI:", then every "\r\nOK" is removed and the rest read as a
// base-10 int. 0, or 1014 (no number, or one beyond int; *out unchanged).
int ParseRssi(char* answer, int* out);

}  // namespace bspserv::tt

#endif  // BSPADAPTEE_ADAPTEE_TT_TT_RF_H
