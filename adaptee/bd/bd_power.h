#ifndef BSPADAPTEE_ADAPTEE_BD_BD_POWER_H
#define BSPADAPTEE_ADAPTEE_BD_BD_POWER_H

// The chip's power on and off over the command channel, and the calibration
// value they and the start-up load. Internal to the library.
namespace bspserv::bdpower {

// 0 (confirmed), 1037 (a pipe could not be opened) or 1038 (no confirmation).
int SendPowerOn();
// 0 (confirmed) or 1039; the channel is closed either way.
int SendPowerOff();
// The calibration record's voc into mNvPdet; a failed read keeps the old value.
void ReadPedtFromNV();

}  // namespace bspserv::bdpower

#endif  // BSPADAPTEE_ADAPTEE_BD_BD_POWER_H
