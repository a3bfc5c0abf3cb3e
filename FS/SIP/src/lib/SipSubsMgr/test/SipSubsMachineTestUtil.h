// Fixture of the state machines' tests: the dialog layer on the stack's kit,
// the subscription tables on a segment of the test's own key, and the
// dialog's Subscription usage registered with small callbacks of the test's
// own. They find the context by the usage's value (a dialog the peer opens
// gets a notifier context in Null, its package and id from the first
// request's Event header) and run the engine on each message and transaction
// event. The 10 ms wheel runs beside the stack's 100 ms one, both turned by
// the test; the user's events are in User::sEvents.
#pragma once

#include <memory>

#include "BASE/Bk/BkTTm.h"
#include "FS/SIP/SipCallMgr/SipCallType.h"
#include "FS/SIP/SipSubsMgr/SipSubsBsm.h"
#include "FS/SIP/SipSubsMgr/SipSubsMsg.h"
#include "FS/SIP/SipSubsMgr/SipSubsTimer.h"
#include "SipDlgLayerTestUtil.h"
#include "SipSubsOpTestUtil.h"

namespace substest {

// What the usage callbacks saw that reached no context.
struct Lost {
    static inline int sMsgs = 0;
    static inline int sTrsEvents = 0;
};

// The engine's SIP event of a received message.
inline xui32 sipEvtOf(SipMethod method, xui16 code)
{
    if (code == 0)
        return method == sipMethod_SUBSCRIBE ? sipEvt_SUBSCRIBE
               : method == sipMethod_NOTIFY  ? sipEvt_NOTIFY
               : method == sipMethod_REFER   ? sipEvt_REFER
                                             : sipEvt_Unknown;
    if (code == 100)
        return sipEvt_Trying;
    if (code < 200)
        return sipEvt_Ringing;
    return code < 300 ? sipEvt_Ok : sipEvt_Release;
}

struct SubsUsage {
    // Off: contexts are made and found, no engine runs (builder tests).
    static inline bool     sRun = true;
    static inline SipDlgId sLastDlg = 0; // the latest dialog the peer opened
    // The event of the latest message, also when no engine ran; its
    // transport points at sLastTp.
    static inline SipSubsBsmEvt sLastEvt{};
    static inline SipTpInfo     sLastTp{};

    static void onMsg(SipEntity*, SipDlgId dlgId, SipMsgId msgId, SipTpInfo tp, SipDlgUsageVal val, xc8* enc,
                      xui32 len)
    {
        SipSubsCtx* c = nullptr;
        if (!sipSubsFindCtx((SipSubsId)val, &c)) {
            Lost::sMsgs++;
            return;
        }
        SipSubsBsmEvt evt{};
        SipRspCls     cls = sipRspCls_none;
        sipMsgGetType(msgId, &evt.method, &cls, &evt.rspCode);
        if (c->event[0] == '\0' && evt.rspCode == 0) {
            SipEventValue ev{};
            if (sipMsgGetValue(msgId, sipMsgPDU_Event, &ev, sizeof(ev), 0) == sipRtn_OK) {
                // Cut to the context's fields, as the real dialog callback does.
                snprintf(c->event, sizeof(c->event), "%.*s", (int)sizeof(c->event) - 1, ev.mType);
                snprintf(c->evtId, sizeof(c->evtId), "%.*s", (int)sizeof(c->evtId) - 1,
                         (ev.bit_mask & 0x1) ? ev.mID : SIP_SUBS_NULL_EVT_ID);
            }
        }
        evt.evtId = sipEvtOf(evt.method, evt.rspCode);
        evt.msgId = msgId;
        evt.dlgId = dlgId;
        evt.pTpInfo = &tp;
        evt.rspCls = cls;
        evt.pEncMsg = enc;
        evt.encMsgLen = len;
        sLastEvt = evt;
        sLastTp = tp;
        sLastEvt.pTpInfo = &sLastTp;
        sLastEvt.pEncMsg = nullptr;
        sLastEvt.encMsgLen = 0;
        if (sRun)
            sipSubsBSM(&evt, c);
    }
    // A dialog the peer opened: a notifier context, bound as a usage binds.
    static void onEvent(SipEntity*, SipDlgId dlgId, SipDlgEvent event, SipTpInfo, SipDlgUsageVal val, xc8*, xc8*)
    {
        if (event != sipDlgEvent_Created || val != 0)
            return;
        SipSubsCtx* c = newCtx(sipSubsGetClustId(dlgId), dlgId, nullptr, sipSubsType_Notifier);
        if (c == nullptr)
            return;
        sLastDlg = dlgId;
        c->event[0] = '\0';
        sipDlgBindUsage(dlgId, sipDlgUsage_Subscription, c->subsId);
        xc8        tag[24], target[] = "<sip:b@10.0.0.1>";
        SipDlgInfo info{};
        snprintf(tag, sizeof(tag), "nt%lx", (unsigned long)(xui32)c->subsId);
        if (sipDlgGetInfo(dlgId, &info) == sipRtn_OK && info.mLocalTag[0] == '\0')
            sipDlgSetLocalTag(dlgId, tag);
        sipDlgSetLocalTargetURI(dlgId, target);
    }
    static void onTrsEvent(SipEntity*, SipDlgId dlgId, SipDlgTrsEvent ev, SipDlgUsageVal val)
    {
        SipSubsCtx* c = nullptr;
        if (!sipSubsFindCtx((SipSubsId)val, &c)) {
            Lost::sTrsEvents++;
            return;
        }
        if (!sRun)
            return;
        SipSubsBsmEvt evt{};
        switch (ev.mEvent) {
        case sipTrsEventTimeOut: evt.evtId = sipEvt_TrsTimeOut; break;
        case sipTrsEventNoACK: evt.evtId = sipEvt_TrsNoAck; break;
        case sipTrsEventTransportErr: evt.evtId = sipEvt_TrsTrptErr; break;
        case sipTrsEventProvRetransTimeOut: evt.evtId = sipEvt_TrsProvRetransTimeOut; break;
        case sipTrsEventServerTimeOut: evt.evtId = sipEvt_TrsServerTimeOut; break;
        }
        evt.dlgId = dlgId;
        evt.method = ev.mMethod;
        sipSubsBSM(&evt, c);
    }
};

class MachineTest : public dlgtest::LayerTest {
protected:
    std::unique_ptr<Tables> tables;
    BkTTmEntity*            root10 = nullptr;
    xui32                   poolSize = 32; // set before SetUp

    void SetUp() override
    {
        LayerTest::SetUp();
        Lost::sMsgs = Lost::sTrsEvents = 0;
        SubsUsage::sRun = true;
        SubsUsage::sLastDlg = 0;
        SubsUsage::sLastEvt = SipSubsBsmEvt{};
        tables = std::make_unique<Tables>(poolSize, std::vector<xui32>{dlgtest::kClust});
        ASSERT_TRUE(tables->open());
        snprintf(SipSubsEntity::sInstance->mEvtPkgList, SIP_SUBS_EVT_PKG_LIST_LEN, "reg");
        ASSERT_EQ(bkTTmInit(w, TTM_10Msec), bkRtn_SUCCESS);
        BkMTmEntity* mt = nullptr;
        ASSERT_EQ(bkWorldGetMTmEntity(w, &mt), bkRtn_SUCCESS);
        root10 = mt->mTTmEnt10Msec;
        ASSERT_NE(root10, nullptr);
        ASSERT_EQ(sipDlgMgrInit(ent, sipDlgUsage_Subscription, SubsUsage::onMsg, SubsUsage::onEvent,
                                SubsUsage::onTrsEvent, nullptr),
                  sipRtn_OK);
    }
    void TearDown() override
    {
        tables.reset();
        LayerTest::TearDown();
    }

    // A SUBSCRIBE (or REFER) of the peer opening a dialog: its notifier.
    SipSubsCtx* fromSubscriber(const std::string& extra, const std::string& callId = "n1@x.test",
                               const std::string& method = "SUBSCRIBE")
    {
        SubsUsage::sLastDlg = 0;
        EXPECT_EQ(fromPeer(dlgtest::peerReq(method, method + callId, "ft", "", 1, callId, extra)), sipRtn_OK);
        return SubsUsage::sLastDlg != 0 ? ctxOfDlg(SubsUsage::sLastDlg) : nullptr;
    }

    // n slots of the 10 ms wheel.
    void tick10(int n = 1)
    {
        for (int i = 0; i < n; i++)
            bkTTmUnitTickHandle(w, root10->mSensorTimer);
    }

    static SipSubsParm& parm() { return SipSubsEntity::sInstance->mScParm; }
    static SipSubsCtx*  ctxOf(SipSubsId id)
    {
        SipSubsCtx* c = nullptr;
        return sipSubsFindCtx(id, &c) ? c : nullptr;
    }
    // The context bound to a dialog's Subscription usage.
    SipSubsCtx* ctxOfDlg(SipDlgId dlgId)
    {
        SipDlgCTX* d = dialog(dlgId);
        return d != nullptr && d->mSubsBind ? ctxOf((SipSubsId)d->mSubsUsage) : nullptr;
    }

    // A user command on a context: its result.
    static SipRtn command(SipSubsCtx* c, xui32 cmd, SipMsgId msgId = 0)
    {
        SipSubsBsmEvt evt{};
        evt.evtId = cmd;
        evt.msgId = msgId;
        if (msgId != 0) {
            SipRspCls cls;
            sipMsgGetType(msgId, &evt.method, &cls, &evt.rspCode);
        }
        sipSubsBSM(&evt, c);
        return evt.rslt;
    }
    // A timer event run straight through the engine.
    static void timerEvt(SipSubsCtx* c, xui32 evtId)
    {
        SipSubsBsmEvt evt{};
        evt.evtId = evtId;
        sipSubsBSM(&evt, c);
    }

    // A subscriber of package pkg (evtId "null": none) on a dialog this side
    // opens towards the peer, in Null.
    SipSubsCtx* subscriber(const char* pkg, const char* evtId = SIP_SUBS_NULL_EVT_ID,
                           const std::string& callId = "s1@x.test")
    {
        SipSubsCtx* c = newCtx(dlgtest::kClust, 1, evtId, sipSubsType_Subscriber);
        if (c == nullptr)
            return nullptr;
        SipDlgCreateInfo ci =
            dlgtest::createInfo(callId, "st1", "<sip:b@y.test>", "<sip:a@x.test>", "<sip:b@10.0.0.1>", "sip:a@10.0.0.2");
        SipDlgId d = 0;
        if (sipDlgCreate(&d, sipDlgUsage_Subscription, c->subsId, peer(), &ci) != sipRtn_OK) {
            sipSubsRemoveCtxNoDlgUnbind(c, uFalse);
            return nullptr;
        }
        c->dlgId = d;
        snprintf(c->event, sizeof(c->event), "%s", pkg);
        return c;
    }

    // The texts sent since index from.
    static std::vector<std::string> sentSince(size_t from)
    {
        std::vector<std::string> out;
        for (size_t i = from; i < siptest::gSent.size(); i++)
            out.push_back(siptest::gSent[i].text);
        return out;
    }
    static xui32 held()
    {
        xui32 n = 0, max = 0;
        sipMsgGetHoldNum(&n, &max);
        return n;
    }
};

} // namespace substest
