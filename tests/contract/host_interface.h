// The library's published interface, as the host services in the field
// were compiled against it: namespaces, classes, names and parameter types
// as they stand there, static only where marked. It is not the project's
// include/ and must not become a copy of it; where the two differ, a host
// built from this file is what the library must serve.
//
// Where the published interface leaves a type open it is taken in the
// library's form: the Sirocco loaders' element is tinyxml2's (non-const, as
// a document hands it out), a library-handle slot a pointer to a read-only
// handle, the BD service library's receive function an opaque pointer, a
// record the host only passes along an incomplete type.
#ifndef BSPADAPTEE_TESTS_CONTRACT_HOST_INTERFACE_H
#define BSPADAPTEE_TESTS_CONTRACT_HOST_INTERFACE_H

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

// --- Shared types -------------------------------------------------------------------

struct AT_RESPNODE {
    // The node has no destructor, so deleting one frees neither this text nor the nodes after it.
    char* line;
    AT_RESPNODE* next;
};

// The fixed int32_t base keeps the enum at four bytes for host and library alike. Numbering starts
// at 1, so a zeroed value matches neither name.
enum SatRadioState : int32_t { SAT_RADIO_STATE_ON = 1, SAT_RADIO_STATE_OFF = 2 };

// The host's internal-message record: kind and value first.
struct BSP_Payload {
    // These two words sit at offsets 0 and 4, before the containers, so their place does not
    // depend on the standard library's layouts.
    int32_t kind;
    int32_t value;
    // From here on the record holds standard containers, so it must be copied as an object, not
    // with memcpy, and both sides must be built with the same standard library layout.
    std::vector<uint8_t> data;
    std::string text;
    std::vector<std::string> texts;
    std::vector<uint8_t> extra;
};

// Twelve bytes with no hidden padding: four single bytes, initFo at offset 4, voc at 6, parity at
// 8 and reserved at 9 to 11. Moving a field changes the meaning of bytes already stored in this
// form.
struct OryxRsmcNvme {
    uint8_t vaild;
    int8_t upc1;
    int8_t upc;
    uint8_t foVaild;
    int16_t initFo;
    int16_t voc;
    uint8_t parity;
    // Spells out the tail. Without it the fields end at byte 9 and two-byte alignment would round
    // the size to 10, not 12.
    uint8_t reserved[3];
};

// Six bytes, field for field the same as the first six of OryxRsmcNvme, but without voc and
// parity. The two remain distinct types, so their store functions do not accept each other's
// records.
struct RsmcNvme {
    uint8_t vaild;
    int8_t upc1;
    int8_t upc;
    uint8_t foVaild;
    int16_t initFo;
};

// These are declared at global scope on purpose: moved into bspserv they would be different types,
// and the methods that mention them would get different symbol names.
struct Status;
struct ErrorInfo;
struct DumpStatus;
struct ProtoSendMessage;
struct ProtoReceiveMessage;

namespace tinyxml2 {
class XMLElement;
}

// --- Common utilities ------------------------------------------------------------------

bool SplitAtResponse(char*, const char*, AT_RESPNODE**);
void FreeAtResponseNode(AT_RESPNODE**);
bool AtResponseIsMultiline(char*, const char*);
char* AtFindStartChar(char*, char);
// The double pointer lets the call move the caller's position in the text. The text is non-const,
// so pass a writable buffer, not a string literal.
char* AtSkipWhiteSpace(char**);
bool AtCmdGetStr(char**, char**);
bool AtCmdGetInt(char**, int*);
bool AtCmdGetBool(char**, bool*);
bool GetIntByDelim(char**, int*, const char*);
bool GetIntByCrLf(char**, int*);
void RemoveSubstring(char*, const char*);
int BspHexCharToInt(char);
bool BspStringToByte(const char*, int, unsigned char*, int*);
bool DtmfCharIsValid(const char*);
bool BspIsUserCommerial();
bool IsFactoryMode();
int TimeDiff(const timespec*, const timespec*);
void BspInitBandPairIdx();
int BspGetMappedBandIdx(int, int, int*);

// --- Calibration NV store --------------------------------------------------------------

bool IsVaildValue(int32_t value, int32_t max, int32_t min);
// The upper bound comes before the lower one. To hold 5 within 0 to 10 with fallback 3, pass (5,
// 10, 0, 3); since the four share one type, swapped bounds compile without a warning.
int32_t VaildValue(int32_t value, int32_t max, int32_t min, int32_t def);
bool IsVaildOryxRsmcNvme(const OryxRsmcNvme*);
// Takes a non-const record, unlike the check above, so callers must expect that its fields may
// change. Constness of the pointee is also part of the symbol name.
bool VaildOryxRsmcNvme(OryxRsmcNvme*);
uint8_t ParityGenerate(const uint8_t*, int32_t);
int32_t OryxWriteNvFile(int32_t, const char*, int32_t, OryxRsmcNvme*);
int32_t OryxReadNvFile(int32_t, const char*, int32_t, OryxRsmcNvme*);
bool OryxNVParityCheck();
// Has the parameters of the Oryx read and write functions with one more int32_t in front, so an
// argument left out or shifted among the integers is easy to miss.
int32_t OryxOperaNV(int32_t, int32_t, const char*, int32_t, OryxRsmcNvme*);
int32_t Writefile(int32_t, const char*, int32_t, RsmcNvme*);
int32_t Readfile(int32_t, const char*, int32_t, RsmcNvme*);
void BdSendNvAbnormalToFtr(int32_t);
// C linkage gives this function a plain symbol name with no parameter types in it. A changed
// parameter would still link, so the linker cannot catch a mismatch here.
extern "C" int32_t SkuaOperaNVWR(int32_t, int32_t, const char*, int32_t, RsmcNvme*);

// --- Adapters ------------------------------------------------------------------------------

class ChipAdaptee {
public:
    // The order of the virtual functions fixes their places in the virtual table that hosts call
    // through. Adding, removing or reordering one makes an already built host call the wrong
    // function.
    virtual ~ChipAdaptee();
    virtual int PreInit() = 0;
    virtual int Init() = 0;
    virtual int PostInit() = 0;
};

namespace bspserv {

enum TTSmStateEnum : int32_t { TT_SM_STATE_INIT = 0, TT_SM_STATE_WAIT_CHIP_ON = 1 };
// The values cross the library boundary as numbers, so existing ones must keep their meaning. The
// id goes to FtrFaultHandleMsg beside a void pointer, whose real type the compiler cannot check
// against it.
enum TTFtrFaultId : int32_t {
    FTR_POWER_ON = 0,
    FTR_POWER_OFF = 1,
    FTR_SOCKET = 2,
    FTR_REJECT = 3,
    FTR_DCXO = 4
};

struct MSG_POWER_ON_INFO;
struct MSG_POWER_OFF_INFO;
struct MSG_SOCKET_INFO;
struct MSG_REJECT_INFO;

// Six result bytes and two reserved ones make eight. CovertCpTestResult takes the record by value,
// so its size also decides how it is passed, and a new field would break the call.
struct CpTestResult {
    uint8_t result;
    uint8_t isCompleted;
    uint8_t uartPath;
    uint8_t hardReset;
    uint8_t sleepMode;
    uint8_t powerMode;
    uint8_t reserved[2];
};

// The constructor is private and the class shows no fields, so a host works only through the
// pointer from GetInstance and must not rely on sizeof for this type.
class TTAdaptee : public ChipAdaptee {
public:
    static TTAdaptee* GetInstance();
    // Static here, while BDAdaptee::Release needs an object. With GCC and Clang naming, the symbol
    // does not record the difference, so a wrong static would link and then pass arguments without
    // the object pointer.
    static void Release();
    ~TTAdaptee() override;
    int PreInit() override;
    int Init() override;
    int PostInit() override;
    // Both callbacks are plain function pointers with no context argument, so a lambda fits only
    // if it captures nothing. The second takes its payload by non-const reference and may alter
    // it.
    int SetFsmHandleMsgFn(int (*)(bool, unsigned int, char*), int (*)(BSP_Payload&));
    void SetSlotId(int);
    int GetSlotId();
    void SetState(TTSmStateEnum);
    TTSmStateEnum GetState();
    void SetPowerSyncState(bool);
    bool GetPowerSyncState();
    int SetRadioState(SatRadioState);
    SatRadioState GetRadioState();
    bool HasTtChipDriver();
    // Static so that it has the plain void(int) form that RegSigHandler takes. Code run as a
    // signal handler may call only async-signal-safe functions.
    static void TTChipPowerOnSigHandler(int);
    int WaitTTProtocalStackOnSync();
    int WaitTTProtocalStackOffSync();
    char* GetSocketRecvBuf();
    char* GetSyncRecvBuf();
    int GetRcvThreadSeqNum();
    int RequestRcvThreadSeqNum();
    int ResetRcvThreadSeqNum();
    // The last pointer is the writable one, and no capacity is passed with it, so the caller has
    // to provide enough room for the finished command.
    int CommandConstruct(int, unsigned int, unsigned int, const char*, char*);
    int GetCommandLen(char*);
    int EncodeGenFrameAndSend(int, unsigned int, unsigned int, const char*);
    // Takes no length, unlike BDAdaptee::Send, which takes the length first and the data second.
    int Send(char*);
    int CommunicationInit();
    int CommunicationTerm();
    int ReadFrameRecord(int, char*, int);
    int TTRecvThreadHandler(int);
    bool ResumeSocketConn(int);
    void SetSyncRecvData(const char*, int);
    void MsgDispatch(char*, int);
    int HandleDial(int, const std::string&);
    int HandleAcceptCall(int);
    int HandleHangupCall(int);
    int HandleGetCurrentCalls(int);
    int HandleGetVoiceCallRelCauseReq(int);
    int HandleStartDtmf(int, const std::string&);
    int HandleStopDtmf(int);
    int HandleSendSms(int, const std::string&);
    int HandleSendSmscAddress(const std::string&);
    int HandleSetRadioPower(int, int);
    int HandleSetIndFilter(int, int);
    int GetSignalIndFilter(int);
    int GetSrvStateIndFilter(int);
    int HandleGetSignalStrength(int);
    int HandleConfigSignalInfo(int, int, const std::vector<int>&);
    int HandleGetRegistrationState(int);
    int HandleGetStackVer(int);
    int HandleSendUplinkVoiceStream(int, const std::vector<unsigned char>&);
    // The references are part of the symbol and of the call: addresses are passed, not numbers.
    // Taking the doubles by value would break built hosts.
    int HandleSetGpsInfo(const double&, const double&);
    int HandleSendSimAuthInfoRsp(int, int, const std::vector<unsigned char>&);
    int HandleSendDcxo(int);
    int HandleSetString(int, int, int, const std::string&);
    // The first string is input; the second is a non-const reference through which a reply can be
    // returned, so it must be a named string, not a temporary.
    int HandleSendAtMsg(const std::string&, std::string&);
    int RegSigHandler(void (*)(int));
    int StartProtocolStackProc();
    int StopProtocolStackProc();
    int CpPowerOff(int);
    int TxPowerOn();
    int RxPowerOn();
    int TxRxPowerOff();
    int GetTxPower(float*);
    int GetRssi(int*);
    std::string CovertRtTestResult(int);
    int StartCpTest(std::string*);
    int StopCpTest(std::string*);
    int GetCpTestResult(std::string*);
    std::string CovertCpTestResult(CpTestResult);
    int SndCommAtCmdMsg(unsigned int, const char*, bool, std::string&);
    int RtTestCommSetMsg(const char*);
    int RtTestCommQueryMsg(const char*, char*);

private:
    TTAdaptee();
};

void TTSendRadioStateToAidl(int (*)(BSP_Payload&), SatRadioState);

// Records and events.
void FtrHandleDispatchMsg(unsigned int, int, char*);
void FtrFaultHandleMsg(TTFtrFaultId, int, void*);
void FtrWriteToProtocol(int, unsigned char, const unsigned char*);
void SetPowerStatusInfoInit();
void FtrUeParamererRecord(int, char*);
void FtrSmsRecord(int, char*);
void FtrCallRecord(int, char*);
void FtrNetworkRecord(int, char*);
void FtrPsInitRecord(int, char*);
void FtrPowerOnRecord(int, MSG_POWER_ON_INFO*);
void FtrPowerOffRecord(int, MSG_POWER_OFF_INFO*);
void FtrSocketRecord(int, MSG_SOCKET_INFO*);
void FtrRejectRecord(int, MSG_REJECT_INFO*);
void FtrDcxoRecord(int, const int*);
void FtrCpAbnormalHandle(int, char*);
void FtrAprReport(void*);
// This record and the three after it take untyped pointers. Any object pointer compiles, so the
// caller alone answers for passing the right record.
void FtrRfPdetRecord(int, void*);
void FtrRfFaultRecord(int, void*);
void FtrRftempRecord(int, void*);
void FtrTxPowerRecord(int, void*);

// The ephemeris frame and records (only passed by pointer here).
struct EphMsgHeader {
    uint32_t srcId;
    uint32_t dstId;
    uint32_t msgId;
    uint32_t msgLen;
};
// Four 32-bit words make a 16-byte header, and with the 1008-byte body the frame is exactly 1024
// bytes. Changing either part changes that total.
struct EPH_MSG_RAW_DATA_ST {
    EphMsgHeader header;
    uint8_t body[1008];
};
struct BdsEphemeris;
struct BdsEphemerisList;
struct UtcModel;
struct IonoModel;
struct UserLocation;
struct RsmcBdsEphemeris;
struct RsmcBdsEphemerisList;
struct RsmcGpsEphemeris;
struct RsmcGpsEphemerisList;
struct EphCN0ListCnf;
struct RsmcSeedTimeInfo;
struct SatelliteParam;

void EPhMsgInfoDump(const EPH_MSG_RAW_DATA_ST*);
void PrintBdsEphemeris(const BdsEphemeris*);
void PrintBdsEphemerisList(const BdsEphemerisList*);
void PrintUtcModel(const UtcModel*);
void PrintIonoModel(const IonoModel*);
void PrintUserLocation(const UserLocation*);
void PrintRsmcBdsEphemeris(const RsmcBdsEphemeris*);
void PrintRsmcBdsEphemerisList(const RsmcBdsEphemerisList*);
void PrintRsmcGpsEphemeris(const RsmcGpsEphemeris*);
void PrintRsmcGpsEphemerisList(const RsmcGpsEphemerisList*);
void PrintEphCN0ListCnf(const EphCN0ListCnf*);
void PrintRsmcSeedTimeInfo(const RsmcSeedTimeInfo*);
void PrintSatelliteParam(const SatelliteParam*);

class BDAdaptee : public ChipAdaptee {
public:
    static BDAdaptee* GetInstance();
    // Not static, so hosts call it on the pointer from GetInstance; see TTAdaptee::Release for the
    // other form.
    void Release();
    ~BDAdaptee() override;
    int PreInit() override;
    int Init() override;
    int PostInit() override;
    void LoadBdLib();
    void RegSignal();
    void ReadPedtFromNV();
    void BdSendNvPdetToKernel();
    void SendPidAndTidToKernel();
    // Static, but its text parameter is non-const, so its address does not fit m_HandleMsgFn,
    // which expects a const pointer.
    static int NotifyMsg(int, char*);
    int HandleData(int, int, const std::vector<unsigned char>&);
    int Send(int length, const char* data);
    // The three parameter types match, in this order, m_HandleMsgFn, m_EphHandleMsgFn and
    // m_BdPowerdownFn. The types differ, so callbacks given in the wrong order do not compile.
    int BDSetCB(int (*)(int, const char*), int (*)(int, int, const char*), int (*)());
    int SetRffeCallback(int (*)(int));
    // Reads as a method without parameters that returns a pointer to a function taking and
    // returning int, the same type SetRffeCallback accepts.
    int (*GetRffeStatusCb())(int);
    bool HasBdChipDriver();
    int NotifyBdPowerdownMsg();
    int DisableBdChip();
    void PipeRead();
    int PipeTimeoutRead();
    void CheckIsPipeReady(int sock);
    void ClearBuffer();
    void HandleDiagSrxCmd();
    void HandleSrxOff(int sock);
    int SendAndRcvByPipe(char* cmd, int sock);
    int SendPowerOn();
    int SendPowerOff();
    void CreatServerSocket();
    void HandleClient(int sock);
    void BdNVWriteAndRsp(char*, int);
    void BdNVReadAndRsp(char*, int);
    void BdNVCheckAndRsp(int);
    void QueryDiagResp(int);
    void BdGpioReadAndRsp(const char*, int);
    void BdGpioWriteAndRsp(char*, int);
    int TxPowerOn();
    int TxPowerOnWithValue(const std::string&);
    int GetResult(float*);
    int RxPowerOn(float*);
    int RxPowerOff();
    void StartCpTest();
    int GetCpTestResult(std::string*);
    int RestoreCpTest();
    void EphThread();
    void EphHandleClient(int fd);
    int EphSocketReadBytes(int fd, char* buf, int len);
    int EphHandleData(int msgId, int msgLen, const std::vector<unsigned char>& data);
    int GetRffeStatus();
    int BdRffeStatRptHandle();
    void DmdPowerOffRecord();
    int GetConfigValue(const char* path, char* buf, int size);
    int GetBatteryCapacity();
    int GetBatteryTemp();
    int GetAmbientTemp();
    int ReadAccessCount();
    void WriteAccessCount(int count);

    // Class-wide state.
    static int mPipeReadRsmc;
    // Static members are data symbols that hosts link to directly. With GCC and Clang naming their
    // type is not in the symbol, so a changed width links and then reads or writes the wrong
    // number of bytes. They are plain variables, with no ordering between threads.
    static int mRxTimes;
    static int mPipeWriteCmd;
    static int mPipeWriteRsmc;
    static int mCpTestRet;
    // An object pointer, so it must be cast to the right function type before a call.
    static void* g_recv;
    static int (*m_HandleMsgFn)(int, const char*);
    // The length 500 is compiled into hosts and must stay. As a terminated string it holds at most
    // 499 characters; the count beside it is a separate variable and has to be kept in step.
    static char mRdAckString[500];
    static int64_t mRdAcklength;
    static char mQueryAckString[500];
    static int64_t mQueryAckLength;
    static int16_t mNvPdet;
    static int (*m_EphHandleMsgFn)(int, int, const char*);
    static int (*m_RffeStatusFn)(int);
    static int (*m_BdPowerdownFn)();

private:
    BDAdaptee();
};

struct STRU_FUNC_PTR {
    void* funcPtr;
    // Points to the slot that holds the handle, not to the handle itself. An entry can therefore
    // be filled in before the library is loaded, and a later read sees the slot's current value;
    // the entry cannot change the slot.
    void* const* libHandle;
    const char* funcName;
    uint8_t isSupported;
};

// Unlike the other two adapters, this one has a public constructor and no GetInstance, so the host
// allocates the object. On a 64-bit build the table pointer and alignment take 16 bytes and the
// reserve 4096, giving 4112; the object the library constructs must fit in that.
class SiroccoAdaptee : public ChipAdaptee {
public:
    SiroccoAdaptee();
    ~SiroccoAdaptee() override;
    int PreInit() override;
    int Init() override;
    int PostInit() override;
    void DePreInit();
    void LoadBspSetting();
    void LoadBspPlatformNode(tinyxml2::XMLElement*);
    void LoadBspKeyNode(tinyxml2::XMLElement*);
    void ParseKeyRecord(const std::string& key, const std::string& value);
    int SiroccoVerifyApiVerList(STRU_FUNC_PTR*);
    int LoadApiListKeyNode(STRU_FUNC_PTR*, tinyxml2::XMLElement*);
    bool VerifySiroccoApi(STRU_FUNC_PTR*, const std::string&);
    int LoadThicketLib();
    int LoadThicketApi();
    // The parameter types follow the first three fields of STRU_FUNC_PTR: target, handle slot,
    // name.
    int LoadThicketEachRecord(void*, void* const*, const char*);
    bool GetSiroccoApiChkRsltOk();
    int Download(bool);
    int SetThicketInit();
    int SetThicketDeInit();
    int GetWorkModeFromProp();
    int SetWorkMode();
    int SetWorkModeWith(int);
    int SetWorkModeWithRetry(int);
    void SetWorkModeFromProp(int);
    int SiroccoRetryTimes();
    bool GetSiroccoSpiReady();
    bool HasSiroccoDriver();
    int SiroccoTestAsyn(char*, int);
    int SetDumpPath(const char*);
    int SetLogPath(const char*);
    int GetSiroccoInfo(char*, int);
    int GetCrcValue(unsigned char*, int, int*);
    int SetRequestMessage(const ProtoSendMessage*, ProtoReceiveMessage*);
    int SetWorkModeByItem(int, bool);
    int SendBTStatus(bool);
    int SiroccoTest();
    int StopSiroccoTest();
    int GetSiroccoTestResult();
    int GetLog();
    // Status is passed by value though it is incomplete here. That is legal in a declaration, but
    // a host needs the full definition before it can write such a callback.
    int SetStatusCallback(int (*)(Status));
    int RegisterCallback(int (*)(Status));
    int SetAprCallback(int (*)(const ErrorInfo*));
    int SetReporterCallback(int (*)(const ErrorInfo*));
    int SetFtrCallback(int (*)(const ErrorInfo*));
    int RegisterFtrCallback(int (*)(const ErrorInfo*));
    // The callback returns its record by value, so caller and callback must agree on the full
    // layout of DumpStatus, not just on its name.
    int SetDumpStatusQueryCallback(DumpStatus (*)());
    int RegisterDumpCallback(DumpStatus (*)());

private:
    // The published interface gives no layout: a host reserves room for the
    // library's object, which it constructs in place.
    alignas(16) unsigned char m_room[4096];
};

}  // namespace bspserv

#endif  // BSPADAPTEE_TESTS_CONTRACT_HOST_INTERFACE_H
