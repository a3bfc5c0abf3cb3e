// Request and response bodies of the agent's libraries: exact encodings,
// the limits of both directions and what an image carries to the peer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AlTestUtil.h"
#include "CFS/OAMA/Al/Al/AlMsg.h"

namespace {

using Bytes = std::vector<xuc8>;

// A body written field by field, the way a collector would.
struct Body {
    Bytes b;
    // word() and len() write the same four bytes. The two names only show whether a value or a
    // field length is meant.
    Body& word(xui32 v) { return raw(&v, 4); }
    Body& len(xui32 l) { return raw(&l, 4); }
    Body& raw(const void* p, size_t n)
    {
        const xuc8* c = static_cast<const xuc8*>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
    // A number is a field like any other, with length 4 in front, so it takes 8 bytes.
    Body& num(xui32 v) { return len(4).word(v); }
    // The length counts the NUL: "a" has length 2 and takes 6 bytes, and the empty string has
    // length 1 and takes 5.
    Body& text(const std::string& s) { return len((xui32)s.size() + 1).raw(s.c_str(), s.size() + 1); }
    // A field of L bytes of 'x', no NUL.
    Body& filler(xui32 l) { return len(l).raw(std::string(l, 'x').data(), l); }
};

// Copies instead of casting, because texts of any length leave later words at unaligned offsets.
xui32 wordAt(const xuc8* p, size_t off)
{
    xui32 v;
    memcpy(&v, p + off, 4);
    return v;
}

// For plain records only, since memset writes over the whole object. It also clears the padding
// between members.
template <class T>
std::unique_ptr<T> zeroed()
{
    auto p = std::make_unique<T>();
    memset(p.get(), 0, sizeof(T));
    return p;
}

TEST(AlMsgEncode, ConfigurationWorkedExample)
{
    auto res = zeroed<OalConfResInfo>();
    res->mResult = uTrue;
    // Error fields are filled in although the result is a success. The encoder must send them as 0
    // and without a text, and it also clears them in the caller's record, as the checks after the
    // comparison show.
    res->mErrorCode = 7;
    res->mErrorInfoLen = 3;
    res->mErrorInfo = const_cast<xc8*>("bad");
    res->mParaType = oalParaType_ParaList;
    res->mParaList.mNum = 1;
    strcpy(res->mParaList.mPara[0].mName, "a");
    xuc8  buf[128];
    xui32 len = sizeof(buf);
    ASSERT_EQ(alMsgEncode(res.get(), buf, &len), oaRtnSuccess);
    Bytes want = Body().num(1).num(0).num(0).num(0).num(1).text("a").text("").b;
    // Five number fields take 40 bytes, the name "a" 6 and the empty value 5, which makes 51.
    ASSERT_EQ(len, 51u);
    EXPECT_EQ(Bytes(buf, buf + len), want);
    EXPECT_EQ(res->mErrorCode, 0u);
    EXPECT_EQ(res->mErrorInfoLen, 0u);
    EXPECT_EQ(res->mErrorInfo, nullptr);

    // A failed answer keeps its error text; the big form is name and value.
    res->mResult = uFalse;
    res->mErrorCode = 9;
    res->mErrorInfoLen = 3;
    res->mErrorInfo = const_cast<xc8*>("bad");
    res->mParaType = oalParaType_BigPara;
    strcpy(res->mParaList.mBigPara.mName, "n");
    strcpy(res->mParaList.mBigPara.mVal, "vv");
    // Each successful call replaces len with the size used, here 51, so the room has to be set
    // again before the next one.
    len = sizeof(buf);
    ASSERT_EQ(alMsgEncode(res.get(), buf, &len), oaRtnSuccess);
    // The big form has no count: after the parameter type come one name and one value.
    want = Body().num(0).num(9).num(3).text("bad").num(1).text("n").text("vv").b;
    EXPECT_EQ(Bytes(buf, buf + len), want);
}

TEST(AlMsgEncode, ImageSizes)
{
    auto  tr = zeroed<OalTraceResInfo>();
    xuc8  buf[2048];
    xui32 len = sizeof(buf);
    struct Case {
        OalTraceResChoice choice;
        xui32             detailLen;
        xui32             size;
    } cases[] = {
        {OalTraceResChoice_Protocol, 0, 884},
        {OalTraceResChoice_Protocol, 3, 884 + 8},
        {OalTraceResChoice_JobReq, 3, 884}, // JobReq never carries a text
    };
    // 884 is a length word and the 880-byte image. A detail text of 3 adds a field of its own
    // behind the image: 4 bytes of length and "abc" with its NUL, 8 in all. The image's length
    // word therefore stays 880 in every case.
    for (const Case& c : cases) {
        tr->mTraceChoice = c.choice;
        // Written through mProtocol for all choices. For JobReq this puts values into a member
        // that was not chosen, and the encoder must not act on them.
        tr->u.mProtocol.mMsgDetailLen = c.detailLen;
        tr->u.mProtocol.mMsgDetail = const_cast<xc8*>("abc");
        len = sizeof(buf);
        ASSERT_EQ(alMsgEncode(tr.get(), buf, &len), oaRtnSuccess) << c.choice;
        EXPECT_EQ(len, c.size) << c.choice << " " << c.detailLen;
        EXPECT_EQ(wordAt(buf, 0), 880u);
    }
    OalTestResInfo ts{};
    ts.mTestChoice = OalTestChoice_Entity;
    ts.u.mEntity.mIsAnswered = uTrue;
    ts.u.mEntity.mFailReason = OalCallFailReason_No_Answer;
    len = sizeof(buf);
    ASSERT_EQ(alMsgEncode(&ts, buf, &len), oaRtnSuccess);
    // The image is 12 bytes: the choice at 0, the answered flag at 4 and the reason at 8. The
    // length word in front moves each of them up by 4 in the buffer.
    ASSERT_EQ(len, 16u);
    EXPECT_EQ(wordAt(buf, 0), 12u);
    EXPECT_EQ(wordAt(buf, 4), (xui32)OalTestChoice_Entity);
    EXPECT_EQ(wordAt(buf, 12), 609u);
}

// The peer never sees this process's addresses or stale bytes.
TEST(AlMsgEncode, ImagesCarryOnlyTheChosenMember)
{
    auto tr = std::make_unique<OalTraceResInfo>();
    // With every byte set to 0xFF, anything copied beyond the chosen member shows up as non-zero.
    memset(tr.get(), 0xFF, sizeof(*tr));
    tr->mTraceChoice = OalTraceResChoice_Reg;
    tr->u.mRes.mJobId = 5;
    tr->u.mRes.mResult = uTrue;
    tr->u.mRes.mErrorCode = 0;
    tr->u.mRes.mErrorInfoLen = 0;
    // A real address of this process, so a pointer copied into the image would be noticed.
    tr->u.mRes.mErrorInfo = reinterpret_cast<xc8*>(tr.get());
    xuc8  buf[2048];
    xui32 len = sizeof(buf);
    ASSERT_EQ(alMsgEncode(tr.get(), buf, &len), oaRtnSuccess);
    ASSERT_EQ(len, 884u);
    const xuc8* img = buf + 4;
    EXPECT_EQ(wordAt(img, 8), 5u);
    EXPECT_EQ(wordAt(img, 12), 1u);
    // Bytes 4 to 7 are the gap between the choice and the union, which starts at 8. The job id,
    // result, error code and error length fill 8 to 23. The pointer and the unused rest of the
    // union begin at 24 and must be zero.
    for (int i = 0; i < 880; i++) {
        if ((i >= 4 && i < 8) || i >= 24) {
            ASSERT_EQ(img[i], 0) << "image byte " << i;
        }
    }
    EXPECT_EQ(tr->u.mRes.mErrorInfo, reinterpret_cast<xc8*>(tr.get())); // the caller's record is untouched

    memset(tr.get(), 0xFF, sizeof(*tr));
    tr->mTraceChoice = OalTraceResChoice_Protocol;
    tr->u.mProtocol.mMsgDetailLen = 0;
    len = sizeof(buf);
    ASSERT_EQ(alMsgEncode(tr.get(), buf, &len), oaRtnSuccess);
    for (int i = 4; i < 8; i++)
        EXPECT_EQ(img[i], 0) << i;
    // The detail length is at 864. Behind it come 4 bytes of padding and the 8-byte pointer, and
    // neither may go out. img still points into buf, so it shows the second encoding.
    for (int i = 868; i < 880; i++)
        EXPECT_EQ(img[i], 0) << i;
    EXPECT_EQ(img[8], 0xFF); // the member itself goes out as it is
    EXPECT_EQ(img[864], 0);  // detail length 0
}

TEST(AlMsgEncode, Limits)
{
    altest::LogCapture log;
    xuc8                 buf[4096];
    xui32                len;

    // One byte short: the room stays in *pBuffLen.
    auto conf = zeroed<OalConfResInfo>();
    conf->mResult = uTrue;
    conf->mParaList.mNum = 1;
    strcpy(conf->mParaList.mPara[0].mName, "a");
    // This is the record of the worked example, which needs 51 bytes.
    len = 50;
    EXPECT_EQ(alMsgEncode(conf.get(), buf, &len), oaRtnNotEnoughtMemory);
    EXPECT_EQ(len, 50u);
    EXPECT_TRUE(log.has("encode fail(oaRtnNotEnoughtMemory)"));

    // Counts beyond the arrays are refused before anything is written.
    memset(buf, 0xAB, sizeof(buf));
    conf->mParaList.mNum = 97;
    len = sizeof(buf);
    EXPECT_EQ(alMsgEncode(conf.get(), buf, &len), oaRtnFail);
    EXPECT_TRUE(log.has("mParaList.mNum(97) too big(<96)"));
    auto msr = zeroed<OalMsrmtResInfo>();
    msr->mNum = 21;
    // The refusals share a writer: a new interval before each.
    uLogSiteRestart();
    EXPECT_EQ(alMsgEncode(msr.get(), buf, &len), oaRtnFail);
    OalRscmtResInfo rsc{};
    rsc.mNum = 21;
    uLogSiteRestart();
    EXPECT_EQ(alMsgEncode(&rsc, buf, &len), oaRtnFail);
    EXPECT_EQ(log.count("mKeyList.mNum(21) too big(<20)"), 2);
    EXPECT_EQ(buf[0], 0xAB);
    EXPECT_EQ(len, sizeof(buf));

    // An acceptable count again, so that the parameter type is the only thing wrong.
    conf->mParaList.mNum = 0;
    conf->mParaType = (OalParaType)2;
    EXPECT_EQ(alMsgEncode(conf.get(), buf, &len), oaRtnFail);
    EXPECT_TRUE(log.has("paraType(2) is invalid"));

    // Error text: L = length + 1, and no field at all for length 0.
    msr->mNum = 1;
    msr->mErrorInfoLen = 5;
    msr->mErrorInfo = const_cast<xc8*>("oops!");
    msr->mData[0].mLen = 0;
    len = sizeof(buf);
    ASSERT_EQ(alMsgEncode(msr.get(), buf, &len), oaRtnSuccess);
    EXPECT_EQ(Bytes(buf, buf + len), Body().num(0).num(0).num(5).text("oops!").num(1).num(0).b);
    // The text pointer is not reset here. The length alone decides whether the field is sent.
    msr->mErrorInfoLen = 0;
    msr->mData[0].mLen = 2;
    msr->mData[0].mData = const_cast<xc8*>("12");
    len = sizeof(buf);
    ASSERT_EQ(alMsgEncode(msr.get(), buf, &len), oaRtnSuccess);
    EXPECT_EQ(Bytes(buf, buf + len), Body().num(0).num(0).num(0).num(1).num(2).text("12").b);

    // The resource record has no result: it goes out as a success.
    rsc.mNum = 0;
    len = sizeof(buf);
    ASSERT_EQ(alMsgEncode(&rsc, buf, &len), oaRtnSuccess);
    EXPECT_EQ(Bytes(buf, buf + len), Body().num(1).num(0).num(0).num(0).b);

    // A name filling its field without NUL is cut to what the peer can hold.
    conf->mParaType = oalParaType_ParaList;
    conf->mParaList.mNum = 1;
    // All 32 bytes are letters. Five number fields come first, so the name's length word is at 40.
    // It must read 32, that is 31 letters and a NUL, and not 33, which the decoder would refuse.
    memset(conf->mParaList.mPara[0].mName, 'n', OAL_PARA_NAME_LEN);
    len = sizeof(buf);
    ASSERT_EQ(alMsgEncode(conf.get(), buf, &len), oaRtnSuccess);
    EXPECT_EQ(wordAt(buf, 40), 32u);

    OalTestResInfo ts{};
    // The cast picks the overload, as a bare nullptr would fit several record types.
    EXPECT_EQ(alMsgEncode((OalTestResInfo*)nullptr, buf, &len), oaRtnInvalidParm);
    EXPECT_EQ(alMsgEncode(&ts, nullptr, &len), oaRtnInvalidParm);
    EXPECT_EQ(alMsgEncode(&ts, buf, nullptr), oaRtnInvalidParm);
    // A room of 0 is refused in the same way as a missing pointer.
    len = 0;
    EXPECT_EQ(alMsgEncode(&ts, buf, &len), oaRtnInvalidParm);
    EXPECT_TRUE(log.has("invalid parameter(pBuffLen=null)"));
    EXPECT_TRUE(log.has("gMsgMgr init fail(oaRtnInvalidParm)"));
}

TEST(AlMsgEncode, EventNotification)
{
    OalEventResInfo ev{};
    ev.mEventId = 3;
    // A negative threshold goes out as its 32-bit two's complement, 0xFFFFFFFE.
    ev.mThresholdVal = -2;
    ev.mIsAlarmOn = uTrue;
    ev.mInfoLen = 2;
    ev.mInfo = const_cast<xc8*>("in");
    ev.mProcKeyLen = 0;
    ev.mOccurTime = 0x0102030405060708ULL;
    ev.mVClusterId = 4;
    xuc8  buf[256];
    xui32 len = sizeof(buf);
    ASSERT_EQ(alMsgEncode(&ev, buf, &len), oaRtnSuccess);
    xui64 t = ev.mOccurTime;
    // The info text follows its length, while a process key of length 0 sends only the 0. The time
    // is a single field of length 8, not two words.
    Bytes want = Body().num(3).num((xui32)-2).num(1).num(2).text("in").num(0).len(8).raw(&t, 8).num(4).b;
    EXPECT_EQ(Bytes(buf, buf + len), want);
}

// --- Decoding ---------------------------------------------------------------------------

struct DecodeCase {
    const char* name;
    Bytes       body;
    OaRtn       want;
    const char* line; // expected in the log, or null
};

TEST(AlMsgDecode, MeasurementKeyCount)
{
    altest::LogCapture log;
    auto                 req = zeroed<OalMsrmtReqInfo>();
    // 20 keys are the most the record holds, and 21 is the first count to be refused.
    for (xui32 n : {20u, 21u}) {
        Body b;
        xuc8 vc = 7;
        // The one-byte cluster field takes 5 bytes, so every field after it is at an unaligned
        // offset.
        b.len(1).raw(&vc, 1).num(n);
        for (xui32 i = 0; i < n; i++)
            b.num(100 + i);
        b.text("20260101");
        memset(req.get(), 0, sizeof(*req));
        OaRtn r = alMsgDecode(b.b.data(), (xui32)b.b.size(), req.get());
        if (n == 20) {
            ASSERT_EQ(r, oaRtnSuccess);
            EXPECT_EQ(req->mVclust, 7);
            EXPECT_EQ(req->mKeyList.mKey[19], 119u);
            EXPECT_STREQ(req->mStime, "20260101");
        } else {
            EXPECT_EQ(r, oaRtnFail);
            EXPECT_TRUE(log.has("mKeyList.mNum(21) too big(<20)"));
            // The record was cleared before the call, so a 0 here means the count was checked
            // before the first key was stored.
            EXPECT_EQ(req->mKeyList.mKey[0], 0u); // nothing read after the count
        }
    }
    // The resource request reads the cluster byte and drops it.
    auto rsc = zeroed<OalRscmtReqInfo>();
    Body b;
    xuc8 vc = 7;
    b.len(1).raw(&vc, 1).num(1).num(42).text("t");
    ASSERT_EQ(alMsgDecode(b.b.data(), (xui32)b.b.size(), rsc.get()), oaRtnSuccess);
    EXPECT_EQ(rsc->mKeyList.mNum, 1u);
    EXPECT_EQ(rsc->mKeyList.mKey[0], 42u);
    EXPECT_STREQ(rsc->mStime, "t");
}

TEST(AlMsgDecode, ConfigurationLimits)
{
    altest::LogCapture log;
    // The three number fields in front of the parameters. The count is passed in separately from
    // the parameters, so a case can choose it freely.
    auto                 head = [](xui32 n) { return Body().num(1).num(oalConfSrcFlagGUI).num(n); };
    // 31 letters and the NUL fill the 32-byte name field exactly.
    std::string          name32(31, 'n');
    std::vector<DecodeCase> cases;
    {
        Body b = head(96);
        for (int i = 0; i < 96; i++) {
            const std::string n = std::to_string(i); // named: "p" + a temporary draws a false -Wrestrict from g++ 12
            b.text("p" + n).text("v");
        }
        cases.push_back({"96 parameters", b.b, oaRtnSuccess, nullptr});
    }
    {
        Body b = head(97);
        for (int i = 0; i < 97; i++)
            b.text("p").text("v");
        cases.push_back({"97 parameters", b.b, oaRtnFail, "mParaList.mNum(97) too big(<96)"});
    }
    cases.push_back({"name L 33", head(1).filler(33).text("v").b, oaRtnNotEnoughtMemory, "not enought memory(33>32)"});
    cases.push_back({"name L 32 with NUL", head(1).text(name32).text("v").b, oaRtnSuccess, nullptr});
    // The length fits the field, but without a NUL the name could not be used as a string. It is
    // refused rather than cut, unlike on the encoding side.
    cases.push_back({"name L 32 without NUL", head(1).filler(32).text("v").b, oaRtnNotEnoughtMemory,
                     "text without NUL(len:32, room:32)"});
    {
        // The value's length word claims more than the body holds.
        Body b = head(1).text("a").len(400);
        // Only 3 of the 400 bytes promised are there.
        b.raw("xyz", 3);
        cases.push_back({"length past the body", b.b, oaRtnNotEnoughtMemory, "buffer size overflow"});
    }
    // Two bytes of a four-byte length word: the decoder must check the room before it reads the
    // length itself.
    cases.push_back({"body ends inside a length word", Bytes{8, 0}, oaRtnNotEnoughtMemory, "decode fail"});

    for (const DecodeCase& c : cases) {
        log.clear();
        auto req = zeroed<OalConfReqInfo>();
        // A heap copy of exactly the body: ASan sees any read past it.
        std::unique_ptr<xuc8[]> body(new xuc8[c.body.size()]);
        memcpy(body.get(), c.body.data(), c.body.size());
        EXPECT_EQ(alMsgDecode(body.get(), (xui32)c.body.size(), req.get()), c.want) << c.name;
        if (c.line != nullptr) {
            EXPECT_TRUE(log.has(c.line)) << c.name << "\n" << log.text();
        }
        // These names must match the table above word for word. A case renamed in only one place
        // would lose its extra check without failing.
        std::string name = c.name;
        if (name == "96 parameters") {
            // Index 95 is the last slot, so this also shows that a full list is read to its end.
            EXPECT_STREQ(req->mParaList.mPara[95].mName, "p95");
            EXPECT_STREQ(req->mParaList.mPara[95].mVal, "v");
        } else if (name == "97 parameters") {
            EXPECT_EQ(req->mParaList.mPara[0].mName[0], 0) << "no parameter read";
        } else if (name == "name L 32 with NUL") {
            EXPECT_EQ(std::string(req->mParaList.mPara[0].mName), name32);
        } else if (name == "name L 32 without NUL") {
            EXPECT_EQ(req->mParaList.mPara[0].mName[0], 0) << "refused before it is copied";
        }
    }
}

TEST(AlMsgDecode, ImagesFillOnlyWhatTheFieldHolds)
{
    auto req = std::make_unique<OalTraceReqInfo>();
    // The pattern marks every byte the decoder leaves alone.
    memset(req.get(), 0x5A, sizeof(*req));
    // The image is just the choice and the job id, 8 bytes. The decoder takes as many bytes as the
    // field announces, so the rest of the record must keep its 0x5A. That is read back through
    // mRqReg, another member of the same union.
    xui32 head[2] = {OalTraceReqChoice_Unreg, 77};
    Bytes b = Body().len(8).raw(head, 8).b;
    ASSERT_EQ(alMsgDecode(b.data(), (xui32)b.size(), req.get()), oaRtnSuccess);
    EXPECT_EQ(req->mTraceChoice, OalTraceReqChoice_Unreg);
    EXPECT_EQ(req->u.mRqUnReg.mJobId, 77u);
    EXPECT_EQ((xuc8)req->u.mRqReg.mItem.mCgDn[0], 0x5A);
    EXPECT_EQ((xuc8)req->u.mRqReg.mItem.mCdSvc[63], 0x5A);

    // A whole image, and one byte more than the record.
    auto img = std::make_unique<OalTestReqInfo>();
    memset(img.get(), 0, sizeof(*img));
    img->mTestChoice = OalTestChoice_CallPath;
    img->u.mCallPath.mInCic = 99;
    auto got = zeroed<OalTestReqInfo>();
    // 232 bytes is the whole record and is accepted. With 233 the image would run past the
    // caller's record, so it is refused.
    b = Body().len(232).raw(img.get(), 232).b;
    ASSERT_EQ(alMsgDecode(b.data(), (xui32)b.size(), got.get()), oaRtnSuccess);
    EXPECT_EQ(got->u.mCallPath.mInCic, 99u);
    b = Body().filler(233).b;
    EXPECT_EQ(alMsgDecode(b.data(), (xui32)b.size(), got.get()), oaRtnNotEnoughtMemory);

    EXPECT_EQ(alMsgDecode(nullptr, 4, got.get()), oaRtnInvalidParm);
    EXPECT_EQ(alMsgDecode(b.data(), 4, (OalTestReqInfo*)nullptr), oaRtnInvalidParm);
    // An empty body is an invalid parameter and not a short buffer, although the pointer is good.
    EXPECT_EQ(alMsgDecode(b.data(), 0, got.get()), oaRtnInvalidParm);
}

} // namespace
