// Registration utilities: event names, canonical URIs, the Contact's
// requested expiry and the granted one, header value search and the
// instance identifier of a Contact.
#include "FS/SIP/SipRegCore/SipRegUtil.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USipMask.h"
#include "FS/SIP/SipCallMgr/SipCallBsm.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipRegCore/SipRegBsm.h"
#include "SipRegSpan.h"

namespace {

const char kSrc[] = "SipRegUtil.cpp";

// Indexed by the event number without its kind bits, so the order must follow the enum. The
// assertion below checks the number of entries, not their order.
const xc8* const kCmdEvtNames[] = {
    "sipRegCmdEvt_Unknown", "sipRegCmdEvt_AcceptBinding", "sipRegCmdEvt_RejectBinding",
    "sipRegCmdEvt_ReqAuth", "sipRegCmdEvt_Respond",
};
static_assert(sizeof(kCmdEvtNames) / sizeof(kCmdEvtNames[0]) == sipRegCmdEvt_Max - sipRegCmdEvt_Unknown);

const xc8* const kTimerEvtNames[] = {
    "sipRegTimerEvt_Unknown",
    "sipRegTimerEvt_Reg_await_expired",
    "sipRegTimerEvt_Refresh_await_expired",
};
static_assert(sizeof(kTimerEvtNames) / sizeof(kTimerEvtNames[0]) == sipRegTimerEvt_Max - sipRegTimerEvt_Unknown);

// The array size is deduced, so the bound follows the table. The index is unsigned, which makes
// the single comparison enough.
template <size_t N>
const xc8* nameIn(const xc8* const (&names)[N], xui32 idx, const xc8* unknown)
{
    return idx < N ? names[idx] : unknown;
}

// Received text for one log line; evaluated only when the line is written.
const xc8* logText(const xc8* s, size_t n)
{
    // Each call returns this same buffer, so one log line can hold only one result: a second call
    // would overwrite the first before it is printed.
    static xc8 out[512];
    sipMsgUtilLogText(s, (xui32)n, out, sizeof(out));
    return out;
}

// Like nullOut below, returns true when the argument is unusable, so that callers can chain the
// checks with || and leave on the first hit.
bool emptyText(const xc8* s, const char* what)
{
    if (s != nullptr && s[0] != '\0')
        return false;
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL or null value", what);
    return true;
}

bool nullOut(const void* p, const char* what)
{
    if (p != nullptr)
        return false;
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", what);
    return true;
}

// delta-seconds: digits only, blanks around; a value past 2^32-1 reads as
// 2^32-1.
bool deltaSeconds(const xc8* s, xui32 len, xui32* pVal)
{
    // Both ends are trimmed by moving s and len, since the text is bounded by its length and need
    // not be terminated. Blanks between digits are still refused, and so is a text of nothing but
    // blanks.
    while (len > 0 && (*s == ' ' || *s == '\t')) {
        s++;
        len--;
    }
    while (len > 0 && (s[len - 1] == ' ' || s[len - 1] == '\t'))
        len--;
    if (len == 0)
        return false;
    xui64 v = 0;
    for (xui32 i = 0; i < len; i++) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        // Once v has passed 2^32-1 no more digits are added, but they are still checked. For
        // "42949672960" v stops growing at 4294967296 and the result is 4294967295. The largest v
        // possible is 42949672959, so 64 bits cannot overflow however long the text is.
        if (v <= 0xFFFFFFFFull)
            v = v * 10 + (xui64)(s[i] - '0');
    }
    *pVal = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : (xui32)v;
    return true;
}

bool isStarText(const xc8* s, xui32 len)
{
    while (len > 0 && (*s == ' ' || *s == '\t')) {
        s++;
        len--;
    }
    while (len > 0 && (s[len - 1] == ' ' || s[len - 1] == '\t'))
        len--;
    return len == 1 && *s == '*';
}

// The value of a Contact value's expires parameter: the header parameters
// follow the closing '>' of a bracketed address, else the address itself.
bool contactExpiresParam(const xc8* s, xui32 len, const xc8** pVal, xui32* pValLen)
{
    // Looks for the first '<' outside a quoted display name, so in "a<b" <sip:u@h>;expires=60 the
    // one within the quotes is passed over. A backslash in the quotes also skips the next
    // character, so an escaped quote does not end the name early.
    const xc8* end = s + len;
    const xc8* p = s;
    const xc8* lt = nullptr;
    for (bool quoted = false; p < end; p++) {
        if (quoted) {
            if (*p == '\\' && p + 1 < end)
                p++;
            else if (*p == '"')
                quoted = false;
        } else if (*p == '"') {
            quoted = true;
        } else if (*p == '<') {
            lt = p;
            break;
        }
    }
    // Starting at the '>' keeps the URI's own parameters out of the search. An opening bracket
    // that is not closed gives no parameter at all.
    p = lt != nullptr ? static_cast<const xc8*>(memchr(lt, '>', (size_t)(end - lt))) : s;
    if (p == nullptr)
        return false;
    while ((p = static_cast<const xc8*>(memchr(p, ';', (size_t)(end - p)))) != nullptr) {
        p++;
        while (p < end && (*p == ' ' || *p == '\t'))
            p++;
        const xc8* name = p;
        while (p < end && *p != '=' && *p != ';' && *p != ' ' && *p != '\t')
            p++;
        // The name must match in full, without regard to case; other parameters are skipped by
        // going on to the next ';'.
        if ((size_t)(p - name) != 7 || strncasecmp(name, "expires", 7) != 0)
            continue;
        while (p < end && (*p == ' ' || *p == '\t'))
            p++;
        // An expires without '=' is reported as found with an empty value. deltaSeconds refuses
        // that, so the request is rejected and not treated as having no expiry.
        const xc8* val = p;
        if (p < end && *p == '=') {
            val = ++p;
            while (p < end && *p != ';')
                p++;
        }
        *pVal = val;
        *pValLen = (xui32)(p - val);
        return true;
    }
    return false;
}

Boolean firstContact(SipMsgId msgId, SipContactValue* pContact)
{
    if (sipMsgGetValue(msgId, sipMsgPDU_Contact, pContact, sizeof(*pContact), 0) == sipRtn_OK)
        return uTrue;
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgGetValue(sipMsgPDU_Contact)");
    return uFalse;
}

} // namespace

const xc8* STR_SipRegEvt(xui32 evt)
{
    // The kind bits choose the table and the remaining bits are the index into it.
    switch (evt & SIP_REG_EVT_KIND_MASK) {
    case SIP_REG_EVT_KIND_CMD:
        return nameIn(kCmdEvtNames, evt & ~SIP_REG_EVT_KIND_MASK, "unknown_SipRegCmdEvt");
    case SIP_REG_EVT_KIND_TMR:
        return nameIn(kTimerEvtNames, evt & ~SIP_REG_EVT_KIND_MASK, "unknown_SipRegTimerEvt");
    case 0:
        return STR_SipCallBsmEvt(evt); // the SIP events every manager shares
    default:
        return "unknown_SipEvt";
    }
}

Boolean sipRegUtilMakeCanonicalUri(xc8* uri, xc8* canUri, xui16 canUriSize)
{
    SipRegSpan span(kSrc, "sipRegUtilMakeCanonicalUri", __LINE__);
    if (emptyText(uri, "uri") || nullOut(canUri, "canUri"))
        return uFalse;
    if (canUriSize == 0) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is zero", "canUriSize");
        return uFalse;
    }
    // The text goes through the decoded form and back, so two spellings of one URI can come out
    // alike. The encoder's last argument is uFalse, as it is for the address-of-record in
    // readRequest; that function passes uTrue for a contact.
    SipUri u{};
    SipRtn rtn = sipMsgDecode2SipUri(uri, (xui32)strlen(uri), &u);
    if (rtn != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgDecode2SipUri(uri:%s rtn:%s)", logText(uri, strlen(uri)), STR_SipRtn(rtn));
        return uFalse;
    }
    xui32 len = 0;
    rtn = sipMsgEncodeSipUri2Canonical(&u, canUri, canUriSize, &len, uFalse);
    if (rtn != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgEncodeSipUri2Canonical(rtn:%s)", STR_SipRtn(rtn));
        return uFalse;
    }
    return uTrue;
}

Boolean sipRegIsStarContact(SipMsgId msgId)
{
    SipContactValue c{};
    // An unreadable Contact gives the same uFalse as an ordinary one, so the result alone does not
    // show that a Contact exists.
    if (!firstContact(msgId, &c))
        return uFalse;
    return c.mSTAR ? uTrue : uFalse;
}

// Reads the Expires header first and lets the Contact's expires parameter replace it: Expires 3600
// with ;expires=60 gives 60. With neither, given is uFalse and the value 0. Output goes to pAsked
// only on success. On failure pBadHdr names the malformed header, or stays null when the Contact
// could not be fetched.
Boolean sipRegRequestedExpires(SipMsgId msgId, SipRegAsked* pAsked, const xc8** pBadHdr)
{
    SipRegSpan span(kSrc, "sipRegRequestedExpires", __LINE__);
    if (nullOut(pAsked, "pAsked"))
        return uFalse;
    if (pBadHdr != nullptr)
        *pBadHdr = nullptr;
    SipRegAsked    asked{uFalse, 0};
    SipMsgHdrValue v{nullptr, 0};
    if (sipMsgGetHdrValue(msgId, const_cast<xc8*>("Expires"), &v, 0) == sipRtn_OK && v.mValue != nullptr) {
        // A malformed Expires is refused at once, even if the Contact has a valid parameter of its
        // own.
        if (!deltaSeconds(v.mValue, v.mLength, &asked.value)) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "Expires(%s) is not delta-seconds msgId(0x%lx)",
                 logText(v.mValue, v.mLength), (unsigned long)msgId);
            if (pBadHdr != nullptr)
                *pBadHdr = "Expires";
            return uFalse;
        }
        asked.given = uTrue;
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "expires(%u) msgId(0x%lx)", (unsigned)asked.value, (unsigned long)msgId);
    }
    // The parameter is read from the text: the typed value holds 32 bits,
    // and the typed read fails on a value that is not a number.
    if (sipMsgGetHdrValue(msgId, const_cast<xc8*>("Contact"), &v, 0) != sipRtn_OK || v.mValue == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgGetHdrValue(Contact)");
        return uFalse;
    }
    // A "*" has no parameters, so only the Expires header counts for it.
    if (!isStarText(v.mValue, v.mLength)) {
        const xc8* val = nullptr;
        xui32      valLen = 0;
        if (contactExpiresParam(v.mValue, v.mLength, &val, &valLen)) {
            if (!deltaSeconds(val, valLen, &asked.value)) {
                ULOG(LOG_MIN, MOD_LIBPS, kSrc, "Contact expires(%s) is not delta-seconds msgId(0x%lx)",
                     logText(val, valLen), (unsigned long)msgId);
                if (pBadHdr != nullptr)
                    *pBadHdr = "Contact";
                return uFalse;
            }
            asked.given = uTrue;
        }
    }
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "expires(%u%s)", (unsigned)asked.value, asked.given ? "" : " none");
    *pAsked = asked;
    return uTrue;
}

Boolean sipRegDetermineExpires(SipMsgId msgId, xi32* pExpires)
{
    SipRegSpan span(kSrc, "sipRegDetermineExpires", __LINE__);
    if (nullOut(pExpires, "pExpires"))
        return uFalse;
    // An expiry that was not asked for is returned as -1, the value sipRegGrantExpires turns back
    // into given = uFalse.
    SipRegAsked asked{};
    if (!sipRegRequestedExpires(msgId, &asked, nullptr))
        return uFalse;
    *pExpires = asked.given ? (xi32)asked.value : -1;
    return uTrue;
}

SipRegGrant sipRegGrantExpires(const SipRegBindCtx* pBinding, xi32 requested, Boolean isInitial,
                               Boolean applyExpiresOfUE, xui32* pGranted)
{
    SipRegAsked asked{requested != -1 ? uTrue : uFalse, (xui32)requested};
    return sipRegGrantAsked(pBinding, asked, isInitial, applyExpiresOfUE, pGranted);
}

SipRegGrant sipRegGrantAsked(const SipRegBindCtx* pBinding, SipRegAsked asked, Boolean isInitial,
                             Boolean applyExpiresOfUE, xui32* pGranted)
{
    xui32 r = asked.value;
    // A first registration without an expiry gets the default at once, with no range check. On a
    // later one the default goes through the tests below like a value the UE had asked for.
    if (!asked.given) {
        r = pBinding->defaultRegiExpires;
        if (isInitial) {
            *pGranted = r;
            return sipRegGrant_OK;
        }
    }
    // Zero is tested before the minimum; otherwise a de-registration would be reported as too
    // brief. Neither result writes to pGranted.
    if (r == 0)
        return sipRegGrant_Zero;
    if (r < pBinding->minRegiExpires)
        return sipRegGrant_BelowMin;
    // With a minimum of 60, a maximum of 3600 and a default of 1800, a request for 7200 is granted
    // 3600 and one for 600 gets 600. If the UE's wish is not applied, both get 1800, though a
    // request for 30 is still refused above.
    if (applyExpiresOfUE)
        *pGranted = r < pBinding->maxRegiExpires ? r : pBinding->maxRegiExpires;
    else
        *pGranted = pBinding->defaultRegiExpires;
    return sipRegGrant_OK;
}

Boolean sipRegCheckPrmFromHeader(SipMsgId msgId, const xc8* header, const xc8* param)
{
    SipRegSpan span(kSrc, "sipRegCheckPrmFromHeader", __LINE__);
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgId is invalid");
        return uFalse;
    }
    if (emptyText(header, "header") || emptyText(param, "param"))
        return uFalse;
    // The model's lookups take a writable name and never write it.
    xc8*  name = const_cast<xc8*>(header);
    xui32 cnt = 0;
    if (sipMsgGetHdrValueCount(msgId, name, &cnt) != sipRtn_OK)
        return uFalse;
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "sipMsgGetHdrValueCount(%s) cnt(%d)", header, (int)cnt);
    size_t plen = strlen(param);
    for (xui32 i = 0; i < cnt; i++) {
        SipMsgHdrValue v{nullptr, 0};
        if (sipMsgGetHdrValue(msgId, name, &v, i) != sipRtn_OK || v.mValue == nullptr)
            continue;
        // The whole header value has to equal param, including case: "path" matches neither "Path"
        // nor "path;x". The length is compared first because the value is bounded by its length.
        if (v.mLength == plen && memcmp(v.mValue, param, plen) == 0) {
            ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "tag value(%s) is Found", param);
            return uTrue;
        }
    }
    return uFalse;
}

// Copies the text after "uuid" up to the next '>' or the end. From +sip.instance="<urn:uuid:ab12>"
// it takes ab12. The buffer must hold SIP_REG_INSTANCE_LEN bytes, and it is not written unless an
// id was found.
Boolean sipRegUtilGetSipInsValue(const xc8* contact, xc8* buf)
{
    SipRegSpan span(kSrc, "sipRegUtilGetSipInsValue", __LINE__);
    if (emptyText(contact, "contact") || nullOut(buf, "buf"))
        return uFalse;
    const xc8* inst = strstr(contact, "sip.instance");
    // Searched from sip.instance onwards, so a "uuid" earlier in the Contact is not taken by
    // mistake.
    const xc8* uuid = inst != nullptr ? strstr(inst, "uuid") : nullptr;
    if (uuid == nullptr)
        return uFalse;
    // "uuid:ID" or the escaped "uuid%3AID"; a text ending early has none.
    size_t rest = strlen(uuid);
    // Four letters and a colon make 5, four letters and "%3A" make 7. Comparing with the remaining
    // length keeps s from moving past the terminator, as with a text that ends right after "uuid".
    size_t skip = uuid[4] == ':' ? 5 : 7;
    if (rest <= skip)
        return uFalse;
    const xc8* s = uuid + skip;
    s += strspn(s, ">");
    size_t n = strcspn(s, ">");
    if (n == 0)
        return uFalse;
    // An id of exactly SIP_REG_INSTANCE_LEN characters is refused as well, since the terminator
    // needs a byte. It is not cut, because two long ids could then look the same.
    if (n >= SIP_REG_INSTANCE_LEN) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "instance id of %d characters refused (at most %d)", (int)n,
             (int)SIP_REG_INSTANCE_LEN - 1);
        return uFalse;
    }
    memcpy(buf, s, n);
    buf[n] = '\0';
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "Get UUID(%s) is Found", logText(buf, n));
    return uTrue;
}
