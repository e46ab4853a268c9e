#include "bd_adaptee.h"

#include <new>
#include <thread>

#include "adaptee/bd/bd_eph_link.h"
#include "adaptee/bd/bd_eph_relay.h"
#include "adaptee/bd/bd_factory.h"
#include "bsp_nv.h"
#include "bsp_utils.h"
#include "common/bsp_mutex.h"
#include "common/device_access.h"
#include "platform/bsp_log.h"

namespace bspserv {
namespace {

using bsp::log::kTagBD;

// Creation and release take it, so a Release() never races a creation.
bsp::Mutex g_instanceLock;
BDAdaptee* g_instance GUARDED_BY(g_instanceLock) = nullptr;

}  // namespace

std::atomic<int> BDAdaptee::mPipeReadRsmc{-1};
std::atomic<int> BDAdaptee::mRxTimes{6};
std::atomic<int> BDAdaptee::mPipeWriteCmd{-1};
std::atomic<int> BDAdaptee::mPipeWriteRsmc{-1};
std::atomic<int> BDAdaptee::mCpTestRet{1};
std::atomic<BDSmcRecvFn> BDAdaptee::g_recv{nullptr};
std::atomic<BDHandleMsgFn> BDAdaptee::m_HandleMsgFn{nullptr};
char BDAdaptee::mRdAckString[BDAdaptee::kAckBufLen] = {};
int64_t BDAdaptee::mRdAcklength = 0;
char BDAdaptee::mQueryAckString[BDAdaptee::kAckBufLen] = {};
int64_t BDAdaptee::mQueryAckLength = 0;
std::atomic<int16_t> BDAdaptee::mNvPdet{0};
std::atomic<BDEphHandleMsgFn> BDAdaptee::m_EphHandleMsgFn{nullptr};
std::atomic<BDRffeStatusFn> BDAdaptee::m_RffeStatusFn{nullptr};
std::atomic<BDPowerdownFn> BDAdaptee::m_BdPowerdownFn{nullptr};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int16_t>::is_always_lock_free &&
                  std::atomic<BDHandleMsgFn>::is_always_lock_free,
              "the class-wide words are plain words");

void BDAdaptee::LibraryCloser::operator()(void* handle) const {
    bsp::dev::LibraryCloser{}(handle);
}

BDAdaptee::BDAdaptee() : mEphLink(std::make_shared<BdEphLink>()) {
    BSP_LOGI(kTagBD, "BDAdaptee construct");
}

BDAdaptee::~BDAdaptee() {
    BSP_LOGI(kTagBD, "Destroyed destruct");
    // The ephemeris threads keep their share of the link (and its lock).
    mEphLink.reset();
    mLibHandle.reset();
}

BDAdaptee* BDAdaptee::GetInstance() {
    bsp::MutexGuard lock(g_instanceLock);
    if (g_instance == nullptr) {
        try {
            g_instance = new BDAdaptee();
        } catch (const std::bad_alloc&) {
            BSP_LOGE(kTagBD, "BDAdaptee construct failed: no memory");
        }
    }
    return g_instance;
}

void BDAdaptee::Release() {
    BSP_LOGI(kTagBD, "Release enter");
    BDAdaptee* old = nullptr;
    {
        bsp::MutexGuard lock(g_instanceLock);
        old = g_instance;
        g_instance = nullptr;
    }
    delete old;
    BSP_LOGI(kTagBD, "Release done");
}

int BDAdaptee::PreInit() {
    if (IsFactoryMode()) {
        bdfactory::StartServerThread();
    }
    bdeph::StartAcceptThread(mEphLink);
    LoadBdLib();
    return 0;
}

int BDAdaptee::Init() {
    std::thread(&BDAdaptee::RegSignal).detach();
    return 0;
}

int BDAdaptee::PostInit() {
    BSP_LOGI(kTagBD, "PostInit enter");
    ReadPedtFromNV();
    BdSendNvPdetToKernel();
    SendPidAndTidToKernel();
    BSP_LOGI(kTagBD, "PostInit done");
    return 0;
}

void BDAdaptee::ReadPedtFromNV() {
    OryxRsmcNvme record{};
    if (OryxOperaNV(1, 0, "RSMC", 140, &record) != 0) {
        BSP_LOGE(kTagBD, "OryxOperaNV ERROR");
        return;
    }
    mNvPdet.store(record.voc);
    BSP_LOGD(kTagBD, "ReadPedtFromNV mNvPdet = %d", record.voc);
}

}  // namespace bspserv
