// Trace printer of the MIME part-header grammar: a MimePartHeader as an
// indented tree of its fields. A record's "name {" and "}" lines belong to
// the rule that encloses it.
#include "MimeMsgInt.h"

namespace mimeMsg {

namespace {

// Each table here is indexed by the stored enumerator value, so its order must follow the
// enumerator numbers: value 0 prints BasicMType_text, value 6 BasicMType_multipart.
constexpr const char* kMTypeNames[] = {"BasicMType_text",        "BasicMType_image",   "BasicMType_audio",
                                       "BasicMType_video",       "BasicMType_application",
                                       "BasicMType_message",     "BasicMType_multipart"};
constexpr const char* kEncodingNames[] = {"BasicEncoding_7bit", "BasicEncoding_8bit", "BasicEncoding_binary",
                                          "BasicEncoding_quoted_printbale", "BasicEncoding_base64"};
constexpr const char* kDispTypeNames[] = {"BasicDispType_render", "BasicDispType_session", "BasicDispType_icon",
                                          "BasicDispType_alert", "BasicDispType_early_session"};
constexpr const char* kHandlingNames[] = {"BasicHandling_optional", "BasicHandling_required"};

// N comes from the table itself, so the bound follows when a name is added. A value past the end
// gives null, which trcChoice reports as a bad choice: kHandlingNames has two names, so 2 gives
// null.
template <size_t N>
const char* name(const char* const (&names)[N], xui32 v)
{
    return v < N ? names[v] : nullptr;
}

const char* str(const xc8* s) { return s != nullptr ? s : ""; }

bool trcBytes(ApGlb* g, xui16 sp, const char* field, const xuc8* p, xui32 n)
{
    return apTrcOctets(g, sp, field, reinterpret_cast<const xc8*>(p), p != nullptr ? n : 0);
}

bool trcQStr(ApGlb* g, xui16 sp, const char* field, const MimeQStr& q)
{
    // The length field is capped at MIME_QSTR_LEN, so a larger value in the record cannot make the
    // printer ask for more bytes than that.
    return trcBytes(g, sp, field, q.value, q.length < MIME_QSTR_LEN ? q.length : MIME_QSTR_LEN);
}

// The enumerator line (choice 1) or the other field's line (choice 2).
bool trcChoice(ApGlb* g, xui16 sp, xui16 choice, const char* basicName, const char* otherField, const xc8* other,
               const char* reason)
{
    // Callers pass both readings of the union whatever the choice is; each is used under its own
    // choice alone. A choice of 1 with an unknown value has a null basicName, fails both tests and
    // ends in the error below, as does a choice other than 1 or 2.
    if (choice == 1 && basicName != nullptr)
        return apTrcLine(g, sp, basicName);
    if (choice == 2)
        return apTrcLine(g, sp, otherField, str(other));
    apErrNo(g, apErr_NOSPACE, reason);
    return false;
}

// "field {", the body, "}"; the body's failure is the body's to name.
template <typename Body>
bool trcBlock(ApGlb* g, xui16 sp, const char* field, Body body)
{
    // The && chain stops at the first failure, so a failed body leaves the block without its
    // closing brace in the trace.
    return apTrcOpen(g, sp, field) && body() && apTrcClose(g, sp);
}

bool trcIpv6(ApGlb* g, const MimeIpv6* v, xui16 sp)
{
    if (apTrcLine(g, sp, "mHexPart", str(v->mHexPart)) &&
        ((v->bit_mask & MimeIpv6_mIpv4_present) == 0 || apTrcLine(g, sp, "mIpv4", str(v->mIpv4))))
        return true;
    apGlbErrAppend(g, "Ipv6 ");
    return false;
}

bool trcHostVal(ApGlb* g, const MimeHostVal* v, xui16 sp)
{
    bool ok;
    switch (v->choice) {
    case MimeHostVal_mIpv4_chosen: ok = apTrcLine(g, sp, "mIpv4", str(v->u.mIpv4)); break;
    case MimeHostVal_mIpv6_chosen:
        ok = trcBlock(g, sp, "mIpv6", [&] { return trcIpv6(g, &v->u.mIpv6, (xui16)(sp + 2)); });
        break;
    case MimeHostVal_mHostNameVal_chosen: ok = apTrcLine(g, sp, "mHostNameVal", str(v->u.mHostNameVal)); break;
    default: ok = apErrNo(g, apErr_NOSPACE, "[HostVal choice] ") == 0; break;
    }
    // The word goes in after whatever the inner printer left, which builds the trail outwards: an
    // unknown choice here, met in a disposition parameter, ends as [HostVal choice] HostVal GenVal
    // GenPrm DispPrm DispPrmList ContDisp PartHeader.
    if (!ok)
        apGlbErrAppend(g, "HostVal ");
    return ok;
}

bool trcGenVal(ApGlb* g, const MimeGenVal* v, xui16 sp)
{
    bool ok;
    switch (v->choice) {
    case MimeGenVal_mHostVal_chosen:
        ok = trcBlock(g, sp, "mHostVal", [&] { return trcHostVal(g, &v->u.mHostVal, (xui16)(sp + 2)); });
        break;
    case MimeGenVal_mQStr_chosen: ok = trcQStr(g, sp, "mQStr", v->u.mQStr); break;
    case MimeGenVal_mToken_chosen: ok = apTrcLine(g, sp, "mToken", str(v->u.mToken)); break;
    default: ok = apErrNo(g, apErr_NOSPACE, "[GenVal choice] ") == 0; break;
    }
    if (!ok)
        apGlbErrAppend(g, "GenVal ");
    return ok;
}

bool trcGenPrm(ApGlb* g, const MimeGenPrm* p, xui16 sp)
{
    // A parameter without its value bit is complete with the name alone; the mGenPrmValue block is
    // then left out, braces included.
    bool ok = apTrcLine(g, sp, "mGenPrmName", str(p->mGenPrmName)) &&
              ((p->bit_mask & MimeGenPrm_mGenPrmValue_present) == 0 ||
               trcBlock(g, sp, "mGenPrmValue", [&] { return trcGenVal(g, &p->mGenPrmValue, (xui16)(sp + 2)); }));
    if (!ok)
        apGlbErrAppend(g, "GenPrm ");
    return ok;
}

bool trcHandlingPrm(ApGlb* g, const MimeHandlingPrm* p, xui16 sp)
{
    if (trcChoice(g, sp, p->choice, name(kHandlingNames, p->u.mBasicHandling), "mOtherHandling",
                  p->u.mOtherHandling, "[HandlingPrm choice] "))
        return true;
    apGlbErrAppend(g, "HandlingPrm ");
    return false;
}

// "field {", one "node {" ... "}" per list node, "}"; a node's own lines
// and its printer's failure belong to the list.
template <typename Node, typename Print>
bool trcList(ApGlb* g, xui16 sp, const char* field, const char* nodeField, const Node* list, Print print)
{
    if (!apTrcOpen(g, sp, field))
        return false;
    // With the field at sp, node labels stand at sp + 2 and node lines at sp + 4. For the
    // parameter list of a content type that is 4, 6 and 8, since the header starts at 2 and
    // mContType's body at 4.
    for (const Node* n = list; n != nullptr; n = n->next)
        if (!trcBlock(g, (xui16)(sp + 2), nodeField, [&] { return print(&n->value, (xui16)(sp + 4)); }))
            return false;
    return apTrcClose(g, sp);
}

// A list whose presence bit is set but whose head is null.
bool nullList(ApGlb* g, const char* reason)
{
    // The result is a constant false, so that a caller can use the call as the failing arm of a
    // conditional.
    apGlbErrAppend(g, reason);
    return false;
}

}  // namespace

xui16 _xtMimeMsg_MimeMPrm(ApGlb* g, const MimeMPrm* p, xui16 sp)
{
    bool ok = apTrcLine(g, sp, "mMAttribute", str(p->mMAttribute));
    if (ok) {
        if (p->choice == MimeMPrm_mMValueToken_chosen)
            ok = apTrcLine(g, sp, "mMValueToken", str(p->u.mMValueToken));
        else if (p->choice == MimeMPrm_mMValueQStr_chosen)
            ok = trcQStr(g, sp, "mMValueQStr", p->u.mMValueQStr);
        else
            ok = apErrNo(g, apErr_NOSPACE, "[MPrm choice] ") == 0;
    }
    return ok ? 0 : apFailAs(g, "MPrm ");
}

xui16 _xtMimeMsg_MimeContType(ApGlb* g, const MimeContType* c, xui16 sp)
{
    const MimeMType& t = c->mMType;
    // The mMType braces are written here, as the media type has no printer of its own. The lambda
    // adds MType when the choice fails; a failing brace line leaves just ContType in the trail.
    bool ok = trcBlock(g, sp, "mMType", [&] {
        if (trcChoice(g, (xui16)(sp + 2), t.choice, name(kMTypeNames, t.u.mBasicMType), "mOtherMType",
                      t.u.mOtherMType, "[MType choice] "))
            return true;
        apGlbErrAppend(g, "MType ");
        return false;
    });
    ok = ok && apTrcLine(g, sp, "mMSubType", str(c->mMSubType));
    // The presence bit decides and the pointer is checked after it: without the bit the list is
    // skipped, with the bit a null head is an error and not an empty list.
    if (ok && (c->bit_mask & MimeContType_mMPrmList_present) != 0) {
        ok = c->mMPrmList != nullptr ? trcList(g, sp, "mMPrmList", "mMPrm", c->mMPrmList,
                                               [&](const MimeMPrm* p, xui16 at) {
                                                   return _xtMimeMsg_MimeMPrm(g, p, at) == 0;
                                               })
                                     : nullList(g, "[mPrmList NULL] ");
        if (!ok)
            apGlbErrAppend(g, "MPrmList ");
    }
    return ok ? 0 : apFailAs(g, "ContType ");
}

xui16 _xtMimeMsg_MimeDispType(ApGlb* g, const MimeDispType* d, xui16 sp)
{
    if (trcChoice(g, sp, d->choice, name(kDispTypeNames, d->u.mBasicDispType), "mOtherDispType",
                  d->u.mOtherDispType, "[DispType choice] "))
        return 0;
    return apFailAs(g, "DispType ");
}

xui16 _xtMimeMsg_MimeDispPrm(ApGlb* g, const MimeDispPrm* p, xui16 sp)
{
    bool ok;
    switch (p->choice) {
    case MimeDispPrm_mHandlingPrm_chosen:
        ok = trcBlock(g, sp, "mHandlingPrm",
                      [&] { return trcHandlingPrm(g, &p->u.mHandlingPrm, (xui16)(sp + 2)); });
        break;
    case MimeDispPrm_mGenPrm_chosen:
        ok = trcBlock(g, sp, "mGenPrm", [&] { return trcGenPrm(g, &p->u.mGenPrm, (xui16)(sp + 2)); });
        break;
    default: ok = apErrNo(g, apErr_NOSPACE, "[DispPrm choice] ") == 0; break;
    }
    return ok ? 0 : apFailAs(g, "DispPrm ");
}

xui16 _xtMimeMsg_MimeExtHdr(ApGlb* g, const MimeExtHdr* h, xui16 sp)
{
    // The name is printed as a terminated string, the value by its stored length, so the value
    // needs no terminator.
    if (apTrcLine(g, sp, "mHdrName", str(h->mHdrName)) &&
        trcBytes(g, sp, "mHdrValue", h->mHdrValue.value, h->mHdrValue.length))
        return 0;
    return apFailAs(g, "ExtHdr ");
}

// Fields come out in the fixed order below, not in the order of the message, and a field without
// its bit is skipped; a header with no bits set prints nothing and succeeds. A failure returns at
// once, without the later fields.
xui16 _xtMimeMsg_MimePartHeader(ApGlb* g, const MimePartHeader* h, xui16 sp)
{
    const xuc8     m = h->bit_mask;
    const xui16    in = (xui16)(sp + 2);
    // A field's body failing adds the field's word; its own label and brace
    // lines add none.
    auto field = [&](const char* label, const char* word, auto body) {
        if (!apTrcOpen(g, sp, label))
            return false;
        if (!body()) {
            apGlbErrAppend(g, word);
            return false;
        }
        return apTrcClose(g, sp);
    };
    // Opened by hand and not through field: the content type printer adds ContType itself, and
    // field would put the word in twice.
    if ((m & MimePartHeader_mContType_present) != 0 &&
        (!apTrcOpen(g, sp, "mContType") || _xtMimeMsg_MimeContType(g, &h->mContType, in) != 0 ||
         !apTrcClose(g, sp)))
        return 1;
    if ((m & MimePartHeader_mContEnc_present) != 0) {
        const MimeContEnc& e = h->mContEnc;
        if (!field("mContEnc", "ContEnc ", [&] {
                return trcChoice(g, in, e.choice, name(kEncodingNames, e.u.mBasicEncoding), "mOtherEncoding",
                                 e.u.mOtherEncoding, "[ContEnc choice] ");
            }))
            return 1;
    }
    if ((m & MimePartHeader_mContDesc_present) != 0 &&
        !field("mContDesc", "ContDesc ", [&] {
            return trcBytes(g, in, "mText", h->mContDesc.mText.value, h->mContDesc.mText.length);
        }))
        return 1;
    if ((m & MimePartHeader_mContDisp_present) != 0) {
        const MimeContDisp& d = h->mContDisp;
        if (!field("mContDisp", "ContDisp ", [&] {
                // A bad disposition type gets DispType from its printer and ContDisp from field;
                // DispPrmList is added further down for the list alone.
                if (!trcBlock(g, in, "mDispType", [&] { return _xtMimeMsg_MimeDispType(g, &d.mDispType, in + 2) == 0; }))
                    return false;
                if ((d.bit_mask & MimeContDisp_mDispPrmList_present) == 0)
                    return true;
                bool ok = d.mDispPrmList != nullptr
                              ? trcList(g, in, "mDispPrmList", "mDispPrm", d.mDispPrmList,
                                        [&](const MimeDispPrm* p, xui16 at) {
                                            return _xtMimeMsg_MimeDispPrm(g, p, at) == 0;
                                        })
                              : nullList(g, "[dispPrmList NULL] ");
                if (!ok)
                    apGlbErrAppend(g, "DispPrmList ");
                return ok;
            }))
            return 1;
    }
    // A number is one line without braces; its failure adds no word here, so the next word in the
    // trail is PartHeader.
    if ((m & MimePartHeader_mContLeng_present) != 0 && !apTrcNum(g, sp, "mContLeng", h->mContLeng))
        return 1;
    if ((m & MimePartHeader_mExtHdrList_present) != 0) {
        // Checked before the list is opened, so a null head leaves no mExtHdrList line in the
        // trace.
        if (h->mExtHdrList == nullptr) {
            nullList(g, "[extHdrList NULL] ");
            return apFailAs(g, "ExtHdrList ");
        }
        if (!apTrcOpen(g, sp, "mExtHdrList"))
            return 1;
        // trcList could not serve here, as it gives the same false for every failure: a failing
        // node must add ExtHdrList, while a failing opening or closing line of the list returns 1
        // without the word.
        for (const MimeExtHdrList_* n = h->mExtHdrList; n != nullptr; n = n->next)
            if (!trcBlock(g, in, "mExtHdr", [&] { return _xtMimeMsg_MimeExtHdr(g, &n->value, in + 2) == 0; }))
                return apFailAs(g, "ExtHdrList ");
        if (!apTrcClose(g, sp))
            return 1;
    }
    return 0;
}

xui16 _xtpMimeMsg_MimePartHeader(ApGlb* g)
{
    if (apTrcEntryOpen(g, "value", "PartHeader") != 0)
        return 1;
    // mInMsg must point at a MimePartHeader, since the record type is not checked here. The fields
    // start two blanks in, below the entry line, and a failing field gets PartHeader as the
    // outermost word.
    if (_xtMimeMsg_MimePartHeader(g, reinterpret_cast<const MimePartHeader*>(g->mInMsg), 2) != 0)
        return apFailAs(g, "PartHeader ");
    return apTrcEntryClose(g);
}

}  // namespace mimeMsg
