// One SIP transaction, the per-transport list record and the public
// transaction API.
#pragma once

#include <cstring>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Gen/GenPId.h"
#include "BASE/Gen/GenUId.h"
#include "FS/SIP/SipCom/SipTpType.h"

class SipTrs;
struct SipTrsTpData;

// The table takes its records in blocks, written once when it is built or
// grown.
template <>
struct GenUIdInBlocks<SipTrs> {
    static constexpr bool value = true;
};

using SipTrsUID              = GenUId<SipTrs>;
using SipTrsUIDEntry         = GenUIdEntry<SipTrs>;
using SipTrsListInTpUID      = GenUId<SipTrsTpData>;
using SipTrsListInTpUIDEntry = GenUIdEntry<SipTrsTpData>;
using SipTrsPID              = GenPId<SipTrsId>;
using SipTrsPIDBEntry        = GenPIdBEntry<SipTrsId>;
using SipTrsPIDEntry         = GenPIdEntry<SipTrsId>;

constexpr xui32 SIP_TRS_ENC_BUFF_LEN = 18432;
constexpr xui32 SIP_TRS_INV_SERVER_TIMEOUT = 300000;
constexpr xui32 SIP_TRS_MAGIC_COOKIE_LEN = 7;
constexpr xui32 SIP_TRS_MAX_KEY_LEN = 512;
constexpr xui32 SIP_MSG_BRANCH_LEN = 128;
constexpr xui32 SIP_MAX_SIGCOMP_UUID_LEN = 46;
constexpr xui32 SIP_LID_HEX_LEN = 10;
// Characters of the transaction id inside a branch.
constexpr xui32 SIP_TRS_GID_LEN = 22;
// Characters of the id that ends a branch this side issues.
constexpr xui32 SIP_TRS_BRANCH_ID_LEN = 32;

// The ACKs again of one 2xx, kept in the record of what answers it (an
// INVITE client transaction, a dialog, a fork ended): no call's ACK waits
// on room that other calls left. Zeroed, it holds no 2xx.
struct SipTrsReAck {
    xui64 mKey;     // digest of the 2xx's Call-ID, tags and CSeq; 0: none
    xi64  mNextMs;  // the wheel's time (ms) before which no further ACK goes
    xi64  mUntilMs; // nor from this time on: 64*T1 after the first
    xui32 mGapMs;   // the gap after the next one (T1 doubling up to T2)
    xui8  mLeft;    // ACKs again still allowed
};

// Lives by value in a slot of the transaction table and is reused: SipTrs::mInit
// prepares it when its id is handed out, so the constructor leaves it alone.
class SipTrs {
public:
    xui32           mTrsIdx;
    SipTrsEntity*   mTrsEntity;
    SipTrsState     mTrsState;
    Boolean         mIsClientTrs;
    Boolean         mIsProcessACK;
    Boolean         mDidSendACK;
    SipTpId         mTpId;
    SipTpInfo       mTpInfo;
    SipTrsPIDEntry* mTrsPIDEntry;
    xui32           mTmrId[sipTrsTimerMax];
    xui32           mT1Value;
    xui32           mT1DoubleNum;
    SipTrsId        mPreTrsId;
    SipTrsId        mNextTrsId;
    Boolean         mIsHold;
    void*           mUserPtr;
    void*           mUserPtr4Trace;
    Boolean         mTrsaceOn;
    // The text kept for re-sending: a block of the entity's text pool (0:
    // none) and its length.
    GenBlockId      mEncBlk;
    xui32           mEncMsgLen;
    Boolean         mIsSetVia;
    SipTrsMsgInfo   mMsgInfo;
    union {
        // CANCEL client: the INVITE it cancels.
        SipTrsId    mOrigReq;
        // INVITE client sent in a dialog, left to its own timers when its
        // dialog ended: the last CSeq number that dialog sent (0: not
        // known), so that a BYE of the stack's own for a late 2xx comes
        // after every request the dialog sent (RFC 3261 12.2.1.1).
        xui32       mDlgLastCSeq;
        // INVITE client not sent in a dialog: the Record-Route values its
        // request carried as sent. A 2xx's values above them are those its
        // callee's side added, the route set of that fork's dialog.
        xui32       mRecRouteSent;
    };
    Boolean         mIsNormTerm;
    Boolean         m2XXRcvd;
    Boolean         mDoDelete;
    xui32           mAckTmrId;
    BkTTmMsec64     mT1DoubleVal;
    xui32           m2xxTmrId;
    xui32           mNonAckTmrId;
    // INVITE client: Timer M, 64*T1 from the first 2xx, in B's place; the
    // ACK timer, when the ACK starts it, takes over from it. While either
    // runs the transaction stays (Accepted): it absorbs that 2xx's
    // retransmissions and takes other forks' 2xx, whatever its user asked.
    xui32           mAcceptTmrId;
    xui32           mProvRetransTmrId;
    xui32           mProvRetransTmOutTmrId;
    SipUserType     mUserType;
    timeval         mStartTime;
    timeval         mUsedTime;
    Boolean         mIsUsed;
    Boolean         mIsChgTp;
    // On the list of the per-transport record of mTpId; cleared when that
    // record is freed under it.
    Boolean         mIsInTpList;
    // INVITE server: a non-2xx final response went out, its To tag ("" for
    // none) in mNon2xxToTag; an ACK without the cookie must carry that tag.
    Boolean         mNon2xxSent;
    // INVITE client: a 2xx with a To tag other than m2xxToTag was passed
    // up, so an ACK sent may be for another fork.
    Boolean         mOther2xxRcvd;
    // A BYE the stack sends itself for a 2xx no dialog took: no user hears
    // of it, and it goes once it ends.
    Boolean         mOwnBye;
    // A BYE that ends a fork, the stack's own or a dialog's: it counts
    // among those under way (SipTrsEntity::mOwnByeNum) and is sent SipTrsEntity::kForkByeSends times at most (mForkByeSent so
    // far); unanswered, timer F ends it, counted.
    Boolean         mEndsFork;
    xui8            mForkByeSent;
    // INVITE client: forks besides the first whose 2xx a dialog took or the
    // stack acknowledged and ended itself.
    xui8            mForkNum;
    // INVITE client: the stack acknowledged and ended its own 2xx, which no
    // dialog could take; its user's ACK of the failure it was told in that
    // 2xx's place goes nowhere. Bits of one byte with the two below: they
    // fill room the layout leaves, so the slot keeps its size (as do the
    // other bits after it).
    xui8            mOwn2xxEnded : 1;
    // INVITE client sent in a dialog: m2xxToTag is its request's To tag
    // from the send on, and only a 2xx with that tag is its own.
    xui8            mReqToTagKept : 1;
    // INVITE client: a 2xx of another tag came first; the first with
    // m2xxToTag still goes to its user, as an own 2xx would have. Still
    // owed when M ends Accepted, the user is told the request timed out.
    xui8            mOwn2xxOwed : 1;
    // INVITE client sent in a dialog: its user was told it timed out (B, or
    // M with its own 2xx owed), and it waits once more as long for that
    // late answer (sipTrsGetLateWait).
    xui8            mLateWait : 1;
    // INVITE client: the ACKs again of its own 2xx and of the forks the
    // stack ended (SipTrsEntity::ReAckSet), a block taken when first
    // needed (0: none).
    GenBlockId      mReAckBlk;
    // INVITE client: the key of the 2xx its ACK answered (sipTrsReAckKey;
    // 0: none), set as that ACK goes; only that 2xx's copies take mOwn.
    xui64           mAckKey;
    // Client: the To tag, Route set, Proxy-Require and Proxy-Authorization of
    // its request as one digest; with the Request-URI, From tag, Call-ID and
    // CSeq kept, what tells a loop of the request from a spiral.
    xui32           mRouteDigest;
    // A server keeps the one tag, a client the other: they share their room.
    union {
        xc8         mNon2xxToTag[sizeof(SipToValue::mTag)];
        // INVITE client: the To tag of the first 2xx (of its request, when
        // sent in a dialog). A 2xx with another tag comes from another
        // fork: it is no retransmission, and its ACK is not the one kept
        // for the first.
        xc8         m2xxToTag[sizeof(SipToValue::mTag)];
    };

    SipTrs() {}

    SipRtn mInit(xui32 trsIdx, SipTrsEntity* pTrsEntity, SipTpId tpId, Boolean isClientTrs,
                 SipTpInfo* pTpInfo, void* pUserPtr);
    SipRtn mTerm();

    SipRtn mCtrlMsg(SipMsgId msgId, Boolean isRecv, Boolean* isPass, Boolean* doRetrans);
    SipRtn mCtrlINVCli(SipMsgId msgId, SipMsgType msgtype, SipMethod method, xui32 statuscode,
                       Boolean* isPass, Boolean* doRetrans);
    SipRtn mCtrlINVSer(SipMsgId msgId, SipMsgType msgtype, SipMethod method, xui32 statuscode,
                       Boolean* isPass, Boolean* doRetrans);
    SipRtn mCtrlNonINVCli(SipMsgId msgId, SipMsgType msgtype, SipMethod method, xui32 statuscode,
                          Boolean* isPass);
    SipRtn mCtrlNonINVSer(SipMsgId msgId, SipMsgType msgtype, SipMethod method, xui32 statuscode,
                          Boolean* isPass, Boolean* doRetrans);

    SipRtn mSetTimer(SipTrsTimerType timer, xui32 value);
    SipRtn mCancelTimer(SipTrsTimerType timer);
    SipRtn mTimerCancel4TCP();
    SipRtn mSetState(SipTrsState state, Boolean isReport, Boolean isDelete);
    SipRtn mRptEvent(SipTrsEvent event);

    // A new message (isRetrans uFalse), or the stored text again.
    SipRtn mSend(SipMsgId msgId, Boolean isRetrans, xc8** ppEncBuff, xui32* pEncBuffLen,
                 SipTpInfo* pTpInfo, Boolean doNotTrace);
    SipRtn mReTrans(SipMsgId msgId, xc8** ppEncBuff, xui32* pEncBuffLen);
    // Keeps len bytes of text as the text to re-send, in a block of the
    // text pool; the text kept before goes back. sipRtn_NotAlloc, with the
    // old text kept, when the pool has no block for it.
    SipRtn mKeepText(const xc8* pText, xui32 len);
    // Gives the kept text back to the pool.
    void   mDropText();
    xc8*   mEncText() const;
    // The saved texts of the last request: "" where there is none.
    xc8*   mSavedVia(xui32 i) const;
    xc8*   mSavedRoute(xui32 i) const;
    // An INVITE client's Request-URI (0), From (1) and To (2) as sent.
    xc8*   mSavedAddr(xui32 i) const;
    xc8*   mSavedPTrc() const;
    // The routes and P-Trc-Info of another transaction's saved texts, without
    // its Vias, as this one's.
    SipRtn mCopySavedOf(const SipTrs& other);
    void   mDropSaved();
    // The saved Call-ID, From and To of the last request and start line of
    // the last message, unpacked: zeros where nothing was saved.
    void   mSavedCallId(SipCallIdValue out) const;
    void   mSavedFrom(SipFromValue* pOut) const;
    void   mSavedTo(SipToValue* pOut) const;
    void   mSavedStartLine(SipStartLineValue* pOut) const;
    // Keeps the start line and, with pFrom, the request's Call-ID, From and
    // To (without, those saved before stay). sipRtn_NotAlloc, with the old
    // values kept, when they need a block of the text pool and none is free.
    SipRtn mKeepTyped(const SipStartLineValue& sl, const xc8* pCallId, const SipFromValue* pFrom,
                      const SipToValue* pTo);
    // Another transaction's saved Call-ID, From, To and start line as this one's.
    SipRtn mCopyTypedOf(const SipTrs& other);
    void   mDropTyped();
    SipRtn mSaveMsgInfo(SipMsgId msgId, Boolean isRecv);
    SipRtn mReMakeTp(SipTpInfo tpInfo);
    // pOver: the transport the request leaves on, when not the transaction's.
    SipRtn mSetTopVia(SipMsgId msgId, xc8* pBranch, xc8* pGenPrmName, xc8* pGenPrmValue,
                      Boolean quoted, const SipTpInfo* pOver = nullptr);
    // The top Via of a new request of this transaction, as the send path
    // writes it: a branch of its own.
    SipRtn mAddOwnVia(SipMsgId msgId, const SipTpInfo* pOver = nullptr);
    // Accepted: an INVITE client's 2xx came, and M or the ACK timer runs.
    bool   mIsAccepted() const { return m2XXRcvd && (mAcceptTmrId != 0 || mAckTmrId != 0); }

    // --- Builders: a new message of the store in *pMsgId, nothing left on failure
    SipRtn mMakeResponse(xui16 rspCode, SipMsgId* pMsgId, xc8* pReason);
    // The CANCEL of this INVITE, or with method ACK and the answer's To tag
    // the ACK of its failure answer: Request-URI, From and To as the INVITE
    // carried them, its Call-ID, CSeq number and routes.
    SipRtn mMakeCancelMsg(SipMsgId* pMsgId, SipMethod method = sipMethod_CANCEL, const xc8* toTag = nullptr);
    SipRtn mMakeMsg(SipMsgId* pMsgId, Boolean isCancel, SipMethod method = sipMethod_CANCEL,
                    const xc8* toTag = nullptr);
    SipRtn mAddContentLen(SipMsgId msgId);

    bool mIsInvite() const
    {
        return mMsgInfo.mMethod == sipMethod_INVITE || mMsgInfo.mMethod == sipMethod_ACK;
    }
    bool mIsUdp() const { return mTpInfo.mProtocol == sipProtocol_udp; }

    static SipRtn  sGetTimeInfo(BkTTm* pTtm, SipTrsEntity** ppTrsEntity, SipTrs** ppTrs);
    static Boolean sT1TimeOut(BkTTm* pTtm);
    static Boolean sT2TimeOut(BkTTm* pTtm);
    static Boolean sT4TimeOut(BkTTm* pTtm);
    static Boolean sATimeOut(BkTTm* pTtm);
    static Boolean sBTimeOut(BkTTm* pTtm);
    static Boolean sCTimeOut(BkTTm* pTtm);
    static Boolean sDTimeOut(BkTTm* pTtm);
    static Boolean sETimeOut(BkTTm* pTtm);
    static Boolean sFTimeOut(BkTTm* pTtm);
    static Boolean sGTimeOut(BkTTm* pTtm);
    static Boolean sHTimeOut(BkTTm* pTtm);
    static Boolean sITimeOut(BkTTm* pTtm);
    static Boolean sJTimeOut(BkTTm* pTtm);
    static Boolean sKTimeOut(BkTTm* pTtm);
    static Boolean sHoldMsgTimeOut(BkTTm* pTtm);
    static Boolean sServerTimeOut(BkTTm* pTtm);
    static Boolean s2xxReSendFn(BkTTm* pTtm);
    static Boolean sNonAckHandleFn(BkTTm* pTtm);
    static Boolean sAckTimeOut(BkTTm* pTtm);
    static Boolean sMTimeOut(BkTTm* pTtm);

private:
    SipRtn sHold();
    SipRtn sSendNew(SipMsgId msgId, xc8** ppEncBuff, xui32* pEncBuffLen, SipTpInfo* pTpInfo,
                    Boolean doNotTrace);
    SipRtn sUdpRespDest();
    SipRtn sTooManyToKeep(SipMsgId msgId, SipMethod method);
    SipRtn sToTcp(SipMsgId msgId, xui32 encLen, SipTpId* pTpId);
    void   sKeepNon2xxToTag(SipMsgId msgId);
    bool   sIsOtherFork(SipMsgId msgId) const;
    SipRtn sSendForkAck(SipMsgId msgId, const SipTpInfo& tpInfo);
    xc8*   sSavedAt(GenBlockId blk, xui32 slot) const;
    const xuc8* sTyped() const;
    SipRtn sStoreTyped(const xuc8* pImage, xui32 len);
};

// A freed slot keeps its record: clearing what is cleared again when the id
// is next handed out would only cost.
template <>
inline GenUIdEntry<SipTrs>::~GenUIdEntry()
{
    mIsUsed = uFalse;
}

// The transactions carried by one transport, chained through their ids.
struct SipTrsTpData {
    SipTpId    mTpId;
    SipTrsId   mStartTrsId;
    SipTrsId   mEndTrsId;
    xui32      mListNum;
    SipTpState mTpState;
};

// --- Transactions --------------------------------------------------------------
SipRtn sipCreateTrs(SipEntity* pEntity, SipTpInfo tpInfo, void* pUserPtr, SipTrsId* pTrsId,
                    SipUserType userType);
SipRtn sipCreateCancelTrs(SipEntity* pEntity, SipTrsId canceledTrsId, void* pUserPtr,
                          SipTrsId* pTrsId);
SipRtn sipTrsChgTpInfo(SipEntity* pEntity, SipTrsId trsId, SipTpInfo tpInfo);
// An INVITE client that received a 2xx stays until Timer M even when ended
// by force: the deletion waits, and nothing of it reaches the user but the
// 2xx of other forks.
// A server transaction ended before any final answer is answered 500 by
// the stack first (then ends by its own timers), unless quiet ends are on.
SipRtn sipTermTrs(SipEntity* pEntity, SipTrsId trsId, Boolean isForce);
// Quiet ends on (counted, so calls nest) or off: while on, sipTermTrs ends
// transactions without the stack's answer, for a process that gives its
// cluster to the mate.
SipRtn sipTrsQuietEnds(SipEntity* pEntity, Boolean on);
// While status is not 0, sipTermTrs answers a server transaction ended
// before its final answer with status, counted, rather than the 500 of a
// fault: its user ended it because the dialog's session ended (a 487,
// RFC 3261 15.1.2). The status before is given back in *pPrev when asked.
SipRtn sipTrsEndAnswer(SipEntity* pEntity, xui16 status, xui16* pPrev);
// An INVITE client sent in a dialog that sipTermTrs left to its own timers
// when the dialog ended (its 2xx taken or not): cseq is the last CSeq
// number the dialog sent, above which the stack numbers its own BYE should
// the INVITE's 2xx still come. sipRtn_NotSupport for any other transaction.
SipRtn sipTrsKeepDlgLastCSeq(SipEntity* pEntity, SipTrsId trsId, xui32 cseq);
// A server INVITE transaction that sent a failure answer to a request
// inside a dialog (its To had a tag) goes on without its user: it resends
// that answer, takes its ACK (RFC 3261 17.2.1) and ends on its own timers,
// its user told nothing more. sipRtn_NotSupport for any other transaction:
// a refused call's user waits for that ACK to release the call.
SipRtn sipTrsLeaveAnswered(SipEntity* pEntity, SipTrsId trsId);
SipRtn sipTermTrsCID(SipEntity* pEntity, xui8 clusterId);
SipRtn sipTrsGetTpInfo(SipEntity* pEntity, SipTrsId trsId, SipTpInfo* pTpInfo);
SipRtn sipTrsGetMethod(SipEntity* pEntity, SipTrsId trsId, SipMethod* pMethod);
SipRtn sipTrsGetState(SipEntity* pEntity, SipTrsId trsId, SipTrsState* pState);
// An INVITE client sent in a dialog is told timed out once: a final answer
// that comes within the same time again still goes to its user the
// ordinary way (a 2xx its user must acknowledge: the peer's session
// changed), and only then does the transaction end, told again. Read at
// a sipTrsEventTimeOut: Waits at the first, Over at the second, None for
// a transaction that ends at its first.
enum SipTrsLateWait : xi32 { sipTrsLateWait_None, sipTrsLateWait_Waits, sipTrsLateWait_Over };
SipRtn sipTrsGetLateWait(SipEntity* pEntity, SipTrsId trsId, SipTrsLateWait* pWait);
SipRtn sipTrsSetTrUserPtr(SipEntity* pEntity, SipTrsId trsId, void* pUserPtr);
SipRtn sipTrsGetTrUserPtr(SipEntity* pEntity, SipTrsId trsId, void** ppUserPtr);
SipRtn sipTrsGetTrsNum(SipEntity* pEntity, xui32* pMaxTrsNum, xui32* pHoldTrsNum,
                       xui32* pHoldTrsPNum);
SipRtn sipGetRemainTrs(SipEntity* pEntity, xc8* pBuff, xui32 buffLen, xui32* pUsedLen);

// --- Send path -------------------------------------------------------------------
// Whether a text of len characters, bodyLen of them its body, fits the
// send's encode buffer: the header section shorter than the buffer, the
// body up to its last byte.
constexpr bool sipTrsTextFits(xui64 len, xui32 bodyLen)
{
    return bodyLen != 0 ? len <= SIP_TRS_ENC_BUFF_LEN : len < SIP_TRS_ENC_BUFF_LEN;
}
// The length msgId would have sent over tpInfo: a request on a new client
// transaction of pEntity with the top Via the send adds, a response on its
// server transaction as it is; either, on a stream (or a request's
// datagram the send moves to TCP: never an ACK's), with the Content-Length
// the send writes. *pFits by sipTrsTextFits. Measured on a copy without a log line;
// msgId is not changed.
SipRtn sipTrsSentLen(SipEntity* pEntity, const SipTpInfo& tpInfo, SipMsgId msgId, xui32* pLen, Boolean* pFits);
// *ppEncMsg points into the transaction: valid until its next new message.
SipRtn sipTrsSend(SipEntity* pEntity, SipTrsId trsId, SipMsgId msgId, xc8** ppEncMsg,
                  xui32* pEncLen, SipTpInfo* pTpInfo);
SipRtn sipTrsSend2XXACK(SipEntity* pEntity, SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo,
                        xc8** ppEncMsg, xui32* pEncLen);
// A 2xx that no dialog takes, to the INVITE of client transaction trsId
// that this side still keeps: the stack acknowledges it and ends its
// dialog with BYE itself, to its remote target along the route set that
// dialog would have had (an INVITE sent in a dialog: its own Route as
// sent; else the values of the 2xx's Record-Route above those the INVITE
// carried, reversed, each whole), sent where the INVITE went; beyond the
// forks sipTrsTakeFork allows it is dropped and counted.
// The same 2xx again within 64*T1 gets its ACK again and no second BYE.
// Without such a transaction (trsId 0 or gone) nothing is sent: the 2xx is
// counted as dropped (sipRtn_NotExist); so is one whose To the grammar
// cannot read, unless it is the INVITE's own first 2xx (sipRtn_DecodeErr).
SipRtn sipTrsEndStray2xx(SipEntity* pEntity, SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo);
// Counts one more fork of the INVITE client transaction trsId, whose 2xx a
// dialog is made for; sipRtn_ResourceLimit once it has as many as the stack
// allows (SipTrsEntity::kEndedForkNum), with nothing counted.
SipRtn sipTrsTakeFork(SipEntity* pEntity, SipTrsId trsId);
// The BYE just sent on client transaction trsId ends a fork: counted among
// those under way until it ends (SipTrsEntity::mOwnByeNum) and sent
// kForkByeSends times at most. What bounds them is each INVITE's own bound
// of forks (sipTrsTakeFork).
SipRtn sipTrsEndsFork(SipEntity* pEntity, SipTrsId trsId);
// The key of a 2xx's ACKs again: a digest of its Call-ID, From and To tags
// and CSeq number (its ACK's alike), never 0.
xui64  sipTrsReAckKey(const xc8* callId, const xc8* fromTag, const xc8* toTag, xui32 cseq);
// Room for a tag as the stack keys it (sipTrsTagOf).
constexpr xui32 SIP_TRS_TAG_ROOM = sizeof(SipToValue::mTag);
// The tag of a message's From or To as the stack keys it: the tag itself
// when the typed value holds it; a longer one, or a header past what the
// grammar reads, as a stand-in no tag can equal ('#' is no token
// character) made of the digest of the tag or of the header's whole text,
// so that its 2xx still names its fork. "" for none; false when the
// header is missing. *pUnread: the stand-in is of the header's whole text.
bool   sipTrsTagOf(SipMsgId msgId, SipMsgPDU pdu, xc8 (&out)[SIP_TRS_TAG_ROOM], bool* pUnread = nullptr);
// The ACK of the 2xx of key goes now: pRec, in the record of what sent it,
// keeps that 2xx's ACKs again from now on. For an ended fork (endedFork)
// its copies get kForkReAcks at most, no sooner than T1 after; otherwise
// at the callee's spacing, kReAcks at most, and an ACK again of the 2xx
// pRec holds changes nothing.
SipRtn sipTrsAckSent(SipEntity* pEntity, SipTrsReAck* pRec, xui64 key, Boolean endedFork);
// Whether a 2xx that came again (rsp) gets its ACK again now, by pRec: as
// a callee spaces its resends (T1, doubling up to T2) within 64*T1 of the
// first, kReAcks at most (an ended fork, endedFork: kForkReAcks). A 2xx pRec
// does not hold takes it once the window of the one it held ended. Anything
// else, or no record (null), is sipRtn_ResourceLimit: counted
// (SipTrsEntity::mReAckDropped and a tally), nothing to send.
SipRtn sipTrsReAckDue(SipEntity* pEntity, SipTrsReAck* pRec, SipMsgId rsp, Boolean endedFork);
// An ACK built by a user for a 2xx that came again without transaction
// (its dialog's ACK again): sent with a top Via of its own, no transaction
// kept. The message is consumed either way.
SipRtn sipTrsSendAckAlone(SipEntity* pEntity, SipMsgId ackId, SipTpInfo tpInfo);
SipRtn sipTrsSetViaControl(SipEntity* pEntity, Boolean doViaControl);
SipRtn sipTrsSetChgProtocol(SipEntity* pEntity, Boolean chgProtocol);
SipRtn sipTrsSetUDPMaxMsgLen(SipEntity* pEntity, xui32 maxLen);
SipRtn sipTrsSetTopVia(SipEntity* pEntity, SipTrsId trsId, SipMsgId msgId, xc8* pBranch,
                       xc8* pGenPrmName, xc8* pGenPrmValue);
SipRtn sipSetUUID(SipEntity* pEntity, xc8* uuid);

// --- Builders --------------------------------------------------------------------
SipRtn sipTrsMakeResponse(SipEntity* pEntity, xui32 respCode, SipTrsId trsId, SipMsgId* pMsgId,
                          xc8* pReason);
SipRtn sipTrsMakeCancel(SipEntity* pEntity, SipTrsId trsId, SipMsgId* pMsgId);
// The ACK of an INVITE's failure answer whose To tag is toTag (RFC 3261
// 17.1.1.3): the INVITE's CANCEL named ACK, its To with the tag; sent, it
// takes the INVITE's branch.
SipRtn sipTrsMakeFailureAck(SipEntity* pEntity, SipTrsId trsId, const xc8* toTag, SipMsgId* pMsgId);
// buffLen must hold the phrase and its NUL.
SipRtn sipTrsUtilSetDftReason(SipEntity* pEntity, xui16 statusCode, xc8* pReason, xui32 buffLen);

// --- Branch helpers --------------------------------------------------------------
// 22 id characters and "xx" (24 bytes); with pUsedLen the id is NUL-terminated.
// 64 of its bits come from the random source: tags and ids no peer guesses.
SipRtn  sipTrsUtilGenerateGID(xui16* pClockSeq, timeval* pSavedUTCTime, xc8* pBuff,
                              xui32 buffLen, xui32* pUsedLen);
// The id a branch this side issues ends with (SIP_TRS_BRANCH_ID_LEN
// characters, NUL-terminated): an id as above and the keyed hash of the
// branch's text before it (prefix), that id and the sent-by of the Via it
// goes in (via's protocol and sent-by).
SipRtn  sipTrsUtilBranchId(const xuc8 (&key)[16], xui16* pClockSeq, timeval* pSavedUTCTime,
                           const SipViaValue& via, const xc8* prefix, xui32 prefixLen, xc8* pBuff,
                           xui32 buffLen, xui32* pUsedLen);
// Whether a Via's branch ends with an id sipTrsUtilBranchId made under key
// for the text before it and that Via's sent-by: a Via of this side's own,
// known without keeping it. The id's second is authenticated too, read as
// the one within the 18 hours before nowSec + SIP_TRS_BRANCH_AHEAD_SEC
// (the clock of this host, of the same seconds as sipUtilGetTimeOfDay);
// an older branch fails. When own, *pIssuedSec gets that second and *pMac
// the id's hash, which tells the branch apart from any other.
constexpr xi64 SIP_TRS_BRANCH_AHEAD_SEC = 32;   // how far the mate's clock may run ahead
Boolean sipTrsUtilIsOwnBranch(const xuc8 (&key)[16], const SipViaValue& via, xi64 nowSec,
                              xi64* pIssuedSec = nullptr, xui64* pMac = nullptr);
// URL-safe alphabet, "x" as fill; writes no NUL.
Boolean sipTrsUtilBase64Encode(const xuc8* src, xui32 srcLen, xuc8* dst, xui32 dstLen);
// Case-sensitive.
Boolean sipTrsUtilIsExistMC(xc8* pRecvBranch, xui32 branchLen);

// --- Matching --------------------------------------------------------------------
SipRtn sipFindTrs(SipEntity* pEntity, SipMsgId msgId, SipTrsId* pTrsId, Boolean isClient);
SipRtn sipFindCanceledTrs(SipEntity* pEntity, SipMsgId msgId, SipTrsId* pTrsId);

// --- SIP users -------------------------------------------------------------------
SipRtn sipAdpSetPlugIn(SipEntity* pEntity, SipUserSelectFn plugIn);
SipRtn sipAdpSetUser(SipEntity* pEntity, SipUserType type, SipTrsRecvMsgFn msgHandler,
                     SipTrsEventFn eventHandler, void* userPtr);
SipRtn sipTrsSetTraceFn(SipEntity* pEntity, SipTrsTraceFn traceFn, SipUserType type);
SipRtn sipTrsSetTrUserPtr4Trace(SipEntity* pEntity, SipTrsId trsId, void* pUserPtr);
SipRtn sipTrsGetTrUserPtr4Trace(SipEntity* pEntity, SipTrsId trsId, void** ppUserPtr);
SipRtn sipSetUnusualTraceFn(SipEntity* pEntity, SipUnusualTraceFn traceFn);
SipRtn sipGetUnusualTraceFn(SipEntity* pEntity, SipUnusualTraceFn* pTraceFn);
// The trace record of a received message: neither sent nor retransmitted.
inline SipTraceInfo sipTraceOfReceived(xc8* pEncMsg, xui32 encMsgLen, const SipTpInfo& tpInfo, void* userPtr)
{
    SipTraceInfo t;
    memset(&t, 0, sizeof(t));
    t.mEncMsg = pEncMsg;
    t.mEncMsgLen = encMsgLen;
    t.mTpInfo = tpInfo;
    t.mIsSend = uFalse;
    t.mIsRetrans = uFalse;
    t.mUserPtr = userPtr;
    return t;
}
// The trace record of a message the stack sent on nobody's behalf.
inline SipTraceInfo sipTraceOfSent(xc8* pEncMsg, xui32 encMsgLen, const SipTpInfo& tpInfo, Boolean isSend,
                                   Boolean isRetrans)
{
    SipTraceInfo t = sipTraceOfReceived(pEncMsg, encMsgLen, tpInfo, nullptr);
    t.mIsSend = isSend;
    t.mIsRetrans = isRetrans;
    return t;
}
// Hands trc to the entity's unusual-message trace, when it has one.
inline void sipUnusualTrace(SipEntity* pEntity, const SipTraceInfo& trc)
{
    SipUnusualTraceFn fn = nullptr;
    if (pEntity != nullptr && sipGetUnusualTraceFn(pEntity, &fn) == sipRtn_OK && fn != nullptr)
        fn(pEntity, trc);
}

// The DEB0 summary and the INFO text (secrets masked, control bytes escaped)
// of a message a transaction user received; src and line name the caller.
void sipTrsLogReceived(const char* src, int line, SipMethod method, SipRspCls rspCls, xui16 rspCode,
                       const SipTpInfo& tpInfo, const xc8* pEncMsg, xui32 encMsgLen);

// --- Timer table -----------------------------------------------------------------
// The live table, not a copy.
SipRtn sipTrsGetCfgTime(SipEntity* pEntity, SipTrsCfgTime** ppCfgTime);
SipRtn sipTrsSetCfgTime(SipEntity* pEntity, SipTrsCfgTime* pCfgTime);
SipRtn sipTrsGetTimeVal(SipEntity* pEntity, SipTrsTimerType timerType, xui32* pTimerValue);
SipRtn sipTrsSetTimeVal(SipEntity* pEntity, SipTrsTimerType timerType, xui32 timerValue);
SipRtn sipTrsSetAutoResend(SipEntity* pEntity, Boolean inv2xxACK, Boolean inv2xx);

// --- Provisional re-send and idle collection -------------------------------------
// Re-sends the transaction's last sent message from T1 on, doubling, until
// reset; the time-out reports sipTrsEventProvRetransTimeOut to its owner.
// Starting again restarts both timers.
SipRtn sipTrsSetProvRetrans(SipEntity* pEntity, SipTrsId trsId);
SipRtn sipTrsResetProvRetrans(SipEntity* pEntity, SipTrsId trsId);
// Deletes transactions idle for ttl ms, without event, one slice of the
// table per 100 ms so that a pass takes about checkTmr ms; switches the
// message store's collection with it.
SipRtn sipSetGarbageCollection(SipEntity* pEntity, Boolean on, xui32 ttl, xui32 checkTmr);
Boolean sipTrsProvRetransFn(BkTTm* bkTTm);
Boolean sipTrsProvRetransTmOutFn(BkTTm* bkTTm);
Boolean sipTrsGarbageHandle(BkTTm* bkTTm);

// --- Table callbacks -------------------------------------------------------------
void sipTrsUIDGrowNotiFn(void* pGen, xi32 oldMaxEleNum);
void sipTrsListInTpUIDGrowNotiFn(void* pGen, xi32 oldMaxEleNum);
void sipTrsPIDGrowNotiFn(void* pGen, xi32 oldMaxEleNum);
void sipTrsPIDGrowEachNotiFn(void* pGen, void* pBase, void* pEntry);
