// Runs what exists of the process so far: opens the process log of block
// "ZOVE" from the log configuration file named by JQ_LOG_LEVEL, writes one
// line at every level and tells where the lines went.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "BASE/Util/ULog.h"
#include "BASE/Util/ULogOpen.h"

int main(int argc, char** argv)
{
    int instId = 0;
    if (argc == 3 && std::string_view(argv[1]) == "-i")
        instId = std::atoi(argv[2]);

    uLogOpen("ZOVE", instId, nullptr, nullptr);

    static const struct { unsigned int lev; const char* name; } kLevels[] = {
        {LOG_INFO, "INFO"},   {LOG_WARN, "WARN"},   {LOG_MIN, "MIN"},
        {LOG_MAJ, "MAJ"},     {LOG_CRIT, "CRIT"},   {LOG_DEB0, "DEB0"},
        {LOG_DEB1, "DEB1"},   {LOG_DEB2, "DEB2"},   {LOG_DEB3, "DEB3"},
        {LOG_MSGHD, "MSGHD"}, {LOG_MSGBD, "MSGBD"},
    };
    for (const auto& l : kLevels)
        ULOG(l.lev, MOD_APP, "zove_demo", "a line at level %s", l.name);

    std::printf("log level word 0x%08x, module mask 0x%08x\n", g_logLev, g_procMask);
    std::printf("log file:          %s\n", g_destFile);
    std::printf("message-dump file: %s\n", m_msgFile);
    return 0;
}
