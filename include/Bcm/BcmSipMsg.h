// IMS header helpers of the call model: typed reads and writes of the
// headers the SIP message store keeps as raw text.
//
// Getters decode with the header value codec (Bcm/BcmSipAbnf.h) in one
// codec state and one 32768-byte arena, made on first use and emptied
// before each decode; a decoded value lives until the next getter, which is
// why none of these functions may be entered while another runs. Outputs
// are the caller's fixed arrays, cut to their size less one and
// terminated. Setters build their header text in bcmSipMsgBuff.
#pragma once

#include "BASE/Ap/ApGlb.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "MODE/CscfComType.h"

// Charging-function addresses; an empty text means none.
struct CscfChrgAddr {
    CscfURI mPriEvtChrgFnc;
    CscfURI mSecEvtChrgFnc;
    CscfURI mPriChrgCollFnc;
    CscfURI mSecChrgCollFnc;
};

constexpr xui32 BCM_SIP_MSG_BUFF_LEN = 1024;
extern xc8 bcmSipMsgBuff[BCM_SIP_MSG_BUFF_LEN];

// The network id of the first network spec into *pVNID. A message without
// the header: uTrue, *pVNID unchanged.
Boolean bcmSipMsgGetPVisitNetID(SipMsgId msgId, CscfVNID* pVNID);
// Adds pVNID in double quotes before the values already there; an id that
// does not fit bcmSipMsgBuff with its quotes is refused.
Boolean bcmSipMsgSetPVisitNetID(SipMsgId msgId, xc8* pVNID);

// The first and second ecf and ccf of the first header into *pAddr. A
// message without the header: uFalse, *pAddr unchanged.
Boolean bcmSipMsgGetPChrgFnAddr(SipMsgId msgId, CscfChrgAddr* pAddr);
// Adds "ecf=P;ecf=S;ccf=P;ccf=S" of the non-empty fields, before the
// values already there; all four empty: uFalse, nothing added.
Boolean bcmSipMsgSetPChrgFnAddr(SipMsgId msgId, CscfChrgAddr* pAddr);

// ICID, generating address, IOIs and cha into the outputs given (null
// outputs are skipped); the last of each parameter wins. A message without
// the header: uTrue, outputs unchanged.
Boolean bcmSipMsgGetPChrgVector(SipMsgId msgId, CscfICID* pICID, CscfName* pICIDAddr, CscfIOI* pOrigIOI,
                                CscfIOI* pTermIOI, CscfChaParm* pChaParm);
// Adds a P-Charging-Vector: the ICID (required), IOIs and cha quoted, the
// generating address bare; null or empty optional arguments are left out.
// A message that has one already refuses a second.
Boolean bcmSipMsgSetPChrgVector(SipMsgId msgId, xc8* pICID, xc8* pICIDAddr, xc8* pOrigIOI, xc8* pTermIOI,
                                xc8* pCha);

// Makes the getters' codec state; tests replace it.
typedef ApGlb* (*BcmApGlbInitFn)(void* entry);
extern BcmApGlbInitFn g_bcmApGlbInitFn;
