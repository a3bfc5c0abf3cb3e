// Results, party addresses, module ids and link records of the OAM link.
// Nothing on the link converts byte order: every word is in host order.
#pragma once

#include <cstddef>

#include "BASE/Com/ComType.h"
#include "CFS/SCDM/Scfg/ScfgRec.h"

enum OaRtn : xi32 {
    oaRtnSuccess          = 0,
    oaRtnFail             = 256,
    oaRtnUnknown          = 257,
    oaRtnNotExist         = 258,
    oaRtnAlreadyExist     = 259,
    oaRtnInvalidParm      = 260,
    oaRtnInvalidState     = 261,
    oaRtnAllocErr         = 262,
    oaRtnFreeErr          = 263,
    oaRtnNotEnoughtMemory = 264,
    oaRtnCfgGetErr        = 265,
    oaRtnPopenErr         = 266,
    oaRtnReTry            = 267,
    oaRtnXmlDecFail       = 268,
    oaRtnXmlEncFail       = 269,
    oaRtnCrteMsgFail      = 270,
    OaRtnMax              = 271,
};

// Result of the OAM shared-memory functions and table access classes.
enum ShmRtn : xi32 {
    shmRtn_Success = 0,
    shmRtn_Fail    = 1,
    shmRtn_NoData  = 2,
    shmRtn_Max     = 3,
};

// An OAM party: host, block, instance and system byte, least significant
// first. Two parties are the same only when all 32 bits are equal.
union OaBlkPhy {
    xui32 mValue;
    struct {
        xui8 mHostId;
        xui8 mBlkId;
        xui8 mInstId;
        xui8 mSysId;
    };
};
typedef OaBlkPhy OaConnId;
static_assert(sizeof(OaBlkPhy) == 4);

enum OaModId : xi32 {
    oaModIdAlEvt   = 256,
    oaModIdAlTrc   = 257,
    oaModIdAlTst   = 258,
    oaModIdAlCfg   = 259,
    oaModIdAlRscmt = 260,
    oaModIdAlMsrmt = 261,
    oaModIdAmApp   = 512,
    oaModIdAmEvt   = 513,
    oaModIdAmTrc   = 514,
    oaModIdAmTst   = 515,
    oaModIdAmCfg   = 516,
    oaModIdAmRscmt = 517,
    oaModIdAmMsrmt = 518,
    oaModIdOmif    = 1024,
    oaModIdIf      = 2048,
    oaModIdMax     = 2049,
};

enum OaIfType : xi32 {
    oaIfTypeIpc     = 0,
    oaIfTypeTcp     = 1,
    oaIfTypeIpc_Tcp = 2,
    oaIfTypeTcp_Ipc = 3,
    oaIfTypeMax     = 4,
};

enum OaIfEvent : xi32 {
    oaIfEventInit         = 0,
    oaIfEventDisconnected = 1,
    oaIfEventConnected    = 2,
    oaIfEventMax          = 3,
};

enum OaIfStatus : xi32 {
    oaIfStatusDisconnected = 0,
    oaIfStatusInit         = 1,
    oaIfStatusConnected    = 2,
    oaIfStatusMax          = 3,
};

constexpr xui32 OA_NAME_LEN = 64; // block and host names: 63 characters and NUL

struct OaIfBlkInfo {
    xc8   mName[OA_NAME_LEN];
    xui32 mInstId;
};

struct OaIfHostInfo {
    xc8   mName[OA_NAME_LEN];
    xui16 mPort;
};

// One peer of the link; mSysId 255 is this system.
struct OaIfConnInfo {
    OaIfBlkInfo  mBlkInfo;
    OaIfHostInfo mHostInfo;
    xui32        mSysId;
};

// mHostId null gives every peer host id 0, the own host.
struct OaIfConnList {
    xui32         mConnNum;
    OaIfConnInfo* mConnInfo;
    xHostID*      mHostId;
};

// The transmit buffer a transport lends to the agent.
struct OaIfTxBuffer {
    xui32 mBuffLen;
    xuc8* mBuff;
};
