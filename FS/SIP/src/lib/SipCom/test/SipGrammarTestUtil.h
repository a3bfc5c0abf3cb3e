// Helpers of the grammar tests: inputs in exact-size heap buffers (so that
// ASan sees any read past the end), arenas, and a codec state prepared for
// calling inner rules directly.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../grammar/SipMsgParserInt.h"
#include "BASE/Ap/ApGlb.h"
#include "BASE/Gen/GenSlist.h"

// Counts heap allocations of the whole process (ApAllocCount.h).
extern std::atomic<long> g_apTestAllocs;

namespace sipGramTest {

// The text with nothing after it: no NUL, no slack.
struct ExactText {
    explicit ExactText(const std::string& s) : mLen(s.size()), mBuf(new xc8[s.size() ? s.size() : 1])
    {
        memcpy(mBuf.get(), s.data(), s.size());
    }
    xc8*   get() { return mBuf.get(); }
    xui16  len() const { return (xui16)mLen; }
    size_t                  mLen;
    std::unique_ptr<xc8[]>  mBuf;
};

// An arena as the message store makes them: 32768 bytes, 512 pointer records.
struct Arena {
    explicit Arena(xui32 size = 32768, xui32 numOfPtr = 512) : mBuf(size)
    {
        EXPECT_EQ(genSlistInit(mBuf.data(), size, numOfPtr), uTrue);
    }
    xc8* get() { return mBuf.data(); }
    std::vector<xc8> mBuf;
};

// A codec state over the SIP grammar, set up as a driver would before it
// calls a decoder: cursor on the input, result of size bytes in the arena.
struct InnerState {
    InnerState(xui32 arenaSize = 32768, xui32 numOfPtr = 512) : mArena(arenaSize, numOfPtr)
    {
        g = apGlbInit(SipMsgParser);
    }
    ~InnerState() { apGlbClose(g); }

    template <typename T>
    T* begin(const std::string& text)
    {
        mText = std::make_unique<ExactText>(text);
        genSlistClean(mArena.get());
        g->mSList = mArena.get();
        g->mInPtr = reinterpret_cast<xuc8*>(mText->get());
        g->mEndPtr = g->mInPtr + mText->len();
        g->mPDUOffset = (xui16)genSlistGetOffset(mArena.get());
        g->mDecMsg = static_cast<xuc8*>(genSlistNextPtr(mArena.get(), sizeof(T)));
        g->mPDUAddr = g->mDecMsg;
        g->mErrNo = apErr_NOMATCH;
        g->mErrPtr = g->mErrMsg;
        g->mErrMsg[0] = '\0';
        return reinterpret_cast<T*>(g->mDecMsg);
    }
    // Octets consumed since begin().
    size_t used() const { return (size_t)(g->mInPtr - reinterpret_cast<xuc8*>(mText->get())); }

    // Encoder and tracer areas.
    void beginOut(size_t encLen, size_t trcLen = 0, bool octetText = true)
    {
        mOut.assign(encLen ? encLen : 1, '\x7f');
        g->mEncStr = g->mEncPtr = mOut.data();
        g->mEncEnd = mOut.data() + encLen;
        mTrc.assign(trcLen ? trcLen : 1, '\x7f');
        g->mTrcStr = g->mTrcPtr = mTrc.data();
        g->mTrcEnd = mTrc.data() + trcLen;
        g->mIsOctetPrintStr = octetText ? uTrue : uFalse;
        g->mErrNo = apErr_NOMATCH;
        g->mErrPtr = g->mErrMsg;
        g->mErrMsg[0] = '\0';
    }
    std::string out() const { return std::string(g->mEncStr, (size_t)(g->mEncPtr - g->mEncStr)); }
    std::string trc() const { return std::string(g->mTrcStr, (size_t)(g->mTrcPtr - g->mTrcStr)); }

    ApGlb*                     g;
    Arena                      mArena;
    std::unique_ptr<ExactText> mText;
    std::vector<xc8>           mOut, mTrc;
};

}  // namespace sipGramTest
