// Flat-buffer sub-allocator.
#include <cstdint>
#include <cstring>

#include "BASE/Gen/GenSlist.h"
#include "GenAsan.h"

namespace {

// Carves blocks out of one caller-supplied buffer laid out as a GenSlistPrim header, a table of
// 32-bit offsets, then the data area. genSlistInit must run first, because the other calls read
// their state from that header. Allocation only moves mCurOffset forward, and single blocks are
// not given back. The table records which data fields hold absolute addresses, so that after the
// bytes are copied elsewhere genSlistModifyOffset can shift those fields by the distance moved.
// Table offsets count from the data area, whereas mCurOffset counts from the start of the buffer.
constexpr xui32 kPtrSize = 8;

inline GenSlistPrim* prim(xc8* pBuff)
{
    return reinterpret_cast<GenSlistPrim*>(pBuff);
}

inline xui32* offsetTable(GenSlistPrim* p)
{
    return reinterpret_cast<xui32*>(reinterpret_cast<xc8*>(p) + sizeof(GenSlistPrim));
}

// Computed in 64 bits because four times a large numOfPtr would overflow 32; genSlistInit relies
// on this to reject such counts.
inline xi64 hdrSize(xui32 numOfPtr)
{
    return static_cast<xi64>(sizeof(GenSlistPrim)) + 4 * static_cast<xi64>(numOfPtr);
}

// The first number of the two size texts, as the tools that read them
// expect: the remainder, less 8 when it is off the 8-byte grid.
inline int sizeTextRemainder(xi64 r)
{
    // For example, 5 gives -3, -4 gives -12, and 0 stays 0.
    int r32 = static_cast<int>(r);
    return (r32 % 8 != 0) ? r32 - 8 : r32;
}

// Widened before adding, so 0xFFFFFFFF becomes 0x100000000 and fails the room test instead of
// wrapping to 0. 13 gives 16, and 0 stays 0.
inline xui64 roundUp8(xui32 n)
{
    return (static_cast<xui64>(n) + 7) & ~static_cast<xui64>(7);
}

// The buffer's head when dataSize, rounded up to 8 into *a, still fits;
// else null with a text.
GenSlistPrim* roomFor(xc8* pBuff, xui32 dataSize, xui64* a)
{
    if (pBuff == nullptr) {
        genErrSet("Invalid NULL buff for genSlistNextPtr()\n");
        return nullptr;
    }
    GenSlistPrim* p = prim(pBuff);
    *a = roundUp8(dataSize);
    if (*a > p->mFreeSlistSize) {
        genErrSet("Invalid size(%d/%d/%d) for gSNextPtr()\n", static_cast<int>(dataSize),
                  static_cast<int>(*a), static_cast<int>(p->mFreeSlistSize));
        return nullptr;
    }
    return p;
}

// Does no checking: callers must already have compared amount with mFreeSlistSize, or the
// subtraction wraps. An amount of 0 returns the current position without advancing, so the next
// block gets the same address.
inline void* bump(xc8* pBuff, GenSlistPrim* p, xui32 amount)
{
    void* block = pBuff + p->mCurOffset;
    // An owner may keep the rest of its buffer poisoned (the message store
    // does): what is handed out is readable.
    GEN_UNPOISON(block, amount);
    p->mFreeSlistSize -= amount;
    p->mCurOffset += amount;
    return block;
}

// Step shared by the recording allocation and genSlistAddOffset.
Boolean recordOffset(GenSlistPrim* p, xui32 offset)
{
    if (p->mNumOfUsedPtr >= p->mNumOfPtr) {
        genErrSet("Invalid NumOfPtr(%d/%d)\n", static_cast<int>(p->mNumOfPtr),
                  static_cast<int>(p->mNumOfUsedPtr));
        return uFalse;
    }
    // The whole 8-byte field must lie inside the data area. With a total of 16, offsets 0 and 8
    // pass while 12 and 16 fail. The subtraction cannot wrap, since genSlistInit and
    // genSlistModifyOffset accept no data area under 8 bytes.
    if (offset > p->mTotSlistSize - kPtrSize || offset % kPtrSize != 0) {
        genErrSet("Invalid offset(%d/%d/%ld)\n", static_cast<int>(offset),
                  static_cast<int>(p->mTotSlistSize), static_cast<long>(kPtrSize));
        return uFalse;
    }
    offsetTable(p)[p->mNumOfUsedPtr++] = offset;
    return uTrue;
}

} // namespace

Boolean genSlistInit(xc8* pBuff, xui32 buffSize, xui32 numOfPtr)
{
    if (pBuff == nullptr) {
        genErrSet("Invalid NULL buff for genSlistInit()\n");
        return uFalse;
    }
    xi64 h = hdrSize(numOfPtr);
    // Signed 64-bit, so a buffer smaller than its header gives a negative remainder that the next
    // test catches.
    xi64 r = static_cast<xi64>(buffSize) - h;
    if (r < 8) {
        genErrSet("Invalid size(%d/%d/%d) for genSlistInit()\n", sizeTextRemainder(r),
                  static_cast<int>(buffSize), static_cast<int>(h));
        return uFalse;
    }
    GenSlistPrim* p = prim(pBuff);
    p->mBuffAddr = pBuff;
    p->mBuffSize = buffSize;
    p->mSlistOffset = static_cast<xui32>(h);
    p->mCurOffset = static_cast<xui32>(h);
    p->mNumOfPtr = numOfPtr;
    // Rounded down to a multiple of 8: a remainder of 21 gives 16 usable bytes and leaves 5 unused
    // at the end.
    p->mTotSlistSize = static_cast<xui32>(r & ~static_cast<xi64>(7));
    p->mFreeSlistSize = p->mTotSlistSize;
    p->mNumOfUsedPtr = 0;
    p->mIsValid = uTrue;
    return uTrue;
}

void* genSlistNextPtr(xc8* pBuff, xui32 dataSize)
{
    xui64         a = 0;
    GenSlistPrim* p = roomFor(pBuff, dataSize, &a);
    if (p == nullptr)
        return nullptr;
    // The narrowing is lossless, because roomFor has shown that the size does not exceed the
    // 32-bit mFreeSlistSize.
    return bump(pBuff, p, static_cast<xui32>(a));
}

// Allocates a block and also records offset, the place of the field that holds an address to be
// relocated. The field itself is not written here.
void* genSlistNextPtr(xc8* pBuff, xui32 dataSize, xui32 offset, Boolean isCheck)
{
    xui64         a = 0;
    GenSlistPrim* p = roomFor(pBuff, dataSize, &a);
    if (p == nullptr)
        return nullptr;
    Boolean known = uFalse;
    // With isCheck set, an offset already in the table is not entered again; a second entry would
    // make genSlistModifyOffset add the distance to that field twice. The search is linear in the
    // entries used.
    if (isCheck) {
        const xui32* tbl = offsetTable(p);
        for (xui32 i = 0; i < p->mNumOfUsedPtr; ++i) {
            if (tbl[i] == offset) {
                known = uTrue;
                break;
            }
        }
    }
    // Recording comes before bump, so a full table or a bad offset uses up no space.
    if (!known && !recordOffset(p, offset))
        return nullptr;
    return bump(pBuff, p, static_cast<xui32>(a));
}

// Takes alignSize exactly as given. After a request for 5 bytes the next block starts 5 bytes
// further on, even one from genSlistNextPtr, which rounds sizes but does not realign the position.
void* genSlistNextPtrNoChkAlign(xc8* pBuff, xui32 alignSize)
{
    if (pBuff == nullptr) {
        genErrSet("Invalid NULL for gSNextPtrNoChkAlign()\n");
        return nullptr;
    }
    GenSlistPrim* p = prim(pBuff);
    if (alignSize > p->mFreeSlistSize) {
        genErrSet("Invalid size(%d/%d) for gSNextPtrNoChkAlign()\n", static_cast<int>(alignSize),
                  static_cast<int>(p->mFreeSlistSize));
        return nullptr;
    }
    return bump(pBuff, p, alignSize);
}

// Takes the header itself, which must not be null, and allocates nothing.
Boolean genSlistAddOffset(GenSlistPrim* pPrim, xui32 offset)
{
    return recordOffset(pPrim, offset);
}

// Drops the most recently recorded offset only; the data space stays allocated.
Boolean genSlistDelOffset(xc8* pBuff)
{
    if (pBuff == nullptr) {
        genErrSet("Invalid NULL for genSlistDelOffset()\n");
        return uFalse;
    }
    GenSlistPrim* p = prim(pBuff);
    if (p->mNumOfUsedPtr == 0) {
        genErrSet("Invalid NumOfUsedPtr(%d)\n", static_cast<int>(p->mNumOfUsedPtr));
        return uFalse;
    }
    --p->mNumOfUsedPtr;
    return uTrue;
}

// Call on the new copy after its bytes have been moved. The header still carries the old address
// in mBuffAddr, which supplies the distance. The size and validity tests precede the first write,
// so a null return leaves the header unchanged.
void* genSlistModifyOffset(xc8* pBuff, xui32 buffSize, Boolean isCheck)
{
    // Every field is tested against the new data area whatever isCheck says:
    // an unchecked field beyond a smaller copy would be written out of bounds.
    (void)isCheck;
    if (pBuff == nullptr) {
        genErrSet("Invalid NULL for genSlistModifyOffset()\n");
        return nullptr;
    }
    GenSlistPrim* p = prim(pBuff);
    if (!p->mIsValid || p->mBuffAddr == nullptr) {
        genErrSet("Invalid buff, mIsValid(%d), mBuffAddr(%p)\n", static_cast<int>(p->mIsValid),
                  static_cast<void*>(p->mBuffAddr));
        return nullptr;
    }
    if (p->mCurOffset > buffSize) {
        genErrSet("Invalid size(%d/%d) for gSModifyOffset()\n", static_cast<int>(p->mCurOffset),
                  static_cast<int>(buffSize));
        return nullptr;
    }
    xi64 r = static_cast<xi64>(buffSize) - static_cast<xi64>(p->mSlistOffset);
    if (r < 8) {
        genErrSet("Invalid size(%d/%d/%d) for genSlistModifyOffset()\n", sizeTextRemainder(r),
                  static_cast<int>(buffSize), static_cast<int>(p->mSlistOffset));
        return nullptr;
    }
    xui32 newTot = static_cast<xui32>(r & ~static_cast<xi64>(7));
    // Must be read before the two sizes are overwritten below.
    xui64 used = static_cast<xui64>(p->mTotSlistSize - p->mFreeSlistSize);
    // Wrap-around arithmetic on addresses: the distance may be negative.
    uintptr_t d = reinterpret_cast<uintptr_t>(pBuff) - reinterpret_cast<uintptr_t>(p->mBuffAddr);

    p->mBuffSize = buffSize;
    p->mBuffAddr = pBuff;
    // A used part off the 8-byte grid may not fit the rounded area: no room.
    p->mFreeSlistSize = used >= newTot ? 0 : static_cast<xui32>(newTot - used);
    p->mTotSlistSize = newTot;

    xc8*         data = pBuff + p->mSlistOffset;
    const xui32* tbl = offsetTable(p);
    // Keeps the loop inside the table even if the header's used count exceeds its capacity.
    xui32        n = p->mNumOfUsedPtr < p->mNumOfPtr ? p->mNumOfUsedPtr : p->mNumOfPtr;
    for (xui32 i = 0; i < n; ++i) {
        xui32 off = tbl[i];
        xc8*  field = data + off;
        // Added in 64 bits so that an offset near the 32-bit limit cannot wrap and pass. A
        // rejected field is reported and skipped; the others are still relocated.
        if (static_cast<xui64>(off) + kPtrSize > newTot) {
            genErrSet("Invalid pData(0x%p) for mBuffAddr(0x%p) mSlistOffset(%d) mBuffSize(%d)",
                      static_cast<void*>(field), static_cast<void*>(p->mBuffAddr),
                      static_cast<int>(p->mSlistOffset), static_cast<int>(p->mBuffSize));
            continue;
        }
        // Fields lie 4-aligned only when the header has an odd entry count.
        uintptr_t v;
        memcpy(&v, field, sizeof(v));
        // Moving from 0x1000 to 0x5000 turns a stored 0x1040 into 0x5040. Whatever the field holds
        // is shifted, so it must hold an address by now.
        v += d;
        memcpy(field, &v, sizeof(v));
    }
    return data;
}

xui32 genSlistGetUsedSize(xc8* pBuff)
{
    if (pBuff == nullptr) {
        genErrSet("Invalid NULL for genSlistGetUsedSize()\n");
        return 0;
    }
    // Includes the header and offset table, so it is the number of leading bytes a copy must
    // carry.
    return prim(pBuff)->mCurOffset;
}

xui32 genSlistGetHdrSize(xc8* pBuff)
{
    if (pBuff == nullptr) {
        genErrSet("Invalid NULL for genSlistGetHdrSize()\n");
        return 0;
    }
    return static_cast<xui32>(hdrSize(prim(pBuff)->mNumOfPtr));
}

xui32 genSlistGetDataSize(xc8* pBuff)
{
    if (pBuff == nullptr) {
        genErrSet("Invalid NULL for genSlistGetDataSize()\n");
        return 0;
    }
    GenSlistPrim* p = prim(pBuff);
    return p->mCurOffset - static_cast<xui32>(hdrSize(p->mNumOfPtr));
}

// Gives the place of the next block relative to the data area, the same base that recorded offsets
// and genSlistGetDataPtr use.
xui32 genSlistGetOffset(xc8* pBuff)
{
    if (pBuff == nullptr) {
        genErrSet("Invalid NULL for genSlistGetOffset()\n");
        return 0;
    }
    GenSlistPrim* p = prim(pBuff);
    return p->mCurOffset - p->mSlistOffset;
}

// The offset is not compared with the data size; the caller must keep it in range.
void* genSlistGetDataPtr(xc8* pBuff, xui32 offset)
{
    if (pBuff == nullptr) {
        genErrSet("Invalid NULL for genSlistGetDataPtr()\n");
        return nullptr;
    }
    return pBuff + prim(pBuff)->mSlistOffset + offset;
}

// Makes the whole data area available again without touching its bytes. Blocks handed out earlier
// will be overlaid by new ones, and recorded offsets are forgotten.
void genSlistClean(xc8* pBuff)
{
    if (pBuff == nullptr) {
        genErrSet("Invalid NULL for genSlistClean()\n");
        return;
    }
    GenSlistPrim* p = prim(pBuff);
    p->mFreeSlistSize = p->mTotSlistSize;
    p->mCurOffset = p->mSlistOffset;
    p->mNumOfUsedPtr = 0;
}

Boolean genSlistChkValidity(xc8* pBuff, void* pData)
{
    if (pBuff == nullptr || pData == nullptr) {
        genErrSet("Invalid NULL(0x%p,0x%p) for genSlistChkValidity()\n", static_cast<void*>(pBuff),
                  pData);
        return uFalse;
    }
    GenSlistPrim* p = prim(pBuff);
    // Measured from the recorded address, not pBuff, so a moved copy needs genSlistModifyOffset
    // first.
    uintptr_t     base = reinterpret_cast<uintptr_t>(p->mBuffAddr);
    uintptr_t     a = reinterpret_cast<uintptr_t>(pData);
    if (a < base + p->mSlistOffset || a > base + p->mBuffSize) {
        genErrSet("Invalid pData(0x%p) for mBuffAddr(0x%p), mSlistOffset(%d), mBuffSize(%d)", pData,
                  static_cast<void*>(p->mBuffAddr), static_cast<int>(p->mSlistOffset),
                  static_cast<int>(p->mBuffSize));
        return uFalse;
    }
    return uTrue;
}

void genSlistDebug(xc8* pBuff, const xc8* title)
{
    if (pBuff == nullptr) {
        genErrSet("Invalid NULL for genSlistDebug()\n");
        return;
    }
    // The title is cut so that the header fields always fit errorData.
    constexpr int kMaxTitle = 512;
    static const char kRule[] = "==============================================================";
    // 62 characters plus the terminator; the rule is printed twice, so its length counts towards
    // the text's size.
    static_assert(sizeof(kRule) == 63);
    GenSlistPrim* p = prim(pBuff);
    genErrSet("\n%s\n[%.*s]\nmBuffAddr(0x%p) mBuffSize(%d)\n"
              "mSlistOffset(%d) mTotSlistSize(%d) mFreeSlistSize(%d)\n"
              "mCurOffset(%d)\tmNumOfPtr(%d) mNumOfUsedPtr(%d) mIsValid(%d)\n%s\n",
              kRule, kMaxTitle, title != nullptr ? title : "Debug", static_cast<void*>(p->mBuffAddr),
              static_cast<int>(p->mBuffSize), static_cast<int>(p->mSlistOffset),
              static_cast<int>(p->mTotSlistSize), static_cast<int>(p->mFreeSlistSize),
              static_cast<int>(p->mCurOffset), static_cast<int>(p->mNumOfPtr),
              static_cast<int>(p->mNumOfUsedPtr), static_cast<int>(p->mIsValid), kRule);
}
