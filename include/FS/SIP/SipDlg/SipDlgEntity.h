// The dialog layer's one object per process: the registered usages, the
// stack entity every stack call of the layer passes, and the three roads
// between the stack and the usages (receive, send, transaction events and
// traces).
#pragma once

#include "FS/SIP/SipDlg/SipDlgType.h"

struct SipDlgCTX;
class SipDlgTrs;

class SipDlgEntity {
public:
    Boolean         mIsValid;
    SipHaStatus     mStatus; // not used: the stack is asked per cluster
    SipDlgUsageInfo mUsage[sipDlgUsage_Max];
    SipEntity*      mSipEntity; // null until the first registration

    SipDlgEntity();
    ~SipDlgEntity();
    SipDlgEntity(const SipDlgEntity&) = delete;
    SipDlgEntity& operator=(const SipDlgEntity&) = delete;

    // Made on first use; a fixed invalid object when it cannot be had.
    static SipDlgEntity* sGetInstance();

    // Registration of a usage; the first one hooks the layer into the stack.
    SipRtn mInit(SipEntity* pEntity, SipDlgUsageInfo info);
    SipRtn mTerm(SipDlgUsage usage);

    // Receive path.
    void   mProcRecvMsg(SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo, xc8* encMsg, xui32 encMsgLen);
    SipRtn mMatchDlgCtx(SipDlgEvt* pEVT, SipDlgCTX** ppCTX);
    SipRtn mMatchDlgByRemoteTag(SipDlgTrs* pTrs, SipDlgKey* pKey, SipDlgCTX** ppCTX);
    // The dialog of a forked INVITE response's To tag, made a holder of the
    // INVITE's record rec: the one an earlier response of that fork made,
    // or else a copy of first. With rec null (the INVITE answered and its
    // record gone) only an earlier dialog, holding a new record;
    // sipRtn_NotExist when there is none.
    SipRtn mForkDlg(SipDlgCTX* first, SipDlgTrs* rec, SipTrsId trsId, xui32 cseq, const xc8* toTag, xui8 clustId,
                    SipDlgCTX** ppCTX);
    // A 2xx of another fork once the INVITE's record went with the ACK of
    // the 2xx before it: sipRtn_OK when the dialog that fork made before
    // the answer holds the transaction again, sipRtn_NotExist when it had
    // none (the stack then acknowledges the 2xx and ends it with BYE, within
    // the INVITE's bound of forks), sipRtn_BadArg when the message is no
    // such answer.
    SipRtn mAdoptForkAnswer(SipTrsId trsId, SipMsgId msgId, const SipTpInfo& tpInfo);
    // An answer on an INVITE's transaction that no dialog can take: names
    // past what the store reads, a fork's Contact or Record-Route past what
    // a dialog holds (judged before its dialog is made), or past the forks
    // of one INVITE. A 1xx is dropped and counted; a 2xx the stack
    // acknowledges and ends, and when it was the call's answer the call's
    // user gets 502 in its place.
    void   mEndUnheldAnswer(SipTrsId trsId, SipMsgId msgId, const SipTpInfo& tpInfo);
    // The 502 of an INVITE whose 2xx no dialog took, handed on as received.
    void   mFailInvite(SipDlgTrs* rec, SipTrsId trsId, SipMsgId msgId, const SipTpInfo& tpInfo);
    // A 2xx to an INVITE that met no transaction: the confirmed dialog it
    // names sends its ACK again; without one nothing is sent.
    void   mAckAgain(SipMsgId msgId, const SipTpInfo& tpInfo);
    SipRtn mMatchDlgCtx4Auth(SipDlgEvt* pEVT, SipDlgCTX** ppCTX);
    void   mUpdateForREFER(SipDlgEvt* pEVT, SipDlgCTX* pCTX);
    SipRtn mCheckUsage(SipDlgEvt* pEVT, SipDlgCTX* pCTX);
    void   mNotifyMsg(SipDlgEvt* pEVT, SipDlgCTX* pCTX, xc8* encMsg, xui32 encMsgLen);
    void   mHandleErr(SipDlgEvt* pEVT, SipDlgCTX* pCTX, xui16 respCode, const xc8* reason = nullptr);
    // The answer on the request's transaction, To tagged when it has no tag;
    // reason null: the default phrase.
    void   mSendResp(xui16 respCode, SipTrsId trsId, SipMsgId reqId, const xc8* reason = nullptr);
    // The answer (400 or 414, reason naming the header) to a request whose
    // key could not be read for a Route that does not read or a name no
    // record holds: on its transaction, or stateless without one.
    void   mRefuseUnread(SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo, xui16 code, const xc8* reason);
    // 500 to a request whose Record-Route set no dialog holds; true when so.
    bool   mRefuseLongRouteSet(SipTrsId trsId, SipMsgId msgId);
    bool   mRouteSetTooLong(SipMsgId msgId);

    // Send path, transaction events and traces.
    // *pTrsId, when given: the transaction a request went on.
    SipRtn mProcSendMsg(SipDlgId dlgId, SipMsgId msgId, SipTrsId* pTrsId = nullptr);
    void   mProcTrsEvent(SipTrsId trsId, SipTrsEvent event, SipTrsState state, SipTpInfo tpInfo);
    void   mProcTrcMsg(SipTrsId trsId, SipTraceInfo trcInfo, SipMsgId msgId);

    // The usage entry of a registered usage; null otherwise.
    SipDlgUsageInfo* mUsageOf(SipDlgUsage usage)
    {
        return usage > sipDlgUsage_None && usage < sipDlgUsage_Max && mUsage[usage].mIsUsed ? &mUsage[usage]
                                                                                           : nullptr;
    }

private:
    struct Invalid {};
    explicit SipDlgEntity(Invalid);
    static SipDlgEntity* sInstance;
};

// The dialog event of a stored message; isSend: this side sends it.
SipRtn sipDlgMakeEvent(SipDlgEvt* pEVT, SipMsgId msgId, Boolean isSend, SipTrsId trsId, SipTpInfo* tpInfo,
                       xc8* encMsg, xui32 encMsgLen);
// The usage of a method; None for REFER and a NOTIFY of "refer" (the dialog decides).
SipDlgUsage sipDlgGetUsage(SipMethod method, SipMsgId msgId);
// uTrue when the message holds an Authorization or Proxy-Authorization value.
Boolean SIP_DLG_HAVE_AUTH_HEADER(SipMsgId msgId);
// Hands a message no dialog can take to the stack's unusual-message trace.
void sipDlgUnusualTrace(SipEntity* pEntity, SipTraceInfo trcInfo, SipDlgEvt* pEVT);
// The trace handler the layer registers for its transactions.
void sipDlgTraceFn(SipEntity* pEntity, SipTrsId trsId, SipTraceInfo trcInfo, SipMsgId msgId);

// Inside the layer: the record a stack transaction names when it is still
// that transaction's (null for none, the marker, or a reused record), and the
// usage a dialog gives REFER and the NOTIFY of a REFER.
SipDlgTrs*  sipDlgTrsOf(SipEntity* pEntity, SipTrsId trsId, SipRtn* pRtn);
SipDlgUsage sipDlgUsageInDialog(SipMethod method, const SipDlgCTX* pCTX);
