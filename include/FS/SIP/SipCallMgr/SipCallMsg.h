// Messages inside a call's current dialog. The dialog layer builds them; the
// call manager adds only the RAck of a PRACK and the Min-SE of a 422. The
// built message belongs to the caller (send it by a command or delete it).
#pragma once

#include "FS/SIP/SipCallMgr/SipCallType.h"

// A request of the method in the current dialog; a PRACK gets the RAck of the
// dialog's RSeq and the INVITE's CSeq. REGISTER, SUBSCRIBE, MESSAGE, PUBLISH,
// PING and EXTENSION are refused. An ACK or CANCEL is of the INVITE of CSeq
// number cseq (0: the first the dialog holds).
Boolean sipCallMsgMakeRequest(SipCallCtx* pCallCtx, SipMethod method, SipMsgId* pReqMsgId, xui32 cseq = 0);
// A response to the pending request of the method, the one of CSeq number
// cseq when it is not 0; a 422 to INVITE or UPDATE gets "Min-SE" from the
// call's mMinSE when it is not 0.
Boolean sipCallMsgMakeResponse(SipCallCtx* pCallCtx, SipMethod method, xui16 rspCode, SipMsgId* pRspMsgId,
                               xui32 cseq = 0);
// Copies the To tag; uFalse without a tag or when it does not fit.
Boolean sipCallMsgGetToTag(SipMsgId msgId, xc8* buff, xui16 buffSize);
// Adds "Min-SE: minSE"; a value below 90 is never written.
Boolean sipCallMsgAddMinSE(SipMsgId msgId, xui32 minSE);
