// Dispatch, the internal control stage, the built-in application handler
// and the control messages exchanged with the manager.
#include <cstring>
#include <vector>

#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcInternal.h"
#include "CFS/IPC/Ipc/IpcShm.h"
#include "CFS/IPC/Ipc/IpcUtil.h"

// Routes each received message to its consumer and runs the request and answer traffic between a
// process and its manager. Dispatch tries the control stage first, then the entity's handler
// table, then its fallback for unknown ids. Relay channel registration is a loop: a request goes
// out carrying the id of its own re-send timer, and the answer names that id so the timer can be
// stopped. The two timer tables record which timers belong to which entity and must be emptied for
// an entity before it goes away. Most senders share one static buffer, so a message built there
// lasts only until the next one is started.
static const char* const kSrc = "IpcInternal.cpp";

// Walked until an entry whose mMsgName is null, so the closing row must stay last and each real
// entry needs a non-null name.
IpcMsgHandler g_AppInternalMsgTable[] = {
    {"IpcInternalResRdmChn", IPC_MSG_ID_RES_RDM_CHN, ipcInternalHandleIpcInternalResRdmChn, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

// Offers the message to one consumer after another and stops at the first that takes it. A
// negative id that ipcInternalMsgHandle does not consume goes on to the table lookup; the
// registration answer reaches ipcInternalHandleIpcInternalResRdmChn this way, because the control
// stage has no case for it.
void IpcMsg::mMsgHandle(IpcEntity* entity, IpcConn* conn)
{
    IpcMsg* msg = this;
    if (entity == nullptr || conn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcMsg::mMsgHandle> Invalid NULL Input");
        return;
    }
    xui32 id = msg->mHead.mMsgID;
    // Control ids are negative; an application id never enters the stage.
    if ((xi32)id < 0 && ipcInternalMsgHandle(entity, conn, msg)) {
        ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "<IpcMsg::mMsgHandle> internal message handled msg(0x%x)", id);
        return;
    }
    IpcMsgHandler* h = nullptr;
    if (entity->mFindMsgHandleFnFromHandleArray(id, &h)) {
        // An id registered with a null function ends here with a log line; it is not passed on to
        // mUnknownMsgHandleFn, which sees only ids missing from the table.
        if (h->mMsgHandleFn == nullptr) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcMsg::mMsgHandle> recv header(%s) conn(%s) msghandler = NULL",
                 ipcUtilMsgHead2Str(&msg->mHead), conn->mPrintInfo());
            return;
        }
        ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "<IpcMsg::mMsgHandle> recv header(%s) conn(%s) CB(%x)",
             ipcUtilMsgHead2Str(&msg->mHead), conn->mPrintInfo(), (unsigned)(uintptr_t)h->mMsgHandleFn);
        h->mMsgHandleFn(entity, conn, msg, h->mUserPtr);
        return;
    }
    // The fallback gets the entity's own mUserPtr, whereas a table handler gets the pointer stored
    // in its table entry.
    if (entity->mUnknownMsgHandleFn != nullptr) {
        ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "<IpcMsg::mMsgHandle> recv unknown msg header(%s) conn(%s)",
             ipcUtilMsgHead2Str(&msg->mHead), conn->mPrintInfo());
        entity->mUnknownMsgHandleFn(entity, conn, msg, entity->mUserPtr);
        return;
    }
    ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mEntity->mMsgHandlerHash->lookup(0x%08x) Fail. err(%s)", id, errorData.string);
}

// Registers the built-in handlers in the entity's table, where mMsgHandle looks them up like any
// application handler. It stops at the first entry that cannot be set, and entries set before that
// one stay registered.
Boolean ipcInternalAddInternalAppMsgHandler(IpcEntity* entity)
{
    if (entity == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalAddInteranlAppMsgHandler> Invalid NULL Input");
        return uFalse;
    }
    for (IpcMsgHandler* e = g_AppInternalMsgTable; e->mMsgName != nullptr; e++) {
        if (entity->mMsgHandlerArray->mSet(e) == nullptr) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc,
                 "<ipcInternalAddInternalAppMsgHandler> entity->mMsgHandlerArray->mSet(0x%x) name(%s) Fail. err (%s)",
                 e->mMsgID, e->mMsgName, errorData.string);
            return uFalse;
        }
        ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "<ipcInternalAddInternalAppMsgHandler> mMsgHandlerArray->mSet(0x%x) OK, msg(%s)",
             e->mMsgID, e->mMsgName[0] != '\0' ? e->mMsgName : "NULL");
    }
    return uTrue;
}

// --- Timers this module armed ---------------------------------------------------
// A -7 names a timer by id; only an id found here is ours to cancel, so a
// peer can never stop an unrelated timer of the process.

namespace {

// One slot of a timer table. A slot with mTmID 0 is free and may be reused, so code that walks a
// table has to skip or reject id 0.
struct ArmedTmr {
    IpcEntity* mEntity;
    xui32      mTmID;
    xui32      mKey;   // the relay channel a request is about
};

// One entry per outstanding request: a process may have a re-send running
// for every relay of its configuration at once, so the tables grow rather
// than drop a re-send.
std::vector<ArmedTmr> sRdmTmr;
// Retries of the host state notification. They are armed without a key, so mKey stays 0 here and
// entries are found by entity or timer id only.
std::vector<ArmedTmr> sHostTmr;

// Fills the first free slot and grows the table only if there is none. With ids 5, 0, 9 in the
// table, adding 12 gives 5, 12, 9 and the size stays 3; adding 13 after that appends a fourth
// slot. It does not look for an older entry with the same key, so the caller runs armedCancelKey
// first where that matters.
Boolean armedAdd(std::vector<ArmedTmr>& tbl, IpcEntity* e, xui32 id, xui32 key = 0)
{
    for (ArmedTmr& t : tbl) {
        if (t.mTmID == 0) {
            t = {e, id, key};
            return uTrue;
        }
    }
    tbl.push_back({e, id, key});
    return uTrue;
}

// A newer request about the same thing replaces the one still re-sent.
void armedCancelKey(std::vector<ArmedTmr>& tbl, IpcEntity* e, xui32 key)
{
    for (ArmedTmr& t : tbl) {
        // The entity is compared as well as the key, since two entities in one process can each
        // have a request about the same channel number.
        if (t.mTmID != 0 && t.mEntity == e && t.mKey == key) {
            // The cancel has to come before the slot is cleared, because the slot holds the id.
            bkTTmCancel(t.mTmID);
            t = {nullptr, 0, 0};
        }
    }
}

// Gives up ownership of a timer without cancelling it: the slot is cleared and uTrue tells the
// caller the id was ours. The answer handler then cancels the timer itself, while the one-shot
// host retry needs no cancel.
Boolean armedTake(std::vector<ArmedTmr>& tbl, IpcEntity* e, xui32 id)
{
    // Zero marks a free slot, and both places that arm a timer treat id 0 as a failed set, so it
    // can never name an armed timer.
    if (id == 0)
        return uFalse;
    for (ArmedTmr& t : tbl) {
        if (t.mTmID == id && t.mEntity == e) {
            t = {nullptr, 0, 0};
            return uTrue;
        }
    }
    return uFalse;
}

// Cleared slots stay in the vector for armedAdd to reuse, and slots of other entities are not
// touched.
void armedCancelAll(std::vector<ArmedTmr>& tbl, IpcEntity* e)
{
    for (ArmedTmr& t : tbl) {
        if (t.mTmID != 0 && t.mEntity == e) {
            bkTTmCancel(t.mTmID);
            t = {nullptr, 0, 0};
        }
    }
}

// The manager link as it is now: a send that failed may have run the close
// sequence, which clears it.
const char* smConnText(IpcEntity* entity)
{
    return entity->mSmConn != nullptr ? entity->mSmConn->mPrintInfo() : "closed";
}

// Requests -6, -8, -9 and -15 are built here and sent at once.
alignas(8) xc8 sbuff[128];

// Starts a new message in the shared buffer and wipes whatever was built there before. Callers
// must finish with one message before starting the next and must not keep the pointer.
IpcMsg* sbuffMsg()
{
    // Header and body fields that a sender does not set go out as zero; the host state
    // notification relies on this for its whole body.
    memset(sbuff, 0, sizeof(sbuff));
    return reinterpret_cast<IpcMsg*>(sbuff);
}

// A small message on the stack: header and a body of N bytes.
template <xui32 N>
struct SmallMsg {
    // The header must stay first with the body right behind it, because mMsg() reinterprets the
    // whole struct as an IpcMsg.
    IpcMsgHead mHead;
    xc8        mBody[N];
    IpcMsg*    mMsg() { return reinterpret_cast<IpcMsg*>(this); }
};

} // namespace

// Armed timers carry the entity as their user pointer, and the callbacks use it without further
// checks. This must therefore run before the entity is destroyed.
void ipcInternalForgetEntity(IpcEntity* entity)
{
    armedCancelAll(sRdmTmr, entity);
    armedCancelAll(sHostTmr, entity);
}

// Drops only the registration re-sends. The host state retry is left running, because it exists to
// wait for the manager link to come back.
void ipcInternalForgetSmRequests(IpcEntity* entity)
{
    armedCancelAll(sRdmTmr, entity);
}

// Counts the registration requests of this entity that still have a re-send timer armed, skipping
// free slots and other entities.
xui32 ipcInternalArmedRdmChnNum(IpcEntity* entity)
{
    xui32 n = 0;
    for (const ArmedTmr& t : sRdmTmr)
        if (t.mTmID != 0 && t.mEntity == entity)
            n++;
    return n;
}

// Takes the manager's answer to a channel registration. The re-send timer is stopped before the
// result is looked at, so a refusal also ends the re-sending. Only an accepted answer with a valid
// channel number marks the channel registered.
void ipcInternalHandleIpcInternalResRdmChn(IpcEntity* entity, IpcConn* conn, IpcMsg* msg, void*)
{
    if (entity == nullptr || conn == nullptr || msg == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalHandleIpcInternalResRdmChn> Invalid NULL Input");
        return;
    }
    // A body too short for its type was left unconverted: not an answer.
    if (msg->mHead.mBodyLen < sizeof(IpcInternalResRdmChnType)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalHandleIpcInternalResRdmChn> short body(%u)", msg->mHead.mBodyLen);
        return;
    }
    // Copied into a local so the fields are read without depending on the alignment of the message
    // body.
    IpcInternalResRdmChnType res;
    memcpy(&res, msg->mBody, sizeof(res));
    ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<ipcInternalHandleIpcInternalResRdmChn> rmd_ch(%d) tmr(%d)", (int)res.mRdmChID,
         (int)res.mTmrID);
    // An id that is not one of our resend timers is left alone; the answer
    // still counts, as a cancel of an unknown id would have succeeded.
    if (armedTake(sRdmTmr, entity, res.mTmrID) && bkTTmCancel(res.mTmrID) != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalHandleIpcInternalResRdmChn> skPTmCancel(%d) Fail", (int)res.mTmrID);
        return;
    }
    if (res.mIsOK == 0) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalHandleIpcInternalResRdmChn> Register RDM channel(%d) Fail",
             (int)res.mRdmChID);
        return;
    }
    ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "<ipcInternalHandleIpcInternalResRdmChn> Register RDM channel(%d) OK",
         (int)res.mRdmChID);
    // The channel number comes from the message and indexes mRegRdmInfoOK, so it is checked
    // against both the entity's own limit and the fixed maximum.
    if (res.mRdmChID >= entity->mRdmConnMaxNum || res.mRdmChID >= IPC_RDM_CH_MAX) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalHandleIpcInternalResRdmChn> Invalid rdm ch_id (%d)",
             (int)res.mRdmChID);
        return;
    }
    // The relay count follows the links alone; an answer only marks the
    // channel registered.
    entity->mRegRdmInfoOK[res.mRdmChID] = uTrue;
    // Called after the flag is set, so that it runs with this channel already counted as
    // registered.
    entity->mApplyInitComplete("<ipcInternalHandleIpcInternalResRdmChn>");
    ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "<ipcInternalHandleIpcInternalResRdmChn> end");
}

// Asks the manager to register the relay channel behind conn and arms a re-send. The steps depend
// on each other: the message is built, an older re-send for the same channel is cancelled, the new
// timer is armed, and only then is the request sent, since its body must carry the new timer's id.
Boolean ipcInternalSendIpcInternalReqRdmChn(IpcEntity* entity, IpcConn* conn)
{
    if (entity == nullptr || conn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalSendIpcInternalReqRdmChn> Invalid NULL Input");
        return uFalse;
    }
    if (entity->mSmConn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalSendIpcInternalReqRdmChn> mSmConn is NULL");
        return uFalse;
    }
    if (entity->mSmConn->mGetState() != IpcConnState_CONNECTED) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalSendIpcInternalReqRdmChn> mSmConn is Not Active (%s)",
             ipcUtilConnState2Str(entity->mSmConn->mGetState()));
        return uFalse;
    }
    IpcMsg* m = sbuffMsg();
    m->mHead.mMsgID = IPC_MSG_ID_REQ_RDM_CHN;
    m->mHead.mSrcID.value = entity->mMyPhID.value;
    m->mHead.mDestID.value = conn->mPhID.value;
    m->mHead.mBodyLen = sizeof(IpcInternalReqRdmChnType);
    IpcInternalReqRdmChnType req{};
    req.mAppPhID = entity->mMyPhID;
    req.mRdmChID = conn->mPhID.mGetInstID();
    req.mState = (xui32)conn->mGetState();
    // This first copy is what the timer is armed with. Its mTmrID is still 0, as the id is not
    // known until bkTTmSet returns; the re-send callback fills it in from the timer.
    memcpy(m->mBody, &req, sizeof(req));
    const xui32 len = IPC_MSG_HEAD_LEN + sizeof(req);

    armedCancelKey(sRdmTmr, entity, req.mRdmChID);
    xui32 tmID = 0;
    // A failed set does not stop the request. It goes out once with timer id 0, which armedTake
    // never matches, so an answer returning that 0 is still accepted.
    if (bkTTmSet(IPC_RDM_CHN_RETRANS_MS, 0, ipcInternalRetransIpcInternalReqRdmChn, entity, &tmID, m, (xui16)len,
                 TTM_100Msec, 0) != bkRtn_SUCCESS ||
        tmID == 0) {
        tmID = 0;
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalSendIpcInternalReqRdmChn> skPTmSet(%d) Fail",
             (int)IPC_RDM_CHN_RETRANS_MS);
    } else {
        armedAdd(sRdmTmr, entity, tmID, req.mRdmChID);
    }
    // The link is checked again because it may be gone since the test at the top. If the timer was
    // armed, its callback sends the request once the link is connected, so this is reported as
    // success.
    if (entity->mSmConn == nullptr) {
        ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "Send Later IpcInternalReqRdmChn for rdm(%d)", (int)req.mRdmChID);
        return uTrue;
    }
    // Second copy of the body, now with the timer id that the answer is expected to name.
    req.mTmrID = tmID;
    memcpy(m->mBody, &req, sizeof(req));
    // The timer is not cancelled on this path. The log text comes from smConnText because the
    // failed send may have cleared mSmConn.
    if (!entity->mSmConn->mSend(sbuff, len)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc,
             "<ipcInternalSendIpcInternalReqRdmChn> entity->mSmConn->mSend(0x%x,%d) Fail. conn(%s)",
             IPC_MSG_ID_REQ_RDM_CHN, (int)len, smConnText(entity));
        return uFalse;
    }
    if (ULOG_ON(LOG_INFO, MOD_LIBIPCA)) {
        xc8 a[IPC_ADDR_STR_SIZE];
        ULOG(LOG_INFO, MOD_LIBIPCA, kSrc,
             "<ipcInternalSendIpcInternalReqRdmChn> entity->mSmConn->mSend(0x%x,%d) OK. app(%s) rch(%d) st(%s)",
             IPC_MSG_ID_REQ_RDM_CHN, (int)len, ipcUtilPhAddID2Str(req.mAppPhID, a), (int)req.mRdmChID,
             ipcUtilConnState2Str((IpcConnState)req.mState));
    }
    ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "<ipcInternalSendIpcInternalReqRdmChn> end");
    return uTrue;
}

// Registers every relay connection in use, one request each. The first failure ends the walk, and
// requests already sent keep their own timers.
Boolean ipcInternalSendMyRdmChnInfo(IpcEntity* entity)
{
    if (entity == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalSendMyRdmChnInfo> Invalid NULL Input");
        return uFalse;
    }
    IpcConnPtrArray* arr = entity->mRdmConnArray;
    // Without a relay array there is nothing to register, which counts as success.
    if (arr == nullptr)
        return uTrue;
    ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "<ipcInternalSendMyRdmChnInfo> mRdmConnArray hold(%d) maxEleId(%d)",
         (int)arr->mHoldNum, (int)arr->mMaxEleId);
    // mMaxEleId is an exclusive upper bound and the array may have holes. With mMaxEleId 4 and
    // slot 1 unused, requests go out for slots 0, 2 and 3. The second bound keeps the index inside
    // the array's capacity.
    for (xui32 i = 0; i < arr->mMaxEleId && i < arr->mMaxEleNum; i++) {
        IpcConnPtrArrayEle* e = arr->mArray[i];
        if (e == nullptr || !e->mIsUsed || e->mObj == nullptr)
            continue;
        if (!ipcInternalSendIpcInternalReqRdmChn(entity, e->mObj)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalSendMyRdmChnInfo> ipcInternalSendIpcInternalReqRdmChn() Fail. idx(%d)",
                 (int)i);
            return uFalse;
        }
    }
    ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "<ipcInternalSendMyRdmChnInfo> end");
    return uTrue;
}

// Sends an unanswered registration request again from the message held by the timer. After the
// argument check it returns uTrue whether or not the send worked, so the timer goes on until the
// answer, a newer request for the channel or one of the forget functions cancels it.
Boolean ipcInternalRetransIpcInternalReqRdmChn(BkTTm* ttm)
{
    if (ttm == nullptr || ttm->mUserPtr == nullptr || ttm->mArg == nullptr ||
        ttm->mArgSize < IPC_MSG_HEAD_LEN + sizeof(IpcInternalReqRdmChnType))
        return uFalse;
    IpcEntity* entity = static_cast<IpcEntity*>(ttm->mUserPtr);
    // A missing or unconnected link only skips this round; the request stays armed for the next
    // one.
    if (entity->mSmConn == nullptr || entity->mSmConn->mGetState() != IpcConnState_CONNECTED)
        return uTrue;
    xc8*                      copy = static_cast<xc8*>(ttm->mArg);
    IpcInternalReqRdmChnType  req;
    const xui32               len = IPC_MSG_HEAD_LEN + sizeof(req);
    memcpy(&req, copy + IPC_MSG_HEAD_LEN, sizeof(req));
    // The message was armed before its timer id existed, so the id is written in here. Without it
    // the answer could not name the timer to stop.
    req.mTmrID = ttm->mTmID;
    memcpy(copy + IPC_MSG_HEAD_LEN, &req, sizeof(req));
    if (entity->mSmConn->mSend(copy, len)) {
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc,
             "<ipcInternalRetransmitIpcInternalReqRdmChn> entity->mSmConn->mSend(0x%x,%d) OK. rdmCh(%d)",
             IPC_MSG_ID_REQ_RDM_CHN, (int)len, (int)req.mRdmChID);
        ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "<ipcInternalRetransIpcInternalReqRdmChn> end");
    } else {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc,
             "<ipcInternalRetransmitIpcInternalReqRdmChn> entity->mSmConn->mSend(0x%x,%d) Fail. conn(%s)",
             IPC_MSG_ID_REQ_RDM_CHN, (int)len, smConnText(entity));
    }
    return uTrue;
}

// Tells the manager that this process wants host states, or arms a retry if the link is not up.
// uTrue therefore means either sent or scheduled, and a caller cannot tell the two apart.
Boolean ipcInternalSendCtlRegHostStatNotify(IpcEntity* entity)
{
    if (entity == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcInternalSendCtlRegHostStatNotify : get SmConn Info fail");
        return uFalse;
    }
    // A link that is gone counts as down: the retry keeps going until the
    // manager is back.
    IpcConn*       sm = entity->mSmConn;
    BkCTCPConnInfo info;
    // Preset so that an absent link skips the send branch and falls through to the retry below.
    info.mState = bkCTCPStateCLOSE;
    // Only a TCP link can be asked for its state. Another kind of link, or a failed query, returns
    // uFalse and arms no retry.
    if (sm != nullptr && (sm->mGetChoice() != IpcConnChoice_TCP || sm->uc.mTCP == nullptr ||
                          bkCTCPConnGetInfo(sm->uc.mTCP, &info) != bkRtn_SUCCESS)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcInternalSendCtlRegHostStatNotify : get SmConn Info fail");
        return uFalse;
    }
    if (sm != nullptr && info.mState == bkCTCPStateCONNECTED) {
        // Sent now: a retry still pending would send it twice.
        armedCancelAll(sHostTmr, entity);
        IpcMsg* m = sbuffMsg();
        m->mHead.mMsgID = IPC_MSG_ID_CTL_HOST_STATE_NTFY;
        m->mHead.mSrcID.value = entity->mMyPhID.value;
        m->mHead.mDestID.value = sm->mPhID.value;
        m->mHead.mDestID.mSetRdmID(IPC_RDM_NOTSPEC);
        // Only the length is set; the body itself keeps the zeros from sbuffMsg.
        m->mHead.mBodyLen = sizeof(IpcInternalCtlRegHostStateNotifyType);
        xc8 a[IPC_ADDR_STR_SIZE];
        // The entity's mSend reports failure as a negative number, unlike mSend on a connection,
        // which is tested as a Boolean.
        if (entity->mSend(m, sm) < 0) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc,
                 "<ipcInternalSendCtlRegHostStatNotify> ipcAppSend(_IPC_MSG_ID_CTL_HOST_STATE_NTFY_) to (%s) Fail. Err(%u:%s)",
                 ipcUtilAddrID2Str(m->mHead.mDestID, a), (unsigned)ipcRtn_BADVAL, ipcRtn2Str(ipcRtn_BADVAL));
            return uFalse;
        }
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc,
             "<ipcInternalSendCtlRegHostStatNotify> ipcAppSend(_IPC_MSG_ID_CTL_HOST_STATE_NTFY_) to (%s) OK",
             ipcUtilAddrID2Str(m->mHead.mDestID, a));
        return uTrue;
    }
    xui32 tmID = 0;
    // The retry carries no message, only the entity; the callback runs the whole function again
    // and builds the message when the link is up.
    if (bkTTmSet(IPC_HOST_STATE_RETRY_MS, 1, ipcInternalPtmHandlFn_SendCtlRegHostStateNtfy, entity, &tmID, nullptr, 0,
                 TTM_100Msec, 0) != bkRtn_SUCCESS ||
        tmID == 0 || !armedAdd(sHostTmr, entity, tmID)) {
        // A timer missing from sHostTmr could not be found by armedCancelAll later, so it must not
        // be left running.
        if (tmID != 0)
            bkTTmCancel(tmID);
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalSendCtlRegHostStatNotify> skPTmSet(%d) Fail for smConn state is (%s)",
             (int)IPC_HOST_STATE_RETRY_MS, bkCTCPState2Str(info.mState, nullptr));
        return uFalse;
    }
    ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<ipcInternalSendCtlRegHostStatNotify> skPTmSet(%d) OK for smConn state is (%s)",
         (int)IPC_HOST_STATE_RETRY_MS, bkCTCPState2Str(info.mState, nullptr));
    return uTrue;
}

// Closes the retry loop: each firing calls the sender again, which either sends the notification
// or arms a fresh one-shot timer.
Boolean ipcInternalPtmHandlFn_SendCtlRegHostStateNtfy(BkTTm* ttm)
{
    IpcEntity* entity = ttm != nullptr ? static_cast<IpcEntity*>(ttm->mUserPtr) : nullptr;
    if (entity == nullptr)
        return uTrue;
    // One-shot: it is no longer ours to cancel.
    armedTake(sHostTmr, entity, ttm->mTmID);
    // Runs after the slot has been released. Otherwise the sender's armedCancelAll would try to
    // cancel the very timer that is firing.
    if (!ipcInternalSendCtlRegHostStatNotify(entity))
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc,
             "<ipcInternalPtmHandlFn_SendCtlRegHostStateNtfy> ipcInternalSendCtlRegHostStatNotify() Fail");
    return uTrue;
}

// Applies log settings sent as text and answers with the result of uLogSet. The pointers are not
// checked here, so it relies on ipcInternalMsgHandle having done that and having confirmed the
// sender. Malformed text is dropped without an answer.
Boolean ipcInternalSetLog(IpcEntity* entity, IpcConn* conn, IpcMsg* msg)
{
    xui32 blen = msg->mHead.mBodyLen;
    if (blen == 0) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ipcInternalSetLog: invalid bodylen=%d", (int)blen);
        return uFalse;
    }
    // The text must end inside the body and fit uLogSet's working copy.
    xui32 scan = blen < IPC_SET_LOG_TEXT_MAX + 1 ? blen : IPC_SET_LOG_TEXT_MAX + 1;
    // The length test comes first, so memchr never runs on a body longer than a message can hold.
    // With a body of 10 bytes all 10 are searched for the terminator; with a long body the search
    // stops after IPC_SET_LOG_TEXT_MAX + 1 bytes, so a text of exactly the maximum length still
    // passes.
    if (blen > IPC_MSG_BODY_MAX || memchr(msg->mBody, '\0', scan) == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalSetLog> bad text body len(%u), dropped", blen);
        return uTrue;
    }
    Boolean       rc = uLogSet(msg->mBody, nullptr);
    SmallMsg<4>   ans;
    // Starts from the request's header so that fields not set below carry over into the answer;
    // id, addresses and body length are then replaced.
    ans.mHead = msg->mHead;
    ans.mHead.mMsgID = IPC_MSG_ID_RES_SET_LOG;
    ans.mHead.mSrcID.value = entity->mMyPhID.value;
    ans.mHead.mDestID = msg->mHead.mSrcID;
    ans.mHead.mBodyLen = 4;
    xui32 result = (xui32)rc;
    memcpy(ans.mBody, &result, 4);
    // A lost answer is only logged. The settings have already been applied, and the return value
    // stays that of uLogSet.
    if (entity->mSend(ans.mMsg(), conn) < 0)
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalSetLog> ipcAppSend (%s) Fail, Err(%u:%s)",
             ipcUtilMsgHead2Str(&msg->mHead), (unsigned)ipcRtn_BADVAL, ipcRtn2Str(ipcRtn_BADVAL));
    return rc;
}

static void ipcInternalNtfHostStateChange(IpcEntity* entity, IpcMsg* msg)
{
    if (msg->mHead.mBodyLen < sizeof(IpcInternalNtfHostStateChangeType)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalNtfHostStateChange> short body(%u), dropped", msg->mHead.mBodyLen);
        return;
    }
    IpcInternalNtfHostStateChangeType n;
    memcpy(&n, msg->mBody, sizeof(n));
    IpcHostState st = (IpcHostState)n.mHostState;
    // The callback is optional; without one the change is logged and goes no further.
    if (entity->mNotifyHostStateFn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalNtfHostStateChange> host(%d) st(%s) but cbFn is NULL",
             (int)n.mHostID, ipcUtilHostState2Str(st));
        return;
    }
    ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "<ipcInternalNtfHostStateChange> host(%d) st(%s)", (int)n.mHostID,
         ipcUtilHostState2Str(st));
    entity->mNotifyHostStateFn(entity, n.mHostID, st);
}

// Log settings and host states are the manager's to change: only its
// authenticated link is obeyed.
static Boolean sFromManager(IpcEntity* entity, IpcConn* conn, const char* who)
{
    // Both tests are needed: the pointer shows it is the manager link, and the state shows that
    // the link has finished connecting.
    if (conn == entity->mSmConn && conn->mGetState() == IpcConnState_CONNECTED)
        return uTrue;
    ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<%s> not from the manager link, dropped. conn(%s)", who, conn->mPrintInfo());
    return uFalse;
}

// Handles control messages ahead of the application's handlers. uTrue means the message is
// consumed and mMsgHandle stops; uFalse lets it continue to the handler table and the
// unknown-message fallback. A message refused by sFromManager returns uTrue, so the application
// never sees it.
Boolean ipcInternalMsgHandle(IpcEntity* entity, IpcConn* conn, IpcMsg* msg)
{
    if (entity == nullptr || conn == nullptr || msg == nullptr)
        return uFalse;
    switch (msg->mHead.mMsgID) {
    case IPC_MSG_ID_TRACE_RTE:
        return ipcInternalHandleTraceRoute(entity, conn, msg);
    case IPC_MSG_ID_REQ_SET_LOG:
        if (!sFromManager(entity, conn, "ipcInternalSetLog"))
            return uTrue;
        // An empty request is tested here because its return differs: uFalse passes it on to the
        // table lookup, while other set-log requests end in this stage.
        if (msg->mHead.mBodyLen == 0) {
            ULOG(LOG_CRIT, MOD_APP, kSrc, "ipcInternalSetLog: invalid bodylen=%d", 0);
            return uFalse;
        }
        // Consumed whatever uLogSet answered; the answer carries its result.
        ipcInternalSetLog(entity, conn, msg);
        return uTrue;
    case IPC_MSG_ID_HOST_STATE:
        if (!sFromManager(entity, conn, "ipcInternalNtfHostStateChange"))
            return uTrue;
        ipcInternalNtfHostStateChange(entity, msg);
        return uTrue;
    default:
        return uFalse;
    }
}

// Timer entry point that forwards to the entity. Returning uFalse stops the timer, which is the
// outcome when no entity is attached; otherwise the entity's own callback decides.
Boolean ipcInternalStatisticsReportCb(BkTTm* tm)
{
    ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "<ipcInternalStatisticsReportCb> begin");
    IpcEntity* entity = tm != nullptr ? static_cast<IpcEntity*>(tm->mUserPtr) : nullptr;
    if (entity == nullptr) {
        ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "<ipcInternalStatisticsReportCb> Entity NULL, stop timer!!!");
        return uFalse;
    }
    return entity->mStatisticsReportCb(tm);
}

// --- Relay-role senders ---------------------------------------------------------

Boolean ipcInternalSendIpcInternalCtlSetRemRdm(IpcEntity* entity, IpcConn* conn, xui32 sysID, xui8 instID)
{
    ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "<ipcInternalSendIpcInternalCtlSetRemRdm> begin");
    if (entity == nullptr || conn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalSendIpcInternalCtlSetRemRdm> Invalid NULL");
        return uFalse;
    }
    // The lookup only proves that the host is known in shared memory; the entry it finds is not
    // used for the message.
    IpcHostInfo* h = nullptr;
    if (entity->mShm == nullptr || entity->mShm->mShmHostInfoArray == nullptr ||
        !entity->mShm->mShmHostInfoArray->mFind(sysID, &h)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalSendIpcInternalCtlSetRemRdm> mShmHostInfoArray->mFind(%d) Fail. err(%s)",
             (int)sysID, errorData.string);
        return uFalse;
    }
    IpcMsg* m = sbuffMsg();
    m->mHead.mMsgID = IPC_MSG_ID_CTL_SET_REM_RDM;
    m->mHead.mSrcID.value = entity->mMyPhID.value;
    m->mHead.mDestID.value = conn->mPhID.value;
    m->mHead.mDestID.mSetRdmID(IPC_RDM_NOTSPEC);
    m->mHead.mBodyLen = sizeof(IpcInternalCtlSetRemRdmType);
    // The host id travels as an xui8, so sysID must fit that type to arrive unchanged.
    IpcInternalCtlSetRemRdmType b{(xui8)sysID, instID};
    memcpy(m->mBody, &b, sizeof(b));
    xc8 a[IPC_ADDR_STR_SIZE];
    if (entity->mSend(m, conn) < 0) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc,
             "<ipcInternalSendIpcInternalCtlSetRemRdm> ipcAppSend(_IPC_MSG_ID_CTL_SET_REM_RDM_) to (%s) Fail. Err(%u:%s)",
             ipcUtilAddrID2Str(m->mHead.mDestID, a), (unsigned)ipcRtn_BADVAL, ipcRtn2Str(ipcRtn_BADVAL));
        return uFalse;
    }
    ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc,
         "<ipcInternalSendIpcInternalCtlSetRemRdm> ipcAppSend(_IPC_MSG_ID_CTL_SET_REM_RDM_) to (%s) OK, sys(%d) ch(%d)",
         ipcUtilAddrID2Str(m->mHead.mDestID, a), (int)b.mHostID, (int)b.mChID);
    ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "<ipcInternalSendIpcInternalCtlSetRemRdm> end");
    return uTrue;
}

// Reports the state of one relay link to the peer on conn. The two addresses have different roles:
// conn decides where the message goes, while phid names the relay host and channel that the body
// describes.
Boolean ipcIpcInternalNtfRemRdmState(IpcEntity* entity, IpcConn* conn, IpcPhysicalID phid, IpcConnState state)
{
    if (entity == nullptr || conn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcIpcInternalNtfRemRdmState> Invalid NULL Input");
        return uFalse;
    }
    IpcMsg* m = sbuffMsg();
    m->mHead.mMsgID = IPC_MSG_ID_NTF_REM_RDM;
    m->mHead.mSrcID.value = entity->mMyPhID.value;
    m->mHead.mDestID.value = conn->mPhID.value;
    m->mHead.mDestID.mSetRdmID(IPC_RDM_NOTSPEC);
    m->mHead.mBodyLen = sizeof(IpcInternalNtfRemRdmStateType);
    // Value-initialised so that members not assigned below are sent as zero.
    IpcInternalNtfRemRdmStateType b{};
    b.mHostID = phid.mGetHostID();
    b.mChID = phid.mGetInstID();
    b.mConnSt = (xui32)state;
    memcpy(m->mBody, &b, sizeof(b));
    xc8 a[IPC_ADDR_STR_SIZE];
    if (entity->mSend(m, conn) < 0) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcIpcInternalNtfRemRdmState> ipcAppSend(_IPC_MSG_ID_NTF_REM_RDM_STATE) to (%s) Fail",
             ipcUtilAddrID2Str(m->mHead.mDestID, a));
        return uFalse;
    }
    ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc,
         "<ipcIpcInternalNtfRemRdmState> ipcAppSend(_IPC_MSG_ID_NTF_REM_RDM_STATE) wt_s(%d) to (%s) body: sys=%d, ch=%d, st=%sOK",
         (int)phid.mGetHostID(), ipcUtilAddrID2Str(m->mHead.mDestID, a), (int)b.mHostID, (int)b.mChID,
         ipcUtilConnState2Str(state));
    ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "<ipcIpcInternalNtfRemRdmState> end");
    return uTrue;
}
