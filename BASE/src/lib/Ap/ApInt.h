// Shared inside the codec runtime: the failure lines of the drivers.
#pragma once

#include "BASE/Ap/ApGlb.h"
#include "BASE/Util/ULog.h"

void apLogDecFail(ApGlb* glb, xui16 pduNum, const xc8* inStr, xui16 inStrLen, xui16 usedLen);
void apLogLeftOver(ApGlb* glb, xui16 pduNum, const xc8* inStr, xui16 inStrLen, xui16 usedLen);
void apLogEncFail(ApGlb* glb, xui16 pduNum, void* inMsg, xui16 encStrAllocLen);
void apLogDumpFail(ApGlb* glb, xui16 pduNum, void* inMsg, xc8* trcStr, xui16 trcStrAllocLen,
                   Boolean isOctetPrintStr);
