// The I-CSCF's wiring into the call model: its globals, its message table,
// its callback list, the PIC tables of its three BCSMs, the SIP user
// selector, the init callback and the call-trace agent.
#pragma once

#include "BASE/Com/ComType.h"
#include "Bcm/BcmBcsm.h"
#include "Bcm/BcmMain.h"
#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CFS/IPC/Ipc/IpcType.h"
#include "FS/SIP/SipCom/SipType.h"

// The application's globals, allocated zeroed by the entry.
struct ZoveVar {
    BcmMain*  mBCM;          // set once the process object is valid
    IpcAddrID mMyIpcAddr;    // source address of the messages to DIFM and CDRM
    xBlockID  mDIFM;
    xBlockID  mCDRM;
    xc8       mCscfAddr[3][64];
};
extern ZoveVar* g_ZoveVar;

// The message table's rows with their end row.
constexpr xui32 ZOVE_IPC_ROWS = 7;
// Fills the application's message table (the entry keeps it on its stack).
void zoveFillIpcTable(IpcMsgHandler (&tbl)[ZOVE_IPC_ROWS]);
// The callback list with the table; entries without a handler stay null.
void zoveFillCBList(BcmCBList* pList, IpcMsgHandler* pTbl);

constexpr xui32 ZOVE_CALL_PIC_NUM = 21;
constexpr xui32 ZOVE_TR_PIC_NUM = 20;
constexpr xui32 ZOVE_REG_PIC_NUM = 20;
// A null entry is a PIC without a handler.
extern const BcsmPicFunc callPICFunc[ZOVE_CALL_PIC_NUM];
extern const BcsmPicFunc trPICFunc[ZOVE_TR_PIC_NUM];
extern const BcsmPicFunc regPICFunc[ZOVE_REG_PIC_NUM];

SipUserType zoveSelectFn(SipEntity* pEntity, SipTrsId trsId, SipTpInfo tpInfo, SipMsgId msgId);
void        zoveUserInitFn();
// The CSCF addresses of the load-distributor rows, in table order.
void        zoveSetCscfAddr();
Boolean     InitTrc();
void        RcvIpcTRCB(IpcEntity* entity, IpcConn* conn, IpcMsg* msg, void* userPtr);

void print_version();
void print_version_detail();
