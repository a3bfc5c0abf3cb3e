// Stored SIP messages handed to the stack outside a dialog, and this node's
// own address toward a peer.
#pragma once

#include "BASE/Com/ComType.h"
#include "Bcm/BcmBcsm.h"
#include "ENUM/CscfComENUM.h"
#include "FS/SIP/SipCom/SipTrsType.h"
#include "FS/SIP/SipCom/SipType.h"

class SipEntity;

// Who holds the message afterwards: after uTrue the transaction; after a
// failed transaction creation or send with doDelMsgOnFail it is deleted;
// after any other uFalse (argument, unreadable message, wrong kind) the
// caller still holds it.

// A request on a new client transaction of the application user, whose
// transaction user pointer is ctxId. *pTrsId is written only on uTrue.
Boolean bcmSndSipReq(SipEntity* pEntity, SipMsgId msgId, SipTpInfo* pTpInfo, SipTrsId* pTrsId, BcmBcsmId ctxId,
                     Boolean doDelMsgOnFail, void* pUserPtr);
// A response on the server transaction trsId; pTpInfo may be null.
Boolean bcmSndSipRsp(SipEntity* pEntity, SipMsgId msgId, SipTrsId trsId, Boolean doDelMsgOnFail,
                     SipTpInfo* pTpInfo);
// A response of the status code with the stack's reason phrase, made from
// the transaction's request; deleted when it cannot be sent.
Boolean bcmSndSipFinalRsp(SipEntity* pEntity, SipTrsId trsId, xui16 statusCode, SipTpInfo* pTpInfo);
// A response the call model answers itself, as the request's UAS: its To
// gets a tag of the stack's own unless it has one or the status is 100.
// A tag that cannot be added is logged; the answer still goes.
void bcmSipTagOwnRsp(SipEntity* pEntity, SipMsgId msgId, xui16 statusCode);

// This node's own address for a next hop of the family peerVer (ipVer_v6,
// else IPv4): mMyIP6 in dual stack, mMyIP in single stack. A node without
// an address of that family gives mMyIP (one MIN line the first time).
// *pOwnVer, when given, is the family of the text returned.
const xc8* bcmUtilGetMyIPForPeer(B_ipVer peerVer, B_ipVer* pOwnVer = nullptr);
