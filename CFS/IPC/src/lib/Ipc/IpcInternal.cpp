// Dispatch, the built-in application handler, the registrations with the
// manager and the connection utilities.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcInternal.h"
#include "CFS/IPC/Ipc/IpcUtil.h"

static const char* const kSrc = "IpcInternal.cpp";

IpcMsgHandler g_AppInternalMsgTable[] = {
    {"IpcInternalResRdmChn", IPC_MSG_ID_RES_RDM_CHN, ipcInternalHandleIpcInternalResRdmChn, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

void IpcMsg::mMsgHandle(IpcEntity* entity, IpcConn* conn)
{
    IpcMsg* msg = this;
    if (entity == nullptr || conn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcMsg::mMsgHandle> Invalid NULL Input");
        return;
    }
    // Internal control messages reach their handlers through the table
    // until the internal-message stage is in place.
    xui32          id = msg->mHead.mMsgID;
    IpcMsgHandler* h = nullptr;
    if (entity->mFindMsgHandleFnFromHandleArray(id, &h)) {
        if (h->mMsgHandleFn == nullptr) {
            if (ULOG_ON(LOG_MIN, MOD_LIBIPCA))
                ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcMsg::mMsgHandle> recv header(%s) conn(%s) msghandler = NULL",
                     ipcUtilMsgHead2Str(&msg->mHead), conn->mPrintInfo());
            return;
        }
        if (ULOG_ON(LOG_INFO, MOD_LIBIPCA))
            ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "<IpcMsg::mMsgHandle> recv header(%s) conn(%s) CB(%x)",
                 ipcUtilMsgHead2Str(&msg->mHead), conn->mPrintInfo(), (unsigned)(uintptr_t)h->mMsgHandleFn);
        h->mMsgHandleFn(entity, conn, msg, h->mUserPtr);
        return;
    }
    if (entity->mUnknownMsgHandleFn != nullptr) {
        if (ULOG_ON(LOG_INFO, MOD_LIBIPCA))
            ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "<IpcMsg::mMsgHandle> recv unknown msg header(%s) conn(%s)",
                 ipcUtilMsgHead2Str(&msg->mHead), conn->mPrintInfo());
        entity->mUnknownMsgHandleFn(entity, conn, msg, entity->mUserPtr);
        return;
    }
    ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mEntity->mMsgHandlerHash->lookup(0x%08x) Fail. err(%s)", id, errorData.string);
}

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
    IpcInternalResRdmChnType res;
    memcpy(&res, msg->mBody, sizeof(res));
    ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<ipcInternalHandleIpcInternalResRdmChn> rmd_ch(%d) tmr(%d)", (int)res.mRdmChID,
         (int)res.mTmrID);
    // The id names a resend timer of ours; until requests are sent there is
    // none, and a peer's number must not cancel an unrelated timer.
    if (res.mIsOK == 0) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalHandleIpcInternalResRdmChn> Register RDM channel(%d) Fail",
             (int)res.mRdmChID);
        return;
    }
    ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "<ipcInternalHandleIpcInternalResRdmChn> Register RDM channel(%d) OK",
         (int)res.mRdmChID);
    if (res.mRdmChID >= entity->mRdmConnMaxNum) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalHandleIpcInternalResRdmChn> Invalid rdm ch_id (%d)",
             (int)res.mRdmChID);
        return;
    }
    // The relay count follows the links alone; an answer only marks the
    // channel registered.
    entity->mRegRdmInfoOK[res.mRdmChID] = uTrue;
    entity->mApplyInitComplete("<ipcInternalHandleIpcInternalResRdmChn>");
    ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "<ipcInternalHandleIpcInternalResRdmChn> end");
}

Boolean ipcInternalSendIpcInternalReqRdmChn(IpcEntity*, IpcConn*)
{
    return uTrue;
}

Boolean ipcInternalSendMyRdmChnInfo(IpcEntity*)
{
    return uTrue;
}

Boolean ipcInternalSendCtlRegHostStatNotify(IpcEntity*)
{
    return uTrue;
}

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

IpcConnState ipcUtilBkCTCPSt2IpcSt(BkCTCPState state)
{
    if (state >= bkCTCPStateINIT && state <= bkCTCPStateFDMAX)
        return (IpcConnState)state;
    ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilSkTCPSt2IpcSt> Invalid SkTCPState(%d)", (int)state);
    return IpcConnState_INIT;
}

Boolean ipcUtilIsForLoopBack(IpcEntity* entity, IpcConn* conn, IpcMsg* msg)
{
    if (entity == nullptr || msg == nullptr || entity->mLoopConn == nullptr)
        return uFalse;
    if (conn != nullptr)
        return conn == entity->mLoopConn ? uTrue : uFalse;
    IpcAddrID d = msg->mHead.mDestID;
    if (d.mGetChoice() != IpcAddrChoice_Physical)
        return uFalse;
    xui8 host = d.mGetHostID();
    if (host != IPC_HOST_LOCAL && host != entity->mMyPhID.mGetHostID())
        return uFalse;
    if (d.mGetBlkID() != entity->mMyPhID.mGetBlkID() || d.mGetInstID() != entity->mMyPhID.mGetInstID())
        return uFalse;
    if (ULOG_ON(LOG_INFO, MOD_LIBIPCA)) {
        xc8 a[IPC_ADDR_STR_SIZE], b[IPC_ADDR_STR_SIZE], c[IPC_ADDR_STR_SIZE];
        IpcPhysicalID pd;
        pd.value = d.value;
        ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "<ipcUtilIsNeedLoopBack> Loop Back my(%s) dest(%s) ph_dest(%s)",
             ipcUtilPhAddID2Str(entity->mMyPhID, a), ipcUtilAddrID2Str(d, b), ipcUtilPhAddID2Str(pd, c));
    }
    return uTrue;
}

IpcConn* IpcConn::sGetConnByMsgHead(IpcEntity* entity, IpcMsgHead* head)
{
    if (entity == nullptr || head == nullptr)
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::sGetConnByMsgHead> Invalid NULL Input");
    return nullptr;
}
