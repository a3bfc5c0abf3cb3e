// One transaction: its record, the four state machines, their timers and
// expiries, and the re-send of the stored text.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Util/ULog.h"
#include "BASE/Util/ULogTally.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "FS/SIP/SipCom/SipTpEntity.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"

namespace {
const char kSrc[] = "SipTrs.cpp";

// Over reliable transports D, K, J and I end a transaction one tick after
// they would start over UDP: nothing is retransmitted there, and without
// them a Completed or Confirmed transaction would stay for ever. The tick
// leaves the owner its ACK to a non-2xx from inside the receive handler.
constexpr xui32 kReliableWaitMs = 100;

// These ranges decide the branches of the machines. A request reaches them with code 0, which fits
// none of them, and so does a code of 700 or more.
inline bool is1xx(xui32 c) { return c >= 100 && c <= 199; }
inline bool is2xx(xui32 c) { return c >= 200 && c <= 299; }
inline bool isNon2xxFinal(xui32 c) { return c >= 300 && c <= 699; }
inline bool isFinal(xui32 c) { return c >= 200 && c <= 699; }

// Indexed by SipTrsTimerType, so a handler must sit at the place its timer has in the enum. The
// null entries stand where mSetTimer refuses the type.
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

// The value is read from the layer each time, so a changed configuration reaches timers started
// afterwards and leaves running ones alone. T1 and T2 are mostly read this way as base lengths for
// the other timers.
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

// The first interval of A, E and G, on unreliable transports only; the
// timer handlers double it.
void startRetrans(SipTrs* p, bool udp, SipTrsTimerType t)
{
    if (!udp)
        return;
    // A value of 0 asks mSetTimer for the configured length. The factor starts at 1, so that
    // nextRetrans arrives at 2 * T1 for the second interval.
    p->mSetTimer(t, 0);
    p->mT1DoubleNum = 1;
}

// A client's request is re-sent only until its first answer: from then on
// its text is not needed (the ACK of an INVITE is kept when it is sent).
void requestAnswered(SipTrs* p)
{
    // While the message is on hold its text has not left yet, and sHoldMsgTimeOut still needs it.
    if (!p->mIsHold)
        p->mDropText();
}

// The re-send of a machine: without trace, since the receive path traces it.
// Timer M of the Accepted state: 64*T1 from the first 2xx. A transaction
// whose M cannot start stays until its user deletes it.
void startAccepted(SipTrs* p)
{
    // M runs from the first 2xx: later ones find it running and must not push its end out.
    // sMTimeOut clears the id first when it wants a second period.
    if (p->mAcceptTmrId != 0)
        return;
    xui32 id = 0;
    // With a T1 of 500 ms this is 32000 ms. The timer carries the transaction's index instead of
    // its address, and sGetTimeInfo looks the record up again on expiry, so a timer that outlives
    // its transaction does not follow a dead pointer.
    BkRtn br = bkTTmSet((BkTTmMsec64)64 * cfg(p, sipTrsTimerT1), 1, SipTrs::sMTimeOut,
                        (void*)(uintptr_t)p->mTrsIdx, &id, &p->mTrsEntity, (xui16)sizeof(p->mTrsEntity),
                        TTM_100Msec, 0);
    if (br != bkRtn_SUCCESS || id == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mCtrlINVCli] Trs(%d): bkTTmSet(M) fail",
             (int)p->mTrsIdx);
        return;
    }
    p->mAcceptTmrId = id;
}

// The peer's race with the time-out: counted, a DEB0 line each.
ULogTally sLateFinals(LOG_INFO, MOD_LIBPS, kSrc,
                      "SipTrs::mCtrlINVCli] final answers to INVITEs in a dialog after they were told timed out");

void lateFinal(const SipTrs* p, xui32 code)
{
    sLateFinals.mAdd();
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrs::mCtrlINVCli] Trs(%u): %u after its time-out", (unsigned)p->mTrsIdx,
         (unsigned)code);
}

// An INVITE client sent in a dialog, its user still there: told it timed
// out, it waits once more for a late answer (mLateWait).
bool lateWaitFits(const SipTrs* p)
{
    // mReqToTagKept is set in sSendNew when the INVITE leaves with a To tag, which is what marks
    // it as sent inside a dialog.
    return p->mIsClientTrs && p->mMsgInfo.mMethod == sipMethod_INVITE && p->mReqToTagKept && !p->mDoDelete;
}

// The flag is raised before the send and stays raised if it fails, so it tells of an attempt.
// Message id 0 together with the retransmission flag makes mSend use the stored text. pReSent must
// not be null; mCtrlMsg passes a local of its own.
SipRtn machineReSend(SipTrs* p, Boolean* pReSent)
{
    *pReSent = uTrue;
    return p->mSend(0, uTrue, nullptr, nullptr, nullptr, uTrue);
}
} // namespace

// --- Record ---------------------------------------------------------------------------

// mInit clears everything before these fields: a field added or moved must
// come before them, or be set there by name.
static_assert(offsetof(SipTrs, mNon2xxToTag) == offsetof(SipTrs, m2xxToTag) &&
              sizeof(SipTrs) - offsetof(SipTrs, m2xxToTag) - sizeof(SipTrs::m2xxToTag) < alignof(SipTrs));

// Fails only when the clock cannot be read. Without pTpInfo the transport description stays all
// zero. The record must hold no text blocks or running timers when this is called: their ids are
// simply overwritten.
SipRtn SipTrs::mInit(xui32 trsIdx, SipTrsEntity* pTrsEntity, SipTpId tpId, Boolean isClientTrs,
                     SipTpInfo* pTpInfo, void* pUserPtr)
{
    // Everything read before it is written starts as in a new record; the
    // last transaction gave its blocks back.
    memset(static_cast<void*>(this), 0, offsetof(SipTrs, mNon2xxToTag));
    // The cleared range stops short of the tag storage. mNon2xxToTag and m2xxToTag begin at the
    // same offset, so one zero byte empties both: a server keeps the tag of its failure answer
    // there, a client the tag of its first 2xx.
    mNon2xxToTag[0] = 0;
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

// Stops all timers of the transaction; the text blocks are not touched here. A machine timer that
// cannot be cancelled is logged and skipped, while a failure in the later groups ends the call.
// Each id is cleared only after its cancel worked, so a second call takes up where the first
// stopped.
SipRtn SipTrs::mTerm()
{
    for (xi32 t = sipTrsTimerT1; t < sipTrsTimerMax; t++) {
        if (mTmrId[t] != 0 && mCancelTimer((SipTrsTimerType)t) != sipRtn_OK)
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mTerm] mCancelTimer(%d) fail", (int)t);
    }
    // These are started with bkTTmSet directly and have fields of their own, so the loop over
    // mTmrId does not reach them.
    xui32* own[] = {&m2xxTmrId, &mNonAckTmrId, &mAckTmrId, &mAcceptTmrId};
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
    // ProvRetrans lies inside the range but is refused: its id is kept in mProvRetransTmrId and it
    // is not run through this method.
    if (timer < sipTrsTimerT1 || timer >= sipTrsTimerMax || timer == sipTrsTimerProvRetrans) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSetTimer] unknown timer type(%d)", (int)timer);
        return sipRtn_InvalParam;
    }
    // A running timer keeps its old expiry and the call still succeeds. Code that needs a new
    // length must cancel first, as restart does.
    if (mTmrId[timer] != 0) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrs::mSetTimer] Already Set(TmrId=%d, %s)",
             (int)mTmrId[timer], STR_SipTrsTimerType(timer));
        return sipRtn_OK;
    }
    // Zero stands for the configured length, so it cannot be used to ask for an immediate expiry.
    if (value == 0)
        value = cfg(this, timer);
    xui32 id = 0;
    BkRtn br = bkTTmSet((BkTTmMsec64)value, 1, kHandlers[timer], (void*)(uintptr_t)mTrsIdx, &id,
                        &mTrsEntity, (xui16)sizeof(mTrsEntity), TTM_100Msec, 0);
    // An id of 0 counts as a failure even when the call reports success, because 0 in mTmrId means
    // that the timer is not running.
    if (br != bkRtn_SUCCESS || id == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSetTimer] bkTTmSet(timerType=%d, val=%lld) fail",
             (int)timer, (long long)value);
        return sipRtn_InternalErr;
    }
    mTmrId[timer] = id;
    return sipRtn_OK;
}

// Cancelling an idle timer succeeds, so callers need not know whether it was started. When the
// cancel fails the id is kept, and the timer still counts as running.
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

// Used when a request already handed to its machine moves from UDP to TCP. By then A or E has been
// started for UDP and would repeat the request on a reliable transport. B and F are not in the
// list, since they bound the wait for an answer on either transport. Failures are only logged.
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

// With isDelete the record may be gone on return, so a caller passing it must not touch the
// transaction afterwards. isReport sends no event: it only checks that the index still leads to
// this record.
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
    // Deleted here only if its user has already let go of it. Otherwise the Terminated record
    // stays until the user deletes it or a later timer does.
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
    // A user that asked for deletion hears nothing more. For anyone else the callback may delete
    // this transaction, so nothing of the record is read after it; handlers use report, which
    // checks for that.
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
    // The side follows from direction and kind: a request sent and a response received belong to a
    // client, a request received and a response sent to a server. A 200 being sent has isRecv
    // false and isResp true, so it goes to a server machine.
    bool       client = isRecv ? (bool)isResp : !isResp;
    // ACK shares the INVITE machines because the ACK of a failure answer belongs to the INVITE's
    // transaction.
    bool       invite = method == sipMethod_INVITE || method == sipMethod_ACK;
    Boolean    reSent = uFalse;
    if (client) {
        // The results of the two client machines are not checked, as both return sipRtn_OK on
        // every path. What they decide comes back in isPass and reSent.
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
    // Written only when the machine reported no error, so the caller should set a start value of
    // its own.
    if (doRetrans != nullptr)
        *doRetrans = reSent;
    if (sipUtilGetTimeOfDay(&mUsedTime) != 0)
        return sipRtn_InternalErr;
    mIsUsed = uTrue;
    return sipRtn_OK;
}

// Decides for each message whether it goes on, through isPass: to the wire when sent, to the user
// when received. Over UDP a sent INVITE starts A and B and enters Calling; a 180 stops both and
// enters Proceeding; a 200 enters Terminated, where M holds the record for 64 * T1; a 486 enters
// Completed, where D ends it. The caller sends only after this returns.
SipRtn SipTrs::mCtrlINVCli(SipMsgId msgId, SipMsgType msgtype, SipMethod method, xui32 statuscode,
                           Boolean* isPass, Boolean* doRetrans)
{
    setPass(isPass, uTrue);
    bool req = msgtype == sipMsgType_Request;
    bool udp = mIsUdp();
    switch (mTrsState) {
    case sipTrsStateIdle:
        if (req) {
            mSetState(sipTrsStateCalling, uTrue, uFalse);
            startRetrans(this, udp, sipTrsTimerA);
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
            // Only the first provisional answer changes anything. Later ones find Proceeding and
            // are just passed to the user.
            if (mTrsState == sipTrsStateCalling) {
                mSetState(sipTrsStateProceeding, uTrue, uFalse);
                if (udp)
                    mCancelTimer(sipTrsTimerA);
                // Past its time-out B still bounds the wait for the final answer.
                if (!mLateWait)
                    mCancelTimer(sipTrsTimerB);
                requestAnswered(this);
            }
        } else if (is2xx(statuscode)) {
            if (mLateWait)
                lateFinal(this, statuscode);
            requestAnswered(this);
            // Remembered before the state changes, since A can only be running in Calling.
            bool calling = mTrsState == sipTrsStateCalling;
            // Terminated after a 2xx is not the end of the record: it stays to take repeated 2xx
            // and those of other forks.
            mSetState(sipTrsStateTerminated, uTrue, uFalse);
            if (calling && udp)
                mCancelTimer(sipTrsTimerA);
            mIsNormTerm = uTrue;
            if (method == sipMethod_INVITE) {
                // M takes B's place: nothing times the INVITE out any more.
                mCancelTimer(sipTrsTimerB);
                startAccepted(this);
                m2XXRcvd = uTrue;
                if (mReqToTagKept) {
                    xc8 tag[SIP_TRS_TAG_ROOM];
                    // The request named its tag, held in m2xxToTag. A 2xx whose tag differs or
                    // cannot be read is counted as another callee's, and mOwn2xxOwed records that
                    // the expected one is still to come.
                    if (msgId != 0 && (!sipTrsTagOf(msgId, sipMsgPDU_To, tag) || strcmp(tag, m2xxToTag) != 0)) {
                        mOther2xxRcvd = uTrue;
                        mOwn2xxOwed = 1;
                    }
                } else if (msgId != 0 && !sipTrsTagOf(msgId, sipMsgPDU_To, m2xxToTag)) {
                    // An empty tag makes sIsOtherFork answer false, so every later 2xx is then
                    // treated as a copy of the first.
                    m2xxToTag[0] = '\0';
                }
            }
        } else if (isNon2xxFinal(statuscode)) {
            if (mLateWait)
                lateFinal(this, statuscode);
            requestAnswered(this);
            // D ends it; no TimeOut may follow a final response.
            mSetTimer(sipTrsTimerD, udp ? 0 : kReliableWaitMs);
            if (udp)
                mCancelTimer(sipTrsTimerA);
            // B can be running in Proceeding too, when the INVITE is in its late wait.
            mCancelTimer(sipTrsTimerB);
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
            // The stored text is the ACK by now, because requestAnswered dropped the INVITE's.
            // Before the user has sent an ACK there is nothing to repeat, and in both cases the
            // repeated failure answer is kept from the user.
            if (mIsProcessACK)
                machineReSend(this, doRetrans);
            setPass(isPass, uFalse);
        }
        break;
    case sipTrsStateTerminated:
        if (req) {
            // The ACK of a 2xx does not come this way: sSendNew takes it past the machine. A
            // request that gets here has no place in an answered INVITE.
            setPass(isPass, uFalse);
        } else if (is2xx(statuscode)) {
            if (sIsOtherFork(msgId)) {
                // The answer stays passed, since each fork's 2xx needs an ACK from the user. The
                // flag makes sSendNew look at the tag of later ACKs and send a fork's one through
                // sSendForkAck.
                mOther2xxRcvd = uTrue;
                break;
            }
            if (mOwn2xxOwed) {
                if (mLateWait)
                    lateFinal(this, statuscode);
                // The first 2xx with the awaited tag is passed up once. With the flag cleared, its
                // repeats fall through to the ACK re-send below.
                mOwn2xxOwed = 0;
                break;
            }
            // Its ACK again, no sooner than the callee would resend it.
            if (mIsProcessACK && mAckTmrId != 0 && mTrsEntity->mReAckOwnDue(this, msgId))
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
            // Each repeated INVITE and each provisional answer gives the owner the full time
            // again, so the time-out measures silence, not the age of the call.
            restart(this, sipTrsTimerServerTimeOut, SIP_TRS_INV_SERVER_TIMEOUT);
            // A length of 0 means no provisional answer has gone out yet, so the repeated INVITE
            // is absorbed in silence.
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
            startRetrans(this, udp, sipTrsTimerG);
            // H runs on every transport, because a missing ACK must end the transaction even where
            // G never starts.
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
            // A repeated INVITE means that the failure answer was lost or is late, so the stored
            // text goes out once more without waiting for G.
            machineReSend(this, doRetrans);
            setPass(isPass, uFalse);
        } else {
            setPass(isPass, uFalse);
        }
        break;
    case sipTrsStateTerminated:
        // mIsNormTerm tells that a 2xx ended the INVITE. Its ACK stops the 2xx repeats and the
        // alarm for a missing ACK, and is passed to the user. In any other case the message is
        // absorbed.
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

// A sent request enters Trying with F as the overall limit and, over UDP, E for the repeats. A
// final answer enters Completed until K ends it; a second final answer arriving in that time is
// swallowed.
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
            startRetrans(this, udp, sipTrsTimerE);
        } else {
            setPass(isPass, uFalse);
        }
        break;
    case sipTrsStateTrying:
    case sipTrsStateProceeding:
        if (req)
            break;
        if (is1xx(statuscode)) {
            // A provisional answer does not stop E: in Proceeding sETimeOut goes on repeating the
            // request, then at a steady T2.
            if (mTrsState == sipTrsStateTrying)
                mSetState(sipTrsStateProceeding, uTrue, uFalse);
        } else if (isFinal(statuscode)) {
            // E must stop before the text is dropped below, as its handler would have nothing to
            // send. F is not cancelled; sFTimeOut ignores it once the state is Completed.
            mCancelTimer(sipTrsTimerE);
            mSetTimer(sipTrsTimerK, udp ? 0 : kReliableWaitMs);
            mSetState(sipTrsStateCompleted, uTrue, uFalse);
            requestAnswered(this);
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

// A received request enters Trying and waits for the owner under the server time-out. The first
// provisional answer enters Proceeding, a final one Completed, where J ends it. Unlike the INVITE
// server, a failed re-send is returned as an error here.
SipRtn SipTrs::mCtrlNonINVSer(SipMsgId, SipMsgType msgtype, SipMethod, xui32 statuscode,
                              Boolean* isPass, Boolean* doRetrans)
{
    setPass(isPass, uTrue);
    bool   req = msgtype == sipMsgType_Request;
    // Zero selects the configured J for UDP, where repeats of the request are still expected;
    // otherwise it lasts a single tick.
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
            // In Trying nothing has been sent yet, so a repeated request has no answer to fetch
            // and only renews the server time-out.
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
            // J is started before the state moves: if it cannot start, the send is refused and
            // Completed is not entered without the timer that ends it.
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
            // The stored text is the final answer here, and each copy of the request fetches it
            // again until J expires.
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

// --- Kept text ------------------------------------------------------------------------

namespace {
// A block taken for a text not yet kept: back to the pool unless kept.
struct PendingBlk {
    SipTrsTextPool& mPool;
    GenBlockId      mBlk = 0;
    explicit PendingBlk(SipTrsTextPool& pool) : mPool(pool) {}
    // After a successful send or mKeepText the ids have been swapped, so what goes back here is
    // the text the transaction held before. When nothing was taken the id is 0, which mGive has to
    // accept.
    ~PendingBlk() { mPool.mGive(mBlk); }
    PendingBlk(const PendingBlk&) = delete;
    PendingBlk& operator=(const PendingBlk&) = delete;
};

// One place for the log line and the result of an exhausted pool. The count logged is the pool's
// running total of refusals, not that of this transaction.
SipRtn poolEmpty(SipTrs* p, xui32 len, const xc8* who = "SipTrs::mSend")
{
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] Trs(%d): no text block free for %u bytes (refused %llu)", who,
         (int)p->mTrsIdx, (unsigned)len, (unsigned long long)p->mTrsEntity->mTextPool.mRefused);
    return sipRtn_NotAlloc;
}

// Shared by all accessors as the answer for "nothing saved". It is writable only because message
// functions take non-const text; writing to it would change every such answer.
xc8 kNoText[1] = {0};

// Room for every saved text of a request: the largest block of the pool.
constexpr xui32 kSavedRoom = SipTrsTextPool::kSize[SipTrsTextPool::kClassNum - 1];
// An INVITE client's Request-URI, From and To, in that order.
constexpr xui32 kAddrTexts = 3;
// Offsets at the head of a block of saved texts: P-Trc-Info, then the
// address texts, then each Via, then each route.
constexpr xui32 kSavedHeadMax = 2 * (1 + kAddrTexts + 2 * SIP_TRS_MAX_SAVED_NUM);
static_assert(kSavedRoom <= 0xFFFF, "saved offsets fit 16 bits");
static_assert(sizeof(SipTrsEntity::mSavedScratch) >= kSavedRoom,
              "the scratch buffer holds what a block can keep");

// A request's saved texts gathered in the layer's scratch buffer, each with
// its NUL; mFull once they do not fit a block.
struct SavedTexts {
    xc8*  mBuf;
    xui32 mLen = 0;
    xui32 mViaCnt = 0;
    xui32 mRouteCnt = 0;
    xui32 mAddrCnt = 0;
    bool  mFull = false;
    // Offsets count from the start of mBuf. keepSaved adds the length of the offset table to each,
    // because in the block that table comes first.
    xui16 mAddrOff[kAddrTexts] = {};
    xui16 mViaOff[SIP_TRS_MAX_SAVED_NUM] = {};
    xui16 mRouteOff[SIP_TRS_MAX_SAVED_NUM] = {};
    xui16 mPTrcOff = 0;

    explicit SavedTexts(xc8* buf) : mBuf(buf) {}
    xui16 add(const xc8* text, xui32 len)
    {
        xui16 off = (xui16)mLen;
        // The comparison leaves a byte for the NUL. With room for 10 bytes and 4 in use, a text of
        // 5 fits and makes 10, while one of 6 is refused. mLen never passes kSavedRoom, so the
        // subtraction cannot wrap. After one refusal all later texts are refused, and keepSaved
        // reports it.
        if (mFull || len >= kSavedRoom - mLen) {
            mFull = true;
            return 0;
        }
        // An empty text may come with a null pointer, which must not reach memcpy.
        if (len != 0)
            memcpy(mBuf + mLen, text, len);
        mBuf[mLen + len] = 0;
        mLen += len + 1;
        return off;
    }
    xui16 add(const xc8* text) { return add(text, (xui32)strlen(text)); }
    void  addRoutesOf(const SipTrs& p)
    {
        // The source texts lie in a pool block, not in the scratch buffer, so a transaction's own
        // routes can be gathered here before its block is replaced.
        for (xui32 i = 0; i < p.mMsgInfo.mRouteCnt && i < SIP_TRS_MAX_SAVED_NUM; i++)
            mRouteOff[i] = add(p.mSavedRoute(i));
        mRouteCnt = p.mMsgInfo.mRouteCnt;
    }
    // Two bytes for each offset. With three address texts, two Vias and one route this is 2 * (1 +
    // 3 + 2 + 1) = 14.
    xui32 headLen() const { return 2 * (1 + mAddrCnt + mViaCnt + mRouteCnt); }
};

// The gathered texts as the transaction's, in a block of their size, else
// in the block the send path set aside for them; sipRtn_BuffOverflow when
// no block can hold them.
SipRtn keepSaved(SipTrs* p, const SavedTexts& nt, const xc8* who)
{
    // The old block is left alone until the new one is complete, so a failure keeps the texts
    // saved before.
    xui32 head = nt.headLen();
    if (nt.mFull || head + nt.mLen > kSavedRoom) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] Trs(%d): Via and route texts larger than %u bytes", who,
             (int)p->mTrsIdx, (unsigned)kSavedRoom);
        return sipRtn_BuffOverflow;
    }
    SipTrsEntity*   e = p->mTrsEntity;
    SipTrsTextPool& pool = e->mTextPool;
    xui32           len = head + nt.mLen;
    GenBlockId      blk = pool.mTake(len);
    if (blk == 0 && e->mSavedSpare != 0 && SipTrsTextPool::sRoom(e->mSavedSpare) >= len) {
        blk = e->mSavedSpare;
        // Cleared because the block now belongs to the transaction; SavedSpare would otherwise
        // give it back at the end of the send.
        e->mSavedSpare = 0;
        pool.mSetUsed(blk, len);
    }
    if (blk == 0)
        return poolEmpty(p, len, who);
    xc8*  at = pool.mAt(blk);
    xui16 offs[kSavedHeadMax / 2];
    xui32 k = 0;
    // This order is what the accessors count on. With three address texts and two Vias the first
    // route is at slot 1 + 3 + 2 = 6, as mSavedRoute computes it.
    offs[k++] = (xui16)(head + nt.mPTrcOff);
    for (xui32 i = 0; i < nt.mAddrCnt; i++)
        offs[k++] = (xui16)(head + nt.mAddrOff[i]);
    for (xui32 i = 0; i < nt.mViaCnt; i++)
        offs[k++] = (xui16)(head + nt.mViaOff[i]);
    for (xui32 i = 0; i < nt.mRouteCnt; i++)
        offs[k++] = (xui16)(head + nt.mRouteOff[i]);
    memcpy(at, offs, head);
    memcpy(at + head, nt.mBuf, nt.mLen);
    SipTrsMsgInfo& mi = p->mMsgInfo;
    // Given back only now: the texts taken over from it were copied to the scratch buffer earlier.
    pool.mGive(mi.mTextBlk);
    mi.mTextBlk = blk;
    mi.mViaCnt = (xui16)nt.mViaCnt;
    mi.mRouteCnt = (xui16)nt.mRouteCnt;
    mi.mAddrCnt = (xui16)nt.mAddrCnt;
    return sipRtn_OK;
}

// The gathered texts kept with the routes saved before, where this message
// brings none of its own; a failure to keep them is the one reported.
SipRtn keepWithOldRoutes(SipTrs* p, SavedTexts& nt, const xc8* who, SipRtn failed)
{
    // keepSaved replaces the whole block, so routes meant to survive have to be gathered again
    // with the new texts.
    nt.addRoutesOf(*p);
    SipRtn kr = keepSaved(p, nt, who);
    return kr != sipRtn_OK ? kr : failed;
}

// A saved text as a header value to add.
SipMsgHdrValue savedHdr(xc8* text)
{
    // The value points into the saved block without a copy. It holds until that block is replaced
    // or dropped, so it should be used at once.
    return SipMsgHdrValue{text, (xui32)strlen(text)};
}

// The block a request's send sets aside for its saved texts, given back
// when the send is over: they are saved after the request went out, so the
// room for them is made sure of before the machine moves. They are the
// request's own Via, route and P-Trc-Info texts with their NULs, or the
// routes and P-Trc-Info saved before.
// A send from a user's trace handler inside a send keeps its own.
struct SavedSpare {
    SipTrsEntity* mE;
    GenBlockId    mOuter;
    // The outer send's block is put aside and the field emptied, so a nested send cannot use it
    // up. The destructor returns what is left of this one and puts the outer block back.
    explicit SavedSpare(SipTrsEntity* e) : mE(e), mOuter(e->mSavedSpare) { e->mSavedSpare = 0; }
    ~SavedSpare()
    {
        mE->mTextPool.mGive(mE->mSavedSpare);
        mE->mSavedSpare = mOuter;
    }
    SavedSpare(const SavedSpare&) = delete;
    SavedSpare& operator=(const SavedSpare&) = delete;
    static xui32 sRoomFor(xui32 encLen, const SipTrs& p)
    {
        // The message's own texts are parts of its encoded form, so encLen stands for them. To
        // that come the offset table, terminators, and the routes and P-Trc-Info saved earlier,
        // which may be carried over. The sum is capped at the largest block; texts that do not fit
        // even there fail later in keepSaved.
        xui32 most = encLen + kSavedHeadMax + 2 * SIP_TRS_MAX_SAVED_NUM + 1;
        for (xui32 i = 0; i < p.mMsgInfo.mRouteCnt && i < SIP_TRS_MAX_SAVED_NUM; i++)
            most += (xui32)strlen(p.mSavedRoute(i)) + 1;
        most += (xui32)strlen(p.mSavedPTrc()) + 1;
        return most < kSavedRoom ? most : kSavedRoom;
    }
};

// A block in *pBlk with room for len bytes, the one there kept if it has.
SipRtn reserve(SipTrs* p, PendingBlk* pBlk, xui32 len)
{
    SipTrsTextPool& pool = p->mTrsEntity->mTextPool;
    // sSendNew calls this twice: before the machine moves, and again when the message was encoded
    // anew. A block that still has the room is reused, so the second call usually needs nothing
    // from the pool.
    if (pBlk->mBlk != 0 && SipTrsTextPool::sRoom(pBlk->mBlk) >= len) {
        pool.mSetUsed(pBlk->mBlk, len);
        return sipRtn_OK;
    }
    // The larger block is taken before the smaller is returned, so a refusal leaves the caller
    // with what it had. The contents are not carried over; the caller copies afterwards.
    GenBlockId blk = pool.mTake(len);
    if (blk == 0)
        return poolEmpty(p, len);
    pool.mGive(pBlk->mBlk);
    pBlk->mBlk = blk;
    return sipRtn_OK;
}
} // namespace

// Null when no text is kept. The pointer holds until the text is replaced or dropped.
xc8* SipTrs::mEncText() const
{
    return mEncBlk != 0 ? mTrsEntity->mTextPool.mAt(mEncBlk) : nullptr;
}

// On failure the earlier text stays in place. On success the swap leaves the old block in blk,
// which returns it to the pool on leaving.
SipRtn SipTrs::mKeepText(const xc8* pText, xui32 len)
{
    PendingBlk blk(mTrsEntity->mTextPool);
    SipRtn     r = reserve(this, &blk, len);
    if (r != sipRtn_OK)
        return r;
    memcpy(mTrsEntity->mTextPool.mAt(blk.mBlk), pText, len);
    std::swap(mEncBlk, blk.mBlk);
    mEncMsgLen = len;
    return sipRtn_OK;
}

// The length is cleared with the block, because mCtrlINVSer reads 0 as "nothing sent yet".
void SipTrs::mDropText()
{
    mTrsEntity->mTextPool.mGive(mEncBlk);
    mEncBlk = 0;
    mEncMsgLen = 0;
}

// Slot n is the 16-bit offset at byte 2 * n of the block, counted from the block's start. It is
// copied out because the block is plain characters with no promised alignment. The slot is not
// checked here; the callers compare it with their counts.
xc8* SipTrs::sSavedAt(GenBlockId blk, xui32 slot) const
{
    if (blk == 0)
        return kNoText;
    xc8*  at = mTrsEntity->mTextPool.mAt(blk);
    xui16 off;
    memcpy(&off, at + 2 * slot, sizeof(off));
    return at + off;
}

// An index past the count gives the empty text and not null, so callers can take its length
// without a test. Index 0 is the top Via.
xc8* SipTrs::mSavedVia(xui32 i) const
{
    return i < mMsgInfo.mViaCnt ? sSavedAt(mMsgInfo.mTextBlk, 1 + mMsgInfo.mAddrCnt + i) : kNoText;
}

xc8* SipTrs::mSavedRoute(xui32 i) const
{
    const SipTrsMsgInfo& mi = mMsgInfo;
    return i < mi.mRouteCnt ? sSavedAt(mi.mTextBlk, 1 + mi.mAddrCnt + mi.mViaCnt + i) : kNoText;
}

// Index 0 is the Request-URI, 1 the From and 2 the To, as addAddrTexts stored them.
xc8* SipTrs::mSavedAddr(xui32 i) const
{
    return i < mMsgInfo.mAddrCnt ? sSavedAt(mMsgInfo.mTextBlk, 1 + i) : kNoText;
}

xc8* SipTrs::mSavedPTrc() const { return sSavedAt(mMsgInfo.mTextBlk, 0); }

SipRtn SipTrs::mCopySavedOf(const SipTrs& other)
{
    // Takes over the routes and the P-Trc-Info only. This transaction's Vias and address texts are
    // not kept: the new block replaces the old and holds none. If the other one has nothing saved,
    // all stays as it was.
    if (other.mMsgInfo.mTextBlk == 0)
        return sipRtn_OK;
    SavedTexts nt(mTrsEntity->mSavedScratch);
    nt.mPTrcOff = nt.add(other.mSavedPTrc());
    nt.addRoutesOf(other);
    return keepSaved(this, nt, "SipTrs::mCopySavedOf");
}

void SipTrs::mDropSaved()
{
    // The counts must go to 0 with the block: they are what keeps the accessors from reading slots
    // that are no longer there.
    mTrsEntity->mTextPool.mGive(mMsgInfo.mTextBlk);
    mMsgInfo.mTextBlk = 0;
    mMsgInfo.mViaCnt = 0;
    mMsgInfo.mRouteCnt = 0;
    mMsgInfo.mAddrCnt = 0;
}

// --- Saved Call-ID, From, To and start line ---------------------------------------------

static_assert(SIP_TRS_PACK_MAX(sizeof(SipCallIdValue)) + SIP_TRS_PACK_MAX(sizeof(SipFromValue)) +
                      SIP_TRS_PACK_MAX(sizeof(SipToValue)) + SIP_TRS_PACK_MAX(sizeof(SipStartLineValue)) <=
                  sizeof(SipTrsEntity::mSavedScratch),
              "the packed values of a request fit the scratch buffer");
static_assert(SIP_TRS_PACK_MAX(sizeof(SipCallIdValue)) + SIP_TRS_PACK_MAX(sizeof(SipFromValue)) +
                      SIP_TRS_PACK_MAX(sizeof(SipToValue)) + SIP_TRS_PACK_MAX(sizeof(SipStartLineValue)) <=
                  SipTrsTextPool::kSize[SipTrsTextPool::kClassNum - 1],
              "the packed values of a request fit a block");
static_assert(SIP_TRS_PACK_MAX(sizeof(SipCallIdValue)) + SIP_TRS_PACK_MAX(sizeof(SipFromValue)) +
                      SIP_TRS_PACK_MAX(sizeof(SipToValue)) + SIP_TRS_PACK_MAX(sizeof(SipStartLineValue)) <=
                  0xFFFF,
              "their offsets fit 16 bits");

// The packed values lie one after the other: Call-ID up to mFromOff, From up to mToOff, To up to
// mSlOff and the start line up to mTypedLen. With offsets 40, 100 and 150 and a length of 200, the
// To takes bytes 100 to 149. A small image sits in the record itself, a larger one in a pool
// block.
const xuc8* SipTrs::sTyped() const
{
    return mMsgInfo.mTypedBlk != 0
               ? reinterpret_cast<const xuc8*>(mTrsEntity->mTextPool.mAt(mMsgInfo.mTypedBlk))
               : mMsgInfo.mTyped;
}

void SipTrs::mSavedCallId(SipCallIdValue out) const
{
    // SipCallIdValue is an array type, so out is really a pointer. The size must be taken from the
    // type and not from the parameter.
    sipTrsUnpack(sTyped(), mMsgInfo.mFromOff, out, sizeof(SipCallIdValue));
}

void SipTrs::mSavedFrom(SipFromValue* pOut) const
{
    const SipTrsMsgInfo& mi = mMsgInfo;
    sipTrsUnpack(sTyped() + mi.mFromOff, (xui32)(mi.mToOff - mi.mFromOff), pOut, sizeof(*pOut));
}

void SipTrs::mSavedTo(SipToValue* pOut) const
{
    const SipTrsMsgInfo& mi = mMsgInfo;
    sipTrsUnpack(sTyped() + mi.mToOff, (xui32)(mi.mSlOff - mi.mToOff), pOut, sizeof(*pOut));
}

void SipTrs::mSavedStartLine(SipStartLineValue* pOut) const
{
    const SipTrsMsgInfo& mi = mMsgInfo;
    sipTrsUnpack(sTyped() + mi.mSlOff, (xui32)(mi.mTypedLen - mi.mSlOff), pOut, sizeof(*pOut));
}

// The image inline when it fits, else in a block of its size; the block
// held before goes back once the new one is had.
SipRtn SipTrs::sStoreTyped(const xuc8* pImage, xui32 len)
{
    SipTrsTextPool& pool = mTrsEntity->mTextPool;
    SipTrsMsgInfo&  mi = mMsgInfo;
    // A block held for an earlier, larger image is given back when the new one fits the record.
    // pImage must not lie in mTyped itself; both callers build it in the scratch buffer.
    if (len <= sizeof(mi.mTyped)) {
        memcpy(mi.mTyped, pImage, len);
        pool.mGive(mi.mTypedBlk);
        mi.mTypedBlk = 0;
        return sipRtn_OK;
    }
    // If no block is free the old image stays whole. The callers set the offsets only after
    // success, so image and offsets keep matching.
    GenBlockId blk = pool.mTake(len);
    if (blk == 0)
        return poolEmpty(this, len, "SipTrs::mKeepTyped");
    memcpy(pool.mAt(blk), pImage, len);
    pool.mGive(mi.mTypedBlk);
    mi.mTypedBlk = blk;
    return sipRtn_OK;
}

SipRtn SipTrs::mKeepTyped(const SipStartLineValue& sl, const xc8* pCallId, const SipFromValue* pFrom,
                          const SipToValue* pTo)
{
    SipTrsMsgInfo& mi = mMsgInfo;
    xuc8*          img = reinterpret_cast<xuc8*>(mTrsEntity->mSavedScratch);
    xui32          fromOff = mi.mFromOff, toOff = mi.mToOff, slOff = mi.mSlOff;
    // With pFrom given all four values are packed anew, and then pCallId and pTo must be given
    // too. With null, as for a response, only the start line changes and the request's Call-ID,
    // From and To are carried over.
    if (pFrom != nullptr) {
        fromOff = sipTrsPack(pCallId, sizeof(SipCallIdValue), img);
        toOff = fromOff + sipTrsPack(pFrom, sizeof(SipFromValue), img + fromOff);
        slOff = toOff + sipTrsPack(pTo, sizeof(SipToValue), img + toOff);
    } else if (slOff != 0) {
        // Copied to the scratch buffer first, because sStoreTyped may release the block these
        // bytes lie in.
        memcpy(img, sTyped(), slOff);
    }
    xui32  len = slOff + sipTrsPack(&sl, sizeof(sl), img + slOff);
    SipRtn r = sStoreTyped(img, len);
    if (r != sipRtn_OK)
        return r;
    mi.mFromOff = (xui16)fromOff;
    mi.mToOff = (xui16)toOff;
    mi.mSlOff = (xui16)slOff;
    mi.mTypedLen = (xui16)len;
    mi.mSlChoice = sl.choice;
    // Choice 2 is a response and 1 a request; a request has no status, so 0 is kept.
    mi.mStatusCode = sl.choice == 2 ? sl.u.mResponse.mStatusCode : 0;
    return sipRtn_OK;
}

SipRtn SipTrs::mCopyTypedOf(const SipTrs& other)
{
    const SipTrsMsgInfo& o = other.mMsgInfo;
    xuc8*                img = reinterpret_cast<xuc8*>(mTrsEntity->mSavedScratch);
    // Goes through the scratch buffer like any other image. The method and the CSeq are not part
    // of it and are not copied here.
    memcpy(img, other.sTyped(), o.mTypedLen);
    SipRtn r = sStoreTyped(img, o.mTypedLen);
    if (r != sipRtn_OK)
        return r;
    SipTrsMsgInfo& mi = mMsgInfo;
    mi.mFromOff = o.mFromOff;
    mi.mToOff = o.mToOff;
    mi.mSlOff = o.mSlOff;
    mi.mTypedLen = o.mTypedLen;
    mi.mSlChoice = o.mSlChoice;
    mi.mStatusCode = o.mStatusCode;
    return sipRtn_OK;
}

void SipTrs::mDropTyped()
{
    SipTrsMsgInfo& mi = mMsgInfo;
    mTrsEntity->mTextPool.mGive(mi.mTypedBlk);
    mi.mTypedBlk = 0;
    // An mSlOff of 0 also tells mKeepTyped that there are no earlier values to carry over.
    mi.mTypedLen = mi.mFromOff = mi.mToOff = mi.mSlOff = 0;
}

// --- Re-send of the stored text -------------------------------------------------------

SipRtn SipTrs::sHold()
{
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrs::mSend] TpState(%d) != CONNECT. msg is holding",
         (int)mTpId);
    // Already waiting: the running hold timer sends whatever text is stored when it expires, so a
    // newer message needs no timer of its own.
    if (mIsHold)
        return sipRtn_OK;
    SipRtn r = mSetTimer(sipTrsTimerHoldMsg, 0);
    if (r != sipRtn_OK)
        return r;
    // Set only once the timer runs, since nothing else in the hold path would send the waiting
    // text.
    mIsHold = uTrue;
    return sipRtn_OK;
}

SipRtn SipTrs::mReTrans(SipMsgId, xc8** ppEncBuff, xui32* pEncBuffLen)
{
    SipTrsEntity* e = mTrsEntity;
    // A transaction whose transport has no data yet gets one here and is linked to it, so that a
    // re-send also works after that data was removed.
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
    // Holding returns sipRtn_OK, so success here does not mean that bytes went out. The output
    // pointers are not written in that case.
    if (pTpData->mTpState != sipTpStateConnect)
        return sHold();
    SipRtn r = sipTpSend(e->mEntity, mTpInfo, mEncText(), mEncMsgLen, nullptr);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] sipTpSend() Fail(%s)", STR_SipRtn(r));
        return r;
    }
    // The caller gets the transaction's own buffer, not a copy; it holds until the text is
    // replaced or dropped.
    if (ppEncBuff != nullptr && pEncBuffLen != nullptr) {
        *ppEncBuff = mEncText();
        *pEncBuffLen = mEncMsgLen;
    }
    return sipRtn_OK;
}

SipRtn SipTrs::mSend(SipMsgId msgId, Boolean isRetrans, xc8** ppEncBuff, xui32* pEncBuffLen,
                     SipTpInfo* pTpInfo, Boolean doNotTrace)
{
    // The two ways differ in who supplies the text: a new message is encoded and run through the
    // machine, while a retransmission repeats the stored bytes and leaves the state alone. Timer
    // handlers pass message id 0 for the latter.
    if (!isRetrans)
        return sSendNew(msgId, ppEncBuff, pEncBuffLen, pTpInfo, doNotTrace);
    SipRtn r = mReTrans(msgId, ppEncBuff, pEncBuffLen);
    if (r != sipRtn_OK)
        return r;
    SipTrsEntity* e = mTrsEntity;
    r = sipUtilStatUpdate(msgId, &e->mEntity->mStatValue, uFalse, uTrue, &mMsgInfo);
    if (r != sipRtn_OK)
        return r;
    if (!doNotTrace) {
        r = e->mTraceCallBack(mTrsIdx, mTpInfo, uTrue, uTrue, mEncText(), mEncMsgLen, msgId);
        if (r != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] mTraceCallBack() Fail(%s)",
                 STR_SipRtn(r));
            // Tracing comes after the send, so its failure cannot take the message back. Given a
            // message, the method deletes it and returns the result of that.
            return msgId != 0 ? sipMsgDelete(msgId) : r;
        }
    }
    return sipRtn_OK;
}

// --- Send of a new message ------------------------------------------------------------

namespace {
xc8 kViaName[] = "Via";
xc8 kRouteName[] = "Route";
xc8 kRecRouteName[] = "Record-Route";
xc8 kPTrcInfoName[] = "P-Trc-Info";
xc8 kContLenName[] = "Content-Length";
xc8 kMaxFwdName[] = "Max-Forwards";
// The length 2 is written out where this is added in mMakeCancelMsg, so a value with another
// number of digits needs a change there too.
xc8 kMaxFwdValue[] = "70";
constexpr xui16 kDefaultSipPort = 5060;

// The Request-URI, From and To of an INVITE as it is sent: its CANCEL and
// the ACK of a failure answer carry them as they are (RFC 3261 9.1,
// 17.1.1.3), parameters the records have no field for included. Of a
// received one (withUri false) its From and To alone, for its answers.
SipRtn addAddrTexts(SipMsgId msgId, SavedTexts* nt, bool withUri)
{
    xc8            slName[] = "StartLine", fromName[] = "From", toName[] = "To";
    SipMsgHdrValue sl{nullptr, 0}, from{nullptr, 0}, to{nullptr, 0};
    SipRtn         r;
    // The start line is fetched only for a sent INVITE. Nothing is added to nt until all headers
    // have been read, so a failure leaves it without address texts.
    if ((withUri && (r = sipMsgGetHdrValue(msgId, slName, &sl, 0)) != sipRtn_OK) ||
        (r = sipMsgGetHdrValue(msgId, fromName, &from, 0)) != sipRtn_OK ||
        (r = sipMsgGetHdrValue(msgId, toName, &to, 0)) != sipRtn_OK)
        return r;
    // "<method> <Request-URI> SIP/2.0"
    const xc8* uri = sl.mValue;
    const xc8* uriEnd = uri;
    if (withUri) {
        const xc8* end = sl.mValue + sl.mLength;
        // The URI lies between the first and the second run of spaces: "INVITE sip:bob@host
        // SIP/2.0" gives "sip:bob@host". A line without a second space, or with nothing between
        // them, is refused as invalid.
        uri = static_cast<const xc8*>(memchr(sl.mValue, ' ', sl.mLength));
        while (uri != nullptr && uri < end && *uri == ' ')
            uri++;
        uriEnd = uri != nullptr ? static_cast<const xc8*>(memchr(uri, ' ', (size_t)(end - uri))) : nullptr;
        if (uriEnd == nullptr || uriEnd == uri)
            return sipRtn_InvalidMsg;
    }
    from = sipMsgUtilValueText(sipMsgPDU_From, from);
    to = sipMsgUtilValueText(sipMsgPDU_To, to);
    // For a received INVITE uri and uriEnd are equal, so an empty text is stored. It keeps the
    // place, and From and To have the same index on both sides.
    nt->mAddrOff[0] = nt->add(uri, (xui32)(uriEnd - uri));
    nt->mAddrOff[1] = nt->add(from.mValue, from.mLength);
    nt->mAddrOff[2] = nt->add(to.mValue, to.mLength);
    nt->mAddrCnt = kAddrTexts;
    return sipRtn_OK;
}

// A saved Via text decoded; the codec needs a writable copy.
SipRtn decodeVia(const xc8* text, SipViaValue* pVia)
{
    xc8    buf[512];
    // The copy takes at most 511 characters and its own terminator; a longer Via is decoded from
    // that part.
    size_t n = strnlen(text, sizeof(buf) - 1);
    memcpy(buf, text, n);
    buf[n] = 0;
    SipMsgHdrValue v{buf, (xui32)n};
    return sipMsgDecodePDU(v, sipMsgPDU_Via, pVia, sizeof(*pVia));
}
} // namespace

SipRtn SipTrs::sUdpRespDest()
{
    // Finds where a UDP answer goes from the top Via of the saved request. maddr replaces host and
    // port, rport only the port, and otherwise the sent-by port is used with the host the request
    // came from. A sent-by port of 5070 with rport 40000 gives 40000, without rport 5070, and with
    // neither the default 5060.
    SipViaValue via;
    SipRtn      r = decodeVia(mSavedVia(0), &via);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] sipMsgDecodePDU(Via) Fail(%s)",
             STR_SipRtn(r));
        return r;
    }
    xui16 sentByPort = via.mSentBy.mPort != 0 ? via.mSentBy.mPort : kDefaultSipPort;
    if (via.bit_mask & SipViaValue_maddr_present) {
        snprintf(mTpInfo.mRemoteAddr.mHost.mValue, sizeof(mTpInfo.mRemoteAddr.mHost.mValue), "%s",
                 via.mMaddr);
        mTpInfo.mRemoteAddr.mHost.mType = via.mSentBy.mHost.mType;
        mTpInfo.mRemoteAddr.mPort = sentByPort;
    } else if (via.bit_mask & SipViaValue_rport_present) {
        // rport was named but carries no number, so there is no port to answer to.
        if (via.mRPort == 0) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] viaValue.mRPort value not present");
            return sipRtn_InvalidMsg;
        }
        mTpInfo.mRemoteAddr.mPort = via.mRPort;
    } else {
        mTpInfo.mRemoteAddr.mPort = sentByPort;
    }
    return sipRtn_OK;
}

// Moves a request that is too large for a datagram to TCP. The Via must name the new transport, so
// the message changes and the caller has to encode it again. The machine has already started its
// UDP timers by now, which is why they are cancelled last.
SipRtn SipTrs::sToTcp(SipMsgId msgId, xui32 encLen, SipTpId* pTpId)
{
    SipTrsEntity* e = mTrsEntity;
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "SipTrs::mSend] Protocol Change: UDP -> TCP(Msg Size(%d) > MAX UDP(%d)",
         (int)encLen, (int)e->mUdpMaxMsgLen);
    mTpInfo.mProtocol = sipProtocol_tcp;
    SipRtn r;
    if (e->mEntity->mIsRelay) {
        *pTpId = e->mTpEntity->mRelayTpId;
    } else if ((r = sipFindTp(e->mEntity, mTpInfo, pTpId)) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] sipTpFind() Fail(%s)", STR_SipRtn(r));
        return r;
    }
    SipViaValue via;
    if ((r = sipMsgGetValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0)) != sipRtn_OK)
        return r;
    via.mSentProtocol = sipProtocol_tcp;
    if ((r = sipMsgChgValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0)) != sipRtn_OK)
        return r;
    return mTimerCancel4TCP();
}

// A request with more Via or Route values than the transaction keeps is
// refused before anything moves: sent, it could be neither cancelled nor
// matched.
SipRtn SipTrs::sTooManyToKeep(SipMsgId msgId, SipMethod method)
{
    struct {
        SipMsgPDU  pdu;
        const xc8* name;
    } lists[2] = {{sipMsgPDU_Via, "Via"}, {sipMsgPDU_Route, "Route"}};
    // Routes are counted for an INVITE only, as mSaveMsgInfo keeps them for no other sent request.
    // When the layer writes the Via, it is already on the message and counts towards the limit. A
    // count that cannot be read is passed over.
    for (xui32 k = 0; k < (method == sipMethod_INVITE ? 2u : 1u); k++) {
        xui32 n = 0;
        if (sipMsgGetValueCount(msgId, lists[k].pdu, &n) != sipRtn_OK || n <= SIP_TRS_MAX_SAVED_NUM)
            continue;
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] Trs(%d): %u %s values, more than %u kept", (int)mTrsIdx,
             (unsigned)n, lists[k].name, (unsigned)SIP_TRS_MAX_SAVED_NUM);
        return sipRtn_ResourceLimit;
    }
    return sipRtn_OK;
}

// Checks the message, adds the Via, encodes, secures blocks, moves the machine, settles the
// transport, sends, and then saves what later messages need. Where it ends in sipMsgDelete the
// message is consumed; an error returned earlier leaves it with the caller. Once the machine has
// moved, later failures do not move it back.
SipRtn SipTrs::sSendNew(SipMsgId msgId, xc8** ppEncBuff, xui32* pEncBuffLen, SipTpInfo* pTpInfo,
                        Boolean doNotTrace)
{
    SipTrsEntity* e = mTrsEntity;
    SipEntity*    ent = e->mEntity;
    SipMethod     method = (SipMethod)0;
    SipRspCls     cls = sipRspCls_none;
    xui16         code = 0;
    SipRtn        r = sipMsgGetType(msgId, &method, &cls, &code);
    if (r != sipRtn_OK)
        return r;
    bool isResp = code != 0;
    if (isResp && method != mMsgInfo.mMethod) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] Request method is %s but Response Method is %s",
             STR_SipMethod(mMsgInfo.mMethod, uTrue), STR_SipMethod(method, uTrue));
        return sipRtn_InvalidMsg;
    }
    // A client transaction sends requests and a server one responses. The two flags being equal
    // means a response on a client or a request on a server.
    if ((bool)mIsClientTrs == isResp) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] %s on a %s transaction",
             isResp ? "Response" : "Request", mIsClientTrs ? "client" : "server");
        return sipRtn_InvalidMsg;
    }
    // The ACK is dropped quietly: the caller gets the result of the delete, as after a real send.
    if (!isResp && method == sipMethod_ACK && mOwn2xxEnded)
        return sipMsgDelete(msgId);

    // A re-INVITE names the tag of its answer: a 2xx of another, even the
    // first to come, is none of its own.
    if (!isResp && method == sipMethod_INVITE && mIsClientTrs && mTrsState == sipTrsStateIdle)
        mReqToTagKept = sipTrsTagOf(msgId, sipMsgPDU_To, m2xxToTag) && m2xxToTag[0] != '\0' ? 1 : 0;

    // Tells the ACK of a 2xx from that of a failure answer. The former finds a Terminated
    // transaction that has received a 2xx; the latter goes through the machine like any other
    // request.
    bool ack2xx = method == sipMethod_ACK && mTrsState == sipTrsStateTerminated && m2XXRcvd;
    if (!isResp && e->mDoViaControl) {
        // A 2xx's ACK is a request of its own, sent where it is given (its
        // dialog's next hop), not on the INVITE's transport (moved to TCP
        // for its size): its Via names the one it leaves on (RFC 3261
        // 18.1.1).
        if ((r = mAddOwnVia(msgId, ack2xx ? pTpInfo : nullptr)) != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] mSetTopVia(%d) Fail(%s)", (int)msgId,
                 STR_SipRtn(r));
            return r;
        }
    }

    if (!isResp && (r = sTooManyToKeep(msgId, method)) != sipRtn_OK)
        return r;

    // Leaves before anything is encoded or reserved for this transaction, because its stored text
    // and timers belong to the first 2xx.
    if (ack2xx && mOther2xxRcvd && pTpInfo != nullptr && sIsOtherFork(msgId))
        return sSendForkAck(msgId, *pTpInfo);

    // Encoded aside; kept only once the machine lets it go, so a refused
    // message never replaces the text its retransmissions are answered with.
    xc8*       scratch = e->mEncScratch;
    xui32      encLen = 0;
    PendingBlk blk(e->mTextPool);
    if ((r = sipMsgEncode(msgId, scratch, SIP_TRS_ENC_BUFF_LEN, &encLen)) != sipRtn_OK)
        return r;
    // Taken before the machine moves: a send refused for want of a block
    // leaves the transaction as it was.
    if ((r = reserve(this, &blk, encLen)) != sipRtn_OK)
        return r;
    // Returned on every way out, including the early errors; if the texts were saved into it,
    // there is nothing left to return.
    SavedSpare spare(e);
    if (!isResp) {
        xui32 room = SavedSpare::sRoomFor(encLen, *this);
        if ((e->mSavedSpare = e->mTextPool.mTake(room)) == 0)
            return poolEmpty(this, room);
    }

    if (ack2xx) {
        // The client machine lets no request pass in Terminated, so this ACK goes round it. The
        // time and flags that mCtrlMsg would set are set by hand.
        if (sipUtilGetTimeOfDay(&mUsedTime) != 0)
            return sipRtn_InternalErr;
        mIsUsed = uTrue;
        mDidSendACK = uTrue;
    } else {
        Boolean isPass = uFalse;
        // From here the state and the timers count the message as sent, although no byte has gone
        // out yet.
        r = mCtrlMsg(msgId, uFalse, &isPass, nullptr);
        if (r != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] mCtrlMsg(SipMsgId=%d) fail", (int)msgId);
            return r;
        }
        if (!isPass) {
            // Not sent: the caller keeps the message and must answer or
            // release otherwise.
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] Trs(%u) in %s takes no %s %u: not sent(SipMsgId=%d)",
                 (unsigned)mTrsIdx, STR_SipTrsState(mTrsState), STR_SipMethod(method, uTrue), (unsigned)code,
                 (int)msgId);
            return sipRtn_BadState;
        }
        // The tag is kept once the machine has accepted the answer, so a refused one cannot change
        // it.
        if (isResp && method == sipMethod_INVITE && isNon2xxFinal(code))
            sKeepNon2xxToTag(msgId);
    }

    SipTpId tpId = mTpId;
    if (pTpInfo != nullptr) {
        SipTpId given = 0;
        if (ent->mIsRelay) {
            // A relay has a single transport for all destinations, so none is looked up or made.
            given = e->mTpEntity->mRelayTpId;
        } else if ((r = sipMakeTp(ent, *pTpInfo, &given, uFalse)) != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] sipTpFind() Fail(%s)", STR_SipRtn(r));
            return r;
        }
        // The destination changes for every message that brings one. The transport id used below
        // changes only for the ACK of a 2xx; other messages stay on the transport their
        // transaction was made with.
        mTpInfo = *pTpInfo;
        if (ack2xx)
            tpId = given;
    } else if (ack2xx) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] Request Method is ACK, but pTpInfo is NULL.");
        return sipRtn_BadArg;
    }

    bool reEncode = false;
    // Only requests of the machine move: an answer keeps to the request's transport. With a limit
    // of 1300, a request of 1400 bytes goes to TCP if the layer allows the change.
    if (mTpInfo.mProtocol == sipProtocol_udp && !isResp && !ack2xx && e->mProtocolChg &&
        encLen > e->mUdpMaxMsgLen) {
        if ((r = sToTcp(msgId, encLen, &tpId)) != sipRtn_OK)
            return r;
        reEncode = true;
    }
    // A stream needs each message's end told, whoever built it.
    if (mTpInfo.mProtocol == sipProtocol_tcp || mTpInfo.mProtocol == sipProtocol_tls) {
        xui32 n = 0;
        // A header that is not there is no error: the count stays 0 and the length is added from
        // the body.
        if ((r = sipMsgGetValueCount(msgId, sipMsgPDU_ContLength, &n)) != sipRtn_OK &&
            r != sipRtn_NotExist)
            return r;
        if (n == 0) {
            SipMsgBody body{nullptr, 0};
            if ((r = sipMsgGetBody(msgId, &body)) != sipRtn_OK)
                return r;
            xui32 len = body.mLength;
            if ((r = sipMsgAddValue(msgId, sipMsgPDU_ContLength, &len, sizeof(len), uFalse)) !=
                sipRtn_OK)
                return r;
            reEncode = true;
        }
    }
    if (reEncode) {
        // The added header or changed Via may have outgrown the block, so its room is checked
        // again for the new length.
        if ((r = sipMsgEncode(msgId, scratch, SIP_TRS_ENC_BUFF_LEN, &encLen)) != sipRtn_OK ||
            (r = reserve(this, &blk, encLen)) != sipRtn_OK)
            return r;
    }
    memcpy(e->mTextPool.mAt(blk.mBlk), scratch, encLen);
    // The new text becomes the one that retransmissions repeat, and the old block goes back when
    // blk is destroyed. This comes before the connection check, because a held message is sent
    // from this block.
    std::swap(mEncBlk, blk.mBlk);
    mEncMsgLen = encLen;

    SipTrsTpData* pTpData = e->mFindTpData(tpId);
    if (pTpData == nullptr) {
        if ((r = e->mCreateTpData(tpId, &pTpData)) != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] sipTpFind() Fail(%s)", STR_SipRtn(r));
            return r;
        }
        // Only onto the list of its own transport, and only once.
        if (tpId == mTpId && !mIsInTpList && (r = e->mLinkInTp(pTpData, this)) != sipRtn_OK)
            return r;
    }

    // An ACK is left out because answers are matched to the INVITE and not to it. The key is set
    // once, at the first request.
    bool keyed = !isResp && method != sipMethod_ACK;
    if (pTpData->mTpState != sipTpStateConnect) {
        if ((r = sHold()) != sipRtn_OK)
            return r;
        // The text waits in its block; what its answers are matched and
        // built with must be kept now, the message is not needed again.
        if ((r = mSaveMsgInfo(msgId, uFalse)) != sipRtn_OK)
            return r;
        if (keyed && mTrsPIDEntry == nullptr && (r = e->mSetPID(mTrsIdx, msgId)) != sipRtn_OK)
            return r;
        // The caller sees success although the bytes are still waiting; sHoldMsgTimeOut sends them
        // once the transport is connected.
        return sipMsgDelete(msgId);
    }

    switch (mTpInfo.mProtocol) {
    case sipProtocol_udp:
        // The Via decides the destination only when the caller named none and the transport was
        // not replaced; in both other cases mTpInfo is already right.
        if (isResp && !mIsChgTp && pTpInfo == nullptr && (r = sUdpRespDest()) != sipRtn_OK)
            return r;
        [[fallthrough]];
    case sipProtocol_tcp:
    case sipProtocol_tls:
        r = sipTpSend(ent, mTpInfo, mEncText(), mEncMsgLen, nullptr);
        if (r != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, mTpInfo.mProtocol == sipProtocol_tls
                                               ? "SipTrs::mSend] Tls sipTpSend() Fail(%s)"
                                               : "SipTrs::mSend] sipTpSend() Fail(%s)",
                 STR_SipRtn(r));
            return r;
        }
        break;
    default:
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] Unknown Protocol(%d)",
             (int)mTpInfo.mProtocol);
        return sipRtn_UnknownType;
    }
    if ((r = sipUtilStatUpdate(msgId, &ent->mStatValue, uFalse, uFalse, &mMsgInfo)) != sipRtn_OK)
        return r;
    if (ppEncBuff != nullptr && pEncBuffLen != nullptr) {
        *ppEncBuff = mEncText();
        *pEncBuffLen = mEncMsgLen;
    }

    // The user let go of the transaction before its last message. After the delete this record is
    // gone, so the method leaves without reading another member.
    if (mTrsState == sipTrsStateTerminated && mDoDelete) {
        e->mDeleteTrs(this, uFalse);
        return sipMsgDelete(msgId);
    }
    if ((r = mSaveMsgInfo(msgId, uFalse)) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] mSaveMsgInfo(%d) Fail(%s)", (int)msgId,
             STR_SipRtn(r));
        return r;
    }
    if (keyed && mTrsPIDEntry == nullptr && (r = e->mSetPID(mTrsIdx, msgId)) != sipRtn_OK)
        return r;

    xui32 t1 = cfg(this, sipTrsTimerT1);
    if (ack2xx && e->mAutoAckReSend) {
        // An ACK sent again starts the period anew, so the old timer is cancelled first.
        if (mAckTmrId != 0 && bkTTmCancel(mAckTmrId) == bkRtn_SUCCESS)
            mAckTmrId = 0;
        // By default 64 * T1, which is 32000 ms for a T1 of 500. While this timer runs, a repeated
        // 2xx is answered with the stored ACK.
        xui32 v = e->mAckTimerValue != 0 ? e->mAckTimerValue : 64 * t1;
        xui32 id = 0;
        BkRtn br = bkTTmSet((BkTTmMsec64)v, 1, SipTrs::sAckTimeOut, (void*)(uintptr_t)mTrsIdx, &id,
                            &mTrsEntity, (xui16)sizeof(mTrsEntity), TTM_100Msec, 0);
        if (br != bkRtn_SUCCESS || id == 0) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] bkTTmSet(Ack) fail");
            return sipRtn_InternalErr;
        }
        mAckTmrId = id;
        mIsProcessACK = uTrue;
        // The 2xx this ACK answers (the first 2xx's tag, the ACK's Call-ID,
        // From tag and CSeq): a copy that merely shares the branch and To
        // tag never takes its ACKs again.
        mAckKey = 0;
        SipTrsEntity::sReAckKey(msgId, &mAckKey, m2xxToTag);
        // The ACK timer ends later than M and keeps the transaction as M
        // would: one timer is enough.
        if (mAcceptTmrId != 0 && bkTTmCancel(mAcceptTmrId) == bkRtn_SUCCESS)
            mAcceptTmrId = 0;
    }
    if (isResp && code >= 200 && code <= 299 && method == sipMethod_INVITE && e->mAuto2xxReSend) {
        // Starting at 0 keeps the first expiry below T2, so s2xxReSendFn doubles the first wait.
        // With a T1 of 500 ms the 2xx is repeated after 500 ms, and the missing ACK is reported
        // after 32000 ms. The protocol makes no difference here, since a 2xx is repeated end to
        // end.
        mT1DoubleVal = 0;
        struct {
            xui32*      pId;
            BkTTmMsec64 ms;
            BkTTmHandle fn;
        } tmrs[] = {{&m2xxTmrId, (BkTTmMsec64)t1, SipTrs::s2xxReSendFn},
                    {&mNonAckTmrId, (BkTTmMsec64)64 * t1, SipTrs::sNonAckHandleFn}};
        for (auto& t : tmrs) {
            // A timer already running is left alone, so a second 2xx does not extend the wait for
            // the ACK.
            if (*t.pId != 0)
                continue;
            xui32 id = 0;
            BkRtn br = bkTTmSet(t.ms, 1, t.fn, (void*)(uintptr_t)mTrsIdx, &id, &mTrsEntity,
                                (xui16)sizeof(mTrsEntity), TTM_100Msec, 0);
            if (br != bkRtn_SUCCESS || id == 0) {
                SipRtn sr = br != bkRtn_SUCCESS ? STR_BkRtn2SipRtn(br) : sipRtn_InternalErr;
                ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] bkTTmSet() Fail(%s)", STR_SipRtn(sr));
                return sr;
            }
            *t.pId = id;
        }
    }
    if (!doNotTrace) {
        r = e->mTraceCallBack(mTrsIdx, mTpInfo, uTrue, uFalse, mEncText(), mEncMsgLen, msgId);
        if (r != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] mTraceCallBack() Fail(%s)",
                 STR_SipRtn(r));
            // The message has already gone out, so a failed trace is only logged and the send
            // still counts.
            return sipMsgDelete(msgId);
        }
    }
    return sipMsgDelete(msgId);
}

// --- Saved message information ----------------------------------------------------------

// The To tag an ACK without the cookie must carry; a To that cannot be read
// leaves such ACKs unmatched.
void SipTrs::sKeepNon2xxToTag(SipMsgId msgId)
{
    SipToValue to;
    if (sipMsgGetValue(msgId, sipMsgPDU_To, &to, sizeof(to), 0) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] Trs(%d): To of the non-2xx response unreadable",
             (int)mTrsIdx);
        return;
    }
    // A To without a tag is stored as an empty text and still counts as read; mNon2xxSent tells
    // this apart from having no failure answer at all.
    const xc8* tag = (to.bit_mask & SipFromTo_tag_present) ? to.mTag : "";
    snprintf(mNon2xxToTag, sizeof(mNon2xxToTag), "%s", tag);
    mNon2xxSent = uTrue;
}

// A message of the INVITE client with a To tag other than the first 2xx's;
// a To without a tag, or one that cannot be read, counts as the first's.
bool SipTrs::sIsOtherFork(SipMsgId msgId) const
{
    xc8 tag[SIP_TRS_TAG_ROOM];
    // m2xxToTag is empty until a 2xx, or an INVITE sent in a dialog, has named a tag. Until then
    // nothing can count as another fork.
    if (msgId == 0 || m2xxToTag[0] == 0 || !sipTrsTagOf(msgId, sipMsgPDU_To, tag) || tag[0] == 0)
        return false;
    return strcmp(tag, m2xxToTag) != 0;
}

// The ACK to another fork's 2xx leaves from a buffer of its own: the text,
// transport and ACK timer kept are the first 2xx's, which its
// retransmissions are answered with.
SipRtn SipTrs::sSendForkAck(SipMsgId msgId, const SipTpInfo& tpInfo)
{
    xc8*       text = mTrsEntity->mEncScratch;
    SipEntity* ent = mTrsEntity->mEntity;
    SipTpInfo  tp = tpInfo;
    SipTpId    given = 0;
    xui32      len = 0;
    SipRtn     r = sipRtn_OK;
    // Called for its effect of having a transport to that destination. The id is not needed, as
    // sipTpSend goes by the description.
    if (!ent->mIsRelay && (r = sipMakeTp(ent, tp, &given, uFalse)) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] sipTpFind() Fail(%s)", STR_SipRtn(r));
        return r;
    }
    if ((r = sipMsgEncode(msgId, text, SIP_TRS_ENC_BUFF_LEN, &len)) != sipRtn_OK ||
        (r = sipTpSend(ent, tp, text, len, nullptr)) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] ACK of another fork: %s", STR_SipRtn(r));
        return r;
    }
    if ((r = sipUtilStatUpdate(msgId, &ent->mStatValue, uFalse, uFalse, &mMsgInfo)) != sipRtn_OK)
        return r;
    // A trace failure is only logged here; the ACK has left and the message is deleted in any
    // case.
    if ((r = mTrsEntity->mTraceCallBack(mTrsIdx, tp, uTrue, uFalse, text, len, msgId)) != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSend] mTraceCallBack() Fail(%s)", STR_SipRtn(r));
    return sipMsgDelete(msgId);
}

// Records what later messages are built from: a CANCEL and an ACK on the client side, the answers
// on the server side. sSendNew calls it after the send, or when the message is put on hold, and
// always before deleting the message.
SipRtn SipTrs::mSaveMsgInfo(SipMsgId msgId, Boolean isRecv)
{
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSaveMsgInfo] msgId is NULL");
        return sipRtn_BadArg;
    }
    SipTrsMsgInfo& mi = mMsgInfo;
    xui16          code = 0;
    SipRtn         r = sipMsgGetType(msgId, &mi.mMethod, nullptr, &code);
    if (r != sipRtn_OK)
        return r;
    mi.mMsgType = code != 0 ? sipMsgType_Response : sipMsgType_Request;
    SipStartLineValue sl;
    if ((r = sipMsgGetValue(msgId, sipMsgPDU_StartLine, &sl, sizeof(sl), 0)) != sipRtn_OK)
        return r;
    // A response changes the saved start line and status only. The request's Vias, routes and
    // addresses must stay, since further answers are made from them.
    if (code != 0)
        return mKeepTyped(sl, nullptr, nullptr, nullptr);
    SipFromValue   from;
    SipToValue     to;
    SipCallIdValue callId;
    // Only an INVITE transaction's To (its INVITE's, then its ACK's) is made
    // into other requests (its CANCEL and the ACK of a failure answer):
    // another request this side sends keeps none, so one whose To the typed
    // value cannot hold (the stack's BYE of a 2xx whose To tag no dialog
    // holds) goes all the same.
    if (!isRecv && mi.mMethod != sipMethod_INVITE && mi.mMethod != sipMethod_ACK)
        memset(&to, 0, sizeof(to));
    else if ((r = sipMsgGetValue(msgId, sipMsgPDU_To, &to, sizeof(to), 0)) != sipRtn_OK)
        return r;
    if ((r = sipMsgGetValue(msgId, sipMsgPDU_From, &from, sizeof(from), 0)) != sipRtn_OK ||
        (r = sipMsgGetValue(msgId, sipMsgPDU_CallId, callId, sizeof(callId), 0)) != sipRtn_OK ||
        (r = sipMsgGetValue(msgId, sipMsgPDU_CSeq, &mi.mCSeq, sizeof(mi.mCSeq), 0)) != sipRtn_OK ||
        (r = mKeepTyped(sl, callId, &from, &to)) != sipRtn_OK)
        return r;

    // The texts are gathered aside and kept whole, as far as they were read.
    SavedTexts nt(mTrsEntity->mSavedScratch);
    // The scratch buffer is free again at this point: mKeepTyped has copied its packed image out
    // of it. The two uses must not be interleaved.
    xui32      n = 0;
    if ((r = sipMsgGetHdrValueCount(msgId, kViaName, &n)) != sipRtn_OK)
        return r;
    if (n > SIP_TRS_MAX_SAVED_NUM) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSaveMsgInfo] mMsgInfo.mViaCnt(%d) > SIP_TRS_MAX_SAVED_NUM(%d)",
             (int)n, (int)SIP_TRS_MAX_SAVED_NUM);
        return sipRtn_ResourceLimit;
    }
    for (xui32 i = 0; i < n; i++) {
        SipMsgHdrValue v{nullptr, 0};
        if ((r = sipMsgGetHdrValue(msgId, kViaName, &v, i)) != sipRtn_OK)
            return r;
        nt.mViaOff[i] = nt.add(v.mValue, v.mLength);
    }
    nt.mViaCnt = n;
    // An INVITE's own texts: its CANCEL names them as sent, an answer made
    // to a received one its From and To whole (RFC 3261 8.2.6.2).
    if (mi.mMethod == sipMethod_INVITE && (isRecv ? mIsClientTrs == uFalse : mIsClientTrs == uTrue) &&
        (r = addAddrTexts(msgId, &nt, !isRecv)) != sipRtn_OK)
        return r;

    SipMsgHdrValue trc{nullptr, 0};
    if (sipMsgGetHdrValue(msgId, kPTrcInfoName, &trc, 0) != sipRtn_OK) {
        // A message without the header keeps the value saved before. It is gathered again because
        // the whole block is about to be replaced. One that is too long is not kept, and neither
        // is the earlier one.
        nt.mPTrcOff = nt.add(mSavedPTrc());
    } else if (trc.mLength > SIP_TRS_MAX_PTRC_LEN) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSaveMsgInfo] P-Trc-Info length(%d) >= %d, not saved",
             (int)trc.mLength, (int)SIP_TRS_MAX_PTRC_LEN + 1);
        nt.mPTrcOff = nt.add(kNoText, 0);
    } else {
        nt.mPTrcOff = nt.add(trc.mValue, trc.mLength);
    }

    const xc8* who = "SipTrs::mSaveMsgInfo";
    xc8*       routeName = nullptr;
    if (isRecv) {
        // A received request's Record-Route values go into the answers that mMakeResponse builds.
        // A sent INVITE's Route values go into the requests of mMakeCancelMsg. Other sent requests
        // keep the routes that were already there.
        routeName = kRecRouteName;
    } else if (mi.mMethod == sipMethod_INVITE) {
        routeName = kRouteName;
        // A 2xx's Record-Route values above these are its callee's side's:
        // the route set of the stack's own ACK and BYE should no dialog
        // take that 2xx. One sent in a dialog has its Route for that.
        if (!mReqToTagKept) {
            xui32 rr = 0;
            mRecRouteSent = sipMsgGetHdrValueCount(msgId, kRecRouteName, &rr) == sipRtn_OK ? rr : 0;
        }
    }
    if (routeName == nullptr)
        return keepWithOldRoutes(this, nt, who, sipRtn_OK);
    n = 0;
    r = sipMsgGetHdrValueCount(msgId, routeName, &n);
    // Having no such header is an ordinary case and empties the list. Any other error keeps the
    // old routes and is reported.
    if (r == sipRtn_NotExist) {
        n = 0;
    } else if (r != sipRtn_OK) {
        return keepWithOldRoutes(this, nt, who, r);
    }
    if (n > SIP_TRS_MAX_SAVED_NUM) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSaveMsgInfo] route Cnt(%d) > SIP_TRS_MAX_SAVED_NUM(%d)",
             (int)n, (int)SIP_TRS_MAX_SAVED_NUM);
        return keepWithOldRoutes(this, nt, who, sipRtn_ResourceLimit);
    }
    // A route that cannot be read ends the list there.
    SipRtn rr = sipRtn_OK;
    for (xui32 i = 0; i < n; i++) {
        SipMsgHdrValue v{nullptr, 0};
        if ((rr = sipMsgGetHdrValue(msgId, routeName, &v, i)) != sipRtn_OK)
            break;
        nt.mRouteOff[i] = nt.add(v.mValue, v.mLength);
        // Raised with each route read, so after a failure the count covers just the readable ones
        // in front.
        nt.mRouteCnt = i + 1;
    }
    SipRtn kr = keepSaved(this, nt, who);
    // The texts read so far are kept even when a route could not be read; that error is still
    // reported unless the keeping itself failed.
    return kr != sipRtn_OK ? kr : rr;
}

// --- Re-made TCP transport --------------------------------------------------------------

SipRtn SipTrs::mReMakeTp(SipTpInfo tpInfo)
{
    // Gives the transaction a new TCP transport to the place its top Via names, for when the old
    // connection can no longer carry the answer. received takes precedence over the sent-by host.
    if (tpInfo.mProtocol != sipProtocol_tcp) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mReMakeTp] Protocol is not Tcp");
        return sipRtn_BadArg;
    }
    if (mMsgInfo.mViaCnt == 0 || mSavedVia(0)[0] == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mReMakeTp] Top via does not exist");
        return sipRtn_InternalErr;
    }
    SipViaValue via;
    SipRtn      r = decodeVia(mSavedVia(0), &via);
    if (r != sipRtn_OK)
        return r;
    SipTpInfo info = tpInfo;
    if (via.bit_mask & SipViaValue_received_present) {
        snprintf(info.mRemoteAddr.mHost.mValue, sizeof(info.mRemoteAddr.mHost.mValue), "%s",
                 via.mReceived);
        info.mRemoteAddr.mHost.mType = via.mSentBy.mHost.mType;
    } else if (!sipHostFit(via.mSentBy.mHost, &info.mRemoteAddr.mHost)) {
        // A name past what a transport address holds: the address the
        // request came from stays.
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTrs::mReMakeTp] sent-by host longer than a transport address: kept %s",
             info.mRemoteAddr.mHost.mValue);
    }
    xui16 port = via.mSentBy.mPort != 0 ? via.mSentBy.mPort : kDefaultSipPort;
    // An rport with a value wins over the sent-by port, which in turn wins over 5060. An rport of
    // 0 carries no number and is passed over, where sUdpRespDest would refuse it.
    if ((via.bit_mask & SipViaValue_rport_present) && via.mRPort != 0)
        port = via.mRPort;
    info.mRemoteAddr.mPort = port;

    SipTrsEntity* e = mTrsEntity;
    SipTpId       tpId = 0;
    if (e->mEntity->mIsRelay) {
        tpId = e->mTpEntity->mRelayTpId;
    } else {
        // The closed connection's own address is still held (by it, or by
        // the listener it was accepted on): the new one takes any.
        memset(&info.mLocalAddr, 0, sizeof(info.mLocalAddr));
        if ((r = sipMakeTp(e->mEntity, info, &tpId, uFalse)) != sipRtn_OK)
            return r;
    }
    mTpInfo = info;
    // The new transport's data is secured before the old link is given up, so a failure there
    // leaves the transaction on its old list.
    SipTrsTpData* pNew = e->mFindTpData(tpId);
    if (pNew == nullptr && (r = e->mCreateTpData(tpId, &pNew)) != sipRtn_OK)
        return r;
    // Off the old list first: two lists must never share a link.
    SipTrsTpData* pOld = e->mFindTpData(mTpId);
    if (mIsInTpList && pOld != nullptr && (r = e->mUnlinkInTp(pOld, this)) != sipRtn_OK)
        return r;
    // Changed between the two lists: the unlink above needs the old id to find its data, and from
    // here on re-sends look up the new one.
    mTpId = tpId;
    return e->mLinkInTp(pNew, this);
}

// --- Top Via ----------------------------------------------------------------------------

namespace {

// The top Via this side writes on a request leaving over tp: its sent-by
// and a branch of its own (or pBranch); an id of the branch is used up.
SipRtn makeOwnVia(SipTrsEntity* e, const SipTpInfo& tp, xc8* pBranch, xc8* pGenPrmName, xc8* pGenPrmValue,
                  SipViaValue& via)
{
    // The sent-by first: a branch of this side's own is hashed with it.
    memset(&via, 0, sizeof(via));
    via.mSentProtocol = tp.mProtocol;
    sipHostWiden(tp.mLocalAddr, &via.mSentBy);
    xc8    key[SIP_TRS_MAX_KEY_LEN];
    // The branch starts four bytes into the key, and the limits below count those four bytes as
    // well. A branch accepted here therefore still fits a key with that prefix.
    xc8*   branch = key + 4;
    xui32  used = 0;
    SipRtn r;
    if (pBranch != nullptr) {
        size_t bl = strnlen(pBranch, SIP_TRS_MAX_KEY_LEN);
        if (bl + 4 >= SIP_TRS_MAX_KEY_LEN) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc,
                 "SipTrs::mSetTopVia] KeySize(%d) + methodLen(%d) + usedLen(%d) >= SIP_TRS_MAX_KEY_LEN(%d)",
                 (int)bl, 4, 0, (int)SIP_TRS_MAX_KEY_LEN);
            return sipRtn_ResourceLimit;
        }
        memcpy(branch, pBranch, bl);
        used = (xui32)bl;
    } else {
        // A branch made here begins with the cookie that RFC 3261 prescribes. One given by the
        // caller is taken as it is, and nothing is put in front of it.
        memcpy(branch, "z9hG4bK", SIP_TRS_MAGIC_COOKIE_LEN);
        used = SIP_TRS_MAGIC_COOKIE_LEN;
        if (pGenPrmName != nullptr && pGenPrmValue != nullptr) {
            size_t vl = strnlen(pGenPrmValue, SIP_TRS_MAX_KEY_LEN);
            if (vl + 4 + used >= SIP_TRS_MAX_KEY_LEN) {
                ULOG(LOG_MIN, MOD_LIBPS, kSrc,
                     "SipTrs::mSetTopVia] KeySize(%d) + GemPrmValue(%d) >= SIP_TRS_MAX_KEY_LEN(%d)",
                     (int)used, (int)vl, (int)SIP_TRS_MAX_KEY_LEN);
                return sipRtn_ResourceLimit;
            }
            // A relay's value follows the cookie directly, so it can be read from a fixed place in
            // the branch. The generated id comes after it.
            memcpy(branch + used, pGenPrmValue, vl);
            used += (xui32)vl;
        }
        xui32 gidLen = 0;
        // The Via and the prefix go into the id, and the layer's clock values are passed by
        // address because they carry over from one id to the next.
        r = sipTrsUtilBranchId(e->mBranchKey, &e->mClockSeq, &e->mSavedUTCTime, via, branch, used, branch + used,
                               SIP_TRS_MAX_KEY_LEN - 4 - used, &gidLen);
        if (r != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSetTopVia] sipTrsGenerateGID fail");
            return r;
        }
        used += gidLen;
    }
    // Equality is refused too, since the terminator needs the last byte of the field.
    if (used >= SIP_MSG_BRANCH_LEN) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSetTopVia] Branch Size(%d) > SIP_MSG_BRANCH_LEN(%d)",
             (int)used, (int)SIP_MSG_BRANCH_LEN);
        return sipRtn_ResourceLimit;
    }
    via.bit_mask = SipViaValue_branch_present;
    memcpy(via.mBranch, branch, used);
    via.mBranch[used] = 0;
    return sipRtn_OK;
}

// That Via on top of msgId, with SigComp its compartment.
SipRtn putOwnVia(SipTrsEntity* e, const SipTpInfo& tp, SipMsgId msgId, SipViaValue& via, Boolean quoted)
{
    SipRtn r = sipMsgAddValue(msgId, sipMsgPDU_Via, &via, sizeof(via), uFalse);
    if (r != sipRtn_OK)
        return r;
    // The parameters are added only for a compressed transport of a layer that has its own
    // identifier. The 7 is the length of "sigcomp".
    if (e->mIsSetUUID && tp.mIsSigComp) {
        xc8 comp[] = "comp", sigcomp[] = "sigcomp", compId[] = "sigcomp-id";
        sipMsgSetExtParm(msgId, sipMsgPDU_Via, comp, sigcomp, 7, 0, uFalse);
        sipMsgSetExtParm(msgId, sipMsgPDU_Via, compId, e->mUUID,
                         (xui32)strnlen(e->mUUID, sizeof(e->mUUID)), 0, quoted);
    }
    return sipRtn_OK;
}

// The branch parameter a relay's own Via carries: its cluster and instance.
class OwnViaPrm {
public:
    // Outside relay mode name and value are null and makeOwnVia builds a plain branch. The
    // pointers lead into this object, so it must live until the Via is made. makeOwnVia only tests
    // the name for null; just the value enters the branch.
    OwnViaPrm(const SipEntity* ent, const SipTpInfo& tp) : mRelay(ent->mIsRelay)
    {
        if (mRelay)
            sipTrsRelayBranch(tp.mClusterId, ent->mInstNum, mValue);
    }
    xc8*    mNameOf() { return mRelay ? mName : nullptr; }
    xc8*    mValueOf() { return mRelay ? mValue : nullptr; }
    Boolean mQuoted() const { return mRelay ? uFalse : uTrue; }

private:
    xc8  mName[14] = "qel_extension";
    xc8  mValue[8] = {};
    bool mRelay;
};

} // namespace

SipRtn SipTrs::mSetTopVia(SipMsgId msgId, xc8* pBranch, xc8* pGenPrmName, xc8* pGenPrmValue,
                          Boolean quoted, const SipTpInfo* pOver)
{
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSetTopVia] invalid msgId(%d)", (int)msgId);
        return sipRtn_BadArg;
    }
    SipMsgType type;
    SipRtn     r = sipMsgGetMsgType(msgId, &type);
    if (r != sipRtn_OK)
        return r;
    if (type == sipMsgType_Response) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSetTopVia] This Msg is Reponse");
        return sipRtn_InvalidMsg;
    }
    SipMethod method = (SipMethod)0;
    if ((r = sipMsgGetType(msgId, &method, nullptr, nullptr)) != sipRtn_OK)
        return r;
    SipTrsEntity* e = mTrsEntity;
    // Copies the top Via that the given transaction saved, so branch and sent-by are the same as
    // on its request.
    auto          addSaved = [&](SipTrs* from) {
        SipMsgHdrValue v = savedHdr(from->mSavedVia(0));
        return sipMsgAddHdrValue(msgId, kViaName, v, uTrue);
    };
    // A CANCEL must carry the INVITE's own top Via, because the peer matches it by the branch. The
    // INVITE's transaction has to exist still: without it there is no Via to copy and the send
    // fails.
    if (method == sipMethod_CANCEL) {
        SipTrs* pInv = mOrigReq != 0 ? e->mFindTrs(mOrigReq) : nullptr;
        if (pInv == nullptr) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSetTopVia] get INVITE transaction(%u) fail",
                 (unsigned)mOrigReq);
            return sipRtn_InternalErr;
        }
        return addSaved(pInv);
    }
    // The ACK of a failure answer belongs to the INVITE's transaction and repeats its Via. The ACK
    // of a 2xx is sent in Terminated, so it goes on to get a new branch.
    if (method == sipMethod_ACK && mTrsState == sipTrsStateCompleted)
        return addSaved(this);
    // pOver names the transport of a message that does not leave on the transaction's own, so that
    // the sent-by is the address it really leaves from.
    const SipTpInfo& tp = pOver != nullptr ? *pOver : mTpInfo;
    SipViaValue      via;
    if ((r = makeOwnVia(e, tp, pBranch, pGenPrmName, pGenPrmValue, via)) != sipRtn_OK)
        return r;
    if (!mIsClientTrs) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mSetTopVia] Server Transaction");
        return sipRtn_BadState;
    }
    return putOwnVia(e, tp, msgId, via, quoted);
}

SipRtn SipTrs::mAddOwnVia(SipMsgId msgId, const SipTpInfo* pOver)
{
    // The cluster in the branch is that of the transport the message leaves on, so pOver is looked
    // at here as well. prm stays alive until the Via is on the message.
    OwnViaPrm prm(mTrsEntity->mEntity, pOver != nullptr ? *pOver : mTpInfo);
    return mSetTopVia(msgId, nullptr, prm.mNameOf(), prm.mValueOf(), prm.mQuoted(), pOver);
}

namespace {

// The length of copy, a message about to leave over tp, once it has what
// its send adds; the copy takes those additions. A response keeps its Vias
// as they are.
SipRtn sentLen(SipTrsEntity* e, const SipTpInfo& tp, SipMsgId copy, xui32* pLen, xui32* pBodyLen)
{
    // Follows the steps of sSendNew: the Via first, then a Content-Length where a stream needs
    // one. The two must change together, or the length told here will not be the one that is sent.
    SipMethod method = (SipMethod)0;
    xui16     code = 0;
    SipRtn    r = sipMsgGetType(copy, &method, nullptr, &code);
    if (r != sipRtn_OK)
        return r;
    const bool isResp = code != 0;
    if (e->mDoViaControl && !isResp) {
        OwnViaPrm   prm(e->mEntity, tp);
        SipViaValue via;
        if ((r = makeOwnVia(e, tp, nullptr, prm.mNameOf(), prm.mValueOf(), via)) != sipRtn_OK ||
            (r = putOwnVia(e, tp, copy, via, prm.mQuoted())) != sipRtn_OK)
            return r;
    }
    SipMsgBody body{nullptr, 0};
    xui32      n = 0;
    // The UDP limit is compared with the length before a Content-Length is added, the same point
    // at which sSendNew compares it.
    if ((r = sipMsgEncodedLen(copy, pLen)) != sipRtn_OK || (r = sipMsgGetBody(copy, &body)) != sipRtn_OK)
        return r;
    *pBodyLen = body.mLength;
    if ((r = sipMsgGetValueCount(copy, sipMsgPDU_ContLength, &n)) != sipRtn_OK && r != sipRtn_NotExist)
        return r;
    // A stream tells each message's end; a request's datagram too large for
    // UDP goes on TCP, but an ACK (of a 2xx: the stack sends the others
    // itself) stays where its dialog sends it.
    const bool moved = tp.mProtocol == sipProtocol_udp && !isResp && method != sipMethod_ACK && e->mProtocolChg &&
                       *pLen > e->mUdpMaxMsgLen;
    const bool stream = tp.mProtocol == sipProtocol_tcp || tp.mProtocol == sipProtocol_tls || moved;
    if (!stream || n != 0)
        return sipRtn_OK;
    xui32 cl = body.mLength;
    if ((r = sipMsgAddValue(copy, sipMsgPDU_ContLength, &cl, sizeof(cl), uFalse)) != sipRtn_OK)
        return r;
    return sipMsgEncodedLen(copy, pLen);
}

} // namespace

SipRtn sipTrsSentLen(SipEntity* pEntity, const SipTpInfo& tpInfo, SipMsgId msgId, xui32* pLen, Boolean* pFits)
{
    SipTrsEntity* e = pEntity != nullptr ? pEntity->mTrsEntity : nullptr;
    if (e == nullptr || msgId == 0 || pLen == nullptr || pFits == nullptr)
        return sipRtn_BadArg;
    // The additions are made to a copy, which is deleted whether they worked or not, so the
    // caller's message stays as it was. The results are written only on success. Making the Via
    // uses up a branch id of the layer.
    SipMsgId copy = 0;
    SipRtn   r = sipMsgCopy(msgId, &copy);
    if (r != sipRtn_OK)
        return r;
    xui32 len = 0, bodyLen = 0;
    r = sentLen(e, tpInfo, copy, &len, &bodyLen);
    sipMsgDelete(copy);
    if (r != sipRtn_OK)
        return r;
    *pLen = len;
    *pFits = sipTrsTextFits(len, bodyLen) ? uTrue : uFalse;
    return sipRtn_OK;
}

// --- Builders ---------------------------------------------------------------------------

SipRtn SipTrs::mAddContentLen(SipMsgId msgId)
{
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mAddContentLen] msgId is NULL");
        return sipRtn_BadArg;
    }
    // The fixed zero is right only for messages without a body, which is what the two builders
    // here make.
    xc8 zero[] = "0";
    return sipMsgAddHdrValue(msgId, kContLenName, SipMsgHdrValue{zero, 1}, uFalse);
}

// Builds the headers shared by answers and by the CANCEL or ACK of an INVITE. isCancel stands for
// both of the latter, with method telling which. The start line and the routes are the caller's to
// add. *pMsgId is written only on success; a message that cannot be finished is deleted here.
SipRtn SipTrs::mMakeMsg(SipMsgId* pMsgId, Boolean isCancel, SipMethod method, const xc8* toTag)
{
    SipMsgId id = 0;
    SipRtn   r = sipMsgCreate(&id);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mMakeMsg] sipMsgCreate() Fail(%s)", STR_SipRtn(r));
        return r;
    }
    SipTrsMsgInfo& mi = mMsgInfo;
    SipCSeqValue   cseq = mi.mCSeq;
    // The sequence number stays the INVITE's and only the method changes. The extension bit
    // belongs to the INVITE's own text and is cleared with it.
    if (isCancel) {
        cseq.mMethod = method;
        cseq.bit_mask &= (xui16)~SipCSeqValue_ext_present;
    }
    SipFromValue   from;
    SipToValue     to;
    SipCallIdValue callId;
    mSavedFrom(&from);
    mSavedTo(&to);
    mSavedCallId(callId);
    const bool tagged = toTag != nullptr && toTag[0] != '\0';
    if (tagged) {
        snprintf(to.mTag, sizeof(to.mTag), "%s", toTag);
        to.bit_mask |= SipFromTo_tag_present;
    }
    // A CANCEL's From and To, and an answer's, are its INVITE's texts where
    // they are kept; an ACK's To takes the answer's tag at the end, as the
    // answer has it, unless the INVITE was sent in a dialog: its To has the
    // tag already (RFC 3261 17.1.1.3, the ACK's To is the answer's).
    const bool     asSent = mi.mAddrCnt == kAddrTexts && (isCancel || !mIsClientTrs);
    xc8            fromName[] = "From", toName[] = "To";
    SipMsgHdrValue toText = savedHdr(mSavedAddr(2));
    if (asSent && tagged && !mReqToTagKept) {
        // The size is the longest saved text, the five characters of ";tag=" and a tag with its
        // terminator. The buffer is static, so its text lasts only until the next call and is used
        // up before this one returns.
        static xc8 sTo[kSavedRoom + sizeof(to.mTag) + 5];
        const int  n = snprintf(sTo, sizeof(sTo), "%s;tag=%s", toText.mValue, to.mTag);
        toText = SipMsgHdrValue{sTo, (xui32)(n < (int)sizeof(sTo) ? n : (int)sizeof(sTo) - 1)};
    }
    if ((r = asSent ? sipMsgAddHdrValue(id, fromName, savedHdr(mSavedAddr(1)), uFalse)
                    : sipMsgAddValue(id, sipMsgPDU_From, &from, sizeof(from), uFalse)) != sipRtn_OK ||
        (r = asSent ? sipMsgAddHdrValue(id, toName, toText, uFalse)
                    : sipMsgAddValue(id, sipMsgPDU_To, &to, sizeof(to), uFalse)) != sipRtn_OK ||
        (r = sipMsgAddValue(id, sipMsgPDU_CallId, callId, sizeof(callId), uFalse)) != sipRtn_OK ||
        (r = sipMsgAddValue(id, sipMsgPDU_CSeq, &cseq, sizeof(cseq), uFalse)) != sipRtn_OK) {
        sipMsgDelete(id);
        return r;
    }
    if (SipMsgHdrValue v = savedHdr(mSavedPTrc()); v.mLength != 0) {
        SipRtn tr = sipMsgAddHdrValue(id, kPTrcInfoName, v, uFalse);
        // Leaving out this header does not spoil the message, so a failure is logged and the
        // building goes on.
        if (tr != sipRtn_OK)
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mMakeMsg] sipMsgAddValue(P-Trc-Info) Fail(%s)",
                 STR_SipRtn(tr));
    }
    // An answer repeats all Vias of the request in their order. A CANCEL or an ACK gets its single
    // Via when it is sent, from mSetTopVia.
    if (!isCancel) {
        for (xui32 i = 0; i < mi.mViaCnt; i++) {
            SipMsgHdrValue v = savedHdr(mSavedVia(i));
            if ((r = sipMsgAddHdrValue(id, kViaName, v, uTrue)) != sipRtn_OK) {
                sipMsgDelete(id);
                return r;
            }
        }
    }
    *pMsgId = id;
    return sipRtn_OK;
}

SipRtn SipTrs::mMakeResponse(xui16 rspCode, SipMsgId* pMsgId, xc8* pReason)
{
    if (rspCode == 0 || pMsgId == nullptr)
        return sipRtn_BadArg;
    // An ACK is never answered in SIP, so none is built.
    if (mMsgInfo.mCSeq.mMethod == sipMethod_ACK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mMakeResponse] Method is ACK. Do not make response");
        return sipRtn_BadArg;
    }
    SipStartLineValue sl;
    memset(&sl, 0, sizeof(sl));
    sl.choice = 2;
    sl.u.mResponse.mStatusCode = rspCode;
    xc8* reason = sl.u.mResponse.mReason;
    if (pReason != nullptr) {
        // At most 128 characters fit the status line.
        size_t n = strnlen(pReason, sizeof(sl.u.mResponse.mReason) - 1);
        memcpy(reason, pReason, n);
        reason[n] = 0;
    } else {
        SipRtn r = sipTrsUtilSetDftReason(mTrsEntity->mEntity, rspCode, reason,
                                          sizeof(sl.u.mResponse.mReason));
        if (r != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mMakeResponse] sipTrsUtilSetDftReason(%d) Fail(%s)",
                 (int)rspCode, STR_SipRtn(r));
            return r;
        }
    }
    SipMsgId id = 0;
    SipRtn   r = mMakeMsg(&id, uFalse);
    if (r != sipRtn_OK)
        return r;
    if ((r = sipMsgAddValue(id, sipMsgPDU_StartLine, &sl, sizeof(sl), uFalse)) != sipRtn_OK) {
        sipMsgDelete(id);
        return r;
    }
    // The recorded route goes back in answers that can set up a dialog, here 180 to 189 and all
    // 2xx, but not for REGISTER, which makes none. A 486 therefore leaves without it.
    bool rr = (rspCode >= 180 && rspCode <= 189) || (rspCode >= 200 && rspCode <= 299);
    if (rr && mMsgInfo.mCSeq.mMethod != sipMethod_REGISTER) {
        for (xui32 i = 0; i < mMsgInfo.mRouteCnt; i++) {
            SipMsgHdrValue v = savedHdr(mSavedRoute(i));
            if ((r = sipMsgAddHdrValue(id, kRecRouteName, v, uTrue)) != sipRtn_OK) {
                sipMsgDelete(id);
                return r;
            }
        }
    }
    if (mTpInfo.mProtocol == sipProtocol_tcp && (r = mAddContentLen(id)) != sipRtn_OK) {
        sipMsgDelete(id);
        return r;
    }
    *pMsgId = id;
    return sipRtn_OK;
}

// Makes the CANCEL of an INVITE, or the ACK of its failure answer, according to method. toTag is
// the answer's tag for an ACK; without it the To stays as saved.
SipRtn SipTrs::mMakeCancelMsg(SipMsgId* pMsgId, SipMethod method, const xc8* toTag)
{
    if (pMsgId == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::mMakeCancelMsg] pMsgId is NULL");
        return sipRtn_BadArg;
    }
    SipMsgId id = 0;
    SipRtn   r = mMakeMsg(&id, uTrue, method, toTag);
    if (r != sipRtn_OK)
        return r;
    auto fail = [&](SipRtn fr) {
        sipMsgDelete(id);
        return fr;
    };
    if (mMsgInfo.mAddrCnt == kAddrTexts) {
        // Where the INVITE's texts were kept, the Request-URI goes out exactly as it was sent.
        // Otherwise it is built from the packed start line, which holds only what its fields can
        // express.
        r = sipMsgSetReqLine(id, method, mSavedAddr(0));
    } else {
        SipStartLineValue sl;
        mSavedStartLine(&sl);
        sl.choice = 1;
        sl.u.mRequest.mMethod = method;
        sl.u.mRequest.bit_mask &= (xui16)~SipRequestLine_ext_present;
        r = sipMsgAddValue(id, sipMsgPDU_StartLine, &sl, sizeof(sl), uFalse);
    }
    if (r != sipRtn_OK)
        return fail(r);
    // The request must travel the same way as the INVITE did, so its Route values are repeated in
    // their order.
    for (xui32 i = 0; i < mMsgInfo.mRouteCnt; i++) {
        SipMsgHdrValue v = savedHdr(mSavedRoute(i));
        if ((r = sipMsgAddHdrValue(id, kRouteName, v, uTrue)) != sipRtn_OK)
            return fail(r);
    }
    if (mTpInfo.mProtocol == sipProtocol_tcp && (r = mAddContentLen(id)) != sipRtn_OK)
        return fail(r);
    if ((r = sipMsgAddHdrValue(id, kMaxFwdName, SipMsgHdrValue{kMaxFwdValue, 2}, uFalse)) !=
        sipRtn_OK)
        return fail(r);
    *pMsgId = id;
    return sipRtn_OK;
}

// --- Expiries -------------------------------------------------------------------------

namespace {
// The report step of a handler: false when the owner deleted the
// transaction inside it, which the handler must then leave alone.
bool report(SipTrsEntity* e, SipTrs* p, SipTrsEvent ev, const xc8* who)
{
    // Taken before the callback, because p may be gone afterwards. Looking the index up and
    // comparing the pointer also notices a slot given to another record.
    xui32 idx = p->mTrsIdx;
    p->mRptEvent(ev);
    // The owner ending a transaction it was told has run out (a dialog's
    // request its peer never answered, a fork's BYE counted already) is
    // its ordinary answer, not a fault.
    if (e->mFindTrs(idx) != p) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "%s] this trObj(%d) is deleted by application", who, (int)idx);
        return false;
    }
    return true;
}

Boolean terminate(SipTrs* p, const xc8* who)
{
    // The record is deleted in mSetState if its user has let go, so the index is read first for
    // the log line. The callers must leave p alone after this.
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
    // The id is cleared before the handler does anything else, since mSetTimer would take the old
    // one for a running timer and not start it again. A type of 0 is for timers with a field of
    // their own, which their handlers clear.
    if (t != 0)
        (*ppT)->mTmrId[t] = 0;
    return true;
}

// wantClient is 1 for client, 0 for server and -1 for either. The check keeps a handler from
// acting on a record its timer was not started for.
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
    // With T1 at 500 ms and T2 at 4000 ms, E and G wait 500, 1000, 2000, 4000 and then 4000 again,
    // if their first interval is set to T1. A is not capped and goes on to 8000 and 16000. The
    // product is made in 64 bits so that it cannot wrap before the comparison.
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

// For timers with no effect of their own: the id is cleared so that the timer can be started
// again.
Boolean onlyClear(BkTTm* pTtm, SipTrsTimerType t, const xc8* who)
{
    SipTrsEntity* e;
    SipTrs*       p;
    return begin(pTtm, t, who, &e, &p) ? uTrue : uFalse;
}

// The wait timers I, J and K: the transaction ends if it is still in the
// state the timer was started for.
Boolean endIn(BkTTm* pTtm, SipTrsTimerType t, bool wantInvite, int wantClient, SipTrsState st,
              const xc8* who)
{
    SipTrsEntity* e;
    SipTrs*       p;
    if (!begin(pTtm, t, who, &e, &p) || wrongKind(p, wantInvite, wantClient, who))
        return uFalse;
    // A transaction that has moved on in the meantime is left alone, and the expiry still counts
    // as handled.
    return p->mTrsState == st ? terminate(p, who) : uTrue;
}
} // namespace

SipRtn SipTrs::sGetTimeInfo(BkTTm* pTtm, SipTrsEntity** ppTrsEntity, SipTrs** ppTrs)
{
    // The argument must be exactly one pointer to the layer; any other size means that the timer
    // was not set by this code.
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
    // The table takes a signed index, so larger values are refused before the cast. A transaction
    // deleted since the timer was set is simply not found, and the handler stops there.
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
    // An answer came just before the expiry: the timer is not renewed and the repeats end.
    if (p->mTrsState != sipTrsStateCalling)
        return uTrue;
    if (!handlerReSend(p, who))
        return uFalse;
    return nextRetrans(p, sipTrsTimerA, false, who) ? uTrue : uFalse;
}

Boolean SipTrs::sBTimeOut(BkTTm* pTtm)
{
    const xc8*    who = "SipTrs::sBTimeOut";
    SipTrsEntity* e;
    SipTrs*       p;
    if (!begin(pTtm, sipTrsTimerB, who, &e, &p))
        return uFalse;
    SipTrsState st = p->mTrsState;
    // Completed is included because an ACK sent from Calling moves the machine there without
    // cancelling B, and then B is what ends it. After a failure answer B has been cancelled and D
    // does this.
    if (st != sipTrsStateCalling && st != sipTrsStateProceeding && st != sipTrsStateCompleted)
        return uTrue;
    // A re-INVITE's peer may still answer it, and the session it then
    // changed must be ended: its user hears the time-out now, the answer
    // if it comes, and the end after as long again.
    if (!p->mLateWait && lateWaitFits(p)) {
        // Set before the user is told, so that an answer handled from inside the report is already
        // treated as late. A must stop, since its repeats belong to the first period only.
        p->mLateWait = 1;
        if (p->mIsUdp())
            p->mCancelTimer(sipTrsTimerA);
        if (p->mSetTimer(sipTrsTimerB, 0) != sipRtn_OK)
            p->mLateWait = 0;
        // If the user deleted the transaction, report is false and p must not be read, so its test
        // comes first. If B could not be started again, the late wait is off and the transaction
        // ends now.
        if (!report(e, p, sipTrsEventTimeOut, who) || p->mLateWait)
            return uTrue;
        return terminate(p, who);
    }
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
    // A fork's BYE is sent a few times only; F ends it.
    if (p->mEndsFork && (p->mTrsState == sipTrsStateTrying || p->mTrsState == sipTrsStateProceeding)) {
        // Returning without starting E again is what ends the repeats; the transaction then waits
        // for its answer or for F.
        if (p->mForkByeSent >= SipTrsEntity::kForkByeSends)
            return uTrue;
        p->mForkByeSent++;
    }
    // Before any answer the interval doubles up to T2; once a provisional answer has come it is T2
    // each time. The re-send goes first, and if it fails E is not started again and F remains to
    // end the transaction.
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
    // Counted before the report, because the owner may delete the transaction inside it.
    if (p->mEndsFork)
        e->mForkByeUnansweredAdd();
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
    // The ACK has arrived, so the answer is not repeated and G is not started again.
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
    // Any ACK that was taken leaves nothing to report. Otherwise the owner hears that none came
    // and the transaction ends, whatever the transport.
    if (p->mTrsState != sipTrsStateCompleted || p->mIsProcessACK)
        return uTrue;
    if (!report(e, p, sipTrsEventNoACK, who))
        return uFalse;
    // Over UDP G may still be waiting, and its handler would repeat the answer of a transaction
    // that has already ended.
    if (p->mCancelTimer(sipTrsTimerG) != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "%s] mCancelTimer(G) fail", who);
    return terminate(p, who);
}

Boolean SipTrs::sITimeOut(BkTTm* t)
{
    return endIn(t, sipTrsTimerI, true, 0, sipTrsStateConfirmed, "SipTrs::sITimeOut");
}

Boolean SipTrs::sJTimeOut(BkTTm* t)
{
    return endIn(t, sipTrsTimerJ, false, 0, sipTrsStateCompleted, "SipTrs::sJTimeOut");
}

Boolean SipTrs::sKTimeOut(BkTTm* t)
{
    return endIn(t, sipTrsTimerK, false, 1, sipTrsStateCompleted, "SipTrs::sKTimeOut");
}

Boolean SipTrs::sServerTimeOut(BkTTm* pTtm)
{
    const xc8*    who = "SipTrs::sServerTimeOut";
    SipTrsEntity* e;
    SipTrs*       p;
    if (!begin(pTtm, sipTrsTimerServerTimeOut, who, &e, &p))
        return uFalse;
    // Both server machines use this timer while the owner has yet to give a final answer. Once one
    // has been sent the timer has no business here, so other states are refused.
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
    // Cleared before the send: mSend may find the transport lost again, and sHold starts a new
    // timer only when the flag is down.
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
        // A transaction that ended while its message waited, and whose user has let go, is deleted
        // now. It is looked up again first, because the trace callback of the send may have
        // removed it.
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
    // The next wait is twice the one just over. With T1 at 500 ms and T2 at 4000 ms the waits are
    // 500, 1000, 2000, 4000, and from then on T2.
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
    // Started only after a successful send, with the same argument and index as before. If the
    // send fails the repeats stop, and the timer for the missing ACK still runs.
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
    // Without an ACK the 2xx has been repeated long enough, so its timer is stopped together with
    // this one before the owner is told.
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
    // p is not read after the callback, as the owner may have deleted it there. This handler does
    // not end the transaction itself.
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sNonAckHandleFn] mEventCallBack() Fail(%s)", STR_SipRtn(r));
        return uFalse;
    }
    return uTrue;
}

// The end of Accepted: a transaction its user let go of goes now, unless
// the ACK timer still keeps it. One that took only other tags' 2xx had no
// answer of its own: its user is told it timed out.
Boolean SipTrs::sMTimeOut(BkTTm* pTtm)
{
    const xc8*    who = "SipTrs::sMTimeOut";
    SipTrsEntity* e;
    SipTrs*       p;
    if (!begin(pTtm, (SipTrsTimerType)0, who, &e, &p))
        return uFalse;
    p->mAcceptTmrId = 0;
    // The flag is still up only if no 2xx with the tag of this side's dialog has come; without a
    // user there is nobody to tell.
    if (p->mOwn2xxOwed && !p->mDoDelete) {
        // The own 2xx may still come, as after B.
        if (!p->mLateWait && lateWaitFits(p)) {
            p->mLateWait = 1;
            startAccepted(p);
            // If the second period runs, the user is told now and the record stays for a late
            // answer. If it could not start, the steps below end the wait at once with the same
            // report.
            if (p->mAcceptTmrId != 0) {
                report(e, p, sipTrsEventTimeOut, who);
                return uTrue;
            }
        }
        p->mOwn2xxOwed = 0;
        if (!report(e, p, sipTrsEventTimeOut, who))
            return uTrue;
    }
    // A record its user still holds stays in Terminated. The ACK timer needs no test here, since
    // sSendNew cancels M when it starts that one.
    if (p->mDoDelete && p->mTrsState == sipTrsStateTerminated) {
        SipRtn r = e->mDeleteTrs(p, uFalse);
        if (r != sipRtn_OK)
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::sMTimeOut] mDeleteTrs() Fail(%s)", STR_SipRtn(r));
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
    // With the id at 0 the client machine no longer answers a repeated 2xx with the stored ACK, so
    // this marks the end of that duty.
    p->mAckTmrId = 0;
    // If the user let go while the ACK was still needed, the record was kept for it alone and can
    // go now.
    if (p->mDoDelete) {
        SipRtn r = e->mDeleteTrs(p, uFalse);
        if (r != sipRtn_OK)
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrs::msAckTimeOut] mDeleteTrs() Fail(%s)",
                 STR_SipRtn(r));
    }
    return uTrue;
}
