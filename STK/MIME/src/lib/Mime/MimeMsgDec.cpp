// Decoder of the MIME part-header grammar: the header block at the start of
// one body part into a MimePartHeader in the caller's arena.
//
// Recursive descent with ordered choices: an alternative is never re-entered
// once the sequence around it fails, repetitions never give an element back,
// and a rule that fails leaves the cursor where it began. An arena refusal
// (error 20) ends the whole decode; it is never taken as "no match".
#include <cstring>

#include "MimeMsgInt.h"

namespace mimeMsg {

// Parses one header block by recursive descent, each rule opening a MimeRule guard that it closes
// with ok or fail. The entry point takes the record from mDecMsg and matches each line as a known
// header or else as an extension header, with rules that fill the record directly. Text goes into
// the arena, while quoted strings stay inside the record. A return of 0 means matched; non-zero
// covers both a mismatch and an arena refusal, so after a rule that uses the arena a caller asks
// apFatal before trying another form. Union choices and presence bits are set only once their part
// has matched.
const MimeGram g_mimeMsgGram = {"MimeMsg", "<_xdMimeMsg_", "MimeLWS", "MimeLWS_O_1", "MimePayload_P_6"};

namespace {

const MimeGram& kG = g_mimeMsgGram;

// Bounded repetitions of parameters and description bytes.
constexpr xui32 kRptMax = 9998;

// The position of a word is cast straight to its enumerator, here and in the three lists below, so
// a list and its enum must keep the same order: audio is 2 because it stands third.
constexpr const char* kMTypeWords[] = {"text", "image", "audio", "video", "application", "message", "multipart"};
constexpr const char* kEncodingWords[] = {"7bit", "8bit", "binary", "quoted-printable", "base64"};
constexpr const char* kDispTypeWords[] = {"render", "session", "icon", "alert", "early-session"};
constexpr const char* kHandlingWords[] = {"optional", "required"};

// The first word of the list at the cursor, in any case: its index, or -1.
template <size_t N>
int wordAt(ApGlb* g, const char* const (&words)[N])
{
    for (size_t i = 0; i < N; ++i)
        if (apLitCase(g, words[i], (xui32)strlen(words[i])))
            return (int)i;
    return -1;
}

// An IPv4address copied into *field.
xui16 ipv4Copy(ApGlb* g, xc8** field)
{
    xui32 n = apIpv4Len(g->mInPtr, g->mEndPtr);
    // Both a missing address and an arena refusal return 1 with the cursor unmoved; apFatal tells
    // them apart.
    if (n == 0 || apCopy(g, field, g->mInPtr, n) != 0)
        return 1;
    g->mInPtr += n;
    return 0;
}

// [MimeLWS] ";" [MimeLWS] element: a node taken at *tail for the element
// and linked when it matched (tail moves to its next); else *tail is left
// null and the node stays taken.
template <typename Node, typename Dec>
xui16 prmAppend(ApGlb* g, const char* rule, Node*** tail, Dec dec)
{
    // fail puts the cursor back to here, so white space or a semicolon already taken is given up
    // along with the rule.
    MimeRule r(g, kG, rule);
    mimeOptLws(g, kG);
    if (!mimeChar(g, ';'))
        return r.fail();
    mimeOptLws(g, kG);
    // apAlloc stores the node through *tail, which hooks it into the list before its element is
    // decoded.
    Node* n = static_cast<Node*>(apAlloc(g, *tail, sizeof(Node)));
    if (n == nullptr)
        return r.fail();
    // A failed element must be unhooked, or the list would end in a node that was never filled;
    // the previous node's next, or the head, becomes null again.
    if (dec(g, &n->value) != 0) {
        **tail = nullptr;
        return r.fail();
    }
    // The new link becomes the next insertion point, so appending needs no walk and keeps the
    // input order.
    n->next = nullptr;
    *tail = &n->next;
    return r.ok();
}

// ---------------------------------------------------------------------------
// Quoted strings.

// qdtext / quoted-pair
xui16 qstrP2(ApGlb* g)
{
    MimeRule r(g, kG, "MimeQStr_P_2");
    const xuc8* p = g->mInPtr;
    if (p >= g->mEndPtr)
        return r.fail();
    if (*p == '\\') {
        if (p + 1 >= g->mEndPtr || !apIsPairOctet(p[1]))
            return r.fail();
        g->mInPtr += 2;
        return r.ok();
    }
    if (!apIsQdOctet(*p))
        return r.fail();
    ++g->mInPtr;
    return r.ok();
}

// DQUOTE *MimeQStr_P_2 DQUOTE [MimeLWS]; at most 80 bytes between the quotes,
// kept in the record.
xui16 qstr(ApGlb* g, MimeQStr* q)
{
    // There is no MimeRule here, so the start is kept to put the cursor back by hand.
    xuc8* s = g->mInPtr;
    if (!mimeChar(g, '"'))
        return 1;
    while (qstrP2(g) == 0) {
    }
    // The cursor stands just past the content and s on the opening quote: for "abc" it is s + 4,
    // giving 3. A quoted pair counts as two bytes.
    xui32 n = (xui32)(g->mInPtr - s - 1);
    if (!mimeChar(g, '"') || n > MIME_QSTR_LEN) {
        g->mInPtr = s;
        return 1;
    }
    q->length = (xui16)n;
    // Backslashes stay in the copy and no NUL is added, so readers must go by length.
    memcpy(q->value, s + 1, n);
    mimeOptLws(g, kG);
    return 0;
}

// ---------------------------------------------------------------------------
// Content-Type.

xui16 mType(ApGlb* g, MimeMType* t)
{
    MimeRule r(g, kG, "MimeMType");
    // No apFatal check is needed before the second choice, because the word match takes nothing
    // from the arena.
    if (_xdMimeMsg_MimeMType_1(g, t) == 0)
        return r.ok();
    MimeRule r2(g, kG, "MimeMType_2");
    if (mimeToken(g, &t->u.mOtherMType) != 0) {
        r2.fail();
        return r.fail();
    }
    t->choice = MimeMType_mOtherMType_chosen;
    r2.ok();
    return r.ok();
}

// ---------------------------------------------------------------------------
// Content-Transfer-Encoding.

xui16 contEncP3(ApGlb* g, MimeContEnc* e)
{
    MimeRule r(g, kG, "MimeContEnc_P_3");
    // A listed encoding wins over the token form, so base64 in any case becomes an enumerator and
    // is not copied as text.
    if (_xdMimeMsg_MimeContEnc_P_3_1(g, e) == 0)
        return r.ok();
    MimeRule r2(g, kG, "MimeContEnc_P_3_2");
    if (mimeToken(g, &e->u.mOtherEncoding) != 0) {
        r2.fail();
        return r.fail();
    }
    e->choice = MimeContEnc_mOtherEncoding_chosen;
    r2.ok();
    return r.ok();
}

// ---------------------------------------------------------------------------
// Content-Disposition.

xui16 dispType(ApGlb* g, MimeDispType* t)
{
    MimeRule r(g, kG, "MimeDispType");
    if (_xdMimeMsg_MimeDispType_1(g, t) == 0)
        return r.ok();
    MimeRule r2(g, kG, "MimeDispType_2");
    if (mimeToken(g, &t->u.mOtherDispType) != 0) {
        r2.fail();
        return r.fail();
    }
    t->choice = MimeDispType_mOtherDispType_chosen;
    r2.ok();
    return r.ok();
}

// MimeHexSeq [MimeHexPart_O_2] / "::" [MimeHexSeq]: its length, the cursor
// after it, or 0 with the cursor put back.
xui32 hexPart(ApGlb* g)
{
    xuc8* s = g->mInPtr;
    // For ab::1 the first sequence takes ab, the double colon follows and the second sequence
    // takes 1, so the length is 5. A sequence after the double colon is optional, which is why its
    // result is dropped.
    if (_xdMimeMsg_MimeHexSeq(g) == 0) {
        MimeRule r(g, kG, "MimeHexPart_O_2");
        if (apLit(g, "::")) {
            (void)_xdMimeMsg_MimeHexSeq(g);
            r.ok();
        } else {
            r.fail();
        }
    } else if (apLit(g, "::")) {
        (void)_xdMimeMsg_MimeHexSeq(g);
    }
    return (xui32)(g->mInPtr - s);
}

// "[" MimeHexPart [MimeIpv6_O_3] "]"
xui16 ipv6(ApGlb* g, MimeIpv6* v)
{
    MimeRule r(g, kG, "MimeIpv6");
    v->bit_mask = 0;
    if (!mimeChar(g, '['))
        return r.fail();
    xuc8* h = g->mInPtr;
    xui32 n = hexPart(g);
    if (n == 0 || apCopy(g, &v->mHexPart, h, n) != 0)
        return r.fail();
    // The IPv4 part is optional, so a plain mismatch is ignored and only an arena refusal ends the
    // rule.
    if (_xdMimeMsg_MimeIpv6_O_3(g, v) != 0 && apFatal(g))
        return r.fail();
    if (!mimeChar(g, ']'))
        return r.fail();
    return r.ok();
}

xui16 hostVal(ApGlb* g, MimeHostVal* v)
{
    MimeRule r(g, kG, "MimeHostVal");
    if (_xdMimeMsg_MimeHostVal_1(g, v) == 0)
        return r.ok();
    // The first alternative copies into the arena, so a refusal there must not be mistaken for a
    // mismatch and retried as a name.
    if (apFatal(g))
        return r.fail();
    // 1*( ALPHA / DIGIT / "-" ) "." 1*( ALPHA / DIGIT / "-" / "." )
    MimeRule r2(g, kG, "MimeHostVal_2");
    const xuc8* p = g->mInPtr;
    const xuc8* end = g->mEndPtr;
    xui32 a = apScan(p, end, _tokMimeMsg_HostNameVal_P_1);
    // The dot has to exist and have text on both sides. For ab.c.d, a is 2 and b is 3, so 6 bytes
    // are copied; a name without a dot leaves b at 0 and fails.
    xui32 b = (a != 0 && p + a < end && p[a] == '.') ? apScan(p + a + 1, end, _tokMimeMsg_HostNameVal_P_5) : 0;
    if (b == 0 || apCopy(g, &v->u.mHostNameVal, p, a + 1 + b) != 0) {
        r2.fail();
        return r.fail();
    }
    g->mInPtr += a + 1 + b;
    v->choice = MimeHostVal_mHostNameVal_chosen;
    r2.ok();
    return r.ok();
}

xui16 genVal(ApGlb* g, MimeGenVal* v)
{
    MimeRule r(g, kG, "MimeGenVal");
    // Quoted string and host forms come first; a word without a dot, such as abc, fails them and
    // is left for the token form.
    if (_xdMimeMsg_MimeGenVal_1(g, v) == 0)
        return r.ok();
    if (apFatal(g))
        return r.fail();
    MimeRule r2(g, kG, "MimeGenVal_2");
    if (mimeToken(g, &v->u.mToken) != 0) {
        r2.fail();
        return r.fail();
    }
    v->choice = MimeGenVal_mToken_chosen;
    r2.ok();
    return r.ok();
}

// token [MimeGenPrm_O_2]
xui16 genPrm(ApGlb* g, MimeGenPrm* p)
{
    MimeRule r(g, kG, "MimeGenPrm");
    // Starts clear so that a name without a value is left with no presence bit; MimeGenPrm_O_2
    // sets it.
    p->bit_mask = 0;
    if (mimeToken(g, &p->mGenPrmName) != 0)
        return r.fail();
    if (_xdMimeMsg_MimeGenPrm_O_2(g, p) != 0 && apFatal(g))
        return r.fail();
    return r.ok();
}

xui16 dispPrm(ApGlb* g, MimeDispPrm* p)
{
    MimeRule r(g, kG, "MimeDispPrm");
    {
        MimeRule r1(g, kG, "MimeDispPrm_1");
        // Tried before the generic form. A bare handling with no equals sign fails here, the
        // cursor goes back, and the generic rule takes it as a name without a value.
        if (_xdMimeMsg_MimeHandlingPrm(g, &p->u.mHandlingPrm) == 0) {
            p->choice = MimeDispPrm_mHandlingPrm_chosen;
            r1.ok();
            return r.ok();
        }
        r1.fail();
        if (apFatal(g))
            return r.fail();
    }
    MimeRule r2(g, kG, "MimeDispPrm_2");
    if (genPrm(g, &p->u.mGenPrm) != 0) {
        r2.fail();
        return r.fail();
    }
    p->choice = MimeDispPrm_mGenPrm_chosen;
    r2.ok();
    return r.ok();
}

}  // namespace

// ---------------------------------------------------------------------------
// Rules with functions of their own.

xui16 _xdMimeMsg_MimeMType_1(ApGlb* g, MimeMType* t)
{
    MimeRule r(g, kG, "MimeMType_1");
    int i = wordAt(g, kMTypeWords);
    if (i < 0)
        return r.fail();
    t->choice = MimeMType_mBasicMType_chosen;
    t->u.mBasicMType = (MimeBasicMType)i;
    return r.ok();
}

xui16 _xdMimeMsg_MimeMPrm(ApGlb* g, MimeMPrm* p)
{
    MimeRule r(g, kG, "MimeMPrm");
    if (mimeToken(g, &p->mMAttribute) != 0)
        return r.fail();
    mimeOptLws(g, kG);
    if (!mimeChar(g, '='))
        return r.fail();
    mimeOptLws(g, kG);
    // The token form is tried first; the quoted form follows only if the arena did not refuse the
    // token's copy.
    if (mimeToken(g, &p->u.mMValueToken) == 0) {
        p->choice = MimeMPrm_mMValueToken_chosen;
        return r.ok();
    }
    if (apFatal(g) || qstr(g, &p->u.mMValueQStr) != 0)
        return r.fail();
    p->choice = MimeMPrm_mMValueQStr_chosen;
    return r.ok();
}

xui16 _xdMimeMsg_MimeMPrmList_P_1(ApGlb* g, MimeMPrmList_*** tail)
{
    return prmAppend(g, "MimeMPrmList_P_1", tail, _xdMimeMsg_MimeMPrm);
}

xui16 _xdMimeMsg_MimeContType(ApGlb* g, MimeContType* ct)
{
    MimeRule r(g, kG, "MimeContType");
    ct->bit_mask = 0;
    if (!apLit(g, "Content-Type") || !mimeHColon(g, kG) || mType(g, &ct->mMType) != 0)
        return r.fail();
    mimeOptLws(g, kG);
    if (!mimeChar(g, '/'))
        return r.fail();
    mimeOptLws(g, kG);
    if (mimeToken(g, &ct->mMSubType) != 0)
        return r.fail();
    // The head is nulled here because the loop may link nothing, and tail starts at the head so
    // the first node lands there.
    ct->mMPrmList = nullptr;
    MimeMPrmList_** tail = &ct->mMPrmList;
    // Stops at the first element that does not match or after 9998; a further parameter then makes
    // the line end check fail.
    for (xui32 n = 0; n < kRptMax && _xdMimeMsg_MimeMPrmList_P_1(g, &tail) == 0; ++n)
        ct->bit_mask |= MimeContType_mMPrmList_present;
    // The loop ends the same way for a mismatch and a refusal, so apFatal is asked before the line
    // may succeed.
    if (apFatal(g) || !mimeLineEnd(g))
        return r.fail();
    return r.ok();
}

xui16 _xdMimeMsg_MimeContEnc_P_3_1(ApGlb* g, MimeContEnc* e)
{
    MimeRule r(g, kG, "MimeContEnc_P_3_1");
    int i = wordAt(g, kEncodingWords);
    if (i < 0)
        return r.fail();
    e->choice = MimeContEnc_mBasicEncoding_chosen;
    e->u.mBasicEncoding = (MimeBasicEncoding)i;
    return r.ok();
}

xui16 _xdMimeMsg_MimeContEnc(ApGlb* g, MimeContEnc* e)
{
    MimeRule r(g, kG, "MimeContEnc");
    if (!apLit(g, "Content-Transfer-Encoding") || !mimeHColon(g, kG) || contEncP3(g, e) != 0 || !mimeLineEnd(g))
        return r.fail();
    return r.ok();
}

xui16 _xdMimeMsg_MimeContDesc(ApGlb* g, MimeContDesc* d)
{
    MimeRule r(g, kG, "MimeContDesc");
    if (!apLitCase(g, "content-description") || !mimeHColon(g, kG))
        return r.fail();
    // MimeText: 1*9998 bytes other than CR and LF.
    xuc8* s = g->mInPtr;
    // At most 9998 bytes are taken, so a longer text stops short of its CR or LF and the line end
    // check below rejects it.
    for (xui32 n = 0; n < kRptMax; ++n) {
        MimeRule u(g, kG, "MimeText_P_1");
        if (g->mInPtr >= g->mEndPtr || *g->mInPtr == '\r' || *g->mInPtr == '\n') {
            u.fail();
            break;
        }
        ++g->mInPtr;
        u.ok();
    }
    xui32 n = (xui32)(g->mInPtr - s);
    // Checked before the copy, so a line that fails here costs no arena space; s still marks the
    // start of the text.
    if (n == 0 || !mimeLineEnd(g))
        return r.fail();
    if (apCopySpan(g, &d->mText.length, reinterpret_cast<xc8**>(&d->mText.value), s, n) != 0)
        return r.fail();
    return r.ok();
}

xui16 _xdMimeMsg_MimeDispType_1(ApGlb* g, MimeDispType* t)
{
    MimeRule r(g, kG, "MimeDispType_1");
    int i = wordAt(g, kDispTypeWords);
    if (i < 0)
        return r.fail();
    t->choice = MimeDispType_mBasicDispType_chosen;
    t->u.mBasicDispType = (MimeBasicDispType)i;
    return r.ok();
}

xui16 _xdMimeMsg_MimeHandlingPrm(ApGlb* g, MimeHandlingPrm* p)
{
    MimeRule r(g, kG, "MimeHandlingPrm");
    if (!apLitCase(g, "handling"))
        return r.fail();
    mimeOptLws(g, kG);
    if (!mimeChar(g, '='))
        return r.fail();
    mimeOptLws(g, kG);
    MimeRule r3(g, kG, "MimeHandlingPrm_P_3");
    {
        MimeRule r31(g, kG, "MimeHandlingPrm_P_3_1");
        int i = wordAt(g, kHandlingWords);
        if (i >= 0) {
            p->choice = MimeHandlingPrm_mBasicHandling_chosen;
            p->u.mBasicHandling = (MimeBasicHandling)i;
            r31.ok();
            r3.ok();
            return r.ok();
        }
        r31.fail();
    }
    MimeRule r32(g, kG, "MimeHandlingPrm_P_3_2");
    if (mimeToken(g, &p->u.mOtherHandling) != 0) {
        r32.fail();
        r3.fail();
        return r.fail();
    }
    p->choice = MimeHandlingPrm_mOtherHandling_chosen;
    r32.ok();
    r3.ok();
    return r.ok();
}

xui16 _xdMimeMsg_MimeGenPrm_O_2(ApGlb* g, MimeGenPrm* p)
{
    MimeRule r(g, kG, "MimeGenPrm_O_2");
    mimeOptLws(g, kG);
    if (!mimeChar(g, '='))
        return r.fail();
    mimeOptLws(g, kG);
    // On failure the equals sign is given back too, so genPrm ends right after the name.
    if (genVal(g, &p->mGenPrmValue) != 0)
        return r.fail();
    p->bit_mask |= MimeGenPrm_mGenPrmValue_present;
    return r.ok();
}

xui16 _xdMimeMsg_MimeGenVal_1(ApGlb* g, MimeGenVal* v)
{
    MimeRule r(g, kG, "MimeGenVal_1");
    if (qstr(g, &v->u.mQStr) == 0) {
        v->choice = MimeGenVal_mQStr_chosen;
        return r.ok();
    }
    if (hostVal(g, &v->u.mHostVal) != 0)
        return r.fail();
    v->choice = MimeGenVal_mHostVal_chosen;
    return r.ok();
}

xui16 _xdMimeMsg_MimeHostVal_1(ApGlb* g, MimeHostVal* v)
{
    MimeRule r(g, kG, "MimeHostVal_1");
    if (ipv4Copy(g, &v->u.mIpv4) == 0) {
        v->choice = MimeHostVal_mIpv4_chosen;
        return r.ok();
    }
    if (apFatal(g) || ipv6(g, &v->u.mIpv6) != 0)
        return r.fail();
    v->choice = MimeHostVal_mIpv6_chosen;
    return r.ok();
}

xui16 _xdMimeMsg_MimeHexSeq(ApGlb* g)
{
    MimeRule r(g, kG, "MimeHexSeq");
    // Four digits at most: 12345 gives 1234 here, and the 5 ends the loop below because it is not
    // a colon.
    xui32 n = apScan(g->mInPtr, g->mEndPtr, _tokMimeMsg_HEXDIG, 4);
    if (n == 0)
        return r.fail();
    g->mInPtr += n;
    for (;;) {
        // ":" hex4
        MimeRule p(g, kG, "MimeHexSeq_P_2");
        // A colon with no digit after it is given back by fail, which leaves the double colon of
        // ab::1 whole for hexPart.
        if (!mimeChar(g, ':') || (n = apScan(g->mInPtr, g->mEndPtr, _tokMimeMsg_HEXDIG, 4)) == 0) {
            p.fail();
            break;
        }
        g->mInPtr += n;
        p.ok();
    }
    return r.ok();
}

xui16 _xdMimeMsg_MimeIpv6_O_3(ApGlb* g, MimeIpv6* v)
{
    MimeRule r(g, kG, "MimeIpv6_O_3");
    if (!mimeChar(g, ':') || ipv4Copy(g, &v->mIpv4) != 0)
        return r.fail();
    v->bit_mask |= MimeIpv6_mIpv4_present;
    return r.ok();
}

xui16 _xdMimeMsg_MimeDispPrmList_P_1(ApGlb* g, MimeDispPrmList_*** tail)
{
    return prmAppend(g, "MimeDispPrmList_P_1", tail, dispPrm);
}

xui16 _xdMimeMsg_MimeContDisp(ApGlb* g, MimeContDisp* d)
{
    MimeRule r(g, kG, "MimeContDisp");
    d->bit_mask = 0;
    if (!apLitCase(g, "content-disposition") || !mimeHColon(g, kG) || dispType(g, &d->mDispType) != 0)
        return r.fail();
    d->mDispPrmList = nullptr;
    MimeDispPrmList_** tail = &d->mDispPrmList;
    // Same scheme as the Content-Type parameters: the bit is set as soon as one node is linked, so
    // a set bit goes with a non-null head.
    for (xui32 n = 0; n < kRptMax && _xdMimeMsg_MimeDispPrmList_P_1(g, &tail) == 0; ++n)
        d->bit_mask |= MimeContDisp_mDispPrmList_present;
    if (apFatal(g) || !mimeLineEnd(g))
        return r.fail();
    return r.ok();
}

// This rule and the three after it only bind this grammar's names to the shared lexical functions.
xui16 _xdMimeMsg_MimeContLeng(ApGlb* g) { return mimeContLeng(g, kG, "MimeContLeng"); }

xui16 _xdMimeMsg_MimeExtHdr(ApGlb* g, MimeExtHdr* e) { return mimeExtHdr(g, kG, "MimeExtHdr", e); }

xui16 _xdMimeMsg_MimePayload_P_6(ApGlb* g) { return mimePayloadP6(g, kG); }

xui16 _xdMimeMsg_MimeLWS_O_1(ApGlb* g) { return mimeLwsO1(g, kG); }

xui16 _xdMimeMsg_MimePartHeader_B_1_1(ApGlb* g, MimePartHeader* h)
{
    static constexpr const char* kField[] = {"", "mContType", "mContEnc", "mContDesc", "mContDisp", "mContLeng"};
    return mimeKnownLine(g, kG, "MimePartHeader_B_1_1", true, &h->bit_mask, kField, &h->mContLeng,
                         [&](MimeKnown k, bool dup) -> xui16 {
                             switch (k) {
                             case MIME_K_TYPE: return mimeDecodeKept(g, &h->mContType, dup, _xdMimeMsg_MimeContType);
                             case MIME_K_ENC: return mimeDecodeKept(g, &h->mContEnc, dup, _xdMimeMsg_MimeContEnc);
                             case MIME_K_DESC: return mimeDecodeKept(g, &h->mContDesc, dup, _xdMimeMsg_MimeContDesc);
                             case MIME_K_DISP: return mimeDecodeKept(g, &h->mContDisp, dup, _xdMimeMsg_MimeContDisp);
                             // The length decoder gets no record; the address of mContLeng goes to
                             // mimeKnownLine instead.
                             case MIME_K_LENG: return _xdMimeMsg_MimeContLeng(g);
                             default: return 1;
                             }
                         });
}

xui16 _xdpMimeMsg_MimePartHeader(ApGlb* g)
{
    static constexpr const char* kExtRules[] = {"MimePartHeader_B_1_2", "MimeExtHdrList", "MimeExtHdrList_P_1"};
    MimePartHeader* h = reinterpret_cast<MimePartHeader*>(g->mDecMsg);
    // Lives outside the line lambda, so it keeps its place from one header line to the next and
    // extension headers stay in input order.
    MimeExtHdrList_** tail = &h->mExtHdrList;
    auto line = [&] {
        return mimeHeaderLine(
            g, kG, "MimePartHeader_B_1", [&] { return _xdMimeMsg_MimePartHeader_B_1_1(g, h); },
            [&] {
                return mimeExtLine(g, kG, kExtRules, &h->bit_mask, MimePartHeader_mExtHdrList_present,
                                   &h->mExtHdrList, &tail, _xdMimeMsg_MimeExtHdr);
            });
    };
    return mimeHeaderBlock(g, kG, "_xdpMimeMsg_MimePartHeader", "MimePartHeader", &h->bit_mask, line);
}

}  // namespace mimeMsg
