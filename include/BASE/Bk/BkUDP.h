// UDP endpoint: one non-blocking datagram socket bound to a local address,
// watched by a read sensor of the event world. Binding can be retried every
// 2000 ms until the address is free; LISTEN tells the owner when it is
// bound. Everything runs on the world's one thread.
#pragma once

#include "BASE/Bk/BkType.h"
#include "BASE/Bk/BkWorld.h"

class BkUDP;

enum BkUDPState : xi32 {
    bkUDPStateINIT   = 0,  // created, not yet bound and watched
    bkUDPStateLISTEN = 1,  // bound, read sensor registered
};

constexpr xui32 BK_UDP_HOST_NAME_LEN = 256;   // with the terminator
constexpr xui32 BK_UDP_RETRY_MS = 2000;
constexpr int   BK_UDP_SOCK_BUF_SIZE = 256000;

// One received datagram, valid during the read handler's call only: the
// endpoint's single receive buffer is overwritten by the next receive.
struct BkUDPRecvInfo {
    BkAddr mReadRemAddr;
    xc8*   mReadBuff;      // followed by a zero byte
    xi32   mReadLen;
};

// The read handler must not close its own endpoint: the endpoint is read
// again for the next datagram of the same readiness.
typedef void (*BkUDPHandleRead)(BkUDP* udp, BkUDPRecvInfo* info);
// Only ever LISTEN.
typedef void (*BkUDPHandleEvent)(BkUDP* udp, BkUDPState state);

struct BkUDPOpt {
    xuc8             mPri;          // read sensor priority: 0 or 1
    void*            mUserPtr;
    xui32            mReadBuffLen;  // longest datagram received whole; not 0
    BkIPvMode        mIpMode;       // All: a dual-stack IPv6 socket for IPv6 addresses
    xc8*             mHostName;     // null or empty: the wildcard; at most 255 characters
    Boolean          mIsRetry;      // retry a failed bind every 2000 ms
    BkUDPHandleEvent mHandleEvent;  // may be null
    xui32            mReceiveNum;   // most datagrams read per readiness; not 0
};

struct BkUDPInfo {
    xi32       mFd;
    BkUDPState mState;
    BkAddr     mLocAddr;
    BkAddr     mReadRemAddr;   // sender of the last datagram received
    xc8        mLocHostName[BK_UDP_HOST_NAME_LEN];
    BkIPvMode  mIpMode;
    xui16      mLocPort;
    void*      mUserPtr;
};

class BkUDP {
public:
    BkWorld*         mBkWorld;
    xi32             mFd;            // -1 when no socket is open
    xuc8             mPri;
    BkUDPState       mState;
    BkSensorTimer*   mSensorTimer;   // bind retry, null when none
    BkSensorRdFd*    mSensorRdFd;    // null until LISTEN
    BkAddr           mLocAddr;
    BkAddr           mReadRemAddr;
    BkUDPHandleRead  mHandleRead;
    BkUDPHandleEvent mHandleEvent;
    BkIPvMode        mIpMode;
    xc8              mLocHostName[BK_UDP_HOST_NAME_LEN];  // "ANY" when none was given
    xui16            mLocPort;
    xui32            mReceiveNum;
    void*            mUserPtr;
    xc8*             mReadBuff;      // mReadBuffLen + 1 bytes
    xui32            mReadBuffLen;
    xi32             mReadLen;

    // receiveNum 0 is taken as 1. mReadBuff is null when it cannot be made.
    BkUDP(BkWorld* world, xi32 fd, BkAddr* locAddr, BkUDPHandleRead handleRead, xuc8 pri,
          void* userPtr, xui32 readBuffLen, BkUDPHandleEvent handleEvent, xui32 receiveNum);
    // Releases socket, sensors and buffer.
    ~BkUDP();
    BkUDP(const BkUDP&) = delete;
    BkUDP& operator=(const BkUDP&) = delete;

    // -1 when not listening, else the system's send result.
    xi32    mSend(xc8* msg, xui32 len, BkAddr* dest);
    // The local address as the default interface of outgoing multicast
    // (IPv6: the index of the interface that owns it).
    Boolean mSetMCIf();
};

BkRtn bkUDPOptSetDefault(BkUDPOpt* opt);
// opt may be null (the defaults). *ppUdp is written before LISTEN can be
// raised from inside the call. With retry a busy address still gives
// SUCCESS and an INIT endpoint; without it BADVAL and *ppUdp null.
BkRtn bkUDPEstablish(BkWorld* world, xui16 port, BkUDPHandleRead handleRead, BkUDPOpt* opt,
                     BkUDP** ppUdp);
// A short count is success; nothing is queued or retried.
BkRtn bkUDPSend(BkUDP* udp, xc8* msg, xui32 len, BkAddr* dest, xi32* pWriteLen);
BkRtn bkUDPGetInfo(BkUDP* udp, BkUDPInfo* info);
// Always SUCCESS, also for null.
BkRtn bkUDPClose(BkUDP* udp);

// Inside the endpoint.
Boolean bkUDPInitializeServerFn(BkUDP* udp);
void    bkUDPInitializeServerRetryFn(BkWorld* pWorld, BkSensorTimer* sensor);
void    bkUDPHandleFn(BkWorld* pWorld, BkSensorRdFd* sensor);
