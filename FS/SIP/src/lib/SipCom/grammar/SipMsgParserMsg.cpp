// The message head (rule 0): leading empty lines, the start line, the header
// lines sorted into the typed slots of the header list, and the empty line.
// The body is the caller's.
#include "SipMsgParserInt.h"

#include "BASE/Util/ULog.h"

namespace sipMsgParser {

namespace {

// This is the source name that the log lines carry; it differs from the name of this file.
const char kSrc[] = "SipMsgParser.c";

// Outcomes of one known header line.
enum : xui16 { kOk = 0, kNoMatch = 1, kFail = 2 };

// At the end of the input the answer is false, so a final line end is not taken for a fold.
inline bool isWspAt(const ApGlb* g, const xuc8* p) { return p < g->mEndPtr && (*p == ' ' || *p == '\t'); }

// Returns the length of the line end at p: 2 for CR LF, 1 for a lone CR or LF, 0 for anything else
// or the end of input. A CR as the very last byte counts as 1.
inline xui32 eolAt(const ApGlb* g, const xuc8* p)
{
    if (p >= g->mEndPtr)
        return 0;
    if (*p == '\n')
        return 1;
    if (*p == '\r')
        return (p + 1 < g->mEndPtr && p[1] == '\n') ? 2 : 1;
    return 0;
}

// A single-value header: its names and its bookkeeping bit, in mBraMan for
// the mandatory ones, in mBraOpt[0] for the others (which also have a
// presence bit).
struct Single {
    const char*                 name;      // lower case
    xui32                       len;
    xuc8                        compact;   // 0: none
    bool                        mandatory;
    // Each bit must be unique within its own byte. The mandatory ones, 0x80, 0x40, 0x20 and 0x10,
    // add up to the 0xF0 that the header list tests at its end.
    xuc8                        book;
    // This is 0 for the mandatory headers, which have no presence bit: a decoded head without them
    // is rejected.
    xui16                       present;
    // Used only in the log text about a duplicate.
    const char*                 member;
    // A pointer to member lets keepSingle fill the slot of whichever header it is given.
    FS_Payload FS_MsgHdrList::* slot;
};

constexpr Single kCallId = {"call-id", 7, 'i', true, 0x80, 0, "mCallId", &FS_MsgHdrList::mCallId};
constexpr Single kCSeq = {"cseq", 4, 0, true, 0x40, 0, "mCSeq", &FS_MsgHdrList::mCSeq};
constexpr Single kFrom = {"from", 4, 'f', true, 0x20, 0, "mFrom", &FS_MsgHdrList::mFrom};
constexpr Single kTo = {"to", 2, 't', true, 0x10, 0, "mTo", &FS_MsgHdrList::mTo};
constexpr Single kContLength = {"content-length", 14, 'l', false, 0x80, FS_MsgHdrList_mContLength_present,
                                "mContLength", &FS_MsgHdrList::mContLength};
constexpr Single kContType = {"content-type", 12, 'c', false, 0x40, FS_MsgHdrList_mContType_present, "mContType",
                              &FS_MsgHdrList::mContType};
constexpr Single kExpires = {"expires", 7, 0, false, 0x20, FS_MsgHdrList_mExpires_present, "mExpires",
                             &FS_MsgHdrList::mExpires};

// Name, *WSP ":" [LWS], a raw value and its line end; the value goes to
// mSelPtr and mSelLen, the cursor after the line end.
xui16 rawLine(ApGlb* g, const Single& h)
{
    xuc8* s = g->mInPtr;
    // A different name means that another rule may still take the line.
    if (!sipLineName(g, h.name, h.len, h.compact))
        return 1;
    xuc8* v = g->mInPtr;
    if (sipRawValue(g, false) != 0) {
        g->mInPtr = s;
        return 1;
    }
    // The end is noted before the line end is read, so the length leaves it out: "CSeq: 1 ACK"
    // gives a value of 5 bytes.
    xuc8* e = g->mInPtr;
    if (!sipEol(g)) {
        g->mInPtr = s;
        return 1;
    }
    // The selection is set only on success, and it is what keepSingle copies. Nothing that changes
    // it may run between the two.
    g->mSelPtr = v;
    g->mSelLen = (xui16)(e - v);
    return 0;
}

// A second line of a single-value header fails the head: keeping either
// value would hide the other from whoever reads the message.
xui16 keepSingle(ApGlb* g, FS_MsgHdrList* l, xuc8* line, const Single& h)
{
    xuc8& opt = g->mBraOpt[0];
    // The mandatory headers are tested in mBraMan and the others in mBraOpt[0], because their bits
    // overlap: 0x80 is Call-ID in one and Content-Length in the other.
    if (h.mandatory ? (g->mBraMan & h.book) != 0 : (opt & h.book) != 0) {
        if (h.mandatory) {
            ULOG(AP_LOG_DEC_FAIL, MOD_APP, kSrc, "ERROR: AP_SET_MANDATORY_DUP %s", h.member);
            g->mErrNo = apErr_SETMANDUP;
        } else {
            ULOG(AP_LOG_DEC_FAIL, MOD_APP, kSrc, "ERROR: AP_SET_OPTIONAL_DUP %s", h.member);
            g->mErrNo = apErr_SETOPTDUP;
        }
        // The cursor goes back to the start of the offending line. kFail, unlike kNoMatch, keeps
        // the caller from trying the line as an extension header.
        g->mInPtr = line;
        return kFail;
    }
    FS_Payload& d = l->*h.slot;
    // The slot gets its own copy of the value selected by rawLine, so that call must come first.
    if (apCopySpan(g, &d.length, &d.value, g->mSelPtr, g->mSelLen) != 0) {
        g->mInPtr = line;
        return kFail;
    }
    // The header is booked only after the copy, so a set bit means that the slot is filled.
    if (h.mandatory) {
        g->mBraMan |= h.book;
    } else {
        opt = (xuc8)(opt | h.book);
        l->bit_mask = (xui16)(l->bit_mask | h.present);
    }
    return kOk;
}

xui16 single(ApGlb* g, FS_MsgHdrList* l, const Single& h)
{
    xuc8* s = g->mInPtr;
    // Only a line that does not fit gives kNoMatch; once it fits, keepSingle decides between kOk
    // and kFail.
    if (rawLine(g, h) != 0)
        return kNoMatch;
    return keepSingle(g, l, s, h);
}

// A line rule gets the node to append after, null while the list is empty, and the address of the
// head.
template <typename Node>
using LineFn = xui16 (*)(ApGlb*, Node*, Node**);

// A list header: the line rule appends the elements of one line (Via and
// Contact: of every adjacent line) after the last node; lines of the header
// met later in the head join the same list. maxRuns bounds the adjacent
// lines read here.
template <typename Node>
xui16 listHdr(ApGlb* g, FS_MsgHdrList* l, Node** head, xui16 bit, LineFn<Node> line, xui32 maxRuns)
{
    xuc8* s = g->mInPtr;
    // The head is not initialised before the first line of this header, so the presence bit
    // decides whether its value may be used.
    if ((l->bit_mask & bit) == 0)
        *head = nullptr;
    Node* last = *head;
    if (line(g, last, head) != 0) {
        g->mInPtr = s;
        // A mismatch leaves the line to other rules, but a hard error must not be covered up by a
        // second attempt.
        return apFatal(g) ? kFail : kNoMatch;
    }
    l->bit_mask = (xui16)(l->bit_mask | bit);
    // The count starts at 1 because one line has been read already. With maxRuns of 1 the loop
    // does not run at all.
    for (g->mRptIdx = 1; g->mRptIdx < maxRuns; ++g->mRptIdx) {
        // After the first line of a new header last is still null, so the walk to the tail begins
        // at the head that the line rule has just set.
        if (last == nullptr)
            last = *head;
        while (last->next != nullptr)
            last = last->next;
        // A following line of another header ends the run without an error; apFatal below sorts
        // out the hard failures.
        if (line(g, last, head) != 0)
            break;
    }
    return apFatal(g) ? kFail : kOk;
}

}  // namespace

// This and the next rule only select the value. The dispatcher hands it to keepSingle, which
// stores it and checks for duplicates.
xui16 _xdSipMsgParser_FS_ContType(ApGlb* g) { return rawLine(g, kContType); }
xui16 _xdSipMsgParser_FS_ContLength(ApGlb* g) { return rawLine(g, kContLength); }

xui16 _xdSipMsgParser_FS_MsgHdrList_B_1_1(ApGlb* g, FS_MsgHdrList* l)
{
    xuc8* s = g->mInPtr;
    // The start of the line is kept here so that the header list loop can go back to it for the
    // extension rule.
    g->mAltPtr = s;
    if (s >= g->mEndPtr)
        return kNoMatch;
    xui16 r = kNoMatch;
    // Only letters turn into the letters below.
    switch (*s | 0x20) {
    case 'a':
        return listHdr(g, l, &l->mAuthorizationList, FS_MsgHdrList_mAuthorizationList_present,
                       _xdSipMsgParser_FS_AuthorizationList_P_1, SIP_RPT_MAX);
    case 'c':
        // Several headers share this letter, so the rules are tried in turn. Only kNoMatch goes on
        // to the next one; a duplicate or a hard error returns at once.
        if ((r = single(g, l, kCallId)) != kNoMatch)
            return r;
        if ((r = listHdr(g, l, &l->mContactList, FS_MsgHdrList_mContactList_present,
                         _xdSipMsgParser_FS_ContactList, 1)) != kNoMatch)
            return r;
        if (_xdSipMsgParser_FS_ContLength(g) == 0)
            return keepSingle(g, l, s, kContLength);
        // This also takes the compact form "c".
        if (_xdSipMsgParser_FS_ContType(g) == 0)
            return keepSingle(g, l, s, kContType);
        return single(g, l, kCSeq);
    case 'e':
        return single(g, l, kExpires);
    case 'f':
        return single(g, l, kFrom);
    // The compact form of Call-ID has its own first letter. It books the same bit as the long
    // name, so one of each in a head is a duplicate.
    case 'i':
        return single(g, l, kCallId);
    case 'l':
        if (_xdSipMsgParser_FS_ContLength(g) == 0)
            return keepSingle(g, l, s, kContLength);
        return kNoMatch;
    // "m" is the compact form of Contact and fills the same list as the long name.
    case 'm':
        return listHdr(g, l, &l->mContactList, FS_MsgHdrList_mContactList_present, _xdSipMsgParser_FS_ContactList,
                       1);
    case 'p':
        if ((r = listHdr(g, l, &l->mProxyAuthenticateList, FS_MsgHdrList_mProxyAuthenticateList_present,
                         _xdSipMsgParser_FS_ProxyAuthenticateList_P_1, SIP_RPT_MAX)) != kNoMatch)
            return r;
        return listHdr(g, l, &l->mProxyAuthorizationList, FS_MsgHdrList_mProxyAuthorizationList_present,
                       _xdSipMsgParser_FS_ProxyAuthorizationList_P_1, SIP_RPT_MAX);
    case 'r':
        // Reason, Record-Route and Route are tried in turn. Any other name with this letter, such
        // as Retry-After, matches none and becomes an extension header.
        if ((r = listHdr(g, l, &l->mReasonList, FS_MsgHdrList_mReasonList_present, _xdSipMsgParser_FS_ReasonList_P_1,
                         SIP_RPT_MAX)) != kNoMatch)
            return r;
        if ((r = listHdr(g, l, &l->mRecRouteList, FS_MsgHdrList_mRecRouteList_present,
                         _xdSipMsgParser_FS_RecRouteList_P_1, SIP_RPT_MAX)) != kNoMatch)
            return r;
        return listHdr(g, l, &l->mRouteList, FS_MsgHdrList_mRouteList_present, _xdSipMsgParser_FS_RouteList_P_1,
                       SIP_RPT_MAX);
    case 't':
        return single(g, l, kTo);
    case 'v':
        return listHdr(g, l, &l->mViaList, FS_MsgHdrList_mViaList_present, _xdSipMsgParser_FS_ViaList, 1);
    case 'w':
        return listHdr(g, l, &l->mWwwAuthenticateList, FS_MsgHdrList_mWwwAuthenticateList_present,
                       _xdSipMsgParser_FS_WwwAuthenticateList_P_1, SIP_RPT_MAX);
    default:
        // An unknown first letter is no error: the caller takes the line as an extension header.
        return kNoMatch;
    }
}

xui16 _xdSipMsgParser_FS_ExtHdr(ApGlb* g, FS_ExtHdrList_** link)
{
    xuc8* s = g->mInPtr;
    xui32 n = apScan(s, g->mEndPtr, _tokSipMsgParser_Token_P_1);
    if (n == 0)
        return 1;
    g->mInPtr = s + n;
    // Blanks between the name and the colon are accepted and dropped: "Subject : hi" gives the
    // name "Subject" and the value "hi".
    while (isWspAt(g, g->mInPtr))
        ++g->mInPtr;
    if (!apAt(g, ':')) {
        g->mInPtr = s;
        return 1;
    }
    ++g->mInPtr;
    sipSWS(g);
    xuc8* v = g->mInPtr;
    // A header with nothing after the colon is valid. It is kept without a value and with its
    // presence bit clear.
    bool hasValue = v < g->mEndPtr && *v != ' ' && *v != '\t' && *v != '\r' && *v != '\n';
    // The result can be ignored because the line end check below rejects a line that was not read
    // to its end.
    if (hasValue)
        (void)sipRawValue(g, false);
    xuc8* e = g->mInPtr;
    // Nothing is taken from the arena for a line that is no header.
    if (!sipEol(g)) {
        g->mInPtr = s;
        return 1;
    }
    auto* node = static_cast<FS_ExtHdrList_*>(apAlloc(g, link, sizeof(FS_ExtHdrList_)));
    if (node == nullptr) {
        g->mInPtr = s;
        return 1;
    }
    node->next = nullptr;
    FS_ExtHdr& h = node->value;
    h.bit_mask = 0;
    // If either copy fails, the node is unhooked again, so the list does not end in a half-filled
    // header.
    if (apCopy(g, &h.mHdrName, s, n) != 0 ||
        (hasValue && apCopySpan(g, &h.mHdrValue.length, &h.mHdrValue.value, v, (xui32)(e - v)) != 0)) {
        *link = nullptr;
        g->mInPtr = s;
        return 1;
    }
    if (hasValue)
        h.bit_mask = FS_ExtHdr_mHdrValue_present;
    return 0;
}

xui16 _xdSipMsgParser_FS_MsgHdrList(ApGlb* g, FS_MsgHdrList* l)
{
    // With all presence bits clear, no list head or optional slot counts as set, whatever the
    // memory held before.
    l->bit_mask = 0;
    // The booking fields in g are shared state, so they must be idle on entry. A leftover value
    // would mean that another set is still open.
    if (g->mBraCur != 0 || g->mBraIdx != 0) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR:BRACUR_IS_ZERO");
        g->mErrNo = apErr_STACKNOTCLEAN;
        return 1;
    }
    // Marks the set as open until the reset near the end of this function.
    g->mBraCur = 1;
    g->mBraMan = 0;
    memset(g->mBraOpt, 0, sizeof(g->mBraOpt));
    xuc8* s = g->mInPtr;
    // extTail is the link that the next extension header goes into, which keeps these headers in
    // the order of the message.
    FS_ExtHdrList_** extTail = &l->mExtHdrList;
    xui32 lines = 0;
    xui16 rc = 0;
    // The count goes up for each accepted line, known or extension, since continue also runs the
    // increment.
    for (;; ++lines) {
        xui16 k = _xdSipMsgParser_FS_MsgHdrList_B_1_1(g, l);
        if (k == kOk)
            continue;
        if (k == kFail) {
            rc = 1;
            break;
        }
        // The extension rule must start at the beginning of the same line that the known headers
        // did not match.
        g->mInPtr = g->mAltPtr;
        if (_xdSipMsgParser_FS_ExtHdr(g, extTail) != 0) {
            // The first four lines must be header lines; after them the
            // first other line ends the header lines.
            if (lines < 4 || apFatal(g))
                rc = 1;
            break;
        }
        // The bit is set only after a node is linked, so a set bit goes with a non-null list.
        l->bit_mask = (xui16)(l->bit_mask | FS_MsgHdrList_mExtHdrList_present);
        extTail = &(*extTail)->next;
    }
    // All four mandatory headers must be booked. A head without To, for example, ends with 0xE0
    // and fails.
    if (rc == 0 && g->mBraMan != 0xF0) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR:AP_SET_MANDATORY_MISSING");
        g->mErrNo = apErr_SETMANMISSING;
        rc = 1;
    }
    // The empty line is part of the head. Once it is read, the cursor stands on the first byte of
    // the body.
    if (rc == 0 && !sipEol(g))
        rc = 1;
    // The reset is needed on failure as well, or the next decode with this g would be refused by
    // the check at the top.
    g->mBraCur = 0;
    // A failed head puts the cursor back to the first header line, not to the start line.
    if (rc != 0)
        g->mInPtr = s;
    return rc;
}

xui16 _xdpSipMsgParser_FS_SipMessage(ApGlb* g)
{
    FS_SipMessage* m = reinterpret_cast<FS_SipMessage*>(g->mDecMsg);
    const xuc8* end = g->mEndPtr;
    // Leading empty lines; a line end before a blank would be a fold.
    for (xuc8* p = g->mInPtr; p < end; p = g->mInPtr) {
        xui32 e = eolAt(g, p);
        // The loop stops at the first byte that is no line end, or before a line end that is
        // followed by a blank.
        if (e == 0 || isWspAt(g, p + e))
            break;
        g->mInPtr = p + e;
    }
    xuc8* s = g->mInPtr;
    // What stopped the loop may still be the end of input or a line end before a blank; neither
    // can begin a start line.
    if (s >= end || *s == ' ' || *s == '\t' || *s == '\r' || *s == '\n')
        return 1;
    xuc8* p = s;
    xui32 e = 0;
    for (;;) {
        // A start line without a line end is incomplete and fails.
        if (p >= end)
            return 1;
        if (*p == '\r' || *p == '\n') {
            e = eolAt(g, p);
            // A line end followed by a blank is a fold, so the start line goes on and keeps the
            // fold in its text.
            if (!isWspAt(g, p + e))
                break;
            // eolAt returns at least 1 here, because p is inside the input and stands on CR or LF,
            // so the scan moves forward.
            p += e;
            continue;
        }
        ++p;
    }
    // The line end is left out of the copy: for "BYE x SIP/2.0" with CR LF the length is 13 and
    // the cursor then moves on by 15.
    if (apCopySpan(g, &m->mStartLine.length, &m->mStartLine.value, s, (xui32)(p - s)) != 0)
        return 1;
    g->mInPtr = p + e;
    return _xdSipMsgParser_FS_MsgHdrList(g, &m->mMsgHdrList);
}

// ---------------------------------------------------------------------------
// Encoder.

namespace {

// Literal items of the message head.
enum : xui16 {
    // The gaps matter: a single header uses two items, name and line end, and a list header three,
    // with the separator between them. Call-ID has 32 and 33, Contact 38 to 40. Changes to the
    // table must keep these runs together.
    CUT_SL_EOL = 30, CUT_END_EOL = 31, CUT_CALLID = 32, CUT_CONTLENGTH = 34, CUT_CSEQ = 36, CUT_CONTACT = 38,
    CUT_CONTTYPE = 41, CUT_EXPIRES_HDR = 43, CUT_FROM = 45, CUT_TO = 47, CUT_VIA = 49, CUT_ROUTE = 52,
    CUT_RECROUTE = 55, CUT_EXT_COLON = 66, CUT_EXT_EOL = 67, CUT_REASON = 196,
};

// An empty value writes nothing and counts as success, and its pointer is not used.
bool putSpan(ApGlb* g, const FS_Payload& v) { return v.length == 0 || apPut(g, v.value, v.length); }
bool putSpan(ApGlb* g, const FS_Payload2& v) { return v.length == 0 || apPut(g, v.value, v.length); }

// "Name: " value CR LF; the line end follows the name in the table.
bool putSingle(ApGlb* g, xui16 name, const FS_Payload& v)
{
    // For Call-ID this writes item 32, the value and item 33.
    return sipPutCut(g, name) && putSpan(g, v) && sipPutCut(g, (xui16)(name + 1));
}

// One line of comma-joined elements; name, separator and line end are
// consecutive items of the table.
template <typename Node>
xui16 encList(ApGlb* g, const Node* list, xui16 name, const char* nullText, const char* listName)
{
    if (list == nullptr) {
        apGlbErrAppend(g, nullText);
        return apFailAs(g, listName);
    }
    // Via, for example, uses item 49 for the name, 50 between elements and 51 for the line end.
    // Elements that came in on several lines leave on one.
    if (!sipPutCut(g, name))
        return apFailAs(g, listName);
    for (const Node* n = list; n != nullptr; n = n->next)
        if ((n != list && !sipPutCut(g, (xui16)(name + 1))) || !putSpan(g, n->value))
            return apFailAs(g, listName);
    return sipPutCut(g, (xui16)(name + 2)) ? 0 : apFailAs(g, listName);
}

xui16 encAuth(ApGlb* g, const void* list, const char* name, const char* nullText, const char* listName)
{
    // The authentication headers do not use encList, because their values contain commas of their
    // own and comma-joined elements could not be told apart.
    return sipEncAuthLines(g, list, name, nullText) == 0 ? 0 : apFailAs(g, listName);
}

xui16 encExtHdrs(ApGlb* g, const FS_ExtHdrList_* list)
{
    if (list == nullptr) {
        apGlbErrAppend(g, "[extHdrList NULL] ");
        return apFailAs(g, "ExtHdrList ");
    }
    for (const FS_ExtHdrList_* n = list; n != nullptr; n = n->next) {
        const FS_ExtHdr& h = n->value;
        // Without the presence bit the header is still written, as a name and a colon with no
        // value, matching what the decoder accepts.
        if (!apPutStr(g, h.mHdrName) || !sipPutCut(g, CUT_EXT_COLON) ||
            ((h.bit_mask & FS_ExtHdr_mHdrValue_present) && !putSpan(g, h.mHdrValue)) ||
            !sipPutCut(g, CUT_EXT_EOL)) {
            apGlbErrAppend(g, "ExtHdr ");
            return apFailAs(g, "ExtHdrList ");
        }
    }
    return 0;
}

xui16 encHdrList(ApGlb* g, const FS_MsgHdrList* l)
{
    const xui16 b = l->bit_mask;
    // The && chain fixes the order of the output, whatever order the headers had on input, and
    // stops at the first failure. The mandatory headers are written without a test, so the caller
    // must have filled them. Optional ones depend on their bit alone, and a set bit with a null
    // list is an error. Extension headers come last.
    bool ok = putSingle(g, CUT_CALLID, l->mCallId) &&
              (!(b & FS_MsgHdrList_mContLength_present) || putSingle(g, CUT_CONTLENGTH, l->mContLength)) &&
              putSingle(g, CUT_CSEQ, l->mCSeq) &&
              (!(b & FS_MsgHdrList_mContactList_present) ||
               encList(g, l->mContactList, CUT_CONTACT, "[contactList NULL] ", "ContactList ") == 0) &&
              (!(b & FS_MsgHdrList_mContType_present) || putSingle(g, CUT_CONTTYPE, l->mContType)) &&
              (!(b & FS_MsgHdrList_mExpires_present) || putSingle(g, CUT_EXPIRES_HDR, l->mExpires)) &&
              putSingle(g, CUT_FROM, l->mFrom) && putSingle(g, CUT_TO, l->mTo) &&
              (!(b & FS_MsgHdrList_mViaList_present) ||
               encList(g, l->mViaList, CUT_VIA, "[viaList NULL] ", "ViaList ") == 0) &&
              (!(b & FS_MsgHdrList_mRouteList_present) ||
               encList(g, l->mRouteList, CUT_ROUTE, "[routeList NULL] ", "RouteList ") == 0) &&
              (!(b & FS_MsgHdrList_mRecRouteList_present) ||
               encList(g, l->mRecRouteList, CUT_RECROUTE, "[recRouteList NULL] ", "RecRouteList ") == 0) &&
              (!(b & FS_MsgHdrList_mWwwAuthenticateList_present) ||
               encAuth(g, l->mWwwAuthenticateList, "WWW-Authenticate", "[wwwAuthenticateList NULL] ",
                       "WwwAuthenticateList ") == 0) &&
              (!(b & FS_MsgHdrList_mProxyAuthenticateList_present) ||
               encAuth(g, l->mProxyAuthenticateList, "Proxy-Authenticate", "[proxyAuthenticateList NULL] ",
                       "ProxyAuthenticateList ") == 0) &&
              (!(b & FS_MsgHdrList_mAuthorizationList_present) ||
               encAuth(g, l->mAuthorizationList, "Authorization", "[authorizationList NULL] ",
                       "AuthorizationList ") == 0) &&
              (!(b & FS_MsgHdrList_mProxyAuthorizationList_present) ||
               encAuth(g, l->mProxyAuthorizationList, "Proxy-Authorization", "[proxyAuthorizationList NULL] ",
                       "ProxyAuthorizationList ") == 0) &&
              (!(b & FS_MsgHdrList_mReasonList_present) ||
               encList(g, l->mReasonList, CUT_REASON, "[reasonList NULL] ", "ReasonList ") == 0) &&
              (!(b & FS_MsgHdrList_mExtHdrList_present) || encExtHdrs(g, l->mExtHdrList) == 0);
    return ok ? 0 : apFailAs(g, "MsgHdrList ");
}

}  // namespace

xui16 _xepSipMsgParser_FS_SipMessage(ApGlb* g)
{
    const FS_SipMessage* m = reinterpret_cast<const FS_SipMessage*>(g->mInMsg);
    // The end item closes the head after the last header. Nothing is written for a body; the
    // caller adds that.
    if (!putSpan(g, m->mStartLine) || !sipPutCut(g, CUT_SL_EOL) || encHdrList(g, &m->mMsgHdrList) != 0 ||
        !sipPutCut(g, CUT_END_EOL))
        return apFailAs(g, "SipMessage ");
    return apEncEnd(g);
}

// ---------------------------------------------------------------------------
// Tracer. The values of the authentication headers go through the secret
// mask: the trace ends up in the log.

namespace {

template <typename Node>
bool trcList(ApGlb* g, xui16 n, const char* member, const Node* list, const char* nullText, const char* listName,
             const char* elem, const char* maskAs = nullptr)
{
    // The tracer is called only for lists whose presence bit is set, so a null list is an
    // inconsistent message and fails the trace.
    if (list == nullptr) {
        apGlbErrAppend(g, nullText);
        apGlbErrAppend(g, listName);
        return false;
    }
    if (!apTrcOpen(g, n, member))
        return false;
    for (const Node* e = list; e != nullptr; e = e->next) {
        // maskAs is the header name handed to the masking output. Without it the value is traced
        // as it stands, so a new header that carries credentials must pass its name here.
        bool ok = maskAs != nullptr
                      ? sipTrcMaskedOctets(g, (xui16)(n + 2), elem, maskAs, e->value.value, e->value.length)
                      : sipTrcOctets(g, (xui16)(n + 2), elem, e->value.value, e->value.length);
        if (!ok) {
            apGlbErrAppend(g, listName);
            return false;
        }
    }
    return apTrcClose(g, n);
}

bool trcExtHdrs(ApGlb* g, xui16 n, const FS_ExtHdrList_* list)
{
    if (list == nullptr) {
        apGlbErrAppend(g, "[extHdrList NULL] ");
        apGlbErrAppend(g, "ExtHdrList ");
        return false;
    }
    if (!apTrcOpen(g, n, "mExtHdrList"))
        return false;
    for (const FS_ExtHdrList_* e = list; e != nullptr; e = e->next) {
        const FS_ExtHdr& h = e->value;
        if (!apTrcOpen(g, (xui16)(n + 2), "mExtHdr")) {
            apGlbErrAppend(g, "ExtHdrList ");
            return false;
        }
        // A header without a value gets a name line only; mHdrValue is read only when its bit is
        // set.
        if (!apTrcLine(g, (xui16)(n + 4), "mHdrName", h.mHdrName) ||
            ((h.bit_mask & FS_ExtHdr_mHdrValue_present) &&
             !sipTrcOctets(g, (xui16)(n + 4), "mHdrValue", h.mHdrValue.value, h.mHdrValue.length))) {
            apGlbErrAppend(g, "ExtHdr ");
            apGlbErrAppend(g, "ExtHdrList ");
            return false;
        }
        if (!apTrcClose(g, (xui16)(n + 2))) {
            apGlbErrAppend(g, "ExtHdrList ");
            return false;
        }
    }
    return apTrcClose(g, n);
}

bool trcHdrList(ApGlb* g, xui16 n, const FS_MsgHdrList* l)
{
    const xui16 b = l->bit_mask;
    // The order and the presence tests follow encHdrList, so a new header has to be added to both.
    // The four authentication lists pass their header names to trcList to have the values masked.
    return sipTrcOctets(g, n, "mCallId", l->mCallId.value, l->mCallId.length) &&
           (!(b & FS_MsgHdrList_mContLength_present) ||
            sipTrcOctets(g, n, "mContLength", l->mContLength.value, l->mContLength.length)) &&
           sipTrcOctets(g, n, "mCSeq", l->mCSeq.value, l->mCSeq.length) &&
           (!(b & FS_MsgHdrList_mContactList_present) ||
            trcList(g, n, "mContactList", l->mContactList, "[contactList NULL] ", "ContactList ", "mPayload2")) &&
           (!(b & FS_MsgHdrList_mContType_present) ||
            sipTrcOctets(g, n, "mContType", l->mContType.value, l->mContType.length)) &&
           (!(b & FS_MsgHdrList_mExpires_present) ||
            sipTrcOctets(g, n, "mExpires", l->mExpires.value, l->mExpires.length)) &&
           sipTrcOctets(g, n, "mFrom", l->mFrom.value, l->mFrom.length) &&
           sipTrcOctets(g, n, "mTo", l->mTo.value, l->mTo.length) &&
           (!(b & FS_MsgHdrList_mViaList_present) ||
            trcList(g, n, "mViaList", l->mViaList, "[viaList NULL] ", "ViaList ", "mPayload2")) &&
           (!(b & FS_MsgHdrList_mRouteList_present) ||
            trcList(g, n, "mRouteList", l->mRouteList, "[routeList NULL] ", "RouteList ", "mPayload2")) &&
           (!(b & FS_MsgHdrList_mRecRouteList_present) ||
            trcList(g, n, "mRecRouteList", l->mRecRouteList, "[recRouteList NULL] ", "RecRouteList ",
                    "mPayload2")) &&
           (!(b & FS_MsgHdrList_mWwwAuthenticateList_present) ||
            trcList(g, n, "mWwwAuthenticateList", l->mWwwAuthenticateList, "[wwwAuthenticateList NULL] ",
                    "WwwAuthenticateList ", "mPayload", "WWW-Authenticate")) &&
           (!(b & FS_MsgHdrList_mProxyAuthenticateList_present) ||
            trcList(g, n, "mProxyAuthenticateList", l->mProxyAuthenticateList, "[proxyAuthenticateList NULL] ",
                    "ProxyAuthenticateList ", "mPayload", "Proxy-Authenticate")) &&
           (!(b & FS_MsgHdrList_mAuthorizationList_present) ||
            trcList(g, n, "mAuthorizationList", l->mAuthorizationList, "[authorizationList NULL] ",
                    "AuthorizationList ", "mPayload", "Authorization")) &&
           (!(b & FS_MsgHdrList_mProxyAuthorizationList_present) ||
            trcList(g, n, "mProxyAuthorizationList", l->mProxyAuthorizationList, "[proxyAuthorizationList NULL] ",
                    "ProxyAuthorizationList ", "mPayload", "Proxy-Authorization")) &&
           (!(b & FS_MsgHdrList_mReasonList_present) ||
            trcList(g, n, "mReasonList", l->mReasonList, "[reasonList NULL] ", "ReasonList ", "mPayload2")) &&
           (!(b & FS_MsgHdrList_mExtHdrList_present) || trcExtHdrs(g, n, l->mExtHdrList));
}

}  // namespace

xui16 _xtpSipMsgParser_FS_SipMessage(ApGlb* g)
{
    const FS_SipMessage* m = reinterpret_cast<const FS_SipMessage*>(g->mInMsg);
    if (apTrcEntryOpen(g, "value", "SipMessage") != 0)
        return 1;
    // The start line is traced at indent 2 and the header list is opened beside it, so its members
    // follow at indent 4.
    if (!sipTrcOctets(g, 2, "mStartLine", m->mStartLine.value, m->mStartLine.length) ||
        !apTrcOpen(g, 2, "mMsgHdrList"))
        return apFailAs(g, "SipMessage ");
    if (!trcHdrList(g, 4, &m->mMsgHdrList)) {
        // The list name is added here because trcHdrList returns only false and names no more than
        // the inner list that failed.
        apGlbErrAppend(g, "MsgHdrList ");
        return apFailAs(g, "SipMessage ");
    }
    if (!apTrcClose(g, 2))
        return apFailAs(g, "SipMessage ");
    return apTrcEntryClose(g);
}

}  // namespace sipMsgParser
