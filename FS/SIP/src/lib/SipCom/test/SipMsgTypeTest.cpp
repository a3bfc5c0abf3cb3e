// Message type, method, class and status code with their cache, and the
// request line read and set as text.
#include "SipMsgOpsTestUtil.h"

namespace {

using opst::OpsTest;

// The tail fixes the CSeq method at OPTIONS whatever start line is put before it. It is made of
// string literals alone, so it joins a literal start line at compile time, and that line must
// bring its own CRLF.
#define SIP_TAIL                                                                                           \
    "Via: SIP/2.0/UDP p1.example;branch=z9hG4bK1\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\n" \
    "Call-ID: t@h\r\nCSeq: 7 OPTIONS\r\nContent-Length: 0\r\n\r\n"

struct Type {
    SipRtn    rtn;
    SipMethod method;
    SipRspCls cls;
    xui16     code;
};

Type typeOf(SipMsgId id)
{
    // The outputs start at values that no check below expects. A failed or partial query then
    // can't pass as class none or as code 0, which are the right answers for a request.
    Type t{sipRtn_OK, (SipMethod)-1, (SipRspCls)-1, 0xFFFF};
    t.rtn = sipMsgGetType(id, &t.method, &t.cls, &t.code);
    return t;
}

class SipMsgTypeQuery : public OpsTest {};

TEST_F(SipMsgTypeQuery, ResponsesAndRequests)
{
    SipMsgId rsp = decodeFile("404.sip");
    Type     t = typeOf(rsp);
    EXPECT_EQ(t.rtn, sipRtn_OK);
    EXPECT_EQ(t.method, sipMethod_OPTIONS);
    EXPECT_EQ(t.cls, sipRspCls_4xx);
    EXPECT_EQ(t.code, 404);
    // From the cache: nothing is decoded.
    {
        // The capture opens after the first query has filled the cache, so the missing trace and
        // mGetValue lines speak for the second query alone. The positive check on sipMsgGetType
        // shows that the capture was really recording.
        ULogCapture log("type", ULogCapture::kAllLevels, opst::kAllMod);
        t = typeOf(rsp);
        EXPECT_EQ(t.method, sipMethod_OPTIONS);
        EXPECT_EQ(t.code, 404);
        EXPECT_FALSE(log.has("###Trace"));
        EXPECT_FALSE(log.has("mGetValue"));
        EXPECT_TRUE(log.has("sipMsgGetType : msgID(" + std::to_string(rsp) + ") sipMethod_OPTIONS"));
    }
    SipMsgType mt;
    EXPECT_EQ(sipMsgGetMsgType(rsp, &mt), sipRtn_OK);
    EXPECT_EQ(mt, sipMsgType_Response);
    // Outputs may be left out.
    EXPECT_EQ(sipMsgGetType(rsp, nullptr, nullptr, nullptr), sipRtn_OK);

    // Code 700 lies above the 6xx range. The query still succeeds and hands out the code with
    // class none, whereas sipMsgUtilRspCode2RspCls refuses the same 700 with sipRtn_BadArg.
    SipMsgId odd = decodeText("SIP/2.0 700 Beyond\r\n" SIP_TAIL);
    t = typeOf(odd);
    EXPECT_EQ(t.rtn, sipRtn_OK);
    EXPECT_EQ(t.cls, sipRspCls_none);
    EXPECT_EQ(t.code, 700);

    SipMsgId req = decodeFile("params.sip");
    t = typeOf(req);
    EXPECT_EQ(t.method, sipMethod_INVITE);
    EXPECT_EQ(t.cls, sipRspCls_none);
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(sipMsgGetMsgType(req, &mt), sipRtn_OK);
    EXPECT_EQ(mt, sipMsgType_Request);

    EXPECT_EQ(typeOf(req + 100).rtn, sipRtn_BadArg);
    EXPECT_EQ(sipMsgGetMsgType(req + 100, &mt), sipRtn_BadArg);
    // A null output gives different codes by layer: sipRtn_InvalParam from the public call,
    // sipRtn_BadArg from the factory method. The factory method answers sipRtn_InvalParam for id
    // 0.
    EXPECT_EQ(sipMsgGetMsgType(req, nullptr), sipRtn_InvalParam);
    EXPECT_EQ(f->mGetMsgType(0, &mt), sipRtn_InvalParam);
    EXPECT_EQ(f->mGetMsgType(req, nullptr), sipRtn_BadArg);
}

TEST_F(SipMsgTypeQuery, TypeOnlyCacheComesFromTheStartLine)
{
    SipMsgId id = decodeText("SIP/2.0 180 Ringing\r\n" SIP_TAIL);
    SipMsgType mt;
    ASSERT_EQ(sipMsgGetMsgType(id, &mt), sipRtn_OK);
    EXPECT_EQ(mt, sipMsgType_Response);
    // Both bits are masked in but the type bit alone is expected, so asking for the message type
    // must not mark the method as cached.
    EXPECT_EQ(msgOf(id)->mGetTypeCache & (SIP_MSG_CACHE_MSGTYPE | SIP_MSG_CACHE_METHOD), SIP_MSG_CACHE_MSGTYPE);
    // An undecodable start line: 16, nothing cached.
    SipMsgHdrValue bad{const_cast<xc8*>("SIP/2.0 18 Ringing"), 18};
    // The status code has two digits, yet the raw change stores the text without decoding it, so
    // the error comes up at the next query. The change must also drop the type cached above, or
    // that query would still answer Response.
    ASSERT_EQ(sipMsgChgHdrValue(id, const_cast<xc8*>("StartLine"), bad, 0), sipRtn_OK);
    EXPECT_EQ(sipMsgGetMsgType(id, &mt), sipRtn_DecodeErr);
    EXPECT_EQ(msgOf(id)->mGetTypeCache & SIP_MSG_CACHE_MSGTYPE, 0u);
}

TEST_F(SipMsgTypeQuery, ChangesOfTheStartLineOrCSeqAreSeen)
{
    SipMsgId id = decodeFile("404.sip");
    ASSERT_EQ(typeOf(id).method, sipMethod_OPTIONS);

    SipMsgHdrValue cseq{const_cast<xc8*>("8 INVITE"), 8};
    // The message is a response, whose start line names no method, so the query has to follow the
    // CSeq. Lengths such as the 8 of "8 INVITE" count the bytes without a terminator.
    ASSERT_EQ(sipMsgChgHdrValue(id, const_cast<xc8*>("CSeq"), cseq, 0), sipRtn_OK);
    EXPECT_EQ(typeOf(id).method, sipMethod_INVITE);

    SipCSeqValue v{};
    ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_CSeq, &v, sizeof(v), 0), sipRtn_OK);
    v.mMethod = sipMethod_BYE;
    // The typed path must drop the cached INVITE just as the raw change dropped OPTIONS.
    ASSERT_EQ(sipMsgChgValue(id, sipMsgPDU_CSeq, &v, sizeof(v), 0), sipRtn_OK);
    EXPECT_EQ(typeOf(id).method, sipMethod_BYE);

    SipMsgHdrValue sl{const_cast<xc8*>("SIP/2.0 503 Busy"), 16};
    ASSERT_EQ(sipMsgChgHdrValue(id, const_cast<xc8*>("StartLine"), sl, 0), sipRtn_OK);
    Type t = typeOf(id);
    EXPECT_EQ(t.cls, sipRspCls_5xx);
    EXPECT_EQ(t.code, 503);

    // A CSeq the record cannot read fails the query and caches nothing.
    SipMsgHdrValue badSeq{const_cast<xc8*>("x INVITE"), 8};
    ASSERT_EQ(sipMsgChgHdrValue(id, const_cast<xc8*>("CSeq"), badSeq, 0), sipRtn_OK);
    EXPECT_EQ(typeOf(id).rtn, sipRtn_DecodeErr);
    // The method bit was set by the earlier BYE query. It must be gone after the failure, or a
    // later query could return BYE for a CSeq that can't be read.
    EXPECT_EQ(msgOf(id)->mGetTypeCache & SIP_MSG_CACHE_METHOD, 0u);
}

TEST_F(SipMsgTypeQuery, ResponseCodeToClass)
{
    struct Case {
        xui16     code;
        SipRtn    rtn;
        SipRspCls cls;
    } cases[] = {
        {99, sipRtn_BadArg, (SipRspCls)42}, {100, sipRtn_OK, sipRspCls_1xx}, {199, sipRtn_OK, sipRspCls_1xx},
        {200, sipRtn_OK, sipRspCls_2xx},    {486, sipRtn_OK, sipRspCls_4xx}, {699, sipRtn_OK, sipRspCls_6xx},
        {700, sipRtn_BadArg, (SipRspCls)42}, {0, sipRtn_BadArg, (SipRspCls)42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The value 42 is no class the table expects from a success. The refused codes 0, 99 and
        // 700 expect it back, so a failed conversion must leave the output alone. The accepted
        // range is 100 to 699, both ends included.
        SipRspCls cls = (SipRspCls)42;
        EXPECT_EQ(sipMsgUtilRspCode2RspCls(c.code, &cls), c.rtn);
        EXPECT_EQ(cls, c.cls);
    }
    EXPECT_EQ(sipMsgUtilRspCode2RspCls(200, nullptr), sipRtn_InvalParam);
}

TEST_F(SipMsgTypeQuery, ReadsTheRequestLine)
{
    SipMsgId    id = decodeText("REGISTER sip:registrar.example;x=1 SIP/2.0\r\n" SIP_TAIL);
    const char* uri = "sip:registrar.example;x=1";
    xui32       len = (xui32)strlen(uri);
    std::vector<xc8> buf(len + 8, '#');
    SipMethod   m = (SipMethod)0;
    xui32       used = 0;
    // The URI has 25 characters, so a size of 25 leaves no room for the terminator and is refused,
    // while 26 is enough. The filler at index 26 must survive, which shows that nothing is written
    // behind the terminator.
    EXPECT_EQ(sipMsgGetReqLine(id, &m, buf.data(), len, &used), sipRtn_BadArg);
    ASSERT_EQ(sipMsgGetReqLine(id, &m, buf.data(), len + 1, &used), sipRtn_OK);
    EXPECT_EQ(m, sipMethod_REGISTER);
    EXPECT_STREQ(buf.data(), uri);
    EXPECT_EQ(used, len);
    EXPECT_EQ(buf[len + 1], '#');
    EXPECT_EQ(sipMsgGetReqLine(id, &m, buf.data(), len + 1, nullptr), sipRtn_OK);

    SipMsgId rsp = decodeFile("404.sip");
    EXPECT_EQ(sipMsgGetReqLine(rsp, &m, buf.data(), (xui32)buf.size(), &used), sipRtn_BadArg);
    // A null pointer or a size of 0 gives sipRtn_InvalParam, unlike a size that is merely too
    // small, which gave sipRtn_BadArg above.
    EXPECT_EQ(sipMsgGetReqLine(id, nullptr, buf.data(), 10, &used), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgGetReqLine(id, &m, nullptr, 10, &used), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgGetReqLine(id, &m, buf.data(), 0, &used), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgGetReqLine(id + 100, &m, buf.data(), 10, &used), sipRtn_BadArg);
}

// Received tokens longer than the split allows are refused, not copied.
TEST_F(SipMsgTypeQuery, OverlongTokensOfAReceivedRequestLine)
{
    std::string user(120, 'u');
    std::string uri = "sip:" + user + "@" + std::string(40, 'h') + ";x=";
    // The parts so far make 4 + 120 + 1 + 40 + 3 = 168 characters, and 32 letters fill the URI up
    // to 200.
    uri += std::string(200 - uri.size(), 'p');
    ASSERT_EQ(uri.size(), 200u);
    std::string method(40, 'M');
    struct Case {
        std::string line;
        SipRtn      rtn;
    } cases[] = {
        {"INVITE " + uri + " SIP/2.0", sipRtn_BadArg},
        {method + " sip:h SIP/2.0", sipRtn_InternalErr},
        {"INVITE sip:h SIP/2.0" + std::string(30, 'x'), sipRtn_InternalErr},
        {"INVITE sip:h", sipRtn_InternalErr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 40));
        SipMsgId         id = decodeText(c.line + "\r\n" SIP_TAIL);
        // The buffer has room for the 200 characters and more, so the refusal of the long URI
        // can't come from the caller's size.
        std::vector<xc8> buf(1024);
        SipMethod        m;
        xui32            used = 0;
        EXPECT_EQ(sipMsgGetReqLine(id, &m, buf.data(), (xui32)buf.size(), &used), c.rtn);
    }
}

TEST_F(SipMsgTypeQuery, SetsTheRequestLine)
{
    SipMsgId id = 0;
    ASSERT_EQ(sipMsgCreate(&id), sipRtn_OK);
    keep(id);
    xc8 uri[] = "sip:bob@b.example";
    // The created message has no start line, so this call has to add one. The decoded OPTIONS
    // request below takes the other way, where an existing line is replaced.
    ASSERT_EQ(sipMsgSetReqLine(id, sipMethod_INVITE, uri), sipRtn_OK);
    EXPECT_EQ(opst::raw(id, "StartLine"), "INVITE sip:bob@b.example SIP/2.0");

    // A request changes in place; the type follows.
    SipMsgId req = decodeText("OPTIONS sip:x@h SIP/2.0\r\n" SIP_TAIL);
    ASSERT_EQ(typeOf(req).method, sipMethod_OPTIONS);
    ASSERT_EQ(sipMsgSetReqLine(req, sipMethod_ACK, uri), sipRtn_OK);
    EXPECT_EQ(opst::raw(req, "StartLine"), "ACK sip:bob@b.example SIP/2.0");
    // The OPTIONS query before the change filled the cache, so reading ACK here shows that setting
    // the line also renews the method.
    EXPECT_EQ(typeOf(req).method, sipMethod_ACK);
    xc8       back[64];
    SipMethod m;
    ASSERT_EQ(sipMsgGetReqLine(req, &m, back, sizeof(back), nullptr), sipRtn_OK);
    EXPECT_STREQ(back, uri);

    SipMsgId rsp = decodeFile("404.sip");
    EXPECT_EQ(sipMsgSetReqLine(rsp, sipMethod_INVITE, uri), sipRtn_BadArg);
    EXPECT_EQ(opst::raw(rsp, "StartLine"), "SIP/2.0 404 Not Found");

    // A Request-URI is set whole, past the 128 characters it is read in,
    // up to what the store's header text holds with the line.
    std::string longUri = "sip:" + std::string(1000, 'a') + "@h;gr=urn:uuid:1;ob";
    std::string tooLong = "sip:" + std::string(SIP_MSG_ENC_BUFF_LEN, 'a');
    // This URI is four characters longer than SIP_MSG_ENC_BUFF_LEN, so it can't fit even without
    // method and version. The 1023-character URI set next must still go in, so the refusal leaves
    // the message usable.
    EXPECT_EQ(sipMsgSetReqLine(req, sipMethod_INVITE, tooLong.data()), sipRtn_BadArg);
    EXPECT_EQ(sipMsgSetReqLine(req, sipMethod_INVITE, longUri.data()), sipRtn_OK);
    EXPECT_EQ(opst::raw(req, "StartLine"), "INVITE " + longUri + " SIP/2.0");
    // The URI is one that was accepted before, so these two refusals are about the method value
    // alone.
    EXPECT_EQ(sipMsgSetReqLine(req, (SipMethod)0, uri), sipRtn_BadArg);
    EXPECT_EQ(sipMsgSetReqLine(req, sipMethod_EXTENSION, uri), sipRtn_BadArg);
    EXPECT_EQ(sipMsgSetReqLine(req, sipMethod_INVITE, nullptr), sipRtn_InvalParam);
}

// An appended parameter reaches the next typed read of its header.
TEST_F(SipMsgTypeQuery, AppendedParameterIsReadBack)
{
    SipToValue to{};
    xc8        name[] = "tag";
    xc8        val[] = "appended";
    SipMsgId req = decodeFile("params.sip");
    ASSERT_EQ(sipMsgGetValue(req, sipMsgPDU_To, &to, sizeof(to), 0), sipRtn_OK);
    EXPECT_EQ(to.bit_mask & SipFromTo_tag_present, 0);
    // The read above may have left a kept To without a tag. The append has to invalidate it, or
    // the next read would still report no tag. The 8 is the length of "appended".
    ASSERT_EQ(sipMsgSetExtParm(req, sipMsgPDU_To, name, val, 8, 0, uFalse), sipRtn_OK);
    ASSERT_EQ(sipMsgGetValue(req, sipMsgPDU_To, &to, sizeof(to), 0), sipRtn_OK);
    EXPECT_NE(to.bit_mask & SipFromTo_tag_present, 0);
    EXPECT_STREQ(to.mTag, "appended");
}

} // namespace
