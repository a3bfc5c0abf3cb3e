// Key records of the binding indexes.
#include "FS/SIP/SipRegCore/SipRegBindCtx.h"

#include <cstdio>

namespace {

// Copies text into a fixed-size key, null counting as empty, and returns the length stored: 20
// characters into a key of 16 give 15.
template <size_t N> xui32 makeKey(xc8 (&key)[N], const xc8* text)
{
    int n = snprintf(key, N, "%s", text == nullptr ? "" : text);
    return n < 0 ? 0 : (xui32)n < N ? (xui32)n : (xui32)(N - 1);
}

} // namespace

xui32 sipRegMakeAorHashKey(SipRegAorHashKey* pKey, const xc8* aor) { return makeKey(pKey->aor, aor); }

xui32 sipRegMakePridHashKey(SipRegPridHashKey* pKey, const xc8* prid) { return makeKey(pKey->prid, prid); }
