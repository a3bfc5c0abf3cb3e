// Key function choice of the shared-memory hash tables.
#include "BASE/Gen/GenShmHash.h"

GenKeyMethodChoice genShmHashSettleMethod(GenKeyMethodChoice method, xui32 keyLen, xui32 numBucket)
{
    if (method != genKeyMethodChoiceUnDetermined)
        return method;
    if (keyLen > 4)
        return keyLen < 16 ? genKeyMethodChoiceDefBelow16Byte : genKeyMethodChoiceDefOver16Byte;
    return numBucket > 256 ? genKeyMethodChoiceDefBelow16Byte : genKeyMethodChoiceLightKey;
}

xui32 genShmHashBucketOf(xui32 method, const void* key, xui32 keySize, xui32 numBucket)
{
    static const xuc8 kEmpty = 0;
    xui32 b = genKeyMethodChoice2Fn(method)(key != nullptr ? key : &kEmpty, keySize, numBucket);
    // The key functions stay below the count; a stray result must not
    // reach past the buckets all the same.
    return b < numBucket ? b : b % numBucket;
}
