// Helpers shared by the stream transport's sources.
#pragma once

#include <cstdio>
#include <cstring>
#include <vector>

#include "BASE/Bk/BkCTCP.h"
#include "BASE/Bk/BkTTm.h"
#include "BASE/Util/ULog.h"

namespace bkctcp {

constexpr const char* kSrc = "BkCTCP";

// Whether conn is still the occupant the caller saw: an owner callback may
// have released it, and the slot may even hold a later connection.
inline bool holds(const BkCTCPConn* conn, const BkCTCPEntity* entity, BkCTCPMagicKey key)
{
    return conn->mEntity == entity && entity != nullptr && conn->mMagicKey == key;
}

// Whether a stored sensor is still registered for this connection. The
// world's select error recovery drops sensors without telling their owner,
// and the slot may since belong to someone else.
bool rdSensorIsMine(BkWorld* world, BkSensorRdFd* s, const BkCTCPConn* conn, xi32 fd);
bool wrSensorIsMine(BkWorld* world, BkSensorWrFd* s, const BkCTCPConn* conn, xi32 fd);
bool tmSensorIsMine(BkWorld* world, BkSensorTimer* s, const BkCTCPConn* conn);

constexpr xui32 BK_CTCP_ADDR_STR_SIZE = 136;

// Text of a socket address of either kind into buf of BK_CTCP_ADDR_STR_SIZE.
xc8* addrStr(BkCTCPConnType type, BkCTCPAddr* addr, xc8* buf);

const xc8* typeStr(BkCTCPConnType type);
const xc8* modeStr(BkIPvMode mode);

// Writes the connection's held batch. What the socket does not take waits
// as the message in progress, ahead of the queue. False when the connection
// was ended.
bool flushBatch(BkCTCPConn* conn);

// Every stream entity of the process, in the order made; the end of a pass
// walks it for the entities of its world. Never freed: an owner may end its
// entity from a static destructor.
std::vector<BkCTCPEntity*>& entities();
// Counts entities gone: whoever walks entities or their connections across
// owner callbacks looks at it afterwards.
extern xui32 gEntityGen;
void linkEntity(BkCTCPEntity* ent);
void unlinkEntity(BkCTCPEntity* ent);
bool isEntity(const BkCTCPEntity* ent);

// The world whose pass dispatches now (null outside the loop): its
// entities' sends are held.
extern BkWorld* gPassWorld;

// Whether the entity's sends are held now: its own hold or its world's pass.
inline bool holdsWrites(const BkCTCPEntity* ent)
{
    return ent->mWriteHold != 0 || (gPassWorld != nullptr && ent->mWorld == gPassWorld);
}

// Write sensor on or off, skipping the call when nothing changes.
void wrEnable(BkCTCPConn* conn);
void wrDisable(BkCTCPConn* conn);

// The owner's event callback with the key check: uTrue when the connection
// is still the same occupant afterwards.
bool raiseEvent(BkCTCPEntity* entity, BkCTCPConn* conn, BkCTCPState state);

// Length of a socket address of this IP family, as connect and bind take it.
inline socklen_t inetAddrLen(int family)
{
    return family == AF_INET ? (socklen_t)sizeof(sockaddr_in) : (socklen_t)sizeof(sockaddr_in6);
}

inline BkIPvMode familyMode(int family)
{
    return family == AF_INET6 ? bkIPvModeV6 : family == AF_INET ? bkIPvModeV4 : bkIPvModeAll;
}

// Whether a name fits the 48-byte name fields whole; null counts as empty.
inline bool nameFits(const xc8* name)
{
    return name == nullptr || strnlen(name, BK_CTCP_HOST_NAME_MAX + 1) <= BK_CTCP_HOST_NAME_MAX;
}

// A repeating timer of the world that hands up back to fn.
inline BkRtn addTimer(BkWorld* w, BkSensorHandleTimer fn, xui32 initial, xui32 reload, void* up, BkSensorTimer** t)
{
    BkSensorTimerOpt o;
    bkSensorTimerOptSetDefault(&o);
    o.mHandleTimer = fn;
    o.mInitial = initial;
    o.mReload = reload;
    o.mUserPtr = up;
    return bkWorldRegister(w, &o, t);
}

// Copies a name that nameFits into a 48-byte field; null leaves it empty.
inline void copyName(xc8 (&field)[48], const xc8* name)
{
    field[0] = 0;
    if (name != nullptr)
        snprintf(field, sizeof(field), "%s", name);
}

} // namespace bkctcp

Boolean bkPTmConnCleanSoftFn(BkTTm* ptm);
