// The call tests: the BCSM fixture (the real stack in relay mode, the
// context store on a key of the test's own, sends to NRCM, DIFM and CDRM
// captured, answers injected) with the real call manager and dialog layer
// on segments of the test's own keys. INVITEs of the data set come in from
// the P-CSCF; what the node sends leaves through siptest::gRelayed and is
// answered from here as the S-CSCF.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BcmCallKit.h"
#include "FS/SIP/SipCallMgr/SipCallApi.h"
#include "FS/SIP/SipCallMgr/SipCallDataMgr.h"
#include "FS/SIP/SipCallMgr/SipCallEntity.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"
#include "FS/SIP/SipDlg/SipDlgDataMgr.h"
#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "MSG/CxMsg.h"
#include "SIPSS/ZOVE/ZoveCall.h"
#include "ZoveBcsmFixture.h"

namespace calltest {

using bcsmtest::kPeer;
using bcsmtest::kScscf;
using bcsmtest::kScscfPort;
using bcsmtest::put;

constexpr key_t kDlgKey = 0x1C5C0B21;
constexpr key_t kCallKey = 0x1C5C0B22;
constexpr xi32  kCallTblId = 0x7A;
constexpr xui16 kPeerPort = 5060;

// A change of the call table reported for replication, or (mOp 0) the
// commit after a call event.
struct ReplSeen {
    xui32 mOp; // genShmOp_Set, _Reset, _Update; 0 commit
    xui32 mIndex;
};
inline std::vector<ReplSeen> gRepl;

inline Boolean replSync(void*, void* info)
{
    const GenShmChgInfo* c = static_cast<const GenShmChgInfo*>(info);
    gRepl.push_back({(xui32)c->mOp, (xui32)c->mIndex});
    return uTrue;
}
inline Boolean replAdd(GssEntity*, key_t, xsize_t, xptrdiff_t)
{
    return uTrue;
}
inline Boolean replCommit(GssEntity*)
{
    gRepl.push_back({0, 0});
    return uTrue;
}

class CallTest : public bcsmtest::BcsmTest {
protected:
    bcmtest::CallMgrKit calls;
    BcmBcsmId           ctxId = 0;  // the context of the last INVITE pushed
    SipCallId           inCall = 0; // its incoming call
    int                 serial = 0;

    void SetUp() override
    {
        BcsmTest::SetUp();
        if (HasFatalFailure())
            return;
        // The call table replicated, its changes and the commits recorded.
        mSaved = {BcmIcscfCtxMgr::sAddTbl, BcmIcscfCtxMgr::sSync, BcmCbCalls::sGssCommit};
        BcmIcscfCtxMgr::sAddTbl = replAdd;
        BcmIcscfCtxMgr::sSync = replSync;
        BcmCbCalls::sGssCommit = replCommit;
        gRepl.clear();
        ASSERT_NO_FATAL_FAILURE(remakeStore(2));
        bcm->mGssEntity = fakeGss();
        bcm->mRetryAfter = 120;
        ASSERT_NO_FATAL_FAILURE(calls.start(ent, bcmtest::kInstId, bcmtest::kClustId, kDlgKey, kCallKey));
    }
    void TearDown() override
    {
        if (bcm != nullptr) {
            delete bcm->mBcsm[BCSM_TYPE_call];
            bcm->mBcsm[BCSM_TYPE_call] = nullptr;
            bcm->mGssEntity = nullptr;
        }
        calls.stop();
        BcsmTest::TearDown();
        if (mSaved.add != nullptr) {
            BcmIcscfCtxMgr::sAddTbl = mSaved.add;
            BcmIcscfCtxMgr::sSync = mSaved.sync;
            BcmCbCalls::sGssCommit = mSaved.commit;
        }
        gRepl.clear();
    }

    // Never dereferenced: the seams above stand for the client.
    static GssEntity* fakeGss() { return reinterpret_cast<GssEntity*>(0x1000); }
    // The store anew, with room for maxCalls calls and its call table replicated.
    void remakeStore(xui32 maxCalls)
    {
        delete store;
        store = trtest::makeStore(maxCalls, kCallTblId, fakeGss());
        ASSERT_TRUE(store->mIsValid);
    }

    // The call BCSM's engine on a PIC table (the application's own, or a
    // test's recording one).
    void useCallPics(const BcsmPicFunc* tbl, xui32 num = BCSM_PIC_max)
    {
        delete bcm->mBcsm[BCSM_TYPE_call];
        bcm->mBcsm[BCSM_TYPE_call] = nullptr;
        ASSERT_TRUE(bcm->mInitBcsm(BCSM_TYPE_call, tbl, num));
    }

    // --- The P-CSCF's side ----------------------------------------------------------------

    // An INVITE of data/call with lines added after its headers, its Call-ID
    // and branch its own.
    std::string invite(const char* file, const std::string& lines = "")
    {
        std::string       t = text((std::string("call/") + file).c_str(), lines);
        const std::string n = std::to_string(++serial);
        for (const char* key : {"z9hG4bKcall-N", "call-N@"}) {
            size_t at = t.find(key);
            if (at != std::string::npos)
                t.replace(at + strlen(key) - (key[strlen(key) - 1] == '@' ? 2 : 1), 1, n);
        }
        return t;
    }
    // Pushes the INVITE text from the P-CSCF. inCall is the call it opened
    // (0 when none), ctxId the context that call names (0 when none).
    BcmICallCTX* pushInvite(const std::string& t)
    {
        const size_t before = bcmtest::gCallEvts.size();
        EXPECT_EQ(pushText(t, kPeer, kPeerPort), sipRtn_OK);
        inCall = 0;
        ctxId = 0;
        for (size_t i = before; i < bcmtest::gCallEvts.size(); i++)
            if (bcmtest::gCallEvts[i].evt == sipCallEvtId_Initiated) {
                inCall = bcmtest::gCallEvts[i].callId;
                break;
            }
        void* p = nullptr;
        if (inCall != 0 && sipCallGetUserPtr(inCall, &p) == sipRtn_OK)
            ctxId = (BcmBcsmId)(uintptr_t)p;
        return ctx();
    }
    BcmICallCTX* pushInviteFile(const char* file, const std::string& lines = "")
    {
        return pushInvite(invite(file, lines));
    }
    BcmICallCTX* ctx() const { return ctxId != 0 ? zoveCallFindCTX(ctxId) : nullptr; }
    // The P-CSCF's request in the incoming call's dialog: method, CSeq
    // number, to the node's Contact of the last response it got.
    std::string inDialogFromPeer(const std::string& method, int cseq, const std::string& lastRsp,
                                 const std::string& inv, const std::string& lines = "")
    {
        return method + " sip:icscf@127.0.0.1:5070 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bK" +
               method + std::to_string(cseq) + "-" + std::to_string(serial) + "\r\nMax-Forwards: 70\r\nTo: " +
               bcmtest::headerOf(lastRsp, "To") + "\r\nFrom: " + bcmtest::headerOf(inv, "From") +
               "\r\nCall-ID: " + bcmtest::headerOf(inv, "Call-ID") + "\r\nCSeq: " + std::to_string(cseq) + " " +
               method + "\r\n" + lines + "Content-Length: 0\r\n\r\n";
    }

    // --- The S-CSCF's side ----------------------------------------------------------------

    // SIP texts the node sent since mark whose start line begins with head
    // ("INVITE", "SIP/2.0 200", ...).
    static std::vector<std::string> sentSince(size_t mark, const std::string& head)
    {
        std::vector<std::string> out;
        for (size_t i = mark; i < siptest::gRelayed.size(); i++)
            if (siptest::gRelayed[i].text.compare(0, head.size(), head) == 0)
                out.push_back(siptest::gRelayed[i].text);
        return out;
    }
    static std::vector<std::string> sentSince(size_t mark) { return sipSince(mark); }
    // The response of the peer to a request the node sent, with lines
    // added; it echoes the Record-Route, and a 2xx to INVITE carries the
    // peer's Contact.
    static std::string answer(const std::string& req, int code, const std::string& lines = "")
    {
        std::string extra = lines;
        const std::string rr = bcmtest::headerOf(req, "Record-Route");
        if (!rr.empty())
            extra += "Record-Route: " + rr + "\r\n";
        if (code >= 200 && code < 300 && req.compare(0, 6, "INVITE") == 0)
            extra += "Contact: <sip:peer@" + std::string(kScscf) + ":" + std::to_string(kScscfPort) + ">\r\n";
        return bcmtest::withHeaders(bcmtest::answerOf(req, code), extra);
    }
    // A response from the S-CSCF.
    SipRtn fromScscf(const std::string& t) { return pushText(t, kScscf, kScscfPort); }
    // A response from the P-CSCF.
    SipRtn fromPeer(const std::string& t) { return pushText(t, kPeer, kPeerPort); }

    // --- The routing block and the HSS ------------------------------------------------------

    static size_t routingQueries() { return bcmtest::IpcKit::of(CSCF_rqTran).size(); }
    static CSCF_Tran_RQ lastRouting()
    {
        std::vector<bcmtest::IpcSent> q = bcmtest::IpcKit::of(CSCF_rqTran);
        return q.empty() ? CSCF_Tran_RQ{} : q.back().as<CSCF_Tran_RQ>();
    }
    static size_t cxQueries() { return bcmtest::IpcKit::of(CSCF_rqCxUserLocation).size(); }

    // A routing answer for the context: the next hop is the S-CSCF.
    CSCF_Tran_RS rsOf(B_nrcReq kind, B_todoNrc todo) const
    {
        return bcsmtest::scscfRoute(ctxId, kind, todo, "scscf1.home.test");
    }
    bool answerRouting(const CSCF_Tran_RS& rs) { return routing(ctxId, rs); }

    // A Location-Info answer for the context.
    CSCF_rsCxUserLocationStruct location(Boolean ok, xui32 mask, CscfFailCode fc = (CscfFailCode)0) const
    {
        CSCF_rsCxUserLocationStruct a;
        memset(&a, 0, sizeof(a));
        a.mCallID = ctxId;
        a.mResult = ok;
        a.mFailCode = fc;
        a.bit_mask = mask;
        return a;
    }
    bool answerCx(const CSCF_rsCxUserLocationStruct& a) { return ipc->inject(CSCF_rsCxUserLocation, a); }
    bool byName(const char* name = "sip:scscf1.home.test")
    {
        CSCF_rsCxUserLocationStruct a = location(uTrue, CSCF_rsCxUserLocation_ServerName_present);
        put(a.mServerName, name);
        return answerCx(a);
    }
    // The wheel past a 5-second guard.
    void pastGuard() { tick(52); }

    // What the node still holds: I-CSCF call contexts, calls, dialogs and
    // transactions.
    struct Held {
        xui32 ctxs, calls, dlgs, trs;
        bool  none() const { return ctxs == 0 && calls == 0 && dlgs == 0 && trs == 0; }
    };
    Held held() const
    {
        SipCallEntity*  ce = SipCallEntity::sInstance;
        SipCallCtxMgr*  cm = ce != nullptr && ce->mCallDataMgr != nullptr ? ce->mCallDataMgr->mCallCtxMgr : nullptr;
        SipDlgDataMgr*  dm = SipDlgDataMgr::sGetInstance();
        SipTrsEntity*   te = ent != nullptr ? ent->mTrsEntity : nullptr;
        const xui32     clust = bcmtest::kClustId;
        return {store != nullptr ? store->mCallMgr->mGetHoldEleNum(clust) : 0,
                cm != nullptr && cm->mShmUId != nullptr ? cm->mShmUId->mGetHoldEleNum(clust) : 0,
                dm != nullptr && dm->mShm != nullptr ? dm->mShm->mShmUId->mGetHoldEleNum(clust) : 0,
                te != nullptr ? te->mTrsUID->mGetHoldEntryNum() : 0};
    }
    // The wheel turned until nothing is held, at most past the longest
    // transaction wait (64 T1); then nothing may be.
    void expectAllFreed()
    {
        for (int i = 0; i < 400 && !held().none(); i++)
            tick();
        const Held h = held();
        EXPECT_EQ(h.ctxs, 0u) << "call contexts";
        EXPECT_EQ(h.calls, 0u) << "calls";
        EXPECT_EQ(h.dlgs, 0u) << "dialogs";
        EXPECT_EQ(h.trs, 0u) << "transactions";
    }

private:
    struct Seams {
        BcmIcscfCtxMgr::AddTblFn add;
        GenShmChgdNotifyFn       sync;
        BcmCbCalls::GssCommit    commit;
    } mSaved{};
};

} // namespace calltest
