// The call-model test kit's call manager: the real one, on the node's SIP
// entity in relay mode (what it sends leaves through siptest::gRelayed),
// with a dialog segment and a call pool of the test's own keys whose
// changes build the mate's copy (MateCopy). Dialog methods go to the
// dialog layer.
//
// Every event is recorded in gCallEvts and goes through the call model's
// call-event callback (bcmCallEventHandler).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

#include "Bcm/BcmCb.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmPa.h"
#include "FS/SIP/SipCallMgr/SipCallApi.h"
#include "FS/SIP/SipCallMgr/SipCallEntity.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipDlg/SipDlgApi.h"
#include "FS/SIP/SipDlg/SipDlgDataMgr.h"
#include "FS/SIP/SipDlg/SipDlgEntity.h"
#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "CFS/GSFS/Gss/Gss.h"
#include "UTestSupport.h"

namespace bcmtest {

// The mate's copy of the replicated tables as a daemon that follows the
// operations keeps it: each change goes through the replication client's
// duplicate rule, queued changes are applied at a commit, Set and Update
// mark a row used, Reset frees it, Clean frees the part. sync() is the
// tables' change function.
class MateCopy {
public:
    static Boolean sync(void*, void* info)
    {
        const GenShmChgInfo& c = *static_cast<const GenShmChgInfo*>(info);
        if (sQueue.empty() || !gssChgRepeats(sQueue.back(), c))
            sQueue.push_back(c);
        return uTrue;
    }
    static void commit()
    {
        for (const GenShmChgInfo& c : sQueue) {
            if (c.mOp == genShmOp_Clean) {
                for (auto& [row, used] : sRows)
                    if (std::get<0>(row) == c.mTblId && std::get<1>(row) == c.mClustId)
                        used = false;
            } else {
                sRows[{c.mTblId, c.mClustId, c.mIndex}] = c.mOp != genShmOp_Reset;
            }
        }
        sQueue.clear();
    }
    // Rows of the mate's copy in use, all tables or one, after a commit.
    static xui32 inUse(xi32 tblId = -1)
    {
        commit();
        xui32 n = 0;
        for (const auto& [row, used] : sRows)
            n += used && (tblId < 0 || std::get<0>(row) == (xui32)tblId);
        return n;
    }
    static void clear()
    {
        sQueue.clear();
        sRows.clear();
    }

private:
    static inline std::vector<GenShmChgInfo>                        sQueue;
    static inline std::map<std::tuple<xui32, xui32, xui32>, bool> sRows;
};

struct CallEvtSeen {
    SipCallId    callId;
    SipCallEvtId evt;
    SipMsgId     msgId;
    BcmBcsmId    owner; // the call's user pointer
};
inline std::vector<CallEvtSeen> gCallEvts;

// Every event is recorded, then handed to the call model's own call-event
// callback, which runs the announcement BCSM for announcement legs and
// gives the others to BcmCBList::mCallEvtRecvFn.
inline void callEvt(SipCallId callId, SipCallEvt evt, SipMsgId msgId, SipTpInfo* pTp, xc8* pMsg, xui16 len)
{
    void*     ptr = nullptr;
    BcmBcsmId owner = sipCallGetUserPtr(callId, &ptr) == sipRtn_OK ? (BcmBcsmId)(uintptr_t)ptr : 0;
    gCallEvts.push_back({callId, evt.evtId, msgId, owner});
    bcmCallEventHandler(callId, evt, msgId, pTp, pMsg, len);
}

// Requests of a dialog go to the dialog layer, the others to the
// application user.
inline SipUserType selectDialog(SipEntity*, SipTrsId, SipTpInfo, SipMsgId msgId)
{
    SipMethod m = sipMethod_EXTENSION;
    SipRspCls cls = sipRspCls_none;
    xui16     code = 0;
    sipMsgGetType(msgId, &m, &cls, &code);
    switch (m) {
    case sipMethod_INVITE:
    case sipMethod_ACK:
    case sipMethod_BYE:
    case sipMethod_CANCEL:
    case sipMethod_PRACK:
    case sipMethod_REFER:
    case sipMethod_INFO:
    case sipMethod_UPDATE: return sipUserType_Dialog;
    default: return sipUserType_App;
    }
}

class CallMgrKit {
public:
    // calls: calls of each of the node's clusters; parm: the call manager's
    // parameters, its defaults when null.
    void start(SipEntity* ent, xui8 inst, xui8 clust, key_t dlgKey, key_t callKey, xui32 calls = 16,
               const SipCallParm* parm = nullptr)
    {
        mEnt = ent;
        mDlgKey = dlgKey;
        mCallKey = callKey;
        gCallEvts.clear();
        utShmRemove(dlgKey);
        utShmRemove(callKey);
        mSaved = {SipDlgShm::sSync, SipDlgShm::sAddTbl, SipCallCtxMgr::sSync, SipCallCtxMgr::sAddTbl};
        MateCopy::clear();
        SipDlgShm::sSync = MateCopy::sync;
        SipDlgShm::sAddTbl = quietAdd;
        SipCallCtxMgr::sSync = MateCopy::sync;
        SipCallCtxMgr::sAddTbl = quietAdd;
        SipCapaInfo& c = ent->mCapaInfo;
        c.mMaxCallNum = calls;
        c.mMaxSubsNum = 0;
        c.mDlgShmKey = dlgKey;
        c.mDlgTableId[0] = 0x5BFF0001;
        c.mDlgTableId[1] = 0x5BFF0002;
        c.mDlgTableId[2] = 0x5BFF0003;
        c.mCallShmKey = callKey;
        c.mCallTableId[0] = 0x5BFF0004;
        c.mInstID = inst;
        c.mGssHandler = reinterpret_cast<void*>(0x1000);
        c.mClustNum = 1;
        c.mClustIDs[0] = clust;
        c.mCreateShm = uTrue;
        // The layer registers with the stack when the call manager starts.
        SipDlgEntity::sGetInstance()->mSipEntity = nullptr;
        mDlg = SipDlgDataMgr::sGetInstance();
        ASSERT_EQ(mDlg->mInit(&c), sipRtn_OK);
        ASSERT_EQ(sipAdpSetPlugIn(ent, selectDialog), sipRtn_OK);
        SipCallParm given;
        ASSERT_EQ(sipCallGetDefaultParm(&given), sipRtn_OK);
        if (parm != nullptr)
            given = *parm;
        ASSERT_EQ(sipCallMgrInit(ent, callEvt, sipCallMgrType_Message, given), sipRtn_OK);
    }
    void stop()
    {
        if (mEnt == nullptr)
            return;
        while (SipCallEntity::sInstance != nullptr && sipCallMgrTerm() == sipRtn_OK) {
        }
        delete SipCallEntity::sInstance;
        if (mDlg != nullptr) {
            SipDlgShm* shm = mDlg->mShm;
            delete mDlg;
            delete shm;
            mDlg = nullptr;
        }
        // The dialog layer's singleton outlives the test: it forgets the
        // stack and its usages.
        SipDlgEntity* d = SipDlgEntity::sGetInstance();
        d->mSipEntity = nullptr;
        for (SipDlgUsageInfo& u : d->mUsage)
            u = SipDlgUsageInfo{};
        SipDlgShm::sSync = mSaved.dlgSync;
        SipDlgShm::sAddTbl = mSaved.dlgAdd;
        SipCallCtxMgr::sSync = mSaved.callSync;
        SipCallCtxMgr::sAddTbl = mSaved.callAdd;
        utShmRemove(mDlgKey);
        utShmRemove(mCallKey);
        gCallEvts.clear();
        MateCopy::clear();
        mEnt = nullptr;
    }
    ~CallMgrKit() { stop(); }

    // The dialog layer's data while the kit runs; null otherwise.
    SipDlgDataMgr* dialogs() const { return mDlg; }

    // The events the announcement leg of paId heard, in order.
    static std::vector<SipCallEvtId> eventsOf(BcmBcsmId owner)
    {
        std::vector<SipCallEvtId> out;
        for (const CallEvtSeen& e : gCallEvts)
            if (e.owner == owner)
                out.push_back(e.evt);
        return out;
    }

private:
    static Boolean quietAdd(GssEntity*, key_t, xsize_t, xptrdiff_t) { return uTrue; }

    struct Seams {
        GenShmChgdNotifyFn      dlgSync;
        SipDlgShm::AddTblFn     dlgAdd;
        GenShmChgdNotifyFn      callSync;
        SipCallCtxMgr::AddTblFn callAdd;
    } mSaved{};
    SipEntity*     mEnt = nullptr;
    SipDlgDataMgr* mDlg = nullptr;
    key_t          mDlgKey = 0;
    key_t          mCallKey = 0;
};

} // namespace bcmtest
