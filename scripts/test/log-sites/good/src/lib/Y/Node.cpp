// ULOG_NODE where the list names the function, at a level fixed in the text.
#include "BASE/Util/ULog.h"

#define Y_MAJ(...) ULOG_NODE(LOG_MAJ, MOD_APP, "Y", __VA_ARGS__)

namespace {

struct Lines {
    int rows;
    void opened() const { ULOG_NODE(LOG_MIN, MOD_APP, "Y", "rows(%d)", rows); }
};

} // namespace

YTable::YTable(int rows) : mRows(rows), mName{"y"}
{
    ULOG_NODE(LOG_MAJ, MOD_APP, "Y", "table of %d rows", rows);
    Lines{rows}.opened();
}

void yStart(bool first, unsigned int lev)
{
    if (first) {
        auto tell = [] { ULOG_NODE(LOG_CRIT, MOD_APP, "Y", "in a lambda"); };
        tell();
    }
    ULOG_NODE_IF(first, LOG_MIN, MOD_APP, "Y", "whole the first time, limited after");
    Y_MAJ("the file's shorthand");
    ULOG(lev, MOD_APP, "Y", "ULOG at a level set at run time");
    // ULOG_NODE(lev, MOD_APP, "Y", "a comment");
    const char* t = "ULOG_NODE(lev, ...) in a text";
    (void)t;
}
