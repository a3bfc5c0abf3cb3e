// SUBSCRIBE, REFER and NOTIFY and their responses with the subscription
// headers; the sends on a subscription's dialog.
#include "FS/SIP/SipSubsMgr/SipSubsMsg.h"

#include "SipSubsInt.h"

Boolean sipSubsMsgMakeRequest(SipSubsCtx*, SipMethod, SipMsgId*) { return uFalse; }
Boolean sipSubsMsgMakeResponse(SipSubsCtx*, SipMethod, xui16, SipMsgId*) { return uFalse; }
Boolean sipSubsMsgAddSubsStateHdr(SipSubsCtx*, SipMsgId, SipSubsStateVal, SipSubsEventRsnVal, xui32) { return uFalse; }
Boolean sipSubsMsgAddEventHdr(SipSubsCtx*, SipMsgId) { return uFalse; }
Boolean sipSubsMsgAddAllowEventsHdr(SipSubsCtx*, SipMsgId) { return uFalse; }
Boolean sipSubsMsgAddAcceptHdr(SipSubsCtx*, SipMsgId) { return uFalse; }
Boolean sipSubsMsgAddExpiresHdr(SipSubsCtx*, SipMsgId, xui32) { return uFalse; }
Boolean sipSubsMsgAddMinExpiresHdr(SipSubsCtx*, SipMsgId, xui32) { return uFalse; }
Boolean sipSubsMsgAddPAssertedIdentityHdr(SipSubsCtx*, SipMsgId, const xc8*) { return uFalse; }
Boolean sipSubsSendMsg(SipDlgId, SipMsgId) { return uFalse; }
Boolean sipSubsSendRsp(SipDlgId, SipMethod, xui16) { return uFalse; }
Boolean sipSubsSendReq(SipDlgId, SipMethod) { return uFalse; }
