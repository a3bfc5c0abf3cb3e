// Entry and exit lines of one call manager function, at DEB1.
#pragma once

#include "BASE/Util/ULog.h"

class SipCallSpan {
public:
    SipCallSpan(const char* src, const char* fn, int line) : mSrc(src), mFn(fn), mLine(line)
    {
        ULOG(LOG_DEB1, MOD_LIBPS, mSrc, "<-- BEGIN FUNC. %s:%d:%s(...)", mSrc, mLine, mFn);
    }
    ~SipCallSpan() { ULOG(LOG_DEB1, MOD_LIBPS, mSrc, "--> END FUNC. %s:%d:%s(...)", mSrc, mLine, mFn); }
    SipCallSpan(const SipCallSpan&) = delete;
    SipCallSpan& operator=(const SipCallSpan&) = delete;

private:
    const char* mSrc;
    const char* mFn;
    int         mLine;
};
