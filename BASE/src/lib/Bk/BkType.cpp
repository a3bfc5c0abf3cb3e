// The socket address value.
#include "BASE/Bk/BkType.h"

#include <arpa/inet.h>
#include <cstring>

#include "BASE/Bk/BkUtil.h"
#include "BASE/Util/ULog.h"

// Reads and changes one socket address held in either IPv4 or IPv6 form, with mFamily deciding
// which form each method uses. The family has to be set first, as mSetAddr does through name
// resolution, because mSetPort and mSetNullAddr do nothing for other families. Addresses stay in
// network byte order, while ports are converted on the way in and out. sAddrStr is shared by the
// calls of mGetAddrStr that bring no buffer, so such a text lasts only until the next of them.
xc8 BkAddr::sAddrStr[512];

Boolean BkAddr::mIsIPv4()
{
    return mFamily == AF_INET ? uTrue : uFalse;
}

Boolean BkAddr::mIsIPv6()
{
    return mFamily == AF_INET6 ? uTrue : uFalse;
}

Boolean BkAddr::mIsNullAddr()
{
    if (mFamily == AF_INET)
        return mIn4.sin_addr.s_addr == 0 ? uTrue : uFalse;
    if (mFamily == AF_INET6) {
        static const xuc8 zero[16] = {};
        return memcmp(&mIn6.sin6_addr, zero, sizeof(zero)) == 0 ? uTrue : uFalse;
    }
    // An address without a known family counts as null.
    return uTrue;
}

Boolean BkAddr::mIsMulticastAddr()
{
    // IPv4 multicast is the range whose top four bits are 1110: a first byte of 239 is 0xEF, and
    // masking leaves 0xE0.
    if (mFamily == AF_INET)
        return (ntohl(mIn4.sin_addr.s_addr) & 0xF0000000u) == 0xE0000000u ? uTrue : uFalse;
    if (mFamily == AF_INET6)
        return mIn6.sin6_addr.s6_addr[0] == 0xFF ? uTrue : uFalse;
    return uFalse;
}

BkIPvMode BkAddr::mGetIPvMode()
{
    if (mFamily == AF_INET6)
        return bkIPvModeV6;
    if (mFamily == AF_INET)
        return bkIPvModeV4;
    return bkIPvModeAll;
}

xui32 BkAddr::mGetFamily()
{
    return mFamily;
}

xui32* BkAddr::mGetAddrBin()
{
    if (mFamily == AF_INET)
        return reinterpret_cast<xui32*>(&mIn4.sin_addr.s_addr);
    // One word can be read for IPv4 and four for IPv6; any other family also gets the IPv6 place.
    return reinterpret_cast<xui32*>(&mIn6.sin6_addr);
}

xc8* BkAddr::mGetAddrStr(xc8* addrStr, xui32 addrStrBufSize)
{
    if (addrStr == nullptr) {
        addrStr = sAddrStr;
        addrStrBufSize = sizeof(sAddrStr);
    }
    if (addrStrBufSize == 0)
        return addrStr;
    const void* src = nullptr;
    if (mFamily == AF_INET)
        src = &mIn4.sin_addr;
    else if (mFamily == AF_INET6)
        src = &mIn6.sin6_addr;
    // An unknown family or a buffer too short for the text gives an empty string, not an error.
    if (src == nullptr || inet_ntop(mFamily, src, addrStr, addrStrBufSize) == nullptr)
        addrStr[0] = '\0';
    return addrStr;
}

xui16 BkAddr::mGetPort()
{
    if (mFamily == AF_INET)
        return ntohs(mIn4.sin_port);
    if (mFamily == AF_INET6)
        return ntohs(mIn6.sin6_port);
    return 0;
}

void BkAddr::mSetNullAddr()
{
    // Only the address is cleared; family and port stay.
    if (mFamily == AF_INET)
        mIn4.sin_addr.s_addr = 0;
    else if (mFamily == AF_INET6)
        memset(&mIn6.sin6_addr, 0, sizeof(mIn6.sin6_addr));
}

BkRtn BkAddr::mSetAddr(BkIPvMode ipmode, xc8* hName, xui16 port)
{
    return bkUtilSetAddrFromHostName(ipmode, hName, this, port);
}

void BkAddr::mSetPort(xui16 port)
{
    if (mFamily == AF_INET)
        mIn4.sin_port = htons(port);
    else if (mFamily == AF_INET6)
        mIn6.sin6_port = htons(port);
}

void BkAddr::mDisplay()
{
    if (!ULOG_ON(LOG_INFO, MOD_APP))
        return;
    if (mFamily != AF_INET && mFamily != AF_INET6) {
        ULOG(LOG_INFO, MOD_APP, "BkType", "unknown mode(%d)", (int)mFamily);
        return;
    }
    const char* mode;
    switch (mGetIPvMode()) {
    case bkIPvModeV4: mode = "MODE_V4"; break;
    case bkIPvModeV6: mode = "MODE_V6"; break;
    case bkIPvModeAll: mode = "MODE_ALL"; break;
    default: mode = "MODE_UNKNOWN"; break;
    }
    ULOG(LOG_INFO, MOD_APP, "BkType", "mode(%s) addr(%s) port(%d)", mode, mGetAddrStr(nullptr, 0),
         (int)mGetPort());
}
