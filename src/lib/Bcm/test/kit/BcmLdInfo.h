// How the I-CSCF's call process presents itself to the load-distributor
// client, for the tests and test programs that link it to ld-sim.
#pragma once

#include <cstdio>
#include <cstring>

#include "Bcm/BcmCb.h"
#include "FS/SIPLD3/Sldc/SldcApp.h"

namespace bcmtest {

// Instance inst of block "ZOVE" towards the distributor blk/clust, its
// messages and events to the call model's handlers.
inline SldcInitInfo ldInitInfo(BkWorld* w, const char* blk, xVClustID clust, xInstID inst)
{
    SldcInitInfo info;
    memset(&info, 0, sizeof(info));
    info.mWorld = w;
    info.mType = sldPrcTypeSIPFS;
    info.mIMSEntType = sldIMSEntityICSCF;
    snprintf(info.mMyBlk.mBlkName, sizeof(info.mMyBlk.mBlkName), "%s", "ZOVE");
    info.mMyBlk.mInstID = inst;
    snprintf(info.mSIPLD.mBlkName, sizeof(info.mSIPLD.mBlkName), "%s", blk);
    info.mSIPLD.mVCID = clust;
    info.mMsgHandler = bcmSldcMsgHandler;
    info.mEventHandler = bcmSldcEventHandler;
    return info;
}

} // namespace bcmtest
