// Encoder of the MIME part-header grammar: a MimePartHeader back into the
// header block of one body part. A piece is written whole or not at all.
#include "MimeMsgInt.h"

namespace mimeMsg {

namespace {

// Writes a part-header record back as header text, each function putting its literal pieces and
// field values in output order and stopping at the first refusal. The entry point takes the record
// from mInMsg, and presence bits decide which headers, lists and optional parts are written.
// Failure returns non-zero, and functions on the way up add their word to the error trail, so it
// runs from the inner piece outwards. The four lists turn enumerators back into words by position,
// so they must stay in the same order as the decoder's lists: application is 4 in both.
constexpr const char* kMTypeWords[] = {"text", "image", "audio", "video", "application", "message", "multipart"};
constexpr const char* kEncodingWords[] = {"7bit", "8bit", "binary", "quoted-printable", "base64"};
constexpr const char* kDispTypeWords[] = {"render", "session", "icon", "alert", "early-session"};
constexpr const char* kHandlingWords[] = {"optional", "required"};

// Gives null for a value past the list, for example 2 in kHandlingWords, and encChoice turns that
// into an error.
template <size_t N>
const char* word(const char* const (&words)[N], xui32 v)
{
    return v < N ? words[v] : nullptr;
}

// Strings up to their NUL (none: nothing), byte values their length.
bool putStr(ApGlb* g, const xc8* s) { return apPut(g, s, s != nullptr ? (xui32)strlen(s) : 0); }
bool putBytes(ApGlb* g, const xuc8* p, xui32 n) { return apPut(g, p, p != nullptr ? n : 0); }

// A quoted string never reads past its 80 bytes.
bool putQStr(ApGlb* g, const MimeQStr& q)
{
    // The decoder keeps backslashes in the stored bytes, so they go out as they are and nothing is
    // escaped here.
    return mimePutCut(g, CUT_DQUOTE_OPEN) &&
           putBytes(g, q.value, q.length < MIME_QSTR_LEN ? q.length : MIME_QSTR_LEN) &&
           mimePutCut(g, CUT_DQUOTE_CLOSE);
}

// The word of an enumerator (choice 1) or the other text (choice 2); a
// choice or value out of range fails with reason.
xui16 encChoice(ApGlb* g, xui16 choice, const char* basicWord, const xc8* other, const char* reason)
{
    // Callers pass the union read both ways, so other may hold no valid pointer unless choice is 2
    // and must not be touched before that is known. A choice of 1 with a null word falls through
    // to the error at the end.
    if (choice == 1 && basicWord != nullptr)
        return apPutStr(g, basicWord) ? 0 : 1;
    if (choice == 2)
        return putStr(g, other) ? 0 : 1;
    return apErrNo(g, apErr_NOSPACE, reason);
}

xui16 encMPrm(ApGlb* g, const MimeMPrm* p)
{
    if (!putStr(g, p->mMAttribute) || !mimePutCut(g, CUT_MPRM_EQ))
        return apFailAs(g, "MPrm ");
    bool ok;
    // apErrNo returns non-zero, so comparing it with 0 records the reason and makes ok false in
    // one step; the switches below use the same form.
    if (p->choice == MimeMPrm_mMValueToken_chosen)
        ok = putStr(g, p->u.mMValueToken);
    else if (p->choice == MimeMPrm_mMValueQStr_chosen)
        ok = putQStr(g, p->u.mMValueQStr);
    else
        ok = apErrNo(g, apErr_NOSPACE, "[MPrm choice] ") == 0;
    return ok ? 0 : apFailAs(g, "MPrm ");
}

// Each node after its separator; a null head with its presence bit set
// fails with nullReason, the error number left as it was.
template <typename Node, typename Enc>
xui16 encList(ApGlb* g, const Node* list, const char* nullReason, const char* word, xui16 sepCut, Enc enc)
{
    if (list == nullptr) {
        apGlbErrAppend(g, nullReason);
        return apFailAs(g, word);
    }
    // The separator goes before each node, the first included, because the list follows other text
    // on its line: two parameters give separator, first, separator, second.
    for (const Node* n = list; n != nullptr; n = n->next)
        if (!mimePutCut(g, sepCut) || enc(g, &n->value) != 0)
            return apFailAs(g, word);
    return 0;
}

xui16 encIpv6(ApGlb* g, const MimeIpv6* v)
{
    // The closing bracket comes after the optional IPv4 part, which is written with its colon only
    // when its presence bit is set.
    bool ok = mimePutCut(g, CUT_LBRACKET) && putStr(g, v->mHexPart) &&
              ((v->bit_mask & MimeIpv6_mIpv4_present) == 0 ||
               (mimePutCut(g, CUT_IPV6_COLON) && putStr(g, v->mIpv4))) &&
              mimePutCut(g, CUT_RBRACKET);
    return ok ? 0 : apFailAs(g, "Ipv6 ");
}

xui16 encHostVal(ApGlb* g, const MimeHostVal* v)
{
    bool ok;
    switch (v->choice) {
    case MimeHostVal_mIpv4_chosen: ok = putStr(g, v->u.mIpv4); break;
    case MimeHostVal_mIpv6_chosen: ok = encIpv6(g, &v->u.mIpv6) == 0; break;
    case MimeHostVal_mHostNameVal_chosen: ok = putStr(g, v->u.mHostNameVal); break;
    default: ok = apErrNo(g, apErr_NOSPACE, "[HostVal choice] ") == 0; break;
    }
    return ok ? 0 : apFailAs(g, "HostVal ");
}

xui16 encGenVal(ApGlb* g, const MimeGenVal* v)
{
    bool ok;
    switch (v->choice) {
    case MimeGenVal_mHostVal_chosen: ok = encHostVal(g, &v->u.mHostVal) == 0; break;
    case MimeGenVal_mQStr_chosen: ok = putQStr(g, v->u.mQStr); break;
    case MimeGenVal_mToken_chosen: ok = putStr(g, v->u.mToken); break;
    default: ok = apErrNo(g, apErr_NOSPACE, "[GenVal choice] ") == 0; break;
    }
    return ok ? 0 : apFailAs(g, "GenVal ");
}

xui16 encGenPrm(ApGlb* g, const MimeGenPrm* p)
{
    if (!putStr(g, p->mGenPrmName))
        return apFailAs(g, "GenPrm ");
    // Without the bit only the name is written, which matches how the decoder records a parameter
    // that had no value.
    if ((p->bit_mask & MimeGenPrm_mGenPrmValue_present) != 0 &&
        (!mimePutCut(g, CUT_GEN_EQ) || encGenVal(g, &p->mGenPrmValue) != 0))
        return apFailAs(g, "GenPrm ");
    return 0;
}

xui16 encHandlingPrm(ApGlb* g, const MimeHandlingPrm* p)
{
    // The cut is all that stands before the value; no separate equals cut is written as it is for
    // a generic parameter.
    if (!mimePutCut(g, CUT_HANDLING) ||
        encChoice(g, p->choice, word(kHandlingWords, p->u.mBasicHandling), p->u.mOtherHandling,
                  "[HandlingPrm choice] ") != 0)
        return apFailAs(g, "HandlingPrm ");
    return 0;
}

xui16 encDispPrm(ApGlb* g, const MimeDispPrm* p)
{
    bool ok;
    switch (p->choice) {
    case MimeDispPrm_mHandlingPrm_chosen: ok = encHandlingPrm(g, &p->u.mHandlingPrm) == 0; break;
    case MimeDispPrm_mGenPrm_chosen: ok = encGenPrm(g, &p->u.mGenPrm) == 0; break;
    default: ok = apErrNo(g, apErr_NOSPACE, "[DispPrm choice] ") == 0; break;
    }
    return ok ? 0 : apFailAs(g, "DispPrm ");
}

xui16 encContEnc(ApGlb* g, const MimeContEnc* e)
{
    if (!mimePutCut(g, CUT_CONTENC) ||
        encChoice(g, e->choice, word(kEncodingWords, e->u.mBasicEncoding), e->u.mOtherEncoding,
                  "[ContEnc choice] ") != 0 ||
        !mimePutCut(g, CUT_CONTENC_END))
        return apFailAs(g, "ContEnc ");
    return 0;
}

xui16 encContDesc(ApGlb* g, const MimeContDesc* d)
{
    if (!mimePutCut(g, CUT_CONTDESC) || !putBytes(g, d->mText.value, d->mText.length) ||
        !mimePutCut(g, CUT_CONTDESC_END))
        return apFailAs(g, "ContDesc ");
    return 0;
}

xui16 encContDisp(ApGlb* g, const MimeContDisp* d)
{
    if (!mimePutCut(g, CUT_CONTDISP) || _xeMimeMsg_MimeDispType(g, &d->mDispType) != 0 ||
        ((d->bit_mask & MimeContDisp_mDispPrmList_present) != 0 && encList(g, d->mDispPrmList, "[dispPrmList NULL] ", "DispPrmList ", CUT_DISPPRM_SEMI, encDispPrm) != 0) ||
        !mimePutCut(g, CUT_CONTDISP_END))
        return apFailAs(g, "ContDisp ");
    return 0;
}

xui16 encContLeng(ApGlb* g, xui32 v)
{
    // apNumRoom is asked before the digits are put. The conditional applies to the whole chain, so
    // 0 is returned only if each step succeeded.
    return mimePutCut(g, CUT_CONTLENG) && apNumRoom(g) && apPutU32(g, v) && mimePutCut(g, CUT_CONTLENG_END) ? 0 : 1;
}

xui16 encExtHdrList(ApGlb* g, const MimeExtHdrList_* list)
{
    if (list == nullptr) {
        apGlbErrAppend(g, "[extHdrList NULL] ");
        return apFailAs(g, "ExtHdrList ");
    }
    for (const MimeExtHdrList_* n = list; n != nullptr; n = n->next) {
        const MimeExtHdr& h = n->value;
        // A null name counts as no bytes, while the value goes by its stored length and is not
        // read as a string.
        if (!putStr(g, h.mHdrName) || !mimePutCut(g, CUT_EXTHDR_COLON) ||
            !putBytes(g, h.mHdrValue.value, h.mHdrValue.length) || !mimePutCut(g, CUT_EXTHDR_END)) {
            apGlbErrAppend(g, "ExtHdr ");
            return apFailAs(g, "ExtHdrList ");
        }
    }
    return 0;
}

}  // namespace

// These four open the private lists to code outside this unit; the result is null for an unknown
// value, so callers must test it.
const char* mimeMTypeWord(xui32 v) { return word(kMTypeWords, v); }
const char* mimeEncodingWord(xui32 v) { return word(kEncodingWords, v); }
const char* mimeDispTypeWord(xui32 v) { return word(kDispTypeWords, v); }
const char* mimeHandlingWord(xui32 v) { return word(kHandlingWords, v); }

xui16 _xeMimeMsg_MimeContType(ApGlb* g, const MimeContType* contType)
{
    if (!mimePutCut(g, CUT_CONTTYPE))
        return apFailAs(g, "ContType ");
    const MimeMType& t = contType->mMType;
    // The other form is written here, so encChoice is left with the basic word or an error, and
    // the null passed for the other text is never used.
    if (t.choice == MimeMType_mOtherMType_chosen) {
        if (!putStr(g, t.u.mOtherMType))
            return apFailAs(g, "ContType ");
    } else if (encChoice(g, t.choice, word(kMTypeWords, t.u.mBasicMType), nullptr, "[MType choice] ") != 0) {
        apGlbErrAppend(g, "MType ");
        return apFailAs(g, "ContType ");
    }
    if (!mimePutCut(g, CUT_SLASH) || !putStr(g, contType->mMSubType))
        return apFailAs(g, "ContType ");
    if ((contType->bit_mask & MimeContType_mMPrmList_present) != 0 && encList(g, contType->mMPrmList, "[mPrmList NULL] ", "MPrmList ", CUT_MPRM_SEMI, encMPrm) != 0)
        return apFailAs(g, "ContType ");
    return mimePutCut(g, CUT_CONTTYPE_END) ? 0 : apFailAs(g, "ContType ");
}

xui16 _xeMimeMsg_MimeDispType(ApGlb* g, const MimeDispType* dispType)
{
    if (encChoice(g, dispType->choice, word(kDispTypeWords, dispType->u.mBasicDispType), dispType->u.mOtherDispType,
                  "[DispType choice] ") != 0)
        return apFailAs(g, "DispType ");
    return 0;
}

xui16 _xeMimeMsg_MimePartHeader(ApGlb* g, const MimePartHeader* h)
{
    // The output order is fixed by this sequence and not by the order of the lines once decoded.
    // With a mask of 0 only the end of the block is written.
    const xuc8 m = h->bit_mask;
    if ((m & MimePartHeader_mContType_present) != 0 && _xeMimeMsg_MimeContType(g, &h->mContType) != 0)
        return 1;
    if ((m & MimePartHeader_mContEnc_present) != 0 && encContEnc(g, &h->mContEnc) != 0)
        return 1;
    if ((m & MimePartHeader_mContDesc_present) != 0 && encContDesc(g, &h->mContDesc) != 0)
        return 1;
    if ((m & MimePartHeader_mContDisp_present) != 0 && encContDisp(g, &h->mContDisp) != 0)
        return 1;
    if ((m & MimePartHeader_mContLeng_present) != 0 && encContLeng(g, h->mContLeng) != 0)
        return 1;
    if ((m & MimePartHeader_mExtHdrList_present) != 0 && encExtHdrList(g, h->mExtHdrList) != 0)
        return 1;
    return mimePutCut(g, CUT_HDR_END) ? 0 : 1;
}

xui16 _xepMimeMsg_MimePartHeader(ApGlb* g)
{
    // Catches a write position already past the end before a byte is put; a position equal to the
    // end passes and is left to the puts.
    if (g->mEncPtr > g->mEncEnd)
        return apErrNo(g, apErr_NOSPACE, "[Enc Space too small] ");
    if (_xeMimeMsg_MimePartHeader(g, reinterpret_cast<const MimePartHeader*>(g->mInMsg)) != 0)
        return apFailAs(g, "PartHeader ");
    // Reached only when the whole record was written.
    return apEncEnd(g);
}

}  // namespace mimeMsg
