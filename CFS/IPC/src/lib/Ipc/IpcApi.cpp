// The messaging API over the process's default entity.
#include <cstdio>
#include <cstring>
#include <new>

#include "BASE/Bk/BkCTCP.h"
#include "BASE/Bk/BkUtil.h"
#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/IPC/Ipc/IpcRoute.h"
#include "CFS/IPC/Ipc/IpcUtil.h"

// Turns plain function calls into work on an IpcEntity. sInit() creates the entity and keeps it in
// g_IpcEntity, and sEnt() lets a call name another entity or fall back on that one. The addressed
// sends go through sPrepSend(), which picks entity and message, checks the size and fills the
// header; they then set the addresses and end in sSend(). Connection calls pass their request on
// to the entity, and monitor calls store a function in one of its members. ipcInit() has to come
// before any call that relies on the default entity or message; failures are logged and answered
// with a return code.
static const char* const kSrc = "IpcApi.cpp";

// The default entity: set by sInit(), cleared by ipcTerm(), and used wherever a caller passes no
// entity. It is null before the first successful ipcInit().
IpcEntity* g_IpcEntity = nullptr;
// The default message, made by the first sInit() that finds none and then reused. An addressed
// send without a message of its own fills this header, so each such send overwrites the header
// values of the one before.
IpcMsg*    g_IpcMsg = nullptr;
// Next number for messages sent with seqNo 0. It is one counter for the whole process, shared by
// all entities, and as an unsigned value it wraps to 0.
xui32      g_IpcSeqNum = 0;

namespace {

// Connection options for callers that pass none. sReqConn() fills them through ipcSetDefault() at
// first use, and sOptInit records that this is done.
IpcConnOpt sOpt;
Boolean    sOptInit = uFalse;

// The caller's entity wins over the default. The result is null when neither exists, so each
// caller has to test it before use.
inline IpcEntity* sEnt(IpcEntity* p) { return p != nullptr ? p : g_IpcEntity; }

// Fills all of the header that does not depend on the kind of address. msgSize only sets the
// length; the body must already be in the message.
void sFillHead(IpcMsg* msg, IpcMsgID msgID, xui16 msgSize, xui32 seqNo)
{
    msg->mHead.mMsgID = msgID;
    msg->mHead.mBodyLen = msgSize;
    // Zero means "number it for me", so a caller cannot ask for the number 0 itself. With the
    // counter at 41, seqNo 0 gives 41 and leaves 42, while seqNo 7 gives 7 and leaves the counter
    // alone.
    if (seqNo != 0)
        msg->mHead.mSeqNum = seqNo;
    else
        msg->mHead.mSeqNum = g_IpcSeqNum++;
}

// The entity's send and its outcome line.
IpcRtn sSend(IpcEntity* e, IpcMsg* msg, IpcConn* conn, xi32* rdmID)
{
    // A negative r is a failure. It comes from the entity, or is set here for an oversized body,
    // in which case the entity is not called.
    xi32 r;
    // The addressed sends have passed sTooBig() already; this test matters for ipcSend(), whose
    // caller filled in mBodyLen without any check before this point.
    if (msg->mHead.mBodyLen > IPC_CONN_BODY_MAX)
        r = -1;
    else
        r = e->mSend(msg, conn);
    *rdmID = r;
    // *rdmID has been written by now, so the caller sees the negative value as well as the return
    // code.
    if (r < 0) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcSend : send message(%s) Fail", ipcUtilMsgHead2Str(&msg->mHead));
        return ipcRtn_BADVAL;
    }
    // Sending is the frequent path: the level is asked first so that the header is not turned into
    // text when these lines are switched off.
    if (ULOG_ON(LOG_INFO, MOD_LIBIPCA))
        ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "ipcSend : send message(%s) OK. rdmID[%d]", ipcUtilMsgHead2Str(&msg->mHead),
             (int)r);
    return ipcRtn_SUCCESS;
}

// A body the stream cannot carry is refused before the header changes.
IpcRtn sTooBig(IpcMsg* msg, xui16 msgSize, xi32* rdmID)
{
    // A body of exactly IPC_CONN_BODY_MAX still passes.
    if (msgSize <= IPC_CONN_BODY_MAX)
        return ipcRtn_SUCCESS;
    // ipcDirectSend() has no rdmID to offer and passes null.
    if (rdmID != nullptr)
        *rdmID = -1;
    // The log line should show the refused size, so that size goes into a copy and the caller's
    // header keeps its old values.
    IpcMsgHead h = msg->mHead;
    h.mBodyLen = msgSize;
    ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcSend : send message(%s) Fail", ipcUtilMsgHead2Str(&h));
    return ipcRtn_BADVAL;
}

// Common end of both ipcInit() forms. They have checked choice and pointers already; nothing is
// checked again here, and blkName goes straight into the log text.
IpcRtn sInit(BkWorld* world, const xc8* blkName, xInstID instID, IpcMsgHandler* msgHandler, void* userPtr,
             const IpcInitOpt& o, IpcEntityChoice choice, IpcEntity** ppEntity)
{
    ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "ConnQLen(%u) InterConnNum(%u) IntraConnNum(%u) OpRcvNum(%u) LoopConnQLen(%u)",
         o.mConnQLen, o.mInterConnNum, o.mIntraConnNum, o.mOpRcvNum, o.mLoopConnQLen);
    // The nothrow form turns a lack of memory for the object into a null pointer, which the next
    // test handles together with an entity that was built but is not valid.
    g_IpcEntity = new (std::nothrow) IpcEntity(world, blkName, instID, msgHandler, userPtr, choice, uFalse, o.mConnQLen,
                                               o.mInterConnNum, o.mIntraConnNum, o.mOpRcvNum, o.mLoopConnQLen,
                                               o.mOutBuffSize);
    if (g_IpcEntity == nullptr || !g_IpcEntity->mIsValid) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "entity = new IpcEntity(%s,%s_%d) Fail", ipcUtilEntityChoice2Str(choice),
             blkName, (int)instID);
        // An invalid entity must not stay behind as the default, since sEnt() would hand it to
        // every later call. Deleting null is harmless, so both kinds of failure share this path.
        delete g_IpcEntity;
        g_IpcEntity = nullptr;
        return ipcRtn_BADVAL;
    }
    // ppEntity is optional: a caller that works with the default entity needs no pointer of its
    // own.
    if (ppEntity != nullptr)
        *ppEntity = g_IpcEntity;
    // The message survives ipcTerm(), so a later init finds it and keeps it. If it cannot be
    // allocated, init still succeeds, and sPrepSend() then refuses sends that bring no message.
    if (g_IpcMsg == nullptr) {
        g_IpcMsg = new (std::nothrow) IpcMsg;
        if (g_IpcMsg != nullptr) {
            // Both addresses start as a physical address with host, block and instance 0. The
            // addressed sends overwrite them; ipcDirectSend() does not.
            g_IpcMsg->mHead.mSrcID.value = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, 0, 0, 0);
            g_IpcMsg->mHead.mDestID.value = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, 0, 0, 0);
        }
    }
    return ipcRtn_SUCCESS;
}

// The common start of the addressed sends: entity and message, size check,
// header; the caller sets the addresses.
IpcRtn sPrepSend(const char* fn, IpcEntity* pEntity, IpcMsg* pMsg, IpcMsgID msgID, xui16 msgSize, xui32 seqNo,
                 xi32* rdmID, IpcEntity** pe, IpcMsg** pm)
{
    // Entity and message fall back on the defaults independently, so a caller may supply either
    // one alone.
    IpcEntity* e = sEnt(pEntity);
    IpcMsg*    m = pMsg != nullptr ? pMsg : g_IpcMsg;
    // On this path *rdmID is not written; only the return code tells the caller.
    if (e == nullptr || m == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc,
             "%s : have no IpcEntity object[%p or IpcMsg object[%p] First call ipcInit()", fn, (void*)e, (void*)m);
        return ipcRtn_BADVAL;
    }
    // This has to come before sFillHead(): a refused send then neither alters the message nor uses
    // up a sequence number.
    if (sTooBig(m, msgSize, rdmID) != ipcRtn_SUCCESS)
        return ipcRtn_BADVAL;
    sFillHead(m, msgID, msgSize, seqNo);
    *pe = e;
    *pm = m;
    return ipcRtn_SUCCESS;
}

// One setter for all monitors: member says which function pointer of the entity to replace. Fn is
// deduced from both member and f, so a function of the wrong type does not compile. f is not
// tested, so null is stored like any other value.
template <class Fn>
IpcRtn sSetMon(const char* fn, IpcEntity* pEntity, Fn IpcEntity::*member, Fn f)
{
    IpcEntity* e = sEnt(pEntity);
    if (e == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "%s : null inpu(%p)", fn, (void*)e);
        return ipcRtn_BADVAL;
    }
    ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "%s : old(%p) => new(%p)", fn, (void*)(e->*member), (void*)f);
    e->*member = f;
    return ipcRtn_SUCCESS;
}

// A range test, which relies on IpcEntityChoice_IPCSM being the lowest and IpcEntityChoice_App the
// highest accepted value. A choice added outside that span is refused until this test changes.
bool sChoiceOK(IpcEntityChoice choice)
{
    if (choice >= IpcEntityChoice_IPCSM && choice <= IpcEntityChoice_App)
        return true;
    ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcInit : invalid choice [%u]", (unsigned)choice);
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// Creation, options, end

IpcRtn ipcInit(BkWorld* world, const xc8* blkName, xInstID instID, IpcMsgHandler* msgHandler, void* userPtr,
               IpcInitOpt* opt, IpcEntityChoice choice, IpcEntity** ppEntity)
{
    // The choice is judged before the pointers, so with both wrong only the choice is logged.
    if (!sChoiceOK(choice))
        return ipcRtn_BADVAL;
    // ppEntity may be null and is not tested. opt has to be given in this form; the form without
    // it picks values by choice.
    if (world == nullptr || blkName == nullptr || msgHandler == nullptr || opt == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcInit : null input(%p,%p,%p, %p)", (void*)world, (const void*)blkName,
             (void*)msgHandler, (void*)opt);
        return ipcRtn_BADVAL;
    }
    return sInit(world, blkName, instID, msgHandler, userPtr, *opt, choice, ppEntity);
}

// The form without options: it derives them from choice and joins the other form in sInit().
IpcRtn ipcInit(BkWorld* world, const xc8* blkName, xInstID instID, IpcMsgHandler* msgHandler, void* userPtr,
               IpcEntityChoice choice, IpcEntity** ppEntity)
{
    if (!sChoiceOK(choice))
        return ipcRtn_BADVAL;
    if (world == nullptr || blkName == nullptr || msgHandler == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcInit : null input(%p,%p,%p, %p)", (void*)world, (const void*)blkName,
             (void*)msgHandler, (void*)nullptr);
        return ipcRtn_BADVAL;
    }
    // The relay gets more room than the rest: 4 and 80 in the third and fourth values, where every
    // other choice gets 1 and 4. The values go by position, so they depend on the order within
    // IpcInitOpt.
    bool       relay = choice == IpcEntityChoice_IPCRDM;
    IpcInitOpt o{0xA0000, 0xA0000, relay ? 4u : 1u, relay ? 80u : 4u, 1, 0xA0000};
    return sInit(world, blkName, instID, msgHandler, userPtr, o, choice, ppEntity);
}

// Gives the values an entity other than IpcEntityChoice_IPCRDM gets from the ipcInit() form
// without options. A relay that passes its own options has to raise the third and fourth values
// itself.
IpcRtn ipcInitOptSetDefault(IpcInitOpt* opt)
{
    if (opt == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcInitOptSetDefault : null input(%p)", (void*)opt);
        return ipcRtn_BADVAL;
    }
    *opt = IpcInitOpt{0xA0000, 0xA0000, 1, 4, 1, 0xA0000};
    return ipcRtn_SUCCESS;
}

// sReqConn() uses this for callers without options. A caller that wants to change one setting can
// call it first and then overwrite that field.
IpcRtn ipcSetDefault(IpcConnOpt* opt)
{
    if (opt == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcSetDefault : null input(%p)", (void*)opt);
        return ipcRtn_BADVAL;
    }
    // Clearing first gives every field not named below a defined zero, among them mRetryNum and
    // mRemotePort.
    memset(opt, 0, sizeof(*opt));
    opt->mIpMode = bkIPvModeAll;
    opt->mReconnect = uTrue;
    opt->mRetryTout = 500;
    return ipcRtn_SUCCESS;
}

// Deletes the entity, so pointers to it that callers kept from ipcInit() must not be used
// afterwards. The default message and the sequence counter stay, and a later ipcInit() goes on
// with both.
IpcRtn ipcTerm(IpcEntity* pEntity)
{
    IpcEntity* e = sEnt(pEntity);
    if (e == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "Invalid NULL for ipcTerm()");
        return ipcRtn_BADVAL;
    }
    delete e;
    g_IpcEntity = nullptr;
    return ipcRtn_SUCCESS;
}

// ---------------------------------------------------------------------------
// Handlers and monitors

IpcRtn ipcRegMsgHandler(IpcMsgHandler* handler, IpcEntity* pEntity)
{
    // Adds a handler to the entity's table, one per message ID. It needs an existing entity, so it
    // comes after ipcInit().
    IpcEntity* e = sEnt(pEntity);
    if (e == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcRegMsgHandler : have no IpcEntity object. First call ipcInit()");
        return ipcRtn_BADVAL;
    }
    if (handler == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcRegMsgHandler : msgHandler is null(%p)", (void*)handler);
        return ipcRtn_BADVAL;
    }
    // The table belongs to the entity; without one there is nowhere to register.
    IpcMsgHandlerArray* tbl = e->mMsgHandlerArray;
    if (tbl == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcRegMsgHandler : invalid IpcEntity(%p)", (void*)e);
        return ipcRtn_BADVAL;
    }
    // Slots below mScanBound() may be free, so mIsUsed is tested before the ID is compared. The
    // names play no part in the comparison: the same ID under another name is still a duplicate.
    for (xui32 i = 0; i < tbl->mScanBound(); i++) {
        IpcMsgHandlerArrayEle* el = tbl->mArray[i];
        if (el->mIsUsed && el->mObj.mMsgID == handler->mMsgID) {
            ULOG_NODE(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcRegMsgHandler : already registered %s",
                      el->mObj.mMsgName != nullptr ? el->mObj.mMsgName : "NULL");
            return ipcRtn_ALREADY;
        }
    }
    // A table that takes no more handlers also ends in ipcRtn_ALREADY. The log line, which carries
    // errorData.string, tells it from a duplicate ID.
    if (tbl->mSet(handler) == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcRegMsgHandler : Array->mSet fail . err(%s)", errorData.string);
        return ipcRtn_ALREADY;
    }
    ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "ipcRegMsgHandler : mMsgHandlerArray->Set(0x%x) OK, msg(%s)",
         (unsigned)handler->mMsgID, handler->mMsgName != nullptr ? handler->mMsgName : "NULL");
    return ipcRtn_SUCCESS;
}

// This and the three setters below differ only in the entity member they name; sSetMon() does the
// work and logs the old and new pointer.
IpcRtn ipcSetUnknownMsgMon(IpcMsgHandleFn fn, IpcEntity* pEntity)
{
    return sSetMon("ipcSetUnknownMsgMon", pEntity, &IpcEntity::mUnknownMsgHandleFn, fn);
}

IpcRtn ipcSetEventMon(IpcEventHandlerFn fn, IpcEntity* pEntity)
{
    return sSetMon("ipcSetEventMon", pEntity, &IpcEntity::mEventHandlerFn, fn);
}

IpcRtn ipcSetHostStateMon(IpcNotifyHostStateFn fn, IpcEntity* pEntity)
{
    return sSetMon("ipcSetHostStateMon", pEntity, &IpcEntity::mNotifyHostStateFn, fn);
}

IpcRtn ipcSetInitCompleteMon(IpcNotifyInitCompleteFn fn, IpcEntity* pEntity)
{
    return sSetMon("ipcSetInitCompleteMon", pEntity, &IpcEntity::mNotifyInitCompleteFn, fn);
}

// ---------------------------------------------------------------------------
// Sending

IpcRtn ipcSend(IpcMsg* pMsg, xi32* rdmID, IpcConn* pConn, IpcEntity* pEntity)
{
    // For messages whose header the caller has filled completely: addresses, ID, length and
    // sequence number go out as they stand, and g_IpcSeqNum is not touched. pConn may be null, as
    // it is for the addressed sends.
    if (pMsg == nullptr || rdmID == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcSend : null input (%p,%p)", (void*)pMsg, (void*)rdmID);
        return ipcRtn_BADVAL;
    }
    IpcEntity* e = sEnt(pEntity);
    if (e == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcSend : have no IpcEntity object. First call ipcInit()");
        return ipcRtn_BADVAL;
    }
    return sSend(e, pMsg, pConn, rdmID);
}

// Sends to a physical address. The source is not a parameter here, since the entity knows its own
// physical address.
IpcRtn ipcSend2Phy(IpcMsgID msgID, xui16 msgSize, IpcPhysicalID destID, xi32* rdmID, IpcMsg* pMsg, xui32 seqNo,
                   IpcEntity* pEntity)
{
    if (rdmID == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcSend2Phy : null input(%p)", (void*)rdmID);
        return ipcRtn_BADVAL;
    }
    // sPrepSend() sets both pointers only when it succeeds, so they are not used before its result
    // is tested.
    IpcEntity* e = nullptr;
    IpcMsg*    m = nullptr;
    if (sPrepSend("ipcSend2Phy", pEntity, pMsg, msgID, msgSize, seqNo, rdmID, &e, &m) != ipcRtn_SUCCESS)
        return ipcRtn_BADVAL;
    // The addresses go in after sPrepSend(), which fills only ID, length and sequence number.
    m->mHead.mSrcID.value = e->mMyPhID.value;
    m->mHead.mDestID.value = destID.value;
    return sSend(e, m, nullptr, rdmID);
}

// Sends to a virtual cluster. The caller has to name the source too, because the entity's own
// physical address is not used as one here.
IpcRtn ipcSend2VC(IpcMsgID msgID, xui16 msgSize, IpcVirClustID destID, IpcVirClustID srcID, xi32* rdmID, IpcMsg* pMsg,
                  xui32 seqNo, IpcEntity* pEntity)
{
    if (rdmID == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcSend2VC : null input(%p)", (void*)rdmID);
        return ipcRtn_BADVAL;
    }
    IpcEntity* e = nullptr;
    IpcMsg*    m = nullptr;
    if (sPrepSend("ipcSend2VC", pEntity, pMsg, msgID, msgSize, seqNo, rdmID, &e, &m) != ipcRtn_SUCCESS)
        return ipcRtn_BADVAL;
    m->mHead.mSrcID.value = srcID.value;
    m->mHead.mDestID.value = destID.value;
    return sSend(e, m, nullptr, rdmID);
}

// Same steps as ipcSend2VC(), with virtual server addresses at both ends.
IpcRtn ipcSend2VS(IpcMsgID msgID, xui16 msgSize, IpcVirServerID destID, IpcVirServerID srcID, xi32* rdmID,
                  IpcMsg* pMsg, xui32 seqNo, IpcEntity* pEntity)
{
    if (rdmID == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcSend2VS : null input(%p)", (void*)rdmID);
        return ipcRtn_BADVAL;
    }
    IpcEntity* e = nullptr;
    IpcMsg*    m = nullptr;
    if (sPrepSend("ipcSend2VS", pEntity, pMsg, msgID, msgSize, seqNo, rdmID, &e, &m) != ipcRtn_SUCCESS)
        return ipcRtn_BADVAL;
    m->mHead.mSrcID.value = srcID.value;
    m->mHead.mDestID.value = destID.value;
    return sSend(e, m, nullptr, rdmID);
}

// Sends over a connection the caller names. Source and destination stay as the message holds them;
// in the default message those are the addresses of the last addressed send, or the ones sInit()
// set.
IpcRtn ipcDirectSend(IpcMsgID msgID, xui16 msgSize, IpcConn* pDirectConn, IpcMsg* pMsg, xui32 seqNo,
                     IpcEntity* pEntity)
{
    if (pDirectConn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcDirectSend : null input(%p)", (void*)pDirectConn);
        return ipcRtn_BADVAL;
    }
    IpcEntity* e = nullptr;
    IpcMsg*    m = nullptr;
    if (sPrepSend("ipcDirectSend", pEntity, pMsg, msgID, msgSize, seqNo, nullptr, &e, &m) != ipcRtn_SUCCESS)
        return ipcRtn_BADVAL;
    // sSend() writes its result through the pointer without a test, so it needs a place even
    // though this function reports only the return code.
    xi32 rdm = 0;
    return sSend(e, m, pDirectConn, &rdm);
}

// ---------------------------------------------------------------------------
// Connections

static IpcRtn sReqConn(IpcEntity* e, IpcAddrID addr, void* userPtr, IpcConn** ppConn, IpcConnOpt* pOpt)
{
    // The defaults are built at the first request that needs them, and later requests share the
    // same sOpt.
    if (pOpt == nullptr) {
        if (!sOptInit) {
            ipcSetDefault(&sOpt);
            sOptInit = uTrue;
        }
        pOpt = &sOpt;
    }
    // The options are handed over one by one, and the connection is marked IpcConnWith_App.
    // userPtr can be read back later with ipcGetUserPtr().
    IpcConn* c = e->mRequestDirectConn(addr, pOpt->mLocalHostName, userPtr, pOpt->mReconnect, pOpt->mRetryTout,
                                       pOpt->mRetryNum, IpcConnWith_App, pOpt->mIpMode, pOpt->mRemoteHostName,
                                       pOpt->mRemotePort);
    if (c == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "entity->mRequestConnection(%s,%s,%d,%d,%d,%s,%d) Fail",
             ipcUtilAddrID2Str(addr), pOpt->mLocalHostName, (int)pOpt->mReconnect, (int)pOpt->mRetryTout,
             (int)pOpt->mRetryNum, pOpt->mRemoteHostName, (int)pOpt->mRemotePort);
        return ipcRtn_BADVAL;
    }
    *ppConn = c;
    return ipcRtn_SUCCESS;
}

// Builds a physical address from host, block name and instance, then requests the connection as
// the address form does.
IpcRtn ipcReqConnection(xHostID hostID, const xc8* blkName, xui32 instID, void* userPtr, IpcConn** ppConn,
                        IpcConnOpt* pOpt, IpcEntity* pEntity)
{
    if (blkName == nullptr || ppConn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcReqConnection : null input(%p,%p)", (const void*)blkName, (void*)ppConn);
        return ipcRtn_BADVAL;
    }
    // The name is looked up before the entity is, so an unknown block is reported even when
    // ipcInit() has not been called.
    xBlockID blk = 0;
    if (!ipcRouteConfig()->BlkName2ID(blkName, &blk)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcReqConnection : BlkName2ID(%s) Fail", blkName);
        return ipcRtn_BADVAL;
    }
    IpcEntity* e = sEnt(pEntity);
    if (e == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcReqConnection : have no IpcEntity object. First call ipcInit()");
        return ipcRtn_BADVAL;
    }
    IpcAddrID a;
    a.value = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, hostID, blk, (xui8)instID);
    return sReqConn(e, a, userPtr, ppConn, pOpt);
}

// The form for callers that already hold an address. *ppConn is set only on success.
IpcRtn ipcReqConnection(IpcAddrID addrID, void* userPtr, IpcConn** ppConn, IpcConnOpt* pOpt, IpcEntity* pEntity)
{
    if (ppConn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcReqConnection : null input(%p)", (void*)ppConn);
        return ipcRtn_BADVAL;
    }
    IpcEntity* e = sEnt(pEntity);
    if (e == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcReqConnection : have no IpcEntity object. First call ipcInit()");
        return ipcRtn_BADVAL;
    }
    return sReqConn(e, addrID, userPtr, ppConn, pOpt);
}

// Asks the entity to drop one connection the caller holds. The entity must be the one the
// connection belongs to; with none given, the default is assumed.
IpcRtn ipcReqDisConn(IpcConn* pConn, IpcEntity* pEntity)
{
    if (pConn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcReqDisConn : null input(%p)", (void*)pConn);
        return ipcRtn_BADVAL;
    }
    IpcEntity* e = sEnt(pEntity);
    if (e == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcReqDisConn : have no IpcEntity: First call ipcInit()");
        return ipcRtn_BADVAL;
    }
    if (!e->mRequestDisConn(pConn)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "entity->mRequestDisConn(%s) Fail", pConn->mPrintInfo());
        return ipcRtn_BADVAL;
    }
    return ipcRtn_SUCCESS;
}

IpcRtn ipcReqDisConn(xHostID hostID, const xc8* blkName, xui32 instID, IpcEntity* pEntity)
{
    if (blkName == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcReqDisConn : null input(%p)", (const void*)blkName);
        return ipcRtn_BADVAL;
    }
    xBlockID blk = 0;
    if (!ipcRouteConfig()->BlkName2ID(blkName, &blk)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcReqDisConn : BlkName2ID(%s) Fail", blkName);
        return ipcRtn_BADVAL;
    }
    IpcAddrID a;
    a.value = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, hostID, blk, (xui8)instID);
    return ipcReqDisConn(a, pEntity);
}

IpcRtn ipcReqDisConn(IpcAddrID addrID, IpcEntity* pEntity)
{
    if (sEnt(pEntity) == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcReqDisConn : have no IpcEntity. First call ipcInit()");
        return ipcRtn_BADVAL;
    }
    ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcReqDisConn : invalid adddress[%s]", ipcUtilAddrID2Str(addrID));
    return ipcRtn_BADVAL;
}

IpcRtn ipcFindConn(xHostID, const xc8* blkName, xui32, IpcConn**, IpcEntity*)
{
    xBlockID blk = 0;
    if (blkName == nullptr || !ipcRouteConfig()->BlkName2ID(blkName, &blk))
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcFindConn : BlkName2ID(%s) Fail", blkName != nullptr ? blkName : "NULL");
    return ipcRtn_BADVAL;
}

IpcRtn ipcFindConn(IpcAddrID, IpcConn**, IpcEntity*)
{
    return ipcRtn_BADVAL;
}

// Whether a connection's local socket address is addr (family, address and
// port).
static bool sLocalIs(BkCTCPConn* tcp, BkAddr* addr, bool* queried)
{
    // *queried tells a failed query from an address that differs. Both return false, but the
    // caller logs only the first.
    BkCTCPConnInfo info;
    *queried = bkCTCPConnGetInfo(tcp, &info) == bkRtn_SUCCESS;
    if (!*queried)
        return false;
    BkAddr& l = info.mLocAddr.mBkAddr;
    // The family decides which union member is valid, so it must agree before any address is
    // compared.
    if (l.mFamily != addr->mFamily)
        return false;
    // Address and port are compared as they lie in the socket structures, both sides in network
    // byte order, so no conversion is needed.
    if (l.mFamily == AF_INET)
        return l.mIn4.sin_addr.s_addr == addr->mIn4.sin_addr.s_addr && l.mIn4.sin_port == addr->mIn4.sin_port;
    // The 16 bytes are the whole IPv6 address; flow label and scope are not compared.
    if (l.mFamily == AF_INET6)
        return memcmp(&l.mIn6.sin6_addr, &addr->mIn6.sin6_addr, 16) == 0 && l.mIn6.sin6_port == addr->mIn6.sin6_port;
    return false;
}

// Drops the server connection and the application connections bound to a local address, or all of
// them when neither host nor port is given.
IpcRtn ipcReqDisAllAppConn(const xc8* localHostName, xui16 port, IpcEntity* pEntity)
{
    IpcEntity* e = sEnt(pEntity);
    if (e == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcReqDisAllAppConn : have no IpcEntity object. First call ipcInit()");
        return ipcRtn_BADVAL;
    }
    // Only null together with port 0 means everything. A null host with port 5000 still goes
    // through the address lookup and the comparison.
    bool   all = localHostName == nullptr && port == 0;
    BkAddr addr;
    memset(&addr, 0, sizeof(addr));
    if (!all) {
        // The lookup gets a bounded copy of the name; one that does not fit IPC_CONN_NAME_LEN is
        // cut.
        xc8 name[IPC_CONN_NAME_LEN] = "";
        if (localHostName != nullptr)
            snprintf(name, sizeof(name), "%s", localHostName);
        if (bkUtilSetAddrFromHostName(e->mIpMode, localHostName != nullptr ? name : nullptr, &addr, port) !=
            bkRtn_SUCCESS) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcAppReqDisAllAppConn> (%s) resolution fail",
                 localHostName != nullptr ? localHostName : "NULL");
            return ipcRtn_BADVAL;
        }
        addr.mSetPort(port);
    }
    // The test both the server connection and the table entries go through. Without an address it
    // accepts every connection, whatever its kind.
    auto matches = [&](IpcConn* c) {
        if (all)
            return true;
        // Only a TCP connection has a local address to compare, and uc.mTCP may be read only after
        // the choice says it is one.
        if (c->mGetChoice() != IpcConnChoice_TCP || c->uc.mTCP == nullptr)
            return false;
        bool queried = true;
        bool m = sLocalIs(c->uc.mTCP, &addr, &queried);
        if (!queried)
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcAppReqDisAllConn> bkCTCPConnGetInfo fail.(%s)", c->mPrintInfo());
        return m;
    };
    // Counts the connections that matched, including any whose disconnect request failed; those
    // are told in the log.
    int dropped = 0;
    if (e->mEtcSvConn != nullptr && matches(e->mEtcSvConn)) {
        IpcConn* sv = e->mEtcSvConn;
        ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "EtcSvConn(%s)", sv->mPrintInfo());
        if (!e->mRequestDisConn(sv))
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcAppReqDisAllConn> EtcSvConn Fail");
        // The entity must not keep pointing at a server connection that has been given up;
        // ipcInitServer() hands this same pointer out.
        e->mEtcSvConn = nullptr;
        dropped++;
    }
    IpcConnPtrArray* tbl = e->mAppConnArray;
    // The bound and the slot are read afresh each round, since disconnecting may change the table.
    for (xui32 i = 0; tbl != nullptr && i < tbl->mScanBound(); i++) {
        IpcConn* c = ipcRouteSlot(tbl, i);
        if (c == nullptr || !matches(c))
            continue;
        ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "AppConn(%s)", c->mPrintInfo());
        if (!e->mRequestDisConn(c))
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcAppReqDisAllConn> GC/Client Conn Fail");
        dropped++;
    }
    // Finding nothing is an error only when a particular address was asked for. Dropping
    // everything when there is nothing to drop succeeds.
    if (all || dropped > 0)
        return ipcRtn_SUCCESS;
    ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcAppReqDisAllConn host(%s) port(%u) is not existed",
         localHostName != nullptr ? localHostName : "NULL", (unsigned)port);
    return ipcRtn_BADVAL;
}

// Opens a server connection and returns the entity's mEtcSvConn. The entity goes on using that
// pointer, and ipcReqDisAllAppConn() may drop the connection and clear it.
IpcRtn ipcInitServer(BkIPvMode ipmode, const xc8* hname, IpcConn** ppConn, xui16 port, IpcEntity* pEntity)
{
    if (hname == nullptr || ppConn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcInitServer : null input(%p,%p)", (const void*)hname, (void*)ppConn);
        return ipcRtn_BADVAL;
    }
    IpcEntity* e = sEnt(pEntity);
    if (e == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcInitServer : have no IpcEntity. First call ipcInit()");
        return ipcRtn_BADVAL;
    }
    // On failure *ppConn is not written. In the log line, port 0 is shown as the entity's own
    // port.
    if (!e->mInitializeSvConn(ipmode, hname, port)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcInitServer : make server(%s:%u) Fail", hname,
             (unsigned)(port != 0 ? port : e->mMyPort));
        return ipcRtn_BADVAL;
    }
    *ppConn = e->mEtcSvConn;
    return ipcRtn_SUCCESS;
}

// A queue length of 0 is refused here, before the connection is asked.
IpcRtn ipcResizeOutBuff(IpcConn* conn, xui32 queueLen, Boolean)
{
    if (conn == nullptr || queueLen == 0) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcAppResizeOutBuff> invalid NULL input");
        return ipcRtn_BADVAL;
    }
    if (!conn->mResizeOutBuff(queueLen, uFalse)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mResizeOutBuff(%d) Fail", (int)queueLen);
        return ipcRtn_BADVAL;
    }
    return ipcRtn_SUCCESS;
}

// Returns the pointer kept in one connection. The form that takes an entity returns the pointer
// kept there, which is a different one.
IpcRtn ipcGetUserPtr(IpcConn* pConn, void** ppUserPtr)
{
    if (pConn == nullptr || ppUserPtr == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcGetUserPtr : null input(%p:%p)", (void*)pConn, (void*)ppUserPtr);
        return ipcRtn_BADVAL;
    }
    *ppUserPtr = pConn->mUserPtr;
    return ipcRtn_SUCCESS;
}

// ---------------------------------------------------------------------------
// Questions

IpcRtn ipcIsDestOK(xHostID hostID, xBlockID blkID, xInstID instID, IpcEntity* pEntity)
{
    // Composes the physical address and leaves the rest to the address form, so both give the same
    // answer for the same destination.
    IpcAddrID a;
    a.value = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, hostID, blkID, instID);
    return ipcIsDestOK(a, pEntity);
}

// ipcRtn_BADVAL covers both a missing entity and an unreachable destination; the log line tells
// which.
IpcRtn ipcIsDestOK(IpcAddrID dest, IpcEntity* pEntity)
{
    IpcEntity* e = sEnt(pEntity);
    if (e == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcIsDestOK : have no IpcEntity object. First call ipcInit()");
        return ipcRtn_BADVAL;
    }
    if (!ipcRouteIsDestOKAddr(e, dest)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcIsDestOK : not connected to dest[%s]", ipcUtilAddrID2Str(dest));
        return ipcRtn_BADVAL;
    }
    return ipcRtn_SUCCESS;
}

// The count is written by ipcUtilGetDestBlkNum(), so *num means something only after
// ipcRtn_SUCCESS.
IpcRtn ipcGetDestBlkNum(IpcAddrID dest, xui32* num, IpcEntity* pEntity)
{
    IpcEntity* e = sEnt(pEntity);
    if (e == nullptr || num == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcGetDestBlkNum : null input(%p,%p)", (void*)e, (void*)num);
        return ipcRtn_BADVAL;
    }
    if (!ipcUtilGetDestBlkNum(e, dest, num)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcGetDestBlkNum : fail to get dest block num [%s]", ipcUtilAddrID2Str(dest));
        return ipcRtn_BADVAL;
    }
    return ipcRtn_SUCCESS;
}

IpcRtn ipcGetIPvMode(BkIPvMode* ipmode, IpcEntity* pEntity)
{
    IpcEntity* e = sEnt(pEntity);
    if (e == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcGetIPvMode : have no IpcEntity object. First call ipcInit()");
        return ipcRtn_BADVAL;
    }
    if (ipmode == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcGetIPvMode : ipmode is NULL");
        return ipcRtn_BADVAL;
    }
    // mIpMode is given out only by an entity that was set up completely.
    if (!e->mIsValid) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcGetIPvMode : IpcEntity is not valid");
        return ipcRtn_BADVAL;
    }
    *ipmode = e->mIpMode;
    return ipcRtn_SUCCESS;
}

// Returns the pointer kept in the entity, not the one of a connection. *ppUserPtr may be null on
// success, since ipcInit() does not test userPtr.
IpcRtn ipcGetUserPtr(void** ppUserPtr, IpcEntity* pEntity)
{
    IpcEntity* e = sEnt(pEntity);
    if (e == nullptr || ppUserPtr == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcGetUserPtr : null input(%p,%p)", (void*)e, (void*)ppUserPtr);
        return ipcRtn_BADVAL;
    }
    *ppUserPtr = e->mUserPtr;
    return ipcRtn_SUCCESS;
}
