// Descriptor of a block process as the block-process frame hands it to the
// libraries that start inside it (call-trace agent, database monitor).
#pragma once

#include "BASE/Com/ComType.h"
#include "CFS/SCDM/Scfg/ScfgRec.h"
#include "CFS/IPC/Ipc/IpcType.h"

class BkWorld;
class IpcEntity;

struct BlkEntity {
    Boolean       mIsValid;
    BkWorld*      mBkWorld;
    IpcEntity*    mIpcEntity;
    xc8           mBlkName[64];
    xInstID       mInstId;
    IpcPhysicalID mMyIpcId;
    xBlockID      mBlkId;
    xHostID       mHostId;
};
