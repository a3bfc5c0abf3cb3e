// The stand-in's copies of the replicated tables and their mate segments.
//
// A table description makes a full private copy of the table as it is now.
// A change record re-reads the changed row's bytes from the live segment
// (the whole cluster part for a Clean); an id table's row takes its used
// flag from the operation: Set and Update mark it used, Reset frees it. A row the client freed
// without a Reset record stays used in the copy, as with a daemon that
// follows the operations. A sync writes the element area of
// every part into the mate segment and marks the part for rebuild (not with
// "sync noflag"); part heads, which hold each side's own lock, are never
// written.
//
// Offsets count from the segment's start, or from the end of the handler
// head (UShmHead) when the segment is that much longer than the size the
// table registered. A table registered before its creator laid it out is
// copied when its head is first found complete: at a later change record
// or sync.
//
// Everything read from a segment comes from another process: every count
// and offset is checked against the part it lies in before it is followed.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "BASE/Gen/GenShmUId.h"
#include "CFS/GSFS/Gss/GssMsg.h"

struct RiduPart {
    xui32      mClustId;
    xptrdiff_t mOffset;    // from the table start
    xsize_t    mSize;
    xsize_t    mAreaStart; // first byte after the part head, from the part start
    xptrdiff_t mIdxOffset; // the family's array of element offsets, from the part start
    xui32      mEleNum;
    xui32      mEleSize;
};

struct RiduTbl {
    key_t                 mKey;
    xptrdiff_t            mTblOffset;
    xsize_t               mShmSize; // as registered
    bool                  mPending; // not laid out yet: no copy
    xsize_t               mRoom;    // from the table to the end of what it registered
    xui32                 mTblId;
    GenShmType            mType;
    const xc8*            mLive;   // the table in the read-only attach
    std::vector<RiduPart> mParts;
    std::vector<xc8>      mCopy;   // the whole table
};

class RiduTables {
public:
    ~RiduTables();
    // The text of the outcome, one line.
    std::string mTakeCopy(const GssMsgTblInfo& info);
    std::string mApplyChange(const GssMsgChgInfo& chg);
    // Copies of the tables registered before their layout that now are
    // complete: one line each, or empty.
    std::string mCompletePending();
    // Mates by segment key; the result lines end with "SYNC done". flag:
    // mark each written part for rebuild.
    std::string mSync(const std::map<key_t, key_t>& mates, bool flag = true);
    size_t      mCount() const { return mTbls.size(); }

private:
    const xc8* sAttachRO(key_t key, xsize_t* size);
    std::string sCopy(RiduTbl& t, bool late);
    std::vector<RiduTbl>              mTbls;
    std::map<key_t, std::pair<const xc8*, xsize_t>> mSegs;
};

// Bytes before the table area of a segment of segSize bytes whose tables
// registered shmSize: the handler head, or none for a raw segment.
xsize_t riduHeadSkip(xsize_t segSize, xsize_t shmSize);

// Reads the layout of the table at tbl (tblRoom bytes to the segment's end)
// into parts; the text of the fault, or empty.
std::string riduReadLayout(const xc8* tbl, xsize_t tblRoom, xui32* tblId, GenShmType* type,
                           std::vector<RiduPart>* parts);
