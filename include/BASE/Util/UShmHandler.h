// One System V segment that a master process creates and stamps and that
// slave processes attach once it is stamped. The segment starts with a
// UShmHead; the caller's data follows it. mOpen blocks (1-second waits) and
// belongs to start-up, before the event loop runs.
#pragma once

#include <sys/time.h>

#include <cstddef>

#include "BASE/Com/ComType.h"

// Head of the segment, read by every process that attaches it.
struct UShmHead {
    struct timeval mCreateTime; // when the master created and cleared it
    xsize_t        mSize;       // usable size; 0 until the master stamped
    void*          mReserved;   // cleared at creation; free for the owner
};
static_assert(sizeof(UShmHead) == 32, "UShmHead is a shared format");
static_assert(offsetof(UShmHead, mCreateTime) == 0);
static_assert(offsetof(UShmHead, mSize) == 16);
static_assert(offsetof(UShmHead, mReserved) == 24);

class UShmHandler {
public:
    // The wait between two attempts of a slave; sleep(1) in production.
    typedef void (*SleepFn)(void);
    static SleepFn sSleep;

    UShmHead* mShmHead;     // attach address; null when detached
    xi32      mShmID;       // -1000 when none
    xc8*      mShmPtr;      // user area: attach address + 32
    xi32      mKey;
    xsize_t   mSize;        // usable size requested
    xui32     mMaxRetryCnt; // waits of a slave; owners may set it before mOpen
    Boolean   mIsMaster;
    Boolean   mIsCreated;   // this process created the segment in this open
    Boolean   mIsValid;     // open and stamped

    UShmHandler();
    ~UShmHandler();
    UShmHandler(const UShmHandler&) = delete;
    UShmHandler& operator=(const UShmHandler&) = delete;

    Boolean mOpen(xi32 key, xsize_t size, Boolean isMaster);
    // Detaches; a master also removes the segment. Always uTrue.
    Boolean mClose();
    // Only on an open handler; applies to the next mOpen.
    Boolean mChgMaxRetryCnt(xui32 maxRetryCnt);
};

// Start-up wait of an attacher for what its creator lays out: look() at once,
// then once after each of up to maxSleeps UShmHandler::sSleep calls.
template <class Look>
Boolean uShmAwait(xui32 maxSleeps, Look look)
{
    for (xui32 k = 0; !look(); k++) {
        if (k == maxSleeps)
            return uFalse;
        UShmHandler::sSleep();
    }
    return uTrue;
}

// "CreatedTime(...) Size(...)" in a static buffer; empty for null.
const xc8* STR_UShmHead(const UShmHead* head);
