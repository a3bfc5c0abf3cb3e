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
// This count sizes SipMsgParser_FS_SrcArr, so a new rule needs its number, this constant and its
// table entry changed together. The highest number is 17, and counting from 0 gives 18.
constexpr xui16 FS_PDU_NUM = 18;

// ---------------------------------------------------------------------------
// Raw spans: exactly length octets, not NUL-terminated.

struct FS_Payload {
    // A span holds at most 65535 octets. Read it by length, because a string function would run on
    // into whatever follows in the text.
    xui16 length;
    xc8*  value;
};

// It has the layout of FS_Payload but is a separate type. The elements of the Via, Contact, Route,
// Record-Route and Reason lists and of rule 17 use it, while FS_Payload holds single header values
// and whole authentication lines.
struct FS_Payload2 {
    xui16 length;
    xc8*  value;
};

// ---------------------------------------------------------------------------
// Methods.

enum FS_BaseMethod : xui32 {
    // NONE is 0, so a zero-filled FS_Method whose choice is then set to 1 reads as FS_BM_NONE and
    // not as a real method. This is the state sipMsgSipMethod2FS_Method can leave behind when it
    // fails on such a structure.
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

// Test choice before touching u, since the number and the pointer share storage. "INVITE" gives
// choice 1 with FS_BM_INVITE; an unlisted token such as "FOO" gives choice 2 with the token's
// text.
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
    // The value 0 is a real scheme, so a zero-filled URI structure reads as "sip" until the scheme
    // is set. Schemes without a number here are held as text in mScheme of the absolute URI forms.
    FS_SipBaseScheme_sip  = 0,
    FS_SipBaseScheme_sips = 1,
    FS_SipBaseScheme_tel  = 2,
    FS_SipBaseScheme_im   = 3,
    FS_SipBaseScheme_pres = 4,
};

// The three members are the same kind of pointer, so choice alone says what the text is. "[::1]"
// is held as "::1" with choice 2, and whoever writes it out has to put the brackets back.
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

// Its numbering matches FS_Host, but it is a type of its own, used inside FS_GenVal. The
// converters that take an FS_Host* do not accept it.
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
    // The one bit stands for mPort; the host has none. "example.com" leaves the bit clear and
    // mPort undefined, while "example.com:5060" sets 0x80 and stores 5060. Test the bit and not
    // the port for zero.
    xuc8    bit_mask;
    FS_Host mHost;
    // The field is wider than a port number, so a value above 65535 fits here and is refused
    // later, when the structure is converted to the record.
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

// Choice 1 holds a number and no text. The matching spellings are STR_phone and STR_ip in
// SipMsgCnvt.h.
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

// A URI that holds this parameter cannot be updated in place: sipMsgSipUri2FS_AddrSpec answers it
// with sipRtn_UnknownType.
struct FS_SigcompIdPrm {
    xc8* mUUID;   // "urn:uuid=" and the quoted UUID, quotes included
};

struct FS_IotlPrm {
    xc8* mIotl;
};

// A parameter given by name alone leaves the bit clear, and mPvalue must then not be read.
struct FS_OtherPrm {
    xuc8 bit_mask;
    xc8* mPname;
    xc8* mPvalue;
};
enum : xuc8 { FS_OtherPrm_mPvalue_present = 0x80 };

// One parameter of a SIP URI. The choice is the member's position in the union, so inserting a
// member in the middle would renumber those after it. For lr, orig and comp=sigcomp the choice is
// the whole information, as their union members carry nothing.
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

// A name with a trailing underscore is the list node, and the typedef without it is the pointer to
// the first node; the other lists here follow the same pattern. Whether a list exists is told by
// the owner's presence bit where it has one. When the last node is unlinked, that bit has to be
// cleared as well.
struct FS_UriPrms_ {
    FS_UriPrms_* next;
    FS_UriPrm    value;
};
typedef FS_UriPrms_* FS_UriPrms;

// One header of the part after "?" in a URI. "?Subject=hi" gives mHname "Subject", mHvalue "hi"
// and bit 0x80. Percent escapes are still in the text, since it is kept as written.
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
    // The user part is one text; a password after ":" has no member of its own and stays in it.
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
    // Having no parameter list moves the later bit up: headers are 0x40 here but 0x20 in
    // FS_SipUri, where 0x40 means parameters. Use the constants of the matching type, or the test
    // reads the wrong member.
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
// Addresses, display names and absolute URIs.

// Text held inside the structure: length octets of value, no NUL.
struct FS_TStr {
    // The text may fill the whole array, with no room for a NUL. A terminated copy therefore needs
    // up to 257 bytes.
    xui16 length;
    xc8   value[256];
};

// The backslashes of escapes count in length: the value written as "a\"b" takes four octets, a,
// backslash, quote and b. The text lives inside the structure, so a union that holds an FS_QStr is
// larger than 256 octets even when another member is chosen.
struct FS_QStr {
    xui16 length;
    xc8   value[256];   // between the quotes, escapes as written
};

// The choice records whether the name stood in quotes, which the text itself no longer shows. A
// name that needs quotes has to go out as choice 2.
struct FS_DisplayName {
    xui16 choice;
    union {
        FS_TStr mTStr;   // 1, unquoted (trailing blanks kept)
        FS_QStr mQStr;   // 2, quoted
    } u;
};
enum : xui16 { FS_DisplayName_mTStr_chosen = 1, FS_DisplayName_mQStr_chosen = 2 };

// Counted octets in the arena, no NUL.
struct FS_Authority {
    xui16 length;
    xc8*  value;
};
typedef FS_Authority FS_AuthorityNP;

typedef xc8* FS_Segment;
typedef xc8* FS_SegmentNP;

// This and the two path node types below share one layout but are distinct types, so their heads
// cannot be assigned to one another.
struct FS_AbsPath_ {
    FS_AbsPath_* next;
    FS_Segment   value;
};
typedef FS_AbsPath_* FS_AbsPath;

struct FS_AbsPathNoSlash_ {
    FS_AbsPathNoSlash_* next;
    FS_Segment          value;
};
typedef FS_AbsPathNoSlash_* FS_AbsPathNoSlash;

struct FS_AbsPathNP_ {
    FS_AbsPathNP_* next;
    FS_SegmentNP   value;
};
typedef FS_AbsPathNP_* FS_AbsPathNP;

// Here a missing path is told by the presence bit. FS_NetPathNP has no mask and uses a null
// pointer instead, so the two need different tests.
struct FS_NetPath {
    xuc8         bit_mask;
    FS_Authority mAuthority;
    FS_AbsPath   mAbsPath;
};
enum : xuc8 { FS_NetPath_mAbsPath_present = 0x80 };

// The single bit belongs to mQuery; which path form is held is told by choice. FS_HierPartNP, used
// outside angle brackets, has no query member.
struct FS_HierPart {
    xuc8  bit_mask;
    xui16 choice;
    union {
        FS_NetPath        mNetPath;          // 1, "//" form
        FS_AbsPathNoSlash mAbsPathNoSlash;   // 2, single "/" form
    } u;
    xc8* mQuery;
};
enum : xuc8 { FS_HierPart_mQuery_present = 0x80 };
enum : xui16 { FS_HierPart_mNetPath_chosen = 1, FS_HierPart_mAbsPathNoSlash_chosen = 2 };

struct FS_AbsUri {
    xc8*  mScheme;
    xui16 choice;
    union {
        FS_HierPart mHierPart;     // 1
        xc8*        mOpaquePart;   // 2
    } u;
};
enum : xui16 { FS_AbsUri_mHierPart_chosen = 1, FS_AbsUri_mOpaquePart_chosen = 2 };

struct FS_NetPathNP {
    FS_AuthorityNP mAuthorityNP;
    FS_AbsPathNP   mAbsPathNP;   // null when no path follows
};

struct FS_HierPartNP {
    xui16 choice;
    union {
        FS_NetPathNP mNetPathNP;   // 1
        FS_AbsPathNP mAbsPathNP;   // 2
    } u;
};
enum : xui16 { FS_HierPartNP_mNetPathNP_chosen = 1, FS_HierPartNP_mAbsPathNP_chosen = 2 };

struct FS_AbsUriNP {
    xc8*  mScheme;
    xui16 choice;
    union {
        FS_HierPartNP mHierPartNP;     // 1
        xc8*          mOpaquePartNP;   // 2
    } u;
};
enum : xui16 { FS_AbsUriNP_mHierPartNP_chosen = 1, FS_AbsUriNP_mOpaquePartNP_chosen = 2 };

// Choice 1 is for the schemes of FS_SipBaseScheme and choice 2 for other URIs. Code that wants a
// host or parameters has to check for choice 1 first, because the absolute form has neither as
// separate members.
struct FS_AddrSpec {
    xui16 choice;
    union {
        FS_SipUri mKnown;     // 1
        FS_AbsUri mUnknown;   // 2
    } u;
};
enum : xui16 { FS_AddrSpec_mKnown_chosen = 1, FS_AddrSpec_mUnknown_chosen = 2 };

// The twin of FS_AddrSpec for a URI without angle brackets. The two must not be cast into each
// other: the members after mHostPort and the meaning of the mask bits differ.
struct FS_AddrSpecNP {
    xui16 choice;
    union {
        FS_SipUriNP mKnownNP;     // 1
        FS_AbsUriNP mUnknownNP;   // 2
    } u;
};
enum : xui16 { FS_AddrSpecNP_mKnownNP_chosen = 1, FS_AddrSpecNP_mUnknownNP_chosen = 2 };

// The brackets mark where the URI ends, so the address can be the full form with parameters. In
// "Bob <sip:bob@host;transport=tcp>;tag=7" the transport lies in mAddrSpec and the tag in the list
// of the enclosing header.
struct FS_NameAddr {
    xuc8           bit_mask;
    FS_DisplayName mDisplayName;
    FS_AddrSpec    mAddrSpec;
};
enum : xuc8 { FS_NameAddr_mDisplayName_present = 0x80 };

// The bare form is the one without URI parameters, because this address sits in headers with
// parameters of their own. "sip:bob@host;x=1" gives x to the header here, whereas under FS_Uri x
// belongs to the URI.
struct FS_UriAddr {
    xui16 choice;
    union {
        FS_NameAddr   mNameAddr;     // 1
        FS_AddrSpecNP mAddrSpecNP;   // 2
    } u;
};
enum : xui16 { FS_UriAddr_mNameAddr_chosen = 1, FS_UriAddr_mAddrSpecNP_chosen = 2 };

// Rule 1.
struct FS_Uri {
    // Choice 1 means the same as in FS_UriAddr, but choice 2 is the full FS_AddrSpec: a value of
    // this rule has no header parameters that could claim what follows ";".
    xui16 choice;
    union {
        FS_NameAddr mNameAddr;   // 1
        FS_AddrSpec mAddrSpec;   // 2
    } u;
};
enum : xui16 { FS_Uri_mNameAddr_chosen = 1, FS_Uri_mAddrSpec_chosen = 2 };

// ---------------------------------------------------------------------------
// Generic parameters and the name-address headers.

struct FS_GenVal {
    // Code that wants just the text has to handle three cases. mHostVal has a second choice below
    // it and leads to a terminated text, mToken is a terminated text, and mQStr is counted and has
    // no NUL.
    xui16 choice;
    union {
        FS_HostVal mHostVal;   // 1
        FS_QStr    mQStr;      // 2
        xc8*       mToken;     // 3
    } u;
};
enum : xui16 { FS_GenVal_mHostVal_chosen = 1, FS_GenVal_mQStr_chosen = 2, FS_GenVal_mToken_chosen = 3 };

// A name without "=" leaves the bit clear. sipMsgGetFS_GenPrm then still reports a match, with a
// null value and length 0.
struct FS_GenPrm {
    xuc8      bit_mask;
    xc8*      mPrmName;
    FS_GenVal mPrmValue;
};
enum : xuc8 { FS_GenPrm_mPrmValue_present = 0x80 };

struct FS_GenPrmList_ {
    FS_GenPrmList_* next;
    FS_GenPrm       value;
};
typedef FS_GenPrmList_* FS_GenPrmList;

// The tag has its own alternative and is not among the generic parameters. Looking for "tag"
// through mExt entries misses it.
struct FS_FromToPrm {
    xui16 choice;
    union {
        xc8*      mTag;   // 1
        FS_GenPrm mExt;   // 2
    } u;
};
enum : xui16 { FS_FromToPrm_mTag_chosen = 1, FS_FromToPrm_mExt_chosen = 2 };

struct FS_FromToPrmList_ {
    FS_FromToPrmList_* next;
    FS_FromToPrm       value;
};
typedef FS_FromToPrmList_* FS_FromToPrmList;

// Rule 2.
struct FS_FromTo {
    xuc8             bit_mask;
    FS_UriAddr       mUriAddr;
    FS_FromToPrmList mFromToPrmList;
};
enum : xuc8 { FS_FromTo_mFromToPrmList_present = 0x80 };

struct FS_ContactPrms {
    xui16 choice;
    union {
        // q is held as a number and not as its digits, so "0.5" and "0.500" can no longer be told
        // apart after decoding.
        xf32      mCpQ;         // 1
        xui32     mCpExpires;   // 2
        FS_GenPrm mGenPrm;      // 3
    } u;
};
enum : xui16 { FS_ContactPrms_mCpQ_chosen = 1, FS_ContactPrms_mCpExpires_chosen = 2, FS_ContactPrms_mGenPrm_chosen = 3 };

struct FS_ContactPrmsList_ {
    FS_ContactPrmsList_* next;
    FS_ContactPrms       value;
};
typedef FS_ContactPrmsList_* FS_ContactPrmsList;

struct FS_ContactAddr {
    xuc8               bit_mask;
    FS_UriAddr         mUriAddr;
    FS_ContactPrmsList mPrmsList;
};
enum : xuc8 { FS_ContactAddr_mPrmsList_present = 0x80 };

// Rule 4.
struct FS_ContactValue {
    // Check choice before reading the address: "*" has neither address nor parameters, and a
    // parameter lookup on it reports the parameter as absent.
    xui16 choice;
    union {
        FS_ContactAddr mContactAddr;   // 1
        xuc8           mSTAR;          // 2, "*"
    } u;
};
enum : xui16 { FS_ContactValue_mContactAddr_chosen = 1, FS_ContactValue_mSTAR_chosen = 2 };

// Rule 5.
struct FS_RouteValue {
    xuc8          bit_mask;
    FS_UriAddr    mUriAddr;
    FS_GenPrmList mPrmList;
};
enum : xuc8 { FS_RouteValue_mPrmList_present = 0x80 };

// Rule 6.
struct FS_RecRouteValue {
    // Same members as FS_RouteValue, but the result of another rule and with its own type and
    // presence constant.
    xuc8          bit_mask;
    FS_UriAddr    mUriAddr;
    FS_GenPrmList mPrmList;
};
enum : xuc8 { FS_RecRouteValue_mPrmList_present = 0x80 };

// Raw elements of the list header lines.
struct FS_ViaList_ {
    // Decoding takes two stages. Rule 0 splits the header lines into raw elements such as these,
    // and each element is then decoded by its own rule, here FS_ViaValue_PDU. An element that is
    // not needed costs no second decode.
    FS_ViaList_* next;
    FS_Payload2  value;
};
typedef FS_ViaList_* FS_ViaList;

struct FS_ContactList_ {
    FS_ContactList_* next;
    FS_Payload2      value;
};
typedef FS_ContactList_* FS_ContactList;

struct FS_RouteList_ {
    FS_RouteList_* next;
    FS_Payload2    value;
};
typedef FS_RouteList_* FS_RouteList;

struct FS_RecRouteList_ {
    FS_RecRouteList_* next;
    FS_Payload2       value;
};
typedef FS_RecRouteList_* FS_RecRouteList;

// ---------------------------------------------------------------------------
// Via.

enum FS_ViaBasicTrsp : xui32 {
    // The numbers agree with FS_BasicTrsp, but the types are separate, so each has its own pair of
    // conversions to and from SipProtocol. A change to one list has to be matched in the other.
    FS_ViaBasicTrsp_UDP  = 0,
    FS_ViaBasicTrsp_TCP  = 1,
    FS_ViaBasicTrsp_SCTP = 2,
    FS_ViaBasicTrsp_TLS  = 3,
};

struct FS_ViaTrsp {
    xui16 choice;
    union {
        FS_ViaBasicTrsp mViaBasicTrsp;   // 1
        xc8*            mOtherTrsp;      // 2
    } u;
};
enum : xui16 { FS_ViaTrsp_mViaBasicTrsp_chosen = 1, FS_ViaTrsp_mOtherTrsp_chosen = 2 };

// "SIP/2.0/UDP" is split at the slashes into the name "SIP", the version "2.0" and the transport,
// here choice 1 with FS_ViaBasicTrsp_UDP.
struct FS_SentProtocol {
    xc8*       mProtocolName;
    xc8*       mProtocolVersion;
    FS_ViaTrsp mViaTrsp;
};

// The counterpart of FS_HostPort for a Via value. The layouts match, yet
// sipMsgFS_HostPort2SipAddress takes the other type.
struct FS_SentBy {
    xuc8    bit_mask;
    FS_Host mHost;
    xui32   mPort;
};
enum : xuc8 { FS_SentBy_mPort_present = 0x80 };

typedef FS_Host FS_ViaMaddr;

// Holds addresses only: there is no third alternative for a host name, unlike in FS_Host.
struct FS_ViaReceived {
    xui16 choice;
    union {
        xc8* mIpv4;   // 1
        xc8* mIpv6;   // 2, without brackets
    } u;
};
enum : xui16 { FS_ViaReceived_mIpv4_chosen = 1, FS_ViaReceived_mIpv6_chosen = 2 };

// There are two kinds of presence. ";rport" alone gives a list node with the bit clear, the form
// in which a client asks for the port to be filled in. ";rport=5060" sets the bit and stores 5060.
// Without the parameter there is no node at all.
struct FS_ViaRport {
    xuc8  bit_mask;
    xui32 mPort;
};
enum : xuc8 { FS_ViaRport_mPort_present = 0x80 };

struct FS_ViaPrms {
    xui16 choice;
    union {
        xui32          mViaTtl;        // 1
        FS_ViaMaddr    mViaMaddr;      // 2
        FS_ViaReceived mViaReceived;   // 3
        xc8*           mViaBranch;     // 4
        FS_ViaRport    mViaRport;      // 5
        FS_GenPrm      mViaExt;        // 6
    } u;
};
enum : xui16 {
    FS_ViaPrms_mViaTtl_chosen      = 1,
    FS_ViaPrms_mViaMaddr_chosen    = 2,
    FS_ViaPrms_mViaReceived_chosen = 3,
    FS_ViaPrms_mViaBranch_chosen   = 4,
    FS_ViaPrms_mViaRport_chosen    = 5,
    FS_ViaPrms_mViaExt_chosen      = 6,
};

struct FS_ViaPrmsList_ {
    FS_ViaPrmsList_* next;
    FS_ViaPrms       value;
};
typedef FS_ViaPrmsList_* FS_ViaPrmsList;

// Rule 3.
struct FS_ViaValue {
    xuc8            bit_mask;
    FS_SentProtocol mSentProtocol;
    FS_SentBy       mSentBy;
    FS_ViaPrmsList  mViaPrmsList;
};
enum : xuc8 { FS_ViaValue_mViaPrmsList_present = 0x80 };

// ---------------------------------------------------------------------------
// Start line, CSeq and RAck.

struct FS_StatusLine {
    // "SIP/2.0 200 OK" gives mStatusCode 200, bit 0x80 and mReasonPhrase "OK". Without a phrase
    // the bit stays clear and the pointer must not be read.
    xuc8  bit_mask;
    xc8*  mSipVersion;
    xui16 mStatusCode;
    xc8*  mReasonPhrase;
};
enum : xuc8 { FS_StatusLine_mReasonPhrase_present = 0x80 };

// No part is optional, so there is no mask. The URI is the full form: in "INVITE
// sip:bob@host;transport=tcp SIP/2.0" the transport is the URI's own parameter.
struct FS_ReqLine {
    FS_Method   mMethod;
    FS_AddrSpec mAddrSpec;
    xc8*        mSipVersion;
};

// Rule 9.
struct FS_StartLineValue {
    // The choice tells the two kinds of message apart: 1 is a response, 2 a request.
    xui16 choice;
    union {
        FS_StatusLine mStatusLine;   // 1
        FS_ReqLine    mReqLine;      // 2
    } u;
};
enum : xui16 { FS_StartLineValue_mStatusLine_chosen = 1, FS_StartLineValue_mReqLine_chosen = 2 };

// Rule 10.
struct FS_CSeqValue {
    // "314159 INVITE" gives mNumber 314159 and a method with choice 1 and FS_BM_INVITE.
    xui32     mNumber;
    FS_Method mMethod;
};

// Rule 12.
struct FS_RAckValue {
    // The order on the line is response number, CSeq number, method: "776656 1 INVITE" gives mRSeq
    // 776656 and mCSeq 1. Both numbers have the same type, so a swap would go unnoticed by the
    // compiler.
    xui32     mRSeq;
    xui32     mCSeq;
    FS_Method mMethod;
};

// ---------------------------------------------------------------------------
// Date.

enum FS_wkday : xui32 {
    // The week starts with Monday as 0, while tm_wday of the C library starts with Sunday.
    // (tm_wday + 6) % 7 converts: Sunday 0 becomes 6 and Monday 1 becomes 0.
    FS_Wkday_MON = 0, FS_Wkday_TUE = 1, FS_Wkday_WED = 2, FS_Wkday_THU = 3,
    FS_Wkday_FRI = 4, FS_Wkday_SAT = 5, FS_Wkday_SUN = 6,
};

enum FS_month : xui32 {
    // Months count from 0 as tm_mon does, so November is 10. Add 1 where a calendar month number
    // is wanted.
    FS_Month_JAN = 0, FS_Month_FEB = 1, FS_Month_MAR = 2, FS_Month_APR = 3, FS_Month_MAY = 4,  FS_Month_JUN = 5,
    FS_Month_JUL = 6, FS_Month_AUG = 7, FS_Month_SEP = 8, FS_Month_OCT = 9, FS_Month_NOV = 10, FS_Month_DEC = 11,
};

struct FS_date1 {
    xui32    mDay;
    FS_month mMonth;
    xui32    mYear;
};

struct FS_time {
    xui32 mOClock;
    xui32 mMinute;
    xui32 mSecond;
};

// Rule 15.
struct FS_DateValue {
    // Weekday and date are held separately, so code that changes mDate has to set mWkDay to match.
    // "23:29:00 GMT" gives 23, 29 and 0 in mTime; the zone has no member.
    FS_wkday mWkDay;
    FS_date1 mDate;
    FS_time  mTime;
};

// ---------------------------------------------------------------------------
// Generic authentication parameters, comma lists and Content-Type.

struct FS_AuthPrm {
    // Unlike FS_GenPrm there is no mask, because the value is not optional. charset=utf-8 gives
    // choice 1 with a terminated text, and a quoted value gives choice 2 with a counted one.
    xc8*  mName;
    xui16 choice;
    union {
        xc8*    mValueToken;   // 1
        FS_QStr mValueQStr;    // 2
    } u;
};
enum : xui16 { FS_AuthPrm_mValueToken_chosen = 1, FS_AuthPrm_mValueQStr_chosen = 2 };

struct FS_AuthPrmList_ {
    FS_AuthPrmList_* next;
    FS_AuthPrm       value;
};
typedef FS_AuthPrmList_* FS_AuthPrmList;

// Rule 17: the elements point into the text that was split.
struct FS_MValue_ {
    // Since the nodes refer to the text that was split and not to copies, that text has to stay
    // unchanged for as long as the list is used.
    FS_MValue_* next;
    FS_Payload2 value;
};
typedef FS_MValue_* FS_MValue;

// Rule 11.
struct FS_ContTypeValue {
    // "application/sdp" gives mType "application" and mSubType "sdp" with the bit clear. Case is
    // kept as written, and media types do not depend on case, so compare them without regard to
    // it.
    xuc8           bit_mask;
    xc8*           mType;
    xc8*           mSubType;
    FS_AuthPrmList mPrmList;
};
enum : xuc8 { FS_ContTypeValue_mPrmList_present = 0x80 };

// ---------------------------------------------------------------------------
// Digest challenges and credentials.

typedef FS_QStr FS_Realm;
// These names are aliases of one type, so the compiler does not notice a nonce passed as a realm.
// Within a list node just the choice says which one is held.
typedef FS_QStr FS_Domain;
typedef FS_QStr FS_Nonce;
typedef FS_QStr FS_Opaque;
typedef FS_QStr FS_CNonce;
typedef FS_QStr FS_DigestUri;
typedef FS_QStr FS_Auts;
typedef FS_QStr FS_IkPrm;
typedef FS_QStr FS_CkPrm;

// True is 0 here, so the value must not be used as a Boolean: if (mStale) would take the wrong
// branch. A zeroed field reads as stale.
enum FS_Stale : xui32 { FS_Stale_true = 0, FS_Stale_false = 1 };

// Other algorithm names, SHA-256 for one, have no number here and are held as text through choice
// 2 of FS_AlgVal.
enum FS_BasicAlg : xui32 {
    FS_BasicAlg_MD5            = 0,
    FS_BasicAlg_MD5_sess       = 1,
    FS_BasicAlg_AKAv1_MD5      = 2,
    FS_BasicAlg_AKAv1_MD5_sess = 3,
};

struct FS_AlgVal {
    xui16 choice;
    union {
        FS_BasicAlg mBasicAlg;   // 1
        xc8*        mOtherAlg;   // 2
    } u;
};
enum : xui16 { FS_AlgVal_mBasicAlg_chosen = 1, FS_AlgVal_mOtherAlg_chosen = 2 };
typedef FS_AlgVal FS_Alg;

enum FS_BasicQopVal : xui32 { FS_BasicQopVal_auth = 0, FS_BasicQopVal_auth_int = 1 };

struct FS_QopVal {
    xui16 choice;
    union {
        FS_BasicQopVal mBasicQopVal;    // 1
        xc8*           mOtherQopVal;    // 2
    } u;
};
enum : xui16 { FS_QopVal_mBasicQopVal_chosen = 1, FS_QopVal_mOtherQopVal_chosen = 2 };
typedef FS_QopVal FS_MessageQop;

struct FS_QopValList_ {
    FS_QopValList_* next;
    FS_QopVal       value;
};
typedef FS_QopValList_* FS_QopValList;

// A challenge may offer several values: qop="auth,auth-int" becomes two list nodes, 0 and then 1.
// The credentials name a single one, so FS_DigResp holds an FS_MessageQop and no list.
struct FS_QopOptions {
    FS_QopValList mQopValList;
};

// As with FS_Stale, the affirmative value is 0. Compare with the constants and do not test for
// non-zero.
enum FS_Protected : xui32 { FS_Protected_yes = 0, FS_Protected_no = 1 };

struct FS_IntegrityProtected {
    FS_Protected mProtected;
};

// One parameter of a challenge. There is no mask: a parameter that was not given has no node, so
// finding one means walking the list for its choice. The union contains FS_QStr members, so even a
// node for stale takes more than 256 octets of the arena.
struct FS_DigCln {
    xui16 choice;
    union {
        FS_Realm      mRealm;        // 1
        FS_Domain     mDomain;       // 2
        FS_Nonce      mNonce;        // 3
        FS_Opaque     mOpaque;       // 4
        FS_Stale      mStale;        // 5
        FS_Alg        mAlg;          // 6
        FS_QopOptions mQopOptions;   // 7
        FS_IkPrm      mIkPrm;        // 8
        FS_CkPrm      mCkPrm;        // 9
        FS_AuthPrm    mAuthPrm;      // 10
    } u;
};
enum : xui16 {
    FS_DigCln_mRealm_chosen      = 1,
    FS_DigCln_mDomain_chosen     = 2,
    FS_DigCln_mNonce_chosen      = 3,
    FS_DigCln_mOpaque_chosen     = 4,
    FS_DigCln_mStale_chosen      = 5,
    FS_DigCln_mAlg_chosen        = 6,
    FS_DigCln_mQopOptions_chosen = 7,
    FS_DigCln_mIkPrm_chosen      = 8,
    FS_DigCln_mCkPrm_chosen      = 9,
    FS_DigCln_mAuthPrm_chosen    = 10,
};

// Rule 7: a pointer to the first node.
struct FS_DigestChallenge_ {
    // The result of the rule is the head pointer itself, with no structure around it. Conversions
    // take the address of that head. Passing the head instead would make the first node's next be
    // read as the head, and the first parameter would be lost.
    FS_DigestChallenge_* next;
    FS_DigCln            value;
};
typedef FS_DigestChallenge_* FS_DigestChallenge;

// One parameter of the credentials. The numbering is not that of FS_DigCln: the realm is 2 here
// and 1 there, the opaque value 8 here and 4 there. The constants of the two types must not be
// mixed.
struct FS_DigResp {
    xui16 choice;
    union {
        // The user name is a terminated text in the arena, so the 256 octets of an FS_QStr, which
        // bound the realm and the nonce, do not apply to it.
        xc8*                  mUserName;            // 1
        FS_Realm              mRealm;               // 2
        FS_Nonce              mNonce;               // 3
        FS_DigestUri          mDigestUri;           // 4
        xc8*                  mDResp;               // 5, 32 hex digits
        FS_Alg                mAlg;                 // 6
        FS_CNonce             mCNonce;              // 7
        FS_Opaque             mOpaque;              // 8
        FS_MessageQop         mMessageQop;          // 9
        // Kept as text, which preserves the leading zeros. To compare counts, convert it as
        // hexadecimal: "00000010" is 16.
        xc8*                  mNonceCount;          // 10, 8 hex digits
        FS_IntegrityProtected mIntegrityProtected;  // 11
        FS_AuthPrm            mAuthPrm;             // 12
        FS_Auts               mAuts;                // 13
    } u;
};
enum : xui16 {
    FS_DigResp_mUserName_chosen           = 1,
    FS_DigResp_mRealm_chosen              = 2,
    FS_DigResp_mNonce_chosen              = 3,
    FS_DigResp_mDigestUri_chosen          = 4,
    FS_DigResp_mDResp_chosen              = 5,
    FS_DigResp_mAlg_chosen                = 6,
    FS_DigResp_mCNonce_chosen             = 7,
    FS_DigResp_mOpaque_chosen             = 8,
    FS_DigResp_mMessageQop_chosen         = 9,
    FS_DigResp_mNonceCount_chosen         = 10,
    FS_DigResp_mIntegrityProtected_chosen = 11,
    FS_DigResp_mAuthPrm_chosen            = 12,
    FS_DigResp_mAuts_chosen               = 13,
};

// Rule 8: a pointer to the first node.
struct FS_DigestCredential_ {
    // A bare head pointer as for FS_DigestChallenge_, so here too conversions need the address of
    // the head.
    FS_DigestCredential_* next;
    FS_DigResp            value;
};
typedef FS_DigestCredential_* FS_DigestCredential;

// One raw value per authentication header line.
struct FS_WwwAuthenticateList_ {
    // The line is not split at commas as a Via line is, since in these headers commas separate the
    // parameters of one value. Each raw value is decoded with FS_DigestChallenge_PDU.
    FS_WwwAuthenticateList_* next;
    FS_Payload               value;
};
typedef FS_WwwAuthenticateList_* FS_WwwAuthenticateList;

struct FS_ProxyAuthenticateList_ {
    FS_ProxyAuthenticateList_* next;
    FS_Payload                 value;
};
typedef FS_ProxyAuthenticateList_* FS_ProxyAuthenticateList;

// The raw values of this list and of the proxy list below are credentials and go to
// FS_DigestCredential_PDU, not to the challenge rule.
struct FS_AuthorizationList_ {
    FS_AuthorizationList_* next;
    FS_Payload             value;
};
typedef FS_AuthorizationList_* FS_AuthorizationList;

struct FS_ProxyAuthorizationList_ {
    FS_ProxyAuthorizationList_* next;
    FS_Payload                  value;
};
typedef FS_ProxyAuthorizationList_* FS_ProxyAuthorizationList;

// ---------------------------------------------------------------------------
// Reason, Subscription-State and Event.

enum FS_BasicRsnProt : xui32 { FS_BasicRsnProt_SIP = 0, FS_BasicRsnProt_Q850 = 1 };

struct FS_ReasonProtocol {
    xui16 choice;
    union {
        FS_BasicRsnProt mBasicRsnProt;   // 1
        xc8*            mOtherRsnProt;   // 2
    } u;
};
enum : xui16 { FS_ReasonProtocol_mBasicRsnProt_chosen = 1, FS_ReasonProtocol_mOtherRsnProt_chosen = 2 };

typedef FS_QStr FS_ReasonText;

// In SIP;cause=200;text="Call completed elsewhere" the protocol is held outside the list. The
// first node has choice 1 with 200 and the second choice 2 with a text of length 24.
struct FS_ReasonPrm {
    xui16 choice;
    union {
        xui32         mProtocolCause;   // 1
        FS_ReasonText mReasonText;      // 2
        FS_GenPrm     mGenPrm;          // 3
    } u;
};
enum : xui16 { FS_ReasonPrm_mProtocolCause_chosen = 1, FS_ReasonPrm_mReasonText_chosen = 2, FS_ReasonPrm_mGenPrm_chosen = 3 };

struct FS_ReasonPrmList_ {
    FS_ReasonPrmList_* next;
    FS_ReasonPrm       value;
};
typedef FS_ReasonPrmList_* FS_ReasonPrmList;

// Rule 16.
struct FS_ReasonValue {
    xuc8              bit_mask;
    FS_ReasonProtocol mReasonProtocol;
    FS_ReasonPrmList  mReasonPrmList;
};
enum : xuc8 { FS_ReasonValue_mReasonPrmList_present = 0x80 };

enum FS_BasicSubStateVal : xui32 { FS_BasicSSVal_active = 0, FS_BasicSSVal_pending = 1, FS_BasicSSVal_terminated = 2 };

struct FS_SubStateVal {
    xui16 choice;
    union {
        FS_BasicSubStateVal mBasicSubStateVal;   // 1
        xc8*                mOtherSubStateVal;   // 2
    } u;
};
enum : xui16 { FS_SubStateVal_mBasicSubStateVal_chosen = 1, FS_SubStateVal_mOtherSubStateVal_chosen = 2 };

enum FS_BasicSubStateReason : xui32 {
    FS_BasicSSRsn_deactivated = 0,
    FS_BasicSSRsn_probation   = 1,
    FS_BasicSSRsn_rejected    = 2,
    FS_BasicSSRsn_timeout     = 3,
    FS_BasicSSRsn_giveup      = 4,
    FS_BasicSSRsn_noresource  = 5,
};

struct FS_SubStateReason {
    xui16 choice;
    union {
        FS_BasicSubStateReason mBasicSubStateReason;   // 1
        xc8*                   mOtherSubStateReason;   // 2
    } u;
};
enum : xui16 { FS_SubStateReason_mBasicSubStateReason_chosen = 1, FS_SubStateReason_mOtherSubStateReason_chosen = 2 };

// "active;expires=60" gives one node with choice 2 and the number 60. The expiry and retry values
// are both plain numbers, so reading the wrong one gives a plausible but false result.
struct FS_SubStatePrm {
    xui16 choice;
    union {
        FS_SubStateReason mSubStateReason;       // 1
        xui32             mSubStateExpires;      // 2
        xui32             mSubStateRetryAfter;   // 3
        FS_GenPrm         mGenPrm;               // 4
    } u;
};
enum : xui16 {
    FS_SubStatePrm_mSubStateReason_chosen     = 1,
    FS_SubStatePrm_mSubStateExpires_chosen    = 2,
    FS_SubStatePrm_mSubStateRetryAfter_chosen = 3,
    FS_SubStatePrm_mGenPrm_chosen             = 4,
};

struct FS_SubStatePrmList_ {
    FS_SubStatePrmList_* next;
    FS_SubStatePrm       value;
};
typedef FS_SubStatePrmList_* FS_SubStatePrmList;

// Rule 14.
struct FS_SubStateValue {
    xuc8               bit_mask;
    FS_SubStateVal     mSubStateVal;
    FS_SubStatePrmList mSubStatePrmList;
};
enum : xuc8 { FS_SubStateValue_mSubStatePrmList_present = 0x80 };

typedef xc8* FS_TokenNodot;

struct FS_EventTemplateList_ {
    FS_EventTemplateList_* next;
    FS_TokenNodot          value;
};
typedef FS_EventTemplateList_* FS_EventTemplateList;

// "presence.winfo" gives mEventPackage "presence" and one template node "winfo", with bit 0x80
// set. Comparing the package alone would take this for a plain "presence" event.
struct FS_EventType {
    xuc8                 bit_mask;
    xc8*                 mEventPackage;
    FS_EventTemplateList mEventTemplateList;
};
enum : xuc8 { FS_EventType_mEventTemplateList_present = 0x80 };

// The order is the reverse of FS_FromToPrm: here the generic parameter is 1 and the special one,
// id, is 2.
struct FS_EventParam {
    xui16 choice;
    union {
        FS_GenPrm mGenPrm;   // 1
        xc8*      mId;       // 2
    } u;
};
enum : xui16 { FS_EventParam_mGenPrm_chosen = 1, FS_EventParam_mId_chosen = 2 };

struct FS_EventParamList_ {
    FS_EventParamList_* next;
    FS_EventParam       value;
};
typedef FS_EventParamList_* FS_EventParamList;

// Rule 13.
struct FS_EventValue {
    // This mask covers the parameter list alone. Whether there are templates is flagged in the
    // mask inside mEventType.
    xuc8              bit_mask;
    FS_EventType      mEventType;
    FS_EventParamList mEventParamList;
};
enum : xuc8 { FS_EventValue_mEventParamList_present = 0x80 };

// Raw Reason elements of a message.
struct FS_ReasonList_ {
    FS_ReasonList_* next;
    FS_Payload2     value;
};
typedef FS_ReasonList_* FS_ReasonList;

// ---------------------------------------------------------------------------
// Rule 0: the head of a message, values kept as written.

typedef FS_Payload FS_StartLine;
// These aliases hold undecoded text. CSeq goes on to rule 10, Content-Type to 11, and From and To
// to 2. Call-ID, Expires and Content-Length have no rule, and their raw text is used directly.
typedef FS_Payload FS_CallId;
typedef FS_Payload FS_ContLength;
typedef FS_Payload FS_CSeq;
typedef FS_Payload FS_ContType;
typedef FS_Payload FS_Expires;
typedef FS_Payload FS_From;
typedef FS_Payload FS_To;

// A header line of no typed slot.
struct FS_ExtHdr {
    // The name is a terminated text, but the value is a counted span and needs its length. Header
    // names do not depend on case, so a lookup has to ignore it.
    xuc8       bit_mask;
    xc8*       mHdrName;    // as written
    FS_Payload mHdrValue;
};
enum : xuc8 { FS_ExtHdr_mHdrValue_present = 0x80 };

struct FS_ExtHdrList_ {
    FS_ExtHdrList_* next;
    FS_ExtHdr       value;
};
typedef FS_ExtHdrList_* FS_ExtHdrList;

// The header section. Call-ID, CSeq, From and To are always there after a
// successful decode and have no presence bit.
struct FS_MsgHdrList {
    // The mask is wider than the others because 13 members are optional. The first eight fill 0x80
    // down to 0x01, and the ninth continues at 0x8000. The next free bit is 0x0400.
    xui16                    bit_mask;
    FS_CallId                mCallId;
    FS_ContLength            mContLength;
    FS_CSeq                  mCSeq;
    FS_ContactList           mContactList;
    FS_ContType              mContType;
    FS_Expires               mExpires;
    FS_From                  mFrom;
    FS_To                    mTo;
    // Via has a presence bit, so a successful decode does not prove that the message had one.
    // Check the bit before following the list.
    FS_ViaList               mViaList;
    FS_RouteList             mRouteList;
    FS_RecRouteList          mRecRouteList;
    FS_WwwAuthenticateList   mWwwAuthenticateList;
    FS_ProxyAuthenticateList mProxyAuthenticateList;
    FS_AuthorizationList     mAuthorizationList;
    FS_ProxyAuthorizationList mProxyAuthorizationList;
    FS_ReasonList            mReasonList;
    FS_ExtHdrList            mExtHdrList;
};
enum : xui16 {
    FS_MsgHdrList_mContLength_present             = 0x80,
    FS_MsgHdrList_mContactList_present            = 0x40,
    FS_MsgHdrList_mContType_present               = 0x20,
    FS_MsgHdrList_mExpires_present                = 0x10,
    FS_MsgHdrList_mViaList_present                = 0x08,
    FS_MsgHdrList_mRouteList_present              = 0x04,
    FS_MsgHdrList_mRecRouteList_present           = 0x02,
    FS_MsgHdrList_mWwwAuthenticateList_present    = 0x01,
    FS_MsgHdrList_mProxyAuthenticateList_present  = 0x8000,
    FS_MsgHdrList_mAuthorizationList_present      = 0x4000,
    FS_MsgHdrList_mProxyAuthorizationList_present = 0x2000,
    FS_MsgHdrList_mReasonList_present             = 0x1000,
    FS_MsgHdrList_mExtHdrList_present             = 0x0800,
};

// Rule 0. The body is not part of it: the decode ends after the empty line.
struct FS_SipMessage {
    FS_StartLine  mStartLine;   // without its line end
    FS_MsgHdrList mMsgHdrList;
};

// ---------------------------------------------------------------------------
// The grammar descriptor and its tables.

extern const ApGlbEntry SipMsgParser_FS_Entry;
// Indexed by the FS_PDU number, so the entries have to stand in the order of that enumeration.
extern const ApGlbSrc   SipMsgParser_FS_SrcArr[FS_PDU_NUM];
// A reference to an array whose length is part of the type: the table behind it must have exactly
// 871 bytes, and this number has to change along with it.
extern const xuc8 (&SipMsgParser_FS_CutArr)[871];
// What callers hand to apGlbInit.
extern void* const SipMsgParser;

// True when a list element split from a header line would not end where
// this value ends: it leaves a "<", "(" or quoted string open, so a comma
// after it on the same line would be taken into it.
bool sipListValueOpen(const xc8* value, xui32 len);

// A span of received text: a parameter's value as written (a quoted one
// between its quotes, escapes as written); null when absent.
struct SipTextSpan {
    // Points into the received text and is not terminated, so it is valid only as long as that
    // text. Test this pointer for absence and not mLen, because a parameter given as "" is present
    // with length 0.
    const xc8* mText;
    xui32      mLen;
    // The quotes lie outside the span, so this flag is what tells the reader that backslash
    // escapes may still have to be resolved before comparing.
    bool       mQuoted;
};
// Digest credentials read over their text without keeping the values they
// carry, so that no length of one is refused: whether value is the scheme
// and comma-separated parameters, each a name, "=" and a token (one that
// may hold "@" for the user name) or a quoted string; *pUser and *pRealm
// the first user name and realm given.
bool sipDigestNames(const xc8* value, xui32 len, SipTextSpan* pUser, SipTextSpan* pRealm);
