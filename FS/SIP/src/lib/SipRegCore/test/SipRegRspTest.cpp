// Answers built for a binding's pending REGISTER: the 200's contacts,
// associated URIs, GRUUs, Path and Service-Route; the 401 challenge; the 423.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "BASE/Sec/SecUtil.h"
#include "FS/SIP/SipRegCore/SipRegBindOp.h"
#include "FS/SIP/SipRegCore/SipRegDataMgr.h"
#include "SipRegHdlr.h"
#include "SipRegTrsFixture.h"
#include "UTestSupport.h"

namespace {

// This key differs from the 0x5E6A0001 used by SipRegShmTest.cpp, so the two sets of tests do not
// meet in one segment.
constexpr key_t kKey = 0x5E6A0130;
constexpr xui8  kClust = 0;
const char      kAor[] = "sip:bob@home.net";

// Opens a real registration segment, because a 200 is built from the binding pool and the AOR
// index. A test stores its records with binding(), adds what it needs to them, lets make200()
// build the answer and then reads the header values of that message.
class RegRsp200 : public regtest::RegRspTest {
protected:
    SipRegDataMgr dm;

    void SetUp() override
    {
        RegRspTest::SetUp();
        // A failed open is fatal here, so gtest skips the test body; TearDown still runs.
        ASSERT_TRUE(regtest::openRegSegment(dm, regEnt, ent, kKey, kClust));
        // Configured for all tests of this fixture, so a 200 without a Service-Route is a decision
        // of the builder and not a missing setting.
        snprintf(regEnt.mRcParm.mServiceRte, sizeof(regEnt.mRcParm.mServiceRte), "<sip:orig@scscf.home.net;lr>");
    }
    void TearDown() override
    {
        regtest::closeRegSegment(dm, regEnt, kKey);
        RegRspTest::TearDown();
    }

    // A binding of kAor in the pool and the AOR index.
    SipRegBindCtx* binding(const char* contact, xui32 expires, SipRegBindState st)
    {
        SipRegBindCtx* b = nullptr;
        // Null tells the caller that the pool gave no slot; the tests assert on the pointer before
        // they use it.
        if (!sipRegGetBindCtx(kClust, 0, &b))
            return nullptr;
        snprintf(b->aor, sizeof(b->aor), "%s", kAor);
        snprintf(b->contact, sizeof(b->contact), "%s", contact);
        b->expires = expires;
        b->bindState = st;
        // EXPECT and not ASSERT: the fatal form contains a plain return and does not compile in a
        // function that returns a value.
        EXPECT_TRUE(sipRegInsertAorHash(b->bindId, kAor, kClust));
        return b;
    }

    // Ties the binding to a new transaction before the answer is built, since sipRegMakeResponse
    // finds the request through reqTrsId. The tests pass a different branch on each call.
    SipMsgId make200(SipRegBindCtx* b, const std::string& branch)
    {
        b->reqTrsId = registerTrs(branch);
        SipMsgId id = 0;
        EXPECT_TRUE(sipRegMakeResponse(b, 200, &id));
        return keep(id);
    }

    // Stores the full count and the default index as given, even where they do not fit the
    // entries, so a test can hand the builder odd values; just the copying stops at
    // SIP_REG_MAX_ASSOC_URI.
    static void setAssoc(SipRegBindCtx* b, std::vector<std::string> uris, xui8 dft)
    {
        SipRegAssocUriList& l = b->assocUriList;
        // The rows are copied without a terminator, so they must be zero first. Otherwise "sip:a"
        // written over an earlier "<sip:a>;x=1" would read as "sip:aa>;x=1".
        memset(&l, 0, sizeof(l));
        l.mAssocUriCnt = (xui8)uris.size();
        l.mDefaultAorIdx = dft;
        for (size_t i = 0; i < uris.size() && i < SIP_REG_MAX_ASSOC_URI; i++)
            memcpy(l.mAssocUriList[i], uris[i].data(), std::min(uris[i].size(), (size_t)SIP_REG_URI_LEN));
    }
};

// Others listed in reverse slot order before the own contact, each with its
// granted expiry; a binding not Registered and a dead id are left out, the
// dead id also from the index.
TEST_F(RegRsp200, ContactsOfTheAorPathAndServiceRoute)
{
    // own is still Registering and yet expected in the answer: the state test applies to the other
    // bindings of the AOR, not to the one being answered. s2, which is Challenging, is dropped by
    // that test.
    SipRegBindCtx* own = binding("<sip:bob@10.0.0.1>", 3600, sipRegBindState_Registering);
    SipRegBindCtx* s1 = binding("<sip:bob@10.0.0.11>", 1200, sipRegBindState_Registered);
    SipRegBindCtx* s2 = binding("<sip:bob@10.0.0.12>", 1300, sipRegBindState_Challenging);
    SipRegBindCtx* s3 = binding("<sip:bob@10.0.0.13>", 1400, sipRegBindState_Registered);
    ASSERT_TRUE(own && s1 && s2 && s3);
    // Keeps the upper 32 bits of a real id and replaces the lower ones, so just the slot part is
    // wrong; four slots have been taken so far.
    const SipRegBindId dead = (own->bindId & ~0xFFFFFFFFull) | 7; // a slot nobody holds
    ASSERT_TRUE(sipRegInsertAorHash(dead, kAor, kClust));
    snprintf(own->pathList, sizeof(own->pathList), "<sip:pcscf.visited.net;lr>");

    // The capture starts before the answer is built, because the FAIL line for the dead id is
    // written during that call.
    ULogCapture log("regrsp", LOG_MIN, MOD_APP | MOD_LIBPS);
    SipMsgId    id = make200(own, "z9hG4bK-c1");
    ASSERT_NE(id, 0u);
    EXPECT_EQ(values(id, "Contact"), (std::vector<std::string>{"<sip:bob@10.0.0.13>;expires=1400",
                                                               "<sip:bob@10.0.0.11>;expires=1200",
                                                               "<sip:bob@10.0.0.1>;expires=3600"}));
    EXPECT_EQ(values(id, "Path"), std::vector<std::string>{"<sip:pcscf.visited.net;lr>"});
    EXPECT_EQ(values(id, "Service-Route"), std::vector<std::string>{"<sip:orig@scscf.home.net;lr>"});
    EXPECT_NE(encode(id).find("SIP/2.0 200"), std::string::npos);

    char line[96];
    snprintf(line, sizeof(line), "FAIL sipRegFindBindCtx(bindId:0x%lx)", (unsigned long)dead);
    EXPECT_TRUE(log.has(line)) << log.text();
    SipRegAor2Bind* e = nullptr;
    ASSERT_TRUE(sipRegGetAor2Bind(kAor, kClust, &e));
    // Five ids went into the index, the four bindings and the dead one. A count of 4 shows that
    // building the answer removed the dead id, while s2 stays indexed although it is not listed.
    EXPECT_EQ(e->mBindCnt, 4);
    // Walks the whole list and not just its first mBindCnt ids, so a copy of the dead id left
    // behind the count would be found too.
    for (SipRegBindId x : e->mBindList)
        EXPECT_NE(x, dead);
}

// The replaced binding is not listed: the new one takes its place.
TEST_F(RegRsp200, ReplacedBindingIsNotListed)
{
    SipRegBindCtx* old = binding("<sip:bob@10.0.0.1>", 600, sipRegBindState_Registered);
    SipRegBindCtx* nw = binding("<sip:bob@10.0.0.1;ob>", 3600, sipRegBindState_Authenticated);
    ASSERT_TRUE(old && nw);
    // Both bindings are indexed under kAor and old is Registered, so without this link old would
    // be listed as a second contact.
    nw->replaceBindId = old->bindId;
    SipMsgId id = make200(nw, "z9hG4bK-r1");
    EXPECT_EQ(values(id, "Contact"), std::vector<std::string>{"<sip:bob@10.0.0.1;ob>;expires=3600"});
}

// A de-registering binding gets the associated URIs only.
TEST_F(RegRsp200, DeregisteringGetsAssociatedUrisOnly)
{
    SipRegBindCtx* own = binding("<sip:bob@10.0.0.1>", 0, sipRegBindState_Deregistered);
    // A Registered binding of the same AOR: it would show up in the answer if the contacts were
    // walked for a de-registration.
    SipRegBindCtx* other = binding("<sip:bob@10.0.0.2>", 600, sipRegBindState_Registered);
    ASSERT_TRUE(own && other);
    own->flags.isDeregistering = 1;
    // Path is filled in, as Service-Route is in SetUp, so their absence below comes from
    // isDeregistering and not from empty input.
    snprintf(own->pathList, sizeof(own->pathList), "<sip:pcscf.visited.net;lr>");
    setAssoc(own, {"sip:bob@home.net", "tel:+4930123"}, 0);
    SipMsgId id = make200(own, "z9hG4bK-d1");
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(values(id, "Contact").empty());
    EXPECT_TRUE(values(id, "Path").empty());
    EXPECT_TRUE(values(id, "Service-Route").empty());
    // The stored URIs have no brackets; the builder adds them, to tel URIs as well as to sip URIs.
    EXPECT_EQ(values(id, "P-Associated-URI"), (std::vector<std::string>{"<sip:bob@home.net>", "<tel:+4930123>"}));
}

// The default entry first, then the others from the highest index; a URI of
// the row's full length keeps its brackets and every character.
TEST_F(RegRsp200, AssociatedUriOrderAndLength)
{
    const std::string longUri = "sip:" + std::string(117, 'u') + "@h.net"; // 127 characters
    // 4 + 117 + 6 makes 127, which leaves one byte of the row for the terminator. If the row
    // length changes, the test stops here instead of checking a length that is no longer the
    // limit.
    ASSERT_EQ(longUri.size(), SIP_REG_URI_LEN - 1);
    // With default 1 of three entries the order is 1, then 2 and 0, giving b, c, a. Default 2 of
    // two entries names no entry, so the list is just 1, 0. An entry that already has brackets is
    // sent as it is, with its parameters.
    struct Case {
        const char*              name;
        std::vector<std::string> uris;
        xui8                     dft;
        std::vector<std::string> want;
    } cases[] = {
        {"default 1", {"sip:a", "sip:b", "sip:c"}, 1, {"<sip:b>", "<sip:c>", "<sip:a>"}},
        {"bracketed kept", {"<sip:a>;x=1", "sip:b"}, 0, {"<sip:a>;x=1", "<sip:b>"}},
        {"default past the count", {"sip:a", "sip:b"}, 2, {"<sip:b>", "<sip:a>"}},
        {"empty entry skipped", {"sip:a", "", "sip:c"}, 0, {"<sip:a>", "<sip:c>"}},
        {"127 characters", {longUri}, 0, {"<" + longUri + ">"}},
    };
    // One binding serves all cases; setAssoc() rewrites its whole list each time.
    SipRegBindCtx* own = binding("<sip:bob@10.0.0.1>", 3600, sipRegBindState_Registered);
    ASSERT_NE(own, nullptr);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setAssoc(own, c.uris, c.dft);
        SipMsgId id = make200(own, "z9hG4bK-a" + std::to_string(n++));
        EXPECT_EQ(values(id, "P-Associated-URI"), c.want);
    }
    // A count past the row's ten entries reads the ten.
    setAssoc(own, {"sip:0", "sip:1", "sip:2", "sip:3", "sip:4", "sip:5", "sip:6", "sip:7", "sip:8", "sip:9"}, 9);
    // setAssoc() stored a count of 10; 200 is put over it so that the builder has to stop at the
    // row's own size.
    own->assocUriList.mAssocUriCnt = 200;
    SipMsgId id = make200(own, "z9hG4bK-a10");
    std::vector<std::string> v = values(id, "P-Associated-URI");
    ASSERT_EQ(v.size(), 10u);
    // Entry 9 is the default and comes first, then 8 down to 0, so the last value is entry 0.
    EXPECT_EQ(v.front(), "<sip:9>");
    EXPECT_EQ(v.back(), "<sip:0>");
}

// GRUU parameters go on the stored contact once; a temporary GRUU that
// cannot be built leaves both out.
TEST_F(RegRsp200, GruuAppendedOnce)
{
    const char kInst[] = "<sip:bob@10.0.0.1>;+sip.instance=\"<urn:uuid:f81d4fae-7dec>\"";
    // pub and tmp say which of the two parameters the sent contact must carry. In the last case a
    // temporary GRUU is asked for but impossible, and the public one is expected to be missing as
    // well.
    struct Case {
        const char* name;
        const char* aor;
        Boolean     temp;
        bool        pub, tmp;
    } cases[] = {
        {"public only", kAor, uFalse, true, false},
        {"public and temporary", kAor, uTrue, true, true},
        {"temporary impossible", "tel:+4930123", uTrue, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        regEnt.mRcParm.mUseGruu = uTrue;
        regEnt.mRcParm.mUseTempGruu = c.temp;
        SipRegBindCtx* b = binding(kInst, 3600, sipRegBindState_Authenticated);
        ASSERT_NE(b, nullptr);
        // binding() has indexed the id under kAor. The record now gets the AOR of the case and an
        // index entry to match, since without an AOR entry the 200 would fail, as MissingAorEntry
        // shows. For the first two cases this repeats an insert that is already there, which must
        // also succeed.
        snprintf(b->aor, sizeof(b->aor), "%s", c.aor);
        ASSERT_TRUE(sipRegInsertAorHash(b->bindId, c.aor, kClust));
        // binding() sets neither of these marks, so they are set by hand before the answer is
        // built.
        b->contactInfoFlag = SIP_REG_CONTACT_SIP_INST;
        b->flags.isGruuSupport = 1;
        // The first round writes the parameters into b->contact, the second starts from a contact
        // that already has them. A second copy would make find and rfind differ; where the
        // parameter is absent both give npos and still agree.
        for (int round = 0; round < 2; round++) {
            SipMsgId                 id = make200(b, "z9hG4bK-g" + std::to_string(n++));
            std::vector<std::string> own = values(id, "Contact");
            ASSERT_FALSE(own.empty());
            // The binding being answered is listed after the others, so its contact is the last
            // value.
            const std::string& v = own.back();
            EXPECT_EQ(v.find("pub-gruu=") != std::string::npos, c.pub) << v;
            EXPECT_EQ(v.find("temp-gruu=") != std::string::npos, c.tmp) << v;
            EXPECT_EQ(v.find("pub-gruu="), v.rfind("pub-gruu=")) << "round " << round << ": " << v;
            EXPECT_EQ(v.find("temp-gruu="), v.rfind("temp-gruu=")) << "round " << round << ": " << v;
            // ";expires=3600" has 13 characters and must end the value, behind any GRUU
            // parameters.
            EXPECT_EQ(v.substr(v.size() - 13), ";expires=3600");
        }
        if (c.pub) {
            // The public GRUU is the AOR plus a gr parameter made from the instance id: the angle
            // brackets are dropped and each colon becomes %3A, so urn:uuid:f81d4fae-7dec turns
            // into urn%3Auuid%3Af81d4fae-7dec.
            EXPECT_NE(strstr(b->contact, "pub-gruu=\"sip:bob@home.net;gr=urn%3Auuid%3Af81d4fae-7dec\""), nullptr)
                << b->contact;
        }
        // The next case must start without this binding in the pool.
        ASSERT_TRUE(sipRegRemoveBindCtx(b, uFalse));
    }
}

// Without an AOR entry only a de-registering binding still gets its 200.
TEST_F(RegRsp200, MissingAorEntry)
{
    SipRegBindCtx* b = binding("<sip:bob@10.0.0.1>", 3600, sipRegBindState_Registered);
    ASSERT_NE(b, nullptr);
    // The binding stays in the pool; just the single id that binding() put under kAor is taken
    // out, which leaves the AOR without an entry.
    ASSERT_TRUE(sipRegDeleteAorHash(b->bindId, kAor, kClust));
    // Taken before the transaction is made, so the comparison covers everything done from here to
    // the refusal.
    xui32    held = heldMsgs();
    SipMsgId id = 0;
    b->reqTrsId = registerTrs("z9hG4bK-m1");
    EXPECT_FALSE(sipRegMakeResponse(b, 200, &id));
    EXPECT_EQ(heldMsgs(), held) << "the failed 200 is deleted";
    // The same transaction is answered now: the refused attempt has not used it up.
    b->flags.isDeregistering = 1;
    EXPECT_TRUE(sipRegMakeResponse(b, 200, &id));
    keep(id);
    EXPECT_TRUE(values(id, "Contact").empty());
}

// Needs no segment: the 401, 423 and 403 are built from the binding record alone, so a zeroed
// record on the heap is enough. Tests fill in the authentication item, call make() and compare the
// parsed header with what was stored in the record.
class RegRspChallenge : public regtest::RegRspTest {
protected:
    std::unique_ptr<SipRegBindCtx> b = std::make_unique<SipRegBindCtx>();

    void SetUp() override
    {
        RegRspTest::SetUp();
        memset(b.get(), 0, sizeof(*b));
        // Two different ids, so the opaque test can tell which half is which. bindId must not be
        // 0, because such a binding is refused.
        b->bindId = 0x0001123400000003ull;
        b->replaceBindId = 0x0001123400000002ull;
        snprintf(b->prid, sizeof(b->prid), "alice@home.net");
        b->multiAuthInfo.mAuthItemNum = 1;
    }

    // Does no range check, so idx must lie within the row's five items. The default of 0 matches
    // the current item of the zeroed record.
    SipAuthInfo& item(xi8 idx = 0) { return b->multiAuthInfo.mAuthInfo[idx]; }

    // Returns 0 when the answer is refused, which the tests use as the sign of failure. The
    // counter is static, so branches keep differing across tests of one process. With pDc set, the
    // first WWW-Authenticate value is parsed back into it.
    SipMsgId make(xui16 code, SipDigestChallenge* pDc = nullptr)
    {
        static int n = 0;
        b->reqTrsId = registerTrs("z9hG4bK-ch" + std::to_string(n++));
        SipMsgId id = 0;
        if (!sipRegMakeResponse(b.get(), code, &id))
            return 0;
        keep(id);
        if (pDc != nullptr) {
            EXPECT_EQ(sipMsgGetValue(id, sipMsgPDU_WwwAuthenticate, pDc, sizeof(*pDc), 0), sipRtn_OK);
        }
        return id;
    }
};

TEST_F(RegRspChallenge, Md5WithBothQopsAndOpaque)
{
    // AkaNonceIkAndCk leaves this switch alone and gets a challenge without opaque.
    regEnt.mRcParm.mUseOpaque = uTrue;
    SipAuthInfo& a = item();
    snprintf(a.mRealm, sizeof(a.mRealm), "home.net");
    a.mAlg = sipDigestAlg_MD5;
    a.mQopCnt = 2;
    a.mQop[0] = sipDigestQop_Auth;
    a.mQop[1] = sipDigestQop_Auth_int;
    SipDigestChallenge dc{};
    SipMsgId           id = make(401, &dc);
    ASSERT_NE(id, 0u);
    EXPECT_STREQ(dc.mRealm, "home.net");
    EXPECT_EQ(dc.mAlgorithm, digestAlg_MD5);
    ASSERT_EQ(dc.mQops.mNum, 2);
    EXPECT_EQ(dc.mQops.mQop[0], digestQop_auth);
    EXPECT_EQ(dc.mQops.mQop[1], digestQop_auth_int);
    EXPECT_EQ(strlen(dc.mNonce), 36u);
    EXPECT_STREQ(dc.mNonce, b->nonce);
    // For MD5 the stale parameter is present with the value false; the AKA and given-nonce
    // challenges do not carry it at all.
    EXPECT_TRUE(dc.bit_mask & SipDigestChallenge_stale_present);
    EXPECT_FALSE(dc.mIsStale);
    // The two ids make 16 bytes, which Base64 turns into six groups of four, 24 characters with
    // padding.
    EXPECT_EQ(strlen(dc.mOpaque), 24u);
    EXPECT_STREQ(dc.mOpaque, b->opaque);
    // The opaque is the server data: bindId, then replaceBindId.
    xuc8  raw[24];
    xui32 n = 0;
    ASSERT_TRUE(secUtilBase64Decode((const xuc8*)b->opaque, 24, raw, &n));
    ASSERT_EQ(n, 16u);
    // The ids are compared as they lie in memory, so they go into the opaque in the byte order of
    // the host.
    EXPECT_EQ(memcmp(raw, &b->bindId, 8), 0);
    EXPECT_EQ(memcmp(raw + 8, &b->replaceBindId, 8), 0);
    std::string text = encode(id);
    EXPECT_NE(text.find("SIP/2.0 401"), std::string::npos);
    EXPECT_NE(text.find("stale=false"), std::string::npos) << text;
    EXPECT_NE(text.find("algorithm=MD5"), std::string::npos) << text;

    // Each challenge has a nonce of its own (the count goes into it).
    std::string first = b->nonce;
    // The earlier nonce had to be copied first, since building the next challenge overwrites
    // b->nonce.
    b->authCnt = 1;
    ASSERT_NE(make(401, &dc), 0u);
    EXPECT_NE(first, b->nonce);
}

TEST_F(RegRspChallenge, AkaNonceIkAndCk)
{
    SipAuthInfo& a = item();
    snprintf(a.mRealm, sizeof(a.mRealm), "home.net");
    a.mAlg = sipDigestAlg_AKAv1_MD5;
    auto& k = a.u.digestAKA;
    for (int i = 0; i < 32; i++)
        k.mAuthInfo[i] = (xc8)(0xA0 + i);
    k.mAuthInfoLen = 32;
    for (int i = 0; i < 16; i++) {
        k.mIk[i] = (xc8)(0x10 + i);
        // These bytes are negative where xc8 is signed. A conversion that widened them without a
        // mask would not give the two hex digits per byte expected below.
        k.mCk[i] = (xc8)(0xF0 + i);
    }
    k.mIkLen = k.mCkLen = 16;
    SipDigestChallenge dc{};
    SipMsgId           id = make(401, &dc);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(dc.mAlgorithm, digestAlg_AKAv1_MD5);
    EXPECT_FALSE(dc.bit_mask & SipDigestChallenge_stale_present);
    EXPECT_FALSE(dc.bit_mask & SipDigestChallenge_opaque_present);
    EXPECT_STREQ(dc.mIK, "101112131415161718191a1b1c1d1e1f");
    EXPECT_STREQ(dc.mCK, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    // The nonce carries the AKA challenge first.
    xuc8  raw[128];
    xui32 n = 0;
    ASSERT_TRUE(secUtilBase64Decode((const xuc8*)b->nonce, (xui32)strlen(b->nonce), raw, &n));
    // More data may follow the 32 bytes, so the length is just a lower bound; it must hold before
    // the comparison reads them.
    ASSERT_GE(n, 32u);
    EXPECT_EQ(memcmp(raw, k.mAuthInfo, 32), 0);
    EXPECT_STREQ(dc.mNonce, b->nonce);
}

TEST_F(RegRspChallenge, GivenNonceIsSentInBase64WithoutStale)
{
    SipAuthInfo& a = item();
    snprintf(a.mRealm, sizeof(a.mRealm), "home.net");
    a.mAlg = sipDigestAlg_MD5_ZQ;
    memcpy(a.u.digestMD5ZQ.mNonce, "given-nonce", 11);
    // The nonce is copied without a terminator, so this length alone says where it ends. 11 bytes
    // give four Base64 groups, 16 characters with one padding sign.
    a.u.digestMD5ZQ.mNonceLen = 11;
    SipDigestChallenge dc{};
    ASSERT_NE(make(401, &dc), 0u);
    EXPECT_EQ(dc.mAlgorithm, digestAlg_MD5);
    EXPECT_STREQ(dc.mNonce, "Z2l2ZW4tbm9uY2U=");
    EXPECT_FALSE(dc.bit_mask & SipDigestChallenge_stale_present);
    // A nonce whose Base64 text does not fit the row's field is refused.
    a.u.digestMD5ZQ.mNonceLen = 94; // 128 characters
    // 94 bytes need 32 groups, 128 characters, while 93 bytes fill 31 groups, 124 characters, the
    // longest text accepted here. Only the length changes; the bytes are not looked at.
    EXPECT_EQ(make(401), 0u);
    a.u.digestMD5ZQ.mNonceLen = 93;
    EXPECT_NE(make(401), 0u);
    EXPECT_EQ(strlen(b->nonce), 124u);
}

// The current item is read only inside the row's items and the announced
// count; a refused challenge leaves no message.
TEST_F(RegRspChallenge, ItemIndexBounded)
{
    item(0).mAlg = sipDigestAlg_MD5;
    // {1, 1} lies within the row but past the announced count; {7, 6} lies within the count but
    // past the row's five items. Both limits are therefore needed. {5, 4} is the last item that
    // may be used.
    struct Case {
        xi8 num, cur;
        bool ok;
    } cases[] = {{1, 0, true}, {1, 1, false}, {5, 5, false}, {5, -1, false}, {7, 6, false}, {5, 4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "num " << (int)c.num << " cur " << (int)c.cur);
        b->multiAuthInfo.mAuthItemNum = c.num;
        b->multiAuthInfo.mCurrAuthItem = c.cur;
        // Gives the chosen item a usable algorithm, so that {1, 1} is refused for its index and
        // not for an empty item. The condition keeps item() from being called outside the row.
        if (c.cur >= 0 && c.cur < 5)
            item(c.cur).mAlg = sipDigestAlg_MD5;
        // A new capture for each case, so a line logged by an earlier refusal cannot satisfy this
        // one.
        ULogCapture log("regrsp", LOG_MIN, MOD_APP | MOD_LIBPS);
        xui32       held = heldMsgs();
        EXPECT_EQ(make(401) != 0, c.ok);
        if (!c.ok) {
            EXPECT_EQ(heldMsgs(), held);
            EXPECT_TRUE(log.has("no authentication item")) << log.text();
            EXPECT_TRUE(log.has("FAIL make401Response")) << log.text();
        }
    }
}

TEST_F(RegRspChallenge, MinExpiresAndOtherCodes)
{
    b->minRegiExpires = 90;
    SipMsgId id = make(423);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(values(id, "Min-Expires"), std::vector<std::string>{"90"});
    EXPECT_NE(encode(id).find("SIP/2.0 423"), std::string::npos);
    // The record still holds the 90 from above, so this shows that Min-Expires depends on the code
    // and not on the stored value.
    id = make(403);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(values(id, "Min-Expires").empty());
    EXPECT_TRUE(values(id, "WWW-Authenticate").empty());
}

TEST_F(RegRspChallenge, RefusedArguments)
{
    SipMsgId id = 0;
    // Starts from a valid transaction; each call below then spoils one thing, which is put back
    // before the next, so a refusal has one possible cause.
    b->reqTrsId = registerTrs("z9hG4bK-arg");
    EXPECT_FALSE(sipRegMakeResponse(nullptr, 200, &id));
    EXPECT_FALSE(sipRegMakeResponse(b.get(), 200, nullptr));
    SipTrsId trs = b->reqTrsId;
    b->reqTrsId = 0;
    EXPECT_FALSE(sipRegMakeResponse(b.get(), 423, &id));
    b->reqTrsId = trs + 1000; // no such transaction
    EXPECT_FALSE(sipRegMakeResponse(b.get(), 423, &id));
    b->reqTrsId = trs;
    // The instance pointer is shared by the whole process and must be set back. The check in
    // between is an EXPECT, because a fatal one would return before the pointer is restored.
    SipRegEntity::sInstance = nullptr; // no core started
    EXPECT_FALSE(sipRegMakeResponse(b.get(), 423, &id));
    SipRegEntity::sInstance = &regEnt;
    b->bindId = 0;
    EXPECT_FALSE(sipRegMakeResponse(b.get(), 423, &id));
    // None of the refused calls has written to the caller's id.
    EXPECT_EQ(id, 0u);
}

} // namespace
