// Messages between the call-trace agent and the trace manager (block TRCB).
// Bodies travel in the sender's host byte order; messages are built zeroed.
#pragma once

#include <sys/time.h>

#include <cstddef>

#include "BASE/Com/ComType.h"
#include "CFS/msg/AsTrc.h"
#include "platform/ntrace/ntrace.h"

// Fixes the ids and byte layouts of three request and response pairs and of one trace-record
// notification. Each rq id shares its lower 24 bits with its rs id and differs in the top byte,
// 0x01 against 0x02. The registration pair aside, every body begins with jobId. The asserts stop
// the build when a checked size or offset moves, since both ends must read the same bytes.
constexpr xui32 MA_rqRegElem = 0x0186081D;
constexpr xui32 MA_rsRegElem = 0x0286081D;
constexpr xui32 MA_rqSetTrc = 0x01860BC2;
constexpr xui32 MA_rsSetTrc = 0x02860BC2;
constexpr xui32 MA_rqResetTrc = 0x01860BC3;
constexpr xui32 MA_rsResetTrc = 0x02860BC3;
constexpr xui32 MA_nfTrcData = 0x03860820;

struct MA_rqRegElemStruct {
    xui32           entId;
    xui32           sysId;
    xc8             sysName[32];
    AS_TRC_INTEREST trcInter;
};
static_assert(sizeof(MA_rqRegElemStruct) == 192);
static_assert(offsetof(MA_rqRegElemStruct, sysName) == 8 && offsetof(MA_rqRegElemStruct, trcInter) == 40);

struct MA_rsRegElemStruct {
    Boolean result;
    xi32    trcIndex;
};
static_assert(sizeof(MA_rsRegElemStruct) == 8);

struct MA_rqSetTrcStruct {
    xui32        jobId;
    xi32         count;
    xi32         duration;
    Boolean      detFlag;
    Boolean      isReqGUI;
    // Fills 144 bytes, offsets 20 to 163; a change of its size in ntrace.h trips the asserts
    // below.
    vupaTraceJob trcCond;
    xc8          sysName[32];
};
static_assert(sizeof(MA_rqSetTrcStruct) == 196);
static_assert(offsetof(MA_rqSetTrcStruct, trcCond) == 20 && offsetof(MA_rqSetTrcStruct, sysName) == 164);

struct MA_rsSetTrcStruct {
    xui32   jobId;
    Boolean result;
    xc8     reason[128];
};
static_assert(sizeof(MA_rsSetTrcStruct) == 136);
static_assert(offsetof(MA_rsSetTrcStruct, reason) == 8);

struct MA_rqResetTrcStruct {
    xui32       jobId;
    // Not the type the set request carries: this one is 224 bytes against 144 there, so neither
    // can be copied over the other.
    AS_TRC_COND trcCond;
    xc8         sysName[32];
};
static_assert(sizeof(MA_rqResetTrcStruct) == 260);
static_assert(offsetof(MA_rqResetTrcStruct, trcCond) == 4 && offsetof(MA_rqResetTrcStruct, sysName) == 228);

struct MA_rsResetTrcStruct {
    xui32   jobId;
    // Pushes result to offset 8, where a set response already has its reason text, so the two
    // responses cannot be read as one another.
    xui32   regSys;
    Boolean result;
    xc8     reason[128];
};
static_assert(sizeof(MA_rsResetTrcStruct) == 140);
static_assert(offsetof(MA_rsResetTrcStruct, result) == 8 && offsetof(MA_rsResetTrcStruct, reason) == 12);

// The fixed part of a trace record; the detail text and its NUL begin at
// msgDetailBegin and run on past the struct.
struct MA_nfTrcDataType {
    xui32          jobId;
    xc8            sysName[32];
    AS_TRC_TYPE    trcType;
    AS_TRC_CALL_ID callId;
    xui32          eventType;
    AS_TRC_GUI     guiData;
    // guiData ends at 284; these four bytes bring msgTime to 288, a multiple of 8.
    xc8            pad0[4];
    struct timeval msgTime;
    AS_TRC_HEAD    msgHead;
    xc8            msgBrief[513];
    xc8            pad1;
    xui16          msgDetailLen;
    // Only four bytes of the detail lie inside the struct, so a copy by sizeof cuts longer text. A
    // record needs 932 bytes plus the text and its NUL: 10 characters take 943.
    xc8            msgDetailBegin[4];
};
constexpr xui32 MA_TRC_DATA_HEAD_LEN = 936;
constexpr xui32 MA_TRC_DATA_DETAIL_OFF = 932;
static_assert(sizeof(MA_nfTrcDataType) == MA_TRC_DATA_HEAD_LEN);
static_assert(offsetof(MA_nfTrcDataType, sysName) == 4 && offsetof(MA_nfTrcDataType, trcType) == 36 &&
              offsetof(MA_nfTrcDataType, callId) == 40 && offsetof(MA_nfTrcDataType, eventType) == 56 &&
              offsetof(MA_nfTrcDataType, guiData) == 60 && offsetof(MA_nfTrcDataType, msgTime) == 288 &&
              offsetof(MA_nfTrcDataType, msgHead) == 304 && offsetof(MA_nfTrcDataType, msgBrief) == 416 &&
              offsetof(MA_nfTrcDataType, msgDetailLen) == 930 &&
              offsetof(MA_nfTrcDataType, msgDetailBegin) == MA_TRC_DATA_DETAIL_OFF);
