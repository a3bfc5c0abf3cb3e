// Placeholder writer: replaced by the full log writer.
#include <cstdarg>

#include "BASE/Util/ULog.h"

unsigned int g_logLev = 0;
unsigned int g_procMask = 0xFFFFFFFF;
int          g_logSize = 4000000;
int          m_bkupNo = 1;
char         g_destFile[128] = "./temp.log";
char         m_msgFile[128] = "";
char         g_destAddr[128] = "localhost";
int          m_portNum = 0;
char         g_blkName[256] = "";
int          g_instId = 0;
unsigned int m_seqNo = 0;
char         m_tag[80] = "";
char         m_defTag[80] = "";
int          m_destFd = -1;
int          m_msgFd = -1;
int          m_netFd = -1;
Boolean      bLogNetFlag = uFalse;

int uLogGen(unsigned int, const char*, int, const char*, ...)
{
    return 1;
}
