// The ways that are fine: ULOG and ULOG_NODE, uLogGen below WARN, and the
// name in comments and texts.
#include "BASE/Util/ULog.h"

void fine(unsigned int lev)
{
    ULOG(LOG_MIN, MOD_APP, "X", "limited");
    ULOG(lev, MOD_APP, "X", "limited at run time");
    ULOG_NODE(LOG_CRIT, MOD_APP, "X", "a fact of the node");
    uLogGen(LOG_INFO, "X", 1, "below WARN");
    uLogGen (LOG_DEB0, "X", 2, "below WARN, a blank between");
    // uLogGen(LOG_MIN, "X", 3, "a comment");
    /* uLogGen(LOG_MIN, "X", 4, "a comment"); uLogRaw */
    const char* t = "uLogGen(LOG_MIN, ...) in a text";
    const char* r = R"(uLogGen(LOG_MAJ, "X", 5, "a raw text"))";
    (void)t;
    (void)r;
}
