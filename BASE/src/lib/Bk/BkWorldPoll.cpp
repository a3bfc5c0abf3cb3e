// Poll and epoll worlds: the descriptor tables, the interest lists, the
// poll loop, the dispatchers and the error walks.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "BASE/Bk/BkSensorPoll.h"
#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"
#include "BASE/Util/ULogTally.h"
#include "BkWorldInt.h"

using namespace bkw;

namespace {

// Turns the two places of a pair into event bits: a reader gives BK_POLL_RD, a writer BK_POLL_WR,
// both together their union, and an empty pair 0. The delete methods take 0 to mean that the
// descriptor's slot can go. The same bits go into pollfd.events and epoll_event.events.
inline xui32 sInterest(const BkSensorRW* rw)
{
    return (rw->mSensorRd != nullptr ? BK_POLL_RD : 0) | (rw->mSensorWr != nullptr ? BK_POLL_WR : 0);
}

// A sensor argument is named when it is the entry's sensor of its kind; a
// null one thus matches an empty place.
inline void sClearNamed(BkSensorRW* rw, BkSensorRdFd* rd, BkSensorWrFd* wr)
{
    // The match is by pointer, so a sensor that is not the one named keeps its place: with a
    // reader named and wr null, a held writer stays.
    if (rw->mSensorRd == rd)
        rw->mSensorRd = nullptr;
    if (rw->mSensorWr == wr)
        rw->mSensorWr = nullptr;
}

inline xi32 sEpollFd(const epoll_event& e)
{
    // sEpollCtl stores the descriptor widened from 32 bits, so the low half of the data gives it
    // back unchanged.
    return (xi32)(xui32)(e.data.u64 & 0xFFFFFFFFull);
}

// Slots the table will have once descriptor fd is taken.
xui32 sSlotsFor(const BkSensorRWArray* a, xi32 fd)
{
    // Slots are indexed by descriptor number, so a number below the slot count needs no growth.
    if ((xui32)fd < a->mMaxEleNum)
        return a->mMaxEleNum;
    // Worked in 64 bits so that nothing wraps. With 64 slots and a growth step of 64, fd 70 needs
    // 7 more, takes the step and gives 128; fd 200 needs 137 more, beats the step and gives 201,
    // its own index being the last.
    xui64 need = (xui64)(xui32)fd - a->mMaxEleNum + 1;
    xui64 step = need > a->mGrowNum ? need : a->mGrowNum;
    xui64 n = a->mMaxEleNum + step;
    // 0 means refusal. The highest descriptor number, 2147483647, would need 2147483648 slots and
    // ends here.
    return n > 0x7FFFFFFFull ? 0 : (xui32)n;
}

// Grows a result buffer of num entries to n, the new tail zeroed; on failure
// the old buffer stays and null is returned.
template <class T>
T* sGrowFds(T*& fds, xui32& num, xui32 n)
{
    // The result goes into a local first: when realloc fails the old block is still valid, and fds
    // must go on pointing to it. n must not be below num, or the size of the cleared tail would
    // wrap; both callers check that before.
    T* p = static_cast<T*>(realloc(fds, (size_t)n * sizeof(T)));
    if (p == nullptr)
        return nullptr;
    memset(static_cast<void*>(p + num), 0, (size_t)(n - num) * sizeof(T));
    fds = p;
    num = n;
    return p;
}

// The grow callback of either poll object: P holds mPollFds of T entries.
template <class P, class T>
void sGrowNotify(void* table, xi32 oldNum, const char* fn, const char* cls)
{
    if (table == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<%s> Invalid NULL Input", fn);
        return;
    }
    BkSensorRWArray* a = static_cast<BkSensorRWArray*>(table);
    ULOG(LOG_CRIT, MOD_APP, "BkWorld", "%s::mRWArray Grow (%d) --> (%d). hold(%d)", cls, (int)oldNum,
         (int)a->mMaxEleNum, (int)a->mHoldNum);
    // The constructors hand the table their own this as its user argument, so P must be the class
    // that made the table.
    P* p = static_cast<P*>(a->mUserArg);
    // The usual way out: mAdd calls mReserveFor before the table can grow, so the buffer already
    // has the room.
    if (p == nullptr || p->mPollFdsNum >= a->mMaxEleNum)
        return;
    if (sGrowFds<T>(p->mPollFds, p->mPollFdsNum, a->mMaxEleNum) == nullptr) {
        // errno is saved before the logging calls, which may change it.
        int e = errno;
        ULOG(LOG_MAJ, MOD_APP, "BkWorld", "<%s> pfds = (struct pollfd *) realloc(mPollFds,%d) Fail. err(%d,%s)", fn,
             (int)((size_t)a->mMaxEleNum * sizeof(T)), e, strerror(e));
    }
}

// mReserveFor of either poll object.
template <class T>
Boolean sReserveFor(const BkSensorRWArray* a, T*& fds, xui32& num, xi32 fd)
{
    // For a descriptor the table already covers this is the present slot count, so a buffer
    // smaller than the table is brought up to it here as well.
    xui32 n = sSlotsFor(a, fd);
    if (n == 0) {
        genErrSet("Too big idx (%d)/(%d)", fd, a->mMaxEleNum);
        return uFalse;
    }
    if (n <= num)
        return uTrue;
    // Growing first means that a failure leaves both the table and the old buffer as they were,
    // and the caller can refuse the descriptor with nothing to undo.
    if (sGrowFds<T>(fds, num, n) == nullptr) {
        genErrSet("realloc(mPollFds,%d) Fail", (int)(n * sizeof(T)));
        return uFalse;
    }
    return uTrue;
}

// The entry of a sensor's descriptor, or null after saying why; who names
// the caller and sep is what its log line puts before "Fail".
BkSensorRW* sEntryOf(BkSensorRWArray* a, xi32 fd, const char* who, const char* sep)
{
    // Checked before the cast below, which would turn -1 into index 4294967295.
    if (fd < 0) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<%s> Invalid Negative fd(%d)", who, fd);
        return nullptr;
    }
    BkSensorRW* rw = nullptr;
    // A descriptor without an entry ends here, so the callers need to test just for null.
    if (a->mFind((xui32)fd, &rw) != uTrue) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<%s> mRWArray->mFind(%d)%sFail. err(%s)", who, fd, sep,
             errorData.string);
        return nullptr;
    }
    return rw;
}

// One epoll_ctl with the events of fd; who and op name the caller and the
// operation in the log.
Boolean sEpollCtl(xi32 epfd, int op, xi32 fd, xui32 events, const char* who, const char* opName)
{
    if (fd < 0) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::%s> Invalid fd(%d)", who, fd);
        return uFalse;
    }
    epoll_event ev;
    // Clears the padding and the unused bytes of the data union before the kernel gets the
    // structure.
    memset(&ev, 0, sizeof(ev));
    ev.events = events;
    // The kernel hands this value back with the event, and sEpollFd reads the descriptor from it;
    // storing anything else here would break the dispatcher's lookup.
    ev.data.u64 = (xui32)fd;
    if (epoll_ctl(epfd, op, fd, &ev) != 0) {
        int e = errno;
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld",
             "<BkSensorDevPoll:mSetEvents> epoll_ctl(mFd,%s) Fail. fd(%d) emabk(0x%x) err(%d,%s)", opName, fd,
             events, e, strerror(e));
        return uFalse;
    }
    return uTrue;
}

// The pair of a descriptor already held, with the given sensors put in.
BkSensorRW* sMergeHeld(BkSensorRWArray* a, xi32 fd, BkSensorRdFd* rd, BkSensorWrFd* wr)
{
    // The range test must come first, as it guards the index into mArray. Null tells mAdd that the
    // descriptor is new and needs a slot.
    if ((xui32)fd >= a->mMaxEleNum || a->mArray[fd]->mIsUsed != uTrue)
        return nullptr;
    BkSensorRW* rw = &a->mArray[fd]->mObj;
    // A null argument leaves the place as it is, so adding a writer does not drop the reader.
    if (rd != nullptr)
        rw->mSensorRd = rd;
    if (wr != nullptr)
        rw->mSensorWr = wr;
    return rw;
}

} // namespace

// ---------------------------------------------------------------------------
// Grow callbacks: the buffers were already made large enough before the
// table grew (mReserveFor); these only catch up should that ever not hold.

void bkSensorPollRWArrayGrowNotifyFn(void* table, xi32 oldNum)
{
    sGrowNotify<BkSensorPoll, pollfd>(table, oldNum, "bkSensorPollRWArrayGrowNotifyFn", "BkSensorPoll");
}

void bkSensorDevPollRWArrayGrowNotifyFn(void* table, xi32 oldNum)
{
    sGrowNotify<BkSensorDevPoll, epoll_event>(table, oldNum, "bkSensorDevPollRWArrayGrowNotifyFn",
                                              "BkSensorDevPoll");
}

// ---------------------------------------------------------------------------
// The poll object.

BkSensorPoll::BkSensorPoll(BkWorld* world, xi32 maxFd)
    : mWorld(world), mBPos(0), mNFds(0), mPollFds(nullptr), mPollIdx(0), mRWArray(nullptr),
      mIsValid(uFalse), mPollFdsNum(0)
{
    // One slot more than the highest number, because descriptors index the table: maxFd 1023 gives
    // 1024 slots. A negative maxFd gives a table of one.
    xui32 n = maxFd >= 0 ? (xui32)maxFd + 1 : 1;
    mRWArray = new (std::nothrow) BkSensorRWArray(n, n, nullptr, this, bkSensorPollRWArrayGrowNotifyFn, uTrue);
    // The early returns leave mIsValid uFalse. A constructor has no result to return, so sInitPoll
    // reads that flag and deletes the object.
    if (mRWArray == nullptr || mRWArray->mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorPoll::BkSensorPoll> mRWArray = new BkSensorRWArray(%d,%d) Fail",
             (int)n, (int)n);
        return;
    }
    // The entries stay uninitialised. Those below mPollIdx are the ones read, and mAdd fills an
    // entry before it raises mPollIdx.
    mPollFds = static_cast<pollfd*>(malloc((size_t)n * sizeof(pollfd)));
    if (mPollFds == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorPoll::BkSensorPoll> mPollFds = malloc(%d) Fail",
             (int)(n * sizeof(pollfd)));
        return;
    }
    mPollFdsNum = n;
    mIsValid = uTrue;
}

// Also runs for an object whose constructor gave up halfway; free and delete both accept the null
// pointers left then.
BkSensorPoll::~BkSensorPoll()
{
    free(mPollFds);
    delete mRWArray;
}

// Scans the listed entries, because the list is packed in order of adding and not indexed by
// descriptor. mDel and mForcedDel shift later entries down, so an index must not be kept across
// them.
xi32 BkSensorPoll::mFindPollIdx(xi32 fd)
{
    for (xui32 i = 0; i < mPollIdx; i++)
        if (mPollFds[i].fd == fd)
            return (xi32)i;
    return -1;
}

Boolean BkSensorPoll::mReserveFor(xi32 fd)
{
    return sReserveFor<pollfd>(mRWArray, mPollFds, mPollFdsNum, fd);
}

// Puts sensors on a descriptor and returns its pair, or null when refused. A held descriptor is
// merged and its events are worked out again; a new one gets a table slot and an entry at the end
// of mPollFds. The two stay one to one, which also keeps mPollIdx within the buffer. The event
// callback is left to sPollAdd.
BkSensorRW* BkSensorPoll::mAdd(xi32 fd, BkSensorRdFd* rd, BkSensorWrFd* wr)
{
    ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld", "<BkSensorPoll::mAdd> fd(%d) rw(0x%p,0x%p) begin", fd, (void*)rd,
         (void*)wr);
    if (fd < 0) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorPoll::mAdd> Invalid Negative fd(%d)", fd);
        return nullptr;
    }
    BkSensorRW* rw = sMergeHeld(mRWArray, fd, rd, wr);
    if (rw != nullptr) {
        // From both sensors: adding a writer keeps the read interest.
        xi32 i = mFindPollIdx(fd);
        ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld", "<BkSensorPoll::mAdd>Find fd(%d) mPollIdx(%d)", fd, (int)i);
        if (i >= 0) {
            mPollFds[i].events = (short)sInterest(rw);
            mPollFds[i].revents = 0;
        }
    } else {
        // The buffer is enlarged before the slot is taken. In the other order a failed realloc
        // would leave a used slot without room for its poll entry.
        if (mReserveFor(fd) != uTrue ||
            (rw = mRWArray->mPreISet((xui32)fd, nullptr, uFalse)) == nullptr) {
            ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorPoll::mAdd> rw=mRWArray->mPreISet(%d) Fail. err(%s)",
                 fd, errorData.string);
            return nullptr;
        }
        rw->mSensorRd = rd;
        rw->mSensorWr = wr;
        mPollFds[mPollIdx].fd = fd;
        mPollFds[mPollIdx].events = (short)sInterest(rw);
        mPollFds[mPollIdx].revents = 0;
        mPollIdx++;
    }
    ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld", "<BkSensorPoll::mAdd> fd(%d) rw(0x%p,0x%p) end", fd, (void*)rd,
         (void*)wr);
    return rw;
}

// Takes the named sensors off a descriptor. While one sensor remains, the events are narrowed and
// the slot stays; with none left, both the slot and the list entry go. oevt receives the remaining
// events, 0 after a full removal, and is written on success alone.
Boolean BkSensorPoll::mDel(xi32 fd, BkSensorRdFd* rd, BkSensorWrFd* wr, xi16* oevt)
{
    ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld", "<BkSensorPoll::mDel> fd(%d) rw(0x%p,0x%p) begin", fd, (void*)rd,
         (void*)wr);
    BkSensorRW* rw = sEntryOf(mRWArray, fd, "BkSensorPoll::mDel", " ");
    if (rw == nullptr)
        return uFalse;
    sClearNamed(rw, rd, wr);
    xui32 ev = sInterest(rw);
    xi32 i = mFindPollIdx(fd);
    if (ev != 0) {
        if (i < 0) {
            ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorPoll::mDel> Modify isModify(%d,0x%x) Fail", fd, ev);
            return uFalse;
        }
        // With reader and writer held and the reader named, this leaves BK_POLL_WR, and oevt
        // reports the same.
        mPollFds[i].events = (short)ev;
        if (oevt != nullptr)
            *oevt = (xi16)ev;
        return uTrue;
    }
    if (i < 0) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorPoll::mDel> Reset(%d) isModify(%d) Fail", (int)mPollIdx, fd);
        return uFalse;
    }
    if (mRWArray->mReset((xui32)fd) != uTrue) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorPoll::mDel> mRWArray->mReset(%d) Fail err(%s)", fd,
             errorData.string);
        return uFalse;
    }
    // Closes the gap and keeps the order. With 5 entries and i = 1, the 3 entries at 2 to 4 move
    // to 1 to 3; for the last entry the length is 0. The ranges overlap, hence memmove. A dispatch
    // in progress walks a copy and is not disturbed.
    memmove(&mPollFds[i], &mPollFds[i + 1], (size_t)(mPollIdx - (xui32)i - 1) * sizeof(pollfd));
    mPollIdx--;
    if (oevt != nullptr)
        *oevt = 0;
    ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld", "<BkSensorPoll::mDel> fd(%d) rw(0x%p,0x%p) end", fd, (void*)rd,
         (void*)wr);
    return uTrue;
}

// Puts sensors back on a descriptor that mAdd has listed; unlike mAdd it makes no slot, so an
// unknown descriptor is refused.
BkSensorRW* BkSensorPoll::mEnableSensor(xi32 fd, BkSensorRdFd* rd, BkSensorWrFd* wr)
{
    ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld", "<BkSensorPoll::mEnableSensor> fd(%d) rw(0x%p,0x%p) begin", fd,
         (void*)rd, (void*)wr);
    BkSensorRW* rw = sEntryOf(mRWArray, fd, "BkSensorPoll::mEnableSensor", " ");
    if (rw == nullptr)
        return nullptr;
    if (rd != nullptr)
        rw->mSensorRd = rd;
    if (wr != nullptr)
        rw->mSensorWr = wr;
    xui32 ev = sInterest(rw);
    xi32 i = mFindPollIdx(fd);
    if (i < 0) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorPoll::mEnableSensor> Modify (%d) Fail", fd);
        return nullptr;
    }
    mPollFds[i].events = (short)ev;
    // This method and mDisableSensor call the event callback themselves, while mAdd and mDel leave
    // it to sPollAdd and sPollDel. A call added in sPollEnable would report the change twice.
    mWorld->sNotifyPollFdEvt(fd, ev, rw);
    ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld", "<BkSensorPoll::mEnableSensor> fd(%d) rw(0x%p,0x%p) end", fd,
         (void*)rd, (void*)wr);
    return rw;
}

// Clears the named sensors but keeps the slot and the list entry, even with events 0, so that
// mEnableSensor can still find the descriptor. mDel is what gives the slot back.
Boolean BkSensorPoll::mDisableSensor(xi32 fd, BkSensorRdFd* rd, BkSensorWrFd* wr)
{
    ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld", "<BkSensorPoll::mDisableSensor> fd(%d) rw(0x%p,0x%p) begin", fd,
         (void*)rd, (void*)wr);
    BkSensorRW* rw = sEntryOf(mRWArray, fd, "BkSensorPoll::mDisableSensor", "");
    if (rw == nullptr)
        return uFalse;
    sClearNamed(rw, rd, wr);
    xui32 ev = sInterest(rw);
    xi32 i = mFindPollIdx(fd);
    if (i >= 0)
        mPollFds[i].events = (short)ev;
    // The callback hears of the cleared pair before the result is decided, so it is called even
    // when no list entry was found and the method returns uFalse.
    mWorld->sNotifyPollFdEvt(fd, ev, rw);
    if (i < 0) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorPoll::mDisableSensor> Modify (%d,0x%x) Fail", fd, ev);
        return uFalse;
    }
    ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld", "<BkSensorPoll::mDisableSensor> fd(%d) rw(0x%p,0x%p) end", fd,
         (void*)rd, (void*)wr);
    return uTrue;
}

// Drops a descriptor with both its sensors, whoever they are. sDispatchPoll uses it when a
// descriptor is ready but has no handler, since such an entry would be reported ready again at the
// next poll. It empties the places and does not touch the sensor objects.
Boolean BkSensorPoll::mForcedDel(xi32 fd)
{
    ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld", "<BkSensorPoll::mForcedDel> fd(%d) begin", fd);
    BkSensorRW* rw = sEntryOf(mRWArray, fd, "BkSensorPoll::mForcedDel", " ");
    if (rw == nullptr)
        return uFalse;
    rw->mSensorRd = nullptr;
    rw->mSensorWr = nullptr;
    xi32 i = mFindPollIdx(fd);
    if (i < 0) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorPoll::mForcedDel>Reset(%d)isModify(%d) Fail",
             (int)mPollIdx, fd);
        return uFalse;
    }
    if (mRWArray->mReset((xui32)fd) != uTrue) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorPoll::mForcedDel> mRWArray->mReset(%d) Fail err(%s)",
             fd, errorData.string);
        return uFalse;
    }
    memmove(&mPollFds[i], &mPollFds[i + 1], (size_t)(mPollIdx - (xui32)i - 1) * sizeof(pollfd));
    mPollIdx--;
    // The dispatcher calls this method directly and not through sPollDel, so the callback is told
    // here; events 0 with a null pair means the descriptor is gone.
    mWorld->sNotifyPollFdEvt(fd, 0, nullptr);
    ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld", "<BkSensorPoll::mForcedDel> fd(%d) end", fd);
    return uTrue;
}

// ---------------------------------------------------------------------------
// The epoll object.

BkSensorDevPoll::BkSensorDevPoll(BkWorld* world, xi32 maxFd)
    : mWorld(world), mFd(-1), mPollFds(nullptr), mRWArray(nullptr), mIsValid(uFalse), mPollFdsNum(0)
{
    xui32 n = maxFd >= 0 ? (xui32)maxFd + 1 : 1;
    // EPOLL_CLOEXEC closes the epoll descriptor at an exec, so a program started from this process
    // does not inherit it.
    mFd = epoll_create1(EPOLL_CLOEXEC);
    if (mFd < 0) {
        int e = errno;
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "<BkSensorDevPoll::BkSensorDevPoll> mFd = epoll_create(%d) Fail. err(%d,%s",
             (int)maxFd, e, strerror(e));
        return;
    }
    mRWArray = new (std::nothrow) BkSensorRWArray(n, n, nullptr, this, bkSensorDevPollRWArrayGrowNotifyFn, uTrue);
    if (mRWArray == nullptr || mRWArray->mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld",
             "<BkSensorDevPoll::BkSensorDevPoll> mRWArray = new BkSensorRWArray(%d,%d) Fail", (int)n, (int)n);
        return;
    }
    // Results land here from index 0 at each wait; it is no list of what is watched. The kernel
    // keeps that list, and the table keeps the sensors.
    mPollFds = static_cast<epoll_event*>(calloc(n, sizeof(epoll_event)));
    if (mPollFds == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::BkSensorDevPoll> mPollFds = malloc(%d) Fail",
             (int)(n * sizeof(epoll_event)));
        return;
    }
    mPollFdsNum = n;
    // HUP and INT wake the wait through this pipe; it is no sensor.
    xi32 wk = wakeFd();
    // wakeFd gives -1 until the signal actions are installed, and then nothing is added. The pipe
    // gets no table slot, so mHoldNum does not count it and mDispatch has to know it by its
    // number.
    if (wk >= 0) {
        epoll_event ev;
        memset(&ev, 0, sizeof(ev));
        ev.events = EPOLLIN;
        ev.data.u64 = (xui32)wk;
        epoll_ctl(mFd, EPOLL_CTL_ADD, wk, &ev);
    }
    mIsValid = uTrue;
}

// Closing the epoll descriptor ends the watching but leaves the watched descriptors open. mFd is
// -1 when epoll_create1 failed, and the rest may be null.
BkSensorDevPoll::~BkSensorDevPoll()
{
    if (mFd >= 0) {
        close(mFd);
        mFd = -1;
    }
    free(mPollFds);
    delete mRWArray;
}

// May move mPollFds. A handler that adds a descriptor gets here in the middle of a dispatch, which
// is why mDispatch does not keep the buffer's address.
Boolean BkSensorDevPoll::mReserveFor(xi32 fd)
{
    return sReserveFor<epoll_event>(mRWArray, mPollFds, mPollFdsNum, fd);
}

// For a descriptor new to the epoll set; the kernel refuses one that is already in it (EEXIST).
// mAdd therefore calls this for new slots and mModifyEvents for held ones.
Boolean BkSensorDevPoll::mSetEvents(xi32 fd, xui32 events)
{
    return sEpollCtl(mFd, EPOLL_CTL_ADD, fd, events, "mSetEvents", "EPOL_CTL_ADD");
}

// Replaces the whole event mask, so events must carry both the read and the write interest. It
// fails with ENOENT when the descriptor has left the set, for instance because it was closed
// meanwhile.
Boolean BkSensorDevPoll::mModifyEvents(xi32 fd, xui32 events)
{
    return sEpollCtl(mFd, EPOLL_CTL_MOD, fd, events, "mModifyEvents", "EPOL_CTL_MOD");
}

// A refusal by the kernel is logged and still counts as success, so a sensor whose descriptor is
// already closed can be removed; uFalse is for a negative descriptor alone.
Boolean BkSensorDevPoll::mResetEvents(xi32 fd)
{
    if (fd < 0) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::mResetEvents> Invalid fd(%d)", fd);
        return uFalse;
    }
    epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    if (epoll_ctl(mFd, EPOLL_CTL_DEL, fd, &ev) != 0) {
        // A closed descriptor has already left every epoll instance.
        int e = errno;
        ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld",
             "<BkSensorDevPoll::mResetEvents> epoll_ctl(mFd,EPOLL_CTL_DEL) Fail. fd(%d) err(%d,%s). The close of "
             "an fd will cause it to be removed from all epoll sets automatically. So this error event is "
             "ignored",
             fd, e, strerror(e));
    }
    return uTrue;
}

// The type of the second argument picks the overload: xui32 reaches the kernel, xi16 comes here
// and changes nothing. Keep the event values xui32 at the calls.
Boolean BkSensorDevPoll::mSetEvents(xi32, xi16)
{
    return uTrue;
}

Boolean BkSensorDevPoll::mModifyEvents(xi32, xi16)
{
    return uTrue;
}

// As the poll object's mAdd, but the kernel holds the interest list: a held descriptor has its
// mask replaced, a new one gets a slot and is then registered. A null result means that the table
// or the kernel refused.
BkSensorRW* BkSensorDevPoll::mAdd(xi32 fd, BkSensorRdFd* rd, BkSensorWrFd* wr)
{
    ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::mAdd> fd(%d) rw(0x%p,0x%p) begin", fd, (void*)rd,
         (void*)wr);
    if (fd < 0) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::mAdd> Invalid Negative fd(%d)", fd);
        return nullptr;
    }
    BkSensorRW* rw = sMergeHeld(mRWArray, fd, rd, wr);
    if (rw != nullptr) {
        // Worked out from the merged pair, because the kernel replaces the old mask: with a reader
        // held and a writer added, both bits must be sent.
        xui32 ev = sInterest(rw);
        if (mModifyEvents(fd, ev) != uTrue) {
            ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::mAdd> mModifyEvents(%d,0x%x) Fail", fd, ev);
            return nullptr;
        }
    } else {
        if (mReserveFor(fd) != uTrue ||
            (rw = mRWArray->mPreISet((xui32)fd, nullptr, uFalse)) == nullptr) {
            ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::mAdd> rw=mRWArray->mPreISet(%d) Fail. err(%s)",
                 fd, errorData.string);
            return nullptr;
        }
        rw->mSensorRd = rd;
        rw->mSensorWr = wr;
        xui32 ev = sInterest(rw);
        // The kernel may refuse here what the table accepted; epoll takes no regular file, for
        // example. Without the undo below the slot would stay used, and a later mAdd would try to
        // modify a descriptor that was never registered.
        if (mSetEvents(fd, ev) != uTrue) {
            ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::mAdd> mSetEvents(%d,0x%x) Fail", fd, ev);
            // The refused descriptor gives its slot back.
            rw->mSensorRd = nullptr;
            rw->mSensorWr = nullptr;
            mRWArray->mReset((xui32)fd);
            return nullptr;
        }
    }
    ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::mAdd> fd(%d) rw(0x%p,0x%p) end", fd, (void*)rd,
         (void*)wr);
    return rw;
}

// Follows the poll object's mDel without an events result, as the event callback serves poll
// worlds alone.
Boolean BkSensorDevPoll::mDel(xi32 fd, BkSensorRdFd* rd, BkSensorWrFd* wr)
{
    ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::mDel> fd(%d) rw(0x%p,0x%p) begin", fd, (void*)rd,
         (void*)wr);
    BkSensorRW* rw = sEntryOf(mRWArray, fd, "BkSensorDevPoll::mDel", " ");
    if (rw == nullptr)
        return uFalse;
    sClearNamed(rw, rd, wr);
    xui32 ev = sInterest(rw);
    if (ev != 0) {
        if (mModifyEvents(fd, ev) != uTrue) {
            ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::mDel> mModifyEvents(%d,0x%x) Fail", fd, ev);
            return uFalse;
        }
        return uTrue;
    }
    // The result is not looked at: the slot has to be freed even when the descriptor was closed
    // first and the kernel no longer knows it.
    mResetEvents(fd);
    if (mRWArray->mReset((xui32)fd) != uTrue) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::mDel> mRWArray->mReset(%d) Fail err(%s)", fd,
             errorData.string);
        return uFalse;
    }
    ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::mDel> fd(%d) rw(0x%p,0x%p) end", fd, (void*)rd,
         (void*)wr);
    return uTrue;
}

BkSensorRW* BkSensorDevPoll::mEnableSensor(xi32 fd, BkSensorRdFd* rd, BkSensorWrFd* wr)
{
    ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::mEnableSensor> fd(%d) rw(0x%p,0x%p) begin", fd,
         (void*)rd, (void*)wr);
    BkSensorRW* rw = sEntryOf(mRWArray, fd, "BkSensorDevPoll::mEnableSensor", " ");
    if (rw == nullptr)
        return nullptr;
    if (rd != nullptr)
        rw->mSensorRd = rd;
    if (wr != nullptr)
        rw->mSensorWr = wr;
    // BK_POLL_ET is added here alone; mAdd, mDel and mDisableSensor send the bare interest bits.
    // Since a modify replaces the mask, a later call of one of those takes the bit off again.
    xui32 ev = sInterest(rw) | BK_POLL_ET;
    if (mModifyEvents(fd, ev) != uTrue) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::mEnableSensor> mModifyEvents(%d,0x%x) Fail", fd,
             ev);
        return nullptr;
    }
    return rw;
}

// The descriptor stays registered and keeps its slot, with mask 0 when no sensor remains, so that
// mEnableSensor can modify it later.
Boolean BkSensorDevPoll::mDisableSensor(xi32 fd, BkSensorRdFd* rd, BkSensorWrFd* wr)
{
    ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::mDisableSensor> fd(%d) rw(0x%p,0x%p) begin", fd,
         (void*)rd, (void*)wr);
    BkSensorRW* rw = sEntryOf(mRWArray, fd, "BkSensorDevPoll::mDisableSensor", "");
    if (rw == nullptr)
        return uFalse;
    sClearNamed(rw, rd, wr);
    xui32 ev = sInterest(rw);
    if (mModifyEvents(fd, ev) != uTrue) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::mEnableSensor> mModifyEvents(%d,0x%x) Fail", fd,
             ev);
        return uFalse;
    }
    return uTrue;
}

// Empties the pair, leaves the epoll set and frees the slot, whatever sensors were there.
// mDispatch calls it for a ready descriptor without a handler.
Boolean BkSensorDevPoll::mForcedDel(xi32 fd)
{
    BkSensorRW* rw = sEntryOf(mRWArray, fd, "BkSensorDevPoll::mForcedDel", " ");
    if (rw == nullptr)
        return uFalse;
    rw->mSensorRd = nullptr;
    rw->mSensorWr = nullptr;
    mResetEvents(fd);
    if (mRWArray->mReset((xui32)fd) != uTrue) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::mForcedDel> mRWArray->mReset(%d) Fail err(%s)",
             fd, errorData.string);
        return uFalse;
    }
    return uTrue;
}

xi32 BkSensorDevPoll::mWaitForEvents(timeval* tout)
{
    // A null tout becomes -1, which epoll_wait takes as no limit. Otherwise {2, 500000} becomes
    // 2500, and a rest below a millisecond is cut off. Even kNoTimerWait, 1000000999 ms, fits the
    // 32-bit result.
    xi32 ms = tout != nullptr ? tvToMsec(*tout) : -1;
    ULOG(LOG_INFO, MOD_LIBBK, "BkWorld", "<mWaitForEvents> tv_sec(%u) msec(%u)",
         tout != nullptr ? (unsigned)tout->tv_sec : 0u, (unsigned)ms);
    // At least one: with no descriptor the wait still ends at the timer.
    xui32 n = mRWArray->mHoldNum > 0 ? mRWArray->mHoldNum : 1;
    // The kernel writes up to n entries, so n must not pass the buffer's size. Ready descriptors
    // beyond n are left for the next wait.
    if (n > mPollFdsNum)
        n = mPollFdsNum;
    return epoll_wait(mFd, mPollFds, (int)n, ms);
}

xi32 BkSensorDevPoll::mDispatchSensors(xi32 rcvNum)
{
    return mDispatch(nullptr, rcvNum);
}

// Null fds: this object's own result array, whose address a handler may
// change by growing the table, so it is read again at every step.
xi32 BkSensorDevPoll::mDispatch(epoll_event* fds, xi32 rcvNum)
{
    if (rcvNum < 0) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::mDispatchSensors> Invalid Negative rcvNum(%d)",
             rcvNum);
        return 0;
    }
    BkWorld* w = mWorld;
    // Timers run ahead of the descriptors, and also when rcvNum is 0, which is how a wait that
    // ended by its timeout gets its timers served.
    w->sDispatchSensorTimers();
    if ((xui32)rcvNum >= mRWArray->mMaxEleNum) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::mDispatchSensors> too big rcvNum (%d)/(%d)",
             rcvNum, (int)mRWArray->mMaxEleNum);
        rcvNum = (xi32)mRWArray->mMaxEleNum - 1;
    }
    xi32 c = 0;
    // Goes from the last result to the first, so handlers run in the reverse of the kernel's
    // order.
    for (xi32 i = rcvNum - 1; i >= 0; i--) {
        const epoll_event& e = (fds != nullptr ? fds : mPollFds)[i];
        xui32 revt = e.events;
        xi32 fd = sEpollFd(e);
        if (revt == 0 || fd < 0)
            continue;
        // Must come before the table lookup, which knows no slot for the pipe. An undrained pipe
        // stays readable and would end the next wait at once. It does not add to the handler
        // count.
        if (fd == wakeFd()) {
            drainWake();
            continue;
        }
        BkSensorRW* rw = nullptr;
        // A handler run earlier in this pass, or a timer, may have removed the descriptor; its
        // result is then stale and is passed over.
        if ((xui32)fd >= mRWArray->mMaxEleNum || mRWArray->mFind((xui32)fd, &rw) != uTrue)
            continue;
        ULOG(LOG_INFO, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::mDispatchSensors> fd(%d) revt(0x%x)", fd, revt);
        if (revt & EPOLLIN) {
            BkSensorRdFd* rd = rw->mSensorRd;
            if (rd != nullptr && rd->mHandleRdFd != nullptr) {
                ULOG(LOG_INFO, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::mDispatchSensors> RdF[0x%x] fd(%d) Inv[%d]",
                     hx(rd), fd, (int)w->sInvNum++);
                // Marked before the call, because the handler may remove its own sensor and rd
                // must not be used after it.
                rd->mServedPass = w->sPassNum;
                rd->mHandleRdFd(w, rd);
                c++;
                // The test follows the count, so the pass ends with the call that exceeds the
                // limit: with sDispatchNum 10, after the eleventh handler.
                if ((xui32)c > w->sDispatchNum)
                    return c;
            } else {
                ULOG(LOG_CRIT, MOD_APP, "BkWorld", "<BkSensorDevPoll::mDispatchSensors> ERROR:RdF[%x] fd(%d) Inv[%d]",
                     hx(rd), fd, (int)w->sInvNum++);
                // Once the descriptor is removed its entry is gone, so the write part below must
                // be skipped as well.
                if (mForcedDel(fd) == uTrue)
                    continue;
                ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::mDispatchSensors> mForcedDel(%d) Fail", fd);
            }
        }
        if (revt & EPOLLOUT) {
            // The read handler may have changed the entry.
            if (mRWArray->mFind((xui32)fd, &rw) != uTrue)
                continue;
            BkSensorWrFd* wr = rw->mSensorWr;
            if (wr != nullptr && wr->mHandleWrFd != nullptr) {
                ULOG(LOG_INFO, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::mDispatchSensors> WrF[0x%x] fd(%d) Inv[%d]",
                     hx(wr), fd, (int)w->sInvNum++);
                wr->mHandleWrFd(w, wr);
                c++;
                if ((xui32)c > w->sDispatchNum)
                    return c;
            } else {
                ULOG(LOG_CRIT, MOD_APP, "BkWorld", "<BkSensorDevPoll::mDispatchSensors> ERROR:WrF[%x] fd(%d) Inv[%d]",
                     hx(wr), fd, (int)w->sInvNum++);
                if (mForcedDel(fd) == uTrue)
                    continue;
                ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkSensorDevPoll::mDispatchSensors> mForcedDel(%d) Fail", fd);
            }
        }
    }
    return c;
}

// ---------------------------------------------------------------------------
// The world's side.

void BkWorld::sNotifyPollFdEvt(xi32 fd, xui32 events, BkSensorRW* rw)
{
    // Reports a change of interest to the callback given to sInitPoll. It stays silent in an epoll
    // world or when no callback was given.
    if (sPollFdEvtFn == nullptr || sSensorPoll == nullptr)
        return;
    // The callback gets the address of a local, so it must copy what it wants to keep after
    // returning.
    pollfd p;
    p.fd = fd;
    p.events = (short)events;
    p.revents = 0;
    sPollFdEvtFn(&p, rw);
}

Boolean BkWorld::sPollAdd(BkSensorRdFd* rd, BkSensorWrFd* wr)
{
    // At least one of the two must be non-null. When both are given they must belong to the same
    // descriptor, because rd's number is used for both.
    xi32 fd = rd != nullptr ? rd->mFd : wr->mFd;
    BkSensorRW* rw = nullptr;
    if (sSensorPoll != nullptr)
        rw = sSensorPoll->mAdd(fd, rd, wr);
    else if (sSensorDevPoll != nullptr)
        rw = sSensorDevPoll->mAdd(fd, rd, wr);
    if (rw == nullptr)
        return uFalse;
    // The sensors get their back pointer to the pair once the add has succeeded; on failure their
    // mSensorRW is left as it was.
    if (rd != nullptr)
        rd->mSensorRW = rw;
    if (wr != nullptr)
        wr->mSensorRW = rw;
    sNotifyPollFdEvt(fd, sInterest(rw), rw);
    return uTrue;
}

Boolean BkWorld::sPollDel(BkSensorRdFd* rd, BkSensorWrFd* wr)
{
    xi32 fd = rd != nullptr ? rd->mFd : wr->mFd;
    // No callback on this path: sNotifyPollFdEvt would return at once without a poll object.
    if (sSensorDevPoll != nullptr)
        return sSensorDevPoll->mDel(fd, rd, wr);
    if (sSensorPoll == nullptr)
        return uFalse;
    xi16 oevt = 0;
    if (sSensorPoll->mDel(fd, rd, wr, &oevt) != uTrue)
        return uFalse;
    BkSensorRW* rw = nullptr;
    // Looked up again because mDel may have freed the slot. If a reader goes and a writer stays,
    // the callback gets BK_POLL_WR and the pair; if the last sensor goes, it gets 0 and null.
    if (fd < 0 || sSensorPoll->mRWArray->mFind((xui32)fd, &rw) != uTrue)
        rw = nullptr;
    // The step through xui16 keeps a set top bit from spreading into the upper half of the 32-bit
    // value.
    sNotifyPollFdEvt(fd, (xui32)(xui16)oevt, rw);
    return uTrue;
}

Boolean BkWorld::sPollEnable(BkSensorRdFd* rd, BkSensorWrFd* wr)
{
    xi32 fd = rd != nullptr ? rd->mFd : wr->mFd;
    BkSensorRW* rw = nullptr;
    if (sSensorPoll != nullptr)
        rw = sSensorPoll->mEnableSensor(fd, rd, wr);
    else if (sSensorDevPoll != nullptr)
        rw = sSensorDevPoll->mEnableSensor(fd, rd, wr);
    // Success is reported without calling the callback, as the poll object's mEnableSensor has
    // done that already.
    return rw != nullptr ? uTrue : uFalse;
}

Boolean BkWorld::sPollDisable(BkSensorRdFd* rd, BkSensorWrFd* wr)
{
    xi32 fd = rd != nullptr ? rd->mFd : wr->mFd;
    if (sSensorPoll != nullptr)
        return sSensorPoll->mDisableSensor(fd, rd, wr);
    if (sSensorDevPoll != nullptr)
        return sSensorDevPoll->mDisableSensor(fd, rd, wr);
    return uFalse;
}

// Sets up the common parts through init and then makes the poll object. maxPollFdVal gives the
// table its first size, not a limit: mAdd enlarges it for higher descriptors.
Boolean BkWorld::sInitPoll(Boolean isUseSignalHandler, xui32 maxEleNum0, xui32 growNum0,
                           xui32 maxEleNum1, xui32 growNum1, xui32 dispatchNum,
                           Boolean isUseStFdHandler, Boolean isDisplaySelTime, xi32 maxPollFdVal,
                           BkWorldPollFdEvtFn pollFdEvtFn)
{
    if (init(isUseSignalHandler, maxEleNum0, growNum0, maxEleNum1, growNum1, dispatchNum,
             isUseStFdHandler, isDisplaySelTime, 0) != uTrue)
        return uFalse;
    sPollFdEvtFn = pollFdEvtFn;
    sSensorPoll = new (std::nothrow) BkSensorPoll(this, maxPollFdVal);
    // A poll object that exists but is not valid is deleted too, and the pointer goes back to
    // null, since the other methods take a non-null sSensorPoll for a usable one.
    if (sSensorPoll == nullptr || sSensorPoll->mIsValid != uTrue) {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "sSensorPoll->mIsValid is uFalse. maxFd(%d)", (int)maxPollFdVal);
        delete sSensorPoll;
        sSensorPoll = nullptr;
        return uFalse;
    }
    return uTrue;
}

namespace {

// The poll loop's wait timeout: as the select pass, but 360000 s without
// an enabled timer. logDue: uLogTallyTick's answer.
xi32 sPollTimeout(BkWorld* w, xi64 logDue)
{
    if (w->sInvNum == 0)
        w->sReadClock();
    // 360000 s is 360000000 ms, well inside the 32-bit result.
    timeval t = {360000, 0};
    if (w->sTimerArray->mHoldNum > 0)
        w->sMakeSelectRequestSensorTimers(&t);
    // tvToMsec cuts off what is below a millisecond, so {0, 400} would become 0 and the loop would
    // spin until the timer is due. Raised to 1000 it waits 1 ms.
    if (t.tv_sec == 0 && t.tv_usec >= 1 && t.tv_usec <= 999)
        t.tv_usec = 1000;
    w->sHeldTimeout(&t);
    // Comes last because it can only shorten the wait: with logDue 5, {360000, 0} becomes {5, 0}
    // and the result is 5000; with -1 nothing changes.
    capToLogDue(&t, logDue);
    return tvToMsec(t);
}

} // namespace

// One pass checks signals, works out the timeout, copies the poll list, waits, and then serves
// timers, descriptors and held work. running is tested at the head alone, so a handler that clears
// it still lets its pass finish.
void BkWorld::sRunPoll()
{
    // Grows with the table: a pass asks for every listed descriptor and
    // the wake pipe.
    xui32 cap = 1024;
    pollfd* buf = static_cast<pollfd*>(malloc(cap * sizeof(pollfd)));
    if (buf == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "BkWorld", "<BkWorld::sRunPoll> malloc(%d) Fail", (int)(cap * sizeof(pollfd)));
        return;
    }
    running = uTrue;
    while (running == uTrue) {
        sCheckSignals();
        // The counts due are written now; the wait does not outlast the
        // next one held.
        xi32 ms = sPollTimeout(this, uLogTallyTick());
        BkSensorPoll* p = sSensorPoll;
        // The extra place is for the wake pipe: with 1024 descriptors listed and cap 1024, the
        // buffer grows to 1025.
        if (p->mPollIdx + 1 > cap) {
            xui32 ncap = p->mPollIdx + 1;
            pollfd* nb = static_cast<pollfd*>(realloc(buf, (size_t)ncap * sizeof(pollfd)));
            // The old buffer is still there after a failed realloc. The loop goes on with it, and
            // the limit below cuts the list to cap - 1 entries, keeping the place for the pipe.
            if (nb == nullptr) {
                ULOG(LOG_CRIT, MOD_APP, "BkWorld", "<BkWorld::sRunPoll> realloc(%d) Fail",
                     (int)(ncap * sizeof(pollfd)));
            } else {
                buf = nb;
                cap = ncap;
            }
        }
        p->mBPos = 0;
        p->mNFds = p->mPollIdx < cap - 1 ? p->mPollIdx : cap - 1;
        // poll works on a copy, because handlers add to and delete from mPollFds while
        // sDispatchPoll is still walking the results.
        memcpy(buf, p->mPollFds, (size_t)p->mNFds * sizeof(pollfd));
        nfds_t nfds = p->mNFds;
        // Kept for the whole pass, so that the test after the wait speaks of the descriptor that
        // was really polled.
        xi32 wk = wakeFd();
        if (wk >= 0) {
            buf[nfds].fd = wk;
            buf[nfds].events = POLLIN;
            buf[nfds].revents = 0;
            nfds++;
        }
        // What the last pass logged is written before the wait.
        uLogFlush();
        int n = poll(buf, nfds, ms);
        if (n < 0) {
            int e = errno;
            ULOG(LOG_DEB3, MOD_LIBBK, "BkWorld", "poll rcvNum -1 (%d,%s)", e, strerror(e));
            // An interrupted wait is no error: the next round begins with sCheckSignals. Other
            // errors send the list through sPollError first.
            if (e != EINTR)
                sPollError();
            continue;
        }
        if (wk >= 0 && buf[p->mNFds].revents != 0) {
            // The pipe is no sensor, so it is taken out of the count by which sDispatchPoll knows
            // when it has seen the ready entries.
            n--;
            // POLLNVAL means that the pipe's descriptor is no longer open, so there is nothing to
            // drain and a new pipe is needed.
            if (buf[p->mNFds].revents & POLLNVAL)
                renewWakeIfLost();
            else
                drainWake();
        }
        // The value returned must reach releaseStreamWrites, also when loops are nested, so no
        // return or continue may come between the two calls.
        BkWorld* outer = bkw::holdStreamWrites(this);
        // Called with n = 0 too, since the timers are served in there.
        sDispatchPoll(buf, n);
        sDispatchHeld();
        bkw::releaseStreamWrites(this, outer);
    }
    uLogFlush();
    free(buf);
}

// Serves the entries from mBPos on, mNFds of them, as set by sRunPoll or sMakePollRequest; pollFds
// must be the array filled there. Returns the number of handlers called. rcvNum should count this
// world's entries alone, as it lets the scan stop early.
xui32 BkWorld::sDispatchPoll(pollfd* pollFds, xi32 rcvNum)
{
    if (rcvNum < 0) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkWorld::sDispatchPoll> Invalid Negative rcvNum(%d)", rcvNum);
        return 0;
    }
    sDispatchSensorTimers();
    BkSensorPoll* p = sSensorPoll;
    if (p == nullptr)
        return 0;
    xi32 r = rcvNum;
    xui32 c = 0;
    xui32 bpos = p->mBPos;
    xui32 nfds = p->mNFds;
    for (xui32 k = 0; k < nfds; k++) {
        // pollFds is the caller's copy, so the reference stays good when a handler changes
        // mPollFds.
        const pollfd& e = pollFds[bpos + k];
        xi16 revt = (xi16)e.revents;
        if (revt <= 0)
            continue;
        xi32 fd = e.fd;
        if (fd < 0) {
            if (p->mForcedDel(fd) != uTrue)
                ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkWorld::sDispatchPoll> mForcedDel(%d) Fail", fd);
            continue;
        }
        // A slot freed earlier in this pass does not count as served.
        BkSensorRW* rw = nullptr;
        if (p->mRWArray->mFind((xui32)fd, &rw) != uTrue)
            continue;
        ULOG(LOG_INFO, MOD_LIBBK, "BkWorld", "<BkWorld::sDispatchPoll> fd(%d) revt(0x%x)", fd, (unsigned)(xui16)revt);
        r--;
        if (revt & POLLIN) {
            BkSensorRdFd* rd = rw->mSensorRd;
            if (rd != nullptr && rd->mHandleRdFd != nullptr) {
                ULOG(LOG_INFO, MOD_LIBBK, "BkWorld", "<BkWorld::sDispatchPoll> RdF[0x%x] fd(%d) Inv[%d]", hx(rd), fd,
                     (int)sInvNum++);
                // Set ahead of the call, since the handler may remove rd.
                rd->mServedPass = sPassNum;
                rd->mHandleRdFd(this, rd);
                c++;
                // As in mDispatch, the limit is tested after counting: with sDispatchNum 0, the
                // first handler call ends the pass.
                if (c > sDispatchNum)
                    return c;
            } else {
                ULOG(LOG_CRIT, MOD_APP, "BkWorld", "<BkWorld::sDispatchPoll> ERROR:RdF[%x] fd(%d) Inv[%d]", hx(rd), fd,
                     (int)sInvNum++);
                if (p->mForcedDel(fd) == uTrue)
                    continue;
                ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkWorld::sDispatchPoll> mForcedDel(%d) Fail", fd);
            }
        }
        if (revt & POLLOUT) {
            // Looked up again because the read handler just run may have removed the descriptor or
            // its writer.
            if (p->mRWArray->mFind((xui32)fd, &rw) == uTrue) {
                BkSensorWrFd* wr = rw->mSensorWr;
                if (wr != nullptr && wr->mHandleWrFd != nullptr) {
                    ULOG(LOG_INFO, MOD_LIBBK, "BkWorld", "<BkWorld::sDispatchPoll> WrF[0x%x] fd(%d) Inv[%d]", hx(wr),
                         fd, (int)sInvNum++);
                    wr->mHandleWrFd(this, wr);
                    c++;
                    if (c > sDispatchNum)
                        return c;
                } else {
                    ULOG(LOG_CRIT, MOD_APP, "BkWorld", "<BkWorld::sDispatchPoll> ERROR:WrF[%x] fd(%d) Inv[%d]", hx(wr),
                         fd, (int)sInvNum++);
                    if (p->mForcedDel(fd) == uTrue)
                        continue;
                    ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkWorld::sDispatchPoll> mForcedDel(%d) Fail", fd);
                }
            }
        }
        // Every ready entry with a slot lowers r, so after the last one the rest of the list need
        // not be scanned. With 500 entries and 2 ready at places 3 and 7, the scan ends at 7.
        if (r <= 0)
            break;
    }
    return c;
}

xui32 BkWorld::sDispatchDevPoll(void* pollfds, xi32 rcvNum)
{
    // Passes the caller's own result array on; a null one is refused here, because to mDispatch
    // null means its own buffer.
    if (sSensorDevPoll == nullptr || pollfds == nullptr)
        return 0;
    return (xui32)sSensorDevPoll->mDispatch(static_cast<epoll_event*>(pollfds), rcvNum);
}

// For a caller that runs poll itself: appends this world's entries behind the *nfdsPtr already in
// the array and gives the timeout to use. The array must have room for mPollIdx more, as no size
// is passed. Without a poll object the timeout alone is set.
void BkWorld::sMakePollRequest(pollfd* pollFds, xui32* nfdsPtr, xi32* pollTout)
{
    sCheckSignals();
    // The caller's wait, too, ends when the log's next held count is due.
    *pollTout = sPollTimeout(this, uLogTallyTick());
    BkSensorPoll* p = sSensorPoll;
    if (p == nullptr)
        return;
    // Remembered for sDispatchPoll, which finds the entries again by offset and count. With 3
    // entries from the caller and 5 listed here, ours are at 3 to 7 and *nfdsPtr becomes 8.
    p->mBPos = *nfdsPtr;
    p->mNFds = p->mPollIdx;
    memcpy(pollFds + p->mBPos, p->mPollFds, (size_t)p->mNFds * sizeof(pollfd));
    *nfdsPtr = p->mBPos + p->mNFds;
}

namespace {

// Shared by both error walks: what to do with one listed descriptor.
// Returns -1 to leave it, else the outcome of its deletion.
template <class P, class Del>
int sErrorStep(BkWorld* w, P* p, xi32 fd, Del del)
{
    BkSensorRW* rw = nullptr;
    // An entry without sensors is deleted with two nulls, which match its empty places in
    // sClearNamed and so lead to its full removal.
    if (p->mRWArray->mFind((xui32)fd, &rw) != uTrue ||
        (rw->mSensorRd == nullptr && rw->mSensorWr == nullptr))
        return del(fd, (BkSensorRdFd*)nullptr, (BkSensorWrFd*)nullptr) == uTrue ? 1 : 0;
    BkSensorRdFd* rd = rw->mSensorRd;
    BkSensorWrFd* wr = rw->mSensorWr;
    // A descriptor whose sensors have their handlers is left alone; one missing handler is enough
    // to remove both sensors.
    if ((rd == nullptr || rd->mHandleRdFd != nullptr) && (wr == nullptr || wr->mHandleWrFd != nullptr))
        return -1;
    if (rd != nullptr)
        w->sUnregister(rd);
    if (wr != nullptr)
        w->sUnregister(wr);
    return del(fd, rd, wr) == uTrue ? 1 : 0;
}

} // namespace

// Run after poll has failed with something other than EINTR. It judges the entries by their
// sensors and handlers, not by asking the kernel about the descriptor.
void BkWorld::sPollError()
{
    BkSensorPoll* p = sSensorPoll;
    if (p == nullptr)
        return;
    for (xui32 i = 0; i < p->mPollIdx; i++) {
        xi32 fd = p->mPollFds[i].fd;
        if (fd < 0)
            continue;
        int rc = sErrorStep(this, p, fd, [p](xi32 f, BkSensorRdFd* rd, BkSensorWrFd* wr) {
            return p->mDel(f, rd, wr, nullptr);
        });
        if (rc == 1)
            ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkWorld::pollError> BkWorld::sSensorPoll->mDel(%d) OK", fd);
        else if (rc == 0)
            ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkWorld::pollError> BkWorld::sSensorPoll->mDel(%d) Fail", fd);
    }
}

void BkWorld::sDevPollError()
{
    BkSensorDevPoll* p = sSensorDevPoll;
    if (p == nullptr)
        return;
    for (xui32 i = 0; i < p->mRWArray->mHoldNum && i < p->mPollFdsNum; i++) {
        xi32 fd = sEpollFd(p->mPollFds[i]);
        // The wake pipe has no table entry, so sErrorStep would take it for an abandoned
        // descriptor and try to delete it.
        if (fd < 0 || fd == wakeFd())
            continue;
        int rc = sErrorStep(this, p, fd, [p](xi32 f, BkSensorRdFd* rd, BkSensorWrFd* wr) {
            return p->mDel(f, rd, wr);
        });
        if (rc == 1)
            ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkWorld::pollError> BkWorld::sSensorDevPoll->mDel(%d) OK", fd);
        else if (rc == 0)
            ULOG(LOG_MIN, MOD_LIBBK, "BkWorld", "<BkWorld::pollError> BkWorld::sSensorDevPoll->mDel(%d) Fail", fd);
    }
}
