// Shared pieces of the routing code: the configuration and reachability
// seams, the id-list scratch sizes and slot reads of the connection tables.
#pragma once

#include "CFS/IPC/Ipc/IpcConfig.h"
#include "CFS/IPC/Ipc/IpcEntity.h"

// Room of a connection list handed to the relay routing when the caller
// gives none.
constexpr xui16 IPC_CONN_LIST_MAX = 256;

// Reachability of a physical destination through one relay channel, and of
// any address through any channel.
typedef Boolean (*IpcRouteDestOKFn)(IpcEntity* entity, IpcPhysicalID phid, xui32 rdmCh);
typedef Boolean (*IpcRouteDestOKAddrFn)(IpcEntity* entity, IpcAddrID addr);

// Seams of the routing, replaced by tests and benchmarks. Null puts back
// the process's own configuration source and the shared-memory checks.
void ipcRouteSetConfig(IpcConfigBase* cfg);
void ipcRouteSetDestOK(IpcRouteDestOKFn fn, IpcRouteDestOKAddrFn addrFn);

IpcConfigBase* ipcRouteConfig();
Boolean        ipcRouteIsDestOK(IpcEntity* entity, IpcPhysicalID phid, xui32 rdmCh);
Boolean        ipcRouteIsDestOKAddr(IpcEntity* entity, IpcAddrID addr);

// Number of processes the address names, from the configuration alone;
// num is set to 0 first.
Boolean ipcUtilGetDestBlkNum(IpcEntity* entity, IpcAddrID dest, xui32* num);

// The connection of a filled slot, or null for an unfilled or out-of-range
// one (the table's used-index bound can pass its capacity).
inline IpcConn* ipcRouteSlot(const IpcConnPtrArray* a, xui32 idx)
{
    if (a == nullptr || idx >= a->mMaxEleNum)
        return nullptr;
    const IpcConnPtrArrayEle* e = a->mArray[idx];
    return e->mIsUsed ? e->mObj : nullptr;
}

// Choice, host, block and instance of two addresses, relay channel aside.
inline bool ipcRouteSameAddr(xui32 a, xui32 b)
{
    return ((a ^ b) & 0xF0FFFFFFu) == 0;
}

// Clamps a count read back from the configuration source to the room given.
inline xui32 ipcRouteClamp(xui32 n, xui32 room)
{
    return n < room ? n : room;
}

// Appends c to a relay fan-out list of room cap; a full list refuses it
// with one MIN line per list.
Boolean ipcRelayPush(IpcConn** list, xui16* num, xui16 cap, IpcConn* c);
// Marks the start of an operation on a list (re-arms the full line while
// the list has room).
void ipcRelayEnter(xui16* num, xui16 cap);
