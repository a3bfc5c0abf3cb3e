/*
 * Carries agent messages over the IPC layer and watches whether the configured peers can be
 * reached. Setup resolves the peer list to addresses, then either creates an IPC entity itself or
 * waits for one to be handed in. A one-shot timer polls the peers and reports reachable ones
 * through the event callback, rearming itself while some are missing. Outgoing data goes through
 * one message buffer held in the object, and incoming messages reach the owner through the receive
 * callback with the sender's address converted.
 */
#include <cstdio>
#include <cstring>
#include <new>

#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcUtil.h"
#include "CFS/OAMA/ACom/OaIf.h"
#include "CFS/OAMA/ACom/OaUtil.h"

namespace {

constexpr const char* kSrc = "OaIfIpc";
// The first check runs soon after setup; as long as a peer is missing, later checks follow at the
// longer interval.
constexpr xui32       kFirstPollMs = 100;
constexpr xui32       kPollMs = 5000;
constexpr xui32       kSeqMax = 65535;

} // namespace

// Gives null for an id not listed here, so a caller must be ready for that before it uses the name
// as text.
const xc8* T_OAMAOaIfIpcMsgName(xi32 MsgId)
{
    switch ((xui32)MsgId) {
    case OAMA_rqRegMsg: return "OAMA_rqRegMsg";
    case OAMA_rqGenMsg: return "OAMA_rqGenMsg";
    case OAMA_rsRegMsg: return "OAMA_rsRegMsg";
    case OAMA_rsGenMsg: return "OAMA_rsGenMsg";
    case OAMA_nfRegMsg: return "OAMA_nfRegMsg";
    case OAMA_nfGenMsg: return "OAMA_nfGenMsg";
    default: return nullptr;
    }
}

// A constructor cannot return a code, so the outcome goes to mIsValid and, if given, to pRetCode.
// The owner must test one of them before it uses the object.
OaIfIpc::OaIfIpc(BkWorld* pBk, OaIfMgrCbInfo* pCbInfo, Boolean isInit, OaRtn* pRetCode)
    : mIsValid(uFalse), mBk(pBk), mIsInit(isInit), mIpc(nullptr), mMsg(), mMsgTable(), mIpcRdmId(IPC_RDM_NOTSPEC),
      mStatus(oaIfStatusDisconnected), mCbInfo(), mMakeSeqId(0), mMsgBodyMax(OA_IF_TX_BUFF_LEN), mMyBlkPhy(),
      mTimer(), mConnList()
{
    OaRtn rtn = oaRtnSuccess;
    if (oaIfNullCbArgs(kSrc, pBk, pCbInfo)) {
        rtn = oaRtnInvalidParm;
    } else {
        mCbInfo = *pCbInfo;
        mIsValid = uTrue;
    }
    if (pRetCode != nullptr)
        *pRetCode = rtn;
}

// mTerm is skipped when the status is already disconnected. Freeing the list again after mTerm
// does no harm, because mTerm resets the pointer to null.
OaIfIpc::~OaIfIpc()
{
    if (mStatus != oaIfStatusDisconnected)
        mTerm();
    delete[] mConnList.mConnId;
    mConnList = OaIfIpcConnList{};
}

OaRtn OaIfIpc::mInit(OaIfBlkInfo* pBlkInfo, OaIfConnList* pConnList)
{
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s()", "mInit");
    if (oaNullArg(kSrc, {{pBlkInfo, "pBlkInfo"}, {pConnList, "pConnList"}}))
        return oaRtnInvalidParm;
    OaRtn rtn = oaUtilBlkInfo2BlkPhy(pBlkInfo, &mMyBlkPhy, 255, 0);
    if (rtn != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "get my blkphy fail(%s)", oaUtilOaRtn2Str(rtn));
        return oaRtnFail;
    }
    // Frees the list of an earlier mInit, so a repeated call does not leak it.
    delete[] mConnList.mConnId;
    mConnList = OaIfIpcConnList{};
    if (pConnList->mConnNum > 0 && pConnList->mConnInfo != nullptr) {
        mConnList.mConnId = new (std::nothrow) OaConnId[pConnList->mConnNum];
        if (mConnList.mConnId == nullptr)
            return oaRtnAllocErr;
        for (xui32 i = 0; i < pConnList->mConnNum; i++) {
            OaIfConnInfo* ci = &pConnList->mConnInfo[i];
            OaConnId      id{};
            // Every collector is addressed on the own host.
            if (oaUtilBlkInfo2BlkPhy(&ci->mBlkInfo, &id, ci->mSysId, 0) != oaRtnSuccess) {
                ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "blkinfo[%u](name:%s) skipped", i, ci->mBlkInfo.mName);
                // A skipped entry leaves no hole, since mNum advances just for stored addresses.
                // With three entries and a bad second one, slots 0 and 1 are filled and mNum is 2.
                continue;
            }
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "blkinfo[%u](name:%s, id:%u, sysId:%u) connid(%s)", i,
                 ci->mBlkInfo.mName, ci->mBlkInfo.mInstId, ci->mSysId, oaUtilConnId2Str(&id));
            mConnList.mConnId[mConnList.mNum++] = id;
        }
    }
    // With mIsInit the object creates the IPC entity and later ends it. Otherwise it stays in the
    // init status, and sending is refused until mSetIpcEntity supplies an entity.
    if (mIsInit) {
        mSetMsgTable(&mMsgTable[0], const_cast<xc8*>("OAMA_rqGenMsg"), OAMA_rqGenMsg, sIpcMsgHandleFn);
        // No entry count is passed to ipcInit, so the table is closed with an empty entry.
        mSetMsgTable(&mMsgTable[1], nullptr, 0, nullptr);
        IpcRtn irtn = ipcInit(mBk, pBlkInfo->mName, (xInstID)pBlkInfo->mInstId, mMsgTable, this,
                              IpcEntityChoice_App, &mIpc);
        if (irtn != ipcRtn_SUCCESS) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "Ipc init fail(%s)", ipcRtn2Str(irtn));
            mIpc = nullptr;
            return oaRtnFail;
        }
        // Connected means here that the local IPC entity can be used. It says nothing about
        // whether a peer answers; the timer checks that.
        mSetStatus(oaIfStatusConnected);
        mSetTimer(uTrue, kFirstPollMs);
    } else {
        mSetStatus(oaIfStatusInit);
    }
    mMakeSeqId = 0;
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s()", "mInit");
    return oaRtnSuccess;
}

// Second half of the setup for an object that does not create its own entity. The entity stays the
// caller's property: mTerm drops the pointer without ending it.
OaRtn OaIfIpc::mSetIpcEntity(IpcEntity* pEntity)
{
    if (oaNullArg(kSrc, {{pEntity, "pEntity"}}))
        return oaRtnInvalidParm;
    if (mIsInit) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "invalid state");
        return oaRtnInvalidState;
    }
    mIpc = pEntity;
    // The status must change before the handler is registered, because mAddMsgId refuses to work
    // in any other status.
    mSetStatus(oaIfStatusConnected);
    mAddMsgId(const_cast<xc8*>(T_OAMAOaIfIpcMsgName((xi32)OAMA_rqGenMsg)), OAMA_rqGenMsg);
    mSetTimer(uTrue, kFirstPollMs);
    return oaRtnSuccess;
}

OaRtn OaIfIpc::mGetIpcEntity(IpcEntity** ppEntity)
{
    if (oaNullArg(kSrc, {{ppEntity, "ppEntity"}}))
        return oaRtnInvalidParm;
    if (mStatus != oaIfStatusConnected) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid ipc status(%s)", oaUtilOaIfStatus2Str(mStatus));
        return oaRtnInvalidState;
    }
    *ppEntity = mIpc;
    return oaRtnSuccess;
}

OaRtn OaIfIpc::mAddMsgId(xc8* pMsgName, xui32 msgId)
{
    if (oaNullArg(kSrc, {{pMsgName, "pMsgName"}}))
        return oaRtnInvalidParm;
    if (mStatus != oaIfStatusConnected) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid ipc status(%s)", oaUtilOaIfStatus2Str(mStatus));
        return oaRtnInvalidState;
    }
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg_name:%s, msg_id:0x%x", pMsgName, msgId);
    // Added ids share the one static handler, and the object travels along as user pointer so that
    // the handler can find its way back.
    IpcMsgHandler h{pMsgName, msgId, sIpcMsgHandleFn, this};
    IpcRtn        rtn = ipcRegMsgHandler(&h, mIpc);
    if (rtn != ipcRtn_SUCCESS) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "Ipc reg fail(%s)", ipcRtn2Str(rtn));
        return oaRtnFail;
    }
    return oaRtnSuccess;
}

// Fills the header in the object's own message, puts the body behind it and sends it. The buffer
// is shared by all sends, so the header and body of the previous message are overwritten.
OaRtn OaIfIpc::mSend(OaConnId* pConnId, xui32 msgId, xuc8* pBuff, xui32 buffLen)
{
    if (mStatus != oaIfStatusConnected) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid ipc status(%s)", oaUtilOaIfStatus2Str(mStatus));
        return oaRtnInvalidState;
    }
    if (pBuff == nullptr || pConnId == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pBuff=null)");
        return oaRtnInvalidParm;
    }
    if (buffLen == 0 || buffLen > mMsgBodyMax) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "invalid parameter(buffLen:%u, mMsgBodyMax:%u)", buffLen, mMsgBodyMax);
        return oaRtnInvalidParm;
    }
    IpcMsgHead&   h = mMsg.mHead;
    IpcPhysicalID dst{};
    oaUtilConnId2IpcId(pConnId, &dst);
    h.mMsgID = msgId == OA_IF_DEFAULT_MSG_ID ? OAMA_rqGenMsg : msgId;
    // Keeps the rdm bits already in the header and takes the lower 24 bits from the entity's own
    // address. With rdm 15 and own address 0x00030C00 the result is 0x0F030C00.
    h.mSrcID.value = (h.mSrcID.value & 0x0F000000u) | (mIpc->mMyPhID.value & 0x00FFFFFFu);
    h.mSrcID.mSetChoice(IpcAddrChoice_Physical);
    h.mDestID.value = dst.value;
    // ipcSend receives the address of mIpcRdmId, so the value used here is whatever the member
    // holds after the previous send.
    h.mDestID.mSetRdmID((xui8)(mIpcRdmId & 0xF));
    h.mDestID.mSetChoice(IpcAddrChoice_Physical);
    // Remembered so that a failed send can put the counter back and the next attempt uses the same
    // sequence number, leaving no gap.
    xui32 before = mMakeSeqId;
    h.mSeqNum = mGetMakeSeqId();
    h.mUserParm = 0;
    h.mBodyLen = buffLen;
    xuc8* body = reinterpret_cast<xuc8*>(mMsg.mBody);
    // A caller that wrote into the buffer from mGetTxBuffer passes the body itself, and no copy is
    // needed. memmove also copes with a pointer into the middle of the body.
    if (pBuff != body) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "copy buffer(s:%p, d:%p)", (void*)pBuff, (void*)body);
        memmove(body, pBuff, buffLen);
    }
    // The messaging layer carries at most OA_IF_IPC_BUNDLE_MAX body bytes.
    IpcRtn rtn = buffLen > OA_IF_IPC_BUNDLE_MAX ? ipcRtn_BADVAL : ipcSend(&mMsg, &mIpcRdmId, nullptr, mIpc);
    if (rtn != ipcRtn_SUCCESS) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "send msg(0x%x) fail(%s)", h.mMsgID, ipcRtn2Str(rtn));
        mMakeSeqId = before;
        return oaRtnFail;
    }
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "send msg(0x%x) rdm(%d) success", h.mMsgID, (int)mIpcRdmId);
    return oaRtnSuccess;
}

// Lends out the body of the shared message so that data can be built in place. The content lasts
// until the next send that copies other data in.
OaRtn OaIfIpc::mGetTxBuffer(OaIfTxBuffer* pRet)
{
    if (oaNullArg(kSrc, {{pRet, "pRet"}}))
        return oaRtnInvalidParm;
    pRet->mBuffLen = mMsgBodyMax;
    pRet->mBuff = reinterpret_cast<xuc8*>(mMsg.mBody);
    return oaRtnSuccess;
}

Boolean OaIfIpc::mIsDestOk(OaConnId* pConnId)
{
    if (pConnId == nullptr || mIpc == nullptr)
        return uFalse;
    return ipcIsDestOK(pConnId->mHostId, pConnId->mBlkId, pConnId->mInstId, mIpc) == ipcRtn_SUCCESS ? uTrue : uFalse;
}

// Walks the whole list on each call, so a peer that was reported before is reported again while
// another one is still missing. An empty list counts as fully connected and ends the polling.
OaRtn OaIfIpc::mChkConnList()
{
    Boolean all = uTrue;
    for (xui32 i = 0; i < mConnList.mNum; i++) {
        OaConnId* id = &mConnList.mConnId[i];
        if (mIsDestOk(id)) {
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "conneted connid(%s)", oaUtilConnId2Str(id));
            // Init must come before Connected: the manager creates its table entry on Init and
            // rejects other events for an address it does not know.
            mCbInfo.mEventCb(oaIfTypeIpc, id, oaIfEventInit, mCbInfo.mUserPtr);
            mCbInfo.mEventCb(oaIfTypeIpc, id, oaIfEventConnected, mCbInfo.mUserPtr);
        } else {
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "disconnected connid(%s)", oaUtilConnId2Str(id));
            all = uFalse;
        }
    }
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "all connected:%d", all ? 1 : 0);
    return all ? oaRtnSuccess : oaRtnFail;
}

// At most one timer is pending per object: an earlier one is cancelled before a new one is set.
// With enabled false the call just cancels, and the interval is not used.
OaRtn OaIfIpc::mSetTimer(Boolean enabled, xui32 interval)
{
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "enabled:%d", enabled ? 1 : 0);
    if (mTimer.mEnabled)
        bkTTmCancel(mTimer.mId);
    mTimer = OaIfTimerInfo{};
    if (!enabled)
        return oaRtnSuccess;
    BkTTmInfo info{};
    info.mTimeMsec = interval;
    info.mRepeatNum = 1;
    info.mUserPtr = this;
    info.mTTmHandle = sChkDestOkFn;
    info.mRes = TTM_100Msec;
    BkRtn rtn = bkTTmSet(info, &mTimer.mId);
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "timer ret:%s", oaUtilBkRtn2Str(rtn));
    mTimer.mEnabled = uTrue;
    return oaRtnSuccess;
}

Boolean OaIfIpc::sChkDestOkFn(BkTTm* ttm)
{
    OaIfIpc* self = static_cast<OaIfIpc*>(ttm->mUserPtr);
    // This run ends the one-shot timer.
    self->mTimer = OaIfTimerInfo{};
    // Rearms while a peer is missing. Once a full pass succeeds no timer is set, so a peer lost
    // later is not noticed by this poll.
    if (self->mChkConnList() != oaRtnSuccess)
        self->mSetTimer(uTrue, kPollMs);
    return uTrue;
}

// The counter is raised first and then returned, so the first number after mInit is 1. After 65535
// comes 0.
xui32 OaIfIpc::mGetMakeSeqId()
{
    mMakeSeqId = mMakeSeqId + 1 > kSeqMax ? 0 : mMakeSeqId + 1;
    return mMakeSeqId;
}

OaRtn OaIfIpc::mSetStatus(OaIfStatus sts)
{
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "change status:%s", oaUtilOaIfStatus2Str(sts));
    mStatus = sts;
    return oaRtnSuccess;
}

OaRtn OaIfIpc::mSetMsgTable(IpcMsgHandler* pMsgHandler, xc8* pMsgName, xui32 msgId, IpcMsgHandleFn msgFn)
{
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "msg_table(name:%s, id:%p, fn:%p)", pMsgName ? pMsgName : "null",
         (void*)(uintptr_t)msgId, (void*)msgFn);
    pMsgHandler->mMsgName = pMsgName;
    pMsgHandler->mMsgID = msgId;
    pMsgHandler->mMsgHandleFn = msgFn;
    pMsgHandler->mUserPtr = this;
    return oaRtnSuccess;
}

OaRtn OaIfIpc::mTerm()
{
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "enabled:%d", mTimer.mEnabled ? 1 : 0);
    // The timer goes first, because its callback holds a pointer to this object and would use the
    // entity and the list released below.
    mSetTimer(uFalse, 0);
    if (mIsInit && mIpc != nullptr)
        ipcTerm(mIpc);
    mIpc = nullptr;
    delete[] mConnList.mConnId;
    mConnList = OaIfIpcConnList{};
    mSetStatus(oaIfStatusDisconnected);
    return oaRtnSuccess;
}

// Entry point for incoming messages. The user pointer leads back to the object, and a message
// whose sender address cannot be converted is dropped after a log line.
void OaIfIpc::sIpcMsgHandleFn(IpcEntity* entity, IpcConn* conn, IpcMsg* msg, void* userPtr)
{
    if (entity == nullptr || conn == nullptr || msg == nullptr || userPtr == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "Invalid NULL input");
        return;
    }
    OaIfIpc* self = static_cast<OaIfIpc*>(userPtr);
    ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "msgHead(%s)", ipcUtilMsgHead2Str(&msg->mHead));
    IpcPhysicalID src{};
    src.value = msg->mHead.mSrcID.value;
    OaConnId connId{};
    if (oaUtilIpcId2ConnId(&src, &connId, 255) != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "sender address fail(0x%x)", src.value);
        return;
    }
    // The body is handed on without a copy, straight from the received message.
    self->mCbInfo.mRecvCb(oaIfTypeIpc, &connId, msg->mHead.mMsgID, reinterpret_cast<xuc8*>(msg->mBody),
                          msg->mHead.mBodyLen, self->mCbInfo.mUserPtr);
}
