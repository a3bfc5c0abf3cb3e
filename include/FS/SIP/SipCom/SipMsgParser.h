// SIP grammar codec: the result structures of every rule and the grammar
// descriptor handed to the codec runtime (apGlbInit(SipMsgParser)).
//
// Conventions of the result structures:
// - optional members are flagged in bit_mask from the top bit down in member
//   order (0x80, 0x40, ... then 0x8000 ... for the ninth and later ones); a
//   member whose bit is clear holds nothing defined;
// - alternatives carry a 1-based choice and a union u;
// - lists are chains of next/value nodes in input order;
// - xc8* members point to NUL-terminated copies in the caller's arena, kept
//   exactly as written.
#pragma once

#include "BASE/Ap/ApGlb.h"
#include "BASE/Com/ComType.h"

// Rule numbers of the grammar (index into SipMsgParser_FS_SrcArr).
enum FS_PDU : xui16 {
    FS_SipMessage_PDU       = 0,
    FS_Uri_PDU              = 1,
    FS_FromTo_PDU           = 2,
    FS_ViaValue_PDU         = 3,
    FS_ContactValue_PDU     = 4,
    FS_RouteValue_PDU       = 5,
    FS_RecRouteValue_PDU    = 6,
    FS_DigestChallenge_PDU  = 7,
    FS_DigestCredential_PDU = 8,
    FS_StartLineValue_PDU   = 9,
    FS_CSeqValue_PDU        = 10,
    FS_ContTypeValue_PDU    = 11,
    FS_RAckValue_PDU        = 12,
    FS_EventValue_PDU       = 13,
    FS_SubStateValue_PDU    = 14,
    FS_DateValue_PDU        = 15,
    FS_ReasonValue_PDU      = 16,
    FS_MValue_PDU           = 17,
};
constexpr xui16 FS_PDU_NUM = 18;

// ---------------------------------------------------------------------------
// Raw spans: exactly length octets, not NUL-terminated.

struct FS_Payload {
    xui16 length;
    xc8*  value;
};

struct FS_Payload2 {
    xui16 length;
    xc8*  value;
};

// ---------------------------------------------------------------------------
// Methods.

enum FS_BaseMethod : xui32 {
    FS_BM_NONE      = 0,
    FS_BM_INVITE    = 1,
    FS_BM_ACK       = 2,
    FS_BM_OPTIONS   = 3,
    FS_BM_BYE       = 4,
    FS_BM_CANCEL    = 5,
    FS_BM_REGISTER  = 6,
    FS_BM_PRACK     = 7,
    FS_BM_INFO      = 8,
    FS_BM_COMET     = 9,
    FS_BM_REFER     = 10,
    FS_BM_SUBSCRIBE = 11,
    FS_BM_NOTIFY    = 12,
    FS_BM_MESSAGE   = 13,
    FS_BM_UPDATE    = 14,
    FS_BM_DO        = 15,
    FS_BM_PUBLISH   = 16,
    FS_BM_PING      = 17,
};

struct FS_Method {
    xui16 choice;
    union {
        FS_BaseMethod mBaseMethod;   // 1
        xc8*          mExtMethod;    // 2
    } u;
};
enum : xui16 { FS_Method_mBaseMethod_chosen = 1, FS_Method_mExtMethod_chosen = 2 };
typedef FS_Method FS_MethodPrm;

// ---------------------------------------------------------------------------
// SIP URI.

enum FS_SipBaseScheme : xui32 {
    FS_SipBaseScheme_sip  = 0,
    FS_SipBaseScheme_sips = 1,
    FS_SipBaseScheme_tel  = 2,
    FS_SipBaseScheme_im   = 3,
    FS_SipBaseScheme_pres = 4,
};

struct FS_Host {
    xui16 choice;
    union {
        xc8* mIpv4;          // 1
        xc8* mIpv6literal;   // 2, without the brackets
        xc8* mHostName;      // 3
    } u;
};
enum : xui16 { FS_Host_mIpv4_chosen = 1, FS_Host_mIpv6literal_chosen = 2, FS_Host_mHostName_chosen = 3 };
typedef FS_Host FS_MaddrPrm;

struct FS_HostVal {
    xui16 choice;
    union {
        xc8* mIpv4;          // 1
        xc8* mIpv6literal;   // 2
        xc8* mHostNameVal;   // 3
    } u;
};
enum : xui16 { FS_HostVal_mIpv4_chosen = 1, FS_HostVal_mIpv6literal_chosen = 2, FS_HostVal_mHostNameVal_chosen = 3 };

struct FS_HostPort {
    xuc8    bit_mask;
    FS_Host mHost;
    xui32   mPort;
};
enum : xuc8 { FS_HostPort_mPort_present = 0x80 };

enum FS_BasicTrsp : xui32 {
    FS_BasicTrsp_udp  = 0,
    FS_BasicTrsp_tcp  = 1,
    FS_BasicTrsp_sctp = 2,
    FS_BasicTrsp_tls  = 3,
};

struct FS_Trsp {
    xui16 choice;
    union {
        FS_BasicTrsp mBasicTrsp;   // 1
        xc8*         mOtherTrsp;   // 2
    } u;
};
enum : xui16 { FS_Trsp_mBasicTrsp_chosen = 1, FS_Trsp_mOtherTrsp_chosen = 2 };
typedef FS_Trsp FS_TrspPrm;

enum FS_BasicUserPrm : xui32 {
    FS_BasicUserPrm_phone = 0,
    FS_BasicUserPrm_ip    = 1,
};

struct FS_UserPrm {
    xui16 choice;
    union {
        FS_BasicUserPrm mBasicUserPrm;   // 1
        xc8*            mOtherUserPrm;   // 2
    } u;
};
enum : xui16 { FS_UserPrm_mBasicUserPrm_chosen = 1, FS_UserPrm_mOtherUserPrm_chosen = 2 };

struct FS_PhonePrm {
    xc8* mPhoneContext;
};

struct FS_SigcompIdPrm {
    xc8* mUUID;   // "urn:uuid=" and the quoted UUID, quotes included
};

struct FS_IotlPrm {
    xc8* mIotl;
};

struct FS_OtherPrm {
    xuc8 bit_mask;
    xc8* mPname;
    xc8* mPvalue;
};
enum : xuc8 { FS_OtherPrm_mPvalue_present = 0x80 };

struct FS_UriPrm {
    xui16 choice;
    union {
        FS_TrspPrm      mTrspPrm;       // 1
        FS_UserPrm      mUserPrm;       // 2
        FS_MethodPrm    mMethodPrm;     // 3
        xui32           mTtlPrm;        // 4
        FS_MaddrPrm     mMaddrPrm;      // 5
        xuc8            mLrPrm;         // 6, never written or read
        xuc8            mOrigPrm;       // 7, never written or read
        FS_PhonePrm     mPhonePrm;      // 8
        xuc8            mSigcompPrm;    // 9, never written or read
        FS_SigcompIdPrm mSigcompIdPrm;  // 10
        FS_IotlPrm      mIotlPrm;       // 11
        FS_OtherPrm     mOtherPrm;      // 12
    } u;
};
enum : xui16 {
    FS_UriPrm_mTrspPrm_chosen      = 1,
    FS_UriPrm_mUserPrm_chosen      = 2,
    FS_UriPrm_mMethodPrm_chosen    = 3,
    FS_UriPrm_mTtlPrm_chosen       = 4,
    FS_UriPrm_mMaddrPrm_chosen     = 5,
    FS_UriPrm_mLrPrm_chosen        = 6,
    FS_UriPrm_mOrigPrm_chosen      = 7,
    FS_UriPrm_mPhonePrm_chosen     = 8,
    FS_UriPrm_mSigcompPrm_chosen   = 9,
    FS_UriPrm_mSigcompIdPrm_chosen = 10,
    FS_UriPrm_mIotlPrm_chosen      = 11,
    FS_UriPrm_mOtherPrm_chosen     = 12,
};

struct FS_UriPrms_ {
    FS_UriPrms_* next;
    FS_UriPrm    value;
};
typedef FS_UriPrms_* FS_UriPrms;

struct FS_Hdr {
    xuc8 bit_mask;
    xc8* mHname;
    xc8* mHvalue;
};
enum : xuc8 { FS_Hdr_mHvalue_present = 0x80 };

struct FS_Hdrs_ {
    FS_Hdrs_* next;
    FS_Hdr    value;
};
typedef FS_Hdrs_* FS_Hdrs;

struct FS_SipUri {
    xuc8             bit_mask;
    FS_SipBaseScheme mSipBaseScheme;
    xc8*             mUserInfo;
    FS_HostPort      mHostPort;
    FS_UriPrms       mUriPrms;
    FS_Hdrs          mHdrs;
};
enum : xuc8 {
    FS_SipUri_mUserInfo_present = 0x80,
    FS_SipUri_mUriPrms_present  = 0x40,
    FS_SipUri_mHdrs_present     = 0x20,
};

// The URI outside angle brackets: the ";" parameters after it are the
// header's.
struct FS_SipUriNP {
    xuc8             bit_mask;
    FS_SipBaseScheme mSipBaseScheme;
    xc8*             mUserInfo;
    FS_HostPort      mHostPort;
    FS_Hdrs          mHdrs;
};
enum : xuc8 {
    FS_SipUriNP_mUserInfo_present = 0x80,
    FS_SipUriNP_mHdrs_present     = 0x40,
};

// ---------------------------------------------------------------------------
// The grammar descriptor and its tables.

extern const ApGlbEntry SipMsgParser_FS_Entry;
extern const ApGlbSrc   SipMsgParser_FS_SrcArr[FS_PDU_NUM];
extern const xuc8 (&SipMsgParser_FS_CutArr)[871];
// What callers hand to apGlbInit.
extern void* const SipMsgParser;
