// Framed reading, sending and the outgoing queue of stream connections.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

#include "BASE/Bk/BkUtil.h"
#include "BASE/Gen/GenUtil.h"
#include "BkCTCPInt.h"
#include "BkWorldInt.h"

using namespace bkctcp;

namespace {

// Never raises SIGPIPE: a peer that went away is a write error like any
// other, handled by the abort step.
inline ssize_t sockWrite(xi32 fd, const void* buf, size_t len)
{
    return send(fd, buf, len, MSG_NOSIGNAL);
}

// Stands in for read on the sockets of every connection in the process; null means the plain
// system call.
BkCTCPReadFn sReadFn = nullptr;

// A replacement has to keep read's contract, because readMore and readRaw take 0 as a closed peer
// and look at errno after a negative result.
inline ssize_t sockRead(xi32 fd, void* buf, size_t len)
{
    if (sReadFn != nullptr)
        return sReadFn(fd, buf, len);
    return read(fd, buf, len);
}

// STOP ends the work of this readiness, either because the connection was ended or because the
// socket has nothing now.
enum class Turn { NEXT, STOP };

// End of stream: the peer closed. Between messages that is the normal end
// of a link, worth a low line only; read returning 0 sets no error number.
void peerClosed(BkCTCPConn* conn, xi32 fd, xui32 held)
{
    if (held == 0)
        ULOG(LOG_INFO, MOD_LIBBK, kSrc, "<bkCTCPHandleRdFdFn> fd(%d) closed by the peer", (int)fd);
    else
        ULOG(LOG_MIN, MOD_APP, kSrc, "<bkCTCPHandleRdFdFn> fd(%d) closed by the peer inside a message, %u bytes held",
             (int)fd, held);
    // Both cases end with CLOSE, even with part of a message held; the read errors handled in this
    // code end with ABORT.
    bkCTCPMakeAbort(conn, bkCTCPStateCLOSE);
}

// Bytes held but not yet handed on.
inline xui32 heldBytes(const BkCTCPMsg* msg)
{
    // Relies on mReadStart never passing mReadEnd, since both are unsigned.
    return msg->mReadEnd - msg->mReadStart;
}

// A whole frame may wait in the buffer: the body of a taken header is
// in, or a header not looked at yet is. The next call finds out which.
inline bool frameMayBeHeld(const BkCTCPEntity* ent, const BkCTCPMsg* msg)
{
    // For a taken header the whole frame must be there: with a 4-byte header and a 296-byte body,
    // 299 held bytes give false and 300 give true. mReadBodyLen is not negative here, as
    // takeHeader refuses such a length.
    if (msg->mDoingRead && msg->mReadRestHeadLen == 0)
        return heldBytes(msg) >= ent->mHeadLen + (xui32)msg->mReadBodyLen;
    return heldBytes(msg) >= ent->mHeadLen;
}

inline void setHeld(BkCTCPConn* conn, bool held)
{
    if (conn->mSensorRdFd != nullptr)
        bkSensorRdFdSetHeld(conn->mSensorRdFd, held ? uTrue : uFalse);
}

// Takes the body length from the complete header at the start of the held
// bytes, checks it and makes the buffer hold the whole frame. false when
// the connection was ended.
bool takeHeader(BkCTCPEntity* ent, BkCTCPConn* conn, BkCTCPMsg* msg, xi32 fd, ssize_t lastRead)
{
    xui32 headLen = ent->mHeadLen;
    xc8*  head = msg->mReadBuff + msg->mReadStart;
    xi64  bodyLen;
    if (ent->mEntType == bkCTCPEntityTPKT) {
        // Unsigned bytes keep a value above 127 from being sign-extended in the shift. Bytes 01 2C
        // give 1 * 256 + 44 = 300.
        xuc8* h = reinterpret_cast<xuc8*>(head);
        xui16 total = (xui16)((h[2] << 8) | h[3]);
        // Owners receive the length in host order. This must happen once per header: keepHeldInput
        // undoes it for a connection taken out in the middle of a frame. memcpy is used because
        // the header may start at an odd offset.
        memcpy(h + 2, &total, sizeof(total));
        // The wire length includes the header, so 300 means a body of 296. The signed type lets a
        // length of 2 come out as -2, which the range check below refuses.
        bodyLen = (xi64)total - (xi64)sizeof(BkCTCPHeadTPKT);
    } else if (ent->mEntType == bkCTCPEntityHead && ent->mHandleHead != nullptr) {
        // The owner's function reads the length from its own header format; a negative answer ends
        // the connection.
        bodyLen = (xi32)ent->mHandleHead(head);
    } else {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<bkCTCPHandleRdFdFn> ERROR: unknown entity type");
        bkCTCPMakeAbort(conn, bkCTCPStateABORT);
        return false;
    }
    // readFramed set mReadPktLen to 0 for this frame, so the limit applies to the body without its
    // header. A body of exactly the limit passes.
    if (bodyLen < 0 || bodyLen + msg->mReadPktLen > (xi64)ent->mMaxReadHandleBufSize) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<bkCTCPHandleRdFdFn> ERROR: [read head] fd(%d) socket mReadBodyLen(%d)",
             (int)fd, (int)bodyLen);
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<bkCTCPHandleRdFdFn> pktLen(%u) headLen(%u) restHeadLen(%u) readLen(%u)",
             msg->mReadPktLen, headLen, 0u, (unsigned)lastRead);
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<bkCTCPHandleRdFdFn> header %s", bkUtilGetHexDump(head, headLen, uFalse));
        bkCTCPMakeAbort(conn, bkCTCPStateABORT);
        return false;
    }
    xui32 need = headLen + (xui32)bodyLen;
    // A 4-byte header with a 9000-byte body needs 9004 bytes; a buffer of 8192 is then replaced by
    // one that holds the frame whole, so the callback gets it in one piece.
    if (need > msg->mReadBuffLen) {
        xc8* nb = new (std::nothrow) xc8[need + 1];
        if (nb == nullptr) {
            ULOG(LOG_CRIT, MOD_APP, kSrc, "msg->mReadBuff = new xc8[%d] Fail", (int)(need + 1));
            bkCTCPMakeAbort(conn, bkCTCPStateABORT);
            return false;
        }
        // Only this frame's bytes are held: nothing lies beyond a frame
        // larger than the whole buffer.
        xui32 held = heldBytes(msg);
        // The byte past mReadBuffLen is outside the room reads may fill, so it stays zero behind
        // the frame.
        memset(nb, 0, need + 1);
        memcpy(nb, head, held);
        delete[] msg->mReadBuff;
        msg->mReadBuff = nb;
        msg->mReadHeadTPKT = reinterpret_cast<BkCTCPHeadTPKT*>(nb);
        msg->mReadBuffLen = need;
        // The frame now begins at the start of the new buffer, and both marks have to move with
        // it.
        msg->mReadStart = 0;
        msg->mReadEnd = held;
    }
    msg->mReadBodyLen = (xi32)bodyLen;
    // Zero together with mDoingRead means that the header is taken. readFramed then does not call
    // this again for the same frame, which would swap the length twice.
    msg->mReadRestHeadLen = 0;
    return true;
}

// One read: whatever the socket has, after the held bytes. NEXT when bytes
// came; *full when they filled the room, so that more may wait.
Turn readMore(BkCTCPConn* conn, BkCTCPMsg* msg, xi32 fd, ssize_t* got, bool* full)
{
    // The frame in progress moves to the start so that the rest of the
    // buffer is free for what follows it.
    xui32 held = heldBytes(msg);
    if (msg->mReadStart != 0) {
        // The old and new places may overlap, which memcpy does not allow.
        memmove(msg->mReadBuff, msg->mReadBuff + msg->mReadStart, held);
        msg->mReadStart = 0;
        msg->mReadEnd = held;
    }
    // For a taken header the room is above zero: the held bytes are short of a frame that
    // takeHeader made the buffer fit. Asking for 0 bytes would return 0 and look like a closed
    // peer.
    xui32   room = msg->mReadBuffLen - msg->mReadEnd;
    ssize_t n = sockRead(fd, msg->mReadBuff + msg->mReadEnd, room);
    *got = n;
    *full = n > 0 && (xui32)n == room;
    if (n > 0) {
        msg->mReadEnd += (xui32)n;
        return Turn::NEXT;
    }
    // Saved at once, because logging and the calls that follow may change errno.
    int  e = errno;
    bool inHead = msg->mReadRestHeadLen > 0;
    if (n == 0) {
        peerClosed(conn, fd, held);
    } else if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) {
        // No data now. The partial frame and its counters stay in msg, and the next readiness
        // continues from them.
        bkSensorRdFdEnable(conn->mSensorRdFd);
    } else if (inHead) {
        ULOG(LOG_CRIT, MOD_APP, kSrc,
             "<bkCTCPHandleRdFdFn> ERROR: [read head] fd(%d) mHostName(%s) mLocalHostName(%s).socket readLen = -1.err(%d:%s)",
             (int)fd, conn->mHostName, conn->mLocalHostName, e, strerror(e));
        bkCTCPMakeAbort(conn, bkCTCPStateABORT);
    } else {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<bkCTCPHandleRdFdFn> ERROR: [read body] fd(%d) socket readLen = -1. err(%s)",
             (int)fd, strerror(e));
        bkCTCPMakeAbort(conn, bkCTCPStateABORT);
    }
    return Turn::STOP;
}

// One readiness of a framed connection: a read, then every whole frame held
// is handed up in order, up to the connection's count. A read that filled
// the buffer may have left more in the socket: when the frames it brought
// leave a partial one, it is read again at once (up to count + 1 reads);
// after a shorter read a partial frame waits for the next readiness. Whole
// frames left over keep the sensor held, so the world comes back for them
// without new input.
void readFramed(BkCTCPEntity* ent, BkCTCPConn* conn, BkCTCPMsg* msg, xi32 fd, xui32 turns)
{
    // Remembers which occupant this loop serves; after each callback holds compares against it
    // before conn or msg is touched again.
    BkCTCPMagicKey key = conn->mMagicKey;
    xui32          headLen = ent->mHeadLen;
    xui32          rcount = 0;
    xui32          reads = 0;
    bool           lastFull = false;
    ssize_t        lastRead = 0;
    for (;;) {
        // Still set from an earlier readiness when a frame is incomplete; its counters must then
        // survive, so only a new frame resets them.
        if (!msg->mDoingRead) {
            msg->mReadRestHeadLen = (xui16)headLen;
            msg->mReadPktLen = 0;
            msg->mReadRestLen = 0;
            msg->mReadBodyLen = 0;
            msg->mDoingRead = 1;
        }
        xui32 held = heldBytes(msg);
        // Whole frames already held are served before the socket is read. A header is looked at
        // only once all its bytes are in.
        if (msg->mReadRestHeadLen > 0 && held >= headLen) {
            if (!takeHeader(ent, conn, msg, fd, lastRead))
                return;
        }
        // Not an else branch: takeHeader clears mReadRestHeadLen, and the body may already be held
        // in the same turn.
        if (msg->mReadRestHeadLen == 0) {
            xui32 need = headLen + (xui32)msg->mReadBodyLen;
            if (held >= need) {
                // Owners read the frame through their own records: it goes
                // up on an 8-byte boundary, moved down over bytes already
                // handed on when the one before it left it off one.
                xc8*  frame = msg->mReadBuff + msg->mReadStart;
                // A frame of 20 bytes at offset 12 has off 4 and moves to offset 8. Bytes 8 to 11
                // belonged to the frame before it, so nothing pending is lost.
                xui32 off = msg->mReadStart & 7u;
                if (off != 0) {
                    memmove(frame - off, frame, need);
                    frame -= off;
                }
                // The frame is taken off the counters before the callback runs. If the callback
                // takes the connection out, keepHeldInput then keeps just the bytes after this
                // frame.
                msg->mDoingRead = 0;
                msg->mReadRestLen = 0;
                // Counted from the frame's original place, not the aligned one: in the example the
                // next frame starts at 12 + 20 = 32, where its bytes still lie.
                msg->mReadStart += need;
                // Once all is consumed the marks go back to 0, so the next read has the whole
                // buffer without moving anything.
                if (msg->mReadStart == msg->mReadEnd)
                    msg->mReadStart = msg->mReadEnd = 0;
                if (ent->mHandleRead == nullptr) {
                    ULOG(LOG_CRIT, MOD_APP, kSrc, "<bkCTCPHandleRdFdFn> ERROR: [read body] fd(%d) mHandleRead is null",
                         (int)fd);
                    bkCTCPMakeAbort(conn, bkCTCPStateABORT);
                    return;
                }
                // frame points into the read buffer, which later reads move, overwrite or replace.
                // An owner that needs the bytes longer must copy them.
                ent->mHandleRead(ent, conn, frame, need);
                rcount++;
                // The callback may have released the connection.
                if (!holds(conn, ent, key))
                    return;
                // With a count of 2 and three frames held, two go up here and the third waits; the
                // setHeld after the loop brings the world back for it.
                if (rcount >= turns)
                    break;
                continue;
            }
            msg->mReadRestLen = need - held;
        } else {
            // With a 4-byte header and 1 byte held, 3 are missing. The value stays above zero,
            // which marks the header as not yet taken.
            msg->mReadRestHeadLen = (xui16)(headLen - held);
        }
        // The first read is let through whatever lastFull says. With turns 1, a full first read
        // allows a second, and after that reads is 2 and the loop ends, so one busy peer can't
        // keep the loop to itself.
        if (reads != 0 && (!lastFull || reads > turns)) {
            if (msg->mReadRestHeadLen == 0)
                ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "fd(%d) msg->mReadRestLen(%d) --> need to read more later", (int)fd,
                     (int)msg->mReadRestLen);
            bkSensorRdFdEnable(conn->mSensorRdFd);
            break;
        }
        if (readMore(conn, msg, fd, &lastRead, &lastFull) == Turn::STOP) {
            // STOP may mean that the connection was ended and its slot reused, so the mark is
            // cleared only for the same occupant. No whole frame was held when the read was tried.
            if (holds(conn, ent, key))
                setHeld(conn, false);
            return;
        }
        reads++;
    }
    // Sets or clears the mark, so one left from an earlier readiness does not outlive the frames
    // it stood for.
    setHeld(conn, frameMayBeHeld(ent, msg));
    if (rcount > 1)
        ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "<bkCTCPHandleRdFd> rcount(%d) conn: %s", (int)rcount, conn->mPrintInfo());
}

// One read without framing. NEXT also when bytes asked for are still missing
// (the turn is used up without a delivery).
Turn readRaw(BkCTCPEntity* ent, BkCTCPConn* conn, BkCTCPMsg* msg, xi32 fd, bool* delivered)
{
    *delivered = false;
    xui32 room = msg->mReadBuffLen - msg->mReadPktLen;
    // mReadRestLen is what mGetMorePkt still waits for; zero means that any amount will do.
    // Capping it to the room keeps the read inside the buffer.
    xui32 want = msg->mReadRestLen != 0 ? msg->mReadRestLen : room;
    if (want > room)
        want = room;
    if (want == 0) {
        // Only a held buffer with nothing asked for; deliver what is held.
        msg->mDoingRead = 0;
        msg->mReadRestLen = 0;
    } else {
        ssize_t n = sockRead(fd, msg->mReadBuff + msg->mReadPktLen, want);
        if (n <= 0) {
            int e = errno;
            // Bytes taken over with the socket go up even when it has
            // nothing more.
            bool handedOver = n < 0 && (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) && msg->mReadPktLen > 0 &&
                              msg->mReadRestLen == 0;
            // Falls through to the delivery below. An outstanding request from mGetMorePkt is
            // excluded by mReadRestLen being 0, since its owner wants the full length first.
            if (handedOver) {
                msg->mDoingRead = 0;
            } else if (n < 0) {
                ULOG(LOG_CRIT, MOD_APP, kSrc,
                     "<bkCTCPHandleRdFdFn> ERROR : fd(%d) socket readLen(%d) errno(%d)(%s) mReadRestLen(%d) mReadBuffLen(%d)",
                     (int)fd, (int)n, e, strerror(e), (int)msg->mReadRestLen, (int)msg->mReadBuffLen);
                if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR)
                    bkSensorRdFdEnable(conn->mSensorRdFd);
                else
                    bkCTCPMakeAbort(conn, bkCTCPStateABORT);
            } else {
                peerClosed(conn, fd, msg->mReadPktLen);
            }
            if (!handedOver)
                return Turn::STOP;
        } else {
            ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "readNoHead:fd(%d) %s", (int)fd,
                 genUtilPayloadDump(msg->mReadBuff + msg->mReadPktLen, (xui32)n, uTrue));
            msg->mReadPktLen += (xui32)n;
            if (msg->mReadRestLen != 0) {
                // If 100 bytes were asked for and 60 came, 40 remain: nothing is delivered and the
                // next turn or readiness appends at mReadPktLen. The minimum keeps the unsigned
                // count from wrapping.
                msg->mReadRestLen -= (xui32)n < msg->mReadRestLen ? (xui32)n : msg->mReadRestLen;
                if (msg->mReadRestLen != 0)
                    return Turn::NEXT;
            }
            // Cleared before the callback, because mGetMorePkt sets it again from inside it;
            // clearing it afterwards would cancel that request.
            msg->mDoingRead = 0;
        }
    }
    if (ent->mHandleRead == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR: fd(%d) mHandleRead is null", (int)fd);
        bkCTCPMakeAbort(conn, bkCTCPStateABORT);
        return Turn::STOP;
    }
    *delivered = true;
    // The owner gets everything collected since the start of the buffer, including the bytes it
    // kept through mGetMorePkt, not just those of the last read.
    ent->mHandleRead(ent, conn, msg->mReadBuff, msg->mReadPktLen);
    return Turn::NEXT;
}

// Builds the connection's name for log lines. Its callers test ULOG_ON first, so the formatting
// costs nothing when the line is not wanted.
void sendHead(BkCTCPConn* conn, xc8* out, xui32 outLen)
{
    if (conn->mConnType == bkCTCPConnTypeUnTCP) {
        xc8 peer[BK_CTCP_ADDR_STR_SIZE];
        snprintf(out, outLen, "<mSend> conn(%p) fd(%d) peer[%s]", (void*)conn, (int)conn->mFd,
                 addrStr(conn->mConnType, &conn->mPeerAddr, peer));
    } else {
        snprintf(out, outLen, "<mSend> conn(%p) fd(%d) host[%s] port[%d]", (void*)conn,
                 (int)conn->mFd, conn->mHostName, (int)conn->mPortNum);
    }
}

} // namespace

bool bkctcp::flushBatch(BkCTCPConn* conn)
{
    BkCTCPMsg* msg = conn->mMsg;
    xui32      len = msg->mBatchLen;
    if (len == 0)
        return true;
    // Cleared before anything can call back into the owner: a send made from the abort's event
    // must not find this batch and write it a second time.
    msg->mBatchLen = 0;
    ssize_t n = sockWrite(conn->mFd, msg->mBatchBuff, len);
    if (n < 0) {
        int e = errno;
        if (e != EAGAIN && e != EWOULDBLOCK && e != EINTR) {
            ULOG(LOG_CRIT, MOD_APP, kSrc, "<flushBatch> ERROR: fd(%d) %u bytes errMsg[%s]", (int)conn->mFd, len,
                 strerror(e));
            bkCTCPMakeAbort(conn, bkCTCPStateABORT);
            return false;
        }
        // A full socket counts as nothing written, so the whole batch goes on to the waiting
        // buffer below.
        n = 0;
    }
    if ((xui32)n == len)
        return true;
    // Of a 1000-byte batch of which the socket took 600, the last 400 go to the front of
    // mWriteBuff.
    xui32 rest = len - (xui32)n;
    if (msg->mReserveWrite(rest) != uTrue) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "msg->mWriteBuff = new xc8[%d] Fail", (int)(rest + 1));
        bkCTCPMakeAbort(conn, bkCTCPStateABORT);
        return false;
    }
    memcpy(msg->mWriteBuff, msg->mBatchBuff + n, rest);
    // From here on mWriteMsgToSock sends new messages to the queue, which keeps them behind these
    // bytes. mWriteMsgToSock adds to a batch only while no write is in progress and the queue is
    // empty.
    msg->mDoingWrite = 1;
    msg->mWritePktLen = msg->mWriteRestLen = rest;
    wrEnable(conn);
    return true;
}

namespace {

// Room for a held message in the connection's batch: the buffer made and
// the connection on the entity's list. False: the message is written at
// once as without a hold.
bool joinBatch(BkCTCPEntity* ent, BkCTCPConn* conn)
{
    BkCTCPMsg* msg = conn->mMsg;
    if (msg->mBatchBuff == nullptr) {
        // Made on the first held message and kept for later ones. Without memory the caller writes
        // directly, so the failure costs the batching but not the message.
        msg->mBatchBuff = new (std::nothrow) xc8[BK_CTCP_BATCH_LEN];
        if (msg->mBatchBuff == nullptr)
            return false;
    }
    // Bytes in the batch came through an earlier join, so the connection is on the list already.
    if (msg->mBatchLen != 0)
        return true;
    // An empty batch can still be listed, when it was flushed early because it was full. The
    // search avoids a second entry that would use up the fixed table.
    for (xui32 i = 0; i < ent->mHeldNum; i++)
        if (ent->mHeldConn[i] == conn && ent->mHeldKey[i] == conn->mMagicKey)
            return true;
    // Writing at once keeps the order here, because this connection's batch is empty at this
    // point.
    if (ent->mHeldNum == BK_CTCP_HELD_CONN_MAX)
        return false;
    ent->mHeldConn[ent->mHeldNum] = conn;
    // Lets flushHeld notice that the slot was released or given to another connection in between.
    ent->mHeldKey[ent->mHeldNum] = conn->mMagicKey;
    ent->mHeldNum++;
    return true;
}

// Every batch of the entity, in the order the connections joined, with its
// hold and its world's let go meanwhile: what an abort's event sends is
// written at once, behind its own connection's batch. False when an entity
// went meanwhile: ent may be gone, and its hold stays let go if not.
bool flushHeld(BkCTCPEntity* ent)
{
    BkWorld* pass = gPassWorld;
    xui32    hold = ent->mWriteHold;
    xui32    gen = gEntityGen;
    ent->mWriteHold = 0;
    gPassWorld = nullptr;
    bool whole = true;
    // mHeldNum is read again on each turn, so a connection that joins during the walk is still
    // reached.
    for (xui32 i = 0; i < ent->mHeldNum; i++) {
        BkCTCPConn* c = ent->mHeldConn[i];
        // Skips connections released since they joined, slots with a new occupant, and batches
        // already written by mWriteMsgToSock.
        if (!holds(c, ent, ent->mHeldKey[i]) || c->mMsg == nullptr || c->mMsg->mBatchLen == 0)
            continue;
        // The result is not needed: one ended connection must not keep the others from being
        // written.
        flushBatch(c);
        // Tested before ent is touched again, as even the loop condition reads it and the entity
        // may have been freed by a callback.
        if (gEntityGen != gen) {
            whole = false;
            break;
        }
    }
    // The pass is a global and is put back in both cases, unlike the entity's own fields below.
    gPassWorld = pass;
    if (!whole)
        return false;
    ent->mHeldNum = 0;
    // An entity held by its owner is held again after an explicit flush, with the same count.
    ent->mWriteHold = hold;
    return true;
}

void serveRead(BkCTCPEntity* ent, BkCTCPConn* conn, BkCTCPMsg* msg, BkSensorRdFd* sensor);

void writeHead(BkCTCPConn* conn, xc8* out, xui32 outLen)
{
    if (conn->mConnType == bkCTCPConnTypeUnTCP) {
        xc8 peer[BK_CTCP_ADDR_STR_SIZE];
        snprintf(out, outLen, "<mWriteMsgToSock> UnTCP conn(%p) fd(%d) peer[%s]", (void*)conn,
                 (int)conn->mFd, addrStr(conn->mConnType, &conn->mPeerAddr, peer));
    } else {
        snprintf(out, outLen, "<mWriteMsgToSock> TCP conn(%p) fd(%d) host[%s] port[%d]",
                 (void*)conn, (int)conn->mFd, conn->mHostName, (int)conn->mPortNum);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Read readiness

void bkCTCPHandleRdFdFn(BkWorld* pWorld, BkSensorRdFd* sensor)
{
    if (sensor == nullptr)
        return;
    BkCTCPConn* conn = static_cast<BkCTCPConn*>(sensor->mUserPtr);
    xi32        fd = sensor->mFd;
    if (conn == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<bkCTCPHandleRdFdFn> ERROR: fd(%d) conn is null", (int)fd);
        // No connection record knows this descriptor, so it is closed here, and the sensor is
        // removed so that it does not fire again.
        bkCTCPMakeClose(fd);
        bkWorldUnregister(pWorld, sensor);
        return;
    }
    BkCTCPEntity* ent = conn->mEntity;
    if (ent == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<bkCTCPHandleRdFdFn> ERROR: fd(%d) entity is null", (int)fd);
        // Without an entity there is no owner to tell, so the record is cleaned without the abort
        // step that the missing-message case below takes.
        conn->mClean();
        return;
    }
    BkCTCPMsg* msg = conn->mMsg;
    if (msg == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<bkCTCPHandleRdFdFn> ERROR: fd(%d) msg is null", (int)fd);
        bkCTCPMakeAbort(conn, bkCTCPStateABORT);
        return;
    }
    // Inside a pass of the loop the world holds the writes already.
    if (!ent->mBatchRead || holdsWrites(ent)) {
        serveRead(ent, conn, msg, sensor);
        return;
    }
    // What the callbacks answer to this read leaves together afterwards.
    xui32 gen = gEntityGen;
    ent->mWriteHold++;
    serveRead(ent, conn, msg, sensor);
    // A callback that ended an entity may have ended this one.
    if (gEntityGen != gen && !isEntity(ent))
        return;
    // Drops the hold taken above and writes the batches if it was the last one. If a callback took
    // a hold of its own, the count stays above zero and they wait for that owner.
    bkCTCPEntityHoldWrites(ent, uFalse);
}

namespace {

// The reads of one readiness, as many as the connection's count allows.
void serveRead(BkCTCPEntity* ent, BkCTCPConn* conn, BkCTCPMsg* msg, BkSensorRdFd* sensor)
{
    xi32  fd = sensor->mFd;
    // A count of 0 is served as 1; otherwise a ready socket would never be read.
    xui32 turns = conn->mOnePollRcvNum != 0 ? conn->mOnePollRcvNum : 1;
    if (ent->mEntType != bkCTCPEntityNoHead) {
        readFramed(ent, conn, msg, fd, turns);
        return;
    }
    // Bytes taken over with the socket go up in this pass.
    if (sensor->mHeld)
        setHeld(conn, false);
    // Needed because each delivery runs owner code that may release the connection or let its slot
    // be reused.
    BkCTCPMagicKey key = conn->mMagicKey;
    xui32 rcount = 0;
    for (xui32 i = 0; i < turns; i++) {
        // mDoingRead still set means that mGetMorePkt asked for more or that bytes came with the
        // socket. The collected bytes are then kept and the read continues behind them.
        if (!msg->mDoingRead) {
            msg->mReadRestHeadLen = 0;
            msg->mReadPktLen = 0;
            msg->mReadRestLen = 0;
            msg->mReadBodyLen = 0;
            msg->mDoingRead = 1;
        }
        bool delivered = false;
        Turn t = readRaw(ent, conn, msg, fd, &delivered);
        if (delivered)
            rcount++;
        // The callback or the abort step may have released the connection.
        if (t == Turn::STOP || !holds(conn, ent, key))
            return;
    }
    if (rcount > 1)
        ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "<bkCTCPHandleRdFd> rcount(%d) conn: %s", (int)rcount,
             conn->mPrintInfo());
}

} // namespace

// Drops the first offset bytes of the current data, keeps the rest and asks for moreLen more. With
// 100 bytes, offset 60 and moreLen 50, the last 40 move to the front and the next delivery is 90
// bytes. It changes the buffer the owner was handed, so pointers into it are no longer good
// afterwards.
Boolean BkCTCPConn::mGetMorePkt(xui32 offset, xui32 moreLen)
{
    ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "<mGetMorePkt> offset(%d) moreLen(%d)", (int)offset, (int)moreLen);
    if (mEntity == nullptr || mMsg == nullptr || mEntity->mEntType != bkCTCPEntityNoHead) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mGetMorePkt : use only bkCTCPEntityNoHead");
        return uFalse;
    }
    BkCTCPMsg* msg = mMsg;
    if (offset > msg->mReadPktLen) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mGetMorePkt : too much offset(%u) > pktLen(%u)", offset,
             msg->mReadPktLen);
        return uFalse;
    }
    xui32 keep = msg->mReadPktLen - offset;
    // Added in 64 bits: in 32 bits a huge moreLen could wrap to a small sum and pass the limit.
    if ((xui64)keep + moreLen > mEntity->mMaxReadHandleBufSize) {
        ULOG(LOG_MIN, MOD_APP, kSrc,
             "mGetMorePkt : too much readLen(%u) - offset(%u) + moreLen(%u) > pktLen(%u)",
             msg->mReadPktLen, offset, moreLen, mEntity->mMaxReadHandleBufSize);
        return uFalse;
    }
    // Zero asks for all the room left in the present buffer. The subtraction can't go below zero,
    // as the collected bytes fit that buffer.
    xui32 asked = moreLen != 0 ? moreLen : msg->mReadBuffLen - keep;
    if (asked == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mGetMorePkt : no free room(%u/%u)", keep, msg->mReadBuffLen);
        return uFalse;
    }
    if (offset != 0 && keep != 0)
        memmove(msg->mReadBuff, msg->mReadBuff + offset, keep);
    msg->mReadPktLen = keep;
    if (keep + asked > msg->mReadBuffLen) {
        xui32 size = keep + asked;
        xc8*  nb = new (std::nothrow) xc8[size + 1];
        if (nb == nullptr) {
            ULOG(LOG_CRIT, MOD_APP, kSrc, "msg->mReadBuff = new xc8[%d] Fail", (int)(size + 1));
            return uFalse;
        }
        memset(nb, 0, size + 1);
        // Only the kept bytes are meaningful, and the move above has already brought them to the
        // front.
        memcpy(nb, msg->mReadBuff, keep);
        delete[] msg->mReadBuff;
        msg->mReadBuff = nb;
        msg->mReadHeadTPKT = reinterpret_cast<BkCTCPHeadTPKT*>(nb);
        msg->mReadBuffLen = size;
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<mGetMorePkt> mReadBuff new alloc(size:%d)", (int)size);
    }
    // These two fields are the request itself: serveRead skips its reset and readRaw holds the
    // delivery back until mReadRestLen has run down to 0.
    msg->mReadRestLen = asked;
    msg->mDoingRead = 1;
    ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "<mGetMorePkt> mReadPktLen(%d)", (int)msg->mReadPktLen);
    return uTrue;
}

BkRtn bkCTCPConnGetMorePkt(BkCTCPConn* pConn, xui32 offset, xui32 moreLen)
{
    if (pConn == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPConnGetMorePkt : null input(%p)", (void*)pConn);
        return bkRtn_BADARG;
    }
    if (pConn->mGetMorePkt(offset, moreLen) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPConnGetMorePkt : get more-pkt fail");
        return bkRtn_BADVAL;
    }
    return bkRtn_SUCCESS;
}

// ---------------------------------------------------------------------------
// Sending

Boolean BkCTCPConn::mSend(xc8* sendBuff, xui16 sendLen)
{
    return mSendLen(sendBuff, sendLen);
}

// Fills in the header inside the caller's record and sends header and body as one run of bytes, so
// the body must follow the header directly in memory.
Boolean BkCTCPConn::mSend(BkCTCPParamsTPKT* pkt, xui16 bodyLen)
{
    // Computed in 32 bits because the sum can pass 65535: a body of 65533 plus the 4-byte header
    // is 65537.
    xui32 total = (xui32)bodyLen + sizeof(BkCTCPHeadTPKT);
    if (total <= BK_CTCP_MAX_LEN_LIMIT) {
        pkt->mHead.mVrsn = 3;
        pkt->mHead.mResv = 0;
        // The length on the wire counts the header too, so a 296-byte body is announced as 300,
        // matching the subtraction in takeHeader.
        pkt->mHead.mPayLoadLen = htons((xui16)total);
    }
    return mSendLen(reinterpret_cast<xc8*>(pkt), total);
}

// The public send functions and both mSend forms end here. uTrue means that the message was
// accepted: it may have been written, joined to a batch or queued, so it says nothing about
// arrival at the peer.
Boolean BkCTCPConn::mSendLen(xc8* sendBuff, xui32 sendLen)
{
    xc8 head[256];
    // mEntity is tested first because the length limit is read from it. An empty or too long
    // message is refused and the connection stays as it is.
    if (mEntity == nullptr || sendLen == 0 || sendLen > mEntity->mMaxWriteHandleBufSize) {
        if (ULOG_ON(LOG_CRIT, MOD_APP)) {
            sendHead(this, head, sizeof(head));
            if (mEntity == nullptr)
                ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR: %s not connected", head);
            else
                ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR: %s sendLen(%d) ", head, (int)sendLen);
        }
        return uFalse;
    }
    if (mState != bkCTCPStateCONNECTED) {
        if (ULOG_ON(LOG_CRIT, MOD_APP)) {
            sendHead(this, head, sizeof(head));
            ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR: %s not connected", head);
        }
        return uFalse;
    }
    if (mMsg == nullptr) {
        if (ULOG_ON(LOG_CRIT, MOD_APP)) {
            sendHead(this, head, sizeof(head));
            ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR: %s msg is null", head);
        }
        // A connected record without its message record can neither read nor write, so it is ended
        // instead of just refusing the send.
        bkCTCPMakeAbort(this, bkCTCPStateABORT);
        return uFalse;
    }
    ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "mSend->mWriteMsgToSock(%d)", (int)sendLen);
    if (mWriteMsgToSock(sendBuff, sendLen) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mWriteMsgToSock() Fail");
        return uFalse;
    }
    return uTrue;
}

Boolean BkCTCPConn::mWriteMsgToSock(xc8* msgBuf, xui32 msglen)
{
    BkCTCPMsg* msg = mMsg;
    xc8        head[256];
    // While older bytes wait in mWriteBuff or in the queue, a direct write would overtake them and
    // mix up the stream. The message goes to the back of the queue instead.
    if (msg->mDoingWrite || msg->mOutgoingMsg->mCurPCount != 0) {
        if (ULOG_ON(LOG_DEB0, MOD_LIBBK)) {
            sendHead(this, head, sizeof(head));
            ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "INFO: %s wr[%d] pc[%d]", head, (int)msg->mDoingWrite,
                 (int)msg->mOutgoingMsg->mCurPCount);
        }
        wrEnable(this);
        if (msg->mOutgoingMsg->mSetPayload(msgBuf, (xui16)msglen, nullptr, nullptr, 0) != uTrue) {
            // The message was not queued. Nothing of this object is touched after the event, since
            // the owner may release the connection in it.
            raiseEvent(mEntity, this, bkCTCPStateOVERFLOW);
            return uFalse;
        }
        return uTrue;
    }

    // A message larger than a whole batch is written on its own even during a hold.
    bool join = holdsWrites(mEntity) && msglen <= BK_CTCP_BATCH_LEN;
    if (msg->mBatchLen != 0 && (!join || msg->mBatchLen + msglen > BK_CTCP_BATCH_LEN)) {
        // A held batch goes first (a full one, or one whose hold was let go
        // while this connection's turn to be written had not come); this
        // message then follows the rules for a connection just written.
        if (!flushBatch(this))
            return uFalse;
        // Goes one level deep at most, as the batch is empty now. If the flush left bytes waiting,
        // the second call queues the message behind them.
        return mWriteMsgToSock(msgBuf, msglen);
    }
    // When the connection can't join, the code goes on to the direct write, so a hold may delay a
    // message but does not lose it.
    if (join && joinBatch(mEntity, this)) {
        memcpy(msg->mBatchBuff + msg->mBatchLen, msgBuf, msglen);
        msg->mBatchLen += msglen;
        return uTrue;
    }

    // Reserved before the write: once the socket has taken part of a message, there must be a
    // place for the rest, or the stream would break off inside it.
    if (msg->mReserveWrite(msglen) != uTrue) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "msg->mWriteBuff = new xc8[%d] Fail", (int)(msglen + 1));
        bkCTCPMakeAbort(this, bkCTCPStateABORT);
        return uFalse;
    }
    msg->mDoingWrite = 1;
    msg->mWritePktLen = msg->mWriteRestLen = msglen;
    ssize_t n = sockWrite(mFd, msgBuf, msglen);
    if (n >= 0) {
        ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "<mWriteMsgToSock> write:fd(%d) %s", (int)mFd,
             genUtilPayloadDump(msgBuf, (xui32)n, uTrue));
        if ((xui32)n == msglen) {
            msg->mDoingWrite = 0;
            msg->mWritePktLen = msg->mWriteRestLen = 0;
            wrDisable(this);
            return uTrue;
        }
        // If the socket takes 500 of 800 bytes, the last 300 go to the front of mWriteBuff and
        // both lengths become 300, so the write handler starts at offset 0.
        xui32 rest = msglen - (xui32)n;
        memcpy(msg->mWriteBuff, msgBuf + n, rest);
        msg->mWritePktLen = msg->mWriteRestLen = rest;
        wrEnable(this);
        return uTrue;
    }
    int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) {
        // Nothing was taken, so the whole message waits. The lengths were set before the write and
        // still hold; the caller gets uTrue because the message will go out with the next write
        // readiness.
        memcpy(msg->mWriteBuff, msgBuf, msglen);
        wrEnable(this);
        if (ULOG_ON(LOG_DEB0, MOD_LIBBK)) {
            sendHead(this, head, sizeof(head));
            ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "INFO: %s errMsg[%s]", head, strerror(e));
        }
        return uTrue;
    }
    // The abort step starts with no write marked as in progress.
    msg->mDoingWrite = 0;
    msg->mWritePktLen = msg->mWriteRestLen = 0;
    if (ULOG_ON(LOG_CRIT, MOD_APP)) {
        writeHead(this, head, sizeof(head));
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR: %s errMsg[%s]", head, strerror(e));
    }
    bkCTCPMakeAbort(this, bkCTCPStateABORT);
    return uFalse;
}

namespace {

// Refuses without ending the connection, which may still be on its way to being connected.
BkRtn refuseNotConnected(const xc8* fn, BkCTCPConn* conn)
{
    if (ULOG_ON(LOG_MIN, MOD_APP)) {
        xc8 info[640];
        snprintf(info, sizeof(info), "%s", conn->mPrintInfo());
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is NOT CONNECTED(%s)", fn, info,
             bkCTCPState2Str(conn->mState, nullptr));
    }
    return bkRtn_BADSTATE;
}

} // namespace

// immediateFlag has no effect: whether a message is held depends on the entity's hold and the
// world's pass. Failures inside mSendLen, a too long message included, all come back as
// bkRtn_BADSTATE.
BkRtn bkCTCPConnSend(BkCTCPConn* pConn, xc8* sendBuff, xui32 sendLen, Boolean immediateFlag)
{
    (void)immediateFlag;
    if (pConn == nullptr || sendBuff == nullptr || sendLen == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPConnSend :  null input(%p, %p, %u)", (void*)pConn,
             (void*)sendBuff, sendLen);
        return bkRtn_BADARG;
    }
    if (pConn->mState != bkCTCPStateCONNECTED)
        return refuseNotConnected("bkCTCPConnSend", pConn);
    if (pConn->mSendLen(sendBuff, sendLen) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPConnSend : send fail");
        return bkRtn_BADSTATE;
    }
    return bkRtn_SUCCESS;
}

// The caller fills the body and passes its length without the header; mSend writes the header
// fields into pkt.
BkRtn bkCTCPConnSendTPKT(BkCTCPConn* pConn, BkCTCPParamsTPKT* pkt, xui32 bodyLen,
                         Boolean immediateFlag)
{
    (void)immediateFlag;
    if (pConn == nullptr || pkt == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPConnSendTPKT : null input(%p, %p)", (void*)pConn,
             (void*)pkt);
        return bkRtn_BADARG;
    }
    if (pConn->mState != bkCTCPStateCONNECTED)
        return refuseNotConnected("bkCTCPConnSendTPKT", pConn);
    // Above 16 bits the body could never fit a send; refuse before cutting.
    Boolean ok = bodyLen <= BK_CTCP_MAX_LEN_LIMIT ? pConn->mSend(pkt, (xui16)bodyLen) : uFalse;
    if (ok != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPConnSendTPKT : send fail");
        return bkRtn_BADSTATE;
    }
    return bkRtn_SUCCESS;
}

// Holds are counted, so they can nest: after two holds the first release writes nothing and the
// second writes the batches. Each hold needs its own release.
BkRtn bkCTCPEntityHoldWrites(BkCTCPEntity* pEntity, Boolean hold)
{
    if (pEntity == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPEntityHoldWrites : null input");
        return bkRtn_BADARG;
    }
    if (hold) {
        pEntity->mWriteHold++;
        return bkRtn_SUCCESS;
    }
    // A release without a hold is refused, which also keeps the unsigned count from wrapping.
    if (pEntity->mWriteHold == 0)
        return bkRtn_BADSTATE;
    // Inside a pass the batches wait for its end.
    if (--pEntity->mWriteHold == 0 && !holdsWrites(pEntity))
        flushHeld(pEntity);
    // The flush may have run a callback that ended the entity, so pEntity is not touched after it.
    return bkRtn_SUCCESS;
}

// Writes the batches now, even inside a pass or under a hold, and leaves the hold in force for
// what is sent later.
BkRtn bkCTCPEntityFlushWrites(BkCTCPEntity* pEntity)
{
    if (pEntity == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPEntityFlushWrites : null input");
        return bkRtn_BADARG;
    }
    flushHeld(pEntity);
    return bkRtn_SUCCESS;
}

void bkCTCPSetReadFn(BkCTCPReadFn fn)
{
    // Applies from the next read of any connection; null brings back the plain read.
    sReadFn = fn;
}

// When on, bkCTCPHandleRdFdFn holds the entity's writes during a read's callbacks, so that several
// answers leave in one write.
BkRtn bkCTCPEntitySetBatchRead(BkCTCPEntity* pEntity, Boolean on)
{
    if (pEntity == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPEntitySetBatchRead : null input");
        return bkRtn_BADARG;
    }
    pEntity->mBatchRead = on ? uTrue : uFalse;
    return bkRtn_SUCCESS;
}

BkWorld* bkctcp::gPassWorld = nullptr;

// Starts a pass. The value returned is the pass that was running before, and must be given to
// releaseStreamWrites so that nested loops restore each other.
BkWorld* bkw::holdStreamWrites(BkWorld* world)
{
    BkWorld* outer = gPassWorld;
    gPassWorld = world;
    return outer;
}

void bkw::releaseStreamWrites(BkWorld* world, BkWorld* outer)
{
    // Ends the hold for the length of the walk, so what callbacks send meanwhile through entities
    // without their own hold is written at once.
    gPassWorld = nullptr;
    // Entity by entity in the order made; one with a hold of its own keeps
    // it. A flush that ends an entity starts the walk again: the list
    // changed under it.
    const std::vector<BkCTCPEntity*>& all = entities();
    // Starting again at 0 does not repeat finished work: an entity flushed completely has mHeldNum
    // 0 and is passed over.
    for (size_t i = 0; i < all.size();) {
        BkCTCPEntity* e = all[i];
        if (e->mWorld != world || e->mHeldNum == 0 || e->mWriteHold != 0) {
            i++;
            continue;
        }
        if (!flushHeld(e))
            i = 0;
    }
    // An outer pass resumes with its own hold; outside nested loops this is null again.
    gPassWorld = outer;
}

// ---------------------------------------------------------------------------
// Write readiness

void bkCTCPHandleWrFdFn(BkWorld* pWorld, BkSensorWrFd* sensor)
{
    if (sensor == nullptr)
        return;
    BkCTCPConn* conn = static_cast<BkCTCPConn*>(sensor->mUserPtr);
    xi32        fd = sensor->mFd;
    if (conn == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<bkCTCPHandleWrFdFn> ERROR: fd(%d) conn is null", (int)fd);
        // As on the read side, a descriptor without a connection is closed here and its sensor
        // removed.
        bkCTCPMakeClose(fd);
        bkWorldUnregister(pWorld, sensor);
        return;
    }
    if (conn->mEntity == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<bkCTCPHandleWrFdFn> ERROR: fd(%d) entity is null", (int)fd);
        conn->mClean();
        return;
    }
    BkCTCPMsg* msg = conn->mMsg;
    if (msg == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<bkCTCPHandleWrFdFn> ERROR: fd(%d) msg is null", (int)fd);
        bkCTCPMakeAbort(conn, bkCTCPStateABORT);
        return;
    }
    GenPool* q = msg->mOutgoingMsg;
    // Nothing is left to write. The sensor goes off because a socket with free send room is ready
    // all the time and would keep waking the loop.
    if (!msg->mDoingWrite && q->mCurPCount == 0) {
        ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "<bkCTCPHandleWrFdFn> INFO:fd(%d) cnt(%d) finished write job",
             (int)fd, (int)q->mCurPCount);
        wrDisable(conn);
        return;
    }
    if (msg->mDoingWrite) {
        // Where the last write stopped: with 800 bytes in all and 300 left, it continues at offset
        // 500.
        xui32   off = msg->mWritePktLen - msg->mWriteRestLen;
        ssize_t n = sockWrite(fd, msg->mWriteBuff + off, msg->mWriteRestLen);
        if (n < 0) {
            int e = errno;
            if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) {
                wrEnable(conn);
                return;
            }
            ULOG(LOG_CRIT, MOD_APP, kSrc, "<bkCTCPHandleWrFdFn> ERROR: MsgWrite fd(%d) [%s]", (int)fd,
                 strerror(e));
            bkCTCPMakeAbort(conn, bkCTCPStateABORT);
            return;
        }
        msg->mWriteRestLen -= (xui32)n;
        // The socket is full again. The queue must not be started, as its messages come after the
        // rest of this one.
        if (msg->mWriteRestLen > 0) {
            wrEnable(conn);
            return;
        }
        // The message in progress is done, and the queue is served in the same readiness.
        msg->mDoingWrite = 0;
        msg->mWritePktLen = 0;
    }
    while (q->mCurPCount != 0) {
        void* p = nullptr;
        xui16 plen = 0;
        q->mGetPayload(&p, &plen, nullptr, nullptr);
        // mSendLen checks the length of what it accepts, but a queue installed by
        // bkCTCPConnSetOutgoingQ can bring messages that did not pass through it.
        if (plen > conn->mEntity->mMaxWriteHandleBufSize) {
            ULOG(LOG_CRIT, MOD_APP, kSrc, "<bkCTCPHandleWrFdFn> ERROR: MsgWrite fd(%d) lenth(%d)",
                 (int)fd, (int)plen);
            bkCTCPMakeAbort(conn, bkCTCPStateABORT);
            return;
        }
        // Room is made before the write for the same reason as in mWriteMsgToSock: a part that is
        // not taken must have a place to wait.
        if (msg->mReserveWrite(plen) != uTrue) {
            ULOG(LOG_CRIT, MOD_APP, kSrc, "msg->mWriteBuff = new xc8[%d] Fail", (int)(plen + 1));
            bkCTCPMakeAbort(conn, bkCTCPStateABORT);
            return;
        }
        ssize_t n = sockWrite(fd, p, plen);
        if (n < 0) {
            int e = errno;
            if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) {
                // The payload has been fetched from the queue, so it is copied to mWriteBuff,
                // where the next readiness continues with it before any later message.
                memcpy(msg->mWriteBuff, p, plen);
                msg->mDoingWrite = 1;
                msg->mWritePktLen = msg->mWriteRestLen = plen;
                wrEnable(conn);
                return;
            }
            ULOG(LOG_CRIT, MOD_APP, kSrc, "<bkCTCPHandleWrFdFn> ERROR: MsgWrite fd(%d) [%s]", (int)fd,
                 strerror(e));
            bkCTCPMakeAbort(conn, bkCTCPStateABORT);
            return;
        }
        ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "write:fd(%d) %s", (int)fd,
             genUtilPayloadDump(static_cast<xc8*>(p), (xui32)n, uTrue));
        if ((xui32)n < plen) {
            // Only the part not taken is kept, at the front of mWriteBuff. Both lengths equal it,
            // so the next offset is 0.
            xui32 rest = plen - (xui32)n;
            memcpy(msg->mWriteBuff, static_cast<xc8*>(p) + n, rest);
            msg->mDoingWrite = 1;
            msg->mWritePktLen = msg->mWriteRestLen = rest;
            wrEnable(conn);
            return;
        }
    }
    // Reached only with the queue empty and no message in progress.
    wrDisable(conn);
}

// ---------------------------------------------------------------------------
// Queue and socket mode

void bkCTCPOutBuffGrowNotifyFn(void* gen, xi32 oldMaxEleNum)
{
    GenPool*    q = static_cast<GenPool*>(gen);
    // The queue's mUserPtr is the connection, as bkCTCPEntitySetConn and bkCTCPConnSetOutgoingQ
    // set it.
    BkCTCPConn* conn = q != nullptr ? static_cast<BkCTCPConn*>(q->mUserPtr) : nullptr;
    if (conn == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, " Unknown TCP OutgoingMsg Grow (%d) = > (%d)", (int)oldMaxEleNum,
             q != nullptr ? (int)q->mQueueSize : 0);
        return;
    }
    // An owner with its own notice function gets the event in place of the log line below.
    if (conn->mEntity != nullptr && conn->mEntity->mOutBuffGrowNotifyFn != nullptr) {
        conn->mEntity->mOutBuffGrowNotifyFn(conn->mEntity, conn, oldMaxEleNum);
        return;
    }
    ULOG(LOG_CRIT, MOD_APP, kSrc, "TCP[%s] OutgoingMsg Grow (%d) => (%d)", conn->mPrintInfo(),
         (int)oldMaxEleNum, (int)q->mQueueSize);
}

Boolean BkCTCPConn::mSetBlockingMode(Boolean isBlocking)
{
    // Connections with the server choice are refused before the descriptor is looked at.
    if (mChoice == bkCTCPChoiceServer) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mChoice is bkCTCPChoiceServer");
        return uFalse;
    }
    // 0 is taken as "no socket", as a cleared record holds.
    if (mFd <= 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mFd is NULL");
        return uFalse;
    }
    int flags = fcntl(mFd, F_GETFL, 0);
    if (flags < 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "fcntl : GET Flags Fail");
        return uFalse;
    }
    // Changes the one flag and keeps the others, since F_SETFL replaces the whole set.
    int want = isBlocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    // Already in the wanted mode: this counts as success and saves the second system call.
    if (want == flags) {
        ULOG(LOG_DEB0, MOD_LIBBK, kSrc, isBlocking ? "fcntl : Blocking Mode" : "fcntl : Non-Blocking Mode");
        return uTrue;
    }
    if (fcntl(mFd, F_SETFL, want) < 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "fcntl : SET Flags Fail");
        return uFalse;
    }
    return uTrue;
}

// A refused choice, a missing socket and a failed fcntl all come back as bkRtn_BADVAL; the log
// tells them apart.
BkRtn bkCTCPConnSetBlock(BkCTCPConn* pConn, Boolean isBlocking)
{
    if (pConn == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPConnSetBlock : null input");
        return bkRtn_BADARG;
    }
    if (pConn->mSetBlockingMode(isBlocking) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPConnSetBlock : set blocking mode fail ");
        return bkRtn_BADVAL;
    }
    return bkRtn_SUCCESS;
}

BkRtn bkCTCPConnIsWriting(BkCTCPConn* pConn, Boolean* isWriting)
{
    if (pConn == nullptr || isWriting == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPConnIsWriting : null input(%p,%p)", (void*)pConn,
             (void*)isWriting);
        return bkRtn_BADARG;
    }
    // Bytes can wait in three places: the message in progress, the queue and the held batch. The
    // answer is uFalse only when all three are empty, or when there is no message record.
    BkCTCPMsg* m = pConn->mMsg;
    *isWriting =
        m != nullptr && (m->mDoingWrite || m->mOutgoingMsg->mCurPCount != 0 || m->mBatchLen != 0) ? uTrue : uFalse;
    return bkRtn_SUCCESS;
}

// Hands out the connection's live queue, not a copy, so changes made through it affect what is
// sent.
BkRtn bkCTCPConnGetOutgoingQ(BkCTCPConn* pConn, GenPool** ppOutgoingQ)
{
    if (pConn == nullptr || ppOutgoingQ == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPConnGetOutgoingMsg : null input[%p,%p]", (void*)pConn,
             (void*)ppOutgoingQ);
        return bkRtn_BADARG;
    }
    if (pConn->mMsg == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPConnGetOutgoingMsg : invalid conn(%p). mMsg is null",
             (void*)pConn);
        return bkRtn_BADVAL;
    }
    *ppOutgoingQ = pConn->mMsg->mOutgoingMsg;
    return bkRtn_SUCCESS;
}

// The queue being replaced is neither emptied nor freed here; a caller that still needs it gets it
// first through bkCTCPConnGetOutgoingQ.
BkRtn bkCTCPConnSetOutgoingQ(BkCTCPConn* pConn, GenPool* pOutgoingQ)
{
    if (pConn == nullptr || pOutgoingQ == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPConnSetOutgoingMsg : null input[%p,%p]", (void*)pConn,
             (void*)pOutgoingQ);
        return bkRtn_BADARG;
    }
    if (pConn->mMsg == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPConnSetOutgoingMsg : invalid conn(%p). mMsg is null",
             (void*)pConn);
        return bkRtn_BADVAL;
    }
    pConn->mMsg->mOutgoingMsg = pOutgoingQ;
    // Growth notices name the connection, as for the slot's own queue.
    pOutgoingQ->mUserPtr = pConn;
    // Messages already in the new queue need a write readiness to get moving, as no send call will
    // start them. Without a sensor there is nothing to switch on yet.
    if (pConn->mSensorWrFd != nullptr && pOutgoingQ->mCurPCount != 0)
        wrEnable(pConn);
    return bkRtn_SUCCESS;
}

namespace {

// One counter of the connection's outgoing queue into out; fn names the
// caller in the log.
BkRtn sOutgoingField(BkCTCPConn* pConn, xui32* out, xui32 GenPool::*field, const char* fn)
{
    if (pConn == nullptr || out == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : null input(%p,%p)", fn, (void*)pConn, (void*)out);
        return bkRtn_BADARG;
    }
    if (pConn->mMsg == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : invalid conn(%p). mMsg is null", fn, (void*)pConn);
        return bkRtn_BADVAL;
    }
    // A missing queue is reported as bkRtn_BADVAL, and out is left unchanged on each failure.
    if (pConn->mMsg->mOutgoingMsg == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : invalid mMsg(%p). OutgoingMsg is null", fn, (void*)pConn->mMsg);
        return bkRtn_BADVAL;
    }
    *out = pConn->mMsg->mOutgoingMsg->*field;
    return bkRtn_SUCCESS;
}

} // namespace

// Reads the counter at this moment; a later send or write readiness can change it.
BkRtn bkCTCPConnGetRemSpace(BkCTCPConn* pConn, xui32* remSpace)
{
    return sOutgoingField(pConn, remSpace, &GenPool::mRemSpace, "bkCTCPConnGetRemSpace");
}

// Counts queued messages only. The message in progress and a held batch are not included, so 0
// does not mean that everything was written; bkCTCPConnIsWriting answers that.
BkRtn bkCTCPConnGetMsgCount(BkCTCPConn* pConn, xui32* curMsgCount)
{
    return sOutgoingField(pConn, curMsgCount, &GenPool::mCurPCount, "bkCTCPConnGetMsgCount");
}
