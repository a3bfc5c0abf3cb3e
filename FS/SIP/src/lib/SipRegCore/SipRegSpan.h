// Entry and exit lines of one registration core function, at DEB1.
#pragma once

#include "BASE/Util/ULog.h"

class SipRegSpan {
public:
    SipRegSpan(const char* src, const char* fn, int line) : mSrc(src), mFn(fn), mLine(line)
    {
        ULOG(LOG_DEB1, MOD_LIBPS, mSrc, "<-- BEGIN FUNC. %s:%d:%s(...)", mSrc, mLine, mFn);
    }
    ~SipRegSpan() { ULOG(LOG_DEB1, MOD_LIBPS, mSrc, "--> END FUNC. %s:%d:%s(...)", mSrc, mLine, mFn); }
    SipRegSpan(const SipRegSpan&) = delete;
    SipRegSpan& operator=(const SipRegSpan&) = delete;

private:
    const char* mSrc;
    const char* mFn;
    int         mLine;
};
