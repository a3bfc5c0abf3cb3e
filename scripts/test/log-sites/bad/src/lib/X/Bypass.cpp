// Each line marked "bad" is a way around the limited log.
#include "BASE/Util/ULog.h"

typedef int (*Writer)(unsigned int, const char*, int, const char*, ...);

void bypasses(unsigned int lev, ULogSite* site)
{
    uLogGen(LOG_MIN, "X", 1, "direct");  // bad
    uLogGen (LOG_MAJ, "X", 2, "a blank before the parenthesis");  // bad
    uLogGen
        (LOG_CRIT, "X", 3, "the name alone on its line");  // bad (reported at the name)
    ::uLogGen(LOG_WARN, "X", 4, "qualified");  // bad
    uLogGen(lev, "X", 5, "a level known at run time");  // bad
    uLogGen(LOG_INFO | LOG_MIN, "X", 6, "two levels");  // bad
    Writer w = uLogGen;  // bad
    w(LOG_MIN, "X", 7, "through a pointer");
    auto* p = &uLogGen;  // bad
    (*p)(LOG_MIN, "X", 8, "through a pointer");
    uLogSiteGen(site, LOG_MIN, "X", 9, "a site's writer without its admission");  // bad
    uLogRaw("X", "raw text\n");  // bad
    uLogNet("X", "to the collector");  // bad
}

#define MY_LOG(lev, ...) uLogGen(lev, "X", __LINE__, __VA_ARGS__)  // bad
#define PASTE(a, b) a##b
#define HIDDEN uLog##Gen  // bad
