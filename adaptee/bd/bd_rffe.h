#ifndef BSPADAPTEE_ADAPTEE_BD_BD_RFFE_H
#define BSPADAPTEE_ADAPTEE_BD_BD_RFFE_H

// RF front-end status reports and the power-off diagnostic event, with the
// small readers they use. Internal to the library.
namespace bspserv::bdrffe {

// The driver's RF front-end status, -1 when it cannot be read.
int GetRffeStatus();
// One status report: the power-off record first when the status is 1, then
// the host's status callback. Its result, 1014 (unreadable) or 1007 (none).
int BdRffeStatRptHandle();
void DmdPowerOffRecord();
// One line of a file: 0, -22 (bad arguments), -2 (no file), -8 (empty).
int GetConfigValue(const char* path, char* buf, int size);
int GetBatteryCapacity();
int GetBatteryTemp();
int GetAmbientTemp();
int ReadAccessCount();
void WriteAccessCount(int count);

}  // namespace bspserv::bdrffe

#endif  // BSPADAPTEE_ADAPTEE_BD_BD_RFFE_H
