// Encoder and trace printer of the first-pass part-header grammar: the raw
// values back into header lines, and the record as an indented dump. A piece
// is written whole or not at all.
#include "MimeMsg1stInt.h"

namespace mimeMsg1st {

namespace {

// Turns a first-pass part-header record into header text or into an indented dump, both driven by
// the presence bits in bit_mask. The two passes share one table: each entry ties a presence bit to
// its output words and to a getter for the payload, so one loop handles the four raw lines, and
// the length and the extension list follow in steps of their own. Both entry points take the
// record from mInMsg, which must be set before the call. Failure travels upward as a non-zero
// return, with functions on the way adding a word to the error trail.
struct RawField {
    xuc8        bit;
    const char* word;    // of the error trail
    const char* label;   // of the trace
    xui16       cut;     // header name; its line end follows in the pool
    const Mime1stPayload* (*get)(const Mime1stPartHeaderPL*);
};

// The order here is the order of the output lines. Each cut must be directly followed in the pool
// by its line end, as CUT1_CONTTYPE 15 is by CUT1_CONTTYPE_END 16, since encode writes cut + 1.
const RawField kRaw[] = {
    {Mime1stPartHeaderPL_mContTypePL_present, "ContTypePL ", "mContTypePL", CUT1_CONTTYPE,
     [](const Mime1stPartHeaderPL* h) { return &h->mContTypePL.mPayload; }},
    {Mime1stPartHeaderPL_mContEncPL_present, "ContEncPL ", "mContEncPL", CUT1_CONTENC,
     [](const Mime1stPartHeaderPL* h) { return &h->mContEncPL.mPayload; }},
    {Mime1stPartHeaderPL_mContDescPL_present, "ContDescPL ", "mContDescPL", CUT1_CONTDESC,
     [](const Mime1stPartHeaderPL* h) { return &h->mContDescPL.mPayload; }},
    {Mime1stPartHeaderPL_mContDispPL_present, "ContDispPL ", "mContDispPL", CUT1_CONTDISP,
     [](const Mime1stPartHeaderPL* h) { return &h->mContDispPL.mPayload; }},
};

// A null value counts as empty whatever its length says.
bool putBytes(ApGlb* g, const Mime1stPayload& v) { return apPut(g, v.value, v.value != nullptr ? v.length : 0); }

xui16 encode(ApGlb* g, const Mime1stPartHeaderPL* h)
{
    for (const RawField& f : kRaw)
        if ((h->bit_mask & f.bit) != 0 &&
            (!mime1stPutCut(g, f.cut) || !putBytes(g, *f.get(h)) || !mime1stPutCut(g, (xui16)(f.cut + 1))))
            return apFailAs(g, f.word);
    if ((h->bit_mask & Mime1stPartHeaderPL_mContLengPL_present) != 0 &&
        (!mime1stPutCut(g, CUT1_CONTLENG) || !apPutU32(g, h->mContLengPL) || !mime1stPutCut(g, CUT1_CONTLENG_END)))
        return 1;
    if ((h->bit_mask & Mime1stPartHeaderPL_mExtHdrListPL_present) != 0) {
        // The presence bit promises at least one node, so a null head is an error and not an empty
        // list.
        if (h->mExtHdrListPL == nullptr) {
            apGlbErrAppend(g, "[extHdrListPL NULL] ");
            return apFailAs(g, "ExtHdrListPL ");
        }
        for (const Mime1stExtHdrListPL_* n = h->mExtHdrListPL; n != nullptr; n = n->next) {
            const Mime1stExtHdr1St& e = n->value;
            if (!apPut(g, e.mHdrName, e.mHdrName != nullptr ? (xui32)strlen(e.mHdrName) : 0) ||
                !mime1stPutCut(g, CUT1_EXTHDR_COLON) || !putBytes(g, e.mHdrValue) ||
                !mime1stPutCut(g, CUT1_EXTHDR_END)) {
                apGlbErrAppend(g, "ExtHdr1St ");
                return apFailAs(g, "ExtHdrListPL ");
            }
        }
    }
    // Written even when bit_mask is 0, so an empty record still yields the end of the header
    // block.
    return mime1stPutCut(g, CUT1_HDR_END) ? 0 : 1;
}

bool trcPayload(ApGlb* g, xui16 sp, const char* name, const Mime1stPayload& v)
{
    return apTrcOctets(g, sp, name, reinterpret_cast<const xc8*>(v.value), v.value != nullptr ? v.length : 0);
}

xui16 trace(ApGlb* g, const Mime1stPartHeaderPL* h)
{
    // The chain stops at the first refusal, so the close is skipped when the payload could not be
    // written.
    for (const RawField& f : kRaw)
        if ((h->bit_mask & f.bit) != 0 &&
            !(apTrcOpen(g, 2, f.label) && trcPayload(g, 4, "mPayload", *f.get(h)) && apTrcClose(g, 2)))
            return apFailAs(g, f.word);
    if ((h->bit_mask & Mime1stPartHeaderPL_mContLengPL_present) != 0 &&
        !apTrcNum(g, 2, "mContLengPL", h->mContLengPL))
        return 1;
    if ((h->bit_mask & Mime1stPartHeaderPL_mExtHdrListPL_present) != 0) {
        if (h->mExtHdrListPL == nullptr) {
            apGlbErrAppend(g, "[extHdrListPL NULL] ");
            return apFailAs(g, "ExtHdrListPL ");
        }
        if (!apTrcOpen(g, 2, "mExtHdrListPL"))
            return apFailAs(g, "ExtHdrListPL ");
        // Indents grow by two per level: list at 2, node at 4, its name and value at 6.
        for (const Mime1stExtHdrListPL_* n = h->mExtHdrListPL; n != nullptr; n = n->next)
            if (!apTrcOpen(g, 4, "mExtHdr1St") || _xtMimeMsg1st_Mime1stExtHdr1St(g, &n->value, 6) != 0 ||
                !apTrcClose(g, 4))
                return apFailAs(g, "ExtHdrListPL ");
        if (!apTrcClose(g, 2))
            return apFailAs(g, "ExtHdrListPL ");
    }
    return 0;
}

}  // namespace

xui16 _xepMimeMsg1st_Mime1stPartHeaderPL(ApGlb* g)
{
    if (encode(g, reinterpret_cast<const Mime1stPartHeaderPL*>(g->mInMsg)) != 0)
        return apFailAs(g, "PartHeaderPL ");
    return apEncEnd(g);
}

xui16 _xtMimeMsg1st_Mime1stExtHdr1St(ApGlb* g, const Mime1stExtHdr1St* hdr, xui16 spPos)
{
    // A null name is traced as an empty string so that its line still appears.
    if (apTrcLine(g, spPos, "mHdrName", hdr->mHdrName != nullptr ? hdr->mHdrName : "") &&
        trcPayload(g, spPos, "mHdrValue", hdr->mHdrValue))
        return 0;
    return apFailAs(g, "ExtHdr1St ");
}

xui16 _xtpMimeMsg1st_Mime1stPartHeaderPL(ApGlb* g)
{
    if (apTrcEntryOpen(g, "value", "PartHeaderPL") != 0 ||
        trace(g, reinterpret_cast<const Mime1stPartHeaderPL*>(g->mInMsg)) != 0)
        return apFailAs(g, "PartHeaderPL ");
    return apTrcEntryClose(g);
}

}  // namespace mimeMsg1st
