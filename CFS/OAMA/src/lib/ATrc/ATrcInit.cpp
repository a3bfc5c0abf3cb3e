// Start-up of the call-trace agent, its registration with the trace manager
// and the 5-second retry, and the unknown-message hook through which the
// manager's answers and requests arrive.
#include <cstring>
#include <memory>

#include "ATrcInternal.h"
#include "BASE/Util/ULog.h"
#include "BASE/Util/UStr.h"
#include "BASE/Util/USwc.h"

#define TLOG(lev, ...) ULOG(lev, MOD_APP, __FILE__, __VA_ARGS__)

ATrcEntity* g_aTrcEntity = nullptr;
Boolean     g_trcIsSetup = uFalse;
// Passed by address to each send, so it holds what the latest one stored there.
xi32        ipcRdmid = 0;

namespace {

// Null means that atrcSend uses the process's own ipcSend.
ATrcSendFn gSendFn = nullptr;
// One buffer serves all outgoing messages. It is made on first use and kept, so a message must be
// filled and sent before atrcOutMsg is called again.
IpcMsg*    gOutMsg = nullptr;

void banner(const xc8* text)
{
    TLOG(LOG_DEB0, "====================================");
    TLOG(LOG_DEB0, "%s", text);
    TLOG(LOG_DEB0, "====================================");
}

void resetAllLine()
{
    TLOG(LOG_DEB0, "--------------------------------------");
    TLOG(LOG_DEB0, "<TRC_RSTALL> All Entries Reset");
    TLOG(LOG_DEB0, "--------------------------------------");
}

// Messages of the trace manager carry its block in the source; answers may
// come through a relay, so only the block is compared.
bool fromTrcb(const IpcMsg* msg)
{
    return msg->mHead.mSrcID.mGetBlkID() == g_aTrcEntity->mDestIpcID.mGetBlkID();
}

void passOn(IpcEntity* entity, IpcConn* conn, IpcMsg* msg, void* userPtr)
{
    IpcMsgHandleFn prev = g_aTrcEntity->mUnknownMsgHandleFn;
    // The comparison with the agent's own hook keeps a message from being handed back to the
    // function that is passing it on, which would recurse without end.
    if (prev != nullptr && prev != trcUnknownMsgHandlerFn) {
        prev(entity, conn, msg, userPtr);
        return;
    }
    TLOG(LOG_MIN, "<trcUnknownMsgHandlerFn> no handler, dropped head[%s]", ipcUtilMsgHead2Str(&msg->mHead));
}

// Takes the manager's verdict on a registration. Only an accepted one sets mRegStatus and
// mTrcIndex; after a refusal mRegStatus stays uFalse, so the timer callback sends the request
// again.
void regAnswer(IpcMsg* msg)
{
    if (msg->mHead.mBodyLen < sizeof(MA_rsRegElemStruct)) {
        TLOG(LOG_MIN, "<trc_rsRegElem> short body(%u), dropped", msg->mHead.mBodyLen);
        return;
    }
    MA_rsRegElemStruct rs;
    memcpy(&rs, msg->mBody, sizeof(rs));
    if (rs.result != uFalse) {
        g_aTrcEntity->mRegStatus = uTrue;
        g_aTrcEntity->mTrcIndex = rs.trcIndex;
        banner("TRACE REGISTRATION SUCCESS !!!");
    } else {
        banner("TRACE REGISTRATION FAIL !!!");
    }
}

// Sets the agent up once and registers it. When g_trcIsSetup is already set, a further call only
// drops the jobs, takes the two new ids and registers again; the world, entity, interest and job
// limit of the first start stay in use.
Boolean startUp(BkWorld* world, IpcEntity* entity, xBlockID blkId, xHostID hostId, IpcPhysicalID* myIpcId,
                IpcPhysicalID* destIpcId, AS_TRC_INTEREST* obj, int maxJob, bool initLib)
{
    if (g_trcIsSetup) {
        g_aTrcEntity->mClean();
    } else {
        // A start-up that failed before reuses the state it left.
        if (g_aTrcEntity == nullptr) {
            g_aTrcEntity = new ATrcEntity();
        }
        ATrcEntity* e = g_aTrcEntity;
        // The hook is installed once. Saving the handler again after a failed start would store
        // the agent's own hook as the previous one, and passOn would lose the real handler.
        if (entity->mUnknownMsgHandleFn != trcUnknownMsgHandlerFn) {
            e->mUnknownMsgHandleFn = entity->mUnknownMsgHandleFn;
            entity->mUnknownMsgHandleFn = trcUnknownMsgHandlerFn;
        }
        e->mWorld = world;
        e->mIpcEntity = entity;
        e->mBlkId = blkId;
        e->mHostId = hostId;
        Boolean tableOk = e->mInit(maxJob);
        e->mObj = *obj;
        if (!tableOk) {
            TLOG(LOG_MIN, "<trcInit> job table not made: %s", errorData.string);
            banner("TRACE SETUP FAIL !!!");
            return uFalse;
        }
        // A timer entity opened by an earlier start that failed later is kept and not opened
        // twice.
        if (e->mPTmEntity == nullptr && !trcBkPTm_Setup()) {
            banner("TRACE SETUP FAIL !!!");
            return uFalse;
        }
        // Set only when the job table and the timer both exist, because trcCond relies on this
        // flag before it searches the table.
        g_trcIsSetup = uTrue;
        banner("TRACE SETUP SUCCESS !!!");
    }
    ATrcEntity* e = g_aTrcEntity;
    // Both ids must be in place before the next step, which puts them into the request as source
    // and destination.
    e->mMyIpcID.value = myIpcId->value;
    e->mDestIpcID.value = destIpcId->value;
    // Success here means that the retry timer runs, not that the manager has accepted the agent;
    // that is known only when regAnswer sets mRegStatus.
    if (!trcBkPTm_SetTmTrcReg())
        return uFalse;
    if (initLib)
        ntrace_init(8750, 0);
    banner("TRACE REGISTRATION PROCESSING !!!");
    return uTrue;
}

} // namespace

// Only the header and bodyLen bytes are cleared, so bytes beyond them may still hold an earlier
// message. The caller must set mBodyLen no larger than bodyLen, and bodyLen must fit the message
// body.
IpcMsg* atrcOutMsg(xui32 bodyLen)
{
    if (gOutMsg == nullptr)
        gOutMsg = new IpcMsg;
    memset(gOutMsg, 0, sizeof(IpcMsgHead) + bodyLen);
    return gOutMsg;
}

IpcRtn atrcSend(IpcMsg* msg)
{
    if (gSendFn != nullptr)
        return gSendFn(msg, &ipcRdmid);
    return ipcSend(msg, &ipcRdmid);
}

void trcSetSendFn(ATrcSendFn fn)
{
    gSendFn = fn;
}

// Starts the agent from separate block, world and endpoint objects. Unlike trcInit, this way also
// calls ntrace_init once registration is under way.
Boolean trcInit2(TrcBlkInfo* blkInfo, BkWorld* world, IpcEntity* entity, IpcPhysicalID* myIpcId,
                 IpcPhysicalID* destIpcId, AS_TRC_INTEREST* obj, int maxJob)
{
    if (blkInfo == nullptr || world == nullptr || entity == nullptr || obj == nullptr || myIpcId == nullptr ||
        destIpcId == nullptr) {
        TLOG(LOG_MIN, "<trcInit> param is NULL");
        return uFalse;
    }
    return startUp(world, entity, blkInfo->mBlkId, blkInfo->mHostId, myIpcId, destIpcId, obj, maxJob, true);
}

// Takes world, endpoint, block and host ids from the block entity, so its two pointers are checked
// as well before they are used.
Boolean trcInit(BlkEntity* blkEntity, IpcPhysicalID* myIpcId, IpcPhysicalID* destIpcId, AS_TRC_INTEREST* obj,
                int maxJob)
{
    if (blkEntity == nullptr || blkEntity->mIpcEntity == nullptr || blkEntity->mBkWorld == nullptr ||
        obj == nullptr || myIpcId == nullptr || destIpcId == nullptr) {
        TLOG(LOG_MIN, "<trcInit> param is NULL");
        return uFalse;
    }
    return startUp(blkEntity->mBkWorld, blkEntity->mIpcEntity, blkEntity->mBlkId, blkEntity->mHostId, myIpcId,
                   destIpcId, obj, maxJob, false);
}

namespace {

// Whether the last registration request failed to go: a retry that ends
// as the one before is limited, one that changes it is written whole.
bool gRegSendFailed = false;

// A start's lines are written whole; the retry every 5 s repeats them.
void cleanJobs(bool retry)
{
    TLOG(LOG_DEB1, "<trcClean> begin");
    if (retry)
        TLOG(LOG_MIN, "<trcClean> Clean ATrcDataUId");
    else
        ULOG_NODE(LOG_MIN, MOD_APP, __FILE__, "<trcClean> Clean ATrcDataUId");
    if (g_aTrcEntity != nullptr)
        g_aTrcEntity->mClean();
    TLOG(LOG_DEB1, "<trcClean> end");
}

// Builds and sends one registration request. uTrue means only that the send succeeded; the answer
// comes later through the unknown-message hook.
Boolean regRequest(AS_TRC_INTEREST* obj, bool retry)
{
    if (obj == nullptr) {
        TLOG(LOG_MIN, "<trc_rqRegElem> obj is NULL");
        return uFalse;
    }
    ATrcEntity* e = g_aTrcEntity;
    if (e == nullptr) {
        TLOG(LOG_MIN, "<trc_rqRegElem> agent not started");
        return uFalse;
    }
    // The jobs go before the send is tried, so the table is empty even when the send fails.
    cleanJobs(retry);
    IpcMsg*            m = atrcOutMsg(sizeof(MA_rqRegElemStruct));
    MA_rqRegElemStruct rq;
    memset(&rq, 0, sizeof(rq));
    rq.entId = e->mMyIpcID.value;
    uStrCopyField(rq.sysName, SWC_mySysName);
    rq.trcInter = *obj;
    m->mHead.mMsgID = MA_rqRegElem;
    m->mHead.mSrcID = e->mMyIpcID;
    m->mHead.mDestID = e->mDestIpcID;
    m->mHead.mBodyLen = sizeof(rq);
    memcpy(m->mBody, &rq, sizeof(rq));
    IpcRtn r = atrcSend(m);
    if (r != ipcRtn_SUCCESS) {
        // Must be worked out before the flag is set below. If a start fails, its lines are written
        // whole; a retry that fails next finds the flag set and is limited. After a successful
        // send the flag is clear, so the next failing retry is written whole again.
        const bool whole = !retry || !gRegSendFailed;
        gRegSendFailed = true;
        if (whole) {
            ULOG_NODE(LOG_MIN, MOD_APP, __FILE__, "<%s> ipcSend() fail. head[%s] err[%s]", "trc_rqRegElem",
                      ipcUtilMsgHead2Str(&m->mHead), ipcRtn2Str(r));
            ULOG_NODE(LOG_CRIT, MOD_APP, __FILE__, "<trc_rqRegElem> Msg Sending Fail");
        } else {
            TLOG(LOG_MIN, "<%s> ipcSend() fail. head[%s] err[%s]", "trc_rqRegElem", ipcUtilMsgHead2Str(&m->mHead),
                 ipcRtn2Str(r));
            TLOG(LOG_CRIT, "<trc_rqRegElem> Msg Sending Fail");
        }
        return uFalse;
    }
    gRegSendFailed = false;
    TLOG(LOG_DEB0, "<trc_rqRegElem> TRACE Registration Message !!!");
    e->mClean();
    resetAllLine();
    return uTrue;
}

} // namespace

// Opens the timer entity and creates its tick. On failure mPTmEntity is null, which is what makes
// a later startUp try again.
Boolean trcBkPTm_Setup()
{
    ATrcEntity* e = g_aTrcEntity;
    e->mPTmEntity = bkPTmOpen(e->mWorld, BkPTmUnitSEC, 5, 5, 0, -1, -1, 0);
    if (e->mPTmEntity == nullptr) {
        TLOG(LOG_MIN, "<trcBkPTm_Setup> bkPTmOpen(%s, %d, %d) Fail", "BkPTmUnitSEC", 5, 5);
        return uFalse;
    }
    TLOG(LOG_MIN, "<trcBkPTm_Setup> bkPTmOpen(%s, %d, %d) Success", "BkPTmUnitSEC", 5, 5);
    BkPTmCtrl ctrl;
    memset(&ctrl, 0, sizeof(ctrl));
    ctrl.mCmd = BkPTmCmdCreateTick;
    ctrl.mPara.mCrtTickPara = {5, 5, 0, -1};
    if (!bkPTmControl(e->mPTmEntity, &ctrl)) {
        TLOG(LOG_MIN, "<trcBkPTm_Setup> bkPTmControl fail, tick(%u) num(%u) argSize(%u)", 5u, 5u, 0u);
        bkPTmClose(e->mPTmEntity);
        // Without this, startUp would take the closed entity for a usable one, and the destructor
        // would close it a second time.
        e->mPTmEntity = nullptr;
        return uFalse;
    }
    TLOG(LOG_MIN, "<trcBkPTm_Setup> bkPTmControl succ, tick(%u) num(%u) argSize(%u)", 5u, 5u, 0u);
    return uTrue;
}

// Sends the first request at once and then sets the timer. The result of the send is not looked
// at, since the timer callback repeats the request; only a timer that cannot be set makes this
// fail.
Boolean trcBkPTm_SetTmTrcReg()
{
    ATrcEntity* e = g_aTrcEntity;
    // A uTrue left from an earlier registration would make the timer callback stop before the new
    // request was answered.
    e->mRegStatus = uFalse;
    trc_rqRegElem(&e->mObj);
    if (bkPTmSet(e->mPTmEntity, 5, 0, nullptr, nullptr, 0, trcBkPTm_CheckTrcReg, nullptr) == 0) {
        TLOG(LOG_DEB0, "<trcBkPTm_SetTmTrcReg> bkPTmSet() fail");
        banner("TRACE REGISTRATION FAIL !!!");
        return uFalse;
    }
    TLOG(LOG_DEB0, "<trcBkPTm_SetTmTrcReg> bkPTmSet() success");
    return uTrue;
}

// Answers uFalse once the agent is registered or absent, and uTrue after sending another request,
// whether or not that send worked. Each retry also empties the job table through regRequest.
Boolean trcBkPTm_CheckTrcReg(BkPTm*)
{
    ATrcEntity* e = g_aTrcEntity;
    if (e == nullptr || e->mRegStatus)
        return uFalse;
    TLOG(LOG_DEB1, "<trcBkPTm_CheckTrcReg> Checked");
    regRequest(&e->mObj, true);
    return uTrue;
}

void trcClean()
{
    cleanJobs(false);
}

void trcPrinState() {}

Boolean trc_rqRegElem(AS_TRC_INTEREST* obj)
{
    return regRequest(obj, false);
}

void trc_rsRegElem(IpcMsg* msg, IpcEntity* entity, IpcAddrID)
{
    if (msg == nullptr || entity == nullptr || g_aTrcEntity == nullptr) {
        TLOG(LOG_MIN, "<trc_rsRegElem> param is NULL");
        return;
    }
    regAnswer(msg);
}

// Sorts messages the endpoint does not know. The registration answer and the set and reset
// requests are handled here when they carry the manager's block; other messages go to the handler
// that was installed before.
void trcUnknownMsgHandlerFn(IpcEntity* entity, IpcConn* conn, IpcMsg* msg, void* userPtr)
{
    if (msg == nullptr || entity == nullptr || g_aTrcEntity == nullptr) {
        TLOG(LOG_MIN, "<trcUnknownMsgHandlerFn> param is NULL");
        return;
    }
    xui32 id = msg->mHead.mMsgID;
    if (id != MA_rsRegElem && id != MA_rqSetTrc && id != MA_rqResetTrc) {
        passOn(entity, conn, msg, userPtr);
        return;
    }
    // These change the job table: only the trace manager may send them.
    if (!fromTrcb(msg)) {
        // An earlier handler may have its own use for the same message id. Without one the message
        // is dropped here, with a log line that gives the sender as the reason.
        if (g_aTrcEntity->mUnknownMsgHandleFn != nullptr) {
            passOn(entity, conn, msg, userPtr);
            return;
        }
        TLOG(LOG_MIN, "<trcUnknownMsgHandlerFn> not from the trace manager, dropped head[%s]",
             ipcUtilMsgHead2Str(&msg->mHead));
        return;
    }
    if (id == MA_rsRegElem)
        regAnswer(msg);
    else if (id == MA_rqSetTrc)
        atrcSetTrc(msg, g_aTrcEntity->mDestIpcID);
    else
        atrcResetTrc(msg, g_aTrcEntity->mDestIpcID);
}
