// SUBSCRIBE, REFER and NOTIFY requests and their responses with the
// subscription headers, the Subscription-State header of a NOTIFY, and the
// sends on a subscription's dialog.
//
// A builder owns the message the dialog layer made for it until it hands it
// back through its out-parameter; when it fails after that, it has deleted
// the message once and the out-parameter is untouched. Headers are appended
// (never put first), so they follow the dialog layer's own in the order
// added. The text headers are formatted in one static buffer per kind:
// nothing here is reentrant.
#pragma once

#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtx.h"

// A notifier builds NOTIFY; a subscriber SUBSCRIBE or REFER. A NOTIFY and a
// REFER carry Event and Allow-Events; a SUBSCRIBE adds Accept (when set),
// Expires (the context's, 0 for an un-SUBSCRIBE) and P-Asserted-Identity
// (when set; its failure does not fail the request).
Boolean sipSubsMsgMakeRequest(SipSubsCtx* pSubsCtx, SipMethod method, SipMsgId* pReqMsgId);
// Answers the first pending request of method on the context's dialog: a
// notifier answers SUBSCRIBE or REFER, a subscriber NOTIFY. A 200 to
// SUBSCRIBE or REFER carries Expires and Allow-Events, a 423 Min-Expires
// (the context's own minimum), a 489 and a NOTIFY's 200 Allow-Events.
Boolean sipSubsMsgMakeResponse(SipSubsCtx* pSubsCtx, SipMethod method, xui16 rspCode, SipMsgId* pRspMsgId);
// One Subscription-State header on a NOTIFY request: active and pending with
// the seconds left to the context's expiry (0 once past) when it has one,
// terminated with a reason (1-6) and retryAfter when not 0. Anything else is
// refused; the message is never deleted here.
Boolean sipSubsMsgAddSubsStateHdr(SipSubsCtx* pSubsCtx, SipMsgId msgId, SipSubsStateVal state,
                                  SipSubsEventRsnVal rsn, xui32 retryAfter);

// The header adders the builders use; none deletes the message.
// Event: the package, with ";id=" and evtId unless evtId is "null".
Boolean sipSubsMsgAddEventHdr(SipSubsCtx* pSubsCtx, SipMsgId msgId);
// Allow-Events: the manager's package list.
Boolean sipSubsMsgAddAllowEventsHdr(SipSubsCtx* pSubsCtx, SipMsgId msgId);
// Accept: acceptCont; an empty one adds nothing and succeeds.
Boolean sipSubsMsgAddAcceptHdr(SipSubsCtx* pSubsCtx, SipMsgId msgId);
Boolean sipSubsMsgAddExpiresHdr(SipSubsCtx* pSubsCtx, SipMsgId msgId, xui32 expires);
Boolean sipSubsMsgAddMinExpiresHdr(SipSubsCtx* pSubsCtx, SipMsgId msgId, xui32 expires);
// A null or empty identity fails.
Boolean sipSubsMsgAddPAssertedIdentityHdr(SipSubsCtx* pSubsCtx, SipMsgId msgId, const xc8* paid);

// Sends on the dialog; a message whose send failed is deleted here (an id of
// 0 deletes nothing).
Boolean sipSubsSendMsg(SipDlgId dlgId, SipMsgId msgId);
// A bare response to the pending request of method, made and sent.
Boolean sipSubsSendRsp(SipDlgId dlgId, SipMethod method, xui16 rspCode);
// A bare in-dialog request, made and sent.
Boolean sipSubsSendReq(SipDlgId dlgId, SipMethod method);
