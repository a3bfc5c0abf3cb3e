// OAM messages and the bundles they travel in. Inside a bundle nothing is
// aligned, so received bytes are read through the memcpy accessors below,
// never through a cast pointer.
#pragma once

#include <cstring>

#include "CFS/OAMA/ACom/OaType.h"

enum OaMsgType : xi32 {
    oaMsgTypeAlRegister   = 0,
    oaMsgTypeAlUnregister = 1,
    oaMsgTypeAlService    = 2,
    oaMsgTypeRequest      = 3,
    oaMsgTypeResponse     = 4,
    oaMsgTypeNotify       = 5,
    oaMsgTypeIfRegister   = 6,
    oaMsgTypeOammStatus   = 7,
    oaMsgTypeMax          = 8,
};

enum OaMsgBdRet : xi32 {
    oaMsgBdRetSuccess = 0,
    oaMsgBdRetFail    = 1,
    oaMsgBdRetMax     = 2,
};

enum OaMsgBdSvc : xi32 {
    oaMsgBdSvcOut = 0,
    oaMsgBdSvcIn  = 1,
    oaMsgBdSvcMax = 2,
};

enum OaMsgBdOammSt : xi32 {
    OaMsgBdOammStAvailable   = 0,
    OaMsgBdOammStUnavailable = 1,
    OaMsgBdOammStMax         = 2,
};

enum OaMsgXmlType : xi32 {
    oaMsgXmlTypeEvtRpt            = 0,
    oaMsgXmlTypeEvtThrPfUpdate    = 1,
    oaMsgXmlTypeEvtPfUpdate       = 2,
    oaMsgXmlTypeTrcJobReg         = 3,
    oaMsgXmlTypeTrcJobUnreg       = 4,
    oaMsgXmlTypeTrcCallNotify     = 5,
    oaMsgXmlTypeTrcProtocolNotify = 6,
    oaMsgXmlTypeTrcJobReqNotify   = 7,
    oaMsgXmlTypeTstCall           = 8,
    oaMsgXmlTypeTstCallpath       = 9,
    oaMsgXmlTypeTstEntity         = 10,
    oaMsgXmlTypeMsr               = 11,
    oaMsgXmlTypeRsc               = 12,
    oaMsgXmlTypeCfg               = 13,
    oaMsgXmlTypeEvtAlarmQuery     = 14,
    oaMsgXmlTypeMax               = 15,
};

struct OaMsgId {
    OaBlkPhy mBlk;
    OaModId  mMod;
};
static_assert(sizeof(OaMsgId) == 8 && offsetof(OaMsgId, mMod) == 4);

struct OaMsgHeader {
    OaMsgType mType;
    OaMsgId   mDstId;
    OaMsgId   mSrcId;
    xui32     mBodySize;
};
static_assert(sizeof(OaMsgHeader) == 24 && offsetof(OaMsgHeader, mDstId) == 4 &&
              offsetof(OaMsgHeader, mSrcId) == 12 && offsetof(OaMsgHeader, mBodySize) == 20);

struct OaMsgSeqId {
    xui32 mFsn;
    xui32 mBsn; // every sender of this system leaves it 0
};

struct OaMsgPackHeader {
    xui32      mMsgNum;
    xui32      mMsgSize; // bytes of all messages behind the header
    OaMsgSeqId mSeqId;
};
static_assert(sizeof(OaMsgPackHeader) == 16 && offsetof(OaMsgPackHeader, mSeqId) == 8);

// Length and data of a variable part. The pointer slot travels with
// whatever the sender had in it; a receiver never uses its value.
struct OaMsgStr {
    xui32 mLen;
    xui32 mPad;
    xuc8* mData;
};
static_assert(sizeof(OaMsgStr) == 16 && offsetof(OaMsgStr, mData) == 8);

struct OaMsgBdAmReq {
    xui32    mId;
    xui32    mReserved;
    OaMsgStr mRptFmt;
};
static_assert(sizeof(OaMsgBdAmReq) == 24 && offsetof(OaMsgBdAmReq, mRptFmt) == 8);

struct OaMsgBdAmRes {
    xui32    mId;
    xui32    mReserved;
    Boolean  mIsLast;
    xui32    mPad;
    OaMsgStr mRptFmt;
};
static_assert(sizeof(OaMsgBdAmRes) == 32 && offsetof(OaMsgBdAmRes, mIsLast) == 8 &&
              offsetof(OaMsgBdAmRes, mRptFmt) == 16);

struct OaMsgBdAmNf {
    xui32    mReserved;
    Boolean  mIsLast;
    OaMsgStr mRptFmt;
};
static_assert(sizeof(OaMsgBdAmNf) == 24 && offsetof(OaMsgBdAmNf, mIsLast) == 4 &&
              offsetof(OaMsgBdAmNf, mRptFmt) == 8);

struct OaMsgBdOmifReq {
    OaMsgXmlType mXmlType;
    xui32        mMsgId;
    OaBlkPhy     mNeId;
    xui32        mPad;
    OaMsgStr     mXmlText;
};
static_assert(sizeof(OaMsgBdOmifReq) == 32 && offsetof(OaMsgBdOmifReq, mNeId) == 8 &&
              offsetof(OaMsgBdOmifReq, mXmlText) == 16);

struct OaMsgBdOmifRes {
    OaMsgXmlType mXmlType;
    xui32        mMsgId;
    OaBlkPhy     mNeId;
    Boolean      mIsLast;
    OaMsgStr     mXmlText;
};
static_assert(sizeof(OaMsgBdOmifRes) == 32 && offsetof(OaMsgBdOmifRes, mNeId) == 8 &&
              offsetof(OaMsgBdOmifRes, mIsLast) == 12 && offsetof(OaMsgBdOmifRes, mXmlText) == 16);

struct OaMsgBdOmifNf {
    OaMsgXmlType mXmlType;
    OaBlkPhy     mNeId;
    Boolean      mIsLast;
    xui32        mPad;
    OaMsgStr     mXmlText;
};
static_assert(sizeof(OaMsgBdOmifNf) == 32 && offsetof(OaMsgBdOmifNf, mNeId) == 4 &&
              offsetof(OaMsgBdOmifNf, mIsLast) == 8 && offsetof(OaMsgBdOmifNf, mXmlText) == 16);

constexpr xui32 OA_MSG_HEADER_SIZE = 24;
constexpr xui32 OA_MSG_PACK_HEADER_SIZE = 16;
constexpr xui32 OA_MSG_BODY_MAX = 65024;

union OaMsgBody {
    xuc8           mBuff[OA_MSG_BODY_MAX];
    OaMsgBdRet     mAmRetCode;
    OaMsgBdSvc     mAmSvcCode;
    OaMsgBdAmReq   mAmReq;
    OaMsgBdOmifReq mOammReq;
    OaMsgBdAmRes   mAmRes;
    OaMsgBdOmifRes mOammRes;
    OaMsgBdAmNf    mAmNf;
    OaMsgBdOmifNf  mOammNf;
    OaMsgBdOammSt  mOammSt;
};
static_assert(sizeof(OaMsgBdRet) == 4 && sizeof(OaMsgBdSvc) == 4 && sizeof(OaMsgBdOammSt) == 4);

// Holds the largest message; on the link a message is 24 + mBodySize bytes.
struct OaMsgFmt {
    OaMsgHeader mHeader;
    OaMsgBody   mBody;
};
static_assert(sizeof(OaMsgFmt) == 65048 && offsetof(OaMsgFmt, mBody) == 24 &&
              sizeof(OaMsgBody) == OA_MSG_BODY_MAX);

// --- Unaligned access --------------------------------------------------------------

inline xui32 oaMsgGetU32(const void* p, xsize_t off)
{
    xui32 v;
    memcpy(&v, static_cast<const xuc8*>(p) + off, sizeof(v));
    return v;
}

inline void oaMsgSetU32(void* p, xsize_t off, xui32 v)
{
    memcpy(static_cast<xuc8*>(p) + off, &v, sizeof(v));
}

inline void oaMsgGetHeader(const void* p, OaMsgHeader* pHeader)
{
    memcpy(pHeader, p, sizeof(*pHeader));
}

inline void oaMsgGetPackHeader(const void* p, OaMsgPackHeader* pPack)
{
    memcpy(pPack, p, sizeof(*pPack));
}

// Walks a received bundle by the acceptance rule: the bundle is taken when
// it holds at least the pack header, mMsgNum is not 0 and its length is
// exactly 16 + mMsgSize; then at most mMsgNum messages are handed out while
// 24 + mBodySize bytes remain, stopping at the first that does not fit.
class OaMsgPackWalker {
public:
    OaMsgPackWalker() : mPack(nullptr), mLen(0), mOffset(0), mTaken(0), mHead() {}

    // uFalse: drop the whole bundle.
    Boolean mInit(const void* pPack, xui64 packLen);
    // The next message (header and body, unaligned) and its length
    // 24 + mBodySize; uFalse when the walk has ended.
    Boolean mNext(const xuc8** ppMsg, xui32* pMsgLen);
    // The next message copied into an aligned record.
    Boolean mNext(OaMsgFmt* pMsg);

    const OaMsgPackHeader& mGetHeader() const { return mHead; }
    xui32                  mGetTakenNum() const { return mTaken; }

private:
    const xuc8*     mPack;
    xui64           mLen;
    xui64           mOffset;
    xui32           mTaken;
    OaMsgPackHeader mHead;
};
