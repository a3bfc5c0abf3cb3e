// The trace-job table, the set and reset requests of the trace manager and
// the match of a call against the jobs.
#include <strings.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ATrcInternal.h"
#include "BASE/Util/ULog.h"

#define TLOG(lev, ...) ULOG(lev, MOD_APP, __FILE__, __VA_ARGS__)

// Releases the timer entity, the table and the id array. The array comes from realloc, so it needs
// free and not delete.
ATrcEntity::~ATrcEntity()
{
    if (mPTmEntity != nullptr)
        bkPTmClose(mPTmEntity);
    delete sTable();
    free(mUsedIds);
}

// Makes an empty table for num jobs, or 128 when num is zero or negative. It may run again on the
// same entity after a failed start, so it drops the old table and reuses the id array if that is
// large enough.
Boolean ATrcEntity::mInit(xi32 num)
{
    // Points into the entity's own message buffer, so a bytewise copy of the entity would still
    // point at the first one's buffer.
    mTrcData = (MA_nfTrcDataType*)mTrcMsg.mBody;
    delete sTable();
    mJobList = nullptr;
    mUsedNum = 0;
    xui32 cap = num > 0 ? (xui32)num : 128;
    // An entry id of 0 means no entry in mJobID and in atrcFindJob, so the table must not hand out
    // 0 as an id.
    ATrcDataUId* t = new ATrcDataUId(1, cap, "ATrcDataUId", -1);
    mJobList = t;
    if (mUsedCap < cap) {
        xi32* ids = (xi32*)realloc(mUsedIds, (size_t)cap * sizeof(xi32));
        // A failed realloc leaves the old block as it was, and mUsedIds still owns it because the
        // result went to a separate variable.
        if (ids == nullptr)
            return uFalse;
        mUsedIds = ids;
        mUsedCap = cap;
    }
    memset(mJobID, 0, sizeof(mJobID));
    // A table that was not made whole would fail jobs later with no word
    // about why: start-up reports it now.
    return t->mIsValid;
}

// Keeps mUsedIds in ascending order by moving larger ids up one place: with 1, 3, 5 held, adding 4
// moves 5 and puts 4 at position 2. A search of the jobs therefore runs in table id order, not in
// the order they were set.
Boolean ATrcEntity::sTrackAdd(xi32 uid)
{
    // Doubles the array when it is full, starting from 128 when there is none, so the shift below
    // has room for one more id.
    if (mUsedNum == mUsedCap) {
        xui32 cap = mUsedCap ? mUsedCap * 2 : 128;
        xi32* ids = (xi32*)realloc(mUsedIds, (size_t)cap * sizeof(xi32));
        if (ids == nullptr)
            return uFalse;
        mUsedIds = ids;
        mUsedCap = cap;
    }
    xui32 pos = mUsedNum;
    while (pos > 0 && mUsedIds[pos - 1] > uid) {
        mUsedIds[pos] = mUsedIds[pos - 1];
        pos--;
    }
    mUsedIds[pos] = uid;
    mUsedNum++;
    return uTrue;
}

// Closes the gap and keeps the order: removing 3 from 1, 3, 4, 5 moves two ids down. An id that is
// not held changes nothing.
void ATrcEntity::sTrackDel(xi32 uid)
{
    for (xui32 i = 0; i < mUsedNum; i++) {
        if (mUsedIds[i] == uid) {
            memmove(&mUsedIds[i], &mUsedIds[i + 1], (mUsedNum - i - 1) * sizeof(xi32));
            mUsedNum--;
            return;
        }
    }
}

// The table id of the entry holding the full job id, or 0. The slot of the
// job index is tried first: it names the entry last set for that index.
static xi32 atrcFindJob(ATrcEntity* e, ATrcDataUId* t, xui32 jobId, xui32 idx)
{
    ATrcData* d = nullptr;
    xi32      hint = (xi32)e->mJobID[idx];
    // The full id is compared because jobs of different systems can share an index:
    // ATRC_REG_SYS_UNIT + 1 and 2 * ATRC_REG_SYS_UNIT + 1 both have index 1, and the slot names
    // only one of them.
    if (hint != 0 && t->mFind(hint, &d) && d->mIdx == jobId)
        return hint;
    for (xui32 i = 0; i < e->mUsedNum; i++) {
        if (t->mFind(e->mUsedIds[i], &d) && d->mIdx == jobId)
            return e->mUsedIds[i];
    }
    return 0;
}

// Stores a job, or replaces the one with the same full id, and returns the entry held in the
// table. Null means a missing argument or table, an index out of range, a table that took no
// entry, or an id array that could not grow.
ATrcData* ATrcEntity::mSet(ATrcData* base)
{
    ATrcDataUId* t = sTable();
    if (base == nullptr || t == nullptr) {
        TLOG(LOG_MIN, "mSet() Fail");
        return nullptr;
    }
    xui32 idx = trcTrcJobId2JobIdx(base->mIdx);
    // idx is used as a subscript of mJobID, so this check has to come before atrcFindJob and the
    // slot writes.
    if (idx > ATRC_JOB_IDX_MAX) {
        TLOG(LOG_MIN, "mSet() Fail");
        return nullptr;
    }
    // A job id set again replaces its job: two entries of one id would leave
    // one that no reset can reach.
    xi32 uid = atrcFindJob(this, t, base->mIdx, idx);
    if (uid != 0) {
        ATrcData* d = nullptr;
        t->mModify(uid, base);
        t->mFind(uid, &d);
        // A job set again becomes the slot's entry, even if another job of the same index held the
        // slot until now.
        mJobID[idx] = (xui32)uid;
        trcPrinState();
        return d;
    }
    ATrcData* d = t->mSet(&uid, base);
    if (d == nullptr) {
        TLOG(LOG_MIN, "mSet() Fail");
        return nullptr;
    }
    if (!sTrackAdd(uid)) {
        // Matching and the fallback in atrcFindJob walk only mUsedIds, so an entry left in the
        // table without being tracked would take up a place and never match.
        t->mReset(uid);
        TLOG(LOG_MIN, "mSet() Fail");
        return nullptr;
    }
    mJobID[idx] = (xui32)uid;
    trcPrinState();
    return d;
}

// Gives the first job, in ascending table id, that shares a protocol bit with the call and whose
// pttId starts the call's pttId, ignoring case. When several jobs match, only the lowest table id
// is reported. On uFalse, *base is left as it was.
Boolean ATrcEntity::mFind(AS_TRC_COND* cond, ATrcData** base)
{
    ATrcDataUId* t = sTable();
    TLOG(LOG_DEB3, "<%s> START", "mFind");
    if (t == nullptr || mUsedNum == 0) {
        TLOG(LOG_DEB3, "<%s> RETURN uFalse", "mFind");
        return uFalse;
    }
    if (base == nullptr || cond == nullptr)
        return uFalse;
    for (xui32 i = 0; i < mUsedNum; i++) {
        ATrcData* d = nullptr;
        if (!t->mFind(mUsedIds[i], &d))
            continue;
        TLOG(LOG_DEB3, "<%s> [1] cond->pttId(%.64s)", "mFind", cond->pttId);
        // One common bit is enough: a call with protocol 2 matches a job with protocol 3, since 2
        // & 3 is 2, but not a job with protocol 1.
        if ((cond->protocol & d->mData.protocol) != 0) {
            TLOG(LOG_DEB3, "<%s> [2] cond->pttId(%.64s) (*base)->mData.pttId(%.64s)", "mFind", cond->pttId,
                 d->mData.pttId);
            // Both texts are read within their 64 bytes, terminated or not.
            size_t n = strnlen(d->mData.pttId, sizeof(d->mData.pttId));
            // n is the length of the job's text, so the job acts as a prefix: a job with 0101
            // matches a call with 01012345 but not one with 010. A job with no text matches any
            // pttId.
            if (n == 0 || strncasecmp(cond->pttId, d->mData.pttId, n) == 0) {
                TLOG(LOG_DEB3, "<%s> [3] cond->pttId(%.64s) (*base)->mData.pttId(%.64s)", "mFind", cond->pttId,
                     d->mData.pttId);
                *base = d;
                return uTrue;
            }
        }
        TLOG(LOG_DEB3, "<%s> cond->protocol & (*base)->mData.protocol is not valid", "mFind");
    }
    return uFalse;
}

// Looks up by table id, not by job id.
Boolean ATrcEntity::mFind(xui32 uid, ATrcData** base)
{
    ATrcDataUId* t = sTable();
    if (t == nullptr || base == nullptr || !t->mFind((xi32)uid, base)) {
        TLOG(LOG_MIN, "mFindEntry() Fail");
        return uFalse;
    }
    return uTrue;
}

// Removes one entry in a fixed order: the table first, then the tracking, then the slot. If the
// table refuses, nothing else has changed and the three still agree.
Boolean ATrcEntity::sResetUid(xi32 uid, xui32 idx)
{
    ATrcDataUId* t = sTable();
    if (!t->mReset(uid)) {
        TLOG(LOG_MIN, "mReset(uid=%d) Fail", uid);
        return uFalse;
    }
    // Has to come before the search for a new slot entry below, which reads mUsedIds.
    sTrackDel(uid);
    if (mJobID[idx] == (xui32)uid) {
        // Another job of the same index becomes the slot's entry.
        mJobID[idx] = 0;
        // The loop does not stop at the first hit, so the highest remaining id wins: if ids 2, 7
        // and 9 share the index and 9 is removed, the slot ends at 7. With none left it stays 0.
        for (xui32 i = 0; i < mUsedNum; i++) {
            ATrcData* d = nullptr;
            if (t->mFind(mUsedIds[i], &d) && trcTrcJobId2JobIdx(d->mIdx) == idx)
                mJobID[idx] = (xui32)mUsedIds[i];
        }
    }
    trcPrinState();
    return uTrue;
}

// jobid is the full job id and not a table id. It is turned into the table id by atrcFindJob, so a
// job whose slot now names another entry can still be removed.
Boolean ATrcEntity::mReset(xi32 jobid)
{
    ATrcDataUId* t = sTable();
    xui32        idx = trcTrcJobId2JobIdx((xui32)jobid);
    if (t == nullptr || idx > ATRC_JOB_IDX_MAX) {
        TLOG(LOG_MIN, "mReset(uid=%d) Fail", 0);
        return uFalse;
    }
    xi32 uid = atrcFindJob(this, t, (xui32)jobid, idx);
    if (uid == 0) {
        TLOG(LOG_MIN, "mReset(uid=%d) Fail", (xi32)mJobID[idx]);
        return uFalse;
    }
    return sResetUid(uid, idx);
}

// Drops all jobs but keeps the table and the id array for reuse. With no table there is nothing to
// drop, which counts as success.
Boolean ATrcEntity::mClean()
{
    ATrcDataUId* t = sTable();
    if (t == nullptr)
        return uTrue;
    // On failure the tracking stays, so entries still in the table can be found and reset.
    if (!t->mClean()) {
        TLOG(LOG_MIN, "mClean() Fail");
        return uFalse;
    }
    mUsedNum = 0;
    memset(mJobID, 0, sizeof(mJobID));
    return uTrue;
}

// --- Job id conversions ----------------------------------------------------------

xui32 trcGetRegSysByTrcJob(xui32 id)
{
    if (id == 0) {
        TLOG(LOG_MIN, "<%s> Invalid Param", "trcGetRegSysByTrcJob");
        return 0;
    }
    // A job id is the system number times the unit plus the job index, so 3 * ATRC_REG_SYS_UNIT +
    // 1 gives 3. An id below the unit gives 0, meaning no system.
    return id / ATRC_REG_SYS_UNIT;
}

xui32 trcTrcJobId2JobIdx(xui32 id)
{
    if (id == 0) {
        TLOG(LOG_MIN, "<%s> Invalid Param", "trcTrcJobId2JobIdx");
        return 0;
    }
    // 2 * ATRC_REG_SYS_UNIT + 1 gives 1. An id below the unit names no system and gives 0, as does
    // an exact multiple of the unit, so 0 alone does not tell these cases apart.
    return id >= ATRC_REG_SYS_UNIT ? id % ATRC_REG_SYS_UNIT : 0;
}

xui32 trcJobIdx2TrcJobId(xui32 id, xui32 regSys)
{
    if (id == 0 || regSys == 0) {
        TLOG(LOG_MIN, "<%s> Invalid Param", "trcJobIdx2TrcJobId");
        return 0;
    }
    // The index must be below the unit to be read back correctly: index ATRC_REG_SYS_UNIT with
    // system 1 would give 2 * ATRC_REG_SYS_UNIT, which reads as system 2 with index 0.
    return regSys * ATRC_REG_SYS_UNIT + id;
}

xi32 trcGetJobArrIdxBySys(xi32 regSys)
{
    if (regSys <= 0) {
        TLOG(LOG_MIN, "<%s> Invalid Param", "trcGetJobArrIdxBySys");
        return 0;
    }
    // Systems count from 1 and array places from 0. System 1 gives 0, the same value as an invalid
    // argument, so a caller that must tell them apart has to check first.
    return regSys - 1;
}

xi32 trcGetJobArrIdxByTrcJob(xui32 id)
{
    if (id == 0) {
        TLOG(LOG_MIN, "<%s> Invalid Param", "trcGetJobArrIdxByTrcJob");
        return 0;
    }
    if (id < ATRC_REG_SYS_UNIT) {
        TLOG(LOG_MIN, "<%s> Invalid Param", "trcGetJobArrIdxBySys");
        return 0;
    }
    // 3 * ATRC_REG_SYS_UNIT + 1 belongs to system 3 and gives place 2. Ids below the unit were
    // turned away above, because 0 - 1 would give -1.
    return (xi32)(id / ATRC_REG_SYS_UNIT) - 1;
}

// --- Matching -------------------------------------------------------------------------

Boolean trcCond(AS_TRC_COND* cond, xui64 cid, AS_TRC_CALL_ID* tcid)
{
    if (cond == nullptr || tcid == nullptr) {
        TLOG(LOG_MIN, "<trcCond> param is NULL");
        return uFalse;
    }
    if (!g_trcIsSetup || g_aTrcEntity == nullptr) {
        TLOG(LOG_DEB1, "<trccond> g_trcIsSetup(%d)", (int)g_trcIsSetup);
        return uFalse;
    }
    ATrcEntity* e = g_aTrcEntity;
    ATrcData*   d = nullptr;
    if (!e->mFind(cond, &d)) {
        TLOG(LOG_DEB3, "<trcCond> g_aTrcEntity->mFind Fail PttId[%.64s] Prot[%d]", cond->pttId, cond->protocol);
        // Only a search without a match clears the mask; the earlier returns leave tcid untouched,
        // so the caller must go by the return value.
        tcid->mask = 0;
        return uFalse;
    }
    tcid->mask = (xui32)d->mData.jobIdx;
    // With mTrcIndex 1, mHostId 2, mBlkId 3 and cid 5 the key is 0x12030005. Only the low 32 bits
    // of cid take part, and larger values run into the neighbouring fields.
    tcid->callKey = atrcCallKey(e, cid);
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    tcid->callTime = (xui64)tv.tv_sec;
    return uTrue;
}

// This overload ignores its arguments and leaves the call id unwritten.
Boolean trcCond(xc8*, xc8*, xc8*, xc8*, AS_TRC_CALL_ID*, xui64)
{
    return uFalse;
}

// --- Set and reset requests ----------------------------------------------------------

static const xc8* atrcMethod2Str(xi32 m)
{
    switch (m) {
    case METHOD_UNKNOWN:
        return "METHOD_UNKNOWN";
    case METHOD_DURATION:
        return "METHOD_DURATION";
    case METHOD_COUNT:
        return "METHOD_COUNT";
    default:
        return "METHOD_UNDEFINED";
    }
}

// Sends the answer rs to a set or reset request and logs the outcome under
// the request's and the answer's names.
template <class Rs>
static void sSendAnswer(ATrcEntity* e, IpcMsg* out, const IpcMsg* msg, IpcAddrID dest, xui32 msgId, const Rs& rs,
                        const char* rqName, const char* rsName)
{
    out->mHead.mMsgID = msgId;
    out->mHead.mSrcID = e->mMyIpcID;
    out->mHead.mDestID = dest;
    // Hands the request's own value back unchanged in the answer.
    out->mHead.mUserParm = msg->mHead.mUserParm;
    out->mHead.mBodyLen = sizeof(rs);
    memcpy(out->mBody, &rs, sizeof(rs));
    IpcRtn r = atrcSend(out);
    // A failed send is only logged, under the request's name. It is not repeated, and the change
    // already made to the job table stays.
    if (r != ipcRtn_SUCCESS) {
        TLOG(LOG_MIN, "<%s> ipcSend() fail. head[%s] err[%s]", rqName, ipcUtilMsgHead2Str(&out->mHead),
             ipcRtn2Str(r));
        TLOG(LOG_CRIT, "<%s> JOBID(%d), Msg Sending Fail", rqName, (int)rs.jobId);
        return;
    }
    TLOG(LOG_MIN, "<%s> JOBID(%d), Msg Sending Success", rsName, (int)rs.jobId);
    TLOG(LOG_MIN, "<%s> hold job(%u)", rsName, e->mHoldNum());
}

// Sets one job and answers with the result, refusals included. g_aTrcEntity must exist; both
// callers check that first.
void atrcSetTrc(IpcMsg* msg, IpcAddrID dest)
{
    ATrcEntity* e = g_aTrcEntity;
    // Checked before the copy, which would otherwise take in bytes the sender did not supply.
    // There is no answer, since a short body gives no reliable job id to put in it.
    if (msg->mHead.mBodyLen < sizeof(MA_rqSetTrcStruct)) {
        TLOG(LOG_MIN, "<trc_rqSetTrc> short body(%u), dropped", msg->mHead.mBodyLen);
        return;
    }
    MA_rqSetTrcStruct rq;
    memcpy(&rq, msg->mBody, sizeof(rq));

    IpcMsg*           out = atrcOutMsg(sizeof(MA_rsSetTrcStruct));
    MA_rsSetTrcStruct rs;
    memset(&rs, 0, sizeof(rs));
    rs.jobId = rq.jobId;
    rs.result = uTrue;

    xui32 idx = trcTrcJobId2JobIdx(rq.jobId);
    // mSet makes the same check; doing it here first lets the answer name the bad id as the
    // reason.
    if (idx > ATRC_JOB_IDX_MAX) {
        TLOG(LOG_MIN, "<TRC_SET> JobId(%u, %x) is out of range", rq.jobId, rq.jobId);
        rs.result = uFalse;
        snprintf(rs.reason, sizeof(rs.reason), "JobId(%u) is out of range", rq.jobId);
    } else {
        ATrcData job;
        memset(&job, 0, sizeof(job));
        job.mIdx = rq.jobId;
        job.mData = rq.trcCond;
        // A null here has causes other than the index range, which was checked above, and they all
        // share this one reason text.
        if (e->mSet(&job) == nullptr) {
            TLOG(LOG_MIN, "<trc_rqSetTrc> Fail");
            rs.result = uFalse;
            snprintf(rs.reason, sizeof(rs.reason), "Too Many Trace Jobs");
        } else if (ULOG_ON(LOG_DEB0, MOD_APP)) {
            TLOG(LOG_DEB0, "-----------------------------------------------------");
            TLOG(LOG_DEB0, "<TRC_SET> JOBID       (%u, %x)", rq.jobId, rq.jobId);
            TLOG(LOG_DEB0, "<TRC_SET> JOBIDX      (%u, %x)", (xui32)rq.trcCond.jobIdx, (xui32)rq.trcCond.jobIdx);
            TLOG(LOG_DEB0, "<TRC_SET> METHOD      (%d:%s)", (int)rq.trcCond.method, atrcMethod2Str(rq.trcCond.method));
            TLOG(LOG_DEB0, "<TRC_SET> value|proto (%d|%d)", rq.trcCond.value, rq.trcCond.protocol);
            TLOG(LOG_DEB0, "<TRC_SET> PttId       (%.64s)", rq.trcCond.pttId);
            TLOG(LOG_DEB0, "-----------------------------------------------------");
        }
    }
    sSendAnswer(e, out, msg, dest, MA_rsSetTrc, rs, "trc_rqSetTrc", "trc_rsSetTrc");
}

// Removes one job, or all of them when the job id is 0, and answers in either case.
void atrcResetTrc(IpcMsg* msg, IpcAddrID dest)
{
    ATrcEntity* e = g_aTrcEntity;
    if (msg->mHead.mBodyLen < sizeof(MA_rqResetTrcStruct)) {
        TLOG(LOG_MIN, "<trc_rqResetTrc> short body(%u), dropped", msg->mHead.mBodyLen);
        return;
    }
    MA_rqResetTrcStruct rq;
    memcpy(&rq, msg->mBody, sizeof(rq));

    IpcMsg*             out = atrcOutMsg(sizeof(MA_rsResetTrcStruct));
    MA_rsResetTrcStruct rs;
    memset(&rs, 0, sizeof(rs));
    rs.jobId = rq.jobId;
    rs.result = uTrue;

    xui32 idx = trcTrcJobId2JobIdx(rq.jobId);
    // Has to be tested before mReset, which would look for a job whose id is 0 instead of dropping
    // them all.
    if (rq.jobId == 0) {
        e->mClean();
        TLOG(LOG_DEB0, "--------------------------------------");
        TLOG(LOG_DEB0, "<TRC_RSTALL> All Entries Reset");
        TLOG(LOG_DEB0, "--------------------------------------");
    } else if (idx > ATRC_JOB_IDX_MAX) {
        TLOG(LOG_MIN, "<TRC_RST> JobId(%u, %x) is out of range", rq.jobId, rq.jobId);
        rs.result = uFalse;
        snprintf(rs.reason, sizeof(rs.reason), "JobId(%u) is out of range", rq.jobId);
    } else if (!e->mReset((xi32)rq.jobId)) {
        TLOG(LOG_MIN, "<trc_rqResetTrc> Fail");
        rs.result = uFalse;
        snprintf(rs.reason, sizeof(rs.reason), "Invalid Trace JobID");
    } else if (ULOG_ON(LOG_DEB0, MOD_APP)) {
        // These lines show the condition sent with the request, not that of the job removed, which
        // is already gone from the table.
        const AS_TRC_COND& c = rq.trcCond;
        TLOG(LOG_DEB0, "-----------------------------------------------------");
        TLOG(LOG_DEB0, "<TRC_RST> JOBID   (%u, %x)", rq.jobId, rq.jobId);
        TLOG(LOG_DEB0, "<TRC_RST> pttId       (%.64s)", c.pttId);
        TLOG(LOG_DEB0, "<TRC_RST> ip       (%.44s)", c.ip);
        for (int i = 0; i < 2; i++) {
            TLOG(LOG_DEB0, "<TRC_RST> scond%d   (%.8s)", i, c.scond[i]);
            TLOG(LOG_DEB0, "<TRC_RST> scval%d   (%.16s)", i, c.scval[i]);
        }
        TLOG(LOG_DEB0, "-----------------------------------------------------");
    }
    sSendAnswer(e, out, msg, dest, MA_rsResetTrc, rs, "trc_rqResetTrc", "trc_rsResetTrc");
}

// Entry for callers that have the request at hand and choose where the answer goes; the
// unknown-message hook calls atrcSetTrc directly with the manager's id.
void trc_rqSetTrc(IpcMsg* msg, IpcEntity* entity, IpcAddrID destID)
{
    if (msg == nullptr || entity == nullptr || g_aTrcEntity == nullptr) {
        TLOG(LOG_MIN, "<trc_rqSetTrc> param is NULL");
        return;
    }
    atrcSetTrc(msg, destID);
}

void trc_rqResetTrc(IpcMsg* msg, IpcEntity* entity, IpcAddrID destID)
{
    if (msg == nullptr || entity == nullptr || g_aTrcEntity == nullptr) {
        TLOG(LOG_MIN, "<trc_rqResetTrc> param is NULL");
        return;
    }
    atrcResetTrc(msg, destID);
}
