// Security agreement headers: the first mechanism of Security-Client,
// Security-Server or Security-Verify read into a name and one parameter
// record, one mechanism written per call, and the records compared.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BcmSipAbnfInt.h"
#include "BcmSipMsgInt.h"

using namespace bcmSipMsg;
using namespace bcmSipAbnf;

namespace {

// Each name serves both the getter and the setter of its header. They are writable arrays because
// the helpers take plain xc8*.
xc8 kHdrClient[] = "Security-Client";
xc8 kHdrServer[] = "Security-Server";
xc8 kHdrVerify[] = "Security-Verify";

// The dump lines show addresses in 32 bits.
unsigned addr32(const void* p) { return (unsigned)(uintptr_t)p; }

// The q text: at most 5 characters, terminated or not.
xui32 qLen(const BCM_SecMechParm* p) { return (xui32)strnlen(p->mPreference, sizeof(p->mPreference) - 1); }

// Only writes log lines. The choice says which member of the union is valid, so it is looked at
// before u is read.
void printSecMechanismName(const BCM_SecMechanismName* pName)
{
    static const char* const fn = "printSecMechanismName";
    FnLog log(fn);
    switch (pName->choice) {
    case BCM_SecMechanismName_mBasicSecMechName_chosen: {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "[%s] pName(0x%x) choice(%s)", fn, addr32(pName),
             "BCM_SecMechanismName_mBasic_chosen");
        // Null for a value that has no word in the table; the second line is then left out.
        const char* t = bcmSecWire(bcmSecMechWords, pName->u.mBasicSecMechName);
        if (t != nullptr)
            ULOG(LOG_DEB0, MOD_APP, kSrc, "BCM_SecMechanismName_mBasic_chosen - %s", t);
        break;
    }
    case BCM_SecMechanismName_mOtherSecMechName_chosen:
        ULOG(LOG_DEB0, MOD_APP, kSrc, "[%s] pName(0x%x) choice(%s)", fn, addr32(pName),
             "BCM_SecMechanismName_mOther_chosen");
        break;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "[%s] pName(0x%x) choice(%s)", fn, addr32(pName), "Invalid Choice");
        break;
    }
}

// Logs the items whose bit is set, since the other members carry no value. The mask is shown
// whole, including bits that stand for no item, and a zero mask ends after one line.
void printSecMechParm(const BCM_SecMechParm* p)
{
    static const char* const fn = "printSecMechParm";
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", fn);
    const xui16 b = p->bit_mask;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "[%s] pParm(0x%x) pParm->bit_mask(0x%x)", fn, addr32(p), (unsigned)b);
    if (b == 0) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "[%s] BCM_SecMechParm is Empty", fn);
        return;
    }
    // Asked once for all items, which spares the masking and the table when nothing would be
    // printed.
    if (ULOG_ON(LOG_DEB0, MOD_APP)) {
        if ((b & BCM_SecMechParm_mPreference_present) != 0) {
            xc8 shown[kLogTextLen];
            logText(nullptr, p->mPreference, qLen(p), shown);
            ULOG(LOG_DEB0, MOD_APP, kSrc, "[%s] Preference(%s)", fn, shown);
        }
        // The members have different types, so they are brought to one width and printed in one
        // loop. The lines show them signed: a Spi-c of 4294967295 appears as -1.
        struct {
            xui16       bit;
            const char* line;
            xui32       v;
        } items[] = {
            {BCM_SecMechParm_mAlgorithm_present, "Algorithm", p->mAlgorithm},
            {BCM_SecMechParm_mProtocol_present, "Protocol", p->mProtocol},
            {BCM_SecMechParm_mMode_present, "Mode", p->mMode},
            {BCM_SecMechParm_mEncryptAlgorithm_present, "EncryptAlgorithm", p->mEncryptAlgorithm},
            {BCM_SecMechParm_mSpi_c_present, "Spi-c", p->mSpi_c},
            {BCM_SecMechParm_mSpi_s_present, "Spi-s", p->mSpi_s},
            {BCM_SecMechParm_mPort_c_present, "Port-c", p->mPort_c},
            {BCM_SecMechParm_mPort_s_present, "Port-s", p->mPort_s},
        };
        for (const auto& i : items)
            if ((b & i.bit) != 0)
                ULOG(LOG_DEB0, MOD_APP, kSrc, "[%s] %s(%d)", fn, i.line, (int)i.v);
    }
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", fn);
}

// Copies a decoded name; an other name goes into the getters' one buffer.
void parsingSecMechanismName(const BCM_SecMechanismName* from, BCM_SecMechanismName* to)
{
    static const char* const fn = "parsingSecMechanismName";
    // Holds at most 127 characters and outlives the call, because the result points to it. The
    // next getter that meets an other name overwrites it, so a caller who wants to keep the text
    // must copy it first.
    static xc8 otherName[128];
    to->choice = from->choice;
    if (from->choice == BCM_SecMechanismName_mBasicSecMechName_chosen) {
        to->u.mBasicSecMechName = from->u.mBasicSecMechName;
    } else if (from->choice == BCM_SecMechanismName_mOtherSecMechName_chosen) {
        // A missing text is taken as an empty one.
        const xc8* s = from->u.mOtherSecMechName != nullptr ? from->u.mOtherSecMechName : "";
        copyText(otherName, sizeof(otherName), s, (xui32)strlen(s));
        to->u.mOtherSecMechName = otherName;
        if (ULOG_ON(LOG_MIN, MOD_APP)) {
            xc8 shown[kLogTextLen];
            logText(nullptr, otherName, (xui32)strlen(otherName), shown);
            ULOG(LOG_MIN, MOD_APP, kSrc, "[%s] Other MechanismName : choice(%u) MechanismName(%s)", fn,
                 (unsigned)from->choice, shown);
        }
    } else {
        // The invalid choice has already been copied to the result, where getSecurity finds it and
        // goes on to the next mechanism.
        ULOG(LOG_MIN, MOD_APP, kSrc, "[%s] Invalid MechanismName : choice(%u)", fn, (unsigned)from->choice);
    }
}

// The items of a group over those already merged.
void mergeParm(BCM_SecMechParm* to, const BCM_SecMechParm& from)
{
    // Bits that stand for no item are dropped here, so they never reach the merged record. When
    // two groups carry the same item, the later one wins.
    const xui16 b = from.bit_mask & BCM_SecMechParm_items;
    if ((b & BCM_SecMechParm_mPreference_present) != 0)
        copyText(to->mPreference, sizeof(to->mPreference), from.mPreference, qLen(&from));
    if ((b & BCM_SecMechParm_mAlgorithm_present) != 0)
        to->mAlgorithm = from.mAlgorithm;
    if ((b & BCM_SecMechParm_mProtocol_present) != 0)
        to->mProtocol = from.mProtocol;
    if ((b & BCM_SecMechParm_mMode_present) != 0)
        to->mMode = from.mMode;
    if ((b & BCM_SecMechParm_mEncryptAlgorithm_present) != 0)
        to->mEncryptAlgorithm = from.mEncryptAlgorithm;
    if ((b & BCM_SecMechParm_mSpi_c_present) != 0)
        to->mSpi_c = from.mSpi_c;
    if ((b & BCM_SecMechParm_mSpi_s_present) != 0)
        to->mSpi_s = from.mSpi_s;
    if ((b & BCM_SecMechParm_mPort_c_present) != 0)
        to->mPort_c = from.mPort_c;
    if ((b & BCM_SecMechParm_mPort_s_present) != 0)
        to->mPort_s = from.mPort_s;
    // Added to the bits already there: a group with only alg and one with only spi-c leave a
    // record with both.
    to->bit_mask |= b;
}

// The mechanisms of the first value, walked until an other name; the
// result is that of the last one walked. node names the list in the lines.
template <typename Node>
Boolean getSecurity(const char* fn, xc8* hdr, xui16 pdu, const char* node, bool dumpName, SipMsgId msgId,
                    BCM_SecMechanismName* pName, BCM_SecMechParm* pParm)
{
    // Runs from the header text through the decoder to the caller's two records. The decoded list
    // is only read here; what the caller keeps is copied out of it into pName and pParm. On uFalse
    // either record may still have been changed.
    FnLog log(fn);
    if (badId(msgId) || isNull(pName, "pName") || isNull(pParm, "pParm"))
        return uFalse;
    SipMsgHdrValue v{};
    SipRtn r = readHdr(fn, msgId, hdr, &v);
    // A missing header is let through for now so that logValue can still record the empty value;
    // the call then fails below. Other failures were logged by readHdr.
    if (r != sipRtn_OK && r != sipRtn_NotExist)
        return uFalse;
    static xc8 none[] = "";
    if (r == sipRtn_NotExist)
        v = SipMsgHdrValue{none, 0};
    logValue(fn, msgId, hdr, v);
    if (r == sipRtn_NotExist)
        return uFalse;
    // decodeValue returns an untyped block, so pdu and Node must be the matching pair, or the cast
    // reads the wrong layout. The block starts with the pointer to the first list node, which may
    // be null; the result is then uFalse.
    auto* head = static_cast<Node**>(decodeValue(fn, hdr, v, pdu));
    if (head == nullptr)
        return uFalse;
    if (ULOG_ON(LOG_MIN, MOD_APP)) {
        xc8 shown[kLogTextLen];
        int n = logText(hdr, v.mValue, v.mLength, shown);
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s(%.*s) decoded", fn, hdr, n, shown);
    }
    Boolean rc = uFalse;
    for (const Node* m = *head; m != nullptr; m = m->next) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "[%s] %s(0x%x) pVal->next(0x%x)", fn, node, addr32(m), addr32(m->next));
        // Set back for each mechanism, so an earlier success does not survive a later one that
        // fails. An ipsec_3gpp entry followed by tls ends with uFalse and the name tls.
        rc = uFalse;
        // Cleared each time, so that nothing of the previous mechanism's name remains in the
        // union.
        memset(pName, 0, sizeof(*pName));
        parsingSecMechanismName(&m->value.mSecMechanismName, pName);
        // Ends the walk with uFalse, but the name is in pName and can be read by the caller. Later
        // mechanisms are not looked at.
        if (pName->choice == BCM_SecMechanismName_mOtherSecMechName_chosen)
            return uFalse;
        if (pName->choice != BCM_SecMechanismName_mBasicSecMechName_chosen) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "[%s] Invalid MechanismName : choice(%u)", fn, (unsigned)pName->choice);
            continue;
        }
        if (dumpName)
            printSecMechanismName(pName);
        else
            ULOG(LOG_DEB0, MOD_APP, kSrc, "[%s] secMechName(0x%x) mBasicSecMechName(%u)", fn, addr32(pName),
                 (unsigned)pName->u.mBasicSecMechName);
        // Only ipsec_3gpp has its parameters read. For other known names pParm is left as it was
        // and the result stays uFalse.
        if (pName->u.mBasicSecMechName != BCM_SecMechanismName_ipsec_3gpp)
            continue;
        // Cleared before merging, since mergeParm only adds and would keep items from an earlier
        // mechanism or from the caller.
        memset(pParm, 0, sizeof(*pParm));
        // The list pointer has a meaning only when its bit is set, so the bit is tested first.
        if ((m->value.bit_mask & BCM_SecMechanism_mSecMechParmList_present) != 0)
            for (const BCM_SecMechParmList_* g = m->value.mSecMechParmList; g != nullptr; g = g->next) {
                ULOG(LOG_DEB0, MOD_APP, kSrc, "[%s] pPrm(0x%x) pPrmList(0x%x)", fn, addr32(&g->value), addr32(g));
                // The parameters come as a list of groups; merging them gives the single record
                // that callers expect.
                mergeParm(pParm, g->value);
            }
        printSecMechParm(pParm);
        // An ipsec_3gpp mechanism without a single known item is a failure, although its name has
        // been filled in.
        rc = pParm->bit_mask != 0 ? uTrue : uFalse;
    }
    return rc;
}

// Pieces into the room left of a buffer, each cut at its end.
struct Bounded {
    // Belongs to the caller and is never freed here.
    xc8*  mBuf;
    // The full size, terminator included.
    xui32 mSize;
    // Length of the text so far without its terminator. It stays below mSize as long as mSize is
    // not 0, so there is always room for the terminator.
    xui32 mLen = 0;

    xc8*  at() { return mBuf + mLen; }
    xui32 room() const { return mSize - mLen; }
    // Takes the result of snprintf, which is the length it wanted to write, and counts only what
    // fitted. With room 10 and a result of 14, nine characters were written and mLen grows by 9,
    // leaving room 1. Later pieces then add nothing, and a negative result is ignored.
    void  took(int n)
    {
        if (n > 0 && room() > 0)
            mLen += (xui32)n < room() ? (xui32)n : room() - 1;
    }
    // "; key=text".
    void item(const char* key, const char* text, int n = -1)
    {
        // A negative n means terminated text to be taken whole. A caller whose text may lack its
        // terminator passes the length.
        if (n < 0)
            n = (int)strlen(text);
        took(snprintf(at(), room(), "%s%s=%.*s", "; ", key, n, text));
    }
    // Printed unsigned, so an SPI above 2147483647 does not get a minus sign on the wire.
    void item(const char* key, xui32 v) { took(snprintf(at(), room(), "%s%s=%u", "; ", key, v)); }
};

// The wire text of a known name; 0 when it has none.
xui32 bcmSipMsgSetSecMechanismBasicName(const BCM_SecMechanismName* pName, xc8* buffer, xui32 max_size)
{
    // Reads the basic name without looking at the choice, so the caller must have checked it, as
    // setSecurity does.
    FnLog log("bcmSipMsgSetSecMechanismBasicName");
    printSecMechanismName(pName);
    const char* t = bcmSecWire(bcmSecMechWords, pName->u.mBasicSecMechName);
    if (t == nullptr || max_size == 0)
        return 0;
    Bounded o{buffer, max_size};
    o.took(snprintf(o.at(), o.room(), "%s", t));
    return o.mLen;
}

// The items after a name, each after "; "; ealg always ("null" when unset).
xui32 bcmSipMsgSetSecMechParm(const BCM_SecMechParm* pParm, xc8* buffer, xui32 max_size)
{
    // The items are written in a fixed order with q last. A record with only spi-c 1000 and port-c
    // 5060 gives "; ealg=null; spi-c=1000; port-c=5060", and the result is its length, 36.
    printSecMechParm(pParm);
    if (max_size == 0)
        return 0;
    Bounded o{buffer, max_size};
    const xui16 b = pParm->bit_mask;
    // Writes an item that is a word on the wire. A value the table does not know is left out,
    // never written as a number.
    auto word = [&](xui16 bit, const char* key, const BcmSecWords& w, xui32 v) {
        const char* t = (b & bit) != 0 ? bcmSecWire(w, v) : nullptr;
        if (t != nullptr)
            o.item(key, t);
    };
    // The two cases differ: an unset ealg is written as null, while a set one without a word of
    // its own is left out by word.
    if ((b & BCM_SecMechParm_mEncryptAlgorithm_present) == 0)
        o.item("ealg", "null");
    else
        word(BCM_SecMechParm_mEncryptAlgorithm_present, "ealg", bcmSecEalgWords, pParm->mEncryptAlgorithm);
    word(BCM_SecMechParm_mAlgorithm_present, "alg", bcmSecAlgWords, pParm->mAlgorithm);
    if ((b & BCM_SecMechParm_mSpi_c_present) != 0)
        o.item("spi-c", pParm->mSpi_c);
    if ((b & BCM_SecMechParm_mSpi_s_present) != 0)
        o.item("spi-s", pParm->mSpi_s);
    if ((b & BCM_SecMechParm_mPort_c_present) != 0)
        o.item("port-c", pParm->mPort_c);
    if ((b & BCM_SecMechParm_mPort_s_present) != 0)
        o.item("port-s", pParm->mPort_s);
    word(BCM_SecMechParm_mProtocol_present, "prot", bcmSecProtWords, pParm->mProtocol);
    word(BCM_SecMechParm_mMode_present, "mod", bcmSecModeWords, pParm->mMode);
    // The q text may fill its array without a terminator, so its length goes along.
    if ((b & BCM_SecMechParm_mPreference_present) != 0)
        o.item("q", pParm->mPreference, (int)qLen(pParm));
    return o.mLen;
}

// Puts the name and then the items into the shared bcmSipMsgBuff and adds the result as one header
// value. The buffer is overwritten by each setter call, so its text does not last beyond the next
// one.
Boolean setSecurity(const char* fn, xc8* hdr, SipMsgId msgId, BCM_SecMechanismName* pName, BCM_SecMechParm* pParm)
{
    FnLog log(fn);
    // Emptied before the arguments are checked, so a call refused early leaves no text of an
    // earlier one behind.
    bcmSipMsgBuff[0] = '\0';
    if (isNull(pName, "pName") || isNull(pParm, "pParm"))
        return uFalse;
    // The text is built from the table of known names, so an other name cannot be written.
    if (pName->choice != BCM_SecMechanismName_mBasicSecMechName_chosen)
        return uFalse;
    xui32 len = bcmSipMsgSetSecMechanismBasicName(pName, bcmSipMsgBuff, BCM_SIP_MSG_BUFF_LEN);
    if (len == 0)
        return uFalse;
    // For tls the call ends here: the name stays in bcmSipMsgBuff, pParm is not read and addHdr is
    // not called.
    if (pName->u.mBasicSecMechName == BCM_SecMechanismName_tls) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "[%s] Security Mechanism Name is \"tls\"", fn);
        return uTrue;
    }
    // The items are written over the terminator of the name. Bounded keeps len below the buffer
    // size, so the subtraction cannot wrap.
    len += bcmSipMsgSetSecMechParm(pParm, bcmSipMsgBuff + len, BCM_SIP_MSG_BUFF_LEN - len);
    return addHdr(fn, msgId, hdr, bcmSipMsgBuff, len, uFalse) ? uTrue : uFalse;
}

// A q text as a number, a text that is no number as 0.
float qValue(const BCM_SecMechParm* p)
{
    // A copy with a terminator, which atof needs and the record's own array may lack.
    xc8 t[sizeof(p->mPreference)];
    copyText(t, sizeof(t), p->mPreference, qLen(p));
    return (float)atof(t);
}

}  // namespace

// The node type and the PDU number belong together and must be changed together. This getter alone
// asks for the detailed name dump; the other two log the name as a number.
Boolean bcmSipMsgGetSecurityClient(SipMsgId msgId, BCM_SecMechanismName* pName, BCM_SecMechParm* pParm)
{
    return getSecurity<BCM_SecurityClient_>("bcmSipMsgGetSecurityClient", kHdrClient, BCM_SecurityClient_PDU,
                                            "SecurityClient", true, msgId, pName, pParm);
}

Boolean bcmSipMsgGetSecurityServer(SipMsgId msgId, BCM_SecMechanismName* pName, BCM_SecMechParm* pParm)
{
    return getSecurity<BCM_SecurityServer_>("bcmSipMsgGetSecurityServer", kHdrServer, BCM_SecurityServer_PDU,
                                            "SecurityServer", false, msgId, pName, pParm);
}

// uTrue means that the last mechanism walked was ipsec_3gpp with at least one item, as with the
// other two getters. Only then do pName and pParm describe the same mechanism.
Boolean bcmSipMsgGetSecurityVerify(SipMsgId msgId, BCM_SecMechanismName* pName, BCM_SecMechParm* pParm)
{
    return getSecurity<BCM_SecurityVerify_>("bcmSipMsgGetSecurityVerify", kHdrVerify, BCM_SecurityVerify_PDU,
                                            "SecurityVerify", false, msgId, pName, pParm);
}

// msgId is not checked before the text is built; it is first used when the value is added.
Boolean bcmSipMsgSetSecurityClient(SipMsgId msgId, BCM_SecMechanismName* pName, BCM_SecMechParm* pParm)
{
    return setSecurity("bcmSipMsgSetSecurityClient", kHdrClient, msgId, pName, pParm);
}

Boolean bcmSipMsgSetSecurityServer(SipMsgId msgId, BCM_SecMechanismName* pName, BCM_SecMechParm* pParm)
{
    return setSecurity("bcmSipMsgSetSecurityServer", kHdrServer, msgId, pName, pParm);
}

Boolean bcmSipMsgSetSecurityVerify(SipMsgId msgId, BCM_SecMechanismName* pName, BCM_SecMechParm* pParm)
{
    return setSecurity("bcmSipMsgSetSecurityVerify", kHdrVerify, msgId, pName, pParm);
}

// Clears the record and then takes over only the values whose bit is set in bit_mask; the other
// arguments are ignored. Bits that stand for none of the nine items do not get into the record.
void bcmSetSecMechParm(BCM_SecMechParm* pParm, xui32 bit_mask, xc8* q, xi32 alg, xi32 prot, xi32 mod, xi32 ealg,
                       xui32 spi_c, xui32 spi_s, xui32 port_c, xui32 port_s)
{
    static const char* const fn = "bcmSetSecMechParm";
    if (isNull(pParm, "pParm"))
        return;
    memset(pParm, 0, sizeof(*pParm));
    // A null q counts as empty text. With its bit set the record then holds an empty q marked as
    // present, which compares as 0.
    const xc8* qt = q != nullptr ? q : "";
    if (ULOG_ON(LOG_DEB0, MOD_APP)) {
        xc8 shown[kLogTextLen];
        logText(nullptr, qt, (xui32)strlen(qt), shown);
        ULOG(LOG_DEB0, MOD_APP, kSrc,
             "<<%s>> pParm(0x%x), bit_mask(0x%x) q(%s) alg(%d) prot(%d) mod(%d) ealg(%d) spi_c(%d) spi_s(%d) "
             "port_c(%d) port_s(%d)",
             fn, addr32(pParm), bit_mask, shown, alg, prot, mod, ealg, (int)spi_c, (int)spi_s, (int)port_c,
             (int)port_s);
    }
    xui16 b = 0;
    // Keeps the record's mask in step with the member just stored and logs both. The mask is built
    // from the bits handled here instead of being copied from the argument.
    auto note = [&](xui16 bit, const char* member, xi32 v) {
        b |= bit;
        pParm->bit_mask = b;
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<<%s>> bit_mask(0x%x) %s(%d)", fn, (unsigned)b, member, (int)v);
    };
    if ((bit_mask & BCM_SecMechParm_mPreference_present) != 0) {
        // The record holds 5 characters; a longer text is cut.
        xui32 n = (xui32)strlen(qt);
        // The array has six bytes, so a text of six characters is already too long: "0.1234" is
        // stored as "0.123".
        if (n >= sizeof(pParm->mPreference)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : q of %u characters cut to %u", fn, n,
                 (unsigned)sizeof(pParm->mPreference) - 1);
        }
        copyText(pParm->mPreference, sizeof(pParm->mPreference), qt, n);
        b |= BCM_SecMechParm_mPreference_present;
        pParm->bit_mask = b;
        if (ULOG_ON(LOG_DEB0, MOD_APP)) {
            xc8 shown[kLogTextLen];
            logText(nullptr, pParm->mPreference, (xui32)strlen(pParm->mPreference), shown);
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<<%s>> bit_mask(0x%x) mPreference(%s)", fn, (unsigned)b, shown);
        }
    }
    if ((bit_mask & BCM_SecMechParm_mAlgorithm_present) != 0) {
        // The number is stored without a range check, as are the three below. One that has no wire
        // word is left out later by bcmSipMsgSetSecMechParm.
        pParm->mAlgorithm = (BCM_SecAlgorithm)alg;
        note(BCM_SecMechParm_mAlgorithm_present, "mAlgorithm", alg);
    }
    if ((bit_mask & BCM_SecMechParm_mProtocol_present) != 0) {
        pParm->mProtocol = (BCM_SecProtocol)prot;
        note(BCM_SecMechParm_mProtocol_present, "mProtocol", prot);
    }
    if ((bit_mask & BCM_SecMechParm_mMode_present) != 0) {
        pParm->mMode = (BCM_SecMode)mod;
        note(BCM_SecMechParm_mMode_present, "mMode", mod);
    }
    if ((bit_mask & BCM_SecMechParm_mEncryptAlgorithm_present) != 0) {
        pParm->mEncryptAlgorithm = (BCM_SecEncryptAlgorithm)ealg;
        note(BCM_SecMechParm_mEncryptAlgorithm_present, "mEncryptAlgorithm", ealg);
    }
    // Each row ties a bit to its log name, its argument and the member it goes to, so one loop
    // serves all four numbers.
    struct {
        xui16       bit;
        const char* member;
        xui32       v;
        xui32*      to;
    } nums[] = {
        {BCM_SecMechParm_mSpi_c_present, "mSpi_c", spi_c, &pParm->mSpi_c},
        {BCM_SecMechParm_mSpi_s_present, "mSpi_s", spi_s, &pParm->mSpi_s},
        {BCM_SecMechParm_mPort_c_present, "mPort_c", port_c, &pParm->mPort_c},
        {BCM_SecMechParm_mPort_s_present, "mPort_s", port_s, &pParm->mPort_s},
    };
    for (const auto& n : nums)
        if ((bit_mask & n.bit) != 0) {
            *n.to = n.v;
            // Shown signed in the log line; the member keeps the full unsigned value.
            note(n.bit, n.member, (xi32)n.v);
        }
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", fn);
}

// Compares the kind and the basic value only. A null argument gives uFalse, the same answer as for
// two different names.
Boolean bcmCmpSecMechanismName(BCM_SecMechanismName* pName1, BCM_SecMechanismName* pName2)
{
    FnLog log("bcmCmpSecMechanismName");
    if (isNull(pName1, "pName1") || isNull(pName2, "pName2"))
        return uFalse;
    printSecMechanismName(pName1);
    printSecMechanismName(pName2);
    // Other names never compare equal, whatever their text.
    return pName1->choice == BCM_SecMechanismName_mBasicSecMechName_chosen &&
                   pName2->choice == BCM_SecMechanismName_mBasicSecMechName_chosen &&
                   pName1->u.mBasicSecMechName == pName2->u.mBasicSecMechName
               ? uTrue
               : uFalse;
}

// Equal means that the same items are present and that each of them has the same value. Two
// records without items are therefore equal, while a null argument gives uFalse.
Boolean bcmCmpSecMechParm(BCM_SecMechParm* pParm1, BCM_SecMechParm* pParm2)
{
    FnLog log("bcmCmpSecMechParm");
    if (isNull(pParm1, "pParm1") || isNull(pParm2, "pParm2"))
        return uFalse;
    printSecMechParm(pParm1);
    printSecMechParm(pParm2);
    // Bits that stand for no item are masked out on both sides, so they cannot make two records
    // differ. After the next test b holds for both records.
    const xui16 b = pParm1->bit_mask & BCM_SecMechParm_items;
    if (b != (pParm2->bit_mask & BCM_SecMechParm_items))
        return uFalse;
    // An item absent from both records is skipped, so whatever its member holds does not count.
    auto differ = [b](xui16 bit, xui32 x, xui32 y) { return (b & bit) != 0 && x != y; };
    // Compared as numbers, so different spellings of one value match: "0.5" equals "0.50".
    if ((b & BCM_SecMechParm_mPreference_present) != 0 && qValue(pParm1) != qValue(pParm2))
        return uFalse;
    if (differ(BCM_SecMechParm_mAlgorithm_present, pParm1->mAlgorithm, pParm2->mAlgorithm) ||
        differ(BCM_SecMechParm_mProtocol_present, pParm1->mProtocol, pParm2->mProtocol) ||
        differ(BCM_SecMechParm_mMode_present, pParm1->mMode, pParm2->mMode) ||
        differ(BCM_SecMechParm_mEncryptAlgorithm_present, pParm1->mEncryptAlgorithm, pParm2->mEncryptAlgorithm) ||
        differ(BCM_SecMechParm_mSpi_c_present, pParm1->mSpi_c, pParm2->mSpi_c) ||
        differ(BCM_SecMechParm_mSpi_s_present, pParm1->mSpi_s, pParm2->mSpi_s) ||
        differ(BCM_SecMechParm_mPort_c_present, pParm1->mPort_c, pParm2->mPort_c) ||
        differ(BCM_SecMechParm_mPort_s_present, pParm1->mPort_s, pParm2->mPort_s))
        return uFalse;
    return uTrue;
}
