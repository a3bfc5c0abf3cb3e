// Records, ids and enumerations of the SIP dialog layer.
//
// SipDlgCTX, SipDlgAuthInfo and SipDlgKey live in the dialog segment: other
// instances of the block read them and the replication copies rows byte for
// byte to the mate, so they are plain data with explicit padding and their
// layout is pinned below each struct.
#pragma once

#include <cstddef>
#include <type_traits>

#include "FS/SIP/SipCom/SipType.h"

// --- The SIP context id ---------------------------------------------------------
// Shared by dialog, call, subscription and binding ids:
// bits 63-56 cluster, 55-48 instance, 47-32 low 16 bits of the second it was
// made, 31-0 slot (from 1, so 0 is no context).
typedef xui64 SipDlgId;

// Reads the time through sipUtilGetTimeOfDay.
SipDlgId sipDlgUtilMakeDlgId(xui8 clusterId, xi32 id, xui8 instId);
inline xi32 sipDlgUtilGetUID(SipDlgId dlgId) { return (xi32)(xui32)(dlgId & 0xFFFFFFFFull); }
inline xui8 sipDlgUtilGetInstId(SipDlgId dlgId) { return (xui8)((dlgId >> 48) & 0xFF); }
inline xui8 sipDlgUtilGetClustId(SipDlgId dlgId) { return (xui8)((dlgId >> 56) & 0xFF); }

// --- Enumerations -----------------------------------------------------------------

enum SipDlgUsage : xi32 {
    sipDlgUsage_None         = 0,
    sipDlgUsage_Call         = 1,
    sipDlgUsage_Subscription = 2,
    sipDlgUsage_Max          = 3,
};

enum SipDlgState : xi32 {
    sipDlgState_Null       = 1,
    sipDlgState_Trying     = 2,
    sipDlgState_Completed  = 3,
    sipDlgState_Terminated = 4,
};

enum SipDlgType : xi32 {
    sipDlgType_orig = 1, // this side sent the dialog-creating request
    sipDlgType_term = 2, // this side received it
};

enum SipDlgEvent : xi32 {
    sipDlgEvent_Created    = 1,
    sipDlgEvent_Terminated = 2,
    sipDlgEvent_NeedSync   = 3, // after an HA take-over
};

enum SipDlgTrsImpact : xi32 {
    sipDlgTrsImpact_Transaction = 1,
    sipDlgTrsImpact_Usage       = 2,
    sipDlgTrsImpact_Dialog      = 3,
};

// --- Sizes ------------------------------------------------------------------------

// A dialog's URIs (its targets, local and remote URI, the Request-URI) are
// held whole with every parameter, a GRUU's included, up to 511
// characters: a user part and a host as long as the stack reads them (128
// and 253) with 119 characters of parameters. A dialog whose URI is longer
// is refused, never cut.
constexpr xui32 SIP_DLG_URI_LEN     = 512;
// A Call-ID and a tag as long as the stack reads them (its records hold 128
// and 64 characters), each with its NUL: a dialog's names are held whole,
// never a prefix another dialog could share.
constexpr xui32 SIP_DLG_CALLID_LEN  = sizeof(SipCallIdValue);
constexpr xui32 SIP_DLG_TAG_LEN     = sizeof(SipFromTo::mTag);
static_assert(SIP_DLG_CALLID_LEN == 129 && SIP_DLG_TAG_LEN == 65, "the records below are a shared format");

// One URI in its text form, NUL-terminated.
typedef xc8 SipDlgURI[SIP_DLG_URI_LEN];

// A route set is kept packed in the room ten 128-byte texts once took: its
// values one after another, each ending in a NUL, their number beside it.
// Paths through roaming networks and application servers run long, records
// are many: a set fits by its texts, up to SIP_DLG_MAX_ROUTE values (the 32
// Record-Route values a received request may carry and the one this node
// puts on top when it forwards it). A set that does not fit is refused,
// never cut.
constexpr xui32 SIP_DLG_MAX_ROUTE   = 33;
constexpr xui32 SIP_DLG_ROUTE_ROOM  = 1280;
// What a received request's Record-Route set may take, and a received
// answer's values above this node's own: each leaves a value, and its
// text, for this node to put on top when it relays the message.
constexpr xui32 SIP_DLG_MAX_RECV_ROUTE  = SIP_DLG_MAX_ROUTE - 1;
constexpr xui32 SIP_DLG_RECV_ROUTE_ROOM = SIP_DLG_ROUTE_ROOM - 128;
typedef xc8 SipDlgRouteSet[SIP_DLG_ROUTE_ROOM];

// Bytes the first num values of a packed set of `room` bytes take, their
// NULs counted; room + 1 when the room does not hold num values (a count
// others wrote bounds no loop on its own).
xui32 sipDlgRouteSetLen(const xc8* set, xui32 room, xui32 num);
// Copies the first num values of a packed set of room bytes, as a dialog
// hands them, into dst of the same room, each logged at INFO under module
// mod; the count copied, 0 (nothing copied) when the set does not fit.
xui32 sipDlgRouteSetCopy(xc8* dst, const xc8* set, xui32 room, xui32 num, xui32 mod);
// Appends a text of len characters (no NUL among them) at *pUsed; false,
// nothing written, when it does not fit.
bool  sipDlgRouteSetAdd(xc8* set, xui32 room, xui32* pUsed, const xc8* text, xui32 len);
// The value after v in a packed set.
inline const xc8* sipDlgRouteNext(const xc8* v)
{
    while (*v != '\0')
        v++;
    return v + 1;
}

// --- Flag masks of SipDlgCTX::bit_mask ---------------------------------------------

constexpr xui32 SipDlgCTX_routeSetFixed    = 0x01;
constexpr xui32 SipDlgCTX_recRouteSetFixed = 0x02;
constexpr xui32 SipDlgCTX_authInfo_present = 0x04;
constexpr xui32 SipDlgCTX_isRefer          = 0x08;
constexpr xui32 SipDlgCTX_inHash           = 0x10;
constexpr xui32 SipDlgCTX_established      = 0x20;
// An originating SUBSCRIBE's dialog is in the key hash under its own tag
// alone until the notifier's tag is known (a NOTIFY may come before the 2xx).
constexpr xui32 SipDlgCTX_earlyInHash      = 0x40;
// The last response received to make the route set had a Record-Route the
// dialog cannot hold; after such a 2xx the dialog has no route set, its
// requests go straight to the remote target.
constexpr xui32 SipDlgCTX_routeSetUnheld   = 0x80;

// --- Digest data of a dialog ---------------------------------------------------------
// mXres, mIk and mCk are secrets: never printed or logged.
struct SipDlgAuthInfo {
    xc8          mPrid[128];
    xc8          mRealm[128];
    xui8         mXresChosen;
    xc8          mXres[40];
    xui8         mPad1;
    xui16        mXresLen;
    xc8          mAuthInfo[64];
    xui16        mAuthInfoLen;
    xui8         mPad2[2];
    SipDigestAlg mAlg;
    xui8         mQopCnt;
    xui8         mPad3[3];
    SipDigestQop mQop[2];
    xc8          mNonce[128];
    xc8          mOpaque[128];
    xc8          mIk[20];
    xui16        mIkLen;
    xc8          mCk[20];
    xui16        mCkLen;
    xui32        mNonceCnt;
};
static_assert(sizeof(SipDlgAuthInfo) == 688, "SipDlgAuthInfo is a shared format");
static_assert(offsetof(SipDlgAuthInfo, mXresChosen) == 256);
static_assert(offsetof(SipDlgAuthInfo, mXres) == 257);
static_assert(offsetof(SipDlgAuthInfo, mXresLen) == 298);
static_assert(offsetof(SipDlgAuthInfo, mAuthInfo) == 300);
static_assert(offsetof(SipDlgAuthInfo, mAuthInfoLen) == 364);
static_assert(offsetof(SipDlgAuthInfo, mAlg) == 368);
static_assert(offsetof(SipDlgAuthInfo, mQopCnt) == 372);
static_assert(offsetof(SipDlgAuthInfo, mQop) == 376);
static_assert(offsetof(SipDlgAuthInfo, mNonce) == 384);
static_assert(offsetof(SipDlgAuthInfo, mOpaque) == 512);
static_assert(offsetof(SipDlgAuthInfo, mIk) == 640);
static_assert(offsetof(SipDlgAuthInfo, mIkLen) == 660);
static_assert(offsetof(SipDlgAuthInfo, mCk) == 662);
static_assert(offsetof(SipDlgAuthInfo, mCkLen) == 682);
static_assert(offsetof(SipDlgAuthInfo, mNonceCnt) == 684);

// --- The dialog key --------------------------------------------------------------------
// Hashed and compared as one 1544-byte block: zero-filled before it is set.
struct SipDlgKey {
    SipDlgRouteSet mRoute; // packed, the rest zero
    xui32          mRouteNum;
    xc8       mCallID[SIP_DLG_CALLID_LEN];
    xc8       mLocalTag[SIP_DLG_TAG_LEN];
    xc8       mRemoteTag[SIP_DLG_TAG_LEN];
    xui8      mPad;
};
static_assert(sizeof(SipDlgKey) == 1544, "SipDlgKey is a shared format");
static_assert(offsetof(SipDlgKey, mRouteNum) == 1280);
static_assert(offsetof(SipDlgKey, mCallID) == 1284);
static_assert(offsetof(SipDlgKey, mLocalTag) == 1413);
static_assert(offsetof(SipDlgKey, mRemoteTag) == 1478);

// --- Records handed to usages (process-local) ------------------------------------------

// A snapshot of a dialog.
struct SipDlgInfo {
    SipDlgState mState;
    SipDlgType  mType;
    xc8         mCallID[SIP_DLG_CALLID_LEN];
    xc8         mLocalTag[SIP_DLG_TAG_LEN];
    xc8         mRemoteTag[SIP_DLG_TAG_LEN];
    SipDlgURI   mLocalURI;
    SipDlgURI   mRemoteURI;
    SipDlgURI   mLocalTargetURI;
    SipDlgURI   mRemoteTargetURI;
    SipTpInfo   mNextHop;
    SipDlgRouteSet mRouteSet; // packed
    xui32       mRouteSetNum;
    xui32       mLocalCSeq;
    xui32       mRemoteCSeq;
    xui32       mInitInvCSeq;
};

// What a usage gives to create an originating dialog.
struct SipDlgCreateInfo {
    xc8       mCallID[SIP_DLG_CALLID_LEN];
    xc8       mLocalTag[SIP_DLG_TAG_LEN];
    SipDlgURI mLocalURI;
    SipDlgURI mRemoteURI;
    SipDlgURI mLocalTargetURI;
    SipDlgURI mReqURI;
    xui32     mLocalCSeq;
};

// A transaction event as reported to a usage.
struct SipDlgTrsEvent {
    SipTrsEvent mEvent;
    SipMethod   mMethod;
    xui32       mCSeq;
};

// One message passing through the layer.
struct SipDlgEvt {
    SipTrsId    mTrsId;
    SipMsgId    mMsgId;
    SipTpInfo   mTpInfo;
    SipMsgType  mMsgType;
    SipMethod   mMethod;   // of a response, its CSeq method
    SipRspCls   mRspCls;   // sipRspCls_none for a request
    xui16       mRspCode;  // 0 for a request
    xui32       mCSeq;
    SipDlgUsage mUsage;
    SipDlgKey   mDlgKey;
    xc8*        mEncMsg;   // not owned
    xui32       mEncMsgLen;
};

// Usage values are opaque 64-bit numbers chosen by the usage (the call
// manager binds its call id); the layer never dereferences them.
typedef xui64 SipDlgUsageVal;

typedef void (*SipDlgMsgRecvFn)(SipEntity* pEntity, SipDlgId dlgId, SipMsgId msgId, SipTpInfo tpInfo,
                                SipDlgUsageVal usage, xc8* encMsg, xui32 encMsgLen);
typedef void (*SipDlgEventFn)(SipEntity* pEntity, SipDlgId dlgId, SipDlgEvent event, SipTpInfo tpInfo,
                              SipDlgUsageVal usage, xc8* localTag, xc8* remoteTag);
typedef void (*SipDlgTrsEventFn)(SipEntity* pEntity, SipDlgId dlgId, SipDlgTrsEvent event, SipDlgUsageVal usage);
typedef void (*SipDlgTraceFn)(SipEntity* pEntity, SipDlgId dlgId, SipTraceInfo trcInfo, SipDlgUsageVal usage,
                              SipMsgId msgId);

// One registered usage.
struct SipDlgUsageInfo {
    SipDlgUsage      mUsage;
    SipDlgMsgRecvFn  mMsgRecvFn;
    SipDlgTrsEventFn mTrsEventFn;
    SipDlgEventFn    mEventFn;
    SipDlgTraceFn    mTraceFn;  // may be null
    void*            mUserInfo; // always null
    Boolean          mIsUsed;
};

// --- The dialog context ------------------------------------------------------------------
// A row of the dialog table; holds no process pointer.
struct SipDlgCTX {
    SipDlgId       mDlgId; // 0 once deleted
    SipDlgState    mDlgState;
    SipDlgType     mDlgType;
    xui32          bit_mask; // SipDlgCTX_… masks
    xc8            mCallID[SIP_DLG_CALLID_LEN];
    xc8            mLocalTag[SIP_DLG_TAG_LEN];
    xc8            mRemoteTag[SIP_DLG_TAG_LEN];
    xui8           mPad0[5];
    SipDlgURI      mLocalURI;
    SipDlgURI      mRemoteURI;
    SipDlgURI      mLocalTargetURI;
    SipDlgURI      mRemoteTargetURI;
    SipDlgURI      mReqURI;
    xui32          mLocalCSeq;
    xui32          mRemoteCSeq;
    xui32          mInitInvCSeq;
    Boolean        mCallBind;
    xui8           mPad1[4];
    SipDlgUsageVal mCallUsage;
    Boolean        mSubsBind;
    xui8           mPad2[4];
    SipDlgUsageVal mSubsUsage;
    SipTpInfo      mTpInfo;
    xui32          mTDlgId; // process-local transaction context; 0: none
    SipDlgRouteSet mRouteSet; // packed
    xui32          mRouteNum;
    SipDlgRouteSet mRecRouteSet; // packed
    xui32          mRecRouteNum;
    SipDlgAuthInfo mAuthInfo;

    void mClean();

    // State, route sets, key hash and in-dialog messages.
    SipRtn mUpdateDlgCtx(SipDlgEvt* pEVT, Boolean isSend);
    SipRtn mConstructRoute(SipMsgId msgId, SipMsgType msgType, SipRspCls rspCls);
    // Whether the route set of this originating dialog, or of a fork copied
    // from it, can hold what a received 1xx or 2xx to its INVITE names in
    // its Record-Route; nothing is changed.
    bool   mHoldsRouteOf(SipMsgId msgId) const;
    SipRtn mMakeHashKey(SipDlgKey* pKey);
    SipRtn mInsertToHash(xui8 clustID);
    SipRtn mDeleteInHash(xui8 clustID);
    // The early key: Call-ID and local tag, no remote tag, no route.
    static void sMakeEarlyKey(SipDlgKey* pKey, const xc8* callId, const xc8* localTag);
    SipRtn      mInsertEarlyKey();
    void        mDeleteEarlyKey();
    // A request of the dialog; an ACK or CANCEL is of the client INVITE of
    // CSeq number cseq (0: the first the dialog holds).
    SipRtn mMakeReq(SipMethod method, SipMsgId* pMsgId, xui32 cseq = 0);
    // The ACK of a 2xx of this dialog with CSeq number cseq, made from the
    // dialog alone (no INVITE transaction needed).
    SipRtn mMakeAckOf(xui32 cseq, SipMsgId* pMsgId);
    // An in-dialog request with CSeq number seq.
    SipRtn mBuildReq(SipMethod method, xui32 seq, SipMsgId* pMsgId);
    SipRtn mMakeResp(SipMethod method, xui16 respCode, SipMsgId* pMsgId, xui32 cseq, xc8* reason);
    // The dialog's own tag added to an answer's To that has none, once the
    // dialog has one.
    SipRtn mTagTo(SipMsgId msgId) const;
    // In-dialog digest: store, challenge (401/407), check Authorization.
    SipRtn mSetAuthInfo(SipAuthInfo* authInfo);
    SipRtn mAddAuthHeader(SipMsgId msgId, xui16 respCode);
    SipRtn mCheckAuth(SipMsgId msgId);
    SipRtn mBindUsage(SipDlgUsage usage, SipDlgUsageVal usageInfo, Boolean checkUsage);
    SipRtn mUnbindUsage(SipDlgUsage usage);
    SipRtn mGetInfo(SipDlgInfo* info);
    SipRtn mChgNextHop(SipTpInfo tpInfo, Boolean chgFlag);
    SipRtn mSetLocalTargetURI(xc8* targetURI);
    SipRtn mSetLocalTag(xc8* tag);
    SipRtn mSetLocalSeq(xui32 cseq);
    void   mSync();
};
static_assert(sizeof(SipDlgCTX) == 6312, "SipDlgCTX is a shared format");
static_assert(offsetof(SipDlgCTX, mDlgState) == 8);
static_assert(offsetof(SipDlgCTX, mDlgType) == 12);
static_assert(offsetof(SipDlgCTX, bit_mask) == 16);
static_assert(offsetof(SipDlgCTX, mCallID) == 20);
static_assert(offsetof(SipDlgCTX, mLocalTag) == 149);
static_assert(offsetof(SipDlgCTX, mRemoteTag) == 214);
static_assert(offsetof(SipDlgCTX, mLocalURI) == 284);
static_assert(offsetof(SipDlgCTX, mRemoteURI) == 796);
static_assert(offsetof(SipDlgCTX, mLocalTargetURI) == 1308);
static_assert(offsetof(SipDlgCTX, mRemoteTargetURI) == 1820);
static_assert(offsetof(SipDlgCTX, mReqURI) == 2332);
static_assert(offsetof(SipDlgCTX, mLocalCSeq) == 2844);
static_assert(offsetof(SipDlgCTX, mRemoteCSeq) == 2848);
static_assert(offsetof(SipDlgCTX, mInitInvCSeq) == 2852);
static_assert(offsetof(SipDlgCTX, mCallBind) == 2856);
static_assert(offsetof(SipDlgCTX, mCallUsage) == 2864);
static_assert(offsetof(SipDlgCTX, mSubsBind) == 2872);
static_assert(offsetof(SipDlgCTX, mSubsUsage) == 2880);
static_assert(offsetof(SipDlgCTX, mTpInfo) == 2888);
static_assert(offsetof(SipDlgCTX, mTDlgId) == 3052);
static_assert(offsetof(SipDlgCTX, mRouteSet) == 3056);
static_assert(offsetof(SipDlgCTX, mRouteNum) == 4336);
static_assert(offsetof(SipDlgCTX, mRecRouteSet) == 4340);
static_assert(offsetof(SipDlgCTX, mRecRouteNum) == 5620);
static_assert(offsetof(SipDlgCTX, mAuthInfo) == 5624);
static_assert(std::is_trivially_copyable<SipDlgCTX>::value && std::is_standard_layout<SipDlgCTX>::value,
              "a dialog row holds plain data only");

// --- Key and URI helpers -------------------------------------------------------------------

// The one tag rule: the local tag is the From tag of a request this side
// sends and of a response it receives, else the To tag.
inline Boolean sipDlgUtilLocalTagIsFrom(SipMsgType msgType, Boolean isSend)
{
    return (msgType == sipMsgType_Request) == (isSend != uFalse) ? uTrue : uFalse;
}

// Fills a zeroed key from a stored message; isSend: this side sends it.
SipRtn sipDlgUtilGetDlgKey(SipMsgId msgId, SipDlgKey* key, Boolean isSend);
// Full text of one URI in a static 1024-byte buffer; "" on failure.
xc8* sipDlgUtilMakeStr(SipUri* uri);
// The first uriNum entries joined by ",", cut at buffLen with the NUL.
SipRtn sipDlgUtilMakeStr(xui32 uriNum, const SipDlgURI* uris, xc8* buff, xui32 buffLen);
// Splits string at its first uriNum - 1 commas into uriNum entries; an
// entry longer than a URI field is refused (sipRtn_BuffOverflow), not cut.
SipRtn sipDlgUtilDelimitURI(const xc8* string, xui32 uriNum, SipDlgURI* uris, xui32 buffNum);

// --- Printers -------------------------------------------------------------------------------
// Static buffers: not reentrant. A record printer writes into the caller's
// buffer, or its own static one when buff is null or buffLen 0.

const xc8* STR_SipDlgUsage(SipDlgUsage usage);
const xc8* STR_SipDlgEvent(SipDlgEvent event);
const xc8* STR_SipDlgState(SipDlgState state);
const xc8* STR_SipDlgType(SipDlgType type);
xc8*       STR_SipDlgKey(SipDlgKey* key, xc8* buff, xui32 buffLen);
xc8*       STR_SipDlgCTX(SipDlgCTX* ctx, xc8* buff, xui32 buffLen);
xc8*       STR_SipDlgAuthInfo(SipDlgAuthInfo* info, xc8* buff, xui32 buffLen);
xc8*       STR_SipDlgInfo(SipDlgInfo* info, xc8* buff, xui32 buffLen);
xc8*       STR_SipDlgCreateInfo(SipDlgCreateInfo* info, xc8* buff, xui32 buffLen);
xc8*       STR_SipDlgTrsEvent(SipDlgTrsEvent* event, xc8* buff, xui32 buffLen);
xc8*       STR_SipDlgEvt(SipDlgEvt* evt, xc8* buff, xui32 buffLen);
