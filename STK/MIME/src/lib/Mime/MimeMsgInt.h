// Inside the MIME part-header grammar: the rule functions. Not installed;
// the tests reach inner rules through it.
//
// Every rule returns 0 on success and 1 on failure; a failing rule leaves
// its reason and then its own word in mErrMsg, so that the trail reads from
// the innermost rule outwards.
#pragma once

#include "BASE/Ap/ApRule.h"
#include "STK/MIME/Mime/MimeMsg.h"

namespace mimeMsg {

// Literal items of MimeMsg_MimeCutArr the encoder writes.
enum : xui16 {
    CUT_DQUOTE_OPEN = 15, CUT_DQUOTE_CLOSE = 16, CUT_GEN_EQ = 20, CUT_LBRACKET = 21, CUT_IPV6_COLON = 22,
    CUT_RBRACKET = 23, CUT_CONTTYPE = 26, CUT_SLASH = 27, CUT_CONTTYPE_END = 28, CUT_MPRM_SEMI = 29,
    CUT_MPRM_EQ = 30, CUT_CONTDESC = 31, CUT_CONTDESC_END = 32, CUT_CONTENC = 34, CUT_CONTENC_END = 35,
    CUT_CONTDISP = 36, CUT_CONTDISP_END = 37, CUT_DISPPRM_SEMI = 38, CUT_HANDLING = 39, CUT_EXTHDR_COLON = 40,
    CUT_EXTHDR_END = 41, CUT_CONTLENG = 44, CUT_CONTLENG_END = 45, CUT_HDR_END = 46,
};
bool mimePutCut(ApGlb* g, xui16 item);

// Decoder of rule 0: fails with error 1 (the decoder comes later).
xui16 _xdpMimeMsg_MimePartHeader(ApGlb* g);

// Encoder.
xui16 _xepMimeMsg_MimePartHeader(ApGlb* g);
xui16 _xeMimeMsg_MimePartHeader(ApGlb* g, const MimePartHeader* partHeader);
xui16 _xeMimeMsg_MimeContType(ApGlb* g, const MimeContType* contType);
xui16 _xeMimeMsg_MimeDispType(ApGlb* g, const MimeDispType* dispType);

// Trace printer; spPos is the number of blanks in front of the record's
// own lines.
xui16 _xtpMimeMsg_MimePartHeader(ApGlb* g);
xui16 _xtMimeMsg_MimePartHeader(ApGlb* g, const MimePartHeader* partHeader, xui16 spPos);
xui16 _xtMimeMsg_MimeContType(ApGlb* g, const MimeContType* contType, xui16 spPos);
xui16 _xtMimeMsg_MimeMPrm(ApGlb* g, const MimeMPrm* prm, xui16 spPos);
xui16 _xtMimeMsg_MimeDispType(ApGlb* g, const MimeDispType* dispType, xui16 spPos);
xui16 _xtMimeMsg_MimeDispPrm(ApGlb* g, const MimeDispPrm* prm, xui16 spPos);
xui16 _xtMimeMsg_MimeExtHdr(ApGlb* g, const MimeExtHdr* hdr, xui16 spPos);

// Words of the enumerators, by value; null beyond the last.
const char* mimeMTypeWord(xui32 v);
const char* mimeEncodingWord(xui32 v);
const char* mimeDispTypeWord(xui32 v);
const char* mimeHandlingWord(xui32 v);

}  // namespace mimeMsg
