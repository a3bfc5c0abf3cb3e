// The I-CSCF's start-up with a message table of the test's: it holds
// CSCF_nfOperComplete, whose call-model row is then refused, and prints
// each such message it gets on standard output.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BASE/Util/ULogOpen.h"
#include "Bcm/BcmMain.h"
#include "CFS/IPC/Ipc/IpcType.h"
#include "MSG/CscfMsgId.h"
#include "SIPSS/ZOVE/ZoveApp.h"

namespace {

void onOperComplete(IpcEntity*, IpcConn*, IpcMsg* msg, void*)
{
    printf("nfOperComplete reached len=%u\n", (unsigned)msg->mHead.mBodyLen);
    fflush(stdout);
}

}  // namespace

int main()
{
    uLogOpen("ZOVE", 0, nullptr, nullptr);
    IpcMsgHandler tbl[] = {{"CSCF_nfOperComplete", CSCF_nfOperComplete, onOperComplete, nullptr},
                           {"MA_rqRegElem", 0x0186081d, RcvIpcTRCB, nullptr},
                           {nullptr, 0, nullptr, nullptr}};
    BcmCBList     cb;
    zoveFillCBList(&cb, tbl);
    g_ZoveVar = (ZoveVar*)calloc(1, sizeof(ZoveVar));
    BcmMain* bcm = new BcmMain("ZOVE", 0, &cb);
    if (!bcm->mIsValid)
        return -1;
    g_ZoveVar->mBCM = bcm;
    bcm->mRun();
    return -1;
}
