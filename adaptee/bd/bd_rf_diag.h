#ifndef BSPADAPTEE_ADAPTEE_BD_BD_RF_DIAG_H
#define BSPADAPTEE_ADAPTEE_BD_BD_RF_DIAG_H

#include <chrono>
#include <cstddef>
#include <string>

// The BD RF tests' data and seams. Internal to the library.
namespace bspserv::bdrf {

// The pause after each step of the CP self-test: 5.5 s. Tests shorten it.
std::chrono::milliseconds CpTestPause();
void SetCpTestPauseForTest(std::chrono::milliseconds pause);

// The tests, each holding the channel for its whole run.
int TxPowerOn();
int TxPowerOnWithValue(const std::string& value);
int GetResult(float* out);
int RxPowerOn(float* out);
int RxPowerOff();
void StartCpTest();
int GetCpTestResult();
int RestoreCpTest();

}  // namespace bspserv::bdrf

#endif  // BSPADAPTEE_ADAPTEE_BD_BD_RF_DIAG_H
