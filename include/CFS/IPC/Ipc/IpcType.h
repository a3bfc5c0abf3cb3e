// Messaging types shared by every messaging process: the 32-bit addresses,
// the message header, the enumerations kept in shared records and the
// library's result code.
#pragma once

#include "BASE/Com/ComType.h"

// --- Enumerations (4 bytes each: they are stored in the shared segment) ------

enum EnumIpcEntityChoice : xi32 {
    IpcEntityChoice_IPCSM    = 0,
    IpcEntityChoice_IPCRDM   = 1,
    IpcEntityChoice_App      = 2,
    IpcEntityChoice_LAST_VAL = 3,
};
typedef EnumIpcEntityChoice IpcEntityChoice;

enum EnumIpcConnClass : xi32 {
    IpcConnClass_Server   = 1,
    IpcConnClass_GClient  = 2,
    IpcConnClass_Client   = 3,
    IpcConnClass_DontCare = 4,
    IpcConnClass_LAST_VAL = 5,
};
typedef EnumIpcConnClass IpcConnClass;

enum EnumIpcConnState : xi32 {
    IpcConnState_INIT      = 0,
    IpcConnState_CONNECTED = 1,
    IpcConnState_LISTEN    = 2,
    IpcConnState_CLOSE     = 3,
    IpcConnState_ABORT     = 4,
    IpcConnState_CANCEL    = 5,
    IpcConnState_OVERFLOW  = 6,
    IpcConnState_FDMAX     = 7,
    IpcConnState_AUTH_ING  = 8,
    IpcConnState_AUTH_FAIL = 9,
    IpcConnState_LAST_VAL  = 10,
};
typedef EnumIpcConnState IpcConnState;

enum EnumIpcConnWith : xi32 {
    IpcConnWith_IPCSM         = 0,
    IpcConnWith_IPCRDM        = 1,
    IpcConnWith_App           = 2,
    IpcConnWith_NotDetermined = 3,
    IpcConnWith_LAST_VAL      = 4,
};
typedef EnumIpcConnWith IpcConnWith;

enum EnumIpcAddrChoice : xi32 {
    IpcAddrChoice_Physical    = 0,
    IpcAddrChoice_VirServer   = 1,
    IpcAddrChoice_VirClustAct = 2,
    IpcAddrChoice_VirClustSBy = 3,
    IpcAddrChoice_VirClustAll = 4,
    IpcAddrChoice_LAST_VAL    = 5,
};
typedef EnumIpcAddrChoice IpcAddrChoice;

enum EnumIpcHostState : xi32 {
    IpcHostState_NULL     = 0,
    IpcHostState_INIT     = 1,
    IpcHostState_AVAIL    = 2,
    IpcHostState_INCOMP   = 3,
    IpcHostState_DISCONN  = 4,
    IpcHostState_UNAVAIL  = 5,
    IpcHostState_LAST_VAL = 6,
};
typedef EnumIpcHostState IpcHostState;

enum EnumIpcBlkState : xi32 {
    IpcBlkState_NULL     = 0,
    IpcBlkState_INIT     = 1,
    IpcBlkState_PARTIAL  = 2,
    IpcBlkState_ACTIVE   = 3,
    IpcBlkState_SUSP     = 4,
    IpcBlkState_LAST_VAL = 5,
};
typedef EnumIpcBlkState IpcBlkState;

enum IpcRtn : xi32 {
    ipcRtn_SUCCESS = 0,
    ipcRtn_BADVAL  = 1,
    ipcRtn_ALREADY = 2,
};

static_assert(sizeof(IpcConnState) == 4 && sizeof(IpcHostState) == 4 && sizeof(IpcBlkState) == 4,
              "states are 4 bytes in the shared records");

// --- Addresses -----------------------------------------------------------------
// One 32-bit value, least significant first: instance 8 bits, block 8, host
// (or virtual server, or virtual cluster) 8, relay channel 4, choice 4. The
// fields are taken by shift and mask, so the value means the same on every
// host and its 4 bytes as stored are the global block key.

constexpr xui8 IPC_INST_NOTSPEC  = 255;
constexpr xui8 IPC_INST_ALL      = 254;
constexpr xui8 IPC_BLK_ALL       = 254;
constexpr xui8 IPC_HOST_NOTSPEC  = 255;
constexpr xui8 IPC_HOST_ALL      = 254;
constexpr xui8 IPC_HOST_LOCAL    = 253;
constexpr xui8 IPC_VID_NOTSPEC   = 255; // virtual server or cluster
constexpr xui8 IPC_VID_ALL       = 254;
constexpr xui8 IPC_RDM_NOTSPEC   = 15;

struct IpcAddrBase {
    xui32 value;

    xui8  mGetInstID() const { return (xui8)(value & 0xFF); }
    xui8  mGetBlkID() const { return (xui8)((value >> 8) & 0xFF); }
    xui8  mGetHostID() const { return (xui8)((value >> 16) & 0xFF); }
    xui8  mGetVirServerID() const { return mGetHostID(); }
    xui8  mGetVirClustID() const { return mGetHostID(); }
    xui32 mGetID() const { return value & 0xFFFFFF; } // instance, block and host as one field
    xui8  mGetRdmID() const { return (xui8)((value >> 24) & 0xF); }
    xui8  mGetChoice() const { return (xui8)((value >> 28) & 0xF); }

    void mSetInstID(xui8 v) { value = (value & ~0xFFu) | v; }
    void mSetBlkID(xui8 v) { value = (value & ~0xFF00u) | ((xui32)v << 8); }
    void mSetHostID(xui8 v) { value = (value & ~0xFF0000u) | ((xui32)v << 16); }
    void mSetVirServerID(xui8 v) { mSetHostID(v); }
    void mSetVirClustID(xui8 v) { mSetHostID(v); }
    void mSetID(xui32 v) { value = (value & ~0xFFFFFFu) | (v & 0xFFFFFF); }
    void mSetRdmID(xui8 v) { value = (value & ~0x0F000000u) | ((xui32)(v & 0xF) << 24); }
    void mSetChoice(xui8 v) { value = (value & ~0xF0000000u) | ((xui32)(v & 0xF) << 28); }
};

constexpr xui32 ipcAddrValue(xui8 choice, xui8 rdm, xui8 id, xui8 blk, xui8 inst)
{
    return ((xui32)(choice & 0xF) << 28) | ((xui32)(rdm & 0xF) << 24) | ((xui32)id << 16) | ((xui32)blk << 8) | inst;
}

// Four names of the one layout; the printers read the host byte by type.
struct IpcAddrID : IpcAddrBase {};
struct IpcPhysicalID : IpcAddrBase {};
struct IpcVirServerID : IpcAddrBase {};
struct IpcVirClustID : IpcAddrBase {};
static_assert(sizeof(IpcAddrID) == 4 && sizeof(IpcPhysicalID) == 4 && sizeof(IpcVirServerID) == 4 &&
              sizeof(IpcVirClustID) == 4);

template <class A>
inline A ipcAddrOf(xui32 v)
{
    A a;
    a.value = v;
    return a;
}

// --- Message --------------------------------------------------------------------

typedef xui32 IpcMsgID;

constexpr xui32 IPC_MSG_BODY_MAX = 65536;

struct IpcMsgHead {
    IpcMsgID  mMsgID;
    IpcAddrID mSrcID;
    IpcAddrID mDestID;
    xui32     mSeqNum;
    xui32     mUserParm;
    xui32     mBodyLen;
};
static_assert(sizeof(IpcMsgHead) == 24, "the header is six words on the wire");

class IpcEntity;
class IpcConn;

struct IpcMsg {
    IpcMsgHead mHead;
    xc8        mBody[IPC_MSG_BODY_MAX];

    // Dispatch of the message, in host byte order, received on conn: the
    // handler table by id (the first registration wins), else the
    // unknown-message monitor.
    void mMsgHandle(IpcEntity* entity, IpcConn* conn);
};

// Counters of one messaging connection, kept in the shared records.
struct IpcConnStat {
    xui32 mTxByte;
    xui32 mTxPkt;
    xui32 mTxQCurByte;
    xui32 mTxQMaxByte;
    xui32 mTxQCurPkt;
    xui32 mTxQMaxPkt;
    xui32 mRxByte;
    xui32 mRxPkt;
    xui32 mSendFailNum;
    xui32 mSumTxByte;
    xui32 mSumTxPkt;
    xui32 mSumTxQMaxByte;
    xui32 mSumTxQMaxPkt;
    xui32 mSumRxByte;
    xui32 mSumRxPkt;
    xui32 mSumSendFailNum;
};
static_assert(sizeof(IpcConnStat) == 64, "IpcConnStat is a shared format");

class IpcEntity;
class IpcConn;
