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
#include "Bcm/BcmBcsm.h"
#include "CscfCom/CcNrcApp.h"
#include "ENUM/B_q850Cause.h"
#include "ENUM/B_sipStatusCode.h"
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

// --- Route user info ----------------------------------------------------------

// The user part of the system's own Route and Record-Route URIs, 28
// characters: "v", cluster, "i", instance (2 hex digits each), leg type
// ("ORIG", "TERM", "svco", "svct"), BCSM id (16) and service leg (2).
struct BcmUserInfo {
    BcmBcsmId mBcsmId;
    B_bcsmDir mDir;
    xui8      mInstId;
    Boolean   mSvcLeg;
    xui8      mSvcLegId;
};

// Needs 29 bytes with the terminator.
Boolean bcmSipMsgMakeUserInfo(BcmUserInfo* pInfo, xc8* pBuff, xui32 maxBuffLen);
// Only a text of exactly 28 characters in that form; direction and leg
// kind are kept when the leg type is unknown.
Boolean bcmSipMsgAnalyzeUserInfo(xc8* userInfo, BcmUserInfo* pInfo);

// --- URIs ------------------------------------------------------------------------

// The URI as a Request-URI is written, or canonical (scheme, user, host).
Boolean bcmSipMsgGetReqURI(SipMsgId msgId, xc8* buff, xui32 buffLen, Boolean canonical);
Boolean bcmSipMsgGetToURI(SipMsgId msgId, xc8* buff, xui32 buffLen, Boolean canonical);
Boolean bcmSipMsgGetFromURI(SipMsgId msgId, xc8* buff, xui32 buffLen, Boolean canonical);
// "+CC" of the first local-number plan row found in the text replaced by
// the row's toll access code; buff may be pPUID. A result that does not
// fit buffLen is refused, buff untouched.
Boolean bcmSipMsgLocalNum(CscfURI* pPUID, xc8* buff, xui32 buffLen);
// Host of the top Via into mIP (IPv4, IPv6) or mDomain, and its port.
Boolean bcmSipMsgGetViaDomain(SipMsgId msgId, T_domainAddr* pAddr);
// Replace the Request-URI, or the To or From URI keeping its tag; a text
// that does not decode or a refused change leaves the message as it was.
Boolean bcmSipMsgChgReqURI(SipMsgId msgId, xc8* reqURI);
Boolean bcmSipMsgChgFromToURI(SipMsgId msgId, xc8* uri, Boolean isTo);

// --- SDP bodies ------------------------------------------------------------------

#define BCM_MEDIA_TYPE_LIST(X)      \
    X(MediaType_NONE,          0)   \
    X(MediaType_Audio,         1)   \
    X(MediaType_Video,         2)   \
    X(MediaType_AudioVideoMix, 3)   \
    X(MediaType_Image,         4)   \
    X(MediaType_Resv1,         5)   \
    X(MediaType_Resv2,         6)

enum B_MediaType : xi32 {
    BCM_MEDIA_TYPE_LIST(CC_ENUM_ITEM)
    B_MediaType_Max = 7,
};

// Content-Type "application/sdp", the body and its Content-Length, added or
// changed.
Boolean bcmSipMsgSetSdpBody(SipMsgId msgId, xc8* pSDP);
Boolean bcmSipMsgChgSdpBody(SipMsgId msgId, xc8* pSDP);
// The whole body of an application/sdp, application/vnd.3gpp.mcptt-info+xml
// or multipart/mixed message, terminated; a body not smaller than
// maxBuffLen is refused, never cut.
Boolean bcmSipMsgGetSdpBody(SipMsgId msgId, xc8* pBuff, xui32 maxBuffLen, xui32* pRealSize);
// The same, and the multipart boundary unquoted into pBound (71 bytes); a
// boundary over 70 characters is refused.
Boolean bcmSipMsgGetSdpBody_VESKA(SipMsgId msgId, xc8* pBuff, xui32 maxBuffLen, xc8* pBound, xui32* pRealSize);
Boolean bcmSipMsgIsSdpBody(SipMsgId msgId);
// Audio, video or image by the m= and a=rtpmap lines of a terminated text.
B_MediaType bcmSipMsgGetMediaType(xc8* sdp, xui32 sdpLen);
// After the next line feed, or at the terminator; null for null.
xc8* fn_getNextLine(xc8* ptr);

// --- UE address --------------------------------------------------------------------

// P-ZQ-UE-IP, else the host of the first Contact, else "" (uTrue).
Boolean bcmSipMsgGetUEIP(SipMsgId msgId, xc8* buff, xui32 buffLen);
// P-ZQ-UE-IP only; without it "" and uFalse.
Boolean bcmSipMsgGetZQUEIP(SipMsgId msgId, xc8* buff, xui32 buffLen);
// Address and port of the last audio and video src of P-UE-Flow-Info; the
// address outputs hold 128 bytes; what is not found keeps its content.
// mSIP and mSPort are not written.
Boolean bcmSipMsgGetLOUEIP(SipMsgId msgId, xc8* mAIP, xc8* mVIP, xc8* mSIP, CscfURI* mAPort, CscfURI* mVPort,
                           CscfURI* mSPort, xui32 PrmFlag);

// --- Other headers -----------------------------------------------------------------

// At most buffLen - 1 characters and a terminator.
Boolean bcmSipMsgGetPAssertedService(SipMsgId msgId, xui32 buffLen, xc8* PAssertedService);
Boolean bcmSipMsgStartLineGetEXT(SipMsgId msgId, xc8* pname, xui32 buffLen, xc8* EXT);
Boolean bcmSipMsgGetReason(SipMsgId msgId, SipReasonValue* pReason);
// The cause of a first Reason of protocol Q.850 with a cause.
Boolean bcmSipMsgGetQ850Cause(SipMsgId msgId, B_q850Cause* pCause);
// Added before the Reason values already there; texts cut to 127.
Boolean bcmSipMsgSetReason(SipMsgId msgId, SipReasonValue* pReason);
Boolean bcmSipMsgSetReason(SipMsgId msgId, B_q850Cause q850, xc8* text);
Boolean bcmSipMsgSetReason(SipMsgId msgId, B_sipStatusCode statusCode, xc8* text);
// Raw values without trailing blanks, cut to the array; a missing header
// gives "" and uTrue. P-Asserted-Identity comes whole (name and brackets).
Boolean bcmSipMsgGetAsstURI(SipMsgId msgId, CscfURI* pURI);
Boolean bcmSipMsgGetPProfileKey(SipMsgId msgId, xc8* buff, xui32 buffLen);
Boolean bcmSipMsgGetUAInfo(SipMsgId msgId, xc8* buff, xui32 buffLen);
// Texts added unchanged.
Boolean bcmSipMsgSetAsstURI(SipMsgId msgId, xc8* pURI);
Boolean bcmSipMsgSetPProfileKey(SipMsgId msgId, xc8* key);
// Top Route "<sip:[svcInfo@]host[:port];lr;orig|term>" towards an AS.
Boolean bcmSipMsgSetRoute4AS(SipMsgId msgId, BcsmCtx* pCTX, xc8* asURI, xc8* svcInfo);
// After the Retry-After values already there.
Boolean bcmSipMsgSetRetryAfter(SipMsgId msgId, xui32 intv);

// Makes the getters' codec state; tests replace it.
typedef ApGlb* (*BcmApGlbInitFn)(void* entry);
extern BcmApGlbInitFn g_bcmApGlbInitFn;
