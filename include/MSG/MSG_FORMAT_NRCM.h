// Routing requests and answers between the call model and the
// number-routing block, and the domain-status messages of the OPTIONS
// service with the block NRSH. Plain records in host byte order; the sender
// zeroes a body before filling it.
#pragma once

#include <cstddef>

#include "Bcm/BcmBcsm.h"
#include "CFS/IPC/Ipc/IpcType.h"
#include "CFS/msg/AsTrc.h"
#include "CscfCom/CcNrcApp.h"
#include "ENUM/CscfComENUM.h"
#include "MODE/CscfComType.h"
#include "MSG/CscfMsgId.h"

constexpr xui32 CSCF_CAPA_MAX        = 8;  // mandatory and optional capabilities each
constexpr xui32 CSCF_SERVER_NAME_MAX = 10;

// S-CSCF capabilities as the HSS returns them; the counts say how many
// entries are valid.
struct T_capaInfo {
    xui32    mManCapaCnt;
    xui32    mOptCapaCnt;
    xi32     mManCapa[CSCF_CAPA_MAX];
    xi32     mOptCapa[CSCF_CAPA_MAX];
    xui32    mServerNameCnt;
    CscfName mServerName[CSCF_SERVER_NAME_MAX];
};
static_assert(sizeof(T_capaInfo) == 1356);
static_assert(offsetof(T_capaInfo, mManCapa) == 8 && offsetof(T_capaInfo, mOptCapa) == 40 &&
              offsetof(T_capaInfo, mServerNameCnt) == 72 && offsetof(T_capaInfo, mServerName) == 76);

// Verdict of a routing answer.
#define CC_TODO_NRC_LIST(X)  \
    X(TodoNrc_fail,       0) \
    X(TodoNrc_routeTo,    1) \
    X(TodoNrc_chkAllowed, 2)

enum B_todoNrc : xi32 {
    CC_TODO_NRC_LIST(CC_ENUM_ITEM)
};

// Status of a peer domain.
#define CC_CHG_DOM_STS_LIST(X)    \
    X(chgDomStsType_NONE,    0)   \
    X(chgDomStsType_NORM,    1)   \
    X(chgDomStsType_DOMBLK,  2)   \
    X(chgDomStsType_DOMUBLK, 3)   \
    X(chgDomStsType_DOMCRTE, 4)   \
    X(chgDomStsType_DOMCHG,  5)   \
    X(chgDomStsType_DOMDEL,  6)

enum B_chgDomStsType : xi32 {
    CC_CHG_DOM_STS_LIST(CC_ENUM_ITEM)
    B_chgDomStsType_Max = 7,
};
static_assert(sizeof(B_todoNrc) == 4 && sizeof(B_chgDomStsType) == 4);

// Body of CSCF_rqTran.
struct CSCF_Tran_RQ {
    xui64          mCallID; // the asking context; comes back in the answer
    xui32          mSubID;
    B_sysType      mSysType;
    B_bcsmDir      mBcsmDir;
    B_nrcReq       mNrcReq;
    T_addrInfo     mCdAddr;
    T_addrInfo     mToAddr;
    T_addrInfo     mCgAddr;
    AS_TRC_CALL_ID mTrcJob;
    xc8            mVisitedNetworkID[64];
    xc8            mServiceRouteDomain[64];
    xc8            mServiceRouteIP[64];
    B_ipVer        mServiceRouteIPVer;
    xui16          mServiceRoutePort;
    xui8           mPad0[2];
    B_domProtoType mServiceRouteProto;
    T_addrInfo     mSubsAddr_for_LIR;
    xc8            mServerName_from_LIR[64];
    Boolean        mUnavailHSS;
    xc8            mApplicationServer[64];
    xc8            mOrig_IOI[64];
    xc8            mTerm_IOI[64];
    T_domainAddr   mIncAddr;
    T_capaInfo     mCapaInfo;
    xui32          mSCapaPriority;
    T_addrInfo     mPAssertedID;
    xc8            mPAssertedService[64];
    xc8            mRoutingNum[32];
    xui32          mReserved[64];
};
static_assert(sizeof(CSCF_Tran_RQ) == 3320 && alignof(CSCF_Tran_RQ) == 8);
static_assert(offsetof(CSCF_Tran_RQ, mSubID) == 8 && offsetof(CSCF_Tran_RQ, mSysType) == 12 &&
              offsetof(CSCF_Tran_RQ, mBcsmDir) == 16 && offsetof(CSCF_Tran_RQ, mNrcReq) == 20 &&
              offsetof(CSCF_Tran_RQ, mCdAddr) == 24 && offsetof(CSCF_Tran_RQ, mToAddr) == 216 &&
              offsetof(CSCF_Tran_RQ, mCgAddr) == 408 && offsetof(CSCF_Tran_RQ, mTrcJob) == 600 &&
              offsetof(CSCF_Tran_RQ, mVisitedNetworkID) == 616 && offsetof(CSCF_Tran_RQ, mServiceRouteDomain) == 680 &&
              offsetof(CSCF_Tran_RQ, mServiceRouteIP) == 744 && offsetof(CSCF_Tran_RQ, mServiceRouteIPVer) == 808 &&
              offsetof(CSCF_Tran_RQ, mServiceRoutePort) == 812 && offsetof(CSCF_Tran_RQ, mServiceRouteProto) == 816 &&
              offsetof(CSCF_Tran_RQ, mSubsAddr_for_LIR) == 820 &&
              offsetof(CSCF_Tran_RQ, mServerName_from_LIR) == 1012 && offsetof(CSCF_Tran_RQ, mUnavailHSS) == 1076 &&
              offsetof(CSCF_Tran_RQ, mApplicationServer) == 1080 && offsetof(CSCF_Tran_RQ, mOrig_IOI) == 1144 &&
              offsetof(CSCF_Tran_RQ, mTerm_IOI) == 1208 && offsetof(CSCF_Tran_RQ, mIncAddr) == 1272 &&
              offsetof(CSCF_Tran_RQ, mCapaInfo) == 1416 && offsetof(CSCF_Tran_RQ, mSCapaPriority) == 2772 &&
              offsetof(CSCF_Tran_RQ, mPAssertedID) == 2776 && offsetof(CSCF_Tran_RQ, mPAssertedService) == 2968 &&
              offsetof(CSCF_Tran_RQ, mRoutingNum) == 3032 && offsetof(CSCF_Tran_RQ, mReserved) == 3064);

// Body of CSCF_rsTran.
struct CSCF_Tran_RS {
    xui64          mCallID; // the request's
    xui32          mSubID;
    B_sysType      mSysType;
    B_bcsmDir      mBcsmDir;
    B_nrcReq       mNrcRequested;
    B_todoNrc      mTodoNrc;
    T_addrInfo     mCdAddr;
    T_addrInfo     mToAddr;
    T_addrInfo     mCgAddr;
    Boolean        mEmergencyCallFlag;
    Boolean        mRoamingCallFlag;
    Boolean        mChgFlag;
    Boolean        mChgToFlag;
    Boolean        mChgCgFlag;
    T_addrInfo     mChgCdAddr;
    T_addrInfo     mChgToAddr;
    T_addrInfo     mChgCgAddr;
    AS_TRC_CALL_ID mTrcJob;
    T_domainAddr   mIncAddr;
    T_domainAddr   mOgtAddr;
    T_domainAddr   mTrfAddr;
    xui32          mSCapaPriority;
    Boolean        mExistPSI;
    xc8            mApplicationServerInfo[64];
    xc8            mServiceInfo[64];
    Boolean        mNeedToReport_mIncAddr;
    Boolean        mNeedToReport_mOgtAddr;
    Boolean        mPAssertedIDChgFlag;
    T_addrInfo     mPAssertedID;
    xc8            mCIC[32];
    B_failCode     mFailCode;
    B_q850Cause    mQ850Cause;
    B_sipStatusCode mSipStatusCode;
    xc8            mFailStr[128];
    xc8            mAnnID[16];
};
static_assert(sizeof(CSCF_Tran_RS) == 2176 && alignof(CSCF_Tran_RS) == 8);
static_assert(offsetof(CSCF_Tran_RS, mNrcRequested) == 20 && offsetof(CSCF_Tran_RS, mTodoNrc) == 24 &&
              offsetof(CSCF_Tran_RS, mCdAddr) == 28 && offsetof(CSCF_Tran_RS, mToAddr) == 220 &&
              offsetof(CSCF_Tran_RS, mCgAddr) == 412 && offsetof(CSCF_Tran_RS, mEmergencyCallFlag) == 604 &&
              offsetof(CSCF_Tran_RS, mRoamingCallFlag) == 608 && offsetof(CSCF_Tran_RS, mChgFlag) == 612 &&
              offsetof(CSCF_Tran_RS, mChgToFlag) == 616 && offsetof(CSCF_Tran_RS, mChgCgFlag) == 620 &&
              offsetof(CSCF_Tran_RS, mChgCdAddr) == 624 && offsetof(CSCF_Tran_RS, mChgToAddr) == 816 &&
              offsetof(CSCF_Tran_RS, mChgCgAddr) == 1008 && offsetof(CSCF_Tran_RS, mTrcJob) == 1200 &&
              offsetof(CSCF_Tran_RS, mIncAddr) == 1216 && offsetof(CSCF_Tran_RS, mOgtAddr) == 1360 &&
              offsetof(CSCF_Tran_RS, mTrfAddr) == 1504 && offsetof(CSCF_Tran_RS, mSCapaPriority) == 1648 &&
              offsetof(CSCF_Tran_RS, mExistPSI) == 1652 && offsetof(CSCF_Tran_RS, mApplicationServerInfo) == 1656 &&
              offsetof(CSCF_Tran_RS, mServiceInfo) == 1720 && offsetof(CSCF_Tran_RS, mNeedToReport_mIncAddr) == 1784 &&
              offsetof(CSCF_Tran_RS, mNeedToReport_mOgtAddr) == 1788 &&
              offsetof(CSCF_Tran_RS, mPAssertedIDChgFlag) == 1792 && offsetof(CSCF_Tran_RS, mPAssertedID) == 1796 &&
              offsetof(CSCF_Tran_RS, mCIC) == 1988 && offsetof(CSCF_Tran_RS, mFailCode) == 2020 &&
              offsetof(CSCF_Tran_RS, mQ850Cause) == 2024 && offsetof(CSCF_Tran_RS, mSipStatusCode) == 2028 &&
              offsetof(CSCF_Tran_RS, mFailStr) == 2032 && offsetof(CSCF_Tran_RS, mAnnID) == 2160);

// Body of CSCF_rqDomSts, both ways between the call model and NRSH.
struct CSCF_TcpDomSts_RQ {
    xui64           mTR_IDX; // chosen by the asking side, echoed in the answer
    B_ipVer         mIPVer;
    xc8             mIP[64];
    xui16           mPort;
    xui8            mPad0[2];
    B_chgDomStsType mSts;
    IpcAddrID       mSysIpcAddr;
};
static_assert(sizeof(CSCF_TcpDomSts_RQ) == 88);
static_assert(offsetof(CSCF_TcpDomSts_RQ, mIPVer) == 8 && offsetof(CSCF_TcpDomSts_RQ, mIP) == 12 &&
              offsetof(CSCF_TcpDomSts_RQ, mPort) == 76 && offsetof(CSCF_TcpDomSts_RQ, mSts) == 80 &&
              offsetof(CSCF_TcpDomSts_RQ, mSysIpcAddr) == 84);

// Body of CSCF_rsDomSts.
struct CSCF_TcpDomSts_RS {
    xui64           mTR_IDX;
    B_ipVer         mIPVer;
    xc8             mIP[64];
    xui16           mPort;
    xui8            mPad0[2];
    Boolean         mResult;
    B_chgDomStsType mSts;
    IpcAddrID       mSysIpcAddr;
    xui8            mPad1[4];
};
static_assert(sizeof(CSCF_TcpDomSts_RS) == 96);
static_assert(offsetof(CSCF_TcpDomSts_RS, mPort) == 76 && offsetof(CSCF_TcpDomSts_RS, mResult) == 80 &&
              offsetof(CSCF_TcpDomSts_RS, mSts) == 84 && offsetof(CSCF_TcpDomSts_RS, mSysIpcAddr) == 88);

// Body length a message id of this family must have; 0 and a MIN line for
// any other id (CSCF_rsDomainTran too: it has no fixed body).
xui32 bcmUtilGetNrcMsgLen(xui32 msgId);
// Every text field of a received routing answer ended within its array
// (its last byte zeroed): the one place its readers rely on.
void bcmUtilEndNrcTexts(CSCF_Tran_RS* pRS);
// "TODO" for every message.
const xc8* STR_NrcMsg(xui32 msgId, const void* body);

// Debug dumps of the bodies, for DEB1 lines (a failed routing answer at
// MIN). Each writes a static buffer of its own: not reentrant; call them
// only inside the log macro's arguments. Counts of a received body are
// printed as they came, entries only up to the array's size.
const xc8* STR_CSCF_Tran_RQ(const CSCF_Tran_RQ* pRQ);
const xc8* STR_CSCF_Tran_RS(const CSCF_Tran_RS* pRS);
const xc8* STR_CSCF_TcpDomSts_RQ(const CSCF_TcpDomSts_RQ* pRQ);
const xc8* STR_CSCF_TcpDomSts_RS(const CSCF_TcpDomSts_RS* pRS);
// Enumerator names; "" for other values.
const xc8* STR_B_todoNrc(B_todoNrc b);
const xc8* STR_B_chgDomStsType(B_chgDomStsType b);
