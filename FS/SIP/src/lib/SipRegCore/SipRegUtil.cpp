// Registration utilities: event names, canonical URIs, the Contact's
// requested expiry and the granted one, header value search and the
// instance identifier of a Contact.
#include "FS/SIP/SipRegCore/SipRegUtil.h"

#include <cstdlib>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USipMask.h"
#include "FS/SIP/SipCallMgr/SipCallBsm.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipRegCore/SipRegBsm.h"
#include "SipRegSpan.h"

namespace {

const char kSrc[] = "SipRegUtil.cpp";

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

template <size_t N>
const xc8* nameIn(const xc8* const (&names)[N], xui32 idx, const xc8* unknown)
{
    return idx < N ? names[idx] : unknown;
}

// Received text for one log line; evaluated only when the line is written.
const xc8* logText(const xc8* s, size_t n)
{
    static xc8 out[512];
    sipMsgUtilLogText(s, (xui32)n, out, sizeof(out));
    return out;
}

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
    if (!firstContact(msgId, &c))
        return uFalse;
    return c.mSTAR ? uTrue : uFalse;
}

Boolean sipRegDetermineExpires(SipMsgId msgId, xi32* pExpires)
{
    SipRegSpan span(kSrc, "sipRegDetermineExpires", __LINE__);
    if (nullOut(pExpires, "pExpires"))
        return uFalse;
    xi32           expires = -1;
    xc8            name[] = "Expires";
    SipMsgHdrValue v{nullptr, 0};
    if (sipMsgGetHdrValue(msgId, name, &v, 0) == sipRtn_OK && v.mValue != nullptr) {
        // The stored value is not terminated: read a bounded copy.
        xc8   num[24] = {};
        xui32 n = v.mLength < sizeof(num) - 1 ? v.mLength : (xui32)sizeof(num) - 1;
        memcpy(num, v.mValue, n);
        expires = (xi32)strtol(num, nullptr, 10);
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "expires(%d) msgId(0x%lx)", (int)expires, (unsigned long)msgId);
    }
    SipContactValue c{};
    if (!firstContact(msgId, &c))
        return uFalse;
    if (!c.mSTAR && (c.bit_mask & SipContactValue_expires_present) != 0)
        expires = (xi32)c.mExpires;
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "expires(%d)", (int)expires);
    *pExpires = expires;
    return uTrue;
}

SipRegGrant sipRegGrantExpires(const SipRegBindCtx* pBinding, xi32 requested, Boolean isInitial,
                               Boolean applyExpiresOfUE, xui32* pGranted)
{
    xui32 r = (xui32)requested;
    if (requested == -1) {
        r = pBinding->defaultRegiExpires;
        if (isInitial) {
            *pGranted = r;
            return sipRegGrant_OK;
        }
    }
    if (r == 0)
        return sipRegGrant_Zero;
    if (r < pBinding->minRegiExpires)
        return sipRegGrant_BelowMin;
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
        if (v.mLength == plen && memcmp(v.mValue, param, plen) == 0) {
            ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "tag value(%s) is Found", param);
            return uTrue;
        }
    }
    return uFalse;
}

Boolean sipRegUtilGetSipInsValue(const xc8* contact, xc8* buf)
{
    SipRegSpan span(kSrc, "sipRegUtilGetSipInsValue", __LINE__);
    if (emptyText(contact, "contact") || nullOut(buf, "buf"))
        return uFalse;
    const xc8* inst = strstr(contact, "sip.instance");
    const xc8* uuid = inst != nullptr ? strstr(inst, "uuid") : nullptr;
    if (uuid == nullptr)
        return uFalse;
    // "uuid:ID" or the escaped "uuid%3AID"; a text ending early has none.
    size_t rest = strlen(uuid);
    size_t skip = uuid[4] == ':' ? 5 : 7;
    if (rest <= skip)
        return uFalse;
    const xc8* s = uuid + skip;
    s += strspn(s, ">");
    size_t n = strcspn(s, ">");
    if (n == 0)
        return uFalse;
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
