// The build-time texts. A reproducible build gives SOURCE_DATE_EPOCH to the
// compiler as ZOVE_BUILD_EPOCH; otherwise the compiler's own date and time
// (local time) are used.
#include "Bcm/BcmVersion.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// The build moment as broken-down time; isUtc tells which zone it is in.
struct tm buildTm(bool* isUtc)
{
    struct tm t;
    memset(&t, 0, sizeof(t));
#ifdef ZOVE_BUILD_EPOCH
    const time_t e = (time_t)ZOVE_BUILD_EPOCH;
    gmtime_r(&e, &t);
    *isUtc = true;
#else
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    char              mon[4] = {};
    int               day = 0, year = 0, h = 0, m = 0, s = 0;
    if (sscanf(__DATE__, "%3s %d %d", mon, &day, &year) == 3 && sscanf(__TIME__, "%d:%d:%d", &h, &m, &s) == 3) {
        const char* at = strstr(kMonths, mon);
        t.tm_mon = at != nullptr ? (int)(at - kMonths) / 3 : 0;
        t.tm_mday = day;
        t.tm_year = year - 1900;
        t.tm_hour = h;
        t.tm_min = m;
        t.tm_sec = s;
        t.tm_isdst = -1;
        mktime(&t); // weekday and zone
    }
    *isUtc = false;
#endif
    return t;
}

} // namespace

const xc8* bcmBuildTime()
{
    static xc8 text[32];
    if (text[0] == '\0') {
        bool      utc = false;
        struct tm t = buildTm(&utc);
        strftime(text, sizeof(text), "%b %e %Y%H:%M:%S", &t);
    }
    return text;
}

const xc8* bcmBuildDate()
{
    static xc8 text[64];
    if (text[0] == '\0') {
        bool      utc = false;
        struct tm t = buildTm(&utc);
        strftime(text, sizeof(text), utc ? "%a %b %e %H:%M:%S UTC %Y" : "%a %b %e %H:%M:%S %Z %Y", &t);
    }
    return text;
}
