// The charging record sent to the charging block: one notification per
// charging event, its body sent as it lies in memory (host byte order).
#pragma once

#include <cstddef>

#include "Bcm/BcmBcsm.h"
#include "Bcm/BcmSipMsg.h"
#include "CFS/msg/AsTrc.h"
#include "ENUM/CscfComENUM.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "MSG/CscfMsgId.h"
#include "MSG/MSG_FORMAT_NRCM.h"

// Fixes the memory layout of one charging record, from the value lists behind its enums up to the
// full message body. The small structs for times, charging vector, charging functions, server
// capabilities and application servers are nested by value in CSCF_ChargingInfo_NF, so a size
// change in one of them moves every field after it. Because the body is sent as raw memory, the
// static_asserts stop the build when a checked size or offset moves. The SIP range in the middle
// belongs to bcmUtilFillCDRSipInfo, which clears it before filling, so values written there
// earlier are lost.
#define CC_CALL_TICKET_TYPE_LIST(X)     \
    X(CallTicketType_EVENT,   1)        \
    X(CallTicketType_START,   2)        \
    X(CallTicketType_INTERIM, 3)        \
    X(CallTicketType_STOP,    4)        \
    X(CallTicketType_ATTEMPT, 5)        \
    X(CallTicketType_CANCEL,  6)

// The values start at 1, so a zeroed record carries no valid ticket type until one is set.
// B_CallTicketType_Max is one past the last value and must move up when the list grows.
enum B_CallTicketType : xi32 {
    CC_CALL_TICKET_TYPE_LIST(CC_ENUM_ITEM)
    B_CallTicketType_Max = 7,
};

// The network element that writes the record.
#define CC_CDR_LOC_LIST(X) \
    X(cdrLoc_S_CSCF, 0)    \
    X(cdrLoc_P_CSCF, 1)    \
    X(cdrLoc_I_CSCF, 2)    \
    X(cdrLoc_MRFC,   3)    \
    X(cdrLoc_MGCF,   4)    \
    X(cdrLoc_BGCF,   5)    \
    X(cdrLoc_AS,     6)    \
    X(cdrLoc_UE,     7)

// Zero is a real element here, so a record whose mCdrLoc was never set reads as cdrLoc_S_CSCF.
enum B_cdrLoc : xi32 {
    CC_CDR_LOC_LIST(CC_ENUM_ITEM)
};

#define CC_CALL_LOG_TYPE_LIST(X)     \
    X(CallLogType_Out_Call, 1)       \
    X(CallLogType_In_Call,  2)       \
    X(CallLogType_Sub_Call, 3)

// Zero is not in the list, so an unset log type can be told from the three real ones.
enum B_CallLogType : xi32 {
    CC_CALL_LOG_TYPE_LIST(CC_ENUM_ITEM)
};

#define CC_UE_TYPE_LIST(X) \
    X(UEType_SoIP, 1)      \
    X(UEType_Biz,  2)

enum B_UEType : xi32 {
    CC_UE_TYPE_LIST(CC_ENUM_ITEM)
};

// Who or what ended a call.
#define CC_DISCON_RES_TYPE_LIST(X)              \
    X(DisconResType_Unknown,           0)       \
    X(DisconResType_Orig_Recovery,     1)       \
    X(DisconResType_Term_Recovery,     2)       \
    X(DisconResType_Unusual_Termintion, 3)      \
    X(DisconResType_Operator_Recovery, 4)       \
    X(DisconResType_Sys_Recovery,      5)       \
    X(DisconResType_Svc,               6)       \
    X(DisconResType_QoS,               7)

// Zero is the Unknown entry, so a zeroed record already holds a meaningful reason.
enum B_DisconResType : xi32 {
    CC_DISCON_RES_TYPE_LIST(CC_ENUM_ITEM)
};
// The xi32 base fixes each enum at four bytes, which the offsets below depend on. B_MediaType
// comes from an included header and is checked here because the record embeds it.
static_assert(sizeof(B_CallTicketType) == 4 && sizeof(B_cdrLoc) == 4 && sizeof(B_CallLogType) == 4 &&
              sizeof(B_UEType) == 4 && sizeof(B_DisconResType) == 4 && sizeof(B_MediaType) == 4);

// A point in time inside the record: fixed 64-bit fields whatever the
// platform's own record is; all zero means not set.
struct CscfChrgTime {
    xi64 tv_sec;
    xi64 tv_usec;
};
static_assert(sizeof(CscfChrgTime) == 16 && offsetof(CscfChrgTime, tv_usec) == 8);

// The members add up without gaps: two IOIs of 128 bytes each put mICID at 256, three more
// 128-byte fields reach 640, and the last 16 bytes are mCha.
struct ChargingVectorInfo {
    CscfIOI     mOrigIOI;
    CscfIOI     mTermIOI;
    CscfICID    mICID;
    xc8         mGCID[128];
    xc8         mGGSN[128];
    CscfChaParm mCha;
};
static_assert(sizeof(ChargingVectorInfo) == 656 && offsetof(ChargingVectorInfo, mICID) == 256 &&
              offsetof(ChargingVectorInfo, mGGSN) == 512 && offsetof(ChargingVectorInfo, mCha) == 640);

// Active and standby charging collection and event charging functions.
struct ChargingFnInfo {
    CscfURI mActCCF;
    CscfURI mStdCCF;
    CscfURI mActECF;
    CscfURI mStdECF;
};
static_assert(sizeof(ChargingFnInfo) == 512 && offsetof(ChargingFnInfo, mStdECF) == 384);

constexpr xui32 CSCF_CHRG_SERVER_NAME_MAX = 3;

// mCapInfo has a server name list of its own with room for ten; this separate list holds three,
// with its own count. The size is 1356 + 4 + 3 * 128 = 1744.
struct ServerCapInfo {
    T_capaInfo mCapInfo;
    xui32      mServerNameNum;
    CscfName   mServerName[CSCF_CHRG_SERVER_NAME_MAX];
};
static_assert(sizeof(ServerCapInfo) == 1744 && offsetof(ServerCapInfo, mServerNameNum) == 1356 &&
              offsetof(ServerCapInfo, mServerName) == 1360);

// One entry is 128 + 128 + 4 + 2 * 128 = 516 bytes. The count must not exceed the two called URIs
// there is room for.
struct ASInfo {
    CscfURI mAsURI;
    xc8     mASServiceInfo[128];
    xui32   mAsCalledURINum;
    CscfURI mAsCalledURI[2];
};
static_assert(sizeof(ASInfo) == 516 && offsetof(ASInfo, mAsCalledURINum) == 256 &&
              offsetof(ASInfo, mAsCalledURI) == 260);

// Sizes mAsInfo, which takes 4 * 516 = 2064 bytes; another value moves mTrcJob and changes the
// record size.
constexpr xui32 CSCF_CHRG_AS_MAX  = 4;
// Sizes mSdp, so another value shifts everything from mCvInfo to the end of the record.
constexpr xui32 CSCF_CHRG_SDP_LEN = 4096;

// Body of CSCF_nfChargingInfo.
struct CSCF_ChargingInfo_NF {
    B_CallTicketType mCallTicketType;
    xui8             mVClustId;
    // Brings the 16-bit mSystemId to the even offset 6. The pads are named members, so the gaps
    // are visible in the layout.
    xui8             mPad0[1];
    xui16            mSystemId;
    xui8             mInstId;
    xui8             mPad1[3];
    B_cdrLoc         mCdrLoc;
    // Each address takes 76 bytes, with the port at 72 inside it, so the outgoing one starts at 16
    // + 76 = 92.
    SipAddress       mIncomingEntIP;
    SipAddress       mOutgoingEntIP;
    B_CallLogType    mCallLogType;
    // mCallLogType ends at 172; these four bytes bring the 64-bit mCtxId to 176, a multiple of 8.
    xui8             mPad2[4];
    xui64            mCtxId;
    B_bcsmDir        mCallDir;
    B_UEType         mUEType;
    xc8              mRxCallingPartyNum[128];
    xc8              mTxCallingPartyNum[128];
    xc8              mRxCalledPartyNum[128];
    xc8              mTxCalledPartyNum[128];
    CscfChrgTime     mTrsTime[2];  // request, response
    // The index selects the event: the disconnect time is element 4, at 736 + 4 * 16 = 800. An
    // event that did not happen keeps an all-zero entry.
    CscfChrgTime     mCallTime[5]; // start, setup, alert, answer, disconnect
    B_DisconResType  mDisconnectReason;
    B_causeType      mCauseType;
    B_q850Cause      mQ850Cause;
    B_failCode       mFailCode;
    B_sipStatusCode  mSipStatusCode;
    xui32            mPCRFRejectCode;
    // The SIP part, filled from one message by bcmUtilFillCDRSipInfo.
    xc8              mSIPMethod[10];
    // The ten-byte method, enough for SUBSCRIBE and a terminating zero, ends at 850; two more
    // bytes align mSIPResponse at 852.
    xui8             mPad3[2];
    xui32            mSIPResponse;
    xc8              mEvent[20];
    xui32            mExpires;
    xc8              mContentType[32];
    xui32            mContentLength;
    xc8              mContentDisposition[32];
    xc8              mReqUri[128];
    xc8              mUserSessionID[128];
    xc8              mFrom[128];
    xc8              mTo[128];
    xc8              mContact[64];
    xc8              mPZQUEIP[64];
    // At most 2, the size of the array below. The clearing step leaves it 0 in a START record,
    // where only the called side is filled.
    xui32            mCallingPAssertedIDNum;
    xc8              mCallingPAssertedID[2][128];
    xui32            mCalledPAssertedIDNum;
    xc8              mCalledPAssertedID[2][128];
    // At most 3, the size of the array below.
    xui32            mPAssociatedURINum;
    xc8              mPAssociatedURI[3][128];
    xc8              mPAccessNetworkInfo[128];
    xc8              mAcceptContact[128];
    B_MediaType      mSdpMediaType;
    xc8              mSdp[CSCF_CHRG_SDP_LEN];
    // End of the SIP part.
    ChargingVectorInfo mCvInfo;
    ChargingFnInfo     mChrgFnInfo;
    ServerCapInfo      mScInfo;
    // At most CSCF_CHRG_AS_MAX; a reader should bound its loop by that as well as by this count.
    xui32              mAsInfoNum;
    ASInfo             mAsInfo[CSCF_CHRG_AS_MAX];
    AS_TRC_CALL_ID     mTrcJob;
};
typedef CSCF_ChargingInfo_NF CSCF_nfChargingInfoType;
// The trace id ends exactly at 11832 + 16 = 11848, a multiple of 8, so there is no tail padding.
static_assert(sizeof(CSCF_ChargingInfo_NF) == 11848 && alignof(CSCF_ChargingInfo_NF) == 8);
// The total size alone would miss two equal-sized fields trading places: swapping mFrom and mTo
// keeps 11848 bytes, but breaks the checks for 1204 and 1332. When a field is added or resized,
// recompute every offset after it and change the receiver along with it.
static_assert(offsetof(CSCF_ChargingInfo_NF, mVClustId) == 4 && offsetof(CSCF_ChargingInfo_NF, mSystemId) == 6 &&
              offsetof(CSCF_ChargingInfo_NF, mInstId) == 8 && offsetof(CSCF_ChargingInfo_NF, mCdrLoc) == 12 &&
              offsetof(CSCF_ChargingInfo_NF, mIncomingEntIP) == 16 &&
              offsetof(CSCF_ChargingInfo_NF, mOutgoingEntIP) == 92 &&
              offsetof(CSCF_ChargingInfo_NF, mCallLogType) == 168 && offsetof(CSCF_ChargingInfo_NF, mCtxId) == 176 &&
              offsetof(CSCF_ChargingInfo_NF, mCallDir) == 184 && offsetof(CSCF_ChargingInfo_NF, mUEType) == 188 &&
              offsetof(CSCF_ChargingInfo_NF, mRxCallingPartyNum) == 192 &&
              offsetof(CSCF_ChargingInfo_NF, mTxCalledPartyNum) == 576 &&
              offsetof(CSCF_ChargingInfo_NF, mTrsTime) == 704 && offsetof(CSCF_ChargingInfo_NF, mCallTime) == 736 &&
              offsetof(CSCF_ChargingInfo_NF, mDisconnectReason) == 816 &&
              offsetof(CSCF_ChargingInfo_NF, mPCRFRejectCode) == 836 &&
              offsetof(CSCF_ChargingInfo_NF, mSIPMethod) == 840 &&
              offsetof(CSCF_ChargingInfo_NF, mSIPResponse) == 852 && offsetof(CSCF_ChargingInfo_NF, mEvent) == 856 &&
              offsetof(CSCF_ChargingInfo_NF, mExpires) == 876 &&
              offsetof(CSCF_ChargingInfo_NF, mContentType) == 880 &&
              offsetof(CSCF_ChargingInfo_NF, mContentLength) == 912 &&
              offsetof(CSCF_ChargingInfo_NF, mContentDisposition) == 916 &&
              offsetof(CSCF_ChargingInfo_NF, mReqUri) == 948 &&
              offsetof(CSCF_ChargingInfo_NF, mUserSessionID) == 1076 && offsetof(CSCF_ChargingInfo_NF, mFrom) == 1204 &&
              offsetof(CSCF_ChargingInfo_NF, mTo) == 1332 && offsetof(CSCF_ChargingInfo_NF, mContact) == 1460 &&
              offsetof(CSCF_ChargingInfo_NF, mPZQUEIP) == 1524 &&
              offsetof(CSCF_ChargingInfo_NF, mCallingPAssertedIDNum) == 1588 &&
              offsetof(CSCF_ChargingInfo_NF, mCallingPAssertedID) == 1592 &&
              offsetof(CSCF_ChargingInfo_NF, mCalledPAssertedIDNum) == 1848 &&
              offsetof(CSCF_ChargingInfo_NF, mCalledPAssertedID) == 1852 &&
              offsetof(CSCF_ChargingInfo_NF, mPAssociatedURINum) == 2108 &&
              offsetof(CSCF_ChargingInfo_NF, mPAssociatedURI) == 2112 &&
              offsetof(CSCF_ChargingInfo_NF, mPAccessNetworkInfo) == 2496 &&
              offsetof(CSCF_ChargingInfo_NF, mAcceptContact) == 2624 &&
              offsetof(CSCF_ChargingInfo_NF, mSdpMediaType) == 2752 && offsetof(CSCF_ChargingInfo_NF, mSdp) == 2756 &&
              offsetof(CSCF_ChargingInfo_NF, mCvInfo) == 6852 && offsetof(CSCF_ChargingInfo_NF, mChrgFnInfo) == 7508 &&
              offsetof(CSCF_ChargingInfo_NF, mScInfo) == 8020 && offsetof(CSCF_ChargingInfo_NF, mAsInfoNum) == 9764 &&
              offsetof(CSCF_ChargingInfo_NF, mAsInfo) == 9768 && offsetof(CSCF_ChargingInfo_NF, mTrcJob) == 11832);
// The stack's address record as the charging block reads it.
static_assert(offsetof(SipAddress, mHost) == 0 && offsetof(SipHost, mValue) == 4 &&
              offsetof(SipAddress, mPort) == 72);

// Clears the SIP part of the record (mSIPMethod to mSdp) and fills it from
// one stored message; P-Asserted-Identity goes to the calling side of an
// ATTEMPT and the called side of a START record only. mSdpMediaType is set
// only when a message is given. A null record is logged and ignored.
void bcmUtilFillCDRSipInfo(CSCF_ChargingInfo_NF* pCharInfo, B_CallTicketType callticketType, SipMsgId msgId);
