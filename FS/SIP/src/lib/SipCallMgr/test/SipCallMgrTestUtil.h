// Fixture of the call manager's engine, callback and set-up tests: the
// dialog layer's fixture on the stack's kit, the call manager set up on it
// through sipCallMgrInit with a call pool of the test's own key, the pool's
// replication seams counting every report, and a user callback recording
// what the manager tells its user.
#pragma once

#include "SipCallTestUtil.h"
#include "SipDlgLayerTestUtil.h"

#include <functional>
#include <memory>

#include "FS/SIP/SipCallMgr/SipCallApi.h"
#include "FS/SIP/SipCallMgr/SipCallBsm.h"
#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipCallMgr/SipCallDataMgr.h"
#include "FS/SIP/SipCallMgr/SipCallDlgCb.h"
#include "FS/SIP/SipCallMgr/SipCallEntity.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"

namespace calltest {

struct UserEvt {
    SipCallId   callId;
    SipCallEvt  evt;
    SipMsgId    msgId;
    SipTpInfo*  pTpInfo;
    xc8*        pEncMsg;
    xui16       encMsgLen;
};

struct UserTrc {
    SipCallId    callId;
    SipTraceInfo trc;
    SipMsgId     msgId;
};

// What the user hears and what the callbacks dispatch.
struct User {
    static inline std::vector<UserEvt>                    sEvts;
    static inline std::vector<UserTrc>                    sTrcs;
    static inline std::vector<SipCallBsmEvt>              sDispatched;
    static inline std::function<void(const UserEvt&)>     sHook;
    static inline bool                                    sRunBsm = true;

    static void reset()
    {
        sEvts.clear();
        sTrcs.clear();
        sDispatched.clear();
        sHook = nullptr;
        sRunBsm = true;
    }
    static void onEvt(SipCallId callId, SipCallEvt evt, SipMsgId msgId, SipTpInfo* pTpInfo, xc8* pEncMsg,
                      xui16 encMsgLen)
    {
        sEvts.push_back({callId, evt, msgId, pTpInfo, pEncMsg, encMsgLen});
        if (sHook)
            sHook(sEvts.back());
    }
    static void onTrc(SipCallId callId, SipTraceInfo trc, SipMsgId msgId) { sTrcs.push_back({callId, trc, msgId}); }
    // Records the callbacks' events, then runs the state machine unless told not to.
    static void record(SipCallBsmEvt* evt, SipCallCtx* ctx)
    {
        sDispatched.push_back(*evt);
        if (sRunBsm)
            sipCallBSM(evt, ctx);
    }
    // Rows the pool reported as changed (not taken or freed).
    static int updates()
    {
        int n = 0;
        for (const Change& c : Repl::sSeen)
            n += c.op == genShmOp_Update;
        return n;
    }
};

class CallTest : public dlgtest::LayerTest {
protected:
    static constexpr key_t kCallKey = 0x5D170402;
    std::unique_ptr<Repl> repl;
    void (*oldBsm)(SipCallBsmEvt*, SipCallCtx*) = nullptr;

    void SetUp() override
    {
        User::reset();
        dlgtest::LayerTest::SetUp();
        removeSeg(kCallKey);
        repl = std::make_unique<Repl>(nullptr);
        oldBsm = SipCallDlgCb::sBsm;
        SipCallDlgCb::sBsm = User::record;
        setCapa(ent);
        SipCallParm parm;
        ASSERT_EQ(sipCallGetDefaultParm(&parm), sipRtn_OK);
        ASSERT_EQ(sipCallMgrInit(ent, User::onEvt, sipCallMgrType_Message, parm), sipRtn_OK);
    }
    void TearDown() override
    {
        while (SipCallEntity::sInstance != nullptr && sipCallMgrTerm() == sipRtn_OK) {
        }
        delete SipCallEntity::sInstance;
        repl.reset();
        SipCallDlgCb::sBsm = oldBsm;
        removeSeg(kCallKey);
        User::reset();
        dlgtest::LayerTest::TearDown();
    }

    // The call capacities of the stack entity: 8 calls in each of two clusters.
    static void setCapa(SipEntity* e)
    {
        SipCapaInfo& c = e->mCapaInfo;
        c.mMaxCallNum = 8;
        c.mCallShmKey = kCallKey;
        c.mCallTableId[0] = 0x12FF0002;
        c.mInstID = 0;
        c.mGssHandler = fakeGss();
        c.mClustNum = 2;
        c.mClustIDs[0] = dlgtest::kClust;
        c.mClustIDs[1] = dlgtest::kClust2;
        c.mCreateShm = uTrue;
    }

    static SipCallCtx* call(SipCallId id)
    {
        SipCallCtx* c = nullptr;
        return id != 0 && sipCallFindCtx(id, &c) ? c : nullptr;
    }

    // A call of the given type and state on a dialog id of no dialog.
    static SipCallCtx* bare(SipCallType type, SipCallState state, SipDlgId dlgId = 0x0100000000000001ull)
    {
        SipCallCtx* c = nullptr;
        EXPECT_TRUE(sipCallGetCtx(dlgtest::kClust, 0, &c));
        if (c == nullptr)
            return nullptr;
        EXPECT_TRUE(sipCallInitCtx(c, type, dlgId, sipCallState_Null, nullptr, nullptr));
        c->callState = state;
        return c;
    }

    // An incoming INVITE from the peer: the call it made, its dialog in slot 0.
    SipCallCtx* incoming(const std::string& callId = "c1@x.test", xui32 cseq = 1)
    {
        EXPECT_EQ(fromPeer(dlgtest::peerReq("INVITE", "inv" + callId, "rt", "", cseq, callId)), sipRtn_OK);
        SipDlgId   id = lastDlg();
        SipDlgCTX* d = dialog(id);
        if (d == nullptr || !d->mCallBind)
            return nullptr;
        // What the user sets before answering.
        xc8 tag[] = "lt1", target[] = "<sip:b@10.0.0.1>";
        EXPECT_EQ(sipDlgSetLocalTag(id, tag), sipRtn_OK);
        EXPECT_EQ(sipDlgSetLocalTargetURI(id, target), sipRtn_OK);
        return call(d->mCallUsage);
    }

    // What an outgoing call is created with.
    static SipCallCreateInfo createInfo(const char* callId)
    {
        SipCallCreateInfo ci{};
        snprintf(ci.mCallId, sizeof(ci.mCallId), "%s", callId);
        strcpy(ci.mFromTag, "ot");
        strcpy(ci.mFromUri, "<sip:a@x.test>");
        strcpy(ci.mToUri, "<sip:b@y.test>");
        strcpy(ci.mContactUri, "<sip:a@10.0.0.1>");
        strcpy(ci.mReqUri, "sip:b@10.0.0.2");
        return ci;
    }

    // The dialog of the cluster whose remote tag is tag.
    SipDlgCTX* byRemoteTag(const char* tag)
    {
        SipDlgShmUId_2_* p = mgr->mShm->mShmUId->sPart(dlgtest::kClust, "test");
        for (xui32 i = 0; p != nullptr && i < mgr->mMaxDialog; i++) {
            SipDlgShmUId_2_Ele* e = nullptr;
            if (p->mFindEle(i, &e) && e->mBase.mDlgId != 0 && strcmp(e->mBase.mRemoteTag, tag) == 0)
                return &e->mBase;
        }
        return nullptr;
    }

    // The dialog of the latest message the layer handed to the call manager.
    static SipDlgId lastDlg() { return User::sDispatched.empty() ? 0 : User::sDispatched.back().dlgId; }

    // An incoming call answered 200 by the user and acknowledged.
    SipCallCtx* confirmedCall(const std::string& callId = "c1@x.test")
    {
        SipCallCtx* c = incoming(callId);
        if (c == nullptr)
            return nullptr;
        SipDlgId id = c->dlgInfo.dlgList[0].mDlgId;
        SipMsgId ok = 0;
        EXPECT_EQ(sipCallMakeRsp(c->callId, sipMethod_INVITE, 200, &ok), sipRtn_OK);
        EXPECT_EQ(sipCallAnswer(c->callId, ok), sipRtn_OK);
        SipDlgInfo info{};
        EXPECT_EQ(sipDlgGetInfo(id, &info), sipRtn_OK);
        EXPECT_EQ(fromPeer(dlgtest::peerReq("ACK", "ack" + callId, "rt", info.mLocalTag, 1, callId)), sipRtn_OK);
        return c;
    }

    // An outgoing call on a dialog of the layer bound to it, its INVITE sent.
    SipCallCtx* outgoing(const std::string& callId = "o1@x.test")
    {
        SipCallCtx* c = nullptr;
        EXPECT_TRUE(sipCallGetCtx(dlgtest::kClust, 0, &c));
        if (c == nullptr)
            return nullptr;
        SipDlgCreateInfo ci =
            dlgtest::createInfo(callId, "ot", "<sip:a@x.test>", "<sip:b@y.test>", "<sip:a@10.0.0.1>", "sip:b@10.0.0.2");
        SipDlgId id = 0;
        EXPECT_EQ(sipDlgCreate(&id, sipDlgUsage_Call, c->callId, peer(), &ci), sipRtn_OK);
        EXPECT_TRUE(sipCallInitCtx(c, sipCallType_Orig, id, sipCallState_Null, nullptr, nullptr));
        EXPECT_EQ(request(id, sipMethod_INVITE), sipRtn_OK);
        return c;
    }
};

// A scripted user of one call: its messages with header lines added, its
// commands, and what it heard.
class UserTest : public CallTest {
protected:
    typedef SipRtn (*Command)(SipCallId, SipMsgId);
    SipCallId id = 0;

    static void addHdr(SipMsgId msg, const std::string& name, const std::string& value)
    {
        std::string n = name, v = value;
        EXPECT_EQ(sipMsgAddHdrValue(msg, n.data(), SipMsgHdrValue{v.data(), (xui32)v.size()}, uTrue), sipRtn_OK);
    }
    // "Name: value" lines added to a message.
    static SipMsgId withHdrs(SipMsgId msg, const std::vector<std::string>& hdrs)
    {
        for (const std::string& h : hdrs) {
            size_t colon = h.find(':');
            addHdr(msg, h.substr(0, colon), h.substr(colon + 2));
        }
        return msg;
    }
    // A command with the user's message; a refused message stays the user's.
    SipRtn cmd(Command fn, SipMsgId msg)
    {
        SipRtn r = fn(id, msg);
        if (r != sipRtn_OK)
            sipMsgDelete(msg);
        return r;
    }
    std::vector<SipCallEvtId> heard() const
    {
        std::vector<SipCallEvtId> out;
        for (const UserEvt& u : User::sEvts)
            if (u.callId == id)
                out.push_back(u.evt.evtId);
        return out;
    }
    SipCallState state() const
    {
        SipCallState s = sipCallState_Max;
        sipCallGetState(id, &s);
        return s;
    }
};

} // namespace calltest
