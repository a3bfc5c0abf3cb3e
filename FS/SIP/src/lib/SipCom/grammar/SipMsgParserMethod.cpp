// Method names: base methods in upper case, any other token an extension.
#include "SipMsgParserInt.h"

namespace sipMsgParser {
namespace {

struct BaseMethod {
    const char* text;
    // This must equal the length of text, since both the matching and the encoder use it in place
    // of a terminator.
    xui32       len;
    const char* trace;
};

// Indexed by FS_BaseMethod.
constexpr BaseMethod kBase[] = {
    {"NONE", 4, "BM_NONE"},       {"INVITE", 6, "BM_INVITE"},     {"ACK", 3, "BM_ACK"},
    {"OPTIONS", 7, "BM_OPTIONS"}, {"BYE", 3, "BM_BYE"},           {"CANCEL", 6, "BM_CANCEL"},
    {"REGISTER", 8, "BM_REGISTER"}, {"PRACK", 5, "BM_PRACK"},     {"INFO", 4, "BM_INFO"},
    {"COMET", 5, "BM_COMET"},     {"REFER", 5, "BM_REFER"},       {"SUBSCRIBE", 9, "BM_SUBSCRIBE"},
    {"NOTIFY", 6, "BM_NOTIFY"},   {"MESSAGE", 7, "BM_MESSAGE"},   {"UPDATE", 6, "BM_UPDATE"},
    {"DO", 2, "BM_DO"},           {"PUBLISH", 7, "BM_PUBLISH"},   {"PING", 4, "BM_PING"},
};
// The count also serves as the first invalid index, both for the range checks and for the "no
// candidate" mark.
constexpr xui32 kBaseNum = sizeof(kBase) / sizeof(kBase[0]);

// Candidates by first letter; no base text begins another, so at most one
// matches.
bool matchBase(ApGlb* g, FS_BaseMethod m)
{
    const BaseMethod& b = kBase[m];
    const xuc8* p = g->mInPtr;
    // The remaining length is tested first, so memcmp stays inside the input. The comparison is
    // exact: "invite" does not match and ends up as an extension method.
    if ((xui32)(g->mEndPtr - p) < b.len || memcmp(p, b.text, b.len) != 0)
        return false;
    // A longer token ("INFORM", "DOIT") is an extension method.
    return sipTokenEnds(g, p + b.len);
}

}  // namespace

xui16 _xdSipMsgParser_FS_Method_1(ApGlb* g, FS_Method* m)
{
    if (g->mInPtr >= g->mEndPtr)
        return 1;
    // This cannot be FS_BM_NONE, which is a real entry with the text "NONE" and a candidate for
    // the letter N.
    static constexpr FS_BaseMethod kNone = (FS_BaseMethod)kBaseNum;
    FS_BaseMethod a = kNone, b = kNone, c = kNone;
    // A new base method needs its row in kBase and also a candidate here; without the latter it
    // would be decoded as an extension.
    switch (*g->mInPtr) {
    case 'A': a = FS_BM_ACK; break;
    case 'B': a = FS_BM_BYE; break;
    case 'C': a = FS_BM_CANCEL; b = FS_BM_COMET; break;
    case 'D': a = FS_BM_DO; break;
    case 'I': a = FS_BM_INVITE; b = FS_BM_INFO; break;
    case 'M': a = FS_BM_MESSAGE; break;
    case 'N': a = FS_BM_NOTIFY; b = FS_BM_NONE; break;
    case 'O': a = FS_BM_OPTIONS; break;
    case 'P': a = FS_BM_PRACK; b = FS_BM_PUBLISH; c = FS_BM_PING; break;
    case 'R': a = FS_BM_REGISTER; b = FS_BM_REFER; break;
    case 'S': a = FS_BM_SUBSCRIBE; break;
    case 'U': a = FS_BM_UPDATE; break;
    default: return 1;
    }
    // For "COMET" the first candidate, CANCEL, fails and the second matches, so the cursor moves
    // on by 5.
    for (FS_BaseMethod cand : {a, b, c}) {
        if (cand != kNone && matchBase(g, cand)) {
            m->choice = FS_Method_mBaseMethod_chosen;
            m->u.mBaseMethod = cand;
            g->mInPtr += kBase[cand].len;
            return 0;
        }
    }
    return 1;
}

xui16 sipDecMethod(ApGlb* g, FS_Method* m)
{
    // A mismatch leaves the cursor in place, so the token scan starts at the same byte. "INFORM"
    // fails as INFO because the token goes on, and is then stored as an extension of 6 bytes.
    if (_xdSipMsgParser_FS_Method_1(g, m) == 0)
        return 0;
    xui32 n = apScan(g->mInPtr, g->mEndPtr, _tokSipMsgParser_Token_P_1, SIP_RPT_MAX);
    if (n == 0)
        return 1;
    m->choice = FS_Method_mExtMethod_chosen;
    if (apCopy(g, &m->u.mExtMethod, g->mInPtr, n) != 0)
        return 1;
    // The cursor moves only once the copy has succeeded.
    g->mInPtr += n;
    return 0;
}

xui16 _xeSipMsgParser_FS_Method(ApGlb* g, const FS_Method* m)
{
    // The range check guards the table index. A base method outside the table matches neither
    // branch and is reported as a bad choice.
    if (m->choice == FS_Method_mBaseMethod_chosen && m->u.mBaseMethod < kBaseNum) {
        const BaseMethod& b = kBase[m->u.mBaseMethod];
        return apPut(g, b.text, b.len) ? 0 : 1;
    }
    if (m->choice == FS_Method_mExtMethod_chosen)
        return apPutStr(g, m->u.mExtMethod) ? 0 : 1;
    return apErrNo(g, apErr_NOSPACE, "[Method choice] ");
}

xui16 _xtSipMsgParser_FS_Method(ApGlb* g, const FS_Method* m, xui16 indent)
{
    // A base method is traced by its enumerator name alone, an extension with its text.
    if (m->choice == FS_Method_mBaseMethod_chosen && m->u.mBaseMethod < kBaseNum)
        return apTrcLine(g, indent, kBase[m->u.mBaseMethod].trace) ? 0 : 1;
    if (m->choice == FS_Method_mExtMethod_chosen)
        return apTrcLine(g, indent, "mExtMethod", m->u.mExtMethod) ? 0 : 1;
    return apErrNo(g, apErr_NOSPACE, "[Method choice] ");
}

}  // namespace sipMsgParser
