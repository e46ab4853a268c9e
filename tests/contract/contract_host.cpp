// A host service built from the published interface alone
// (host_interface.h, not the project's headers), linked against the
// installed library. It calls every operation of that interface the way
// such a host does and checks a visible effect of each that takes
// arguments: a setter through its getter, a reader through a file under the
// device root, an answer on a factory connection, a frame on an ephemeris
// client. Each case runs in a child process of its own, with a device root
// of its own, so that a crash or a hang fails that case alone.
//
// Usage: contract_host DEVICE_ROOT [CASE...]   (all cases without names)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_interface.h"

namespace {

using bspserv::BDAdaptee;
using bspserv::SiroccoAdaptee;
using bspserv::TTAdaptee;

// --- Checking --------------------------------------------------------------------------

int g_failures = 0;

// Records a failure and goes on, so one run of a case can report several. Code that depends on a
// checked value therefore needs its own guard, as after the ConnectTo calls. The condition is
// evaluated once, so calls with effects may stand in it. The counter is a plain int, which is why
// the helper threads below do not use CHECK.
#define CHECK(cond)                                                           \
    do {                                                                      \
        if (!(cond)) {                                                        \
            std::fprintf(stderr, "  %s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++g_failures;                                                     \
        }                                                                     \
    } while (0)

// Set in the child process before its case runs. It has no trailing slash, because the device
// paths appended to it begin with one.
std::string g_root;

// Plain joining: the root "/tmp/r" and "/dev/bd_chip" give "/tmp/r/dev/bd_chip".
std::string Path(const std::string& device) {
    return g_root + device;
}

// Creates the directories above a device path but not its last part, which the caller makes as a
// file, FIFO or socket. The results of mkdir are ignored, since a directory left by an earlier
// call is the usual case.
void MakeParents(const std::string& device) {
    std::string p = Path(device);
    // Starts behind the slash that follows the root, so the root itself is not created here. For
    // "/dev/socket/tt_normal" the loop stops at two slashes and makes dev, then dev/socket.
    for (size_t i = g_root.size() + 1; i < p.size(); ++i) {
        if (p[i] == '/') {
            // The NUL cuts the string for mkdir at this directory; the slash goes back before the
            // next round, or the deeper paths would end here too.
            p[i] = '\0';
            mkdir(p.c_str(), 0755);
            p[i] = '/';
        }
    }
}

// Replaces earlier content. The temporary stream is closed at the end of the statement, so the
// bytes are in the file before the library is asked to read it.
void WriteFile(const std::string& device, const std::string& text) {
    MakeParents(device);
    std::ofstream(Path(device), std::ios::binary) << text;
}

// A file that does not exist reads as an empty string, so a search in it simply finds nothing.
std::string ReadFile(const std::string& device) {
    std::ifstream in(Path(device), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A property is a file under /properties whose name is the whole property name, dots included.
void SetProperty(const std::string& name, const std::string& value) {
    WriteFile("/properties/" + name, value);
}

// What the other end of a connection received within five seconds: until it
// has `want` bytes, the sender closes or, once something came, nothing more
// comes for quietMs (kNoQuiet: wait for the bytes).
constexpr int kNoQuiet = -1;
std::string Received(int fd, size_t want = 4096, int quietMs = 50) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < want) {
        // Rounded up, so that a remainder of 0.4 ms becomes a wait of 1 ms and not a zero that
        // ends the loop early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        int waitMs = static_cast<int>(left.count());
        // The quiet time counts only once something has come; the first byte may take the full
        // five seconds. With 3000 ms left and quietMs 50, the wait is 50 ms after the first bytes.
        if (!got.empty() && quietMs != kNoQuiet) waitMs = std::min(waitMs, quietMs);
        pollfd p{fd, POLLIN, 0};
        const int rc = poll(&p, 1, waitMs);
        // A signal does not extend the limit, because the next round computes the rest from the
        // same end time.
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) break;
        char buf[1100];
        // Takes no more than is still wanted, so the bytes of a following frame stay in the socket
        // for the next call. ReadTtFrame depends on this when two frames arrive together.
        const ssize_t n = recv(fd, buf, std::min(sizeof(buf), want - got.size()), MSG_DONTWAIT);
        if (n > 0) {
            got.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    return got;
}

// A connected stream pair: the test plays the tool on one end and gives the other to a handler of
// the adapter. Both ends are owned here and closed on leaving the scope, so a handler that takes
// over a descriptor must get a dup of it. If socketpair fails, both stay -1.
struct Pair {
    int tool = -1;
    int adapter = -1;
    Pair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            tool = fds[0];
            adapter = fds[1];
        }
    }
    ~Pair() {
        if (tool >= 0) close(tool);
        if (adapter >= 0) close(adapter);
    }
};

// Tries until a server thread started just before has bound its socket, for at most ten seconds.
// The caller owns the returned descriptor; -1 means that no server came up.
int ConnectTo(const std::string& device) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        // A new socket for each try, since the state of one after a failed connect is unspecified.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The device root has to be short enough for the whole path and its NUL to fit sun_path,
        // which is 108 bytes on Linux.
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", Path(device).c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// --- Host callbacks ----------------------------------------------------------------------

struct Calls {
    // Where a callback stores values as well, it raises its count last. A test that sees eph == 1
    // from another thread can then read ephId and ephLen of that same call.
    std::atomic<int> msg{0};
    std::atomic<int> msgCode{0};
    // Not atomic: it is written before msg is raised and read after NotifyMsg has returned.
    char msgText[64] = {};
    std::atomic<int> eph{0};
    std::atomic<int> ephId{0};
    std::atomic<int> ephLen{-1};
    std::atomic<int> powerdown{0};
    std::atomic<int> rffe{0};
    std::atomic<int> fsm{0};
    std::atomic<unsigned> fsmType{0};
    std::atomic<int> internal{0};
    // Starts at -1 because 0 is a real kind: TtState expects kind 0 after a call.
    std::atomic<int> internalKind{-1};
    std::atomic<int> internalValue{-1};
};
// One set per process. As a case runs in its own child, its counts start at zero and can be
// compared with exact numbers.
Calls g_calls;

int OnMsg(int code, const char* text) {
    g_calls.msgCode = code;
    // A null text is stored as an empty one, and a longer text is cut at 63 characters.
    std::snprintf(g_calls.msgText, sizeof(g_calls.msgText), "%s", text != nullptr ? text : "");
    ++g_calls.msg;
    return 0;
}
// A second function with another address, needed to tell whether a repeated BDSetCB replaces the
// first callback.
int OnMsgOther(int, const char*) {
    return 0;
}
int OnEph(int msgId, int msgLen, const char*) {
    g_calls.ephId = msgId;
    g_calls.ephLen = msgLen;
    ++g_calls.eph;
    return 0;
}
int OnPowerdown() {
    ++g_calls.powerdown;
    return 0;
}
int OnRffe(int) {
    ++g_calls.rffe;
    return 7;
}
int OnFsm(bool, unsigned int type, char*) {
    g_calls.fsmType = type;
    ++g_calls.fsm;
    return 0;
}
int OnInternal(BSP_Payload& p) {
    g_calls.internalKind = p.kind;
    g_calls.internalValue = p.value;
    ++g_calls.internal;
    return 0;
}
void OnSignal(int) {}

template <typename Pred>
bool WaitFor(Pred pred, int ms = 5000) {
    // The predicate is asked before the clock, so it runs at least once. It may have effects, as
    // in BdEphemeris where it is the sending itself, and it is not called again after its first
    // success.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A valid calibration record in the NV file.
void StoreCalibration(int16_t voc) {
    // The directory has to be there before the record can be written.
    MakeParents("/mnt/vendor/persist/oryx_sat/bdcalnv.bin");
    // The voc value is the part the BD cases look for: it turns up again in BDAdaptee::mNvPdet.
    OryxRsmcNvme r{1, -5, 20, 1, -300, voc, 0, {}};
    // A first argument of 0 writes the record and 1 reads it, as NvFile shows.
    CHECK(OryxOperaNV(0, 0, "RSMC", 140, &r) == 0);
}

// --- Utilities and the NV store --------------------------------------------------------------

void AtParsing() {
    char text[] = "\r\n+CLCC: 1,0,0,0,0,\"12345\",129\r\nOK\r\n";
    CHECK(AtResponseIsMultiline(text, "\r\n"));
    AT_RESPNODE* head = nullptr;
    CHECK(SplitAtResponse(text, "\r\n", &head));
    CHECK(head != nullptr);
    if (head != nullptr) {
        // Places the cursor for the fields behind "+CLCC"; the reads below continue from there.
        char* cursor = AtFindStartChar(head->line, ':');
        int values[5] = {};
        // Each call moves the cursor past one field. The five calls take 1,0,0,0,0 and leave it at
        // the quoted number, which then comes back without its quotes.
        for (int& v : values) CHECK(AtCmdGetInt(&cursor, &v));
        char* number = nullptr;
        CHECK(AtCmdGetStr(&cursor, &number));
        CHECK(number != nullptr && std::strcmp(number, "12345") == 0);
        CHECK(values[0] == 1);
    }
    // Freeing takes the address of the head and sets it to null, so the caller keeps no pointer to
    // the freed list.
    FreeAtResponseNode(&head);
    CHECK(head == nullptr);
    char spaced[] = "   x";
    char* cursor = spaced;
    CHECK(AtSkipWhiteSpace(&cursor) == spaced + 3 && cursor == spaced + 3);
    char flags[] = "1,7;9\r\n";
    // One cursor goes through three delimiters: the flag ends at the comma, 7 at the semicolon and
    // 9 at the line end. The calls start where the one before stopped, so their order matters.
    cursor = flags;
    bool flag = false;
    CHECK(AtCmdGetBool(&cursor, &flag) && flag);
    int v = 0;
    CHECK(GetIntByDelim(&cursor, &v, ";") && v == 7);
    CHECK(GetIntByCrLf(&cursor, &v) && v == 9);
    char removed[] = "xOKyOKz";
    RemoveSubstring(removed, "OK");
    CHECK(std::strcmp(removed, "xyz") == 0);
    // 255 is the answer for a character that is no hex digit; it cannot be confused with a digit's
    // value of 0 to 15.
    CHECK(BspHexCharToInt('f') == 15 && BspHexCharToInt('g') == 255);
    unsigned char bytes[4] = {};
    int count = 0;
    // The length passed in counts digits and the count that comes back counts bytes: four digits
    // give two bytes. Both cases of letters are accepted.
    CHECK(BspStringToByte("0aFF", 4, bytes, &count) && count == 2 && bytes[0] == 0x0a &&
          bytes[1] == 0xff);
    CHECK(DtmfCharIsValid("#") && !DtmfCharIsValid("x"));
}

void ModesBandsAndTime() {
    // The property changes within one process, so the second answer shows that the mode is read
    // anew and not kept from the first call.
    SetProperty("ro.runmode", "factory");
    CHECK(IsFactoryMode());
    SetProperty("ro.runmode", "normal");
    CHECK(!IsFactoryMode());
    SetProperty("ro.logsystem.usertype", "1");
    CHECK(BspIsUserCommerial());
    SetProperty("ro.logsystem.usertype", "3");
    CHECK(!BspIsUserCommerial());
    const timespec later{10, 500000000};
    const timespec earlier{8, 0};
    // The result is in milliseconds: 10.5 s minus 8 s gives 2500.
    CHECK(TimeDiff(&later, &earlier) == 2500);
    // Sets up the band pairs before the first lookup. The known pair gives index 100, while band 7
    // is refused with 1014.
    BspInitBandPairIdx();
    int idx = -1;
    CHECK(BspGetMappedBandIdx(0, 1, &idx) == 0 && idx == 100);
    CHECK(BspGetMappedBandIdx(7, 1, &idx) == 1014);
}

void NvRecords() {
    // The bounds follow the value as upper, then lower, and both belong to the range. With 5, 4, 6
    // the value lies above the upper bound 4, so it fails.
    CHECK(IsVaildValue(5, 5, 5) && !IsVaildValue(5, 4, 6));
    // The last argument is the substitute: 7 lies outside 0 to 5 and becomes -1, while 3 is
    // returned as it is.
    CHECK(VaildValue(7, 5, 0, -1) == -1 && VaildValue(3, 5, 0, -1) == 3);
    OryxRsmcNvme r{2, 0, 120, 1, 0, 10000, 0, {}};
    CHECK(!IsVaildOryxRsmcNvme(&r));
    // Returns false because the record was bad, and also repairs it in place. The first field goes
    // from 2 to 1 and upc from 120 to 0, while the voc of 10000 is kept.
    CHECK(!VaildOryxRsmcNvme(&r));
    CHECK(r.vaild == 1 && r.upc == 0 && r.voc == 10000);
    const uint8_t bytes[8] = {0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x10, 0x27};
    // The expected value fits an XOR over the bytes: the two 0x01 cancel out, and 0x10 with 0x27
    // gives 0x37. No bytes give 0.
    CHECK(ParityGenerate(bytes, 8) == 0x37 && ParityGenerate(bytes, 0) == 0);
    BdSendNvAbnormalToFtr(1);
    CHECK(ReadFile("/data/log/ftr/errno.log").find("NV_Abnormal 1") != std::string::npos);
}

void NvFile() {
    MakeParents("/mnt/vendor/persist/oryx_sat/bdcalnv.bin");
    // The values differ from one another, so fields that changed places between write and read
    // would show.
    OryxRsmcNvme w{1, -5, 20, 1, -300, 7, 0, {}};
    CHECK(OryxWriteNvFile(0, "RSMC", 140, &w) == 0);
    OryxRsmcNvme r{};
    CHECK(OryxReadNvFile(0, "RSMC", 140, &r) == 0);
    CHECK(r.upc1 == -5 && r.initFo == -300 && r.voc == 7);
    CHECK(OryxNVParityCheck());
    // The fourth value, 2, makes this record invalid. The write is refused with -2, and the read
    // after it must still find the earlier record with voc 7.
    OryxRsmcNvme bad{1, 0, 0, 2, 0, 0, 0, {}};
    CHECK(OryxOperaNV(0, 0, "RSMC", 140, &bad) == -2);
    OryxRsmcNvme again{};
    CHECK(OryxOperaNV(1, 0, "RSMC", 140, &again) == 0 && again.voc == 7);
    // The shorter record has no voc and goes to the same name and id. Reading it back through the
    // longer type then gives the voc 10000 and not the 7 stored before.
    RsmcNvme old{1, 3, 4, 1, -9};
    CHECK(Writefile(0, "RSMC", 140, &old) == 0);
    RsmcNvme back{};
    CHECK(Readfile(0, "RSMC", 140, &back) == 0 && back.upc1 == 3 && back.initFo == -9);
    CHECK(OryxOperaNV(1, 0, "RSMC", 140, &again) == 0 && again.voc == 10000);
    RsmcNvme viaBare{};
    CHECK(SkuaOperaNVWR(1, 0, "RSMC", 140, &viaBare) == 0 && viaBare.upc == 4);
    // Refused for the same fourth value as above, but this function reports -1 where OryxOperaNV
    // reports -2.
    RsmcNvme invalid{1, 0, 0, 2, 0};
    CHECK(SkuaOperaNVWR(0, 0, "RSMC", 140, &invalid) == -1);
}

// --- BD adapter ---------------------------------------------------------------------------------

void BdClassWideState() {
    // Looks at the static members before an instance exists. This holds because the case has a
    // fresh process, where no earlier call has changed them; -1 marks a pipe that is not open.
    CHECK(BDAdaptee::mPipeReadRsmc == -1 && BDAdaptee::mPipeWriteCmd == -1 &&
          BDAdaptee::mPipeWriteRsmc == -1);
    CHECK(BDAdaptee::mRxTimes == 6 && BDAdaptee::mCpTestRet == 1);
    CHECK(BDAdaptee::mRdAcklength == 0 && BDAdaptee::mQueryAckLength == 0);
    CHECK(BDAdaptee::mRdAckString[0] == '\0' && BDAdaptee::mQueryAckString[0] == '\0');
    CHECK(BDAdaptee::mNvPdet == 0 && BDAdaptee::g_recv == nullptr);
    CHECK(BDAdaptee::m_HandleMsgFn == nullptr && BDAdaptee::m_EphHandleMsgFn == nullptr &&
          BDAdaptee::m_RffeStatusFn == nullptr && BDAdaptee::m_BdPowerdownFn == nullptr);
}

void BdInstance() {
    BDAdaptee* bd = BDAdaptee::GetInstance();
    // Repeated calls give the same object until Release.
    CHECK(bd != nullptr && BDAdaptee::GetInstance() == bd);
    CHECK(!bd->HasBdChipDriver());
    // An empty plain file is enough: the check asks whether the device is there, and asks again on
    // the next call.
    WriteFile("/dev/bd_chip", "");
    CHECK(bd->HasBdChipDriver());
    bd->Release();
    // Only tested for null, since a new object may well get the address of the old one.
    BDAdaptee* next = BDAdaptee::GetInstance();
    CHECK(next != nullptr);
    next->Release();
}

void BdCallbacks() {
    BDAdaptee* bd = BDAdaptee::GetInstance();
    CHECK(bd->BDSetCB(OnMsg, OnEph, OnPowerdown) == 0);
    CHECK(BDAdaptee::m_HandleMsgFn == OnMsg && BDAdaptee::m_EphHandleMsgFn == OnEph &&
          BDAdaptee::m_BdPowerdownFn == OnPowerdown);
    // The call reports success but changes nothing that is already set: the first message callback
    // stays, and the null for the powerdown callback does not remove it, as its count of 1 below
    // shows.
    CHECK(bd->BDSetCB(OnMsgOther, nullptr, nullptr) == 0);
    CHECK(BDAdaptee::m_HandleMsgFn == OnMsg);
    char text[] = "from the service";
    CHECK(BDAdaptee::NotifyMsg(5, text) == 0);
    CHECK(g_calls.msg == 1 && g_calls.msgCode == 5 &&
          std::strcmp(g_calls.msgText, "from the service") == 0);
    CHECK(bd->NotifyBdPowerdownMsg() == 0 && g_calls.powerdown == 1);
    // A null function is refused here with 1007, unlike in BDSetCB above, which takes nulls and
    // returns 0.
    CHECK(bd->SetRffeCallback(nullptr) == 1007);
    CHECK(bd->SetRffeCallback(OnRffe) == 0);
    CHECK(bd->GetRffeStatusCb() == OnRffe && BDAdaptee::m_RffeStatusFn == OnRffe);
    // Without a receive function the data has nowhere to go.
    CHECK(bd->HandleData(0, 0, std::vector<unsigned char>{'u', 'p'}) == 1014);
}

void BdDriverAbsent() {
    BDAdaptee* bd = BDAdaptee::GetInstance();
    // The record has to be in the file before ReadPedtFromNV, which takes the 77 from it.
    StoreCalibration(77);
    bd->ReadPedtFromNV();
    CHECK(BDAdaptee::mNvPdet == 77);
    // These two calls give no result to check; the case shows that they return when there is no
    // driver.
    bd->BdSendNvPdetToKernel();
    bd->SendPidAndTidToKernel();
    CHECK(bd->DisableBdChip() == 1002);
    CHECK(bd->GetRffeStatus() == -1);
    // Registered first, so that the count of 0 below means the callback was not called and not
    // that there was none.
    CHECK(bd->SetRffeCallback(OnRffe) == 0);
    CHECK(bd->BdRffeStatRptHandle() == 1014 && g_calls.rffe == 0);
}

void BdFileReaders() {
    BDAdaptee* bd = BDAdaptee::GetInstance();
    WriteFile("/sys/class/power_supply/battery/capacity", "87\n");
    // Tenths of a degree: -45 divided by 10 is cut towards zero and gives -4, not -5.
    WriteFile("/sys/class/power_supply/battery/temp", "-45");
    // Zone 0 has another type and no temperature file. The expected 41 can only come from zone 1,
    // found by its type, with 41500 thousandths cut to whole degrees.
    WriteFile("/sys/class/thermal/thermal_zone0/type", "cpu\n");
    WriteFile("/sys/class/thermal/thermal_zone1/type", "dcxo_0\n");
    WriteFile("/sys/class/thermal/thermal_zone1/temp", "41500\n");
    char buf[128] = {};
    CHECK(bd->GetConfigValue("/sys/class/power_supply/battery/capacity", buf, sizeof(buf)) == 0);
    // The text comes back as it stands in the file, with its line end.
    CHECK(std::strcmp(buf, "87\n") == 0);
    // The errors are negative errno values: -2 is ENOENT for a file that is not there, -22 is
    // EINVAL for a buffer of size 0.
    CHECK(bd->GetConfigValue("/no/such/file", buf, sizeof(buf)) == -2);
    CHECK(bd->GetConfigValue("/sys/class/power_supply/battery/temp", buf, 0) == -22);
    CHECK(bd->GetBatteryCapacity() == 87);
    CHECK(bd->GetBatteryTemp() == -4);
    CHECK(bd->GetAmbientTemp() == 41);
    MakeParents("/data/vendor/bdchipset/accessinfo.txt");
    bd->WriteAccessCount(41);
    CHECK(ReadFile("/data/vendor/bdchipset/accessinfo.txt") == "41");
    CHECK(bd->ReadAccessCount() == 41);
    // Without the driver no event is sent, but the count grows.
    bd->DmdPowerOffRecord();
    // The count is read from the file, raised by one and written back: 41 becomes 42.
    CHECK(ReadFile("/data/vendor/bdchipset/accessinfo.txt") == "42");
}

void BdChannelClosed() {
    BDAdaptee* bd = BDAdaptee::GetInstance();
    Pair pair;
    bd->PipeRead();
    // No pipe has been opened in this process, so the read ends with 1041 and does not wait for
    // data.
    CHECK(bd->PipeTimeoutRead() == 1041);
    // A leftover answer and its length, put in by hand, so that ClearBuffer has both to reset.
    std::strcpy(BDAdaptee::mRdAckString, "left");
    BDAdaptee::mRdAcklength = 4;
    bd->ClearBuffer();
    CHECK(BDAdaptee::mRdAcklength == 0 && BDAdaptee::mRdAckString[0] == '\0');
    bd->HandleDiagSrxCmd();
    bd->HandleSrxOff(pair.adapter);
    // The answer pipe is there: nothing to tell the tool.
    MakeParents("/data/vendor/gnss/rsmc/lark_smc_rd");
    CHECK(mkfifo(Path("/data/vendor/gnss/rsmc/lark_smc_rd").c_str(), 0600) == 0);
    bd->CheckIsPipeReady(pair.adapter);
    // The receive-off wait and a sentence on the closed channel get "ERROR",
    // never an answer of no bytes that the tool would wait for.
    char other[] = "$SMVER";
    bd->SendAndRcvByPipe(other, pair.adapter);
    char stop[] = "A,3";
    bd->SendAndRcvByPipe(stop, pair.adapter);
    // All answers of the case are read at once, so a call that wrote something unexpected would
    // show as well. In order, the two "ERROR" come from HandleSrxOff and "$SMVER", and the "OK"
    // from "A,3".
    CHECK(Received(pair.tool) == "ERRORERROROK");
    CHECK(BDAdaptee::mPipeReadRsmc == -1 && BDAdaptee::mPipeWriteRsmc == -1);
}

void BdPowerClosed() {
    BDAdaptee* bd = BDAdaptee::GetInstance();
    // The calibration value is loaded even though powering on fails: mNvPdet is 12 after the 1037.
    // Powering off sets it back to 0, although that call fails too.
    StoreCalibration(12);
    CHECK(bd->SendPowerOn() == 1037);
    CHECK(BDAdaptee::mNvPdet == 12);
    CHECK(bd->SendPowerOff() == 1039);
    CHECK(BDAdaptee::mNvPdet == 0);
}

void BdRfTestsClosed() {
    BDAdaptee* bd = BDAdaptee::GetInstance();
    CHECK(bd->TxPowerOn() == 1039);
    CHECK(bd->TxPowerOnWithValue(std::string("-40")) == 1039);
    // A marker value: a call that fails must leave the caller's variable as it was.
    float value = 123.0f;
    CHECK(bd->GetResult(&value) == 1014 && value == 123.0f);
    CHECK(bd->RxPowerOn(&value) == 1039 && value == 123.0f);
    CHECK(bd->RxPowerOff() == 1039);
    // A null result pointer is accepted; the state comes back as the return value, and 1 is what
    // it is before a test has run.
    CHECK(bd->GetCpTestResult(nullptr) == 1);
    bd->RestoreCpTest();
    CHECK(BDAdaptee::mCpTestRet == 1);
}

// Eight cycles with their pauses: some 45 seconds.
void BdCpTestClosed() {
    BDAdaptee* bd = BDAdaptee::GetInstance();
    bd->StartCpTest();
    // The result of the run stays until RestoreCpTest sets it back to 1, so it can be asked for
    // after StartCpTest has returned.
    CHECK(BDAdaptee::mCpTestRet == 1039);
    std::string unused;
    CHECK(bd->GetCpTestResult(&unused) == 1039);
    bd->RestoreCpTest();
    CHECK(bd->GetCpTestResult(&unused) == 1);
}

// The chip service's side of the three pipes: it confirms the start, then
// answers each sentence as a chip does.
void ChipService(std::atomic<int>* sentences) {
    // Opening one end of a FIFO waits for the other end. The order of the three opens here has to
    // fit the adapter's, or both sides wait for each other until the alarm ends the case.
    const int cmd = open(Path("/data/vendor/gnss/rsmc/fengeo_cmd").c_str(), O_RDONLY);
    char buf[512];
    (void)read(cmd, buf, sizeof(buf));
    // The pipe names are seen from the adapter: it reads from lark_smc_rd, so the chip's side
    // writes there.
    const int rd = open(Path("/data/vendor/gnss/rsmc/lark_smc_rd").c_str(), O_WRONLY);
    const int wr = open(Path("/data/vendor/gnss/rsmc/lark_smc_wr").c_str(), O_RDONLY);
    // Sends the NUL along with the text, which marks where one answer ends and the next begins.
    const auto answer = [rd](const std::string& text) {
        (void)write(rd, text.c_str(), text.size() + 1);
    };
    answer("$SMENB,OK,0");
    for (;;) {
        // One byte stays free for the NUL added below. A result of 0 means the adapter has closed
        // its end, which is how this thread ends.
        const ssize_t n = read(wr, buf, sizeof(buf) - 1);
        if (n <= 0) break;
        buf[n] = '\0';
        // One read may bring several sentences, separated by their NULs. "$SMSRX,1,2" has 10
        // characters, so a sentence behind it starts at offset 11.
        for (size_t at = 0; at < static_cast<size_t>(n); at += std::strlen(buf + at) + 1) {
            const std::string s(buf + at);
            // Counts every sentence, including one that gets no answer below.
            ++*sentences;
            if (s == "$SMTXE,0,-40,0,2") answer("$SMTXE,OK");
            // Only the first eight characters are compared, so the arguments behind "$SMDTX,1" do
            // not matter here.
            if (s.compare(0, 8, "$SMDTX,1") == 0) answer("$SMDTX,OK,1,2,300,4");
            if (s == "$SMSRX,1,2") answer("$SMSRX,OK,1,42.5,7,9");
            if (s == "$SMSRX,0,2") answer("$SMSRX,OK,1");
            if (s == "$SMENB,0,1") answer("$SMENB,OK");
        }
    }
    close(wr);
    close(rd);
    close(cmd);
}

// Power on, the RF tests with their answers, power off.
void BdChipAnswers() {
    BDAdaptee* bd = BDAdaptee::GetInstance();
    StoreCalibration(10);
    // The FIFOs must exist before the chip thread starts, because its opens would fail on paths
    // that are not there.
    for (const char* pipe : {"fengeo_cmd", "lark_smc_wr", "lark_smc_rd"}) {
        const std::string device = std::string("/data/vendor/gnss/rsmc/") + pipe;
        MakeParents(device);
        CHECK(mkfifo(Path(device).c_str(), 0600) == 0);
    }
    std::atomic<int> sentences{0};
    std::thread chip(ChipService, &sentences);
    CHECK(bd->SendPowerOn() == 0);
    CHECK(BDAdaptee::mNvPdet == 10);
    CHECK(bd->TxPowerOnWithValue(std::string("-40")) == 0);
    float pdet = -1.0f;
    CHECK(bd->GetResult(&pdet) == 0);
    // The answer carries 1,2,300,4, so 65 is a value the adapter works out. The 42.5 below is
    // passed on as the chip sent it.
    CHECK(pdet == 65.0f);
    float cn0 = -1.0f;
    CHECK(bd->RxPowerOn(&cn0) == 0);
    CHECK(cn0 == 42.5f);
    CHECK(bd->SendPowerOff() == 0);
    // Returns once the adapter has closed its writing end. If power off left that open, this would
    // wait until the alarm. After the join the count can no longer change.
    chip.join();
    CHECK(sentences == 6);
    CHECK(BDAdaptee::mPipeReadRsmc == -1 && BDAdaptee::mNvPdet == 0);
}

void BdFactoryHandlers() {
    BDAdaptee* bd = BDAdaptee::GetInstance();
    MakeParents("/mnt/vendor/persist/oryx_sat/bdcalnv.bin");
    Pair pair;
    char write[] = "0,RSMC,140,1,-5,20,1,-300,7";
    bd->BdNVWriteAndRsp(write, pair.adapter);
    CHECK(Received(pair.tool) == "OK");
    // One value short: without the voc at the end the command is refused. The read below still
    // finds the record of the first write.
    char eight[] = "0,RSMC,140,1,-5,20,1,-300";
    bd->BdNVWriteAndRsp(eight, pair.adapter);
    CHECK(Received(pair.tool) == "ERROR");
    char read[] = "0,RSMC";
    bd->BdNVReadAndRsp(read, pair.adapter);
    CHECK(Received(pair.tool) == "1,-5,20,1,-300,7");
    bd->BdNVCheckAndRsp(pair.adapter);
    CHECK(Received(pair.tool) == "OK");
    bd->QueryDiagResp(pair.adapter);
    CHECK(Received(pair.tool) == "ERROR");
    bd->BdGpioReadAndRsp("3", pair.adapter);
    CHECK(Received(pair.tool) == "ERROR");
    char gpio[] = "3,1";
    bd->BdGpioWriteAndRsp(gpio, pair.adapter);
    CHECK(Received(pair.tool) == "ERROR");
    // One client's commands until it goes: the receive rounds set.
    const char rounds[] =
        "\x14"
        "10";
    // Sends the command byte 0x14 and the digits "10". The literal is in two pieces because a hex
    // escape takes in the hex digits that follow it.
    CHECK(send(pair.tool, rounds, 3, 0) == 3);
    // Ends the client's commands so that HandleClient returns, while the tool's end can still
    // receive the answer.
    shutdown(pair.tool, SHUT_WR);
    bd->HandleClient(pair.adapter);
    CHECK(Received(pair.tool) == "OK");
    CHECK(BDAdaptee::mRxTimes == 10);
}

void BdFactoryServer() {
    BDAdaptee* bd = BDAdaptee::GetInstance();
    MakeParents("/dev/socket/bd_factory");
    // Detached, as the case does not wait for the server to end; the child's _exit ends the
    // thread. The instance is not released here, so the captured pointer stays valid.
    std::thread([bd] { bd->CreatServerSocket(); }).detach();
    const int fd = ConnectTo("/dev/socket/bd_factory");
    CHECK(fd >= 0);
    if (fd < 0) return;
    const char query[] = "\x11";
    // Sends one byte, the length given, without the literal's NUL.
    CHECK(send(fd, query, 1, 0) == 1);
    CHECK(Received(fd) == "ERROR");
    close(fd);
}

void BdEphemeris() {
    BDAdaptee* bd = BDAdaptee::GetInstance();
    CHECK(bd->BDSetCB(OnMsg, OnEph, OnPowerdown) == 0);
    MakeParents("/data/vendor/gnss/ctrl2adapter_eph");
    std::thread([bd] { bd->EphThread(); }).detach();
    const int client = ConnectTo("/data/vendor/gnss/ctrl2adapter_eph");
    CHECK(client >= 0);
    if (client < 0) return;
    const std::vector<unsigned char> body{19, 0, 0, 0};
    // Until the accept thread has taken the client, there is no one to send to.
    CHECK(WaitFor([&] { return bd->EphHandleData(0x55, 4, body) == 0; }));
    // 16 bytes of header and 4 of body. Header and body may come in separate writes, so the read
    // waits for the full count and not for a pause.
    const std::string frame = Received(client, 20, kNoQuiet);
    CHECK(frame.size() == 20);
    if (frame.size() == 20) {
        uint32_t h[4];
        std::memcpy(h, frame.data(), sizeof(h));
        // Four 32-bit words in the machine's byte order. The last two are the message id and the
        // length; the first two change places in the client's own message below.
        CHECK(h[0] == 0x11110004u && h[1] == 0x11110030u && h[2] == 0x55u && h[3] == 4u);
        // The explicit length is needed because the body contains NULs; 0x13 is the 19 put in
        // above.
        CHECK(frame.compare(16, 4, "\x13\0\0\0", 4) == 0);
    }
    // With the 16 header bytes this would be 1025 bytes, the same size that Send refuses below
    // with 1026.
    CHECK(bd->EphHandleData(1, 1009, std::vector<unsigned char>(1009)) == 1026);
    CHECK(bd->Send(3, "abc") == 0 && Received(client, 3, kNoQuiet) == "abc");
    CHECK(bd->Send(1025, "x") == 1026);
    // The client's message reaches the host's callback.
    uint32_t header[4] = {0x11110030u, 0x11110004u, 0x66u, 3u};
    // The header gives a length of 3 while four body bytes follow. The callback is expected to get
    // the 3 from the header.
    unsigned char msg[20];
    std::memcpy(msg, header, 16);
    std::memcpy(msg + 16, "\x13\0\0\0", 4);
    CHECK(send(client, msg, sizeof(msg), 0) == static_cast<ssize_t>(sizeof(msg)));
    // The message is read on a thread of the adapter, so the count has to be waited for before the
    // values are compared.
    CHECK(WaitFor([] { return g_calls.eph == 1; }));
    CHECK(g_calls.ephId == 0x66 && g_calls.ephLen == 3);
    close(client);

    // The reader and the exact reads, on a connection handed over.
    Pair pair;
    CHECK(send(pair.tool, "hello", 5, 0) == 5);
    char buf[8] = {};
    CHECK(bd->EphSocketReadBytes(pair.adapter, buf, 5) == 5 && std::memcmp(buf, "hello", 5) == 0);
    CHECK(bd->EphSocketReadBytes(pair.adapter, buf, 0) == 0);
    // The buffer holds eight bytes, so the request for 49 must be refused before anything is read
    // into it.
    CHECK(bd->EphSocketReadBytes(pair.adapter, buf, 49) == -1);
    header[2] = 0x77u;
    // Only the header is renewed; the four body bytes from before are still in place.
    std::memcpy(msg, header, 16);
    CHECK(send(pair.tool, msg, sizeof(msg), 0) == static_cast<ssize_t>(sizeof(msg)));
    shutdown(pair.tool, SHUT_WR);
    // The handler gets a descriptor of its own, so if it closes that one, the pair's destructor
    // does not close the same number again.
    const int handed = dup(pair.adapter);
    // Runs on this thread and returns because the tool's side was shut down above. The count is
    // therefore checked at once, without WaitFor.
    bd->EphHandleClient(handed);
    CHECK(g_calls.eph == 2 && g_calls.ephId == 0x77);
}

void BdLifecycle() {
    BDAdaptee* bd = BDAdaptee::GetInstance();
    // Stored before the start-up, which must load it: the 5 is looked for after the three steps.
    StoreCalibration(5);
    MakeParents("/data/vendor/gnss/ctrl2adapter_eph");
    CHECK(bd->PreInit() == 0);
    CHECK(bd->Init() == 0);
    CHECK(bd->PostInit() == 0);
    CHECK(BDAdaptee::mNvPdet == 5);
    bd->LoadBdLib();
    // The signal thread's body, as Init() runs it.
    std::thread([bd] { bd->RegSignal(); }).detach();
    // The relay is up: a client is taken.
    const int client = ConnectTo("/data/vendor/gnss/ctrl2adapter_eph");
    CHECK(client >= 0);
    if (client >= 0) close(client);
    bd->Release();
}

// --- Sirocco adapter -------------------------------------------------------------------------

void SiroccoSettings() {
    SiroccoAdaptee* s = new SiroccoAdaptee();
    // The values used in this case, 5, 9, 4 and 6, differ from step to step, so one that had no
    // effect would show.
    s->ParseKeyRecord("mRetryTimes", "5");
    CHECK(s->SiroccoRetryTimes() == 5);
    tinyxml2::XMLDocument keys;
    CHECK(keys.Parse("<key name=\"mRetryTimes\" fullpathname=\"9\"/>"
                     "<key name=\"mRetryTimes\"/>") == tinyxml2::XML_SUCCESS);
    // Walks the sibling keys. The second has no fullpathname and must leave the 9 of the first in
    // place.
    s->LoadBspKeyNode(keys.FirstChildElement());
    CHECK(s->SiroccoRetryTimes() == 9);
    tinyxml2::XMLDocument platforms;
    CHECK(platforms.Parse(
              "<Settings name=\"BSP\"><Platform module=\"Other\"><key name=\"mRetryTimes\""
              " fullpathname=\"2\"/></Platform><Platform module=\"Sirocco\"><key "
              "name=\"mRetryTimes\" fullpathname=\"4\"/></Platform></Settings>") ==
          tinyxml2::XML_SUCCESS);
    // Goes from Settings to its first Platform. That one belongs to another module, so its 2 is
    // passed over and the 4 of the Sirocco platform counts.
    s->LoadBspPlatformNode(platforms.FirstChildElement()->FirstChildElement());
    CHECK(s->SiroccoRetryTimes() == 4);
    // A null node is accepted and nothing is loaded.
    s->LoadBspPlatformNode(nullptr);
    WriteFile("/vendor/etc/cellular_cloud/pavo/bsp_settings.xml",
              "<Settings name=\"BSP\"><Platform module=\"Sirocco\"><key name=\"mRetryTimes\" "
              "fullpathname=\"6\"/></Platform></Settings>");
    s->LoadBspSetting();
    CHECK(s->SiroccoRetryTimes() == 6);
    delete s;
}

void SiroccoApiList() {
    SiroccoAdaptee* s = new SiroccoAdaptee();
    // Targets for the function pointers the table refers to. The case looks only at the
    // isSupported marks.
    void* slots[2] = {};
    void* handle = nullptr;
    bspserv::STRU_FUNC_PTR table[] = {
        {&slots[0], &handle, "GetLog", 0},
        {&slots[1], &handle, "SiroccoTest", 0},
        {nullptr, nullptr, nullptr, 0},
    };
    tinyxml2::XMLDocument doc;
    CHECK(doc.Parse("<key name=\"GetLog\"/><key name=\"Missing\"/>") == tinyxml2::XML_SUCCESS);
    // A listed name that has no row in the table is no error. The row of nulls marks the end of
    // the table.
    CHECK(s->LoadApiListKeyNode(table, doc.FirstChildElement()) == 0);
    CHECK(table[0].isSupported == 1 && table[1].isSupported == 0);
    CHECK(s->LoadApiListKeyNode(table, nullptr) == 1015);
    // Finding the name also sets the mark of its row, so this check changes the table.
    CHECK(s->VerifySiroccoApi(table, "SiroccoTest") && table[1].isSupported == 1);
    CHECK(!s->VerifySiroccoApi(table, "Missing"));
    // Cleared so that the 1 below can only come from the list in the file.
    table[0].isSupported = 0;
    WriteFile("/odm/firmware/Sirocco.xml",
              "<Settings name=\"apilist\"><key name=\"GetLog\"/></Settings>");
    CHECK(s->SiroccoVerifyApiVerList(table) == 0 && table[0].isSupported == 1);
    delete s;
}

void SiroccoUnbound() {
    SiroccoAdaptee* s = new SiroccoAdaptee();
    // There is no driver under this root, so the preparation fails with 1005; the object can still
    // be used for the calls that follow.
    CHECK(s->PreInit() == 1005);
    CHECK(!s->GetSiroccoSpiReady() && !s->HasSiroccoDriver());
    CHECK(s->LoadThicketLib() == 1006);
    CHECK(s->LoadThicketApi() == 1015);
    CHECK(s->LoadThicketEachRecord(nullptr, nullptr, nullptr) == 1010);
    (void)s->GetSiroccoApiChkRsltOk();
    SetProperty("vendor.sirocco_status_prop.wmode", "2");
    CHECK(s->GetWorkModeFromProp() == 2);
    // Every pass-through without the chip host library: 1007.
    char buf[16] = {};
    unsigned char data[4] = {};
    int crc = 0;
    CHECK(s->SetDumpPath("/d") == 1007 && s->SetLogPath("/l") == 1007);
    CHECK(s->GetSiroccoInfo(buf, sizeof(buf)) == 1007);
    CHECK(s->GetCrcValue(data, 4, &crc) == 1007);
    CHECK(s->SetRequestMessage(nullptr, nullptr) == 1007);
    // An item that is not accepted gives 1004, even though the library is absent here too: the
    // argument is checked before the library.
    CHECK(s->SetWorkModeByItem(1, true) == 1007 && s->SetWorkModeByItem(5, true) == 1004);
    CHECK(s->SendBTStatus(true) == 1007 && s->SiroccoTest() == 1007);
    CHECK(s->SiroccoTestAsyn(buf, sizeof(buf)) == 1007);
    CHECK(s->StopSiroccoTest() == 1007 && s->GetSiroccoTestResult() == 1007 && s->GetLog() == 1007);
    CHECK(s->SetStatusCallback(nullptr) == 1007 && s->RegisterCallback(nullptr) == 1007);
    CHECK(s->SetAprCallback(nullptr) == 1007 && s->SetReporterCallback(nullptr) == 1007);
    CHECK(s->SetFtrCallback(nullptr) == 1007 && s->RegisterFtrCallback(nullptr) == 1007);
    CHECK(s->SetDumpStatusQueryCallback(nullptr) == 1007 &&
          s->RegisterDumpCallback(nullptr) == 1007);
    CHECK(s->SetThicketInit() == 1007 && s->SetThicketDeInit() == 1007);
    CHECK(s->SetWorkMode() == 1007 && s->SetWorkModeWith(2) == 1007);
    CHECK(s->SetWorkModeWithRetry(2) == 1007);
    CHECK(s->Download(false) == 1000);
    s->SetWorkModeFromProp(3);
    // Init fails here while PostInit still reports 0, and DePreInit must work after that failed
    // start.
    CHECK(s->Init() != 0);
    CHECK(s->PostInit() == 0);
    s->DePreInit();
    delete s;
}

// --- TT adapter ---------------------------------------------------------------------------------

void TtState() {
    TTAdaptee* tt = TTAdaptee::GetInstance();
    CHECK(tt != nullptr && TTAdaptee::GetInstance() == tt);
    CHECK(tt->PreInit() == 0 && tt->Init() == 0 && tt->PostInit() == 0);
    tt->SetSlotId(2);
    CHECK(tt->GetSlotId() == 2);
    tt->SetState(bspserv::TT_SM_STATE_WAIT_CHIP_ON);
    CHECK(tt->GetState() == bspserv::TT_SM_STATE_WAIT_CHIP_ON);
    tt->SetPowerSyncState(true);
    CHECK(tt->GetPowerSyncState());
    CHECK(tt->SetRadioState(SAT_RADIO_STATE_ON) == 0 && tt->GetRadioState() == SAT_RADIO_STATE_ON);
    CHECK(!tt->HasTtChipDriver());
    // The request makes a new number and also makes it the current one, which the next line reads
    // back.
    const int seq = tt->RequestRcvThreadSeqNum();
    CHECK(tt->GetRcvThreadSeqNum() == seq);
    (void)tt->ResetRcvThreadSeqNum();
    CHECK(tt->GetSocketRecvBuf() != nullptr && tt->GetSyncRecvBuf() != nullptr);
    tt->SetSyncRecvData("xyz", 3);
    // Compares the three bytes given and makes no claim about a NUL behind them.
    CHECK(std::memcmp(tt->GetSyncRecvBuf(), "xyz", 3) == 0);
    CHECK(tt->CovertRtTestResult(0) == "success" &&
          tt->CovertRtTestResult(3).compare(0, 5, "fail:") == 0);
    CHECK(!tt->CovertCpTestResult(bspserv::CpTestResult{0, 1, 0, 0, 0, 0, {}}).empty());
    // The same setting 1 maps to different filter values: 2 for the signal and 1 for the service
    // state.
    const int signal = tt->GetSignalIndFilter(1);
    const int srv = tt->GetSrvStateIndFilter(1);
    CHECK(signal == 2 && srv == 1);
    char frame[32] = {};
    CHECK(tt->CommandConstruct(1, 0x10301, 3, "abc", frame) == 0);
    uint32_t h[3];
    std::memcpy(h, frame, sizeof(h));
    // The header is 12 bytes: type, payload length, slot id. The payload follows directly.
    CHECK(h[0] == 0x10301u && h[1] == 3u && h[2] == 1u && std::memcmp(frame + 12, "abc", 3) == 0);
    // The length is the 12 header bytes plus the 3 of the payload. A null frame gives the largest
    // int.
    CHECK(tt->GetCommandLen(frame) == 15 && tt->GetCommandLen(nullptr) == 2147483647);
    CHECK(tt->SetFsmHandleMsgFn(OnFsm, OnInternal) == 0);
    char answer[16] = {};
    // The payload length is 0, so the 12 header bytes are the whole frame.
    uint32_t ah[3] = {0x10302u, 0u, 0};
    std::memcpy(answer, ah, sizeof(ah));
    tt->MsgDispatch(answer, 12);
    CHECK(g_calls.fsm == 1 && g_calls.fsmType == 0x10302u);
    bspserv::TTSendRadioStateToAidl(OnInternal, SAT_RADIO_STATE_OFF);
    // Kind 0 carries the radio state, which here arrives as 2.
    CHECK(g_calls.internalKind == 0 && g_calls.internalValue == 2);
    CHECK(tt->RegSigHandler(OnSignal) == 0);
    // Called as a plain function, without raising the signal, so its effect does not depend on
    // delivery.
    TTAdaptee::TTChipPowerOnSigHandler(SIGUSR1);
    CHECK(tt->StartProtocolStackProc() == 0 &&
          ReadFile("/properties/vendor.ttprotocol_start_prop") == "1");
    CHECK(tt->StopProtocolStackProc() == 0 &&
          ReadFile("/properties/vendor.ttprotocol_start_prop") == "0");
    TTAdaptee::Release();
}

// Without the protocol stack every request fails in its send.
void TtRequestsWithoutStack() {
    TTAdaptee* tt = TTAdaptee::GetInstance();
    CHECK(tt->PreInit() == 0 && tt->Init() == 0 && tt->PostInit() == 0);
    // Nothing listens under this root, so no connection is made and the sends below have to fail.
    CHECK(tt->CommunicationInit() != 0);
    (void)tt->CommunicationTerm();
    char frame[32] = {};
    // Built without a payload; building a frame needs no connection, sending it does.
    CHECK(tt->CommandConstruct(0, 0x10301, 0, "", frame) == 0);
    // The entries of a braced list are evaluated in order, so the requests run one after the other
    // before a result is looked at.
    const std::vector<int> results = {
        tt->Send(frame),
        tt->EncodeGenFrameAndSend(0, 0x10301, 1, "x"),
        tt->HandleDial(0, "12345"),
        tt->HandleAcceptCall(0),
        tt->HandleHangupCall(0),
        tt->HandleGetCurrentCalls(0),
        tt->HandleGetVoiceCallRelCauseReq(0),
        tt->HandleStartDtmf(0, "1"),
        tt->HandleStopDtmf(0),
        tt->HandleSendSms(0, "0011"),
        tt->HandleSendSmscAddress("+123"),
        tt->HandleSetRadioPower(0, 1),
        tt->HandleSetIndFilter(0, 1),
        tt->HandleGetSignalStrength(0),
        tt->HandleConfigSignalInfo(0, 1, std::vector<int>{1, 2}),
        tt->HandleGetRegistrationState(0),
        tt->HandleGetStackVer(0),
        tt->HandleSendUplinkVoiceStream(2, std::vector<unsigned char>{1, 2}),
        tt->HandleSetGpsInfo(1.5, 2.5),
        tt->HandleSendSimAuthInfoRsp(0, 2, std::vector<unsigned char>{1, 2}),
        tt->HandleSendDcxo(5),
        tt->HandleSetString(0x10301, 0, 1, "x"),
        tt->CpPowerOff(0),
    };
    for (size_t i = 0; i < results.size(); ++i) {
        // CHECK can name only its own line, which is the same for all requests; the index tells
        // which one it was.
        if (results[i] == 0) std::fprintf(stderr, "  request %zu reported success\n", i);
        CHECK(results[i] != 0);
    }
    std::string answer;
    CHECK(tt->HandleSendAtMsg(std::string(1100, 'A'), answer) != 0);
    CHECK(tt->SndCommAtCmdMsg(0x70101, nullptr, true, answer) == 1004);
    CHECK(tt->RtTestCommSetMsg(nullptr) == 1004);
    char out[1100] = {};
    CHECK(tt->RtTestCommQueryMsg(nullptr, out) == 1004);
    // Stays "kept" if the failing test calls leave the caller's text alone.
    std::string text = "kept";
    CHECK(tt->TxPowerOn() != 0 && tt->RxPowerOn() != 0 && tt->TxRxPowerOff() != 0);
    float power = 1.0f;
    int rssi = 1;
    CHECK(tt->GetTxPower(&power) != 0 && tt->GetRssi(&rssi) != 0);
    CHECK(tt->StartCpTest(&text) != 0 && tt->StopCpTest(&text) != 0 &&
          tt->GetCpTestResult(&text) != 0);
    CHECK(text == "kept");
    char buf[16];
    // A read of zero bytes returns 0 even without a connection.
    CHECK(tt->ReadFrameRecord(0, buf, 0) == 0);
    // A sequence number no longer current: the loop and the resume end at once.
    const int stale = tt->RequestRcvThreadSeqNum();
    (void)tt->RequestRcvThreadSeqNum();
    CHECK(tt->TTRecvThreadHandler(stale) == 0);
    CHECK(!tt->ResumeSocketConn(stale));
    TTAdaptee::Release();
}

// One frame from the adapter: its type, slot id and payload; type 0 when
// none came.
struct TtFrame {
    uint32_t type = 0;
    int32_t slot = 0;
    std::string payload;
};
// Reads the 12 header bytes, then exactly as many payload bytes as the header gives, so a second
// frame stays in the socket. If the payload does not come in full, the frame has its type but a
// shorter payload.
TtFrame ReadTtFrame(int fd) {
    TtFrame f;
    const std::string header = Received(fd, 12, kNoQuiet);
    if (header.size() != 12) return f;
    uint32_t len = 0;
    std::memcpy(&f.type, header.data(), 4);
    std::memcpy(&len, header.data() + 4, 4);
    std::memcpy(&f.slot, header.data() + 8, 4);
    if (len > 0) f.payload = Received(fd, len, kNoQuiet);
    return f;
}

// The raw bytes of 32-bit words in the machine's order, as the frames carry them: Words({2, 2}) is
// 8 bytes long.
std::string Words(std::initializer_list<int32_t> words) {
    std::string s;
    for (const int32_t w : words) s.append(reinterpret_cast<const char*>(&w), 4);
    return s;
}

// The requests with the protocol stack's socket there: each sends its frame.
void TtRequestsToTheStack() {
    MakeParents("/dev/socket/tt_normal");
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", Path("/dev/socket/tt_normal").c_str());
    // Bound and listening before CommunicationInit, which needs something to connect to. A Unix
    // stream connect completes with the backlog, so the accept can follow later on the same
    // thread.
    CHECK(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0);
    CHECK(listen(server, 1) == 0);
    TTAdaptee* tt = TTAdaptee::GetInstance();
    CHECK(tt->PreInit() == 0 && tt->Init() == 0 && tt->PostInit() == 0);
    CHECK(tt->CommunicationInit() == 0);
    const int stack = accept(server, nullptr, nullptr);
    CHECK(stack >= 0);
    // The rows below would have nothing to read from. What is open is left to the end of the
    // process.
    if (stack < 0) return;
    struct Row {
        const char* name;
        std::function<int()> call;
        uint32_t type;  // 0: not looked at
        int32_t slot;
        std::string payload;  // empty: not looked at
    };
    const std::vector<unsigned char> voice{1, 2};
    const std::vector<unsigned char> auth{7, 8};
    // The slot is -1 for the requests that take none and go out as 0x40301 and 0x50001, but 0 for
    // voice and position. The position is sent in thousandths: 1.5 and -2.25 become 1500 and
    // -2250.
    const Row rows[] = {
        {"HandleDial", [&] { return tt->HandleDial(2, "12345"); }, 0x10301, 2, "ATD12345\r\n"},
        {"HandleAcceptCall", [&] { return tt->HandleAcceptCall(2); }, 0x10311, 2, "ATA\r\n"},
        {"HandleHangupCall", [&] { return tt->HandleHangupCall(2); }, 0x10321, 2, "ATH\r\n"},
        {"HandleGetCurrentCalls", [&] { return tt->HandleGetCurrentCalls(2); }, 0x10331, 2,
         "AT+CLCC\r\n"},
        {"HandleGetVoiceCallRelCauseReq", [&] { return tt->HandleGetVoiceCallRelCauseReq(2); },
         0x10341, 2, "AT+CEND?\r\n"},
        {"HandleStartDtmf", [&] { return tt->HandleStartDtmf(2, "5"); }, 0x10307, 2,
         "AT+VTS=0,\"5\"\r\n"},
        {"HandleStopDtmf", [&] { return tt->HandleStopDtmf(2); }, 0x10309, 2, "AT+VTS=1\r\n"},
        {"HandleSendSms", [&] { return tt->HandleSendSms(2, "00112233"); }, 0x10401, 2,
         "AT+CMGS=2\r00112233\r\n"},
        {"HandleSendSmscAddress", [&] { return tt->HandleSendSmscAddress("+123"); }, 0x40301, -1,
         "AT+CSCA=+123\r\n"},
        {"HandleSetRadioPower", [&] { return tt->HandleSetRadioPower(2, 6); }, 0x10231, 2,
         "AT+CFUN=6\r\n"},
        {"HandleGetSignalStrength", [&] { return tt->HandleGetSignalStrength(2); }, 0x10511, 2,
         "AT+CESQ\r\n"},
        {"HandleConfigSignalInfo", [&] { return tt->HandleConfigSignalInfo(2, 0, {5}); }, 0x10541,
         2, "AT+THRESH=0,5\r\n"},
        {"HandleGetRegistrationState", [&] { return tt->HandleGetRegistrationState(2); }, 0x10531,
         2, "AT+CREG?\r\n"},
        {"HandleGetStackVer", [&] { return tt->HandleGetStackVer(2); }, 0x10501, 2, "AT+CGMR\r\n"},
        {"HandleSendUplinkVoiceStream", [&] { return tt->HandleSendUplinkVoiceStream(2, voice); },
         0x20002, 0, Words({2, 2}) + std::string("\x01\x02", 2)},
        {"HandleSetGpsInfo", [&] { return tt->HandleSetGpsInfo(1.5, -2.25); }, 0x60201, 0,
         Words({1500, -2250})},
        {"HandleSendSimAuthInfoRsp", [&] { return tt->HandleSendSimAuthInfoRsp(2, 2, auth); },
         0x40202, 2, std::string("\x07\x08", 2)},
        {"HandleSendDcxo", [&] { return tt->HandleSendDcxo(77); }, 0x50001, -1, Words({77})},
        {"HandleSetString", [&] { return tt->HandleSetString(0x10501, 0, 9, "AT+CGMR\r\n"); },
         0x10501, 0, "AT+CGMR\r\n"},
        {"EncodeGenFrameAndSend", [&] { return tt->EncodeGenFrameAndSend(3, 0x10301, 2, "xy"); },
         0x10301, 3, "xy"},
        {"CpPowerOff", [&] { return tt->CpPowerOff(2); }, 0x10221, 2, ""},
    };
    for (const Row& row : rows) {
        const int rc = row.call();
        // The frame is taken off right after its call. A request that sent two would shift every
        // row after it, so the one that does is tested apart below.
        const TtFrame f = ReadTtFrame(stack);
        // An empty payload in the row is not compared, which is the case for CpPowerOff.
        const bool ok = rc == 0 && (row.type == 0 || f.type == row.type) && f.slot == row.slot &&
                        (row.payload.empty() || f.payload == row.payload);
        if (!ok) {
            std::fprintf(stderr, "  %s: result %d, frame 0x%x slot %d payload \"%s\"\n", row.name,
                         rc, f.type, f.slot, f.payload.c_str());
        }
        CHECK(ok);
    }
    // The indication filters: two frames.
    CHECK(tt->HandleSetIndFilter(2, 3) == 0);
    // The two frames come in this order, and the setting 3 turns up as 2 in both commands.
    const TtFrame cmer = ReadTtFrame(stack);
    const TtFrame creg = ReadTtFrame(stack);
    CHECK(cmer.type == 0x10504 && cmer.payload == "AT+CMER=2,0,0,2,0\r\n");
    CHECK(creg.type == 0x10521 && creg.payload == "AT+CREG=2\r\n");
    char frame[32] = {};
    CHECK(tt->CommandConstruct(4, 0x10531, 2, "ab", frame) == 0);
    // Send gets no length, so the 14 bytes to send follow from the header: 12 plus the payload
    // length of 2.
    CHECK(tt->Send(frame) == 0);
    const TtFrame raw = ReadTtFrame(stack);
    CHECK(raw.type == 0x10531 && raw.slot == 4 && raw.payload == "ab");
    // The stack's answer comes back through the frame reader.
    const std::string answer = Words({0x10302, 3, 4}) + "abc";
    // Type 0x10302, payload length 3, slot 4, then the three bytes.
    CHECK(send(stack, answer.data(), answer.size(), 0) == static_cast<ssize_t>(answer.size()));
    char header[12] = {};
    // Asks for the header alone; the payload stays unread when the connection is ended.
    CHECK(tt->ReadFrameRecord(0, header, 12) == 12);
    uint32_t type = 0;
    std::memcpy(&type, header, 4);
    CHECK(type == 0x10302u);
    CHECK(tt->CommunicationTerm() == 0);
    close(stack);
    close(server);
    TTAdaptee::Release();
}

// The two 20-second waits for the stack's signal, side by side.
void TtStackWaits() {
    TTAdaptee* tt = TTAdaptee::GetInstance();
    CHECK(tt->PreInit() == 0 && tt->Init() == 0 && tt->PostInit() == 0);
    int off = -1;
    // Run in parallel, the two waits take about 20 seconds together and stay well below the 60 the
    // case is given.
    std::thread waiter([&] { off = tt->WaitTTProtocalStackOffSync(); });
    CHECK(tt->WaitTTProtocalStackOnSync() == 1031);
    // The other thread writes off without a lock, so it may be read only after the join.
    waiter.join();
    CHECK(off == 1031);
    TTAdaptee::Release();
}

// --- Records and events --------------------------------------------------------------------

std::vector<char> Frame(uint32_t type, const std::vector<int32_t>& words) {
    // 12 header bytes, the words and one zero byte that ends the payload if it is read as text.
    // For {5000, 2} the length field is 8 and the buffer has 21 bytes. The slot id stays 0.
    std::vector<char> f(12 + 4 * words.size() + 1, 0);
    const uint32_t len = static_cast<uint32_t>(4 * words.size());
    std::memcpy(f.data(), &type, 4);
    std::memcpy(f.data() + 4, &len, 4);
    std::memcpy(f.data() + 12, words.data(), len);
    return f;
}

// This and the next three structs are cast to the interface's record types below, so the order and
// width of their fields must stay the same as there.
struct SocketInfo {
    int32_t result, errNum, smState;
};
struct RejectInfo {
    int32_t rejectCause, beamId, arfcn;
};
struct PowerOnInfo {
    int32_t result, psTime, socketTime, smState, radioState;
};
struct PowerOffInfo {
    int32_t result, time, smState, radioState;
};

void Records() {
    // Reads the log afresh on each call, since the records are appended to it.
    const auto protocol = [] { return ReadFile("/data/log/ftr/protocol.log"); };
    const unsigned char text[] = "host,own,record";
    bspserv::FtrWriteToProtocol(2, 7, text);
    CHECK(protocol().find("host,own,record") != std::string::npos);
    std::vector<char> init = Frame(0x1050b, {5000, 2});
    bspserv::FtrPsInitRecord(0, init.data());
    // The two words change places in the record: the frame has 5000 first, the line has 2 first.
    CHECK(protocol().find("91000,2,5000") != std::string::npos);
    SocketInfo socketInfo{1030, 111, 3};
    bspserv::FtrSocketRecord(0, reinterpret_cast<bspserv::MSG_SOCKET_INFO*>(&socketInfo));
    CHECK(protocol().find("91006,1030") != std::string::npos);
    RejectInfo reject{7, 8, 9};
    bspserv::FtrRejectRecord(0, reinterpret_cast<bspserv::MSG_REJECT_INFO*>(&reject));
    CHECK(protocol().find("91007") != std::string::npos);
    const int dcxo = 4321;
    bspserv::FtrDcxoRecord(0, &dcxo);
    CHECK(protocol().find("91008") != std::string::npos);
    // Resets the power status before the two power records are written.
    bspserv::SetPowerStatusInfoInit();
    PowerOnInfo on{0, 10, 20, 3, 1};
    bspserv::FtrPowerOnRecord(0, reinterpret_cast<bspserv::MSG_POWER_ON_INFO*>(&on));
    CHECK(protocol().find("91004") != std::string::npos);
    PowerOffInfo off{0, 30, 4, 2};
    bspserv::FtrPowerOffRecord(0, reinterpret_cast<bspserv::MSG_POWER_OFF_INFO*>(&off));
    CHECK(protocol().find("91005") != std::string::npos);
    int dcxo2 = 5;
    size_t before = protocol().size();
    bspserv::FtrFaultHandleMsg(bspserv::FTR_DCXO, 0, &dcxo2);
    // Only growth is checked, since an earlier record already holds the number of this kind.
    CHECK(protocol().size() > before);
    // The frame builders: a line each, or nothing for a frame they refuse.
    before = protocol().size();
    std::vector<char> frame = Frame(0x10504, {0, 0});
    bspserv::FtrHandleDispatchMsg(0x10504, 0, frame.data());
    bspserv::FtrSmsRecord(0, frame.data());
    bspserv::FtrCallRecord(0, frame.data());
    bspserv::FtrNetworkRecord(0, frame.data());
    bspserv::FtrUeParamererRecord(0, frame.data());
    bspserv::FtrCpAbnormalHandle(0, frame.data());
    // Sixteen words, so the functions that take a plain pointer find zeros wherever they read in
    // it.
    int32_t words[16] = {};
    bspserv::FtrAprReport(words);
    bspserv::FtrRfPdetRecord(0, words);
    bspserv::FtrRfFaultRecord(0, words);
    bspserv::FtrRftempRecord(0, words);
    bspserv::FtrTxPowerRecord(0, words);
    // Checks the group as a whole: at least one of the calls above has added a line.
    CHECK(protocol().size() > before);
}

void EphemerisPrinters() {
    // The printers give nothing back; the case passes if none of them crashes on a record of
    // zeros.
    bspserv::EPH_MSG_RAW_DATA_ST frame{};
    frame.header.msgLen = 8;
    bspserv::EPhMsgInfoDump(&frame);
    // Aligned to 8 because the same bytes are read as several record types, which may hold 64-bit
    // fields. The size has to cover the largest of them.
    alignas(8) unsigned char record[1024] = {};
    bspserv::PrintBdsEphemeris(reinterpret_cast<const bspserv::BdsEphemeris*>(record));
    bspserv::PrintBdsEphemerisList(reinterpret_cast<const bspserv::BdsEphemerisList*>(record));
    bspserv::PrintUtcModel(reinterpret_cast<const bspserv::UtcModel*>(record));
    bspserv::PrintIonoModel(reinterpret_cast<const bspserv::IonoModel*>(record));
    bspserv::PrintUserLocation(reinterpret_cast<const bspserv::UserLocation*>(record));
    bspserv::PrintRsmcBdsEphemeris(reinterpret_cast<const bspserv::RsmcBdsEphemeris*>(record));
    bspserv::PrintRsmcBdsEphemerisList(
        reinterpret_cast<const bspserv::RsmcBdsEphemerisList*>(record));
    bspserv::PrintRsmcGpsEphemeris(reinterpret_cast<const bspserv::RsmcGpsEphemeris*>(record));
    bspserv::PrintRsmcGpsEphemerisList(
        reinterpret_cast<const bspserv::RsmcGpsEphemerisList*>(record));
    bspserv::PrintEphCN0ListCnf(reinterpret_cast<const bspserv::EphCN0ListCnf*>(record));
    bspserv::PrintRsmcSeedTimeInfo(reinterpret_cast<const bspserv::RsmcSeedTimeInfo*>(record));
    bspserv::PrintSatelliteParam(reinterpret_cast<const bspserv::SatelliteParam*>(record));
}

// The name serves three purposes: it selects the case on the command line, names its directory and
// stands in the report.
struct Case {
    const char* name;
    void (*run)();
    int seconds;  // the bound of the case
};

// A case function runs only if it is listed here. The bounds are in seconds and have to leave room
// for the pauses inside a case, such as the 90 for the BD CP test.
const Case kCases[] = {
    {"at_parsing", AtParsing, 30},
    {"modes_bands_time", ModesBandsAndTime, 30},
    {"nv_records", NvRecords, 30},
    {"nv_file", NvFile, 30},
    {"bd_class_wide_state", BdClassWideState, 30},
    {"bd_instance", BdInstance, 30},
    {"bd_callbacks", BdCallbacks, 30},
    {"bd_driver_absent", BdDriverAbsent, 30},
    {"bd_file_readers", BdFileReaders, 30},
    {"bd_channel_closed", BdChannelClosed, 30},
    {"bd_power_closed", BdPowerClosed, 30},
    {"bd_rf_tests_closed", BdRfTestsClosed, 30},
    {"bd_cp_test_closed", BdCpTestClosed, 90},
    {"bd_chip_answers", BdChipAnswers, 60},
    {"bd_factory_handlers", BdFactoryHandlers, 30},
    {"bd_factory_server", BdFactoryServer, 30},
    {"bd_ephemeris", BdEphemeris, 30},
    {"bd_lifecycle", BdLifecycle, 30},
    {"sirocco_settings", SiroccoSettings, 30},
    {"sirocco_api_list", SiroccoApiList, 30},
    {"sirocco_unbound", SiroccoUnbound, 60},
    {"tt_state", TtState, 30},
    {"tt_requests_without_stack", TtRequestsWithoutStack, 90},
    {"tt_requests_to_the_stack", TtRequestsToTheStack, 60},
    {"tt_stack_waits", TtStackWaits, 60},
    {"records", Records, 30},
    {"ephemeris_printers", EphemerisPrinters, 30},
};

// Keeps the child's process id with its case, so the exit status can be reported under the right
// name.
struct Running {
    const Case* c;
    pid_t pid;
};

}  // namespace

// What an interface symbol the library lacks is bound to when an older build
// is measured (scripts/check-contract, BSP_CONTRACT_UNRESOLVED=1).
extern "C" [[noreturn]] void contract_missing_symbol() {
    // Written before the abort. The parent then sees a child ended by a signal, and only the case
    // that called the symbol fails.
    std::fprintf(stderr, "  called an interface symbol the library does not export\n");
    abort();
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DEVICE_ROOT [CASE...]\n", argv[0]);
        // 2 for wrong usage, apart from the 1 that means failed cases.
        return 2;
    }
    // As a host must before the BD adapter's Init(): SIGUSR2 blocked in
    // every thread, which inherit this mask.
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &usr2, nullptr);

    std::vector<const Case*> chosen;
    for (const Case& c : kCases) {
        // Two arguments mean that no names were given, so the whole table is taken. Names have to
        // match exactly; the order is that of the table, and a name given twice runs its case
        // once.
        bool wanted = argc == 2;
        for (int i = 2; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], c.name) == 0;
        if (wanted) chosen.push_back(&c);
    }
    std::vector<Running> running;
    for (const Case* c : chosen) {
        const std::string root = std::string(argv[1]) + "/" + c->name;
        // Makes one level only, so the directory given as DEVICE_ROOT must exist.
        mkdir(root.c_str(), 0755);
        // The children are started without waiting for one another, so the run takes about as long
        // as its slowest case. The parent has no threads of its own, so the fork copies a complete
        // process.
        const pid_t pid = fork();
        if (pid == 0) {
            g_root = root;
            // g_root serves the helpers here and the variable serves the library, so both must
            // name the same directory. It is set before the case makes its first library call.
            setenv("BSPADAPTEE_ROOT", root.c_str(), 1);
            // The default action of SIGALRM ends the process, so a case that hangs is stopped from
            // outside its own code.
            alarm(static_cast<unsigned>(c->seconds));
            c->run();
            std::fflush(stderr);
            // Leaves without running destructors or exit handlers, since detached threads of the
            // case may still be using those objects.
            _exit(g_failures == 0 ? 0 : 1);
        }
        running.push_back({c, pid});
    }
    int passed = 0;
    for (const Running& r : running) {
        int status = 0;
        // Waits in the order of the start. A child that ended earlier keeps its status until its
        // turn, so the report follows the table.
        waitpid(r.pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            ++passed;
            std::printf("contract: %-28s ok\n", r.c->name);
        } else if (WIFSIGNALED(status)) {
            // Ended by a signal: SIGALRM is the time bound set above, other signals are crashes or
            // aborts and are named.
            std::printf(
                "contract: %-28s FAILED (%s)\n", r.c->name,
                WTERMSIG(status) == SIGALRM ? "did not end in time" : strsignal(WTERMSIG(status)));
        } else {
            std::printf("contract: %-28s FAILED\n", r.c->name);
        }
    }
    std::printf("contract: %d of %zu cases pass\n", passed, running.size());
    return passed == static_cast<int>(running.size()) ? 0 : 1;
}
