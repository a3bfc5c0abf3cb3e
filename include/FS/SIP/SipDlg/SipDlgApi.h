// The dialog layer's public operations: usage registration and the dialog
// functions a usage drives its dialogs with.
//
// Callbacks run on the event loop's thread, inside the layer's own work, and
// may call these operations, deleting the dialog they are told about
// included. A dialog usage binds itself in its sipDlgEvent_Created callback;
// the bound flag, not a non-null usage value, says whether it is bound (a
// copy made for a forked response carries its source's value while unbound).
// sipDlgEvent_Terminated is never raised: deleting a dialog reports nothing
// to any usage, so a usage must not wait for it.
#pragma once

#include "FS/SIP/SipDlg/SipDlgType.h"

// Registers a usage (Call or Subscription); trcHandler may be null.
SipRtn sipDlgMgrInit(SipEntity* entity, SipDlgUsage usage, SipDlgMsgRecvFn msgRecvHandler,
                     SipDlgEventFn dlgEventHandler, SipDlgTrsEventFn trsEventHandler, SipDlgTraceFn trcHandler);
// Takes a usage off; its dialogs, the tables and the stack hook stay.
SipRtn sipDlgMgrTerm(SipDlgUsage usage);

SipRtn sipDlgCreate(SipDlgId* dlgId, SipDlgUsage usage, SipDlgUsageVal usageVal, SipTpInfo tpInfo,
                    SipDlgCreateInfo* createInfo);
SipRtn sipDlgCopy(SipDlgId dlgId, SipDlgId* copyId, xc8* tag);
SipRtn sipDlgTerm(SipDlgId dlgId);
SipRtn sipDlgBindUsage(SipDlgId dlgId, SipDlgUsage usage, SipDlgUsageVal usageVal);
SipRtn sipDlgRebindUsage(SipDlgId dlgId, SipDlgUsage usage, SipDlgUsageVal usageVal);
SipRtn sipDlgUnbindUsage(SipDlgId dlgId, SipDlgUsage usage);
// A message handed over is the stack's; after a failure it stays the caller's.
SipRtn sipDlgSend(SipDlgId dlgId, SipMsgId msgId);
// A BYE that ends the dialog of a fork nobody keeps, sent as sipDlgSend
// sends it; the stack then bounds its sends and counts it among the BYEs of
// forks under way (sipTrsEndsFork).
SipRtn sipDlgSendForkBye(SipDlgId dlgId, SipMsgId msgId);
// The ACK of the 2xx rsp of a fork nobody keeps went now: the dialog's own
// record keeps that 2xx's ACKs again, as sipTrsAckSent for an ended fork.
SipRtn sipDlgForkAcked(SipDlgId dlgId, SipMsgId rsp);
// Whether a copy rsp of a 2xx of the dialog gets its ACK again now, by the
// dialog's own record (sipTrsReAckDue; endedFork: a fork nobody keeps).
// sipRtn_ResourceLimit, counted by the stack, when it does not.
SipRtn sipDlgReAckDue(SipDlgId dlgId, SipMsgId rsp, Boolean endedFork);
// A request of the dialog; an ACK or CANCEL is of the INVITE the dialog
// sent with CSeq number cseq (0: the first it holds).
SipRtn sipDlgMakeReq(SipDlgId dlgId, SipMethod method, SipMsgId* pMsgId, xui32 cseq = 0);
SipRtn sipDlgMakeResp(SipDlgId dlgId, SipMethod method, xui16 respCode, SipMsgId* pMsgId, xui32 cseq,
                      xc8* reason);
SipRtn sipDlgGetInfo(SipDlgId dlgId, SipDlgInfo* info);
// Whether the last response received to make the dialog's route set had a
// Record-Route it cannot hold (SipDlgCTX_routeSetUnheld).
SipRtn sipDlgIsRouteSetUnheld(SipDlgId dlgId, Boolean* pUnheld);
// Whether the dialog holds the INVITE it sent with CSeq number cseq: an ACK
// of it can be sent.
SipRtn sipDlgHasInvite(SipDlgId dlgId, xui32 cseq, Boolean* pHas);
// The class of the last answer to the dialog's INVITE of CSeq number cseq,
// one it sent (isClient) or received: sipRspCls_none before any. NotExist
// when the dialog holds no such INVITE.
SipRtn sipDlgInviteAnswer(SipDlgId dlgId, xui32 cseq, Boolean isClient, SipRspCls* pCls);
// The CSeq number of an INVITE the dialog sent whose 2xx it took and did
// not acknowledge yet; NotExist when there is none.
SipRtn sipDlgAckOwed(SipDlgId dlgId, xui32* pCSeq);
// A CANCEL of the dialog's INVITE of CSeq number cseq, one it sent, waits
// for that INVITE's first provisional answer (RFC 3261 9.1): the hold
// marks that INVITE's record when it has no answer yet (*pHeld), the take
// tells whether it was marked (*pWaited) and clears the mark. NotExist
// when the dialog holds no such INVITE.
SipRtn sipDlgHoldCancel(SipDlgId dlgId, xui32 cseq, Boolean* pHeld);
SipRtn sipDlgTakeCancel(SipDlgId dlgId, xui32 cseq, Boolean* pWaited);
// The transport an answer to the dialog's received request of method with
// CSeq number cseq leaves on when sent in the dialog: its server
// transaction's, or the dialog's once that was set (sipDlgSetTpInfo).
// NotExist when the dialog holds no such request.
SipRtn sipDlgRspTpInfo(SipDlgId dlgId, SipMethod method, xui32 cseq, SipTpInfo* pTpInfo);
SipRtn sipDlgChgNextHop(SipDlgId dlgId, SipTpInfo tpInfo);
SipRtn sipDlgSetTpInfo(SipDlgId dlgId, SipTpInfo tpInfo);
SipRtn sipDlgSetLocalTargetURI(SipDlgId dlgId, xc8* targetURI);
SipRtn sipDlgSetLocalTag(SipDlgId dlgId, xc8* tag);
SipRtn sipDlgSetLocalSeq(SipDlgId dlgId, xui32 cseq);
SipRtn sipDlgSetAuthInfo(SipDlgId dlgId, SipAuthInfo authInfo);
SipRtn sipDlgCheckAuth(SipDlgId dlgId, SipMsgId msgId);

// Take-over of a cluster's dialogs, each for this instance's dialogs only,
// called by the SIP switch-over: the load rebuilds the cluster's bookkeeping
// and gives kept dialogs new contexts, the sync reports them to their usages
// (sipDlgEvent_NeedSync), the clear ends their contexts and keeps the rows.
SipRtn sipDlgLoadData(xui8 clustId);
SipRtn sipDlgSyncWithUser(xui8 clustId);
SipRtn sipDlgClearData(xui8 clustId);
