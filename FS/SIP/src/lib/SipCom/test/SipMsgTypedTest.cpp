// Typed header values of stored messages: reads, writes, the kept copies of
// the start line, To and From, one-text decoding and the comma split.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "FS/SIP/SipCom/SipMsg.h"
#include "UAllocCountHooks.h"
#include "UDnsName.h"
#include "UTestSupport.h"

namespace {

// The text with nothing after it, so that ASan sees a read past its end.
struct Exact {
    // An empty text still gets one byte of storage while len() stays 0. The buffer has no
    // terminator, so users must go by the length and not by string functions.
    explicit Exact(const std::string& s) : n(s.size()), p(new xc8[s.empty() ? 1 : s.size()])
    {
        memcpy(p.get(), s.data(), s.size());
    }
    xc8*                   get() { return p.get(); }
    xui32                  len() const { return (xui32)n; }
    // Copies the present content, so a test can compare it after a call and show that the callee
    // did not write into the text.
    std::string            str() const { return std::string(p.get(), n); }
    size_t                 n;
    std::unique_ptr<xc8[]> p;
};

// The API takes non-const text. The cast is valid just as long as the callee reads through the
// pointer, because writing to a string literal is undefined.
xc8* nm(const char* s) { return const_cast<xc8*>(s); }

// The value points at the characters of s and copies nothing, so s must outlive the call that uses
// it. The length leaves out the terminator.
SipMsgHdrValue hv(const char* s) { return SipMsgHdrValue{const_cast<xc8*>(s), (xui32)strlen(s)}; }

std::string raw(SipMsgId id, const char* name, xui32 idx = 0)
{
    SipMsgHdrValue v{};
    if (sipMsgGetHdrValue(id, nm(name), &v, idx) != sipRtn_OK)
        return "<none>";
    return std::string(v.mValue, v.mLength);
}

std::string encode(SipMsgId id)
{
    std::vector<xc8> buf(70000);
    xui32            n = 0;
    // A failed encode gives an empty string, which matches no text of a real message, so
    // comparisons with an expected message fail instead of hiding the error.
    if (sipMsgEncode(id, buf.data(), (xui32)buf.size(), &n) != sipRtn_OK)
        return "";
    return std::string(buf.data(), n);
}

// Gives direct access to the slot behind an id, which the tests use to look at cache bits and kept
// records. The slot may serve another message after a delete, so a pointer held across one is good
// for comparing addresses only.
SipMsg* msgOf(SipMsgId id)
{
    SipMsg* m = nullptr;
    EXPECT_EQ(SipMsgFactory::sGetInstance()->mFindMsg(id, &m), sipRtn_OK);
    return m;
}

xui32 count(SipMsgId id, SipMsgPDU pdu)
{
    // The start value 99 makes a count that was not written stand out from the small numbers the
    // tests expect.
    xui32 n = 99;
    EXPECT_EQ(sipMsgGetValueCount(id, pdu, &n), sipRtn_OK);
    return n;
}

// Any value record, zero-filled, with room for the largest.
struct Rec {
    // The largest record named here is SipToValue with 1004 bytes, as the length message in the
    // first test shows, so 1024 is enough. Zero filling matters because records are compared byte
    // for byte, padding and unused fields included.
    alignas(8) xc8 mBuf[1024] = {};
    // No conversion or check takes place: T must be the record type of the selector that the
    // buffer was read with or is written as.
    template <typename T>
    T& as() { return *reinterpret_cast<T*>(mBuf); }
};

xui32 sizeOf(SipMsgPDU pdu)
{
    // The table is indexed by the selector, so the entries must keep the order of the SipMsgPDU
    // enumerators, and a new selector needs its size at the same place. Challenge and credential
    // sizes appear twice because the WWW and proxy headers share a record. The index is not
    // checked, so it must be below sipMsgPDU_Max.
    static const xui32 sizes[sipMsgPDU_Max] = {
        0, sizeof(SipStartLineValue), sizeof(SipToValue), sizeof(SipFromValue), sizeof(SipViaValue),
        sizeof(SipCSeqValue), sizeof(SipCallIdValue), sizeof(SipContactValue), sizeof(SipRouteValue),
        sizeof(SipRecRouteValue), sizeof(SipDigestChallenge), sizeof(SipDigestChallenge),
        sizeof(SipDigestCredential), sizeof(SipDigestCredential), 4, 4, sizeof(SipContTypeValue),
        sizeof(SipRAckValue), sizeof(SipEventValue), sizeof(SipSubStateValue), sizeof(SipDateValue),
        sizeof(SipReasonValue), sizeof(SipEventValue)};
    return sizes[pdu];
}

SipRtn getRec(SipMsgId id, SipMsgPDU pdu, Rec* r, xui32 idx = 0)
{
    // The exact record size is passed and not the 1024 bytes of the buffer, since typed calls
    // refuse a length that differs from the record's.
    return sipMsgGetValue(id, pdu, r->mBuf, sizeOf(pdu), idx);
}

// The value as the store prints it (secrets masked), for readable failures.
std::string show(SipMsgPDU pdu, Rec& r)
{
    xc8 buf[4096];
    // The text becomes a std::string on return, before the local buffer goes out of scope.
    return STR_SipMsgPDUValue(pdu, r.mBuf, sizeOf(pdu), buf, sizeof(buf));
}

// The head of the INVITEs the tests decode; kMsg adds two Contacts.
#define INVITE_HEAD \
    "INVITE sip:bob@b.example SIP/2.0\r\n" \
    "Via: SIP/2.0/UDP h1;branch=z9hG4bKa\r\n" \
    "Via: SIP/2.0/UDP h2;branch=z9hG4bKb\r\n" \
    "From: <sip:a@a.example>;tag=1\r\n" \
    "To: <sip:bob@b.example>\r\n" \
    "Call-ID: c1\r\n" \
    "CSeq: 1 INVITE\r\n"

// The headers are closed by the blank line, with no body and no Content-Length, so tests can add a
// Content-Length of their own.
const char kInvite[] = INVITE_HEAD "\r\n";

// Each test starts on a store of its own; the old one stays reachable.
class SipMsgTyped : public ::testing::Test {
protected:
    void SetUp() override
    {
        static auto* retired = new std::vector<SipMsgFactory*>;
        if (SipMsgFactory::sFactory != nullptr)
            retired->push_back(SipMsgFactory::sFactory);
        // Clearing the pointer makes sGetInstance build a new store, so pool levels, ids and cache
        // bits left by one test can't influence the next. The retired list still holds the old
        // pointer, so the store counts as reachable and not as leaked.
        SipMsgFactory::sFactory = nullptr;
        ASSERT_NE(SipMsgFactory::sGetInstance(), nullptr);
    }
    void TearDown() override
    {
        // Every test has to delete the messages it decoded, created or copied, because a single
        // one left over makes this count differ from 0.
        xui32 held = 99;
        EXPECT_EQ(sipMsgGetHoldNum(&held, nullptr), sipRtn_OK);
        EXPECT_EQ(held, 0u);
    }
    SipMsgId decode(const std::string& text)
    {
        // The text goes into mTexts before it is decoded because the message body keeps pointing
        // into it. The elements are unique_ptr so that a growing vector moves just the pointers
        // and the decoded bytes stay where they are.
        mTexts.push_back(std::make_unique<Exact>(text));
        SipMsgId id = 0;
        EXPECT_EQ(sipMsgDecode(&id, mTexts.back()->get(), mTexts.back()->len()), sipRtn_OK) << text;
        return id;
    }
    std::vector<std::unique_ptr<Exact>> mTexts;   // bodies point into them
};

// --- Reads and writes ------------------------------------------------------------------

TEST_F(SipMsgTyped, ReadsAndWritesOfStoredMessages)
{
    // op runs on a newly decoded message and a zeroed record, and its return code is compared with
    // rtn. check then gets the same id and record, so it can look at what op left in both.
    struct Case {
        const char*                              what;
        std::string                              msg;   // appended to the start line
        std::function<SipRtn(SipMsgId, Rec&)>    op;
        SipRtn                                   rtn;
        std::function<void(SipMsgId, Rec&)>      check;   // may be null
        const char*                              minLine;   // a MIN line expected; "" none at all; null unchecked
    };
    // kInvite without its start line; a case's own headers go before the blank line.
    const std::string inv = kInvite;
    // The search finds the end of the start line, and the 2 skips its CRLF, so base begins at the
    // first Via and still ends with the blank line.
    const std::string base = inv.substr(inv.find("\r\n") + 2);
    // Drops the last two characters, which are the blank line, then adds the extra headers and
    // puts the blank line back. The extra text must end each header with CRLF itself.
    auto with = [&](const std::string& extra) { return base.substr(0, base.size() - 2) + extra + "\r\n"; };
    std::vector<Case> cases = {
        {"To one byte short", base,
         [](SipMsgId id, Rec& r) { return sipMsgGetValue(id, sipMsgPDU_To, r.mBuf, sizeof(SipToValue) - 1, 0); },
         sipRtn_BadArg, nullptr, "invalid valLen(1003) != len(1004)"},
        {"selector 0", base, [](SipMsgId id, Rec& r) { return sipMsgGetValue(id, (SipMsgPDU)0, r.mBuf, 4, 0); },
         sipRtn_InternalErr, nullptr, "unknown pdu(0)"},
        {"unknown message", base,
         [](SipMsgId id, Rec& r) { return sipMsgGetValue(id + 7, sipMsgPDU_Via, r.mBuf, sizeof(SipViaValue), 0); },
         sipRtn_BadArg, nullptr, "FindMsg("},
        {"Via index 2 of 2", base, [](SipMsgId id, Rec& r) { return getRec(id, sipMsgPDU_Via, &r, 2); },
         sipRtn_BadArg, nullptr, nullptr},
        {"absent Expires", base, [](SipMsgId id, Rec& r) { return getRec(id, sipMsgPDU_Expires, &r); },
         sipRtn_NotExist, nullptr, ""},
        {"top Via", base, [](SipMsgId id, Rec& r) { return getRec(id, sipMsgPDU_Via, &r); }, sipRtn_OK,
         [](SipMsgId, Rec& r) {
             // The message has two Vias, h1 and h2. Index 0 must give the one that comes first in
             // the text.
             EXPECT_STREQ(r.as<SipViaValue>().mSentBy.mHost.mValue, "h1");
             EXPECT_STREQ(r.as<SipViaValue>().mBranch, "z9hG4bKa");
         },
         ""},
        {"Request-URI changed after a start-line read", base,
         [](SipMsgId id, Rec& r) {
             // This read makes the store keep a copy of the start line, so the change that follows
             // has an old copy to replace.
             EXPECT_EQ(getRec(id, sipMsgPDU_StartLine, &r), sipRtn_OK);
             SipUri& u = r.as<SipStartLineValue>().u.mRequest.mUri;
             strcpy(u.mUserInfo, "carol");
             strcpy(u.mAddress.mHost.mValue, "c.example");
             EXPECT_EQ(sipMsgChgValue(id, sipMsgPDU_StartLine, r.mBuf, sizeof(SipStartLineValue), 0), sipRtn_OK);
             // The record still holds carol from the edit above. Without clearing it, a second
             // read that wrote nothing would look right.
             memset(r.mBuf, 0, sizeof(r.mBuf));
             return getRec(id, sipMsgPDU_StartLine, &r);
         },
         sipRtn_OK,
         [](SipMsgId id, Rec& r) {
             EXPECT_STREQ(r.as<SipStartLineValue>().u.mRequest.mUri.mUserInfo, "carol");
             EXPECT_EQ(raw(id, "StartLine"), "INVITE sip:carol@c.example SIP/2.0");
         },
         ""},
        {"To read again after a raw change", base,
         [](SipMsgId id, Rec& r) {
             // The first read keeps a copy of the To for bob without a tag. The raw change goes
             // round the typed code and must still invalidate that copy.
             EXPECT_EQ(getRec(id, sipMsgPDU_To, &r), sipRtn_OK);
             EXPECT_EQ(sipMsgChgHdrValue(id, nm("To"), hv("<sip:dave@d.example>;tag=9"), 0), sipRtn_OK);
             return getRec(id, sipMsgPDU_To, &r);
         },
         sipRtn_OK,
         [](SipMsgId, Rec& r) {
             EXPECT_STREQ(r.as<SipToValue>().mUri.mUserInfo, "dave");
             EXPECT_STREQ(r.as<SipToValue>().mTag, "9");
         },
         ""},
        {"second To", base,
         [](SipMsgId id, Rec& r) {
             // The record comes straight from the message, so its content is valid and the refusal
             // is due to To being allowed once. The count must stay 1.
             EXPECT_EQ(getRec(id, sipMsgPDU_To, &r), sipRtn_OK);
             return sipMsgAddValue(id, sipMsgPDU_To, r.mBuf, sizeof(SipToValue), uTrue);
         },
         sipRtn_NotAlloc, [](SipMsgId id, Rec&) { EXPECT_EQ(count(id, sipMsgPDU_To), 1u); }, nullptr},
        {"Via added first", base,
         [](SipMsgId id, Rec& r) {
             SipViaValue& v = r.as<SipViaValue>();
             v.mSentProtocol = sipProtocol_tcp;
             v.mSentBy.mHost.mType = sipHostType_Domain;
             strcpy(v.mSentBy.mHost.mValue, "h0");
             v.mSentBy.mPort = 5070;
             // The mask tells which optional parameters the record carries. Just the branch is
             // flagged here, and the zeroed rest stays out of the text, which becomes "SIP/2.0/TCP
             // h0:5070;branch=z9hG4bK0".
             v.bit_mask = SipViaValue_branch_present;
             strcpy(v.mBranch, "z9hG4bK0");
             return sipMsgAddValue(id, sipMsgPDU_Via, r.mBuf, sizeof(SipViaValue), uFalse);
         },
         sipRtn_OK,
         [](SipMsgId id, Rec&) {
             EXPECT_EQ(count(id, sipMsgPDU_Via), 3u);
             EXPECT_EQ(raw(id, "Via", 0), "SIP/2.0/TCP h0:5070;branch=z9hG4bK0");
             Rec top;
             // The add with uFalse went to the front, so index 0 is now the new Via with port 5070
             // and the former top Via has moved to index 1.
             EXPECT_EQ(getRec(id, sipMsgPDU_Via, &top), sipRtn_OK);
             EXPECT_EQ(top.as<SipViaValue>().mSentBy.mPort, 5070);
         },
         ""},
        {"tag of a To with another parameter",
         "Via: SIP/2.0/UDP h1;branch=z9hG4bKa\r\nFrom: <sip:a@a.example>;tag=1\r\n"
         "To: <sip:bob@b.example>;tag=1;x=y\r\nCall-ID: c1\r\nCSeq: 1 INVITE\r\n\r\n",
         [](SipMsgId id, Rec& r) {
             EXPECT_EQ(getRec(id, sipMsgPDU_To, &r), sipRtn_OK);
             EXPECT_STREQ(r.as<SipToValue>().mTag, "1");
             // The read already set the tag flag, so changing the text is enough. The other
             // parameter must survive the write: ";tag=1;x=y" becomes ";tag=2;x=y", with the order
             // kept.
             strcpy(r.as<SipToValue>().mTag, "2");
             return sipMsgChgValue(id, sipMsgPDU_To, r.mBuf, sizeof(SipToValue), 0);
         },
         sipRtn_OK, [](SipMsgId id, Rec&) { EXPECT_EQ(raw(id, "To"), "<sip:bob@b.example>;tag=2;x=y"); }, ""},
        {"Content-Length 007", with("Content-Length: 007\r\n"),
         [](SipMsgId id, Rec& r) { return getRec(id, sipMsgPDU_ContLength, &r); }, sipRtn_OK,
         [](SipMsgId, Rec& r) { EXPECT_EQ(r.as<xui32>(), 7u); }, ""},
        {"Content-Length of 33 digits", with("Content-Length: 000000000000000000000000000000007\r\n"),
         [](SipMsgId id, Rec& r) { return getRec(id, sipMsgPDU_ContLength, &r); }, sipRtn_BuffOverflow, nullptr,
         nullptr},
        {"URI with transport twice", with("Route: <sip:r@x;transport=udp;transport=tcp>\r\n"),
         [](SipMsgId id, Rec& r) { return getRec(id, sipMsgPDU_Route, &r); }, sipRtn_Already, nullptr, nullptr},
        // A peer's value: no line at MIN, the input shown only below WARN.
        {"text the rule refuses", with("Content-Type: sdp\r\n"),
         [](SipMsgId id, Rec& r) { return getRec(id, sipMsgPDU_ContType, &r); }, sipRtn_DecodeErr, nullptr, ""},
        {"Call-ID, Expires and Content-Length written", base,
         [](SipMsgId id, Rec& r) {
             // A Call-ID record starts with its text, so the string can be written straight to the
             // start of the zeroed buffer.
             strcpy(r.mBuf, "c2@h");
             EXPECT_EQ(sipMsgChgValue(id, sipMsgPDU_CallId, r.mBuf, sizeof(SipCallIdValue), 0), sipRtn_OK);
             xui32 n = 300;
             EXPECT_EQ(sipMsgAddValue(id, sipMsgPDU_Expires, &n, 4, uTrue), sipRtn_OK);
             // Zero is a real Content-Length and must be written as "0", not taken for a missing
             // value.
             n = 0;
             return sipMsgAddValue(id, sipMsgPDU_ContLength, &n, 4, uTrue);
         },
         sipRtn_OK,
         [](SipMsgId id, Rec& r) {
             EXPECT_EQ(raw(id, "Call-ID"), "c2@h");
             EXPECT_EQ(getRec(id, sipMsgPDU_CallId, &r), sipRtn_OK);
             EXPECT_STREQ(r.mBuf, "c2@h");
             EXPECT_EQ(getRec(id, sipMsgPDU_Expires, &r), sipRtn_OK);
             EXPECT_EQ(r.as<xui32>(), 300u);
             EXPECT_EQ(raw(id, "Content-Length"), "0");
         },
         ""},
        {"Subscription-State without state value", base,
         [](SipMsgId id, Rec& r) {
             // A Subscription-State without a state can't be written as text. The add must fail
             // and leave no half-made header, which the count of 0 confirms.
             r.as<SipSubStateValue>().mSubStateVal = sipSubStateVal_nospec;
             return sipMsgAddValue(id, sipMsgPDU_SubState, r.mBuf, sizeof(SipSubStateValue), uTrue);
         },
         sipRtn_InternalErr, [](SipMsgId id, Rec&) { EXPECT_EQ(count(id, sipMsgPDU_SubState), 0u); },
         "mmAddValue() : "},
        {"deletes", base,
         [](SipMsgId id, Rec&) {
             // The codes tell the failures apart: a selector out of range is sipRtn_InvalParam, a
             // header the message lacks is sipRtn_NotExist, and an index past the last value of a
             // present header is sipRtn_BadArg. The last delete alone decides the result of the
             // case.
             EXPECT_EQ(sipMsgDelValue(id, (SipMsgPDU)0, 0), sipRtn_InvalParam);
             EXPECT_EQ(sipMsgDelValue(id, sipMsgPDU_Max, 0), sipRtn_InvalParam);
             EXPECT_EQ(sipMsgDelValue(id, sipMsgPDU_Expires, 0), sipRtn_NotExist);
             EXPECT_EQ(sipMsgDelValue(id, sipMsgPDU_Via, 2), sipRtn_BadArg);
             return sipMsgDelValue(id, sipMsgPDU_Via, 0);
         },
         sipRtn_OK,
         [](SipMsgId id, Rec&) {
             EXPECT_EQ(count(id, sipMsgPDU_Via), 1u);
             EXPECT_EQ(raw(id, "Via"), "SIP/2.0/UDP h2;branch=z9hG4bKb");
         },
         nullptr},
        {"counts", base,
         [](SipMsgId id, Rec&) {
             // All five failing calls share this 9, and the check after them shows that none of
             // them wrote to the output.
             xui32 n = 9;
             EXPECT_EQ(sipMsgGetValueCount(0, sipMsgPDU_Via, &n), sipRtn_InvalParam);
             EXPECT_EQ(sipMsgGetValueCount(id, sipMsgPDU_Via, nullptr), sipRtn_InvalParam);
             EXPECT_EQ(sipMsgGetValueCount(id, (SipMsgPDU)0, &n), sipRtn_InvalParam);
             EXPECT_EQ(sipMsgGetValueCount(id, (SipMsgPDU)24, &n), sipRtn_BadArg);
             EXPECT_EQ(sipMsgGetValueCount(id + 7, sipMsgPDU_Via, &n), sipRtn_BadArg);
             EXPECT_EQ(n, 9u);
             EXPECT_EQ(count(id, sipMsgPDU_Expires), 0u);
             // A header whose values were all removed counts as 0 with sipRtn_OK, the same as
             // Expires, which was not in the message to begin with.
             EXPECT_EQ(sipMsgDelValue(id, sipMsgPDU_CSeq, 0), sipRtn_OK);
             EXPECT_EQ(count(id, sipMsgPDU_CSeq), 0u);   // all values removed
             // Folds the last count into the return code: n must be 2, and anything else gives
             // sipRtn_Unknown, which the table does not expect.
             return sipMsgGetValueCount(id, sipMsgPDU_Via, &n) == sipRtn_OK && n == 2 ? sipRtn_OK : sipRtn_Unknown;
         },
         sipRtn_OK, nullptr, nullptr},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        SipMsgId id = decode("INVITE sip:bob@b.example SIP/2.0\r\n" + c.msg);
        ASSERT_NE(id, 0u);
        Rec         r;
        // Opened after the decode, so the captured lines come from the operation and not from
        // building its message.
        ULogCapture log("siptyped", LOG_MIN, MOD_APP | MOD_LIBPSM);
        EXPECT_EQ(c.op(id, r), c.rtn);
        if (c.minLine != nullptr && *c.minLine == '\0') {
            EXPECT_EQ(log.text(), "");
        } else if (c.minLine != nullptr) {
            EXPECT_TRUE(log.has(c.minLine)) << log.text();
        }
        // The log was compared before this point, so lines written by the reads inside check can't
        // disturb the expectation.
        if (c.check)
            c.check(id, r);
        EXPECT_EQ(sipMsgDelete(id), sipRtn_OK);
    }
}

TEST_F(SipMsgTyped, AddsSucceedUntilTheMessageArenaIsFull)
{
    SipMsgId id = decode(kInvite);
    Rec      r;
    ASSERT_EQ(getRec(id, sipMsgPDU_Via, &r), sipRtn_OK);
    // A branch of 120 letters makes each added Via larger, so the arena fills after fewer adds.
    memset(r.as<SipViaValue>().mBranch, 'b', 120);
    std::string before;
    SipRtn      rtn = sipRtn_OK;
    xui32       added = 0;
    ULogCapture log("siptyped-full", 0);   // the refusals are expected
    // The 10000 just bounds the loop should adds keep succeeding. The message is encoded before
    // each add, so after the break the saved text is the state the refused add met.
    for (; added < 10000; added++) {
        before = encode(id);
        if ((rtn = sipMsgAddValue(id, sipMsgPDU_Via, r.mBuf, sizeof(SipViaValue), uTrue)) != sipRtn_OK)
            break;
    }
    EXPECT_EQ(rtn, sipRtn_NotAlloc);
    EXPECT_GT(added, 100u);
    // The refused add leaves the loop before the counter goes up. The stored Vias are therefore
    // the successful adds plus the two the message came with.
    EXPECT_EQ(count(id, sipMsgPDU_Via), added + 2);
    EXPECT_EQ(encode(id), before);   // the refused add left the message as it was
    sipMsgDelete(id);
}

// --- Kept copies of the start line, To and From ----------------------------------------

TEST_F(SipMsgTyped, KeptCopiesFollowEveryWrite)
{
    SipMsgId    id = decode(kInvite);
    SipMsg*     m = msgOf(id);
    const xui32 types = SIP_MSG_CACHE_MSGTYPE | SIP_MSG_CACHE_METHOD;
    Rec         sl, to, from, cseq;
    ASSERT_EQ(getRec(id, sipMsgPDU_StartLine, &sl), sipRtn_OK);
    ASSERT_EQ(getRec(id, sipMsgPDU_To, &to), sipRtn_OK);
    ASSERT_EQ(getRec(id, sipMsgPDU_From, &from), sipRtn_OK);
    // The comparison is exact: the three typed reads set their own bits and leave the message type
    // and method bits clear.
    EXPECT_EQ(m->mGetTypeCache, SIP_MSG_CACHE_STARTLINE | SIP_MSG_CACHE_TO | SIP_MSG_CACHE_FROM);

    // A read served from the copy does not look at the text again.
    memcpy(m->mKept->mTo.mTag, "kept", 5);
    Rec again;
    ASSERT_EQ(getRec(id, sipMsgPDU_To, &again), sipRtn_OK);
    EXPECT_STREQ(again.as<SipToValue>().mTag, "kept");

    // A typed change puts the new record; the type caches go with the start line and CSeq.
    m->mGetTypeCache |= types;
    // This record was read before the kept copy was overwritten, so it has no tag yet and needs
    // the flag as well as the text.
    to.as<SipToValue>().bit_mask = SipFromTo_tag_present;
    strcpy(to.as<SipToValue>().mTag, "t2");
    ASSERT_EQ(sipMsgChgValue(id, sipMsgPDU_To, to.mBuf, sizeof(SipToValue), 0), sipRtn_OK);
    EXPECT_EQ(memcmp(&m->mKept->mTo, to.mBuf, sizeof(SipToValue)), 0);
    EXPECT_EQ(m->mGetTypeCache & types, types);
    sl.as<SipStartLineValue>().u.mRequest.mMethod = sipMethod_OPTIONS;
    ASSERT_EQ(sipMsgChgValue(id, sipMsgPDU_StartLine, sl.mBuf, sizeof(SipStartLineValue), 0), sipRtn_OK);
    // The start line bit is still set because the write put the new record into the copy, while
    // both type bits are gone, since they were derived from the old line.
    EXPECT_EQ(m->mGetTypeCache & (types | SIP_MSG_CACHE_STARTLINE), SIP_MSG_CACHE_STARTLINE);
    EXPECT_EQ(memcmp(&m->mKept->mStartLine, sl.mBuf, sizeof(SipStartLineValue)), 0);
    EXPECT_EQ(raw(id, "StartLine"), "OPTIONS sip:bob@b.example SIP/2.0");
    // The start line change cleared these bits, so they are set again. Otherwise the check after
    // the CSeq change would hold without that change doing anything.
    m->mGetTypeCache |= types;
    ASSERT_EQ(getRec(id, sipMsgPDU_CSeq, &cseq), sipRtn_OK);
    cseq.as<SipCSeqValue>().mMethod = sipMethod_OPTIONS;
    ASSERT_EQ(sipMsgChgValue(id, sipMsgPDU_CSeq, cseq.mBuf, sizeof(SipCSeqValue), 0), sipRtn_OK);
    EXPECT_EQ(m->mGetTypeCache & types, 0u);

    // A typed delete drops the copy, a typed add puts one.
    m->mGetTypeCache |= types;
    ASSERT_EQ(sipMsgDelValue(id, sipMsgPDU_From, 0), sipRtn_OK);
    EXPECT_EQ(m->mGetTypeCache & SIP_MSG_CACHE_FROM, 0u);
    EXPECT_NE(getRec(id, sipMsgPDU_From, &again), sipRtn_OK);
    // This record was read before the delete and still has the tag flag, so a new tag text is all
    // it needs. The add must mark the From as kept again.
    strcpy(from.as<SipFromValue>().mTag, "f2");
    ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_From, from.mBuf, sizeof(SipFromValue), uTrue), sipRtn_OK);
    EXPECT_EQ(m->mGetTypeCache & SIP_MSG_CACHE_FROM, SIP_MSG_CACHE_FROM);
    EXPECT_EQ(raw(id, "From"), "<sip:a@a.example>;tag=f2");
    ASSERT_EQ(sipMsgDelValue(id, sipMsgPDU_CSeq, 0), sipRtn_OK);
    EXPECT_EQ(m->mGetTypeCache & types, 0u);
    // Set again between the CSeq delete and the CSeq add, so that each of the two has to clear the
    // bits on its own.
    m->mGetTypeCache |= types;
    ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_CSeq, cseq.mBuf, sizeof(SipCSeqValue), uTrue), sipRtn_OK);
    EXPECT_EQ(m->mGetTypeCache & types, 0u);
    ASSERT_EQ(sipMsgDelValue(id, sipMsgPDU_StartLine, 0), sipRtn_OK);
    EXPECT_EQ(m->mGetTypeCache & SIP_MSG_CACHE_STARTLINE, 0u);

    // A refused write keeps the copy as it was.
    Rec bad;
    // A URI with an unspecified scheme can't be written. The kept To must still equal the accepted
    // record with tag t2, so the store may not overwrite its copy before the write has succeeded.
    bad.as<SipToValue>().mUri.mScheme = sipUriScheme_unspec;
    EXPECT_NE(sipMsgChgValue(id, sipMsgPDU_To, bad.mBuf, sizeof(SipToValue), 0), sipRtn_OK);
    EXPECT_EQ(memcmp(&m->mKept->mTo, to.mBuf, sizeof(SipToValue)), 0);
    EXPECT_EQ(m->mGetTypeCache & SIP_MSG_CACHE_TO, SIP_MSG_CACHE_TO);
    sipMsgDelete(id);
}

// The wide copies live in records of the store's pool: taken at a message's
// first read of one, given back with the message and taken again by
// another, which never sees the values of the one before. With every record
// out, a message still reads right, from its text each time.
TEST_F(SipMsgTyped, KeptRecordsAreTakenAtTheFirstReadAndGoBackWithTheirMessage)
{
    SipMsgFactory* f = SipMsgFactory::sFactory;
    GenBlockPool&  pool = f->mKeptPool;
    // With a step of 0 the pool can't grow, so the records it has now are all there are. The step
    // is put back at the end of the test.
    pool.mSetStep(0, 0);
    const xui32 n = pool.mFreeNum(0);
    ASSERT_GT(n, 0u);
    // The store is new, so all records must be free. The test relies on this when it uses up the
    // pool with exactly n messages.
    ASSERT_EQ(n, pool.mCount(0));
    // Walking these four with i % 4 makes each kind the first wide read of some message, so each
    // must be able to take the record.
    const SipMsgPDU wide[] = {sipMsgPDU_StartLine, sipMsgPDU_To, sipMsgPDU_From, sipMsgPDU_Via};
    std::vector<SipMsgId> held;
    for (xui32 i = 0; i < n; i++) {
        SipMsgId id = decode(kInvite);
        Rec      r;
        ASSERT_EQ(getRec(id, sipMsgPDU_CSeq, &r), sipRtn_OK);
        ASSERT_EQ(getRec(id, sipMsgPDU_CallId, &r), sipRtn_OK);
        EXPECT_EQ(msgOf(id)->mKept, nullptr) << "CSeq and Call-ID are kept in the slot";
        ASSERT_EQ(getRec(id, wide[i % 4], &r), sipRtn_OK);
        EXPECT_NE(msgOf(id)->mKept, nullptr);
        held.push_back(id);
    }
    // One record per message is expected, so n messages leave none free for the next one.
    EXPECT_EQ(pool.mFreeNum(0), 0u);

    // Names as long as DNS allows, in every wide value.
    const std::string host = utDnsName(SIP_MAX_HOST_LEN);
    // The values differ from kInvite, for example user carol for bob and tag 9 for 1, so anything
    // left in a record by its former owner would show up in the checks.
    const std::string late = "INVITE sip:carol@" + host + " SIP/2.0\r\n" + "Via: SIP/2.0/UDP " + host +
                             ";branch=z9hG4bKz\r\n" + "From: <sip:d@" + host + ">;tag=9\r\n" + "To: <sip:carol@" +
                             host + ">\r\n" + "Call-ID: c9\r\n" + "CSeq: 9 INVITE\r\n\r\n";
    SipMsgId id = decode(late);
    auto     readsRight = [&](const char* when) {
        SCOPED_TRACE(when);
        // Reads everything twice. With a record, the second pass can be served from the copies the
        // first one kept; without one, both passes have to decode the text. The results must be
        // the same either way.
        for (int k = 0; k < 2; k++) {
            Rec sl, via, from, to;
            ASSERT_EQ(getRec(id, sipMsgPDU_StartLine, &sl), sipRtn_OK);
            ASSERT_EQ(getRec(id, sipMsgPDU_Via, &via), sipRtn_OK);
            ASSERT_EQ(getRec(id, sipMsgPDU_From, &from), sipRtn_OK);
            ASSERT_EQ(getRec(id, sipMsgPDU_To, &to), sipRtn_OK);
            EXPECT_EQ(sl.as<SipStartLineValue>().u.mRequest.mUri.mAddress.mHost.mValue, host);
            EXPECT_EQ(via.as<SipViaValue>().mSentBy.mHost.mValue, host);
            EXPECT_STREQ(via.as<SipViaValue>().mBranch, "z9hG4bKz");
            EXPECT_EQ(from.as<SipFromValue>().mUri.mAddress.mHost.mValue, host);
            EXPECT_STREQ(from.as<SipFromValue>().mTag, "9");
            EXPECT_EQ(to.as<SipToValue>().mUri.mAddress.mHost.mValue, host);
            // The To of this message has no tag. The flag must be clear even when the record was
            // used by another message before.
            EXPECT_EQ(to.as<SipToValue>().bit_mask & SipFromTo_tag_present, 0);
        }
    };
    readsRight("no record to be had");
    // With the pool empty the reads succeeded without a record, so running out must not turn into
    // an error for the caller.
    EXPECT_EQ(msgOf(id)->mKept, nullptr);

    // The first message's record goes to the late one at its next read.
    const SipMsgKept* was = msgOf(held[0])->mKept;
    ASSERT_EQ(sipMsgDelete(held[0]), sipRtn_OK);
    // The id is taken off the list so that the loop at the end does not delete the same message a
    // second time.
    held.erase(held.begin());
    EXPECT_EQ(pool.mFreeNum(0), 1u);
    readsRight("a record given back by another message");
    // A single record was free, so the late message must have taken this very one, and the pool is
    // empty again.
    EXPECT_EQ(msgOf(id)->mKept, was);
    EXPECT_EQ(pool.mFreeNum(0), 0u);

    held.push_back(id);
    for (SipMsgId h : held)
        ASSERT_EQ(sipMsgDelete(h), sipRtn_OK);
    EXPECT_EQ(pool.mFreeNum(0), n);
    EXPECT_EQ(pool.mStale, 0u);
    pool.mSetStep(0, SIP_MSG_BLOCK_STEP);
}

// --- Trailing blanks of stored values ----------------------------------------------------

TEST_F(SipMsgTyped, TrailingBlanksAreNoPartOfTheValue)
{
    SipMsgId id = decode("INVITE sip:b@x SIP/2.0\r\n"
                         "Via: SIP/2.0/UDP a;branch=x , SIP/2.0/UDP b\r\n"
                         "To: <sip:b@x> \t\r\n"
                         "From: <sip:a@x>;tag=1\r\nCall-ID: c1\r\n"
                         "CSeq: 1 INVITE \r\n\r\n");
    // The raw value keeps the blank that stood before the comma, and the branch read below is "x"
    // without it. The trimming thus belongs to the typed decode, and the stored bytes stay as
    // received.
    EXPECT_EQ(raw(id, "Via", 0), "SIP/2.0/UDP a;branch=x ");
    EXPECT_EQ(raw(id, "CSeq"), "1 INVITE ");
    Rec r;
    ASSERT_EQ(getRec(id, sipMsgPDU_Via, &r), sipRtn_OK);
    EXPECT_STREQ(r.as<SipViaValue>().mBranch, "x");
    ASSERT_EQ(getRec(id, sipMsgPDU_CSeq, &r), sipRtn_OK);
    EXPECT_EQ(r.as<SipCSeqValue>().mMethod, sipMethod_INVITE);
    ASSERT_EQ(getRec(id, sipMsgPDU_To, &r), sipRtn_OK);
    EXPECT_STREQ(r.as<SipToValue>().mUri.mUserInfo, "b");
    // The change decodes the stored text too; the stored text stays untouched by reads.
    r.as<SipToValue>().bit_mask = SipFromTo_tag_present;
    strcpy(r.as<SipToValue>().mTag, "2");
    ASSERT_EQ(sipMsgChgValue(id, sipMsgPDU_To, r.mBuf, sizeof(SipToValue), 0), sipRtn_OK);
    // The blank and the tab behind the old value are gone, and the new tag follows the closing
    // bracket directly.
    EXPECT_EQ(raw(id, "To"), "<sip:b@x>;tag=2");
    EXPECT_EQ(raw(id, "Via", 0), "SIP/2.0/UDP a;branch=x ");
    EXPECT_EQ(raw(id, "CSeq"), "1 INVITE ");
    sipMsgDelete(id);

    // The blank after a status code is significant.
    id = decode("SIP/2.0 200 \r\nVia: SIP/2.0/UDP a;branch=x\r\nTo: <sip:b@x>\r\n"
                "From: <sip:a@x>;tag=1\r\nCall-ID: c1\r\nCSeq: 1 INVITE\r\n\r\n");
    ASSERT_EQ(getRec(id, sipMsgPDU_StartLine, &r), sipRtn_OK);
    // Choice 2 selects the response part of the record. The reason is empty, so the blank after
    // 200 is the last character of the line, and trimming it like the others would remove the
    // separator that the status line needs.
    EXPECT_EQ(r.as<SipStartLineValue>().choice, 2);
    EXPECT_EQ(r.as<SipStartLineValue>().u.mResponse.mStatusCode, 200);
    EXPECT_STREQ(r.as<SipStartLineValue>().u.mResponse.mReason, "");
    sipMsgDelete(id);

    // Without a message: the blank goes, the caller's text stays.
    Exact t("1 INVITE \t");
    ASSERT_EQ(sipMsgDecodePDU(SipMsgHdrValue{t.get(), t.len()}, sipMsgPDU_CSeq, r.mBuf, sizeof(SipCSeqValue)),
              sipRtn_OK);
    EXPECT_EQ(r.as<SipCSeqValue>().mCount, 1u);
    EXPECT_EQ(t.str(), "1 INVITE \t");
}

// --- One text without a message ---------------------------------------------------------

TEST_F(SipMsgTyped, DecodedTextsWriteAndReadBackToTheSameRecord)
{
    struct Case {
        SipMsgPDU   pdu;
        const char* text;
    } cases[] = {
        {sipMsgPDU_To, "\"Bob\" <sip:bob@b.example;user=phone>;tag=77"},
        {sipMsgPDU_Via, "SIP/2.0/TLS [2001:db8::1]:5061;branch=z9hG4bKx;received=2001:db8::2;rport=5061"},
        {sipMsgPDU_Contact, "<sip:a@[2001:db8::1]:5070;transport=tcp>;q=0.5;expires=600"},
        {sipMsgPDU_RecRoute, "<sip:p.example;lr>"},
        {sipMsgPDU_WwwAuthenticate, "Digest realm=\"r\", nonce=\"n\", algorithm=AKAv1-MD5, qop=\"auth\""},
        {sipMsgPDU_Authorization, "Digest username=\"u@r\", realm=\"r\", nonce=\"n\", uri=\"sip:r\", "
                                  "response=\"6629fae49393a05397450978507c4ef1\""},
        {sipMsgPDU_CallId, "abc@h"},
        {sipMsgPDU_Expires, "3600"},
        {sipMsgPDU_ContType, "application/sdp"},
        {sipMsgPDU_RAck, "1 2 INVITE"},
        {sipMsgPDU_SubState, "active;expires=60"},
        {sipMsgPDU_Reason, "Q.850;cause=16;text=\"Normal\""},
        {sipMsgPDU_event, "reg;id=1"},
    };
    SipMsgId id = 0;
    ASSERT_EQ(sipMsgCreate(&id), sipRtn_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Exact t(c.text);
        Rec   dec, back;
        memset(dec.mBuf, 0x5a, sizeof(dec.mBuf));   // what the read clears
        // A length larger than the record is refused too, although the buffer really has that much
        // room. The size must match the selector exactly.
        ASSERT_EQ(sipMsgDecodePDU(SipMsgHdrValue{t.get(), t.len()}, c.pdu, dec.mBuf, sizeof(dec.mBuf)),
                  sipRtn_BadArg);
        ASSERT_EQ(sipMsgDecodePDU(SipMsgHdrValue{t.get(), t.len()}, c.pdu, dec.mBuf, sizeOf(c.pdu)), sipRtn_OK);
        // Each value is put in front and then read at index 0, so one empty message can serve all
        // rows.
        ASSERT_EQ(sipMsgAddValue(id, c.pdu, dec.mBuf, sizeOf(c.pdu), uFalse), sipRtn_OK);
        ASSERT_EQ(getRec(id, c.pdu, &back), sipRtn_OK) << raw(id, sipMsgPDU2HeaderName(c.pdu));
        // One record started out filled with 0x5a and the other with zeros. They can be equal only
        // if the decode sets every byte of the record, padding and unused fields included.
        EXPECT_EQ(memcmp(dec.mBuf, back.mBuf, sizeOf(c.pdu)), 0) << show(c.pdu, dec) << "\n" << show(c.pdu, back);
    }
    // The closing bracket is missing, so the text itself is refused with sipRtn_DecodeErr. A null
    // text with a length is caught as a bad argument instead.
    Exact bad("<sip:a@x");
    Rec   r;
    EXPECT_EQ(sipMsgDecodePDU(SipMsgHdrValue{bad.get(), bad.len()}, sipMsgPDU_To, r.mBuf, sizeof(SipToValue)),
              sipRtn_DecodeErr);
    EXPECT_EQ(sipMsgDecodePDU(SipMsgHdrValue{nullptr, 3}, sipMsgPDU_To, r.mBuf, sizeof(SipToValue)),
              sipRtn_InvalParam);
    sipMsgDelete(id);
}

// --- Comma split --------------------------------------------------------------------------

TEST_F(SipMsgTyped, CommaSplitPointsIntoTheTextAndKeepsToItsArray)
{
    Exact        t("a, \"b,c\" , d");
    SipMsgMValue v[4] = {};
    xui32        n = 0;
    ASSERT_EQ(sipMsgDecodeMValue(t.get(), t.len(), v, &n), sipRtn_OK);
    // The comma inside the quotes is no split point, so three values come out and not four.
    ASSERT_EQ(n, 3u);
    const char* want[] = {"a", "\"b,c\"", "d"};
    for (xui32 i = 0; i < n; i++) {
        const xc8* p = reinterpret_cast<const xc8*>(v[i].mValue);
        // The values must lie within the given text, so they stay valid no longer than that text.
        // The check below searches for the expected part instead of comparing it whole, because
        // blanks around a value may still be included.
        EXPECT_TRUE(p >= t.get() && p + v[i].mLength <= t.get() + t.len()) << i;
        EXPECT_NE(std::string(p, v[i].mLength).find(want[i]), std::string::npos) << std::string(p, v[i].mLength);
    }
    EXPECT_EQ(t.str(), "a, \"b,c\" , d");

    // The split's arena is reset by every call.
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(sipMsgDecodeMValue(t.get(), t.len(), v, &n), sipRtn_OK) << i;

    // Builds e0 to e100, which is 101 values and one more than the limit that applies when no
    // array size is passed.
    std::string many = "e0";
    for (int i = 1; i < 101; i++)
        many += ",e" + std::to_string(i);
    Exact                           big(many);
    std::unique_ptr<SipMsgMValue[]> room(new SipMsgMValue[100]);
    n = 7;
    EXPECT_EQ(sipMsgDecodeMValue(big.get(), big.len(), room.get(), &n), sipRtn_BuffOverflow);
    // A split that does not fit must leave the count as it was, so the caller can't mistake part
    // of the list for the whole.
    EXPECT_EQ(n, 7u);
    // Cutting at ",e100" leaves e0 to e99, exactly 100 values. The entry e10 does not match the
    // search because a comma and not a 0 follows it.
    Exact hundred(many.substr(0, many.find(",e100")));
    ASSERT_EQ(sipMsgDecodeMValue(hundred.get(), hundred.len(), room.get(), &n), sipRtn_OK);
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(std::string(reinterpret_cast<xc8*>(room[99].mValue), room[99].mLength), "e99");
    Exact                           four("w,x,y,z");
    std::unique_ptr<SipMsgMValue[]> three(new SipMsgMValue[3]);   // exact size: ASan sees a fourth write
    EXPECT_EQ(sipMsgDecodeMValue(four.get(), four.len(), three.get(), &n, 3), sipRtn_BuffOverflow);
    // The length 5 covers "w,x,y", so three values fill the array of three completely. The bound
    // counts entries, and reaching it is no overflow.
    ASSERT_EQ(sipMsgDecodeMValue(four.get(), 5, three.get(), &n, 3), sipRtn_OK);
    EXPECT_EQ(n, 3u);

    Exact empty("");
    // An empty text gives an error and not a count of 0, so callers have to treat the two
    // differently.
    EXPECT_EQ(sipMsgDecodeMValue(empty.get(), 0, v, &n), sipRtn_InternalErr);
    EXPECT_EQ(sipMsgDecodeMValue(t.get(), t.len(), nullptr, &n), sipRtn_BadArg);
}

// --- As the I-CSCF forwards a request ---------------------------------------------------------

TEST_F(SipMsgTyped, ForwardingChangesExactlyWhatItTouches)
{
    const std::string head = "INVITE sip:bob@ims.example.net SIP/2.0\r\n";
    const std::string rest =
        "Via: SIP/2.0/UDP pcscf.visited.net:5060;branch=z9hG4bKpc1\r\n"
        "Via: SIP/2.0/UDP [2001:db8::9]:5070;received=2001:db8::9;rport=5070;branch=z9hG4bKue1\r\n"
        "Max-Forwards: 69\r\n"
        "Route: <sip:icscf.ims.example.net;lr>, <sip:orig@scscf1.ims.example.net;lr>\r\n"
        "Record-Route: <sip:pcscf.visited.net;lr>\r\n"
        "P-Asserted-Identity: \"Alice\" <sip:alice@ims.example.net>\r\n"
        "P-Charging-Vector: icid-value=\"AyretyU0dm+6O2IrT5tAFrbHLso=\";orig-ioi=visited.net\r\n"
        "From: \"Alice\" <sip:alice@ims.example.net>;tag=a73kszlfl\r\n"
        "To: <tel:+1-212-555-2222>\r\n"
        "Call-ID: f81d4fae-7dec-11d0-a765-00a0c91e6bf6@2001:db8::9\r\n"
        "CSeq: 127 INVITE\r\n"
        "Contact: <sip:alice@[2001:db8::9]:5070>;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\"\r\n"
        "Supported: precondition, 100rel\r\n"
        "Content-Type: application/sdp\r\n"
        "Content-Length: 5\r\n"
        "\r\n"
        "v=0\r\n";
    SipMsgId id = decode(head + rest);
    ASSERT_NE(id, 0u);
    // The expected result is built from this encoding and not from the input text, so differences
    // in how the encoder lays out headers can't be mistaken for effects of the changes.
    std::string original = encode(id);

    Rec sl, via, from, route;
    // Reading before changing leaves kept copies behind, as a forwarding server would, so the
    // writes below have to deal with them.
    ASSERT_EQ(getRec(id, sipMsgPDU_StartLine, &sl), sipRtn_OK);
    ASSERT_EQ(getRec(id, sipMsgPDU_Via, &via), sipRtn_OK);
    ASSERT_EQ(getRec(id, sipMsgPDU_From, &from), sipRtn_OK);
    ASSERT_EQ(getRec(id, sipMsgPDU_Route, &route), sipRtn_OK);
    EXPECT_EQ(sl.as<SipStartLineValue>().u.mRequest.mMethod, sipMethod_INVITE);
    EXPECT_STREQ(via.as<SipViaValue>().mBranch, "z9hG4bKpc1");
    EXPECT_STREQ(from.as<SipFromValue>().mTag, "a73kszlfl");
    // A Route record starts with its URI, so the buffer can be viewed as a SipUri directly. The
    // Record-Route value below is built the same way.
    EXPECT_STREQ(route.as<SipUri>().mAddress.mHost.mValue, "icscf.ims.example.net");

    SipUri& ruri = sl.as<SipStartLineValue>().u.mRequest.mUri;
    // The host alone is replaced, and the rest of the Request-URI goes back as it was read, user
    // bob included.
    strcpy(ruri.mAddress.mHost.mValue, "scscf1.ims.example.net");
    ASSERT_EQ(sipMsgChgValue(id, sipMsgPDU_StartLine, sl.mBuf, sizeof(SipStartLineValue), 0), sipRtn_OK);
    Rec my;
    SipViaValue& v = my.as<SipViaValue>();
    v.mSentProtocol = sipProtocol_udp;
    v.mSentBy.mHost.mType = sipHostType_Domain;
    strcpy(v.mSentBy.mHost.mValue, "icscf.ims.example.net");
    // No port is set and the branch is the one optional parameter flagged, so the text becomes
    // "SIP/2.0/UDP icscf.ims.example.net;branch=z9hG4bKic1".
    v.bit_mask = SipViaValue_branch_present;
    strcpy(v.mBranch, "z9hG4bKic1");
    ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_Via, my.mBuf, sizeof(SipViaValue), uFalse), sipRtn_OK);
    Rec rr;
    SipUri& u = rr.as<SipUri>();
    u.mScheme = sipUriScheme_sip;
    u.mAddress.mHost.mType = sipHostType_Domain;
    strcpy(u.mAddress.mHost.mValue, "icscf.ims.example.net");
    u.bit_mask = SipUri_lr_present;
    ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_RecRoute, rr.mBuf, sizeof(SipRecRouteValue), uFalse), sipRtn_OK);
    // Index 0 is this server's own entry. The entry for the S-CSCF shares the header and must
    // remain.
    ASSERT_EQ(sipMsgDelValue(id, sipMsgPDU_Route, 0), sipRtn_OK);

    std::string out = encode(id);
    std::string want = original;
    // Replaces the first match and reports a failure if there is none, so an edit that no longer
    // fits the encoding is noticed here and not in the long comparison below.
    auto        replace = [&](const std::string& from, const std::string& to) {
        size_t p = want.find(from);
        ASSERT_NE(p, std::string::npos) << from;
        want.replace(p, from.size(), to);
    };
    replace("INVITE sip:bob@ims.example.net SIP/2.0", "INVITE sip:bob@scscf1.ims.example.net SIP/2.0");
    replace("Via: SIP/2.0/UDP pcscf", "Via: SIP/2.0/UDP icscf.ims.example.net;branch=z9hG4bKic1, SIP/2.0/UDP pcscf");
    replace("Route: <sip:icscf.ims.example.net;lr>, <sip:orig", "Route: <sip:orig");
    replace("Record-Route: <sip:pcscf", "Record-Route: <sip:icscf.ims.example.net;lr>, <sip:pcscf");
    // The whole text is compared, so the headers no call touched, such as P-Charging-Vector and
    // Supported, and the body must come out byte for byte as before.
    EXPECT_EQ(out, want);

    Exact    again(out);
    SipMsgId id2 = 0;
    ASSERT_EQ(sipMsgDecode(&id2, again.get(), again.len()), sipRtn_OK);
    EXPECT_EQ(encode(id2), out);
    Rec top;
    ASSERT_EQ(getRec(id2, sipMsgPDU_Via, &top), sipRtn_OK);
    // The Via record filled in by hand must equal the one decoded from the wire text. This holds
    // because the decode leaves fields for absent parts at zero, just like the zeroed record.
    EXPECT_EQ(memcmp(top.mBuf, my.mBuf, sizeof(SipViaValue)), 0) << show(sipMsgPDU_Via, top);
    EXPECT_EQ(count(id2, sipMsgPDU_Route), 1u);
    EXPECT_EQ(count(id2, sipMsgPDU_Via), 3u);
    sipMsgDelete(id);
    sipMsgDelete(id2);
}

// --- RFC 4475 valid messages --------------------------------------------------------------

std::string torture(const char* file)
{
    // Binary mode keeps CRLF and control bytes as they are in the file. A missing file is reported
    // here and gives an empty text, which then also fails to decode.
    std::ifstream f(std::string(ZOVE_TEST_DATA_DIR) + "/data/sip-torture/" + file + ".dat", std::ios::binary);
    EXPECT_TRUE(f.good()) << file;
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Return code and record at the same index belong together, and kReadPdus gives the header for
// that index.
struct Reads {
    SipRtn rtn[6];
    Rec    rec[6];
};

const SipMsgPDU kReadPdus[6] = {sipMsgPDU_StartLine, sipMsgPDU_Via, sipMsgPDU_From,
                                sipMsgPDU_To,        sipMsgPDU_CSeq, sipMsgPDU_CallId};

void readAll(SipMsgId id, Reads* r)
{
    // A failed read does not end the loop, because some of the messages are expected to fail for
    // one header and succeed for the others.
    for (int i = 0; i < 6; i++)
        r->rtn[i] = getRec(id, kReadPdus[i], &r->rec[i]);
}

TEST_F(SipMsgTyped, ValidTortureMessagesReadTheSameAfterARoundTrip)
{
    struct Case {
        const char* file;
        // Empty braces fill the row with zeros, which stands for six times sipRtn_OK and relies on
        // that code being 0.
        SipRtn      rtn[6];   // start line, top Via, From, To, CSeq, Call-ID
    } cases[] = {
        {"wsinv", {}},
        // the method name is longer than the record's 32 characters
        {"intmeth", {sipRtn_BuffOverflow, sipRtn_OK, sipRtn_OK, sipRtn_OK, sipRtn_BuffOverflow, sipRtn_OK}},
        {"esc01", {}},
        {"escnull", {}},
        {"esc02", {}},
        {"lwsdisp", {}},
        // the From user part and tag and the Call-ID are longer than their fields
        {"longreq", {sipRtn_OK, sipRtn_OK, sipRtn_BuffOverflow, sipRtn_OK, sipRtn_OK, sipRtn_BuffOverflow}},
        {"dblreq", {}},
        {"semiuri", {}},
        {"transports", {}},
        {"multibody01", {}},
        {"unreason", {}},
        {"noreason", {}},
    };
    ULogCapture log("siptyped-torture", 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SipMsgId id = decode(torture(c.file));
        ASSERT_NE(id, 0u);
        Reads first, second;
        readAll(id, &first);
        std::string enc = encode(id);
        // The second decode works on the encoder's output, which may be laid out differently from
        // the file. Return codes and values must not depend on that.
        Exact       again(enc);
        SipMsgId    id2 = 0;
        ASSERT_EQ(sipMsgDecode(&id2, again.get(), again.len()), sipRtn_OK);
        readAll(id2, &second);
        for (int i = 0; i < 6; i++) {
            SCOPED_TRACE(STR_SipMsgPDU(kReadPdus[i]));
            EXPECT_EQ(first.rtn[i], c.rtn[i]);
            EXPECT_EQ(second.rtn[i], first.rtn[i]);
            // The records are compared where both reads succeeded. After a failure the content of
            // a record says nothing, so the equal return codes have to do.
            if (first.rtn[i] == sipRtn_OK && second.rtn[i] == sipRtn_OK) {
                EXPECT_EQ(memcmp(first.rec[i].mBuf, second.rec[i].mBuf, sizeOf(kReadPdus[i])), 0)
                    << show(kReadPdus[i], first.rec[i]) << "\n" << show(kReadPdus[i], second.rec[i]);
            }
        }
        sipMsgDelete(id);
        sipMsgDelete(id2);
    }
}

// --- Secrets and heap --------------------------------------------------------------------------

TEST_F(SipMsgTyped, NoSecretReachesTheLog)
{
    const std::string ik = "0123456789abcdeffedcba9876543210";
    const std::string ck = "a1a2a3a4a5a6a7a8b1b2b3b4b5b6b7b8";
    const std::string resp = "6629fae49393a05397450978507c4ef1";
    SipMsgId          id = decode("SIP/2.0 401 Unauthorized\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n"
                                  "From: <sip:u@x>;tag=1\r\nTo: <sip:u@x>;tag=2\r\nCall-ID: r1\r\nCSeq: 1 REGISTER\r\n"
                                  "WWW-Authenticate: Digest realm=\"x\", nonce=\"n\", algorithm=AKAv1-MD5, ik=\"" +
                                  ik + "\", ck=\"" + ck + "\"\r\n"
                                  "Authorization: Digest username=\"u@x\", realm=\"x\", nonce=\"n\", uri=\"sip:x\", "
                                  "response=\"" + resp + "\"\r\n\r\n");
    // The capture covers all levels and all module bits. It starts after the decode, so it records
    // the typed reads, writes and decodes that follow.
    ULogCapture log("siptyped-secrets", ULogCapture::kAllLevels, 0xFFFFFFFFu);
    Rec         r;
    ASSERT_EQ(getRec(id, sipMsgPDU_WwwAuthenticate, &r), sipRtn_OK);
    ASSERT_EQ(sipMsgChgValue(id, sipMsgPDU_WwwAuthenticate, r.mBuf, sizeof(SipDigestChallenge), 0), sipRtn_OK);
    // The record with both keys is written to a second header, so the secrets pass through the
    // decode, the change and the add.
    ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_ProxyAuthenticate, r.mBuf, sizeof(SipDigestChallenge), uTrue),
              sipRtn_OK);
    ASSERT_EQ(getRec(id, sipMsgPDU_Authorization, &r), sipRtn_OK);
    ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_ProxyAuthorization, r.mBuf, sizeof(SipDigestCredential), uTrue),
              sipRtn_OK);
    // A credential the rule refuses is logged as input.
    std::string broken = "Digest username=\"u@x\", response=\"" + resp + "\",,";
    ASSERT_EQ(sipMsgChgHdrValue(id, nm("Authorization"), hv(broken.c_str()), 0), sipRtn_OK);
    EXPECT_EQ(getRec(id, sipMsgPDU_Authorization, &r), sipRtn_DecodeErr);
    Exact t(broken);
    EXPECT_EQ(sipMsgDecodePDU(SipMsgHdrValue{t.get(), t.len()}, sipMsgPDU_Authorization, r.mBuf,
                              sizeof(SipDigestCredential)),
              sipRtn_DecodeErr);
    std::string l = log.text();
    // These four checks prove that the input, trace and encode lines were captured. Without them
    // the search for the secrets would also succeed on an empty log.
    EXPECT_NE(l.find("mGetValue() : INPUT["), std::string::npos);
    EXPECT_NE(l.find("mDecodePDU() : INPUT["), std::string::npos);
    EXPECT_NE(l.find("###Trace"), std::string::npos);
    EXPECT_NE(l.find("Encoded"), std::string::npos);
    for (const std::string& secret : {ik, ck, resp})
        EXPECT_EQ(l.find(secret), std::string::npos) << secret;
    sipMsgDelete(id);
}

TEST_F(SipMsgTyped, ReadsAndChangesTakeNothingFromTheHeap)
{
    unsigned int lev = g_logLev;
    // Level 0 keeps logging out of the allocation count. The old level is put back below, and a
    // failing assertion in the lambda ends just the lambda, so that line is still reached.
    g_logLev = 0;
    SipMsgId id = decode(kInvite);
    Rec      sl, via, from;
    auto     round = [&]() {
        // Clearing the bits makes the first start line read decode the text again, while the
        // second can use the copy, so both ways of reading are counted.
        msgOf(id)->mGetTypeCache = 0;
        ASSERT_EQ(getRec(id, sipMsgPDU_StartLine, &sl), sipRtn_OK);
        ASSERT_EQ(getRec(id, sipMsgPDU_StartLine, &sl), sipRtn_OK);
        ASSERT_EQ(getRec(id, sipMsgPDU_Via, &via), sipRtn_OK);
        ASSERT_EQ(getRec(id, sipMsgPDU_From, &from), sipRtn_OK);
        ASSERT_EQ(sipMsgChgValue(id, sipMsgPDU_StartLine, sl.mBuf, sizeof(SipStartLineValue), 0), sipRtn_OK);
        ASSERT_EQ(sipMsgChgValue(id, sipMsgPDU_Via, via.mBuf, sizeof(SipViaValue), 0), sipRtn_OK);
    };
    // One round before the count starts takes up allocations that happen once, so the 20 rounds
    // after it must take none at all.
    round();   // warm-up
    long before = uTestAllocs();
    for (int i = 0; i < 20; i++)
        round();
    EXPECT_EQ(uTestAllocs() - before, 0);
    g_logLev = lev;
    sipMsgDelete(id);
}

} // namespace

// --- Kept first values: every path that changes a header drops its copy -------------

namespace keptvals {

struct Hot {
    SipMsgPDU   pdu;
    const char* name;
    const char* other;   // a value unlike the message's
    // Paths that insert a value in front run just for headers where this is set, and the check of
    // the second value depends on it too.
    bool        many;    // the message has a second value
};

// The other texts differ from kMsg in the decoded value, so a read served from an outdated copy
// can't pass by chance.
const Hot kHot[] = {
    {sipMsgPDU_StartLine, "StartLine", "OPTIONS sip:carol@c.example SIP/2.0", false},
    {sipMsgPDU_To, "To", "<sip:carol@c.example>;tag=9", false},
    {sipMsgPDU_From, "From", "<sip:dave@d.example>;tag=8", false},
    {sipMsgPDU_Via, "Via", "SIP/2.0/TCP h9:5070;branch=z9hG4bK9", true},
    {sipMsgPDU_CSeq, "CSeq", "7 ACK", false},
    {sipMsgPDU_CallId, "Call-ID", "other-call", false},
    {sipMsgPDU_Contact, "Contact", "<sip:e@10.0.0.9:5090>;expires=30", true},
};

const char kMsg[] = INVITE_HEAD
                    "Contact: <sip:a@10.0.0.1:5060>\r\n"
                    "Contact: <sip:a2@10.0.0.2:5060>\r\n"
                    "\r\n";

// Another message: each hot header differs; large, it needs a large block.
std::string other(bool large)
{
    // The padding is the one difference between the two sizes. With large set it alone exceeds
    // SIP_MSG_SMALL_LEN by 1000, so the whole text can't fit a small block.
    return "MESSAGE sip:zed@z.example SIP/2.0\r\n"
           "Via: SIP/2.0/TCP z1:5080;branch=z9hG4bKz\r\n"
           "From: <sip:y@y.example>;tag=5\r\n"
           "To: <sip:zed@z.example>;tag=6\r\n"
           "Call-ID: z-call\r\n"
           "CSeq: 42 MESSAGE\r\n"
           "Contact: <sip:y@10.9.9.9:5099>\r\n"
           "X-Pad: " +
           std::string(large ? SIP_MSG_SMALL_LEN + 1000 : 10, 'p') + "\r\n\r\n";
}

// What a read of value idx must give: the return code and record of a
// decode of the stored text that no earlier read has seen.
SipRtn fresh(SipMsgId id, const Hot& h, Rec* out, xui32 idx = 0)
{
    SipMsgHdrValue v{};
    // The raw text is looked up and decoded without a message, so no kept value can enter the
    // result. If the lookup fails, its code is returned and the typed read has to fail with the
    // same one.
    SipRtn         r = sipMsgGetHdrValue(id, const_cast<xc8*>(h.name), &v, idx);
    if (r != sipRtn_OK)
        return r;
    return sipMsgDecodePDU(v, h.pdu, out->mBuf, sizeOf(h.pdu));
}

} // namespace keptvals

TEST_F(SipMsgTyped, AReadAfterAnyChangeGivesWhatAFreshDecodeGives)
{
    using namespace keptvals;
    // Each path changes the header (or the message the slot holds) after a
    // read has kept the first value; it returns the message to read again.
    struct Path {
        const char*                                                      what;
        // Returns the id to read afterwards, which may be a copy or a new message, and the path
        // itself deletes whatever else it made. Setting the flag means that the path does not
        // apply to this header.
        std::function<SipMsgId(SipMsgId, const Hot&, bool*)> run;
    };
    auto recOf = [](const Hot& h) {
        Rec r;
        EXPECT_EQ(sipMsgDecodePDU(hv(h.other), h.pdu, r.mBuf, sizeOf(h.pdu)), sipRtn_OK) << h.name;
        return r;
    };
    // A slot used again: the earlier message's slot, with t in it (an
    // empty message for no text).
    auto reuse = [this](SipMsgId id, const std::string& t) -> SipMsgId {
        // The slot is remembered by address, since the id changes with the new message. Messages
        // are made and deleted until one lands in that slot, and after 64 tries the test is marked
        // as failed and 0 is returned.
        SipMsg* was = msgOf(id);
        sipMsgDelete(id);
        for (int i = 0; i < 64; i++) {
            SipMsgId n = 0;
            if (t.empty())
                EXPECT_EQ(sipMsgCreate(&n), sipRtn_OK);
            else
                n = decode(t);
            if (msgOf(n) == was)
                return n;
            sipMsgDelete(n);
        }
        ADD_FAILURE() << "the slot did not come back";
        return 0;
    };
    const Path paths[] = {
        {"typed change",
         [&](SipMsgId id, const Hot& h, bool*) {
             Rec r = recOf(h);
             EXPECT_EQ(sipMsgChgValue(id, h.pdu, r.mBuf, sizeOf(h.pdu), 0), sipRtn_OK);
             return id;
         }},
        {"raw change",
         [](SipMsgId id, const Hot& h, bool*) {
             EXPECT_EQ(sipMsgChgHdrValue(id, nm(h.name), hv(h.other), 0), sipRtn_OK);
             return id;
         }},
        {"typed delete",
         [](SipMsgId id, const Hot& h, bool*) {
             EXPECT_EQ(sipMsgDelValue(id, h.pdu, 0), sipRtn_OK);
             return id;
         }},
        {"raw delete",
         [](SipMsgId id, const Hot& h, bool*) {
             EXPECT_EQ(sipMsgDelHdrValue(id, nm(h.name), 0), sipRtn_OK);
             return id;
         }},
        {"raw insert first",
         [](SipMsgId id, const Hot& h, bool* skip) {
             *skip = !h.many;   // a second one-only header is refused
             if (h.many) {
                 EXPECT_EQ(sipMsgAddHdrValue(id, nm(h.name), hv(h.other), uFalse), sipRtn_OK);
             }
             return id;
         }},
        {"typed insert first",
         [&](SipMsgId id, const Hot& h, bool* skip) {
             *skip = !h.many;
             if (h.many) {
                 Rec r = recOf(h);
                 EXPECT_EQ(sipMsgAddValue(id, h.pdu, r.mBuf, sizeOf(h.pdu), uFalse), sipRtn_OK);
             }
             return id;
         }},
        {"copy, then the copy changed",
         [](SipMsgId id, const Hot& h, bool*) {
             SipMsgId c = 0;
             EXPECT_EQ(sipMsgCopy(id, &c), sipRtn_OK);
             Rec r;
             // Reading the copy first gives it a kept value of its own, so the change that follows
             // has something to invalidate.
             EXPECT_EQ(getRec(c, h.pdu, &r), sipRtn_OK);
             EXPECT_EQ(sipMsgChgHdrValue(c, nm(h.name), hv(h.other), 0), sipRtn_OK);
             sipMsgDelete(id);
             return c;
         }},
        {"the original after its copy changed",
         [](SipMsgId id, const Hot& h, bool*) {
             SipMsgId c = 0;
             EXPECT_EQ(sipMsgCopy(id, &c), sipRtn_OK);
             // Changing the copy must not reach the original, neither its text nor its kept value,
             // so the original is the one returned for reading.
             EXPECT_EQ(sipMsgChgHdrValue(c, nm(h.name), hv(h.other), 0), sipRtn_OK);
             sipMsgDelete(c);
             return id;
         }},
        // Without headers, so that no insert into the new message drops a copy.
        {"slot cleared and reused by an empty message",
         [&](SipMsgId id, const Hot&, bool*) { return reuse(id, ""); }},
        {"slot cleared and reused", [&](SipMsgId id, const Hot&, bool*) { return reuse(id, other(false)); }},
        {"slot reused by a message decoded again in a large block",
         [&](SipMsgId id, const Hot&, bool*) { return reuse(id, other(true)); }},
    };
    for (const Path& p : paths) {
        for (const Hot& h : kHot) {
            SCOPED_TRACE(std::string(p.what) + " of " + h.name);
            SipMsgId id = decode(kMsg);
            Rec      before, got, want;
            // The first read decodes and keeps the value where the header is one that is kept. The
            // second may come from the copy, and both must agree before the path changes anything.
            ASSERT_EQ(getRec(id, h.pdu, &before), sipRtn_OK);
            ASSERT_EQ(getRec(id, h.pdu, &got), sipRtn_OK);   // the kept value
            ASSERT_EQ(memcmp(got.mBuf, before.mBuf, sizeOf(h.pdu)), 0);
            bool     skip = false;
            SipMsgId now = p.run(id, h, &skip);
            // A path that did not apply left the message as it was, so it is deleted here and
            // nothing is compared.
            if (skip || now == 0) {
                sipMsgDelete(id);
                continue;
            }
            SipRtn wantRtn = fresh(now, h, &want);
            // The return code has to match as well. After a delete of To both calls fail alike,
            // while after a delete of the first Via both must give h2, which has moved up to index
            // 0.
            EXPECT_EQ(getRec(now, h.pdu, &got), wantRtn);
            if (wantRtn == sipRtn_OK) {
                EXPECT_EQ(memcmp(got.mBuf, want.mBuf, sizeOf(h.pdu)), 0) << show(h.pdu, got) << "\n"
                                                                         << show(h.pdu, want);
            }
            // A second value is never served from the first's copy.
            if (h.many) {
                // After an insert in front, index 1 holds the former first value h1 and index 0
                // the new h9. Mixing up the two through the kept copy would show here.
                wantRtn = fresh(now, h, &want, 1);
                EXPECT_EQ(getRec(now, h.pdu, &got, 1), wantRtn);
                if (wantRtn == sipRtn_OK) {
                    EXPECT_EQ(memcmp(got.mBuf, want.mBuf, sizeOf(h.pdu)), 0);
                }
            }
            sipMsgDelete(now);
        }
    }
}

// A second read of a header that did not change is served from the message:
// no raw lookup, no grammar.
TEST_F(SipMsgTyped, ASecondReadOfAHotHeaderDoesNotDecodeAgain)
{
    using namespace keptvals;
    // One message serves all headers, so the copies kept by earlier rounds are still there while
    // the later headers are read.
    SipMsgId id = decode(kMsg);
    for (const Hot& h : kHot) {
        // Contact is read again from the text: a kept copy in every slot
        // would cost more memory than its second reads cost time.
        if (h.pdu == sipMsgPDU_Contact)
            continue;
        SCOPED_TRACE(h.name);
        Rec first, second;
        ASSERT_EQ(getRec(id, h.pdu, &first), sipRtn_OK);
        {
            // The capture starts after the first read and so sees the second alone. The raw lookup
            // logs under mGetHdrValue, so its absence shows that the stored text was not fetched.
            ULogCapture log("siptyped-kept", ULogCapture::kAllLevels, MOD_APP | MOD_LIBPSM);
            ASSERT_EQ(getRec(id, h.pdu, &second), sipRtn_OK);
            EXPECT_FALSE(log.has("mGetHdrValue")) << log.text();
        }
        EXPECT_EQ(memcmp(first.mBuf, second.mBuf, sizeOf(h.pdu)), 0);
    }
    sipMsgDelete(id);
}
