// Entry and exit lines of one SIP manager function, at DEB1: the managers'
// "<-- BEGIN FUNC." and "--> END FUNC." pair around a scope.
#pragma once

#include "BASE/Util/ULog.h"

class SipFnSpan {
public:
    SipFnSpan(const char* src, const char* fn, int line) : mSrc(src), mFn(fn), mLine(line)
    {
        ULOG(LOG_DEB1, MOD_LIBPS, mSrc, "<-- BEGIN FUNC. %s:%d:%s(...)", mSrc, mLine, mFn);
    }
    ~SipFnSpan() { ULOG(LOG_DEB1, MOD_LIBPS, mSrc, "--> END FUNC. %s:%d:%s(...)", mSrc, mLine, mFn); }
    SipFnSpan(const SipFnSpan&) = delete;
    SipFnSpan& operator=(const SipFnSpan&) = delete;

private:
    const char* mSrc;
    const char* mFn;
    int         mLine;
};
