// Descriptor of a messaging connection's socket.
#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcInternal.h"

// Looks up the socket descriptor behind a messaging connection through the TCP layer's connection
// info, and gives -1 on each failure.
static const char* const kSrc = "IpcUtilConn.cpp";

xi32 ipcUtilGetConnFd(IpcConn* conn)
{
    if (conn == nullptr)
        return -1;
    // Must precede the read of uc.mTCP, which is used for TCP connections only.
    if (conn->mGetChoice() != IpcConnChoice_TCP) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "Invalid choice(%d) for ipcUtilGetConnFd()", (int)conn->mGetChoice());
        return -1;
    }
    BkCTCPConnInfo info;
    if (conn->uc.mTCP == nullptr || bkCTCPConnGetInfo(conn->uc.mTCP, &info) != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "ipcUtilGetConnFd : get connInfo fail");
        return -1;
    }
    return info.mFd;
}
