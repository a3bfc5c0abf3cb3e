// The request-driven libraries of the OAM agent: each hands the requests of
// its collector module to the application behind small local ids and turns
// the application's answers into response messages. One frame, one row of
// values per library.
#pragma once

#include "BASE/Gen/GenArray.h"
#include "CFS/OAMA/Al/Al/AlType.h"

// The encoded response information travels after the 24-byte header and
// the 32-byte response head in a pack of at most 64960 bytes of messages.
constexpr xui32 AL_LIB_RES_ROOM = 64904;

struct AlReqIdInfo {
    xui32 mReqId; // the collector's request id
};

template <class Row>
class AlReqLib {
public:
    using IdInfo = AlReqIdInfo;
    using IdList = GenArray<AlReqIdInfo>;

    BkWorld*     mBk;
    Boolean      mIsValid;
    AlNtfyCbInfo mCbInfo;
    OaMsgFmt*    mComMsg; // not owned
    IdList*      mIdList;
    OalReq*      mReq;    // the one request record, zeroed before every decode

    AlReqLib(BkWorld* pBk, AlNotifyCb ntfyCb, AlUserPtr userPtr, OaMsgFmt* pComMsg, OaRtn* pRetCode);
    ~AlReqLib();
    AlReqLib(const AlReqLib&) = delete;
    AlReqLib& operator=(const AlReqLib&) = delete;

    // The message may lie unaligned inside a received pack.
    OaRtn   mRecvMsg(AlDmId* pDmId, OaMsgFmt* pMsg);
    OaRtn   mReport(OalRes* pResInfo, OalPriLvl priLvl);
    OaRtn   mSetId(xui32 reqId, xui32* pGetId);
    IdInfo* mGetId(xui32 id);
    OaRtn   mClearId(xui32 id);
};

template <class Row>
OaRtn alReqLibInit(BkWorld* pBk, AlNotifyCb ntfyCb, AlUserPtr userPtr, OaMsgFmt* pMsg, AlReqLib<Row>** ppNewEntity);
template <class Row>
OaRtn alReqLibTerm(AlReqLib<Row>* pEntity);
template <class Row>
OaRtn alReqLibRecvMsg(AlReqLib<Row>* pEntity, AlDmId* pDmId, OaMsgFmt* pMsg);
template <class Row>
OaRtn alReqLibReport(AlReqLib<Row>* pEntity, OalRes* pResInfo, OalPriLvl priLvl);

// The rows.
struct AlTstRow;
struct AlCfgRow;
struct AlRscRow;
struct AlTrcRow;
struct AlMsrRow; // the measurement library, AlMsr.h

using AlTst = AlReqLib<AlTstRow>;
using AlCfg = AlReqLib<AlCfgRow>;
using AlRsc = AlReqLib<AlRscRow>;
using AlTrc = AlReqLib<AlTrcRow>;
using AlTstIdInfo = AlReqIdInfo;
using AlCfgIdInfo = AlReqIdInfo;
using AlRscIdInfo = AlReqIdInfo;
using AlTrcIdInfo = AlReqIdInfo;
using AlTstIdList = GenArray<AlReqIdInfo>;
using AlCfgIdList = GenArray<AlReqIdInfo>;
using AlRscIdList = GenArray<AlReqIdInfo>;
using AlTrcIdList = GenArray<AlReqIdInfo>;

OaRtn alTstInit(BkWorld* pBk, AlNotifyCb ntfyCb, AlUserPtr userPtr, OaMsgFmt* pMsg, AlTst** ppNewEntity);
OaRtn alTstTerm(AlTst* pEntity);
OaRtn alTstRecvMsg(AlTst* pEntity, AlDmId* pDmId, OaMsgFmt* pMsg);
OaRtn alTstReport(AlTst* pEntity, OalRes* pResInfo, OalPriLvl priLvl);

OaRtn alCfgInit(BkWorld* pBk, AlNotifyCb ntfyCb, AlUserPtr userPtr, OaMsgFmt* pMsg, AlCfg** ppNewEntity);
OaRtn alCfgTerm(AlCfg* pEntity);
OaRtn alCfgRecvMsg(AlCfg* pEntity, AlDmId* pDmId, OaMsgFmt* pMsg);
OaRtn alCfgReport(AlCfg* pEntity, OalRes* pResInfo, OalPriLvl priLvl);

OaRtn alRscInit(BkWorld* pBk, AlNotifyCb ntfyCb, AlUserPtr userPtr, OaMsgFmt* pMsg, AlRsc** ppNewEntity);
OaRtn alRscTerm(AlRsc* pEntity);
OaRtn alRscRecvMsg(AlRsc* pEntity, AlDmId* pDmId, OaMsgFmt* pMsg);
OaRtn alRscReport(AlRsc* pEntity, OalRes* pResInfo, OalPriLvl priLvl);

// Protocol reports answer no request: they neither need nor free an id.
OaRtn alTrcInit(BkWorld* pBk, AlNotifyCb ntfyCb, AlUserPtr userPtr, OaMsgFmt* pMsg, AlTrc** ppNewEntity);
OaRtn alTrcTerm(AlTrc* pEntity);
OaRtn alTrcRecvMsg(AlTrc* pEntity, AlDmId* pDmId, OaMsgFmt* pMsg);
OaRtn alTrcReport(AlTrc* pEntity, OalRes* pResInfo, OalPriLvl priLvl);
