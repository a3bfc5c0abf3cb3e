// The I-CSCF's charging records to the charging block: one record per
// stand-alone request, ATTEMPT to STOP or CANCEL over the life of a call.
// Built in the process's one send buffer (BcmMain::mIpcMsg, the whole body
// zeroed first) and sent at once; a refused send goes once more to any
// instance of the block, then the record is dropped. Event-loop thread only.
#pragma once

#include "FS/SIP/SipCom/SipType.h"
#include "MSG/MSG_FORMAT_CDRM.h"
#include "SIPSS/ZOVE/BcmIcscfCtx.h"

// An EVENT record of a stand-alone context from msgId (the response sent,
// or 0). Stand-alone records number themselves apart from call records.
void zoveTrSendCDR(BcmITrCTX* pTrCtx, B_CallTicketType callticketType, SipMsgId msgId);
// A record of a call context. ATTEMPT starts at this process's own
// instance of the block; later records go to the instance and relay
// channel that took the call's last record (mCDRMInstId, mRdmInstId),
// which every accepted record updates.
void zoveCallSendCDR(BcmICallCTX* pCallCtx, B_CallTicketType callticketType, SipMsgId msgId);
