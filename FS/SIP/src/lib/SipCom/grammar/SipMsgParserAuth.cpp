// Digest challenges and credentials (rules 7, 8) and the authentication
// header lines, kept one raw value per line.
#include "SipMsgParserInt.h"

#include <strings.h>

namespace sipMsgParser {
namespace {

// A case-blind parameter name followed by [SWS] "=" [SWS].
template <xui32 N>
inline bool nameEq(ApGlb* g, const char (&s)[N])
{
    return sipNameEq(g, s);
}

// Octets after "MD5" and "AKAv1-MD5" that end the base value unread.
inline bool algEnd(const ApGlb* g)
{
    // Looks at the next octet without taking it, and treats the end of input as a delimiter.
    // "MD5," and a final "MD5" both pass, while "MD5-sess" and "MD5x" fail here and are left to
    // the later tests in the algorithm decoder.
    const xuc8* p = g->mInPtr;
    return p >= g->mEndPtr || *p == '\t' || *p == '\r' || *p == ' ' || *p == ',';
}

}  // namespace

// Reads an algorithm value as one of four known names or as a free token. It matches the base name
// first, then asks what follows. "MD5-sess" matches "md5", fails algEnd on "-", then matches
// "-sess" and yields kSess[0]. "AKAv1-MD5," stops at the first test with kPlain[1].
xui16 _xdSipMsgParser_FS_Alg(ApGlb* g, FS_AlgVal* a)
{
    xuc8* s = g->mInPtr;
    static constexpr FS_BasicAlg kPlain[] = {FS_BasicAlg_MD5, FS_BasicAlg_AKAv1_MD5};
    static constexpr FS_BasicAlg kSess[] = {FS_BasicAlg_MD5_sess, FS_BasicAlg_AKAv1_MD5_sess};
    // The result indexes both tables above, so entry 0 must stay the MD5 form and entry 1 the
    // AKAv1 form in kPlain and kSess alike.
    int which = apLitCase(g, "md5") ? 0 : apLitCase(g, "akav1-md5") ? 1 : -1;
    if (which >= 0) {
        // The digits and "-" are exact; apLitCase folds letters only.
        if (algEnd(g)) {
            a->choice = FS_AlgVal_mBasicAlg_chosen;
            a->u.mBasicAlg = kPlain[which];
            return 0;
        }
        if (apLitCase(g, "-sess")) {
            a->choice = FS_AlgVal_mBasicAlg_chosen;
            a->u.mBasicAlg = kSess[which];
            return 0;
        }
        // The base name has already been consumed, so go back to its start. Otherwise "MD5-foo"
        // would be stored as the token "-foo" instead of the whole value.
        g->mInPtr = s;
    }
    a->choice = FS_AlgVal_mOtherAlg_chosen;
    return sipTokenCopy(g, _tokSipMsgParser_Token_P_1, &a->u.mOtherAlg);
}

namespace {

// "auth" before a quotation mark, "," or the end; "auth-int" as a prefix;
// else a token.
xui16 qopVal(ApGlb* g, FS_QopVal* q)
{
    // Shared by the quoted list of a challenge and the single bare value of a credential, which is
    // why both a quotation mark and "," may follow "auth". "auth-int" has to be tried first:
    // matching "auth" moves the cursor four octets on, and the longer name could then no longer
    // match.
    xuc8* s = g->mInPtr;
    if (apLitCase(g, "auth-int")) {
        q->choice = FS_QopVal_mBasicQopVal_chosen;
        q->u.mBasicQopVal = FS_BasicQopVal_auth_int;
        return 0;
    }
    if (apLitCase(g, "auth") && (g->mInPtr >= g->mEndPtr || *g->mInPtr == '"' || *g->mInPtr == ',')) {
        q->choice = FS_QopVal_mBasicQopVal_chosen;
        q->u.mBasicQopVal = FS_BasicQopVal_auth;
        return 0;
    }
    // "auth" may have matched and been consumed with some other octet behind it. Going back makes
    // a value such as "auth-conf" reach the token copy in full.
    g->mInPtr = s;
    q->choice = FS_QopVal_mOtherQopVal_chosen;
    return sipTokenCopy(g, _tokSipMsgParser_Token_P_1, &q->u.mOtherQopVal);
}

}  // namespace

// Decodes a quoted, comma-separated list into linked nodes in input order. Success needs the
// closing quotation mark. Any other ending clears the list and puts the cursor back on the opening
// mark, so the caller sees either a complete list or none.
xui16 _xdSipMsgParser_FS_QopOptions(ApGlb* g, FS_QopOptions* o)
{
    xuc8* s = g->mInPtr;
    o->mQopValList = nullptr;
    if (!apAt(g, '"'))
        return 1;
    ++g->mInPtr;
    FS_QopValList_** link = &o->mQopValList;
    for (;;) {
        // apAlloc stores the new node through link, which is what chains the list: no other
        // statement here assigns the head or a previous next.
        FS_QopValList_* node = static_cast<FS_QopValList_*>(apAlloc(g, link, sizeof(FS_QopValList_)));
        // next is cleared before the value is read, so the chain is already terminated when the
        // loop stops or when no further node is added.
        if (node == nullptr || (node->next = nullptr, qopVal(g, &node->value)) != 0)
            break;
        link = &node->next;
        if (apAt(g, ',')) {
            ++g->mInPtr;
            continue;
        }
        if (apAt(g, '"')) {
            ++g->mInPtr;
            sipSWS(g);
            return 0;
        }
        break;
    }
    // Nodes read before the failure are dropped with the head. For "auth" followed by something
    // that is neither "," nor a quotation mark, the one good node is not reported.
    o->mQopValList = nullptr;
    g->mInPtr = s;
    return 1;
}

// The quotation marks are part of the literals, so a bare yes or no is refused. A refusal makes
// digResp restore the cursor and lets the list loop try the parameter as a generic one.
xui16 _xdSipMsgParser_FS_IntegrityProtected(ApGlb* g, FS_IntegrityProtected* p)
{
    if (apLit(g, "\"yes\""))
        p->mProtected = FS_Protected_yes;
    else if (apLit(g, "\"no\""))
        p->mProtected = FS_Protected_no;
    else
        return 1;
    sipSWS(g);
    return 0;
}

// Decodes one known challenge parameter and returns 0, or returns 1 with the cursor where it
// began. That restored cursor is a contract with decDigest, which then reads the same text again
// as a generic parameter. A known name with an unusable value, such as stale=maybe, takes that
// path too.
xui16 _xdSipMsgParser_FS_DigCln_1(ApGlb* g, FS_DigCln* c)
{
    xuc8* s = g->mInPtr;
    if (s >= g->mEndPtr)
        return 1;
    // Starts as failure, so an unknown first letter, a name that does not match and a value that
    // does not match all end the same way without their own branches.
    xui16 rc = 1;
    // Setting bit 0x20 folds an upper-case letter to lower case: "R" is 0x52 and becomes 0x72,
    // "r". This only picks the candidate names; nameEq still checks the whole name.
    switch (*s | 0x20) {
    case 'r':
        if (nameEq(g, "realm")) {
            c->choice = FS_DigCln_mRealm_chosen;
            rc = sipDecQuoted256(g, &c->u.mRealm);
        }
        break;
    case 'd':
        if (nameEq(g, "domain")) {
            c->choice = FS_DigCln_mDomain_chosen;
            rc = sipDecQuoted256(g, &c->u.mDomain);
        }
        break;
    case 'n':
        if (nameEq(g, "nonce")) {
            c->choice = FS_DigCln_mNonce_chosen;
            rc = sipDecQuoted256(g, &c->u.mNonce);
        }
        break;
    case 'o':
        if (nameEq(g, "opaque")) {
            c->choice = FS_DigCln_mOpaque_chosen;
            rc = sipDecQuoted256(g, &c->u.mOpaque);
        }
        break;
    case 's':
        if (nameEq(g, "stale")) {
            c->choice = FS_DigCln_mStale_chosen;
            if (apLitCase(g, "true")) {
                c->u.mStale = FS_Stale_true;
                rc = 0;
            } else if (apLitCase(g, "false")) {
                c->u.mStale = FS_Stale_false;
                rc = 0;
            }
        }
        break;
    case 'a':
        if (nameEq(g, "algorithm")) {
            c->choice = FS_DigCln_mAlg_chosen;
            rc = _xdSipMsgParser_FS_Alg(g, &c->u.mAlg);
        }
        break;
    case 'q':
        if (nameEq(g, "qop")) {
            c->choice = FS_DigCln_mQopOptions_chosen;
            rc = _xdSipMsgParser_FS_QopOptions(g, &c->u.mQopOptions);
        }
        break;
    case 'i':
        if (nameEq(g, "ik")) {
            c->choice = FS_DigCln_mIkPrm_chosen;
            rc = sipDecQuoted256(g, &c->u.mIkPrm);
        }
        break;
    case 'c':
        if (nameEq(g, "ck")) {
            c->choice = FS_DigCln_mCkPrm_chosen;
            rc = sipDecQuoted256(g, &c->u.mCkPrm);
        }
        break;
    default: break;
    }
    // By now the name, the "=" and part of the value may have been consumed. The choice field may
    // be set as well, so it means nothing unless the result is 0.
    if (rc != 0)
        g->mInPtr = s;
    return rc;
}

namespace {

// A quoted user name of any length, NUL-terminated without its quotes.
xui16 quotedUserName(ApGlb* g, xc8** field)
{
    xuc8* s = g->mInPtr;
    if (sipQuotedString(g) != 0)
        return 1;
    // The span from s covers both quotation marks, so it starts one octet later and is two
    // shorter. For "bob" in quotes the cursor has moved 5 octets and 3 are copied. The copy must
    // come before sipSWS, because skipping blanks would move the cursor and lengthen the span.
    if (apCopy(g, field, s + 1, (xui32)(g->mInPtr - s - 2)) != 0) {
        g->mInPtr = s;
        return 1;
    }
    sipSWS(g);
    return 0;
}

// Whether the eight octets of w are all lower-case hexadecimal digits.
constexpr bool lhex8(xui64 w)
{
    // Tests eight octets at once by adding a per-octet constant so that the answer lands in the
    // high bit. For lo '0' (0x30) the constant is 0x50: 0x30 gives 0x80, 0x2F gives 0x7F. For hi
    // '9' (0x39) it is 0x46: 0x39 gives 0x7F and 0x3A gives 0x80, which the complement turns
    // round.
    constexpr xui64 k1 = 0x0101010101010101ull, kHigh = k1 * 0x80;
    // Per octet below 0x80, no carry into the next: high bit set when at
    // least lo, clear when above hi.
    auto atLeast = [](xui64 h, xui64 lo) { return h + k1 * (0x80 - lo); };
    auto atMost = [](xui64 h, xui64 hi) { return ~(h + k1 * (0x7F - hi)); };
    const xui64 digit = atLeast(w, '0') & atMost(w, '9');
    const xui64 letter = atLeast(w, 'a') & atMost(w, 'f');
    // An octet of 0x80 or more can carry into its neighbour and spoil the sums, so such words are
    // rejected by the first test whatever digit and letter hold. Each octet is judged by itself,
    // so the byte order of the machine does not matter.
    return (w & kHigh) == 0 && ((digit | letter) & kHigh) == kHigh;
}

// Exactly n lower-case hexadecimal digits; eight at a time when n allows.
xui16 lhex(ApGlb* g, xui32 n, xc8** field)
{
    // The cursor moves only after both the check and the copy succeed. What follows the n digits
    // is not examined here; a caller that needs a closing quotation mark has to test for it.
    const xuc8* p = g->mInPtr;
    bool        ok = true;
    // The length test keeps the eight-octet loads inside the input. With fewer than n octets left,
    // the scan in the other branch comes up short of n and the value is refused. Both callers pass
    // a multiple of eight: 32 digits take four rounds, 8 digits take one.
    if (n % 8 == 0 && (xui64)(g->mEndPtr - p) >= n) {
        for (xui32 i = 0; ok && i < n; i += 8) {
            xui64 w;
            // memcpy is used because p can stand at any address, and reading it through an xui64
            // pointer would break alignment and aliasing rules.
            memcpy(&w, p + i, 8);
            ok = lhex8(w);
        }
    } else {
        ok = apScan(p, g->mEndPtr, _tokSipMsgParser_LHEX, n) == n;
    }
    if (!ok || apCopy(g, field, p, n) != 0)
        return 1;
    g->mInPtr += n;
    return 0;
}

// One credential parameter; inlined into the list loop, where it runs once
// per parameter of every Authorization read.
__attribute__((always_inline)) inline xui16 digResp(ApGlb* g, FS_DigResp* r)
{
    // Works like the challenge decoder above: 0 with one value filled in, or 1 with the cursor
    // restored so that decDigest can retry the text as a generic parameter.
    xuc8* s = g->mInPtr;
    if (s >= g->mEndPtr)
        return 1;
    xui16 rc = 1;
    switch (*s | 0x20) {
    case 'u':
        if (nameEq(g, "username")) {
            r->choice = FS_DigResp_mUserName_chosen;
            // A quoted name and a bare token end up in the same field without quotation marks, so
            // the form used in the input is not kept. The encoder writes either one back quoted.
            rc = apAt(g, '"') ? quotedUserName(g, &r->u.mUserName)
                               : sipTokenCopy(g, _tokSipMsgParser_TokenAt_P_1, &r->u.mUserName);
        } else if (nameEq(g, "uri")) {
            r->choice = FS_DigResp_mDigestUri_chosen;
            rc = sipDecQuoted256(g, &r->u.mDigestUri);
        }
        break;
    case 'r':
        if (nameEq(g, "realm")) {
            r->choice = FS_DigResp_mRealm_chosen;
            rc = sipDecQuoted256(g, &r->u.mRealm);
        } else if (nameEq(g, "response")) {
            r->choice = FS_DigResp_mDResp_chosen;
            xuc8* v = g->mInPtr;
            // An MD5 digest is 16 octets, hence 32 hexadecimal digits. Upper-case digits or
            // another length leave rc at 1, and the parameter is then offered to the generic rule
            // instead of filling mDResp.
            if (apLit(g, "\"") && lhex(g, 32, &r->u.mDResp) == 0 && apLit(g, "\"")) {
                sipSWS(g);
                rc = 0;
            } else {
                g->mInPtr = v;
            }
        }
        break;
    case 'n':
        if (nameEq(g, "nonce")) {
            r->choice = FS_DigResp_mNonce_chosen;
            rc = sipDecQuoted256(g, &r->u.mNonce);
        } else if (nameEq(g, "nc")) {
            r->choice = FS_DigResp_mNonceCount_chosen;
            // The nonce count is eight digits without quotation marks, unlike the response above,
            // so nothing closes the value here.
            rc = lhex(g, 8, &r->u.mNonceCount);
        }
        break;
    case 'a':
        if (nameEq(g, "algorithm")) {
            r->choice = FS_DigResp_mAlg_chosen;
            rc = _xdSipMsgParser_FS_Alg(g, &r->u.mAlg);
        } else if (nameEq(g, "auts")) {
            r->choice = FS_DigResp_mAuts_chosen;
            rc = sipDecQuoted256(g, &r->u.mAuts);
        }
        break;
    case 'c':
        if (nameEq(g, "cnonce")) {
            r->choice = FS_DigResp_mCNonce_chosen;
            rc = sipDecQuoted256(g, &r->u.mCNonce);
        }
        break;
    case 'o':
        if (nameEq(g, "opaque")) {
            r->choice = FS_DigResp_mOpaque_chosen;
            rc = sipDecQuoted256(g, &r->u.mOpaque);
        }
        break;
    case 'q':
        if (nameEq(g, "qop")) {
            r->choice = FS_DigResp_mMessageQop_chosen;
            // A credential names the one qop it uses, so this reads a single bare value and not
            // the quoted list that a challenge carries.
            rc = qopVal(g, &r->u.mMessageQop);
        }
        break;
    case 'i':
        if (nameEq(g, "integrity-protected")) {
            r->choice = FS_DigResp_mIntegrityProtected_chosen;
            rc = _xdSipMsgParser_FS_IntegrityProtected(g, &r->u.mIntegrityProtected);
        }
        break;
    default: break;
    }
    // Needed for the generic retry, which has to see the parameter name again.
    if (rc != 0)
        g->mInPtr = s;
    return rc;
}

}  // namespace

// Gives other callers an ordinary function, while the credential list below calls digResp directly
// to have it inlined.
xui16 _xdSipMsgParser_FS_DigResp_1(ApGlb* g, FS_DigResp* r) { return digResp(g, r); }

namespace {

// "Digest" LWS, a parameter, then [SWS] "," [SWS] and more parameters.
template <typename Node, typename Known>
xui16 decDigest(ApGlb* g, xui16 genericChoice, Known known)
{
    // For decoding, mDecMsg is the address of the caller's head pointer. It is cleared first, so a
    // value that fails before any parameter is read leaves an empty list.
    Node** head = reinterpret_cast<Node**>(g->mDecMsg);
    *head = nullptr;
    xuc8* s = g->mInPtr;
    // The scheme name is matched in any case, and white space must follow it. Without that,
    // "Digestrealm=..." would be read as a realm.
    if (!apLitCase(g, "digest") || _xdSipMsgParser_FS_LWS(g) != 0) {
        g->mInPtr = s;
        return 1;
    }
    // Both node types must have next, value.choice and value.u.mAuthPrm under these names, since
    // the loop is shared by challenges and credentials. The caller's functor supplies the known
    // names, and the generic rule takes what it refuses.
    Node** link = head;
    for (bool first = true;; first = false) {
        // Remembers the place before the comma, so that a parameter that cannot be read gives back
        // its separator as well.
        xuc8* p = g->mInPtr;
        // No comma after a parameter is the normal end of the list, not an error. Whether anything
        // unread may remain is for the caller to decide.
        if (!first && !sipSep(g, ','))
            return 0;
        Node* node = static_cast<Node*>(apAlloc(g, link, sizeof(Node)));
        bool ok = node != nullptr;
        if (ok) {
            node->next = nullptr;
            if (known(&node->value) != 0) {
                // After a refusal the same text is read as a generic name and value, unless
                // apFatal says that going on is pointless. In realm="a", foo=bar the first
                // parameter is known and the second arrives here. The choice is set last, over
                // whatever the known decoder had left there.
                ok = !apFatal(g) && _xdSipMsgParser_FS_AuthPrm(g, &node->value.u.mAuthPrm) == 0;
                if (ok)
                    node->value.choice = genericChoice;
            }
        }
        // apAlloc has already linked the failed node, so it must be taken off again or the list
        // would end in a half-filled entry. If node is null there is nothing to unlink.
        if (!ok) {
            if (node != nullptr)
                *link = nullptr;
            g->mInPtr = p;
            // A later parameter that fails is left for the whole-input check.
            return first || apFatal(g) ? 1 : 0;
        }
        link = &node->next;
    }
}

// ---- encoders

constexpr const char* kAlg[] = {"MD5", "MD5-sess", "AKAv1-MD5", "AKAv1-MD5-sess"};

// Writes name="value" with the octets as they stand, adding no escapes. The length is checked
// after the name has gone out, so a result of 1 can leave a partial parameter in the output. The
// bool results of the put calls are turned into the 0-for-success convention of the encoders.
xui16 encQuoted(ApGlb* g, const char* name, const FS_QStr& q)
{
    return apPutStr(g, name) && apPut(g, "=\"", 2) && q.length <= 256 && apPut(g, q.value, q.length) &&
                   apPut(g, "\"", 1)
               ? 0
               : 1;
}

// Writes the algorithm parameter without quotation marks. On failure the error text grows from the
// inner rule to the outer one, first "AlgVal ", then "Alg ".
xui16 encAlg(ApGlb* g, const FS_AlgVal* a)
{
    if (!apPutStr(g, "algorithm="))
        return apFailAs(g, "Alg ");
    bool ok;
    // The bound protects the table lookup. kAlg has to follow the numeric order of FS_BasicAlg, so
    // that index 1 gives "MD5-sess" and index 2 "AKAv1-MD5".
    if (a->choice == FS_AlgVal_mBasicAlg_chosen && a->u.mBasicAlg <= FS_BasicAlg_AKAv1_MD5_sess)
        ok = apPutStr(g, kAlg[a->u.mBasicAlg]);
    else if (a->choice == FS_AlgVal_mOtherAlg_chosen)
        ok = apPutStr(g, a->u.mOtherAlg);
    else
        ok = apErrNo(g, apErr_NOSPACE, "[AlgVal choice] ") == 0;
    if (!ok) {
        apGlbErrAppend(g, "AlgVal ");
        return apFailAs(g, "Alg ");
    }
    return 0;
}

// Writes the bare value alone. The list encoder and the credential encoder each add their own name
// and punctuation. Unlike the encoders around it, this returns true for success.
bool putQop(ApGlb* g, const FS_QopVal* q)
{
    if (q->choice == FS_QopVal_mBasicQopVal_chosen && q->u.mBasicQopVal <= FS_BasicQopVal_auth_int)
        return apPutStr(g, q->u.mBasicQopVal == FS_BasicQopVal_auth ? "auth" : "auth-int");
    if (q->choice == FS_QopVal_mOtherQopVal_chosen)
        return apPutStr(g, q->u.mOtherQopVal);
    return apErrNo(g, apErr_NOSPACE, "[QopVal choice] ") == 0;
}

// An absent list is an error, not an empty pair of quotation marks. Error names are appended from
// the innermost rule outwards, so the text shows how deep the failure was.
xui16 encQopOptions(ApGlb* g, const FS_QopOptions* o)
{
    if (!apPutStr(g, "qop=\""))
        return apFailAs(g, "QopOptions ");
    if (o->mQopValList == nullptr) {
        apGlbErrAppend(g, "[qopValList NULL] ");
        apGlbErrAppend(g, "QopValList ");
        return apFailAs(g, "QopOptions ");
    }
    for (const FS_QopValList_* n = o->mQopValList; n != nullptr; n = n->next) {
        // The comma goes before each value except the first, with no blank after it. The decoder
        // above likewise reads the next value straight after the comma.
        if (n != o->mQopValList && !apPut(g, ",", 1)) {
            apGlbErrAppend(g, "QopValList ");
            return apFailAs(g, "QopOptions ");
        }
        if (!putQop(g, &n->value)) {
            apGlbErrAppend(g, "QopVal ");
            apGlbErrAppend(g, "QopValList ");
            return apFailAs(g, "QopOptions ");
        }
    }
    return apPut(g, "\"", 1) ? 0 : apFailAs(g, "QopOptions ");
}

// Writes one challenge parameter according to its choice. A simple parameter just returns 1 on
// failure, and encDigest then adds the node name; nested rules add their own names first.
xui16 encDigCln(ApGlb* g, const FS_DigCln* c)
{
    switch (c->choice) {
    case FS_DigCln_mRealm_chosen: return encQuoted(g, "realm", c->u.mRealm);
    case FS_DigCln_mDomain_chosen: return encQuoted(g, "domain", c->u.mDomain);
    case FS_DigCln_mNonce_chosen: return encQuoted(g, "nonce", c->u.mNonce);
    case FS_DigCln_mOpaque_chosen: return encQuoted(g, "opaque", c->u.mOpaque);
    case FS_DigCln_mStale_chosen:
        // Has to come before the output: the test below writes "false" for anything that is not
        // FS_Stale_true, so an out-of-range value would otherwise be sent as a valid one.
        if (c->u.mStale > FS_Stale_false)
            return apErrNo(g, apErr_NOSPACE, "[DigCln choice] ");
        return apPutStr(g, "stale=") && apPutStr(g, c->u.mStale == FS_Stale_true ? "true" : "false") ? 0 : 1;
    case FS_DigCln_mAlg_chosen: return encAlg(g, &c->u.mAlg);
    case FS_DigCln_mQopOptions_chosen: return encQopOptions(g, &c->u.mQopOptions);
    case FS_DigCln_mIkPrm_chosen: return encQuoted(g, "ik", c->u.mIkPrm);
    case FS_DigCln_mCkPrm_chosen: return encQuoted(g, "ck", c->u.mCkPrm);
    case FS_DigCln_mAuthPrm_chosen: return sipEncAuthPrm(g, &c->u.mAuthPrm) == 0 ? 0 : apFailAs(g, "AuthPrm ");
    default: return apErrNo(g, apErr_NOSPACE, "[DigCln choice] ");
    }
}

xui16 encDigResp(ApGlb* g, const FS_DigResp* r)
{
    switch (r->choice) {
    case FS_DigResp_mUserName_chosen:
        // The blank after the closing quotation mark is part of the output, giving username="bob"
        // ,realm=... when more follows. The decoder accepts it, because white space may stand
        // before the separator.
        return apPutStr(g, "username=\"") && apPutStr(g, r->u.mUserName) && apPut(g, "\" ", 2) ? 0 : 1;
    case FS_DigResp_mRealm_chosen: return encQuoted(g, "realm", r->u.mRealm);
    case FS_DigResp_mNonce_chosen: return encQuoted(g, "nonce", r->u.mNonce);
    case FS_DigResp_mDigestUri_chosen: return encQuoted(g, "uri", r->u.mDigestUri);
    case FS_DigResp_mDResp_chosen:
        return apPutStr(g, "response=\"") && apPutStr(g, r->u.mDResp) && apPut(g, "\"", 1) ? 0 : 1;
    case FS_DigResp_mAlg_chosen: return encAlg(g, &r->u.mAlg);
    case FS_DigResp_mCNonce_chosen: return encQuoted(g, "cnonce", r->u.mCNonce);
    case FS_DigResp_mOpaque_chosen: return encQuoted(g, "opaque", r->u.mOpaque);
    case FS_DigResp_mMessageQop_chosen:
        if (!apPutStr(g, "qop="))
            return apFailAs(g, "MessageQop ");
        if (!putQop(g, &r->u.mMessageQop)) {
            apGlbErrAppend(g, "QopVal ");
            return apFailAs(g, "MessageQop ");
        }
        return 0;
    // Written without quotation marks, as the decoder expects. The stored text goes out as it is,
    // with no check that it still has eight digits.
    case FS_DigResp_mNonceCount_chosen: return apPutStr(g, "nc=") && apPutStr(g, r->u.mNonceCount) ? 0 : 1;
    case FS_DigResp_mIntegrityProtected_chosen: {
        FS_Protected p = r->u.mIntegrityProtected.mProtected;
        bool ok;
        // The range is tested before writing, since the conditional below would turn any unknown
        // value into "no".
        if (p > FS_Protected_no)
            ok = apErrNo(g, apErr_NOSPACE, "[IntegrityProtected choice] ") == 0;
        else
            ok = apPutStr(g, "integrity-protected=\"") && apPutStr(g, p == FS_Protected_yes ? "yes" : "no") &&
                 apPut(g, "\"", 1);
        return ok ? 0 : apFailAs(g, "IntegrityProtected ");
    }
    case FS_DigResp_mAuthPrm_chosen: return sipEncAuthPrm(g, &r->u.mAuthPrm) == 0 ? 0 : apFailAs(g, "AuthPrm ");
    case FS_DigResp_mAuts_chosen: return encQuoted(g, "auts", r->u.mAuts);
    default: return apErrNo(g, apErr_NOSPACE, "[DigResp choice] ");
    }
}

template <typename Node, typename Enc>
xui16 encDigest(ApGlb* g, const char* entry, const char* nullText, const char* nodeName, Enc enc)
{
    // Here mInMsg is the first node itself, whereas the decoder's mDecMsg is the address of a head
    // pointer. Mixing up the two levels would compile, because both are cast.
    const Node* list = reinterpret_cast<const Node*>(g->mInMsg);
    if (list == nullptr) {
        apGlbErrAppend(g, nullText);
        return apFailAs(g, entry);
    }
    if (!apPut(g, "Digest ", 7))
        return apFailAs(g, entry);
    // Parameters are joined by "," alone, in list order. One that fails ends the encoding at once,
    // with the node name and then the entry name added to the error text.
    for (const Node* n = list; n != nullptr; n = n->next) {
        if (n != list && !apPut(g, ",", 1))
            return apFailAs(g, entry);
        if (enc(&n->value) != 0) {
            apGlbErrAppend(g, nodeName);
            return apFailAs(g, entry);
        }
    }
    return apEncEnd(g);
}

// ---- tracers; keys and the response digest never reach a trace

bool trcMasked(ApGlb* g, xui16 n, const char* name, xui32 len)
{
    // Shows that a value is present and how long it is, without its octets. Length 32 becomes
    // ****(32): five fixed octets, two digits, then the bracket, k being 8. The longest case is 5
    // + 10 + 1 = 16 octets, which fits the buffer; no NUL is needed, as k is passed along.
    xc8 buf[20] = "****(";
    xui32 k = 5 + apFmtU32(buf + 5, len, 1);
    buf[k++] = ')';
    return apTrcLine(g, n, name, buf, k);
}

// Holds the same 256-octet limit as encQuoted, and fails before anything is traced for a longer
// string.
bool trcQStr(ApGlb* g, xui16 n, const char* name, const FS_QStr& q)
{
    return q.length <= 256 && sipTrcOctets(g, n, name, q.value, q.length);
}

// Opens two nested blocks and puts the value inside, two columns deeper at each step: called with
// n = 4, the lines stand at 4, 6 and 8. An early return on failure leaves the blocks open, so the
// trace is complete only when the result is 0.
xui16 trcAlg(ApGlb* g, const FS_AlgVal* a, xui16 n)
{
    static constexpr const char* kTrc[] = {"BasicAlg_MD5", "BasicAlg_MD5_sess", "BasicAlg_AKAv1_MD5",
                                           "BasicAlg_AKAv1_MD5_sess"};
    if (!apTrcOpen(g, n, "mAlg"))
        return 1;
    if (!apTrcOpen(g, (xui16)(n + 2), "mAlgVal"))
        return apFailAs(g, "Alg ");
    bool ok;
    // kTrc needs the same order as FS_BasicAlg, just like kAlg in the encoder. A new algorithm has
    // to be added to both tables and to this bound.
    if (a->choice == FS_AlgVal_mBasicAlg_chosen && a->u.mBasicAlg <= FS_BasicAlg_AKAv1_MD5_sess)
        ok = apTrcLine(g, (xui16)(n + 4), kTrc[a->u.mBasicAlg]);
    else if (a->choice == FS_AlgVal_mOtherAlg_chosen)
        ok = apTrcLine(g, (xui16)(n + 4), "mOtherAlg", a->u.mOtherAlg);
    else
        ok = apErrNo(g, apErr_NOSPACE, "[AlgVal choice] ") == 0;
    if (!ok) {
        apGlbErrAppend(g, "AlgVal ");
        return apFailAs(g, "Alg ");
    }
    if (!apTrcClose(g, (xui16)(n + 2)))
        return apFailAs(g, "Alg ");
    return apTrcClose(g, n) ? 0 : 1;
}

bool trcQopLine(ApGlb* g, const FS_QopVal* q, xui16 n)
{
    if (q->choice == FS_QopVal_mBasicQopVal_chosen && q->u.mBasicQopVal <= FS_BasicQopVal_auth_int)
        return apTrcLine(g, n, q->u.mBasicQopVal == FS_BasicQopVal_auth ? "BasicQopVal_auth" : "BasicQopVal_auth_int");
    if (q->choice == FS_QopVal_mOtherQopVal_chosen)
        return apTrcLine(g, n, "mOtherQopVal", q->u.mOtherQopVal);
    return apErrNo(g, apErr_NOSPACE, "[QopVal choice] ") == 0;
}

xui16 trcDigCln(ApGlb* g, const FS_DigCln* c, xui16 n)
{
    // Columns for the nested qop blocks. With n = 4, mQopOptions stands at 4, mQopValList at 6,
    // each mQopVal at 8 and its value at 10.
    const xui16 n2 = (xui16)(n + 2), n4 = (xui16)(n + 4), n6 = (xui16)(n + 6);
    switch (c->choice) {
    case FS_DigCln_mRealm_chosen: return trcQStr(g, n, "mRealm", c->u.mRealm) ? 0 : 1;
    case FS_DigCln_mDomain_chosen: return trcQStr(g, n, "mDomain", c->u.mDomain) ? 0 : 1;
    case FS_DigCln_mNonce_chosen: return trcQStr(g, n, "mNonce", c->u.mNonce) ? 0 : 1;
    case FS_DigCln_mOpaque_chosen: return trcQStr(g, n, "mOpaque", c->u.mOpaque) ? 0 : 1;
    case FS_DigCln_mStale_chosen:
        if (c->u.mStale > FS_Stale_false)
            return apErrNo(g, apErr_NOSPACE, "[DigCln choice] ");
        return apTrcLine(g, n, c->u.mStale == FS_Stale_true ? "Stale_true" : "Stale_false") ? 0 : 1;
    case FS_DigCln_mAlg_chosen: return trcAlg(g, &c->u.mAlg, n);
    case FS_DigCln_mQopOptions_chosen: {
        const FS_QopOptions& o = c->u.mQopOptions;
        if (!apTrcOpen(g, n, "mQopOptions"))
            return 1;
        // Checked after the outer block is opened, so a missing list still shows in the trace
        // where it was met.
        if (o.mQopValList == nullptr) {
            apGlbErrAppend(g, "[qopValList NULL] ");
            apGlbErrAppend(g, "QopValList ");
            return apFailAs(g, "QopOptions ");
        }
        if (!apTrcOpen(g, n2, "mQopValList"))
            return apFailAs(g, "QopOptions ");
        for (const FS_QopValList_* q = o.mQopValList; q != nullptr; q = q->next) {
            if (!apTrcOpen(g, n4, "mQopVal")) {
                apGlbErrAppend(g, "QopValList ");
                return apFailAs(g, "QopOptions ");
            }
            if (!trcQopLine(g, &q->value, n6)) {
                apGlbErrAppend(g, "QopVal ");
                apGlbErrAppend(g, "QopValList ");
                return apFailAs(g, "QopOptions ");
            }
            if (!apTrcClose(g, n4)) {
                apGlbErrAppend(g, "QopValList ");
                return apFailAs(g, "QopOptions ");
            }
        }
        if (!apTrcClose(g, n2))
            return apFailAs(g, "QopOptions ");
        return apTrcClose(g, n) ? 0 : 1;
    }
    case FS_DigCln_mIkPrm_chosen: return trcMasked(g, n, "mIkPrm", c->u.mIkPrm.length) ? 0 : 1;
    case FS_DigCln_mCkPrm_chosen: return trcMasked(g, n, "mCkPrm", c->u.mCkPrm.length) ? 0 : 1;
    case FS_DigCln_mAuthPrm_chosen:
        return apTrcOpen(g, n, "mAuthPrm") && _xtSipMsgParser_FS_AuthPrm(g, &c->u.mAuthPrm, n2) == 0 &&
                       apTrcClose(g, n)
                   ? 0
                   : 1;
    default: return apErrNo(g, apErr_NOSPACE, "[DigCln choice] ");
    }
}

xui16 trcDigResp(ApGlb* g, const FS_DigResp* r, xui16 n)
{
    const xui16 n2 = (xui16)(n + 2), n4 = (xui16)(n + 4);
    switch (r->choice) {
    case FS_DigResp_mUserName_chosen: return apTrcLine(g, n, "mUserName", r->u.mUserName) ? 0 : 1;
    case FS_DigResp_mRealm_chosen: return trcQStr(g, n, "mRealm", r->u.mRealm) ? 0 : 1;
    case FS_DigResp_mNonce_chosen: return trcQStr(g, n, "mNonce", r->u.mNonce) ? 0 : 1;
    case FS_DigResp_mDigestUri_chosen: return trcQStr(g, n, "mDigestUri", r->u.mDigestUri) ? 0 : 1;
    // A fixed mask with no length, unlike trcMasked: the decoder accepts exactly 32 digits here,
    // so a length would add nothing.
    case FS_DigResp_mDResp_chosen: return apTrcLine(g, n, "mDResp", "****") ? 0 : 1;
    case FS_DigResp_mAlg_chosen: return trcAlg(g, &r->u.mAlg, n);
    case FS_DigResp_mCNonce_chosen: return trcQStr(g, n, "mCNonce", r->u.mCNonce) ? 0 : 1;
    case FS_DigResp_mOpaque_chosen: return trcQStr(g, n, "mOpaque", r->u.mOpaque) ? 0 : 1;
    case FS_DigResp_mMessageQop_chosen:
        if (!apTrcOpen(g, n, "mMessageQop"))
            return 1;
        if (!apTrcOpen(g, n2, "mQopVal"))
            return apFailAs(g, "MessageQop ");
        if (!trcQopLine(g, &r->u.mMessageQop, n4)) {
            apGlbErrAppend(g, "QopVal ");
            return apFailAs(g, "MessageQop ");
        }
        if (!apTrcClose(g, n2))
            return apFailAs(g, "MessageQop ");
        return apTrcClose(g, n) ? 0 : 1;
    case FS_DigResp_mNonceCount_chosen: return apTrcLine(g, n, "mNonceCount", r->u.mNonceCount) ? 0 : 1;
    case FS_DigResp_mIntegrityProtected_chosen: {
        FS_Protected p = r->u.mIntegrityProtected.mProtected;
        if (!apTrcOpen(g, n, "mIntegrityProtected"))
            return 1;
        // apErrNo yields the failure code that other branches return directly, so comparing it
        // with 0 gives false here and leads to the error return below.
        bool ok = p > FS_Protected_no ? apErrNo(g, apErr_NOSPACE, "[IntegrityProtected choice] ") == 0
                                      : apTrcLine(g, n2, p == FS_Protected_yes ? "Protected_yes" : "Protected_no");
        if (!ok)
            return apFailAs(g, "IntegrityProtected ");
        return apTrcClose(g, n) ? 0 : 1;
    }
    case FS_DigResp_mAuthPrm_chosen:
        return apTrcOpen(g, n, "mAuthPrm") && _xtSipMsgParser_FS_AuthPrm(g, &r->u.mAuthPrm, n2) == 0 &&
                       apTrcClose(g, n)
                   ? 0
                   : 1;
    case FS_DigResp_mAuts_chosen: return trcQStr(g, n, "mAuts", r->u.mAuts) ? 0 : 1;
    default: return apErrNo(g, apErr_NOSPACE, "[DigResp choice] ");
    }
}

template <typename Node, typename Trc>
xui16 trcDigest(ApGlb* g, const char* rule, const char* entry, const char* nullText, const char* block,
                const char* nodeName, Trc trc)
{
    // Reads the first node from mInMsg, as the encoder does. The entry is opened before the null
    // test, so even a missing list leaves its heading in the trace.
    const Node* list = reinterpret_cast<const Node*>(g->mInMsg);
    if (apTrcEntryOpen(g, "pointer", rule) != 0)
        return 1;
    if (list == nullptr) {
        apGlbErrAppend(g, nullText);
        return apFailAs(g, entry);
    }
    // One block per parameter at column 2, its content starting at column 4. Note the two
    // conventions: trc returns 0 for success, while apTrcOpen and apTrcClose return true.
    for (const Node* n = list; n != nullptr; n = n->next) {
        if (!apTrcOpen(g, 2, block))
            return apFailAs(g, entry);
        if (trc(&n->value, 4) != 0) {
            apGlbErrAppend(g, nodeName);
            return apFailAs(g, entry);
        }
        if (!apTrcClose(g, 2))
            return apFailAs(g, entry);
    }
    return apTrcEntryClose(g);
}

}  // namespace

// The three entry points for a challenge bind the shared list walkers to its node type and
// parameter functions. The choice passed here is the one a node receives when the generic rule
// reads it.
xui16 _xdpSipMsgParser_FS_DigestChallenge(ApGlb* g)
{
    return decDigest<FS_DigestChallenge_>(g, FS_DigCln_mAuthPrm_chosen,
                                          [g](FS_DigCln* c) { return _xdSipMsgParser_FS_DigCln_1(g, c); });
}

xui16 _xepSipMsgParser_FS_DigestChallenge(ApGlb* g)
{
    return encDigest<FS_DigestChallenge_>(g, "DigestChallenge ", "[digestChallenge NULL] ", "DigCln ",
                                          [g](const FS_DigCln* c) { return encDigCln(g, c); });
}

xui16 _xtpSipMsgParser_FS_DigestChallenge(ApGlb* g)
{
    return trcDigest<FS_DigestChallenge_>(g, "DigestChallenge", "DigestChallenge ", "[digestChallenge NULL] ",
                                          "mDigCln", "DigCln ",
                                          [g](const FS_DigCln* c, xui16 n) { return trcDigCln(g, c, n); });
}

// Same arrangement for credentials. Calling digResp in the lambda, not the exported wrapper, is
// what lets its body be inlined into the loop.
xui16 _xdpSipMsgParser_FS_DigestCredential(ApGlb* g)
{
    return decDigest<FS_DigestCredential_>(g, FS_DigResp_mAuthPrm_chosen,
                                           [g](FS_DigResp* r) { return digResp(g, r); });
}

xui16 _xepSipMsgParser_FS_DigestCredential(ApGlb* g)
{
    return encDigest<FS_DigestCredential_>(g, "DigestCredential ", "[digestCredential NULL] ", "DigResp ",
                                           [g](const FS_DigResp* r) { return encDigResp(g, r); });
}

xui16 _xtpSipMsgParser_FS_DigestCredential(ApGlb* g)
{
    return trcDigest<FS_DigestCredential_>(g, "DigestCredential", "DigestCredential ", "[digestCredential NULL] ",
                                           "mDigResp", "DigResp ",
                                           [g](const FS_DigResp* r, xui16 n) { return trcDigResp(g, r, n); });
}

// ---------------------------------------------------------------------------
// Header lines: one raw node per line, whatever the value holds.

namespace {

// Stands in for four list node types, which are cast to it so that one decoder and one encoder can
// serve them all. next must come first and the payload second in each of them.
struct RawNode {
    RawNode*   next;
    FS_Payload value;
};
// Compares sizes only. A change in the order of the fields would pass unnoticed, so the layouts
// have to be kept alike by hand.
static_assert(sizeof(RawNode) == sizeof(FS_WwwAuthenticateList_) &&
              sizeof(RawNode) == sizeof(FS_ProxyAuthenticateList_) &&
              sizeof(RawNode) == sizeof(FS_AuthorizationList_) &&
              sizeof(RawNode) == sizeof(FS_ProxyAuthorizationList_));

// Reads one whole header line and appends its value, undecoded, to the list. cur may be null for
// an empty list or any node already in it; head is used only when cur is null. On failure the
// cursor returns to the start of the line and the existing nodes stay as they were.
xui16 authLine(ApGlb* g, RawNode* cur, RawNode** head, const char* name, xui32 len)
{
    xuc8* s = g->mInPtr;
    if (!sipLineName(g, name, len, 0))
        return 1;
    xuc8* v = g->mInPtr;
    if (sipRawValue(g, false) != 0) {
        g->mInPtr = s;
        return 1;
    }
    // The end of the value is taken before sipEol moves past the line end, so the line break is
    // not part of the stored span.
    xuc8* e = g->mInPtr;
    if (!sipEol(g)) {
        g->mInPtr = s;
        return 1;
    }
    RawNode** link = head;
    if (cur != nullptr) {
        // Goes on to the last node, so repeated header lines keep their input order even if cur is
        // not the tail.
        while (cur->next != nullptr)
            cur = cur->next;
        link = &cur->next;
    }
    RawNode* node = static_cast<RawNode*>(apAlloc(g, link, sizeof(RawNode)));
    // If the copy fails, the node is already linked, and clearing *link removes it. Its next field
    // is set only after success, so a failed node must not stay reachable.
    if (node == nullptr || apCopySpan(g, &node->value.length, &node->value.value, v, (xui32)(e - v)) != 0) {
        *link = nullptr;
        g->mInPtr = s;
        return 1;
    }
    node->next = nullptr;
    return 0;
}

}  // namespace

// The four line decoders differ only in the name they pass. The number is the length of the
// literal without its NUL, 16 here, and must change together with it.
xui16 _xdSipMsgParser_FS_WwwAuthenticateList_P_1(ApGlb* g, FS_WwwAuthenticateList_* cur,
                                                 FS_WwwAuthenticateList_** head)
{
    return authLine(g, reinterpret_cast<RawNode*>(cur), reinterpret_cast<RawNode**>(head), "www-authenticate", 16);
}

xui16 _xdSipMsgParser_FS_ProxyAuthenticateList_P_1(ApGlb* g, FS_ProxyAuthenticateList_* cur,
                                                   FS_ProxyAuthenticateList_** head)
{
    return authLine(g, reinterpret_cast<RawNode*>(cur), reinterpret_cast<RawNode**>(head), "proxy-authenticate", 18);
}

xui16 _xdSipMsgParser_FS_AuthorizationList_P_1(ApGlb* g, FS_AuthorizationList_* cur, FS_AuthorizationList_** head)
{
    return authLine(g, reinterpret_cast<RawNode*>(cur), reinterpret_cast<RawNode**>(head), "authorization", 13);
}

xui16 _xdSipMsgParser_FS_ProxyAuthorizationList_P_1(ApGlb* g, FS_ProxyAuthorizationList_* cur,
                                                    FS_ProxyAuthorizationList_** head)
{
    return authLine(g, reinterpret_cast<RawNode*>(cur), reinterpret_cast<RawNode**>(head), "proxy-authorization",
                    19);
}

// Writes one complete header line per node, with the raw value unchanged. The untyped pointer lets
// any of the four list types be passed, relying on their sharing the RawNode layout. An empty list
// is an error, so callers must leave out an absent header themselves.
xui16 sipEncAuthLines(ApGlb* g, const void* first, const char* name, const char* nullText)
{
    const RawNode* list = static_cast<const RawNode*>(first);
    if (list == nullptr) {
        apGlbErrAppend(g, nullText);
        return 1;
    }
    for (const RawNode* n = list; n != nullptr; n = n->next)
        if (!apPutStr(g, name) || !apPut(g, ": ", 2) || !apPut(g, n->value.value, n->value.length) ||
            !apPut(g, "\r\n", 2))
            return 1;
    return 0;
}

xui16 _xeSipMsgParser_FS_WwwAuthenticateList(ApGlb* g, const FS_WwwAuthenticateList_* first)
{
    return sipEncAuthLines(g, first, "WWW-Authenticate", "[wwwAuthenticateList NULL] ");
}

}  // namespace sipMsgParser

// Finds the user name and realm in a Digest value without building a parameter list. The spans
// point into value, carry no NUL and last only as long as that text. True means the whole text was
// well formed, not that either name was present. After false, a span may already be filled from an
// earlier parameter.
bool sipDigestNames(const xc8* value, xui32 len, SipTextSpan* pUser, SipTextSpan* pRealm)
{
    using namespace sipMsgParser;
    *pUser = SipTextSpan{};
    *pRealm = SipTextSpan{};
    const xuc8* p = reinterpret_cast<const xuc8*>(value);
    const xuc8* end = p + len;
    // The length test comes first so that strncasecmp does not read past a shorter value.
    if (len < 6 || strncasecmp(value, "digest", 6) != 0)
        return false;
    const xuc8* q = sipLwsEnd(p + 6, end);
    // No white space after the scheme name means it was only the beginning of a longer word.
    if (q == p + 6)
        return false;
    for (p = q;;) {
        const xc8*  name = reinterpret_cast<const xc8*>(p);
        const xui32 n = apScan(p, end, _tokSipMsgParser_Token_P_1);
        p = sipSwsEnd(p + n, end);
        // An empty name also catches a trailing comma: after "a=b," nothing is left, n is 0 and
        // the result is false. The end test must precede the look at *p.
        if (n == 0 || p >= end || *p != '=')
            return false;
        p = sipSwsEnd(p + 1, end);
        // Comparing n first keeps strncasecmp within the name and stops a longer name that merely
        // begins with "username" from matching.
        const bool  user = n == 8 && strncasecmp(name, "username", 8) == 0;
        SipTextSpan v{reinterpret_cast<const xc8*>(p), 0, p < end && *p == '"'};
        if (v.mQuoted) {
            // c must be the closing quotation mark; reaching the end instead means the string was
            // never closed. For "bob" in quotes c is p + 4, so the length is 4 - 1 = 3, and mText
            // steps over the opening mark.
            const xuc8* c = sipQuotedScan(p + 1, end);
            if (c >= end || *c != '"')
                return false;
            v.mText++;
            v.mLen = (xui32)(c - p - 1);
            p = c + 1;
        } else {
            // A bare user name is scanned with its own token set, the same one digResp uses for
            // it. An empty bare value is refused, whereas an empty quoted one is accepted.
            v.mLen = apScan(p, end, user ? _tokSipMsgParser_TokenAt_P_1 : _tokSipMsgParser_Token_P_1);
            if (v.mLen == 0)
                return false;
            p += v.mLen;
        }
        // The first occurrence wins and later duplicates are still checked for syntax but not
        // kept. The test is on mText, not mLen, so username="" counts as found with length 0,
        // while an absent name leaves mText null.
        SipTextSpan* keep = user ? pUser : n == 5 && strncasecmp(name, "realm", 5) == 0 ? pRealm : nullptr;
        if (keep != nullptr && keep->mText == nullptr)
            *keep = v;
        p = sipSwsEnd(p, end);
        // The text may end only here, after a complete parameter; anything else that follows has
        // to be a comma and another parameter.
        if (p >= end)
            return true;
        if (*p != ',')
            return false;
        p = sipSwsEnd(p + 1, end);
    }
}
