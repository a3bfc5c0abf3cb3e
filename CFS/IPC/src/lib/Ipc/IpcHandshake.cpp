// The handshake every stream link runs before it carries messages: ReqAuth
// from the connecting side, ResAuth from the accepting side, a deadline, and
// the rules on where an accepted peer may speak from and, on this host, as
// whom.
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>

#include "BASE/Bk/BkUtil.h"
#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcConfig.h"
#include "CFS/IPC/Ipc/IpcConn.h"
#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CFS/IPC/Ipc/IpcInternal.h"
#include "CFS/IPC/Ipc/IpcShm.h"
#include "CFS/IPC/Ipc/IpcUtil.h"

// Turns a fresh stream socket into a link that may carry messages, or closes it. An accepted
// socket gets a slot in sSetGCliConn, which leaves it in AUTH_ING with a running timer, while the
// connecting side sends its request through mSendAuth. mHandleAuthIngConn then takes the received
// bytes on either side and lets mCheckAuth pick the request or answer check by link class. Success
// stops the timer, sets CONNECTED, makes sure the link is filed and tells the entity; a failed
// check or a timeout ends in AUTH_FAIL. The entity holds the shared state: the connection array,
// the host address cache and the flags that keep repeated refusals from filling the log.
static const char* const kSrc = "IpcHandshake.cpp";

namespace {

// ReqAuth is built here, one at a time (single-threaded loop).
xc8 sReqAuthBuff[IPC_REQ_AUTH_LEN];

// Any IPv4 or IPv6 socket address as 16 bytes (IPv4 mapped).
bool sCanon(const BkAddr* a, xuc8 out[16])
{
    if (a->mFamily == AF_INET) {
        memset(out, 0, 10);
        out[10] = out[11] = 0xFF;
        memcpy(out + 12, &a->mIn4.sin_addr, 4);
        return true;
    }
    if (a->mFamily == AF_INET6) {
        memcpy(out, &a->mIn6.sin6_addr, 16);
        return true;
    }
    return false;
}

bool sIsLoopback(const BkAddr* a)
{
    xuc8 c[16];
    if (!sCanon(a, c))
        return false;
    static const xuc8 v6lo[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const xuc8 mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (memcmp(c, v6lo, 16) == 0)
        return true;
    return memcmp(c, mapped, 12) == 0 && c[12] == 127;
}

// Resolves the configured messaging address of a host; kept once found.
IpcPeerAddrCacheEnt* sHostAddrs(IpcEntity* entity, xHostID host)
{
    // The table is allocated on the first lookup and indexed directly by host number. The trailing
    // parentheses value-initialise the entries, so that none looks resolved before it is.
    if (entity->mPeerAddrCache == nullptr) {
        entity->mPeerAddrCache = new (std::nothrow) IpcPeerAddrCacheEnt[256]();
        if (entity->mPeerAddrCache == nullptr)
            return nullptr;
    }
    IpcPeerAddrCacheEnt* e = &entity->mPeerAddrCache[host];
    // Only a successful lookup sets this flag. A host that is missing from the configuration or
    // does not resolve is tried again on the next call, while a resolved one keeps its addresses
    // without asking the resolver again.
    if (e->mLooked)
        return e;
    BkIPvMode mode = bkIPvModeAll;
    xc8       addr[64] = "";
    if (!ipcUtilConfig()->HostID2IpcAddr(host, &mode, addr, (xi32)sizeof(addr)) || addr[0] == '\0')
        return nullptr;
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may return the same address once per type, and the
    // duplicates would use up the four places in the cache entry.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(addr, nullptr, &hints, &res) != 0 || res == nullptr)
        return nullptr;
    e->mNum = 0;
    // At most four IPv4 or IPv6 addresses are kept, in resolver order; a peer that speaks from a
    // fifth would not match.
    for (addrinfo* ai = res; ai != nullptr && e->mNum < 4; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6)
            continue;
        BkAddr& a = e->mAddr[e->mNum++];
        memset(&a, 0, sizeof(a));
        // The length is bounded by the size of the target, and the clearing above leaves zeros in
        // whatever a shorter IPv4 address does not fill.
        memcpy(&a, ai->ai_addr, ai->ai_addrlen < sizeof(a) ? ai->ai_addrlen : sizeof(a));
    }
    freeaddrinfo(res);
    // An answer with no usable address counts as a failure, so callers that get an entry can rely
    // on at least one address in it.
    e->mLooked = e->mNum > 0 ? uTrue : uFalse;
    return e->mLooked ? e : nullptr;
}

} // namespace

// Decides whether a peer may claim a host number. A claim to be on this host must arrive over
// loopback, so a local process that connects through the machine's network address is refused; a
// claim to another host must match one of its configured addresses. Ports are not compared, since
// a connecting socket normally has an ephemeral one. An unresolved host or an unknown address
// family is refused.
Boolean ipcConnIsPeerAddrOK(IpcEntity* entity, xHostID claimedHost, BkAddr* peer)
{
    if (entity == nullptr || peer == nullptr)
        return uFalse;
    if (claimedHost == IPC_HOST_LOCAL || claimedHost == entity->mMyPhID.mGetHostID())
        return sIsLoopback(peer) ? uTrue : uFalse;
    xuc8 p[16];
    if (!sCanon(peer, p))
        return uFalse;
    IpcPeerAddrCacheEnt* e = sHostAddrs(entity, claimedHost);
    if (e == nullptr)
        return uFalse;
    for (xui32 i = 0; i < e->mNum; i++) {
        xuc8 c[16];
        if (sCanon(&e->mAddr[i], c) && memcmp(c, p, 16) == 0)
            return uTrue;
    }
    return uFalse;
}

// A process on this host speaks for the node only when it runs as this
// process's user, as root or as one of IPC_PEER_UIDS: the access value
// proves nothing against a local process that takes a stopped one's place.
// Asked once per link, never per message.
Boolean ipcConnPeerUidOK(IpcEntity* entity, BkCTCPConn* tcp, const xc8* who)
{
    uid_t uid = 0;
    BkRtn r = bkUtilPeerUid(tcp->mFd, &uid);
    if (r == bkRtn_BADVAL)
        return uTrue; // another host: the address rule decides
    // The result code has to be tested along with the uid: uid starts at 0, which is root's
    // number, so a failed lookup would otherwise pass as root. The loop below repeats the test for
    // the same reason.
    bool ok = r == bkRtn_SUCCESS && (uid == 0 || uid == geteuid());
    for (xui32 i = 0; !ok && r == bkRtn_SUCCESS && i < entity->mPeerUidNum; i++)
        ok = entity->mPeerUids[i] == uid;
    if (ok) {
        // An accepted peer re-arms the log, so a run of refusals gives one line and the next run
        // after a good link gives another.
        entity->mPeerUidLogged = uFalse;
        return uTrue;
    }
    if (!entity->mPeerUidLogged) {
        xc8 p[64] = "";
        tcp->mPeerAddr.mBkAddr.mGetAddrStr(p, sizeof(p));
        if (r == bkRtn_SUCCESS)
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<%s> peer %s:%u runs as uid %u, not a user of this node: refused", who, p,
                 (unsigned)tcp->mPeerAddr.mBkAddr.mGetPort(), (unsigned)uid);
        else
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<%s> peer %s:%u on this host has no owner to tell: refused", who, p,
                 (unsigned)tcp->mPeerAddr.mBkAddr.mGetPort());
        entity->mPeerUidLogged = uTrue;
    }
    return uFalse;
}

// ---------------------------------------------------------------------------
// Client

Boolean IpcConn::mSendAuth()
{
    IpcMsgHead* h = reinterpret_cast<IpcMsgHead*>(sReqAuthBuff);
    // The buffer is reused for each request, so it is cleared first; header fields not set below
    // go out as zero and not as leftovers.
    memset(sReqAuthBuff, 0, sizeof(sReqAuthBuff));
    h->mMsgID = IPC_MSG_ID_REQ_AUTH;
    h->mSrcID.value = mEntity->mMyPhID.value;
    h->mDestID.value = mPhID.value;
    // Both IDs must be final before the access value is computed from them. The accepting side
    // recomputes it from the IDs in the received header, so changing either one after that point
    // would make its comparison fail.
    h->mDestID.mSetRdmID(IPC_RDM_NOTSPEC);
    h->mBodyLen = sizeof(IpcInternalReqAuthType);
    IpcInternalReqAuthType body;
    memset(&body, 0, sizeof(body));
    body.mAccessID = ipcConnAccessValue(h->mSrcID.value, h->mDestID.value);
    body.mPort = mEntity->mMyPort;
    // This is a request, not a setting: the peer cuts it to its own limit and returns the
    // resulting size in the answer, which mCheckAuthRes then applies.
    body.mOutBuffSize = mEntity->mOutBuffSize;
    memcpy(sReqAuthBuff + IPC_MSG_HEAD_LEN, &body, sizeof(body));
    if (!mSend(sReqAuthBuff, IPC_REQ_AUTH_LEN)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::mSendAuth> fail");
        return uFalse;
    }
    return uTrue;
}

// ---------------------------------------------------------------------------
// Server

static bool sSameHostAddr(const BkAddr& a, const BkAddr& b)
{
    // Ports are ignored, so several sockets from one machine count together towards the
    // per-address cap.
    if (a.mFamily != b.mFamily)
        return false;
    if (a.mFamily == AF_INET)
        return a.mIn4.sin_addr.s_addr == b.mIn4.sin_addr.s_addr;
    if (a.mFamily == AF_INET6)
        return memcmp(&a.mIn6.sin6_addr, &b.mIn6.sin6_addr, sizeof(in6_addr)) == 0;
    // Families other than IPv4 and IPv6 have no host part to compare here, so links of one such
    // family share a single count.
    return true;
}

// Links that have not finished their handshake hold buffers but prove
// nothing yet: past the caps a new one is closed at once.
Boolean ipcConnAuthIngRoom(IpcEntity* entity, BkCTCPConn* tcp)
{
    xui32         all = 0, same = 0;
    IpcConnArray* arr = entity->mConnArray;
    for (xui32 i = 0; arr != nullptr && i < arr->mScanBound(); i++) {
        IpcConn* c = nullptr;
        // Only accepted links still in AUTH_ING count. Links this process opened itself and links
        // already connected do not use up the allowance.
        if (!arr->mFind(i, &c) || c == nullptr || c->mEntity != entity || c->uc.mTCP == nullptr ||
            c->mGetClass() != IpcConnClass_GClient || c->mGetState() != IpcConnState_AUTH_ING)
            continue;
        all++;
        if (sSameHostAddr(c->uc.mTCP->mPeerAddr.mBkAddr, tcp->mPeerAddr.mBkAddr))
            same++;
    }
    // The counts cover links already waiting and the comparison is strict: with a per-address cap
    // of 4, three waiting links from one host leave room for another and four do not. Both caps
    // must have room.
    if (all < entity->mAuthIngMax && same < entity->mAuthIngPerAddr) {
        entity->mAuthIngCapLogged = uFalse;
        return uTrue;
    }
    // Logged once until a link is admitted again, so that a burst of connections does not produce
    // a line for each.
    if (!entity->mAuthIngCapLogged) {
        xc8 p[64] = "";
        BkAddr peer = tcp->mPeerAddr.mBkAddr;
        peer.mGetAddrStr(p, sizeof(p));
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc,
             "<IpcConn::sSetGCliConn> %u links in handshake (%u from %s), caps %u/%u: new links closed", all, same,
             p, entity->mAuthIngMax, entity->mAuthIngPerAddr);
        entity->mAuthIngCapLogged = uTrue;
    }
    return uFalse;
}

// Binds an accepted socket to a slot of the entity's connection array. On failure it returns null
// without closing the socket, which stays with the caller; a slot already taken is given back.
IpcConn* IpcConn::sSetGCliConn(IpcEntity* entity, BkCTCPConn* tcp)
{
    if (entity == nullptr || tcp == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::sSetGCliConn> Invalid NULL input");
        return nullptr;
    }
    IpcConn* conn = entity->mTakeConnSlot();
    if (conn == nullptr) {
        ULOG(LOG_CRIT, MOD_LIBIPCA, kSrc, "<IpcConn::sSetGCliConn> mConnArray->mSet fail");
        return nullptr;
    }
    if (tcp->mConnType != bkCTCPConnTypeTCP) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::sSetGCliConn> unknown type [%u]", (unsigned)tcp->mConnType);
        entity->mReleaseConnSlot(conn);
        return nullptr;
    }
    conn->mEntity = entity;
    conn->mPrimitive.value = 0;
    conn->mPrimitive.mSetChoice(IpcConnChoice_TCP);
    conn->mPrimitive.mSetClass(IpcConnClass_GClient);
    // The kind of peer is unknown until its request names a block ID; mCheckAuthReq fills it in.
    conn->mPrimitive.mSetWith(IpcConnWith_NotDetermined);
    conn->mPrimitive.mSetState(IpcConnState_AUTH_ING);
    conn->uc.mTCP = tcp;
    conn->mNeedStatistics = entity->mChoice == IpcEntityChoice_IPCRDM ? uTrue : uFalse;
    // The socket and the link now point at each other, so code that is handed only the socket can
    // find its link.
    bkCTCPConnSetUserPtr(tcp, conn);
    // This comes last because mStartAuthTimer does nothing while mEntity is null, and the timeout
    // acts only on a link in AUTH_ING.
    conn->mStartAuthTimer();
    return conn;
}

// What a peer asks us to queue for it is ours to bound.
static void sCapOutBuff(IpcEntity* entity, IpcConn* conn, xui32* size)
{
    // The size is cut in place, so the caller's later resize and answer both use the reduced
    // value. With a limit of 4096, a request for 10000 becomes 4096 while 1000 stays as it is.
    // Zero passes through, and the callers take it as no resize.
    if (*size <= entity->mOutBuffMax)
        return;
    ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::mCheckAuth> output buffer %u asked, cut to %u. conn(%s)", *size,
         entity->mOutBuffMax, conn->mPrintInfo());
    *size = entity->mOutBuffMax;
}

// Another accepted, authenticated link of the same process (host, block,
// instance), or null.
static IpcConn* sLiveAcceptedLink(IpcEntity* entity, IpcConn* conn)
{
    IpcConnArray* arr = entity->mConnArray;
    for (xui32 i = 0; arr != nullptr && i < arr->mScanBound(); i++) {
        IpcConn* c = nullptr;
        if (!arr->mFind(i, &c) || c == nullptr || c == conn || c->mEntity != entity)
            continue;
        // A link still in its handshake does not count as live. If two links claim one identity at
        // the same time, the first to reach CONNECTED wins and the other is refused when its
        // request is checked.
        if (c->mGetClass() == IpcConnClass_GClient && c->mGetState() == IpcConnState_CONNECTED &&
            c->mPhID.mGetHostID() == conn->mPhID.mGetHostID() && c->mPhID.mGetBlkID() == conn->mPhID.mGetBlkID() &&
            c->mPhID.mGetInstID() == conn->mPhID.mGetInstID())
            return c;
    }
    return nullptr;
}

// Files a link in the table its peer belongs to; false when the table
// cannot hold it.
static Boolean sFile(IpcEntity* ent, IpcConn* conn)
{
    // Relies on the peer kind being set already; a link still marked NotDetermined falls to the
    // default and is refused. The manager has no table, just one pointer, so filing a manager link
    // replaces the previous one.
    switch (conn->mGetWith()) {
    case IpcConnWith_IPCRDM:
        return ent->mSet2RdmArray(conn);
    case IpcConnWith_App:
        return ent->mSet2AppArray(conn);
    case IpcConnWith_IPCSM:
        ent->mSmConn = conn;
        return uTrue;
    default:
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcConnSet2EntityConnArray> Invalid conn with(%s)",
             ipcUtilConnWith2Str(conn->mGetWith()));
        return uFalse;
    }
}

// Checks a connecting peer's request and sends the answer. Nothing from the message is stored in
// the link until length, message ID, access value and source address have all passed; then the
// identity is recorded, the buffer is sized, the link is filed and the answer goes out. A false
// return makes mHandleAuthIngConn close the link.
Boolean IpcConn::mCheckAuthReq(xc8* buff, xui32 len)
{
    if (len < IPC_REQ_AUTH_LEN) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "Too small read Len for IpcConn::mCheckAuthReq(%d/%d)", (int)len,
             (int)IPC_REQ_AUTH_LEN);
        return uFalse;
    }
    IpcMsgHead* h = reinterpret_cast<IpcMsgHead*>(buff);
    if (h->mMsgID != IPC_MSG_ID_REQ_AUTH) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "Invalid MsgID for IpcConn::mCheckAuthReq (0x%x)/(0x%x)", h->mMsgID,
             IPC_MSG_ID_REQ_AUTH);
        return uFalse;
    }
    IpcInternalReqAuthType req;
    // Copied out and not read through a cast pointer, because the body's place in the receive
    // buffer need not suit the alignment of the struct.
    memcpy(&req, buff + IPC_MSG_HEAD_LEN, sizeof(req));
    if (req.mAccessID != ipcConnAccessValue(h->mSrcID.value, h->mDestID.value)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::mCheckAuthReq> access check fail. conn(%s)", mPrintInfo());
        return uFalse;
    }
    // The claimed identity must come from where that process lives.
    BkCTCPConnInfo info;
    // Cleared first because the refusal log below formats this address even when fetching the
    // socket information failed.
    memset(&info, 0, sizeof(info));
    xHostID claimed = h->mSrcID.mGetHostID();
    if (uc.mTCP == nullptr || bkCTCPConnGetInfo(uc.mTCP, &info) != bkRtn_SUCCESS ||
        !ipcConnIsPeerAddrOK(mEntity, claimed, &info.mPeerAddr.mBkAddr)) {
        xc8 a[IPC_ADDR_STR_SIZE];
        xc8 p[64] = "";
        info.mPeerAddr.mBkAddr.mGetAddrStr(p, sizeof(p));
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::mCheckAuthReq> peer address refused. id(%s) host(%u) peer(%s)",
             ipcUtilAddrID2Str(h->mSrcID, a), (unsigned)claimed, p);
        return uFalse;
    }
    // Identity is stored before the duplicate search and the filing, which both work from the link
    // and not from the message.
    mPhID.value = h->mSrcID.value;
    xBlockID blk = mPhID.mGetBlkID();
    // The peer kind comes from the block ID alone: the entity's two reserved block IDs mark the
    // IPCRDM and IPCSM processes, and any other block is an application.
    IpcConnWith with = blk == mEntity->mBlkIdIPCRDM ? IpcConnWith_IPCRDM
                       : blk == mEntity->mBlkIdIPCSM ? IpcConnWith_IPCSM
                                                      : IpcConnWith_App;
    // The manager is reached only on the link this process opened to it;
    // one that calls in claiming to be it could take its place.
    if (with == IpcConnWith_IPCSM) {
        xc8 a[IPC_ADDR_STR_SIZE];
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::mCheckAuthReq> accepted link claims the manager (%s), refused",
             ipcUtilAddrID2Str(h->mSrcID, a));
        return uFalse;
    }
    mPrimitive.mSetWith(with);
    // One accepted link per identity: a second one claiming a process that is
    // linked already would take over its records and its traffic.
    if (IpcConn* live = sLiveAcceptedLink(mEntity, this)) {
        xc8 a[IPC_ADDR_STR_SIZE];
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::mCheckAuthReq> %s is linked already (%s), refused",
             ipcUtilAddrID2Str(h->mSrcID, a), live->mPrintInfo());
        return uFalse;
    }
    // Cut before it is used, so that the buffer allocated here and the size reported back to the
    // peer agree.
    sCapOutBuff(mEntity, this, &req.mOutBuffSize);
    // Only an IPCRDM entity resizes its buffer for an accepted link. Other entities keep the one
    // they have, yet still return the capped size in the answer.
    if (mEntity->mChoice == IpcEntityChoice_IPCRDM && (with == IpcConnWith_IPCRDM || with == IpcConnWith_App) &&
        req.mOutBuffSize != 0) {
        if (!mResizeOutBuff(req.mOutBuffSize, uFalse)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::mCheckAuthReq> mResizeOutBuff(%d) Fail", (int)req.mOutBuffSize);
            return uFalse;
        }
        ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "%s > RqAuth->mOutBuffSize (%d)", "mCheckAuthReq", (int)req.mOutBuffSize);
    }
    // Filed before it is answered: a link no table can hold is refused while
    // its deadline still runs, and the manager registers nothing for it.
    if (mArrayID == -1 && !sFile(mEntity, this)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::mCheckAuthReq> link cannot be filed, refused. conn(%s)",
             mPrintInfo());
        return uFalse;
    }
    // Only a manager entity asks this callback, and only about applications. A refusal does not
    // fail the check here: it travels as mIsOK 0 in the answer, and the connecting side gives up
    // when it reads that in mCheckAuthRes.
    xui32 isOK = 1;
    if (mEntity->mChoice == IpcEntityChoice_IPCSM && with == IpcConnWith_App &&
        mEntity->mNotifyBlkInfoFromAppFn != nullptr &&
        !mEntity->mNotifyBlkInfoFromAppFn(mEntity, mPhID, req.mPort)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::mCheckAuthReq> mNotifyBlkInfoFromAppFn() Fail. conn(%s)",
             mPrintInfo());
        isOK = 0;
    }
    xc8         res[IPC_RES_AUTH_LEN];
    IpcMsgHead* rh = reinterpret_cast<IpcMsgHead*>(res);
    memset(res, 0, sizeof(res));
    rh->mMsgID = IPC_MSG_ID_RES_AUTH;
    // Source and destination are swapped, so the answer is addressed to the identity that made the
    // request.
    rh->mSrcID.value = h->mDestID.value;
    rh->mDestID.value = h->mSrcID.value;
    rh->mBodyLen = sizeof(IpcInternalResAuthType);
    IpcInternalResAuthType rb;
    rb.mIsOK = isOK;
    // The body struct is not cleared beforehand, so this filler is set by hand to keep stray stack
    // bytes off the wire.
    rb.mDummy = 0;
    rb.mOutBuffSize = req.mOutBuffSize;
    memcpy(res + IPC_MSG_HEAD_LEN, &rb, sizeof(rb));
    if (!mSend(res, IPC_RES_AUTH_LEN)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mSend(0x%x, %d) Fail. conn(%s)", IPC_MSG_ID_RES_AUTH, (int)IPC_RES_AUTH_LEN,
             mPrintInfo());
        return uFalse;
    }
    ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "send back IpcInternalResAuth, conn(%s) isOK(%d)", mPrintInfo(), (int)isOK);
    return uTrue;
}

// Checks the accepting side's answer on a link this process opened. The order matters: the owner
// of the listening socket is checked before anything in the body is believed, and the buffer is
// resized only after the peer has agreed.
Boolean IpcConn::mCheckAuthRes(xc8* buff, xui32 len)
{
    if (len < IPC_RES_AUTH_LEN) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "Too small read Len for IpcConn::mCheckAuthRes(%d/%d)", (int)len,
             (int)IPC_RES_AUTH_LEN);
        return uFalse;
    }
    IpcMsgHead* h = reinterpret_cast<IpcMsgHead*>(buff);
    if (h->mMsgID != IPC_MSG_ID_RES_AUTH) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "Invalid MsgID for IpcConn::mCheckAuthRes (0x%x)/(0x%x)", h->mMsgID,
             IPC_MSG_ID_RES_AUTH);
        return uFalse;
    }
    // The listener answered, so its socket is taken: its owner can be told.
    if (uc.mTCP == nullptr || !ipcConnPeerUidOK(mEntity, uc.mTCP, "IpcConn::mCheckAuthRes"))
        return uFalse;
    IpcInternalResAuthType rb;
    memcpy(&rb, buff + IPC_MSG_HEAD_LEN, sizeof(rb));
    if (rb.mIsOK == 0) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::mCheckAuthRes> Authentication Fail. conn(%s)", mPrintInfo());
        return uFalse;
    }
    // The peer cut the size to its own limit, but this side's limit may be lower: asking for 8000,
    // being answered 6000 and allowing 4000 gives 4000 here.
    sCapOutBuff(mEntity, this, &rb.mOutBuffSize);
    // Only a link towards an IPCRDM process is resized, and only in an IPCRDM or application
    // entity. Size 0 skips the resize and leaves the buffer as it is.
    if (mGetWith() == IpcConnWith_IPCRDM &&
        (mEntity->mChoice == IpcEntityChoice_IPCRDM || mEntity->mChoice == IpcEntityChoice_App) &&
        rb.mOutBuffSize != 0 && !mResizeOutBuff(rb.mOutBuffSize, uFalse)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::mCheckAuthRes> mResizeOutBuff(%d) Fail", (int)rb.mOutBuffSize);
        return uFalse;
    }
    return uTrue;
}

Boolean IpcConn::mCheckAuth(xc8* buff, xui32 len)
{
    if (buff == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "Invalid NULL for IpcConn::mCheckAuth()");
        return uFalse;
    }
    // The link's direction fixes which message is acceptable: an accepted link must receive the
    // request and an opened one the answer. A message of the other kind fails on its message ID.
    switch (mGetClass()) {
    case IpcConnClass_GClient:
        if (!mCheckAuthReq(buff, len)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcConn->mCheckAuthReq() Fail. conn(%s)", mPrintInfo());
            return uFalse;
        }
        return uTrue;
    case IpcConnClass_Client:
        if (!mCheckAuthRes(buff, len)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcConn->mCheckAuthRes() Fail. conn(%s)", mPrintInfo());
            return uFalse;
        }
        return uTrue;
    default:
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::mCheckAuth> Invalid conn class(%s)",
             ipcUtilConnClass2Str(mGetClass()));
        return uFalse;
    }
}

Boolean IpcConn::mHandleAuthIngConn(xc8* buff, xui32 len)
{
    // Remembered because sending the answer inside the check can close this link. Comparing both
    // values afterwards shows whether the object still stands for the same connection.
    BkCTCPConn* tcp = uc.mTCP;
    IpcEntity*  ent = mEntity;
    if (!mCheckAuth(buff, len)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mCheckAuth() Fail. conn(%s)", mPrintInfo());
        // A send that failed inside the check may have closed it already.
        if (mEntity == ent && uc.mTCP == tcp && mGetState() == IpcConnState_AUTH_ING)
            ipcConnCloseSeq(this, IpcConnState_AUTH_FAIL);
        return uFalse;
    }
    // The check may succeed on a link that has since been closed or given to another socket; going
    // on would mark the wrong connection as connected, so it stops without touching it.
    if (mEntity != ent || uc.mTCP != tcp)
        return uFalse;
    ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "mCheckAuth() OK conn(%s)", mPrintInfo());
    // The deadline ends before the state changes, so no timer from the handshake stays behind on a
    // connected link.
    mStopAuthTimer();
    mSetState(IpcConnState_CONNECTED);

    // An accepted link normally has its table place from mCheckAuthReq by now. This branch serves
    // links that have none yet, such as a newly opened one whose answer has just been checked.
    if (mArrayID == -1) {
        if (!sFile(ent, this)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::mHandleAuthIngConn> ipcConnSet2EntityConnArray() Fail. conn(%s)",
                 mPrintInfo());
            // Not left open unfiled: nothing would ever end it.
            ipcConnCloseSeq(this, IpcConnState_AUTH_FAIL);
            return uFalse;
        }
    } else if (mGetWith() == IpcConnWith_IPCSM) {
        // A manager link that already has an array place skips sFile, so the entity's pointer has
        // to be set here.
        ent->mSmConn = this;
    }
    // A manager that comes back may have made the segment anew; everything
    // after this, the monitor included, reads the one it keeps now.
    if (mGetWith() == IpcConnWith_IPCSM && ent->mShm != nullptr)
        ent->mShm->mReattachIfRemoved();
    // State and filing are settled before the entity counts the link and before the event handler
    // runs, so both see a connected link in its final place.
    ent->mCheckEntityState(this, +1);
    if (ent->mEventHandlerFn != nullptr)
        ent->mEventHandlerFn(ent, this, IpcConnState_CONNECTED);
    // The remaining steps belong to applications: they ask an IPCRDM process for its channels, or
    // give the manager their own channel information and, if a host state callback is set,
    // register for those notices. The channel information goes first, and a failed send ends the
    // sequence.
    if (ent->mChoice != IpcEntityChoice_App)
        return uTrue;
    if (mGetWith() == IpcConnWith_IPCRDM) {
        if (!ipcInternalSendIpcInternalReqRdmChn(ent, this)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::mHandleAuthIngConn> ipcUtilSendIpcInternalReqRdmChn() Fail. conn(%s)",
                 mPrintInfo());
            return uFalse;
        }
    } else if (mGetWith() == IpcConnWith_IPCSM) {
        if (!ipcInternalSendMyRdmChnInfo(ent)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::mHandleAuthIngConn> ipcInternalSendMyRdmChnInfo() Fail");
            return uFalse;
        }
        if (ent->mNotifyHostStateFn != nullptr && !ipcInternalSendCtlRegHostStatNotify(ent)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::mHandleAuthIngConn> ipcInternalSendCtlRegHostStatNotify() Fail");
            return uFalse;
        }
    }
    return uTrue;
}

// ---------------------------------------------------------------------------
// Deadline

void IpcConn::mStartAuthTimer()
{
    // A link holds at most one deadline, so starting again replaces the earlier timer.
    mStopAuthTimer();
    if (mEntity == nullptr)
        return;
    // The timer carries the slot's current generation, because the link object can be reused for
    // another connection before a late timer fires.
    IpcTConnAuthInfo arg{mGen};
    xui32            id = 0;
    if (bkTTmSet(mEntity->mAuthTimeoutMs, 1, ipcConnAuthTimeoutFn, this, &id, &arg, (xui16)sizeof(arg), TTM_100Msec,
                 0) != bkRtn_SUCCESS ||
        id == 0) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::mStartAuthTimer> skPTmSet(%u) Fail", mEntity->mAuthTimeoutMs);
        return;
    }
    mAuthTmID = id;
}

void IpcConn::mStopAuthTimer()
{
    // Zero means no timer is set, which makes repeated calls harmless.
    if (mAuthTmID == 0)
        return;
    bkTTmCancel(mAuthTmID);
    mAuthTmID = 0;
}

Boolean ipcConnAuthTimeoutFn(BkTTm* tm)
{
    IpcConn*          conn = static_cast<IpcConn*>(tm->mUserPtr);
    IpcTConnAuthInfo* arg = static_cast<IpcTConnAuthInfo*>(tm->mArg);
    // Filters out timers that no longer concern this connection. If the timer was set at
    // generation 7 and the slot is now at 8, the generations differ and it is ignored. The timer
    // ID catches the other case, a deadline restarted within the same generation.
    if (conn == nullptr || arg == nullptr || conn->mGen != arg->mGen || conn->mEntity == nullptr ||
        conn->mAuthTmID != tm->mTmID)
        return uFalse;
    // Cleared before the close sequence, so that a later mStopAuthTimer does not try to cancel the
    // timer that is firing now.
    conn->mAuthTmID = 0;
    // A link that has left AUTH_ING has already succeeded or is being closed, so the deadline must
    // not close it.
    if (conn->mGetState() != IpcConnState_AUTH_ING)
        return uFalse;
    ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcConnAuthTimeoutFn> no handshake within %u ms. conn(%s)",
         conn->mEntity->mAuthTimeoutMs, conn->mPrintInfo());
    ipcConnCloseSeq(conn, IpcConnState_AUTH_FAIL);
    return uFalse;
}
