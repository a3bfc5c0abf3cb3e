// Helpers of the I-CSCF's handlers: the edits it makes to the requests it
// relays, the direction of a new request, its own URI, the charging header
// texts and the ids carried by a BCSM event. Event-loop thread only; texts
// come back in static buffers that the next call of the same function
// overwrites.
#pragma once

#include <sys/time.h>

#include "BASE/Com/ComType.h"
#include "Bcm/BcmBcsm.h"
#include "Bcm/BcmSipMsg.h"
#include "CscfCom/CcNrcApp.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipCom/SipType.h"

// What became of a query to a sibling block (routing or Cx).
enum ZoveQueryRtn : xi32 {
    zoveQueryRtn_Sent = 0,    // handed to messaging
    zoveQueryRtn_Fail = 1,    // not built: a missing argument or unreadable request
    zoveQueryRtn_Refused = 2, // messaging refused it: no link up to carry it
};

// --- Event accessors: 0 for an event of another class or information ---------

SipMsgId  zoveUtilGetMsgId(BcsmEvent* pEvt);
SipCallId zoveUtilGetCallId(BcsmEvent* pEvt);
SipTrsId  zoveUtilGetTrsId(BcsmEvent* pEvt);

// --- Direction and Routes --------------------------------------------------------

// Originating when the top Route carries "orig", whoever's it is; else (no
// Route too) terminating. uFalse when the Route cannot be read.
Boolean zoveUtilCheckDir(SipMsgId msgId, B_bcsmDir* dir);
// Removes the top Route when it is this node's: host mMyIP, mMyIP6 (bare or
// bracketed) or mMyDomain, and no port or one of the node's two ports.
void    zoveMsgChkTopRoute(SipMsgId msgId);
// A Route to domain (a URI keeps its scheme, host and port; other text is a
// host name) with "lr", and "orig" when isOrig, on top.
Boolean zoveMsgAddRoute(SipMsgId msgId, const xc8* domain, Boolean isOrig);
// This node's Record-Route on top: the context's user part, the own
// address of the remote address's family, the port of the context's
// direction, "lr".
Boolean zoveMsgAddRecRoute_V6(SipMsgId msgId, BcsmCtx* pCTX, SipTpInfo tpInfo);
// The same on mMyIP, of the node's own version.
Boolean zoveMsgAddRecRoute(SipMsgId msgId, BcsmCtx* pCTX);

// --- Other headers ---------------------------------------------------------------

// Every value of the header.
void zoveMsgRemoveHdr(SipMsgId msgId, const xc8* hdrName);
// A request of an untrusted sender: every header only the trust domain may
// set removed, and a P-Charging-Vector of a fresh icid-value (made for
// ctxId into *pICID) in place of the sender's.
void zoveMsgDropUntrusted(SipMsgId msgId, BcmBcsmId ctxId, CscfICID* pICID);
// A P-Charging-Vector of a fresh icid-value (made for ctxId into *pICID)
// with the values given, in place of any the request has: one that came
// without an icid-value or that does not read.
Boolean zoveMsgOwnICID(SipMsgId msgId, BcmBcsmId ctxId, CscfICID* pICID, xc8* orig, xc8* cha);
// "P-ZQ-Auth: initial registration" on top.
void zoveMsgAddZQAuth(SipMsgId msgId);
// The number of the first P-Asserted-Identity replaced by chgURI.mUserInfo:
// a tel URI's host text, any other URI's user part. A new value past
// ZOVE_PAI_TEXT_MAX characters leaves the header as it was.
constexpr xui32 ZOVE_PAI_TEXT_MAX = 128;
void zoveMsgChgPAsstURI(SipMsgId msgId, T_addrInfo chgURI);
// P-Charging-Vector of an own answer: icid-value, then orig-ioi, term-ioi
// and cha when not empty, each value as it was read (in quotes only when it
// is no token).
Boolean zoveMsgSetOwnPCV(SipMsgId msgId, const xc8* icid, const xc8* orig, const xc8* term, const xc8* cha);

// --- Texts -----------------------------------------------------------------------

// Host of a URI; a text that is no URI comes back as it is.
const xc8* zoveUtilGetDomain(const xc8* uri);
// This node's URI with the context's user part; "" on failure.
const xc8* zoveUtilMakeMyURI(BcsmCtx* pBcsm, Boolean isSvc);
// P-Charging-Vector: icid-value, then orig-ioi and term-ioi when given.
const xc8* zoveUtilMakePCV(const xc8* icid, const xc8* orig, const xc8* term);
// P-Charging-Function-Addresses of the non-empty addresses.
const xc8* zoveUtilMakePCFA(CscfChrgAddr* pChrgAddr);
// Canonical text of the URI into buff.
Boolean    zoveUtilGetURI(SipUri* pUri, xc8* buff, xui32 buffLen);

// --- Next hop of a routing answer ------------------------------------------------

// UDP to the answer's mOgtAddr (its IP and port, host type by its version),
// from this node's own address of the next hop's family and the port of
// dir (terminating or originating), on the cluster of the answer's mCallID.
// _Dual takes the local family from tmpType instead. uFalse only for a null
// argument or no process object.
Boolean zoveUtilMakeTp(SipTpInfo* pTp, const CSCF_Tran_RS* pRS, B_bcsmDir dir);
Boolean zoveUtilMakeTp_Send_Orig(SipTpInfo* pTp, const CSCF_Tran_RS* pRS, B_bcsmDir dir);
Boolean zoveUtilMakeTp_Dual(SipTpInfo* pTp, const CSCF_Tran_RS* pRS, B_bcsmDir dir, SipHostType tmpType);

// --- Others ------------------------------------------------------------------------

void         zoveUtilSetCurrTime(timeval* pTm);
SipDigestAlg zoveUtilGetSipDigestAlg(DigestAlg alg);
