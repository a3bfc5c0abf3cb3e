// Routing fixtures: a table-driven configuration source, a reachability
// answer by relay channel and host, and bare entities whose connection
// tables the tests fill with plain records.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <vector>

#include "CFS/IPC/Ipc/IpcConfig.h"
#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CFS/IPC/Ipc/IpcRoute.h"
#include "IpcTestUtil.h"

namespace iprt {

using ipctest::phId;

// The Bare constructor writes kRdm and kSm into the entity as its relay and manager blocks, so the
// code under test and the test addresses agree on them. All three numbers also serve as table
// positions, as block × 256 + instance.
constexpr xBlockID kRdm = 7;
constexpr xBlockID kSm = 6;
constexpr xBlockID kApp = 0x1A;

template <class T>
inline Boolean putList(const std::vector<T>& v, T* out, xui32* n)
{
    // There is no bound, so the caller's array must hold the whole list. An empty list is a
    // success with a count of 0.
    for (size_t i = 0; i < v.size(); i++)
        out[i] = v[i];
    *n = (xui32)v.size();
    return uTrue;
}

// Each answer comes from a table that the test fills. A key that is absent gives uFalse, which
// stands for a configuration that does not know the item, while the two getters without a key
// succeed even when their list is empty.
struct FakeCfg : IpcConfigFromDummy {
    std::vector<xHostID>                         hosts;
    std::map<xBlockID, std::vector<xHostID>>     hostsOfBlk;
    std::map<xHostID, std::vector<xBlockID>>     blksOfHost;
    std::map<xBlockID, int>                      instMax;
    std::map<xBlockID, std::vector<xVServerID>>  vsOfBlk;
    std::map<xBlockID, std::vector<xVClustID>>   vcOfBlk;
    std::map<xHostID, std::vector<xVServerID>>   vsOfHost;
    std::vector<xVServerID>                      allVs;
    std::map<xVServerID, xHostID>                vsHost;
    std::map<xVServerID, std::vector<xBlockID>>  blksOfVs;
    std::map<xVClustID, xHostID>                 actHost, sbyHost;
    std::map<xVClustID, std::vector<xVServerID>> actVs, sbyVs; // servers of a cluster by side
    // These sets are independent of actVs, sbyVs, actHost and sbyHost: nothing here keeps them in
    // step, so a test has to fill each table that its route consults.
    std::set<xVServerID>                         isAct, isSBy;
    xui32                                        bigServerList = 0; // every block has this many servers

    template <class M, class K, class T>
    static Boolean find(const M& m, K k, T* out, xui32* n)
    {
        // An absent key leaves both outputs untouched and fails. A key with an empty list succeeds
        // with a count of 0, so a test can produce either case.
        auto it = m.find(k);
        if (it == m.end())
            return uFalse;
        return putList(it->second, out, n);
    }
    Boolean GetHostList(xHostID* l, xui32* n) override { return putList(hosts, l, n); }
    Boolean GetHostList4BlockID(xBlockID b, xHostID* l, xui32* n) override { return find(hostsOfBlk, b, l, n); }
    Boolean GetBlockList4HostID(xHostID h, xBlockID* l, xui32* n) override { return find(blksOfHost, h, l, n); }
    Boolean GetInstMaxOfBlk(xBlockID b, int* n) override
    {
        auto it = instMax.find(b);
        if (it == instMax.end())
            return uFalse;
        *n = it->second;
        return uTrue;
    }
    Boolean GetVServerList4BlockID(xBlockID b, xVServerID* l, xui32* n) override
    {
        // The ids repeat from 0 to 249, which keeps them below 253, 254 and 255, numbers that
        // addresses use with a special meaning. This switch overrides vsOfBlk for every block.
        if (bigServerList != 0) {
            for (xui32 i = 0; i < bigServerList; i++)
                l[i] = (xVServerID)(i % 250);
            *n = bigServerList;
            return uTrue;
        }
        return find(vsOfBlk, b, l, n);
    }
    Boolean GetVClustList4BlockID(xBlockID b, xVClustID* l, xui32* n) override { return find(vcOfBlk, b, l, n); }
    Boolean GetVServerList4HostID(xHostID h, xVServerID* l, xui32* n) override { return find(vsOfHost, h, l, n); }
    Boolean GetAllVServerList(xVServerID* l, xui32* n) override { return putList(allVs, l, n); }
    Boolean GetBlockList4VServerID(xVServerID v, xBlockID* l, xui32* n) override { return find(blksOfVs, v, l, n); }
    Boolean VirServerID2HostID(xVServerID v, xHostID* h) override
    {
        auto it = vsHost.find(v);
        if (it == vsHost.end())
            return uFalse;
        *h = it->second;
        return uTrue;
    }
    Boolean VirClustID2ActHostID(xVClustID c, xHostID* h) override
    {
        auto it = actHost.find(c);
        if (it == actHost.end())
            return uFalse;
        *h = it->second;
        return uTrue;
    }
    Boolean VirClustID2SByHostID(xVClustID c, xHostID* h) override
    {
        auto it = sbyHost.find(c);
        if (it == sbyHost.end())
            return uFalse;
        *h = it->second;
        return uTrue;
    }
    Boolean VirClustID2VirServerID(IpcAddrChoice ch, xVClustID c, xVServerID* l, xui32* n) override
    {
        std::vector<xVServerID> v;
        // Active servers come first, then standby ones, and for both sides the lists are joined
        // without removing duplicates: {32} and {34} give 32, 34. Asking count() first keeps the
        // index operator from adding an empty entry for an unknown cluster.
        if ((ch == IpcAddrChoice_VirClustAct || ch == IpcAddrChoice_VirClustAll) && actVs.count(c))
            v.insert(v.end(), actVs[c].begin(), actVs[c].end());
        if ((ch == IpcAddrChoice_VirClustSBy || ch == IpcAddrChoice_VirClustAll) && sbyVs.count(c))
            v.insert(v.end(), sbyVs[c].begin(), sbyVs[c].end());
        if (v.empty())
            return uFalse;
        return putList(v, l, n);
    }
    Boolean IsActVirServer(xVServerID v) override { return isAct.count(v) ? uTrue : uFalse; }
    Boolean IsSByVirServer(xVServerID v) override { return isSBy.count(v) ? uTrue : uFalse; }
};

// Reachability: every destination through every channel, unless a channel
// or a host is marked down. Counts the questions.
struct Reach {
    std::set<xui32>   downCh;
    std::set<xHostID> downHost;
    // Grows over all searches of a fixture; a test that wants the number for one search sets it to
    // 0 first.
    int               asked = 0;
};
// The hook's parameters carry no pointer to the fixture, so it finds the current Reach here. The
// fixture constructed last is the one that answers.
inline Reach* gReach = nullptr;
inline Boolean fakeDestOK(IpcEntity*, IpcPhysicalID p, xui32 ch)
{
    if (gReach == nullptr)
        return uTrue;
    // Counted before the answer is formed, so refused questions count too.
    gReach->asked++;
    return gReach->downCh.count(ch) || gReach->downHost.count(p.mGetHostID()) ? uFalse : uTrue;
}

// An entity that never started: its tables are the test's.
struct Bare {
    IpcEntity*          e = nullptr;
    // The connection tables hold plain pointers to these records. Adding at the end of a deque
    // does not move the existing elements, whereas a growing vector would leave the tables with
    // dangling pointers.
    std::deque<IpcConn> recs;
    FakeCfg             cfg;
    Reach               reach;

    Bare(IpcEntityChoice role, xHostID host, xui16 rdmNum, xui32 inst = 0)
    {
        e = new IpcEntity(nullptr, nullptr, 0, nullptr, nullptr, role, uFalse, 0, 0, 0, 0, 0, 0);
        e->mChoice = role;
        e->mMyPhID = phId(host, kApp, (xui8)inst);
        if (role == IpcEntityChoice_IPCRDM)
            e->mMyPhID = phId(host, kRdm, (xui8)inst);
        e->mBlkIdIPCRDM = kRdm;
        e->mBlkIdIPCSM = kSm;
        e->mRdmConnMaxNum = rdmNum;
        // A relay indexes this table by host and needs its full size, whereas an application needs
        // one slot per channel. With no channels it still gets one slot, so the array is never
        // created with a capacity of 0.
        xui32 rdmCap = role == IpcEntityChoice_IPCRDM ? IPC_RELAY_TBL_NUM : (rdmNum ? rdmNum : 1);
        xui32 appCap = role == IpcEntityChoice_IPCRDM ? IPC_RELAY_APP_TBL_NUM : IPC_APP_TBL_NUM;
        e->mRdmConnArray = new IpcConnPtrArray(rdmCap, rdmCap);
        e->mAppConnArray = new IpcConnPtrArray(appCap, appCap);
        ipcRouteSetConfig(&cfg);
        ipcRouteSetDestOK(fakeDestOK, nullptr);
        gReach = &reach;
    }
    ~Bare()
    {
        // The entity goes first, while the records, the configuration and the reachability answers
        // still exist. The global pointers are then cleared before those members are destroyed, so
        // no later call can reach them.
        delete e;
        ipcRouteSetConfig(nullptr);
        ipcRouteSetDestOK(nullptr, nullptr);
        gReach = nullptr;
    }
    // The record belongs to recs and is in no table yet; relay(), app() or the test itself files
    // it.
    IpcConn* rec(IpcPhysicalID phid, IpcConnWith with, IpcConnState st)
    {
        recs.emplace_back();
        IpcConn* c = &recs.back();
        memset((void*)c, 0, sizeof(*c));
        c->mPhID = phid;
        c->mPrimitive.mSetChoice(IpcConnChoice_TCP);
        c->mPrimitive.mSetClass(IpcConnClass_Client);
        c->mPrimitive.mSetWith(with);
        c->mSetState(st);
        // Zero would be a valid slot, so -1 marks a record that is not in the relay table. Only
        // relay() replaces it.
        c->mArrayID = -1;
        return c;
    }
    // A relay link at slot (channel for an application, host for a relay).
    IpcConn* relay(xui32 slot, xHostID peerHost, xui8 peerInst, IpcConnState st = IpcConnState_CONNECTED)
    {
        IpcConn* c = rec(phId(peerHost, kRdm, peerInst), IpcConnWith_IPCRDM, st);
        e->mRdmConnArray->mISet(&c, slot);
        c->mArrayID = (xi32)slot;
        return c;
    }
    // A relay's local application link at block × 256 + instance, or an
    // application's direct link at the first free slot.
    IpcConn* app(xBlockID blk, xui8 inst, IpcConnState st = IpcConnState_CONNECTED, xHostID host = 0)
    {
        // Host 0 stands for the entity's own host, so a peer on host 0 cannot be made with this
        // helper.
        if (host == 0)
            host = e->mMyPhID.mGetHostID();
        IpcConn* c = rec(phId(host, blk, inst), IpcConnWith_App, st);
        if (e->mChoice == IpcEntityChoice_IPCRDM)
            e->mAppConnArray->mISet(&c, (xui32)blk * 256 + inst);
        else
            e->mAppConnArray->mSet(&c);
        return c;
    }
};

inline IpcMsgHead head(xui32 dest)
{
    IpcMsgHead h{};
    // Everything but the two addresses is zero. The source is always instance 0 of kApp on host 1,
    // whichever entity the test uses.
    h.mDestID.value = dest;
    h.mSrcID.value = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, 1, kApp, 0);
    return h;
}

} // namespace iprt
