// Shared inside the call-trace agent.
#pragma once

#include "CFS/IPC/Ipc/IpcUtil.h"
#include "CFS/OAMA/ATrc/ATrc.h"

// The zeroed answer buffer: header and bodyLen body bytes cleared.
IpcMsg* atrcOutMsg(xui32 bodyLen);
// Sends through the seam or the process's endpoint; the relay id goes to ipcRdmid.
IpcRtn atrcSend(IpcMsg* msg);
void   atrcSetTrc(IpcMsg* msg, IpcAddrID dest);
void   atrcResetTrc(IpcMsg* msg, IpcAddrID dest);

// Nothing masked: the fields overlap as the trace manager expects. The
// index is converted before the shift so a negative one is well defined.
inline xui32 atrcCallKey(const ATrcEntity* e, xui64 cid)
{
    return (xui32)cid | ((xui32)e->mTrcIndex << 28) | ((xui32)e->mHostId << 24) | ((xui32)e->mBlkId << 16);
}
