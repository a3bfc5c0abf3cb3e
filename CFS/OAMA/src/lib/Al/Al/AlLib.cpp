/*
 * Turns request messages into decoded requests for the application, and the application's results
 * into response messages, for five libraries that share one template. A row struct supplies what
 * differs between them: ids, log names, the union members and whether a result needs a request. On
 * the way in, mRecvMsg decodes into the one mReq, swaps the sender's id for a local one from
 * mIdList and calls the callback. On the way out, mReport looks the local id up again, builds the
 * response in the shared mComMsg and passes it to the same callback for sending. The plain
 * functions below each template instance check for null entities and arguments first.
 */
#include "CFS/OAMA/Al/Al/AlLib.h"

#include <cstring>
#include <new>

#include "BASE/Util/ULog.h"
#include "CFS/OAMA/ACom/OaUtil.h"
#include "CFS/OAMA/Al/Al/AlMsg.h"
#include "CFS/OAMA/Al/Al/AlMsr.h"

// --- The rows -------------------------------------------------------------------------

struct AlTstRow {
    // Passed as the first callback argument. AlMgDsb::sLibNtfyCb uses it to index mLibMnt, so it
    // must match the slot under which the manager holds this library.
    static constexpr OalLib      kLib = oalLib_Test;
    // mReport writes this as the source module of a response, and kAm as the destination module.
    static constexpr OaModId     kOwn = oaModIdAlTst;
    static constexpr OaModId     kAm = oaModIdAmTst;
    static constexpr const char* kSrc = "AlTstMain";
    // The names from here to kReport go into log lines only; no decision hangs on them.
    static constexpr const char* kClass = "AlTst";
    static constexpr const char* kDtor = "~AlTst";
    static constexpr const char* kInit = "alTstInit";
    static constexpr const char* kTerm = "alTstTerm";
    static constexpr const char* kRecv = "alTstRecvMsg";
    static constexpr const char* kReport = "alTstReport";
    // The typed pointer into the request union that alMsgDecode fills. It must belong to the same
    // library as kLib, because the application gets the whole OalReq and has just the library type
    // to choose the member by.
    static OalTestReqInfo*       req(OalReq* r) { return &r->u.mTestReqInfo; }
    static OalTestResInfo*       res(OalRes* r) { return &r->u.mTestResInfo; }
    // False means that a result must carry the id of an open request; mReport refuses it
    // otherwise.
    static bool                  unbound(const OalRes*) { return false; }
};

struct AlCfgRow {
    static constexpr OalLib      kLib = oalLib_Conf;
    static constexpr OaModId     kOwn = oaModIdAlCfg;
    static constexpr OaModId     kAm = oaModIdAmCfg;
    static constexpr const char* kSrc = "AlCfgMain";
    static constexpr const char* kClass = "AlCfg";
    static constexpr const char* kDtor = "~AlCfg";
    static constexpr const char* kInit = "alCfgInit";
    static constexpr const char* kTerm = "alCfgTerm";
    static constexpr const char* kRecv = "alCfgRecvMsg";
    static constexpr const char* kReport = "alCfgReport";
    static OalConfReqInfo*       req(OalReq* r) { return &r->u.mConfReqInfo; }
    static OalConfResInfo*       res(OalRes* r) { return &r->u.mConfResInfo; }
    static bool                  unbound(const OalRes*) { return false; }
};

struct AlRscRow {
    static constexpr OalLib      kLib = oalLib_Rscmt;
    static constexpr OaModId     kOwn = oaModIdAlRscmt;
    static constexpr OaModId     kAm = oaModIdAmRscmt;
    static constexpr const char* kSrc = "AlRscMain";
    static constexpr const char* kClass = "AlRsc";
    static constexpr const char* kDtor = "~AlRsc";
    static constexpr const char* kInit = "alRscInit";
    static constexpr const char* kTerm = "alRscTerm";
    static constexpr const char* kRecv = "alRscRecvMsg";
    static constexpr const char* kReport = "alRscReport";
    static OalRscmtReqInfo*      req(OalReq* r) { return &r->u.mRscmtReqInfo; }
    static OalRscmtResInfo*      res(OalRes* r) { return &r->u.mRscmtResInfo; }
    static bool                  unbound(const OalRes*) { return false; }
};

// The one row whose results can come without a request, which is why mReport asks the row before
// it looks up an id.
struct AlTrcRow {
    static constexpr OalLib      kLib = oalLib_Trace;
    static constexpr OaModId     kOwn = oaModIdAlTrc;
    static constexpr OaModId     kAm = oaModIdAmTrc;
    static constexpr const char* kSrc = "AlTrcMain";
    static constexpr const char* kClass = "AlTrc";
    static constexpr const char* kDtor = "~AlTrc";
    static constexpr const char* kInit = "alTrcInit";
    static constexpr const char* kTerm = "alTrcTerm";
    static constexpr const char* kRecv = "alTrcRecvMsg";
    static constexpr const char* kReport = "alTrcReport";
    static OalTraceReqInfo*      req(OalReq* r) { return &r->u.mTraceReqInfo; }
    static OalTraceResInfo*      res(OalRes* r) { return &r->u.mTraceResInfo; }
    // A protocol report answers no request.
    static bool unbound(const OalRes* r) { return r->u.mTraceResInfo.mTraceChoice == OalTraceResChoice_Protocol; }
};

// Used for receiving and reporting as in the other rows; the start of this library takes extra
// arguments and has its own case in alMgInitLib.
struct AlMsrRow {
    static constexpr OalLib      kLib = oalLib_Msrmt;
    static constexpr OaModId     kOwn = oaModIdAlMsrmt;
    static constexpr OaModId     kAm = oaModIdAmMsrmt;
    static constexpr const char* kSrc = "AlMsrMain";
    static constexpr const char* kClass = "AlMsr";
    static constexpr const char* kDtor = "~AlMsr";
    static constexpr const char* kInit = "alMsrInit";
    static constexpr const char* kTerm = "alMsrTerm";
    static constexpr const char* kRecv = "alMsrRecvMsg";
    static constexpr const char* kReport = "alMsrReport";
    static OalMsrmtReqInfo*      req(OalReq* r) { return &r->u.mMsrmtReqInfo; }
    static OalMsrmtResInfo*      res(OalRes* r) { return &r->u.mMsrmtResInfo; }
    static bool                  unbound(const OalRes*) { return false; }
};

// Both macros name Row::kSrc, so they compile only inside a template that has a Row parameter.
// Early returns skip LIB_END, so a BEGIN without an END in the log marks such an exit.
#define LIB_BEGIN(name) ULOG(LOG_DEB1, MOD_LIBOAMA, Row::kSrc, "<BEGIN> %s()", name)
#define LIB_END(name) ULOG(LOG_DEB1, MOD_LIBOAMA, Row::kSrc, "<END> %s()", name)

// --- The frame --------------------------------------------------------------------------

template <class Row>
AlReqLib<Row>::AlReqLib(BkWorld* pBk, AlNotifyCb ntfyCb, AlUserPtr userPtr, OaMsgFmt* pComMsg, OaRtn* pRetCode)
    : mBk(nullptr), mIsValid(uFalse), mCbInfo(), mComMsg(nullptr), mIdList(nullptr), mReq(nullptr)
{
    // A constructor can't return a code, so the outcome goes to *pRetCode and to mIsValid. The
    // caller must test mIsValid before using the object.
    LIB_BEGIN(Row::kClass);
    OaRtn r = oaRtnSuccess;
    if (pBk == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, Row::kSrc, "invalid parameter(pBk=null)");
        r = oaRtnInvalidParm;
    } else if (ntfyCb == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, Row::kSrc, "invalid parameter(ntfyCb=null)");
        r = oaRtnInvalidParm;
    } else if (pComMsg == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, Row::kSrc, "invalid parameter(pComMsg=null)");
        r = oaRtnInvalidParm;
    } else {
        mIdList = new (std::nothrow) IdList(20, 5);
        mReq = new (std::nothrow) OalReq;
        // Both allocations use nothrow and give null on failure, while IdList reports trouble of
        // its own through mIsValid. Whatever was allocated stays in its member, and the destructor
        // frees it when alReqLibInit deletes the invalid object.
        if (mIdList == nullptr || mIdList->mIsValid != uTrue || mReq == nullptr) {
            ULOG(LOG_MIN, MOD_LIBOAMA, Row::kSrc, "create IdList fail");
            r = oaRtnAllocErr;
        } else {
            // The caller's values are taken over only once everything has been allocated, with
            // mIsValid last, so a valid object has all its members set.
            mBk = pBk;
            mCbInfo.mCb = ntfyCb;
            mCbInfo.mUserPtr = userPtr;
            mComMsg = pComMsg;
            mIsValid = uTrue;
        }
    }
    // The result pointer is optional; mIsValid tells success or failure without it.
    if (pRetCode != nullptr)
        *pRetCode = r;
    LIB_END(Row::kClass);
}

// Frees just the id list and the request buffer, which the constructor allocated. mBk and mComMsg
// belong to the caller. After a failed construction the pointers may be null, and delete accepts
// that.
template <class Row>
AlReqLib<Row>::~AlReqLib()
{
    LIB_BEGIN(Row::kDtor);
    delete mIdList;
    delete mReq;
    LIB_END(Row::kDtor);
}

// Checks the type, decodes the information part, takes a local id and only then calls the
// application. Each step returns on failure, so the callback sees complete requests only. The code
// the callback returns becomes the result.
template <class Row>
OaRtn AlReqLib<Row>::mRecvMsg(AlDmId* pDmId, OaMsgFmt* pMsg)
{
    LIB_BEGIN("mRecvMsg");
    (void)pDmId;
    // Messages in a pack follow each other by byte length, so pMsg may be unaligned. Fields are
    // therefore read by offset through oaMsgGetU32 and not through the struct.
    const xuc8* m = reinterpret_cast<const xuc8*>(pMsg);
    xui32       type = oaMsgGetU32(m, offsetof(OaMsgHeader, mType));
    if (type != oaMsgTypeRequest) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, Row::kSrc, "invalid msgtype(%s)", oaUtilMsgType2Str((OaMsgType)type));
        return oaRtnInvalidParm;
    }
    // The test below compares the body with the head first, so that body - kHead can't wrap
    // around. With a body of kHead + 10 bytes, a len of 10 is accepted and 11 is refused; a body
    // shorter than the head is refused whatever len says.
    constexpr xui32 kHead = sizeof(OaMsgBdAmReq);
    xui32           body = oaMsgGetU32(m, offsetof(OaMsgHeader, mBodySize));
    xui32           len = oaMsgGetU32(m, OA_MSG_HEADER_SIZE + offsetof(OaMsgBdAmReq, mRptFmt.mLen));
    OaRtn           r;
    // The information must lie inside the body; it starts right after the
    // head, wherever the pointer word says.
    if (body < kHead || len > body - kHead) {
        r = oaRtnNotEnoughtMemory;
    } else {
        // mReq is reused for every request. Clearing it keeps values of the previous request out
        // of fields that the decoder leaves alone.
        memset(mReq, 0, sizeof(*mReq));
        r = alMsgDecode(const_cast<xuc8*>(m) + OA_MSG_HEADER_SIZE + kHead, len, Row::req(mReq));
    }
    if (r != oaRtnSuccess) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, Row::kSrc, "decode fail(%s)", oaUtilOaRtn2Str(r));
        return r;
    }
    // The id is taken after decoding, so a message that can't be decoded uses up no entry in the
    // list.
    xui32 local = 0;
    r = mSetId(oaMsgGetU32(m, OA_MSG_HEADER_SIZE + offsetof(OaMsgBdAmReq, mId)), &local);
    if (r != oaRtnSuccess) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, Row::kSrc, "set id fail(%s)", oaUtilOaRtn2Str(r));
        return oaRtnFail;
    }
    // The application gets the local id, not the sender's, and must put this value into
    // OalRes::mId when it reports. The sender's id stays in the list entry.
    mReq->mId = local;
    mReq->mReserved = oaMsgGetU32(m, OA_MSG_HEADER_SIZE + offsetof(OaMsgBdAmReq, mReserved));
    // The parameter points at the shared mReq, which the next request overwrites. The callback has
    // to use or copy the contents before it returns.
    AlNtfyParm p;
    p.mReqRpt = mReq;
    r = mCbInfo.mCb(Row::kLib, alNtfyReqRpt, &p, mCbInfo.mUserPtr);
    LIB_END("mRecvMsg");
    return r;
}

// Looks up the request, encodes the payload, writes header and head around it and hands the
// message to the callback. With sLibNtfyCb as the callback, alNtfySndMgMsg leads to the transport
// and not to the application.
template <class Row>
OaRtn AlReqLib<Row>::mReport(OalRes* pResInfo, OalPriLvl priLvl)
{
    LIB_BEGIN("mReport");
    if (pResInfo == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, Row::kSrc, "pResInfo is null");
        return oaRtnFail;
    }
    // For an unbound result the id is never looked up, info stays null and the response goes out
    // with id 0.
    bool    unbound = Row::unbound(pResInfo);
    IdInfo* info = nullptr;
    // An unknown id is refused here, before anything is written to the shared message.
    if (!unbound && (info = mGetId(pResInfo->mId)) == nullptr)
        return oaRtnInvalidParm;
    // The manager gives the same message buffer to all its libraries, so a report must be handed
    // over completely before the next one is built.
    OaMsgFmt* m = mComMsg;
    // Goes in as the room for the payload and comes back as the encoded length, which the size
    // fields below use.
    xui32     len = AL_LIB_RES_ROOM;
    // The payload goes straight to its final place behind the response head, so it needs no second
    // copy. The head is filled in afterwards, once the length is known.
    OaRtn     r = alMsgEncode(Row::res(pResInfo), m->mBody.mBuff + sizeof(OaMsgBdAmRes), &len);
    if (r != oaRtnSuccess) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, Row::kSrc, "encode fail(%s)", oaUtilOaRtn2Str(r));
        return r;
    }
    ULOG(LOG_DEB2, MOD_LIBOAMA, Row::kSrc, "msgHeader");
    m->mHeader.mType = oaMsgTypeResponse;
    m->mHeader.mDstId.mMod = Row::kAm;
    m->mHeader.mSrcId.mMod = Row::kOwn;
    // The body covers the head and the payload: for a payload of 100 bytes it is
    // sizeof(OaMsgBdAmRes) + 100. The message header isn't counted, which matches how
    // AlMgDsb::mRecvMsg adds it on the receiving side.
    m->mHeader.mBodySize = (xui32)sizeof(OaMsgBdAmRes) + len;
    ULOG(LOG_DEB2, MOD_LIBOAMA, Row::kSrc, "msgBody");
    // The gap and the pointer word go out as zero, not as stale bytes.
    memset(&m->mBody.mAmRes, 0, sizeof(OaMsgBdAmRes));
    // Translates back to the sender's id. If request 7001 got local id 3, the application reports
    // with mId 3 and the response carries 7001.
    m->mBody.mAmRes.mId = info != nullptr ? info->mReqId : 0;
    m->mBody.mAmRes.mReserved = pResInfo->mReserved;
    m->mBody.mAmRes.mIsLast = pResInfo->mIsLast;
    m->mBody.mAmRes.mRptFmt.mLen = len;
    ULOG(LOG_DEB2, MOD_LIBOAMA, Row::kSrc, "callback");
    AlNtfyParm p;
    p.mSndMgMsg.mMsg = m;
    p.mSndMgMsg.mPriLvl = priLvl;
    r = mCbInfo.mCb(Row::kLib, alNtfySndMgMsg, &p, mCbInfo.mUserPtr);
    // The id is freed after the callback, and whatever the callback returned. Results that aren't
    // the last keep it, so one request can have several responses; after the last one a further
    // report with this id finds no entry.
    if (!unbound && pResInfo->mIsLast == uTrue)
        mClearId(pResInfo->mId);
    LIB_END("mReport");
    return r;
}

// Takes an entry from the list and remembers the sender's id in it. The index of the entry becomes
// the local id. When the list gives no entry, *pGetId stays untouched.
template <class Row>
OaRtn AlReqLib<Row>::mSetId(xui32 reqId, xui32* pGetId)
{
    LIB_BEGIN("mSetId");
    xui32   idx = 0;
    IdInfo* e = mIdList->mPreSet(&idx);
    if (e == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, Row::kSrc, "get id fail");
        return oaRtnFail;
    }
    e->mReqId = reqId;
    *pGetId = idx;
    LIB_END("mSetId");
    return oaRtnSuccess;
}

// Returns the list entry itself, not a copy, or null when the id isn't in use.
template <class Row>
typename AlReqLib<Row>::IdInfo* AlReqLib<Row>::mGetId(xui32 id)
{
    LIB_BEGIN("mGetId");
    IdInfo* e = nullptr;
    if (mIdList->mFind(id, &e) != uTrue) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, Row::kSrc, "invalid id(%d)", (int)id);
        return nullptr;
    }
    LIB_END("mGetId");
    return e;
}

// Gives the entry back to the list. mReport ignores the result, since by then the response has
// already been handed over.
template <class Row>
OaRtn AlReqLib<Row>::mClearId(xui32 id)
{
    LIB_BEGIN("mClearId");
    OaRtn r = mIdList->mReset(id) == uTrue ? oaRtnSuccess : oaRtnFail;
    LIB_END("mClearId");
    return r;
}

// Creates and checks the library object. *ppNewEntity is written only on success, so the caller's
// pointer keeps its old value on failure.
template <class Row>
OaRtn alReqLibInit(BkWorld* pBk, AlNotifyCb ntfyCb, AlUserPtr userPtr, OaMsgFmt* pMsg, AlReqLib<Row>** ppNewEntity)
{
    LIB_BEGIN(Row::kInit);
    if (ppNewEntity == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, Row::kSrc, "invalid parameter(ppNewEntity=null)");
        return oaRtnInvalidParm;
    }
    // Preset for the case that new returns null: the constructor then never runs, and the log line
    // below still shows a fitting code.
    OaRtn          r = oaRtnAllocErr;
    AlReqLib<Row>* lib = new (std::nothrow) AlReqLib<Row>(pBk, ntfyCb, userPtr, pMsg, &r);
    if (lib == nullptr || lib->mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_LIBOAMA, Row::kSrc, "create %s fail(%s)", Row::kClass, oaUtilOaRtn2Str(r));
        delete lib;
        // The caller gets the allocation error for every cause, even a null argument; the exact
        // code is only in the log.
        return oaRtnAllocErr;
    }
    *ppNewEntity = lib;
    LIB_END(Row::kInit);
    return oaRtnSuccess;
}

// The caller's pointer is invalid after a successful return, so alMgTermLib sets the holder's
// entity to null afterwards.
template <class Row>
OaRtn alReqLibTerm(AlReqLib<Row>* pEntity)
{
    LIB_BEGIN(Row::kTerm);
    if (pEntity == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, Row::kSrc, "invalid parameter(pEntity=null)");
        return oaRtnInvalidParm;
    }
    delete pEntity;
    LIB_END(Row::kTerm);
    return oaRtnSuccess;
}

// Null checks in front of the member call. A library that was never started has a null entity in
// its holder and is turned away here.
template <class Row>
OaRtn alReqLibRecvMsg(AlReqLib<Row>* pEntity, AlDmId* pDmId, OaMsgFmt* pMsg)
{
    LIB_BEGIN(Row::kRecv);
    // Picks the name of the first null argument, in parameter order; null means that all are
    // present.
    const char* bad = pEntity == nullptr ? "pEntity" : pDmId == nullptr ? "pDmId" : pMsg == nullptr ? "pMsg" : nullptr;
    if (bad != nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, Row::kSrc, "invalid parameter(%s=null)", bad);
        return oaRtnInvalidParm;
    }
    OaRtn r = pEntity->mRecvMsg(pDmId, pMsg);
    LIB_END(Row::kRecv);
    return r;
}

// Checks the entity before the member function is called through it. An unknown id is found later,
// in mReport.
template <class Row>
OaRtn alReqLibReport(AlReqLib<Row>* pEntity, OalRes* pResInfo, OalPriLvl priLvl)
{
    LIB_BEGIN(Row::kReport);
    const char* bad = pEntity == nullptr ? "pEntity" : pResInfo == nullptr ? "pResInfo" : nullptr;
    if (bad != nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, Row::kSrc, "invalid parameter(%s=null)", bad);
        return oaRtnInvalidParm;
    }
    OaRtn r = pEntity->mReport(pResInfo, priLvl);
    LIB_END(Row::kReport);
    return r;
}

// The member functions are defined in this source file, so each library needs an explicit instance
// here for other files to link against.
template class AlReqLib<AlTstRow>;

// Has the signature that startLib expects of an init function, as do the Cfg, Rsc and Trc
// versions. A changed parameter list has to change in all four and in startLib.
OaRtn alTstInit(BkWorld* pBk, AlNotifyCb ntfyCb, AlUserPtr userPtr, OaMsgFmt* pMsg, AlTst** ppNewEntity)
{
    return alReqLibInit<AlTstRow>(pBk, ntfyCb, userPtr, pMsg, ppNewEntity);
}

OaRtn alTstTerm(AlTst* pEntity)
{
    return alReqLibTerm<AlTstRow>(pEntity);
}

OaRtn alTstRecvMsg(AlTst* pEntity, AlDmId* pDmId, OaMsgFmt* pMsg)
{
    return alReqLibRecvMsg<AlTstRow>(pEntity, pDmId, pMsg);
}

OaRtn alTstReport(AlTst* pEntity, OalRes* pResInfo, OalPriLvl priLvl)
{
    return alReqLibReport<AlTstRow>(pEntity, pResInfo, priLvl);
}

template class AlReqLib<AlCfgRow>;

OaRtn alCfgInit(BkWorld* pBk, AlNotifyCb ntfyCb, AlUserPtr userPtr, OaMsgFmt* pMsg, AlCfg** ppNewEntity)
{
    return alReqLibInit<AlCfgRow>(pBk, ntfyCb, userPtr, pMsg, ppNewEntity);
}

OaRtn alCfgTerm(AlCfg* pEntity)
{
    return alReqLibTerm<AlCfgRow>(pEntity);
}

OaRtn alCfgRecvMsg(AlCfg* pEntity, AlDmId* pDmId, OaMsgFmt* pMsg)
{
    return alReqLibRecvMsg<AlCfgRow>(pEntity, pDmId, pMsg);
}

OaRtn alCfgReport(AlCfg* pEntity, OalRes* pResInfo, OalPriLvl priLvl)
{
    return alReqLibReport<AlCfgRow>(pEntity, pResInfo, priLvl);
}

template class AlReqLib<AlRscRow>;

OaRtn alRscInit(BkWorld* pBk, AlNotifyCb ntfyCb, AlUserPtr userPtr, OaMsgFmt* pMsg, AlRsc** ppNewEntity)
{
    return alReqLibInit<AlRscRow>(pBk, ntfyCb, userPtr, pMsg, ppNewEntity);
}

OaRtn alRscTerm(AlRsc* pEntity)
{
    return alReqLibTerm<AlRscRow>(pEntity);
}

OaRtn alRscRecvMsg(AlRsc* pEntity, AlDmId* pDmId, OaMsgFmt* pMsg)
{
    return alReqLibRecvMsg<AlRscRow>(pEntity, pDmId, pMsg);
}

OaRtn alRscReport(AlRsc* pEntity, OalRes* pResInfo, OalPriLvl priLvl)
{
    return alReqLibReport<AlRscRow>(pEntity, pResInfo, priLvl);
}

template class AlReqLib<AlTrcRow>;

OaRtn alTrcInit(BkWorld* pBk, AlNotifyCb ntfyCb, AlUserPtr userPtr, OaMsgFmt* pMsg, AlTrc** ppNewEntity)
{
    return alReqLibInit<AlTrcRow>(pBk, ntfyCb, userPtr, pMsg, ppNewEntity);
}

OaRtn alTrcTerm(AlTrc* pEntity)
{
    return alReqLibTerm<AlTrcRow>(pEntity);
}

OaRtn alTrcRecvMsg(AlTrc* pEntity, AlDmId* pDmId, OaMsgFmt* pMsg)
{
    return alReqLibRecvMsg<AlTrcRow>(pEntity, pDmId, pMsg);
}

// A protocol result passes whatever its mId holds; the other trace results need an open request.
OaRtn alTrcReport(AlTrc* pEntity, OalRes* pResInfo, OalPriLvl priLvl)
{
    return alReqLibReport<AlTrcRow>(pEntity, pResInfo, priLvl);
}

// The measurement library's own start, end and tables are in AlMsr.cpp.
template class AlReqLib<AlMsrRow>;

OaRtn alMsrRecvMsg(AlMsr* pEntity, AlDmId* pDmId, OaMsgFmt* pMsg)
{
    return alReqLibRecvMsg<AlMsrRow>(pEntity, pDmId, pMsg);
}

// AlMsr* must convert to AlReqLib<AlMsrRow>*. The row is named explicitly, so the compiler doesn't
// have to deduce it from the pointer.
OaRtn alMsrReport(AlMsr* pEntity, OalRes* pResInfo, OalPriLvl priLvl)
{
    return alReqLibReport<AlMsrRow>(pEntity, pResInfo, priLvl);
}
