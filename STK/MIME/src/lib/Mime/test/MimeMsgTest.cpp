// Encoder and trace printer of the MIME part-header grammar, run through the
// codec runtime; output areas are exact-size heap buffers.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "../MimeMsgInt.h"
#include "ApGrammarTestUtil.h"
#include "STK/MIME/Mime/MimeMsg.h"
#include "UAllocCount.h"
#include "UAllocCountHooks.h"

using namespace std::literals;

namespace {

// Records and the nodes, strings and bytes they point to.
struct Rec {
    // Starts zeroed, so no header is present until a helper sets its bit.
    MimePartHeader h{};
    // Deques and not vectors: adding at the end leaves existing elements where they are. h and the
    // nodes hold raw pointers to these elements, and a short string may keep its characters inside
    // the string object itself.
    std::deque<MimeMPrmList_> mprms;
    std::deque<MimeDispPrmList_> dprms;
    std::deque<MimeExtHdrList_> exts;
    std::deque<std::string> texts;

    // Stores a copy and returns its characters, NUL-terminated. They live as long as the record.
    xc8* s(const std::string& v) { return texts.emplace_back(v).data(); }
    // The same storage for counted bytes. A NUL inside v survives, but the caller has to set the
    // length itself.
    xuc8* b(const std::string& v) { return reinterpret_cast<xuc8*>(s(v)); }
    // A new last node of the list at head.
    template <typename Node>
    static Node* append(std::deque<Node>& nodes, Node** head)
    {
        // emplace_back without arguments gives a zeroed node, so masks and choices that a test
        // leaves alone are 0.
        Node* n = &nodes.emplace_back();
        n->next = nullptr;
        // The first node of the deque becomes the head, which is right because each deque serves
        // one list of the record.
        if (nodes.size() == 1)
            *head = n;
        else
            nodes[nodes.size() - 2].next = n;
        return n;
    }
    // Copies the bytes into the array inside the struct and adds no NUL. Nothing is checked here,
    // so v has to fit the array.
    static void qstr(MimeQStr* q, const std::string& v)
    {
        q->length = (xui16)v.size();
        memcpy(q->value, v.data(), v.size());
    }

    // basic is a plain number so that a test can pass a value outside the enum, such as 7.
    void contType(xui32 basic, const char* sub)
    {
        h.bit_mask |= MimePartHeader_mContType_present;
        h.mContType.mMType.choice = MimeMType_mBasicMType_chosen;
        h.mContType.mMType.u.mBasicMType = (MimeBasicMType)basic;
        h.mContType.mMSubType = s(sub);
    }
    // Appends a parameter with its name; the caller chooses the kind of value and fills it. The
    // header's own presence bit comes from contType, without which the list is not written.
    MimeMPrm* mprm(const char* attr)
    {
        h.mContType.bit_mask |= MimeContType_mMPrmList_present;
        MimeMPrmList_* n = append(mprms, &h.mContType.mMPrmList);
        n->value.mMAttribute = s(attr);
        return &n->value;
    }
    // Sets the type alone. The parameter helpers below add to this header but do not make it
    // present.
    void contDisp(xui32 basic)
    {
        h.bit_mask |= MimePartHeader_mContDisp_present;
        h.mContDisp.mDispType.choice = MimeDispType_mBasicDispType_chosen;
        h.mContDisp.mDispType.u.mBasicDispType = (MimeBasicDispType)basic;
    }
    // Appends a parameter with choice 0, which is no valid kind; the caller must set it.
    MimeDispPrm* dprm()
    {
        h.mContDisp.bit_mask |= MimeContDisp_mDispPrmList_present;
        MimeDispPrmList_* n = append(dprms, &h.mContDisp.mDispPrmList);
        return &n->value;
    }
    // The value bit stays clear, so used alone this makes a parameter that is just a name.
    MimeGenPrm* gen(const char* name)
    {
        MimeDispPrm* p = dprm();
        p->choice = MimeDispPrm_mGenPrm_chosen;
        p->u.mGenPrm.mGenPrmName = s(name);
        return &p->u.mGenPrm;
    }
    // The choice is stored unchecked, which lets the trail tests pass 4. The caller fills the
    // matching union member.
    MimeGenVal* genVal(const char* name, xui16 choice)
    {
        MimeGenPrm* g = gen(name);
        g->bit_mask = MimeGenPrm_mGenPrmValue_present;
        g->mGenPrmValue.choice = choice;
        return &g->mGenPrmValue;
    }
    // Two choices have to be set, the one of the generic value and the one of the host value
    // inside it.
    MimeHostVal* host(const char* name, xui16 choice)
    {
        MimeHostVal* v = &genVal(name, MimeGenVal_mHostVal_chosen)->u.mHostVal;
        v->choice = choice;
        return v;
    }
    // basic is ignored for the other kind, which in turn needs a non-null word, as s builds a
    // string from it.
    void handling(xui16 choice, xui32 basic, const char* other = nullptr)
    {
        MimeDispPrm* p = dprm();
        p->choice = MimeDispPrm_mHandlingPrm_chosen;
        p->u.mHandlingPrm.choice = choice;
        if (choice == MimeHandlingPrm_mOtherHandling_chosen)
            p->u.mHandlingPrm.u.mOtherHandling = s(other);
        else
            p->u.mHandlingPrm.u.mBasicHandling = (MimeBasicHandling)basic;
    }
    // The value may be empty or hold folds, as its length is stored beside the pointer.
    void ext(const char* name, const std::string& value)
    {
        h.bit_mask |= MimePartHeader_mExtHdrList_present;
        MimeExtHdrList_* n = append(exts, &h.mExtHdrList);
        n->value.mHdrName = s(name);
        n->value.mHdrValue.length = (xui16)value.size();
        n->value.mHdrValue.value = b(value);
    }
};

// Lets unique_ptr end a codec handle with the runtime's own close call.
struct GlbDeleter {
    void operator()(ApGlb* g) const { apQelClose(g); }
};

// One handle for many calls. The tests compare the exact trail after each call on the same handle,
// so a call must not add to the trail of the one before.
struct Codec {
    Codec() : g(apQelInit(MimeMsg)) {}
    // The text, or none with ok false; room is exactly the area.
    std::string encode(const MimePartHeader* h, xui16 room, bool* ok, std::string* nulAt = nullptr)
    {
        // The heap block has exactly the size given as room, so a memory checker can notice a
        // write behind it.
        std::unique_ptr<xc8[]> buf(new xc8[room]);
        xc8* p = buf.get();
        xui16 used = 0;
        *ok = apQelEncode(g.get(), MimePartHeader_PDU, const_cast<MimePartHeader*>(h), &p, &used, room) == uTrue;
        // used is compared with room first, so the byte after the text is read only if it lies
        // inside the area.
        if (nulAt != nullptr && *ok)
            *nulAt = used < room && buf[used] == '\0' ? "nul" : "none";
        // Whatever a failed call wrote is not returned; the caller sees an empty string and ok
        // false.
        return *ok ? std::string(buf.get(), used) : std::string();
    }
    std::string trace(const MimePartHeader* h, xui16 room, bool text, bool* ok)
    {
        std::unique_ptr<xc8[]> buf(new xc8[room]);
        *ok = apQelTrace(g.get(), MimePartHeader_PDU, const_cast<MimePartHeader*>(h), buf.get(), room,
                         text ? uTrue : uFalse) == uTrue;
        // The trace call returns no length, so the text is read up to its NUL.
        return *ok ? std::string(buf.get()) : std::string();
    }
    // The failure trail: the reason in brackets, then the names of the rules that were left.
    std::string err() const { return g->mErrMsg; }
    std::unique_ptr<ApGlb, GlbDeleter> g;
};

std::string readData(const std::string& name)
{
    // A file that cannot be opened gives an empty string, which then fails the comparison with the
    // trace.
    std::ifstream f(std::string(ZOVE_TEST_DATA_DIR) + "/data/trace/" + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(MimeMsgTable, RuleZeroAndItsLiteralPool)
{
    // The public handle and the table entry have to be the same object, as the runtime is given
    // the former and finds the rules through the latter.
    ASSERT_EQ(MimeMsg, static_cast<const void*>(&MimeMsg_MimeEntry));
    EXPECT_EQ(MimeMsg_MimeEntry.mGlbKind, apKind_SRC);
    EXPECT_EQ(MimeMsg_MimeEntry.mSrcArr, MimeMsg_MimeSrcArr);
    EXPECT_EQ(MimeMsg_MimeEntry.mCutArr, MimeMsg_MimeCutArr);
    EXPECT_EQ(MimeMsg_MimeEntry.mPDUArray, nullptr);
    const ApGlbSrc& r = MimeMsg_MimeSrcArr[0];
    EXPECT_STREQ(r.mRuleName, "MimePartHeader");
    EXPECT_EQ(r.mIsLCmp, 0);
    EXPECT_EQ(r.mVarType, apSrc_RECORD);
    // The runtime learns the size of the record from the table, so a changed struct needs a
    // matching entry.
    EXPECT_EQ(r.mSize, sizeof(MimePartHeader));

    // rule 0 reaches the decoder
    Codec c;
    apGramTest::Arena arena(4096, 16);
    apGramTest::ExactText in("Content-Type:text/plain\r\n\r\n");
    void* out = nullptr;
    // Shows that the PDU number leads to this rule and that the rule's decoder fills the record.
    EXPECT_TRUE(apQelDecode(c.g.get(), MimePartHeader_PDU, in.get(), in.len(), arena.get(), &out));
    EXPECT_EQ(static_cast<MimePartHeader*>(out)->bit_mask, MimePartHeader_mContType_present);
}

TEST(MimeMsgEncode, WritesTheHeaderLinesInTheirOrder)
{
    struct Case {
        const char*               name;
        std::function<void(Rec&)> fill;
        std::string               text;
    };
    // The rows fill records by hand and compare the full text. The order of the lines is the
    // encoder's, with the extension headers last, and an empty record still gives the closing
    // empty line.
    const Case cases[] = {
        {"nothing", [](Rec&) {}, "\r\n"},
        {"type and length",
         [](Rec& r) {
             r.contType(MimeBasicMType_text, "plain");
             r.h.bit_mask |= MimePartHeader_mContLeng_present;
             r.h.mContLeng = 5;
         },
         "Content-Type:text/plain\r\nContent-Length:5\r\n\r\n"},
        {"every basic type and encoding word",
         [](Rec& r) {
             r.contType(MimeBasicMType_multipart, "mixed");
             r.h.bit_mask |= MimePartHeader_mContEnc_present;
             r.h.mContEnc.choice = MimeContEnc_mBasicEncoding_chosen;
             // Written as quoted-printable, whatever the spelling of the constant.
             r.h.mContEnc.u.mBasicEncoding = MimeBasicEncoding_quoted_printbale;
         },
         "Content-Type:multipart/mixed\r\nContent-Transfer-Encoding:quoted-printable\r\n\r\n"},
        {"other type and encoding",
         [](Rec& r) {
             // Used here for the presence bit and the subtype; the two lines below replace the
             // basic type it stored.
             r.contType(0, "bar");
             r.h.mContType.mMType.choice = MimeMType_mOtherMType_chosen;
             r.h.mContType.mMType.u.mOtherMType = r.s("X-Foo");
             r.h.bit_mask |= MimePartHeader_mContEnc_present;
             r.h.mContEnc.choice = MimeContEnc_mOtherEncoding_chosen;
             r.h.mContEnc.u.mOtherEncoding = r.s("x-Enc");
         },
         "Content-Type:X-Foo/bar\r\nContent-Transfer-Encoding:x-Enc\r\n\r\n"},
        {"token and quoted parameters",
         [](Rec& r) {
             r.contType(MimeBasicMType_application, "sdp");
             MimeMPrm* p = r.mprm("charset");
             p->choice = MimeMPrm_mMValueToken_chosen;
             p->u.mMValueToken = r.s("utf-8");
             p = r.mprm("name");
             p->choice = MimeMPrm_mMValueQStr_chosen;
             // The value already carries its backslash. The encoder puts quotes around the bytes
             // and adds no escapes of its own.
             Rec::qstr(&p->u.mMValueQStr, "a\\\"b c");
         },
         "Content-Type:application/sdp;charset=utf-8;name=\"a\\\"b c\"\r\n\r\n"},
        {"handling and a parameter without value",
         [](Rec& r) {
             r.contDisp(MimeBasicDispType_session);
             r.handling(MimeHandlingPrm_mBasicHandling_chosen, MimeBasicHandling_required);
             // The 0 is a filler, since the word x-h is what gets stored.
             r.handling(MimeHandlingPrm_mOtherHandling_chosen, 0, "x-h");
             r.gen("flag");
         },
         "Content-Disposition:session;handling=required;handling=x-h;flag\r\n\r\n"},
        {"host values",
         [](Rec& r) {
             r.contDisp(MimeBasicDispType_early_session);
             r.host("v4", MimeHostVal_mIpv4_chosen)->u.mIpv4 = r.s("192.0.2.1");
             MimeHostVal* v = r.host("v6", MimeHostVal_mIpv6_chosen);
             v->u.mIpv6.mHexPart = r.s("fe80::1");
             v = r.host("v6t", MimeHostVal_mIpv6_chosen);
             // With this bit the encoder adds a colon and the IPv4 text after the hex part, inside
             // the brackets. The v6 parameter above leaves the bit clear and ends after its hex
             // part.
             v->u.mIpv6.bit_mask = MimeIpv6_mIpv4_present;
             v->u.mIpv6.mHexPart = r.s("::ffff");
             v->u.mIpv6.mIpv4 = r.s("192.0.2.2");
             r.host("name", MimeHostVal_mHostNameVal_chosen)->u.mHostNameVal = r.s("example.com");
             Rec::qstr(&r.genVal("q", MimeGenVal_mQStr_chosen)->u.mQStr, "x y");
             r.genVal("t", MimeGenVal_mToken_chosen)->u.mToken = r.s("abc");
         },
         "Content-Disposition:early-session;v4=192.0.2.1;v6=[fe80::1];v6t=[::ffff:192.0.2.2];name=example.com;"
         "q=\"x y\";t=abc\r\n\r\n"},
        {"other disposition type",
         [](Rec& r) {
             r.contDisp(0);
             r.h.mContDisp.mDispType.choice = MimeDispType_mOtherDispType_chosen;
             r.h.mContDisp.mDispType.u.mOtherDispType = r.s("x-disp");
         },
         "Content-Disposition:x-disp\r\n\r\n"},
        {"description and extension headers with folds",
         [](Rec& r) {
             r.h.bit_mask |= MimePartHeader_mContDesc_present;
             // The s suffix keeps the NUL in the literal: a, CR, LF, blank, b, NUL and c are the 7
             // bytes of the length below. All of them are written, so the encoder goes by the
             // length.
             r.h.mContDesc.mText.value = r.b("a\r\n b\0c"s);
             r.h.mContDesc.mText.length = 7;
             r.ext("X-One", "v1,\r\n\tv2");
             // An empty value is written as the name and the colon. The decoder would refuse such
             // a line, so this text does not survive a round trip.
             r.ext("x-two", "");
         },
         "Content-Description:a\r\n b\0c\r\nX-One:v1,\r\n\tv2\r\nx-two:\r\n\r\n"s},
    };
    Codec c;
    for (const Case& k : cases) {
        // A new record per row, as the helpers add to what is already there.
        Rec r;
        k.fill(r);
        bool ok = false;
        EXPECT_EQ(c.encode(&r.h, 1024, &ok), k.text) << k.name << ": " << c.err();
        EXPECT_TRUE(ok) << k.name;
    }
}

// A piece is written whole or not at all; the NUL lands inside the area.
TEST(MimeMsgEncode, AreasOfTheExactSize)
{
    Codec c;
    Rec r;
    r.contType(MimeBasicMType_text, "plain");
    const std::string text = "Content-Type:text/plain\r\n\r\n";
    bool ok = false;
    std::string nul;
    // The text has 27 bytes, so 28 is the smallest area that works: the NUL takes the last byte.
    EXPECT_EQ(c.encode(&r.h, (xui16)(text.size() + 1), &ok, &nul), text);
    EXPECT_EQ(nul, "nul");
    c.encode(&r.h, (xui16)text.size(), &ok);
    EXPECT_FALSE(ok);
    // With 27 bytes the text fits and just the NUL does not. That is found after the rules are
    // done, so the trail names none of them.
    EXPECT_EQ(c.err(), "[Enc Space too small] ");
    EXPECT_EQ(c.g->mErrNo, apErr_NOSPACE);
    c.encode(&r.h, (xui16)(text.size() - 1), &ok);
    EXPECT_FALSE(ok);
    // One byte less and the text itself does not fit. The failure now happens inside a rule, and
    // the trail names it.
    EXPECT_EQ(c.err(), "[Buffer Space too small] PartHeader ");

    // ten digits of room before the number, whatever it is
    Rec l;
    l.h.bit_mask = MimePartHeader_mContLeng_present;
    l.h.mContLeng = 5;
    // The name and colon take 15 bytes. With 24 the number 5 is refused although its text would
    // fit; with 25 the ten bytes of room are there and it is written.
    const size_t atNumber = strlen("Content-Length:");
    c.encode(&l.h, (xui16)(atNumber + 9), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(c.err(), "[Buffer Space too small] PartHeader ");
    EXPECT_EQ(c.encode(&l.h, (xui16)(atNumber + 10), &ok), "Content-Length:5\r\n\r\n");
    l.h.mContLeng = 4294967295u;
    // The largest 32-bit value needs all of the ten digits.
    EXPECT_EQ(c.encode(&l.h, 64, &ok), "Content-Length:4294967295\r\n\r\n");
}

// The failure trails of encoder and printer, innermost rule first.
TEST(MimeMsgTrail, ChoicesAndMissingLists)
{
    struct Case {
        std::function<void(Rec&)> fill;
        // The reason comes first, then each rule adds its name on the way out, so the outermost
        // rule, PartHeader, stands last.
        const char*               trail;
        xui16                     errNo;
    };
    // Two kinds of broken records. A choice or enum value the rule does not know gives error 5; a
    // presence bit whose list pointer is null gives 1. The helpers are used where they can build
    // the record, and the field is spoiled afterwards.
    const Case cases[] = {
        {[](Rec& r) { r.contType(7, "x"); }, "[MType choice] MType ContType PartHeader ", 5},
        {[](Rec& r) {
             r.contType(0, "x");
             r.h.mContType.mMType.choice = 3;
         },
         "[MType choice] MType ContType PartHeader ", 5},
        {[](Rec& r) { r.h.bit_mask = MimePartHeader_mExtHdrList_present; }, "[extHdrList NULL] ExtHdrList PartHeader ",
         1},
        {[](Rec& r) {
             r.contType(0, "x");
             r.h.mContType.bit_mask = MimeContType_mMPrmList_present;
         },
         "[mPrmList NULL] MPrmList ContType PartHeader ", 1},
        {[](Rec& r) {
             r.contType(0, "x");
             r.mprm("a")->choice = 3;
         },
         "[MPrm choice] MPrm MPrmList ContType PartHeader ", 5},
        {[](Rec& r) {
             r.h.bit_mask = MimePartHeader_mContEnc_present;
             r.h.mContEnc.choice = MimeContEnc_mBasicEncoding_chosen;
             r.h.mContEnc.u.mBasicEncoding = (MimeBasicEncoding)5;
         },
         "[ContEnc choice] ContEnc PartHeader ", 5},
        {[](Rec& r) {
             r.contDisp(0);
             r.h.mContDisp.mDispType.choice = 3;
         },
         "[DispType choice] DispType ContDisp PartHeader ", 5},
        {[](Rec& r) {
             r.contDisp(0);
             r.h.mContDisp.bit_mask = MimeContDisp_mDispPrmList_present;
         },
         "[dispPrmList NULL] DispPrmList ContDisp PartHeader ", 1},
        {[](Rec& r) {
             r.contDisp(0);
             r.dprm()->choice = 3;
         },
         "[DispPrm choice] DispPrm DispPrmList ContDisp PartHeader ", 5},
        {[](Rec& r) {
             r.contDisp(0);
             r.handling(MimeHandlingPrm_mBasicHandling_chosen, 2);
         },
         "[HandlingPrm choice] HandlingPrm DispPrm DispPrmList ContDisp PartHeader ", 5},
        {[](Rec& r) {
             r.contDisp(0);
             // The deepest trail of the table: the failure sits in HostVal, and seven more rules
             // are left on the way out.
             r.host("h", 4);
         },
         "[HostVal choice] HostVal GenVal GenPrm DispPrm DispPrmList ContDisp PartHeader ", 5},
        {[](Rec& r) {
             r.contDisp(0);
             r.genVal("v", 4);
         },
         "[GenVal choice] GenVal GenPrm DispPrm DispPrmList ContDisp PartHeader ", 5},
    };
    Codec c;
    for (const Case& k : cases) {
        Rec r;
        k.fill(r);
        // Starts true, so the false below must come from the call.
        bool ok = true;
        // Room for far more than these records need, so the trail cannot come from lack of space.
        c.encode(&r.h, 1024, &ok);
        EXPECT_FALSE(ok) << k.trail;
        EXPECT_EQ(c.err(), k.trail);
        EXPECT_EQ(c.g->mErrNo, k.errNo) << k.trail;
        // The printer walks the same record by rules of its own and has to stop at the same place
        // with the same trail and number.
        c.trace(&r.h, 4096, true, &ok);
        EXPECT_FALSE(ok) << k.trail;
        EXPECT_EQ(c.err(), k.trail);
        EXPECT_EQ(c.g->mErrNo, k.errNo) << k.trail;
    }
}

// Space failures name the rules left, innermost first.
TEST(MimeMsgTrail, SpaceFailuresInsideRules)
{
    Codec c;
    Rec r;
    r.contDisp(MimeBasicDispType_render);
    MimeHostVal* v = r.host("v6", MimeHostVal_mIpv6_chosen);
    // The mask of this address is 0 from the zeroed node, so no IPv4 part is expected.
    v->u.mIpv6.mHexPart = r.s("fe80::1");
    bool ok = true;
    // "Content-Disposition:render;v6=[" fits, the hex part does not
    c.encode(&r.h, (xui16)strlen("Content-Disposition:render;v6=[fe80"), &ok);
    EXPECT_FALSE(ok);
    // All eight rules between the hex part and the header block are named.
    EXPECT_EQ(c.err(),
              "[Buffer Space too small] Ipv6 HostVal GenVal GenPrm DispPrm DispPrmList ContDisp PartHeader ");
    Rec e;
    e.ext("X-A", "1");
    // Four bytes hold X-A and the colon at most, so the header cannot be finished and its rule
    // fails.
    c.encode(&e.h, 4, &ok);
    EXPECT_EQ(c.err(), "[Buffer Space too small] ExtHdr ExtHdrList PartHeader ");
}

// A trail that would outgrow mErrMsg is cut inside it.
TEST(MimeMsgTrail, LongTrailIsCut)
{
    // Calls the encoder rule directly, because the test has to prepare the error text itself
    // before the rule runs.
    apGramTest::InnerState s(&MimeMsg_MimeEntry, 4096, 16);
    s.beginOut(8, 8);
    // Filled with x and without a NUL, so the terminator checked below must have been written by
    // the failing rule.
    memset(s.g->mErrMsg, 'x', AP_ERRMSG_LEN);
    // New trail text goes to mErrPtr. Moving it leaves 20 bytes, less than the first message
    // needs.
    s.g->mErrPtr = s.g->mErrMsg + AP_ERRMSG_LEN - 20;
    Rec r;
    r.contDisp(0);
    // The invalid choice is not reached: the output area is too small for the header name, so the
    // space error comes first.
    r.host("h", 4);
    EXPECT_EQ(mimeMsg::_xeMimeMsg_MimePartHeader(s.g, &r.h), 1);
    EXPECT_EQ(s.g->mErrMsg[AP_ERRMSG_LEN - 1], '\0');
    // 20 bytes are 19 characters and the NUL, which cuts the message after the s of small.
    EXPECT_EQ(std::string(s.g->mErrMsg + AP_ERRMSG_LEN - 20), "[Buffer Space too s");
}

// A record with every header and many of the value kinds. The two trace files hold the printed
// form of exactly this record, so a change here needs new files as well.
Rec fullRecord()
{
    Rec r;
    r.contType(MimeBasicMType_application, "sdp");
    MimeMPrm* p = r.mprm("charset");
    p->choice = MimeMPrm_mMValueToken_chosen;
    p->u.mMValueToken = r.s("utf-8");
    p = r.mprm("name");
    p->choice = MimeMPrm_mMValueQStr_chosen;
    Rec::qstr(&p->u.mMValueQStr, "AB");
    r.h.bit_mask |= MimePartHeader_mContEnc_present;
    r.h.mContEnc.choice = MimeContEnc_mBasicEncoding_chosen;
    r.h.mContEnc.u.mBasicEncoding = MimeBasicEncoding_quoted_printbale;
    r.h.bit_mask |= MimePartHeader_mContDesc_present;
    r.h.mContDesc.mText.value = r.b("AB");
    r.h.mContDesc.mText.length = 2;
    r.contDisp(MimeBasicDispType_early_session);
    r.handling(MimeHandlingPrm_mBasicHandling_chosen, MimeBasicHandling_optional);
    r.handling(MimeHandlingPrm_mOtherHandling_chosen, 0, "x-h");
    r.gen("flag");
    r.host("v4", MimeHostVal_mIpv4_chosen)->u.mIpv4 = r.s("192.0.2.1");
    MimeHostVal* v = r.host("v6", MimeHostVal_mIpv6_chosen);
    v->u.mIpv6.bit_mask = MimeIpv6_mIpv4_present;
    v->u.mIpv6.mHexPart = r.s("::ffff");
    v->u.mIpv6.mIpv4 = r.s("192.0.2.2");
    r.host("host", MimeHostVal_mHostNameVal_chosen)->u.mHostNameVal = r.s("example.com");
    Rec::qstr(&r.genVal("q", MimeGenVal_mQStr_chosen)->u.mQStr, "x y");
    r.genVal("t", MimeGenVal_mToken_chosen)->u.mToken = r.s("abc");
    r.h.bit_mask |= MimePartHeader_mContLeng_present;
    // Above 2147483647, so a printer that took the length as signed would show a negative number.
    r.h.mContLeng = 4000000000u;
    r.ext("X-One", "v1");
    r.ext("X-Two", "A\r\n B");
    // The pointers in h lead into the deques. Returning or moving the record keeps their elements
    // in place, but a copy would still point into the record it was made from.
    return r;
}

TEST(MimeMsgTrace, FullRecordInTextAndHex)
{
    Codec c;
    Rec r = fullRecord();
    bool ok = false;
    // Text and hex are compared with stored files, so any change in layout, indent or field names
    // shows up here.
    EXPECT_EQ(c.trace(&r.h, 4096, true, &ok), readData("full_text.txt"));
    EXPECT_TRUE(ok) << c.err();
    EXPECT_EQ(c.trace(&r.h, 4096, false, &ok), readData("full_hex.txt"));
    EXPECT_TRUE(ok) << c.err();

    Rec empty;
    EXPECT_EQ(c.trace(&empty.h, 64, true, &ok), "value PartHeader ::\n{\n}\n");
    // "}", LF and the NUL need three bytes
    c.trace(&empty.h, (xui16)strlen("value PartHeader ::\n{\n}\n"), true, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(c.err(), "[Trace Space too small] ");
    EXPECT_EQ(c.g->mErrNo, apErr_NOSPACE);
    c.trace(&r.h, 200, true, &ok);
    EXPECT_FALSE(ok);
    // Only the start of the trail is checked, since the rule in which 200 bytes run out depends on
    // the layout.
    EXPECT_EQ(c.err().rfind("[Trace Space too small] ", 0), 0u) << c.err();
}

// Encoding and tracing take nothing from the heap.
TEST(MimeMsgAlloc, EncodeAndTraceAllocateNothing)
{
    Codec c;
    Rec r = fullRecord();
    // The buffers, the codec and the record are made before the counter is read, so their own
    // allocations do not count.
    std::vector<xc8> out(2048), trc(4096);
    long before = uTestAllocs();
    // The counter is read before the first round, so an allocation made just once, on first use,
    // would be noticed too.
    for (int i = 0; i < 50; ++i) {
        // Set again in every round, because the encoder gets the address of this pointer and could
        // change it.
        xc8* p = out.data();
        xui16 used = 0;
        ASSERT_TRUE(apQelEncode(c.g.get(), MimePartHeader_PDU, &r.h, &p, &used, (xui16)out.size()));
        ASSERT_TRUE(apQelTrace(c.g.get(), MimePartHeader_PDU, &r.h, trc.data(), (xui16)trc.size(), uFalse));
        ASSERT_TRUE(apQelTrace(c.g.get(), MimePartHeader_PDU, &r.h, trc.data(), (xui16)trc.size(), uTrue));
    }
    EXPECT_EQ(uTestAllocs() - before, 0);
}

}  // namespace
