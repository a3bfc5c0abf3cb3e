// Conversions between the grammar's result structures (SipMsgParser.h) and
// the value records of the message API (SipMsgApi.h), and the method
// mapping between the two vocabularies.
//
// Decoding (structure to record) allocates nothing and never clears the
// record: a field whose bit stays clear keeps what it held. A text longer
// than its array is refused with sipRtn_BuffOverflow and leaves the array
// as it was. The first failure is returned without roll-back; callers
// discard a record whose conversion failed.
//
// Encoding (record to structure) takes every text and list node it makes
// from the caller's arena (slist). The structure is either zero-filled or
// the decoded structure of the value being changed; in the latter case what
// the record cannot carry survives.
#pragma once

#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipCom/SipMsgParser.h"

// --- Methods ------------------------------------------------------------------
// COMET, DO and NONE become sipMethod_EXTENSION, as does an extension token;
// the token itself is the caller's to keep.
SipRtn sipMsgFS_Method2SipMethod(FS_Method* fsMethod, SipMethod* pMethod);
// sipMethod_EXTENSION and values outside the enumeration: sipRtn_UnknownType,
// with choice already 1 and mBaseMethod untouched; do not encode then.
SipRtn sipMsgSipMethod2FS_Method(SipMethod method, FS_Method* fsMethod);

// --- URI: structure to record -------------------------------------------------
// A port above 65535 is refused with sipRtn_DecodeErr.
SipRtn sipMsgFS_Uri2SipUri(FS_Uri* pUri, SipUri* pSipUri);
SipRtn sipMsgFS_UriAddr2SipUri(FS_UriAddr* pUri, SipUri* pSipUri);
// Neither touches mDisplayName.
SipRtn sipMsgFS_AddrSpec2SipUri(FS_AddrSpec* fsAddrSpec, SipUri* pSipUri);
SipRtn sipMsgFS_AddrSpecNP2SipUri(FS_AddrSpecNP* fsAddrSpec, SipUri* pSipUri);
SipRtn sipMsgFS_UriPrm2SipUri(FS_UriPrm* fsUriPrm, SipUri* pSipValue);
SipRtn sipMsgFS_HostPort2SipAddress(FS_HostPort* fsHostPort, SipHostPort* pAddress, xui16 defaultPort);
SipRtn sipMsgFS_Host2SipHost(FS_Host* fsHost, SipUriHost* pHost);
SipUriScheme sipMsgFS_SipBaseScheme2SipScheme(FS_SipBaseScheme scheme);
// A transport token outside the enumeration gives sipProtocol_unspec.
SipRtn sipMsgFS_Trsp2SipProtocol(FS_Trsp* fsTrsp, SipProtocol* pProtocol);
SipRtn sipMsgFS_ViaTrsp2SipProtocol(FS_ViaTrsp* fsTrsp, SipProtocol* pProtocol);

// Text copies into buff of buffLen bytes, NUL included; nothing is written
// when the text does not fit.
SipRtn sipMsgFS_UserPrm2Str(FS_UserPrm* fsUserPrm, xc8* buff, xui32 buffLen);
SipRtn sipMsgFS_Str2Str(xc8* fsStr, xc8* buff, xui32 buffLen);
SipRtn sipMsgFS_QStr2Str(FS_QStr* fsQStr, xc8* buff, xui32 buffLen);
SipRtn sipMsgFS_Value2Str(SipMsgHdrValue* fsValue, xc8* buff, xui32 buffLen);
SipRtn sipMsgFS_Host2Str(FS_Host* fsHost, xc8* buff, xui32 buffLen);
SipRtn sipMsgFS_PhonePrm2Str(FS_PhonePrm* fsPhonePrm, xc8* buff, xui32 buffLen);
SipRtn sipMsgFS_IotlPrm2Str(FS_IotlPrm* fsIotlPrm, xc8* buff, xui32 buffLen);

// The texts of the two basic "user" values.
extern const xc8 STR_phone[];
extern const xc8 STR_ip[];

// --- URI: record to structure -------------------------------------------------
// haveHdrParam: header parameters (tag, q, expires ...) follow the URI, so
// it must stand in angle brackets. A display name, or any URI parameter,
// also gives the name-addr form.
SipRtn sipMsgSipUri2FS_Uri(SipUri* pSipUri, xc8* slist, FS_Uri* fsUri, Boolean haveHdrParam);
SipRtn sipMsgSipUri2FS_UriAddr(SipUri* pSipUri, xc8* slist, FS_UriAddr* fsUri, Boolean haveHdrParam);
// Always the bare addr-spec, whatever parameters the URI has.
SipRtn sipMsgReqUri2FS_Uri(SipUri* pSipUri, xc8* slist, FS_Uri* fsUri, Boolean haveHdrParam);
// Updates a SIP URI in place: parameters keep their order, those whose bit is
// clear are unlinked, unknown ones stay, new ones are appended in the order
// transport, user, ttl, method, maddr, lr, orig, phone-context, iotl,
// comp=sigcomp. A sigcomp-id in the structure: sipRtn_UnknownType.
SipRtn sipMsgSipUri2FS_AddrSpec(SipUri* pSipUri, xc8* slist, FS_AddrSpec* fsAddrSpec);
SipRtn sipMsgSipUri2FS_AddrSpecNP(SipUri* pSipUri, xc8* slist, FS_AddrSpecNP* fsAddrSpec);
SipRtn sipMsgSipAddress2FS_HostPort(SipHostPort* pAddress, xc8* slist, FS_HostPort* fsHostPort);
SipRtn sipMsgSipHost2FS_Host(SipUriHost* sipHost, xc8* slist, FS_Host* fsHost);
// Always the host-name alternative, whatever the text looks like.
SipRtn sipMsgStr2FS_Host(xc8* str, xc8* slist, FS_Host* fsHost);
FS_SipBaseScheme sipMsgSipUriScheme2FS_SipBaseScheme(SipUriScheme scheme);
SipRtn sipMsgSipProtocol2FS_Trsp(SipProtocol protocol, FS_Trsp* fsTrsp);
SipRtn sipMsgSipProtocol2FS_ViaTrsp(SipProtocol protocol, FS_ViaTrsp* fsTrsp);
// slist is not used by the display-name and quoted-string forms, which are
// held inside the structure (at most 256 octets).
SipRtn sipMsgStr2FS_DisplayName(xc8* dn, xc8* slist, FS_DisplayName* fsDN);
SipRtn sipMsgStr2FS_Str(xc8* str, xc8* slist, xc8** ppFsStr);
SipRtn sipMsgStr2FS_QStr(xc8* str, xc8* slist, FS_QStr* fsQStr);

// --- Header values: structure to record ----------------------------------------
// fsValue is the result of the selector's rule; for the authentication
// selectors the address of the list head; for Call-ID, Expires and
// Content-Length a SipMsgHdrValue with the raw text. The record is checked
// with sipMsgUtilCheckValue first and untouched when that fails.
SipRtn sipMsgFS_Value2SipValue(SipMsgPDU pdu, void* fsValue, void* sipValue, xui32 sipValLen);

// Leading blanks skipped, digits up to the first other character, none
// gives 0; above 4294967295 gives 4294967295, a negative number
// sipRtn_DecodeErr, more than 32 characters sipRtn_BuffOverflow.
SipRtn sipMsgFS_Value2UInt(SipMsgHdrValue* fsValue, xui32* pValue);
SipRtn sipMsgFS_Alg2DigestAlg(FS_AlgVal* fsAlg, DigestAlg* pAlg);
SipRtn sipMsgFS_QopVal2DigestQop(FS_QopVal* fsQop, DigestQop* pQop);

// --- Header values: record to structure ------------------------------------------
// *decMsg null: a fresh structure (for the authentication selectors a null
// list head) is taken from slist, cleared and stored in *decMsg. Otherwise
// *decMsg is the structure decoded from the value being changed, updated in
// place: what the record marks absent is removed, generic parameters stay,
// new parameters follow in the header's fixed order. Call-ID, Expires and
// Content-Length have no rule: sipRtn_InternalErr.
SipRtn sipMsgSipValue2FS_Value(SipMsgPDU pdu, void* value, xui32 valLen, xc8* slist, void** decMsg);
SipRtn sipMsgDigestAlg2FS_Alg(DigestAlg alg, FS_AlgVal* fsAlg);
SipRtn sipMsgDigestQop2FS_QopVal(DigestQop qop, FS_QopVal* fsQop);

// --- Parameters by name ------------------------------------------------------------
// The first extension parameter named pname (byte for byte) of a decoded
// value of rule pdu (for rules 7 and 8 the address of the list head): 0 with
// a pointer into the structure and the length (quoted values without their
// quotes, nothing terminated; null and 0 without value), 1 when absent or for
// a Contact "*", 7 for a rule without parameters. Outputs only on 0.
SipRtn sipMsgGetFS_ExtParm(xui32 pdu, void* decMsg, xc8* pname, xc8** pvalue, xui32* pvalLen);
// One entry each; uTrue when its name is pname and the value was handed out.
Boolean sipMsgGetFS_GenPrm(FS_GenPrm* prm, xc8* pname, xc8** pvalue, xui32* pvalLen);
Boolean sipMsgGetFS_AuthPrm(FS_AuthPrm* prm, xc8* pname, xc8** pvalue, xui32* pvalLen);
Boolean sipMsgGetFS_OtherPrm(FS_OtherPrm* prm, xc8* pname, xc8** pvalue, xui32* pvalLen);
