// Encode conversion: a value record into the grammar structure that encodes
// the header, either fresh or by updating the structure decoded from the
// value being changed. Everything made is taken from the caller's arena.
#include <arpa/inet.h>

#include <cstring>
#include <iterator>

#include "BASE/Gen/GenSlist.h"
#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipMsgCnvt.h"

namespace {

// Turns a SIP value record into the structure used for encoding, either in a zeroed block or by
// updating a structure that was decoded earlier. The entry point at the end checks the value,
// makes the block if none was given, and hands both to a converter chosen by the PDU. Converters
// for headers with mergeable parameters write the fixed fields first, then give a row table to one
// shared merge, which rewrites, unlinks or appends list nodes; Reason builds its list anew
// instead. New nodes come from the slist the caller passes, and nothing is freed here. A failing
// step returns at once, so the structure may then be half updated.
const char kSrc[] = "SipMsgCnvtEnc.cpp";

// The merge tests and sets this one bit for every header that passes it a presence byte, so the
// parameter-list flag of each such structure has to be this same bit.
constexpr xuc8 kListPresent = 0x80;

// The cast is there because the converter takes a non-const pointer. String literals pass through
// here too, so the converter must not write to its source.
SipRtn strCopy(const xc8* str, xc8* slist, xc8** pp) { return sipMsgStr2FS_Str(const_cast<xc8*>(str), slist, pp); }

// Counterpart of strCopy for members that are an FS_QStr rather than a plain text pointer.
SipRtn qstrCopy(const xc8* str, xc8* slist, FS_QStr* q) { return sipMsgStr2FS_QStr(const_cast<xc8*>(str), slist, q); }

// --- One parameter merge for every list-carrying header --------------------------------
//
// The pending set starts as the record's bits (plus pseudo bits for the
// parameters a header always has); entries the record carries are rewritten
// in place or unlinked, generic ones stay, and what is still pending is
// appended at the insertion point in the row order.

template <typename Node, typename Rec>
struct PrmRow {
    using Value = decltype(Node::value);
    // Tested against the pending set; it needs to be distinct within a table, because writing one
    // row clears its bit.
    xui32 mBit;
    // Links the row to list entries in both directions: it finds the row of a decoded entry and
    // tags a newly appended one.
    xui16 mChoice;
    SipRtn (*mWrite)(const Rec& rec, xc8* slist, Value& v);   // sets choice and every field read
};

// Everything the merge needs to know about one header, so that the list handling exists once. The
// last two hooks may be null, which means no entry and no bit is treated specially.
template <typename Node, typename Rec>
struct MergeSpec {
    using Value = decltype(Node::value);
    const char*                 mFn;
    const char*                 mBadChoice;   // format with %u
    const char*                 mGenNote;     // format with %s
    const char*                 mNodeType;
    // Entries with this choice have no row and survive the merge untouched, whatever the record
    // carries.
    xui16                       mGenChoice;
    // Used for the debug note about a kept entry. It is also called for entries accepted by
    // mKeepAsGeneric, so a spec with that hook must look at the choice before reading the union.
    const char* (*mGenName)(const Value& v);
    const PrmRow<Node, Rec>*    mRows;        // in append order
    size_t                      mRowNum;
    // An entry of a carried parameter kept like a generic one, its bit still
    // pending (a Subscription-State reason outside the six).
    bool (*mKeepAsGeneric)(const Value& v) = nullptr;
    // A pending bit that appends nothing (a challenge qop with no values).
    bool (*mSkipAppend)(const Rec& rec, xui32 bit) = nullptr;
};

// Walks the decoded list once, then appends what was not found. With q and expires set and a
// decoded list of expires, ext, the walk rewrites expires and keeps ext, and q goes on the end:
// expires, ext, q. The caller must mask bits down to those that have a row, since a stray bit
// would stop the presence flag from being cleared on an empty list. A null presence means the list
// has no flag and is judged by its head alone.
template <typename Node, typename Rec>
SipRtn mergePrms(const MergeSpec<Node, Rec>& s, const Rec& rec, xui32 bits, xc8* slist, Node** head, xuc8* presence)
{
    // Bits still to be written. The untouched bits argument is needed later to tell a record
    // without parameters from one whose parameters have been written.
    xui32 pending = bits;
    bool genSeen = false;
    // Points at the link that the next kept or new node hangs from, so unlinking needs no previous
    // node and no special case for the head.
    Node** link = head;
    // With the flag clear the head is not followed, even if it is non-null; a first append then
    // overwrites it.
    bool listThere = (presence == nullptr || (*presence & kListPresent)) && *head != nullptr;
    if (listThere) {
        for (Node* cur = *head; cur != nullptr;) {
            Node* nxt = cur->next;
            auto& v = cur->value;
            const PrmRow<Node, Rec>* row = nullptr;
            for (size_t i = 0; i < s.mRowNum; ++i)
                if (s.mRows[i].mChoice == v.choice)
                    row = &s.mRows[i];
            // The second case needs the bit to be still pending. If the record does not carry the
            // parameter, or an earlier entry has already taken it, the entry is not kept and falls
            // through to be unlinked.
            bool asGeneric = v.choice == s.mGenChoice ||
                             (row != nullptr && (pending & row->mBit) && s.mKeepAsGeneric && s.mKeepAsGeneric(v));
            if (asGeneric) {
                ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, s.mGenNote, s.mGenName(v));
                genSeen = true;
                link = &cur->next;
            } else if (row == nullptr) {
                // A choice without a row stops the merge. Entries before it have already been
                // changed by then.
                ULOG(LOG_MIN, MOD_APP, kSrc, s.mBadChoice, (unsigned)v.choice);
                return sipRtn_InternalErr;
            } else if (pending & row->mBit) {
                // Rewriting in place keeps the entry's position among its neighbours, so parameter
                // order survives a change.
                SipRtn rtn = row->mWrite(rec, slist, v);
                if (rtn != sipRtn_OK)
                    return rtn;
                // Clearing the bit makes the first match win: with two decoded tags and one in the
                // record, the first is rewritten, and the second finds no pending bit and is
                // unlinked.
                pending &= ~row->mBit;
                link = &cur->next;
            } else {
                *link = nxt;
            }
            cur = nxt;
        }
        // With no bits the walk has unlinked everything but generic entries, so without one of
        // those the list is empty and its flag must go. If bits were set, at least one entry was
        // rewritten or is about to be appended.
        if (presence != nullptr && bits == 0 && !genSeen)
            *presence &= (xuc8)~kListPresent;
    } else if (presence != nullptr && pending == 0) {
        *presence &= (xuc8)~kListPresent;
    }
    // At this point link is the tail of what was kept, or the head if nothing was, so new entries
    // follow the old ones in table order.
    for (size_t i = 0; i < s.mRowNum && pending != 0; ++i) {
        const PrmRow<Node, Rec>& row = s.mRows[i];
        // A skipped bit stays pending, which does no harm because nothing looks at the pending set
        // after this loop except its own end test.
        if (!(pending & row.mBit) || (s.mSkipAppend && s.mSkipAppend(rec, row.mBit)))
            continue;
        auto* n = static_cast<Node*>(genSlistNextPtr(slist, sizeof(Node)));
        if (n == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "%s : %s memory alloc(%u) fail. err(%s)", s.mFn, s.mNodeType,
                 (unsigned)sizeof(Node), errorData.string);
            return sipRtn_NotAlloc;
        }
        // The node is not zeroed, so next is cleared before the node is linked, and the row's
        // writer has to fill in the rest of what will be read.
        n->next = nullptr;
        n->value.choice = row.mChoice;
        *link = n;
        link = &n->next;
        // Set as soon as a node hangs in the list, which covers both a fresh structure and one
        // whose flag was clear.
        if (presence != nullptr)
            *presence |= kListPresent;
        // The node is already linked here, so a failing writer leaves it in the list with its
        // contents incomplete. The caller should not encode the structure after an error.
        SipRtn rtn = row.mWrite(rec, slist, n->value);
        if (rtn != sipRtn_OK)
            return rtn;
    }
    return sipRtn_OK;
}

// --- Methods ----------------------------------------------------------------------------

// An extension method is written from its text whatever mMethod holds.
SipRtn methodOf(const char* fn, const char* field, bool isExt, const xc8* ext, SipMethod method, xc8* slist,
                FS_Method* m)
{
    // Known methods go through the enum conversion, whose result is returned as it is.
    if (!isExt)
        return sipMsgSipMethod2FS_Method(method, m);
    // The text must be NUL-terminated. For "FOO" the length is 3 and 4 bytes are taken, so that
    // the copy below brings its terminator along.
    xui32 len = (xui32)strlen(ext);
    auto* p = static_cast<xc8*>(genSlistNextPtr(slist, len + 1));
    if (p == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : %s memory alloc(%u) fail. err(%s)", fn, field, len + 1, errorData.string);
        return sipRtn_NotAlloc;
    }
    memcpy(p, ext, len + 1);
    // The method is changed only after the allocation succeeded, so a failure here leaves the
    // earlier method in place.
    m->choice = FS_Method_mExtMethod_chosen;
    m->u.mExtMethod = p;
    return sipRtn_OK;
}

// Written into request and status lines alike, replacing whatever version a decoded line had.
const char kSipVersion[] = "SIP/2.0";

// The record's choice is a plain number: 1 is a request line and 2 a status line. The structure
// takes on that kind even if it held the other before, and a different number is refused without
// touching it.
SipRtn sipMsgSipStartLineValue2FS_StartLineValue(SipStartLineValue* v, xc8* slist, FS_StartLineValue* fs)
{
    static const char kFn[] = "sipMsgSipStartLineValue2FS_StartLineValue";
    if (v->choice == 1) {
        // A status line's bytes are no request line to update.
        if (fs->choice != FS_StartLineValue_mReqLine_chosen)
            memset(&fs->u.mReqLine, 0, sizeof(fs->u.mReqLine));
        fs->choice = FS_StartLineValue_mReqLine_chosen;
        FS_ReqLine* rl = &fs->u.mReqLine;
        SipRequestLine* r = &v->u.mRequest;
        // The ext bit decides between the text and the enum, so mMethod is ignored when the bit is
        // set.
        SipRtn rtn = methodOf(kFn, "fsRL->mMethod.u.mExtMethod", (r->bit_mask & SipRequestLine_ext_present) != 0,
                              r->mExt, r->mMethod, slist, &rl->mMethod);
        if (rtn != sipRtn_OK)
            return rtn;
        if ((rtn = sipMsgSipUri2FS_AddrSpec(&r->mUri, slist, &rl->mAddrSpec)) != sipRtn_OK)
            return rtn;
        return strCopy(kSipVersion, slist, &rl->mSipVersion);
    }
    if (v->choice == 2) {
        // The two lines share a union. When the kind changes, the bytes of the request line would
        // otherwise be read as status line pointers and as its presence mask; when it stays, the
        // mask is kept and adjusted below.
        if (fs->choice != FS_StartLineValue_mStatusLine_chosen)
            memset(&fs->u.mStatusLine, 0, sizeof(fs->u.mStatusLine));
        fs->choice = FS_StartLineValue_mStatusLine_chosen;
        FS_StatusLine* sl = &fs->u.mStatusLine;
        SipRtn rtn = strCopy(kSipVersion, slist, &sl->mSipVersion);
        if (rtn != sipRtn_OK)
            return rtn;
        sl->mStatusCode = v->u.mResponse.mStatusCode;
        // An empty reason is encoded as an absent phrase. The bit has to be cleared explicitly
        // because an updated status line may still have it set from decoding.
        if (v->u.mResponse.mReason[0] == 0) {
            sl->bit_mask &= (xuc8)~FS_StatusLine_mReasonPhrase_present;
            return sipRtn_OK;
        }
        if ((rtn = strCopy(v->u.mResponse.mReason, slist, &sl->mReasonPhrase)) != sipRtn_OK)
            return rtn;
        // Set after the copy succeeded, so the bit does not announce a phrase that could not be
        // made.
        sl->bit_mask |= FS_StatusLine_mReasonPhrase_present;
        return sipRtn_OK;
    }
    ULOG(LOG_MIN, MOD_APP, kSrc, "%s : unknown choice(%u)", kFn, (unsigned)v->choice);
    return sipRtn_UnknownType;
}

// The number is copied as it is; the method may be an extension and then needs memory from slist,
// so this can fail with sipRtn_NotAlloc.
SipRtn sipMsgSipCSeqValue2FS_CSeqValue(SipCSeqValue* v, xc8* slist, FS_CSeqValue* fs)
{
    fs->mNumber = v->mCount;
    return methodOf("sipMsgSipCSeqValue2FS_CSeqValue", "fsValue->mMethod.u.mExtMethod",
                    (v->bit_mask & SipCSeqValue_ext_present) != 0, v->mExt, v->mMethod, slist, &fs->mMethod);
}

// Unlike CSeq there is no extension text here, so the method has to be one that the enum
// conversion accepts. No memory is taken.
SipRtn sipMsgSipRAckValue2FS_RAckValue(SipRAckValue* v, xc8* /*slist*/, FS_RAckValue* fs)
{
    fs->mRSeq = v->mRSeq;
    fs->mCSeq = v->mCSeq;
    return sipMsgSipMethod2FS_Method(v->mMethod, &fs->mMethod);
}

// Type and subtype are both replaced. If the second copy fails, the new type already stands beside
// the old subtype.
SipRtn sipMsgSipContTypeValue2FS_ContTypeValue(SipContTypeValue* v, xc8* slist, FS_ContTypeValue* fs)
{
    SipRtn rtn = strCopy(v->mType, slist, &fs->mType);
    if (rtn != sipRtn_OK)
        return rtn;
    return strCopy(v->mSubType, slist, &fs->mSubType);
}

// --- From, To, Contact, Route ------------------------------------------------------------

const char* genPrmName(const FS_GenPrm& p) { return p.mPrmName; }

// The tag is the one parameter the record knows; other From and To parameters count as generic and
// stay.
const PrmRow<FS_FromToPrmList_, SipFromTo> kFromToRows[] = {
    {SipFromTo_tag_present, FS_FromToPrm_mTag_chosen,
     [](const SipFromTo& r, xc8* slist, FS_FromToPrm& v) {
         v.choice = FS_FromToPrm_mTag_chosen;
         return strCopy(r.mTag, slist, &v.u.mTag);
     }},
};
const MergeSpec<FS_FromToPrmList_, SipFromTo> kFromToSpec = {
    "sipMsgSipFromTo2FS_FromTo", "sipMsgSipFromTo2FS_FromTo : unknown choice(%u)",
    "sipMsgSipFromTo2FS_FromTo : extension parameter(%s)", "struct FS_FromToPrmList_", FS_FromToPrm_mExt_chosen,
    [](const FS_FromToPrm& v) { return genPrmName(v.u.mExt); }, kFromToRows, std::size(kFromToRows)};

// The address is written before the parameters. A record without a tag removes a decoded tag,
// because its row then has no pending bit during the merge.
SipRtn sipMsgSipFromTo2FS_FromTo(SipFromTo* v, xc8* slist, FS_FromTo* fs)
{
    xui32 bits = v->bit_mask & SipFromTo_tag_present;
    // The last argument tells the address conversion whether the record itself brings a parameter
    // to put after the address.
    SipRtn rtn = sipMsgSipUri2FS_UriAddr(&v->mUri, slist, &fs->mUriAddr, bits != 0 ? uTrue : uFalse);
    if (rtn != sipRtn_OK)
        return rtn;
    return mergePrms(kFromToSpec, *v, bits, slist, &fs->mFromToPrmList, &fs->bit_mask);
}

// The writers ignore slist because q and expires are stored as numbers inside the node.
const PrmRow<FS_ContactPrmsList_, SipContactValue> kContactRows[] = {
    {SipContactValue_q_present, FS_ContactPrms_mCpQ_chosen,
     [](const SipContactValue& r, xc8*, FS_ContactPrms& v) {
         v.choice = FS_ContactPrms_mCpQ_chosen;
         v.u.mCpQ = r.mQ;
         return sipRtn_OK;
     }},
    {SipContactValue_expires_present, FS_ContactPrms_mCpExpires_chosen,
     [](const SipContactValue& r, xc8*, FS_ContactPrms& v) {
         v.choice = FS_ContactPrms_mCpExpires_chosen;
         v.u.mCpExpires = r.mExpires;
         return sipRtn_OK;
     }},
};
const MergeSpec<FS_ContactPrmsList_, SipContactValue> kContactSpec = {
    "sipMsgSipContactValue2FS_ContactValue", "sipMsgSipContactValue2FS_ContactValue : unknown choice(%u)",
    "sipMsgSipContactValue2FS_ContactValue : extension parameter(%s)", "struct FS_ContactPrmsList_",
    FS_ContactPrms_mGenPrm_chosen, [](const FS_ContactPrms& v) { return genPrmName(v.u.mGenPrm); }, kContactRows,
    std::size(kContactRows)};

// A star and an address are alternatives of one union. The star case returns early, so the
// record's URI and parameters are not looked at.
SipRtn sipMsgSipContactValue2FS_ContactValue(SipContactValue* v, xc8* slist, FS_ContactValue* fs)
{
    if (v->mSTAR) {
        fs->choice = FS_ContactValue_mSTAR_chosen;
        fs->u.mSTAR = '*';   // the encoder writes the octet
        return sipRtn_OK;
    }
    // Coming from a star or a fresh block, the address part has to start out as zeros: the merge
    // reads its presence mask and list head, and bytes left over from the star would be taken for
    // them.
    if (fs->choice != FS_ContactValue_mContactAddr_chosen)
        memset(&fs->u.mContactAddr, 0, sizeof(fs->u.mContactAddr));
    fs->choice = FS_ContactValue_mContactAddr_chosen;
    FS_ContactAddr* ca = &fs->u.mContactAddr;
    // The star flag is not a parameter, so just the two bits that have a row go into the merge.
    xui32 bits = v->bit_mask & (SipContactValue_q_present | SipContactValue_expires_present);
    SipRtn rtn = sipMsgSipUri2FS_UriAddr(&v->mUri, slist, &ca->mUriAddr, bits != 0 ? uTrue : uFalse);
    if (rtn != sipRtn_OK)
        return rtn;
    return mergePrms(kContactSpec, *v, bits, slist, &ca->mPrmsList, &ca->bit_mask);
}

// Header parameters of a Route are kept as they were.
SipRtn sipMsgSipRouteValue2FS_RouteValue(SipRouteValue* v, xc8* slist, FS_RouteValue* fs)
{
    return sipMsgSipUri2FS_UriAddr(v, slist, &fs->mUriAddr, uTrue);
}

// As with Route, the record is itself the URI and the address is the one thing replaced, with
// uTrue passed regardless of what the record holds.
SipRtn sipMsgSipRecRouteValue2FS_RecRouteValue(SipRecRouteValue* v, xc8* slist, FS_RecRouteValue* fs)
{
    return sipMsgSipUri2FS_UriAddr(v, slist, &fs->mUriAddr, uTrue);
}

// --- Via ----------------------------------------------------------------------------------

SipRtn viaReceived(const SipViaValue& r, xc8* slist, FS_ViaPrms& v)
{
    static const char kFn[] = "sipMsgSipViaValue2FS_ViaValue";
    // Sixteen bytes hold the larger of the two binary forms. The parsed address is used for
    // nothing but the check; what gets stored is the text.
    unsigned char addr[16];
    xui16 choice;
    // IPv6 is tried first, but the order does not matter for the result, since dotted IPv4 text is
    // not valid IPv6 text and the other way round. Brackets around an IPv6 address make both
    // parses fail.
    if (inet_pton(AF_INET6, r.mReceived, addr) == 1) {
        choice = FS_ViaReceived_mIpv6_chosen;
        ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "%s : choice(IPv6)", kFn);
    } else if (inet_pton(AF_INET, r.mReceived, addr) == 1) {
        choice = FS_ViaReceived_mIpv4_chosen;
        ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "%s : choice(IPv4)", kFn);
    } else {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : invalid received parameter", kFn);
        return sipRtn_InvalParam;
    }
    ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "%s : ViaReceived(%s)", kFn, r.mReceived);
    v.choice = FS_ViaPrms_mViaReceived_chosen;
    v.u.mViaReceived.choice = choice;
    return strCopy(r.mReceived, slist, &v.u.mViaReceived.u.mIpv4);   // both alternatives hold the text pointer
}

// Append order for a fresh Via is branch, ttl, maddr, received, rport. In an updated one the
// entries already there keep their own order.
const PrmRow<FS_ViaPrmsList_, SipViaValue> kViaRows[] = {
    {SipViaValue_branch_present, FS_ViaPrms_mViaBranch_chosen,
     [](const SipViaValue& r, xc8* slist, FS_ViaPrms& v) {
         v.choice = FS_ViaPrms_mViaBranch_chosen;
         return strCopy(r.mBranch, slist, &v.u.mViaBranch);
     }},
    {SipViaValue_ttl_present, FS_ViaPrms_mViaTtl_chosen,
     [](const SipViaValue& r, xc8*, FS_ViaPrms& v) {
         v.choice = FS_ViaPrms_mViaTtl_chosen;
         v.u.mViaTtl = r.mTtl;
         return sipRtn_OK;
     }},
    {SipViaValue_maddr_present, FS_ViaPrms_mViaMaddr_chosen,
     [](const SipViaValue& r, xc8* slist, FS_ViaPrms& v) {
         v.choice = FS_ViaPrms_mViaMaddr_chosen;
         return sipMsgStr2FS_Host(const_cast<xc8*>(r.mMaddr), slist, &v.u.mViaMaddr);
     }},
    {SipViaValue_received_present, FS_ViaPrms_mViaReceived_chosen, viaReceived},
    {SipViaValue_rport_present, FS_ViaPrms_mViaRport_chosen,
     [](const SipViaValue& r, xc8*, FS_ViaPrms& v) {
         v.choice = FS_ViaPrms_mViaRport_chosen;
         // Port 0 yields an rport without a value, the form a client sends to ask for the port. A
         // record with 5060 yields rport=5060. The mask is assigned, not or-ed, so an earlier
         // value bit cannot survive.
         v.u.mViaRport.bit_mask = r.mRPort != 0 ? FS_ViaRport_mPort_present : 0;
         v.u.mViaRport.mPort = r.mRPort;
         return sipRtn_OK;
     }},
};
const MergeSpec<FS_ViaPrmsList_, SipViaValue> kViaSpec = {
    "sipMsgSipViaValue2FS_ViaValue", "sipMsgSipViaValue2FS_ViaValue : unknwon parameter(%u)",
    "sipMsgSipViaValue2FS_ViaValue : extension (%s) skip", "struct FS_ViaPrmsList_", FS_ViaPrms_mViaExt_chosen,
    [](const FS_ViaPrms& v) { return genPrmName(v.u.mViaExt); }, kViaRows, std::size(kViaRows)};

// Fills sent-protocol, then sent-by, then the parameters. Protocol name and version are fixed
// texts and replace those of a decoded value.
SipRtn sipMsgSipViaValue2FS_ViaValue(SipViaValue* v, xc8* slist, FS_ViaValue* fs)
{
    SipRtn rtn = strCopy("SIP", slist, &fs->mSentProtocol.mProtocolName);
    if (rtn == sipRtn_OK)
        rtn = strCopy("2.0", slist, &fs->mSentProtocol.mProtocolVersion);
    // The record names only four transports; another token (WS, WSS, ...)
    // reads as unspec and stays as the value it came in had it.
    bool keepTrsp = v->mSentProtocol == sipProtocol_unspec &&
                    fs->mSentProtocol.mViaTrsp.choice == FS_ViaTrsp_mOtherTrsp_chosen &&
                    fs->mSentProtocol.mViaTrsp.u.mOtherTrsp != nullptr;
    if (rtn == sipRtn_OK && !keepTrsp)
        rtn = sipMsgSipProtocol2FS_ViaTrsp(v->mSentProtocol, &fs->mSentProtocol.mViaTrsp);
    if (rtn != sipRtn_OK)
        return rtn;
    // Port 0 keeps what a changed value had.
    if (v->mSentBy.mPort != 0) {
        fs->mSentBy.bit_mask |= FS_SentBy_mPort_present;
        fs->mSentBy.mPort = v->mSentBy.mPort;
    }
    if ((rtn = sipMsgSipHost2FS_Host(&v->mSentBy.mHost, slist, &fs->mSentBy.mHost)) != sipRtn_OK)
        return rtn;
    xui32 bits = v->bit_mask & (SipViaValue_branch_present | SipViaValue_ttl_present | SipViaValue_maddr_present |
                                SipViaValue_received_present | SipViaValue_rport_present);
    return mergePrms(kViaSpec, *v, bits, slist, &fs->mViaPrmsList, &fs->bit_mask);
}

// --- Digest ---------------------------------------------------------------------------------

} // namespace

// The choice is set before the value is looked at, so on sipRtn_UnknownType the structure has been
// touched and should not be used. Values outside the four cases leave the switch and end in the
// error below.
SipRtn sipMsgDigestAlg2FS_Alg(DigestAlg alg, FS_AlgVal* fsAlg)
{
    fsAlg->choice = FS_AlgVal_mBasicAlg_chosen;
    switch (alg) {
    case digestAlg_MD5:
        fsAlg->u.mBasicAlg = FS_BasicAlg_MD5;
        return sipRtn_OK;
    case digestAlg_MD5_sess:
        fsAlg->u.mBasicAlg = FS_BasicAlg_MD5_sess;
        return sipRtn_OK;
    case digestAlg_AKAv1_MD5:
        fsAlg->u.mBasicAlg = FS_BasicAlg_AKAv1_MD5;
        return sipRtn_OK;
    case digestAlg_AKAv1_MD5_sess:
        fsAlg->u.mBasicAlg = FS_BasicAlg_AKAv1_MD5_sess;
        return sipRtn_OK;
    }
    ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgDigestAlg2FS_Alg : invalid %s", STR_DigestAlg(alg));
    return sipRtn_UnknownType;
}

// Shared by the challenge, which calls it once per listed qop, and the credential, which carries a
// single one. A failure leaves the choice set but the value unwritten.
SipRtn sipMsgDigestQop2FS_QopVal(DigestQop qop, FS_QopVal* fsQop)
{
    fsQop->choice = FS_QopVal_mBasicQopVal_chosen;
    switch (qop) {
    case digestQop_auth:
        fsQop->u.mBasicQopVal = FS_BasicQopVal_auth;
        return sipRtn_OK;
    case digestQop_auth_int:
        fsQop->u.mBasicQopVal = FS_BasicQopVal_auth_int;
        return sipRtn_OK;
    }
    ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgDigestQop2FS_QopVal : invalid  %s", STR_DigestQop(qop));
    return sipRtn_UnknownType;
}

namespace {

// Pseudo bits of the two parameters a digest list always has.
constexpr xui32 kFirstMandatory = 0x10000;
// Stands for nonce in a challenge and for realm in a credential.
constexpr xui32 kSecondMandatory = 0x20000;

// Builds a table row whose writer copies one text field. FIELD is the name in the record and
// MEMBER the one in the union, which can differ, as mIK and mIkPrm do. The lambda captures
// nothing, which is what lets it convert to the plain function pointer in the row.
#define QSTR_ROW(REC, VAL, BIT, CHOICE, FIELD, MEMBER)                     \
    {BIT, CHOICE, [](const REC& r, xc8* slist, VAL& v) {                   \
         v.choice = CHOICE;                                                 \
         return qstrCopy(r.FIELD, slist, &v.u.MEMBER);                      \
     }}

// Replaces the entry's value list with new nodes in record order; with auth and auth_int the entry
// ends up with two nodes. The old nodes are not reused, they just drop out of the list.
SipRtn challengeQop(const SipDigestChallenge& r, xc8* slist, FS_DigCln& v)
{
    v.choice = FS_DigCln_mQopOptions_chosen;
    if (r.mQops.mNum == 0)
        return sipRtn_OK;   // an entry already there is left as it was
    FS_QopValList_** link = &v.u.mQopOptions.mQopValList;
    // The count is trusted here; the challenge converter has refused more than two values before
    // the merge starts.
    for (xui16 i = 0; i < r.mQops.mNum; ++i) {
        auto* n = static_cast<FS_QopValList_*>(genSlistNextPtr(slist, sizeof(FS_QopValList_)));
        if (n == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "%s : %s memory alloc(%u) fail. err(%s)",
                 "sipMsgSipDigestChallenge2FS_DigestChallenge", "struct FS_QopValList_",
                 (unsigned)sizeof(FS_QopValList_), errorData.string);
            return sipRtn_NotAlloc;
        }
        // Terminated before it is linked, so the list is well formed after each step, even if
        // converting this value or allocating the next node fails.
        n->next = nullptr;
        *link = n;
        link = &n->next;
        SipRtn rtn = sipMsgDigestQop2FS_QopVal(r.mQops.mQop[i], &n->value);
        if (rtn != sipRtn_OK)
            return rtn;
    }
    return sipRtn_OK;
}

using ChNode = FS_DigestChallenge_;
using ChRec = SipDigestChallenge;
// Realm and nonce come first, so a fresh challenge starts with them. The other seven rows follow
// in the order they are appended.
const PrmRow<ChNode, ChRec> kChallengeRows[] = {
    QSTR_ROW(ChRec, FS_DigCln, kFirstMandatory, FS_DigCln_mRealm_chosen, mRealm, mRealm),
    QSTR_ROW(ChRec, FS_DigCln, kSecondMandatory, FS_DigCln_mNonce_chosen, mNonce, mNonce),
    {SipDigestChallenge_stale_present, FS_DigCln_mStale_chosen,
     [](const ChRec& r, xc8*, FS_DigCln& v) {
         v.choice = FS_DigCln_mStale_chosen;
         // Both outcomes are written out, so a stale parameter that is present but false is
         // encoded as false rather than left out.
         v.u.mStale = r.mIsStale ? FS_Stale_true : FS_Stale_false;
         return sipRtn_OK;
     }},
    QSTR_ROW(ChRec, FS_DigCln, SipDigestChallenge_domain_present, FS_DigCln_mDomain_chosen, mDomain, mDomain),
    QSTR_ROW(ChRec, FS_DigCln, SipDigestChallenge_opaque_present, FS_DigCln_mOpaque_chosen, mOpaque, mOpaque),
    {SipDigestChallenge_algorithm_present, FS_DigCln_mAlg_chosen,
     [](const ChRec& r, xc8*, FS_DigCln& v) {
         v.choice = FS_DigCln_mAlg_chosen;
         return sipMsgDigestAlg2FS_Alg(r.mAlgorithm, &v.u.mAlg);
     }},
    {SipDigestChallenge_qops_present, FS_DigCln_mQopOptions_chosen, challengeQop},
    QSTR_ROW(ChRec, FS_DigCln, SipDigestChallenge_ik_present, FS_DigCln_mIkPrm_chosen, mIK, mIkPrm),
    QSTR_ROW(ChRec, FS_DigCln, SipDigestChallenge_ck_present, FS_DigCln_mCkPrm_chosen, mCK, mCkPrm),
};
const MergeSpec<ChNode, ChRec> kChallengeSpec = {
    "sipMsgSipDigestChallenge2FS_DigestChallenge",
    "sipMsgSipDigestChallenge2FS_DigestChallenge : unknown parameter(%u)",
    "sipMsgSipDigestChallenge2FS_DigestChallenge : extension parameter(%s) ignored",
    "struct FS_DigestChallenge_",
    FS_DigCln_mAuthPrm_chosen,
    [](const FS_DigCln& v) -> const char* { return v.u.mAuthPrm.mName; },
    kChallengeRows,
    std::size(kChallengeRows),
    nullptr,
    // No qop values: no entry of its own (an empty qop would not decode).
    [](const ChRec& r, xui32 bit) { return bit == SipDigestChallenge_qops_present && r.mQops.mNum == 0; },
};

SipRtn sipMsgSipDigestChallenge2FS_DigestChallenge(SipDigestChallenge* v, xc8* slist, FS_DigestChallenge* fs)
{
    // Checked before anything is written, so a refused record leaves the structure as it was. The
    // count matters only when the qops bit says it is meant.
    if ((v->bit_mask & SipDigestChallenge_qops_present) && v->mQops.mNum > 2) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgSipDigestChallenge2FS_DigestChallenge : invalid qop number(%u)",
             (unsigned)v->mQops.mNum);
        return sipRtn_BadArg;
    }
    // Keeps the low seven bits, matching the seven optional rows of the table. The two pseudo bits
    // are added unconditionally, so realm and nonce are written even if a decoded challenge lacked
    // them.
    xui32 bits = (v->bit_mask & 0x7Fu) | kFirstMandatory | kSecondMandatory;
    // The challenge type is itself the head pointer of the list, so it is passed directly and
    // there is no presence byte to maintain.
    return mergePrms(kChallengeSpec, *v, bits, slist, fs, nullptr);
}

using CrNode = FS_DigestCredential_;
using CrRec = SipDigestCredential;
// Like QSTR_ROW, but for union members that are a plain text pointer.
#define STR_ROW(REC, VAL, BIT, CHOICE, FIELD, MEMBER)                      \
    {BIT, CHOICE, [](const REC& r, xc8* slist, VAL& v) {                   \
         v.choice = CHOICE;                                                 \
         return strCopy(r.FIELD, slist, &v.u.MEMBER);                       \
     }}
// User name and realm lead a fresh credential. The ten rows after them depend on the record's
// bits.
const PrmRow<CrNode, CrRec> kCredentialRows[] = {
    STR_ROW(CrRec, FS_DigResp, kFirstMandatory, FS_DigResp_mUserName_chosen, mUserName, mUserName),
    QSTR_ROW(CrRec, FS_DigResp, kSecondMandatory, FS_DigResp_mRealm_chosen, mRealm, mRealm),
    QSTR_ROW(CrRec, FS_DigResp, SipDigestCredential_nonce_present, FS_DigResp_mNonce_chosen, mNonce, mNonce),
    QSTR_ROW(CrRec, FS_DigResp, SipDigestCredential_digestUri_present, FS_DigResp_mDigestUri_chosen, mDigestUri,
             mDigestUri),
    STR_ROW(CrRec, FS_DigResp, SipDigestCredential_response_present, FS_DigResp_mDResp_chosen, mResponse, mDResp),
    {SipDigestCredential_algorithm_present, FS_DigResp_mAlg_chosen,
     [](const CrRec& r, xc8*, FS_DigResp& v) {
         v.choice = FS_DigResp_mAlg_chosen;
         return sipMsgDigestAlg2FS_Alg(r.mAlgorithm, &v.u.mAlg);
     }},
    QSTR_ROW(CrRec, FS_DigResp, SipDigestCredential_cnonce_present, FS_DigResp_mCNonce_chosen, mCnonce, mCNonce),
    QSTR_ROW(CrRec, FS_DigResp, SipDigestCredential_opaque_present, FS_DigResp_mOpaque_chosen, mOpaque, mOpaque),
    {SipDigestCredential_qop_present, FS_DigResp_mMessageQop_chosen,
     [](const CrRec& r, xc8*, FS_DigResp& v) {
         v.choice = FS_DigResp_mMessageQop_chosen;
         return sipMsgDigestQop2FS_QopVal(r.mQoP, &v.u.mMessageQop);
     }},
    STR_ROW(CrRec, FS_DigResp, SipDigestCredential_noncecount_present, FS_DigResp_mNonceCount_chosen, mNonceCount,
            mNonceCount),
    {SipDigestCredential_integrity_protected_present, FS_DigResp_mIntegrityProtected_chosen,
     [](const CrRec& r, xc8*, FS_DigResp& v) {
         v.choice = FS_DigResp_mIntegrityProtected_chosen;
         // A value other than uTrue is written as no; whether the parameter appears at all is
         // decided by its bit, not by this flag.
         v.u.mIntegrityProtected.mProtected = r.mIntegrityProtected == uTrue ? FS_Protected_yes : FS_Protected_no;
         return sipRtn_OK;
     }},
    QSTR_ROW(CrRec, FS_DigResp, SipDigestCredential_auts_present, FS_DigResp_mAuts_chosen, mAuts, mAuts),
};
const MergeSpec<CrNode, CrRec> kCredentialSpec = {
    "sipMsgSipDigestCredential2FS_DigestCredential",
    "sipMsgSipDigestCredential2FS_DigestCredential : unknown prameter(%u)",
    "sipMsgSipDigestCredential2FS_DigestCredential : extension prameter(%s) ignored",
    "struct FS_DigestCredential_",
    FS_DigResp_mAuthPrm_chosen,
    [](const FS_DigResp& v) -> const char* { return v.u.mAuthPrm.mName; },
    kCredentialRows,
    std::size(kCredentialRows)};

SipRtn sipMsgSipDigestCredential2FS_DigestCredential(SipDigestCredential* v, xc8* slist, FS_DigestCredential* fs)
{
    // Ten low bits for the ten optional rows. The result can never be zero because of the pseudo
    // bits, so a fresh credential gets at least user name and realm.
    xui32 bits = (v->bit_mask & 0x3FFu) | kFirstMandatory | kSecondMandatory;
    return mergePrms(kCredentialSpec, *v, bits, slist, fs, nullptr);
}

// --- Event, Subscription-State, Date, Reason -----------------------------------------------

const PrmRow<FS_EventParamList_, SipEventValue> kEventRows[] = {
    {SipEventValue_id_present, FS_EventParam_mId_chosen,
     [](const SipEventValue& r, xc8* slist, FS_EventParam& v) {
         v.choice = FS_EventParam_mId_chosen;
         return strCopy(r.mID, slist, &v.u.mId);
     }},
};
const MergeSpec<FS_EventParamList_, SipEventValue> kEventSpec = {
    "sipMsgSipEventValue2FS_EventValue", "sipMsgSipEventValue2FS_EventValue] unknown choide(%u)",
    "sipMsgSipEventValue2FS_EventValue : general parameter(%s)", "struct FS_EventParamList_",
    FS_EventParam_mGenPrm_chosen, [](const FS_EventParam& v) { return genPrmName(v.u.mGenPrm); }, kEventRows,
    std::size(kEventRows)};

// Templates of a changed package stay after the new package.
SipRtn sipMsgSipEventValue2FS_EventValue(SipEventValue* v, xc8* slist, FS_EventValue* fs)
{
    // Just the package name is replaced, so the rest of the event type carries over from the
    // decoded value.
    SipRtn rtn = strCopy(v->mType, slist, &fs->mEventType.mEventPackage);
    if (rtn != sipRtn_OK)
        return rtn;
    return mergePrms(kEventSpec, *v, v->bit_mask & SipEventValue_id_present, slist, &fs->mEventParamList,
                     &fs->bit_mask);
}

const PrmRow<FS_SubStatePrmList_, SipSubStateValue> kSubStateRows[] = {
    {SipSubStateValue_reason_present, FS_SubStatePrm_mSubStateReason_chosen,
     [](const SipSubStateValue& r, xc8*, FS_SubStatePrm& v) {
         v.choice = FS_SubStatePrm_mSubStateReason_chosen;
         v.u.mSubStateReason.choice = FS_SubStateReason_mBasicSubStateReason_chosen;
         // A plain cast without a mapping, so the record's reason codes and the FS enum have to
         // use the same numbers.
         v.u.mSubStateReason.u.mBasicSubStateReason = (FS_BasicSubStateReason)r.mReason;
         return sipRtn_OK;
     }},
    {SipSubStateValue_expires_present, FS_SubStatePrm_mSubStateExpires_chosen,
     [](const SipSubStateValue& r, xc8*, FS_SubStatePrm& v) {
         v.choice = FS_SubStatePrm_mSubStateExpires_chosen;
         v.u.mSubStateExpires = r.mExpires;
         return sipRtn_OK;
     }},
    {SipSubStateValue_retryAfter_present, FS_SubStatePrm_mSubStateRetryAfter_chosen,
     [](const SipSubStateValue& r, xc8*, FS_SubStatePrm& v) {
         v.choice = FS_SubStatePrm_mSubStateRetryAfter_chosen;
         v.u.mSubStateRetryAfter = r.mRetryAfter;
         return sipRtn_OK;
     }},
};
const MergeSpec<FS_SubStatePrmList_, SipSubStateValue> kSubStateSpec = {
    "sipMsgSipSubStateValue2FS_SubStateValue",
    "sipMsgSipSubStateValue2FS_SubStateValue] unknown choide(%u)",
    "sipMsgSipSubStateValue2FS_SubStateValue : general parameter(%s)",
    "struct FS_SubStatePrmList_",
    FS_SubStatePrm_mGenPrm_chosen,
    [](const FS_SubStatePrm& v) -> const char* {
        // This is called for two kinds of entry, generic parameters and kept reasons, and the text
        // sits in a different union member for each.
        return v.choice == FS_SubStatePrm_mGenPrm_chosen ? v.u.mGenPrm.mPrmName
                                                          : v.u.mSubStateReason.u.mOtherSubStateReason;
    },
    kSubStateRows,
    std::size(kSubStateRows),
    // A reason outside the six stays where it is; the record's is appended.
    [](const FS_SubStatePrm& v) {
        // Take a decoded list of an unlisted reason followed by expires, and a record with both
        // bits: the reason stays, expires is rewritten, and the record's reason is appended as a
        // third entry. Without the reason bit in the record, the merge unlinks the unlisted reason
        // instead.
        return v.choice == FS_SubStatePrm_mSubStateReason_chosen &&
               v.u.mSubStateReason.choice == FS_SubStateReason_mOtherSubStateReason_chosen;
    },
};

// The state is overwritten as a basic one even if the decoded value held a different alternative.
// Like the reason, it is cast without a mapping and needs equal numbering on both sides.
SipRtn sipMsgSipSubStateValue2FS_SubStateValue(SipSubStateValue* v, xc8* slist, FS_SubStateValue* fs)
{
    fs->mSubStateVal.choice = FS_SubStateVal_mBasicSubStateVal_chosen;
    fs->mSubStateVal.u.mBasicSubStateVal = (FS_BasicSubStateVal)v->mSubStateVal;
    xui32 bits = v->bit_mask & (SipSubStateValue_reason_present | SipSubStateValue_expires_present |
                                SipSubStateValue_retryAfter_present);
    return mergePrms(kSubStateSpec, *v, bits, slist, &fs->mSubStatePrmList, &fs->bit_mask);
}

// Each field is assigned directly, so nothing of an earlier date remains and no memory is needed.
// Weekday and month are cast, which requires the record to number them as the FS enums do.
SipRtn sipMsgSipDateValue2FS_DateValue(SipDateValue* v, xc8* /*slist*/, FS_DateValue* fs)
{
    fs->mWkDay = (FS_wkday)v->mWkday;
    fs->mDate.mDay = v->mDay;
    fs->mDate.mMonth = (FS_month)v->mMonth;
    fs->mDate.mYear = v->mYear;
    fs->mTime.mOClock = v->mTime.mOclock;
    fs->mTime.mMinute = v->mTime.mMinute;
    fs->mTime.mSecond = v->mTime.mSecond;
    return sipRtn_OK;
}

// The one parameter-carrying converter that does not merge: parameters of a decoded Reason are
// dropped, generic ones included, and the list is rebuilt from the record with cause before text.
SipRtn sipMsgSipReasonValue2FS_ReasonValue(SipReasonValue* v, xc8* slist, FS_ReasonValue* fs)
{
    static const char kFn[] = "sipMsgSipReasonValue2FS_ReasonValue";
    SipRtn rtn;
    switch (v->mReasonProtocol.choice) {
    case 1:
        fs->mReasonProtocol.choice = FS_ReasonProtocol_mBasicRsnProt_chosen;
        fs->mReasonProtocol.u.mBasicRsnProt = (FS_BasicRsnProt)v->mReasonProtocol.u.mBasicProtocol;
        break;
    case 2: {
        // The record's array need not hold its NUL; copy at most what it holds.
        xc8 prot[sizeof(v->mReasonProtocol.u.mOtherProtocol) + 1];
        size_t len = strnlen(v->mReasonProtocol.u.mOtherProtocol, sizeof(v->mReasonProtocol.u.mOtherProtocol));
        memcpy(prot, v->mReasonProtocol.u.mOtherProtocol, len);
        prot[len] = 0;
        fs->mReasonProtocol.choice = FS_ReasonProtocol_mOtherRsnProt_chosen;
        if ((rtn = strCopy(prot, slist, &fs->mReasonProtocol.u.mOtherRsnProt)) != sipRtn_OK)
            return rtn;
        break;
    }
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s] mReasonProtocol.choice(%u) is Invalid", kFn,
             (unsigned)v->mReasonProtocol.choice);
        return sipRtn_BadArg;
    }
    // Forgets the decoded list. If the record has neither parameter the mask stays 0 and the old
    // head pointer is ignored; otherwise the first new node overwrites it.
    fs->bit_mask = 0;
    FS_ReasonPrmList_** link = &fs->mReasonPrmList;
    for (xui32 bit : {SipReasonValue_protocolCause_present, SipReasonValue_reasonText_present}) {
        if (!(v->bit_mask & bit))
            continue;
        auto* n = static_cast<FS_ReasonPrmList_*>(genSlistNextPtr(slist, sizeof(FS_ReasonPrmList_)));
        if (n == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "%s : %s memory alloc(%u) fail. err(%s)", kFn, "struct FS_ReasonPrmList_",
                 (unsigned)sizeof(FS_ReasonPrmList_), errorData.string);
            return sipRtn_NotAlloc;
        }
        n->next = nullptr;
        *link = n;
        link = &n->next;
        // Set once a node is linked, so the flag and the list agree even when a later step fails.
        fs->bit_mask = FS_ReasonValue_mReasonPrmList_present;
        if (bit == SipReasonValue_protocolCause_present) {
            n->value.choice = FS_ReasonPrm_mProtocolCause_chosen;
            n->value.u.mProtocolCause = v->mProtocolCause;
        } else {
            n->value.choice = FS_ReasonPrm_mReasonText_chosen;
            // The text gets the same bounded copy as the protocol, because it too may fill its
            // array without a terminator.
            xc8 text[sizeof(v->mReasonText) + 1];
            size_t len = strnlen(v->mReasonText, sizeof(v->mReasonText));
            memcpy(text, v->mReasonText, len);
            text[len] = 0;
            if ((rtn = qstrCopy(text, slist, &n->value.u.mReasonText)) != sipRtn_OK)
                return rtn;
        }
    }
    return sipRtn_OK;
}

// Size of the result a fresh value starts from; 0: no rule.
xui32 freshSize(SipMsgPDU pdu)
{
    switch (pdu) {
    case sipMsgPDU_StartLine: return sizeof(FS_StartLineValue);
    case sipMsgPDU_To:
    case sipMsgPDU_From: return sizeof(FS_FromTo);
    case sipMsgPDU_Via: return sizeof(FS_ViaValue);
    case sipMsgPDU_CSeq: return sizeof(FS_CSeqValue);
    case sipMsgPDU_Contact: return sizeof(FS_ContactValue);
    case sipMsgPDU_Route: return sizeof(FS_RouteValue);
    case sipMsgPDU_RecRoute: return sizeof(FS_RecRouteValue);
    case sipMsgPDU_WwwAuthenticate:
    case sipMsgPDU_ProxyAuthenticate: return sizeof(FS_DigestChallenge);
    case sipMsgPDU_Authorization:
    case sipMsgPDU_ProxyAuthorization: return sizeof(FS_DigestCredential);
    case sipMsgPDU_ContType: return sizeof(FS_ContTypeValue);
    case sipMsgPDU_RAck: return sizeof(FS_RAckValue);
    case sipMsgPDU_Event:
    case sipMsgPDU_event: return sizeof(FS_EventValue);
    case sipMsgPDU_SubState: return sizeof(FS_SubStateValue);
    case sipMsgPDU_Date: return sizeof(FS_DateValue);
    case sipMsgPDU_Reason: return sizeof(FS_ReasonValue);
    default: return 0;
    }
}

} // namespace

// With *decMsg null a fresh structure is made and handed back there; otherwise the given one is
// updated in place. It must then be the structure decoded for the same PDU, because the casts
// below go by pdu alone. A null decMsg is refused, as there would be nowhere to return the result.
SipRtn sipMsgSipValue2FS_Value(SipMsgPDU pdu, void* value, xui32 valLen, xc8* slist, void** decMsg)
{
    if (decMsg == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : Invalid input. %s is zero.", "sipMsgSipValue2FS_Value", "decMsg");
        return sipRtn_InvalParam;
    }
    // Runs before any allocation or write, so a value that fails the check leaves *decMsg and what
    // it points to unchanged.
    SipRtn rtn = sipMsgUtilCheckValue(pdu, value, valLen);
    if (rtn != sipRtn_OK)
        return rtn;
    xui32 size = freshSize(pdu);
    // Catches a PDU without a converter for updates too, not just for fresh values, although the
    // size itself is used only when allocating.
    if (size == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgSipValue2FS_Value : unknown pdu(%u)", (unsigned)pdu);
        return sipRtn_InternalErr;
    }
    if (*decMsg == nullptr) {
        void* p = genSlistNextPtr(slist, size);
        if (p == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgSipValue2FS_Value : memory allocate error(%s)", errorData.string);
            return sipRtn_NotAlloc;
        }
        // The converters depend on the zeros: masks read as absent, list heads and text pointers
        // as null. The pointer is stored before conversion, so after a later error *decMsg is
        // non-null but incomplete.
        memset(p, 0, size);
        *decMsg = p;
    }
    void* fs = *decMsg;
    switch (pdu) {
    case sipMsgPDU_StartLine:
        return sipMsgSipStartLineValue2FS_StartLineValue(static_cast<SipStartLineValue*>(value), slist,
                                                         static_cast<FS_StartLineValue*>(fs));
    case sipMsgPDU_To:
    case sipMsgPDU_From:
        return sipMsgSipFromTo2FS_FromTo(static_cast<SipFromTo*>(value), slist, static_cast<FS_FromTo*>(fs));
    case sipMsgPDU_Via:
        return sipMsgSipViaValue2FS_ViaValue(static_cast<SipViaValue*>(value), slist, static_cast<FS_ViaValue*>(fs));
    case sipMsgPDU_CSeq:
        return sipMsgSipCSeqValue2FS_CSeqValue(static_cast<SipCSeqValue*>(value), slist,
                                               static_cast<FS_CSeqValue*>(fs));
    case sipMsgPDU_Contact:
        return sipMsgSipContactValue2FS_ContactValue(static_cast<SipContactValue*>(value), slist,
                                                     static_cast<FS_ContactValue*>(fs));
    case sipMsgPDU_Route:
        return sipMsgSipRouteValue2FS_RouteValue(static_cast<SipRouteValue*>(value), slist,
                                                 static_cast<FS_RouteValue*>(fs));
    case sipMsgPDU_RecRoute:
        return sipMsgSipRecRouteValue2FS_RecRouteValue(static_cast<SipRecRouteValue*>(value), slist,
                                                       static_cast<FS_RecRouteValue*>(fs));
    case sipMsgPDU_WwwAuthenticate:
    case sipMsgPDU_ProxyAuthenticate:
        return sipMsgSipDigestChallenge2FS_DigestChallenge(static_cast<SipDigestChallenge*>(value), slist,
                                                           static_cast<FS_DigestChallenge*>(fs));
    case sipMsgPDU_Authorization:
    case sipMsgPDU_ProxyAuthorization:
        return sipMsgSipDigestCredential2FS_DigestCredential(static_cast<SipDigestCredential*>(value), slist,
                                                             static_cast<FS_DigestCredential*>(fs));
    case sipMsgPDU_ContType:
        return sipMsgSipContTypeValue2FS_ContTypeValue(static_cast<SipContTypeValue*>(value), slist,
                                                       static_cast<FS_ContTypeValue*>(fs));
    case sipMsgPDU_RAck:
        return sipMsgSipRAckValue2FS_RAckValue(static_cast<SipRAckValue*>(value), slist,
                                               static_cast<FS_RAckValue*>(fs));
    case sipMsgPDU_Event:
    case sipMsgPDU_event:
        return sipMsgSipEventValue2FS_EventValue(static_cast<SipEventValue*>(value), slist,
                                                 static_cast<FS_EventValue*>(fs));
    case sipMsgPDU_SubState:
        return sipMsgSipSubStateValue2FS_SubStateValue(static_cast<SipSubStateValue*>(value), slist,
                                                       static_cast<FS_SubStateValue*>(fs));
    case sipMsgPDU_Date:
        return sipMsgSipDateValue2FS_DateValue(static_cast<SipDateValue*>(value), slist,
                                               static_cast<FS_DateValue*>(fs));
    case sipMsgPDU_Reason:
        return sipMsgSipReasonValue2FS_ReasonValue(static_cast<SipReasonValue*>(value), slist,
                                                   static_cast<FS_ReasonValue*>(fs));
    // Reached only if freshSize knows a PDU that this switch does not, so the two lists have to be
    // extended together.
    default:
        return sipRtn_InternalErr;
    }
}
