// Inside the first-pass part-header grammar: its rule functions. Not
// installed; the tests reach inner rules through it. The lexical units are
// the full grammar's (MimeLex.h) under this grammar's names.
#pragma once

#include "MimeLex.h"
#include "STK/MIME/Mime/MimeMsg1st.h"

namespace mimeMsg1st {

extern const mimeMsg::MimeGram g_mimeMsg1stGram;

// Literal items of MimeMsg1st_Mime1stCutArr the encoder writes.
enum : xui16 {
    CUT1_HDR_END = 6, CUT1_CONTTYPE = 15, CUT1_CONTTYPE_END = 16, CUT1_CONTENC = 17, CUT1_CONTENC_END = 18,
    CUT1_CONTDESC = 19, CUT1_CONTDESC_END = 20, CUT1_CONTDISP = 21, CUT1_CONTDISP_END = 22, CUT1_CONTLENG = 23,
    CUT1_CONTLENG_END = 24, CUT1_EXTHDR_COLON = 25, CUT1_EXTHDR_END = 26,
};
bool mime1stPutCut(ApGlb* g, xui16 item);

// Decoder.
xui16 _xdpMimeMsg1st_Mime1stPartHeaderPL(ApGlb* g);
xui16 _xdMimeMsg1st_Mime1stPartHeaderPL_B_1_1(ApGlb* g, Mime1stPartHeaderPL* h);
xui16 _xdMimeMsg1st_Mime1stExtHdr1St(ApGlb* g, Mime1stExtHdr1St* e);
xui16 _xdMimeMsg1st_Mime1stContTypePL(ApGlb* g, Mime1stContTypePL* v);
xui16 _xdMimeMsg1st_Mime1stContEncPL(ApGlb* g, Mime1stContEncPL* v);
xui16 _xdMimeMsg1st_Mime1stContDescPL(ApGlb* g, Mime1stContDescPL* v);
xui16 _xdMimeMsg1st_Mime1stContDispPL(ApGlb* g, Mime1stContDispPL* v);
// Digits into mSelPtr and mSelLen; converted by Mime1stPartHeaderPL_B_1_1.
xui16 _xdMimeMsg1st_Mime1stContLengPL(ApGlb* g);
xui16 _xdMimeMsg1st_Mime1stPayload_P_6(ApGlb* g);
xui16 _xdMimeMsg1st_Mime1stLWS_O_1(ApGlb* g);

// Encoder and trace printer.
xui16 _xepMimeMsg1st_Mime1stPartHeaderPL(ApGlb* g);
xui16 _xtpMimeMsg1st_Mime1stPartHeaderPL(ApGlb* g);
xui16 _xtMimeMsg1st_Mime1stExtHdr1St(ApGlb* g, const Mime1stExtHdr1St* hdr, xui16 spPos);

}  // namespace mimeMsg1st
