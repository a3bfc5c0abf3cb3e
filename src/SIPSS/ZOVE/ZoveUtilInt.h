// Inside the I-CSCF helpers: what their source files share. Not installed.
#pragma once

#include "BASE/Util/ULog.h"
#include "SIPSS/ZOVE/ZoveUtil.h"

namespace zoveUtil {

extern const char* const kSrc;
// A URI text copied for the decoder, which needs it writable.
constexpr xui32 kUriTextLen = 512;

// Logs "<fn> : name is null" at MIN.
bool isNull(const char* fn, const void* p, const char* name);

} // namespace zoveUtil
