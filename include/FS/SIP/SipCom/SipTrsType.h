// Types of the transaction layer that the stack's shared callbacks and the
// statistics carry.
#pragma once

#include "BASE/Gen/GenBlockPool.h"
#include "FS/SIP/SipCom/SipMsgApi.h"

enum SipTrsState : xi32 {
    sipTrsStateIdle       = 1,
    sipTrsStateTrying     = 2,
    sipTrsStateCalling    = 3,
    sipTrsStateProceeding = 4,
    sipTrsStateCompleted  = 5,
    sipTrsStateConfirmed  = 6,
    sipTrsStateTerminated = 7,
};

enum SipTrsEvent : xi32 {
    sipTrsEventTimeOut            = 0,
    sipTrsEventNoACK              = 1,
    sipTrsEventTransportErr       = 2,
    sipTrsEventProvRetransTimeOut = 3,
    sipTrsEventServerTimeOut      = 4,
};

// Selects a timer and indexes the timer table.
enum SipTrsTimerType : xi32 {
    sipTrsTimerT1            = 1,
    sipTrsTimerT2            = 2,
    sipTrsTimerT4            = 3,
    sipTrsTimerA             = 4,
    sipTrsTimerB             = 5,
    sipTrsTimerC             = 6,
    sipTrsTimerD             = 7,
    sipTrsTimerE             = 8,
    sipTrsTimerF             = 9,
    sipTrsTimerG             = 10,
    sipTrsTimerH             = 11,
    sipTrsTimerI             = 12,
    sipTrsTimerJ             = 13,
    sipTrsTimerK             = 14,
    sipTrsTimerHoldMsg       = 15,
    sipTrsTimerProvRetrans   = 16,
    sipTrsTimerServerTimeOut = 17,
    sipTrsTimerMax           = 18,
};

// Timer values in ms indexed by SipTrsTimerType; slot 0 stays 0.
struct SipTrsCfgTime {
    xui32 mValue[sipTrsTimerMax];
};

enum SipTrsKeyType : xi32 {
    sipTrsKeyTypeMC   = 1,   // branch with the RFC 3261 cookie
    sipTrsKeyTypeNoMC = 2,   // RFC 2543 matching
};

constexpr xui32 SIP_TRS_KEY_LEN = 512;

// A matching key and what it was built from.
struct SipTrsMsgKey {
    SipTrsKeyType mType;        // 0 until a key is complete
    SipMsgType    mMsgType;
    SipMethod     mMethod;
    xui32         mStatusCode;
    xuc8          mKey[SIP_TRS_KEY_LEN];
    xui32         mKeySize;
};

// Most Via values, and most Record-Route values, a received request may
// carry; the validation answers one with more 500. Paths through roaming
// networks and application servers run long.
constexpr xui32 SIP_MAX_VIA_COUNT      = 32;
constexpr xui32 SIP_TRS_MAX_ROUTE_NUM  = 32;
// Most of each a transaction keeps: a request it forwards has one Via and
// one Record-Route of this node's on top of those it received.
constexpr xui32 SIP_TRS_MAX_SAVED_NUM  = SIP_MAX_VIA_COUNT + 1;

// Bytes of the compact form kept inside the record: the Call-ID, From, To
// and start line of the common request fit; longer ones take a block of the
// text pool.
constexpr xui32 SIP_TRS_TYPED_ROOM = 200;

// What a transaction keeps of the last message sent or received on it. The
// P-Trc-Info, Via and route texts of the last request lie, each ending in
// a NUL, in one block of the transaction layer's text pool (mTextBlk, 0 for
// none), after the 16-bit offsets of each, in that order; SipTrs reads
// them. Their counts only are kept here, so longer paths cost the record
// nothing. The Call-ID, From and
// To of the last request and the start line of the last message are kept
// packed (sipTrsPack), in that order, in mTyped or, when they do not fit
// it, in the block mTypedBlk; SipTrs unpacks them where they are used.
struct SipTrsMsgInfo {
    SipMsgType   mMsgType;
    SipMethod    mMethod;
    SipCSeqValue mCSeq;
    xui16        mSlChoice;      // the start line's choice: 1 request, 2 status line
    xui16        mStatusCode;    // a status line's code
    GenBlockId   mTextBlk;
    xui16        mViaCnt;
    xui16        mRouteCnt;
    // An INVITE client's Request-URI, From and To texts kept (3), as its
    // CANCEL and the ACK of a failure answer carry them; else 0.
    xui16        mAddrCnt;
    xui16        mFromOff;
    xui16        mToOff;
    xui16        mSlOff;
    xui16        mTypedLen;      // 0: nothing saved
    GenBlockId   mTypedBlk;
    xuc8         mTyped[SIP_TRS_TYPED_ROOM];
};

// A plain record as its bytes without their runs of zeros: decoded values
// are mostly zeros (the unused rest of each text field), so a record of
// some 800 bytes packs into a few dozen. Unpacking gives back every byte.
// The packed form of n bytes takes at most SIP_TRS_PACK_MAX(n).
constexpr xui32 SIP_TRS_PACK_MAX(xui32 n) { return 2 * n + 4; }
// Writes the packed form of the n bytes at src to out; its length.
xui32 sipTrsPack(const void* src, xui32 n, xuc8* out);
// The n bytes of a record from its packed form of len bytes; false, and
// the record zeros, when the form does not describe n bytes.
bool  sipTrsUnpack(const xuc8* in, xui32 len, void* dst, xui32 n);

// The branch value that marks what a relay's cluster and instance sent:
// "v<cluster>i<instance>", two lower-case hex digits each.
void sipTrsRelayBranch(xui8 cluster, xui8 inst, xc8 (&out)[8]);

// Longest P-Trc-Info text kept, its NUL not counted. Via and route texts
// are bounded only by the block that keeps them all.
constexpr xui32 SIP_TRS_MAX_PTRC_LEN = 127;

// "Unknown" for any value outside the enumeration.
const xc8* STR_SipTrsState(SipTrsState state);
const xc8* STR_SipTrsEvent(SipTrsEvent event);
const xc8* STR_SipTrsTimerType(SipTrsTimerType type);
