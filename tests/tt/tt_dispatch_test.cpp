// Where each incoming frame type goes.
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "tt_host_fixture.h"
#include "ttwire/tt_frame.h"

namespace bsptest::tt {
namespace {

constexpr int kDebug = ANDROID_LOG_DEBUG;
constexpr int kInfo = ANDROID_LOG_INFO;
constexpr int kError = ANDROID_LOG_ERROR;

// Where a frame can end up, told apart by what the test can observe. kRsp and kInd both reach the
// host callback and differ in its isInd flag; kRecord shows in the record handler's log. kTest
// fills the exchange buffer, kPowerOff does so too and also sets the power-off flag, and kDropped
// leaves only the "unknown msg type" line.
enum class To { kRsp, kInd, kRecord, kPowerOff, kTest, kDropped };

struct RouteCase {
    uint32_t type;
    To to;
    const char* legend;
};

// Unlisted neighbours stand between the handled types, so a dispatcher that matched ranges would
// fail: 0x10303 must be dropped although 0x10302 and 0x10304 are handled. The number alone does
// not tell the route either, as 0x50002 is an answer but goes out as an indication. A new frame
// type needs a row here.
const RouteCase kRoutes[] = {
    {0x10202, To::kRsp, "radio power mode 0"},
    {0x10212, To::kRsp, "radio power mode 1"},
    {0x10222, To::kPowerOff, "radio power mode 4 / CP power-off"},
    {0x10232, To::kRsp, "radio power mode 6"},
    {0x10302, To::kRsp, "dial"},
    {0x10303, To::kDropped, "between two listed indications"},
    {0x10304, To::kInd, "call indication"},
    {0x10305, To::kInd, "call indication"},
    {0x10306, To::kInd, "call indication"},
    {0x10308, To::kRsp, "start DTMF"},
    {0x1030a, To::kRsp, "stop DTMF"},
    {0x10312, To::kRsp, "accept call"},
    {0x10322, To::kRsp, "hang up"},
    {0x10332, To::kRsp, "current calls"},
    {0x10333, To::kInd, "call list indication"},
    {0x10342, To::kRsp, "call release cause"},
    {0x10402, To::kRsp, "send SMS"},
    {0x10403, To::kInd, "new SMS"},
    {0x10502, To::kRsp, "stack version"},
    {0x10503, To::kInd, "indication"},
    {0x10505, To::kRsp, "CMER filter"},
    {0x10506, To::kInd, "indication"},
    {0x10508, To::kInd, "indication"},
    {0x10509, To::kInd, "indication"},
    {0x1050b, To::kRecord, "stack initialisation record"},
    {0x1050c, To::kDropped, "not a record the stack sends"},
    {0x1050d, To::kRecord, "SMS record"},
    {0x1050e, To::kRecord, "call record"},
    {0x1050f, To::kRecord, "network record"},
    {0x10510, To::kRecord, "CP abnormal report"},
    {0x10511, To::kDropped, "a request number"},
    {0x10512, To::kRsp, "signal strength"},
    {0x10513, To::kRecord, "UE parameter record"},
    {0x10522, To::kRsp, "CREG filter"},
    {0x10532, To::kRsp, "registration state"},
    {0x10542, To::kRsp, "signal thresholds"},
    {0x20001, To::kInd, "downlink voice"},
    {0x20003, To::kDropped, "answer to uplink voice"},
    {0x40101, To::kInd, "SIM authentication"},
    {0x40102, To::kInd, "SIM authentication"},
    {0x40203, To::kDropped, "answer to SIM authentication data"},
    {0x40302, To::kDropped, "answer to SMSC address"},
    {0x50002, To::kInd, "DCXO answer, as an indication"},
    {0x60101, To::kInd, "GPS"},
    {0x60202, To::kDropped, "answer to GPS info"},
    {0x70101, To::kDropped, "a request number"},
    {0x70102, To::kTest, "CP self-test start"},
    {0x70103, To::kDropped, "a request number"},
    {0x70104, To::kTest, "CP self-test stop"},
    {0x70105, To::kDropped, "a request number"},
    {0x70106, To::kTest, "CP self-test result"},
    {0x70108, To::kTest, "RF test"},
    {0x80002, To::kTest, "AT pass-through"},
    {0x80003, To::kDropped, "beyond the table"},
    {0xffffffff, To::kDropped, "sign bit set"},
};

class TtDispatchTest : public LinkedTest {};

// Each row is checked against every destination, not just its own, so a frame that also leaks to a
// second place fails.
TEST_F(TtDispatchTest, EveryTypeGoesWhereTheTableSays) {
    m_tt->SetSlotId(2);
    for (const auto& row : kRoutes) {
        SCOPED_TRACE(Hex(row.type, false) + " " + row.legend);
        // The checks below count messages and look for missing log lines, so traces of the
        // previous row must go first.
        LogCapture::Clear();
        HostRecorder::Get().Clear();
        // The exchange buffer is not cleared between rows. A payload that names its own type keeps
        // old content from matching: when 0x70103 is dropped, the buffer still holds the frame of
        // 0x70102.
        const std::string payload = "row " + Hex(row.type, false);
        // As the receive loop leaves it: the frame and a NUL.
        std::string frame = ttsim::EncodeFrame(row.type, 7, payload) + '\0';
        // The length covers the 12-byte header and the payload but not the closing NUL.
        m_tt->MsgDispatch(frame.data(), static_cast<int>(frame.size() - 1));

        const auto msgs = HostRecorder::Get().Msgs();
        const std::string length = std::to_string(12 + payload.size());
        EXPECT_TRUE(LogCapture::Has(
            kInfo, kTag,
            "Dispatch Message Type = " + Hex(row.type, false) + ", Length = " + length));
        const bool toHost = row.to == To::kRsp || row.to == To::kInd;
        // This has to be an ASSERT, since msgs[0] is read right below.
        ASSERT_EQ(msgs.size(), toHost ? 1u : 0u);
        if (toHost) {
            EXPECT_EQ(msgs[0].isInd, row.to == To::kInd);
            EXPECT_EQ(msgs[0].type, row.type);
            EXPECT_EQ(msgs[0].frame, ttsim::EncodeFrame(row.type, 7, payload));
            // The host gets the caller's own buffer, not a copy, so the pointer is good only as
            // long as that buffer is.
            EXPECT_EQ(msgs[0].pointer, frame.data());
        }
        const bool toRecords = row.to == To::kRecord;
        EXPECT_EQ(
            LogCapture::Contains(kFtrTag, "FtrHandleDispatchMsg msgType = " + Hex(row.type, true)),
            toRecords);
        // Test and AT answers fill the exchange buffer; so does the power-off
        // answer, beside its own, while no exchange waits.
        const char* sync = m_tt->GetSyncRecvBuf();
        // One byte more than the frame is compared, so the copy has to be NUL-terminated as well.
        EXPECT_EQ(std::string(sync, 12 + payload.size() + 1) ==
                      ttsim::EncodeFrame(row.type, 7, payload) + std::string(1, '\0'),
                  row.to == To::kTest || row.to == To::kPowerOff);
        EXPECT_EQ(LogCapture::Has(kDebug, kTag, "unknown msg type:" + Hex(row.type, false)),
                  row.to == To::kDropped);
        if (row.to == To::kPowerOff) {
            // The power-off flag is set: the wait ends at once, without "OK".
            EXPECT_EQ(m_tt->WaitTTProtocalStackOffSync(), 1014);
        }
    }
}

// The power-off answer (radio power mode 4 is answered that way too) keeps
// its own buffer; it is copied into the exchange buffer only while no
// exchange waits there, so it never replaces an answer being waited for.
TEST_F(TtDispatchTest, PowerOffAnswerNeverTakesAWaitedForAnswer) {
    StartReceiver();
    std::string off = ttsim::EncodeFrame(0x10222, 0, "\r\nOK\r\n") + '\0';
    std::string at = ttsim::EncodeFrame(0x80002, -1, "+CGMR: 1.0\r\nOK") + '\0';
    const std::string zeros(1025, '\0');

    // The simulator stays silent so that the exchange keeps waiting until this test dispatches the
    // answer by hand.
    Command("answer 0x80001 silent once");
    std::string answer;
    // The call blocks until its answer comes, so it runs on a second thread. It writes to answer
    // by reference; the string is declared before the future, whose destructor waits for the
    // thread, and so outlives it even if an ASSERT leaves early.
    auto exchange = std::async(std::launch::async, [&] {
        return m_tt->SndCommAtCmdMsg(0x80001, "AT+CGMR\r\n", true, answer);
    });
    // Without this wait the power-off frame could be dispatched before the exchange has begun, and
    // would then rightly be copied into the exchange buffer.
    ASSERT_TRUE(m_sim.WaitForReceived(1, 5000));  // the exchange waits now
    m_tt->MsgDispatch(off.data(), static_cast<int>(off.size() - 1));
    EXPECT_EQ(std::string(m_tt->GetSyncRecvBuf(), 1025), zeros);
    m_tt->MsgDispatch(at.data(), static_cast<int>(at.size() - 1));
    // A bounded wait reports an answer that woke nobody as a failure here, where get() alone would
    // just block.
    ASSERT_EQ(exchange.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(exchange.get(), 0);
    EXPECT_EQ(answer, "+CGMR: 1.0\r\nOK");
    // The answer stays in the buffer after the exchange has ended; nothing clears it.
    EXPECT_EQ(std::string(m_tt->GetSyncRecvBuf(), at.size()), at);

    // No exchange in flight: the host finds the power-off answer there too.
    m_tt->MsgDispatch(off.data(), static_cast<int>(off.size() - 1));
    EXPECT_EQ(std::string(m_tt->GetSyncRecvBuf(), off.size()), off);
    // A late test answer replaces it in the exchange buffer; the power-off
    // waiter still judges its own.
    std::string late = ttsim::EncodeFrame(0x70108, -1, "ERROR") + '\0';
    m_tt->MsgDispatch(late.data(), static_cast<int>(late.size() - 1));
    EXPECT_EQ(std::string(m_tt->GetSyncRecvBuf(), late.size()), late);
    // The exchange buffer holds "ERROR" by now, so a result of 0 can only come from the power-off
    // answer's own buffer with its "OK".
    EXPECT_EQ(m_tt->WaitTTProtocalStackOffSync(), 0);
    EXPECT_TRUE(LogCapture::Has(kInfo, kTag, "AT+CFUN=4, return value = \r\nOK\r\n"));
}

// Records carry the adapter's slot id, not the slot field of the frame.
TEST_F(TtDispatchTest, RecordsTakeTheAdaptersSlot) {
    StartReceiver();
    m_tt->SetSlotId(2);
    ASSERT_TRUE(m_sim.SendFrame(0x1050d, 7, "+SMSERROR: 1,17,\"rach fail\",694,-95,6,2350"));
    // The frame arrives through the receive loop on another thread, so the log file is read only
    // after the fence.
    Fence();
    std::string records;
    ASSERT_TRUE(Root().ReadFile("/data/log/ftr/protocol.log", &records)) << LogCapture::Dump();
    // rfind with position 0 tests for a prefix. The blank after the 2 keeps a slot such as 20 from
    // matching.
    EXPECT_EQ(records.rfind("slot=2 ", 0), 0u) << records;
    EXPECT_EQ(records.find("slot=7"), std::string::npos) << records;
}

// Works on an adapter without the linked fixture's setup. The first test needs one with no host
// handler while the others install one, so the instance is released after each test.
class TtUnregisteredDispatchTest : public RootedTest {
protected:
    void TearDown() override { bspserv::TTAdaptee::Release(); }
    // Appends the NUL that the receive loop leaves behind a frame. It is part of size(), so
    // callers pass the frame length themselves.
    static std::string Frame(uint32_t type, const std::string& payload) {
        std::string f = ttsim::EncodeFrame(type, 0, payload);
        f.push_back('\0');
        return f;
    }
};

TEST_F(TtUnregisteredDispatchTest, HostFramesBeforeRegistrationAreLogged) {
    auto* tt = bspserv::TTAdaptee::GetInstance();
    std::string rsp = Frame(0x10302, "\r\nOK\r\n");
    // 18 is the 12-byte header plus the six characters of "\r\nOK\r\n".
    tt->MsgDispatch(rsp.data(), 18);
    EXPECT_TRUE(LogCapture::Has(kError, kTag,
                                "HandleMsgFn is null, can't handle RSP Type: 0x10302, len: 18"));
    std::string ind = Frame(0x10304, "");
    // A bare header of 12 bytes is the shortest frame that gets as far as the handler check.
    tt->MsgDispatch(ind.data(), 12);
    EXPECT_TRUE(LogCapture::Has(kError, kTag,
                                "HandleMsgFn is null, can't handle IND Type: 0x10304, len: 12"));
}

TEST_F(TtUnregisteredDispatchTest, MalformedCallsAreRefused) {
    auto* tt = bspserv::TTAdaptee::GetInstance();
    HostRecorder::Get().Clear();
    // With a handler installed, an empty message list proves that the calls were refused and not
    // merely left without a receiver.
    tt->SetFsmHandleMsgFn(&HostRecorder::OnMsg, &HostRecorder::OnInternal);
    tt->MsgDispatch(nullptr, 12);
    std::string shortFrame = Frame(0x10304, "");
    // 11 is one byte short of a header. The negative length below must be caught by the same lower
    // bound.
    tt->MsgDispatch(shortFrame.data(), 11);
    tt->MsgDispatch(shortFrame.data(), -1);
    EXPECT_TRUE(HostRecorder::Get().Msgs().empty());
    // Refusal comes before the type is even logged.
    EXPECT_FALSE(LogCapture::Contains(kTag, "Dispatch Message Type"));
}

TEST_F(TtUnregisteredDispatchTest, AFrameBeyondTheLargestIsRefused) {
    auto* tt = bspserv::TTAdaptee::GetInstance();
    HostRecorder::Get().Clear();
    tt->SetFsmHandleMsgFn(&HostRecorder::OnMsg, &HostRecorder::OnInternal);
    // 1025 bytes and no NUL anywhere: more than the receive loop ever hands over.
    std::string full = ttsim::EncodeFrame(0x10304, 0, std::string(1013, 'K'));
    // 12 bytes of header and 1013 of payload, one more than the largest frame.
    ASSERT_EQ(full.size(), 1025u);
    tt->MsgDispatch(full.data(), 1025);
    EXPECT_TRUE(LogCapture::Has(kError, kTag, "Dispatch invalid frame, len:1025"));
    EXPECT_TRUE(HostRecorder::Get().Msgs().empty());
    // Nor does an oversized answer reach a waiter.
    std::string big = ttsim::EncodeFrame(0x10222, 0, std::string(1988, 'O'));
    // A power-off answer would normally be copied into the exchange buffer, as no exchange waits.
    // At 2000 bytes it would run past the 1025 compared below, which must all still be zero.
    tt->MsgDispatch(big.data(), 2000);
    EXPECT_EQ(std::string(tt->GetSyncRecvBuf(), 1025), std::string(1025, '\0'));
    // The largest frame goes through.
    std::string largest = ttsim::EncodeFrame(0x10304, 0, std::string(1012, 'K')) + '\0';
    // 12 + 1012 gives 1024 bytes, and the NUL behind them makes 1025, so the limit leaves room for
    // the terminator.
    tt->MsgDispatch(largest.data(), 1024);
    EXPECT_EQ(HostRecorder::Get().Msgs().size(), 1u);
}

}  // namespace
}  // namespace bsptest::tt
