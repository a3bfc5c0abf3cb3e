// The subscription tables of a test: an entity whose data manager opens a
// segment of the test's own key (with the set indexes), the replication
// seams recording what reaches them, and the user's events recorded.
#pragma once

#include <vector>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Bk/BkWorld.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtxMgr.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtxOp.h"
#include "FS/SIP/SipSubsMgr/SipSubsDataMgr.h"
#include "FS/SIP/SipSubsMgr/SipSubsEntity.h"
#include "UTestSupport.h"

namespace substest {

constexpr key_t kKey = 0x5B5B0B01;
constexpr xi32  kTblId = 0x21FF0031;

// What the pool's change function saw.
struct Change {
    xui32    clust;
    GenShmOp op;
    xui32    idx;
};

struct Event {
    SipSubsId  subsId;
    SipSubsEvt evt;
    SipMsgId   msgId;
};

// The user's callback; sHook runs inside it, after the event is noted.
struct User {
    static inline std::vector<Event> sEvents;
    static inline void (*sHook)(SipSubsId, const SipSubsEvt&) = nullptr;
    static void onEvent(SipSubsId subsId, SipSubsEvt evt, SipMsgId msgId, SipTpInfo*, xc8*, xui16)
    {
        sEvents.push_back({subsId, evt, msgId});
        if (sHook != nullptr)
            sHook(subsId, evt);
    }
};

// An entity with its tables open as creator; the seams record until the
// end of the scope, which closes and removes the segment.
class Tables {
public:
    static inline std::vector<Change> sSeen;

    explicit Tables(xui32 n = 16, std::vector<xui32> clusts = {1, 2})
    {
        utShmRemove(kKey);
        sSeen.clear();
        User::sEvents.clear();
        User::sHook = nullptr;
        SipSubsCtxMgr::sAddTbl = [](GssEntity*, key_t, xsize_t, xptrdiff_t) -> Boolean { return uTrue; };
        SipSubsCtxMgr::sSync = [](void*, void* info) -> Boolean {
            const GenShmChgInfo* c = static_cast<const GenShmChgInfo*>(info);
            sSeen.push_back({c->mClustId, c->mOp, c->mIndex});
            return uTrue;
        };
        SipCapaInfo c{};
        c.mMaxSubsNum = n;
        c.mSubsShmKey = kKey;
        c.mSubsTableId[0] = kTblId;
        c.mClustNum = (xui32)clusts.size();
        for (size_t i = 0; i < clusts.size() && i < 2; i++)
            c.mClustIDs[i] = clusts[i];
        c.mGssHandler = reinterpret_cast<void*>(0x1000);
        c.mCreateShm = uTrue;
        mEnt.mSubsEvtHandler = User::onEvent;
        sipSubsGetDefaultParm(&mEnt.mScParm);
        mEnt.mSubsDataMgr = &mData;
        mOpen = mData.mInitialize(&c);
    }
    ~Tables()
    {
        mData.mTerminate();
        mEnt.mSubsDataMgr = nullptr;
        SipSubsCtxMgr::sAddTbl = mSavedAdd;
        SipSubsCtxMgr::sSync = mSavedSync;
        User::sHook = nullptr;
        utShmRemove(kKey);
    }
    Tables(const Tables&) = delete;
    Tables& operator=(const Tables&) = delete;

    bool open() const { return mOpen; }
    SipSubsCtxMgr* mgr() { return mData.mSubsCtxMgr; }
    static size_t count(GenShmOp op)
    {
        size_t n = 0;
        for (const Change& c : sSeen)
            n += c.op == op;
        return n;
    }

private:
    SipSubsCtxMgr::AddTblFn mSavedAdd = SipSubsCtxMgr::sAddTbl;
    GenShmChgdNotifyFn      mSavedSync = SipSubsCtxMgr::sSync;
    SipSubsEntity           mEnt;
    SipSubsDataMgr          mData;
    bool                    mOpen = false;
};

// A world with the 100 ms and 10 ms wheels on a still clock, turned slot by
// slot; the SIP stack's time of day is fixed too.
class Wheels {
public:
    static inline timeval sWall{1700000000, 0};

    Wheels()
    {
        sWall = timeval{1700000000, 0};
        sipUtilSetTimeOfDayFn([](timeval* tv) -> int {
            *tv = sWall;
            return 0;
        });
        bkTTmSetClockFn([](clockid_t, timespec* tp) -> int {
            tp->tv_sec = 1000000;
            tp->tv_nsec = 0;
            return 0;
        });
        g_World = nullptr;
        BkWorldOpt opt;
        bkWorldOptSetDefault(bkWorld_Select, &opt);
        char  a0[] = "/usr/local/bin/proc";
        char* argv[] = {a0, nullptr};
        mOk = bkWorldInit(bkWorld_Select, 1, argv, opt, &mWorld) == bkRtn_SUCCESS &&
              bkTTmInit(mWorld, TTM_100Msec) == bkRtn_SUCCESS && bkTTmInit(mWorld, TTM_10Msec) == bkRtn_SUCCESS &&
              bkWorldGetMTmEntity(mWorld, &mEnt) == bkRtn_SUCCESS;
    }
    ~Wheels()
    {
        delete mWorld;
        g_World = nullptr;
        bkTTmSetClockFn(nullptr);
        sipUtilSetTimeOfDayFn(nullptr);
    }
    Wheels(const Wheels&) = delete;
    Wheels& operator=(const Wheels&) = delete;

    bool ok() const { return mOk; }
    void tick100(int n = 1)
    {
        for (int i = 0; i < n; i++)
            bkTTmUnitTickHandle(mWorld, mEnt->mTTmEnt100Msec->mSensorTimer);
    }
    void tick10(int n = 1)
    {
        for (int i = 0; i < n; i++)
            bkTTmUnitTickHandle(mWorld, mEnt->mTTmEnt10Msec->mSensorTimer);
    }
    static bool pending(xui32 tmId)
    {
        BkTTm tm{};
        return tmId != 0 && bkTTmGetUserTTm(tmId, &tm) == bkRtn_SUCCESS;
    }

private:
    BkWorld*     mWorld = nullptr;
    BkMTmEntity* mEnt = nullptr;
    bool         mOk = false;
};

// A context of the cluster, initialised as a notifier on dialog dlgId.
inline SipSubsCtx* newCtx(xui8 clust, SipDlgId dlgId = 0x10, const xc8* evtId = nullptr,
                          SipSubsType type = sipSubsType_Notifier)
{
    SipSubsCtx* c = nullptr;
    if (!sipSubsGetCtx(clust, 0, &c))
        return nullptr;
    if (!sipSubsInitCtx(c, type, dlgId, sipSubsState_Null, evtId)) {
        sipSubsRemoveCtxNoDlgUnbind(c, uFalse);
        return nullptr;
    }
    return c;
}

} // namespace substest
