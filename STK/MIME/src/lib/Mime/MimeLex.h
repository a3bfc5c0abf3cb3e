// Lexical units of the MIME part-header grammars (the full grammar and the
// first pass): character classes, white space and folds, line and block
// ends, raw values, tokens, Content-Length digits, and the decoders' rule
// trace lines. Each grammar passes its own names for the units it traces.
//
// Every byte looked at lies before mEndPtr: the input is a view into the
// caller's body, never NUL-terminated and never written.
#pragma once

#include <cstring>

#include "BASE/Ap/ApRule.h"
#include "BASE/Util/ULog.h"

namespace mimeMsg {

// ---------------------------------------------------------------------------
// Character classes.

constexpr bool mimeIsTchar(unsigned c)
{
    return apIsAlnum(c) || apIsIn("-.!%*_+`'~", c);
}

inline constexpr const ApCls& _tokMimeMsg_DIGIT = apClsDigit;
inline constexpr ApCls _tokMimeMsg_HEXDIG = apMkCls(apIsHex);
inline constexpr ApCls _tokMimeMsg_HCOLON_P_1 = apMkCls([](unsigned c) { return c == ' ' || c == '\t'; });
inline constexpr ApCls _tokMimeMsg_Token_P_1 = apMkCls(mimeIsTchar);
inline constexpr ApCls _tokMimeMsg_HostNameVal_P_1 = apMkCls([](unsigned c) { return apIsAlnum(c) || c == '-'; });
inline constexpr ApCls _tokMimeMsg_HostNameVal_P_5 =
    apMkCls([](unsigned c) { return apIsAlnum(c) || c == '-' || c == '.'; });
inline constexpr ApCls _tokMimeMsg_Folding1_O_2 = apMkCls([](unsigned c) { return c == '\n'; });

// ---------------------------------------------------------------------------
// What differs between the grammars: log source, trace prefix and the names
// of the traced shared units.

struct MimeGram {
    const char* mSrc;        // source name of the log lines
    const char* mPrefix;     // "<_xd" + grammar + "_"
    const char* mLws;
    const char* mLwsO1;
    const char* mPayloadP6;
};

extern const MimeGram g_mimeMsgGram;

// ---------------------------------------------------------------------------
// Trace lines, at DEB3 under APP; nothing is formatted unless both are on.
// The argument is at most 12 bytes from the position, never past mEndPtr,
// with control bytes escaped.

enum MimeTrc : xuc8 { MIME_TRC_START = 0, MIME_TRC_SUC = 1, MIME_TRC_ERR = 2 };

void mimeTrcLine(const ApGlb* g, const MimeGram& gr, const char* rule, MimeTrc kind);
inline void mimeTrc(const ApGlb* g, const MimeGram& gr, const char* rule, MimeTrc kind)
{
    if (ULOG_ON(LOG_DEB3, MOD_APP))
        mimeTrcLine(g, gr, rule, kind);
}
// The entry's own lines: "<entry start>", "<entry end suc >", "<entry end err >".
void mimeTrcEntryLine(const MimeGram& gr, const char* entry, MimeTrc kind);
inline void mimeTrcEntry(const MimeGram& gr, const char* entry, MimeTrc kind)
{
    if (ULOG_ON(LOG_DEB3, MOD_APP))
        mimeTrcEntryLine(gr, entry, kind);
}

// One rule being decoded: its start line now, its end line and result at
// ok() or fail(); fail() puts the cursor back where the rule began.
struct MimeRule {
    MimeRule(ApGlb* g, const MimeGram& gr, const char* name) : g(g), gr(gr), name(name), start(g->mInPtr)
    {
        mimeTrc(g, gr, name, MIME_TRC_START);
    }
    xui16 ok() const
    {
        mimeTrc(g, gr, name, MIME_TRC_SUC);
        return 0;
    }
    xui16 fail() const
    {
        mimeTrc(g, gr, name, MIME_TRC_ERR);
        g->mInPtr = start;
        return 1;
    }
    ApGlb*          g;
    const MimeGram& gr;
    const char*     name;
    xuc8*           start;
};

// ---------------------------------------------------------------------------
// Pointer records of the arena. A line that does not match gives back the
// records it added (its blocks stay taken): a field recorded twice, or a
// recorded field left null, would be moved wrongly when the arena is copied.

inline xui32 mimeRecMark(const ApGlb* g) { return reinterpret_cast<const GenSlistPrim*>(g->mSList)->mNumOfUsedPtr; }
void mimeRecUndo(ApGlb* g, xui32 mark);

// ---------------------------------------------------------------------------
// Units.

inline bool mimeAtWsp(const ApGlb* g) { return apAtCls(g, _tokMimeMsg_HCOLON_P_1); }
inline void mimeSkipWsp(ApGlb* g) { g->mInPtr += apScan(g->mInPtr, g->mEndPtr, _tokMimeMsg_HCOLON_P_1); }

// *WSP ( CR LF / CR / LF ) &WSP
xui16 mimeLwsO1(ApGlb* g, const MimeGram& gr);
// [LWS_O_1] 1*WSP
xui16 mimeLws(ApGlb* g, const MimeGram& gr);
inline void mimeOptLws(ApGlb* g, const MimeGram& gr) { (void)mimeLws(g, gr); }
// *WSP ":" [LWS]; the cursor moves only on a match.
bool mimeHColon(ApGlb* g, const MimeGram& gr);
// One raw-value unit: LF 1*WSP / CR [LF] 1*WSP / any byte but CR and LF.
xui16 mimePayloadP6(ApGlb* g, const MimeGram& gr);
// A raw value: a first byte other than SP, HTAB, CR, LF, then units; copied
// with its length (no NUL) into *value.
xui16 mimePayload(ApGlb* g, const MimeGram& gr, xui16* length, xuc8** value);
// LF / CR LF !WSP / CR !( WSP / LF ); consumed on a match.
bool mimeLineEnd(ApGlb* g);
// CR LF / CR / LF
bool mimeBlockEnd(ApGlb* g);
// A literal byte at the cursor, consumed on a match.
inline bool mimeChar(ApGlb* g, xuc8 c)
{
    if (!apAt(g, c))
        return false;
    ++g->mInPtr;
    return true;
}
// 1*tchar copied with its NUL into *field.
xui16 mimeToken(ApGlb* g, xc8** field);
// 1*DIGIT, kept in mSelPtr and mSelLen.
xui16 mimeDigits(ApGlb* g);
// The digits of mSelPtr and mSelLen as a 32-bit value: more than 10 digits,
// or a value above 4294967295, fail with error 25.
xui16 mimeDigitsValue(ApGlb* g, xui32* out);

// Content-Length: the name in any case, HCOLON, 1*DIGIT, the line end; the
// digits are left in mSelPtr and mSelLen.
xui16 mimeContLeng(ApGlb* g, const MimeGram& gr, const char* rule);

// ---------------------------------------------------------------------------
// Header lines, the same in both grammars but for the records they fill.

// The rule a header name picks: "Content-" in any case, then Disposition or
// Length in any case, Description in any case (descAnyCase) or exactly,
// Transfer-Encoding or Type exactly. The cursor does not move: the picked
// rule reads the whole name again.
enum MimeKnown : xuc8 { MIME_K_NONE, MIME_K_TYPE, MIME_K_ENC, MIME_K_DESC, MIME_K_DISP, MIME_K_LENG };
MimeKnown mimePickKnown(ApGlb* g, bool descAnyCase);
// Presence bit of each known header, the same in both records.
inline constexpr xuc8 kMimeKnownBit[] = {0, 0x80, 0x40, 0x20, 0x10, 0x08};

// Decodes a known header into its field; a repetition (dup) decodes into the
// field and then puts back the first value.
template <typename T, typename Dec>
xui16 mimeDecodeKept(ApGlb* g, T* field, bool dup, Dec dec)
{
    if (!dup)
        return dec(g, field);
    T first;
    memcpy(&first, field, sizeof(T));
    xui16 rc = dec(g, field);
    memcpy(field, &first, sizeof(T));
    return rc;
}

// The end of a known header's line: a repetition that matched logs "ERROR:
// AP_SET_OPTIONAL_DUP " and its field name below WARN, sets error 32 and does
// not match; a line that does not match gives back the pointer records
// taken since mark; a match sets the header's bit in bitMask and mBraOpt.
xui16 mimeKnownEnd(ApGlb* g, const MimeGram& gr, xuc8* bitMask, MimeKnown k, const char* field, xui16 rc,
                   xui32 mark);

// A known header line: the header its name picks, decoded by dec(k, dup)
// (a repetition into its field and back again), then ended as above;
// Content-Length's digits converted into *leng. fields names each header's
// field for the repetition line.
template <typename Dec>
xui16 mimeKnownLine(ApGlb* g, const MimeGram& gr, const char* rule, bool descAnyCase, xuc8* bitMask,
                    const char* const (&fields)[6], xui32* leng, Dec dec)
{
    MimeRule r(g, gr, rule);
    const MimeKnown k = mimePickKnown(g, descAnyCase);
    if (k == MIME_K_NONE)
        return r.fail();
    const bool dup = (g->mBraOpt[0] & kMimeKnownBit[k]) != 0;
    const xui32 mark = mimeRecMark(g);
    xui32 v = 0;
    xui16 rc = dec(k, dup);
    if (k == MIME_K_LENG && rc == 0)
        rc = mimeDigitsValue(g, &v);
    if (mimeKnownEnd(g, gr, bitMask, k, fields[k], rc, mark) != 0)
        return r.fail();
    if (k == MIME_K_LENG)
        *leng = v;
    return r.ok();
}

// token HCOLON payload line-end into a record of mHdrName and mHdrValue.
template <typename Hdr>
xui16 mimeExtHdr(ApGlb* g, const MimeGram& gr, const char* rule, Hdr* e)
{
    MimeRule r(g, gr, rule);
    if (mimeToken(g, &e->mHdrName) != 0 || !mimeHColon(g, gr) ||
        mimePayload(g, gr, &e->mHdrValue.length, &e->mHdrValue.value) != 0 || !mimeLineEnd(g))
        return r.fail();
    return r.ok();
}

// &tchar, then a list node taken at *tail whose value dec fills; linked on
// a match (tail moves to its next), else *tail stays null and the records
// the line took are given back.
template <typename Node, typename Dec>
xui16 mimeExtAppend(ApGlb* g, const MimeGram& gr, const char* rule, Node*** tail, Dec dec)
{
    MimeRule r(g, gr, rule);
    if (!apAtCls(g, _tokMimeMsg_Token_P_1))
        return r.fail();
    const xui32 mark = mimeRecMark(g);
    Node* n = static_cast<Node*>(apAlloc(g, *tail, sizeof(Node)));
    if (n == nullptr)
        return r.fail();
    if (dec(g, &n->value) != 0) {
        **tail = nullptr;
        mimeRecUndo(g, mark);
        return r.fail();
    }
    n->next = nullptr;
    *tail = &n->next;
    return r.ok();
}

// An extension header line (rules b12, list and p1 of the grammar): the
// list head is null until the first one; a node appended at *tail, and
// extBit set in *bitMask.
template <typename Node, typename Dec>
xui16 mimeExtLine(ApGlb* g, const MimeGram& gr, const char* const (&rules)[3], xuc8* bitMask, xuc8 extBit,
                  Node** head, Node*** tail, Dec dec)
{
    MimeRule r(g, gr, rules[0]);
    if ((*bitMask & extBit) == 0)
        *head = nullptr;
    MimeRule r1(g, gr, rules[1]);
    if (mimeExtAppend(g, gr, rules[2], tail, dec) != 0) {
        r1.fail();
        return r.fail();
    }
    *bitMask |= extBit;
    r1.ok();
    return r.ok();
}

// known / ext for one header line; an arena refusal is no cue for the
// second alternative.
template <typename Known, typename Ext>
xui16 mimeHeaderLine(ApGlb* g, const MimeGram& gr, const char* rule, Known known, Ext ext)
{
    MimeRule r(g, gr, rule);
    if (known() == 0)
        return r.ok();
    if (apFatal(g) || ext() != 0)
        return r.fail();
    return r.ok();
}

// The entry of a header-block grammar: its own trace lines around
// 1*line block-end, with bit_mask, mBraCur, mBraMan and mBraOpt set up first.
template <typename Line>
xui16 mimeHeaderBlock(ApGlb* g, const MimeGram& gr, const char* entry, const char* rule, xuc8* bitMask, Line line)
{
    mimeTrcEntry(gr, entry, MIME_TRC_START);
    *bitMask = 0;
    g->mBraCur = 1;
    g->mBraMan = 0;
    memset(g->mBraOpt, 0, sizeof(g->mBraOpt));
    MimeRule r(g, gr, rule);
    xui32 lines = 0;
    while (line() == 0)
        ++lines;
    const xui16 rc = (lines == 0 || apFatal(g) || !mimeBlockEnd(g)) ? r.fail() : r.ok();
    mimeTrcEntry(gr, entry, rc == 0 ? MIME_TRC_SUC : MIME_TRC_ERR);
    return rc;
}

}  // namespace mimeMsg
