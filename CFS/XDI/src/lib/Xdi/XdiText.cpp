// Texts of the database layer's codes.
#include "CFS/XDI/Xdi/XdiShadow.h"
#include "XdiInternal.h"

const xc8* xdiCmd2Str(XdiCmd command)
{
    switch (command) {
    case XDI_CMD_CREATE_SHADOW:
        return "CREATE SHADOW";
    case XDI_CMD_INSERT_SHADOW:
        return "INSERT SHADOW";
    case XDI_CMD_UPDATE_SHADOW:
        return "UPDATE SHADOW";
    case XDI_CMD_DELETE_SHADOW:
        return "DELETE SHADOW";
    case XDI_CMD_CONNECT_DB:
        return "CONNECT DB";
    case XDI_CMD_DISCONNECT_DB:
        return "DISCONNECT DB";
    default:
        XLOG_APP(LOG_MAJ, "unknown XdiCmd(%d)", (int)command);
        return "";
    }
}
