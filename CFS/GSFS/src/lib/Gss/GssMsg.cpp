// Building, walking and printing replication messages.
#include "CFS/GSFS/Gss/GssMsg.h"

#include <cstdio>
#include <cstring>

#include "BASE/Gen/GenUtil.h"
#include "BASE/Util/ULog.h"

namespace {

const char kSrc[] = "GssMsg.cpp";

// The process's message counter: the first message started gets 1.
xui32 sSeq = 0;

// Record size of the kind walked last, asked again only when the kind
// changes.
xui32   sWalkKind = 0;
xui32   sWalkSize = 0;
Boolean sWalkOpt = uFalse;

xc8 sPrintBuff[4096];

} // namespace

GssMsg::GssMsg()
{
    memset(&u, 0, sizeof(u));
}

void GssMsg::mSetHead(xui32 msgId)
{
    u.mHead.mMsgId = msgId;
    u.mHead.mSize = GSS_MSG_HEAD_LEN;
    u.mHead.mInfoCnt = 0;
    u.mHead.mSeq = ++sSeq;
    u.mHead.mReserved[0] = 0;
    u.mHead.mReserved[1] = 0;
}

void GssMsg::mClean()
{
    u.mHead.mMsgId = 0;
    u.mHead.mSize = 0;
    u.mHead.mInfoCnt = 0;
    u.mHead.mReserved[0] = 0;
    u.mHead.mReserved[1] = 0;
}

Boolean GssMsg::mCanAddInfo(xui32 size)
{
    xui32   infoSize = 0;
    Boolean needOpt = uFalse;
    if (!gssMsgGetSize(u.mHead.mMsgId, &infoSize, &needOpt)) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : Cannot get size infor", "mCanAddInfo");
        return uFalse;
    }
    xui64 need = mChkAlign(infoSize);
    if (needOpt)
        need += ((xui64)size + 7) & ~(xui64)7;
    if ((xui64)u.mHead.mSize + need <= GSS_MSG_MAX_LEN)
        return uTrue;
    ULOG(LOG_DEB0, MOD_LIBGS, kSrc, "<%s> : MsgSize(%u)+InfoSize(%u) > max(%u)", "mCanAddInfo",
         u.mHead.mSize, (unsigned)need, GSS_MSG_MAX_LEN);
    return uFalse;
}

Boolean GssMsg::sAppend(xui32 kind, const void* rec, xui32 recLen, xui32 slot, const char* fn)
{
    if (u.mHead.mMsgId != kind) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : First Set Head Information. msgID(0x%08x:%s)", fn,
             u.mHead.mMsgId, gssMsgID2Str(u.mHead.mMsgId));
        return uFalse;
    }
    memcpy(u.value + u.mHead.mSize, rec, recLen);
    u.mHead.mSize += slot;
    u.mHead.mInfoCnt++;
    return uTrue;
}

Boolean GssMsg::mAddInfo(const GssMsgTblInfo* info)
{
    return sAppend(GSS_MSG_TBL_INFO, info, sizeof(*info), 24, "mAddInfo");
}

Boolean GssMsg::mAddInfo(const GssMsgChgInfo* info)
{
    return sAppend(GSS_MSG_CHG_INFO, info, sizeof(*info), 16, "mAddInfo");
}

Boolean GssMsg::mAddInfo(const GssMsgHeartbeat* info)
{
    if (u.mHead.mMsgId == GSS_MSG_HEARTBEAT)
        memset(u.value + u.mHead.mSize, 0, 8);
    return sAppend(GSS_MSG_HEARTBEAT, info, sizeof(*info), 8, "mAddInfo");
}

Boolean GssMsg::mAddInfo(const GssMsgReqCopy* info)
{
    return sAppend(GSS_MSG_REQ_COPY, info, sizeof(*info), 8, "mAddInfo");
}

Boolean GssMsg::mAddInfo(const GssMsgEndCopy* info)
{
    return sAppend(GSS_MSG_END_COPY, info, sizeof(*info), 8, "mAddInfo");
}

Boolean GssMsg::mAddInfo(const GssMsgPieceInfo* info, const xc8* ptr)
{
    xui32 kind = u.mHead.mMsgId;
    if (kind != GSS_MSG_COPY && kind != GSS_MSG_SYNC) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : First Set Head Information. msgID(0x%08x:%s)", "mAddInfo",
             kind, gssMsgID2Str(kind));
        return uFalse;
    }
    xui32 at = u.mHead.mSize;
    memcpy(u.value + at, info, sizeof(*info));
    u.mHead.mSize += sizeof(*info);
    if (ptr != nullptr && info->mSize != 0) {
        memcpy(u.value + u.mHead.mSize, ptr, info->mSize);
        xui32 slot = mChkAlign(info->mSize);
        memset(u.value + u.mHead.mSize + info->mSize, 0, slot - info->mSize);
        u.mHead.mSize += slot;
    }
    u.mHead.mInfoCnt++;
    if (ULOG_ON(LOG_DEB3, MOD_LIBGS)) {
        ULOG(LOG_DEB3, MOD_LIBGS, kSrc, "<%s> : %s", "mAddInfo", gssMsgHead2Str(&u.mHead));
        ULOG(LOG_DEB3, MOD_LIBGS, kSrc, "<%s> : %s", "mAddInfo", gssMsgInfo2Str(kind, u.value + at));
    }
    return uTrue;
}

Boolean GssMsg::mGetNextInfo(void** ppInfo)
{
    if (ppInfo == nullptr)
        return uFalse;
    xui32 kind = u.mHead.mMsgId;
    if (kind != sWalkKind || sWalkKind == 0) {
        xui32   size = 0;
        Boolean opt = uFalse;
        if (!gssMsgGetSize(kind, &size, &opt)) {
            ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : getMsgSize(0x%08x) fail", "mGetNextInfo", kind);
            return uFalse;
        }
        sWalkKind = kind;
        sWalkSize = size;
        sWalkOpt = opt;
    }
    xui32 end = u.mHead.mSize;
    if (end > GSS_MSG_MAX_LEN)
        end = GSS_MSG_MAX_LEN;
    const xc8* base = u.value;
    const xc8* prev = static_cast<const xc8*>(*ppInfo);
    xi64       next;
    if (prev == nullptr) {
        next = GSS_MSG_HEAD_LEN;
    } else {
        if (prev < base + GSS_MSG_HEAD_LEN || prev >= base + end) {
            ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : invalid prevInfo(%p). u.value(%p) max(%p)", "mGetNextInfo",
                 (const void*)prev, (const void*)base, (const void*)(base + end));
            return uFalse;
        }
        next = (prev - base) + mChkAlign(sWalkSize);
        if (sWalkOpt) {
            GssMsgPieceInfo pi;
            if ((xui64)(prev - base) + sizeof(pi) > end) {
                ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : invalid prevInfo(%p). u.value(%p) max(%p)",
                     "mGetNextInfo", (const void*)prev, (const void*)base, (const void*)(base + end));
                return uFalse;
            }
            memcpy(&pi, prev, sizeof(pi));
            next += ((xi64)pi.mSize + 7) & ~(xi64)7;
        }
    }
    if (next == (xi64)end) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : no more Info. prevInfo(%p) nextPtr(%p). size(%u), nextSize(%lu)",
             "mGetNextInfo", (const void*)prev, (const void*)(base + next), end, (unsigned long)next);
        return uFalse;
    }
    // The whole record must lie inside the message.
    if (next > (xi64)end || next + (xi64)sWalkSize > (xi64)end) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : invalid prevInfo(%p). u.value(%p) max(%p)", "mGetNextInfo",
             (const void*)prev, (const void*)base, (const void*)(base + end));
        return uFalse;
    }
    *ppInfo = u.value + next;
    ULOG(LOG_DEB3, MOD_LIBGS, kSrc, "<%s> : %s", "mGetNextInfo", gssMsgInfo2Str(kind, *ppInfo));
    return uTrue;
}

xc8* GssMsg::mPrintInfo(Boolean headerOnly, xc8* buff, xui32 buffLen)
{
    if (buff == nullptr || buffLen == 0) {
        buff = sPrintBuff;
        buffLen = sizeof(sPrintBuff);
    }
    buff[0] = '\0';
    xui32 len = 0;
    // A line fits when it leaves room for the terminator.
    auto put = [&](const char* fmt, auto... args) -> bool {
        int n = snprintf(buff + len, buffLen - len, fmt, args...);
        if (n < 0)
            return false;
        if ((xui32)n >= buffLen - len) {
            len = buffLen - 1;
            return false;
        }
        len += (xui32)n;
        return true;
    };
    if (!put("Head : %s\n", gssMsgHead2Str(&u.mHead)) || headerOnly || u.mHead.mInfoCnt == 0)
        return buff;
    void* info = nullptr;
    for (xui32 i = 0; i < u.mHead.mInfoCnt; i++) {
        if (!mGetNextInfo(&info)) {
            ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : getNextInfo(%p) fail", "mPrintInfo", info);
            break;
        }
        unsigned long off = (unsigned long)(static_cast<xc8*>(info) - u.value);
        if (!put("%uth-Info(%lu) : %s\n", i, off, gssMsgInfo2Str(u.mHead.mMsgId, info)))
            break;
        if (u.mHead.mMsgId == GSS_MSG_COPY || u.mHead.mMsgId == GSS_MSG_SYNC) {
            GssMsgPieceInfo pi;
            memcpy(&pi, info, sizeof(pi));
            xui32 show = pi.mSize < 32 ? pi.mSize : 32;
            xui32 room = u.mHead.mSize - (xui32)off - (xui32)sizeof(pi);
            if (show > room)
                show = room;
            if (!put("%s\n", genUtilGetHexDump(static_cast<xc8*>(info) + sizeof(pi), show, uTrue)))
                break;
        }
    }
    return buff;
}

Boolean gssMsgGetSize(xui32 msgId, xui32* pInfoSize, Boolean* pNeedOpt)
{
    xui32   size;
    Boolean opt = uFalse;
    switch (msgId) {
    case GSS_MSG_TBL_INFO:  size = sizeof(GssMsgTblInfo); break;
    case GSS_MSG_CHG_INFO:  size = sizeof(GssMsgChgInfo); break;
    case GSS_MSG_REQ_COPY:  size = sizeof(GssMsgReqCopy); break;
    case GSS_MSG_END_COPY:  size = sizeof(GssMsgEndCopy); break;
    case GSS_MSG_COPY:
    case GSS_MSG_SYNC:
        size = sizeof(GssMsgPieceInfo);
        opt = uTrue;
        break;
    case GSS_MSG_HEARTBEAT: size = sizeof(GssMsgHeartbeat); break;
    default:
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : unknown message ID(0x%08x)", "gssMsgGetSize", msgId);
        return uFalse;
    }
    if (pInfoSize)
        *pInfoSize = size;
    if (pNeedOpt)
        *pNeedOpt = opt;
    return uTrue;
}

xui32 gssMsgHeadHandle(xc8* buff)
{
    if (buff == nullptr)
        return GSS_MSG_BAD_HEAD;
    GssMsgHead h;
    memcpy(&h, buff, sizeof(h));
    if (h.mSize < GSS_MSG_HEAD_LEN || h.mSize > GSS_MSG_MAX_LEN) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : invalid message size(%u). %s", "gssMsgHeadHandle", h.mSize,
             gssMsgHead2Str(&h));
        return GSS_MSG_BAD_HEAD;
    }
    return h.mSize - GSS_MSG_HEAD_LEN;
}

xc8* gssMsgID2Str(xui32 msgId)
{
    static xc8 unknown[32];
    switch (msgId) {
    case GSS_MSG_TBL_INFO:  return const_cast<xc8*>("TBL_INFO");
    case GSS_MSG_CHG_INFO:  return const_cast<xc8*>("CHG_INFO");
    case GSS_MSG_REQ_COPY:  return const_cast<xc8*>("REQ_COPY");
    case GSS_MSG_END_COPY:  return const_cast<xc8*>("END_COPY");
    case GSS_MSG_COPY:      return const_cast<xc8*>("COPY");
    case GSS_MSG_SYNC:      return const_cast<xc8*>("SYNC");
    case GSS_MSG_HEARTBEAT: return const_cast<xc8*>("HEARTBEAT");
    }
    snprintf(unknown, sizeof(unknown), "uknown(%u)", msgId);
    return unknown;
}

xc8* gssMsgHead2Str(const GssMsgHead* head)
{
    static xc8 buff[1024];
    if (head == nullptr) {
        snprintf(buff, sizeof(buff), "NULL");
        return buff;
    }
    snprintf(buff, sizeof(buff), "MsgId(0x%08x:%s) Size(%u) InfoCnt(%u) Seq(%u)", head->mMsgId,
             gssMsgID2Str(head->mMsgId), head->mSize, head->mInfoCnt, head->mSeq);
    return buff;
}

xc8* gssMsgInfo2Str(xui32 msgId, const void* pInfo)
{
    static xc8 buff[1024];
    if (pInfo == nullptr) {
        snprintf(buff, sizeof(buff), "NULL");
        return buff;
    }
    switch (msgId) {
    case GSS_MSG_TBL_INFO: {
        GssMsgTblInfo t;
        memcpy(&t, pInfo, sizeof(t));
        snprintf(buff, sizeof(buff), "shmKey(0x%08x) size(%lu) tblOffset(%lu)", (unsigned)t.mShmKey,
                 (unsigned long)t.mShmSize, (unsigned long)t.mTblOffset);
        break;
    }
    case GSS_MSG_CHG_INFO: {
        GssMsgChgInfo c;
        memcpy(&c, pInfo, sizeof(c));
        snprintf(buff, sizeof(buff), "%s", genShmChgInfo2Str(&c));
        break;
    }
    case GSS_MSG_REQ_COPY:
    case GSS_MSG_END_COPY: {
        GssMsgReqCopy r;
        memcpy(&r, pInfo, sizeof(r));
        snprintf(buff, sizeof(buff), "clustId(%u) tblId(%u)", r.mClustId, r.mTblId);
        break;
    }
    case GSS_MSG_COPY:
    case GSS_MSG_SYNC: {
        GssMsgPieceInfo p;
        memcpy(&p, pInfo, sizeof(p));
        snprintf(buff, sizeof(buff), "tlbId(%u) clustId(%u) %s eleId(%u) offset(%lu) size(%u)", p.mTblId,
                 p.mClustId, genShmOp2Str(p.mOp), p.mEleId, (unsigned long)p.mOffset, p.mSize);
        break;
    }
    case GSS_MSG_HEARTBEAT: {
        GssMsgHeartbeat h;
        memcpy(&h, pInfo, sizeof(h));
        snprintf(buff, sizeof(buff), "hostID(%u)", (unsigned)h.mHostID);
        break;
    }
    default:
        snprintf(buff, sizeof(buff), "unknown msgId(0x%08x)", msgId);
        break;
    }
    return buff;
}
