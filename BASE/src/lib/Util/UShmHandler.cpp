// Shared segment with a master that creates and stamps it and slaves that
// wait for the stamp.
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "BASE/Util/ULog.h"
#include "BASE/Util/UShmHandler.h"
#include "BASE/Util/USysV.h"

namespace {

// Shares one segment between a master, which creates it, and slaves, which wait for it. A UShmHead
// lies in front of the caller's area, and its mSize doubles as the ready sign. mOpen() attaches,
// waits for that stamp and compares it with the requested size before it sets mIsValid; mClose()
// detaches and, in a master, may delete the segment. Both waits are polls through sSleep, bounded
// by mMaxRetryCnt.
const char* const kSrc = "UShmHandler";

// With one second a sleep, these are also seconds. The limit holds for each of the two waits in
// mOpen() by itself, so with 60 a slave may block for about 120 s.
constexpr xui32 kDefMaxRetryCnt = 60;
constexpr xui32 kInitMaxRetryCnt = 10;

void sleepOneSecond()
{
    sleep(1);
}

} // namespace

// One pointer serves the waits of every handler in the process.
UShmHandler::SleepFn UShmHandler::sSleep = sleepOneSecond;

// mShmID starts as USYSV_FAIL and mShmHead as null, so mClose() on a handler that was not opened
// does nothing.
UShmHandler::UShmHandler()
    : mShmHead(nullptr), mShmID(USYSV_FAIL), mShmPtr(nullptr), mKey(0), mSize(0),
      mMaxRetryCnt(kDefMaxRetryCnt), mIsMaster(uFalse), mIsCreated(uFalse), mIsValid(uFalse)
{
}

UShmHandler::~UShmHandler()
{
    // Destroying a master that opened its segment thus also deletes the segment.
    mClose();
}

Boolean UShmHandler::mOpen(xi32 key, xsize_t size, Boolean isMaster)
{
    // Key 0 is IPC_PRIVATE: a segment nobody else can find.
    if (key == 0) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<UShmHandler::mOpen> Invalid Key(0x%08x)",
                  static_cast<unsigned>(key));
        return uFalse;
    }

    // A count of 0 can come from mChgMaxRetryCnt(); it is replaced here by 10 and does not mean
    // "do not wait".
    if (mMaxRetryCnt == 0) {
        mMaxRetryCnt = kInitMaxRetryCnt;
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<UShmHandler::mOpen> Initialize MaxRetryCnt(%u)", mMaxRetryCnt);
    }

    // Opening again with the same key, size and role is harmless. Anything else is refused and the
    // present segment kept; mClose() has to come first.
    if (mIsValid) {
        if (mKey == key && mSize == size && mIsMaster == isMaster) {
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<UShmHandler::mOpen> Object is already opened");
            return uTrue;
        }
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc,
                  "<UShmHandler::mOpen> Object is already opened by other condiation");
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<UShmHandler::mOpen> Object Key(0x%08x) Size(%lu) IsMaster(%u)",
                  static_cast<unsigned>(mKey), mSize, static_cast<unsigned>(mIsMaster));
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<UShmHandler::mOpen> Input Key(0x%08x) Size(%lu) IsMaster(%u)",
                  static_cast<unsigned>(key), size, static_cast<unsigned>(isMaster));
        return uFalse;
    }

    mKey = key;
    mSize = size;
    mIsMaster = isMaster;
    mIsCreated = uFalse;
    // The head is added to the segment but not to the stamp: for a size of 1000 the segment has
    // 1000 + sizeof(UShmHead) bytes and mSize holds 1000. A size of 0 cannot be opened, as its
    // stamp would read as not ready.
    xsize_t realSize = size + sizeof(UShmHead);
    void*   addr = nullptr;

    if (isMaster) {
        if (uShmCreate(key, realSize) == USYSV_FAIL) {
            // Creation also fails when the key is taken. The master then joins that segment, and
            // mIsCreated stays false so that its contents are not cleared.
            if (uShmIsExist(key) == USYSV_FAIL) {
                ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<UShmHandler::mOpen> FAIL uShmCreate(0x%x,%lu)",
                          static_cast<unsigned>(key), realSize);
                return uFalse;
            }
            ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<UShmHandler::mOpen> uShmCreate(0x%x,%lu) already opened",
                      static_cast<unsigned>(key), realSize);
        } else {
            mIsCreated = uTrue;
            ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<UShmHandler::mOpen> uShmCreate(0x%x,%lu) create OK",
                      static_cast<unsigned>(key), realSize);
        }
        // uShmCreate() only gives an id, so creator and joiner both attach here. A joined segment
        // smaller than realSize fails at this point.
        mShmID = uShmAttach(key, realSize, &addr);
        mShmHead = static_cast<UShmHead*>(addr);
        if (mShmID == USYSV_FAIL) {
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<UShmHandler::mOpen> uShmAttach(0x%x,%lu) Fail",
                      static_cast<unsigned>(key), realSize);
            mClose();
            return uFalse;
        }
        if (mIsCreated) {
            // Everything is cleared before the size is stamped: slaves take a
            // non-zero size as the sign that the segment is ready.
            memset(addr, 0, realSize);
            gettimeofday(&mShmHead->mCreateTime, nullptr);
            // The release store pairs with the acquire loads below: whoever sees the size also
            // sees the cleared area and the creation time.
            __atomic_store_n(&mShmHead->mSize, size, __ATOMIC_RELEASE);
        }
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<UShmHandler::mOpen> uShmOpen(0x%x,%lu, addr : %p) OK",
                  static_cast<unsigned>(key), size, static_cast<void*>(static_cast<xc8*>(addr) + sizeof(UShmHead)));
    } else {
        // With a limit of 60 there are up to 61 tries and 60 sleeps, as the limit is tested after
        // a failed try. A segment that is too small fails the attach as well and is polled like a
        // missing one.
        for (xui32 tryCnt = 0;; ++tryCnt) {
            mShmID = uShmAttach(key, realSize, &addr);
            if (mShmID != USYSV_FAIL)
                break;
            if (tryCnt == mMaxRetryCnt) {
                ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<UShmUIdMgr::mOpen> shm open fail.(polling timeout)");
                return uFalse;
            }
            ULOG(LOG_MAJ, MOD_APP, kSrc, "<UShmHandler::mOpen> Wait for shmKey(0x%x,%lu) count(%u) max(%u)",
                 static_cast<unsigned>(key), size, tryCnt, mMaxRetryCnt);
            sSleep();
        }
        mShmHead = static_cast<UShmHead*>(addr);
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<UShmHandler::mOpen> uUShmOpen(0x%x,%lu, addr : 0x%02x) OK",
                  static_cast<unsigned>(key), size,
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(addr) + sizeof(UShmHead)));
    }

    // Callers' data starts right behind the head.
    mShmPtr = reinterpret_cast<xc8*>(mShmHead) + sizeof(UShmHead);
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<UShmHandler::mOpen> Head(%s).....RealSize(%lu) mIsCreated(%u)",
              STR_UShmHead(mShmHead), realSize, static_cast<unsigned>(mIsCreated));

    // The creator finds its own stamp at once. A slave, or a master that joined, may have attached
    // between creation and stamping and waits here.
    xsize_t stamped = __atomic_load_n(&mShmHead->mSize, __ATOMIC_ACQUIRE);
    for (xui32 waitCnt = 0; stamped == 0; ++waitCnt) {
        if (waitCnt == mMaxRetryCnt) {
            ULOG_NODE(LOG_MAJ, MOD_APP, kSrc,
                      "<UShmUIdMgr::mOpen> shmHead initialize fail.(polling timeout)");
            return uFalse;
        }
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<UShmHandler::mOpen> Wait for shmKey(0x%x,%lu) count(%u) max(%u)",
             static_cast<unsigned>(key), size, waitCnt, mMaxRetryCnt);
        sSleep();
        stamped = __atomic_load_n(&mShmHead->mSize, __ATOMIC_ACQUIRE);
    }

    // The attach lets a larger segment through; the stamp catches it. If 1000 is requested and
    // 2000 stamped, the open fails, and a master leaves the segment in place because neither
    // mIsCreated nor mIsValid is set.
    if (stamped != size) {
        ULOG_NODE(LOG_CRIT, MOD_APP, kSrc,
                  "<UShmHandler::mOpen> shared memory size(%lu) != requested size(%lu)", stamped, size);
        mClose();
        return uFalse;
    }
    // Set last, since from here on mClose() lets a master delete even a segment it only joined.
    mIsValid = uTrue;
    return uTrue;
}

Boolean UShmHandler::mClose()
{
    if (mShmHead != nullptr) {
        void* former = mShmHead;
        uShmClose(former);
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<UShmHandler::mClose> uShmClose(mUShmPtr: %p) OK", former);
        mShmHead = nullptr;
        mShmPtr = nullptr;
    }
    // A master removes what it created or opened for use; a segment it met
    // and refused (another size, another run) belongs to whoever uses it.
    if (mIsMaster && mShmID != USYSV_FAIL && (mIsCreated || mIsValid)) {
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<UShmHandler::mClose> Shared memory(0x%08x) ID(%u)Try Deleted",
                  static_cast<unsigned>(mKey), static_cast<unsigned>(mShmID));
        // Slaves still attached keep their mapping. Clearing the id afterwards keeps a second
        // mClose() from deleting again.
        uShmDelete(mShmID);
        mShmID = USYSV_FAIL;
    }
    mIsValid = uFalse;
    return uTrue;
}

Boolean UShmHandler::mChgMaxRetryCnt(xui32 maxRetryCnt)
{
    // Only an open handler takes a new count, so the value serves a later mOpen(); mClose() does
    // not reset it.
    if (!mIsValid) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : first initialized by mOpen()", "mChgMaxRetryCnt");
        return uFalse;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : MaxRetryCnt (%u) => (%u)", "mChgMaxRetryCnt",
         mMaxRetryCnt, maxRetryCnt);
    mMaxRetryCnt = maxRetryCnt;
    return uTrue;
}

const xc8* STR_UShmHead(const UShmHead* head)
{
    // The buffer is shared by all calls: the text lasts until the next one, and two threads must
    // not call this at once. A null head gives an empty text.
    static xc8 buff[128];
    buff[0] = '\0';
    if (head == nullptr)
        return buff;
    time_t    sec = head->mCreateTime.tv_sec;
    struct tm tmv;
    localtime_r(&sec, &tmv);
    // struct tm counts years from 1900 and months from 0, so 124 and 0 print as 2024.01. Before
    // the stamp the size shows as 0.
    snprintf(buff, sizeof(buff), "CreatedTime(%04d.%02d.%02d %02d:%02d:%02d.%06ld) Size(%lu)",
             tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
             static_cast<long>(head->mCreateTime.tv_usec), head->mSize);
    return buff;
}
