// Start line, CSeq and RAck (rules 9, 10, 12) and Date (rule 15).
#include "SipMsgParserInt.h"

namespace sipMsgParser {
namespace {

// Reason-phrase octets (escapes apart).
constexpr Cls kPhrase = apMkCls([](unsigned c) {
    // The gaps in the ranges are what is refused: among them the double quote, "#", "<", ">", the
    // brackets and 0x7F. "%" (0x25) falls in the gap between 0x24 and 0x26, so a bare one is no
    // phrase octet. Everything from 0x80 up passes, which lets UTF-8 text through.
    return c == 0x09 || c == 0x20 || c == 0x21 || c == 0x24 || (c >= 0x26 && c <= 0x3B) || c == 0x3D ||
           (c >= 0x3F && c <= 0x5A) || c == 0x5F || (c >= 0x61 && c <= 0x7A) || c == 0x7E || c >= 0x80;
});

// "SIP" in any case, "/", digits, ".", digits, copied as written.
xui16 sipVersion(ApGlb* g, xc8** field)
{
    // The start is kept for two uses: the copy begins here, so "SIP" keeps the case it came in,
    // and a failure puts the cursor back here.
    xuc8* s = g->mInPtr;
    if (!apLitCase(g, "sip/"))
        return 1;
    xui32 a = apScan(g->mInPtr, g->mEndPtr, _tokSipMsgParser_DIGIT);
    const xuc8* dot = g->mInPtr + a;
    // b stays 0 when the major digits or the dot are missing, so the one test of b below covers
    // every malformed version. The bound is tested before *dot because the digits may run up to
    // the end.
    xui32 b = (a != 0 && dot < g->mEndPtr && *dot == '.') ? apScan(dot + 1, g->mEndPtr, _tokSipMsgParser_DIGIT) : 0;
    // For "SIP/2.0", a is 1, dot is at offset 5 and b is 1, so 5 + 1 + 1 = 7 octets are copied.
    if (b == 0 || apCopy(g, field, s, (xui32)(dot + 1 + b - s)) != 0) {
        g->mInPtr = s;
        return 1;
    }
    g->mInPtr = const_cast<xuc8*>(dot) + 1 + b;
    return 0;
}

// Takes exactly one SP, and leaves the cursor alone when there is none. A tab or a fold does not
// count, unlike with _xdSipMsgParser_FS_LWS.
inline bool sp(ApGlb* g)
{
    if (!apAt(g, ' '))
        return false;
    ++g->mInPtr;
    return true;
}

xui16 statusLine(ApGlb* g, FS_StatusLine* l)
{
    // Cleared before anything is read, so the reason bit ends up set only if a phrase was really
    // copied.
    l->bit_mask = 0;
    xui32 code = 0;
    // The second SP is required even when no phrase follows: "SIP/2.0 200 " is accepted, "SIP/2.0
    // 200" is not. The cursor is not put back on failure; the caller rewinds it.
    if (sipVersion(g, &l->mSipVersion) != 0 || !sp(g) || apNumFixed(g, 3, &code) != 0 || !sp(g))
        return 1;
    l->mStatusCode = (xui16)code;
    xuc8* p = g->mInPtr;
    // An empty phrase is valid. It leaves the bit clear and mReasonPhrase unset, so the encoder
    // and the tracer test the bit before they touch the field.
    xui32 n = sipScanElems(g, p, kPhrase, SIP_RPT_MAX_CHAR);
    if (n != 0) {
        if (apCopy(g, &l->mReasonPhrase, p, n) != 0)
            return 1;
        l->bit_mask |= FS_StatusLine_mReasonPhrase_present;
        g->mInPtr = p + n;
    }
    return 0;
}

xui16 reqLine(ApGlb* g, FS_ReqLine* l)
{
    if (sipDecMethod(g, &l->mMethod) != 0 || !sp(g))
        return 1;
    // Kept because the first attempt at the address may move the cursor, and the second has to
    // start from the same octet.
    xuc8* uri = g->mInPtr;
    // Once the address and its SP are accepted, the result of the version is final; a bad version
    // does not lead to the second attempt.
    if (sipDecAddrSpec(g, &l->mAddrSpec) == 0 && sp(g))
        return sipVersion(g, &l->mSipVersion);
    // A fatal error is passed on at once, since reading the address again is meant for a mismatch
    // in the syntax only.
    if (apFatal(g))
        return 1;
    // An absolute URI's authority may hold blanks, so it ran on into the
    // version; the Request-URI itself ends at the next SP.
    xuc8* end = g->mEndPtr;
    void* blank = memchr(uri, ' ', (size_t)(end - uri));
    if (blank == nullptr)
        return 1;
    g->mInPtr = uri;
    g->mEndPtr = static_cast<xuc8*>(blank);
    xui16 rc = sipDecAddrSpec(g, &l->mAddrSpec);
    // The real end is restored before rc is looked at, so both outcomes leave the shared state
    // whole. The SP and the version lie beyond the shortened end and could not be read otherwise.
    // As the range held no blank, sp() succeeds only if the address used all of it.
    g->mEndPtr = end;
    if (rc != 0 || !sp(g))
        return 1;
    return sipVersion(g, &l->mSipVersion);
}

// On failure each level appends its name to the error text, innermost first, for example "Method
// ", then "ReqLine ", and "StartLineValue " from the caller.
xui16 encStartLine(ApGlb* g, const FS_StartLineValue* v)
{
    if (v->choice == FS_StartLineValue_mStatusLine_chosen) {
        const FS_StatusLine& l = v->u.mStatusLine;
        // The SP after the code is written with or without a phrase, because statusLine() insists
        // on it when reading. The width of 3 matches the three digits it reads.
        if (!apPutStr(g, l.mSipVersion) || !apPut(g, " ", 1) || !apNumRoom(g) ||
            !apPutU32(g, l.mStatusCode, 3) || !apPut(g, " ", 1) ||
            ((l.bit_mask & FS_StatusLine_mReasonPhrase_present) && !apPutStr(g, l.mReasonPhrase)))
            return apFailAs(g, "StatusLine ");
        return 0;
    }
    // The choice comes from the caller's structure, so a value that names neither member is
    // reported before the union is read.
    if (v->choice != FS_StartLineValue_mReqLine_chosen)
        return apErrNo(g, apErr_NOSPACE, "[StartLineValue choice] ");
    const FS_ReqLine& l = v->u.mReqLine;
    if (_xeSipMsgParser_FS_Method(g, &l.mMethod) != 0) {
        apGlbErrAppend(g, "Method ");
        return apFailAs(g, "ReqLine ");
    }
    if (!apPut(g, " ", 1))
        return apFailAs(g, "ReqLine ");
    if (sipEncAddrSpec(g, &l.mAddrSpec) != 0) {
        apGlbErrAppend(g, "AddrSpec ");
        return apFailAs(g, "ReqLine ");
    }
    if (!apPut(g, " ", 1) || !apPutStr(g, l.mSipVersion))
        return apFailAs(g, "ReqLine ");
    return 0;
}

// Follows the same two branches as encStartLine(). Blocks open at indent 2, their fields stand at
// 4 and the parts of the method and address at 6; every block opened has to be closed at the same
// indent.
xui16 trcStartLine(ApGlb* g, const FS_StartLineValue* v)
{
    if (v->choice == FS_StartLineValue_mStatusLine_chosen) {
        const FS_StatusLine& l = v->u.mStatusLine;
        if (!apTrcOpen(g, 2, "mStatusLine"))
            return 1;
        if (!apTrcLine(g, 4, "mSipVersion", l.mSipVersion) || !apTrcNum(g, 4, "mStatusCode", l.mStatusCode, 3) ||
            ((l.bit_mask & FS_StatusLine_mReasonPhrase_present) && !apTrcLine(g, 4, "mReasonPhrase", l.mReasonPhrase)))
            return apFailAs(g, "StatusLine ");
        return apTrcClose(g, 2) ? 0 : 1;
    }
    if (v->choice != FS_StartLineValue_mReqLine_chosen)
        return apErrNo(g, apErr_NOSPACE, "[StartLineValue choice] ");
    const FS_ReqLine& l = v->u.mReqLine;
    if (!apTrcOpen(g, 2, "mReqLine"))
        return 1;
    if (!apTrcOpen(g, 4, "mMethod"))
        return apFailAs(g, "ReqLine ");
    if (_xtSipMsgParser_FS_Method(g, &l.mMethod, 6) != 0) {
        apGlbErrAppend(g, "Method ");
        return apFailAs(g, "ReqLine ");
    }
    if (!apTrcClose(g, 4) || !apTrcOpen(g, 4, "mAddrSpec") || _xtSipMsgParser_FS_AddrSpec(g, &l.mAddrSpec, 6) != 0 ||
        !apTrcClose(g, 4) || !apTrcLine(g, 4, "mSipVersion", l.mSipVersion))
        return apFailAs(g, "ReqLine ");
    return apTrcClose(g, 2) ? 0 : 1;
}

// The method block of CSeq and RAck at indent 2.
xui16 trcMethodBlock(ApGlb* g, const FS_Method* m)
{
    // A failure to open or close the block adds no name here, while one inside the method adds
    // "Method "; the callers then append the name of their own value.
    if (!apTrcOpen(g, 2, "mMethod"))
        return 1;
    if (_xtSipMsgParser_FS_Method(g, m, 4) != 0)
        return apFailAs(g, "Method ");
    return apTrcClose(g, 2) ? 0 : 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Rule 9.

xui16 _xdpSipMsgParser_FS_StartLineValue(ApGlb* g)
{
    FS_StartLineValue* v = reinterpret_cast<FS_StartLineValue*>(g->mDecMsg);
    xuc8* s = g->mInPtr;
    // The status line is tried first, as its fixed "SIP/" start soon rules out a request. The
    // choice is set before each attempt to match the union member being filled. After a failure of
    // both, the structure may be partly written, so its content counts only when 0 is returned.
    v->choice = FS_StartLineValue_mStatusLine_chosen;
    if (statusLine(g, &v->u.mStatusLine) == 0)
        return 0;
    g->mInPtr = s;
    v->choice = FS_StartLineValue_mReqLine_chosen;
    if (reqLine(g, &v->u.mReqLine) == 0)
        return 0;
    g->mInPtr = s;
    return 1;
}

xui16 _xepSipMsgParser_FS_StartLineValue(ApGlb* g)
{
    if (encStartLine(g, reinterpret_cast<const FS_StartLineValue*>(g->mInMsg)) != 0)
        return apFailAs(g, "StartLineValue ");
    return apEncEnd(g);
}

xui16 _xtpSipMsgParser_FS_StartLineValue(ApGlb* g)
{
    if (apTrcEntryOpen(g, "value", "StartLineValue") != 0)
        return 1;
    if (trcStartLine(g, reinterpret_cast<const FS_StartLineValue*>(g->mInMsg)) != 0)
        return apFailAs(g, "StartLineValue ");
    return apTrcEntryClose(g);
}

// ---------------------------------------------------------------------------
// Rules 10 and 12.

xui16 _xdpSipMsgParser_FS_CSeqValue(ApGlb* g)
{
    FS_CSeqValue* v = reinterpret_cast<FS_CSeqValue*>(g->mDecMsg);
    xuc8* s = g->mInPtr;
    // The gap may be any LWS, including a fold, but at least one blank is needed. "7 INVITE" gives
    // mNumber 7 and the method INVITE. The encoder writes a single SP, so a fold does not survive
    // decoding and encoding again.
    if (apNumU32(g, &v->mNumber) != 0 || _xdSipMsgParser_FS_LWS(g) != 0 || sipDecMethod(g, &v->mMethod) != 0) {
        g->mInPtr = s;
        return 1;
    }
    return 0;
}

xui16 _xepSipMsgParser_FS_CSeqValue(ApGlb* g)
{
    const FS_CSeqValue* v = reinterpret_cast<const FS_CSeqValue*>(g->mInMsg);
    if (!apNumRoom(g) || !apPutU32(g, v->mNumber) || !apPut(g, " ", 1))
        return apFailAs(g, "CSeqValue ");
    if (_xeSipMsgParser_FS_Method(g, &v->mMethod) != 0) {
        apGlbErrAppend(g, "Method ");
        return apFailAs(g, "CSeqValue ");
    }
    return apEncEnd(g);
}

xui16 _xtpSipMsgParser_FS_CSeqValue(ApGlb* g)
{
    const FS_CSeqValue* v = reinterpret_cast<const FS_CSeqValue*>(g->mInMsg);
    if (apTrcEntryOpen(g, "value", "CSeqValue") != 0)
        return 1;
    if (!apTrcNum(g, 2, "mNumber", v->mNumber) || trcMethodBlock(g, &v->mMethod) != 0)
        return apFailAs(g, "CSeqValue ");
    return apTrcEntryClose(g);
}

xui16 _xdpSipMsgParser_FS_RAckValue(ApGlb* g)
{
    FS_RAckValue* v = reinterpret_cast<FS_RAckValue*>(g->mDecMsg);
    xuc8* s = g->mInPtr;
    // The order of the two numbers matters: "12 7 INVITE" gives mRSeq 12 and mCSeq 7. A failure at
    // any of the five steps rewinds to the start of the value.
    if (apNumU32(g, &v->mRSeq) != 0 || _xdSipMsgParser_FS_LWS(g) != 0 || apNumU32(g, &v->mCSeq) != 0 ||
        _xdSipMsgParser_FS_LWS(g) != 0 || sipDecMethod(g, &v->mMethod) != 0) {
        g->mInPtr = s;
        return 1;
    }
    return 0;
}

xui16 _xepSipMsgParser_FS_RAckValue(ApGlb* g)
{
    const FS_RAckValue* v = reinterpret_cast<const FS_RAckValue*>(g->mInMsg);
    // Room is asked for again before the second number, since the first number and the SP have
    // used some of what was there.
    if (!apNumRoom(g) || !apPutU32(g, v->mRSeq) || !apPut(g, " ", 1) || !apNumRoom(g) ||
        !apPutU32(g, v->mCSeq) || !apPut(g, " ", 1))
        return apFailAs(g, "RAckValue ");
    if (_xeSipMsgParser_FS_Method(g, &v->mMethod) != 0) {
        apGlbErrAppend(g, "Method ");
        return apFailAs(g, "RAckValue ");
    }
    return apEncEnd(g);
}

xui16 _xtpSipMsgParser_FS_RAckValue(ApGlb* g)
{
    const FS_RAckValue* v = reinterpret_cast<const FS_RAckValue*>(g->mInMsg);
    if (apTrcEntryOpen(g, "value", "RAckValue") != 0)
        return 1;
    if (!apTrcNum(g, 2, "mRSeq", v->mRSeq) || !apTrcNum(g, 2, "mCSeq", v->mCSeq) ||
        trcMethodBlock(g, &v->mMethod) != 0)
        return apFailAs(g, "RAckValue ");
    return apTrcEntryClose(g);
}

// ---------------------------------------------------------------------------
// Date (rule 15).

namespace {

// The position in these tables is the enum value: word3() returns an index that is cast to
// FS_wkday or FS_month, and the encoder and tracer index with the enum. The text and trace tables
// must therefore keep the same order.
constexpr const char* kWkday[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char* kWkdayTrc[] = {"Wkday_MON", "Wkday_TUE", "Wkday_WED", "Wkday_THU",
                                     "Wkday_FRI", "Wkday_SAT", "Wkday_SUN"};
constexpr const char* kMonth[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kMonthTrc[] = {"Month_JAN", "Month_FEB", "Month_MAR", "Month_APR", "Month_MAY", "Month_JUN",
                                     "Month_JUL", "Month_AUG", "Month_SEP", "Month_OCT", "Month_NOV", "Month_DEC"};

// Index of the three-letter word at the cursor (exact case), n when none.
xui32 word3(ApGlb* g, const char* const* words, xui32 n)
{
    // Fewer than three octets left cannot match, and comparing them would read past the end. The
    // cursor moves on a match only.
    if (g->mEndPtr - g->mInPtr < 3)
        return n;
    for (xui32 i = 0; i < n; ++i) {
        // Nothing is checked after the third letter. "Monday" matches "Mon" here and is refused by
        // the caller, which expects ", " next.
        if (memcmp(g->mInPtr, words[i], 3) == 0) {
            g->mInPtr += 3;
            return i;
        }
    }
    return n;
}

}  // namespace

xui16 _xdSipMsgParser_FS_date1(ApGlb* g, FS_date1* d)
{
    xuc8* s = g->mInPtr;
    xui32 m = 12;
    // For "05 Mar 2024" this gives day 5, m = 2 and year 2024. The month is stored only once the
    // year has been read, whereas mDay may already be set when the match fails.
    if (apNumFixed(g, 2, &d->mDay) == 0 && sp(g) && (m = word3(g, kMonth, 12)) < 12 && sp(g) &&
        apNumFixed(g, 4, &d->mYear) == 0) {
        d->mMonth = (FS_month)m;
        return 0;
    }
    g->mInPtr = s;
    return 1;
}

xui16 _xdSipMsgParser_FS_time(ApGlb* g, FS_time* t)
{
    xuc8* s = g->mInPtr;
    // Each part needs both digits: "08:05:09" matches, "8:05:09" does not.
    if (apNumFixed(g, 2, &t->mOClock) == 0 && apLit(g, ":") && apNumFixed(g, 2, &t->mMinute) == 0 &&
        apLit(g, ":") && apNumFixed(g, 2, &t->mSecond) == 0)
        return 0;
    g->mInPtr = s;
    return 1;
}

xui16 _xdpSipMsgParser_FS_DateValue(ApGlb* g)
{
    FS_DateValue* v = reinterpret_cast<FS_DateValue*>(g->mDecMsg);
    xuc8* s = g->mInPtr;
    xui32 w = word3(g, kWkday, 7);
    // Separators are matched exactly, one SP each and no folds, and the zone must be " GMT". The
    // weekday is taken as written and not compared with the date.
    if (w < 7 && apLit(g, ", ") && _xdSipMsgParser_FS_date1(g, &v->mDate) == 0 && sp(g) &&
        _xdSipMsgParser_FS_time(g, &v->mTime) == 0 && apLit(g, " GMT")) {
        v->mWkDay = (FS_wkday)w;
        return 0;
    }
    g->mInPtr = s;
    return 1;
}

xui16 _xepSipMsgParser_FS_DateValue(ApGlb* g)
{
    const FS_DateValue* v = reinterpret_cast<const FS_DateValue*>(g->mInMsg);
    // The value indexes kWkday below, so anything beyond Sunday must be stopped first.
    if (v->mWkDay > FS_Wkday_SUN) {
        apErrNo(g, apErr_NOSPACE, "[DateValue choice] ");
        return apFailAs(g, "DateValue ");
    }
    if (!apPut(g, kWkday[v->mWkDay], 3) || !apPut(g, ", ", 2))
        return apFailAs(g, "DateValue ");
    const FS_date1& d = v->mDate;
    bool ok;
    // A bad month takes the same way out as a failed write, so "date1 " and "DateValue " are
    // appended in both cases. The widths of 2 and 4 keep the form the decoder asks for: day 5
    // becomes "05".
    if (d.mMonth > FS_Month_DEC)
        ok = apErrNo(g, apErr_NOSPACE, "[date1 choice] ") == 0;
    else
        ok = apNumRoom(g) && apPutU32(g, d.mDay, 2) && apPut(g, " ", 1) && apPut(g, kMonth[d.mMonth], 3) &&
             apPut(g, " ", 1) && apNumRoom(g) && apPutU32(g, d.mYear, 4);
    if (!ok) {
        apGlbErrAppend(g, "date1 ");
        return apFailAs(g, "DateValue ");
    }
    if (!apPut(g, " ", 1))
        return apFailAs(g, "DateValue ");
    const FS_time& t = v->mTime;
    // All three parts are padded to two digits, so 8, 5, 9 is written as "08:05:09", which
    // _xdSipMsgParser_FS_time can read back.
    if (!apNumRoom(g) || !apPutU32(g, t.mOClock, 2) || !apPut(g, ":", 1) || !apNumRoom(g) ||
        !apPutU32(g, t.mMinute, 2) || !apPut(g, ":", 1) || !apNumRoom(g) || !apPutU32(g, t.mSecond, 2)) {
        apGlbErrAppend(g, "time ");
        return apFailAs(g, "DateValue ");
    }
    if (!apPut(g, " GMT", 4))
        return apFailAs(g, "DateValue ");
    return apEncEnd(g);
}

xui16 _xtpSipMsgParser_FS_DateValue(ApGlb* g)
{
    const FS_DateValue* v = reinterpret_cast<const FS_DateValue*>(g->mInMsg);
    if (apTrcEntryOpen(g, "value", "DateValue") != 0)
        return 1;
    if (v->mWkDay > FS_Wkday_SUN) {
        apErrNo(g, apErr_NOSPACE, "[DateValue choice] ");
        return apFailAs(g, "DateValue ");
    }
    // The weekday is traced as a bare enum name such as Wkday_MON, without a field name; the month
    // below is done the same way.
    if (!apTrcLine(g, 2, kWkdayTrc[v->mWkDay]) || !apTrcOpen(g, 2, "mDate"))
        return apFailAs(g, "DateValue ");
    const FS_date1& d = v->mDate;
    bool ok;
    // Guards kMonthTrc as the encoder guards kMonth. The mDate block is already open at this
    // point, so a failure leaves it unclosed in the trace and is reported through the return code.
    if (d.mMonth > FS_Month_DEC)
        ok = apErrNo(g, apErr_NOSPACE, "[date1 choice] ") == 0;
    else
        ok = apTrcNum(g, 4, "mDay", d.mDay, 2) && apTrcLine(g, 4, kMonthTrc[d.mMonth]) &&
             apTrcNum(g, 4, "mYear", d.mYear, 4);
    if (!ok) {
        apGlbErrAppend(g, "date1 ");
        return apFailAs(g, "DateValue ");
    }
    if (!apTrcClose(g, 2) || !apTrcOpen(g, 2, "mTime"))
        return apFailAs(g, "DateValue ");
    const FS_time& t = v->mTime;
    if (!apTrcNum(g, 4, "mOClock", t.mOClock, 2) || !apTrcNum(g, 4, "mMinute", t.mMinute, 2) ||
        !apTrcNum(g, 4, "mSecond", t.mSecond, 2)) {
        apGlbErrAppend(g, "time ");
        return apFailAs(g, "DateValue ");
    }
    if (!apTrcClose(g, 2))
        return apFailAs(g, "DateValue ");
    return apTrcEntryClose(g);
}

}  // namespace sipMsgParser
