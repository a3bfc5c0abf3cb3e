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

#include <string_view>

#include "BASE/Ap/ApGlb.h"
#include "Bcm/BcmBcsm.h"
#include "Bcm/BcmSipAbnf.h"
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

// What a reader of a header's decoded values found: no header; its values;
// a quoted value past what the decoder holds (BCM_QSTR_LEN), so none; a
// value that does not decode otherwise.
enum class BcmRead { Absent, Read, TooLong, Bad };

// The network id of the first network spec as decoded (a quoted one
// without its quotes), in the getters' arena. The getter below and every
// check of its length read it so.
BcmRead bcmSipMsgReadPVisitNetID(SipMsgId msgId, std::string_view* pId);
// The network id of the first network spec into *pVNID, whole: one past
// the array leaves it empty, uFalse. A message without the header: uTrue,
// *pVNID unchanged.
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

// The P-Charging-Vector's values as decoded, in the getters' arena; the
// last of each parameter wins, one the header lacks is empty. The getter
// below and every check of a value's length read them so.
struct BcmPChrgVectorText {
    std::string_view mICID, mICIDAddr, mOrigIOI, mTermIOI, mCha;
};
BcmRead bcmSipMsgReadPChrgVector(SipMsgId msgId, BcmPChrgVectorText* pText);
// ICID, generating address, IOIs and cha into the outputs given (null
// outputs are skipped), each whole: one past its array leaves it empty,
// uFalse. A message without the header: uTrue, outputs unchanged.
Boolean bcmSipMsgGetPChrgVector(SipMsgId msgId, CscfICID* pICID, CscfName* pICIDAddr, CscfIOI* pOrigIOI,
                                CscfIOI* pTermIOI, CscfChaParm* pChaParm);
// Adds a P-Charging-Vector: the ICID (required), IOIs and cha quoted, the
// generating address bare; null or empty optional arguments are left out.
// A message that has one already refuses a second.
Boolean bcmSipMsgSetPChrgVector(SipMsgId msgId, xc8* pICID, xc8* pICIDAddr, xc8* pOrigIOI, xc8* pTermIOI,
                                xc8* pCha);

// --- Feature-Caps --------------------------------------------------------------

// The iotl parameter the setter writes into the trf URI.
enum BcmIotlValue : xi32 {
    homea_homeb    = 1,
    homeb_visitedb = 2,
    visiteda_homea = 3,
    homea_visiteda = 4,
    visiteda_homeb = 5,
    other_Iotl     = 6,
};

// The trf, loopback, home-visited and icsi-ref texts of the first value
// into the outputs given (128 bytes each, null when not wanted), without
// quotes, the last of each kind winning. No readable header: uTrue,
// outputs unchanged; a value that does not decode: uFalse, outputs empty.
Boolean bcmSipMsgGetFeatureCaps(SipMsgId msgId, xc8* TrfUrl, xc8* LoopBackUri, xc8* VisitedUri, xc8* micsiUri);
// Adds, before the values already there, the loopback indicator alone when
// pLoopback is not empty; else the trf indicator (pTrf unchanged when it
// holds "sip:", else "<sip:pTrf;lr;iotl=...>" by IotlValue, "<sip:pTrf;lr>"
// without a known one) and the home-visited one when pVisited is not
// empty. pTrf is required.
Boolean bcmSipMsgSetFeatureCaps(SipMsgId msgId, xc8* pTrf, xc8* pVisited, xc8* pLoopback, BcmIotlValue IotlValue);

// --- Security agreement ------------------------------------------------------

// The first mechanism of the first value into *pName, and for "ipsec-3gpp"
// its parameter groups merged into *pParm (the last group wins per item).
// uTrue only for "ipsec-3gpp" with an item. An unknown name (choice 2)
// points into one buffer of the getters, cut to 127 characters and valid
// until the next getter. No header or no decode: uFalse, outputs untouched.
Boolean bcmSipMsgGetSecurityClient(SipMsgId msgId, BCM_SecMechanismName* pName, BCM_SecMechParm* pParm);
Boolean bcmSipMsgGetSecurityServer(SipMsgId msgId, BCM_SecMechanismName* pName, BCM_SecMechParm* pParm);
Boolean bcmSipMsgGetSecurityVerify(SipMsgId msgId, BCM_SecMechanismName* pName, BCM_SecMechParm* pParm);
// Adds "name; ealg=E; alg=A; spi-c=N; spi-s=N; port-c=N; port-s=N; prot=P;
// mod=M; q=Q" (ealg "null" when unset, the others when set) before the
// values already there. Known names only; "tls" adds nothing: uTrue.
Boolean bcmSipMsgSetSecurityClient(SipMsgId msgId, BCM_SecMechanismName* pName, BCM_SecMechParm* pParm);
Boolean bcmSipMsgSetSecurityServer(SipMsgId msgId, BCM_SecMechanismName* pName, BCM_SecMechParm* pParm);
Boolean bcmSipMsgSetSecurityVerify(SipMsgId msgId, BCM_SecMechanismName* pName, BCM_SecMechParm* pParm);
// Clears *pParm and stores the items whose bits are set in bit_mask (other
// bits ignored); q is cut to 5 characters.
void bcmSetSecMechParm(BCM_SecMechParm* pParm, xui32 bit_mask, xc8* q, xi32 alg, xi32 prot, xi32 mod, xi32 ealg,
                       xui32 spi_c, xui32 spi_s, xui32 port_c, xui32 port_s);
// Equal only when both are the same known name.
Boolean bcmCmpSecMechanismName(BCM_SecMechanismName* pName1, BCM_SecMechanismName* pName2);
// The same items with the same values; q compared as numbers, a text that
// is no number as 0.
Boolean bcmCmpSecMechParm(BCM_SecMechParm* pParm1, BCM_SecMechParm* pParm2);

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
// The body bcmSipMsgGetSdpBody would copy, whatever its length, where the
// message store holds it: not terminated, valid while the message and its
// body are not changed.
Boolean bcmSipMsgGetSdpBodyRef(SipMsgId msgId, SipMsgBody* pBody);
Boolean bcmSipMsgIsSdpBody(SipMsgId msgId);
// Audio, video or image by the m= and a=rtpmap lines of the sdpLen bytes at
// sdp (a body in the store, or a text without its terminator).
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

// The first P-Asserted-Service value without its trailing blanks, in the
// message; a message without the header: uFalse, *pService empty. The
// getter below and every check of its length read it so.
Boolean bcmSipMsgReadPAssertedService(SipMsgId msgId, std::string_view* pService);
// The same into PAssertedService, at most buffLen - 1 characters and a
// terminator.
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
