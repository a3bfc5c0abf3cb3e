/*
 * Runs the register and unregister exchange for one library and tracks its registration and
 * service state. Connection events enter through mRecvConnSt, which sends a request or resets the
 * state; answers and service messages come back through mRecvMsg. mProcSt names the outstanding
 * request and gates both directions: a new request needs it idle, and an answer has to match it. A
 * one-shot timer is started with each request and reports an idle registration when no answer
 * arrives. Results of answers, timeouts and service messages reach the application through
 * mAppNtfy.
 */
#include "CFS/OAMA/Al/Al/AlMgReg.h"

#include <cstring>

#include "BASE/Util/ULog.h"
#include "CFS/OAMA/ACom/OaUtil.h"
#include "CFS/OAMA/Al/Al/AlMgTrs.h"
#include "CFS/OAMA/Al/Al/AlUtil.h"

namespace {

constexpr const char* kSrc = "AlMgReg";

#define REG_BEGIN(name) ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s()", name)
#define REG_END(name) ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s()", name)

} // namespace

// A null pLibMnt leaves mIsValid false and mLibMnt null. Requests and notifications read mLibMnt
// without checking it, so the object is usable only when mIsValid is true. pRetCode is optional.
AlMgReg::AlMgReg(AlMgLib* pLibMnt, OaRtn* pRetCode)
    : mIsValid(uFalse), mLibMnt(nullptr), mProcSt(alRegProcStIdle), mRegSt(alRegStIdle), mSvcSt(alSvcStOut),
      mTimer()
{
    REG_BEGIN("AlMgReg");
    OaRtn r = oaRtnSuccess;
    if (pLibMnt == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pLibMnt=null)");
        r = oaRtnInvalidParm;
    } else {
        ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "- pLibMnt:%p", (void*)pLibMnt);
        mLibMnt = pLibMnt;
        mIsValid = uTrue;
    }
    if (pRetCode != nullptr)
        *pRetCode = r;
    REG_END("AlMgReg");
}

// A running timer goes with a non-idle mProcSt, because sRequest sets both and sAnswer and
// mDisconnect clear both. Testing mProcSt is therefore enough to cancel a timer whose callback
// would otherwise reach a destroyed object.
AlMgReg::~AlMgReg()
{
    REG_BEGIN("~AlMgReg");
    if (mProcSt != alRegProcStIdle) {
        ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "lib(%s): mProcSt(%s)", sLib(), alUtilRegProcSt2Str(mProcSt));
        mDisconnect();
    }
    REG_END("~AlMgReg");
}

const xc8* AlMgReg::sLib() const
{
    return mLibMnt != nullptr ? alUtilLibType2Str(mLibMnt->mType) : "null";
}

// Unregistering is tied to alConnStDisconnecting, while alConnStDisconnected resets local state
// without sending. A disconnecting event during a pending registration returns oaRtnInvalidState,
// since sRequest accepts one request at a time.
OaRtn AlMgReg::mRecvConnSt(AlConnSt connSt)
{
    REG_BEGIN("mRecvConnSt");
    ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "lib(%s): connect-status(%s)", sLib(), alUtilConnectSt2Str(connSt));
    OaRtn r;
    switch (connSt) {
    case alConnStConnected: r = mReqRegister(); break;
    case alConnStDisconnecting: r = mReqUnregister(); break;
    case alConnStDisconnected: r = mDisconnect(); break;
    default:
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "lib(%s): invalid parameter(connSt:%d)", sLib(), (int)connSt);
        r = oaRtnInvalidParm;
        break;
    }
    REG_END("mRecvConnSt");
    return r;
}

OaRtn AlMgReg::sRequest(OaMsgType type, AlRegProcSt procSt)
{
    if (mProcSt != alRegProcStIdle) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "lib(%s): invalid mProcSt(%s)", sLib(), alUtilRegProcSt2Str(mProcSt));
        return oaRtnInvalidState;
    }
    AlMg*     mg = mLibMnt->mMg;
    // The request is built in the manager's single mComMsg, so its content holds only until the
    // next message is built there.
    OaMsgFmt* msg = mg->mTrsMnt != nullptr ? &mg->mTrsMnt->mComMsg : nullptr;
    OaRtn     r = alUtilMakeMsg(mg, type, mLibMnt->mType, oaModIdAmApp, msg);
    if (r != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "lib(%s): create msg fail", sLib());
        return r;
    }
    msg->mHeader.mBodySize = 0;
    r = mLibMnt->mTrsMnt->mSendMsg(msg, oalPriLvlMiddle);
    if (r != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "lib(%s): send msg fail", sLib());
        return r;
    }
    // State and timer change after the send has succeeded, so a failed build or send leaves
    // mProcSt idle and the caller can ask again.
    mSetProcSt(procSt);
    mSetTimer(uTrue);
    return oaRtnSuccess;
}

OaRtn AlMgReg::mReqRegister()
{
    REG_BEGIN("mReqRegister");
    OaRtn r = sRequest(oaMsgTypeAlRegister, alRegProcStReqReg);
    REG_END("mReqRegister");
    return r;
}

OaRtn AlMgReg::mReqUnregister()
{
    REG_BEGIN("mReqUnregister");
    OaRtn r = sRequest(oaMsgTypeAlUnregister, alRegProcStReqUnreg);
    REG_END("mReqUnregister");
    return r;
}

// Returns to the start state from any point of the exchange, so that the next connect can register
// afresh. It sends no message and does not notify the application.
OaRtn AlMgReg::mDisconnect()
{
    REG_BEGIN("mDisconnect");
    mSetTimer(uFalse);
    mSetProcSt(alRegProcStIdle);
    mSetRegSt(alRegStIdle);
    mSetSvcSt(alSvcStOut);
    REG_END("mDisconnect");
    return oaRtnSuccess;
}

// Reports whatever mRegSt holds now, so callers store the new state first.
void AlMgReg::sTellRegSt()
{
    AlNtfyParm p;
    p.mRegSt = mRegSt;
    AlMgDsb* dsb = mLibMnt->mMg->mDsbMnt;
    if (dsb != nullptr)
        dsb->mAppNtfy(mLibMnt->mType, alNtfyRegSt, &p);
}

// A body too short for its code counts as a failed answer.
OaRtn AlMgReg::sAnswer(OaMsgFmt* pMsg, AlRegProcSt procSt, AlRegSt okSt, const char* okText, const char* failText)
{
    // An answer of the other kind, such as an unregister answer while registering, is refused
    // before it can stop the timer or change mRegSt.
    if (mProcSt != procSt) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "lib(%s): invalid mProcSt(%s)", sLib(), alUtilRegProcSt2Str(mProcSt));
        return oaRtnInvalidState;
    }
    mSetTimer(uFalse);
    // Preset to failure: with a mBodySize of 0 to 3 the code is not read and mRegSt ends idle. The
    // method still returns oaRtnSuccess, because the answer itself was handled.
    xui32 code = oaMsgBdRetFail;
    if (oaMsgGetU32(pMsg, offsetof(OaMsgHeader, mBodySize)) >= 4)
        code = oaMsgGetU32(pMsg, OA_MSG_HEADER_SIZE);
    if (code == oaMsgBdRetSuccess) {
        ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, okText, sLib());
        mSetRegSt(okSt);
    } else {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, failText, sLib());
        mSetRegSt(alRegStIdle);
    }
    // The application is told while mProcSt still names the finished request, so a new request
    // made from inside that callback is refused by sRequest.
    sTellRegSt();
    mSetProcSt(alRegProcStIdle);
    return oaRtnSuccess;
}

OaRtn AlMgReg::mRecvMsg(OaMsgFmt* pMsg)
{
    REG_BEGIN("mRecvMsg");
    if (pMsg == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pMsg=null)");
        REG_END("mRecvMsg");
        return oaRtnInvalidParm;
    }
    xui32 type = oaMsgGetU32(pMsg, offsetof(OaMsgHeader, mType));
    ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "lib(%s): msgtype(%s)", sLib(), oaUtilMsgType2Str((OaMsgType)type));
    OaRtn r = oaRtnSuccess;
    switch (type) {
    case oaMsgTypeAlRegister:
        r = sAnswer(pMsg, alRegProcStReqReg, alRegStRegisterd, "lib(%s): success reg.", "lib(%s): fail reg.");
        break;
    case oaMsgTypeAlUnregister:
        r = sAnswer(pMsg, alRegProcStReqUnreg, alRegStUnregisterd, "lib(%s): success unreg.",
                    "lib(%s): fail unreg.");
        break;
    case oaMsgTypeAlService: {
        if (mRegSt != alRegStRegisterd) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "lib(%s): invalid mRegSt(%s)", sLib(), alUtilRegSt2Str(mRegSt));
            r = oaRtnInvalidState;
            break;
        }
        // A body too short for its code is an invalid code.
        xi64 code = -1;
        if (oaMsgGetU32(pMsg, offsetof(OaMsgHeader, mBodySize)) >= 4)
            code = oaMsgGetU32(pMsg, OA_MSG_HEADER_SIZE);
        // The 64-bit -1 is outside the range of an unsigned 32-bit code, so a short body cannot
        // pass as a real one. A rejected code leaves mSvcSt as it was, and r stays oaRtnSuccess.
        if (code != oaMsgBdSvcOut && code != oaMsgBdSvcIn) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "lib(%s): invalid service-code(%d)", sLib(), (int)code);
            break;
        }
        mSetSvcSt(code == oaMsgBdSvcIn ? alSvcStIn : alSvcStOut);
        AlNtfyParm p;
        p.mSvcSt = mSvcSt;
        if (mLibMnt->mMg->mDsbMnt != nullptr)
            mLibMnt->mMg->mDsbMnt->mAppNtfy(mLibMnt->mType, alNtfySvcSt, &p);
        break;
    }
    default:
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "lib(%s): invalid msgtype(%d)", sLib(), (int)type);
        r = oaRtnInvalidParm;
        break;
    }
    REG_END("mRecvMsg");
    return r;
}

void AlMgReg::mSetProcSt(AlRegProcSt st)
{
    mProcSt = st;
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "lib(%s): mProcSt(%s)", sLib(), alUtilRegProcSt2Str(st));
}

void AlMgReg::mSetRegSt(AlRegSt st)
{
    mRegSt = st;
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "lib(%s): mRegSt(%s)", sLib(), alUtilRegSt2Str(st));
}

void AlMgReg::mSetSvcSt(AlSvcSt st)
{
    mSvcSt = st;
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "lib(%s): mSvcSt(%s)", sLib(), alUtilSvcSt2Str(st));
}

// Cancels the recorded timer before starting a new one, so at most one is tracked. mEnabled
// becomes true only together with a non-zero mId, which keeps the pair fit for a later
// bkTTmCancel.
void AlMgReg::mSetTimer(Boolean enabled)
{
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "lib(%s): mTimer.mEnabled(%d), enabled(%d)", sLib(), (int)mTimer.mEnabled,
         (int)enabled);
    if (mTimer.mEnabled)
        bkTTmCancel(mTimer.mId);
    mTimer.mId = 0;
    mTimer.mEnabled = uFalse;
    if (enabled) {
        BkTTmInfo info{};
        info.mTimeMsec = AL_REG_PROC_MSEC;
        info.mRepeatNum = 1;
        // The static callback finds its object through this pointer, so the object has to outlive
        // the timer.
        info.mUserPtr = this;
        info.mTTmHandle = sProcTimeoutFn;
        info.mRes = TTM_100Msec;
        xui32 id = 0;
        if (bkTTmSet(info, &id) == bkRtn_SUCCESS && id != 0) {
            mTimer.mId = id;
            mTimer.mEnabled = uTrue;
        }
    }
}

// Treats silence like a failed answer: mRegSt goes idle and the application is told.
Boolean AlMgReg::sProcTimeoutFn(BkTTm* ttm)
{
    AlMgReg* reg = static_cast<AlMgReg*>(ttm->mUserPtr);
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s()", "sProcTimeoutFn");
    // The timer is spent: forget its id.
    reg->mTimer.mId = 0;
    reg->mTimer.mEnabled = uFalse;
    if (reg->mProcSt != alRegProcStReqReg && reg->mProcSt != alRegProcStReqUnreg) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "lib(%s): invalid mProcSt(%s)", reg->sLib(),
             alUtilRegProcSt2Str(reg->mProcSt));
        return uFalse;
    }
    ULOG(LOG_WARN, MOD_LIBOAMA, kSrc, "lib(%s): time out(mProcSt:%s)", reg->sLib(),
         alUtilRegProcSt2Str(reg->mProcSt));
    reg->mSetRegSt(alRegStIdle);
    reg->sTellRegSt();
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s()", "sProcTimeoutFn");
    return uTrue;
}
