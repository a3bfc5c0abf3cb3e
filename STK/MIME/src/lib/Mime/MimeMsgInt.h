// Inside the MIME part-header grammar: the rule functions. Not installed;
// the tests reach inner rules through it.
//
// Every rule returns 0 on success and 1 on failure; a failing rule leaves
// its reason and then its own word in mErrMsg, so that the trail reads from
// the innermost rule outwards.
#pragma once

#include "MimeLex.h"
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

// Decoder: the entry of rule 0 and the rules with functions of their own.
// A list element's rule takes the address of the field its node links into
// and moves it to the node's next on a match.
xui16 _xdpMimeMsg_MimePartHeader(ApGlb* g);
xui16 _xdMimeMsg_MimePartHeader_B_1_1(ApGlb* g, MimePartHeader* h);
xui16 _xdMimeMsg_MimeContType(ApGlb* g, MimeContType* ct);
xui16 _xdMimeMsg_MimeMType_1(ApGlb* g, MimeMType* t);
xui16 _xdMimeMsg_MimeMPrmList_P_1(ApGlb* g, MimeMPrmList_*** tail);
xui16 _xdMimeMsg_MimeMPrm(ApGlb* g, MimeMPrm* p);
xui16 _xdMimeMsg_MimeContEnc(ApGlb* g, MimeContEnc* e);
xui16 _xdMimeMsg_MimeContEnc_P_3_1(ApGlb* g, MimeContEnc* e);
xui16 _xdMimeMsg_MimeContDesc(ApGlb* g, MimeContDesc* d);
xui16 _xdMimeMsg_MimeContDisp(ApGlb* g, MimeContDisp* d);
xui16 _xdMimeMsg_MimeDispType_1(ApGlb* g, MimeDispType* t);
xui16 _xdMimeMsg_MimeDispPrmList_P_1(ApGlb* g, MimeDispPrmList_*** tail);
xui16 _xdMimeMsg_MimeHandlingPrm(ApGlb* g, MimeHandlingPrm* p);
xui16 _xdMimeMsg_MimeGenPrm_O_2(ApGlb* g, MimeGenPrm* p);
xui16 _xdMimeMsg_MimeGenVal_1(ApGlb* g, MimeGenVal* v);
xui16 _xdMimeMsg_MimeHostVal_1(ApGlb* g, MimeHostVal* v);
xui16 _xdMimeMsg_MimeHexSeq(ApGlb* g);
xui16 _xdMimeMsg_MimeIpv6_O_3(ApGlb* g, MimeIpv6* v);
// Digits into mSelPtr and mSelLen; converted by MimePartHeader_B_1_1.
xui16 _xdMimeMsg_MimeContLeng(ApGlb* g);
xui16 _xdMimeMsg_MimeExtHdr(ApGlb* g, MimeExtHdr* e);
xui16 _xdMimeMsg_MimePayload_P_6(ApGlb* g);
xui16 _xdMimeMsg_MimeLWS_O_1(ApGlb* g);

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
