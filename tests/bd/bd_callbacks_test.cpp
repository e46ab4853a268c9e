// The host callbacks: registration rules and the relays that call them.
#include <cstring>

#include "bd_adaptee.h"
#include "bd_test_support.h"

namespace bdtest {
namespace {

using bspserv::BDAdaptee;

class BdCallbacksTest : public BdTest {};

// Each slot is decided on its own: the second call fills the ephemeris slot while its other two
// callbacks are ignored, and the third call changes nothing.
TEST_F(BdCallbacksTest, FirstRegistrationOfEachSlotStays) {
    EXPECT_EQ(BDAdaptee::GetInstance()->BDSetCB(MsgCb, nullptr, PowerdownCb), 0);
    EXPECT_EQ(BDAdaptee::GetInstance()->BDSetCB(MsgCb2, EphCb, PowerdownCb2), 0);
    EXPECT_EQ(BDAdaptee::GetInstance()->BDSetCB(MsgCb2, EphCb2, PowerdownCb2), 0);
    EXPECT_EQ(BDAdaptee::m_HandleMsgFn.load(), &MsgCb);
    // The first call left the ephemeris slot open; the second filled it.
    EXPECT_EQ(BDAdaptee::m_EphHandleMsgFn.load(), &EphCb);
    EXPECT_EQ(BDAdaptee::m_BdPowerdownFn.load(), &PowerdownCb);
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "BDSetCB enter"), 3);
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "HandleMsgFn is null, and set it"), 1);
    // The line appears whenever the slot is found empty, also when the value passed is null. The
    // first call logs it and leaves the slot empty, the second logs it and fills the slot, the
    // third finds it taken.
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "m_EphHandleMsgFn is null, and set it"), 2);
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "m_BdPowerdownFn is null, and set it"), 1);

    char text[] = "$SMMSG,1";
    EXPECT_EQ(BDAdaptee::NotifyMsg(3, text), 0);
    ASSERT_EQ(Recorder::Of("msg").size(), 1u);
    EXPECT_EQ(Recorder::Of("msg")[0].a, 3);
    EXPECT_EQ(Recorder::Of("msg")[0].text, "$SMMSG,1");
    // MsgCb2 was passed twice but never stored, so its record stays empty.
    EXPECT_TRUE(Recorder::Of("msg2").empty());
}

// A relay whose slot is empty logs an error and answers 1014 without calling anything.
TEST_F(BdCallbacksTest, RelaysWithoutTheirCallbackAnswer1014) {
    char text[] = "x";
    EXPECT_EQ(BDAdaptee::NotifyMsg(1, text), 1014);
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "NotifyMsg"), 1);
    EXPECT_EQ(LogCount(ANDROID_LOG_ERROR, "m_HandleMsgFn is null"), 1);
    EXPECT_EQ(BDAdaptee::GetInstance()->NotifyBdPowerdownMsg(), 1014);
    EXPECT_EQ(LogCount(ANDROID_LOG_ERROR, "m_BdPowerdownFn is null"), 1);

    // Null arguments leave the other slots empty, so this call enables the powerdown relay alone.
    BDAdaptee::GetInstance()->BDSetCB(nullptr, nullptr, PowerdownCb);
    EXPECT_EQ(BDAdaptee::GetInstance()->NotifyBdPowerdownMsg(), 0);
    EXPECT_EQ(Recorder::Of("powerdown").size(), 1u);
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "NotifyBdPowerdownMsg succ"), 1);
}

// Unlike the slots of BDSetCB, this one takes the latest callback. Null is refused with 1007
// whether the slot is empty or filled, and a callback already stored stays in place.
TEST_F(BdCallbacksTest, RffeCallbackIsReplacedButNeverByNull) {
    EXPECT_EQ(BDAdaptee::GetInstance()->GetRffeStatusCb(), nullptr);
    EXPECT_EQ(BDAdaptee::GetInstance()->SetRffeCallback(nullptr), 1007);
    EXPECT_EQ(LogCount(ANDROID_LOG_ERROR, "SetRffeCallback is null"), 1);
    EXPECT_EQ(BDAdaptee::GetInstance()->SetRffeCallback(RffeCb), 0);
    EXPECT_EQ(BDAdaptee::GetInstance()->GetRffeStatusCb(), &RffeCb);
    EXPECT_EQ(BDAdaptee::GetInstance()->SetRffeCallback(nullptr), 1007);
    EXPECT_EQ(BDAdaptee::GetInstance()->GetRffeStatusCb(), &RffeCb);
    EXPECT_EQ(BDAdaptee::GetInstance()->SetRffeCallback(RffeCb2), 0);
    EXPECT_EQ(BDAdaptee::GetInstance()->GetRffeStatusCb(), &RffeCb2);
}

}  // namespace
}  // namespace bdtest
