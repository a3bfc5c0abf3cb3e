// One transaction: its record, the four state machines, their timers and
// expiries, and the re-send of the stored text.
#include <cinttypes>
#include <cstring>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipTpEntity.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"

namespace {
const char kSrc[] = "SipTrs.cpp";

// Over reliable transports K, J and I end a transaction one tick after
// they would start over UDP: nothing is retransmitted there, and without
// them a Completed or Confirmed transaction would stay for ever.
constexpr xui32 kReliableWaitMs = 100;

inline bool is1xx(xui32 c) { return c >= 100 && c <= 199; }
inline bool is2xx(xui32 c) { return c >= 200 && c <= 299; }
inline bool isNon2xxFinal(xui32 c) { return c >= 300 && c <= 699; }
inline bool isFinal(xui32 c) { return c >= 200 && c <= 699; }

const BkTTmHandle kHandlers[sipTrsTimerMax] = {
    nullptr,
    SipTrs::sT1TimeOut,
    SipTrs::sT2TimeOut,
    SipTrs::sT4TimeOut,
    SipTrs::sATimeOut,
    SipTrs::sBTimeOut,
    SipTrs::sCTimeOut,
    SipTrs::sDTimeOut,
    SipTrs::sETimeOut,
    SipTrs::sFTimeOut,
    SipTrs::sGTimeOut,
    SipTrs::sHTimeOut,
    SipTrs::sITimeOut,
    SipTrs::sJTimeOut,
    SipTrs::sKTimeOut,
    SipTrs::sHoldMsgTimeOut,
    nullptr,
    SipTrs::sServerTimeOut,
};

inline xui32 cfg(SipTrs* p, SipTrsTimerType t) { return p->mTrsEntity->mTrsCfgTime.mValue[t]; }

inline void setPass(Boolean* isPass, Boolean v)
{
    if (isPass != nullptr)
        *isPass = v;
}

// A restart: starting a running timer would keep its old expiry.
void restart(SipTrs* p, SipTrsTimerType t, xui32 value)
{
    p->mCancelTimer(t);
    p->mSetTimer(t, value);
}

// The re-send of a machine: without trace, since the receive path traces it.
SipRtn machineReSend(SipTrs* p, Boolean* pReSent)
{
    *pReSent = uTrue;
    return p->mSend(0, uTrue, nullptr, nullptr, nullptr, uTrue);
}
} // namespace

// --- Record ---------------------------------------------------------------------------

SipRtn SipTrs::mInit(xui32 trsIdx, SipTrsEntity* pTrsEntity, SipTpId tpId, Boolean isClientTrs,
                     SipTpInfo* pTpInfo, void* pUserPtr)
{
    // The encode buffer is not cleared: mEncMsgLen 0 says it holds nothing.
    memset(static_cast<void*>(this), 0, offsetof(SipTrs, mEncBuffer));
    memset(reinterpret_cast<xc8*>(this) + offsetof(SipTrs, mEncMsgLen), 0,
           sizeof(SipTrs) - offsetof(SipTrs, mEncMsgLen));
    mTrsIdx = trsIdx;
    mTrsEntity = pTrsEntity;
    mTpId = tpId;
    mIsClientTrs = isClientTrs;
    mTrsState = sipTrsStateIdle;
    mIsChgTp = uFalse;
    if (pTpInfo != nullptr)
        mTpInfo = *pTpInfo;
    if (sipUtilGetTimeOfDay(&mStartTime) != 0)
        return sipRtn_InternalErr;
    mIsUsed = uFalse;
    mUserPtr = pUserPtr;
    mUserPtr4Trace = pUserPtr;
    return sipRtn_OK;
}

SipRtn SipTrs::mTerm()
{
    for (xi32 t = sipTrsTimerT1; t < sipTrsTimerMax; t++) {
        if (mTmrId[t] != 0 && mCancelTimer((SipTrsTimerType)t) != sipRtn_OK)
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mTerm] mCancelTimer(%d) fail", (int)t);
    }
    xui32* own[] = {&m2xxTmrId, &mNonAckTmrId, &mAckTmrId};
    for (xui32* id : own) {
        if (*id == 0)
            continue;
        BkRtn br = bkTTmCancel(*id);
        if (br != bkRtn_SUCCESS)
            return STR_BkRtn2SipRtn(br);
        *id = 0;
    }
    xui32* prov[] = {&mProvRetransTmrId, &mProvRetransTmOutTmrId};
    for (xui32* id : prov) {
        if (*id == 0)
            continue;
        if (bkTTmCancel(*id) != bkRtn_SUCCESS)
            return sipRtn_InternalErr;
        *id = 0;
    }
    return sipRtn_OK;
}

// --- Timers ---------------------------------------------------------------------------

SipRtn SipTrs::mSetTimer(SipTrsTimerType timer, xui32 value)
{
    if (timer < sipTrsTimerT1 || timer >= sipTrsTimerMax || timer == sipTrsTimerProvRetrans) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSetTimer] unknown timer type(%d)", (int)timer);
        return sipRtn_InvalParam;
    }
    if (mTmrId[timer] != 0) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrs::mSetTimer] Already Set(TmrId=%d, %s)",
             (int)mTmrId[timer], STR_SipTrsTimerType(timer));
        return sipRtn_OK;
    }
    if (value == 0)
        value = cfg(this, timer);
    xui32 id = 0;
    BkRtn br = bkTTmSet((BkTTmMsec64)value, 1, kHandlers[timer], (void*)(uintptr_t)mTrsIdx, &id,
                        &mTrsEntity, (xui16)sizeof(mTrsEntity), TTM_100Msec, 0);
    if (br != bkRtn_SUCCESS || id == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSetTimer] bkTTmSet(timerType=%d, val=%lld) fail",
             (int)timer, (long long)value);
        return sipRtn_InternalErr;
    }
    mTmrId[timer] = id;
    return sipRtn_OK;
}

SipRtn SipTrs::mCancelTimer(SipTrsTimerType timer)
{
    if (timer < sipTrsTimerT1 || timer >= sipTrsTimerMax)
        return sipRtn_InvalParam;
    if (mTmrId[timer] == 0)
        return sipRtn_OK;
    if (bkTTmCancel(mTmrId[timer]) != bkRtn_SUCCESS)
        return sipRtn_InternalErr;
    mTmrId[timer] = 0;
    return sipRtn_OK;
}

SipRtn SipTrs::mTimerCancel4TCP()
{
    const SipTrsTimerType udpOnly[] = {sipTrsTimerA, sipTrsTimerD, sipTrsTimerG, sipTrsTimerI,
                                       sipTrsTimerE, sipTrsTimerK, sipTrsTimerJ};
    for (SipTrsTimerType t : udpOnly) {
        if (mCancelTimer(t) != sipRtn_OK)
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mTimerCancel4TCP] mCancelTimer(%s) fail",
                 STR_SipTrsTimerType(t));
    }
    return sipRtn_OK;
}

SipRtn SipTrs::mSetState(SipTrsState state, Boolean isReport, Boolean isDelete)
{
    if (mTrsState == state) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrs::mSetState] same state(%d)", (int)state);
        return sipRtn_OK;
    }
    mTrsState = state;
    SipTrsEntity* e = mTrsEntity;
    if (isReport && e->mFindTrs(mTrsIdx) != this) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSetState] this trObj(%d) is deleted by application",
             (int)mTrsIdx);
        return sipRtn_OK;
    }
    if (isDelete && state == sipTrsStateTerminated && mDoDelete) {
        xui32  idx = mTrsIdx;
        SipRtn r = e->mDeleteTrs(this, uFalse);
        if (r != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSetState] SipTrsId=%d is terminated. fail",
                 (int)idx);
            return r;
        }
    }
    return sipRtn_OK;
}

SipRtn SipTrs::mRptEvent(SipTrsEvent event)
{
    if (mDoDelete) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrs:mRptEvent] Already deleted Transaction");
        return sipRtn_OK;
    }
    SipRtn r = mTrsEntity->mEventCallBack(mTrsIdx, mTpInfo, event, mTrsState, 0);
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mRptEvent]] mEventCallBack() Fail(%s)",
             STR_SipRtn(r));
    return r;
}

// --- Machines -------------------------------------------------------------------------

SipRtn SipTrs::mCtrlMsg(SipMsgId msgId, Boolean isRecv, Boolean* isPass, Boolean* doRetrans)
{
    if (msgId == 0)
        return sipRtn_BadArg;
    SipMethod method = (SipMethod)0;
    SipRspCls cls = sipRspCls_none;
    xui16     code = 0;
    SipRtn    r = sipMsgGetType(msgId, &method, &cls, &code);
    if (r != sipRtn_OK)
        return r;
    Boolean    isResp = code != 0 ? uTrue : uFalse;
    SipMsgType type = isResp ? sipMsgType_Response : sipMsgType_Request;
    bool       client = isRecv ? (bool)isResp : !isResp;
    bool       invite = method == sipMethod_INVITE || method == sipMethod_ACK;
    Boolean    reSent = uFalse;
    if (client) {
        if (invite)
            mCtrlINVCli(msgId, type, method, code, isPass, &reSent);
        else
            mCtrlNonINVCli(msgId, type, method, code, isPass);
    } else {
        r = invite ? mCtrlINVSer(msgId, type, method, code, isPass, &reSent)
                   : mCtrlNonINVSer(msgId, type, method, code, isPass, &reSent);
        if (r != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mCtrlMsg] Ctrl%s(SipMsgId=%d) fail",
                 isResp ? "Response" : "Request", (int)msgId);
            return r;
        }
    }
    if (doRetrans != nullptr)
        *doRetrans = reSent;
    if (sipUtilGetTimeOfDay(&mUsedTime) != 0)
        return sipRtn_InternalErr;
    mIsUsed = uTrue;
    return sipRtn_OK;
}

SipRtn SipTrs::mCtrlINVCli(SipMsgId, SipMsgType msgtype, SipMethod method, xui32 statuscode,
                           Boolean* isPass, Boolean* doRetrans)
{
    setPass(isPass, uTrue);
    bool req = msgtype == sipMsgType_Request;
    bool udp = mIsUdp();
    switch (mTrsState) {
    case sipTrsStateIdle:
        if (req) {
            mSetState(sipTrsStateCalling, uTrue, uFalse);
            if (udp) {
                mSetTimer(sipTrsTimerA, 0);
                mT1DoubleNum = 1;
            }
            mSetTimer(sipTrsTimerB, 0);
        }
        break;
    case sipTrsStateCalling:
    case sipTrsStateProceeding:
        if (req) {
            if (method == sipMethod_ACK) {
                mIsProcessACK = uTrue;
                mSetState(sipTrsStateCompleted, uTrue, uFalse);
            } else {
                setPass(isPass, uFalse);
            }
        } else if (is1xx(statuscode)) {
            if (mTrsState == sipTrsStateCalling) {
                mSetState(sipTrsStateProceeding, uTrue, uFalse);
                if (udp)
                    mCancelTimer(sipTrsTimerA);
                mCancelTimer(sipTrsTimerB);
            }
        } else if (is2xx(statuscode)) {
            bool calling = mTrsState == sipTrsStateCalling;
            mSetState(sipTrsStateTerminated, uTrue, uFalse);
            if (calling && udp)
                mCancelTimer(sipTrsTimerA);
            mIsNormTerm = uTrue;
            if (method == sipMethod_INVITE)
                m2XXRcvd = uTrue;
        } else if (isNon2xxFinal(statuscode)) {
            if (mTrsState == sipTrsStateCalling) {
                if (udp) {
                    mSetTimer(sipTrsTimerD, 0);
                    mCancelTimer(sipTrsTimerA);
                    mCancelTimer(sipTrsTimerB);
                }
            } else if (udp) {
                mSetTimer(sipTrsTimerD, 0);
            }
            mSetState(sipTrsStateCompleted, uTrue, uFalse);
        }
        break;
    case sipTrsStateCompleted:
        if (req) {
            if (method == sipMethod_ACK)
                mIsProcessACK = uTrue;
            else
                setPass(isPass, uFalse);
        } else if (isNon2xxFinal(statuscode)) {
            if (mIsProcessACK)
                machineReSend(this, doRetrans);
            setPass(isPass, uFalse);
        }
        break;
    case sipTrsStateTerminated:
        if (req) {
            setPass(isPass, uFalse);
        } else if (is2xx(statuscode)) {
            if (mIsProcessACK && mAckTmrId != 0)
                machineReSend(this, doRetrans);
            setPass(isPass, uFalse);
        }
        break;
    default:
        setPass(isPass, uFalse);
        break;
    }
    return sipRtn_OK;
}

SipRtn SipTrs::mCtrlINVSer(SipMsgId, SipMsgType msgtype, SipMethod method, xui32 statuscode,
                           Boolean* isPass, Boolean* doRetrans)
{
    setPass(isPass, uTrue);
    bool req = msgtype == sipMsgType_Request;
    bool udp = mIsUdp();
    switch (mTrsState) {
    case sipTrsStateIdle:
        if (req) {
            mSetState(sipTrsStateProceeding, uTrue, uFalse);
            mSetTimer(sipTrsTimerServerTimeOut, SIP_TRS_INV_SERVER_TIMEOUT);
        } else {
            setPass(isPass, uFalse);
        }
        break;
    case sipTrsStateProceeding:
        if (req) {
            restart(this, sipTrsTimerServerTimeOut, SIP_TRS_INV_SERVER_TIMEOUT);
            if (mEncMsgLen != 0)
                machineReSend(this, doRetrans);
            setPass(isPass, uFalse);
        } else if (is1xx(statuscode)) {
            restart(this, sipTrsTimerServerTimeOut, SIP_TRS_INV_SERVER_TIMEOUT);
        } else if (is2xx(statuscode)) {
            mCancelTimer(sipTrsTimerServerTimeOut);
            mSetState(sipTrsStateTerminated, uTrue, uFalse);
            mIsNormTerm = uTrue;
        } else if (isNon2xxFinal(statuscode)) {
            mCancelTimer(sipTrsTimerServerTimeOut);
            mSetState(sipTrsStateCompleted, uTrue, uFalse);
            if (udp) {
                mSetTimer(sipTrsTimerG, 0);
                mT1DoubleNum = 1;
            }
            mSetTimer(sipTrsTimerH, 0);
        } else {
            setPass(isPass, uFalse);
        }
        break;
    case sipTrsStateCompleted:
        if (req && method == sipMethod_ACK) {
            if (udp) {
                mCancelTimer(sipTrsTimerG);
                mSetTimer(sipTrsTimerI, 0);
            } else {
                mSetTimer(sipTrsTimerI, kReliableWaitMs);
            }
            mSetState(sipTrsStateConfirmed, uTrue, uFalse);
            mIsProcessACK = uTrue;
        } else if (req) {
            machineReSend(this, doRetrans);
            setPass(isPass, uFalse);
        } else {
            setPass(isPass, uFalse);
        }
        break;
    case sipTrsStateTerminated:
        if (req && method == sipMethod_ACK && mIsNormTerm) {
            xui32* ids[] = {&m2xxTmrId, &mNonAckTmrId};
            for (xui32* id : ids) {
                if (*id == 0)
                    continue;
                BkRtn br = bkTTmCancel(*id);
                if (br != bkRtn_SUCCESS)
                    return STR_BkRtn2SipRtn(br);
                *id = 0;
            }
        } else {
            setPass(isPass, uFalse);
        }
        break;
    default:
        setPass(isPass, uFalse);
        break;
    }
    return sipRtn_OK;
}

SipRtn SipTrs::mCtrlNonINVCli(SipMsgId, SipMsgType msgtype, SipMethod, xui32 statuscode,
                              Boolean* isPass)
{
    setPass(isPass, uTrue);
    bool req = msgtype == sipMsgType_Request;
    bool udp = mIsUdp();
    switch (mTrsState) {
    case sipTrsStateIdle:
        if (req) {
            mSetState(sipTrsStateTrying, uTrue, uFalse);
            mSetTimer(sipTrsTimerF, 0);
            if (udp) {
                mSetTimer(sipTrsTimerE, 0);
                mT1DoubleNum = 1;
            }
        } else {
            setPass(isPass, uFalse);
        }
        break;
    case sipTrsStateTrying:
    case sipTrsStateProceeding:
        if (req)
            break;
        if (is1xx(statuscode)) {
            if (mTrsState == sipTrsStateTrying)
                mSetState(sipTrsStateProceeding, uTrue, uFalse);
        } else if (isFinal(statuscode)) {
            mCancelTimer(sipTrsTimerE);
            mSetTimer(sipTrsTimerK, udp ? 0 : kReliableWaitMs);
            mSetState(sipTrsStateCompleted, uTrue, uFalse);
        }
        break;
    case sipTrsStateCompleted:
        if (req || isFinal(statuscode))
            setPass(isPass, uFalse);
        break;
    default:
        setPass(isPass, uFalse);
        break;
    }
    return sipRtn_OK;
}

SipRtn SipTrs::mCtrlNonINVSer(SipMsgId, SipMsgType msgtype, SipMethod, xui32 statuscode,
                              Boolean* isPass, Boolean* doRetrans)
{
    setPass(isPass, uTrue);
    bool   req = msgtype == sipMsgType_Request;
    xui32  jValue = mIsUdp() ? 0 : kReliableWaitMs;
    SipRtn r;
    switch (mTrsState) {
    case sipTrsStateIdle:
        if (req) {
            mSetState(sipTrsStateTrying, uTrue, uFalse);
            mSetTimer(sipTrsTimerServerTimeOut, 0);
        } else {
            setPass(isPass, uFalse);
        }
        break;
    case sipTrsStateTrying:
    case sipTrsStateProceeding:
        if (req) {
            if (mTrsState == sipTrsStateProceeding) {
                r = machineReSend(this, doRetrans);
                if (r != sipRtn_OK) {
                    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mCtrlNonINVSer] mSend fail");
                    return r;
                }
            }
            restart(this, sipTrsTimerServerTimeOut, 0);
            setPass(isPass, uFalse);
        } else if (is1xx(statuscode)) {
            restart(this, sipTrsTimerServerTimeOut, 0);
            if (mTrsState == sipTrsStateTrying)
                mSetState(sipTrsStateProceeding, uTrue, uFalse);
        } else if (isFinal(statuscode)) {
            bool trying = mTrsState == sipTrsStateTrying;
            if (!trying)
                mCancelTimer(sipTrsTimerServerTimeOut);
            r = mSetTimer(sipTrsTimerJ, jValue);
            if (r != sipRtn_OK) {
                ULOG(LOG_MIN, MOD_LIBPS, kSrc,
                     "SipTrs::mCtrlNonINVSer] Proceeding.Send %d response. mSetTimer(J) fail",
                     (int)statuscode);
                return r;
            }
            mSetState(sipTrsStateCompleted, uTrue, uFalse);
            if (trying)
                mCancelTimer(sipTrsTimerServerTimeOut);
        } else {
            setPass(isPass, uFalse);
        }
        break;
    case sipTrsStateCompleted:
        if (req) {
            r = machineReSend(this, doRetrans);
            if (r != sipRtn_OK) {
                ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mCtrlNonINVSer] Completed. mSend() fail");
                return r;
            }
        }
        setPass(isPass, uFalse);
        break;
    default:
        setPass(isPass, uFalse);
        break;
    }
    return sipRtn_OK;
}

// --- Re-send of the stored text -------------------------------------------------------

SipRtn SipTrs::sHold()
{
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrs::mSend] TpState(%d) != CONNECT. msg is holding",
         (int)mTpId);
    if (mIsHold)
        return sipRtn_OK;
    SipRtn r = mSetTimer(sipTrsTimerHoldMsg, 0);
    if (r != sipRtn_OK)
        return r;
    mIsHold = uTrue;
    return sipRtn_OK;
}

SipRtn SipTrs::mReTrans(SipMsgId, xc8** ppEncBuff, xui32* pEncBuffLen)
{
    SipTrsEntity* e = mTrsEntity;
    SipTrsTpData* pTpData = e->mFindTpData(mTpId);
    if (pTpData == nullptr) {
        SipRtn r = e->mCreateTpData(mTpId, &pTpData);
        if (r == sipRtn_OK)
            r = e->mLinkInTp(pTpData, this);
        if (r != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] mReTrans() fail");
            return r;
        }
    }
    if (pTpData->mTpState != sipTpStateConnect)
        return sHold();
    SipRtn r = sipTpSend(e->mEntity, mTpInfo, mEncBuffer, mEncMsgLen, nullptr);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] sipTpSend() Fail(%s)", STR_SipRtn(r));
        return r;
    }
    if (ppEncBuff != nullptr && pEncBuffLen != nullptr) {
        *ppEncBuff = mEncBuffer;
        *pEncBuffLen = mEncMsgLen;
    }
    return sipRtn_OK;
}

SipRtn SipTrs::mSend(SipMsgId msgId, Boolean isRetrans, xc8** ppEncBuff, xui32* pEncBuffLen,
                     SipTpInfo*, Boolean doNotTrace)
{
    if (!isRetrans) {
        // New messages take the send path, which is not here yet.
        return sipRtn_NotSupport;
    }
    SipRtn r = mReTrans(msgId, ppEncBuff, pEncBuffLen);
    if (r != sipRtn_OK)
        return r;
    SipTrsEntity* e = mTrsEntity;
    r = sipUtilStatUpdate(msgId, &e->mEntity->mStatValue, uFalse, uTrue, &mMsgInfo);
    if (r != sipRtn_OK)
        return r;
    if (!doNotTrace) {
        r = e->mTraceCallBack(mTrsIdx, mTpInfo, uTrue, uTrue, mEncBuffer, mEncMsgLen, msgId);
        if (r != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] mTraceCallBack() Fail(%s)",
                 STR_SipRtn(r));
            return msgId != 0 ? sipMsgDelete(msgId) : r;
        }
    }
    return sipRtn_OK;
}

// --- Expiries -------------------------------------------------------------------------

namespace {
// The report step of a handler: false when the owner deleted the
// transaction inside it, which the handler must then leave alone.
bool report(SipTrsEntity* e, SipTrs* p, SipTrsEvent ev, const xc8* who)
{
    xui32 idx = p->mTrsIdx;
    p->mRptEvent(ev);
    if (e->mFindTrs(idx) != p) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] this trObj(%d) is deleted by application", who,
             (int)idx);
        return false;
    }
    return true;
}

Boolean terminate(SipTrs* p, const xc8* who)
{
    xui32  idx = p->mTrsIdx;
    SipRtn r = p->mSetState(sipTrsStateTerminated, uTrue, uTrue);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] %d mSetState(StateTerminated) fail", who, (int)idx);
        return uFalse;
    }
    return uTrue;
}

// Finds the transaction and clears the expiring machine timer's id.
bool begin(BkTTm* pTtm, SipTrsTimerType t, const xc8* who, SipTrsEntity** ppE, SipTrs** ppT)
{
    if (SipTrs::sGetTimeInfo(pTtm, ppE, ppT) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] sGetTimeInfo fail", who);
        return false;
    }
    if (t != 0)
        (*ppT)->mTmrId[t] = 0;
    return true;
}

bool wrongKind(SipTrs* p, bool wantInvite, int wantClient, const xc8* who)
{
    if ((bool)p->mIsInvite() != wantInvite) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] %d transaction is %s", who, (int)p->mTrsIdx,
             wantInvite ? "non-INVITE" : "INVITE");
        return true;
    }
    if (wantClient >= 0 && (bool)p->mIsClientTrs != (wantClient == 1)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] this transaction isn't %s", who,
             wantClient == 1 ? "client" : "server");
        return true;
    }
    return false;
}

// Re-send from a handler, traced.
bool handlerReSend(SipTrs* p, const xc8* who)
{
    SipRtn r = p->mSend(0, uTrue, nullptr, nullptr, nullptr, uFalse);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] mSend() Fail(%s)", who, STR_SipRtn(r));
        return false;
    }
    return true;
}

// The next interval of A, E and G: doubled from T1, capped at T2 unless told not to.
bool nextRetrans(SipTrs* p, SipTrsTimerType t, bool capped, const xc8* who)
{
    p->mT1DoubleNum *= 2;
    xui64 v = (xui64)p->mT1DoubleNum * cfg(p, sipTrsTimerT1);
    xui32 t2 = cfg(p, sipTrsTimerT2);
    if (capped && v > t2)
        v = t2;
    p->mT1Value = (xui32)v;
    if (p->mSetTimer(t, p->mT1Value) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] mSetTimer(%s) fail", who, STR_SipTrsTimerType(t));
        return false;
    }
    return true;
}

Boolean onlyClear(BkTTm* pTtm, SipTrsTimerType t, const xc8* who)
{
    SipTrsEntity* e;
    SipTrs*       p;
    return begin(pTtm, t, who, &e, &p) ? uTrue : uFalse;
}
} // namespace

SipRtn SipTrs::sGetTimeInfo(BkTTm* pTtm, SipTrsEntity** ppTrsEntity, SipTrs** ppTrs)
{
    if (pTtm == nullptr || ppTrsEntity == nullptr || ppTrs == nullptr || pTtm->mArg == nullptr ||
        pTtm->mArgSize != sizeof(SipTrsEntity*)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc,
             "SipTrs::sGetTimeInfo] Bad argument. BkTTm*=%p, SipTrsEntity**=%p, SipTrs**=%p",
             (void*)pTtm, (void*)ppTrsEntity, (void*)ppTrs);
        return sipRtn_BadArg;
    }
    SipTrsEntity* e = nullptr;
    memcpy(&e, pTtm->mArg, sizeof(e));
    xui32   idx = (xui32)(uintptr_t)pTtm->mUserPtr;
    SipTrs* p = nullptr;
    if (e == nullptr || e->mTrsUID == nullptr || idx > 0x7FFFFFFFu ||
        !e->mTrsUID->mFind((xi32)idx, &p)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::sGetTimeInfo] SipTrsUID->mFind(SipTrsId:%d) fail(%s)",
             (int)idx, errorData.string);
        return sipRtn_NotExist;
    }
    *ppTrsEntity = e;
    *ppTrs = p;
    return sipRtn_OK;
}

Boolean SipTrs::sT1TimeOut(BkTTm* t) { return onlyClear(t, sipTrsTimerT1, "SipTrs::sT1TimeOut"); }
Boolean SipTrs::sT2TimeOut(BkTTm* t) { return onlyClear(t, sipTrsTimerT2, "SipTrs::sT2TimeOut"); }
Boolean SipTrs::sT4TimeOut(BkTTm* t) { return onlyClear(t, sipTrsTimerT4, "SipTrs::sT4TimeOut"); }
Boolean SipTrs::sCTimeOut(BkTTm* t) { return onlyClear(t, sipTrsTimerC, "SipTrs::sCTimeOut"); }

Boolean SipTrs::sATimeOut(BkTTm* pTtm)
{
    const xc8*    who = "SipTrs::sATimeOut";
    SipTrsEntity* e;
    SipTrs*       p;
    if (!begin(pTtm, sipTrsTimerA, who, &e, &p) || wrongKind(p, true, 1, who))
        return uFalse;
    if (p->mTrsState != sipTrsStateCalling)
        return uTrue;
    p->mT1DoubleNum *= 2;
    p->mT1Value = p->mT1DoubleNum * cfg(p, sipTrsTimerT1);
    if (!handlerReSend(p, who))
        return uFalse;
    if (p->mSetTimer(sipTrsTimerA, p->mT1Value) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] mSetTimer(A) fail", who);
        return uFalse;
    }
    return uTrue;
}

Boolean SipTrs::sBTimeOut(BkTTm* pTtm)
{
    const xc8*    who = "SipTrs::sBTimeOut";
    SipTrsEntity* e;
    SipTrs*       p;
    if (!begin(pTtm, sipTrsTimerB, who, &e, &p))
        return uFalse;
    SipTrsState st = p->mTrsState;
    if (st != sipTrsStateCalling && st != sipTrsStateProceeding && st != sipTrsStateCompleted)
        return uTrue;
    if (!report(e, p, sipTrsEventTimeOut, who))
        return uFalse;
    return terminate(p, who);
}

Boolean SipTrs::sDTimeOut(BkTTm* pTtm)
{
    const xc8*    who = "SipTrs::sDTimeOut";
    SipTrsEntity* e;
    SipTrs*       p;
    if (!begin(pTtm, sipTrsTimerD, who, &e, &p) || wrongKind(p, true, 1, who))
        return uFalse;
    if (p->mTrsState != sipTrsStateCompleted) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::sDTimeOut] %d TrsState(%s) != StateCompleted",
             (int)p->mTrsIdx, STR_SipTrsState(p->mTrsState));
        return uFalse;
    }
    return terminate(p, who);
}

Boolean SipTrs::sETimeOut(BkTTm* pTtm)
{
    const xc8*    who = "SipTrs::sETimeOut";
    SipTrsEntity* e;
    SipTrs*       p;
    if (!begin(pTtm, sipTrsTimerE, who, &e, &p) || wrongKind(p, false, 1, who))
        return uFalse;
    if (p->mTrsState == sipTrsStateTrying) {
        if (!handlerReSend(p, who))
            return uFalse;
        return nextRetrans(p, sipTrsTimerE, true, who) ? uTrue : uFalse;
    }
    if (p->mTrsState == sipTrsStateProceeding) {
        if (!handlerReSend(p, who))
            return uFalse;
        if (p->mSetTimer(sipTrsTimerE, cfg(p, sipTrsTimerT2)) != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] mSetTimer(E) fail", who);
            return uFalse;
        }
    }
    return uTrue;
}

Boolean SipTrs::sFTimeOut(BkTTm* pTtm)
{
    const xc8*    who = "SipTrs::sFTimeOut";
    SipTrsEntity* e;
    SipTrs*       p;
    if (!begin(pTtm, sipTrsTimerF, who, &e, &p) || wrongKind(p, false, -1, who))
        return uFalse;
    if (p->mTrsState != sipTrsStateTrying && p->mTrsState != sipTrsStateProceeding)
        return uTrue;
    if (!report(e, p, sipTrsEventTimeOut, who))
        return uFalse;
    return terminate(p, who);
}

Boolean SipTrs::sGTimeOut(BkTTm* pTtm)
{
    const xc8*    who = "SipTrs::sGTimeOut";
    SipTrsEntity* e;
    SipTrs*       p;
    if (!begin(pTtm, sipTrsTimerG, who, &e, &p) || wrongKind(p, true, 0, who))
        return uFalse;
    if (p->mTrsState == sipTrsStateConfirmed)
        return uTrue;
    if (!handlerReSend(p, who))
        return uFalse;
    return nextRetrans(p, sipTrsTimerG, true, who) ? uTrue : uFalse;
}

Boolean SipTrs::sHTimeOut(BkTTm* pTtm)
{
    const xc8*    who = "SipTrs::sHTimeOut";
    SipTrsEntity* e;
    SipTrs*       p;
    if (!begin(pTtm, sipTrsTimerH, who, &e, &p) || wrongKind(p, true, 0, who))
        return uFalse;
    if (p->mTrsState != sipTrsStateCompleted || p->mIsProcessACK)
        return uTrue;
    if (!report(e, p, sipTrsEventNoACK, who))
        return uFalse;
    if (p->mCancelTimer(sipTrsTimerG) != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] mCancelTimer(G) fail", who);
    return terminate(p, who);
}

Boolean SipTrs::sITimeOut(BkTTm* pTtm)
{
    const xc8*    who = "SipTrs::sITimeOut";
    SipTrsEntity* e;
    SipTrs*       p;
    if (!begin(pTtm, sipTrsTimerI, who, &e, &p) || wrongKind(p, true, 0, who))
        return uFalse;
    return p->mTrsState == sipTrsStateConfirmed ? terminate(p, who) : uTrue;
}

Boolean SipTrs::sJTimeOut(BkTTm* pTtm)
{
    const xc8*    who = "SipTrs::sJTimeOut";
    SipTrsEntity* e;
    SipTrs*       p;
    if (!begin(pTtm, sipTrsTimerJ, who, &e, &p) || wrongKind(p, false, 0, who))
        return uFalse;
    return p->mTrsState == sipTrsStateCompleted ? terminate(p, who) : uTrue;
}

Boolean SipTrs::sKTimeOut(BkTTm* pTtm)
{
    const xc8*    who = "SipTrs::sKTimeOut";
    SipTrsEntity* e;
    SipTrs*       p;
    if (!begin(pTtm, sipTrsTimerK, who, &e, &p) || wrongKind(p, false, 1, who))
        return uFalse;
    return p->mTrsState == sipTrsStateCompleted ? terminate(p, who) : uTrue;
}

Boolean SipTrs::sServerTimeOut(BkTTm* pTtm)
{
    const xc8*    who = "SipTrs::sServerTimeOut";
    SipTrsEntity* e;
    SipTrs*       p;
    if (!begin(pTtm, sipTrsTimerServerTimeOut, who, &e, &p))
        return uFalse;
    if (p->mTrsState != sipTrsStateTrying && p->mTrsState != sipTrsStateProceeding) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::sServerTimeOut] Invalid TrsState(%s)",
             STR_SipTrsState(p->mTrsState));
        return uFalse;
    }
    if (!report(e, p, sipTrsEventServerTimeOut, who))
        return uFalse;
    // The owner may have answered inside the report and restarted it.
    if (p->mCancelTimer(sipTrsTimerServerTimeOut) != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] mCancelTimer(ServerTimeOut) fail", who);
    return terminate(p, who);
}

Boolean SipTrs::sHoldMsgTimeOut(BkTTm* pTtm)
{
    const xc8*    who = "SipTrs::sHoldMsgTimeOut";
    SipTrsEntity* e;
    SipTrs*       p;
    if (!begin(pTtm, sipTrsTimerHoldMsg, who, &e, &p))
        return uFalse;
    p->mIsHold = uFalse;
    SipTrsTpData* pTpData = e->mFindTpData(p->mTpId);
    if (pTpData == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc,
             "SipTrs::sHoldMsgTimeOut] mListInTpUID->mFind(TpObjRef=%d) fail(%s)", (int)p->mTpId,
             errorData.string);
        return uFalse;
    }
    if (pTpData->mTpState == sipTpStateConnect) {
        SipRtn r = p->mSend(0, uTrue, nullptr, nullptr, nullptr, uFalse);
        if (r != sipRtn_OK)
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] mSend() Fail(%s)", who, STR_SipRtn(r));
        if (e->mFindTrs(p->mTrsIdx) == p && p->mTrsState == sipTrsStateTerminated && p->mDoDelete)
            e->mDeleteTrs(p, uFalse);
        return uTrue;
    }
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::sHoldMsgTimeOut] SipTpObjRef=%d .disconnect",
         (int)p->mTpId);
    p->mSetTimer(sipTrsTimerHoldMsg, 0);
    return uTrue;
}

Boolean SipTrs::s2xxReSendFn(BkTTm* pTtm)
{
    const xc8*    who = "SipTrs::s2xxReSendFn";
    SipTrsEntity* e;
    SipTrs*       p;
    if (!begin(pTtm, (SipTrsTimerType)0, who, &e, &p))
        return uFalse;
    BkRtn br = bkTTmCancel(p->m2xxTmrId);
    if (br != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::s2xxReSendFn] Retransmist Timer bkTTmCancel(%d) Fail(%s)",
             (int)p->m2xxTmrId, STR_SipRtn(STR_BkRtn2SipRtn(br)));
        return uFalse;
    }
    p->m2xxTmrId = 0;
    BkTTmMsec64 t2 = cfg(p, sipTrsTimerT2);
    if (p->mT1DoubleVal < t2) {
        p->mT1DoubleVal = pTtm->mGivenTimeMsec * 2;
    } else {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "s2xxReSendFn] Retransmit Timer is reached T2 TimerValue");
        p->mT1DoubleVal = t2;
    }
    SipRtn r = p->mSend(0, uTrue, nullptr, nullptr, nullptr, uFalse);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "s2xxReSendFn] mSend() Fail(%s)", STR_SipRtn(r));
        return uFalse;
    }
    xui32 id = 0;
    br = bkTTmSet(p->mT1DoubleVal, 1, SipTrs::s2xxReSendFn, pTtm->mUserPtr, &id, pTtm->mArg,
                  pTtm->mArgSize, TTM_100Msec, 0);
    if (br != bkRtn_SUCCESS || id == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "2xxReSendFn] bkTTmSet() Fail(%s)",
             STR_SipRtn(STR_BkRtn2SipRtn(br)));
        return uFalse;
    }
    p->m2xxTmrId = id;
    return uTrue;
}

Boolean SipTrs::sNonAckHandleFn(BkTTm* pTtm)
{
    const xc8*    who = "SipTrs::sNonAckHandleFn";
    SipTrsEntity* e;
    SipTrs*       p;
    if (!begin(pTtm, (SipTrsTimerType)0, who, &e, &p))
        return uFalse;
    if (p->mNonAckTmrId != 0) {
        BkRtn br = bkTTmCancel(p->mNonAckTmrId);
        if (br != bkRtn_SUCCESS) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::sNonAckHandleFn] bkTTmCancel(%d) Fail(%s)",
                 (int)p->mNonAckTmrId, STR_SipRtn(STR_BkRtn2SipRtn(br)));
            return uFalse;
        }
    }
    if (p->m2xxTmrId != 0) {
        BkRtn br = bkTTmCancel(p->m2xxTmrId);
        if (br != bkRtn_SUCCESS) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc,
                 "SipTrs::sNonAckHandleFn]Retransmit Timer bkTTmCancel(%d) Fail(%s)",
                 (int)p->m2xxTmrId, STR_SipRtn(STR_BkRtn2SipRtn(br)));
            return uFalse;
        }
        p->m2xxTmrId = 0;
    }
    p->mNonAckTmrId = 0;
    // Reported even when the owner asked for the deletion.
    SipRtn r = e->mEventCallBack(p->mTrsIdx, p->mTpInfo, sipTrsEventNoACK, p->mTrsState, 0);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sNonAckHandleFn] mEventCallBack() Fail(%s)", STR_SipRtn(r));
        return uFalse;
    }
    return uTrue;
}

Boolean SipTrs::sAckTimeOut(BkTTm* pTtm)
{
    const xc8*    who = "SipTrs::sAckTimeOut";
    SipTrsEntity* e;
    SipTrs*       p;
    if (!begin(pTtm, (SipTrsTimerType)0, who, &e, &p))
        return uFalse;
    BkRtn br = bkTTmCancel(p->mAckTmrId);
    if (br != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sAckTimeOut] bkTTmCancel() Fail(%s)",
             STR_SipRtn(STR_BkRtn2SipRtn(br)));
        return uFalse;
    }
    p->mAckTmrId = 0;
    if (p->mDoDelete) {
        SipRtn r = e->mDeleteTrs(p, uFalse);
        if (r != sipRtn_OK)
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::msAckTimeOut] mDeleteTrs() Fail(%s)",
                 STR_SipRtn(r));
    }
    return uTrue;
}
