// Helpers of the tests of hand-written grammars: inputs in exact-size heap
// buffers (so that ASan sees any read past the end), arenas, a codec state
// prepared for calling inner rules directly, and whole rules run through the
// runtime. The grammar's entry is an argument.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BASE/Ap/ApGlb.h"
#include "BASE/Gen/GenSlist.h"
#include "UAllocCount.h"

namespace apGramTest {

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

// A codec state over a grammar, set up as a driver would before it calls a
// decoder: cursor on the input, result of size bytes in the arena.
struct InnerState {
    explicit InnerState(const ApGlbEntry* entry, xui32 arenaSize = 32768, xui32 numOfPtr = 512)
        : mArena(arenaSize, numOfPtr)
    {
        g = apGlbInit(const_cast<ApGlbEntry*>(entry));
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


// Runs a rule of a grammar through the codec runtime; inputs sit in
// exact-size heap buffers.
struct RuleRun {
    explicit RuleRun(const ApGlbEntry* entry, xui32 arenaSize = 32768, xui32 numOfPtr = 512)
        : arena(arenaSize, numOfPtr)
    {
        g = apGlbInit(const_cast<ApGlbEntry*>(entry));
    }
    ~RuleRun() { apGlbClose(g); }

    template <typename T = void>
    T* decode(xui16 rule, const std::string& s)
    {
        text = std::make_unique<ExactText>(s);
        genSlistClean(arena.get());
        void* out = nullptr;
        ok = apGlbDecode(g, rule, text->get(), text->len(), arena.get(), &out) == uTrue;
        return static_cast<T*>(out);
    }
    // Encoded text, or "" with ok false.
    std::string encode(xui16 rule, const void* v, xui16 room = 4096)
    {
        std::vector<xc8> buf(room);
        xc8* p = buf.data();
        xui16 used = 0;
        ok = apGlbEncode(g, rule, const_cast<void*>(v), &p, &used, room) == uTrue;
        return ok ? std::string(p, used) : std::string();
    }
    std::string trace(xui16 rule, const void* v, xui16 room = 8192, bool octetText = true)
    {
        std::vector<xc8> buf(room);
        ok = apGlbTrace(g, rule, const_cast<void*>(v), buf.data(), room, octetText ? uTrue : uFalse) == uTrue;
        return ok ? std::string(buf.data()) : std::string();
    }
    // Decode, encode and trace in both modes, counting heap allocations.
    long roundTripAllocs(xui16 rule, const std::string& s, std::string* enc)
    {
        ExactText t(s);
        std::vector<xc8> out(16384), trc(32768);
        long before = uTestAllocs();
        genSlistClean(arena.get());
        void* v = nullptr;
        if (apGlbDecode(g, rule, t.get(), t.len(), arena.get(), &v) != uTrue) {
            ok = false;
            return uTestAllocs() - before;
        }
        xc8* p = out.data();
        xui16 used = 0;
        ok = apGlbEncode(g, rule, v, &p, &used, (xui16)out.size()) == uTrue &&
             apGlbTrace(g, rule, v, trc.data(), (xui16)trc.size(), uTrue) == uTrue &&
             apGlbTrace(g, rule, v, trc.data(), (xui16)trc.size(), uFalse) == uTrue;
        long n = uTestAllocs() - before;
        *enc = ok ? std::string(p, used) : std::string();
        return n;
    }
    size_t used() const { return g->mInStrUsedLen; }

    ApGlb*                     g;
    Arena                      arena;
    std::unique_ptr<ExactText> text;
    bool                       ok = false;
};

}  // namespace apGramTest
