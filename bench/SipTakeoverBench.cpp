// Take-over of one cluster by the call manager and the dialog layer in the
// switch-over's order (calls load, dialogs load and sync, calls sync) on
// 10,000 established dialogs, 5,000 of them answered calls (half with a
// session timer refreshed here) and 5,000 bound to a subscription usage.
// Between two rounds, untimed, the side goes standby (the clears) and its
// parts are left uncounted, as a copy without the rebuild mark leaves them.
// Reports the CPU time of a round and per row; fails its run when a round
// allocates more than one heap block per dialog (the transaction-context
// entries are the only ones allowed to).
#include "BenchUtil.h"
#include "SipBenchUtil.h"

#include <sys/shm.h>

#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipCallMgr/SipCallDataMgr.h"
#include "FS/SIP/SipCallMgr/SipCallEntity.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipDlg/SipDlgApi.h"
#include "FS/SIP/SipDlg/SipDlgDataMgr.h"

namespace {

constexpr key_t kDlgKey = 0x5D16B003, kCallKey = 0x5CA1B003;
constexpr xui8  kClust = 1;
constexpr xui32 kCalls = 5000;
constexpr xui32 kSubs = 5000;

void recvNone(SipEntity*, SipTrsId, SipMsgId, SipTpInfo, xc8*, xui32, void*) {}
void eventNone(SipEntity*, SipTrsId, SipTpInfo, SipTrsEvent, SipTrsState, void*) {}
void relayNone(SipEntity*, SipTpId, SipTpInfo, xc8*, xui32) {}
void callEvtNone(SipCallId, SipCallEvt, SipMsgId, SipTpInfo*, xc8*, xui16) {}
void subsMsgNone(SipEntity*, SipDlgId, SipMsgId, SipTpInfo, SipDlgUsageVal, xc8*, xui32) {}
void subsEvtNone(SipEntity*, SipDlgId, SipDlgEvent, SipTpInfo, SipDlgUsageVal, xc8*, xc8*) {}
void subsTrsNone(SipEntity*, SipDlgId, SipDlgTrsEvent, SipDlgUsageVal) {}

void removeSeg(key_t key)
{
    int id = shmget(key, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

struct Node {
    SipEntity* ent = nullptr;
    bool       ok = false;

    Node()
    {
        removeSeg(kDlgKey);
        removeSeg(kCallKey);
        ent = sipBenchRelayEntity(recvNone, eventNone, relayNone, 1024);
        if (ent == nullptr || ent->mHaTable.mRegClust(kClust) != sipRtn_OK)
            return;
        SipCapaInfo& c = ent->mCapaInfo;
        c.mMaxCallNum = kCalls;
        c.mMaxSubsNum = kSubs;
        c.mCallShmKey = kCallKey;
        c.mDlgShmKey = kDlgKey;
        c.mCallTableId[0] = -1;
        c.mDlgTableId[0] = c.mDlgTableId[1] = c.mDlgTableId[2] = -1;
        c.mClustNum = 1;
        c.mClustIDs[0] = kClust;
        c.mCreateShm = uTrue;
        SipCallParm parm;
        if (sipCallGetDefaultParm(&parm) != sipRtn_OK ||
            sipCallMgrInit(ent, callEvtNone, sipCallMgrType_Message, parm) != sipRtn_OK ||
            sipDlgMgrInit(ent, sipDlgUsage_Subscription, subsMsgNone, subsEvtNone, subsTrsNone, nullptr) !=
                sipRtn_OK)
            return;
        ok = fill();
    }

    // Established dialogs in the key hash; the calls answered on theirs.
    bool fill()
    {
        SipDlgDataMgr* mgr = SipDlgDataMgr::sGetInstance();
        SipTpInfo      tp = sipBenchFromPcscf();
        tp.mClusterId = kClust;
        for (xui32 i = 0; i < kCalls + kSubs; i++) {
            const bool       isCall = i < kCalls;
            SipCallCtx*      call = nullptr;
            SipDlgCreateInfo ci{};
            snprintf(ci.mCallID, sizeof(ci.mCallID), "%08x-call@10.0.0.%u", i * 2654435761u, i % 250);
            snprintf(ci.mLocalTag, sizeof(ci.mLocalTag), "lt-%u", i);
            if (isCall && !sipCallGetCtx(kClust, 0, &call))
                return false;
            SipDlgCTX* d = nullptr;
            if (mgr->mCreateDlg(isCall ? sipDlgUsage_Call : sipDlgUsage_Subscription, isCall ? call->callId : i + 1,
                                &tp, &ci, &d) != sipRtn_OK)
                return false;
            snprintf(d->mRemoteTag, sizeof(d->mRemoteTag), "rt-%u", i);
            d->mDlgState = sipDlgState_Completed;
            d->bit_mask |= SipDlgCTX_established;
            if (d->mInsertToHash(kClust) != sipRtn_OK)
                return false;
            if (!isCall)
                continue;
            if (!sipCallInitCtx(call, sipCallType_Term, d->mDlgId, sipCallState_Confirmed, d->mLocalTag,
                                d->mRemoteTag))
                return false;
            if (i % 2 == 0) {
                sipCallFlagSet(&call->flags, sipCallFlag_isSessTimer);
                call->sessExpiresVal = 1800;
                call->detSessRefresher = sipCallSessRefresher_Local;
                call->ccParm.mActUAOnSessTimer = uTrue;
            }
        }
        return true;
    }

    // The side goes standby, and its rows read as copied in unmarked.
    bool toStandby()
    {
        if (sipCallClearData(kClust) != sipRtn_OK || sipDlgClearData(kClust) != sipRtn_OK ||
            sipSetHaStatus(ent, kClust, sipHaStatus_Standby) != sipRtn_OK)
            return false;
        SipCallEntity::sInstance->mCallDataMgr->mCallCtxMgr->mShmUId->sPart(kClust, "bench")->mHead->mHoldNum = 0;
        SipDlgDataMgr::sGetInstance()->mShm->mShmUId->sPart(kClust, "bench")->mHead->mHoldNum = 0;
        return true;
    }

    static bool takeOver()
    {
        return sipCallLoadData(kClust) == sipRtn_OK && sipDlgLoadData(kClust) == sipRtn_OK &&
               sipDlgSyncWithUser(kClust) == sipRtn_OK && sipCallSyncWithUser(kClust) == sipRtn_OK;
    }

    bool intact()
    {
        return SipCallEntity::sInstance->mCallDataMgr->mCallCtxMgr->mShmUId->mGetHoldEleNum(kClust) == kCalls &&
               SipDlgDataMgr::sGetInstance()->mShm->mShmUId->mGetHoldEleNum(kClust) == kCalls + kSubs;
    }
};

void BM_LoadAndSync(benchmark::State& st)
{
    static Node* n = new Node;
    if (!n->ok) {
        st.SkipWithError("set-up failed");
        return;
    }
    // One round to warm up: the first contexts and timers.
    if (!n->toStandby() || !Node::takeOver() || !n->intact()) {
        st.SkipWithError("the first take-over failed");
        return;
    }
    long spent = 0, allocs = 0;
    for (auto _ : st) {
        st.PauseTiming();
        bool ready = n->toStandby();
        st.ResumeTiming();
        long a0 = uTestAllocs();
        long c0 = sipBenchCpuNs();
        bool ok = ready && Node::takeOver();
        spent += sipBenchCpuNs() - c0;
        allocs += uTestAllocs() - a0;
        if (!ok || !n->intact()) {
            st.SkipWithError("take-over failed");
            break;
        }
    }
    const double rounds = (double)st.iterations();
    st.counters["cpu_ms_per_round"] = rounds > 0 ? (double)spent / rounds / 1e6 : 0;
    st.counters["cpu_ns_per_dialog"] = rounds > 0 ? (double)spent / rounds / (kCalls + kSubs) : 0;
    st.counters["allocs_per_round"] = rounds > 0 ? (double)allocs / rounds : 0;
    if (rounds > 0 && (double)allocs / rounds > kCalls + kSubs)
        st.SkipWithError("more than one heap allocation per dialog in a take-over");
    // The segments go with the run.
    sipCallClearData(kClust);
    sipDlgClearData(kClust);
    SipDlgDataMgr::sGetInstance()->mShm->mShmHandler->mClose();
    sipCallMgrTerm();
    removeSeg(kDlgKey);
    removeSeg(kCallKey);
}
BENCHMARK(BM_LoadAndSync)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
