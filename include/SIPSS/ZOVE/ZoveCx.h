// The I-CSCF's questions to the Diameter block DIFM: the User-Authorization
// query of a REGISTER and the Location-Info query of a call or stand-alone
// request, built in the call model's one send buffer and sent at once, and
// the handler that turns their answers into Cx events of the asking
// context. Event-loop thread only.
#pragma once

#include "BASE/Com/ComType.h"
#include "Bcm/BcmBcsm.h"
#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CFS/IPC/Ipc/IpcType.h"
#include "CFS/msg/AsTrc.h"
#include "FS/SIP/SipCom/SipType.h"
#include "SIPSS/ZOVE/BcmIcscfCtx.h"
#include "SIPSS/ZOVE/ZoveUtil.h"

// CSCF_rqCxUserRegStatus for the REGISTER msgId of a registration context.
// A REGISTER with Expires 0 (or, without Expires, a first Contact with
// expires=0) asks for de-registration, forced or not; any other one for
// registration, or registration and capabilities when forced. Nothing sent
// for a missing argument or an Authorization, Expires or Contact header that
// is present but cannot be read (zoveQueryRtn_Fail), or a refused send.
ZoveQueryRtn zoveCxQueryUser(BcmITrCTX* pCTX, SipMsgId msgId, const xc8* pPUID, const xc8* pVNID, const xc8* pUEIP,
                             const AS_TRC_CALL_ID* pTrcJobs, Boolean forced);
// CSCF_rqCxUserLocation for pPUID (in its local-number form when a
// numbering-plan row applies), originating by the context's direction.
ZoveQueryRtn zoveCxQueryLocation(BcsmCtx* pCTX, const xc8* pPUID, const AS_TRC_CALL_ID* pTrcJobs, Boolean forced);
// Fills pMsg's head for DIFM on the context's cluster (the active side,
// any instance) with the next Cx sequence number and sends it.
ZoveQueryRtn zoveSendToDIFM(BcsmCtx* pCTX, xui32 msgId, IpcMsg* pMsg);

// CSCF_rsCxUserRegStatus and CSCF_rsCxUserLocation. An answer whose body
// length is not its layout's, or whose capability counts pass their arrays,
// is dropped with one MIN line, as is one whose context is gone.
void ipcCxMsgHandler(IpcEntity* entity, IpcConn* conn, IpcMsg* msg, void* userPtr);
