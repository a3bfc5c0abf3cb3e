// Listed functions still take only a level fixed in the text.
#include "BASE/Util/ULog.h"

#define Y_MIN(...) ULOG_NODE(LOG_MIN, MOD_APP, "Y", __VA_ARGS__)
#define Y_AT(lev, ...) ULOG_NODE(lev, MOD_APP, "Y", __VA_ARGS__)  // bad

void yStart(unsigned int lev, bool first)
{
    ULOG_NODE(lev, MOD_APP, "Y", "a level set at run time");  // bad
    ULOG_NODE_IF(first, lev, MOD_APP, "Y", "a level set at run time");  // bad
    ULOG_NODE(first ? LOG_MIN : LOG_INFO, MOD_APP, "Y", "two levels");  // bad
    ULOG_NODE
        (g_logLev, MOD_APP, "Y", "the name alone on its line");  // bad (reported at the name)
    Y_MIN("the file's shorthand, listed");
}

void yPerMessage(const char* text)
{
    Y_MIN("the file's shorthand, not listed: %s", text);  // bad
    auto tell = [&] { ULOG_NODE(LOG_MIN, MOD_APP, "Y", "in a lambda: %s", text); };  // bad
    tell();
}

class YConn {
public:
    void onData(const char* text) { ULOG_NODE(LOG_MAJ, MOD_APP, "Y", "%s", text); }  // bad
};
