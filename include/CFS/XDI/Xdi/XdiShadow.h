// Shadow tables: a table the process keeps in memory is described once to
// DBRM and each row change reported, over a direct messaging connection.
#pragma once

#include <cstddef>

#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/XDI/Xdi/Xdi.h"

// Defines the request format and the calls that mirror an in-memory table to DBRM. A table is
// described by one XdiTblMeta and an array of XdiColMeta, and row changes then name that table and
// pass the row id, with the row bytes for insert and update. Requests share the XdiRqExecSql head,
// whose command selects the action, followed by dataLen bytes of data. The connection, the own IPC
// id and the statement number are process-wide globals. Sizes and offsets are asserted because the
// structs travel as raw bytes.
enum XdiCmd : xi32 {
    XDI_CMD_CREATE_SHADOW = 0,
    XDI_CMD_INSERT_SHADOW = 1,
    XDI_CMD_UPDATE_SHADOW = 2,
    XDI_CMD_DELETE_SHADOW = 3,
    XDI_CMD_CONNECT_DB = 4,
    XDI_CMD_DISCONNECT_DB = 5,
    XDI_MAX_CMD_NO = 6,
};

enum XdiColType : xi32 {
    XDI_CT_XC8 = 1,
    XDI_CT_XUC8 = 2,
    XDI_CT_XI8 = 3,
    XDI_CT_XUI8 = 4,
    XDI_CT_XI16 = 5,
    XDI_CT_XUI16 = 6,
    XDI_CT_XI32 = 7,
    XDI_CT_XUI32 = 8,
    XDI_CT_XI64 = 9,
    XDI_CT_XUI64 = 10,
    XDI_CT_XF32 = 11,
    XDI_CT_XF64 = 12,
    XDI_CT_BOOL = 13,
    XDI_CT_ENUM = 14,
    XDI_CT_USERDEF = 15,
};

// Separate bits, so one column can carry both: 0x01 | 0x10 gives 0x11. Test them with a mask, not
// with equality.
constexpr xi32 XDI_COL_KEY_PRIMARY = 0x01;
constexpr xi32 XDI_COL_KEY_SHADOW = 0x10;

struct XdiTblMeta {
    xc8  tblName[128];
    xi32 rowMaxCnt;
    xi32 rowSize;
    xi32 colCnt;
};
static_assert(sizeof(XdiTblMeta) == 140);
static_assert(offsetof(XdiTblMeta, rowMaxCnt) == 128 && offsetof(XdiTblMeta, rowSize) == 132 &&
              offsetof(XdiTblMeta, colCnt) == 136);

struct XdiColMeta {
    xc8        colName[128];
    XdiColType colType;
    xi32       colSize;
    // Byte position of the column inside the row image, so it has to follow the layout of the
    // in-memory row struct.
    xi32       colOffset;
    xi32       colKey;
};
static_assert(sizeof(XdiColMeta) == 144);
static_assert(offsetof(XdiColMeta, colType) == 128 && offsetof(XdiColMeta, colSize) == 132 &&
              offsetof(XdiColMeta, colOffset) == 136 && offsetof(XdiColMeta, colKey) == 140);

constexpr xui32 DB_rqExecSql = 0x1000BD6;

// Head of the DB_rqExecSql body; data follow.
struct XdiRqExecSql {
    XdiCmd command;
    xc8    tblName[128]; // as strncpy leaves it: unterminated at 128
    xui32  tblIdx;
    xui8   vcId;
    // Fills bytes 137 to 139 explicitly, so that rowId lands on its 4-byte boundary at 140.
    xui8   reserved[3];
    xui32  rowId;
    xui32  ipcId;
    xui32  sqlId;
    xui32  dataLen;
};
constexpr xui32 XDI_RQ_EXEC_SQL_HEAD_LEN = 156;
static_assert(sizeof(XdiRqExecSql) == XDI_RQ_EXEC_SQL_HEAD_LEN);
static_assert(offsetof(XdiRqExecSql, tblName) == 4 && offsetof(XdiRqExecSql, tblIdx) == 132 &&
              offsetof(XdiRqExecSql, vcId) == 136 && offsetof(XdiRqExecSql, rowId) == 140 &&
              offsetof(XdiRqExecSql, ipcId) == 144 && offsetof(XdiRqExecSql, sqlId) == 148 &&
              offsetof(XdiRqExecSql, dataLen) == 152);

// What one messaging body holds.
constexpr xi32 XDI_SHADOW_COL_MAX = (xi32)((IPC_CONN_BODY_MAX - XDI_RQ_EXEC_SQL_HEAD_LEN - sizeof(XdiTblMeta)) /
                                           sizeof(XdiColMeta));
// The largest row image that fits behind the head: a body of 64976 bytes less 156 gives 64820.
constexpr xi32 XDI_SHADOW_ROW_MAX = (xi32)(IPC_CONN_BODY_MAX - XDI_RQ_EXEC_SQL_HEAD_LEN);
// The column limit comes from (64976 - 156 - 140) / 144 = 449, with 24 bytes left over. A change
// to the body size or either struct fails here first.
static_assert(XDI_SHADOW_COL_MAX == 449 && XDI_SHADOW_ROW_MAX == 64820);

extern IpcConn*      g_IpcConnDbrm;
extern IpcPhysicalID g_IpcId;
extern xui32         g_SqlId;

XdiRtn  xdiConnectShadow(IpcEntity* ipcEntity, IpcPhysicalID ipcPhyId);
XdiRtn  xdiCreateShadow(XdiTblMeta* tbl, XdiColMeta* col);
XdiRtn  xdiInsertShadow(XdiTblMeta* tbl, xui8 vcId, xui32 rowId, void* dataPtr);
XdiRtn  xdiUpdateShadow(XdiTblMeta* tbl, xui8 vcId, xui32 rowId, void* dataPtr);
XdiRtn  xdiDeleteShadow(XdiTblMeta* tbl, xui8 vcId, xui32 rowId);
// msgSize is 16 bits wide; the fullest body, 64976 bytes, still fits below 65535.
Boolean xdiSendIpcMsg(xui32 msgId, xui16 msgSize, IpcConn* dirConn, IpcMsg* msg);

const xc8* xdiCmd2Str(XdiCmd command);
