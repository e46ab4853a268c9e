// The members of the TT adapter that forward to its parts (tt_core.h): each
// runs the part's operation on this instance.
#include <string>
#include <vector>

#include "adaptee/tt/tt_adaptee_impl.h"
#include "tt_adaptee.h"
#include "ttwire/tt_frame.h"

namespace bspserv {

// The link.

int TTAdaptee::CommandConstruct(int slotId, unsigned int msgType, unsigned int length,
                                const char* payload, char* out) {
    // The caller's buffer holds the header and `length` payload bytes.
    return ttframe::Encode(out, ttframe::kHeaderLen + length, msgType, slotId, {{payload, length}});
}

int TTAdaptee::GetCommandLen(char* frame) {
    return ttframe::TotalLength(frame);
}

int TTAdaptee::EncodeGenFrameAndSend(int slotId, unsigned int msgType, unsigned int length,
                                     const char* payload) {
    return tt::EncodeGenFrameAndSend(*m_impl, slotId, msgType, length, payload);
}

int TTAdaptee::Send(char* frame) {
    return m_impl->link.Send(frame);
}

int TTAdaptee::CommunicationInit() {
    return m_impl->link.Connect();
}

int TTAdaptee::CommunicationTerm() {
    return m_impl->link.Close();
}

int TTAdaptee::ReadFrameRecord(int /*unused*/, char* buf, int length) {
    return m_impl->link.Read(buf, length);
}

bool TTAdaptee::ResumeSocketConn(int seqNum) {
    return m_impl->link.Resume(seqNum);
}

char* TTAdaptee::GetSocketRecvBuf() {
    return m_impl->link.RecvBuf();
}

int TTAdaptee::GetRcvThreadSeqNum() {
    return m_impl->link.SeqNum();
}

int TTAdaptee::RequestRcvThreadSeqNum() {
    return m_impl->link.AdvanceSeqNum();
}

int TTAdaptee::ResetRcvThreadSeqNum() {
    return m_impl->link.AdvanceSeqNum();
}

int TTAdaptee::TTRecvThreadHandler(int seqNum) {
    Impl& impl = *m_impl;
    impl.EnterLoop();
    impl.link.RunReceiver(seqNum);
    if (impl.LeaveLoop()) {
        // Released while this loop still ran: the instance was left to it.
        delete this;
    }
    return 0;
}

// The synchronous test and AT exchange.

int TTAdaptee::SndCommAtCmdMsg(unsigned int msgType, const char* text, bool wantAnswer,
                               std::string& answer) {
    return tt::SndCommAtCmdMsg(*m_impl, msgType, text, wantAnswer, answer);
}

int TTAdaptee::RtTestCommSetMsg(const char* text) {
    return tt::RtTestCommSetMsg(*m_impl, text);
}

int TTAdaptee::RtTestCommQueryMsg(const char* text, char* out) {
    return tt::RtTestCommQueryMsg(*m_impl, text, out);
}

char* TTAdaptee::GetSyncRecvBuf() {
    return m_impl->exchange.Answers().Buffer();
}

void TTAdaptee::SetSyncRecvData(const char* data, int length) {
    m_impl->exchange.Answers().Store(data, length);
}

// Routing a received frame.

void TTAdaptee::MsgDispatch(char* frame, int length) {
    m_impl->dispatcher.OnFrame(frame, length);
}

// The modem requests.

int TTAdaptee::HandleDial(int slotId, const std::string& number) {
    return tt::HandleDial(*m_impl, slotId, number);
}

int TTAdaptee::HandleGetCurrentCalls(int slotId) {
    return tt::HandleGetCurrentCalls(*m_impl, slotId);
}

int TTAdaptee::HandleAcceptCall(int slotId) {
    return tt::HandleAcceptCall(*m_impl, slotId);
}

int TTAdaptee::HandleHangupCall(int slotId) {
    return tt::HandleHangupCall(*m_impl, slotId);
}

int TTAdaptee::HandleGetVoiceCallRelCauseReq(int slotId) {
    return tt::HandleGetVoiceCallRelCauseReq(*m_impl, slotId);
}

int TTAdaptee::HandleStartDtmf(int slotId, const std::string& dtmf) {
    return tt::HandleStartDtmf(*m_impl, slotId, dtmf);
}

int TTAdaptee::HandleStopDtmf(int slotId) {
    return tt::HandleStopDtmf(*m_impl, slotId);
}

int TTAdaptee::HandleSendSms(int slotId, const std::string& pdu) {
    return tt::HandleSendSms(*m_impl, slotId, pdu);
}

int TTAdaptee::HandleSendSmscAddress(const std::string& address) {
    return tt::HandleSendSmscAddress(*m_impl, address);
}

int TTAdaptee::HandleSetRadioPower(int slotId, int mode) {
    return tt::HandleSetRadioPower(*m_impl, slotId, mode);
}

int TTAdaptee::GetSignalIndFilter(int filter) {
    return tt::GetSignalIndFilter(filter);
}

int TTAdaptee::GetSrvStateIndFilter(int filter) {
    return tt::GetSrvStateIndFilter(filter);
}

int TTAdaptee::HandleSetIndFilter(int slotId, int filter) {
    return tt::HandleSetIndFilter(*m_impl, slotId, filter);
}

int TTAdaptee::HandleGetSignalStrength(int slotId) {
    return tt::HandleGetSignalStrength(*m_impl, slotId);
}

int TTAdaptee::HandleConfigSignalInfo(int slotId, int mode, const std::vector<int>& thresholds) {
    return tt::HandleConfigSignalInfo(*m_impl, slotId, mode, thresholds);
}

int TTAdaptee::HandleGetRegistrationState(int slotId) {
    return tt::HandleGetRegistrationState(*m_impl, slotId);
}

int TTAdaptee::HandleGetStackVer(int slotId) {
    return tt::HandleGetStackVer(*m_impl, slotId);
}

int TTAdaptee::HandleSendUplinkVoiceStream(int length, const std::vector<unsigned char>& voice) {
    return tt::HandleSendUplinkVoiceStream(*m_impl, length, voice);
}

int TTAdaptee::HandleSetGpsInfo(const double& first, const double& second) {
    return tt::HandleSetGpsInfo(*m_impl, first, second);
}

int TTAdaptee::HandleSendSimAuthInfoRsp(int slotId, int length,
                                        const std::vector<unsigned char>& data) {
    return tt::HandleSendSimAuthInfoRsp(*m_impl, slotId, length, data);
}

int TTAdaptee::HandleSendDcxo(int value) {
    return tt::HandleSendDcxo(*m_impl, value);
}

int TTAdaptee::HandleSetString(int msgType, int slotId, int length, const std::string& text) {
    return tt::HandleSetString(*m_impl, msgType, slotId, length, text);
}

int TTAdaptee::HandleSendAtMsg(const std::string& command, std::string& answer) {
    return tt::HandleSendAtMsg(*m_impl, command, answer);
}

// The protocol-stack process and CP power.

int TTAdaptee::RegSigHandler(void (*handler)(int)) {
    return tt::RegSigHandler(handler);
}

int TTAdaptee::StartProtocolStackProc() {
    return tt::StartProtocolStackProc();
}

int TTAdaptee::StopProtocolStackProc() {
    return tt::StopProtocolStackProc();
}

int TTAdaptee::CpPowerOff(int slotId) {
    return tt::CpPowerOff(*m_impl, slotId);
}

// The RF tests.

int TTAdaptee::TxPowerOn() {
    return tt::TxPowerOn(*m_impl);
}

int TTAdaptee::RxPowerOn() {
    return tt::RxPowerOn(*m_impl);
}

int TTAdaptee::TxRxPowerOff() {
    return tt::TxRxPowerOff(*m_impl);
}

int TTAdaptee::GetTxPower(float* out) {
    return tt::GetTxPower(*m_impl, out);
}

int TTAdaptee::GetRssi(int* out) {
    return tt::GetRssi(*m_impl, out);
}

std::string TTAdaptee::CovertRtTestResult(int result) {
    return tt::CovertRtTestResult(result);
}

// The CP self-test.

int TTAdaptee::StartCpTest(std::string* result) {
    return tt::StartCpTest(*m_impl, result);
}

int TTAdaptee::StopCpTest(std::string* result) {
    return tt::StopCpTest(*m_impl, result);
}

int TTAdaptee::GetCpTestResult(std::string* result) {
    return tt::GetCpTestResult(*m_impl, result);
}

std::string TTAdaptee::CovertCpTestResult(CpTestResult result) {
    return tt::CovertCpTestResult(result);
}

}  // namespace bspserv
