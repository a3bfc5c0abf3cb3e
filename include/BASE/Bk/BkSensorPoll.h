// The descriptor tables of the poll and epoll worlds: per descriptor, its
// read and write sensor, and the interest handed to the system.
#pragma once

#include <poll.h>
#include <sys/epoll.h>
#include <sys/time.h>

#include "BASE/Bk/BkSensor.h"

class BkWorld;

// Interest bits, the same numbers for poll and epoll.
constexpr xui32 BK_POLL_RD = 0x1;
constexpr xui32 BK_POLL_WR = 0x4;
constexpr xui32 BK_POLL_ET = 0x80000000;   // epoll only, added on enabling

// The poll world's object. mPollFds lists one entry per descriptor in the
// table, in the order the descriptors were added.
class BkSensorPoll {
public:
    BkWorld*         mWorld;
    xui32            mBPos;       // where this object's entries begin in the pass's request
    xui32            mNFds;       // entries this object put into the request
    pollfd*          mPollFds;
    xui32            mPollIdx;    // entries in mPollFds, the table's hold count
    BkSensorRWArray* mRWArray;
    Boolean          mIsValid;
    xui32            mPollFdsNum; // room in mPollFds, never below the table's slots

    BkSensorPoll(BkWorld* world, xi32 maxFd);
    ~BkSensorPoll();
    BkSensorPoll(const BkSensorPoll&) = delete;
    BkSensorPoll& operator=(const BkSensorPoll&) = delete;

    BkSensorRW* mAdd(xi32 fd, BkSensorRdFd* rd, BkSensorWrFd* wr);
    Boolean     mDel(xi32 fd, BkSensorRdFd* rd, BkSensorWrFd* wr, xi16* oevt = nullptr);
    BkSensorRW* mEnableSensor(xi32 fd, BkSensorRdFd* rd, BkSensorWrFd* wr);
    Boolean     mDisableSensor(xi32 fd, BkSensorRdFd* rd, BkSensorWrFd* wr);
    Boolean     mForcedDel(xi32 fd);

    // Position of fd among the listed entries, -1 when absent.
    xi32    mFindPollIdx(xi32 fd);
    // Room for the slots the table will have once fd is taken; uFalse when
    // the list cannot grow (the table must then not grow either).
    Boolean mReserveFor(xi32 fd);
};

// The epoll world's object. mPollFds is the result array: one entry per
// slot of the table.
class BkSensorDevPoll {
public:
    BkWorld*         mWorld;
    xi32             mFd;         // the epoll instance, -1 when closed
    epoll_event*     mPollFds;
    BkSensorRWArray* mRWArray;
    Boolean          mIsValid;
    xui32            mPollFdsNum;

    BkSensorDevPoll(BkWorld* world, xi32 maxFd);
    ~BkSensorDevPoll();
    BkSensorDevPoll(const BkSensorDevPoll&) = delete;
    BkSensorDevPoll& operator=(const BkSensorDevPoll&) = delete;

    BkSensorRW* mAdd(xi32 fd, BkSensorRdFd* rd, BkSensorWrFd* wr);
    Boolean     mDel(xi32 fd, BkSensorRdFd* rd, BkSensorWrFd* wr);
    BkSensorRW* mEnableSensor(xi32 fd, BkSensorRdFd* rd, BkSensorWrFd* wr);
    Boolean     mDisableSensor(xi32 fd, BkSensorRdFd* rd, BkSensorWrFd* wr);
    Boolean     mForcedDel(xi32 fd);

    Boolean mSetEvents(xi32 fd, xui32 events);
    Boolean mModifyEvents(xi32 fd, xui32 events);
    Boolean mResetEvents(xi32 fd);
    // These two do nothing.
    Boolean mSetEvents(xi32 fd, xi16 events);
    Boolean mModifyEvents(xi32 fd, xi16 events);

    // Null tout: no limit.
    xi32 mWaitForEvents(timeval* tout);
    xi32 mDispatchSensors(xi32 rcvNum);
    xi32 mDispatch(epoll_event* fds, xi32 rcvNum);

    Boolean mReserveFor(xi32 fd);
};
