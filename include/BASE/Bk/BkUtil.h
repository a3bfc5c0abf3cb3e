// Time arithmetic, time stamps and name resolution shared by the event world
// and the transports.
#pragma once

#include <sys/time.h>

#include "BASE/Bk/BkType.h"

// a + b; microseconds of 1000000 or more carry into the seconds.
timeval operator+(const timeval& a, const timeval& b);
// a - b; a negative microsecond difference borrows whole seconds, so the
// seconds go negative when b is later than a.
timeval operator-(const timeval& a, const timeval& b);
timeval& operator+=(timeval& a, const timeval& b);

// Local time of tVal (now when null): "hhmmss_uuuuuu", or with isAll
// "MMDD_hhmmss_uuuuuu". The buffer holds at least 14 characters, 19 with
// isAll.
BkRtn bkUtilGetTimeStr(xc8* buf, timeval* tVal, Boolean isAll);

// Fills addr from a host name or address text (null or empty: the
// any-address) and a host-order port. bkIPvModeAll tries IPv6 first.
BkRtn bkUtilSetAddrFromHostName(BkIPvMode ipmode, xc8* hName, BkAddr* addr, xui16 port);
