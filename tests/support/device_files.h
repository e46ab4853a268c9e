#ifndef BSPADAPTEE_TESTS_DEVICE_FILES_H
#define BSPADAPTEE_TESTS_DEVICE_FILES_H

// The device paths of the files and sockets the library uses that the tests
// read back or serve (through TestRoot, under the test's own root).
namespace bsptest::files {

// What the record and event stand-ins write.
inline constexpr char kProtocolLog[] = "/data/log/ftr/protocol.log";
inline constexpr char kErrnoLog[] = "/data/log/ftr/errno.log";
inline constexpr char kEventsLog[] = "/data/log/fenview/events.log";
inline constexpr char kBootStateFile[] = "/data/vendor/log/tt_log/cp_boot_state.txt";

// The BD calibration record, its folder and its helper files.
inline constexpr char kNvDir[] = "/mnt/vendor/persist/oryx_sat";
inline constexpr char kNvFile[] = "/mnt/vendor/persist/oryx_sat/bdcalnv.bin";
// The fixed temporary name of earlier writers; today's add ".<pid>.<n>".
inline constexpr char kNvTempFile[] = "/mnt/vendor/persist/oryx_sat/bdcalnv.bin.tmp";
inline constexpr char kNvLockFile[] = "/mnt/vendor/persist/oryx_sat/bdcalnv.bin.lock";

// The TT protocol stack's socket, and the TT adapter's log tag.
inline constexpr char kTtSocket[] = "/dev/socket/tt_normal";
inline constexpr char kTtTag[] = "CHIP-SERV-SAT-APT";

}  // namespace bsptest::files

#endif  // BSPADAPTEE_TESTS_DEVICE_FILES_H
