// The part of the SIP message model the stack core works with: the result
// code, the value records the transport and statistics read, and the store
// operations they call.
#pragma once

#include "BASE/Com/ComType.h"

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

enum SipMsgPDU : xi32 {
    sipMsgPDU_StartLine  = 1,
    sipMsgPDU_To         = 2,
    sipMsgPDU_From       = 3,
    sipMsgPDU_Via        = 4,
    sipMsgPDU_CSeq       = 5,
    sipMsgPDU_CallId     = 6,
    sipMsgPDU_Contact    = 7,
    sipMsgPDU_Route      = 8,
    sipMsgPDU_RecRoute   = 9,
    sipMsgPDU_ContLength = 15,
    sipMsgPDU_ContType   = 16,
};

struct SipHost {
    SipHostType mType;
    xc8         mValue[65];
};

struct SipAddress {
    SipHost mHost;
    xui16   mPort;
};

struct SipUri {
    SipUriScheme mScheme;
    xc8          mDisplayName[129];
    xc8          mUserInfo[129];
    SipAddress   mAddress;
    xui16        bit_mask;
    SipProtocol  mTransport;
    xc8          mUser[129];
    xui32        mTtl;
    SipMethod    mMethod;
    xc8          mMaddr[65];
    xc8          mPhoneContext[129];
    xc8          mIotl[65];
};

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
    SipAddress  mSentBy;
    xui16       bit_mask;
    xc8         mBranch[129];
    xui32       mTtl;
    xc8         mMaddr[65];
    xc8         mReceived[65];
    xui16       mRPort;
};

struct SipCSeqValue {
    xui32     mCount;
    SipMethod mMethod;
    xui16     bit_mask;
    xc8       mExt[33];
};

typedef xc8 SipCallIdValue[129];

struct SipContTypeValue {
    xc8 mType[33];
    xc8 mSubType[33];
};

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

// Raw text inside a stored message, not NUL-terminated.
struct SipMsgHdrValue {
    xc8*  mValue;
    xui32 mLength;
};
typedef SipMsgHdrValue SipMsgBody;

// --- Store ------------------------------------------------------------------
SipRtn sipMsgGrow(xui32 msgNumber);
SipRtn sipMsgGetHoldNum(xui32* holdNum, xui32* maxNum);
SipRtn sipMsgDelete(SipMsgId id);
// Exactly msgLen bytes are read; a failure leaves nothing stored.
SipRtn sipMsgDecode(SipMsgId* id, xc8* msg, xui32 msgLen);
SipRtn sipMsgEncode(SipMsgId id, xc8* encBuff, xui32 encBuffLen, xui32* encMsgLen);

// --- Reading ----------------------------------------------------------------
SipRtn sipMsgGetMsgType(SipMsgId id, SipMsgType* pType);
SipRtn sipMsgGetType(SipMsgId id, SipMethod* pMethod, SipRspCls* pRspCls, xui16* pRspCode);
SipRtn sipMsgGetValue(SipMsgId id, SipMsgPDU pdu, void* value, xui32 valLen, xui32 idx);
// "StartLine" gives the raw start line; *pValue is untouched on failure.
SipRtn sipMsgGetHdrValue(SipMsgId id, xc8* header, SipMsgHdrValue* pValue, xui32 idx);
SipRtn sipMsgGetBody(SipMsgId id, SipMsgBody* body);

// --- Changing ---------------------------------------------------------------
// For sipMsgPDU_ContLength the value is an xui32.
SipRtn sipMsgAddValue(SipMsgId id, SipMsgPDU pdu, void* value, xui32 valLen, Boolean toLast);
SipRtn sipMsgChgValue(SipMsgId id, SipMsgPDU pdu, void* value, xui32 valLen, xui32 idx);

// --- Helpers ----------------------------------------------------------------
SipRtn      sipMsgUtilRspCode2RspCls(xui16 rspCode, SipRspCls* rspCls);
const xc8*  STR_SipProtocol(SipProtocol protocol);
// A null buffer writes a static area.
xc8*        STR_SipAddress(SipAddress* pAddr, xc8* buff, xui32 buffLen);

// Copies a SIP text for a log line with its secrets hidden: the value of
// every Authorization and Proxy-Authorization header, and the value of every
// ck and ik parameter, become "****". Header and parameter names match in
// any case; folded lines belong to the header above them. Reads at most
// textLen bytes, never allocates, cuts the copy at outLen - 1 bytes and
// terminates it. Returns the length written.
xui32 sipMsgUtilMaskSecrets(const xc8* pText, xui32 textLen, xc8* pOut, xui32 outLen);
// The same for one header value (valueLen bytes, folds included) under its
// header name: all of an Authorization or Proxy-Authorization value becomes
// "****", elsewhere only the ck and ik values.
xui32 sipMsgUtilMaskSecrets(const xc8* pHdrName, const xc8* pValue, xui32 valueLen, xc8* pOut, xui32 outLen);
