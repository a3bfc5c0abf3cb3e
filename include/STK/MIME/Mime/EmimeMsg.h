// One part of a multipart body: a view into the caller's text.
#pragma once

#include "BASE/Com/ComType.h"

struct EmimeMsg {
    xuc8* mBuff;   // first byte of the part
    xui32 mLen;    // bytes of the part
};
