// Shadow-table requests to DBRM over a direct messaging connection.
#include <cstring>

#include "CFS/IPC/Ipc/IpcUtil.h"
#include "CFS/XDI/Xdi/XdiShadow.h"
#include "XdiInternal.h"

// Builds requests that create a shadow table or insert, update or delete one of its rows, and
// sends each over a messaging connection. xdiConnectShadow has to succeed first, because it sets
// g_IpcConnDbrm, which the senders test. Each request is built in place in the one shared buffer
// g_IpcMsg: startMsg clears and names it, rowOp or xdiCreateShadow adds the data, and
// xdiSendIpcMsg fills the header and sends it. No lock is taken on the buffer, the connection or
// the counter here, so calls must not overlap. Success means that the send was accepted; no reply
// is read.
IpcConn*      g_IpcConnDbrm = nullptr;
// Own address, written into row requests and used as message source while g_IpcEntity is null. It
// keeps this initial value until xdiConnectShadow is given an entity.
IpcPhysicalID g_IpcId = ipcAddrOf<IpcPhysicalID>(ipcAddrValue(0, IPC_RDM_NOTSPEC, 0, 0, 0));
// Running number of row requests. rowOp takes it before it tests the connection, so a request that
// then fails still uses up a number.
xui32         g_SqlId = 0;

namespace {

// The request head in the shared message, header and head zeroed.
XdiRqExecSql* startMsg(XdiCmd cmd, const XdiTblMeta* tbl)
{
    if (g_IpcMsg == nullptr)
        return nullptr;
    // Bytes behind the head are left as the previous request wrote them. The receiver must go by
    // dataLen, and the caller must set it to what it really copied.
    memset(g_IpcMsg, 0, sizeof(IpcMsgHead) + XDI_RQ_EXEC_SQL_HEAD_LEN);
    XdiRqExecSql* rq = (XdiRqExecSql*)g_IpcMsg->mBody;
    rq->command = cmd;
    strncpy(rq->tblName, tbl->tblName, sizeof(rq->tblName));
    return rq;
}

// Common path of the three row requests; fn is the public caller's name for the log. The checks on
// input and row size come before startMsg, so a refused call leaves the shared buffer untouched.
XdiRtn rowOp(const char* fn, XdiCmd cmd, XdiTblMeta* tbl, xui8 vcId, xui32 rowId, const void* dataPtr)
{
    if (tbl == nullptr || (cmd != XDI_CMD_DELETE_SHADOW && dataPtr == nullptr)) {
        ULOG(LOG_MAJ, MOD_LIBXDI, __FILE__, "%s> invalid input tbl(%p) data(%p)", fn, (void*)tbl, dataPtr);
        return xdiRtn_INVALID_VALUE;
    }
    // A delete is identified by rowId alone: its length is 0, its rowSize is not checked and
    // dataPtr may be null.
    xui32 len = cmd == XDI_CMD_DELETE_SHADOW ? 0 : (xui32)tbl->rowSize;
    // A row must fit one messaging body.
    if (cmd != XDI_CMD_DELETE_SHADOW && (tbl->rowSize < 0 || tbl->rowSize > XDI_SHADOW_ROW_MAX)) {
        ULOG(LOG_MAJ, MOD_LIBXDI, __FILE__, "%s> invalid rowSize(%d) of table(%.128s): at most %d", fn, tbl->rowSize,
             tbl->tblName, XDI_SHADOW_ROW_MAX);
        return xdiRtn_INVALID_VALUE;
    }
    XdiRqExecSql* rq = startMsg(cmd, tbl);
    if (rq == nullptr) {
        ULOG(LOG_DEB0, MOD_LIBXDI, __FILE__, "%s> no message buffer: messaging not started", fn);
        return xdiRtn_DISCONNECTED;
    }
    rq->sqlId = g_SqlId++;
    rq->vcId = vcId;
    rq->rowId = rowId;
    rq->ipcId = g_IpcId.value;
    rq->dataLen = len;
    if (len > 0)
        memcpy(g_IpcMsg->mBody + XDI_RQ_EXEC_SQL_HEAD_LEN, dataPtr, len);
    // The body is the head plus the row, so a rowSize of 200 gives XDI_RQ_EXEC_SQL_HEAD_LEN + 200,
    // while a delete sends just the head.
    xui32 size = XDI_RQ_EXEC_SQL_HEAD_LEN + len;
    if (g_IpcConnDbrm == nullptr) {
        ULOG(LOG_DEB0, MOD_LIBXDI, __FILE__,
             "%s> DISCONN ERROR: DB_rqExecSql(0x%08x) TBL(%.128s) SIZE(%d) g_IpcConnDbrm(0x%p) SQL{CMD(%s) TBL(%.128s) "
             "VCID(%u) ROWID(%u) LEN(%d)}",
             fn, DB_rqExecSql, tbl->tblName, (int)size, (void*)g_IpcConnDbrm, xdiCmd2Str(cmd), tbl->tblName,
             (unsigned)vcId, rowId, (int)len);
        return xdiRtn_CONN_ERROR;
    }
    if (!xdiSendIpcMsg(DB_rqExecSql, (xui16)size, g_IpcConnDbrm, g_IpcMsg)) {
        ULOG(LOG_DEB0, MOD_LIBXDI, __FILE__,
             "%s> xdiSendIpcMsg ERROR: DB_rqExecSql(0x%08x) TBL(%.128s) SIZE(%d) g_IpcConnDbrm(0x%p) SQL{CMD(%s) "
             "TBL(%.128s) VCID(%u) ROWID(%u) LEN(%d)}",
             fn, DB_rqExecSql, tbl->tblName, (int)size, (void*)g_IpcConnDbrm, xdiCmd2Str(cmd), tbl->tblName,
             (unsigned)vcId, rowId, (int)len);
        return xdiRtn_DISCONNECTED;
    }
    ULOG(LOG_DEB0, MOD_LIBXDI, __FILE__,
         "%s> xdiSendIpcMsg SUCCESS: DB_rqExecSql(0x%08x) TBL(%.128s) SIZE(%d) g_IpcConnDbrm(0x%p) SQL{CMD(%s) "
         "TBL(%.128s) VCID(%u) ROWID(%u) LEN(%d)}",
         fn, DB_rqExecSql, tbl->tblName, (int)size, (void*)g_IpcConnDbrm, xdiCmd2Str(cmd), tbl->tblName,
         (unsigned)vcId, rowId, (int)len);
    return xdiRtn_SUCCESS;
}

} // namespace

// Asks for a connection to ipcPhyId and publishes it in g_IpcConnDbrm only when the request
// succeeded and returned a handle. After a failure the global still holds its former value.
XdiRtn xdiConnectShadow(IpcEntity* ipcEntity, IpcPhysicalID ipcPhyId)
{
    // The own address is taken over before the connection is requested, so it stays changed even
    // if that request fails. A null entity keeps the earlier address.
    if (ipcEntity != nullptr)
        g_IpcId = ipcEntity->mMyPhID;
    IpcConn*  conn = nullptr;
    IpcAddrID addr;
    addr.value = ipcPhyId.value;
    if (ipcReqConnection(addr, nullptr, &conn, nullptr, ipcEntity) != ipcRtn_SUCCESS) {
        XLOG(LOG_MAJ, "ERROR: ipcReqConnection failed");
        return xdiRtn_CONN_ERROR;
    }
    if (conn == nullptr) {
        XLOG(LOG_MAJ, "ERROR: invalid g_IpcConnDbrm(%p)", (void*)conn);
        return xdiRtn_INVAILD_HANDLE;
    }
    g_IpcConnDbrm = conn;
    XLOG(LOG_DEB0, "SUCCESS: g_IpcConnDbrm(%p)", (void*)g_IpcConnDbrm);
    return xdiRtn_SUCCESS;
}

// Sends the table description followed by its colCnt column descriptions as one body. At least one
// column must carry XDI_COL_KEY_SHADOW, otherwise nothing is sent. sqlId, vcId and rowId are not
// set for this command.
XdiRtn xdiCreateShadow(XdiTblMeta* tbl, XdiColMeta* col)
{
    if (tbl == nullptr || (tbl->colCnt > 0 && col == nullptr)) {
        XLOG(LOG_MAJ, "invalid input tbl(%p) col(%p)", (void*)tbl, (void*)col);
        return xdiRtn_INVALID_VALUE;
    }
    // A description must fit one messaging body.
    if (tbl->colCnt < 0 || tbl->colCnt > XDI_SHADOW_COL_MAX) {
        XLOG(LOG_MAJ, "invalid colCnt(%d) of table(%.128s): at most %d", tbl->colCnt, tbl->tblName,
             XDI_SHADOW_COL_MAX);
        return xdiRtn_INVALID_VALUE;
    }
    XdiRqExecSql* rq = startMsg(XDI_CMD_CREATE_SHADOW, tbl);
    if (rq == nullptr) {
        XLOG(LOG_MAJ, "no message buffer: messaging not started");
        return xdiRtn_DISCONNECTED;
    }
    xc8* data = g_IpcMsg->mBody + XDI_RQ_EXEC_SQL_HEAD_LEN;
    memcpy(data, tbl, sizeof(XdiTblMeta));
    rq->dataLen = sizeof(XdiTblMeta);
    // With colCnt 0 the loop does not run and the call ends in xdiRtn_NOT_EXIST, so the copy from
    // col further down is not reached with a null pointer.
    bool shadowKey = false;
    for (xi32 i = 0; i < tbl->colCnt; i++)
        shadowKey = shadowKey || (col[i].colKey & XDI_COL_KEY_SHADOW) != 0;
    if (!shadowKey) {
        XLOG(LOG_MAJ, "ERROR in table(%.128s): shadow key does not exist", tbl->tblName);
        return xdiRtn_NOT_EXIST;
    }
    // The columns must follow the table description without a gap. With 3 columns, dataLen becomes
    // sizeof(XdiTblMeta) + 3 * sizeof(XdiColMeta).
    memcpy(data + sizeof(XdiTblMeta), col, sizeof(XdiColMeta) * (size_t)tbl->colCnt);
    rq->dataLen += (xui32)(sizeof(XdiColMeta) * (size_t)tbl->colCnt);
    xui32 size = XDI_RQ_EXEC_SQL_HEAD_LEN + rq->dataLen;
    if (g_IpcConnDbrm == nullptr) {
        XLOG(LOG_MAJ,
             "DISCONN ERROR: DB_rqExecSql(0x%08x) tblName(%.128s) msgSize(%d) g_IpcConnDbrm(%p) SQL{commadn(%s) "
             "dataLen(%d)}",
             DB_rqExecSql, tbl->tblName, (int)size, (void*)g_IpcConnDbrm, xdiCmd2Str(XDI_CMD_CREATE_SHADOW),
             (int)rq->dataLen);
        return xdiRtn_CONN_ERROR;
    }
    // Kept in a local so that the log texts after the send need not read the shared message again.
    xui32 dataLen = rq->dataLen;
    if (!xdiSendIpcMsg(DB_rqExecSql, (xui16)size, g_IpcConnDbrm, g_IpcMsg)) {
        XLOG(LOG_MAJ,
             "xdiSendIpcMsg ERROR: DB_rqExecSql(0x%08x) tblName(%.128s) msgSize(%d) g_IpcConnDbrm(%p) "
             "SQL{commadn(%s) dataLen(%d)}",
             DB_rqExecSql, tbl->tblName, (int)size, (void*)g_IpcConnDbrm, xdiCmd2Str(XDI_CMD_CREATE_SHADOW),
             (int)dataLen);
        return xdiRtn_DISCONNECTED;
    }
    XLOG(LOG_DEB0,
         "xdiSendIpcMsg SUCCESS: DB_rqExecSql(0x%08x) tblName(%.128s) msgSize(%d) g_IpcConnDbrm(%p) SQL{command(%s) "
         "dataLen(%d)}",
         DB_rqExecSql, tbl->tblName, (int)size, (void*)g_IpcConnDbrm, xdiCmd2Str(XDI_CMD_CREATE_SHADOW), (int)dataLen);
    return xdiRtn_SUCCESS;
}

XdiRtn xdiInsertShadow(XdiTblMeta* tbl, xui8 vcId, xui32 rowId, void* dataPtr)
{
    return rowOp("xdiInsertShadow", XDI_CMD_INSERT_SHADOW, tbl, vcId, rowId, dataPtr);
}

XdiRtn xdiUpdateShadow(XdiTblMeta* tbl, xui8 vcId, xui32 rowId, void* dataPtr)
{
    return rowOp("xdiUpdateShadow", XDI_CMD_UPDATE_SHADOW, tbl, vcId, rowId, dataPtr);
}

XdiRtn xdiDeleteShadow(XdiTblMeta* tbl, xui8 vcId, xui32 rowId)
{
    return rowOp("xdiDeleteShadow", XDI_CMD_DELETE_SHADOW, tbl, vcId, rowId, nullptr);
}

// Last step of both request paths. The caller has already filled the body; msgSize counts that
// body without the message header.
Boolean xdiSendIpcMsg(xui32 msgId, xui16 msgSize, IpcConn* dirConn, IpcMsg* msg)
{
    // The null test has to come before the state test, which dereferences the connection.
    if (dirConn == nullptr) {
        XLOG(LOG_CRIT, "ERROR: NULL dirConn(0x%x) msgId(0x%08x)", 0u, msgId);
        return uFalse;
    }
    if (dirConn->mGetState() != IpcConnState_CONNECTED) {
        XLOG(LOG_CRIT, "ERROR: DIR_CONN NOT_CONNECTED msgId(0x%08x) BlkID(0x%4x) InstID(%d)", msgId,
             (unsigned)dirConn->mPhID.mGetBlkID(), (int)dirConn->mPhID.mGetInstID());
        return uFalse;
    }
    if (msg == nullptr) {
        XLOG(LOG_CRIT, "ERROR: invalid msg(%p)", (void*)msg);
        return uFalse;
    }
    msg->mHead.mMsgID = msgId;
    // The address of the live entity wins; g_IpcId stands in when there is none.
    msg->mHead.mSrcID.value = g_IpcEntity != nullptr ? g_IpcEntity->mMyPhID.value : g_IpcId.value;
    msg->mHead.mBodyLen = msgSize;
    IpcRtn r = ipcDirectSend(msgId, msgSize, dirConn, msg, 0, nullptr);
    if (r != ipcRtn_SUCCESS) {
        XLOG(LOG_MAJ, "ipcDirectSend ERROR: head(%s) ret(%d)", ipcUtilMsgHead2Str(&msg->mHead), (int)r);
        return uFalse;
    }
    XLOG(LOG_DEB2, "ipcDirectSend SUCCESS: head(%s)", ipcUtilMsgHead2Str(&msg->mHead));
    return uTrue;
}
