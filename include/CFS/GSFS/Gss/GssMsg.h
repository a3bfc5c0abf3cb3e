// Messages of the link between a process's replication client and the
// replication daemon of its host.
//
// Both ends run on one host: every field is in host byte order. A message is
// a 24-byte header and mInfoCnt records of the kind the header names, each
// record in a slot rounded up to 8 bytes; a whole message is at most 64512
// bytes, which stays inside the stream transport's own limit. The daemon
// reads these layouts byte for byte, so they are pinned below.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "BASE/Com/ComType.h"
#include "BASE/Gen/GenShm.h"
#include "CFS/SCDM/Scfg/ScfgRec.h"

constexpr xui32 GSS_MSG_HEAD_LEN = 24;
constexpr xui32 GSS_MSG_MAX_LEN  = 64512; // 0xFC00, header included

// Message kinds (mMsgId).
constexpr xui32 GSS_MSG_TBL_INFO  = 0x1000001;
constexpr xui32 GSS_MSG_CHG_INFO  = 0x1000002;
constexpr xui32 GSS_MSG_REQ_COPY  = 0x2000003;
constexpr xui32 GSS_MSG_END_COPY  = 0x2000004;
constexpr xui32 GSS_MSG_COPY      = 0x2000005;
constexpr xui32 GSS_MSG_SYNC      = 0x2000006;
constexpr xui32 GSS_MSG_HEARTBEAT = 0x2000007;

// What the framing callback answers for a header whose size is impossible:
// the top bit makes the transport end the connection.
constexpr xui32 GSS_MSG_BAD_HEAD = 0x80000000u;

struct GssMsgHead {
    xui32 mMsgId;
    xui32 mSize;     // whole message, header included
    xui32 mInfoCnt;
    xui32 mSeq;      // process-wide, one per message started, sent or not
    xui32 mReserved[2];
};
static_assert(sizeof(GssMsgHead) == 24, "GssMsgHead is a wire format");
static_assert(offsetof(GssMsgHead, mMsgId) == 0);
static_assert(offsetof(GssMsgHead, mSize) == 4);
static_assert(offsetof(GssMsgHead, mInfoCnt) == 8);
static_assert(offsetof(GssMsgHead, mSeq) == 12);
static_assert(offsetof(GssMsgHead, mReserved) == 16);

// One replicated table: where its segment is and where the table lies in it.
struct GssMsgTblInfo {
    key_t      mShmKey;
    xui32      mPad;
    xsize_t    mShmSize;
    xptrdiff_t mTblOffset;
};
static_assert(sizeof(GssMsgTblInfo) == 24, "GssMsgTblInfo is a wire format");
static_assert(offsetof(GssMsgTblInfo, mShmKey) == 0);
static_assert(offsetof(GssMsgTblInfo, mShmSize) == 8);
static_assert(offsetof(GssMsgTblInfo, mTblOffset) == 16);

// One changed row: the change record of the shared tables, byte for byte.
using GssMsgChgInfo = GenShmChgInfo;
static_assert(sizeof(GssMsgChgInfo) == 16, "GssMsgChgInfo is a wire format");

struct GssMsgReqCopy {
    xui32 mClustId;
    xui32 mTblId;
};
struct GssMsgEndCopy {
    xui32 mClustId;
    xui32 mTblId;
};
static_assert(sizeof(GssMsgReqCopy) == 8 && sizeof(GssMsgEndCopy) == 8);
static_assert(offsetof(GssMsgReqCopy, mTblId) == 4 && offsetof(GssMsgEndCopy, mTblId) == 4);

// COPY and SYNC: the record, then mSize data bytes padded to 8.
struct GssMsgPieceInfo {
    xui32      mTblId;
    xui32      mClustId;
    GenShmOp   mOp;
    xui32      mEleId;
    xptrdiff_t mOffset;
    xui32      mSize;
    xui32      mReserved;
};
static_assert(sizeof(GssMsgPieceInfo) == 32, "GssMsgPieceInfo is a wire format");
static_assert(offsetof(GssMsgPieceInfo, mOp) == 8);
static_assert(offsetof(GssMsgPieceInfo, mEleId) == 12);
static_assert(offsetof(GssMsgPieceInfo, mOffset) == 16);
static_assert(offsetof(GssMsgPieceInfo, mSize) == 24);

// One byte in an 8-byte slot.
struct GssMsgHeartbeat {
    xHostID mHostID;
};
static_assert(sizeof(GssMsgHeartbeat) == 1);

// One message built in place. The header is the first 24 bytes of the
// buffer and its mSize always the length built so far, so the message is
// sent as the first mSize bytes. Callers ask mCanAddInfo before each
// mAddInfo; mAddInfo itself does not test the limit.
class GssMsg {
public:
    union {
        xc8        value[GSS_MSG_MAX_LEN];
        GssMsgHead mHead;
    } u;

    GssMsg();

    // Starts a message of that kind with the next sequence number; whatever
    // was built before is abandoned.
    void    mSetHead(xui32 msgId);
    // One more record of the message's kind (and size data bytes for COPY
    // and SYNC) still fits.
    Boolean mCanAddInfo(xui32 size);
    Boolean mAddInfo(const GssMsgTblInfo* info);
    Boolean mAddInfo(const GssMsgChgInfo* info);
    Boolean mAddInfo(const GssMsgHeartbeat* info);
    // A non-zero info->mSize needs ptr.
    Boolean mAddInfo(const GssMsgPieceInfo* info, const xc8* ptr);
    Boolean mAddInfo(const GssMsgReqCopy* info);
    Boolean mAddInfo(const GssMsgEndCopy* info);
    Boolean mIsHaveInfo() const { return u.mHead.mInfoCnt != 0 ? uTrue : uFalse; }
    static xui32 mChkAlign(xui32 size) { return (size + 7) & ~7u; }
    // Empties the header but keeps mSeq, so the count never goes back.
    void    mClean();
    // *ppInfo null gives the first record. A record that would reach past
    // mSize ends the walk as invalid, so a received message with a lying
    // header is never read beyond what it holds.
    Boolean mGetNextInfo(void** ppInfo);
    // Text of the message into buff, or into a process-wide 4096-byte
    // buffer when buff is null or buffLen 0; a line that does not fit whole
    // is cut and ends the text.
    xc8*    mPrintInfo(Boolean headerOnly, xc8* buff, xui32 buffLen);

private:
    Boolean sAppend(xui32 kind, const void* rec, xui32 recLen, xui32 slot, const char* fn);
};

// Record size of a kind and whether piece data follows each record; uFalse
// for an unknown kind, outputs untouched.
Boolean gssMsgGetSize(xui32 msgId, xui32* pInfoSize, Boolean* pNeedOpt);
// Framing callback: the body length behind a 24-byte header, or a value
// with the top bit set when mSize is below 24 or above 64512.
xui32   gssMsgHeadHandle(xc8* buff);
// Printers into process-wide buffers; not reentrant.
xc8*    gssMsgID2Str(xui32 msgId);
xc8*    gssMsgHead2Str(const GssMsgHead* head);
xc8*    gssMsgInfo2Str(xui32 msgId, const void* pInfo);
