// Facts of an application's call context that the call model's own services
// need (the announcement player's call to the media server), without the
// call model knowing the application: each context store sets a find hook
// for its system type when it opens.
#pragma once

#include "BASE/Com/ComType.h"
#include "Bcm/BcmBcsm.h"
#include "ENUM/CscfComENUM.h"

// Pointers into the context record itself: valid while the context lives,
// and they show its later changes.
struct BcmCtxInfo {
    xc8* mCallingURI;
    xc8* mCalledURI;
    xc8* mLocalSDP;
};

// A store's find of a call context by cluster and slot: uTrue with the
// three pointers, uFalse with the reason in errorData.
typedef Boolean (*BcmCtxFindFn)(xui32 clustId, xi32 uid, BcmCtxInfo* pInfo);

// Set by the store of a system type when it opens; null when it goes.
void         bcmCtxSetFindFn(B_sysType sysType, BcmCtxFindFn fn);
BcmCtxFindFn bcmCtxGetFindFn(B_sysType sysType);

// Call contexts only, looked up in the store of the process's system type.
// uFalse leaves *pInfo as it was.
Boolean bcmCtxGetInfo(BcmBcsmId bcsmId, BcmCtxInfo* pInfo);
