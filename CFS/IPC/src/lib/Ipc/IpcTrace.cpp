// Route tracing: a -10 walks its destination list and back to the
// requester, every process on the way (relays too) adding a hop record.
#include <sys/time.h>

#include <cstring>

#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcInternal.h"
#include "CFS/IPC/Ipc/IpcUtil.h"

// Handles a route trace message at each process it passes. ipcInternalHandleTraceRoute checks the
// message, copies it to a working record and asks getNextDest whether it goes on, turns back or
// has arrived. If it travels on, the hop is added to the history and the copy is sent, with a
// progress message to the sender if one was asked for; if that send fails, the record goes to the
// requester with the failure noted. On arrival the hop is written into the received message
// itself, and false leaves it to the user callback.
static const char* const kSrc = "IpcTrace.cpp";

namespace {

// Header and body laid out as on the wire, aligned for the time fields
// (a received body need not be).
struct TraceMsg {
    IpcMsgHead                 mHead;
    IpcInternalReqTraceRteType mBody;
    IpcMsg*                    mMsg() { return reinterpret_cast<IpcMsg*>(this); }
};
// Ensures there is no gap between header and body, so the struct can be sent as one IpcMsg.
static_assert(sizeof(IpcMsgHead) % 8 == 0 && offsetof(TraceMsg, mBody) == sizeof(IpcMsgHead));

// Built on the stack for each report, apart from sWork, which holds the trace itself.
struct ProgressMsg {
    IpcMsgHead                       mHead;
    IpcInternalReqTraceRteResultType mBody;
    IpcMsg*                          mMsg() { return reinterpret_cast<IpcMsg*>(this); }
};

// One working copy: dispatch runs one message at a time.
TraceMsg sWork;

constexpr xui32 kFanOutMax = 1024;
// Shared by all sends of the process and refilled by each one, so its content is good only until
// the next ipcInternalSendTraceMsg.
IpcConn*        sFanOut[kFanOutMax];

// The mask drops bits 24 to 27: 0x13000102 and 0x15000102 both become 0x10000102 and count as the
// same process, while 0x23000102 does not.
Boolean sameProcess(IpcAddrID a, IpcPhysicalID b)
{
    // The relay channel differs by the link a header came over.
    return (a.value & 0xF0FFFFFFu) == (b.value & 0xF0FFFFFFu) ? uTrue : uFalse;
}

} // namespace

void IpcInternalReqTraceHistoryType::setHistory(xui32 myid, xui32 destid)
{
    mBlockID.value = myid;
    gettimeofday(&mTimeStamp, nullptr);
    mDest.value = destid;
}

// Appends in visiting order. A full list returns false and stays as it was; addHistory follows the
// same rule.
Boolean IpcInternalReqTraceRteType::addDest(xui32 blockID)
{
    if (mMaxDest >= IPC_TRACE_DEST_MAX)
        return uFalse;
    mDestList[mMaxDest].mBlockID.value = blockID;
    mMaxDest++;
    return uTrue;
}

Boolean IpcInternalReqTraceRteType::addHistory(IpcInternalReqTraceHistoryType& curHist)
{
    if (mNextHistory >= IPC_TRACE_HISTORY_MAX)
        return uFalse;
    mHistory[mNextHistory] = curHist;
    mNextHistory++;
    return uTrue;
}

// Returns true if the message is to be sent on with newHead, false if it has arrived and belongs
// to the local handler. mCurDest is advanced here, so call it once per received message.
Boolean IpcInternalReqTraceRteType::getNextDest(IpcMsgHead& newHead, IpcEntity* entity, xi32& rdmId)
{
    // A relay that is not itself the sender passes the message on with header and mCurDest
    // untouched; only the hop record shows it was there.
    if (entity->mChoice == IpcEntityChoice_IPCRDM && !sameProcess(newHead.mSrcID, entity->mMyPhID))
        return uTrue;
    // A negative result code marks a trace that failed on its way and was sent to its requester,
    // so it must not be forwarded again.
    if (entity->mChoice != IpcEntityChoice_IPCRDM && mFinalSendResultCode < 0)
        return uFalse;
    xi32 cur = mCurDest;
    xi32 max = mMaxDest < IPC_TRACE_DEST_MAX ? mMaxDest : IPC_TRACE_DEST_MAX;
    // With three destinations, mCurDest 0 becomes 1 and then 2, each time taking the matching
    // address from the list. At 2 the branch below makes it 3 and sends the message back; the
    // requester then finds 3, matches neither branch and gets false.
    if (cur < max - 1) {
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<getNextDest> forward to next dest");
        mCurDest++;
        newHead.mDestID = mDestList[mCurDest].mBlockID;
        return uTrue;
    }
    if (cur == max - 1) {
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<getNextDest> back to requester");
        mCurDest++;
        // The order matters: the requester's address must be read from mSrcID before this process
        // puts its own id there.
        newHead.mDestID = newHead.mSrcID;
        newHead.mSrcID.value = entity->mMyPhID.value;
        rdmId = -1;
        return uTrue;
    }
    return uFalse;
}

// A relay sends over every connection found for the header, any other process through its entity
// with no connection named. A negative result means failure. If a relay finds no connection to
// send on, rdmId comes back as given, and the calls here pass -1.
xi32 ipcInternalSendTraceMsg(IpcEntity* entity, IpcMsg* msg, xi32 rdmId)
{
    xi32 r = rdmId;
    if (entity->mChoice == IpcEntityChoice_IPCRDM) {
        xui16 num = 0;
        if (!entity->mCtrlGetConn4Msg(&msg->mHead, sFanOut, &num, IpcConnWith_App, (xui16)kFanOutMax)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcrdmConnGetConn4Msg(%s) Fail", ipcUtilMsgHead2Str(&msg->mHead));
            return -1;
        }
        for (xui32 i = 0; i < num && i < kFanOutMax; i++) {
            msg->mHead.mDestID.mSetRdmID((xui8)(r & 0xF));
            r = entity->mSend(msg, sFanOut[i]);
            if (r < 0)
                ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalSendTraceMsg> ipcAppSend (%s) Fail, err[%u:%s]",
                     ipcUtilMsgHead2Str(&msg->mHead), (unsigned)ipcRtn_BADVAL, ipcRtn2Str(ipcRtn_BADVAL));
        }
        return r;
    }
    // Only the low four bits are kept, so an rdmId of -1 enters the header as 15.
    msg->mHead.mDestID.mSetRdmID((xui8)(r & 0xF));
    r = entity->mSend(msg, nullptr);
    if (r < 0)
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalSendTraceMsg> ipcAppSend (%s) Fail, err[%u:%s]",
             ipcUtilMsgHead2Str(&msg->mHead), (unsigned)ipcRtn_BADVAL, ipcRtn2Str(ipcRtn_BADVAL));
    return r;
}

// Takes the header as received, not the working copy, because getNextDest may already have
// replaced the addresses there.
xi32 ipcInternalSendProgressMsg(IpcEntity* entity, IpcMsg* msg, IpcInternalReqTraceHistoryType& curHist,
                                xi32 resultCode)
{
    ProgressMsg p;
    // The whole struct is sent, so any padding is cleared along with the fields.
    memset(&p, 0, sizeof(p));
    p.mHead = msg->mHead;
    p.mHead.mMsgID = IPC_MSG_ID_TRACE_RESULT;
    p.mHead.mSrcID.value = entity->mMyPhID.value;
    p.mHead.mDestID = msg->mHead.mSrcID;
    p.mHead.mBodyLen = sizeof(IpcInternalReqTraceRteResultType);
    p.mBody.mRecord = curHist;
    p.mBody.mSendResultCode = resultCode;
    return ipcInternalSendTraceMsg(entity, p.mMsg(), -1);
}

// True means the message is finished with here, whether forwarded or dropped; false means it is
// left to others, either as no trace message or as one that has arrived.
Boolean ipcInternalHandleTraceRoute(IpcEntity* entity, IpcConn* conn, IpcMsg* msg)
{
    if (entity == nullptr || msg == nullptr || msg->mHead.mMsgID != IPC_MSG_ID_TRACE_RTE)
        return uFalse;
    // Loop messages arrive unconverted and unchecked: judge the layout here.
    if (msg->mHead.mBodyLen < sizeof(IpcInternalReqTraceRteType)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalHandleTraceRoute> short body(%u), dropped", msg->mHead.mBodyLen);
        return uTrue;
    }
    // The record is forwarded from a copy of its own size: a longer body
    // would send bytes from beyond that copy.
    if (msg->mHead.mBodyLen > sizeof(IpcInternalReqTraceRteType)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalHandleTraceRoute> long body(%u), dropped", msg->mHead.mBodyLen);
        return uTrue;
    }
    TraceMsg& w = sWork;
    // From here on only the copy is changed for forwarding; msg keeps the addresses the hop record
    // and the progress message need.
    w.mHead = msg->mHead;
    w.mHead.mBodyLen = sizeof(w.mBody);
    memcpy(&w.mBody, msg->mBody, sizeof(w.mBody));
    IpcInternalReqTraceRteType& t = w.mBody;
    // mMaxDest may equal its limit, but mNextHistory must lie below its own: this hop still needs
    // a slot, and both the append below and the direct write into msg rely on it.
    if (t.mMaxDest > IPC_TRACE_DEST_MAX || t.mNextHistory >= IPC_TRACE_HISTORY_MAX) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalHandleTraceRoute> bad counts maxDest(%d) nextHist(%d), dropped",
             (int)t.mMaxDest, (int)t.mNextHistory);
        return uTrue;
    }
    if (ULOG_ON(LOG_DEB0, MOD_LIBIPCA)) {
        xc8 a[IPC_ADDR_STR_SIZE], b[IPC_ADDR_STR_SIZE];
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<ipcInternalHandleTraceRoute> destID(%s) conn(%08x)",
             ipcUtilAddrID2Str(msg->mHead.mDestID, a), (unsigned)(uintptr_t)conn);
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<ipcInternalHandleTraceRoute> destID(%s) srcID(%s) myPhID(%08x) curD(%d) mD(%d)",
             ipcUtilAddrID2Str(msg->mHead.mDestID, a), ipcUtilAddrID2Str(msg->mHead.mSrcID, b),
             entity->mMyPhID.value, (int)t.mCurDest, (int)t.mMaxDest);
    }
    IpcInternalReqTraceHistoryType h;
    // Clears padding too, as the record is copied whole into the message.
    memset(&h, 0, sizeof(h));
    h.setHistory(entity->mMyPhID.value, msg->mHead.mDestID.value);

    xi32 r = -1;
    if (!t.getNextDest(w.mHead, entity, r)) {
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<ipcInternalHandleTraceRoute> user callback");
        // The handler sees this last hop too.
        xui8 n = (xui8)msg->mBody[offsetof(IpcInternalReqTraceRteType, mNextHistory)];
        // The handler is given msg and not the working copy, so the hop goes straight into its
        // body. Offsets and memcpy are used because that body may be unaligned. With n at 4 the
        // record lands in slot 4 and the count becomes 5.
        memcpy(msg->mBody + offsetof(IpcInternalReqTraceRteType, mHistory) + (xsize_t)n * sizeof(h), &h, sizeof(h));
        msg->mBody[offsetof(IpcInternalReqTraceRteType, mNextHistory)] = (xc8)(n + 1);
        return uFalse;
    }
    // Added before the send, so that the next process already sees this hop.
    if (!t.addHistory(h)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalHandleTraceRoute> history full, dropped");
        return uTrue;
    }
    r = ipcInternalSendTraceMsg(entity, w.mMsg(), -1);
    if (r >= 0) {
        if (t.mNeedProgressReport == 0)
            return uTrue;
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<ipcInternalHandleTraceRoute> send Progress Message");
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "send Progress Message");
        // Reported only after a successful send; the report's own result does not matter to the
        // trace.
        ipcInternalSendProgressMsg(entity, msg, h, r);
        return uTrue;
    }
    ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<ipcInternalHandleTraceRoute> Fail Dest ret=%d finalHist=%d", (int)r,
         (int)t.mNextHistory - 1);
    // This negative code is what makes getNextDest deliver the record at the requester instead of
    // forwarding it.
    t.mFinalSendResultCode = r;
    // The index of the hop just added: with four records in the history it is 3.
    t.mFinalHistory = (xui8)(t.mNextHistory - 1);
    t.mFinalDest = t.mCurDest;
    // Taken from the body, because on the way back the header's mSrcID has already been
    // overwritten with this process's id.
    w.mHead.mDestID = t.mSrcID;
    if (ipcInternalSendTraceMsg(entity, w.mMsg(), -1) < 0)
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalHandleTraceRoute> Trace Fail Message FAIL");
    return uTrue;
}

LogStream& operator<<(LogStream& ls, const IpcInternalReqTraceDestType& d)
{
    return ls << "blkID=" << LogHex(d.mBlockID.value);
}

LogStream& operator<<(LogStream& ls, const IpcInternalReqTraceHistoryType& h)
{
    ls << "blkID=" << LogHex(h.mBlockID.value) << " time=" << (long)h.mTimeStamp.tv_sec << "."
       << (long)h.mTimeStamp.tv_usec;
    return ls << " destID=" << LogHex(h.mDest.value);
}

LogStream& operator<<(LogStream& ls, const IpcInternalReqTraceRteResultType& r)
{
    return ls << "resultcode=" << (int)r.mSendResultCode << " hist(" << r.mRecord << ")";
}

// Prints records whose counts have not been checked: both lists are cut to their array sizes,
// while the heading shows the counts as they stand.
LogStream& operator<<(LogStream& ls, const IpcInternalReqTraceRteType& t)
{
    ls << "finalRpt=" << (int)t.mFinalSendResultCode << " finalHist=" << (int)t.mFinalHistory
       << " finalDest=" << (int)t.mFinalDest << " srcID=" << LogHex(t.mSrcID.value)
       << " progress=" << (int)t.mNeedProgressReport << "\ncurDest=" << (int)t.mCurDest
       << " maxDest=" << (int)t.mMaxDest << " nextHist=" << (int)t.mNextHistory
       << " userData=" << (unsigned)t.mUserData << "\n";
    ls << "===== destination list =====\n";
    xui32 nd = t.mMaxDest < IPC_TRACE_DEST_MAX ? t.mMaxDest : IPC_TRACE_DEST_MAX;
    for (xui32 i = 0; i < nd; i++)
        ls << "dest[" << (int)i << "]: " << t.mDestList[i] << "\n";
    ls << "===== trace history list =====\n";
    xui32 nh = t.mNextHistory < IPC_TRACE_HISTORY_MAX ? t.mNextHistory : IPC_TRACE_HISTORY_MAX;
    for (xui32 i = 0; i < nh; i++)
        ls << "hist[" << (int)i << "]: " << t.mHistory[i] << "\n";
    return ls;
}
