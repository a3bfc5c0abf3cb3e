// The request-driven library frame on the test and trace libraries: local
// ids, requests in and responses out.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "AlTestUtil.h"
#include "CFS/OAMA/Al/Al/AlLib.h"
#include "CFS/OAMA/Al/Al/AlMsg.h"

namespace {

// Stands in for the distributor: records requests and outgoing messages.
struct App {
    std::vector<OalReq>            reqs;
    std::vector<std::vector<xuc8>> sent;
    std::vector<OalPriLvl>         pri;
    // How many of the next sends are to be refused; each refusal counts it down.
    int                            failSends = 0;

    static OaRtn sCb(OalLib lib, AlNtfy ntfy, AlNtfyParm* p, AlUserPtr user)
    {
        App* a = static_cast<App*>(user);
        (void)lib;
        if (ntfy == alNtfyReqRpt) {
            // Keeps a copy of the request record, so the tests can look at it after later requests
            // have arrived.
            a->reqs.push_back(*p->mReqRpt);
            return oaRtnSuccess;
        }
        // Whatever is not a request report is read as an outgoing message, the other kind these
        // libraries produce here.
        const xuc8* m = reinterpret_cast<const xuc8*>(p->mSndMgMsg.mMsg);
        // 24 header bytes plus the body size stated in the header. The message is recorded before
        // a failure is played, so a refused send also appears in sent.
        a->sent.emplace_back(m, m + 24 + p->mSndMgMsg.mMsg->mHeader.mBodySize);
        a->pri.push_back(p->mSndMgMsg.mPriLvl);
        if (a->failSends > 0) {
            a->failSends--;
            return oaRtnFail;
        }
        return oaRtnSuccess;
    }
};

// Offsets count from the start of the message, so 24 is the first body word. memcpy avoids an
// unaligned read.
xui32 word(const std::vector<xuc8>& b, size_t off)
{
    xui32 v;
    memcpy(&v, b.data() + off, 4);
    return v;
}

class AlLib : public ::testing::Test {
protected:
    App                       app;
    // Both libraries build their outgoing messages in this one buffer, while requests arrive in a
    // separate one.
    std::unique_ptr<OaMsgFmt> com{new OaMsgFmt()};
    std::unique_ptr<OaMsgFmt> in{new OaMsgFmt()};
    int                       worldStandIn = 0; // the libraries keep the world and never use it
    BkWorld*                  world = reinterpret_cast<BkWorld*>(&worldStandIn);
    AlDmId                    from{};
    AlTst*                    tst = nullptr;
    AlTrc*                    trc = nullptr;

    void SetUp() override
    {
        ASSERT_EQ(alTstInit(world, App::sCb, &app, com.get(), &tst), oaRtnSuccess);
        ASSERT_EQ(alTrcInit(world, App::sCb, &app, com.get(), &trc), oaRtnSuccess);
    }
    void TearDown() override
    {
        EXPECT_EQ(alTstTerm(tst), oaRtnSuccess);
        EXPECT_EQ(alTrcTerm(trc), oaRtnSuccess);
    }
    // A request message carrying one field of info bytes.
    OaMsgFmt* request(xui32 reqId, const void* info, xui32 infoLen, xui32 reserved = 0)
    {
        // Clears just the bytes in use: 24 of header, 24 of request head, the 4 byte length word
        // and the info.
        memset(in.get(), 0, 24 + 24 + 4 + infoLen);
        in->mHeader.mType = oaMsgTypeRequest;
        in->mBody.mAmReq.mId = reqId;
        in->mBody.mAmReq.mReserved = reserved;
        // Counts the length word too. A test request record of 232 bytes gives 236 here and a body
        // size of 260.
        in->mBody.mAmReq.mRptFmt.mLen = 4 + infoLen;
        memcpy(in->mBody.mBuff + 24, &infoLen, 4);
        memcpy(in->mBody.mBuff + 28, info, infoLen);
        in->mHeader.mBodySize = 24 + 4 + infoLen;
        return in.get();
    }
    OaMsgFmt* testRequest(xui32 reqId)
    {
        OalTestReqInfo t{};
        t.mTestChoice = OalTestChoice_Entity;
        strcpy(t.u.mEntity.mIpAddr, "192.0.2.1");
        return request(reqId, &t, sizeof(t));
    }
    OaRtn answer(xui32 localId, Boolean last, xui32 reserved = 0)
    {
        OalRes r{};
        r.mId = localId;
        r.mReserved = reserved;
        r.mIsLast = last;
        // The requests ask for an entity test while the answers are call results; the library does
        // not compare the two choices.
        r.u.mTestResInfo.mTestChoice = OalTestChoice_Call;
        r.u.mTestResInfo.u.mCall.mCallState = OalCallState_Answer;
        return alTstReport(tst, &r, oalPriLvlLow);
    }
};

TEST_F(AlLib, LocalIds)
{
    // Ids are handed out upwards from 0, and with 21 of them held the list has room for 25.
    for (xui32 i = 0; i < 21; i++)
        ASSERT_EQ(alTstRecvMsg(tst, &from, testRequest(1000 + i)), oaRtnSuccess);
    ASSERT_EQ(app.reqs.size(), 21u);
    for (xui32 i = 0; i < 21; i++)
        EXPECT_EQ(app.reqs[i].mId, i);
    EXPECT_EQ(tst->mIdList->mMaxEleNum, 25u);
    EXPECT_STREQ(app.reqs[0].u.mTestReqInfo.u.mEntity.mIpAddr, "192.0.2.1");

    // The lowest freed id comes back first.
    ASSERT_EQ(answer(7, uTrue), oaRtnSuccess);
    // 7 is released before 3, yet 3 is handed out first, so the order of release does not matter.
    ASSERT_EQ(answer(3, uTrue), oaRtnSuccess);
    ASSERT_EQ(alTstRecvMsg(tst, &from, testRequest(5000)), oaRtnSuccess);
    EXPECT_EQ(app.reqs.back().mId, 3u);
    ASSERT_EQ(alTstRecvMsg(tst, &from, testRequest(5000)), oaRtnSuccess);
    EXPECT_EQ(app.reqs.back().mId, 7u); // same collector id, another local id

    // Responses carry the collector's id; only the last frees the local id.
    ASSERT_EQ(answer(3, uFalse, 0xBEEF), oaRtnSuccess);
    ASSERT_EQ(answer(3, uFalse), oaRtnSuccess);
    EXPECT_EQ(word(app.sent.back(), 24), 5000u);
    // The first of the two answers carried the reserved value, which travels in the second body
    // word.
    EXPECT_EQ(word(app.sent[app.sent.size() - 2], 28), 0xBEEFu);
    // The last answer gives up its id even when the send fails, so the same answer tried again is
    // refused as unknown.
    app.failSends = 1;
    EXPECT_EQ(answer(3, uTrue), oaRtnFail);
    size_t sent = app.sent.size();
    // A marker in the shared outgoing buffer: the refused answers must return before they write to
    // it.
    memset(com.get(), 0xEE, 128);
    altest::LogCapture log(LOG_DEB2);
    EXPECT_EQ(answer(3, uTrue), oaRtnInvalidParm);
    EXPECT_EQ(answer(999, uTrue), oaRtnInvalidParm);
    EXPECT_TRUE(log.has("invalid id(3)"));
    EXPECT_EQ(app.sent.size(), sent);
    EXPECT_EQ(com->mBody.mBuff[0], 0xEE);
}

TEST_F(AlLib, RefusedRequestsTakeNoId)
{
    altest::LogCapture log(LOG_DEB2 | LOG_MIN);
    OaMsgFmt*          m = testRequest(1);
    m->mHeader.mType = oaMsgTypeResponse;
    EXPECT_EQ(alTstRecvMsg(tst, &from, m), oaRtnInvalidParm);
    EXPECT_TRUE(log.has("invalid msgtype(oaMsgTypeResponse)"));

    // An image one byte larger than the record does not decode.
    std::vector<xuc8> big(233, 1);
    EXPECT_EQ(alTstRecvMsg(tst, &from, request(1, big.data(), 233)), oaRtnNotEnoughtMemory);

    // Information said to run past the body.
    m = testRequest(1);
    // The body size less the 24 byte head is exactly what fits, 236 here; one more reaches past
    // the end.
    m->mBody.mAmReq.mRptFmt.mLen = m->mHeader.mBodySize - 24 + 1;
    EXPECT_EQ(alTstRecvMsg(tst, &from, m), oaRtnNotEnoughtMemory);
    m = testRequest(1);
    // Shorter than the request head itself.
    m->mHeader.mBodySize = 20;
    EXPECT_EQ(alTstRecvMsg(tst, &from, m), oaRtnNotEnoughtMemory);
    EXPECT_TRUE(log.has("decode fail(oaRtnNotEnoughtMemory)"));

    EXPECT_EQ(alTstRecvMsg(nullptr, &from, m), oaRtnInvalidParm);
    EXPECT_EQ(alTstRecvMsg(tst, nullptr, m), oaRtnInvalidParm);
    EXPECT_EQ(alTstRecvMsg(tst, &from, nullptr), oaRtnInvalidParm);
    EXPECT_TRUE(app.reqs.empty());
    // None of the refusals kept an id, which the next good request confirms by receiving 0.
    EXPECT_EQ(tst->mIdList->mHoldNum, 0u);

    ASSERT_EQ(alTstRecvMsg(tst, &from, testRequest(1)), oaRtnSuccess);
    EXPECT_EQ(app.reqs.back().mId, 0u);
}

TEST_F(AlLib, ResponseHead)
{
    ASSERT_EQ(alTstRecvMsg(tst, &from, testRequest(0x12345678)), oaRtnSuccess);
    // Fills the header, the 32 byte response head and the start of the report with ones, so each
    // zero found later was written by the encoder.
    memset(com.get(), 0xFF, 24 + 32 + 64);
    ASSERT_EQ(answer(0, uTrue, 9), oaRtnSuccess);
    const std::vector<xuc8>& s = app.sent.at(0);
    OaMsgHeader              h;
    memcpy(&h, s.data(), sizeof(h));
    EXPECT_EQ(h.mType, oaMsgTypeResponse);
    EXPECT_EQ(h.mDstId.mMod, oaModIdAmTst);
    EXPECT_EQ(h.mSrcId.mMod, oaModIdAlTst);
    // 32 bytes of head, then 16 of report: a length word of 4 and an image of 12.
    EXPECT_EQ(h.mBodySize, 32u + 16u);
    EXPECT_EQ(word(s, 24), 0x12345678u);
    EXPECT_EQ(word(s, 28), 9u);
    EXPECT_EQ(word(s, 32), 1u);
    EXPECT_EQ(word(s, 36), 0u);
    EXPECT_EQ(word(s, 40), 16u);
    for (int off = 44; off < 56; off++)
        EXPECT_EQ(s[off], 0) << off;
    EXPECT_EQ(word(s, 56), 12u); // the image's length word
    EXPECT_EQ(app.pri.at(0), oalPriLvlLow);
}

TEST_F(AlLib, TraceProtocolReports)
{
    OalTraceReqInfo unreg{};
    unreg.mTraceChoice = OalTraceReqChoice_Reg;
    unreg.u.mRqReg.mJobId = 3;
    strcpy(unreg.u.mRqReg.mItem.mCgDn, "1234");
    ASSERT_EQ(alTrcRecvMsg(trc, &from, request(77, &unreg, sizeof(unreg))), oaRtnSuccess);
    // A short image: the rest of the record is zero, not the last request's.
    unreg.mTraceChoice = OalTraceReqChoice_Unreg;
    // Only the first 8 bytes of the record are sent, although the sender's copy still holds "1234"
    // further on. The decoded request must show zeros there.
    ASSERT_EQ(alTrcRecvMsg(trc, &from, request(78, &unreg, 8)), oaRtnSuccess);
    ASSERT_EQ(app.reqs.size(), 2u);
    EXPECT_STREQ(app.reqs[0].u.mTraceReqInfo.u.mRqReg.mItem.mCgDn, "1234");
    EXPECT_EQ(app.reqs[1].u.mTraceReqInfo.u.mRqUnReg.mJobId, 3u);
    EXPECT_EQ(app.reqs[1].u.mTraceReqInfo.u.mRqReg.mItem.mCgDn[0], 0);
    EXPECT_EQ(trc->mIdList->mHoldNum, 2u);

    auto res = std::make_unique<OalRes>();
    memset(res.get(), 0, sizeof(*res));
    // No request holds id 7. A protocol report is sent all the same, with 0 as the collector's id.
    res->mId = 7;
    res->mIsLast = uTrue;
    res->u.mTraceResInfo.mTraceChoice = OalTraceResChoice_Protocol;
    ASSERT_EQ(alTrcReport(trc, res.get(), oalPriLvlHigh), oaRtnSuccess);
    res->mId = 0;
    // Id 0 does belong to a request, and the report is marked as last, but a protocol report must
    // not release it.
    ASSERT_EQ(alTrcReport(trc, res.get(), oalPriLvlHigh), oaRtnSuccess);
    ASSERT_EQ(app.sent.size(), 2u);
    EXPECT_EQ(word(app.sent[0], 24), 0u); // no request behind it
    EXPECT_EQ(word(app.sent[0], 20), 32u + 884u);
    EXPECT_EQ(trc->mIdList->mHoldNum, 2u);
    ASSERT_NE(trc->mGetId(0), nullptr);

    // Registration results need their id and free it when last.
    res->u.mTraceResInfo.mTraceChoice = OalTraceResChoice_Reg;
    res->mId = 5;
    EXPECT_EQ(alTrcReport(trc, res.get(), oalPriLvlHigh), oaRtnInvalidParm);
    EXPECT_EQ(app.sent.size(), 2u);
    // Local id 1 belongs to the collector's request 78. As in the test library, a failed send of
    // the last result still releases it.
    res->mId = 1;
    app.failSends = 1;
    EXPECT_EQ(alTrcReport(trc, res.get(), oalPriLvlHigh), oaRtnFail);
    EXPECT_EQ(word(app.sent.back(), 24), 78u);
    EXPECT_EQ(trc->mGetId(1), nullptr);

    // A report that could not travel fails at encode and sends nothing.
    std::vector<xc8> detail(64100, 'd');
    res->u.mTraceResInfo.mTraceChoice = OalTraceResChoice_Protocol;
    res->u.mTraceResInfo.u.mProtocol.mMsgDetailLen = (xui32)detail.size();
    res->u.mTraceResInfo.u.mProtocol.mMsgDetail = detail.data();
    EXPECT_EQ(alTrcReport(trc, res.get(), oalPriLvlHigh), oaRtnNotEnoughtMemory);
    res->u.mTraceResInfo.u.mProtocol.mMsgDetailLen = 64000;
    EXPECT_EQ(alTrcReport(trc, res.get(), oalPriLvlHigh), oaRtnSuccess);
    // Two protocol reports, the refused registration result and the 64000 byte report; the one
    // that failed to encode is not among them.
    EXPECT_EQ(app.sent.size(), 4u);
    // The detail adds a length word of 4 and one byte more than its 64000 characters to the 884 of
    // a report without detail.
    EXPECT_EQ(word(app.sent.back(), 20), 32u + 884u + 4u + 64001u);
}

TEST(AlLibInit, Refusals)
{
    altest::LogCapture log(LOG_MIN);
    // These pointers only have to be non-null: each call is refused before it would use them.
    OaMsgFmt*          msg = reinterpret_cast<OaMsgFmt*>(&log); // never used
    int                w = 0;
    AlTst*             keep = reinterpret_cast<AlTst*>(&w);
    AlTst*             out = keep;
    EXPECT_EQ(alTstInit(reinterpret_cast<BkWorld*>(&w), nullptr, nullptr, msg, &out), oaRtnAllocErr);
    EXPECT_TRUE(log.has("invalid parameter(ntfyCb=null)"));
    // The log names the inner reason, while the caller receives oaRtnAllocErr.
    EXPECT_TRUE(log.has("create AlTst fail(oaRtnInvalidParm)"));
    // A refused start leaves the caller's pointer as it was and does not set it to null.
    EXPECT_EQ(out, keep);
    EXPECT_EQ(alTstInit(nullptr, App::sCb, nullptr, msg, &out), oaRtnAllocErr);
    EXPECT_EQ(alTstInit(reinterpret_cast<BkWorld*>(&w), App::sCb, nullptr, nullptr, &out), oaRtnAllocErr);
    EXPECT_TRUE(log.has("invalid parameter(pComMsg=null)"));
    EXPECT_EQ(alTstTerm(nullptr), oaRtnInvalidParm);
    EXPECT_EQ(alTstReport(nullptr, nullptr, oalPriLvlLow), oaRtnInvalidParm);
}

} // namespace
