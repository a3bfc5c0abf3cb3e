// The field codec and the bundle walker.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CFS/OAMA/ACom/OaMsgMgr.h"
#include "CFS/OAMA/ACom/OaMsgType.h"

namespace {

// Copies raw memory into a vector so that one EXPECT_EQ compares the whole range and a mismatch
// prints both byte sequences.
std::vector<xuc8> bytes(const xuc8* p, size_t n)
{
    return std::vector<xuc8>(p, p + n);
}

// A text field takes a 4-byte length word, the characters and one NUL. For "abc" the word holds 4,
// since it counts the NUL, and the field fills 4 + 4 = 8 bytes. The expected vector also pins the
// low byte of the length word first.
TEST(OaMsgMgr, TextEncodesWithLengthWordAndNul)
{
    xuc8     buf[16];
    OaMsgMgr m;
    ASSERT_EQ(m.mInit(oaMsgMgrModeSet, buf, sizeof(buf)), oaRtnSuccess);
    ASSERT_EQ(m.mSetData((xuc8*)"abc", 3, uTrue), oaRtnSuccess);
    EXPECT_EQ(m.mGetCurSize(), 8u);
    EXPECT_EQ(bytes(buf, 8), (std::vector<xuc8>{4, 0, 0, 0, 'a', 'b', 'c', 0}));

    // Read back by copy: the characters and the NUL.
    ASSERT_EQ(m.mInit(oaMsgMgrModeGet, buf, 8), oaRtnSuccess);
    // Filled with 9 so that the closing NUL can only come from the decoded field; the array is
    // exactly as large as the field, with no spare byte.
    xuc8  out[4] = {9, 9, 9, 9};
    xui32 len = 0;
    ASSERT_EQ(m.mGetDataByCpy(out, sizeof(out), &len), oaRtnSuccess);
    EXPECT_EQ(len, 4u);
    EXPECT_STREQ((const char*)out, "abc");
    EXPECT_EQ(m.mCurOffset, 8u);
}

// Encoding edge cases: each row starts from a codec with `used` bytes
// already written into a buffer of `size` bytes.
TEST(OaMsgMgr, EncodeLimits)
{
    struct Case {
        const char* what;
        xui32       size;
        xui32       used;
        xui32       dataSize;
        Boolean     isPtr;
        OaRtn       want;
    };
    // The sum that decides is used + 4 + dataSize, plus 1 for a text. With 4 used, 8 data bytes
    // end at 16 and fit, 9 end at 17; a text of 7 ends at 16 with its NUL. In the last two rows a
    // 32-bit sum would look small: 0xFFFFFFFF + 1 gives 0, and 4 + 4 + 0xFFFFFFFC gives 4, so a
    // check made on the plain sum would let them through.
    const Case cases[] = {
        {"field ends at the buffer end", 16, 4, 8, uFalse, oaRtnSuccess},
        {"one byte beyond the end", 16, 4, 9, uFalse, oaRtnNotEnoughtMemory},
        {"text whose NUL ends at the end", 16, 4, 7, uTrue, oaRtnSuccess},
        {"text whose NUL is one beyond", 16, 4, 8, uTrue, oaRtnNotEnoughtMemory},
        {"empty data", 16, 0, 0, uFalse, oaRtnInvalidParm},
        {"empty text", 16, 0, 0, uTrue, oaRtnInvalidParm},
        {"text that would wrap the length", 16, 0, 0xFFFFFFFFu, uTrue, oaRtnNotEnoughtMemory},
        {"data that would wrap the offset", 16, 4, 0xFFFFFFFCu, uFalse, oaRtnNotEnoughtMemory},
    };
    static xuc8 src[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        xuc8     buf[16] = {};
        OaMsgMgr m;
        ASSERT_EQ(m.mInit(oaMsgMgrModeSet, buf, c.size), oaRtnSuccess);
        m.mCurOffset = c.used; // as if earlier fields were written
        // Large sizes never reach the copy: the check refuses them first.
        EXPECT_EQ(m.mSetData(src, c.dataSize, c.isPtr), c.want);
        // A refused field must not move the offset, or the next field would start behind a gap.
        if (c.want != oaRtnSuccess) {
            EXPECT_EQ(m.mCurOffset, c.used);
        }
    }
}

TEST(OaMsgMgr, RefusedFieldLeavesCodecUsable)
{
    // Twelve bytes hold exactly two fields of 4 + 2. The first ends at 6, the refused one would
    // need 12 more and end at 18, and the third then fills 6 to 12.
    xuc8     buf[12] = {};
    OaMsgMgr m;
    ASSERT_EQ(m.mInit(oaMsgMgrModeSet, buf, sizeof(buf)), oaRtnSuccess);
    ASSERT_EQ(m.mSetData((xuc8*)"ab", 2, uFalse), oaRtnSuccess);
    EXPECT_EQ(m.mSetData((xuc8*)"abcdefgh", 8, uFalse), oaRtnNotEnoughtMemory);
    EXPECT_EQ(m.mCurOffset, 6u);
    ASSERT_EQ(m.mSetData((xuc8*)"xy", 2, uFalse), oaRtnSuccess);
    EXPECT_EQ(bytes(buf + 6, 6), (std::vector<xuc8>{2, 0, 0, 0, 'x', 'y'}));
}

// Decoding: one field of L = 4 ("abc" and NUL) read with various
// capacities, and buffers that end inside the field.
TEST(OaMsgMgr, DecodeLimits)
{
    struct Case {
        const char* what;
        bool        byRef;
        xui32       bufSize;
        xui32       capacity;
        OaRtn       want;
    };
    // The two readers treat capacity differently. For L = 4 the copy needs room for all 4 bytes,
    // while the reference accepts 3, the characters without the NUL, and refuses 2. The rows that
    // end inside the field use capacity 100, so that only the buffer size can cause the refusal: 4
    // + 4 is more than 7, and 3 bytes cannot hold even the length word.
    const Case cases[] = {
        {"copy into capacity L", false, 8, 4, oaRtnSuccess},
        {"copy into capacity L-1", false, 8, 3, oaRtnNotEnoughtMemory},
        {"reference with capacity L-1", true, 8, 3, oaRtnSuccess},
        {"reference with capacity L-2", true, 8, 2, oaRtnNotEnoughtMemory},
        {"field runs past the buffer", false, 7, 100, oaRtnNotEnoughtMemory},
        {"reference runs past the buffer", true, 7, 100, oaRtnNotEnoughtMemory},
        {"length word runs past the buffer", false, 3, 100, oaRtnNotEnoughtMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        xuc8 buf[8] = {4, 0, 0, 0, 'a', 'b', 'c', 0};
        // A heap copy of exactly bufSize bytes lets ASan catch any read
        // beyond it.
        std::vector<xuc8> in(buf, buf + c.bufSize);
        OaMsgMgr          m;
        ASSERT_EQ(m.mInit(oaMsgMgrModeGet, in.data(), c.bufSize), oaRtnSuccess);
        xuc8  out[8] = {};
        xuc8* ref = nullptr;
        xui32 len = 0;
        OaRtn r = c.byRef ? m.mGetDataByRef(&ref, c.capacity, &len) : m.mGetDataByCpy(out, c.capacity, &len);
        EXPECT_EQ(r, c.want);
        if (r == oaRtnSuccess) {
            EXPECT_EQ(len, 4u);
            EXPECT_EQ(m.mCurOffset, 8u);
            EXPECT_STREQ(c.byRef ? (const char*)ref : (const char*)out, "abc");
        } else {
            // The length word is not consumed either when the field behind it is refused.
            EXPECT_EQ(m.mCurOffset, 0u);
        }
    }
}

TEST(OaMsgMgr, ArgumentsAndMode)
{
    xuc8     buf[16] = {};
    xuc8*    ref = nullptr;
    OaMsgMgr m;
    // A refused init does not spoil the object: the same codec is initialised again below and
    // used.
    EXPECT_EQ(m.mInit(oaMsgMgrModeSet, nullptr, 16), oaRtnInvalidParm);
    EXPECT_EQ(m.mInit(oaMsgMgrModeSet, buf, 0), oaRtnInvalidParm);

    ASSERT_EQ(m.mInit(oaMsgMgrModeSet, buf, sizeof(buf)), oaRtnSuccess);
    // Buffer and capacity are valid here, so the mode alone explains the state error.
    EXPECT_EQ(m.mGetDataByCpy(buf, 4, nullptr), oaRtnInvalidState);
    EXPECT_EQ(m.mGetDataByRef(&ref, 4, nullptr), oaRtnInvalidState);
    EXPECT_EQ(m.mSetData(nullptr, 4, uFalse), oaRtnInvalidParm);

    // A second init switches the same object to reading; from then on the writer is the one
    // refused.
    ASSERT_EQ(m.mInit(oaMsgMgrModeGet, buf, sizeof(buf)), oaRtnSuccess);
    EXPECT_EQ(m.mSetData(buf, 4, uFalse), oaRtnInvalidState);
    EXPECT_EQ(m.mGetDataByCpy(nullptr, 4, nullptr), oaRtnInvalidParm);
    EXPECT_EQ(m.mGetDataByRef(nullptr, 4, nullptr), oaRtnInvalidParm);
    EXPECT_EQ(m.mCurOffset, 0u);
}

// --- Bundles -------------------------------------------------------------------------

// A bundle of messages with the given body sizes; `declared` overrides the
// mBodySize written for the message at that index.
std::vector<xuc8> makePack(const std::vector<xui32>& bodies, xui32 msgNum, int badIdx = -1, xui32 badSize = 0)
{
    // Room for the 16-byte pack header, which is filled in last because mMsgSize is known only
    // after the messages are appended.
    std::vector<xuc8> out(16);
    for (size_t i = 0; i < bodies.size(); i++) {
        OaMsgHeader h{};
        h.mType = oaMsgTypeResponse;
        h.mBodySize = (int)i == badIdx ? badSize : bodies[i];
        size_t at = out.size();
        // Fills header and body with a value that marks the message, 0xA0 for the first and 0xA1
        // for the second; the header is then copied over the front. The real body keeps bodies[i]
        // bytes even where another size is declared.
        out.resize(at + sizeof(h) + bodies[i], (xuc8)(0xA0 + i));
        memcpy(out.data() + at, &h, sizeof(h));
    }
    OaMsgPackHeader p{};
    p.mMsgNum = msgNum;
    p.mMsgSize = (xui32)(out.size() - 16);
    p.mSeqId.mFsn = 9;
    memcpy(out.data(), &p, sizeof(p));
    return out;
}

// Returns the length of each message delivered. The loop runs even when mInit refuses the bundle,
// so a refused walker has to deliver nothing.
std::vector<xui32> walk(const xuc8* at, xui64 len, bool* accepted)
{
    OaMsgPackWalker    w;
    std::vector<xui32> got;
    *accepted = w.mInit(at, len) == uTrue;
    const xuc8* msg = nullptr;
    xui32       msgLen = 0;
    while (w.mNext(&msg, &msgLen)) {
        got.push_back(msgLen);
        // msgLen covers header and body. The length is already pushed, so got.size() - 1 is the
        // index of the current message.
        EXPECT_EQ(msg[msgLen - 1], 0xA0 + got.size() - 1); // last body byte of that message
    }
    return got;
}

TEST(OaMsgPackWalker, AcceptanceAndWalk)
{
    struct Case {
        const char*        what;
        std::vector<xuc8>  pack;
        long               lenDelta; // added to the bundle's true length
        bool               accepted;
        std::vector<xui32> delivered;
    };
    // Each header is 24 bytes, so bodies of 4, 8 and 2 give lengths 28, 32 and 26. In the wrap
    // bundle 0xFFFFFFF0 + 24 is 8 in 32 bits, which would seem to fit.
    std::vector<xuc8> three = makePack({4, 8, 2}, 3);
    std::vector<xuc8> overrun = makePack({4, 8, 2}, 3, 1, 200);
    std::vector<xuc8> wrap = makePack({4, 8}, 2, 1, 0xFFFFFFF0u);
    std::vector<xuc8> zero = makePack({4}, 0);
    std::vector<xuc8> fewer = makePack({4, 8, 2}, 2);
    std::vector<xuc8> more = makePack({4, 8}, 5);
    // A bad message does not refuse the bundle: the walk stops there, and the third message of the
    // overrun bundle is not delivered although it is intact. Otherwise the walk ends at the
    // declared count or at the end of the bytes, whichever comes first.
    const Case cases[] = {
        {"three messages", three, 0, true, {28, 32, 26}},
        {"shorter than a pack header", std::vector<xuc8>(three.begin(), three.begin() + 15), 0, false, {}},
        {"mMsgNum 0", zero, 0, false, {}},
        {"length above 16 + mMsgSize", three, -1, false, {}},
        {"second body overruns", overrun, 0, true, {28}},
        {"body size that would wrap", wrap, 0, true, {28}},
        {"mMsgNum below the messages", fewer, 0, true, {28, 32}},
        {"mMsgNum above the messages", more, 0, true, {28, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<xuc8> p = c.pack;
        if (c.lenDelta < 0)
            p.pop_back(); // the header still declares the full size
        bool acc = false;
        auto got = walk(p.data(), p.size(), &acc);
        EXPECT_EQ(acc, c.accepted);
        EXPECT_EQ(got, c.delivered);
    }
}

TEST(OaMsgPackWalker, OddAddressAndAlignedCopy)
{
    // An odd first body puts the second message at offset 16 + 27 = 43, so the two messages never
    // share an alignment, wherever the bundle starts.
    std::vector<xuc8> p = makePack({3, 5}, 2);
    std::vector<xuc8> shifted(p.size() + 1);
    memcpy(shifted.data() + 1, p.data(), p.size());
    bool acc = false;
    EXPECT_EQ(walk(shifted.data() + 1, p.size(), &acc), (std::vector<xui32>{27, 29}));
    EXPECT_TRUE(acc);

    OaMsgPackWalker w;
    ASSERT_TRUE(w.mInit(shifted.data() + 1, p.size()));
    EXPECT_EQ(w.mGetHeader().mSeqId.mFsn, 9u);
    // Static because the record has a body buffer of tens of kilobytes, which would otherwise lie
    // on the stack.
    static OaMsgFmt m;
    ASSERT_TRUE(w.mNext(&m));
    EXPECT_EQ(m.mHeader.mType, oaMsgTypeResponse);
    EXPECT_EQ(m.mHeader.mBodySize, 3u);
    EXPECT_EQ(m.mBody.mBuff[2], 0xA0);
    ASSERT_TRUE(w.mNext(&m));
    EXPECT_EQ(m.mHeader.mBodySize, 5u);
    EXPECT_FALSE(w.mNext(&m));
    // The failed third call is not counted.
    EXPECT_EQ(w.mGetTakenNum(), 2u);
}

} // namespace
