// Log texts of the messaging types, the segment key lookup and the library
// banner. Printers are not reentrant: a text lives until the next call that
// writes the same static buffer.
#pragma once

#include "CFS/IPC/Ipc/IpcType.h"

// Room for the longest address text with its terminator (an invalid choice
// and every field "NotSpec" take 85); the least a caller's obuff must hold.
constexpr xsize_t IPC_ADDR_STR_SIZE = 96;
// Room for the longest header text: two address texts and the five numbers.
constexpr xsize_t IPC_HEAD_STR_SIZE = 320;

const xc8* ipcUtilEntityChoice2Str(IpcEntityChoice choice);
const xc8* ipcUtilConnClass2Str(IpcConnClass cclass);
const xc8* ipcUtilConnState2Str(IpcConnState state);
const xc8* ipcUtilConnWith2Str(IpcConnWith with);
const xc8* ipcUtilAddrChoice2Str(IpcAddrChoice choice);
const xc8* ipcUtilHostState2Str(IpcHostState state);
const xc8* ipcUtilBlkState2Str(IpcBlkState state);
const xc8* ipcRtn2Str(IpcRtn rtn);

// obuff null: the printer's own static buffer. Otherwise obuff holds at
// least IPC_ADDR_STR_SIZE bytes.
xc8* ipcUtilPhAddID2Str(IpcPhysicalID pid, xc8* obuff = nullptr);
xc8* ipcUtilVirServerID2Str(IpcVirServerID vsid, xc8* obuff = nullptr);
xc8* ipcUtilVirClustID2Str(IpcVirClustID vcid, xc8* obuff = nullptr);
// Formats through the three printers above, overwriting their static texts.
xc8* ipcUtilAddrID2Str(IpcAddrID aid, xc8* obuff = nullptr);
xc8* ipcUtilMsgHead2Str(const IpcMsgHead* head);

// Key registered under keyName in the configuration store; 0 when there is
// none (the caller applies its default).
xui32 ipcUtilReadShmKey(const xc8* keyName);

// rel and ver hold 28 bytes, tim 20.
void libIpcVer(xc8* rel, xc8* ver, xc8* tim);
