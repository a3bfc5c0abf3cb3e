// Encode conversion: a record into a fresh structure or into the structure
// decoded from the value being changed, then encoded by the header's rule.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FS/SIP/SipCom/SipMsgCnvt.h"
#include "SipGrammarTestUtil.h"
#include "UTestSupport.h"

namespace {

using sipGramTest::RuleRun;

// Drives the conversion from typed records to the grammar's structures and judges it by the text
// that the encoder then produces. A record is obtained by decoding a text and converting it, may
// be edited, and is converted back either with a null target, which yields a fresh structure, or
// onto a second decoded value, which is merged. The table tests share runEnc() for this path; the
// argument test calls the conversion directly, and the last test goes round the full circle and
// compares records byte by byte. Decoder, encoder and conversion work on the same RuleRun, so the
// order of the steps matters.
const unsigned int kLev = LOG_MIN | LOG_DEB0 | LOG_DEB3;
const unsigned int kMod = MOD_APP | MOD_LIBPSM;

// Finds a record's size by trying lengths from 1 upwards until the library's own check accepts
// one, which spares the tests a second table of sizes. It returns 0 when no length below 1024 is
// accepted.
xui32 recordSize(SipMsgPDU pdu)
{
    static xc8 any[1024];
    for (xui32 len = 1; len < sizeof(any); ++len)
        if (sipMsgUtilCheckValue(pdu, any, len) == sipRtn_OK)
            return len;
    return 0;
}

// A record as a typed read gives it, then changed by the case.
struct Rec {
    // The buffer is as large as the probe area in recordSize(), so a size found there fits here.
    // The alignment lets as<T>() view the bytes as a record; the caller must name the type that
    // belongs to the PDU.
    alignas(8) xc8 mBuf[1024];
    template <typename T>
    T& as() { return *reinterpret_cast<T*>(mBuf); }
};

// One row: recText and edit make the record, in is the value it is applied to. A null out together
// with sipRtn_OK means that the conversion succeeds but the text is not checked.
struct EncCase {
    SipMsgPDU                pdu;
    const char*              recText;   // decoded into the record
    std::function<void(Rec&)> edit;     // may be null
    const char*              in;        // the value being changed; null: a fresh value
    SipRtn                   rtn;
    const char*              out;       // expected text when rtn is 0
};

// Takes each row through record, merge and encode. A fresh RuleRun per row keeps blocks and errors
// of one row out of the next. The ASSERT macros return from this function, so a row that cannot be
// set up also ends the rows after it.
void runEnc(const std::vector<EncCase>& cases)
{
    for (const EncCase& c : cases) {
        SCOPED_TRACE(std::string(STR_SipMsgPDU(c.pdu)) + " «" + c.recText + "» on «" + (c.in ? c.in : "(fresh)") + "»");
        RuleRun r;
        xui16 rule = 0;
        ASSERT_EQ(sipMsgUtilSipPDU2FS_PDU(c.pdu, &rule), sipRtn_OK);
        xui32 len = recordSize(c.pdu);
        Rec rec;
        // A nonzero fill makes fields that the read leaves untouched hold garbage. A conversion
        // that used a field without looking at its presence bit would then show up in the text.
        memset(rec.mBuf, 0xA5, sizeof(rec.mBuf));
        void* fs = r.decode(rule, c.recText);
        ASSERT_TRUE(r.ok);
        // The record must be filled before the second decode below, because fs belongs to the
        // first one and the same RuleRun is used again.
        ASSERT_EQ(sipMsgFS_Value2SipValue(c.pdu, fs, rec.mBuf, len), sipRtn_OK);
        if (c.edit)
            c.edit(rec);
        // A null pointer asks the conversion for a new structure, which it hands back through the
        // same variable. Otherwise it changes the decoded value in place.
        void* dec = nullptr;
        if (c.in != nullptr) {
            dec = r.decode(rule, c.in);
            ASSERT_TRUE(r.ok);
        }
        // the conversion takes its blocks behind the decoded value, as the store does
        EXPECT_EQ(sipMsgSipValue2FS_Value(c.pdu, rec.mBuf, len, r.arena.get(), &dec), c.rtn);
        // Encoding is skipped for rows that expect an error, since dec may then be null or half
        // filled.
        if (c.rtn == sipRtn_OK && c.out != nullptr) {
            EXPECT_EQ(r.encode(rule, dec), c.out);
            EXPECT_TRUE(r.ok) << r.g->mErrMsg;
        }
    }
}

// In a merge the record decides about the parameters it knows: one it holds replaces the old one
// in place, one it lacks is removed, and a new one goes to the end. Generic parameters stay.
// Example: branch=b and maddr=m applied to ";branch=a;x;ttl=3" give ";branch=b;x;maddr=m". The
// sent-by port is different: a record without a port leaves the old one, so host h on "g:5061"
// becomes "h:5061".
TEST(SipMsgCnvtEnc, MergeOfNameAddrViaAndContact)
{
    // The presence bit counts, not the text: an empty tag with its bit set is written as ";tag=".
    // An address without brackets gets them once a tag follows, as the tag would otherwise read as
    // part of the URI. A received value must be a plain address, so brackets or a host name give
    // sipRtn_InvalParam. A transport unknown to the record is an error unless the changed value
    // already carries an unlisted one, which then stays. For Contact "*" the q bit is ignored.
    runEnc({
        // To: the tag follows the record's bit, generic parameters stay
        {sipMsgPDU_To, "<sip:a@h>", [](Rec& r) { r.as<SipFromTo>().bit_mask = 0; }, "<sip:a@h>;tag=1;x=y", sipRtn_OK,
         "<sip:a@h>;x=y"},
        {sipMsgPDU_To, "<sip:a@h>;tag=9", nullptr, "<sip:a@h>;tag=1;x=y", sipRtn_OK, "<sip:a@h>;tag=9;x=y"},
        {sipMsgPDU_To, "<sip:a@h>", nullptr, "<sip:a@h>;tag=1", sipRtn_OK, "<sip:a@h>"},
        {sipMsgPDU_From, "sip:a@h;tag=7", nullptr, nullptr, sipRtn_OK, "<sip:a@h>;tag=7"},
        {sipMsgPDU_From, "sip:a@h", nullptr, nullptr, sipRtn_OK, "sip:a@h"},
        {sipMsgPDU_From, "\"Al\" <sip:a@h;lr>;tag=1", [](Rec& r) { r.as<SipFromTo>().mTag[0] = 0; }, nullptr, sipRtn_OK, "\"Al\"<sip:a@h;lr>;tag="},
        // Via
        {sipMsgPDU_Via, "SIP/2.0/UDP h;branch=z9hG4bKb", nullptr, "SIP/2.0/UDP h:5060;branch=a;received=1.2.3.4;rport=9",
         sipRtn_OK, "SIP/2.0/UDP h:5060;branch=z9hG4bKb"},
        {sipMsgPDU_Via, "SIP/2.0/UDP h;branch=b;maddr=m", nullptr, "SIP/2.0/UDP h;branch=a;x;ttl=3", sipRtn_OK,
         "SIP/2.0/UDP h;branch=b;x;maddr=m"},
        {sipMsgPDU_Via, "SIP/2.0/TCP h;rport;received=::1;ttl=2;maddr=10.0.0.9;branch=x", nullptr, nullptr, sipRtn_OK,
         "SIP/2.0/TCP h;branch=x;ttl=2;maddr=10.0.0.9;received=::1;rport"},
        {sipMsgPDU_Via, "SIP/2.0/UDP h:5070;rport=5071", nullptr, "SIP/2.0/TLS g:5061;rport", sipRtn_OK,
         "SIP/2.0/UDP h:5070;rport=5071"},
        {sipMsgPDU_Via, "SIP/2.0/UDP h", nullptr, "SIP/2.0/TLS g:5061;rport", sipRtn_OK, "SIP/2.0/UDP h:5061"},
        {sipMsgPDU_Via, "SIP/2.0/UDP [::1]", nullptr, nullptr, sipRtn_OK, "SIP/2.0/UDP [::1]"},
        {sipMsgPDU_Via, "SIP/2.0/UDP h;received=1.2.3.4",
         [](Rec& r) { strcpy(r.as<SipViaValue>().mReceived, "[::1]"); }, nullptr, sipRtn_InvalParam, nullptr},
        {sipMsgPDU_Via, "SIP/2.0/UDP h;received=1.2.3.4",
         [](Rec& r) { strcpy(r.as<SipViaValue>().mReceived, "host.example"); }, nullptr, sipRtn_InvalParam, nullptr},
        {sipMsgPDU_Via, "SIP/2.0/XYZ h", nullptr, nullptr, sipRtn_UnknownType, nullptr},
        // a transport the record does not name stays as the changed value had it
        {sipMsgPDU_Via, "SIP/2.0/XYZ h;received=1.2.3.4", nullptr, "SIP/2.0/ws g;branch=a", sipRtn_OK,
         "SIP/2.0/ws h;received=1.2.3.4"},
        {sipMsgPDU_Via, "SIP/2.0/XYZ h", nullptr, "SIP/2.0/TCP g", sipRtn_UnknownType, nullptr},
        {sipMsgPDU_Via, "SIP/2.0/UDP h",
         [](Rec& r) { r.as<SipViaValue>().mSentBy.mHost.mType = sipHostType_unspec; }, nullptr, sipRtn_UnknownType,
         nullptr},
        // unlisted record bits leave no empty list behind
        {sipMsgPDU_Via, "SIP/2.0/UDP h", [](Rec& r) { r.as<SipViaValue>().bit_mask = 0x8000; }, nullptr, sipRtn_OK,
         "SIP/2.0/UDP h"},
        // Contact
        {sipMsgPDU_Contact, "*", [](Rec& r) { r.as<SipContactValue>().bit_mask = SipContactValue_q_present; }, nullptr,
         sipRtn_OK, "*"},
        {sipMsgPDU_Contact, "<sip:a@h>;expires=60;q=0.5", nullptr, "<sip:b@g>;q=1;+sip.instance=\"<urn:x>\"", sipRtn_OK,
         "<sip:a@h>;q=0.5;+sip.instance=\"<urn:x>\";expires=60"},
        {sipMsgPDU_Contact, "sip:a@h", nullptr, "*", sipRtn_OK, "sip:a@h"},
    });
}

// The headers differ in what a merge keeps. Content-Type and Route keep the old parameters, and
// Event keeps the old template, so "reg;id=5" on "presence.winfo;x;id=1" gives "reg.winfo;x;id=5".
// Reason drops the old list completely: x=1 is gone even if the record has no parameters at all.
// Date, CSeq and the start line are replaced as a whole, even when a request takes the place of a
// response.
TEST(SipMsgCnvtEnc, OtherHeaders)
{
    // An unlisted method travels as text, and where its presence bit is set the text wins over the
    // number: "X-NEW" survives although mMethod says INVITE. With the bit cleared only the unknown
    // number is left, which gives sipRtn_UnknownType; RAck refuses such a method in any case. The
    // status code is written as it stands, without a range check, so 999 passes. Route values come
    // out in angle brackets even if the source had none.
    runEnc({
        {sipMsgPDU_StartLine, "INVITE sip:b@h;lr SIP/2.0", nullptr, "SIP/2.0 200 OK", sipRtn_OK,
         "INVITE sip:b@h;lr SIP/2.0"},
        {sipMsgPDU_StartLine, "FOO sip:b@h SIP/2.0", [](Rec& r) { r.as<SipStartLineValue>().u.mRequest.mMethod = sipMethod_INVITE; },
         nullptr, sipRtn_OK, "FOO sip:b@h SIP/2.0"},
        {sipMsgPDU_StartLine, "SIP/2.0 180 ", [](Rec& r) { r.as<SipStartLineValue>().u.mResponse.mStatusCode = 999; },
         "SIP/2.0 200 OK", sipRtn_OK, "SIP/2.0 999 "},
        {sipMsgPDU_StartLine, "SIP/2.0 180 Ringing", [](Rec& r) { r.as<SipStartLineValue>().choice = 3; }, nullptr,
         sipRtn_UnknownType, nullptr},
        {sipMsgPDU_CSeq, "1 X-NEW", [](Rec& r) { r.as<SipCSeqValue>().mMethod = sipMethod_INVITE; }, nullptr, sipRtn_OK,
         "1 X-NEW"},
        {sipMsgPDU_CSeq, "1 X-NEW", [](Rec& r) { r.as<SipCSeqValue>().bit_mask = 0; }, nullptr, sipRtn_UnknownType,
         nullptr},
        {sipMsgPDU_CSeq, "4711 BYE", nullptr, "1 X-NEW", sipRtn_OK, "4711 BYE"},
        {sipMsgPDU_RAck, "1 2 X-NEW", nullptr, nullptr, sipRtn_UnknownType, nullptr},
        {sipMsgPDU_RAck, "1 2 PRACK", nullptr, nullptr, sipRtn_OK, "1 2 PRACK"},
        {sipMsgPDU_ContType, "text/plain", nullptr, "application/sdp;charset=utf-8", sipRtn_OK,
         "text/plain;charset=utf-8"},
        {sipMsgPDU_ContType, "text/plain", nullptr, nullptr, sipRtn_OK, "text/plain"},
        {sipMsgPDU_Route, "sip:p1.example", nullptr, nullptr, sipRtn_OK, "<sip:p1.example>"},
        {sipMsgPDU_Route, "<sip:p2.example;lr>", nullptr, "<sip:p1.example>;x=1", sipRtn_OK, "<sip:p2.example;lr>;x=1"},
        {sipMsgPDU_RecRoute, "\"P\" <sip:p2.example;lr>", nullptr, nullptr, sipRtn_OK, "\"P\"<sip:p2.example;lr>"},
        {sipMsgPDU_Event, "reg;id=5", nullptr, "presence.winfo;x;id=1", sipRtn_OK, "reg.winfo;x;id=5"},
        {sipMsgPDU_Event, "dialog", nullptr, "presence.winfo;x;id=1", sipRtn_OK, "dialog.winfo;x"},
        {sipMsgPDU_event, "reg;id=5", nullptr, nullptr, sipRtn_OK, "reg;id=5"},
        {sipMsgPDU_SubState, "terminated;retry-after=30;expires=600;reason=timeout", nullptr, nullptr, sipRtn_OK,
         "terminated;reason=timeout;expires=600;retry-after=30"},
        {sipMsgPDU_SubState, "terminated;reason=giveup", nullptr, "active;reason=expired;x;expires=5", sipRtn_OK,
         "terminated;reason=expired;x;reason=giveup"},
        {sipMsgPDU_SubState, "terminated", nullptr, "active;reason=expired;reason=timeout;x", sipRtn_OK,
         "terminated;x"},
        {sipMsgPDU_SubState, "waiting", nullptr, nullptr, sipRtn_OK, nullptr},   // converts; the encoder refuses it
        {sipMsgPDU_Reason, "Q.850;cause=16;text=\"Normal\"", nullptr, "SIP;x=1;cause=2", sipRtn_OK,
         "Q.850;cause=16;text=\"Normal\""},
        {sipMsgPDU_Reason, "X-P;text=\"t\"", nullptr, "SIP;x=1", sipRtn_OK, "X-P;text=\"t\""},
        {sipMsgPDU_Reason, "SIP", nullptr, "SIP;x=1", sipRtn_OK, "SIP"},
        {sipMsgPDU_Reason, "SIP", [](Rec& r) { r.as<SipReasonValue>().mReasonProtocol.choice = 0; }, nullptr,
         sipRtn_BadArg, nullptr},
        {sipMsgPDU_Date, "Sat, 13 Nov 2010 23:29:00 GMT", nullptr, "Mon, 01 Jan 2001 00:00:00 GMT", sipRtn_OK,
         "Sat, 13 Nov 2010 23:29:00 GMT"},
    });
}

TEST(SipMsgCnvtEnc, Digest)
{
    auto allChallenge = [](Rec& r) {
        auto& c = r.as<SipDigestChallenge>();
        // Seven bits for the seven optional parameters: stale, domain, opaque, algorithm, qop, ik
        // and ck. All of them must therefore be filled below, since the buffer holds garbage
        // elsewhere.
        c.bit_mask = 0x7F;
        c.mIsStale = uTrue;
        strcpy(c.mDomain, "d");
        strcpy(c.mOpaque, "o");
        c.mAlgorithm = digestAlg_AKAv1_MD5;
        // The list is written in the order of the array, so this gives "auth-int,auth". mNum must
        // match the entries set; a count of 3 is refused as sipRtn_BadArg in a row below.
        c.mQops.mNum = 2;
        c.mQops.mQop[0] = digestQop_auth_int;
        c.mQops.mQop[1] = digestQop_auth;
        strcpy(c.mIK, "ik1");
        strcpy(c.mCK, "ck1");
    };
    // Realm and nonce of a challenge are written even when empty, and realm is appended if the
    // changed value had none. Other parameters follow the merge rule: algorithm=MD5 disappears
    // when the record lacks it, while x=1 stays. An empty qop list is a special case: a fresh
    // value gets no qop, but in a merge the old qop is left alone. Numbers outside the known
    // algorithms or qops give sipRtn_UnknownType. A fresh value has a fixed order whatever the
    // order of the source, as the last row shows with its parameters reversed.
    runEnc({
        {sipMsgPDU_WwwAuthenticate, "Digest realm=\"\", nonce=\"\"", nullptr, nullptr, sipRtn_OK,
         "Digest realm=\"\",nonce=\"\""},
        {sipMsgPDU_WwwAuthenticate, "Digest realm=\"r\", nonce=\"n\"", allChallenge, nullptr, sipRtn_OK,
         "Digest realm=\"r\",nonce=\"n\",stale=true,domain=\"d\",opaque=\"o\",algorithm=AKAv1-MD5,"
         "qop=\"auth-int,auth\",ik=\"ik1\",ck=\"ck1\""},
        {sipMsgPDU_ProxyAuthenticate, "Digest realm=\"r\", nonce=\"n\", opaque=\"o\"", nullptr,
         "Digest realm=\"a\", nonce=\"b\", algorithm=MD5, x=1", sipRtn_OK,
         "Digest realm=\"r\",nonce=\"n\",x=1,opaque=\"o\""},
        {sipMsgPDU_WwwAuthenticate, "Digest realm=\"r\", nonce=\"n\"", nullptr, "Digest nonce=\"b\", x=1", sipRtn_OK,
         "Digest nonce=\"n\",x=1,realm=\"r\""},
        {sipMsgPDU_WwwAuthenticate, "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"",
         [](Rec& r) { r.as<SipDigestChallenge>().mQops.mNum = 3; }, nullptr, sipRtn_BadArg, nullptr},
        {sipMsgPDU_WwwAuthenticate, "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"",
         [](Rec& r) { r.as<SipDigestChallenge>().mQops.mNum = 0; }, nullptr, sipRtn_OK,
         "Digest realm=\"r\",nonce=\"n\""},
        {sipMsgPDU_WwwAuthenticate, "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"",
         [](Rec& r) { r.as<SipDigestChallenge>().mQops.mNum = 0; }, "Digest qop=\"auth-int\", realm=\"a\", nonce=\"b\"",
         sipRtn_OK, "Digest qop=\"auth-int\",realm=\"r\",nonce=\"n\""},
        {sipMsgPDU_WwwAuthenticate, "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"",
         [](Rec& r) { r.as<SipDigestChallenge>().mQops.mQop[0] = (DigestQop)3; }, nullptr, sipRtn_UnknownType, nullptr},
        {sipMsgPDU_WwwAuthenticate, "Digest realm=\"r\", nonce=\"n\", algorithm=MD5",
         [](Rec& r) { r.as<SipDigestChallenge>().mAlgorithm = (DigestAlg)0; }, nullptr, sipRtn_UnknownType, nullptr},
        {sipMsgPDU_Authorization, "Digest username=\"u\", realm=\"r\"", nullptr, nullptr, sipRtn_OK,
         "Digest username=\"u\" ,realm=\"r\""},
        {sipMsgPDU_Authorization, "Digest username=\"u\", realm=\"r\", nc=00000002", nullptr,
         "Digest username=\"a\", realm=\"b\", qop=auth, nc=00000001, x=y", sipRtn_OK,
         "Digest username=\"u\" ,realm=\"r\",nc=00000002,x=y"},
        {sipMsgPDU_ProxyAuthorization,
         "Digest auts=\"QQ\", integrity-protected=\"no\", nc=00000001, qop=auth-int, opaque=\"o\", cnonce=\"c\", "
         "algorithm=MD5-sess, response=\"0123456789abcdef0123456789abcdef\", uri=\"sip:h\", nonce=\"n\", realm=\"r\", "
         "username=\"u\"",
         nullptr, nullptr, sipRtn_OK,
         "Digest username=\"u\" ,realm=\"r\",nonce=\"n\",uri=\"sip:h\",response=\"0123456789abcdef0123456789abcdef\","
         "algorithm=MD5-sess,cnonce=\"c\",opaque=\"o\",qop=auth-int,nc=00000001,integrity-protected=\"no\","
         "auts=\"QQ\""},
    });
}

TEST(SipMsgCnvtEnc, DispatcherArguments)
{
    // The capture must exist before the calls, since the log texts are part of what is checked.
    ULogCapture log("sipcnvtenc", kLev, kMod);
    RuleRun r;
    SipCSeqValue cseq{};
    cseq.mCount = 1;
    cseq.mMethod = sipMethod_INVITE;
    void* dec = nullptr;
    // The missing target is reported as sipRtn_InvalParam, while a record size that is one byte
    // short gives sipRtn_BadArg.
    EXPECT_EQ(sipMsgSipValue2FS_Value(sipMsgPDU_CSeq, &cseq, sizeof(cseq), r.arena.get(), nullptr), sipRtn_InvalParam);
    EXPECT_TRUE(log.has("sipMsgSipValue2FS_Value : Invalid input. decMsg is zero."));
    EXPECT_EQ(sipMsgSipValue2FS_Value(sipMsgPDU_CSeq, &cseq, sizeof(cseq) - 1, r.arena.get(), &dec), sipRtn_BadArg);
    SipCallIdValue id = "x";
    // Call-ID has no conversion in this dispatcher, so even a record of the right size ends in
    // sipRtn_InternalErr, logged with the PDU number.
    EXPECT_EQ(sipMsgSipValue2FS_Value(sipMsgPDU_CallId, id, sizeof(id), r.arena.get(), &dec), sipRtn_InternalErr);
    EXPECT_TRUE(log.has("sipMsgSipValue2FS_Value : unknown pdu(6)"));
    // None of the refused calls may have touched the target. This also keeps it null for the
    // allocation checks that follow.
    EXPECT_EQ(dec, nullptr);

    // no room for the fresh structure
    sipGramTest::Arena tiny(40 + 8 + 8, 2);
    // The first block already fails here, so the target stays null and the failure is logged.
    EXPECT_EQ(sipMsgSipValue2FS_Value(sipMsgPDU_CSeq, &cseq, sizeof(cseq), tiny.get(), &dec), sipRtn_NotAlloc);
    EXPECT_EQ(dec, nullptr);
    EXPECT_TRUE(log.has("sipMsgSipValue2FS_Value : memory allocate error("));
    // room for the structure, none for a parameter entry
    sipGramTest::Arena small(40 + 8 + sizeof(FS_FromTo) + 16, 2);
    SipFromTo ft{};
    ft.mUri.mScheme = sipUriScheme_sip;
    ft.mUri.mAddress.mHost.mType = sipHostType_Domain;
    strcpy(ft.mUri.mAddress.mHost.mValue, "h");
    // The tag is what calls for the second block; without this bit the conversion would have no
    // parameter entry to allocate.
    ft.bit_mask = SipFromTo_tag_present;
    strcpy(ft.mTag, "t");
    EXPECT_EQ(sipMsgSipValue2FS_Value(sipMsgPDU_From, &ft, sizeof(ft), small.get(), &dec), sipRtn_NotAlloc);
    // The target is set although the call failed, because the structure was allocated before the
    // entry ran out of room. Callers must go by the return code, as a non-null target may be
    // incomplete.
    EXPECT_NE(dec, nullptr);
}

// Every value read from a corpus survives record → fresh encode → decode →
// record unchanged.
TEST(SipMsgCnvtEnc, FreshEncodeRoundTrip)
{
    // The texts hold only what the records can carry. A generic parameter would be lost on the way
    // without the comparison noticing it.
    struct Case {
        SipMsgPDU   pdu;
        const char* text;
    } cases[] = {
        {sipMsgPDU_StartLine, "INVITE sip:+4915112345678@ims.example.net;user=phone SIP/2.0"},
        {sipMsgPDU_StartLine, "SIP/2.0 183 Session Progress"},
        {sipMsgPDU_StartLine, "X-NEW sips:a@[2001:db8::1]:5061;transport=tls;maddr=m;ttl=1;lr SIP/2.0"},
        {sipMsgPDU_From, "\"Alice\" <sip:+4915112345678@ims.example.net;user=phone>;tag=a6c85cf9"},
        {sipMsgPDU_To, "<tel:+4930123456;phone-context=ims.example.net>"},
        {sipMsgPDU_Via, "SIP/2.0/UDP pcscf1.ims.example.net:5060;branch=z9hG4bK74bf9a.1;received=192.0.2.1;rport=5060"},
        {sipMsgPDU_Via, "SIP/2.0/SCTP [2001:db8::9];maddr=mc.example;ttl=16;rport"},
        {sipMsgPDU_CSeq, "314159 INVITE"},
        {sipMsgPDU_CSeq, "2 X-NEW"},
        {sipMsgPDU_Contact, "<sip:alice@10.1.2.3:5060;transport=tcp>;q=0.5;expires=3600"},
        {sipMsgPDU_Contact, "*"},
        {sipMsgPDU_Route, "<sip:scscf1.ims.example.net;lr;orig>"},
        {sipMsgPDU_RecRoute, "<sip:icscf.ims.example.net;lr>"},
        {sipMsgPDU_WwwAuthenticate,
         "Digest realm=\"ims.example.net\", nonce=\"CjPk9mRq\", algorithm=AKAv1-MD5, qop=\"auth,auth-int\", "
         "ik=\"0123\", ck=\"4567\", stale=FALSE, opaque=\"x\", domain=\"sip:d\""},
        {sipMsgPDU_Authorization,
         "Digest username=\"alice@ims.example.net\", realm=\"ims.example.net\", nonce=\"CjPk9mRq\", "
         "uri=\"sip:ims.example.net\", response=\"6629fae49393a05397450978507c4ef1\", algorithm=AKAv1-MD5, "
         "cnonce=\"0a4f113b\", qop=auth, nc=00000001, integrity-protected=\"yes\", auts=\"QUJD\", opaque=\"o\""},
        {sipMsgPDU_ContType, "application/sdp"},
        {sipMsgPDU_RAck, "776 1 INVITE"},
        {sipMsgPDU_Event, "presence;id=77"},
        {sipMsgPDU_SubState, "terminated;reason=noresource;expires=1;retry-after=30"},
        {sipMsgPDU_Date, "Sat, 13 Nov 2010 23:29:00 GMT"},
        {sipMsgPDU_Reason, "Q.850;cause=16;text=\"Normal call clearing\""},
        {sipMsgPDU_Reason, "X-Proto;cause=3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RuleRun r;
        xui16 rule = 0;
        ASSERT_EQ(sipMsgUtilSipPDU2FS_PDU(c.pdu, &rule), sipRtn_OK);
        xui32 len = recordSize(c.pdu);
        Rec a, b;
        // Both buffers get the same fill, so padding and fields that stay unset are equal in the
        // final memcmp. With different fills it would fail even for equal records.
        memset(a.mBuf, 0x5A, sizeof(a.mBuf));
        memset(b.mBuf, 0x5A, sizeof(b.mBuf));
        void* fs = r.decode(rule, c.text);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(sipMsgFS_Value2SipValue(c.pdu, fs, a.mBuf, len), sipRtn_OK);
        // The null target forces a fresh structure, so nothing of the first decode can slip into
        // the new text.
        void* dec = nullptr;
        ASSERT_EQ(sipMsgSipValue2FS_Value(c.pdu, a.mBuf, len, r.arena.get(), &dec), sipRtn_OK);
        std::string text = r.encode(rule, dec);
        ASSERT_TRUE(r.ok) << r.g->mErrMsg;
        // The new text is decoded again instead of being compared with the source, as the two may
        // differ in order: the challenge above starts its optional parameters with algorithm, a
        // fresh one with stale.
        fs = r.decode(rule, text);
        ASSERT_TRUE(r.ok) << text;
        ASSERT_EQ(sipMsgFS_Value2SipValue(c.pdu, fs, b.mBuf, len), sipRtn_OK);
        // Comparing len bytes covers the whole record, including presence bits and enum values, so
        // a field added to a record is checked here without further code.
        EXPECT_EQ(memcmp(a.mBuf, b.mBuf, len), 0) << text;
    }
}

}  // namespace
