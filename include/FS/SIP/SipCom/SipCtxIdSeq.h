// Bits 47-32 of a context id taken by a pool row: the creation second's low
// 16 bits, unless that is not after the row's previous id, which a late
// command may still name; then the one after the previous. A row's ids
// thus differ from its previous holders' until the 16 bits wrap.
#pragma once

#include "BASE/Com/ComType.h"

inline xui16 sipCtxIdSeq(xui16 last, xui64 nowSec)
{
    const xui16 cand = (xui16)nowSec;
    const xui16 ahead = (xui16)(cand - last);
    return ahead != 0 && ahead < 0x8000 ? cand : (xui16)(last + 1);
}
