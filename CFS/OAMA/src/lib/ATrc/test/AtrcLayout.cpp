// Prints "<record> size <n>" and "<record>.<field> <offset>" for the layout check.
#include <cstdio>

#include "CFS/OAMA/ATrc/ATrc.h"

// #T turns the type name into text just as it is written in the call, so the label and the type
// measured cannot drift apart. %zu is the format for the size_t that sizeof yields.
#define SZ(T) printf("%s size %zu\n", #T, sizeof(T))
// Both names are printed from the same tokens that offsetof gets, so renaming a field forces a
// change here and in the printed line.
#define OF(T, f) printf("%s.%s %zu\n", #T, #f, offsetof(T, f))

// The numbers depend on the compiler, packing options and pointer width of this build: a 4-byte
// field behind a single char prints 4 when aligned to 4 bytes, but 1 when packed. The fields are
// listed by hand, so a new one gets no offset line until an OF is added.
int main()
{
    SZ(AS_TRC_INTEREST);
    OF(AS_TRC_INTEREST, trcType);
    OF(AS_TRC_INTEREST, dtype);
    OF(AS_TRC_INTEREST, scond);
    OF(AS_TRC_INTEREST, sdesc);
    SZ(AS_TRC_COND);
    OF(AS_TRC_COND, ip);
    OF(AS_TRC_COND, protocol);
    OF(AS_TRC_COND, dtype);
    OF(AS_TRC_COND, scond);
    OF(AS_TRC_COND, scval);
    SZ(AS_TRC_CALL_ID);
    OF(AS_TRC_CALL_ID, callKey);
    OF(AS_TRC_CALL_ID, callTime);
    SZ(vupaTraceJob);
    OF(vupaTraceJob, method);
    OF(vupaTraceJob, value);
    OF(vupaTraceJob, mco);
    OF(vupaTraceJob, pttId);
    OF(vupaTraceJob, protocol);
    SZ(AS_TRC_HEAD);
    OF(AS_TRC_HEAD, mode);
    OF(AS_TRC_HEAD, ent);
    OF(AS_TRC_HEAD, hostname);
    SZ(AS_TRC_GUI);
    OF(AS_TRC_GUI, prtMethodType);
    OF(AS_TRC_GUI, srcIP);
    OF(AS_TRC_GUI, srcName);
    OF(AS_TRC_GUI, destIP);
    OF(AS_TRC_GUI, destName);
    SZ(MA_rqRegElemStruct);
    OF(MA_rqRegElemStruct, sysId);
    OF(MA_rqRegElemStruct, sysName);
    OF(MA_rqRegElemStruct, trcInter);
    SZ(MA_rsRegElemStruct);
    OF(MA_rsRegElemStruct, trcIndex);
    SZ(MA_rqSetTrcStruct);
    OF(MA_rqSetTrcStruct, count);
    OF(MA_rqSetTrcStruct, duration);
    OF(MA_rqSetTrcStruct, detFlag);
    OF(MA_rqSetTrcStruct, isReqGUI);
    OF(MA_rqSetTrcStruct, trcCond);
    OF(MA_rqSetTrcStruct, sysName);
    SZ(MA_rsSetTrcStruct);
    OF(MA_rsSetTrcStruct, result);
    OF(MA_rsSetTrcStruct, reason);
    SZ(MA_rqResetTrcStruct);
    OF(MA_rqResetTrcStruct, trcCond);
    OF(MA_rqResetTrcStruct, sysName);
    SZ(MA_rsResetTrcStruct);
    OF(MA_rsResetTrcStruct, regSys);
    OF(MA_rsResetTrcStruct, result);
    OF(MA_rsResetTrcStruct, reason);
    SZ(MA_nfTrcDataType);
    OF(MA_nfTrcDataType, sysName);
    OF(MA_nfTrcDataType, trcType);
    OF(MA_nfTrcDataType, callId);
    OF(MA_nfTrcDataType, eventType);
    OF(MA_nfTrcDataType, guiData);
    OF(MA_nfTrcDataType, msgTime);
    OF(MA_nfTrcDataType, msgHead);
    OF(MA_nfTrcDataType, msgBrief);
    OF(MA_nfTrcDataType, msgDetailLen);
    OF(MA_nfTrcDataType, msgDetailBegin);
    // The exit status is 0 whatever the numbers are; a wrong layout shows in the output alone.
    return 0;
}
