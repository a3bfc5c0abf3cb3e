// Cx queries between the CSCF processes and the Diameter block: the bodies
// of the nine request and answer pairs, their length table and printer.
// Plain records in host byte order; the sender zeroes a body before
// filling it. Optional fields count only while their bit_mask bit is set.
#pragma once

#include <cstddef>

#include "Bcm/BcmSipMsg.h"
#include "CFS/OAMA/Al/Oal/OalTrc.h"
#include "CFS/msg/AsTrc.h"
#include "FS/SIP/SipCom/SipType.h"
#include "MODE/CscfComType.h"
#include "MSG/CscfMsgId.h"
#include "MSG/MSG_FORMAT_NRCM.h"

// Both wildcard identities and the method are again xc8[128], the same type as CscfURI and
// CscfName, so a value copied into the wrong one of them compiles.
typedef xc8   CscfWildIMPU[128];
typedef xc8   CscfWildPSI[128];
typedef xc8   CscfMethod[128];
typedef xui32 CscfDomainID;
// Eight bytes wide, which makes the bodies that hold it 8-aligned. Requests that put the four-byte
// mDomainID first therefore need four bytes of padding before mCallID.
typedef xui64 CscfCallID;

// The list limits are part of the message layout, not tuning values. One more identity in a list
// moves each field behind it by 128 bytes, so both ends of the interface have to change together;
// the size and offset checks below stop a one-sided edit from going unnoticed in this header.
constexpr xui32 CSCF_CX_URI_LIST_MAX    = 16; // identities of one list
constexpr xui32 CSCF_CX_RESTOR_MAX      = 5;
constexpr xui32 CSCF_CX_AUTH_ITEM_MAX   = 5;
// Given as a number because the content is laid out elsewhere. It is a multiple of 8 (794 * 8), so
// the profile leaves the alignment of the fields after it unchanged.
constexpr xui32 CSCF_PROFILE_SIZE       = 6352;
// The sum of the CscfRestorInfo fields, with no padding between them: 128 + 512 + 512 + 4 + 5 *
// 512 = 3716.
constexpr xui32 CSCF_RESTOR_INFO_SIZE   = 3716;

// User-Authorization-Type.
#define CC_CX_AUTHOR_TYPE_LIST(X)   \
    X(cscfAuthorType_Reg,     0)    \
    X(cscfAuthorType_Dereg,   1)    \
    X(cscfAuthorType_RegCapa, 2)

// Zero is a real value here, so a zeroed request whose type was not filled in asks for
// cscfAuthorType_Reg; the receiver cannot tell the two apart.
enum CscfAuthorType : xi32 {
    CC_CX_AUTHOR_TYPE_LIST(CC_ENUM_ITEM)
};

// Server-Assignment-Type.
#define CC_CX_ASSIGN_TYPE_LIST(X)              \
    X(cscfAssignType_NoAssign,          0)     \
    X(cscfAssignType_RegAssign,         1)     \
    X(cscfAssignType_ReReg,             2)     \
    X(cscfAssignType_UnregUser,         3)     \
    X(cscfAssignType_TimeoutDereg,      4)     \
    X(cscfAssignType_UserDereg,         5)     \
    X(cscfAssignType_TimeoutDeregStore, 6)     \
    X(cscfAssignType_UserDeregStore,    7)     \
    X(cscfAssignType_AdminDereg,        8)     \
    X(cscfAssignType_AuthFail,          9)     \
    X(cscfAssignType_AuthTimeout,       10)    \
    X(cscfAssignType_DeregTooMuch,      11)

// Both the registration and the de-registration request use this type, so the compiler does not
// stop a de-registration value such as cscfAssignType_UserDereg from being put into a
// CSCF_rqCxRegNotify. A field left zero reads cscfAssignType_NoAssign.
enum CscfAssignType : xi32 {
    CC_CX_ASSIGN_TYPE_LIST(CC_ENUM_ITEM)
};

#define CC_CX_MULTI_REGI_IND_LIST(X)        \
    X(CscfMultiRegiInd_NotMultiRegi, 0)     \
    X(CscfMultiRegiInd_MultiRegi,    1)

// Has no presence bit in the Server-Assignment request; a zeroed body therefore says cscfMultiRegi
// is off, that is CscfMultiRegiInd_NotMultiRegi.
enum CscfMultiRegiInd : xi32 {
    CC_CX_MULTI_REGI_IND_LIST(CC_ENUM_ITEM)
};

// Why the HSS ends a registration.
#define CC_CX_DEREG_REASON_LIST(X)      \
    X(cscfDR_PermTerm,        0)        \
    X(cscfDR_NewServerAssign, 1)        \
    X(cscfDR_ServerChange,    2)        \
    X(cscfDR_RemoveScscf,     3)

// A zeroed field reads cscfDR_PermTerm, so the sender has to set the reason explicitly for the
// other three cases.
enum CscfDeregReason : xi32 {
    CC_CX_DEREG_REASON_LIST(CC_ENUM_ITEM)
};
// The enums are fields of the bodies, and the offsets checked below count four bytes for each of
// them.
static_assert(sizeof(CscfAuthorType) == 4 && sizeof(CscfAssignType) == 4 && sizeof(CscfMultiRegiInd) == 4 &&
              sizeof(CscfDeregReason) == 4);

// Laid out by the S-CSCF's and the Diameter block's side: carried whole,
// never read here.
struct CscfProfile {
    // A byte array needs no alignment of its own, but both bodies that carry a profile place it at
    // a multiple of 8, at 16 and at 264. Keep that when fields are added in front of it, since a
    // side that lays a record over these bytes may depend on it.
    xui8 mData[CSCF_PROFILE_SIZE];
};

// Four times the length of CscfURI: up to 511 characters and the terminator. A value copied from
// here into a CscfURI or CscfName has to be cut.
typedef xc8 CscfHdrValue[512];

// The subscription dialog of a restored registration.
struct CscfSubsInfo {
    // Five values of 512 bytes, 2560 in all, with no presence bit for a single one; the one bit in
    // CscfRestorInfo covers the whole dialog.
    CscfHdrValue mCallID;
    CscfHdrValue mFrom;
    CscfHdrValue mTo;
    CscfHdrValue mRecordRoute;
    CscfHdrValue mContact;
};

// Belongs to the bit_mask inside CscfRestorInfo, not to that of the enclosing request, whose bit
// 0x1 stands for mPRID.
constexpr xui32 CscfRestorInfo_SubsInfo_present = 0x1;

// Carried whole; read only by its printer.
struct CscfRestorInfo {
    CscfURI      mPRID;
    CscfHdrValue mPath;
    CscfHdrValue mContact;
    // Covers mSubsInfo only. The three fields before it have no bit, so an absent one can be told
    // only by its being empty.
    xui32        bit_mask;
    CscfSubsInfo mSubsInfo;
};
// The size check also proves that CscfRestorInfo has no trailing padding, which matters because
// the Server-Assignment answer holds five of them in a row.
static_assert(sizeof(CscfProfile) == 6352 && sizeof(CscfRestorInfo) == CSCF_RESTOR_INFO_SIZE);
static_assert(offsetof(CscfRestorInfo, mPath) == 128 && offsetof(CscfRestorInfo, mContact) == 640 &&
              offsetof(CscfRestorInfo, bit_mask) == 1152 && offsetof(CscfRestorInfo, mSubsInfo) == 1156);

// The request carries only the algorithm; the full SipAuthInfo items travel in the answer, under
// the same field name mAuthData but with another type.
struct CscfRqAuthData {
    SipDigestAlg mDigestAlg;
};
static_assert(sizeof(CscfRqAuthData) == 4);
// These two types come from other headers. Checking them here makes a change there fail at this
// line, rather than only as a shifted offset in one of the bodies below.
static_assert(sizeof(CscfChrgAddr) == 512 && sizeof(SipAuthInfo) == 436);

// --- User-Authorization ---------------------------------------------------------

constexpr xui32 CSCF_rqCxUserRegStatus_UEIP_present = 0x1;

struct CSCF_rqCxUserRegStatusStruct {
    CscfDomainID   mDomainID;
    // Named padding before the 8-aligned mCallID. Without the member the compiler would leave the
    // same gap, but a named field is surely covered when the record is copied or initialised by
    // members, so no stale bytes leave with the message.
    xui8           mPad0[4];
    CscfCallID     mCallID;
    CscfURI        mPUID;
    CscfVNID       mVNID;
    CscfURI        mPRID;
    CscfAuthorType mAuthorType;
    // Covers mUEIP only; the fields before it have no bit and are read in any case. A sender that
    // fills mUEIP but forgets the bit sends an address the receiver takes as absent.
    xui32          bit_mask;
    CscfURI        mUEIP;
    AS_TRC_CALL_ID mTrcJob;
};
typedef CSCF_rqCxUserRegStatusStruct CSCF_rqCxUserRegStatusType;
static_assert(sizeof(CSCF_rqCxUserRegStatusStruct) == 552);
// The offsets fix the layout field by field, which the size alone cannot: two swapped 128-byte
// texts such as mPUID and mPRID would keep 552. The last field takes the remaining 552 - 536 = 16
// bytes.
static_assert(offsetof(CSCF_rqCxUserRegStatusStruct, mCallID) == 8 &&
              offsetof(CSCF_rqCxUserRegStatusStruct, mPUID) == 16 &&
              offsetof(CSCF_rqCxUserRegStatusStruct, mVNID) == 144 &&
              offsetof(CSCF_rqCxUserRegStatusStruct, mPRID) == 272 &&
              offsetof(CSCF_rqCxUserRegStatusStruct, mAuthorType) == 400 &&
              offsetof(CSCF_rqCxUserRegStatusStruct, bit_mask) == 404 &&
              offsetof(CSCF_rqCxUserRegStatusStruct, mUEIP) == 408 &&
              offsetof(CSCF_rqCxUserRegStatusStruct, mTrcJob) == 536);

// Presence bits of the User-Authorization answer.
constexpr xui32 CSCF_rsCxUserRegStatus_ServerCapa_present = 0x1;
// The bit values belong to this answer alone. The server name is 0x2 here but 0x1 in the
// Location-Info answer, so testing one body with the other's constant compiles and reads the wrong
// field.
constexpr xui32 CSCF_rsCxUserRegStatus_ServerName_present = 0x2;
constexpr xui32 CSCF_rsCxUserRegStatus_HSSName_present    = 0x4;
constexpr xui32 CSCF_rsCxUserRegStatus_WildIMPU_present   = 0x8;

struct CSCF_rsCxUserRegStatusStruct {
    CscfCallID     mCallID;
    Boolean        mResult;
    // Tells more than mResult: the codes 1 to 6 mean the query itself failed, those from 1001 on
    // are Diameter results.
    CscfFailCode   mFailCode;
    xui32          bit_mask;
    // Takes 1356 bytes, from 20 to 1376, and is valid only with the ServerCapa bit. Its names are
    // texts too and are ended by bcmUtilEndCxTexts together with the answer's own.
    T_capaInfo     mServerCapa;
    CscfName       mServerName;
    CscfName       mHSSName;
    CscfWildIMPU   mWildIMPU;
    AS_TRC_CALL_ID mTrcJob;
};
typedef CSCF_rsCxUserRegStatusStruct CSCF_rsCxUserRegStatusType;
static_assert(sizeof(CSCF_rsCxUserRegStatusStruct) == 1776);
static_assert(offsetof(CSCF_rsCxUserRegStatusStruct, mResult) == 8 &&
              offsetof(CSCF_rsCxUserRegStatusStruct, mFailCode) == 12 &&
              offsetof(CSCF_rsCxUserRegStatusStruct, bit_mask) == 16 &&
              offsetof(CSCF_rsCxUserRegStatusStruct, mServerCapa) == 20 &&
              offsetof(CSCF_rsCxUserRegStatusStruct, mServerName) == 1376 &&
              offsetof(CSCF_rsCxUserRegStatusStruct, mHSSName) == 1504 &&
              offsetof(CSCF_rsCxUserRegStatusStruct, mWildIMPU) == 1632 &&
              offsetof(CSCF_rsCxUserRegStatusStruct, mTrcJob) == 1760);

// --- Location-Info ----------------------------------------------------------------

struct CSCF_rqCxUserLocationStruct {
    CscfDomainID   mDomainID;
    xui8           mPad0[4];
    CscfCallID     mCallID;
    CscfURI        mPUID;
    // Together with mAuthorType it fills the eight bytes between mPUID and the trace field, so no
    // padding is needed. This request has no bit_mask: zero in these two fields reads as not
    // originating and cscfAuthorType_Reg.
    Boolean        mIsOriginating;
    CscfAuthorType mAuthorType;
    AS_TRC_CALL_ID mTrcJob;
};
typedef CSCF_rqCxUserLocationStruct CSCF_rqCxUserLocationType;
static_assert(sizeof(CSCF_rqCxUserLocationStruct) == 168);
static_assert(offsetof(CSCF_rqCxUserLocationStruct, mCallID) == 8 &&
              offsetof(CSCF_rqCxUserLocationStruct, mPUID) == 16 &&
              offsetof(CSCF_rqCxUserLocationStruct, mIsOriginating) == 144 &&
              offsetof(CSCF_rqCxUserLocationStruct, mAuthorType) == 148 &&
              offsetof(CSCF_rqCxUserLocationStruct, mTrcJob) == 152);

// Presence bits of the Location-Info answer: not in the order of the
// User-Authorization answer's.
constexpr xui32 CSCF_rsCxUserLocation_ServerName_present = 0x1;
// The two lowest bits are swapped against the User-Authorization answer, and 0x4 is the wildcard
// PSI here but the HSS name there; only WildIMPU has the same value, 0x8, in both.
constexpr xui32 CSCF_rsCxUserLocation_ServerCapa_present = 0x2;
constexpr xui32 CSCF_rsCxUserLocation_WildPSI_present    = 0x4;
constexpr xui32 CSCF_rsCxUserLocation_WildIMPU_present   = 0x8;

struct CSCF_rsCxUserLocationStruct {
    CscfCallID   mCallID;
    Boolean      mResult;
    CscfFailCode mFailCode;
    xui32        bit_mask;
    // Name and capabilities also stand in the other order than in the User-Authorization answer:
    // the name is at 20 and the capabilities at 148, against 1376 and 20 there. A pointer to one
    // answer must not be cast to the other, although mCallID to bit_mask match.
    CscfName     mServerName;
    T_capaInfo   mServerCapa;
    CscfWildPSI  mWildPSI;
    CscfWildIMPU mWildIMPU;
    // Not the 16-byte AS_TRC_CALL_ID of the other bodies: this field starts at 1760 and the body
    // ends at 1928, so it takes 168 bytes. Code that copies the trace field from one body to
    // another cannot treat this answer like the rest.
    CcTrcJobs    mTrcJob;
};
typedef CSCF_rsCxUserLocationStruct CSCF_rsCxUserLocationType;
static_assert(sizeof(CSCF_rsCxUserLocationStruct) == 1928);
static_assert(offsetof(CSCF_rsCxUserLocationStruct, bit_mask) == 16 &&
              offsetof(CSCF_rsCxUserLocationStruct, mServerName) == 20 &&
              offsetof(CSCF_rsCxUserLocationStruct, mServerCapa) == 148 &&
              offsetof(CSCF_rsCxUserLocationStruct, mWildPSI) == 1504 &&
              offsetof(CSCF_rsCxUserLocationStruct, mWildIMPU) == 1632 &&
              offsetof(CSCF_rsCxUserLocationStruct, mTrcJob) == 1760);

// --- Server-Assignment --------------------------------------------------------------

constexpr xui32 CSCF_rqCxRegNotify_PRID_present      = 0x1;
// The first four values are the same as in the de-registration request; the RestorInfo bit 0x10
// exists only here.
constexpr xui32 CSCF_rqCxRegNotify_HSSName_present   = 0x2;
constexpr xui32 CSCF_rqCxRegNotify_WildPSI_present   = 0x4;
constexpr xui32 CSCF_rqCxRegNotify_WildIMPU_present  = 0x8;
constexpr xui32 CSCF_rqCxRegNotify_RestorInfo_present = 0x10;

struct CSCF_rqCxRegNotifyStruct {
    CscfDomainID     mDomainID;
    xui8             mPad0[4];
    CscfCallID       mCallID;
    CscfAssignType   mAssignType;
    // Boolean takes four bytes: this field is at 20 and the character array after it, which needs
    // no alignment, starts at 24.
    Boolean          mUserDataAvail;
    CscfName         mServerName;
    CscfURI          mPUID;
    xui32            bit_mask;
    CscfURI          mPRID;
    CscfName         mHSSName;
    CscfWildPSI      mWildPSI;
    CscfWildIMPU     mWildIMPU;
    // Has two levels of presence: the RestorInfo bit of this request says whether the block counts
    // at all, and the block's own bit_mask then says whether its mSubsInfo does.
    CscfRestorInfo   mRestorInfo;
    CscfMultiRegiInd mMultiRegiInd;
    // mMultiRegiInd ends at 4516, and the trace field is kept at the next multiple of 8, 4520.
    xui8             mPad1[4];
    AS_TRC_CALL_ID   mTrcJob;
    // Stands behind the trace field, so the trace field is not the last one in this body or in its
    // answer. It has no presence bit; zero is what a receiver sees when the sender did not set it.
    xui32            mPridRestoration;
    xui8             mPad2[4];
};
typedef CSCF_rqCxRegNotifyStruct CSCF_rqCxRegNotifyType;
static_assert(sizeof(CSCF_rqCxRegNotifyStruct) == 4544);
static_assert(offsetof(CSCF_rqCxRegNotifyStruct, mAssignType) == 16 &&
              offsetof(CSCF_rqCxRegNotifyStruct, mUserDataAvail) == 20 &&
              offsetof(CSCF_rqCxRegNotifyStruct, mServerName) == 24 &&
              offsetof(CSCF_rqCxRegNotifyStruct, mPUID) == 152 && offsetof(CSCF_rqCxRegNotifyStruct, bit_mask) == 280 &&
              offsetof(CSCF_rqCxRegNotifyStruct, mPRID) == 284 && offsetof(CSCF_rqCxRegNotifyStruct, mHSSName) == 412 &&
              offsetof(CSCF_rqCxRegNotifyStruct, mWildPSI) == 540 &&
              offsetof(CSCF_rqCxRegNotifyStruct, mWildIMPU) == 668 &&
              offsetof(CSCF_rqCxRegNotifyStruct, mRestorInfo) == 796 &&
              offsetof(CSCF_rqCxRegNotifyStruct, mMultiRegiInd) == 4512 &&
              offsetof(CSCF_rqCxRegNotifyStruct, mTrcJob) == 4520 &&
              offsetof(CSCF_rqCxRegNotifyStruct, mPridRestoration) == 4536);

constexpr xui32 CSCF_rsCxRegNotify_PRID_present = 0x1;

// The largest body here, 29728 bytes, of which the restoration array takes 5 * 3716 = 18580 and
// each identity list 16 * 128 = 2048. It is sent at full size whatever the counts say if the
// length comes from the type, so a buffer for Cx bodies has to be measured by this one.
struct CSCF_rsCxRegNotifyStruct {
    CscfCallID     mCallID;
    Boolean        mResult;
    CscfFailCode   mFailCode;
    CscfProfile    mProfile;
    CscfChrgAddr   mChrgAddr;
    // Its one named bit covers mPRID. The lists further down go by their counts instead, and
    // mProfile and mChrgAddr have no bit here.
    xui32          bit_mask;
    CscfURI        mPRID;
    // Number of filled entries from index 0. It comes from the other process, so a reader has to
    // limit it to CSCF_CX_URI_LIST_MAX before indexing: with 16 entries the last index is 15, and
    // entry 16 would already lie on mRestorInfoCnt.
    xui32          mAssocURICnt;
    CscfURI        mAssocURI[CSCF_CX_URI_LIST_MAX];
    // Has its own, smaller limit, CSCF_CX_RESTOR_MAX; a loop bounded by the 16 of the neighbouring
    // lists would run past the five entries into mAssocRegiURICnt.
    xui32          mRestorInfoCnt;
    CscfRestorInfo mRestorInfo[CSCF_CX_RESTOR_MAX];
    xui32          mAssocRegiURICnt;
    CscfURI        mAssocRegiURI[CSCF_CX_URI_LIST_MAX];
    // The second list ends at 27652 + 2048 = 29700, four bytes short of the next multiple of 8.
    xui8           mPad0[4];
    AS_TRC_CALL_ID mTrcJob;
    xui32          mPridRestoration;
    xui8           mPad1[4];
};
typedef CSCF_rsCxRegNotifyStruct CSCF_rsCxRegNotifyType;
static_assert(sizeof(CSCF_rsCxRegNotifyStruct) == 29728);
static_assert(offsetof(CSCF_rsCxRegNotifyStruct, mProfile) == 16 &&
              offsetof(CSCF_rsCxRegNotifyStruct, mChrgAddr) == 6368 &&
              offsetof(CSCF_rsCxRegNotifyStruct, bit_mask) == 6880 && offsetof(CSCF_rsCxRegNotifyStruct, mPRID) == 6884 &&
              offsetof(CSCF_rsCxRegNotifyStruct, mAssocURICnt) == 7012 &&
              offsetof(CSCF_rsCxRegNotifyStruct, mAssocURI) == 7016 &&
              offsetof(CSCF_rsCxRegNotifyStruct, mRestorInfoCnt) == 9064 &&
              offsetof(CSCF_rsCxRegNotifyStruct, mRestorInfo) == 9068 &&
              offsetof(CSCF_rsCxRegNotifyStruct, mAssocRegiURICnt) == 27648 &&
              offsetof(CSCF_rsCxRegNotifyStruct, mAssocRegiURI) == 27652 &&
              offsetof(CSCF_rsCxRegNotifyStruct, mTrcJob) == 29704 &&
              offsetof(CSCF_rsCxRegNotifyStruct, mPridRestoration) == 29720);

// --- Server-Assignment for de-registration -------------------------------------------

constexpr xui32 CSCF_rqCxDeRegNotify_PRID_present     = 0x1;
constexpr xui32 CSCF_rqCxDeRegNotify_HSSName_present  = 0x2;
constexpr xui32 CSCF_rqCxDeRegNotify_WildPSI_present  = 0x4;
constexpr xui32 CSCF_rqCxDeRegNotify_WildIMPU_present = 0x8;

struct CSCF_rqCxDeRegNotifyStruct {
    CscfDomainID   mDomainID;
    xui8           mPad0[4];
    CscfCallID     mCallID;
    CscfAssignType mAssignType;
    CscfName       mServerName;
    // Unlike the registration request, which names one identity, this one carries a list, so that
    // several can be de-registered at once. The limit is again 16 entries.
    xui32          mPUIDCnt;
    CscfURI        mPUID[CSCF_CX_URI_LIST_MAX];
    xui32          bit_mask;
    CscfURI        mPRID;
    CscfName       mHSSName;
    CscfWildPSI    mWildPSI;
    CscfWildIMPU   mWildIMPU;
    xui8           mPad1[4];
    AS_TRC_CALL_ID mTrcJob;
};
typedef CSCF_rqCxDeRegNotifyStruct CSCF_rqCxDeRegNotifyType;
static_assert(sizeof(CSCF_rqCxDeRegNotifyStruct) == 2736);
// The list ends at 152 + 16 * 128 = 2200, where bit_mask begins. The four texts after it end at
// 2716, hence the four bytes of mPad1 before the trace field at 2720.
static_assert(offsetof(CSCF_rqCxDeRegNotifyStruct, mAssignType) == 16 &&
              offsetof(CSCF_rqCxDeRegNotifyStruct, mServerName) == 20 &&
              offsetof(CSCF_rqCxDeRegNotifyStruct, mPUIDCnt) == 148 &&
              offsetof(CSCF_rqCxDeRegNotifyStruct, mPUID) == 152 &&
              offsetof(CSCF_rqCxDeRegNotifyStruct, bit_mask) == 2200 &&
              offsetof(CSCF_rqCxDeRegNotifyStruct, mPRID) == 2204 &&
              offsetof(CSCF_rqCxDeRegNotifyStruct, mHSSName) == 2332 &&
              offsetof(CSCF_rqCxDeRegNotifyStruct, mWildPSI) == 2460 &&
              offsetof(CSCF_rqCxDeRegNotifyStruct, mWildIMPU) == 2588 &&
              offsetof(CSCF_rqCxDeRegNotifyStruct, mTrcJob) == 2720);

struct CSCF_rsCxDeRegNotifyStruct {
    CscfCallID     mCallID;
    Boolean        mResult;
    CscfFailCode   mFailCode;
    AS_TRC_CALL_ID mTrcJob;
};
typedef CSCF_rsCxDeRegNotifyStruct CSCF_rsCxDeRegNotifyType;
static_assert(sizeof(CSCF_rsCxDeRegNotifyStruct) == 32 && offsetof(CSCF_rsCxDeRegNotifyStruct, mResult) == 8 &&
              offsetof(CSCF_rsCxDeRegNotifyStruct, mFailCode) == 12 &&
              offsetof(CSCF_rsCxDeRegNotifyStruct, mTrcJob) == 16);

// --- Registration-Termination ------------------------------------------------------

struct CSCF_rqCxNetworkDeregStruct {
    // This exchange is started by the HSS side, so it is keyed by a transaction number instead of
    // a mCallID. The answer has the same field, with the same type and at the same place, for
    // matching the two.
    xi32            mTrsID;
    xui32           mPUIDCnt;
    CscfURI         mPUID[CSCF_CX_URI_LIST_MAX];
    CscfURI         mPRID;
    CscfDeregReason mDeregReason;
    // Separate from mPUIDCnt: the two lists are counted on their own, and each count has to be
    // limited to 16 before its list is read.
    xui32           mAssocURICnt;
    CscfURI         mAssocURI[CSCF_CX_URI_LIST_MAX];
    AS_TRC_CALL_ID  mTrcJob;
};
typedef CSCF_rqCxNetworkDeregStruct CSCF_rqCxNetworkDeregType;
static_assert(sizeof(CSCF_rqCxNetworkDeregStruct) == 4256);
static_assert(offsetof(CSCF_rqCxNetworkDeregStruct, mPUIDCnt) == 4 &&
              offsetof(CSCF_rqCxNetworkDeregStruct, mPUID) == 8 &&
              offsetof(CSCF_rqCxNetworkDeregStruct, mPRID) == 2056 &&
              offsetof(CSCF_rqCxNetworkDeregStruct, mDeregReason) == 2184 &&
              offsetof(CSCF_rqCxNetworkDeregStruct, mAssocURICnt) == 2188 &&
              offsetof(CSCF_rqCxNetworkDeregStruct, mAssocURI) == 2192 &&
              offsetof(CSCF_rqCxNetworkDeregStruct, mTrcJob) == 4240);

struct CSCF_rsCxNetworkDeregStruct {
    xi32           mTrsID;
    // Sits at 4, not at 8 as in the answers keyed by mCallID, because mTrsID is only four bytes.
    // Code shared between the answers cannot read the result at one fixed offset.
    Boolean        mResult;
    CscfFailCode   mFailCode;
    xui32          mAssocURICnt;
    CscfURI        mAssocURI[CSCF_CX_URI_LIST_MAX];
    AS_TRC_CALL_ID mTrcJob;
};
typedef CSCF_rsCxNetworkDeregStruct CSCF_rsCxNetworkDeregType;
static_assert(sizeof(CSCF_rsCxNetworkDeregStruct) == 2080);
static_assert(offsetof(CSCF_rsCxNetworkDeregStruct, mResult) == 4 &&
              offsetof(CSCF_rsCxNetworkDeregStruct, mFailCode) == 8 &&
              offsetof(CSCF_rsCxNetworkDeregStruct, mAssocURICnt) == 12 &&
              offsetof(CSCF_rsCxNetworkDeregStruct, mAssocURI) == 16 &&
              offsetof(CSCF_rsCxNetworkDeregStruct, mTrcJob) == 2064);

// --- Push-Profile ---------------------------------------------------------------------

constexpr xui32 CSCF_rqCxUserProfileUpdate_ChrgAddr_present = 0x2;

struct CSCF_rqCxUserProfileUpdateStruct {
    xi32           mTrsID;
    CscfURI        mPRID;
    CscfName       mServerName;
    // The one bit named for this body, for mChrgAddr, is 0x2 and not 0x1 as the first bit is
    // elsewhere in this header. The profile has no named bit.
    xui32          bit_mask;
    CscfProfile    mProfile;
    CscfChrgAddr   mChrgAddr;
    AS_TRC_CALL_ID mTrcJob;
};
typedef CSCF_rqCxUserProfileUpdateStruct CSCF_rqCxUserProfileUpdateType;
static_assert(sizeof(CSCF_rqCxUserProfileUpdateStruct) == 7144);
static_assert(offsetof(CSCF_rqCxUserProfileUpdateStruct, mPRID) == 4 &&
              offsetof(CSCF_rqCxUserProfileUpdateStruct, mServerName) == 132 &&
              offsetof(CSCF_rqCxUserProfileUpdateStruct, bit_mask) == 260 &&
              offsetof(CSCF_rqCxUserProfileUpdateStruct, mProfile) == 264 &&
              offsetof(CSCF_rqCxUserProfileUpdateStruct, mChrgAddr) == 6616 &&
              offsetof(CSCF_rqCxUserProfileUpdateStruct, mTrcJob) == 7128);

struct CSCF_rsCxUserProfileUpdateStruct {
    xi32           mTrsID;
    Boolean        mResult;
    CscfFailCode   mFailCode;
    // mFailCode ends at 12; the padding brings the trace field to 16 and the body to 32 bytes.
    xui8           mPad0[4];
    AS_TRC_CALL_ID mTrcJob;
};
typedef CSCF_rsCxUserProfileUpdateStruct CSCF_rsCxUserProfileUpdateType;
static_assert(sizeof(CSCF_rsCxUserProfileUpdateStruct) == 32 &&
              offsetof(CSCF_rsCxUserProfileUpdateStruct, mResult) == 4 &&
              offsetof(CSCF_rsCxUserProfileUpdateStruct, mFailCode) == 8 &&
              offsetof(CSCF_rsCxUserProfileUpdateStruct, mTrcJob) == 16);

// --- Multimedia-Auth --------------------------------------------------------------------

constexpr xui32 CSCF_rqCxAuthentication_HSSName_present  = 0x1;
// WildIMPU is 0x2 here, where the Server-Assignment request uses 0x2 for the HSS name and 0x8 for
// WildIMPU.
constexpr xui32 CSCF_rqCxAuthentication_WildIMPU_present = 0x2;

struct CSCF_rqCxAuthenticationStruct {
    CscfDomainID   mDomainID;
    xui8           mPad0[4];
    CscfCallID     mCallID;
    CscfURI        mPUID;
    CscfURI        mPRID;
    CscfRqAuthData mAuthData;
    CscfName       mServerName;
    CscfMethod     mMethod;
    xui32          bit_mask;
    CscfName       mHSSName;
    CscfWildIMPU   mWildIMPU;
    // Has no presence bit; the zeroed body leaves it empty when the sender has nothing to put
    // there.
    xc8            mAuts[32];
    AS_TRC_CALL_ID mTrcJob;
};
typedef CSCF_rqCxAuthenticationStruct CSCF_rqCxAuthenticationType;
static_assert(sizeof(CSCF_rqCxAuthenticationStruct) == 840);
static_assert(offsetof(CSCF_rqCxAuthenticationStruct, mPUID) == 16 &&
              offsetof(CSCF_rqCxAuthenticationStruct, mPRID) == 144 &&
              offsetof(CSCF_rqCxAuthenticationStruct, mAuthData) == 272 &&
              offsetof(CSCF_rqCxAuthenticationStruct, mServerName) == 276 &&
              offsetof(CSCF_rqCxAuthenticationStruct, mMethod) == 404 &&
              offsetof(CSCF_rqCxAuthenticationStruct, bit_mask) == 532 &&
              offsetof(CSCF_rqCxAuthenticationStruct, mHSSName) == 536 &&
              offsetof(CSCF_rqCxAuthenticationStruct, mWildIMPU) == 664 &&
              offsetof(CSCF_rqCxAuthenticationStruct, mAuts) == 792 &&
              offsetof(CSCF_rqCxAuthenticationStruct, mTrcJob) == 824);

struct CSCF_rsCxAuthenticationStruct {
    CscfCallID     mCallID;
    Boolean        mResult;
    CscfFailCode   mFailCode;
    CscfURI        mPUID;
    CscfURI        mPRID;
    // Signed, unlike the other counts: a reader has to reject values below 0 as well as those
    // above CSCF_CX_AUTH_ITEM_MAX. A comparison with the unsigned limit alone turns -1 into a huge
    // number, which the upper check then catches, but a signed one lets it through.
    xi32           mNumberAuthItem;
    SipAuthInfo    mAuthData[CSCF_CX_AUTH_ITEM_MAX];
    AS_TRC_CALL_ID mTrcJob;
};
typedef CSCF_rsCxAuthenticationStruct CSCF_rsCxAuthenticationType;
static_assert(sizeof(CSCF_rsCxAuthenticationStruct) == 2472);
// Five items of 436 bytes take 2180, so the array runs from 276 to 2456, which is a multiple of 8
// and needs no padding before the trace field.
static_assert(offsetof(CSCF_rsCxAuthenticationStruct, mPUID) == 16 &&
              offsetof(CSCF_rsCxAuthenticationStruct, mPRID) == 144 &&
              offsetof(CSCF_rsCxAuthenticationStruct, mNumberAuthItem) == 272 &&
              offsetof(CSCF_rsCxAuthenticationStruct, mAuthData) == 276 &&
              offsetof(CSCF_rsCxAuthenticationStruct, mTrcJob) == 2456);

// --- Operator-ordered de- and re-registration ------------------------------------------

struct CSCF_rqCxOamDeRegStruct {
    xui32          mTrsId;
    CscfURI        mPUID;
    CscfURI        mPRID;
    xui8           mPad0[4];
    AS_TRC_CALL_ID mTrcJob;
};
typedef CSCF_rqCxOamDeRegStruct CSCF_rqCxOamDeRegType;
// Re-registration shares the de-registration record: a field added for one appears in both, and
// the compiler cannot tell the two apart. Only the message id says which order a body holds.
typedef CSCF_rqCxOamDeRegStruct CSCF_rqCxOamReRegStruct;
typedef CSCF_rqCxOamDeRegStruct CSCF_rqCxOamReRegType;
static_assert(sizeof(CSCF_rqCxOamDeRegStruct) == 280 && offsetof(CSCF_rqCxOamDeRegStruct, mPUID) == 4 &&
              offsetof(CSCF_rqCxOamDeRegStruct, mPRID) == 132 &&
              offsetof(CSCF_rqCxOamDeRegStruct, mTrcJob) == 264);

struct CSCF_rsCxOamDeRegStruct {
    xui32          mTrsId;
    Boolean        mResult;
    CscfFailCode   mFailCode;
    xui8           mPad0[4];
    AS_TRC_CALL_ID mTrcJob;
};
typedef CSCF_rsCxOamDeRegStruct CSCF_rsCxOamDeRegType;
// Shared in the same way as the request. The layout also equals the Push-Profile answer's, but the
// transaction number is unsigned here and signed there.
typedef CSCF_rsCxOamDeRegStruct CSCF_rsCxOamReRegStruct;
typedef CSCF_rsCxOamDeRegStruct CSCF_rsCxOamReRegType;
static_assert(sizeof(CSCF_rsCxOamDeRegStruct) == 32 && offsetof(CSCF_rsCxOamDeRegStruct, mResult) == 4 &&
              offsetof(CSCF_rsCxOamDeRegStruct, mFailCode) == 8 &&
              offsetof(CSCF_rsCxOamDeRegStruct, mTrcJob) == 16);

// Body length of a Cx message id; 0 for any other id, the operator-ordered
// pair included (no log line).
xui32 bcmUtilGetCxMsgLen(xui32 msgId);
// Every text field of a received User-Authorization or Location-Info answer
// ended within its array (its last byte zeroed), the capability list's
// names all ten: the one place their readers rely on.
void bcmUtilEndCxTexts(CSCF_rsCxUserRegStatusStruct* pRS);
// The overload is picked by the pointer's type, so a received body has to be cast to the struct of
// its message id first. Call it before any text is read as a string: a 128-byte array filled to
// the end keeps 127 characters, and a shorter text keeps its own terminator.
void bcmUtilEndCxTexts(CSCF_rsCxUserLocationStruct* pRS);
// One line describing a Cx body, in a static 8192-byte buffer (not
// reentrant); "UNKNOWN" for other ids. Counts are printed as received,
// entries only up to the array's size; secrets of the authentication items
// are never shown. Call it only inside the log macro's arguments.
const xc8* STR_CxMsg(xui32 msgId, const void* body);
