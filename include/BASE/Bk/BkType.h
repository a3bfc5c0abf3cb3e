// Result codes of the event-world library and the socket address value.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "BASE/Com/ComType.h"

enum BkRtn : xi32 {
    bkRtn_SUCCESS   = 0,
    bkRtn_BADARG    = 1,
    bkRtn_BADVAL    = 2,
    bkRtn_RLIMIT    = 3,
    bkRtn_BADSTATE  = 4,
    bkRtn_ESYSTEM   = 5,
    bkRtn_NOAPP     = 6,
    bkRtn_NOTALLOC  = 7,
};

// IPv6 is 1 and IPv4 is 2: callers store these numbers.
enum BkIPvMode : xi32 {
    bkIPvModeAll = 0,
    bkIPvModeV6  = 1,
    bkIPvModeV4  = 2,
    bkIPvModeMax = 3,
};

// An IPv4 or IPv6 socket address, laid out so that its address can be handed
// to the socket calls as a generic socket address of either family. Port and
// address are kept in network order; the methods take and give host-order
// ports. No constructor: owners zero-fill or copy into it, and any family
// other than AF_INET and AF_INET6 means "no address".
class BkAddr {
public:
    union {
        sa_family_t  mFamily;
        sockaddr_in  mIn4;
        sockaddr_in6 mIn6;
    };

    Boolean   mIsIPv4();
    Boolean   mIsIPv6();
    Boolean   mIsNullAddr();
    Boolean   mIsMulticastAddr();
    BkIPvMode mGetIPvMode();
    xui32     mGetFamily();
    // The 4-byte IPv4 address for AF_INET, the 16-byte IPv6 address otherwise.
    xui32*    mGetAddrBin();
    // A null addrStr writes the shared static buffer (512 characters), which
    // the next such call or mDisplay overwrites. A buffer too small for the
    // text is left empty.
    xc8*      mGetAddrStr(xc8* addrStr, xui32 addrStrBufSize);
    xui16     mGetPort();
    void      mSetNullAddr();
    BkRtn     mSetAddr(BkIPvMode ipmode, xc8* hName, xui16 port);
    // Does nothing until the family is set.
    void      mSetPort(xui16 port);
    void      mDisplay();

private:
    static xc8 sAddrStr[512];
};

static_assert(sizeof(BkAddr) == 28, "BkAddr has the size of sockaddr_in6");
static_assert(offsetof(sockaddr_in, sin_family) == 0 && offsetof(sockaddr_in6, sin6_family) == 0,
              "the family leads every view");
