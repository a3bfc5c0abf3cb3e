// Shared inside the codec runtime: the failure lines of the drivers.
#pragma once

#include "BASE/Ap/ApGlb.h"
#include "BASE/Util/ULog.h"

// A log line holds about 1 KiB; more of the input would be cut anyway.
constexpr xui32 kApLogInputLen = 1024;

// The input as a failure line may show it, in buf (cut to bufLen - 1):
// through the user's mask, or with its control bytes escaped. Sets *len to
// the length to print.
const xc8* apLogInput(const ApGlb* glb, const xc8* in, xui16 inLen, xc8* buf, xui32 bufLen, int* len);
void apLogDecFail(ApGlb* glb, xui16 pduNum, const xc8* inStr, xui16 inStrLen, xui16 usedLen);
void apLogLeftOver(ApGlb* glb, xui16 pduNum, const xc8* inStr, xui16 inStrLen, xui16 usedLen);
void apLogEncFail(ApGlb* glb, xui16 pduNum, void* inMsg, xui16 encStrAllocLen);
void apLogDumpFail(ApGlb* glb, xui16 pduNum, void* inMsg, xc8* trcStr, xui16 trcStrAllocLen,
                   Boolean isOctetPrintStr);
