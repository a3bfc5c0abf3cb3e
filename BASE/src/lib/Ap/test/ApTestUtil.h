// Test helpers: log capture through the terminal destination, heap
// allocation counting and writable arenas.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "BASE/Ap/ApGlb.h"
#include "BASE/Gen/GenSlist.h"
#include "BASE/Util/ULog.h"
#include "UAllocCount.h"


// Lines written while alive, read back from descriptor 1. The module mask
// keeps only the codec's own module.
class ApLogCapture {
public:
    explicit ApLogCapture(unsigned lev = LOG_WARN | LOG_MIN | LOG_CRIT | AP_LOG_DEC_FAIL)
    {
        // Each capture starts with every call site's next line.
        uLogSiteRestart();
        fflush(stdout);
        mFile = tmpfile();
        mSaved = dup(1);
        dup2(fileno(mFile), 1);
        mLev = g_logLev;
        mMask = g_procMask;
        g_logLev = LOG_TTY | lev;
        g_procMask = MOD_APP;
    }
    ~ApLogCapture()
    {
        stop();
        fclose(mFile);
    }
    const std::string& text()
    {
        stop();
        return mText;
    }
    // Lines carrying this level tag ("MIN", "CRI", "WAR").
    int count(const char* tag)
    {
        const std::string& t = text();
        std::string key = std::string(") ") + tag + " ";
        int n = 0;
        for (size_t p = t.find(key); p != std::string::npos; p = t.find(key, p + 1))
            ++n;
        return n;
    }

private:
    void stop()
    {
        if (mSaved < 0)
            return;
        fflush(stdout);
        dup2(mSaved, 1);
        close(mSaved);
        mSaved = -1;
        g_logLev = mLev;
        g_procMask = mMask;
        rewind(mFile);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), mFile)) > 0)
            mText.append(buf, n);
    }
    FILE*        mFile;
    int          mSaved;
    unsigned     mLev, mMask;
    std::string  mText;
};

// A heap buffer made an arena with room for recorded offsets.
struct ApArena {
    explicit ApArena(xui32 size = 64 * 1024, xui32 numOfPtr = 128) : mBuf(size)
    {
        genSlistInit(mBuf.data(), size, numOfPtr);
    }
    xc8* get() { return mBuf.data(); }
    std::vector<xc8> mBuf;
};

// Input text in writable memory (decoders may touch it).
struct ApText {
    explicit ApText(const std::string& s) : mBuf(s.begin(), s.end()) { mBuf.push_back('\0'); }
    xc8*  get() { return mBuf.data(); }
    xui16 len() const { return (xui16)(mBuf.size() - 1); }
    std::vector<xc8> mBuf;
};
