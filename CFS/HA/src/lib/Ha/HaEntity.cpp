// The HA entity: the view, the handler table and the TPKT link to the local
// HA daemon (REGISTER on every connect, NOTIFY dispatch, SERVICE events).
#include <cstdlib>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Bk/BkUtil.h"
#include "BASE/Gen/GenUtil.h"
#include "CFS/HA/Ha/Ha.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "HaInt.h"

namespace {

// Keeps one TPKT connection to a local daemon and hands what happens on it to registered handlers.
// mInitCTCP has to succeed before mInitClient can request a connection, and the library then calls
// haCTCPHandleEvent and haCTCPHandleRead, which find their HaEntity through the user pointer. Both
// build a HaEvent and pass it to mCallback, which looks up the handler by event type. mClient is
// the shared state: sending needs it, and losing it sends control through mLinkDown and a timer
// back to mInitClient. The haUtil functions at the end supply address, port, shared memory key and
// retry interval.
const char kSrc[] = "HaEntity";

// Shared by the whole process; while it is null, resolve() uses bkUtilSetAddrFromHostName.
HaResolveFn g_haResolveFn = nullptr;

BkRtn resolve(BkIPvMode mode, xc8* host, BkAddr* addr, xui16 port)
{
    return g_haResolveFn ? g_haResolveFn(mode, host, addr, port) : bkUtilSetAddrFromHostName(mode, host, addr, port);
}

void haMsgArrayGrowFn(void* gen, xi32 oldMaxEleNum)
{
    HaMsgArray* arr = static_cast<HaMsgArray*>(gen);
    ULOG(LOG_MIN, MOD_LIBHA, kSrc, "HaMsgArrayGrow : (%u) = > (%u)", (unsigned)oldMaxEleNum,
         arr ? arr->mMaxEleNum : 0u);
}

// A decimal parameter of the configuration source, or the default.
bool paramNum(const xc8* name, xui32* value)
{
    xc8 text[HA_NAME_LEN] = {0};
    if (!haUtilConfig()->GetParamValue(name, text))
        return false;
    // The text may fill the whole array, so the last byte is forced to zero before strtoul scans
    // it.
    text[sizeof(text) - 1] = '\0';
    char*         end = nullptr;
    unsigned long v = strtoul(text, &end, 10);
    // strtoul leaves end at the start when it finds no number, so such text counts as absent and
    // *value stays untouched. Trailing text is ignored: "12ab" gives 12.
    if (end == text)
        return false;
    *value = (xui32)v;
    return true;
}

xui64 nowMs()
{
    timespec ts{};
    bkTTmGetMonotonicLinux(&ts);
    // The added 1 matters because mLinkUpMs uses 0 for "not up". For example, 2 s and 5000000 ns
    // give 2000 + 5 + 1 = 2006; differences between two readings are unaffected.
    return (xui64)ts.tv_sec * 1000u + (xui64)ts.tv_nsec / 1000000u + 1; // never 0
}

// Runs when the wait set by mArmLinkRetry is over. The pointer from the timer is compared with
// g_HaEntity before it is dereferenced, so a timer left from an entity that is no longer the
// current one does nothing.
Boolean haLinkRetryCb(BkTTm* tm)
{
    HaEntity* ent = static_cast<HaEntity*>(tm->mUserPtr);
    if (ent == nullptr || ent != g_HaEntity)
        return uFalse;
    // Must come before the retry: mArmLinkRetry returns at once while an ID is stored, so a failed
    // attempt could not arm the next timer.
    ent->mLinkTmID = 0;
    // A request that fails right here waits again with the same delay; only mLinkDown lengthens
    // it. A request that is accepted reports its outcome later through haCTCPHandleEvent.
    if (ent->mCTCPEntity != nullptr && ent->mClient == nullptr && !ent->mInitClient())
        ent->mArmLinkRetry();
    return uFalse;
}

} // namespace

void haCTCPHandleRead(BkCTCPEntity* entity, BkCTCPConn* conn, xc8* readBuff, xui32 readPktLen);
void haCTCPHandleEvent(BkCTCPEntity* entity, BkCTCPConn* conn, BkCTCPState state);

// Affects lookups made after the call; passing null brings back the default resolver.
void haUtilSetResolveFn(HaResolveFn fn)
{
    g_haResolveFn = fn;
}

// --- Construction -----------------------------------------------------------------

void HaEntity::sCommon()
{
    memset(&mTPKT, 0, sizeof(mTPKT));
    key_t key = HA_SHM_KEY_DEFAULT;
    haUtilGetShmKey(&key);
    // Allocated even when attaching fails, so both constructors can test mShmManager->mIsValid
    // straight after sCommon().
    mShmManager = new HaShm(uFalse, key);
    if (!mShmManager->mIsValid) {
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "HaEntity() : HaShm(0x%x) Fail", (unsigned)key);
        return;
    }
    haUtilGetLinkInfo(&mLinkInterval);
}

// mIsValid is set to uTrue only at the very end, once configuration, shared memory, IPC ID and
// handler table are all in place. Every earlier return leaves a partly built object, so callers
// have to test mIsValid. The configuration is opened first because sCommon() reads parameters from
// it.
HaEntity::HaEntity(BkWorld* world, const xc8* blkName, xui32 instID)
{
    if (!haUtilConfig()->Open()) {
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "HaEntity() : config.Open() fail");
        return;
    }
    sCommon();
    if (!mShmManager->mIsValid)
        return;
    mWorld = world;
    if (!haUtilConfig()->GetMyIpcID(blkName, (xui8)instID, &mMyIpcID)) {
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "HaEntity() : get MyIpcID(%s: %u) Fail", blkName ? blkName : "", instID);
        return;
    }
    ULOG(LOG_DEB0, MOD_LIBHA, kSrc, "HaEntity : blkName[%s] instID[%u] IpcID[0x%08x:%s]", blkName, instID,
         mMyIpcID.ipcid_i, haIpcID2Str(mMyIpcID));
    mMsgArray = new HaMsgArray(HA_MSG_ARRAY_SIZE, 1, nullptr, nullptr, haMsgArrayGrowFn, uFalse);
    if (!mMsgArray->mIsValid) {
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "HaEntity() : new HaMsgArray(%u) Fail. err(%s)", HA_MSG_ARRAY_SIZE,
             errorData.string);
        return;
    }
    mIsValid = uTrue;
}

// Sets up shared memory and the handler table only. It assigns neither mWorld nor mMyIpcID, and
// mInitCTCP refuses to run without a world.
HaEntity::HaEntity()
{
    sCommon();
    if (!mShmManager->mIsValid)
        return;
    mMsgArray = new HaMsgArray(HA_MSG_ARRAY_SIZE, 1, nullptr, nullptr, haMsgArrayGrowFn, uFalse);
    if (!mMsgArray->mIsValid) {
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "HaEntity() : new HaMsgArray(%u) Fail. err(%s)", HA_MSG_ARRAY_SIZE,
             errorData.string);
        return;
    }
    mIsValid = uTrue;
}

// The order matters: the timer goes first because it holds a pointer to this object, and the
// disconnect is requested while the CTCP entity that owns the connection still exists. Members are
// checked because a constructor may have returned early.
HaEntity::~HaEntity()
{
    if (mLinkTmID != 0 && mWorld != nullptr)
        bkMTmCancel(mWorld, mLinkTmID);
    mLinkTmID = 0;
    if (mClient != nullptr && mCTCPEntity != nullptr)
        bkCTCPRequestDisConn(mCTCPEntity, mClient);
    mClient = nullptr;
    if (mCTCPEntity != nullptr)
        bkCTCPDestroy(mCTCPEntity);
    mCTCPEntity = nullptr;
    delete mShmManager;
    mShmManager = nullptr;
    delete mMsgArray;
    mMsgArray = nullptr;
    mWorld = nullptr;
    mIsValid = uFalse;
}

// --- Link ---------------------------------------------------------------------------

Boolean HaEntity::mInitCTCP()
{
    BkCTCPInitOpt opt;
    bkCTCPInitOptSetDefault(&opt);
    opt.mMaxEleNum = 2;
    // Passing this as the user pointer is what lets entityOf() find the object again inside the
    // two callbacks.
    if (mWorld == nullptr ||
        bkCTCPInit(mWorld, bkCTCPEntityTPKT, haCTCPHandleRead, haCTCPHandleEvent, this, &opt, &mCTCPEntity) !=
            bkRtn_SUCCESS) {
        // Reset so that mInitClient and the retry timer, which test this pointer, see that there
        // is no entity to connect with.
        mCTCPEntity = nullptr;
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitConn : CTCPEntity init fail");
        return uFalse;
    }
    ULOG(LOG_INFO, MOD_LIBHA, kSrc, "mInitCTCP : CTCPInit OK");
    return uTrue;
}

// uTrue means only that the request was accepted. The link is usable once haCTCPHandleEvent has
// seen CONNECTED and sent REGISTER.
Boolean HaEntity::mInitClient()
{
    BkCTCPReqConnOpt opt;
    bkCTCPReqConnOptSetDefault(&opt);
    BkIPvMode mode = bkIPvModeV4;
    xc8       host[HA_NAME_LEN] = {0};
    xui16     port = HA_PORT_DEFAULT;
    if (!haUtilGetConnInfo(&mode, host, &port, nullptr)) {
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitClient : request connection(%s:%u) Fail", host, port);
        return uFalse;
    }
    BkCTCPConn* conn = nullptr;
    if (mCTCPEntity == nullptr ||
        bkCTCPRequestConnection(mCTCPEntity, mode, host, port, nullptr, 0, nullptr, &opt, &conn) != bkRtn_SUCCESS ||
        conn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mInitClient : request connection(%s:%u) Fail", host, port);
        return uFalse;
    }
    // Stored already at request time, not at CONNECTED, so that an attempt that ends without ever
    // connecting still matches mClient in haCTCPHandleEvent and leads to a retry.
    mClient = conn;
    ULOG(LOG_INFO, MOD_LIBHA, kSrc, "mInitClient : Conn(%s)", bkCTCPConnPrintInfo(conn, nullptr, 0));
    return uTrue;
}

void HaEntity::mArmLinkRetry()
{
    // A stored ID means a timer is pending, so repeated calls never stack up a second one.
    if (mLinkTmID != 0 || mWorld == nullptr)
        return;
    // mLinkDelay is in use once mLinkDown has run; while it is 0, the plain interval applies.
    xui32 wait = mLinkDelay != 0 ? mLinkDelay : mLinkInterval;
    bkMTmInit(mWorld, TTM_100Msec);
    xui32 id = 0;
    if (bkMTmSet(mWorld, (BkTTmMsec64)wait, 1, haLinkRetryCb, this, &id, nullptr, 0, TTM_100Msec, 0) !=
            bkRtn_SUCCESS ||
        id == 0) {
        // mLinkTmID stays 0 on this path, so a later call may try to arm the timer again.
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mArmLinkRetry : link retry timer(%u ms) fail", wait);
        return;
    }
    mLinkTmID = id;
}

// Chooses the next wait from how long the link held, then arms the timer. With an interval of 5000
// ms, a link up at 1001 and lost at 4001 held for 3000 ms, which does not count as lasting.
void HaEntity::mLinkDown()
{
    xui64 now = nowMs();
    bool  lasted = mLinkUpMs != 0 && now - mLinkUpMs >= mLinkInterval;
    // Cleared so that a later attempt that never reaches CONNECTED is not measured from this
    // link's start.
    mLinkUpMs = 0;
    // The first loss, or the loss of a link that lasted, starts again from the plain interval.
    // Repeated short links double it instead: 5000, 10000, 20000 and so on, up to the cap.
    if (lasted || !mLinkLost) {
        mLinkDelay = mLinkInterval;
        mLinkLost = uTrue;
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "link to the HA daemon lost, retried from every %u ms", mLinkInterval);
    } else {
        // Dropped again at once: wait longer before the next try.
        xui64 next = (xui64)mLinkDelay * 2;
        // Both products are computed in 64 bits so that the comparison with the cap is not made on
        // a wrapped value.
        xui64 cap = (xui64)mLinkInterval * HA_LINK_BACKOFF_MAX;
        mLinkDelay = (xui32)(next < cap ? next : cap);
    }
    mArmLinkRetry();
}

Boolean HaEntity::mSendInit()
{
    // Built apart from mTPKT, whose body the requests reuse.
    static BkCTCPParamsTPKT pkt;
    if (mClient == nullptr) {
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mSendInit : I have no client connection");
        return uFalse;
    }
    HaMsg msg;
    // The message is sent at its full fixed length, so the part of the union that REGISTER does
    // not use is zeroed rather than sent as leftover stack content.
    memset(&msg, 0, sizeof(msg));
    msg.mMsgID = haMsgID_REGISTER;
    msg.u.mReg.mID = mMyIpcID;
    msg.u.mReg.mMonitor = mMonitor;
    memcpy(pkt.mBody, &msg, sizeof(msg));
    if (bkCTCPConnSendTPKT(mClient, &pkt, HA_MSG_LEN, uTrue) != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mSendInit : Send initial message Fail");
        return uFalse;
    }
    if (ULOG_ON(LOG_DEB3, MOD_LIBHA)) {
        xc8 id[64];
        haStrCopy(id, sizeof(id), haIpcID2Str(mMyIpcID));
        ULOG(LOG_DEB3, MOD_LIBHA, kSrc, "mSendInit : send initial message. IpcID[%s], %s", id,
             genUtilPayloadDump(&pkt, HA_PKT_LEN, uTrue));
    }
    return uTrue;
}

HaRtn HaEntity::mSend()
{
    // The body sits at offset 4 of the send buffer: read it through a copy.
    HaMsg msg;
    memcpy(&msg, mTPKT.mBody, sizeof(msg));
    // The caller must have placed a complete HaMsg in mTPKT.mBody before calling. A null mClient
    // is reported apart from a failed send, so callers can tell "no link" from "send refused".
    if (mClient == nullptr) {
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mSend : I have no client connection");
        return haRtn_NOTCONN;
    }
    if (bkCTCPConnSendTPKT(mClient, &mTPKT, HA_MSG_LEN, uTrue) != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mSend : Send %s message Fail", haMsgID2Str(msg.mMsgID));
        return haRtn_SENDFAIL;
    }
    ULOG(LOG_MIN, MOD_LIBHA, kSrc, " mSend : %s OK", haMsg2Str(&msg));
    if (ULOG_ON(LOG_DEB0, MOD_LIBHA)) {
        xc8 id[64];
        haStrCopy(id, sizeof(id), haIpcID2Str(mMyIpcID));
        ULOG(LOG_DEB0, MOD_LIBHA, kSrc, "mSend : HA message. IpcID[%s], %s", id,
             genUtilPayloadDump(&mTPKT, HA_PKT_LEN, uTrue));
    }
    return haRtn_SUCCESS;
}

// --- Handlers -------------------------------------------------------------------------

Boolean HaEntity::mRegEvent(HaEventType type, HaEventHandle handle, void* userPtr)
{
    // A type already in the table has its function replaced in place. This keeps one entry per
    // type, which is why mCallback can stop at its first match.
    for (xui32 i = 0; i < mMsgArray->mScanBound(); i++) {
        HaMsgArrayEle* e = mMsgArray->mArray[i];
        if (e != nullptr && e->mIsUsed && e->mObj.mType == type) {
            e->mObj.mHandleFn = handle;
            ULOG(LOG_DEB0, MOD_LIBHA, kSrc, "mRegEvent : event[%s] update handle[%p]", haEventType2Str(type),
                 (void*)handle);
            return uTrue;
        }
    }
    HaMsgHandler h;
    h.mType = type;
    h.mUserPtr = userPtr;
    h.mHandleFn = handle;
    if (mMsgArray->mSet(&h) == nullptr) {
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "mRegEvent : event[%s] registration fail. err(%s)", haEventType2Str(type),
             errorData.string);
        return uFalse;
    }
    ULOG(LOG_DEB0, MOD_LIBHA, kSrc, "mRegEvent : event[%s] registartion handle[%p]", haEventType2Str(type),
         (void*)handle);
    return uTrue;
}

// Runs the handler synchronously. Both callbacks pass an event from their own stack, so a handler
// that needs the data later has to copy it.
void HaEntity::mCallback(HaEvent* event)
{
    for (xui32 i = 0; i < mMsgArray->mScanBound(); i++) {
        HaMsgArrayEle* e = mMsgArray->mArray[i];
        if (e == nullptr || !e->mIsUsed || e->mObj.mType != event->mType)
            continue;
        event->mUserPtr = e->mObj.mUserPtr;
        ULOG_NODE(LOG_CRIT, MOD_APP, kSrc, "<%s> : HA EVENT\n%s", "mCallback", haEvent2Str(event));
        // An entry may carry a null function: the event is then logged but nobody is called.
        if (e->mObj.mHandleFn != nullptr)
            e->mObj.mHandleFn(event);
        return;
    }
    ULOG(LOG_DEB3, MOD_LIBHA, kSrc, "Event[%s] is not registered", haEventType2Str(event->mType));
}

namespace {

// Returns null if the library cannot supply the pointer; both callbacks check for that before
// using the result.
HaEntity* entityOf(BkCTCPEntity* entity)
{
    void* p = nullptr;
    if (bkCTCPGetUserPtr(entity, &p) != bkRtn_SUCCESS)
        return nullptr;
    return static_cast<HaEntity*>(p);
}

} // namespace

void haCTCPHandleRead(BkCTCPEntity* entity, BkCTCPConn* conn, xc8* readBuff, xui32 readPktLen)
{
    HaEntity* ent = entityOf(entity);
    if (ULOG_ON(LOG_DEB3, MOD_LIBHA)) {
        xc8 info[256];
        ULOG(LOG_DEB3, MOD_LIBHA, kSrc, "Conn[%s] RECV%s", bkCTCPConnPrintInfo(conn, info, sizeof(info)),
             genUtilPayloadDump(readBuff, readPktLen, uTrue));
    }
    if (ent == nullptr || readBuff == nullptr)
        return;
    // The copy below reads a whole HaMsg behind the TPKT header, so a shorter packet is dropped
    // before any field is looked at.
    if (readPktLen < HA_PKT_LEN) {
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "haCTCPHandleRead : short packet(%u < %u) dropped", readPktLen, HA_PKT_LEN);
        return;
    }
    // The event sits at packet offset 12, unaligned for its user pointer:
    // work on an aligned copy.
    HaMsg msg;
    memcpy(&msg, readBuff + HA_TPKT_HEAD_LEN, sizeof(msg));
    if (msg.mMsgID != haMsgID_NOTIFY) {
        ULOG(LOG_INFO, MOD_LIBHA, kSrc, "this message[%s] is not implemented", haMsgID2Str(msg.mMsgID));
        return;
    }
    HaEvent* ev = &msg.u.mNotify;
    // The count comes from the packet and is used as a loop bound over mVClustIp, so it is limited
    // to the array size before a handler sees it.
    if (ev->mType == haEventType_HA_STATUS_CHANGED || ev->mType == haEventType_MONITOR)
        ev->u.mStatus.mVClustIpNum = haClamp(ev->u.mStatus.mVClustIpNum, HA_MAX_VIP_PER_VCLUST);
    // A pointer value received in a packet means nothing in this process; mCallback fills in the
    // registered one.
    ev->mUserPtr = nullptr;
    ent->mCallback(ev);
}

void haCTCPHandleEvent(BkCTCPEntity* entity, BkCTCPConn* conn, BkCTCPState state)
{
    HaEntity* ent = entityOf(entity);
    {
        xc8 info[256];
        ULOG(LOG_INFO, MOD_LIBHA, kSrc, "Conn[%s] State[%s] occurs", bkCTCPConnPrintInfo(conn, info, sizeof(info)),
             bkCTCPState2Str(state, nullptr));
    }
    if (ent == nullptr)
        return;
    HaEvent ev;
    memset(&ev, 0, sizeof(ev));
    ev.mType = haEventType_SERVICE;
    switch (state) {
    case bkCTCPStateCONNECTED:
        ent->mClient = conn;
        // Start of the period that mLinkDown later measures.
        ent->mLinkUpMs = nowMs();
        // REGISTER goes out before handlers hear of the connection, so nothing a handler sends in
        // response can precede it.
        if (!ent->mSendInit()) {
            ULOG(LOG_MIN, MOD_LIBHA, kSrc, "haCTCPHandleEvent : send initial message");
            return;
        }
        ev.u.mConn.mState = haConnState_CONNECTED;
        ent->mCallback(&ev);
        return;
    case bkCTCPStateCLOSE:
    case bkCTCPStateABORT:
    case bkCTCPStateCANCEL:
    case bkCTCPStateFDMAX:
    case bkCTCPStateRSVD:
    case bkCTCPStateBADDATA:
        // Only the link's own connection ends the link.
        if (conn != ent->mClient)
            return;
        // Cleared before the handlers run, so an mSend() from inside one returns haRtn_NOTCONN
        // instead of using the ended connection. The retry callback also connects only while this
        // is null.
        ent->mClient = nullptr;
        ev.u.mConn.mState = haConnState_CLOSED;
        ent->mCallback(&ev);
        // Never straight back: a daemon that drops every link would be
        // reconnected to as fast as it can drop.
        ent->mLinkDown();
        return;
    // Other states are only logged and leave mClient and the timer as they are.
    default: {
        xc8 info[256];
        ULOG(LOG_MIN, MOD_LIBHA, kSrc, "haCTCPHandleEvent  : conn[%s] is not implemented event[%s]",
             bkCTCPConnPrintInfo(conn, info, sizeof(info)), bkCTCPState2Str(state, nullptr));
        return;
    }
    }
}

// --- Link utilities -------------------------------------------------------------------

Boolean haUtilGetConnInfo(BkIPvMode* ipmode, xc8* host, xui16* port, xui32* connNum)
{
    static const char fn[] = "haUtilGetConnInfo";
    BkAddr            addr;
    memset(&addr, 0, sizeof(addr));
    xc8  n6[] = "localhost6";
    xc8  n4[] = "localhost";
    bool found = false;
    // IPv6 is tried first, and IPv4 only if that name does not resolve. The address itself is
    // discarded: the caller gets the name and mode. Each output pointer may be null, but host
    // needs room for HA_NAME_LEN bytes.
    if (resolve(bkIPvModeV6, n6, &addr, 0) == bkRtn_SUCCESS) {
        if (host)
            haStrCopy(host, HA_NAME_LEN, n6);
        if (ipmode)
            *ipmode = bkIPvModeV6;
        found = true;
    } else if (resolve(bkIPvModeV4, n4, &addr, 0) == bkRtn_SUCCESS) {
        if (host)
            haStrCopy(host, HA_NAME_LEN, n4);
        if (ipmode)
            *ipmode = bkIPvModeV4;
        found = true;
    }
    xui32 p = HA_PORT_DEFAULT;
    // The result can be ignored because p keeps the default when the parameter is missing or not a
    // number.
    paramNum("HA_PORT", &p);
    // Reduced to 16 bits, so 70000 becomes 4464.
    if (port)
        *port = (xui16)(p % 65536);
    if (connNum)
        *connNum = 32;
    // Tested last, so the port is filled in even on failure and mInitClient can log it.
    if (!found) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> neither localhost6 nor localhost resolves", fn);
        return uFalse;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> host(%s) port(%d)", fn, host ? host : "", (int)(p % 65536));
    return uTrue;
}

// Apart from a null argument, a key is stored in every case, so there is no result to check.
void haUtilGetShmKey(key_t* shmKey)
{
    static const char fn[] = "haUtilGetShmKey";
    if (shmKey == nullptr)
        return;
    xui32 key = 0;
    if (scfgGetShmKey("HA_SHMKEY", &key) != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> scfgGetShmKey fail", fn);
        *shmKey = HA_SHM_KEY_DEFAULT;
        return;
    }
    *shmKey = (key_t)key;
}

void haUtilGetLinkInfo(xui32* interval)
{
    if (interval == nullptr)
        return;
    xui32 sec = 0;
    // The parameter is in seconds and the result in milliseconds: 5 gives 5000. The upper limit is
    // 4294967, the largest value whose product with 1000 still fits in 32 bits; 0 and anything
    // above the limit give the default.
    if (paramNum("HA_LINK_INTERVAL", &sec) && sec > 0 && sec <= 0xFFFFFFFFu / 1000)
        *interval = sec * 1000;
    else
        *interval = HA_LINK_INTERVAL_DEFAULT;
}

void haUtilGetLinkList(xui32 linkSetID, HaCfgLinkSet** pCfgLinkSet)
{
    if (pCfgLinkSet)
        *pCfgLinkSet = haUtilConfig()->GetLinkSet(linkSetID);
}
