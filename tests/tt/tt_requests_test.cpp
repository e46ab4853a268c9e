/*
 * Checks the bytes that adapter requests put on the wire, in two layers. The first group calls the
 * adapter over a real socket and compares what the simulator received; it needs Connect before a
 * send can succeed, and StartReceiver where an answer is awaited. The second group calls the
 * request table and the binary encoders directly, with no socket. Both walk through tables of
 * rows, and since received frames and log lines pile up between rows, the loops clear them where a
 * count or an absence is checked. A refusal gives 1004, 1001 or 1032 depending on the check, while
 * a valid request on a closed link gives 1030.
 */
#include "adaptee/tt/tt_requests.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tt_req_fixture.h"
#include "ttwire/tt_frame.h"

namespace bsptest::req {
namespace {

class TtRequestsTest : public ReqTest {};

using bspserv::TTAdaptee;

// One adapter call and the frame it must produce. A slot of -1 marks a request that belongs to no
// slot. The payload is a std::string because binary rows contain zero bytes, so a row with such
// bytes has to give the length explicitly.
struct FrameCase {
    const char* legend;
    std::function<int(TTAdaptee&)> call;
    uint32_t type;
    int32_t slot;
    std::string payload;
};

// 40 hex digits, for which the AT+CMGS count is (40 - 4) / 2 = 18.
const std::string kPdu40 = "0011000B915121551532F40000AA0AE8329BFD46";

std::vector<FrameCase> FrameCases() {
    // The largest voice block: a 12-byte header, two 4-byte values and 1004 voice bytes fill a
    // frame of 1024.
    const std::vector<unsigned char> voice1004(1004, 0x5a);
    // For radio power the value selects the message type as well as the text: 0, 1, 4 and 6 give
    // 0x10201, 0x10211, 0x10221 and 0x10231. Coordinates travel as integers of 1000 times the
    // value, cut toward zero, so 12.3456789 becomes 12345 and -0.0009 becomes 0. A raw frame may
    // be one byte longer than its text, which is how "ABC" with length 4 carries its NUL.
    return {
        {"dial", [](TTAdaptee& t) { return t.HandleDial(0, "12345"); }, 0x10301, 0, "ATD12345\r\n"},
        {"current calls", [](TTAdaptee& t) { return t.HandleGetCurrentCalls(1); }, 0x10331, 1,
         "AT+CLCC\r\n"},
        {"accept", [](TTAdaptee& t) { return t.HandleAcceptCall(0); }, 0x10311, 0, "ATA\r\n"},
        {"hang up", [](TTAdaptee& t) { return t.HandleHangupCall(1); }, 0x10321, 1, "ATH\r\n"},
        {"release cause", [](TTAdaptee& t) { return t.HandleGetVoiceCallRelCauseReq(0); }, 0x10341,
         0, "AT+CEND?\r\n"},
        {"dtmf start", [](TTAdaptee& t) { return t.HandleStartDtmf(0, "5"); }, 0x10307, 0,
         "AT+VTS=0,\"5\"\r\n"},
        {"dtmf start #", [](TTAdaptee& t) { return t.HandleStartDtmf(1, "#"); }, 0x10307, 1,
         "AT+VTS=0,\"#\"\r\n"},
        {"dtmf stop", [](TTAdaptee& t) { return t.HandleStopDtmf(0); }, 0x10309, 0, "AT+VTS=1\r\n"},
        {"sms, 40-char pdu", [](TTAdaptee& t) { return t.HandleSendSms(0, kPdu40); }, 0x10401, 0,
         "AT+CMGS=18\r" + kPdu40 + "\r\n"},
        {"sms, 5-char pdu counts 0", [](TTAdaptee& t) { return t.HandleSendSms(0, "ABCDE"); },
         0x10401, 0, "AT+CMGS=0\rABCDE\r\n"},
        {"sms, 2-char pdu counts -1", [](TTAdaptee& t) { return t.HandleSendSms(1, "AB"); },
         0x10401, 1, "AT+CMGS=-1\rAB\r\n"},
        {"smsc address has no slot",
         [](TTAdaptee& t) { return t.HandleSendSmscAddress("\"+15555550100\",145"); }, 0x40301, -1,
         "AT+CSCA=\"+15555550100\",145\r\n"},
        {"radio power 0", [](TTAdaptee& t) { return t.HandleSetRadioPower(0, 0); }, 0x10201, 0,
         "AT+CFUN=0\r\n"},
        {"radio power 1", [](TTAdaptee& t) { return t.HandleSetRadioPower(1, 1); }, 0x10211, 1,
         "AT+CFUN=1\r\n"},
        {"radio power 4", [](TTAdaptee& t) { return t.HandleSetRadioPower(0, 4); }, 0x10221, 0,
         "AT+CFUN=4\r\n"},
        {"radio power 6", [](TTAdaptee& t) { return t.HandleSetRadioPower(0, 6); }, 0x10231, 0,
         "AT+CFUN=6\r\n"},
        {"signal strength", [](TTAdaptee& t) { return t.HandleGetSignalStrength(0); }, 0x10511, 0,
         "AT+CESQ\r\n"},
        {"single threshold", [](TTAdaptee& t) { return t.HandleConfigSignalInfo(0, 0, {5}); },
         0x10541, 0, "AT+THRESH=0,5\r\n"},
        {"four thresholds",
         [](TTAdaptee& t) {
             // Mode 1 takes exactly four values, and negative ones are allowed here, unlike the
             // single value of mode 0.
             return t.HandleConfigSignalInfo(1, 1, {-110, -100, -90, 0});
         },
         0x10541, 1, "AT+THRESH=1,-110,-100,-90,0\r\n"},
        {"registration state", [](TTAdaptee& t) { return t.HandleGetRegistrationState(0); },
         0x10531, 0, "AT+CREG?\r\n"},
        {"stack version", [](TTAdaptee& t) { return t.HandleGetStackVer(0); }, 0x10501, 0,
         "AT+CGMR\r\n"},
        {"uplink voice",
         [](TTAdaptee& t) {
             // The length argument decides, not the size of the vector: of four bytes given, three
             // are sent, and the second value in the payload is 3 too.
             return t.HandleSendUplinkVoiceStream(3, {0x01, 0x02, 0x03, 0x04});
         },
         0x20002, 0, Le32({2, 3}) + std::string("\x01\x02\x03", 3)},
        {"uplink voice fills a 1024-byte frame",
         [voice1004](TTAdaptee& t) { return t.HandleSendUplinkVoiceStream(1004, voice1004); },
         0x20002, 0, Le32({2, 1004}) + std::string(1004, '\x5a')},
        {"gps truncates toward zero",
         [](TTAdaptee& t) { return t.HandleSetGpsInfo(12.3456789, 98.7654321); }, 0x60201, 0,
         Le32({12345, 98765})},
        {"gps small and negative", [](TTAdaptee& t) { return t.HandleSetGpsInfo(-0.0009, -1.5); },
         0x60201, 0, Le32({0, -1500})},
        {"sim auth",
         [](TTAdaptee& t) {
             // As with voice, the length of 3 cuts the four bytes given, so 0xef stays behind. No
             // length value precedes the data in this payload.
             return t.HandleSendSimAuthInfoRsp(1, 3, {0xde, 0xad, 0xbe, 0xef});
         },
         0x40202, 1, std::string("\xde\xad\xbe", 3)},
        {"dcxo", [](TTAdaptee& t) { return t.HandleSendDcxo(-1234); }, 0x50001, -1, Le32({-1234})},
        {"raw frame equals stack version",
         [](TTAdaptee& t) { return t.HandleSetString(0x10501, 0, 9, "AT+CGMR\r\n"); }, 0x10501, 0,
         "AT+CGMR\r\n"},
        {"raw frame may carry the text's NUL",
         [](TTAdaptee& t) { return t.HandleSetString(0x12345, 1, 4, "ABC"); }, 0x12345, 1,
         std::string("ABC\0", 4)},
    };
}

TEST_F(TtRequestsTest, EachRequestSendsItsExactFrame) {
    Connect();
    const std::vector<FrameCase> cases = FrameCases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const FrameCase& c = cases[i];
        SCOPED_TRACE(c.legend);
        // Frames are kept by the simulator until cleared, so without this the size check below
        // would fail from the second row on.
        m_sim.ClearReceived();
        ASSERT_EQ(c.call(*m_tt), 0) << LogCapture::Dump();
        // A result of 0 says that the adapter sent the frame, not that the simulator has read it
        // yet, hence the wait inside Frames.
        const std::vector<ttsim::Frame> frames = Frames(1);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].type, c.type);
        EXPECT_EQ(frames[0].slot, c.slot);
        EXPECT_EQ(frames[0].length, c.payload.size());
        EXPECT_EQ(frames[0].payload, c.payload);
    }
}

TEST_F(TtRequestsTest, IndicationFilterSendsCmerThenCreg) {
    Connect();
    // Bit 0 of the filter selects the CMER value (2 when set, else 0) and bit 1 selects the CREG
    // value (2 when set, else 1). Filter 6 is binary 110, so bit 0 is clear and bit 1 is set,
    // which gives CMER 0 and CREG 2; its higher bit has no effect.
    struct Row {
        int filter;
        const char* cmer;
        const char* creg;
    };
    const Row rows[] = {
        {3, "AT+CMER=2,0,0,2,0\r\n", "AT+CREG=2\r\n"},
        {0, "AT+CMER=2,0,0,0,0\r\n", "AT+CREG=1\r\n"},
        {1, "AT+CMER=2,0,0,2,0\r\n", "AT+CREG=1\r\n"},
        {6, "AT+CMER=2,0,0,0,0\r\n", "AT+CREG=2\r\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.filter);
        m_sim.ClearReceived();
        ASSERT_EQ(m_tt->HandleSetIndFilter(1, r.filter), 0);
        // One call makes two frames, so the wait must be for two; waiting for one could return
        // before the CREG frame has arrived.
        const std::vector<ttsim::Frame> frames = Frames(2);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].type, 0x10504u);
        EXPECT_EQ(frames[0].payload, r.cmer);
        EXPECT_EQ(frames[1].type, 0x10521u);
        EXPECT_EQ(frames[1].payload, r.creg);
        EXPECT_EQ(frames[0].slot, 1);
        EXPECT_EQ(frames[1].slot, 1);
    }
    // 0xfe has only bit 0 clear, so the signal value falls to 0.
    EXPECT_EQ(m_tt->GetSignalIndFilter(0xfe), 0);
    // 0xfd has only bit 1 clear, so the service state value falls to 1, not 0.
    EXPECT_EQ(m_tt->GetSrvStateIndFilter(0xfd), 1);
}

TEST_F(TtRequestsTest, IndicationFilterStopsAfterAFailedFirstFrame) {
    // Connect is left out on purpose, so the CMER frame fails with 1030. Its debug line is still
    // expected, as the text is built before the send, whereas the CREG request must be neither
    // built nor sent.
    EXPECT_EQ(m_tt->HandleSetIndFilter(0, 3), 1030);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_DEBUG, kTag, "set filter cmer - AT+CMER=2,0,0,2,0\r\n"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "Msg:0x10504 Send Failure:1030"));
    EXPECT_FALSE(LogCapture::Contains(kTag, "set filter creg"));
    EXPECT_FALSE(LogCapture::Contains(kTag, "0x10521"));
}

TEST_F(TtRequestsTest, RefusalsSendNothing) {
    Connect();
    // Passed with lengths of 0 and 4, to show that a length is refused both when it is zero and
    // when it exceeds the bytes at hand.
    const std::vector<unsigned char> three = {1, 2, 3};
    struct Refusal {
        const char* legend;
        std::function<int(TTAdaptee&)> call;
        int code;
    };
    // 1004 stands for an argument whose content or combination is not allowed, 1032 for a bad
    // voice length or an empty AT text, and 1001 for a size that does not fit or a value that is
    // missing, such as 2147483647 for dcxo. A raw length may reach the first NUL of the text and
    // include it: "AB" allows 3, so 4 is refused, and "AB\0CD" also allows 3, so 5 is refused
    // although the string holds five bytes.
    const Refusal refusals[] = {
        {"dtmf two chars", [](TTAdaptee& t) { return t.HandleStartDtmf(0, "55"); }, 1004},
        {"dtmf E", [](TTAdaptee& t) { return t.HandleStartDtmf(0, "E"); }, 1004},
        {"dtmf lower-case a", [](TTAdaptee& t) { return t.HandleStartDtmf(0, "a"); }, 1004},
        {"dtmf empty", [](TTAdaptee& t) { return t.HandleStartDtmf(0, ""); }, 1004},
        {"radio power 2", [](TTAdaptee& t) { return t.HandleSetRadioPower(0, 2); }, 1004},
        {"radio power 5", [](TTAdaptee& t) { return t.HandleSetRadioPower(0, 5); }, 1004},
        {"radio power 7", [](TTAdaptee& t) { return t.HandleSetRadioPower(0, 7); }, 1004},
        {"radio power -1", [](TTAdaptee& t) { return t.HandleSetRadioPower(0, -1); }, 1004},
        {"negative single threshold",
         [](TTAdaptee& t) { return t.HandleConfigSignalInfo(0, 0, {-1}); }, 1004},
        {"three thresholds",
         [](TTAdaptee& t) {
             return t.HandleConfigSignalInfo(0, 1, {1, 2, 3});
         },
         1004},
        {"two values in mode 0",
         [](TTAdaptee& t) {
             return t.HandleConfigSignalInfo(0, 0, {1, 2});
         },
         1004},
        {"mode 2", [](TTAdaptee& t) { return t.HandleConfigSignalInfo(0, 2, {1}); }, 1004},
        {"voice 0", [three](TTAdaptee& t) { return t.HandleSendUplinkVoiceStream(0, three); }, 1032},
        {"voice 1005",
         [](TTAdaptee& t) {
             // 12 + 8 + 1005 is 1025, one byte over the frame limit. The vector really holds 1005
             // bytes, so the refusal comes from the limit and not from missing data.
             return t.HandleSendUplinkVoiceStream(1005, std::vector<unsigned char>(1005, 1));
         },
         1032},
        {"voice beyond its bytes",
         [three](TTAdaptee& t) { return t.HandleSendUplinkVoiceStream(4, three); }, 1032},
        {"sim auth 0", [three](TTAdaptee& t) { return t.HandleSendSimAuthInfoRsp(0, 0, three); },
         1001},
        {"sim auth 1013",
         [](TTAdaptee& t) {
             // Without the two leading values of a voice frame the limit is 1024 - 12 = 1012
             // bytes, so 1013 is the first length refused.
             return t.HandleSendSimAuthInfoRsp(0, 1013, std::vector<unsigned char>(1013, 1));
         },
         1001},
        {"sim auth beyond its bytes",
         [three](TTAdaptee& t) { return t.HandleSendSimAuthInfoRsp(0, 4, three); }, 1001},
        {"dcxo missing", [](TTAdaptee& t) { return t.HandleSendDcxo(2147483647); }, 1001},
        {"raw length 0", [](TTAdaptee& t) { return t.HandleSetString(0x10501, 0, 0, "AT"); }, 1001},
        {"raw length 1013",
         [](TTAdaptee& t) { return t.HandleSetString(0x10501, 0, 1013, std::string(1100, 'A')); },
         1001},
        {"raw length beyond the text and its NUL",
         [](TTAdaptee& t) { return t.HandleSetString(0x10501, 0, 4, "AB"); }, 1001},
        {"raw length beyond an embedded NUL",
         [](TTAdaptee& t) { return t.HandleSetString(0x10501, 0, 5, std::string("AB\0CD", 5)); },
         1001},
        {"empty AT pass-through",
         [](TTAdaptee& t) {
             // A refused call must leave the caller's string alone. If it changes, the lambda
             // returns -1, which does not match the expected code and fails the row.
             std::string answer = "unchanged";
             int r = t.HandleSendAtMsg("", answer);
             return answer == "unchanged" ? r : -1;
         },
         1032},
        {"line end inside a dial number",
         [](TTAdaptee& t) { return t.HandleDial(0, "112\r\nAT+CFUN=0"); }, 1004},
        {"NUL inside a dial number",
         [](TTAdaptee& t) {
             // The literal is split because "\02" would be read as one octal escape. The four
             // characters are '1', '1', NUL and '2', and the explicit length keeps the string from
             // ending at the NUL.
             return t.HandleDial(0, std::string("11\0"
                                                "2",
                                                4));
         },
         1004},
        {"Ctrl-Z inside a PDU",
         [](TTAdaptee& t) {
             // Split for a similar reason: a hex escape takes every hex digit that follows, so
             // "\x1a00" would not be Ctrl-Z followed by two zeros.
             return t.HandleSendSms(0,
                                    "0011\x1a"
                                    "00");
         },
         1004},
        {"line end inside an SMSC address",
         [](TTAdaptee& t) { return t.HandleSendSmscAddress("+86\rATH"); }, 1004},
        {"payload beyond a frame",
         [](TTAdaptee& t) { return t.HandleDial(0, std::string(1010, '1')); }, 1001},
    };
    // The log is not cleared and no frame is awaited here; the one request after the loop settles
    // for the whole table whether something was sent.
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.legend);
        EXPECT_EQ(r.call(*m_tt), r.code);
    }
    // A request behind them is the first and only frame the stack sees.
    ASSERT_EQ(m_tt->HandleGetStackVer(0), 0);
    // Frames on one connection arrive in the order they were sent, so a frame from a refused row
    // would come in ahead of this one.
    const std::vector<ttsim::Frame> frames = Frames(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, 0x10501u);
}

TEST_F(TtRequestsTest, RefusalsLogTheirReason) {
    // There is no connection in this test, yet the codes are those of the refusals and not 1030,
    // which shows that the arguments are checked before the send is tried.
    EXPECT_EQ(m_tt->HandleStartDtmf(0, "55"), 1004);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "StartDtmf string invalid, len:2"));
    EXPECT_EQ(m_tt->HandleSetRadioPower(0, 3), 1004);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "cfun - unknown type:3"));
    EXPECT_EQ(m_tt->HandleConfigSignalInfo(0, 1, {1}), 1004);
    EXPECT_TRUE(
        LogCapture::Has(ANDROID_LOG_ERROR, kTag, "ConfigSignalInfo Failure - invalid param"));
    // The vector is empty as well, but the length is what gets reported, so the number in the log
    // is the caller's 1005.
    EXPECT_EQ(m_tt->HandleSendUplinkVoiceStream(1005, {}), 1032);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "invalid uplink voice length:1005"));
    EXPECT_EQ(m_tt->HandleSendSimAuthInfoRsp(0, 1013, {}), 1001);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "invalid SendSimAuthInfoRsp length:1013"));
    EXPECT_EQ(m_tt->HandleSendDcxo(2147483647), 1001);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "dcxo invalid"));
    // The length argument of 0 is refused although the text has one character; the log shows the
    // argument, not the text size.
    EXPECT_EQ(m_tt->HandleSetString(0x10501, 2, 0, "x"), 1001);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "SetByte invalid Msg:0x10501 length:0"));
    std::string answer;
    EXPECT_EQ(m_tt->HandleSendAtMsg("", answer), 1032);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "SendAtMsg string is null"));
}

TEST_F(TtRequestsTest, DialNumberAndSmsPduNeverReachTheLog) {
    Connect();
    ASSERT_EQ(m_tt->HandleDial(0, "13912345678"), 0);
    ASSERT_EQ(m_tt->HandleSendSms(0, kPdu40), 0);
    // The frames themselves are not needed; the call waits for both to arrive before the log is
    // searched.
    Frames(2);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_DEBUG, kTag, "HandleDial - ATD****"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_DEBUG, kTag, "HandleSendSms - AT+CMGS=18****"));
    // Goes through the captured lines of whatever tag, not just those of the adapter, so a leak
    // from another layer would show up too.
    for (const LogLine& line : LogCapture::Lines()) {
        EXPECT_EQ(line.text.find("13912345678"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find(kPdu40), std::string::npos) << line.text;
        // This is a stretch of digits from inside kPdu40, so a PDU that was logged in part is
        // found as well.
        EXPECT_EQ(line.text.find("915121551532"), std::string::npos) << line.text;
    }
}

TEST_F(TtRequestsTest, FixedRequestsLogTheirText) {
    Connect();
    ASSERT_EQ(m_tt->HandleGetCurrentCalls(0), 0);
    ASSERT_EQ(m_tt->HandleSetRadioPower(0, 1), 0);
    ASSERT_EQ(m_tt->HandleConfigSignalInfo(0, 0, {7}), 0);
    // The CR and LF belong to the logged text, so a changed line end would fail these checks.
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_DEBUG, kTag, "HandleGetCurrentCalls - AT+CLCC\r\n"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_DEBUG, kTag, "HandleSetRadioPower - AT+CFUN=1\r\n"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_DEBUG, kTag, "ConfigSignalInfo - AT+THRESH=0,7\r\n"));
}

TEST_F(TtRequestsTest, SendFailuresReachTheCaller) {
    // The arguments in this test are valid and the link is closed, so 1030 comes from the send
    // itself and is passed on unchanged by calls of quite different kinds, text and binary.
    EXPECT_EQ(m_tt->HandleGetSignalStrength(0), 1030);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "Build GetSignalStrength Failure:1030"));
    EXPECT_EQ(m_tt->HandleSendUplinkVoiceStream(2, {1, 2}), 1030);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "Send UplinkVoiceStream Failure:1030"));
    EXPECT_EQ(m_tt->HandleSetGpsInfo(1.0, 2.0), 1030);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "SetGpsInfo Failure:1030"));
    EXPECT_EQ(m_tt->HandleSendSimAuthInfoRsp(0, 1, {9}), 1030);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "Build SendSimAuthInfoRsp Failure:1030"));
    EXPECT_EQ(m_tt->HandleSetString(0x10501, 0, 2, "AT"), 1030);
    EXPECT_TRUE(
        LogCapture::Has(ANDROID_LOG_ERROR, kTag, "SetString Build Failure:1030 Msg:0x10501"));
    // No log line is checked for dialling, because the request table has no failure text for it.
    EXPECT_EQ(m_tt->HandleDial(0, "1"), 1030);
}

TEST_F(TtRequestsTest, GpsCoordinatesWithoutAWireValueAreRefused) {
    Connect();
    // 3.0e6 times 1000 is 3,000,000,000, more than the 2,147,483,647 that a signed 32-bit value
    // can hold.
    EXPECT_EQ(m_tt->HandleSetGpsInfo(3.0e6, 1.0), 1001);
    EXPECT_EQ(m_tt->HandleSetGpsInfo(1.0, std::nan("")), 1001);
    // Close to both ends of the range and still accepted. The single frame found below belongs to
    // this call, so the two refused calls sent nothing.
    EXPECT_EQ(m_tt->HandleSetGpsInfo(-2147483.0, 2147483.0), 0);
    const std::vector<ttsim::Frame> frames = Frames(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, Le32({-2147483000, 2147483000}));
}

// The record facility stand-in keeps one line per record in this file.
std::string ProtocolLog(TestRoot& root) {
    std::string content;
    root.ReadFile("/data/log/ftr/protocol.log", &content);
    return content;
}

TEST_F(TtRequestsTest, DcxoRecordOnlyAfterASuccessfulSend) {
    // Sent without a connection, so it fails and must leave no record.
    EXPECT_EQ(m_tt->HandleSendDcxo(100), 1030);
    EXPECT_EQ(ProtocolLog(Root()).find("91008,100"), std::string::npos);

    Connect();
    ASSERT_EQ(m_tt->HandleSendDcxo(200), 0);
    EXPECT_NE(ProtocolLog(Root()).find("91008,200"), std::string::npos) << ProtocolLog(Root());
    // Looked for again after the successful send, to show that the failed value was not kept and
    // written later.
    EXPECT_EQ(ProtocolLog(Root()).find("91008,100"), std::string::npos);
}

TEST_F(TtRequestsTest, AtPassThroughReturnsTheWholeAnswer) {
    // The answer reaches the waiting call through the receive loop, so a plain Connect would not
    // be enough here.
    StartReceiver();
    std::string answer;
    ASSERT_EQ(m_tt->HandleSendAtMsg("AT+CGMR", answer), 0);
    EXPECT_NE(answer.find("OK"), std::string::npos);

    const std::vector<ttsim::Frame> frames = Frames(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, 0x80001u);
    EXPECT_EQ(frames[0].slot, -1);
    // The caller passes the command without a line end; the adapter appends CR and LF.
    EXPECT_EQ(frames[0].payload, "AT+CGMR\r\n");

    // Also an answer without "OK" is handed back as it stands.
    Command("answer 0x80001 text \"+CME ERROR: 4\"");
    // The result tells whether an answer came, not whether the stack accepted the command, so an
    // error text still gives 0. The same string is reused, and the exact comparison below shows
    // that the old answer is replaced, not added to.
    ASSERT_EQ(m_tt->HandleSendAtMsg("AT+XYZ", answer), 0);
    EXPECT_EQ(answer, "+CME ERROR: 4");
}

// --- The request table, without a socket -------------------------------

using bspserv::tt::AtRequest;
using bspserv::tt::BuiltRequest;
using bspserv::tt::RequestArgs;

// Builds on the rooted base rather than ReqTest, as these tests need neither the simulator nor an
// adapter instance.
class TtRequestTableTest : public RootedTest {};

// The fields up to mode are the input and the last three the expected result. The slot is there
// twice because the two can differ: the SMSC address row passes 5 and expects -1. Radio power rows
// give their value both in ints and in mode. Refusal and log rows leave out trailing fields, which
// then become zero or empty.
struct RowCase {
    const char* legend;
    AtRequest id;
    int slot;
    std::string text;
    std::vector<int> ints;
    int mode;
    uint32_t type;
    int32_t slotField;
    std::string payload;
};

RequestArgs ArgsOf(const RowCase& c) {
    RequestArgs args;
    args.text = c.text;
    // Points into the row's own vector, so the row must outlive the arguments made from it. For an
    // empty vector the count is 0 and the pointer must not be read.
    args.ints = c.ints.data();
    args.intCount = c.ints.size();
    args.mode = c.mode;
    return args;
}

// The frame a built request makes, as the stack reads it.
std::string FrameOf(const BuiltRequest& r) {
    bspserv::ttframe::OutFrame frame(bspserv::ttframe::kMaxFrameLen);
    // EXPECT is used because ASSERT contains a plain return, which does not compile in a function
    // that returns a string.
    EXPECT_EQ(frame.Encode(r.msgType, r.slotId, {{r.text.data(), r.text.size()}}), 0);
    // The buffer carries no size of its own here, so the number of bytes to copy is read back from
    // the encoded header. The explicit length keeps zero bytes in the header from cutting the
    // string short.
    return std::string(frame.Data(), bspserv::ttframe::TotalLength(frame.Data()));
}

TEST_F(TtRequestTableTest, EveryRowBuildsItsFrame) {
    // The SMS row passes its count in ints, since the table does not derive it from the text:
    // "ABCDEF" has six characters, and (6 - 4) / 2 gives the 1 that is passed. The threshold rows
    // show that 0 is accepted as a single value and that four values may be negative.
    const RowCase cases[] = {
        {"dial", AtRequest::kDial, 0, "12345", {}, 0, 0x10301, 0, "ATD12345\r\n"},
        {"current calls", AtRequest::kGetCurrentCalls, 1, "", {}, 0, 0x10331, 1, "AT+CLCC\r\n"},
        {"accept", AtRequest::kAcceptCall, 0, "", {}, 0, 0x10311, 0, "ATA\r\n"},
        {"hang up", AtRequest::kHangupCall, 2, "", {}, 0, 0x10321, 2, "ATH\r\n"},
        {"release cause", AtRequest::kCallRelCause, 0, "", {}, 0, 0x10341, 0, "AT+CEND?\r\n"},
        {"dtmf", AtRequest::kStartDtmf, 0, "*", {}, 0, 0x10307, 0, "AT+VTS=0,\"*\"\r\n"},
        {"dtmf stop", AtRequest::kStopDtmf, 1, "", {}, 0, 0x10309, 1, "AT+VTS=1\r\n"},
        {"sms", AtRequest::kSendSms, 0, "ABCDEF", {1}, 0, 0x10401, 0, "AT+CMGS=1\rABCDEF\r\n"},
        {"smsc address ignores the slot",
         AtRequest::kSmscAddress,
         5,
         "\"+15555550100\",145",
         {},
         0,
         0x40301,
         -1,
         "AT+CSCA=\"+15555550100\",145\r\n"},
        {"radio power 0", AtRequest::kRadioPower, 0, "", {0}, 0, 0x10201, 0, "AT+CFUN=0\r\n"},
        {"radio power 1", AtRequest::kRadioPower, 0, "", {1}, 1, 0x10211, 0, "AT+CFUN=1\r\n"},
        {"radio power 4 is the power-off type",
         AtRequest::kRadioPower,
         1,
         "",
         {4},
         4,
         0x10221,
         1,
         "AT+CFUN=4\r\n"},
        {"radio power 6", AtRequest::kRadioPower, 0, "", {6}, 6, 0x10231, 0, "AT+CFUN=6\r\n"},
        {"cmer", AtRequest::kCmerFilter, 0, "", {2}, 0, 0x10504, 0, "AT+CMER=2,0,0,2,0\r\n"},
        {"creg", AtRequest::kCregFilter, 0, "", {1}, 0, 0x10521, 0, "AT+CREG=1\r\n"},
        {"signal strength", AtRequest::kGetSignalStrength, 0, "", {}, 0, 0x10511, 0, "AT+CESQ\r\n"},
        {"one threshold",
         AtRequest::kSingleThreshold,
         0,
         "",
         {0},
         0,
         0x10541,
         0,
         "AT+THRESH=0,0\r\n"},
        {"four thresholds",
         AtRequest::kMultiThreshold,
         0,
         "",
         {-1, 2, -3, 4},
         1,
         0x10541,
         0,
         "AT+THRESH=1,-1,2,-3,4\r\n"},
        {"registration", AtRequest::kGetRegState, 0, "", {}, 0, 0x10531, 0, "AT+CREG?\r\n"},
        {"stack version", AtRequest::kGetStackVer, 3, "", {}, 0, 0x10501, 3, "AT+CGMR\r\n"},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.legend);
        BuiltRequest built;
        ASSERT_EQ(bspserv::tt::BuildAtRequest(c.id, c.slot, ArgsOf(c), &built), 0)
            << LogCapture::Dump();
        EXPECT_EQ(built.msgType, c.type);
        EXPECT_EQ(built.slotId, c.slotField);
        EXPECT_EQ(built.text, c.payload);
        // Compares the complete bytes with those of the simulator's encoder, so a slip in the
        // header shows up even when the fields above are right.
        EXPECT_EQ(FrameOf(built), ttsim::EncodeFrame(c.type, c.slotField, c.payload));
    }
}

TEST_F(TtRequestTableTest, ChecksRefuseBeforeAnythingIsMade) {
    struct Refusal {
        RowCase row;
        const char* line;
    };
    // Only the legend, the inputs and the log line matter here. The DTMF row with a NUL reports a
    // length of 1 and the empty one a length of 0, so a NUL is not taken for the end of the text.
    // DEL (0x7f) counts as a control character like those below 0x20.
    const Refusal refusals[] = {
        {{"dtmf two characters", AtRequest::kStartDtmf, 0, "55"}, "StartDtmf string invalid, len:2"},
        {{"dtmf lower case", AtRequest::kStartDtmf, 0, "d"}, "StartDtmf string invalid, len:1"},
        {{"dtmf empty", AtRequest::kStartDtmf, 0, ""}, "StartDtmf string invalid, len:0"},
        {{"dtmf NUL", AtRequest::kStartDtmf, 0, std::string(1, '\0')},
         "StartDtmf string invalid, len:1"},
        {{"radio power 2", AtRequest::kRadioPower, 0, "", {2}, 2}, "cfun - unknown type:2"},
        {{"radio power 7", AtRequest::kRadioPower, 0, "", {7}, 7}, "cfun - unknown type:7"},
        {{"radio power -1", AtRequest::kRadioPower, 0, "", {-1}, -1}, "cfun - unknown type:-1"},
        {{"negative threshold", AtRequest::kSingleThreshold, 0, "", {-1}, 0},
         "ConfigSignalInfo Failure - invalid param"},
        {{"two in mode 0", AtRequest::kSingleThreshold, 0, "", {1, 2}, 0},
         "ConfigSignalInfo Failure - invalid param"},
        {{"mode 2", AtRequest::kSingleThreshold, 0, "", {1}, 2},
         "ConfigSignalInfo Failure - invalid param"},
        {{"three in mode 1", AtRequest::kMultiThreshold, 0, "", {1, 2, 3}, 1},
         "ConfigSignalInfo Failure - invalid param"},
        {{"five in mode 1", AtRequest::kMultiThreshold, 0, "", {1, 2, 3, 4, 5}, 1},
         "ConfigSignalInfo Failure - invalid param"},
        {{"line end in a number", AtRequest::kDial, 0, "112\r\nAT+CFUN=0"},
         "HandleDial number has a control character"},
        {{"DEL in a number", AtRequest::kDial, 0, "1\x7f"},
         "HandleDial number has a control character"},
        {{"Ctrl-Z in a PDU", AtRequest::kSendSms, 0, "0011\x1a", {0}},
         "HandleSendSms pdu has a control character"},
        {{"line end in an address", AtRequest::kSmscAddress, 0, "+1\rATH"},
         "HandleSendSmscAddress address has a control character"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.row.legend);
        // Cleared for each row, because the count of exactly one line further down would otherwise
        // include earlier rows.
        LogCapture::Clear();
        BuiltRequest built;
        EXPECT_EQ(bspserv::tt::BuildAtRequest(r.row.id, 0, ArgsOf(r.row), &built), 1004);
        EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, r.line)) << LogCapture::Dump();
        // A refused request leaves no partial text behind that a caller could send by mistake.
        EXPECT_TRUE(built.text.empty());
        EXPECT_EQ(LogCapture::Lines().size(), 1u) << LogCapture::Dump();  // no debug line
    }
}

TEST_F(TtRequestTableTest, DebugLinesMaskTheSecretArgument) {
    struct Row {
        RowCase row;
        const char* line;  // nullptr: no debug line
    };
    // The mask is four stars whatever the length of the argument: eleven digits give ATD****, so
    // the log does not give away how long the number was. For SMS the count stays readable and
    // just the PDU is hidden.
    const Row rows[] = {
        {{"dial", AtRequest::kDial, 0, "13912345678"}, "HandleDial - ATD****"},
        {{"sms", AtRequest::kSendSms, 0, "0011000B91", {3}}, "HandleSendSms - AT+CMGS=3****"},
        {{"address is shown", AtRequest::kSmscAddress, 0, "+15555550100"},
         "HandleSendSmscAddress - AT+CSCA=+15555550100\r\n"},
        {{"radio power", AtRequest::kRadioPower, 0, "", {1}, 1},
         "HandleSetRadioPower - AT+CFUN=1\r\n"},
        {{"cmer", AtRequest::kCmerFilter, 0, "", {0}}, "set filter cmer - AT+CMER=2,0,0,0,0\r\n"},
        {{"creg", AtRequest::kCregFilter, 0, "", {2}}, "set filter creg - AT+CREG=2\r\n"},
        {{"thresholds", AtRequest::kSingleThreshold, 0, "", {7}, 0},
         "ConfigSignalInfo - AT+THRESH=0,7\r\n"},
        {{"dtmf", AtRequest::kStartDtmf, 0, "5"}, nullptr},
        {{"dtmf stop", AtRequest::kStopDtmf, 0, ""}, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.row.legend);
        LogCapture::Clear();
        BuiltRequest built;
        ASSERT_EQ(bspserv::tt::BuildAtRequest(r.row.id, 0, ArgsOf(r.row), &built), 0);
        const std::vector<LogLine> lines = LogCapture::Lines();
        // A missing line is a requirement of its own: the DTMF rows must build successfully and
        // log nothing at all.
        if (r.line == nullptr) {
            EXPECT_TRUE(lines.empty()) << LogCapture::Dump();
        } else {
            ASSERT_EQ(lines.size(), 1u) << LogCapture::Dump();
            EXPECT_EQ(lines[0].prio, ANDROID_LOG_DEBUG);
            EXPECT_EQ(lines[0].text, r.line);
        }
        // Rows without text are left out because find on an empty string succeeds at position 0
        // and would fail the check. The SMSC address is meant to be readable in the log.
        if (!r.row.text.empty() && r.row.id != AtRequest::kSmscAddress &&
            r.row.id != AtRequest::kStartDtmf) {
            for (const LogLine& line : lines) {
                EXPECT_EQ(line.text.find(r.row.text), std::string::npos) << line.text;
            }
        }
    }
}

TEST_F(TtRequestTableTest, SendFailureLinesBelongToTheirRows) {
    // STREQ compares the characters; EQ on two char pointers would compare addresses.
    EXPECT_STREQ(bspserv::tt::SendFailureText(AtRequest::kGetSignalStrength),
                 "Build GetSignalStrength Failure");
    // A null pointer means that the row has no failure text of its own.
    EXPECT_EQ(bspserv::tt::SendFailureText(AtRequest::kDial), nullptr);
}

TEST_F(TtRequestTableTest, SmsCountAndFilters) {
    // The count is (length - 4) / 2 in signed arithmetic, cut toward zero: 3 gives -1 / 2 = 0,
    // while 2 gives -1 and 0 gives -2. Unsigned arithmetic would turn the short lengths into huge
    // numbers.
    const std::pair<size_t, int32_t> counts[] = {{40, 18}, {6, 1},  {5, 0},
                                                 {3, 0},   {2, -1}, {0, -2}};
    for (const auto& c : counts) {
        EXPECT_EQ(bspserv::tt::SmsCount(c.first), c.second) << c.first;
    }
    // Columns are the filter, the signal value and the service state value. Just the two lowest
    // bits count: 0xfc has both clear and acts like 0, and -1 has both set and acts like 3.
    const int filters[][3] = {{0, 0, 1}, {1, 2, 1}, {2, 0, 2}, {3, 2, 2}, {0xfc, 0, 1}, {-1, 2, 2}};
    for (const auto& f : filters) {
        EXPECT_EQ(bspserv::tt::SignalIndFilter(f[0]), f[1]) << f[0];
        EXPECT_EQ(bspserv::tt::SrvStateIndFilter(f[0]), f[2]) << f[0];
    }
}

TEST_F(TtRequestTableTest, BinaryFrames) {
    struct Coordinate {
        double value;
        bool ok;
        int32_t scaled;
    };
    // 2147483.647 scales to 2147483647, the largest 32-bit value, and one thousandth more is
    // refused. NaN has no integer value at all, so it needs a refusal too.
    const Coordinate coordinates[] = {
        {12.3456789, true, 12345},
        {98.7654321, true, 98765},
        {-0.0009, true, 0},
        {-1.5, true, -1500},
        {-2147483.0, true, -2147483000},
        {2147483.647, true, 2147483647},
        {2147483.648, false, 0},
        {3.0e6, false, 0},
        {std::nan(""), false, 0},
    };
    for (const Coordinate& c : coordinates) {
        SCOPED_TRACE(c.value);
        int32_t scaled = 0;
        EXPECT_EQ(bspserv::tt::ScaleCoordinate(c.value, &scaled), c.ok);
        // After a refusal the output is not compared, so the zeros in those rows are mere fillers.
        if (c.ok) {
            EXPECT_EQ(scaled, c.scaled);
        }
    }

    bspserv::ttframe::OutFrame gps(128);
    ASSERT_EQ(bspserv::tt::EncodeGpsInfo(gps, 12345, -1500), 0);
    // 20 bytes are the 12-byte header and two 4-byte values; the rest of the 128-byte buffer is
    // not part of the frame.
    EXPECT_EQ(std::string(gps.Data(), 20), ttsim::EncodeFrame(0x60201, 0, Le32({12345, -1500})));

    // Holds one byte more than fits, so that the oversized call at the end has real data behind
    // its length.
    const std::vector<unsigned char> voice(1005, 0x5a);
    bspserv::ttframe::OutFrame frame(bspserv::ttframe::kMaxFrameLen);
    ASSERT_EQ(bspserv::tt::EncodeUplinkVoice(frame, 1004, voice.data()), 0);
    EXPECT_EQ(std::string(frame.Data(), 1024),
              ttsim::EncodeFrame(0x20002, 0, Le32({2, 1004}) + std::string(1004, '\x5a')));
    // One voice byte more does not fit a frame.
    EXPECT_EQ(bspserv::tt::EncodeUplinkVoice(frame, 1005, voice.data()), 1003);
}

}  // namespace
}  // namespace bsptest::req
