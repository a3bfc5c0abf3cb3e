// Field codec of OAM message bodies: each field is a 4-byte length word L in
// host order followed by L bytes; a text carries its NUL in L. The codec
// does not own the buffer and allocates nothing.
#pragma once

#include "CFS/OAMA/ACom/OaType.h"

// The length word in front of every field.
struct OaMsgPkHeader {
    xui32 mSize;
};

struct OaMsgBufferInfo {
    xuc8* mData;
    xui32 mDataSize;
};

enum OaMsgMgrMode : xi32 {
    oaMsgMgrModeSet = 0, // encode
    oaMsgMgrModeGet = 1, // decode
    oaMsgMgrModeMax = 2,
};

class OaMsgMgr {
public:
    OaMsgBufferInfo mBufferInfo;
    xui32           mCurOffset;
    OaMsgMgrMode    mMode;

    // The fields stay undefined until mInit.
    OaMsgMgr();
    ~OaMsgMgr();

    OaRtn mInit(OaMsgMgrMode mode, xuc8* pBuffer, xui32 bufferSize);
    // isPtr: the data is a text of dataSize characters, written with a NUL.
    OaRtn mSetData(xuc8* pData, xui32 dataSize, Boolean isPtr);
    // dataSize is the capacity of pRetData.
    OaRtn mGetDataByCpy(xuc8* pRetData, xui32 dataSize, xui32* pRetDataSize);
    // Points into the buffer; accepts L up to dataSize + 1 (a text of
    // dataSize characters and its NUL).
    OaRtn mGetDataByRef(xuc8** pRetData, xui32 dataSize, xui32* pRetDataSize);
    xui32 mGetCurSize();

private:
    OaRtn sNextField(xui64 capacity, xui32* pLen);
};
