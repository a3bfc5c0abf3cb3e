// Inside the message printers: what their source files share. Not installed.
#pragma once

#include <cstddef>

#include "BASE/Com/ComType.h"
#include "BASE/Util/UStr.h"
#include "CscfCom/CcNrcApp.h"

namespace bcmUtil {

// Text appended to a fixed buffer, cut at its end and always terminated.
// Fields of a received body go through f(): escaped, read up to their NUL
// or their size, so a field without a NUL or with line breaks neither reads
// past itself nor starts a log line of its own.
class TextBuf : public UTextOut {
public:
    TextBuf(xc8* buf, xui32 size) : UTextOut(buf, size) {}
    // n bytes of received text, escaped.
    void putEsc(const xc8* s, xui32 n);
    // The escaped text of a fixed field, valid for the next kSlots calls:
    // at most kSlots of them in the arguments of one put().
    const xc8* f(const xc8* s, xui32 size);
    template <size_t N>
    const xc8* f(const xc8 (&s)[N])
    {
        return f(s, (xui32)N);
    }

    static constexpr xui32 kSlots = 8;

private:
    static constexpr xui32 kSlotLen = 4 * 128 + 1; // a 128-byte field with every byte escaped

    xui32 mNext = 0;
    xc8   mSlot[kSlots][kSlotLen];
};

// A count taken from a received body, as far as its array reaches.
inline xui32 bounded(xui32 cnt, xui32 max)
{
    return cnt < max ? cnt : max;
}

// "Domain(..)Trust(..)IP(..)IPVer(..)Port(..)Protocol(..)" of a peer.
void putDomainAddr(TextBuf& t, const T_domainAddr& d);

}  // namespace bcmUtil
