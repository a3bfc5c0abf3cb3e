// Printers of the call records. Each writes one static buffer of its own,
// piece by piece with bounded prints: a longer text is cut.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "BASE/Util/UStr.h"
#include "FS/SIP/SipCallMgr/SipCallType.h"

namespace {

using Out = UTextOut;

const char* tf(Boolean b) { return b ? "T" : "F"; }
// "T" if at least one bit of the mask is set; the callers below pass one flag at a time.
const char* tf(SipCallFlags f, xui32 mask) { return (f & mask) ? "T" : "F"; }

// Local time of a stamp in whole seconds, or "" when not set.
const xc8* secStamp(time_t t, xc8* buf, size_t cap)
{
    if (t == 0)
        return "";
    tm lt{};
    localtime_r(&t, &lt);
    // tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 prints as 2024-01.
    snprintf(buf, cap, "%04d-%02d-%02d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
             lt.tm_min, lt.tm_sec);
    return buf;
}

// A text field of a record read within its size, terminated or not.
#define F(field) (int)strnlen(field, sizeof(field)), field

} // namespace

// The text stays in the static buffer until the next call, which overwrites it. A caller that
// wants to keep it, or to show two records in one print, has to copy it first. A null record adds
// no text.
xc8* STR_SipCallInfo(SipCallInfo* p)
{
    static xc8 buf[20480];
    Out        o(buf, sizeof(buf));
    if (p == nullptr)
        return o.str();
    // Each %.*s takes the two arguments that F yields, a length and a pointer. F relies on sizeof,
    // so it fits array members only; with a pointer it would cut the text at the pointer's size.
    o.put("\n\tmCallId(0x%lx) \n\tmType(%s) \n\tmState(%s) \n\tmIsMultiDialog(%s) \n\tmLocalUri(%.*s) "
          "\n\tmLocalTag(%.*s) \n\tmRemoteUri(%.*s) \n\tmRemoteTag(%.*s) \n\tmSipCallId(%.*s) "
          "\n\tmLocalTarget(%.*s) \n\tmRemoteTarget(%.*s) \n\tmLocalSeq(%d) \n\tmRemoteSeq(%d) ",
          (unsigned long)p->mCallId, STR_SipCallType(p->mType), STR_SipCallState(p->mState),
          p->mIsMultiDialog ? "true" : "false", F(p->mLocalUri), F(p->mLocalTag), F(p->mRemoteUri),
          F(p->mRemoteTag), F(p->mSipCallId), F(p->mLocalTarget), F(p->mRemoteTarget), (int)p->mLocalSeq,
          (int)p->mRemoteSeq);
    o.put("\n\tmNextHop(%s) ", STR_SipTpInfo(&p->mNextHop));
    o.put("\n\tmOrigReqUri(%.*s) ", F(p->mOrigReqUri));
    o.put("mRouteSetNum(%d) ", (int)p->mRouteSetNum);
    if (p->mRouteSetNum > 0) {
        o.put("\n\tmRouteSet( ");
        // Walked within the set's room: the record may be anyone's.
        xui32 used = 0;
        // The routes lie one after another, each ended by a zero byte. Three limits hold together:
        // the count in the record, the greatest number of routes and the room in bytes, so a wrong
        // count cannot lead the walk out of the set.
        for (xui32 i = 0; i < p->mRouteSetNum && i < SIP_CALL_MAX_ROUTE && used < SIP_CALL_ROUTE_ROOM; i++) {
            const int len = (int)strnlen(p->mRouteSet + used, SIP_CALL_ROUTE_ROOM - used);
            o.put("%.*s ", len, p->mRouteSet + used);
            // The extra 1 steps over the zero byte: with "abc" and "de" used goes 0, 4, 7. If the
            // last text has no terminator, its length is all the room left and used passes the
            // limit, which ends the loop.
            used += (xui32)len + 1;
        }
        o.put(") ");
    }
    o.put("\n\tmCallTime ( ");
    for (int i = 0; i < sipCallTimeId_Max; i++) {
        xc8 t[64];
        o.put("%s:%s ", STR_SipCallTimeId((SipCallTimeId)i), uStrTimeMs(p->mCallTime[i], t, sizeof(t)));
    }
    return o.str();
}

// Has a buffer apart from that of STR_SipCallCtx, which passes this text on as an argument.
xc8* STR_SipCallDlgInfo(SipCallDlgInfo* p)
{
    static xc8 buf[10240];
    Out        o(buf, sizeof(buf));
    if (p == nullptr)
        return o.str();
    // The count is printed as the record holds it, while the loop below stops at SIP_CALL_MAX_DLG.
    // A count larger than the number of printed entries therefore points to a damaged record.
    o.put("mDlgCnt(%u) mDetDlgIdx(%u)\n", p->mDlgCnt, p->mDetDlgIdx);
    for (xui32 i = 0; i < p->mDlgCnt && i < SIP_CALL_MAX_DLG; i++) {
        const SipCallDlgEntry& e = p->dlgList[i];
        o.put("\t\tdlgList[%u](mTag(%.*s) mServeTag(%.*s) mDlgId(0x%lx-%lu) mLocSupportedTagBit(0x%x) "
              "mLocRequireTagBit(0x%x) mRmtSupportedTagBit(0x%x) mRmtRequireTagBit(0x%x) mRequiredPRACK(%s) "
              "mRSeq(%u)\n",
              i, F(e.mTag), F(e.mServeTag), (unsigned long)e.mDlgId, (unsigned long)e.mDlgId, e.mLocSupportedTagBit,
              e.mLocRequireTagBit, e.mRmtSupportedTagBit, e.mRmtRequireTagBit, tf(e.mRequiredPRACK), e.mRSeq);
    }
    return o.str();
}

xc8* STR_SipCallTime(SipCallTime* p)
{
    static xc8 buf[1024];
    Out        o(buf, sizeof(buf));
    if (p == nullptr)
        return o.str();
    // Walks all time ids, set or not, so the position of an entry in the output does not depend on
    // the progress of the call.
    for (int i = 0; i < sipCallTimeId_Max; i++) {
        xc8 t[64];
        o.put("\n\t\t%s:%s", STR_SipCallTimeId((SipCallTimeId)i), uStrTimeMs(p->time[i], t, sizeof(t)));
    }
    return o.str();
}

xc8* STR_SipCallTimer(SipCallTimer* p)
{
    static xc8 buf[1024];
    Out        o(buf, sizeof(buf));
    if (p == nullptr)
        return o.str();
    // Prints the stored timer values in hex as they are; whether a timer is running is not worked
    // out here.
    for (int i = 0; i < sipCallTimerId_Max; i++)
        o.put("%s:0x%x ", STR_SipCallTimerId((SipCallTimerId)i), p->tmVal[i]);
    return o.str();
}

xc8* STR_SipCallFlags(SipCallFlags* p)
{
    static xc8 buf[1024];
    Out        o(buf, sizeof(buf));
    if (p == nullptr)
        return o.str();
    SipCallFlags f = *p;
    // Format and arguments are two lists of 24 entries matched by position alone. A new flag has
    // to be added at the same place in both, or the later names show the values of their
    // neighbours.
    o.put("isAck2InitialINVITE(%s) isTerminating(%s) mustBeTerminated(%s) isNotAckPR(%s)isNoPrack(%s) "
          "isSndRefer(%s) isRcvRefer(%s) waitRsp2BYE(%s)waitRsp2CANCEL(%s) waitFinalRsp4Rel(%s) waitACK4Rel(%s) "
          "waitSndFinalRsp4Rel(%s)waitSndRsp2BYE(%s) waitSndACK4Rel(%s) waitSndRsp2CANCEL(%s) "
          "waitTermNOTIFY(%s)waitSndTermNOTIFY(%s) waitRsp2TermNOTIFY(%s) waitSndRsp2TermNOTIFY(%s) "
          "isAuthed(%s)needSyncWithDlg(%s) isGlareAnswered(%s) isSessTimer(%s) isCancelPending(%s)",
          tf(f, sipCallFlag_isAck2InitialINVITE), tf(f, sipCallFlag_isTerminating),
          tf(f, sipCallFlag_mustBeTerminated), tf(f, sipCallFlag_isNotAckPR), tf(f, sipCallFlag_isNoPrack),
          tf(f, sipCallFlag_isSndRefer), tf(f, sipCallFlag_isRcvRefer), tf(f, sipCallFlag_waitRsp2BYE),
          tf(f, sipCallFlag_waitRsp2CANCEL), tf(f, sipCallFlag_waitFinalRsp4Rel), tf(f, sipCallFlag_waitACK4Rel),
          tf(f, sipCallFlag_waitSndFinalRsp4Rel), tf(f, sipCallFlag_waitSndRsp2BYE),
          tf(f, sipCallFlag_waitSndACK4Rel), tf(f, sipCallFlag_waitSndRsp2CANCEL),
          tf(f, sipCallFlag_waitTermNOTIFY), tf(f, sipCallFlag_waitSndTermNOTIFY),
          tf(f, sipCallFlag_waitRsp2TermNOTIFY), tf(f, sipCallFlag_waitSndRsp2TermNOTIFY),
          tf(f, sipCallFlag_isAuthed), tf(f, sipCallFlag_needSyncWithDlg), tf(f, sipCallFlag_isGlareAnswered),
          tf(f, sipCallFlag_isSessTimer), tf(f, sipCallFlag_isCancelPending));
    return o.str();
}

xc8* STR_SipCallParm(SipCallParm* p)
{
    static xc8 buf[1024];
    Out        o(buf, sizeof(buf));
    if (p == nullptr)
        return o.str();
    o.put("mNoRespondTimer(%u) mNoAnswerTimer(%u) mSendTrying2INVITE(%s) mSendACK2Non2xx(%s) "
          "mSend2xx2CANCEL(%s) mMaxAuthCnt(%u) mSupportSessTimer(%s) mActUAOnSessTimer(%s) mMinSE(%u)",
          p->mNoRespondTimer, p->mNoAnswerTimer, tf(p->mSendTrying2INVITE), tf(p->mSendACK2Non2xx),
          tf(p->mSend2xx2CANCEL), (unsigned)p->mMaxAuthCnt, tf(p->mSupportSessTimer), tf(p->mActUAOnSessTimer),
          p->mMinSE);
    return o.str();
}

// Puts the whole context into one text with the help of the printers above. A context with callId
// 0 is treated like a null one, since no call can be identified by it.
xc8* STR_SipCallCtx(SipCallCtx* p)
{
    static xc8 buf[20480];
    Out        o(buf, sizeof(buf));
    if (p == nullptr || p->callId == 0)
        return o.str();
    // The nested printers all run before this print starts, which works because each has its own
    // buffer. Using one of them twice in the same call would show the second result in both
    // places.
    o.put("CALL INFO :: callId(0x%lx-%lu) instId(%u) clustId(%u)\n\n\tcallType(%s) callState(%s)\n\tdlgInfo(%s)\n"
          "\torigReqUri(%.*s) fromCanUri(%.*s) toCanUri(%.*s)\n\tinvCSeq(%u) authCnt(%u) userPtr(0x%lx)\n"
          "\tcallTime(%s)\n\trelLoc(%s) relCause(%s)\n",
          (unsigned long)p->callId, (unsigned long)p->callId, p->instId, p->clustId, STR_SipCallType(p->callType),
          STR_SipCallState(p->callState), STR_SipCallDlgInfo(&p->dlgInfo), F(p->origReqUri), F(p->fromCanUri),
          F(p->toCanUri), p->invCSeq, p->authCnt, (unsigned long)(uintptr_t)p->userPtr,
          STR_SipCallTime(&p->callTime), STR_SipCallRelLoc(p->relLoc), STR_SipCallRelCause(p->relCause));
    // The five nested record texts take at most 10240 + 4 * 1024 = 14336 bytes, which leaves 6144
    // of the 20480 for everything else. Enlarging one of those buffers calls for another look at
    // this one.
    o.put("\ttimer(%s)\n\tflags(%s)\n\tccParm(%s)\n\tcseqOfTermNOTIFY(%u)\n", STR_SipCallTimer(&p->timer),
          STR_SipCallFlags(&p->flags), STR_SipCallParm(&p->ccParm), p->cseqOfTermNOTIFY);
    // One buffer serves the three stamps below because each is printed before the next is
    // formatted. Two of them in a single print would need two buffers.
    xc8 t[64];
    o.put("\texpireTimeOfReferEvt(%s)\n", secStamp(p->expireTimeOfReferEvt, t, sizeof(t)));
    o.put("\tsessExpiresVal(%d) detSessRefresher(%s) reqSessRefresherParm(%s) cseqOfSessRefreshReq(%d)\n",
          (int)p->sessExpiresVal, STR_SipCallSessRefresher(p->detSessRefresher),
          STR_SipCallSessRefresherParm(p->reqSessRefresherParm), (int)p->cseqOfSessRefreshReq);
    o.put("\tsessExpirationTime(%s)\n", secStamp(p->sessExpirationTime, t, sizeof(t)));
    o.put("\tsessUpdateTime(%s)\n", secStamp(p->sessUpdateTime, t, sizeof(t)));
    return o.str();
}
