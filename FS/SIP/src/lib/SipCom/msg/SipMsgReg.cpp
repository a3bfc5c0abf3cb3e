// The header registry: the built-in name tables, registration, and the
// exact and folded name lookups.
#include <cstdint>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipMsg.h"

// Builds and searches the registry that turns a SIP header name into a SipMsgHeaderKey, which
// holds an index and option flags. mInitTable has to come first: it enters the built-in names
// under fixed indexes and sets mRegHeaderNum, from which mRegHeader hands out the following ones.
// Names go into mHeaderTable with their exact case and, lower-cased, into mFoldTable. Exact
// lookups by sipMsgUtilHeaderToKey try the small cache gSeen before the trie. A header registered
// through sipMsgRegHeader also makes mAdjustMem lengthen the header tables of the messages.
const SipMsgPDU2HeaderName g_PDU2Header[24] = {
    {(SipMsgPDU)0, nullptr, nullptr},
    {sipMsgPDU_StartLine, "StartLine", nullptr},
    {sipMsgPDU_To, "To", "t"},
    {sipMsgPDU_From, "From", "f"},
    {sipMsgPDU_Via, "Via", "v"},
    {sipMsgPDU_CSeq, "CSeq", nullptr},
    {sipMsgPDU_CallId, "Call-ID", "i"},
    {sipMsgPDU_Contact, "Contact", "m"},
    {sipMsgPDU_Route, "Route", nullptr},
    {sipMsgPDU_RecRoute, "Record-Route", nullptr},
    {sipMsgPDU_WwwAuthenticate, "WWW-Authenticate", nullptr},
    {sipMsgPDU_ProxyAuthenticate, "Proxy-Authenticate", nullptr},
    {sipMsgPDU_Authorization, "Authorization", nullptr},
    {sipMsgPDU_ProxyAuthorization, "Proxy-Authorization", nullptr},
    {sipMsgPDU_Expires, "Expires", nullptr},
    {sipMsgPDU_ContLength, "Content-Length", "l"},
    {sipMsgPDU_ContType, "Content-Type", "c"},
    {sipMsgPDU_RAck, "RAck", nullptr},
    {sipMsgPDU_Event, "Event", "o"},
    {sipMsgPDU_SubState, "Subscription-State", nullptr},
    {sipMsgPDU_Date, "Date", nullptr},
    {sipMsgPDU_Reason, "Reason", nullptr},
    {sipMsgPDU_event, "event", "O"},
    {sipMsgPDU_Max, nullptr, nullptr},
};

// applyRows turns the letters into flags, and their order does not matter. A name that mInitTable
// has entered already, such as "Via", keeps the flags from sipMsgUtilCheckHeader, so changing its
// letters here does not change its registered key.
const SipMsgHeaderRow g_3261Header[45] = {
    {"Accept", "HV"},
    {"Accept-Encoding", "HV"},
    {"Accept-Language", "HV"},
    {"Alert-Info", "HV"},
    {"Allow", "HV"},
    {"Authentication-Info", "H"},
    {"Authorization", "H"},
    {"Call-ID", "M"},
    {"Call-Info", "HV"},
    {"Contact", "MHV"},
    {"Content-Disposition", "O"},
    {"Content-Encoding", "VH"},
    {"Content-Language", "VH"},
    {"Content-Length", "O"},
    {"Content-Type", "O"},
    {"CSeq", "MO"},
    {"Date", "O"},
    {"Error-Info", "VH"},
    {"Expires", "O"},
    {"From", "MO"},
    {"In-Reply-To", "VH"},
    {"Max-Forwards", "MO"},
    {"Min-Expires", "O"},
    {"MIME-Version", "O"},
    {"Organization", "O"},
    {"Priority", "O"},
    {"Proxy-Authenticate", "H"},
    {"Proxy-Authorization", "H"},
    {"Proxy-Require", "VH"},
    {"Record-Route", "HV"},
    {"Reply-To", "O"},
    {"Require", "VH"},
    {"Retry-After", "O"},
    {"Route", "HV"},
    {"Server", "HV"},
    {"Subject", "O"},
    {"Supported", "HV"},
    {"Timestamp", "O"},
    {"To", "MO"},
    {"Unsupported", "HV"},
    {"User-Agent", "HV"},
    {"Via", "MHV"},
    {"Warning", "HV"},
    {"WWW-Authenticate", "H"},
    {"RAck", "O"},
};

// New names get their indexes in row order, so a row put in the middle shifts the index of those
// behind it. The row count is repeated as 45 in mGetHeaderKey and must be kept in step.
const SipMsgHeaderRow g_ExtHeader[45] = {
    {"RSeq", "O"},
    {"Replaces", "O"},
    {"Session-Expires", "O"},
    {"Min-SE", "O"},
    {"Privacy", "VH"},
    {"Allow-Events", "VH"},
    {"Event", "O"},
    {"Subscription-State", "O"},
    {"Refer-To", "O"},
    {"Reason", "VH"},
    {"Referred-By", "O"},
    {"P-Asserted-Identity", "VH"},
    {"P-Preferred-Identity", "VH"},
    {"History-Info", "VH"},
    {"Remote-Party-ID", "O"},
    {"RPID-Privacy", "VH"},
    {"Diversion", "H"},
    {"P-Associated-URI", "VH"},
    {"P-Called-Party-ID", "O"},
    {"P-Visited-Network-ID", "VH"},
    {"P-Access-Network-Info", "O"},
    {"P-Charging-Vector", "O"},
    {"P-Charging-Function-Addresses", "VH"},
    {"P-User-Database", "O"},
    {"Path", "VH"},
    {"Service-Route", "VH"},
    {"Security-Client", "VH"},
    {"Security-Server", "VH"},
    {"Security-Verify", "VH"},
    {"P-Media-Authorization", "VH"},
    {"Accept-Contact", "VH"},
    {"Reject-Contact", "VH"},
    {"Request-Disposition", "VH"},
    {"P-Preferred-Service", "VH"},
    {"P-Asserted-Service", "VH"},
    {"P-Subservice-Info", "O"},
    {"P-Call-Limit", "O"},
    {"P-Term-UE-Info", "O"},
    {"P-Trc-Info", "V"},
    {"P-Profile-Key", "VH"},
    {"P-ZQ-UE-IP", "O"},
    {"Resource-Priority", "O"},
    {"P-ZQ-Trigger-Info", "O"},
    {"P-ZQ-Auth", "O"},
    {"Feature-Caps", "VH"},
};

namespace {

const char kSrc[] = "SipMsgReg.cpp";

const xc8* yesNo(Boolean b) { return b ? "YES" : "NO"; }

void logInvalid(const xc8* fn, const xc8* what)
{
    ULOG(LOG_MIN, MOD_APP, kSrc, "%s : Invalid input. %s is zero.", fn, what);
}

// Sets the options of every row named exactly like pHeader; whether one was.
bool applyRows(const SipMsgHeaderRow* rows, xui32 n, const xc8* pHeader, SipMsgHeaderKey* pKey, bool isExt)
{
    bool found = false;
    for (xui32 i = 0; i < n; i++) {
        if (strcmp(rows[i].mName, pHeader) != 0)
            continue;
        // The loop goes on after a match, so two rows of the same name would add up their flags.
        found = true;
        ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, isExt ? "mGetHeaderKey] pHeader:%s, g_ExtHeader:%s"
                                               : "mGetHeaderKey] pHeader:%s, g_3261Header:%s",
             pHeader, rows[i].mName);
        // Flags are only ever set here, not cleared, so the caller must hand in a zeroed key.
        // "MHV" sets mIsMandatory, mIsMHeader and mIsMValue and leaves mIsOnlyOne alone; an
        // unknown letter is passed over.
        for (const xc8* c = rows[i].mOpt; *c != 0; c++) {
            switch (*c) {
            case 'H': pKey->mIsMHeader = uTrue; break;
            case 'V': pKey->mIsMValue = uTrue; break;
            case 'M': pKey->mIsMandatory = uTrue; break;
            case 'O': pKey->mIsOnlyOne = uTrue; break;
            default: break;
            }
        }
        if (isExt)
            ULOG(LOG_DEB3, MOD_LIBPSM, kSrc,
                 "mGetHeaderKey] Header:%s, IsMandatory:%s, isOnlyOne=%s, isMValue=%s, isMHeader:%s", pHeader,
                 yesNo(pKey->mIsMandatory), yesNo(pKey->mIsOnlyOne), yesNo(pKey->mIsMValue),
                 yesNo(pKey->mIsMHeader));
        else
            ULOG(LOG_DEB3, MOD_LIBPSM, kSrc,
                 "mGetHeaderKey] Header:%s, IsMandatory:%s, isOnlyOne=%s,isMValue=%s, isMHeader:%s", pHeader,
                 yesNo(pKey->mIsMandatory), yesNo(pKey->mIsOnlyOne), yesNo(pKey->mIsMValue),
                 yesNo(pKey->mIsMHeader));
    }
    return found;
}

// Lower-cases name into buf; false when it cannot be a registered name.
bool foldName(const xc8* name, xui32 nameLen, xc8 (&buf)[SIP_MSG_HEADER_NAME_MAX])
{
    // A name of exactly SIP_MSG_HEADER_NAME_MAX bytes still fits, because no NUL is written to
    // buf.
    if (nameLen == 0 || nameLen > SIP_MSG_HEADER_NAME_MAX)
        return false;
    for (xui32 i = 0; i < nameLen; i++) {
        xc8 c = name[i];
        // Only A to Z change, whatever the locale; digits, hyphens and other bytes stay. "Call-ID"
        // becomes "call-id".
        buf[i] = (c >= 'A' && c <= 'Z') ? (xc8)(c - 'A' + 'a') : c;
    }
    return true;
}

} // namespace

// Enters a name for lookups that ignore case. Without a fold table, or with a name foldName
// refuses, it does nothing, and the name can then be found by its exact spelling only. A failed
// insert is logged but not reported, so registration still succeeds.
void SipMsgFactory::sFoldInsert(const xc8* name, xui32 nameLen, const SipMsgHeaderKey* pKey)
{
    xc8 folded[SIP_MSG_HEADER_NAME_MAX];
    if (mFoldTable == nullptr || !foldName(name, nameLen, folded))
        return;
    void* val = nullptr;
    xui32 valLen = 0;
    // Indexes are handed out upward, so the first name of a folded form
    // holds the lowest index.
    if (mFoldTable->mFind(folded, nameLen, &val, &valLen))
        return;
    if (!mFoldTable->mSet(folded, nameLen, pKey, sizeof(*pKey), nullptr))
        ULOG(LOG_MIN, MOD_APP, kSrc, "sFoldInsert : foldTable->insert(%.*s) fail. err(%s)", (int)nameLen, folded,
             errorData.string);
}

// Finds a key whatever the case of the name, which is taken by length and needs no NUL.
// sipRtn_BadArg means that no such name is registered or that its length is out of range; a
// missing argument or fold table gives sipRtn_InvalParam.
SipRtn SipMsgFactory::mFindFoldedKey(const xc8* name, xui32 nameLen, SipMsgHeaderKey** pKey)
{
    if (name == nullptr || pKey == nullptr || mFoldTable == nullptr) {
        logInvalid("mFindFoldedKey", name == nullptr ? "name" : pKey == nullptr ? "pKey" : "mFoldTable");
        return sipRtn_InvalParam;
    }
    xc8 folded[SIP_MSG_HEADER_NAME_MAX];
    void* val = nullptr;
    xui32 valLen = 0;
    if (!foldName(name, nameLen, folded) || !mFoldTable->mFind(folded, nameLen, &val, &valLen))
        return sipRtn_BadArg;
    // The cast below is right only for an entry of just this size.
    if (valLen != sizeof(SipMsgHeaderKey))
        return sipRtn_InternalErr;
    *pKey = static_cast<SipMsgHeaderKey*>(val);
    return sipRtn_OK;
}

// Enters each built-in header under its full and, where there is one, its compact name. It stops
// at the first failure, with the names entered so far left in place.
SipRtn SipMsgFactory::mInitTable()
{
    if (mHeaderTable == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mInitTable : mHeaderTable is null. first initialize");
        return sipRtn_InternalErr;
    }
    for (xui32 pdu = sipMsgPDU_StartLine; pdu < sipMsgPDU_Max; pdu++) {
        // The enum value is used as the row number, so the rows of g_PDU2Header must stand in the
        // order of SipMsgPDU.
        const SipMsgPDU2HeaderName& row = g_PDU2Header[pdu];
        if (row.mFull == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "mInitTable : sipMsgPDU(%u) have no string", pdu);
            return sipRtn_InternalErr;
        }
        SipMsgHeaderKey key;
        // sipMsgUtilCheckHeader only sets flags to uTrue, so the others must start out as zero.
        memset(&key, 0, sizeof(key));
        SipRtn r = sipMsgUtilCheckHeader((SipMsgPDU)pdu, &key);
        if (r != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "mInitTable : sipMsgUtilCheckHeader() Fail()");
            return r;
        }
        // Both names are stored with the same index and flags, so "Via" and "v" lead to the same
        // header.
        const xc8* names[2] = {row.mFull, row.mCompact};
        for (const xc8* name : names) {
            if (name == nullptr)
                continue;
            xui32 len = (xui32)strlen(name);
            // mTrieID is passed as an output and is taken anew for each name, so the full and the
            // compact name do not share it by design of the loop.
            if (!mHeaderTable->mSet(name, len, &key, sizeof(key), &key.mTrieID)) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "mInitTable : headerTable->mInsert(%s) key(%u) fail. err(%s)", name,
                     pdu, errorData.string);
                return sipRtn_InternalErr;
            }
            // Comparing pointers is enough, because names[0] is row.mFull itself.
            if (name == row.mFull)
                ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "mInitTable : headerTable(%p) insert OK. header(%s) id(%u)",
                     (void*)mHeaderTable, name, key.mTrieID);
            else
                ULOG(LOG_DEB0, MOD_LIBPSM, kSrc,
                     "mInitTable : headerTable(%p) insert OK. header(%s) compact(%s) id(%u)", (void*)mHeaderTable,
                     row.mFull, name, key.mTrieID);
            // The start line is no header of the text.
            if (pdu != sipMsgPDU_StartLine)
                sFoldInsert(name, len, &key);
        }
    }
    // The next free index. It must lie above the typed indexes entered in the loop, or mRegHeader
    // would hand one of them out again.
    mRegHeaderNum = SIP_MSG_TYPED_HEADER_NUM;
    ULOG(LOG_INFO, MOD_APP, kSrc, "mInitTable : default talbe register OK");
    return sipRtn_OK;
}

SipRtn SipMsgFactory::mReg3261Header()
{
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> begin", "mReg3261Header");
    for (const SipMsgHeaderRow& row : g_3261Header) {
        // With isNew false the options come from the tables through mGetHeaderKey, which is why
        // pOpt may be null.
        SipRtn r = mRegHeader(const_cast<xc8*>(row.mName), uFalse, nullptr);
        // A name that is registered already does not stop the run. Any other failure does, and the
        // rows before it stay registered.
        if (r != sipRtn_OK && r != sipRtn_Already) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "mReg3261Header : register header(%s) fail", row.mName);
            return r;
        }
    }
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> end", "mReg3261Header");
    return sipRtn_OK;
}

SipRtn SipMsgFactory::mRegExtHeader()
{
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> begin", "mRegExtHeader");
    for (const SipMsgHeaderRow& row : g_ExtHeader) {
        // "Event", "Subscription-State" and "Reason" are built-in names too; after mInitTable they
        // come back as sipRtn_OK without using up an index.
        SipRtn r = mRegHeader(const_cast<xc8*>(row.mName), uFalse, nullptr);
        if (r != sipRtn_OK && r != sipRtn_Already) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "mRegExtHeader : register header(%s) fail", row.mName);
            return r;
        }
    }
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> end", "mRegExtHeader");
    return sipRtn_OK;
}

// Gives a new name the next index and enters it in both tables. With isNew the flags are those in
// pOpt, otherwise those of the row in g_3261Header or g_ExtHeader, and a name in neither is
// refused with sipRtn_NotExist. It does not lengthen the messages' header tables; sipMsgRegHeader
// calls mAdjustMem for that.
SipRtn SipMsgFactory::mRegHeader(xc8* header, Boolean isNew, SipMsgHeaderOpt* pOpt)
{
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> begin", "mRegHeader");
    if (header == nullptr) {
        logInvalid("mRegHeader", "header");
        return sipRtn_InvalParam;
    }
    if (mHeaderTable == nullptr) {
        logInvalid("mRegHeader", "mHeaderTable");
        return sipRtn_InvalParam;
    }
    xui32 len = (xui32)strlen(header);
    void* val = nullptr;
    xui32 valLen = 0;
    // The test is by exact case. A name found here is a success and keeps its old flags, even when
    // pOpt asks for others. "via" beside "Via" counts as new and gets an index of its own, while
    // the folded entry stays with "Via".
    if (len != 0 && mHeaderTable->mFind(header, len, &val, &valLen)) {
        ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "mRegHeader : header(%s) is already registered", header);
        return sipRtn_OK;
    }
    SipMsgHeaderKey key;
    memset(&key, 0, sizeof(key));
    if (isNew) {
        if (pOpt == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "mRegHeader] pOpt is NULL");
            return sipRtn_InternalErr;
        }
        key.mIsMandatory = pOpt->mIsMandatory;
        key.mIsMHeader = pOpt->mIsMHeader;
        key.mIsMValue = pOpt->mIsMValue;
        key.mIsOnlyOne = pOpt->mIsOnlyOne;
    } else if (mGetHeaderKey(header, &key) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mRegHeader] sipMsgUtilGetHeaderKey() Fail()");
        return sipRtn_NotExist;
    }
    // Taken here but counted up only after the insert, so a failed insert uses up no index and the
    // next name gets the same one.
    key.mIndex = mRegHeaderNum;
    if (!mHeaderTable->mSet(header, len, &key, sizeof(key), &key.mTrieID)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mRegHeader : headerTable->insert(%s) fail. err(%s)", header,
             errorData.string);
        return sipRtn_InternalErr;
    }
    sFoldInsert(header, len, &key);
    ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "mRegHeader : headerTable insert OK. header(%s) id(%d)", header,
         (int)key.mIndex);
    mRegHeaderNum++;
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> end", "mRegHeader");
    return sipRtn_OK;
}

// Fills in the option flags only; mIndex stays 0 until mRegHeader sets it. The match is by exact
// case.
SipRtn SipMsgFactory::mGetHeaderKey(xc8* pHeader, SipMsgHeaderKey* pKey)
{
    if (pHeader == nullptr || pKey == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mGetHeaderKey] pHeader(%p) or pKey(%p) is NULL", (void*)pHeader,
             (void*)pKey);
        return sipRtn_BadArg;
    }
    memset(pKey, 0, sizeof(*pKey));
    // g_3261Header is searched first, and g_ExtHeader is read only when it has no match, so a name
    // in both would take the flags of the first.
    if (applyRows(g_3261Header, 45, pHeader, pKey, false))
        return sipRtn_OK;
    if (applyRows(g_ExtHeader, 45, pHeader, pKey, true))
        return sipRtn_OK;
    return sipRtn_NotExist;
}

// Makes room in the messages' header tables for the indexes registered so far. It needs mMsgUId to
// exist and is to be called after mRegHeaderNum has gone up.
SipRtn SipMsgFactory::mAdjustMem()
{
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> begin", "mAdjustMem");
    if (mMsgUId == nullptr) {
        logInvalid("mAdjustMem", "mMsgUId");
        return sipRtn_NotInit;
    }
    // The flag is set for this one call. mAdjustTables has several ways out, and resetting the
    // flag here, before the result is tested, covers them all.
    mQuietGrow = uTrue;
    const SipRtn r = mAdjustTables();
    mQuietGrow = uFalse;
    if (r != sipRtn_OK)
        return r;
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> : AdjustMem. MaxHeaderIndex(%u)", "mAdjustMem", mRegHeaderNum);
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> end", "mAdjustMem");
    return sipRtn_OK;
}

// Goes over every message slot, in use or not, and stops at the first failure. Tables lengthened
// before that stay so, and a repeated call passes over those that are long enough.
SipRtn SipMsgFactory::mAdjustTables()
{
    for (xui32 slot = 0; slot < mMsgUId->mMaxBucketNum; slot++) {
        SipMsgHeaderUId* t = mMsgUId->mEntry[slot]->mBase.mHeaderUId;
        if (t == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : SipMsg(%u) mHeaderUId is null", "mAdjustMem", slot);
            return sipRtn_NotInit;
        }
        // Only a table shorter than the registry takes and gives back its
        // last index: that is what grows it.
        if (t->mMaxBucketIndex >= (xi32)mRegHeaderNum)
            continue;
        SipMsgHeader* h = nullptr;
        if (!t->mPreISet((xi32)mRegHeaderNum, &h)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : HeaderUId->PreISet(%u) fail. err(%s)", "mAdjustMem",
                 mRegHeaderNum, errorData.string);
            return sipRtn_InternalErr;
        }
        // Gives the index back at once, so that the growth leaves no header behind in the message.
        if (!t->mReset((xi32)mRegHeaderNum)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : HeaderUId->mReset(%u) fail. err(%s)", "mAdjustMem",
                 mRegHeaderNum, errorData.string);
            return sipRtn_InternalErr;
        }
    }
    return sipRtn_OK;
}

// --- Free functions --------------------------------------------------------------

namespace {

// The trie's step of a name lookup, with its failure lines.
SipRtn findKey(GenTrie* table, const xc8* header, xui32 len, SipMsgHeaderKey** pKey)
{
    void* val = nullptr;
    xui32 valLen = 0;
    // An empty name counts as not registered and does not reach the trie. table is used untested,
    // since both callers have been through lookupBegins.
    if (len == 0 || !table->mFind(header, len, &val, &valLen)) {
        ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "sipMsgUtilHeaderToKey : Not registered header(%s) table(%p) err(%s)",
             header, (void*)table, errorData.string);
        return sipRtn_BadArg;
    }
    // Guards the cast below against an entry that is not a SipMsgHeaderKey.
    if (valLen != sizeof(SipMsgHeaderKey)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgUtilHeaderToKey : valLen(%u) != keyLen(%u)", valLen,
             (unsigned)sizeof(SipMsgHeaderKey));
        return sipRtn_InternalErr;
    }
    *pKey = static_cast<SipMsgHeaderKey*>(val);
    return sipRtn_OK;
}

// Names looked up lately, by the address the caller gave: most callers name
// a header with the same constant text every time. A pair of lines per
// address, the newer first. An entry holds while the registry keeps its
// stamp (a stamp is never shared by two tries); a hit still compares the
// text, NUL included, so a buffer of the caller's that now holds another
// name misses.
struct alignas(64) SeenName {
    const xc8*       mText;
    xui64            mStamp;
    SipMsgHeaderKey* mKey;
    xui32            mLen;
    // Fills the line: 8 + 8 + 8 + 4 + 36 = 64 bytes with 8-byte pointers. With its NUL a name may
    // have up to 35 characters.
    xc8              mName[36];
};
static_assert(sizeof(SeenName) == 64, "one cache line each");
constexpr xui32 kSeenPairs = 64;
// Starts out zeroed, so an unused entry has a null mText and cannot match, as lookupBegins refuses
// a null header. All tries share the array, and the stamp tells their entries apart.
SeenName        gSeen[kSeenPairs][2];

// The opening and closing lines both name lookups write; false on a
// missing argument (logged).
bool lookupBegins(GenTrie* table, const xc8* header, SipMsgHeaderKey** pKey)
{
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> begin", "sipMsgUtilHeaderToKey");
    // Checked before seenPair and mStamp are used, both of which rely on these arguments being
    // there.
    if (header != nullptr && pKey != nullptr && table != nullptr)
        return true;
    logInvalid("sipMsgUtilHeaderToKey", header == nullptr ? "header" : pKey == nullptr ? "pKey" : "table");
    return false;
}

SipRtn lookupEnds(GenTrie* table, const xc8* header, SipMsgHeaderKey* key)
{
    ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "sipMsgUtilHeaderToKey : table(%p) header(%s) to key(%p)", (void*)table,
         header, (void*)key);
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> end", "sipMsgUtilHeaderToKey");
    return sipRtn_OK;
}

SeenName* seenPair(const xc8* text)
{
    static_assert(kSeenPairs == 64, "six bits of the hash");
    // The multiplication carries the low address bits into the high ones, and the shift by 58
    // keeps the top six, a number from 0 to 63. A different kSeenPairs needs a different shift,
    // which the assertion above enforces.
    return gSeen[((xui64)(uintptr_t)text * 0x9E3779B97F4A7C15ull) >> 58];
}

} // namespace

SipRtn sipMsgUtilHeaderToKey(GenTrie* table, xc8* header, SipMsgHeaderKey** pKey)
{
    return sipMsgUtilHeaderToKey(table, header, pKey, nullptr);
}

// Finds the key of an exact name, from gSeen when the same address was looked up lately, otherwise
// from the trie. header must end in a NUL. *pKey and *pLen are written only on success.
SipRtn sipMsgUtilHeaderToKey(GenTrie* table, const xc8* header, SipMsgHeaderKey** pKey, xui32* pLen)
{
    if (!lookupBegins(table, header, pKey))
        return sipRtn_InvalParam;
    SeenName*   pair = seenPair(header);
    const xui64 stamp = table->mStamp();
    xui32       len = 0;
    int         way = 0;
    // Address and stamp are compared before the text, so most misses cost no string compare. For a
    // stored "To" three bytes are compared, so "Tox" misses on the third; strncmp stops at a NUL
    // and does not read past the end of a shorter header.
    while (way < 2 && !(pair[way].mText == header && pair[way].mStamp == stamp &&
                        strncmp(header, pair[way].mName, pair[way].mLen + 1) == 0))
        way++;
    // A hit in the second place is not moved to the front; the order changes only when a new entry
    // comes in.
    if (way < 2) {
        *pKey = pair[way].mKey;
        len = pair[way].mLen;
    } else {
        len = (xui32)strlen(header);
        SipRtn r = findKey(table, header, len, pKey);
        // Failures are not remembered, so an unregistered name is searched in the trie each time.
        if (r != sipRtn_OK)
            return r;
        // A name of 36 characters or more would not fit with its NUL; it is still found, but by
        // way of the trie each time.
        if (len < sizeof(pair->mName)) {
            // The newer entry moves back and pushes out the older one before the front is
            // overwritten; the other order would lose both.
            pair[1] = pair[0];
            pair[0].mText = header;
            pair[0].mStamp = stamp;
            pair[0].mKey = *pKey;
            pair[0].mLen = len;
            // The entry keeps its own copy of the text, because the caller's buffer may hold
            // another name at the next call.
            memcpy(pair[0].mName, header, len + 1);
        }
    }
    // Known on a hit as well, which spares the caller a strlen.
    if (pLen != nullptr)
        *pLen = len;
    return lookupEnds(table, header, *pKey);
}

SipRtn sipMsgUtilTextToKey(GenTrie* table, const xc8* header, xui32 len, SipMsgHeaderKey** pKey)
{
    if (!lookupBegins(table, header, pKey))
        return sipRtn_InvalParam;
    // Goes straight to the trie with the given length. gSeen is left out, since its entries are
    // matched against text that ends in a NUL.
    SipRtn r = findKey(table, header, len, pKey);
    return r != sipRtn_OK ? r : lookupEnds(table, header, *pKey);
}

// Sets the index and flags of a built-in header. It clears nothing, so the caller zeroes the key
// first, as mInitTable does.
SipRtn sipMsgUtilCheckHeader(SipMsgPDU pdu, SipMsgHeaderKey* pKey)
{
    if (pKey == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgUtilCheckValue() Fail()");
        return sipRtn_BadArg;
    }
    // The cast to unsigned turns a negative value into a large one, so the upper bound refuses it
    // too.
    if ((xui32)pdu < sipMsgPDU_StartLine || (xui32)pdu >= sipMsgPDU_Max) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgUtilCheckValue() unknown pdu(%u)", (unsigned)pdu);
        return sipRtn_InternalErr;
    }
    // The index of a built-in header is its SipMsgPDU value. SipMsg::mKeptOf relies on that when
    // it switches on an index with the sipMsgPDU names.
    pKey->mIndex = (xui32)pdu;
    switch (pdu) {
    case sipMsgPDU_StartLine:
    case sipMsgPDU_To:
    case sipMsgPDU_From:
    case sipMsgPDU_CSeq:
    case sipMsgPDU_CallId:
        pKey->mIsMandatory = uTrue;
        pKey->mIsOnlyOne = uTrue;
        break;
    // The only built-in header marked mandatory that may also have several values and several
    // header lines.
    case sipMsgPDU_Contact:
        pKey->mIsMandatory = uTrue;
        pKey->mIsMValue = uTrue;
        pKey->mIsMHeader = uTrue;
        break;
    case sipMsgPDU_Via:
    case sipMsgPDU_Route:
    case sipMsgPDU_RecRoute:
    case sipMsgPDU_Reason:
        pKey->mIsMValue = uTrue;
        pKey->mIsMHeader = uTrue;
        break;
    case sipMsgPDU_WwwAuthenticate:
    case sipMsgPDU_ProxyAuthenticate:
    case sipMsgPDU_Authorization:
    case sipMsgPDU_ProxyAuthorization:
        pKey->mIsMHeader = uTrue;
        break;
    // Covers the rest, such as Expires, Content-Type and Event. A value added to the enum without
    // a case of its own also ends up as mIsOnlyOne.
    default:
        pKey->mIsOnlyOne = uTrue;
        break;
    }
    return sipRtn_OK;
}

xc8* sipMsgPDU2HeaderName(SipMsgPDU pdu)
{
    // sipMsgPDU_Max itself passes, as the table has a closing row for it. That row and row 0 hold
    // no name, so the result for them is null and not an empty string. The text is constant
    // despite the return type and must not be written to.
    if ((xui32)pdu > sipMsgPDU_Max)
        return const_cast<xc8*>("");
    return const_cast<xc8*>(g_PDU2Header[(xui32)pdu].mFull);
}

// Either output may be left out by passing null. Via gives "Via" and "v"; *compact is null for a
// header without a short form, and both are null for a value beyond the table.
void getSipMsgPDU2Name(SipMsgPDU pdu, xc8** full, xc8** compact)
{
    bool known = (xui32)pdu <= sipMsgPDU_Max;
    if (full != nullptr)
        *full = known ? const_cast<xc8*>(g_PDU2Header[(xui32)pdu].mFull) : nullptr;
    if (compact != nullptr)
        *compact = known ? const_cast<xc8*>(g_PDU2Header[(xui32)pdu].mCompact) : nullptr;
}

SipRtn sipMsgRegHeader(xc8* header, SipMsgHeaderOpt* pOpt)
{
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> begin", "sipMsgRegHeader");
    SipMsgFactory* f = SipMsgFactory::sGetInstance();
    if (f == nullptr)
        return sipRtn_NotInit;
    // pOpt must be given, because isNew is true and the built-in option tables are not asked.
    SipRtn r = f->mRegHeader(header, uTrue, pOpt);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : SipMsgFactory register header(%s) fail. err(%u)", "sipMsgRegHeader",
             header != nullptr ? header : "", (unsigned)r);
        return r;
    }
    // Runs even when the name was registered before. If it fails, the header stays registered, and
    // a second call with the same name tries the growth again.
    r = f->mAdjustMem();
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : SipMsgFactory adjust memory fail. err(%u)", "sipMsgRegHeader",
             (unsigned)r);
        return r;
    }
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> end", "sipMsgRegHeader");
    return sipRtn_OK;
}

// Registers a name with all four options off, even one that has a row in the option tables.
SipRtn sipMsgRegHeader(xc8* header)
{
    // May live on the stack, since mRegHeader copies the four flags into its key during the call.
    SipMsgHeaderOpt opt = {uFalse, uFalse, uFalse, uFalse};
    return sipMsgRegHeader(header, &opt);
}
