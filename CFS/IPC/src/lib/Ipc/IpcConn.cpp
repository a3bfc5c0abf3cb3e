// A messaging connection: framing and byte order, the receive and send
// paths, the out-buffer and the statistics.
#include <arpa/inet.h>

#include <cstring>

#include "BASE/Bk/BkUtil.h"
#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcConn.h"
#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CFS/IPC/Ipc/IpcInternal.h"
#include "CFS/IPC/Ipc/IpcUtil.h"

// Frames pass between the transport and the message handlers here, and their byte order is changed
// in place on the way. Inbound, the transport's read callback finds the record through the
// transport's user pointer; the record checks the framing, converts, counts, and passes the frame
// to the handshake or to the message's own handler. Outbound, the entity picks the loopback or a
// connection, whose send converts the caller's buffer, hands it to the transport and converts it
// back. Loopback messages stay in host order throughout. Both directions feed the same counters,
// which also sample the transport's outgoing queue.
static const char* const kSrc = "IpcConn.cpp";

namespace {

inline xui32 ld32(const xc8* p)
{
    xui32 v;
    memcpy(&v, p, 4);
    return v;
}
inline void st32(xc8* p, xui32 v) { memcpy(p, &v, 4); }
inline xui16 ld16(const xc8* p)
{
    xui16 v;
    memcpy(&v, p, 2);
    return v;
}
inline void st16(xc8* p, xui16 v) { memcpy(p, &v, 2); }

inline void h2n32(xc8* p) { st32(p, htonl(ld32(p))); }
inline void n2h32(xc8* p) { st32(p, ntohl(ld32(p))); }
inline void h2n16(xc8* p) { st16(p, htons(ld16(p))); }
inline void n2h16(xc8* p) { st16(p, ntohs(ld16(p))); }

// An 8-byte time half travels as its low 32 bits, big-endian, then zeros.
inline void h2nTime(xc8* p)
{
    // The upper half is lost: 0x100000007 leaves as the bytes 00 00 00 07 00 00 00 00 and arrives
    // as 7. IpcConn::mSend copies such bodies beforehand because this cannot be undone.
    xui64 v;
    memcpy(&v, p, 8);
    st32(p, htonl((xui32)v));
    st32(p + 4, 0);
}
inline void n2hTime(xc8* p)
{
    xui64 v = ntohl(ld32(p));
    memcpy(p, &v, 8);
}

// A 32-bit state travels as 16 bits big-endian and two zero bytes.
inline void h2nState16(xc8* p)
{
    xui16 v = (xui16)ld32(p);
    st16(p, htons(v));
    st16(p + 2, 0);
}
inline void n2hState16(xc8* p) { st32(p, (xui32)ntohs(ld16(p))); }

void sWords(xc8* b, const xui32* offs, xui32 n, bool out)
{
    for (xui32 i = 0; i < n; i++)
        out ? h2n32(b + offs[i]) : n2h32(b + offs[i]);
}

void sTraceEntries(xc8* body, xui32 dests, xui32 hist, bool out)
{
    // The ids start at byte 16 and the 32-byte history records at byte 80, which leaves room for
    // (80 - 16) / 4 = 16 ids. The word at 2128 limits the records to (2128 - 80) / 32 = 64. Higher
    // counts would swap bytes of the neighbouring fields, hence the test in the caller.
    for (xui32 i = 0; i < dests; i++)
        out ? h2n32(body + 16 + 4 * i) : n2h32(body + 16 + 4 * i);
    for (xui32 i = 0; i < hist; i++) {
        xc8* h = body + 80 + 32 * i;
        if (out) {
            h2n32(h);
            h2nTime(h + 8);
            h2nTime(h + 16);
            h2n32(h + 24);
        } else {
            n2h32(h);
            n2hTime(h + 8);
            n2hTime(h + 16);
            n2h32(h + 24);
        }
    }
}

// The body rules by id; bodyLen is what the frame really holds.
void sConvertBody(xui32 id, xc8* body, xui32 bodyLen, bool out, Boolean authIng)
{
    // During a handshake only the two handshake bodies are converted; the body of any other id
    // keeps the order it came in, although the callers still convert its header.
    if (authIng && id != IPC_MSG_ID_REQ_AUTH && id != IPC_MSG_ID_RES_AUTH)
        return;
    // A body shorter than the layout of its id is left unconverted, without an error. Both ends of
    // a link must apply the same offsets.
    switch (id) {
    case IPC_MSG_ID_REQ_AUTH:
        if (bodyLen >= sizeof(IpcInternalReqAuthType)) {
            static const xui32 o[] = {0, 4, 12};
            sWords(body, o, 3, out);
            out ? h2n16(body + 8) : n2h16(body + 8);
        }
        break;
    case IPC_MSG_ID_RES_AUTH:
        if (bodyLen >= sizeof(IpcInternalResAuthType)) {
            static const xui32 o[] = {0, 4, 8};
            sWords(body, o, 3, out);
        }
        break;
    case IPC_MSG_ID_NTF_RDM_CHN:
        ULOG(LOG_WARN, MOD_LIBIPCA, kSrc, "ipcConnHtoN : not defined structure _IPC_MSG_ID_NTF_RDM_CHN_");
        break;
    case IPC_MSG_ID_REQ_RDM_CHN:
        if (bodyLen >= IPC_BODY_LEN_REQ_RDM_CHN) {
            static const xui32 o[] = {0, 12};
            sWords(body, o, 2, out);
            out ? h2n16(body + 4) : n2h16(body + 4);
            out ? h2nState16(body + 8) : n2hState16(body + 8);
        }
        break;
    case IPC_MSG_ID_RES_RDM_CHN:
        if (bodyLen >= IPC_BODY_LEN_RES_RDM_CHN) {
            out ? h2n16(body) : n2h16(body);
            out ? h2n16(body + 2) : n2h16(body + 2);
            out ? h2n32(body + 4) : n2h32(body + 4);
        }
        break;
    case IPC_MSG_ID_NTF_REM_RDM:
        if (bodyLen >= IPC_BODY_LEN_NTF_REM_RDM)
            out ? h2n32(body + 4) : n2h32(body + 4);
        break;
    case IPC_MSG_ID_TRACE_RTE:
        if (bodyLen >= IPC_BODY_LEN_TRACE_RTE) {
            // Both counts are single bytes, so they read the same before and after conversion. The
            // unsigned cast matters where xc8 is signed: 200 would otherwise widen to 0xFFFFFFC8.
            xui32 dests = (xuc8)body[6];
            xui32 hist = (xuc8)body[7];
            static const xui32 o[] = {0, 12, 2128};
            sWords(body, o, 3, out);
            // Counts beyond the arrays leave the lists as they are; the
            // dispatcher drops such a trace.
            if (dests <= IPC_TRACE_DEST_MAX && hist <= IPC_TRACE_HISTORY_MAX)
                sTraceEntries(body, dests, hist, out);
        }
        break;
    case IPC_MSG_ID_TRACE_RESULT:
        if (bodyLen >= IPC_BODY_LEN_TRACE_RESULT) {
            static const xui32 o[] = {0, 24, 32};
            sWords(body, o, 3, out);
            out ? h2nTime(body + 8) : n2hTime(body + 8);
            out ? h2nTime(body + 16) : n2hTime(body + 16);
        }
        break;
    // The id is unsigned, so negative ids need the cast to match: -14 is compared as 0xFFFFFFF2.
    case (xui32)-14:
    case (xui32)-15:
    case (xui32)-17:
        if (bodyLen >= IPC_BODY_LEN_ONE_WORD)
            out ? h2n32(body) : n2h32(body);
        break;
    case IPC_MSG_ID_HOST_STATE:
        if (bodyLen >= IPC_BODY_LEN_HOST_STATE)
            out ? h2n32(body + 4) : n2h32(body + 4);
        break;
    case (xui32)-19:
    case (xui32)-20:
        if (bodyLen >= IPC_BODY_LEN_SIX_WORDS) {
            static const xui32 o[] = {0, 4, 8, 12, 16, 20};
            sWords(body, o, 6, out);
        }
        break;
    default:
        break;
    }
}

// What of the body the frame really holds: the announced length, cut to
// the bytes present.
inline xui32 sBodyHeld(xui32 announced, xui32 buffLen)
{
    // Needs buffLen to be at least the header length, or the subtraction wraps to a huge room;
    // both callers test that first. A header announcing 100 body bytes with 60 present yields 60.
    xui32 room = buffLen - IPC_MSG_HEAD_LEN;
    return announced < room ? announced : room;
}

} // namespace

void ipcConnHtoN(xc8* buff, xui32 buffLen, Boolean authIng)
{
    if (buff == nullptr || buffLen < IPC_MSG_HEAD_LEN)
        return;
    // The body goes first because its rules need the id and the length at byte 20 in host order;
    // the header loop below swaps both.
    xui32 id = ld32(buff);
    sConvertBody(id, buff + IPC_MSG_HEAD_LEN, sBodyHeld(ld32(buff + 20), buffLen), true, authIng);
    for (xui32 off = 0; off < IPC_MSG_HEAD_LEN; off += 4)
        h2n32(buff + off);
}

void ipcConnNtoH(xc8* buff, xui32 buffLen, Boolean authIng)
{
    if (buff == nullptr || buffLen < IPC_MSG_HEAD_LEN)
        return;
    // The reverse order of ipcConnHtoN: the header must be in host order before its id and length
    // can steer the body conversion.
    for (xui32 off = 0; off < IPC_MSG_HEAD_LEN; off += 4)
        n2h32(buff + off);
    sConvertBody(ld32(buff), buff + IPC_MSG_HEAD_LEN, sBodyHeld(ld32(buff + 20), buffLen), false, authIng);
}

xui32 ipcConnCTCPHandleHead(xc8* head)
{
    // The header is still in network order and is only read, so the later conversion of the frame
    // starts from unchanged bytes. The top bit of the result marks a length over the limit:
    // 0x00900000, if too long, returns as 0x80900000. The caller must test that bit before using
    // the value as a size.
    xui32 bodyLen = ntohl(ld32(head + 20));
    if (bodyLen > IPC_CONN_BODY_MAX)
        return 0x80000000u | bodyLen;
    return bodyLen;
}

xui32 ipcConnAccessValue(xui32 srcID, xui32 destID)
{
    // Two rounds of a 32-bit finaliser over both words.
    xui32 h = srcID * 0x9E3779B1u ^ (destID + 0x7F4A7C15u);
    // Unsigned arithmetic wraps modulo 2^32 here. Each multiplier is odd and each shift step can
    // be undone, so for one destID two different srcIDs never share a result. The two ids are
    // mixed differently, so their order matters.
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    h ^= destID * 0x27D4EB2Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// ---------------------------------------------------------------------------
// Receive path

void ipcConnCTCPHandleRead(BkCTCPEntity* entity, BkCTCPConn* tcp, xc8* buff, xui32 len)
{
    if (entity == nullptr || tcp == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "Invalid NULL for ipcConnTCPHandleRead()");
        return;
    }
    void* up = nullptr;
    if (bkCTCPConnGetUserPtr(tcp, &up) != bkRtn_SUCCESS || up == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcConnCTCPHandleRead : bkCTCPConnGetUserPtr fail");
        return;
    }
    IpcConn* conn = static_cast<IpcConn*>(up);
    // A transport that outlived its record (a soft close still draining)
    // must not drive the record, or the one that took its slot since.
    if (conn->uc.mTCP != tcp || conn->mGetChoice() != IpcConnChoice_TCP) {
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "ipcConnCTCPHandleRead : stale transport, %u bytes dropped", len);
        return;
    }
    void* ent = nullptr;
    bkCTCPGetUserPtr(entity, &ent);
    conn->mEntity = static_cast<IpcEntity*>(ent);
    conn->mHandleRead(buff, len);
}

void IpcConn::mHandleRead(xc8* buff, xui32 len)
{
    // The state is read once, so the conversion rules and the choice of handler below go by the
    // same value.
    IpcConnState st = mGetState();
    if (st == IpcConnState_INIT) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "Invalid State for IpcConn::mHandleRead. conn(%s)", mPrintInfo());
        return;
    }
    // The frame is a header and exactly the body it announces.
    if (buff == nullptr || len < IPC_MSG_HEAD_LEN || ntohl(ld32(buff + 20)) != len - IPC_MSG_HEAD_LEN) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::mHandleRead> bad frame length(%u). conn(%s)", len, mPrintInfo());
        return;
    }
    Boolean authIng = st == IpcConnState_AUTH_ING ? uTrue : uFalse;
    // The check above had to use ntohl because the header was still in wire order; from here the
    // buffer holds host order. A frame of header plus 24 bytes gets this far only if it announces
    // exactly 24.
    ipcConnNtoH(buff, len, authIng);
    mStatCur.updateOnRecv(this, len);

    if (authIng) {
        if (!mHandleAuthIngConn(buff, len))
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::mHandleRead> mHandleAuthIngConn() Fail conn(%s)",
                 mPrintInfo());
        return;
    }
    // The message is a view of the receive buffer, not a copy. On a relay link the source's relay
    // id is taken from the link itself, replacing what the peer wrote; just four bits are kept, so
    // instance 18 (0x12) is stamped as 2.
    IpcMsg* msg = reinterpret_cast<IpcMsg*>(buff);
    if (mGetWith() == IpcConnWith_IPCRDM)
        msg->mHead.mSrcID.mSetRdmID((xui8)(mPhID.mGetInstID() & 0xF));
    msg->mMsgHandle(mEntity, this);
}

void ipcLoopHandleRead(BkLoopConn* loop, void* buff, xui32 len)
{
    void* up = nullptr;
    if (loop == nullptr || bkLoopConnGetUserPtr(loop, &up) != bkRtn_SUCCESS || up == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcLoopHandleRead> Invalid NULL Input");
        return;
    }
    // mSendLoop passes messages on in host order, so nothing is converted here, and neither the
    // connection state nor the counters are involved.
    IpcConn* conn = static_cast<IpcConn*>(up);
    if (len < IPC_MSG_HEAD_LEN) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcLoopHandleRead> short message(%u)", len);
        return;
    }
    static_cast<IpcMsg*>(buff)->mMsgHandle(conn->mEntity, conn);
}

void ipcConnMcHandleRead(BkMcUDP* mc)
{
    ULOG(LOG_CRIT, MOD_APP, kSrc, "<ipcConnMcHandleRead> conn(0x%08x) @FFS", (unsigned)(uintptr_t)mc);
}

// ---------------------------------------------------------------------------
// Send path

xi32 IpcEntity::mSend(IpcMsg* msg, IpcConn* conn)
{
    if (msg == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mSend> Invalid NULL Input");
        return -1;
    }
    // Tested first, so local delivery needs neither shared memory nor a connection.
    if (ipcUtilIsForLoopBack(this, conn, msg))
        return mSendLoop(msg);
    if (mShm == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mSend> shm is not ready yet");
        return -1;
    }
    if (conn == nullptr) {
        if (mChoice != IpcEntityChoice_App) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mSend(> app set Invlaid NULL conn for (%s)",
                 ipcUtilEntityChoice2Str(mChoice));
            return -1;
        }
        conn = IpcConn::sGetConnByMsgHead(this, &msg->mHead);
        if (conn == nullptr) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mSend> IpcConn::sGetConnByMsgHead() Fail. head(%s)",
                 ipcUtilMsgHead2Str(&msg->mHead));
            return -1;
        }
    }
    // Both values are read before the send, since an event raised inside it may close the record,
    // and the return value still needs them.
    Boolean toRelay = conn->mGetWith() == IpcConnWith_IPCRDM ? uTrue : uFalse;
    xui8    inst = conn->mPhID.mGetInstID();
    if (toRelay)
        msg->mHead.mSrcID.mSetRdmID((xui8)(inst & 0xF));
    xui32 len = msg->mHead.mBodyLen + IPC_MSG_HEAD_LEN;
    if (!conn->mSend(reinterpret_cast<xc8*>(msg), len)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mSend> conn->mSend(%d) Fail. conn(%s)", (int)len,
             conn->mPrintInfo());
        return -1;
    }
    return toRelay ? (xi32)inst : 0;
}

xi32 IpcEntity::mSendLoop(IpcMsg* msg)
{
    if (mLoopConn == nullptr || mLoopConn->uc.mLoop == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mSendLoop> mLoopConn->mSend(len=%d) Fail err(%u:%s)",
             (int)(msg->mHead.mBodyLen + IPC_MSG_HEAD_LEN), (unsigned)bkRtn_BADSTATE, bkUtilRtn2Str(bkRtn_BADSTATE));
        return -1;
    }
    xui32 len = msg->mHead.mBodyLen + IPC_MSG_HEAD_LEN;
    BkRtn r = len > BK_LOOP_MAX_MSG_LEN ? bkRtn_BADARG : bkLoopConnSend(mLoopConn->uc.mLoop, msg, len);
    if (r != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mSendLoop> mLoopConn->mSend(len=%d) Fail err(%u:%s)", (int)len,
             (unsigned)r, bkUtilRtn2Str(r));
        return -1;
    }
    // The result has the form of a relay instance, as from mSend over a relay link: a destination
    // naming relay 2 gives 2, and one that names none gives 1.
    xui8 rdm = msg->mHead.mDestID.mGetRdmID();
    return rdm == IPC_RDM_NOTSPEC ? 1 : (xi32)rdm;
}

// The caller's buffer serves as the work area, so it must be writable and left alone by others
// during the call. Once the transport has been called, the buffer returns in host order whether
// the frame was accepted or not. A true result means that the transport took the frame, not that
// the peer has it.
Boolean IpcConn::mSend(xc8* buff, xui32 len)
{
    if (uc.mTCP == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::mSend> uc.mTCP is NULL");
        return uFalse;
    }
    // A frame is a header and exactly its announced body, within what the
    // transport carries; anything else would desynchronise the peer.
    if (buff == nullptr || len < IPC_MSG_HEAD_LEN || len > IPC_CONN_FRAME_MAX ||
        ld32(buff + 20) != len - IPC_MSG_HEAD_LEN) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::mSend> invalid length(%u) body(%u) conn(%s)", len,
             buff != nullptr && len >= IPC_MSG_HEAD_LEN ? ld32(buff + 20) : 0u, mPrintInfo());
        return uFalse;
    }
    if (mGetChoice() != IpcConnChoice_TCP) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "Invalid Conn Choice(%d)", (int)mGetChoice());
        return uFalse;
    }
    // Ids whose body loses bits on the wire get their bytes back exactly.
    xui32 id = ld32(buff);
    xc8   saved[IPC_BODY_LEN_TRACE_RTE];
    xui32 savedLen = 0;
    // Converting there and back would shorten the state of a channel request and the times of a
    // trace, as in h2nState16 and h2nTime. The copy is limited to the array, which is sized for
    // the trace route body.
    if (id == IPC_MSG_ID_REQ_RDM_CHN || id == IPC_MSG_ID_TRACE_RTE || id == IPC_MSG_ID_TRACE_RESULT) {
        savedLen = len - IPC_MSG_HEAD_LEN < sizeof(saved) ? len - IPC_MSG_HEAD_LEN : (xui32)sizeof(saved);
        memcpy(saved, buff + IPC_MSG_HEAD_LEN, savedLen);
    }
    BkCTCPConn* tcp = uc.mTCP;
    ipcConnHtoN(buff, len);
    BkRtn r = bkCTCPConnSend(tcp, buff, len, uFalse);
    // Runs before the result is looked at, so a failed send also leaves host order. This relies on
    // the transport having finished with the buffer when bkCTCPConnSend returns.
    ipcConnNtoH(buff, len);
    if (savedLen != 0)
        memcpy(buff + IPC_MSG_HEAD_LEN, saved, savedLen);
    if (r != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mTCP->mSend(%d) Fail. conn(%s)", (int)len, mPrintInfo());
        return uFalse;
    }
    // An event raised inside the send may have closed the record.
    if (uc.mTCP != tcp)
        return uTrue;
    // The flag makes each crossing log once. Both tests are strict, so a count equal to the limit
    // changes nothing: with a limit of 100, 101 packets enter the bottleneck, 100 keeps it and 99
    // leaves it. Failing to read the queue is only logged, since the frame has been accepted
    // already.
    GenPool* q = nullptr;
    if (bkCTCPConnGetOutgoingQ(tcp, &q) != bkRtn_SUCCESS || q == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "bkCTCPConnGetOutgoingQ  fail");
    } else if (!mBottleNeck && q->mCurPCount > IPC_CONN_BOTTLENECK) {
        mBottleNeck = uTrue;
        ULOG(LOG_CRIT, MOD_APP, kSrc,
             "<IpcConn::mSend> conn=%s pk_count=%d rem_space=%d q_size=%d enter in bottleneck",
             ipcUtilPhAddID2Str(mPhID), (int)q->mCurPCount, (int)q->mRemSpace, (int)q->mQueueSize);
    } else if (mBottleNeck && q->mCurPCount < IPC_CONN_BOTTLENECK) {
        mBottleNeck = uFalse;
        ULOG(LOG_CRIT, MOD_APP, kSrc,
             "<IpcConn::mSend> conn=%s pk_count=%d rem_space=%d q_size=%d exit from bottleneck",
             ipcUtilPhAddID2Str(mPhID), (int)q->mCurPCount, (int)q->mRemSpace, (int)q->mQueueSize);
    }
    if (mNeedStatistics)
        mStatCur.updateOnSend(this, len);
    return uTrue;
}

// Swaps the outgoing queue for a clone of another size. Unless forced it only enlarges: a request
// for 4000 on a queue of 8000 succeeds without a change. When the clone fails, the present queue
// stays in use.
Boolean IpcConn::mResizeOutBuff(xui32 newSize, Boolean forced)
{
    ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "mResizeOutBuff call (%d)", (int)newSize);
    if (uc.mTCP == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mResizeOutBuff : Invalid IpcConn. union conn = NULL");
        return uFalse;
    }
    GenPool* cur = nullptr;
    if (mGetChoice() == IpcConnChoice_TCP)
        bkCTCPConnGetOutgoingQ(uc.mTCP, &cur);
    else if (mGetChoice() == IpcConnChoice_Loop)
        bkLoopConnGetOutgoingQ(uc.mLoop, &cur);
    else {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mResizeOutBuff : Invalid Primitive Choice(%d)", (int)mGetChoice());
        return uFalse;
    }
    if (cur == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mResizeOutBuff : no curPool");
        return uFalse;
    }
    if (!forced && cur->mQueueSize >= newSize) {
        ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "Current outgoing queueuLen(%d) >= req queueLen(%d). so not change",
             (int)cur->mQueueSize, (int)newSize);
        return uTrue;
    }
    GenPool* np = nullptr;
    if (!cur->mClone(&np, newSize) || np == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "GenPool->mClone(%d) Fail. err(%s)", (int)newSize, errorData.string);
        return uFalse;
    }
    xui32 oldSize = cur->mQueueSize;
    if (mGetChoice() == IpcConnChoice_TCP)
        bkCTCPConnSetOutgoingQ(uc.mTCP, np);
    else
        bkLoopConnSetOutgoingQ(uc.mLoop, np);
    ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "Outgoing Pool (%d) = > (%d) Changed", (int)oldSize, (int)np->mQueueSize);
    // Freed only after the connection points to the clone; any earlier and the connection would
    // hold a freed queue. The old size was read beforehand for the same reason.
    delete cur;
    return uTrue;
}

// ---------------------------------------------------------------------------
// Texts and statistics

xc8* IpcConn::mPrintInfo()
{
    static xc8 buf[512];
    xc8        a[IPC_ADDR_STR_SIZE];
    ipcUtilPhAddID2Str(mPhID, a);
    if (mGetChoice() == IpcConnChoice_TCP) {
        xc8 part[320] = "";
        BkCTCPConnInfo info;
        if (uc.mTCP != nullptr) {
            if (bkCTCPConnGetInfo(uc.mTCP, &info) == bkRtn_SUCCESS) {
                xc8 loc[64] = "", rem[64] = "";
                if (info.mType == bkCTCPConnTypeTCP) {
                    info.mLocAddr.mBkAddr.mGetAddrStr(loc, sizeof(loc));
                    info.mPeerAddr.mBkAddr.mGetAddrStr(rem, sizeof(rem));
                }
                snprintf(part, sizeof(part), "%s,%s,with(%s) local(%s:%u) remote(%s:%u) fd(%d)",
                         ipcUtilConnClass2Str(mGetClass()), ipcUtilConnState2Str(mGetState()),
                         ipcUtilConnWith2Str(mGetWith()), loc, (unsigned)info.mLocAddr.mBkAddr.mGetPort(), rem,
                         (unsigned)info.mPeerAddr.mBkAddr.mGetPort(), (int)info.mFd);
            } else {
                ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mPrintInfo : bkCTCPConnGetInfo fail");
            }
        }
        snprintf(buf, sizeof(buf), "TCP,%s phid[%s] aidx=%d", part, a, (int)mArrayID);
    } else if (mGetChoice() == IpcConnChoice_Loop) {
        snprintf(buf, sizeof(buf), "Loop phid[%s] aidx=%d", a, (int)mArrayID);
    } else {
        snprintf(buf, sizeof(buf), "Invalid Conn choice(%d)", (int)mGetChoice());
    }
    return buf;
}

xi32 IpcConn::mGetRdmInst()
{
    return mGetWith() == IpcConnWith_IPCRDM ? (xi32)mPhID.mGetInstID() : -1;
}

void IpcConn::mSwitchStat()
{
    // Closes a counting interval: the finished figures stay readable in mStatPrev and the current
    // ones, peaks included, restart at zero. The memset requires IpcConnStatistics to remain a
    // plain data type.
    mStatPrev = mStatCur;
    memset(&mStatCur, 0, sizeof(mStatCur));
    if (!mNeedStatistics)
        mStatPrev.report(this);
}

void IpcConnStatistics::getQBytePktFromConn(IpcConn* conn, xui32* bytes, xui32* pkts)
{
    *bytes = 0;
    *pkts = 0;
    if (conn == nullptr || conn->mGetChoice() != IpcConnChoice_TCP || conn->uc.mTCP == nullptr)
        return;
    // Connections without a TCP transport keep the zeros set above. Otherwise the used bytes are
    // the size less the free space: 1000 with 300 free gives 700.
    GenPool* q = nullptr;
    if (bkCTCPConnGetOutgoingQ(conn->uc.mTCP, &q) != bkRtn_SUCCESS || q == nullptr)
        return;
    *bytes = q->mQueueSize - q->mRemSpace;
    *pkts = q->mCurPCount;
}

// The queue is sampled when a frame is counted, so a peak between two frames goes unseen. A
// maximum is only ever raised here; mSwitchStat resets it.
void IpcConnStatistics::updateQStat(IpcConn* conn)
{
    getQBytePktFromConn(conn, &mTxQCurByte, &mTxQCurPkt);
    if (mTxQCurByte > mTxQMaxByte)
        mTxQMaxByte = mTxQCurByte;
    if (mTxQCurPkt > mTxQMaxPkt)
        mTxQMaxPkt = mTxQCurPkt;
}

void IpcConnStatistics::updateOnSend(IpcConn* conn, xui32 len)
{
    mTxByte += len;
    mTxPkt++;
    updateQStat(conn);
}

void IpcConnStatistics::updateOnRecv(IpcConn* conn, xui32 len)
{
    mRxByte += len;
    mRxPkt++;
    updateQStat(conn);
}

void IpcConnStatistics::report(IpcConn* conn)
{
    ULOG(LOG_INFO, MOD_LIBIPCA, kSrc,
         "report: %50s TxB:%6d Tx:%4d TxQCB:%4d TxQMB:%4d TxQCP:%4d TxQMP:%4d RxB:%6d RxP:%4d",
         conn != nullptr ? ipcUtilPhAddID2Str(conn->mPhID) : "", (int)mTxByte, (int)mTxPkt, (int)mTxQCurByte,
         (int)mTxQMaxByte, (int)mTxQCurPkt, (int)mTxQMaxPkt, (int)mRxByte, (int)mRxPkt);
}

namespace {
LogStream& sNum(LogStream& ls, xui32 v)
{
    xc8 b[16];
    snprintf(b, sizeof(b), "%u", v);
    return ls << b;
}
} // namespace

LogStream& operator<<(LogStream& ls, const IpcConnStatistics& st)
{
    // sNum returns the stream, so each line prints one number and then the label of the next.
    sNum(ls << "RxB=", st.mRxByte) << " RxPkt=";
    sNum(ls, st.mRxPkt) << " TxB=";
    sNum(ls, st.mTxByte) << " TxPkt=";
    sNum(ls, st.mTxPkt) << " TxQB=";
    sNum(ls, st.mTxQCurByte) << " TxQPkt=";
    sNum(ls, st.mTxQCurPkt) << " TxQBMax=";
    sNum(ls, st.mTxQMaxByte) << " TxQPktMax=";
    return sNum(ls, st.mTxQMaxPkt);
}
