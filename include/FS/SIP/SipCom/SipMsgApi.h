// The SIP message API: the result code, the value records and enumerations
// of typed header values, and the store, registry and printer functions.
#pragma once

#include "BASE/Com/ComType.h"
#include "BASE/Util/USipMask.h"

class BkWorld;

enum SipRtn : xi32 {
    sipRtn_OK             = 0,
    sipRtn_NotExist       = 1,
    sipRtn_Exist          = 2,
    sipRtn_Already        = 3,
    sipRtn_Unexpected     = 4,
    sipRtn_UnknownType    = 5,
    sipRtn_BadArg         = 6,
    sipRtn_InvalParam     = 7,
    sipRtn_NotAlloc       = 8,
    sipRtn_NotFree        = 9,
    sipRtn_NotInit        = 10,
    sipRtn_NotGenSet      = 11,
    sipRtn_ResourceLimit  = 12,
    sipRtn_BadState       = 13,
    sipRtn_SysOperFail    = 14,
    sipRtn_NoApp          = 15,
    sipRtn_DecodeErr      = 16,
    sipRtn_EncodeErr      = 17,
    sipRtn_Unknown        = 18,
    sipRtn_InternalErr    = 19,
    sipRtn_BuffOverflow   = 20,
    sipRtn_CallBkErr      = 21,
    sipRtn_NotSupport     = 22,
    sipRtn_InvalidMsgSize = 23,
    sipRtn_InvalidMsg     = 24,
    sipRtn_Unauthorized   = 25,
    sipRtn_DbErr          = 26,
    sipRtn_TransportFail  = 27,
    sipRtn_ProtocolErr    = 28,
    sipRtn_AuthErr        = 29,
};

// "Invalid RtnCode" (and a MIN line) for a value outside the table.
const xc8* STR_SipRtn(SipRtn rtn);

typedef xui64 SipMsgId;

enum SipMsgType : xi32 {
    sipMsgType_Request  = 0,
    sipMsgType_Response = 1,
};

enum SipMethod : xi32 {
    sipMethod_REGISTER  = 1,
    sipMethod_INVITE    = 2,
    sipMethod_ACK       = 3,
    sipMethod_BYE       = 4,
    sipMethod_CANCEL    = 5,
    sipMethod_OPTIONS   = 6,
    sipMethod_SUBSCRIBE = 7,
    sipMethod_NOTIFY    = 8,
    sipMethod_PRACK     = 9,
    sipMethod_REFER     = 10,
    sipMethod_MESSAGE   = 11,
    sipMethod_INFO      = 12,
    sipMethod_UPDATE    = 13,
    sipMethod_PUBLISH   = 14,
    sipMethod_PING      = 15,
    sipMethod_EXTENSION = 16,
};

enum SipRspCls : xi32 {
    sipRspCls_none = 0,
    sipRspCls_1xx  = 1,
    sipRspCls_2xx  = 2,
    sipRspCls_3xx  = 3,
    sipRspCls_4xx  = 4,
    sipRspCls_5xx  = 5,
    sipRspCls_6xx  = 6,
};

enum SipProtocol : xi32 {
    sipProtocol_unspec = 1,
    sipProtocol_udp    = 2,
    sipProtocol_tcp    = 3,
    sipProtocol_tls    = 4,
    sipProtocol_sctp   = 5,
};

enum SipHostType : xi32 {
    sipHostType_unspec = 1,
    sipHostType_IPv4   = 2,
    sipHostType_IPv6   = 3,
    sipHostType_Domain = 4,
};

enum SipUriScheme : xi32 {
    sipUriScheme_unspec = 1,
    sipUriScheme_sip    = 2,
    sipUriScheme_sips   = 3,
    sipUriScheme_tel    = 4,
    sipUriScheme_pres   = 5,
    sipUriScheme_im     = 6,
};

// The typed header selector; its value is also the header's registry index.
enum SipMsgPDU : xi32 {
    sipMsgPDU_StartLine          = 1,
    sipMsgPDU_To                 = 2,
    sipMsgPDU_From               = 3,
    sipMsgPDU_Via                = 4,
    sipMsgPDU_CSeq               = 5,
    sipMsgPDU_CallId             = 6,
    sipMsgPDU_Contact            = 7,
    sipMsgPDU_Route              = 8,
    sipMsgPDU_RecRoute           = 9,
    sipMsgPDU_WwwAuthenticate    = 10,
    sipMsgPDU_ProxyAuthenticate  = 11,
    sipMsgPDU_Authorization      = 12,
    sipMsgPDU_ProxyAuthorization = 13,
    sipMsgPDU_Expires            = 14,
    sipMsgPDU_ContLength         = 15,
    sipMsgPDU_ContType           = 16,
    sipMsgPDU_RAck               = 17,
    sipMsgPDU_Event              = 18,
    sipMsgPDU_SubState           = 19,
    sipMsgPDU_Date               = 20,
    sipMsgPDU_Reason             = 21,
    sipMsgPDU_event              = 22,   // a lower-case Event header, a slot of its own
    sipMsgPDU_Max                = 23,
};

enum DigestAlg : xi32 {
    digestAlg_MD5            = 1,
    digestAlg_MD5_sess       = 2,
    digestAlg_AKAv1_MD5      = 3,
    digestAlg_AKAv1_MD5_sess = 4,
};

enum DigestQop : xi32 {
    digestQop_auth     = 1,
    digestQop_auth_int = 2,
};

enum SipSubStateVal : xi32 {
    sipSubStateVal_active     = 0,
    sipSubStateVal_pending    = 1,
    sipSubStateVal_terminated = 2,
    sipSubStateVal_nospec     = 3,
};

enum SipEventReasonValue : xi32 {
    sipEventReasonValue_deactivated = 0,
    sipEventReasonValue_probation   = 1,
    sipEventReasonValue_rejected    = 2,
    sipEventReasonValue_timeout     = 3,
    sipEventReasonValue_giveup      = 4,
    sipEventReasonValue_noresource  = 5,
};

enum SipWkdayValue : xi32 {
    sipWkdayValue_Mon = 0,
    sipWkdayValue_Tue = 1,
    sipWkdayValue_Wed = 2,
    sipWkdayValue_Thu = 3,
    sipWkdayValue_Fri = 4,
    sipWkdayValue_Sat = 5,
    sipWkdayValue_Sun = 6,
};

enum SipMonthValue : xi32 {
    sipMonthValue_Jan = 0,
    sipMonthValue_Feb = 1,
    sipMonthValue_Mar = 2,
    sipMonthValue_Apr = 3,
    sipMonthValue_May = 4,
    sipMonthValue_Jun = 5,
    sipMonthValue_Jul = 6,
    sipMonthValue_Aug = 7,
    sipMonthValue_Sep = 8,
    sipMonthValue_Oct = 9,
    sipMonthValue_Nov = 10,
    sipMonthValue_Dec = 11,
};

enum SipReasonBasicProt : xi32 {
    sipReasonBasicProt_SIP  = 0,
    sipReasonBasicProt_Q850 = 1,
};

// --- Value records ------------------------------------------------------------
// Plain fixed-size records, copied as they are. A char array of N bytes holds
// at most N-1 characters and a NUL; an optional part counts only while its
// bit_mask bit is set.

struct SipHost {
    SipHostType mType;
    xc8         mValue[65];
};

struct SipAddress {
    SipHost mHost;
    xui16   mPort;   // 0: none
};

// DNS's bound on a host name.
constexpr xui32 SIP_MAX_HOST_LEN = 253;

// The host of a URI or of a Via's sent-by, as long as DNS allows. SipHost
// and SipAddress keep their 64 characters, since records other processes
// and the mate read hold them: a host reaches one only through sipHostFit.
struct SipUriHost {
    SipHostType mType;
    xc8         mValue[SIP_MAX_HOST_LEN + 1];
};

struct SipHostPort {
    SipUriHost mHost;
    xui16      mPort;   // 0: none
};

// The host copied into *to when it fits there; false (to unchanged) when not.
bool sipHostFit(const SipUriHost& from, SipHost* to);
// A transport address as a URI's or a Via's host and port.
void sipHostWiden(const SipAddress& from, SipHostPort* to);

constexpr xui16 SipUri_transport_present = 0x0001;
constexpr xui16 SipUri_user_present      = 0x0002;
constexpr xui16 SipUri_ttl_present       = 0x0004;
constexpr xui16 SipUri_method_present    = 0x0008;
constexpr xui16 SipUri_maddr_present     = 0x0010;
constexpr xui16 SipUri_lr_present        = 0x0020;
constexpr xui16 SipUri_orig_present      = 0x0040;
constexpr xui16 SipUri_phone_present     = 0x0080;
constexpr xui16 SipUri_sigcomp_present   = 0x0100;
constexpr xui16 SipUri_iotl_present      = 0x0200;

struct SipUri {
    SipUriScheme mScheme;
    xc8          mDisplayName[129];
    xc8          mUserInfo[129];
    SipHostPort  mAddress;
    xui16        bit_mask;
    SipProtocol  mTransport;
    xc8          mUser[129];
    xui32        mTtl;
    SipMethod    mMethod;
    xc8          mMaddr[65];
    xc8          mPhoneContext[129];
    xc8          mIotl[65];
};
typedef SipUri SipRouteValue;
typedef SipUri SipRecRouteValue;

constexpr xui16 SipFromTo_tag_present = 0x0001;

struct SipFromTo {
    SipUri mUri;
    xui16  bit_mask;
    xc8    mTag[65];
};
typedef SipFromTo SipFromValue;
typedef SipFromTo SipToValue;

constexpr xui16 SipViaValue_branch_present   = 0x0001;
constexpr xui16 SipViaValue_ttl_present      = 0x0002;
constexpr xui16 SipViaValue_maddr_present    = 0x0004;
constexpr xui16 SipViaValue_received_present = 0x0008;
constexpr xui16 SipViaValue_rport_present    = 0x0010;

struct SipViaValue {
    SipProtocol mSentProtocol;
    SipHostPort mSentBy;
    xui16       bit_mask;
    xc8         mBranch[129];
    xui32       mTtl;
    xc8         mMaddr[65];
    xc8         mReceived[65];
    xui16       mRPort;
};

// Set when the method is none of the named ones: mMethod is EXTENSION and
// mExt holds its name.
constexpr xui16 SipCSeqValue_ext_present = 0x0001;

struct SipCSeqValue {
    xui32     mCount;
    SipMethod mMethod;
    xui16     bit_mask;
    xc8       mExt[33];
};

typedef xc8   SipCallIdValue[129];
typedef xui32 SipExpiresValue;
typedef xui32 SipContLengthValue;

constexpr xui16 SipContactValue_q_present       = 0x0001;
constexpr xui16 SipContactValue_expires_present = 0x0002;

struct SipContactValue {
    Boolean mSTAR;   // the value is "*"
    SipUri  mUri;
    xui16   bit_mask;
    xf32    mQ;
    xui32   mExpires;
};

struct DigestQops {
    xui16     mNum;
    DigestQop mQop[2];
};

constexpr xui16 SipDigestChallenge_stale_present     = 0x0001;
constexpr xui16 SipDigestChallenge_domain_present    = 0x0002;
constexpr xui16 SipDigestChallenge_opaque_present    = 0x0004;
constexpr xui16 SipDigestChallenge_algorithm_present = 0x0008;
constexpr xui16 SipDigestChallenge_qops_present      = 0x0010;
constexpr xui16 SipDigestChallenge_ik_present        = 0x0020;
constexpr xui16 SipDigestChallenge_ck_present        = 0x0040;

struct SipDigestChallenge {
    xc8        mRealm[65];
    xc8        mNonce[129];
    xui16      bit_mask;
    Boolean    mIsStale;
    xc8        mDomain[129];
    xc8        mOpaque[129];
    DigestAlg  mAlgorithm;
    DigestQops mQops;
    xc8        mIK[65];
    xc8        mCK[65];
};

constexpr xui16 SipDigestCredential_algorithm_present           = 0x0001;
constexpr xui16 SipDigestCredential_cnonce_present              = 0x0002;
constexpr xui16 SipDigestCredential_opaque_present              = 0x0004;
constexpr xui16 SipDigestCredential_qop_present                 = 0x0008;
constexpr xui16 SipDigestCredential_noncecount_present          = 0x0010;
constexpr xui16 SipDigestCredential_integrity_protected_present = 0x0020;
constexpr xui16 SipDigestCredential_response_present            = 0x0040;
constexpr xui16 SipDigestCredential_nonce_present               = 0x0080;
constexpr xui16 SipDigestCredential_digestUri_present           = 0x0100;
constexpr xui16 SipDigestCredential_auts_present                = 0x0200;

struct SipDigestCredential {
    xc8       mUserName[129];
    xc8       mRealm[65];
    xui16     bit_mask;
    DigestAlg mAlgorithm;
    xc8       mCnonce[129];
    xc8       mOpaque[129];
    DigestQop mQoP;
    xc8       mNonceCount[9];
    Boolean   mIntegrityProtected;
    xc8       mResponse[33];
    xc8       mNonce[129];
    xc8       mDigestUri[129];
    xc8       mAuts[129];
};
typedef SipDigestCredential SipAuthorizationValue;

struct SipContTypeValue {
    xc8 mType[33];
    xc8 mSubType[33];
};

struct SipRAckValue {
    xui32     mRSeq;
    xui32     mCSeq;
    SipMethod mMethod;
};

constexpr xui32 SipEventValue_id_present = 0x1;

struct SipEventValue {
    xc8   mType[33];   // the event package
    xui32 bit_mask;
    xc8   mID[129];
};

constexpr xui32 SipSubStateValue_reason_present     = 0x1;
constexpr xui32 SipSubStateValue_expires_present    = 0x2;
constexpr xui32 SipSubStateValue_retryAfter_present = 0x4;

struct SipSubStateValue {
    SipSubStateVal      mSubStateVal;
    xui32               bit_mask;
    SipEventReasonValue mReason;
    xui32               mExpires;
    xui32               mRetryAfter;
};

struct SipTimeValue {
    xui32 mOclock;
    xui32 mMinute;
    xui32 mSecond;
};

struct SipDateValue {
    xui32         mDay;
    SipWkdayValue mWkday;
    SipMonthValue mMonth;
    xui32         mYear;
    SipTimeValue  mTime;
};

struct SipReasonProtocol {
    xui16 choice;   // 1 basic protocol, 2 another protocol by name
    union {
        SipReasonBasicProt mBasicProtocol;
        xc8                mOtherProtocol[64];
    } u;
};

constexpr xui32 SipReasonValue_protocolCause_present = 0x1;
constexpr xui32 SipReasonValue_reasonText_present    = 0x2;

struct SipReasonValue {
    xui32             bit_mask;
    SipReasonProtocol mReasonProtocol;
    xui32             mProtocolCause;
    xc8               mReasonText[128];
};

constexpr xui16 SipRequestLine_ext_present = 0x0001;

struct SipRequestLine {
    SipMethod mMethod;
    SipUri    mUri;
    xui16     bit_mask;
    xc8       mExt[33];
};

struct SipResponseLine {
    xui16 mStatusCode;
    xc8   mReason[129];
};

struct SipStartLineValue {
    xui16 choice;   // 1 request line, 2 status line
    union {
        SipRequestLine  mRequest;
        SipResponseLine mResponse;
    } u;
};

// One element of a split comma list, pointing into the caller's text.
struct SipMsgMValue {
    xui16 mLength;
    xuc8* mValue;
};

// Raw text inside a stored message, not NUL-terminated.
struct SipMsgHdrValue {
    xc8*  mValue;
    xui32 mLength;
};
typedef SipMsgHdrValue SipMsgBody;

// Callers size their records with these types: the typed access compares
// valLen with them.
static_assert(sizeof(SipHost) == 72);
static_assert(sizeof(SipAddress) == 76);
static_assert(sizeof(SipUriHost) == 260);
static_assert(sizeof(SipHostPort) == 264);
static_assert(sizeof(SipUri) == 936);
static_assert(sizeof(SipFromTo) == 1004);
static_assert(sizeof(SipViaValue) == 536);
static_assert(sizeof(SipCSeqValue) == 44);
static_assert(sizeof(SipContactValue) == 952);
static_assert(sizeof(SipDigestChallenge) == 608);
static_assert(sizeof(SipDigestCredential) == 900);
static_assert(sizeof(SipContTypeValue) == 66);
static_assert(sizeof(SipRAckValue) == 12);
static_assert(sizeof(SipEventValue) == 172);
static_assert(sizeof(SipSubStateValue) == 20);
static_assert(sizeof(SipDateValue) == 28);
static_assert(sizeof(SipReasonValue) == 204);
static_assert(sizeof(SipStartLineValue) == 980);
static_assert(sizeof(SipCallIdValue) == 129);
static_assert(sizeof(SipMsgMValue) == 16);

// Options of a header name given to sipMsgRegHeader.
struct SipMsgHeaderOpt {
    Boolean mIsMandatory;
    Boolean mIsMHeader;
    Boolean mIsMValue;   // a comma list kept as separate values
    Boolean mIsOnlyOne;
};

// --- Store ------------------------------------------------------------------
// A new empty message; ids are handed out round robin from 1.
SipRtn sipMsgCreate(SipMsgId* id);
// 0 also for an id that is free or unknown.
SipRtn sipMsgDelete(SipMsgId id);
// Adds msgNumber message slots at once and makes it the step of every later
// growth; 0 adds nothing and stops growth.
SipRtn sipMsgGrow(xui32 msgNumber);
// Messages in use and the table's capacity (maxNum may be null).
SipRtn sipMsgGetHoldNum(xui32* holdNum, xui32* maxNum);
// Exactly msgLen bytes (at most 65535) are read; a failure leaves nothing
// stored. The body is not copied: it points into msg, which must stay
// unchanged while the message lives. Received header names of any letter
// case are filed under their registered spelling.
SipRtn sipMsgDecode(SipMsgId* id, xc8* msg, xui32 msgLen);
// The same for the one message of a datagram: bytes past the body its
// Content-Length announces are left out. A body shorter than announced is
// kept as it came and sets *pShortBody (may be null); a text the store
// cannot hold gives sipRtn_NotAlloc, as it does for sipMsgDecode.
SipRtn sipMsgDecodeDatagram(SipMsgId* id, xc8* msg, xui32 msgLen, Boolean* pShortBody);
// The header section needs encBuffLen greater than its length; a body may
// fill the buffer to its last byte. NUL-terminated only without a body;
// *encMsgLen is written only on success.
SipRtn sipMsgEncode(SipMsgId id, xc8* encBuff, xui32 encBuffLen, xui32* encMsgLen);
// The length sipMsgEncode would give the text, nothing written.
SipRtn sipMsgEncodedLen(SipMsgId id, xui32* len);

// --- Reading ----------------------------------------------------------------
SipRtn sipMsgGetMsgType(SipMsgId id, SipMsgType* pType);
SipRtn sipMsgGetType(SipMsgId id, SipMethod* pMethod, SipRspCls* pRspCls, xui16* pRspCode);
// Typed values: value is the selector's record and valLen its size. A get
// clears the record, then fills it from value number idx (from 0); a
// trailing blank of the stored text (start line and Call-ID excepted) is
// not part of the value. The start line, To and From are decoded once and
// then served from the message's copy.
SipRtn sipMsgGetValue(SipMsgId id, SipMsgPDU pdu, void* value, xui32 valLen, xui32 idx);
SipRtn sipMsgGetValueCount(SipMsgId id, SipMsgPDU pdu, xui32* count);
// One header text decoded as a value of pdu, no message involved. The text
// must be writable (the codec marks the end of a number for a moment).
SipRtn sipMsgDecodePDU(SipMsgHdrValue str, SipMsgPDU pdu, void* value, xui32 valLen);
// The elements of a comma-separated text (commas inside double quotes do
// not split), each pointing into msg, which must be writable. More than
// capacity elements: sipRtn_BuffOverflow and nothing written.
SipRtn sipMsgDecodeMValue(xc8* msg, xui32 msgLen, SipMsgMValue* pMValue, xui32* pCnt, xui32 capacity = 100);
// Raw values by registered name, matched byte for byte ("StartLine" is the
// start line): 6 for an unregistered name or idx past the count, 1 for a
// header the message lacks. A value points into the message and stays valid
// while the message lives; *pValue is untouched on failure.
SipRtn sipMsgGetHdrValue(SipMsgId id, xc8* header, SipMsgHdrValue* pValue, xui32 idx);
SipRtn sipMsgGetHdrValueCount(SipMsgId id, xc8* header, xui32* count);
SipRtn sipMsgGetBody(SipMsgId id, SipMsgBody* body);
// The Request-URI of a request into pReqUri (uriBuffSize with its NUL,
// at most 128 characters) and the method: 6 for a response, for a buffer
// too small or a URI over 128 characters; 19 for a method over 32 or a
// version over 21 characters.
SipRtn sipMsgGetReqLine(SipMsgId msgId, SipMethod* pMethod, xc8* pReqUri, xui32 uriBuffSize, xui32* pUsedLen);
// A parameter by name, byte for byte, of value idx of a typed header:
// extension parameters only (generic header parameters, auth-params,
// Request-URI parameters the URI record does not hold). 1 when absent, 22
// for a header without parameters. A quoted value comes without its
// quotes; a value-less one as null and 0. The value is not terminated and
// is valid until the next typed or parameter operation.
SipRtn sipMsgGetExtParm(SipMsgId Id, SipMsgPDU pdu, xc8* pname, xc8** pvalue, xui32* pvalLen, xui32 idx);
// The tag of a From or To, byte for byte, whatever its length (the typed
// value holds 64 characters). sipRtn_NotExist when it has none. Valid as a
// parameter's value is.
SipRtn sipMsgGetTag(SipMsgId id, SipMsgPDU pdu, const xc8** ptag, xui32* ptagLen);
// The user name of Digest credentials (value idx of sipMsgPDU_Authorization
// or sipMsgPDU_ProxyAuthorization), quotes off and quoted pairs undone,
// whatever the other parameters hold (an algorithm, a realm or a response
// the typed record has no name or room for, a value of any length). Not
// terminated, valid as a parameter's value is. 1 when the header is absent;
// sipRtn_DecodeErr when the value does not read as Digest credentials or
// names no user.
SipRtn sipMsgGetDigestUserName(SipMsgId id, SipMsgPDU pdu, xc8** pvalue, xui32* pvalLen, xui32 idx);
// The index of the first value of pdu's credentials that reads as the user
// name's read does and whose realm, quoted pairs undone, is realm in any
// letter case; 1 when none is.
SipRtn sipMsgFindDigestRealm(SipMsgId id, SipMsgPDU pdu, const xc8* realm, xui32* pidx);

// --- Changing ---------------------------------------------------------------
// The record is encoded and stored as raw text. A change lays the record
// over the decoded current value: what the record cannot express (other
// URI parameters, generic header parameters) stays in the text. For
// sipMsgPDU_ContLength and sipMsgPDU_Expires the value is an xui32.
SipRtn sipMsgAddValue(SipMsgId id, SipMsgPDU pdu, void* value, xui32 valLen, Boolean toLast);
SipRtn sipMsgChgValue(SipMsgId id, SipMsgPDU pdu, void* value, xui32 valLen, xui32 idx);
SipRtn sipMsgDelValue(SipMsgId id, SipMsgPDU pdu, xui32 idx);
// Raw changes copy the text into the message; any refused add gives 8. A
// deleted header keeps its place in the output order.
SipRtn sipMsgAddHdrValue(SipMsgId id, xc8* header, SipMsgHdrValue value, Boolean toLast);
SipRtn sipMsgChgHdrValue(SipMsgId id, xc8* header, SipMsgHdrValue value, xui32 idx);
SipRtn sipMsgDelHdrValue(SipMsgId id, xc8* header, xui32 idx);
// Copies the body (no NUL after it); length 0 empties it.
SipRtn sipMsgSetBody(SipMsgId id, SipMsgBody body);
// Sets "<method> <uriStr> SIP/2.0" as the start line (added to a message
// without one); 6 for a response, a URI the store's header text cannot
// hold with the line (18,432 bytes) or a method without a name.
SipRtn sipMsgSetReqLine(SipMsgId msgId, SipMethod method, xc8* uriStr);
// Appends ";pname" or ";pname=value" (in double quotes when quoted) to value
// idx of a typed header; a parameter of that name already there stays. 20
// when the text would pass 18432 bytes; 7 for an empty name or a name or
// value holding CR, LF or NUL.
SipRtn sipMsgSetExtParm(SipMsgId Id, SipMsgPDU pdu, xc8* pname, xc8* pvalue, xui32 pvalLen, xui32 idx,
                        Boolean quoted);

// --- Copies and snapshots -------------------------------------------------------
// A new message with the headers in first-insertion order, the unregistered
// headers and a copy of the body (NUL after it); no caches.
SipRtn sipMsgCopy(SipMsgId id, SipMsgId* copyID);
// The message as packed records (sipMsgUtilPackData) in machine byte order:
// the body under the empty name, then every header value, then the
// unregistered headers. 12 when buff is short, *usedLen then unset.
SipRtn sipMsgCopy2Buff(SipMsgId id, xc8* buff, xui32 buffLen, xui32* usedLen);
// A new message from a snapshot of the same machine kind; 7 for a cut or
// malformed one, which leaves no message. The body is NOT copied: it points
// into buff, which must stay unchanged while the message lives.
SipRtn sipMsgRecover2Msg(SipMsgId* id, xc8* buff, xui32 buffLen);

// --- Garbage collection -----------------------------------------------------------
// On: every message older than ttl ms (whole seconds) is freed, whoever holds
// it, by a repeating timer of pWorld's 100 ms wheel. checkTmr below 100 gives
// 19. Off cancels the timer and keeps the settings.
SipRtn sipMsgSetGarbageCollection(BkWorld* pWorld, Boolean on, xui32 ttl, xui32 checkTmr);

// --- URI text forms ----------------------------------------------------------------
// Written with a NUL into encBuff; *encMsgLen without it; 20 when it does not
// fit. Full form: name-addr when the record has a display name or a
// parameter. Request-URI form: always the bare URI. Canonical form: scheme,
// user part, host (and port with isPort), nothing else.
SipRtn sipMsgEncodeSipUri(SipUri* pUri, xc8* encBuff, xui32 encBuffLen, xui32* encMsgLen);
SipRtn sipMsgEncodeSipUri2ReqUri(SipUri* pUri, xc8* encBuff, xui32 encBuffLen, xui32* encMsgLen);
SipRtn sipMsgEncodeSipUri2Canonical(SipUri* pUri, xc8* encBuff, xui32 encBuffLen, xui32* encMsgLen, Boolean isPort);
// The same of a NUL-terminated, writable URI text (6 when null).
SipRtn sipMsgEncodeSipUri2Canonical(xc8* pUri, xc8* encBuff, xui32 encBuffLen, xui32* encMsgLen, Boolean isPort);
// The URI of value idx of Contact, From, To, Route or Record-Route, or the
// Request-URI of a request, from its text: every parameter it came with,
// which the URI record cannot hold. reqUri: the bare URI without its
// headers, as a Request-URI takes it; else the address the header gives,
// its display name too, but not the header's own parameters (of a Route or
// Record-Route value: its URI alone in angle brackets, as a route set keeps
// it, RFC 3261 12.1.1, and a Route header takes it). Written with
// a NUL into buff; *usedLen without it. 1 for no such value, 16 for a text
// that does not read, 22 for a scheme other than sip, sips, tel, pres and
// im, 24 for a Contact "*", 20 when it does not fit buffLen, 6 for another
// selector.
SipRtn sipMsgGetUriText(SipMsgId id, SipMsgPDU pdu, xui32 idx, Boolean reqUri, xc8* buff, xui32 buffLen,
                        xui32* usedLen);
// uriLen bytes of writable text, all of them one URI: 16 otherwise, 22 for a
// scheme other than sip, sips, tel, pres and im.
SipRtn sipMsgDecode2SipUri(xc8* uri, xui32 uriLen, SipUri* decodedUri);

// --- Header registry ----------------------------------------------------------
// Registers a header name, matched byte for byte, at the next registry index
// (93 upward), with every option off or with the caller's. A name already
// registered keeps its index and options whatever is given, and the call
// returns 0. Messages held meanwhile can use the name at once.
SipRtn sipMsgRegHeader(xc8* header);
SipRtn sipMsgRegHeader(xc8* header, SipMsgHeaderOpt* pOpt);
// Full name of a typed index: null for 0 and sipMsgPDU_Max, "" above.
xc8*   sipMsgPDU2HeaderName(SipMsgPDU pdu);
// Both names of a typed index into those of full and compact that are given.
void   getSipMsgPDU2Name(SipMsgPDU pdu, xc8** full, xc8** compact);

// --- Helpers ----------------------------------------------------------------
// 0 when value is set, pdu is a selector and valLen the size of its record
// (7 null value, 19 unknown selector, 6 wrong size).
SipRtn sipMsgUtilCheckValue(SipMsgPDU pdu, void* value, xui32 valLen);
// The grammar rule of a selector; sipRtn_NotSupport, with nothing written,
// for the three selectors kept as raw text (Call-ID, Expires, Content-Length).
SipRtn sipMsgUtilSipPDU2FS_PDU(SipMsgPDU pdu, xui16* fsPDU);
// 6, rspCls untouched, outside 100 to 699.
SipRtn sipMsgUtilRspCode2RspCls(xui16 rspCode, SipRspCls* rspCls);
// One SipMsgMValue per node of a split list (value: its first node);
// sipRtn_BuffOverflow, with nothing written, beyond capacity elements.
SipRtn sipMsgUtilFSMValue2SipMValue(void* value, SipMsgMValue* pMValue, xui32* pCnt, xui32 capacity = 100);
// 0 for a selector whose values carry parameters, 22 for the six that carry
// none (CSeq, Call-ID, Expires, Content-Length, RAck, Date), 6 otherwise.
SipRtn sipMsgUtilCheckExtParm(SipMsgPDU pdu);
// One packed header record: n (name length with its NUL), v (value length),
// both 32-bit in machine order, then name, NUL and value, unaligned.
// 12 when buffLen is short. Unpacking hands out pointers into buff and
// refuses (7) a record that is cut or whose name does not end in its NUL.
SipRtn sipMsgUtilPackData(xc8* buff, xui32 buffLen, xui32* usedLen, xc8* header, xc8* value, xui32 length);
SipRtn sipMsgUtilUnpackData(xc8* buff, xui32 dataLen, xui32* usedLen, xc8** ppHeader, xc8** ppValue,
                            xui32* pLength);

// --- Printers -----------------------------------------------------------------
// Enumerations: the enumerator's name, or "unknown[%u]" in a 32-byte static
// buffer of the printer's own.
const xc8* STR_SipUriScheme(SipUriScheme scheme);
const xc8* STR_SipHostType(SipHostType type);
const xc8* STR_SipProtocol(SipProtocol protocol);
const xc8* STR_SipMsgPDU(SipMsgPDU pdu);
const xc8* STR_SipRspCls(SipRspCls rspCls);
const xc8* STR_DigestQop(DigestQop qop);
const xc8* STR_DigestAlg(DigestAlg alg);
const xc8* STR_SipMsgType(SipMsgType type);
const xc8* STR_SipSubStateVal(SipSubStateVal val);
const xc8* STR_SipEventReasonValue(SipEventReasonValue val);
const xc8* STR_SipMonthValue(SipMonthValue val);
const xc8* STR_SipWkdayValue(SipWkdayValue val);
// noPrefix: "INVITE" instead of "sipMethod_INVITE".
const xc8* STR_SipMethod(SipMethod method, Boolean noPrefix);

// Records: written into buff (at most buffLen bytes with the NUL, cut when
// longer), or into the printer's own 2048-byte buffer when buff is null or
// buffLen 0. The record must not be null. Not reentrant: the address and URI
// printers build their parts in the host and address printers' buffers.
xc8* STR_SipHost(SipHost* pHost, xc8* buff, xui32 buffLen);
xc8* STR_SipHost(SipUriHost* pHost, xc8* buff, xui32 buffLen);
xc8* STR_SipAddress(SipAddress* pAddr, xc8* buff, xui32 buffLen);
xc8* STR_SipAddress(SipHostPort* pAddr, xc8* buff, xui32 buffLen);
xc8* STR_SipUri(SipUri* pUri, xc8* buff, xui32 buffLen);
// Any typed value, secrets masked; "" (and a MIN line) when value and
// valLen do not pass sipMsgUtilCheckValue or the selector has no text form.
xc8* STR_SipMsgPDUValue(SipMsgPDU pdu, void* value, xui32 valLen, xc8* buff, xui32 buffLen);

// The secret masks of SIP text (sipMsgUtilMaskSecrets): BASE/Util/USipMask.h.
