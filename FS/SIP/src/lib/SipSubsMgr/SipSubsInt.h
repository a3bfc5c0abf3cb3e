// Inside the subscription manager: the function entry and exit lines and the
// parts of an id.
#pragma once

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipSubsMgr/SipSubsType.h"

namespace sipsubs {
// The entry and exit lines of a function, the exit on every return.
class Span {
public:
    Span(const char* src, const char* fn) : mSrc(src), mFn(fn)
    {
        ULOG(LOG_DEB1, MOD_LIBPS, mSrc, "<-- BEGIN FUNC. %s:%d:%s(...)", mSrc, __LINE__, mFn);
    }
    ~Span() { ULOG(LOG_DEB1, MOD_LIBPS, mSrc, "--> END FUNC. %s:%d:%s(...)", mSrc, __LINE__, mFn); }
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

private:
    const char* mSrc;
    const char* mFn;
};

inline xui8 instOf(SipSubsId id) { return (xui8)(id >> 48); }
inline xi32 uidOf(SipSubsId id) { return (xi32)(xui32)id; }
} // namespace sipsubs
