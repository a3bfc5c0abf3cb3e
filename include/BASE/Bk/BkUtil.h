// Time arithmetic, time stamps, socket options, name resolution, address
// texts, multicast and traces shared by the event world and the transports.
#pragma once

#include <sys/time.h>
#include <sys/types.h>
#include <sys/un.h>

#include "BASE/Bk/BkType.h"

// a + b; microseconds of 1000000 or more carry into the seconds.
timeval operator+(const timeval& a, const timeval& b);
// a - b; a negative microsecond difference borrows whole seconds, so the
// seconds go negative when b is later than a.
timeval operator-(const timeval& a, const timeval& b);
timeval& operator+=(timeval& a, const timeval& b);
timeval& operator-=(timeval& a, const timeval& b);

// Local time of tVal (now when null): "hhmmss_uuuuuu", or with isAll
// "MMDD_hhmmss_uuuuuu". The buffer holds at least 14 characters, 19 with
// isAll.
BkRtn bkUtilGetTimeStr(xc8* buf, timeval* tVal, Boolean isAll);

// Fills addr from a host name or address text (null or empty: the
// any-address) and a host-order port. bkIPvModeAll tries IPv6 first.
BkRtn bkUtilSetAddrFromHostName(BkIPvMode ipmode, xc8* hName, BkAddr* addr, xui16 port);

// Socket option bits, applied in this order; every caller passes them all.
constexpr xui32 BK_UTIL_FD_NONBLOCK  = 0x1;
constexpr xui32 BK_UTIL_FD_REUSEADDR = 0x2;
constexpr xui32 BK_UTIL_FD_LINGER0   = 0x4;    // close resets the connection
constexpr xui32 BK_UTIL_FD_NODELAY   = 0x8;    // TCP only
constexpr xui32 BK_UTIL_FD_CLOEXEC   = 0x10;
constexpr xui32 BK_UTIL_FD_SNDBUF    = 0x20;
constexpr xui32 BK_UTIL_FD_RCVBUF    = 0x40;
constexpr xui32 BK_UTIL_FD_ALL       = 0x7f;
constexpr int   BK_UTIL_SOCK_BUF_SIZE = 256000;

// The first option that fails stops the call with bkRtn_ESYSTEM; those set
// before stay. bkIPvModeV6 also sets IPV6_V6ONLY (its failure is only
// logged).
BkRtn bkUtilSetTCPFd(xi32 fd, xui32 flag, BkIPvMode ipmode);
// The same for a Unix-stream socket: no TCP_NODELAY, no IPV6_V6ONLY.
BkRtn bkUtilSetUnTCPFd(xi32 fd, xui32 flag);

// Index of the interface owning this IPv6 address; 0 for none or IPv4.
xi32 bkUtilGetIfIndex(BkAddr* addr);
// Index of the first interface whose IPv6 network holds the peer; 0 if none.
xi32 bkUtilGetIfIndexByPeerAddr(BkAddr* pAddr);

// IP mode and address of a text: one answer gives its family, two (IPv6 and
// IPv4) give bkIPvModeAll and the IPv6 one; bkaddr may be null.
BkRtn bkUtilGetIPvMode(xc8* ipstr, BkIPvMode* ipmode, BkAddr* bkaddr);

// The user owning the other end of a connected stream socket when that end
// is on this host: a Unix-domain peer by its credentials, a TCP peer by the
// kernel's socket diagnostics (the established socket holding the other
// end, with a file of its process, whatever device it is tied to). SUCCESS
// with *uid; BADVAL when the other end is on another host (no socket here
// holds it, and its address is none of this host's); ESYSTEM when it looks
// local but no owner can be told (gone, half-closed, diagnostics refused).
// A few netlink requests: for a link's start, not for its messages.
BkRtn bkUtilPeerUid(xi32 fd, uid_t* uid);

// Copies a path of at most 107 characters into sun_path; the family is the
// caller's. A longer path is refused with nothing written.
BkRtn bkUtilSetAddrUn(xc8* name, sockaddr_un* addr);

// Smallest caller buffer that holds every address or path text whole.
constexpr xui32 BK_UTIL_SOCKADDR_STR_SIZE   = 136;
constexpr xui32 BK_UTIL_SOCKADDRUN_STR_SIZE = 128;

// "a.b.c.d/port" or "v6text/port" (isAll adds family and raw words) into
// obuff (at least BK_UTIL_SOCKADDR_STR_SIZE bytes) or, when null, into a
// static buffer overwritten by the next call. Unknown family: "".
xc8* bkUtilGetSockAddr(BkAddr* addr, Boolean isAll, xc8* obuff);
// The same into a buffer of obuffSize bytes, cut to fit.
xc8* bkUtilGetSockAddr(BkAddr* addr, Boolean isAll, xc8* obuff, xui32 obuffSize);
// "path" or "family:path" into obuff (at least BK_UTIL_SOCKADDRUN_STR_SIZE
// bytes) or a static buffer.
xc8* bkUtilGetSockAddrUn(sockaddr_un* addr, Boolean isAll, xc8* obuff);
xc8* bkUtilGetSockAddrUn(sockaddr_un* addr, Boolean isAll, xc8* obuff, xui32 obuffSize);

// Network part of addr into nwaddr (same family, port 0). uFalse for a
// family other than IPv4 and IPv6 or a prefix longer than the address.
Boolean bkUtilGetNetwork(BkAddr* addr, xui32 preFixLen, BkAddr* nwaddr);
// The mask as text of the same family; unreadable counts as all zeros.
Boolean bkUtilGetNetwork(BkAddr* addr, xc8* netMaskStr, BkAddr* nwaddr);
Boolean bkUtilGetNetwork(BkAddr* addr, BkAddr* netmask, BkAddr* nwaddr);

// Masks of a partial byte, by prefix length modulo 8.
extern const xuc8 bkBitTab[8];

BkRtn bkUtilInetNtop(BkIPvMode ipmode, xui32* ip, xc8* buf, xui32 buflen);

// Multicast options; the family comes from ifaddr. The setsockopt result,
// -1 for an unusable family.
xi32 bkUtilMcIf(xi32 fd, BkAddr* ifaddr);
xi32 bkUtilMcJoin(xi32 fd, BkAddr* mcaddr, BkAddr* ifaddr);
xi32 bkUtilMcDrop(xi32 fd, BkAddr* mcaddr, BkAddr* ifaddr);

// Constant text of a result code.
xc8* bkUtilRtn2Str(BkRtn rtn);

// rel and ver take 28 bytes, tim 20.
void libBkVer(char* rel, char* ver, char* tim);
void libBk_LDVer(char* rel, char* ver, char* tim);

// Program break and anonymous mappings (pmap) of this or another process;
// runs whatever the log level.
void bkChkMemoryPrint(xc8* fstr, int ln);
void bkChkMemoryPrint_blk(xc8* blk, pid_t pid);

class BkUtilDurBase {
public:
    xui32   mCount;
    timeval mBTime;
    timeval mDiffTime;   // summed since the last report
    timeval mSumTime;    // summed since the start

    void mPrint(xc8* name);
};

// Duration counters 0 to 19; other ids and a count of 0 are ignored.
class BkUtilDur {
public:
    static constexpr xui32 sDurNum = 20;
    static BkUtilDurBase*  sDurArray;

    static void sSet(xui32 id);
    static void sGetDiff(xui32 id);
    // Reports on the first check and every cntNum-th after it.
    static void sDoCheck(xui32 id, xui32 cntNum, xc8* name);
};

// Hex dump of the Gen library, unchanged.
xc8* bkUtilGetHexDump(xc8* buf, xui32 len, Boolean dispLen);
