// Fixture of the data manager and transaction context tests: the stack's
// transaction kit in relay mode, the dialog layer's entity on it, and a data
// manager on a dialog segment of the test's own key, its replication seams
// recording every change.
#pragma once

#include "SipTrsTestUtil.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include "FS/SIP/SipDlg/SipDlgDataMgr.h"
#include "FS/SIP/SipDlg/SipDlgEntity.h"

namespace dlgtest {

inline void removeSeg(key_t key)
{
    int id = shmget(key, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

// What the replication client is told, and whether a reset row read as zero then.
struct Repl {
    static inline SipDlgShm* sShm = nullptr;
    static inline int        sResets = 0;
    static inline int        sZeroResets = 0;

    static Boolean sync(void*, void* info)
    {
        const GenShmChgInfo* c = static_cast<const GenShmChgInfo*>(info);
        if (c->mOp != genShmOp_Reset || sShm == nullptr || sShm->mShmUId == nullptr)
            return uTrue;
        sResets++;
        SipDlgShmUId_2_Ele* e = nullptr;
        SipDlgShmUId_2_*    p = sShm->mShmUId->sPart(c->mClustId, "test");
        if (p != nullptr && p->mFindEle(c->mIndex, &e)) {
            static const SipDlgCTX zero{};
            if (memcmp(&e->mBase, &zero, sizeof(zero)) == 0)
                sZeroResets++;
        }
        return uTrue;
    }
    static Boolean addTbl(GssEntity*, key_t, xsize_t, xptrdiff_t) { return uTrue; }
};

// Whole seconds of the ids' time part; tests move it.
inline xi64 gSec = 1700000000;
inline int fakeTimeOfDay(timeval* tv)
{
    tv->tv_sec = (time_t)gSec;
    tv->tv_usec = 0;
    return 0;
}

constexpr xui8 kClust = 1;
constexpr xui8 kClust2 = 2;

class DlgMgrTest : public siptest::TrsTest {
protected:
    static constexpr key_t kKey = 0x5D160201;
    SipDlgDataMgr*      mgr = nullptr;
    xui32               trsNum = 16;
    GenShmChgdNotifyFn  oldSync = nullptr;
    SipDlgShm::AddTblFn oldAdd = nullptr;

    void SetUp() override
    {
        TrsTest::SetUp();
        removeSeg(kKey);
        oldSync = SipDlgShm::sSync;
        oldAdd = SipDlgShm::sAddTbl;
        SipDlgShm::sSync = Repl::sync;
        SipDlgShm::sAddTbl = Repl::addTbl;
        Repl::sShm = nullptr;
        Repl::sResets = Repl::sZeroResets = 0;
        ASSERT_NO_FATAL_FAILURE(start());
        // The layer's own handlers come with its registration; these record.
        ASSERT_EQ(sipAdpSetUser(ent, sipUserType_Dialog, siptest::recvOf<sipUserType_Dialog>,
                                siptest::eventOf<sipUserType_Dialog>, nullptr),
                  sipRtn_OK);
        sipUtilSetTimeOfDayFn(fakeTimeOfDay);
        SipDlgEntity::sGetInstance()->mSipEntity = ent;
        ASSERT_NO_FATAL_FAILURE(initMgr(0, uTrue));
    }

    void initMgr(xui8 inst, Boolean create)
    {
        SipCapaInfo c{};
        c.mInitTrsNum = trsNum;
        c.mMaxCallNum = 100;
        c.mMaxSubsNum = 0;
        c.mDlgShmKey = kKey;
        c.mDlgTableId[0] = 0x11FF0004;
        c.mDlgTableId[1] = 0x11FF0005;
        c.mDlgTableId[2] = 0x11FF0006;
        c.mInstID = inst;
        c.mGssHandler = reinterpret_cast<void*>(0x1000);
        c.mClustNum = 2;
        c.mClustIDs[0] = kClust;
        c.mClustIDs[1] = kClust2;
        c.mCreateShm = create;
        mgr = SipDlgDataMgr::sGetInstance();
        ASSERT_EQ(mgr->mInit(&c), sipRtn_OK);
        Repl::sShm = mgr->mShm;
    }

    void TearDown() override
    {
        if (mgr != nullptr) {
            SipDlgShm* shm = mgr->mShm;
            delete mgr;
            delete shm;
            mgr = nullptr;
        }
        Repl::sShm = nullptr;
        removeSeg(kKey);
        SipDlgShm::sSync = oldSync;
        SipDlgShm::sAddTbl = oldAdd;
        SipDlgEntity::sGetInstance()->mSipEntity = nullptr;
        TrsTest::TearDown();
    }

    xui32 used(xui8 clust) { return mgr->mShm->mShmUId->sPart(clust, "test")->mHead->mHoldNum; }

    SipTpInfo tp(xui8 clust = kClust, const char* remote = "10.0.0.2") const
    {
        return siptest::tpInfo(sipProtocol_udp, "10.0.0.1", 5060, remote, 5062, clust);
    }

    // An originating dialog bound to the Call usage.
    SipDlgCTX* orig(xui8 clust = kClust, SipDlgUsageVal val = 7)
    {
        SipTpInfo        t = tp(clust);
        SipDlgCreateInfo ci{};
        strcpy(ci.mCallID, "c1@x.test");
        strcpy(ci.mLocalTag, "lt");
        strcpy(ci.mLocalURI, "<sip:a@x.test>");
        strcpy(ci.mRemoteURI, "<sip:b@y.test>");
        strcpy(ci.mReqURI, "sip:b@y.test");
        ci.mLocalCSeq = 1;
        SipDlgCTX* c = nullptr;
        EXPECT_EQ(mgr->mCreateDlg(sipDlgUsage_Call, val, &t, &ci, &c), sipRtn_OK);
        return c;
    }

    SipDlgTCtx* tctx(SipDlgCTX* c)
    {
        SipDlgTCtx* t = nullptr;
        return mgr->mFindTCTX(c->mTDlgId, &t) == sipRtn_OK ? t : nullptr;
    }
};

} // namespace dlgtest
