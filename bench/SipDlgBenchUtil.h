// Set-up shared by the call benchmarks on the dialog layer: its segment on
// a key of the benchmark's own in one cluster, removed at exit, and the
// check that a run left nothing held. Include after SipBenchUtil.h.
#pragma once

#include <sys/shm.h>

#include <cstdlib>

#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipDlg/SipDlgApi.h"
#include "FS/SIP/SipDlg/SipDlgDataMgr.h"
#include "SipBenchUtil.h"

inline void sipBenchRemoveShm(key_t key)
{
    int id = shmget(key, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

inline key_t gSipBenchDlgKey = 0;

// The dialog layer's capacities on e: 1024 calls in cluster clust, its
// segment made on key (a left one removed first). The first usage
// registered brings the layer up.
inline void sipBenchDlgCapa(SipEntity* e, key_t key, xui8 clust)
{
    sipBenchRemoveShm(key);
    SipCapaInfo& c = e->mCapaInfo;
    c.mMaxCallNum = 1024;
    c.mDlgShmKey = key;
    c.mDlgTableId[0] = c.mDlgTableId[1] = c.mDlgTableId[2] = -1;
    c.mClustNum = 1;
    c.mClustIDs[0] = clust;
    c.mCreateShm = uTrue;
    gSipBenchDlgKey = key;
}

// Once the layer is up: its data manager and segment go at exit.
inline void sipBenchDlgEndAtExit()
{
    atexit([] {
        SipDlgDataMgr* m = SipDlgDataMgr::sGetInstance();
        SipDlgShm*     shm = m->mShm;
        delete m;
        delete shm;
        sipBenchRemoveShm(gSipBenchDlgKey);
    });
}

// Whether transactions, messages or dialogs of the cluster are still held.
inline bool sipBenchDlgLeftBehind(SipEntity* e, xui8 clust)
{
    xui32 maxN = 0, hold = 0, msgs = 0, dialogs = 0;
    sipTrsGetTrsNum(e, &maxN, &hold, nullptr);
    sipMsgGetHoldNum(&msgs, nullptr);
    SipDlgDataMgr::sGetInstance()->mGetDlgNum(clust, &dialogs);
    return hold != 0 || msgs != 0 || dialogs != 0;
}
