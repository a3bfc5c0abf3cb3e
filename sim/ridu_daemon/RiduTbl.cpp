// Table copies and mate writes of the replication daemon stand-in.
#include "RiduTbl.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "BASE/Gen/GenShmHash.h"
#include "BASE/Util/UShmHandler.h"

namespace {

// Declared apart from its definition to carry the format attribute, which lets the compiler check
// the arguments against the format text. Output longer than 511 characters is cut, not overrun.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...)
{
    char    b[512];
    va_list ap;
    va_start(ap, f);
    vsnprintf(b, sizeof(b), f, ap);
    va_end(ap);
    return b;
}

// The part head of either family, read by value.
std::string readPart(const xc8* part, xsize_t size, GenShmType type, xui32 clustId, RiduPart* out)
{
    // Both families fill the same locals from their own head struct, so one set of checks below
    // serves either.
    xsize_t    headLen;
    xptrdiff_t idx;
    xui32      num, eleSize, cid;
    if (type == genShmType_UId) {
        GenShmUId2Head h;
        if (size < sizeof(h))
            return "part smaller than its head";
        memcpy(&h, part, sizeof(h));
        headLen = sizeof(h);
        idx = h.mArrayOffset;
        num = h.mMaxEleNum;
        eleSize = h.mEntrySize;
        cid = h.mClustId;
    } else if (type == genShmType_Hash) {
        GenShmHash2Head h;
        if (size < sizeof(h))
            return "part smaller than its head";
        memcpy(&h, part, sizeof(h));
        headLen = sizeof(h);
        idx = h.mEntryOffset;
        num = h.mMaxEleNum;
        eleSize = h.mEntrySize;
        cid = h.mClustId;
    } else {
        return fmt("table type %u is not replicated", (unsigned)type);
    }
    if (cid != clustId)
        return fmt("part head names cluster %u, table head %u", cid, clustId);
    // The order matters: a negative or too small index offset fails first, then one beyond the
    // part, so the subtraction cannot wrap. Dividing the room by 8 instead of multiplying the
    // count avoids overflow. With size 1000 and index offset 200 there is room for 100 offsets, so
    // a count of 101 is refused.
    if (idx < (xptrdiff_t)headLen || (xsize_t)idx > size || ((xsize_t)size - idx) / 8 < num || eleSize == 0)
        return fmt("element index of cluster %u outside its part", clustId);
    out->mClustId = clustId;
    out->mSize = size;
    out->mAreaStart = GenShmMat::mChkAlign(headLen);
    out->mIdxOffset = idx;
    out->mEleNum = num;
    out->mEleSize = eleSize;
    return "";
}

// An id table's row begins with its used flag.
static_assert(offsetof(GenShmUId_2_Ele<xui64>, mIsUsed) == 0);

// Offset of element i inside its part, checked; -1 when it lies elsewhere.
xptrdiff_t eleOffset(const xc8* part, const RiduPart& p, xui32 i)
{
    if (i >= p.mEleNum)
        return -1;
    xptrdiff_t off;
    // The offset is copied out once, so the value checked is the value returned even if the owner
    // rewrites the entry meanwhile.
    memcpy(&off, part + p.mIdxOffset + (xsize_t)i * 8, sizeof(off));
    // The element must fit whole. In a part of 1000 bytes with 64-byte elements, 936 is the last
    // offset accepted. The test against mSize comes before the subtraction, which would otherwise
    // wrap.
    if (off < (xptrdiff_t)p.mAreaStart || (xsize_t)off > p.mSize || p.mSize - (xsize_t)off < p.mEleSize)
        return -1;
    return off;
}

// Writes just the flag's own bytes at its place in the family's head, leaving the rest of that
// head as the mate has it.
void setNeedRebuild(xc8* part, GenShmType type)
{
    Boolean t = uTrue;
    if (type == genShmType_UId)
        memcpy(part + offsetof(GenShmUId2Head, mNeedRebuild), &t, sizeof(t));
    else
        memcpy(part + offsetof(GenShmHash2Head, mNeedRebuild), &t, sizeof(t));
}

} // namespace

xsize_t riduHeadSkip(xsize_t segSize, xsize_t shmSize)
{
    // Only an exact difference counts as a handler head; a segment of any other size is taken as
    // raw, with tables from its first byte.
    return segSize == shmSize + sizeof(UShmHead) ? sizeof(UShmHead) : 0;
}

// Shared by riduReadLayout and sCopy: the latter compares the returned text with it to tell a
// table that may still become ready from one that is faulty.
const char kNotComplete[] = "table not complete";

std::string riduReadLayout(const xc8* tbl, xsize_t tblRoom, xui32* tblId, GenShmType* type,
                           std::vector<RiduPart>* parts)
{
    GenTableInfo h;
    if (tblRoom < sizeof(h))
        return "table head outside the segment";
    // Asked of the live head before it is copied, so that counts and offsets are not taken from a
    // table still being laid out.
    if (!genShmTblIsComplete(reinterpret_cast<const GenTableInfo*>(tbl)))
        return kNotComplete;
    memcpy(&h, tbl, sizeof(h));
    // Bounds the loop below, which indexes the fixed mVClusterInfo array of the head.
    if (h.mVClusterCnt > MAX_VCLUSTER_PER_TBL)
        return fmt("%u cluster parts", h.mVClusterCnt);
    parts->clear();
    xsize_t end = sizeof(GenTableInfo);
    for (xui32 i = 0; i < h.mVClusterCnt; i++) {
        const VClusterInfo& vi = h.mVClusterInfo[i];
        // Parts must follow the head and each other without gaps. After a first part of 4096 bytes
        // the second must start at sizeof(GenTableInfo) + 4096. As end never passes tblRoom, the
        // subtraction cannot wrap, and the table's length is the head plus the sum of its parts.
        if (vi.mOffset != (xptrdiff_t)end || vi.mSize > tblRoom - end)
            return fmt("part %u outside the segment", i);
        RiduPart p{};
        std::string e = readPart(tbl + vi.mOffset, vi.mSize, h.mShmType, vi.mVClusterId, &p);
        if (!e.empty())
            return e;
        p.mOffset = vi.mOffset;
        parts->push_back(p);
        end += vi.mSize;
    }
    *tblId = h.mTblId;
    *type = h.mShmType;
    return "";
}

RiduTables::~RiduTables()
{
    for (auto& s : mSegs)
        shmdt(s.second.first);
}

const xc8* RiduTables::sAttachRO(key_t key, xsize_t* size)
{
    // Each key is attached once and stays attached until the destructor, because the mLive
    // pointers of the tables point into it.
    auto it = mSegs.find(key);
    if (it != mSegs.end()) {
        *size = it->second.second;
        return it->second.first;
    }
    // Size 0 and no flags look up an existing segment and never create one.
    int      id = shmget(key, 0, 0);
    shmid_ds ds{};
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0)
        return nullptr;
    void* p = shmat(id, nullptr, SHM_RDONLY);
    if (p == reinterpret_cast<void*>(-1))
        return nullptr;
    mSegs[key] = {static_cast<const xc8*>(p), ds.shm_segsz};
    *size = ds.shm_segsz;
    return static_cast<const xc8*>(p);
}

std::string RiduTables::mTakeCopy(const GssMsgTblInfo& info)
{
    xsize_t    segSize = 0;
    const xc8* seg = sAttachRO(info.mShmKey, &segSize);
    if (seg == nullptr)
        return fmt("COPY FAIL key(0x%08x): no segment", (unsigned)info.mShmKey);
    xsize_t skip = riduHeadSkip(segSize, info.mShmSize);
    segSize -= skip;
    // Room ends at the registered size or the segment's end, whichever comes first.
    if (info.mShmSize < segSize)
        segSize = info.mShmSize;
    if (info.mTblOffset < 0 || (xsize_t)info.mTblOffset >= segSize)
        return fmt("COPY FAIL key(0x%08x): offset %ld outside", (unsigned)info.mShmKey, (long)info.mTblOffset);
    RiduTbl t{};
    t.mKey = info.mShmKey;
    t.mTblOffset = info.mTblOffset;
    t.mShmSize = info.mShmSize;
    t.mLive = seg + skip + info.mTblOffset;
    t.mRoom = segSize - info.mTblOffset;
    return sCopy(t, false);
}

// Reads the layout and copies the table; a description sent again
// replaces the copy. An incomplete table is kept as pending.
std::string RiduTables::sCopy(RiduTbl& t, bool late)
{
    std::string e = riduReadLayout(t.mLive, t.mRoom, &t.mTblId, &t.mType, &t.mParts);
    // Just this one outcome is kept for a later try; other faults return below before a new table
    // is stored.
    t.mPending = e == kNotComplete;
    if (!e.empty() && !t.mPending)
        return fmt("COPY FAIL key(0x%08x) offset(%ld): %s", (unsigned)t.mKey, (long)t.mTblOffset, e.c_str());
    xsize_t size = 0;
    if (!t.mPending) {
        size = sizeof(GenTableInfo);
        for (auto& p : t.mParts)
            size += p.mSize;
        t.mCopy.assign(t.mLive, t.mLive + size);
    }
    RiduTbl* slot = nullptr;
    for (auto& old : mTbls) {
        if (old.mKey == t.mKey && old.mTblOffset == t.mTblOffset)
            slot = &old;
    }
    // When called from mCompletePending, t is itself an element of mTbls, so the search finds t
    // and nothing is moved or added. That keeps the caller's loop over mTbls valid, since
    // push_back could reallocate it.
    bool again = slot != nullptr && !late;
    if (slot != &t) {
        if (slot == nullptr) {
            mTbls.push_back(std::move(t));
            slot = &mTbls.back();
        } else {
            *slot = std::move(t);
        }
    }
    // From here on slot is used, as t may have been moved from.
    if (slot->mPending)
        return fmt("COPY PENDING key(0x%08x) offset(%ld): %s", (unsigned)slot->mKey, (long)slot->mTblOffset,
                   kNotComplete);
    return fmt("COPY tblId(%u) parts(%zu) bytes(%zu)%s", slot->mTblId, slot->mParts.size(), size,
               late ? " late" : again ? " again" : "");
}

std::string RiduTables::mCompletePending()
{
    std::string out;
    for (auto& t : mTbls) {
        if (!t.mPending || t.mRoom < sizeof(GenTableInfo) ||
            !genShmTblIsComplete(reinterpret_cast<const GenTableInfo*>(t.mLive)))
            continue;
        out += sCopy(t, true) + "\n";
    }
    return out;
}

std::string RiduTables::mApplyChange(const GssMsgChgInfo& chg)
{
    for (auto& t : mTbls) {
        // A pending table has no copy to change, so a record for it ends in the "no table" line.
        if (t.mPending || t.mTblId != chg.mTblId)
            continue;
        for (auto& p : t.mParts) {
            if (p.mClustId != chg.mClustId)
                continue;
            const xc8* live = t.mLive + p.mOffset;
            xc8*       copy = t.mCopy.data() + p.mOffset;
            if (chg.mIndex == GEN_SHM_NO_INDEX) {
                memcpy(copy + p.mAreaStart, live + p.mAreaStart, p.mSize - p.mAreaStart);
                return "";
            }
            // The offset comes from the live index, while its bounds come from the layout checked
            // when the copy was made, so the same offset is valid in both.
            xptrdiff_t off = eleOffset(live, p, chg.mIndex);
            if (off < 0)
                return fmt("CHG FAIL tblId(%u) clustId(%u) index(%u) outside", chg.mTblId, chg.mClustId, chg.mIndex);
            memcpy(copy + off, live + off, p.mEleSize);
            // An id row's use is the record's word, not what the row reads now.
            if (t.mType == genShmType_UId &&
                (chg.mOp == genShmOp_Set || chg.mOp == genShmOp_Update || chg.mOp == genShmOp_Reset)) {
                const Boolean used = chg.mOp == genShmOp_Reset ? uFalse : uTrue;
                // The flag is the row's first byte range, which the static_assert above
                // guarantees, so the row offset is also the flag's.
                memcpy(copy + off, &used, sizeof(used));
            }
            return "";
        }
        return fmt("CHG FAIL tblId(%u): no cluster %u", chg.mTblId, chg.mClustId);
    }
    return fmt("CHG FAIL tblId(%u): no table", chg.mTblId);
}

std::string RiduTables::mSync(const std::map<key_t, key_t>& mates, bool flag)
{
    // Done first, so tables laid out since the last call take part in this sync and their lines
    // lead the result.
    std::string out = mCompletePending();
    for (auto& t : mTbls) {
        if (t.mPending) {
            out += fmt("SYNC FAIL key(0x%08x) offset(%ld): %s\n", (unsigned)t.mKey, (long)t.mTblOffset,
                       kNotComplete);
            continue;
        }
        auto m = mates.find(t.mKey);
        // A table whose key has no mate is passed over without a result line.
        if (m == mates.end())
            continue;
        int id = shmget(m->second, 0, 0);
        shmid_ds ds{};
        // A failed lookup gives the same -1 as a failed shmat, so one test covers both.
        void*    p = id >= 0 && shmctl(id, IPC_STAT, &ds) == 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
        if (p == reinterpret_cast<void*>(-1)) {
            out += fmt("SYNC FAIL tblId(%u): no mate segment 0x%08x\n", t.mTblId, (unsigned)m->second);
            continue;
        }
        // Worked out anew for the mate, which may have a handler head where the own segment has
        // none, or the reverse.
        xsize_t mskip = riduHeadSkip(ds.shm_segsz, t.mShmSize);
        xsize_t mroom = ds.shm_segsz - mskip;
        xc8*    mate = static_cast<xc8*>(p) + mskip + t.mTblOffset;
        std::vector<RiduPart> mparts;
        xui32                 mid = 0;
        GenShmType            mtype{};
        std::string           e;
        // Tested before the remaining room is computed, which would wrap for an offset beyond the
        // mate.
        if ((xsize_t)t.mTblOffset >= mroom)
            e = "offset outside";
        else
            e = riduReadLayout(mate, mroom - t.mTblOffset, &mid, &mtype, &mparts);
        if (e.empty() && (mid != t.mTblId || mtype != t.mType || mparts.size() != t.mParts.size()))
            e = "layout differs";
        // The copy's offsets are used as they are in the mate, so every part must agree in place,
        // size and element layout before a byte is written.
        for (size_t i = 0; e.empty() && i < mparts.size(); i++) {
            const RiduPart &a = mparts[i], &b = t.mParts[i];
            if (a.mClustId != b.mClustId || a.mOffset != b.mOffset || a.mSize != b.mSize ||
                a.mEleNum != b.mEleNum || a.mEleSize != b.mEleSize || a.mIdxOffset != b.mIdxOffset)
                e = "layout differs";
        }
        if (!e.empty()) {
            out += fmt("SYNC FAIL tblId(%u): mate %s\n", t.mTblId, e.c_str());
            shmdt(p);
            continue;
        }
        for (auto& part : t.mParts) {
            xc8* dst = mate + part.mOffset;
            memcpy(dst + part.mAreaStart, t.mCopy.data() + part.mOffset + part.mAreaStart,
                   part.mSize - part.mAreaStart);
            if (flag)
                setNeedRebuild(dst, t.mType);
        }
        out += fmt("SYNC tblId(%u) parts(%zu)\n", t.mTblId, t.mParts.size());
        shmdt(p);
    }
    // Ends the text even when single tables failed; their faults stand in the lines before it.
    return out + "SYNC done";
}
