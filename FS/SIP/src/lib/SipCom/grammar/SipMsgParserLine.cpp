// Start line, CSeq and RAck (rules 9, 10, 12) and Date (rule 15).
#include "SipMsgParserInt.h"

namespace sipMsgParser {
namespace {

// Reason-phrase octets (escapes apart).
constexpr Cls kPhrase = mkCls([](unsigned c) {
    return c == 0x09 || c == 0x20 || c == 0x21 || c == 0x24 || (c >= 0x26 && c <= 0x3B) || c == 0x3D ||
           (c >= 0x3F && c <= 0x5A) || c == 0x5F || (c >= 0x61 && c <= 0x7A) || c == 0x7E || c >= 0x80;
});

// "SIP" in any case, "/", digits, ".", digits, copied as written.
xui16 sipVersion(ApGlb* g, xc8** field)
{
    xuc8* s = g->mInPtr;
    if (!sipLitCase(g, "sip/"))
        return 1;
    xui32 a = sipScan(g->mInPtr, g->mEndPtr, _tokSipMsgParser_DIGIT);
    const xuc8* dot = g->mInPtr + a;
    xui32 b = (a != 0 && dot < g->mEndPtr && *dot == '.') ? sipScan(dot + 1, g->mEndPtr, _tokSipMsgParser_DIGIT) : 0;
    if (b == 0 || sipCopy(g, field, s, (xui32)(dot + 1 + b - s)) != 0) {
        g->mInPtr = s;
        return 1;
    }
    g->mInPtr = const_cast<xuc8*>(dot) + 1 + b;
    return 0;
}

inline bool sp(ApGlb* g)
{
    if (!sipAt(g, ' '))
        return false;
    ++g->mInPtr;
    return true;
}

xui16 statusLine(ApGlb* g, FS_StatusLine* l)
{
    l->bit_mask = 0;
    xui32 code = 0;
    if (sipVersion(g, &l->mSipVersion) != 0 || !sp(g) || sipNumFixed(g, 3, &code) != 0 || !sp(g))
        return 1;
    l->mStatusCode = (xui16)code;
    xuc8* p = g->mInPtr;
    xui32 n = sipScanElems(g, p, kPhrase, SIP_RPT_MAX_CHAR);
    if (n != 0) {
        if (sipCopy(g, &l->mReasonPhrase, p, n) != 0)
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
    xuc8* uri = g->mInPtr;
    if (sipDecAddrSpec(g, &l->mAddrSpec) == 0 && sp(g))
        return sipVersion(g, &l->mSipVersion);
    if (sipFatal(g))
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
    g->mEndPtr = end;
    if (rc != 0 || !sp(g))
        return 1;
    return sipVersion(g, &l->mSipVersion);
}

xui16 encStartLine(ApGlb* g, const FS_StartLineValue* v)
{
    if (v->choice == FS_StartLineValue_mStatusLine_chosen) {
        const FS_StatusLine& l = v->u.mStatusLine;
        if (!sipPutStr(g, l.mSipVersion) || !sipPut(g, " ", 1) || !sipNumRoom(g) ||
            !sipPutU32(g, l.mStatusCode, 3) || !sipPut(g, " ", 1) ||
            ((l.bit_mask & FS_StatusLine_mReasonPhrase_present) && !sipPutStr(g, l.mReasonPhrase)))
            return sipFailAs(g, "StatusLine ");
        return 0;
    }
    if (v->choice != FS_StartLineValue_mReqLine_chosen)
        return sipErrNo(g, apErr_NOSPACE, "[StartLineValue choice] ");
    const FS_ReqLine& l = v->u.mReqLine;
    if (_xeSipMsgParser_FS_Method(g, &l.mMethod) != 0) {
        sipErr(g, "Method ");
        return sipFailAs(g, "ReqLine ");
    }
    if (!sipPut(g, " ", 1))
        return sipFailAs(g, "ReqLine ");
    if (sipEncAddrSpec(g, &l.mAddrSpec) != 0) {
        sipErr(g, "AddrSpec ");
        return sipFailAs(g, "ReqLine ");
    }
    if (!sipPut(g, " ", 1) || !sipPutStr(g, l.mSipVersion))
        return sipFailAs(g, "ReqLine ");
    return 0;
}

xui16 trcStartLine(ApGlb* g, const FS_StartLineValue* v)
{
    if (v->choice == FS_StartLineValue_mStatusLine_chosen) {
        const FS_StatusLine& l = v->u.mStatusLine;
        if (!sipTrcOpen(g, 2, "mStatusLine"))
            return 1;
        if (!sipTrcLine(g, 4, "mSipVersion", l.mSipVersion) || !sipTrcNum(g, 4, "mStatusCode", l.mStatusCode, 3) ||
            ((l.bit_mask & FS_StatusLine_mReasonPhrase_present) && !sipTrcLine(g, 4, "mReasonPhrase", l.mReasonPhrase)))
            return sipFailAs(g, "StatusLine ");
        return sipTrcClose(g, 2) ? 0 : 1;
    }
    if (v->choice != FS_StartLineValue_mReqLine_chosen)
        return sipErrNo(g, apErr_NOSPACE, "[StartLineValue choice] ");
    const FS_ReqLine& l = v->u.mReqLine;
    if (!sipTrcOpen(g, 2, "mReqLine"))
        return 1;
    if (!sipTrcOpen(g, 4, "mMethod"))
        return sipFailAs(g, "ReqLine ");
    if (_xtSipMsgParser_FS_Method(g, &l.mMethod, 6) != 0) {
        sipErr(g, "Method ");
        return sipFailAs(g, "ReqLine ");
    }
    if (!sipTrcClose(g, 4) || !sipTrcOpen(g, 4, "mAddrSpec") || _xtSipMsgParser_FS_AddrSpec(g, &l.mAddrSpec, 6) != 0 ||
        !sipTrcClose(g, 4) || !sipTrcLine(g, 4, "mSipVersion", l.mSipVersion))
        return sipFailAs(g, "ReqLine ");
    return sipTrcClose(g, 2) ? 0 : 1;
}

// The method block of CSeq and RAck at indent 2.
xui16 trcMethodBlock(ApGlb* g, const FS_Method* m)
{
    if (!sipTrcOpen(g, 2, "mMethod"))
        return 1;
    if (_xtSipMsgParser_FS_Method(g, m, 4) != 0)
        return sipFailAs(g, "Method ");
    return sipTrcClose(g, 2) ? 0 : 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Rule 9.

xui16 _xdpSipMsgParser_FS_StartLineValue(ApGlb* g)
{
    FS_StartLineValue* v = reinterpret_cast<FS_StartLineValue*>(g->mDecMsg);
    xuc8* s = g->mInPtr;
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
        return sipFailAs(g, "StartLineValue ");
    return sipEncEnd(g);
}

xui16 _xtpSipMsgParser_FS_StartLineValue(ApGlb* g)
{
    if (sipTrcEntryOpen(g, "value", "StartLineValue") != 0)
        return 1;
    if (trcStartLine(g, reinterpret_cast<const FS_StartLineValue*>(g->mInMsg)) != 0)
        return sipFailAs(g, "StartLineValue ");
    return sipTrcEntryClose(g);
}

// ---------------------------------------------------------------------------
// Rules 10 and 12.

xui16 _xdpSipMsgParser_FS_CSeqValue(ApGlb* g)
{
    FS_CSeqValue* v = reinterpret_cast<FS_CSeqValue*>(g->mDecMsg);
    xuc8* s = g->mInPtr;
    if (sipNumU32(g, &v->mNumber) != 0 || _xdSipMsgParser_FS_LWS(g) != 0 || sipDecMethod(g, &v->mMethod) != 0) {
        g->mInPtr = s;
        return 1;
    }
    return 0;
}

xui16 _xepSipMsgParser_FS_CSeqValue(ApGlb* g)
{
    const FS_CSeqValue* v = reinterpret_cast<const FS_CSeqValue*>(g->mInMsg);
    if (!sipNumRoom(g) || !sipPutU32(g, v->mNumber) || !sipPut(g, " ", 1))
        return sipFailAs(g, "CSeqValue ");
    if (_xeSipMsgParser_FS_Method(g, &v->mMethod) != 0) {
        sipErr(g, "Method ");
        return sipFailAs(g, "CSeqValue ");
    }
    return sipEncEnd(g);
}

xui16 _xtpSipMsgParser_FS_CSeqValue(ApGlb* g)
{
    const FS_CSeqValue* v = reinterpret_cast<const FS_CSeqValue*>(g->mInMsg);
    if (sipTrcEntryOpen(g, "value", "CSeqValue") != 0)
        return 1;
    if (!sipTrcNum(g, 2, "mNumber", v->mNumber) || trcMethodBlock(g, &v->mMethod) != 0)
        return sipFailAs(g, "CSeqValue ");
    return sipTrcEntryClose(g);
}

xui16 _xdpSipMsgParser_FS_RAckValue(ApGlb* g)
{
    FS_RAckValue* v = reinterpret_cast<FS_RAckValue*>(g->mDecMsg);
    xuc8* s = g->mInPtr;
    if (sipNumU32(g, &v->mRSeq) != 0 || _xdSipMsgParser_FS_LWS(g) != 0 || sipNumU32(g, &v->mCSeq) != 0 ||
        _xdSipMsgParser_FS_LWS(g) != 0 || sipDecMethod(g, &v->mMethod) != 0) {
        g->mInPtr = s;
        return 1;
    }
    return 0;
}

xui16 _xepSipMsgParser_FS_RAckValue(ApGlb* g)
{
    const FS_RAckValue* v = reinterpret_cast<const FS_RAckValue*>(g->mInMsg);
    if (!sipNumRoom(g) || !sipPutU32(g, v->mRSeq) || !sipPut(g, " ", 1) || !sipNumRoom(g) ||
        !sipPutU32(g, v->mCSeq) || !sipPut(g, " ", 1))
        return sipFailAs(g, "RAckValue ");
    if (_xeSipMsgParser_FS_Method(g, &v->mMethod) != 0) {
        sipErr(g, "Method ");
        return sipFailAs(g, "RAckValue ");
    }
    return sipEncEnd(g);
}

xui16 _xtpSipMsgParser_FS_RAckValue(ApGlb* g)
{
    const FS_RAckValue* v = reinterpret_cast<const FS_RAckValue*>(g->mInMsg);
    if (sipTrcEntryOpen(g, "value", "RAckValue") != 0)
        return 1;
    if (!sipTrcNum(g, 2, "mRSeq", v->mRSeq) || !sipTrcNum(g, 2, "mCSeq", v->mCSeq) ||
        trcMethodBlock(g, &v->mMethod) != 0)
        return sipFailAs(g, "RAckValue ");
    return sipTrcEntryClose(g);
}

// ---------------------------------------------------------------------------
// Date (rule 15).

namespace {

constexpr const char* kWkday[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char* kWkdayTrc[] = {"Wkday_MON", "Wkday_TUE", "Wkday_WED", "Wkday_THU",
                                     "Wkday_FRI", "Wkday_SAT", "Wkday_SUN"};
constexpr const char* kMonth[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kMonthTrc[] = {"Month_JAN", "Month_FEB", "Month_MAR", "Month_APR", "Month_MAY", "Month_JUN",
                                     "Month_JUL", "Month_AUG", "Month_SEP", "Month_OCT", "Month_NOV", "Month_DEC"};

// Index of the three-letter word at the cursor (exact case), n when none.
xui32 word3(ApGlb* g, const char* const* words, xui32 n)
{
    if (g->mEndPtr - g->mInPtr < 3)
        return n;
    for (xui32 i = 0; i < n; ++i) {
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
    if (sipNumFixed(g, 2, &d->mDay) == 0 && sp(g) && (m = word3(g, kMonth, 12)) < 12 && sp(g) &&
        sipNumFixed(g, 4, &d->mYear) == 0) {
        d->mMonth = (FS_month)m;
        return 0;
    }
    g->mInPtr = s;
    return 1;
}

xui16 _xdSipMsgParser_FS_time(ApGlb* g, FS_time* t)
{
    xuc8* s = g->mInPtr;
    if (sipNumFixed(g, 2, &t->mOClock) == 0 && sipLit(g, ":") && sipNumFixed(g, 2, &t->mMinute) == 0 &&
        sipLit(g, ":") && sipNumFixed(g, 2, &t->mSecond) == 0)
        return 0;
    g->mInPtr = s;
    return 1;
}

xui16 _xdpSipMsgParser_FS_DateValue(ApGlb* g)
{
    FS_DateValue* v = reinterpret_cast<FS_DateValue*>(g->mDecMsg);
    xuc8* s = g->mInPtr;
    xui32 w = word3(g, kWkday, 7);
    if (w < 7 && sipLit(g, ", ") && _xdSipMsgParser_FS_date1(g, &v->mDate) == 0 && sp(g) &&
        _xdSipMsgParser_FS_time(g, &v->mTime) == 0 && sipLit(g, " GMT")) {
        v->mWkDay = (FS_wkday)w;
        return 0;
    }
    g->mInPtr = s;
    return 1;
}

xui16 _xepSipMsgParser_FS_DateValue(ApGlb* g)
{
    const FS_DateValue* v = reinterpret_cast<const FS_DateValue*>(g->mInMsg);
    if (v->mWkDay > FS_Wkday_SUN) {
        sipErrNo(g, apErr_NOSPACE, "[DateValue choice] ");
        return sipFailAs(g, "DateValue ");
    }
    if (!sipPut(g, kWkday[v->mWkDay], 3) || !sipPut(g, ", ", 2))
        return sipFailAs(g, "DateValue ");
    const FS_date1& d = v->mDate;
    bool ok;
    if (d.mMonth > FS_Month_DEC)
        ok = sipErrNo(g, apErr_NOSPACE, "[date1 choice] ") == 0;
    else
        ok = sipNumRoom(g) && sipPutU32(g, d.mDay, 2) && sipPut(g, " ", 1) && sipPut(g, kMonth[d.mMonth], 3) &&
             sipPut(g, " ", 1) && sipNumRoom(g) && sipPutU32(g, d.mYear, 4);
    if (!ok) {
        sipErr(g, "date1 ");
        return sipFailAs(g, "DateValue ");
    }
    if (!sipPut(g, " ", 1))
        return sipFailAs(g, "DateValue ");
    const FS_time& t = v->mTime;
    if (!sipNumRoom(g) || !sipPutU32(g, t.mOClock, 2) || !sipPut(g, ":", 1) || !sipNumRoom(g) ||
        !sipPutU32(g, t.mMinute, 2) || !sipPut(g, ":", 1) || !sipNumRoom(g) || !sipPutU32(g, t.mSecond, 2)) {
        sipErr(g, "time ");
        return sipFailAs(g, "DateValue ");
    }
    if (!sipPut(g, " GMT", 4))
        return sipFailAs(g, "DateValue ");
    return sipEncEnd(g);
}

xui16 _xtpSipMsgParser_FS_DateValue(ApGlb* g)
{
    const FS_DateValue* v = reinterpret_cast<const FS_DateValue*>(g->mInMsg);
    if (sipTrcEntryOpen(g, "value", "DateValue") != 0)
        return 1;
    if (v->mWkDay > FS_Wkday_SUN) {
        sipErrNo(g, apErr_NOSPACE, "[DateValue choice] ");
        return sipFailAs(g, "DateValue ");
    }
    if (!sipTrcLine(g, 2, kWkdayTrc[v->mWkDay]) || !sipTrcOpen(g, 2, "mDate"))
        return sipFailAs(g, "DateValue ");
    const FS_date1& d = v->mDate;
    bool ok;
    if (d.mMonth > FS_Month_DEC)
        ok = sipErrNo(g, apErr_NOSPACE, "[date1 choice] ") == 0;
    else
        ok = sipTrcNum(g, 4, "mDay", d.mDay, 2) && sipTrcLine(g, 4, kMonthTrc[d.mMonth]) &&
             sipTrcNum(g, 4, "mYear", d.mYear, 4);
    if (!ok) {
        sipErr(g, "date1 ");
        return sipFailAs(g, "DateValue ");
    }
    if (!sipTrcClose(g, 2) || !sipTrcOpen(g, 2, "mTime"))
        return sipFailAs(g, "DateValue ");
    const FS_time& t = v->mTime;
    if (!sipTrcNum(g, 4, "mOClock", t.mOClock, 2) || !sipTrcNum(g, 4, "mMinute", t.mMinute, 2) ||
        !sipTrcNum(g, 4, "mSecond", t.mSecond, 2)) {
        sipErr(g, "time ");
        return sipFailAs(g, "DateValue ");
    }
    if (!sipTrcClose(g, 2))
        return sipFailAs(g, "DateValue ");
    return sipTrcEntryClose(g);
}

}  // namespace sipMsgParser
