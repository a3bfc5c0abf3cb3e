// A small generated-function grammar written by hand, as the grammar
// compiler would emit it. Shared by the codec tests and the codec benchmark.
//
//   Rec  = "k=" NUM [ ";x=" Val ]          record, whole input
//   Val  = NUM | ALPHA+ | "(" Val ")"      choice 1, 2, 3
//   List = NUM *( "," NUM )                list of nodes
//   Msg  = Rec CRLF CRLF                   message-like: a body may follow
//   Fill = any text                        its encoder writes up to the last byte
#pragma once

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BASE/Ap/ApGlb.h"
#include "BASE/Gen/GenSlist.h"

namespace tg {

// mChoice tells which other member holds data: 1 for mNum, 2 for mWord, 3 for mNested. decVal
// writes just that member and leaves the other two as they were, so read mChoice first.
struct Val {
    xui16 mChoice;
    xui32 mNum;
    xc8*  mWord;
    Val*  mNested;
};

// Presence bit for Rec::mX. decRec sets it once mX has decoded in full; encRec and trcRec skip mX
// while it is clear.
constexpr xuc8 REC_X = 0x01;

struct Rec {
    xuc8  mMask;
    xui32 mK;
    Val   mX;
};

struct Node {
    Node* mNext;
    xui32 mV;
};

struct Msg {
    Rec mRec;
};

struct Fill {
    xc8* mText;
};

enum : xui16 { RULE_REC = 0, RULE_LIST = 1, RULE_MSG = 2, RULE_FILL = 3 };

// Literals: a length byte, then the text; item 0 is empty.
inline const xuc8 kCut[] = {0, 2, 'k', '=', 3, ';', 'x', '=', 1, '(', 1, ')', 4, '\r', '\n', '\r', '\n', 1, ','};
// Each value is the index in kCut of an item's length byte, so changing a literal's length moves
// the items after it. The item at CUT_K takes 3 bytes (length, 'k', '='), which puts CUT_X at 4.
enum : xui16 { CUT_K = 1, CUT_X = 4, CUT_LPAR = 8, CUT_RPAR = 10, CUT_CRLF2 = 12, CUT_COMMA = 17 };

// ---- decoders

inline bool lit(ApGlb* g, xui16 cut)
{
    const xuc8* c = &g->mCutArr[cut];
    // Checking the length first keeps memcmp inside the input. On a mismatch the cursor and mErrNo
    // stay as they were, which lets decRec and _xdpList use lit to probe for an optional part.
    if ((size_t)(g->mEndPtr - g->mInPtr) < c[0] || memcmp(g->mInPtr, c + 1, c[0]) != 0)
        return false;
    g->mInPtr += c[0];
    return true;
}

inline xui16 num(ApGlb* g, xui32* v)
{
    xuc8* p = g->mInPtr;
    while (p < g->mEndPtr && isdigit(*p))
        ++p;
    size_t n = (size_t)(p - g->mInPtr);
    if (n == 0)
        return apErr_NOMATCH;
    // Digit strings of equal length compare as bytes just as they do by value, so "4294967295"
    // passes and "4294967296" fails. Leading zeros count: "00000000001" has 11 digits and is
    // refused.
    if (n > 10 || (n == 10 && memcmp(g->mInPtr, "4294967295", 10) > 0)) {
        g->mErrNo = apErr_VALUE;
        return apErr_VALUE;
    }
    if (p < g->mEndPtr) {
        // NUL after the digits for the conversion, never at mEndPtr.
        g->mSaveChar = *p;
        *p = '\0';
        *v = (xui32)strtoul(reinterpret_cast<char*>(g->mInPtr), nullptr, 10);
        *p = g->mSaveChar;
    } else {
        char tmp[11];
        memcpy(tmp, g->mInPtr, n);
        tmp[n] = '\0';
        *v = (xui32)strtoul(tmp, nullptr, 10);
    }
    g->mInPtr = p;
    return 0;
}

// A block whose address goes into slot, a pointer field of the result.
inline void* alloc(ApGlb* g, xui32 size, void* slot)
{
    // The slot's offset is taken from mPDUAddr and shifted by mPDUOffset: 16 plus a slot 8 bytes
    // into the result gives 24. The slot may lie in an earlier block, such as a node's mNext.
    // Storing the returned pointer there is left to the caller.
    xui32 off = g->mPDUOffset + (xui32)(static_cast<xuc8*>(slot) - g->mPDUAddr);
    void* p = genSlistNextPtr(g->mSList, size, off, uFalse);
    if (p == nullptr)
        g->mErrNo = apErr_ARENAFULL;
    return p;
}

// The first byte settles the choice, as digits, letters and "(" do not overlap. For "(ab)" the
// outer value gets choice 3 and a new Val, the inner call stores choice 2 with "ab", and the outer
// call then requires ")".
inline xui16 decVal(ApGlb* g, Val* v)
{
    if (g->mInPtr >= g->mEndPtr)
        return apErr_NOMATCH;
    xuc8 c = *g->mInPtr;
    if (isdigit(c)) {
        v->mChoice = 1;
        return num(g, &v->mNum);
    }
    if (isalpha(c)) {
        xuc8* s = g->mInPtr;
        while (g->mInPtr < g->mEndPtr && isalpha(*g->mInPtr))
            ++g->mInPtr;
        xui32 n = (xui32)(g->mInPtr - s);
        v->mChoice = 2;
        // One byte more than the word, since encVal and trcVal read mWord as a C string: "abc"
        // takes 4.
        xc8* w = static_cast<xc8*>(alloc(g, n + 1, &v->mWord));
        if (w == nullptr)
            return apErr_ARENAFULL;
        memcpy(w, s, n);
        w[n] = '\0';
        v->mWord = w;
        return 0;
    }
    if (lit(g, CUT_LPAR)) {
        v->mChoice = 3;
        Val* in = static_cast<Val*>(alloc(g, sizeof(Val), &v->mNested));
        if (in == nullptr)
            return apErr_ARENAFULL;
        v->mNested = in;
        if (xui16 rc = decVal(g, in))
            return rc;
        return lit(g, CUT_RPAR) ? 0 : apErr_NOMATCH;
    }
    return apErr_NOMATCH;
}

inline xui16 decRec(ApGlb* g, Rec* r)
{
    r->mMask = 0;
    if (!lit(g, CUT_K))
        return apErr_NOMATCH;
    if (xui16 rc = num(g, &r->mK))
        return rc;
    // Once ";x=" has matched, a value must follow: "k=5" decodes with the mask at 0, but "k=5;x="
    // fails as a whole.
    if (lit(g, CUT_X)) {
        if (xui16 rc = decVal(g, &r->mX))
            return rc;
        r->mMask |= REC_X;
    }
    return 0;
}

inline xui16 _xdpRec(ApGlb* g) { return decRec(g, reinterpret_cast<Rec*>(g->mPDUAddr)); }

inline xui16 _xdpMsg(ApGlb* g)
{
    if (xui16 rc = decRec(g, &reinterpret_cast<Msg*>(g->mPDUAddr)->mRec))
        return rc;
    // The cursor stops right after the blank line, so a body behind it is left unread.
    return lit(g, CUT_CRLF2) ? 0 : apErr_NOMATCH;
}

inline xui16 _xdpList(ApGlb* g)
{
    // The result is just the head pointer. slot names the pointer to fill next, first the head and
    // then the last node's mNext, so nodes are appended in input order.
    Node** slot = reinterpret_cast<Node**>(g->mPDUAddr);
    *slot = nullptr;
    do {
        Node* n = static_cast<Node*>(alloc(g, sizeof(Node), slot));
        if (n == nullptr)
            return apErr_ARENAFULL;
        // Ended before it is linked, so the chain is terminated even when num fails, as it does
        // for the third node of "1,2,".
        n->mNext = nullptr;
        *slot = n;
        if (xui16 rc = num(g, &n->mV))
            return rc;
        slot = &n->mNext;
    } while (lit(g, CUT_COMMA));
    return 0;
}

inline xui16 _xdpFill(ApGlb* g)
{
    reinterpret_cast<Fill*>(g->mPDUAddr)->mText = nullptr;
    g->mInPtr = g->mEndPtr;
    return 0;
}

// ---- encoders: keep one byte for the driver's NUL

inline bool put(ApGlb* g, const void* s, size_t n, const char* reason)
{
    // With 5 bytes left, 4 may be written but not 5, which keeps room for the NUL. A refused piece
    // writes nothing; pieces put earlier stay in the buffer.
    if ((size_t)(g->mEncEnd - g->mEncPtr) <= n) {
        g->mErrNo = apErr_NOSPACE;
        apGlbErrAppend(g, reason);
        return false;
    }
    memcpy(g->mEncPtr, s, n);
    g->mEncPtr += n;
    return true;
}

inline bool putCut(ApGlb* g, xui16 cut)
{
    const xuc8* c = &g->mCutArr[cut];
    return put(g, c + 1, c[0], "[Buffer Space too small] ");
}

// mErrNo must be set before this call, or the failure would be returned as 0. Rule names gather
// from the inside out: a full buffer in the x value of a Msg gives "[Enc Space too small] Val Rec
// Msg ".
inline xui16 fail(ApGlb* g, const char* rule)
{
    apGlbErrAppend(g, rule);
    return g->mErrNo;
}

// A null member or an unknown choice returns the same code as a full buffer, apErr_NOSPACE; the
// bracketed text tells them apart.
inline xui16 encVal(ApGlb* g, const Val* v)
{
    char t[16];
    bool ok;
    switch (v->mChoice) {
    case 1: ok = put(g, t, (size_t)snprintf(t, sizeof(t), "%u", v->mNum), "[Enc Space too small] "); break;
    case 2:
        if (v->mWord == nullptr) {
            g->mErrNo = apErr_NOSPACE;
            apGlbErrAppend(g, "[mWord NULL] ");
            ok = false;
        } else {
            ok = put(g, v->mWord, strlen(v->mWord), "[Enc Space too small] ");
        }
        break;
    case 3:
        if (v->mNested == nullptr) {
            g->mErrNo = apErr_NOSPACE;
            apGlbErrAppend(g, "[mNested NULL] ");
            ok = false;
        } else {
            ok = putCut(g, CUT_LPAR) && encVal(g, v->mNested) == 0 && putCut(g, CUT_RPAR);
        }
        break;
    default:
        g->mErrNo = apErr_NOSPACE;
        apGlbErrAppend(g, "[Val choice] ");
        ok = false;
    }
    return ok ? 0 : fail(g, "Val ");
}

inline xui16 encRec(ApGlb* g, const Rec* r)
{
    char t[16];
    bool ok = putCut(g, CUT_K) && put(g, t, (size_t)snprintf(t, sizeof(t), "%u", r->mK), "[Enc Space too small] ");
    if (ok && (r->mMask & REC_X))
        ok = putCut(g, CUT_X) && encVal(g, &r->mX) == 0;
    return ok ? 0 : fail(g, "Rec ");
}

inline xui16 _xepRec(ApGlb* g) { return encRec(g, reinterpret_cast<const Rec*>(g->mInMsg)); }

inline xui16 _xepMsg(ApGlb* g)
{
    const Msg* m = reinterpret_cast<const Msg*>(g->mInMsg);
    bool ok = encRec(g, &m->mRec) == 0 && putCut(g, CUT_CRLF2);
    return ok ? 0 : fail(g, "Msg ");
}

inline xui16 _xepList(ApGlb* g)
{
    char t[16];
    for (const Node* n = reinterpret_cast<const Node*>(g->mInMsg); n != nullptr; n = n->mNext) {
        // The comma goes before each node except the head. A null mInMsg skips the loop and
        // encodes as nothing, with return value 0.
        if (n != reinterpret_cast<const Node*>(g->mInMsg) && !putCut(g, CUT_COMMA))
            return fail(g, "List ");
        if (!put(g, t, (size_t)snprintf(t, sizeof(t), "%u", n->mV), "[Enc Space too small] "))
            return fail(g, "List ");
    }
    return 0;
}

// Fills the buffer to its last byte: leaving room for the NUL is the
// encoder's duty, and this one does not.
inline xui16 _xepFill(ApGlb* g)
{
    const xc8* s = reinterpret_cast<const Fill*>(g->mInMsg)->mText;
    size_t n = strlen(s);
    if ((size_t)(g->mEncEnd - g->mEncPtr) < n) {
        g->mErrNo = apErr_NOSPACE;
        return fail(g, "[Enc Space too small] Fill ");
    }
    memcpy(g->mEncPtr, s, n);
    g->mEncPtr += n;
    return 0;
}

// ---- trace printers

inline bool trc(ApGlb* g, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
inline bool trc(ApGlb* g, const char* fmt, ...)
{
    size_t left = (size_t)(g->mTrcEnd - g->mTrcPtr);
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(g->mTrcPtr, left, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, without the NUL: with 10 bytes left, 9 fits and 10
    // was cut short. mTrcPtr moves only on success and then points at the NUL, which the next
    // piece overwrites.
    if (n < 0 || (size_t)n >= left) {
        g->mErrNo = apErr_NOSPACE;
        apGlbErrAppend(g, "[Trace Space too small] ");
        return false;
    }
    g->mTrcPtr += n;
    return true;
}

inline xui16 trcVal(ApGlb* g, const Val* v, int d)
{
    bool ok;
    switch (v->mChoice) {
    case 1: ok = trc(g, "%*smNum %u\n", d * 2, "", v->mNum); break;
    case 2:
        // The flag picks text or hex digits: "ab" prints as 'ab' or as '6162'H.
        if (g->mIsOctetPrintStr) {
            ok = trc(g, "%*smWord '%s'\n", d * 2, "", v->mWord);
        } else {
            ok = trc(g, "%*smWord '", d * 2, "");
            for (const xc8* p = v->mWord; ok && *p; ++p)
                ok = trc(g, "%.2X", (unsigned)(xuc8)*p);
            ok = ok && trc(g, "'H\n");
        }
        break;
    case 3:
        ok = trc(g, "%*smNested {\n", d * 2, "") && trcVal(g, v->mNested, d + 1) == 0 && trc(g, "%*s}\n", d * 2, "");
        break;
    default:
        g->mErrNo = apErr_NOSPACE;
        apGlbErrAppend(g, "[Val choice] ");
        ok = false;
    }
    return ok ? 0 : fail(g, "Val ");
}

inline xui16 trcRec(ApGlb* g, const Rec* r, int d)
{
    bool ok = trc(g, "%*smK %u\n", d * 2, "", r->mK);
    if (ok && (r->mMask & REC_X))
        ok = trc(g, "%*smX {\n", d * 2, "") && trcVal(g, &r->mX, d + 1) == 0 && trc(g, "%*s}\n", d * 2, "");
    return ok ? 0 : fail(g, "Rec ");
}

inline xui16 _xtpRec(ApGlb* g)
{
    bool ok = trc(g, "value Rec ::\n{\n") && trcRec(g, reinterpret_cast<const Rec*>(g->mInMsg), 1) == 0 &&
              trc(g, "}\n");
    return ok ? 0 : g->mErrNo;
}

inline xui16 _xtpMsg(ApGlb* g)
{
    bool ok = trc(g, "value Msg ::\n{\n  mRec {\n") &&
              trcRec(g, &reinterpret_cast<const Msg*>(g->mInMsg)->mRec, 2) == 0 && trc(g, "  }\n}\n");
    return ok ? 0 : fail(g, "Msg ");
}

inline xui16 _xtpList(ApGlb* g)
{
    bool ok = trc(g, "pointer List ::\n{\n");
    for (const Node* n = reinterpret_cast<const Node*>(g->mInMsg); ok && n != nullptr; n = n->mNext)
        ok = trc(g, "  mV %u\n", n->mV);
    ok = ok && trc(g, "}\n");
    return ok ? 0 : fail(g, "List ");
}

inline xui16 _xtpFill(ApGlb* g) { return trc(g, "value Fill ::\n{\n}\n") ? 0 : g->mErrNo; }

// Ties a rule number to its result size and its decode, encode and trace functions. The size for
// TG_List is that of a Node pointer, because _xdpList writes just the head pointer there and takes
// the nodes from the arena.
inline const ApGlbSrc kSrc[] = {
    {RULE_REC, 1, "TG_Rec", apSrc_RECORD, sizeof(Rec), _xdpRec, _xepRec, _xtpRec},
    {RULE_LIST, 1, "TG_List", apSrc_LIST, sizeof(Node*), _xdpList, _xepList, _xtpList},
    {RULE_MSG, 0, "TG_Msg", apSrc_RECORD, sizeof(Msg), _xdpMsg, _xepMsg, _xtpMsg},
    {RULE_FILL, 1, "TG_Fill", apSrc_RECORD, sizeof(Fill), _xdpFill, _xepFill, _xtpFill},
};

inline ApGlbEntry makeEntry()
{
    ApGlbEntry e{};
    e.mGlbKind = apKind_SRC;
    e.mSrcArr = kSrc;
    e.mCutArr = kCut;
    return e;
}

inline const ApGlbEntry TgGrammar_TG_Entry = makeEntry();

}  // namespace tg
