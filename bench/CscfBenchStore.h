// The node a CSCF segment benchmark runs in: a configuration store of its
// own key with this host, the blocks given, the running LCDH instance and the
// HA and segment keys.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "CFS/SCDM/Scfg/CfgSHMMng.h"
#include "CFS/SCDM/Scfg/Scfg.h"

inline void removeSeg(key_t key)
{
    int id = shmget(key, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

template <size_t N>
void put(xc8 (&dst)[N], const char* s)
{
    snprintf(dst, N, "%s", s);
}

// Fills the store and opens it; gives the step that failed, or null.
inline const char* cscfBenchStore(CfgSHMMng& mng, key_t cfgKey, key_t haKey, const char* segKeyName, key_t segKey,
                                  std::initializer_list<std::pair<xBlockID, const char*>> blocks)
{
    char b[32];
    snprintf(b, sizeof(b), "0x%x", (unsigned)cfgKey);
    setenv(SCFG_SHMKEY_ENV, b, 1);
    removeSeg(cfgKey);
    removeSeg(segKey);
    if (!mng.mOpenSHM(CFGDA_ZURE_MODE))
        return "configuration store";
    HostInfo h{};
    h.mID = 1;
    gethostname(h.mName, sizeof(h.mName) - 1);
    mng.mSetHostInfo(h, uFalse);
    for (auto [id, name] : blocks) {
        BlkInfo bi{};
        bi.mID = id;
        put(bi.mName, name);
        bi.mMaxInst = 1;
        mng.mSetBlkInfo(bi, uFalse);
    }
    BlkSts st{};
    st.mIpcID.ipcid_s.mHostID = 1;
    st.mIpcID.ipcid_s.mBlkID = 20;
    put(st.mName, "LCDH");
    mng.mSetBlkSts(st, uFalse);
    ShmKeyInfo hk{};
    put(hk.mName, "HA_SHMKEY");
    hk.mKey = (xui32)haKey;
    mng.mSetShmKeyInfo(hk, uFalse);
    ShmKeyInfo sk{};
    put(sk.mName, segKeyName);
    sk.mKey = (xui32)segKey;
    mng.mSetShmKeyInfo(sk, uFalse);
    mng.mSetLoadingStatus(uTrue);
    if (scfgOpen() != scfgRtnSucc)
        return "scfgOpen";
    return nullptr;
}
