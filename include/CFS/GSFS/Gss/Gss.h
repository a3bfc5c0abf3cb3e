// The replication client: the process's side of the link to the replication
// daemon (RIDU) of its host.
//
// Every replicated shared table registers its segment (gssAppAddTbl) and
// reports each row change through its change function (gssAppSync). The
// client queues the 16-byte change records and sends them in CHG_INFO
// batches at each commit: after every call event (gssAppCommit), every
// 100 ms while the link is up, and at once when the queue passes its
// commit limit. Each time the link comes up the descriptions of all
// registered tables (TBL_INFO) go out before any change record. A lost link
// is requested again 1000 ms later, and again after every failure, for as
// long as the process runs.
//
// Contract with the daemon. Between two completed commits a change of the
// same table, cluster and row as the change queued last is dropped, unless
// it is a Clean following a non-Clean. That is only sound because the
// daemon treats a CHG_INFO record as "row (cluster, index) of this table has
// changed": it re-reads that row as it is now, used flag and bytes (the
// whole cluster part for a Clean, whose index is all ones), and takes mOp as
// a hint. A daemon that applied mOp literally would lose changes.
//
// Whenever queued or packed records are thrown away unsent (a closing event,
// a failed send, a transport overflow, the queue cap while the link is
// down), the remembered change is forgotten too, so the next change of that
// row is queued. The next link starts with the table descriptions, from
// which the daemon takes full copies.
//
// Everything runs on the event loop's thread; nothing locks or blocks.
#pragma once

#include <sys/types.h>

#include "BASE/Bk/BkCTCP.h"
#include "BASE/Bk/BkTTm.h"
#include "BASE/Bk/BkWorld.h"
#include "BASE/Com/ComType.h"
#include "BASE/Gen/GenShm.h"
#include "BASE/Gen/GenUId.h"
#include "CFS/GSFS/Gss/GssMsg.h"

// Fixed settings.
constexpr BkTTmMsec64 GSS_COMMIT_INTV_MSEC = 100;
constexpr BkTTmMsec64 GSS_RETRY_INTV_MSEC  = 1000;
constexpr xui32       GSS_MAX_SYNC_JOB     = 1000;
constexpr xui16       GSS_DEF_RIDU_PORT    = 30002;
constexpr xui32       GSS_SYNC_JOB_QUEUE   = 1048576; // change queue: first size and growth step
constexpr xui32       GSS_DEF_MAX_QUEUED_CHG = 1000000;
constexpr const char* GSS_RIDU_PORT_PARAM  = "RIDU_PORT";
// Change records kept while the link is down; one more empties the queue.
constexpr const char* GSS_MAX_QUEUED_CHG_PARAM = "GSS_MAX_QUEUED_CHG";

// The change queue: 16-byte records, first in first out, in one ring that
// grows by a fixed step when full and never shrinks. A change costs one
// 16-byte copy; a commit reads the records where they lie. Failures leave
// their text in errorData.
class GssChgQueue {
public:
    GssChgQueue(xui32 initBytes, xui32 growBytes);
    ~GssChgQueue();
    GssChgQueue(const GssChgQueue&) = delete;
    GssChgQueue& operator=(const GssChgQueue&) = delete;

    Boolean mIsValid;

    Boolean mPush(const GenShmChgInfo* rec)
    {
        if (mCnt == mCap && !sGrow())
            return uFalse;
        xui32 tail = mHead + mCnt;
        if (tail >= mCap)
            tail -= mCap;
        mBuf[tail] = *rec;
        mCnt++;
        return uTrue;
    }
    // The oldest record, or null when empty.
    const GenShmChgInfo* mPeek() const { return mCnt != 0 ? &mBuf[mHead] : nullptr; }
    void mPop()
    {
        if (mCnt == 0)
            return;
        mCnt--;
        if (++mHead == mCap)
            mHead = 0;
    }
    void  mClean()
    {
        mHead = 0;
        mCnt = 0;
    }
    xui32 mCount() const { return mCnt; }
    xui64 mSizeBytes() const { return (xui64)mCap * sizeof(GenShmChgInfo); }

private:
    Boolean        sGrow();
    GenShmChgInfo* mBuf;
    xui32          mCap;  // records
    xui32          mHead;
    xui32          mCnt;
    xui32          mGrow; // records
};

// One registered table.
struct GssShmInfo {
    xui32         mID;
    xui32         mPad;
    GssMsgTblInfo mTblInfo;

    void mInit(xui32 idx, key_t shmKey, xsize_t shmSize, xptrdiff_t tblOffset);
};

using GssShmInfoUId      = GenUId<GssShmInfo>;
using GssShmInfoUIdEntry = GenUIdEntry<GssShmInfo>;

class GssEntity {
public:
    BkWorld*       mWorld;
    BkCTCPEntity*  mCTCPEntity;
    BkCTCPConn*    mConn2RIDU;    // null when none was requested or it was closed here
    xui32          mReTryTmId;    // 0: none pending
    BkCTCPState    mRIDUState;    // state of the last event; INIT at each request
    GssShmInfoUId* mInfoUId;
    GssMsg*        mMsg;
    xui32          mCommitTmId;   // 0: none running
    GssChgQueue*   mSyncJob;
    xui32          mSyncJobCnt;
    xui32          mMaxSyncJob;   // above this many queued a change commits at once
    Boolean        mIsValid;
    GenShmChgInfo  mLastGenShmChgInfo;
    // mLastGenShmChgInfo holds a change queued since the last completed
    // commit.
    Boolean        mHasLastChg;
    // Queue cap while the link is down (GSS_MAX_QUEUED_CHG).
    xui32          mMaxQueuedChg;
    // The cap was logged during this outage.
    Boolean        mCapLogged;
    // The transport raised OVERFLOW from inside one of our sends; acted on
    // once the send has returned.
    Boolean        mOverflowSeen;
    // Key of mConn2RIDU's occupancy: the transport releases a connection
    // after a closing event, so the pointer is checked before any use.
    BkCTCPMagicKey mConnKey;
    Boolean        mScfgOpened;

    explicit GssEntity(BkWorld* world);
    ~GssEntity();
    GssEntity(const GssEntity&) = delete;
    GssEntity& operator=(const GssEntity&) = delete;

    Boolean mCanSend();
    Boolean mConnWithRIDU();
    Boolean mStartCommitTimer(BkTTmMsec64 intv);
    Boolean mChgCommitTimerIntv(BkTTmMsec64 intv);
    Boolean mAddTblInfo(key_t shmKey, xsize_t shmSize, xptrdiff_t tblOffset);
    Boolean mSendShmInfo();
    Boolean mSync(const GenShmChgInfo* info);
    Boolean mCommit();
    Boolean mSendMsg();
    Boolean mReTry();
    Boolean mCleanSyncJob();
    Boolean mCancelCommitTm();
    Boolean mSetMaxSyncJob(xui32 maxSyncJob);

    // The connection as requested, or null when the transport has released
    // it since.
    BkCTCPConn* sLiveConn();
    // Closes and forgets the connection without an event.
    void        sDropConn();
    // Overflow: the link is treated as lost.
    void        sOverflowLoss();
    void        sForgetLastChg() { mHasLastChg = uFalse; }

    // Callbacks handed to the transport and the timer service; the timers'
    // mUserPtr and the connection's user pointer are the client.
    static void    handleRead(BkCTCPEntity* entity, BkCTCPConn* conn, xc8* buff, xui32 len);
    static void    handleEvent(BkCTCPEntity* entity, BkCTCPConn* conn, BkCTCPState state);
    static Boolean retryTTmHandle(BkTTm* pTTm);
    static Boolean commitHandle(BkTTm* pTTm);
};

// Whether a change adds nothing to the one queued just before it: the same
// row with the same operation, or an Update of a row just Set (the daemon
// copies the row's bytes when the record reaches it). A change of the row's
// use (Set, Reset, Clean) after another operation always goes out, so a
// copy that follows the operations holds exactly the rows in use.
inline bool gssChgRepeats(const GenShmChgInfo& last, const GenShmChgInfo& now)
{
    return now.mTblId == last.mTblId && now.mClustId == last.mClustId && now.mIndex == last.mIndex &&
           (now.mOp == last.mOp || (now.mOp == genShmOp_Update && last.mOp == genShmOp_Set));
}

// The process's one client; null before gssAppInit has succeeded.
extern GssEntity* g_GssEntity;

Boolean gssAppInit(BkWorld* pWorld, GssEntity** ppEntity);
Boolean gssAppTerm(GssEntity* pEntity);
Boolean gssAppAddTbl(GssEntity* pEntity, key_t shmKey, xsize_t shmSize, xptrdiff_t tblOffset);
// The add-table function of the shared tables (GenShmAddTblFn).
Boolean gssAppAddTblVoid(void* pEntity, key_t shmKey, xsize_t shmSize, xptrdiff_t tblOffset);
// The change function of the shared tables (GenShmChgdNotifyFn): pInfo is a
// GenShmChgInfo*. The change goes to g_GssEntity; pEntity is only checked.
Boolean gssAppSync(void* pEntity, void* pInfo);
Boolean gssAppCommit(GssEntity* pEntity);
Boolean gssAppChgMaxSyncJob(GssEntity* pEntity, xui32 maxSyncJob);
// The new period lasts until the next link loss; each CONNECTED starts 100 ms.
Boolean gssAppChgCommitTimerIntv(GssEntity* pEntity, BkTTmMsec64 intv);

// Settings.
Boolean gssUtilGetCommitIntv(BkTTmMsec64* pIntv);
Boolean gssUtilGetReTryIntv(BkTTmMsec64* pIntv);
Boolean gssUtilGetMaxSyncJob(xui32* pMax);
// RIDU_PORT: the low 16 bits of its decimal text; 30002 when it cannot be
// read. Always uTrue for a valid pointer.
Boolean gssUtilGetPort(xui16* pPort);
// "localhost" or "localhost6" by the IP mode of the own host's IPC address.
Boolean gssUtilGetIP(BkIPvMode* ipmode, xc8* buff, xui32 buffLen);
// GSS_MAX_QUEUED_CHG, or 1000000 when absent or not a positive number.
xui32   gssUtilGetMaxQueuedChg();

// Seam for tests that make the transport overflow: the outgoing queue of the
// daemon connection (bytes, growth step with 0 never growing, socket buffer
// with 0 the system's) for clients created afterwards. queueLen 0 restores
// the defaults.
void gssSetTransportQueue(xui32 queueLen, xui32 poolGrowNum, xui32 sockBuffLen);
