// Printers of the transaction layer, the timer table's access functions and
// the stack's wall clock.
#include <sys/time.h>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"

namespace {
const char kSrc[] = "SipTrsUtil.cpp";

int defaultTimeOfDay(timeval* tv) { return gettimeofday(tv, nullptr); }

SipUtilTimeOfDayFn gTimeOfDayFn = defaultTimeOfDay;

inline bool validTimer(SipTrsTimerType t) { return t >= sipTrsTimerT1 && t < sipTrsTimerMax; }
} // namespace

int sipUtilGetTimeOfDay(timeval* tv) { return gTimeOfDayFn(tv); }

void sipUtilSetTimeOfDayFn(SipUtilTimeOfDayFn fn) { gTimeOfDayFn = fn != nullptr ? fn : defaultTimeOfDay; }

const xc8* STR_SipTrsState(SipTrsState state)
{
    static const xc8* const kText[] = {"Idle",       "Trying",    "Calling",   "Proceeding",
                                       "Completed",  "Confirmed", "Terminated"};
    if (state < sipTrsStateIdle || state > sipTrsStateTerminated)
        return "Unknown";
    return kText[state - sipTrsStateIdle];
}

const xc8* STR_SipTrsEvent(SipTrsEvent event)
{
    static const xc8* const kText[] = {"TimeOut", "NoACK", "TransportErr", "ProvRetransTimeOut",
                                       "ServerTimeOut"};
    if (event < sipTrsEventTimeOut || event > sipTrsEventServerTimeOut)
        return "Unknown";
    return kText[event];
}

const xc8* STR_SipTrsTimerType(SipTrsTimerType type)
{
    static const xc8* const kText[] = {"TimerT1", "TimerT2", "TimerT4",     "TimerA",
                                       "TimerB",  "TimerC",  "TimerD",      "TimerE",
                                       "TimerF",  "TimerG",  "TimerH",      "TimerI",
                                       "TimerJ",  "TimerK",  "HoldMsg",     "ProvRetrans",
                                       "ServerTimeOut"};
    if (!validTimer(type))
        return "Unknown";
    return kText[type - sipTrsTimerT1];
}

const xc8* STR_SipUserType(SipUserType type)
{
    switch (type) {
    case sipUserType_None:
        return "None";
    case sipUserType_App:
        return "App";
    case sipUserType_RegCore:
        return "RegCore";
    case sipUserType_Dialog:
        return "Dialog";
    }
    return "Unknown";
}

SipRtn sipTrsGetCfgTime(SipEntity* pEntity, SipTrsCfgTime** ppCfgTime)
{
    if (pEntity == nullptr || pEntity->mTrsEntity == nullptr || ppCfgTime == nullptr)
        return sipRtn_BadArg;
    *ppCfgTime = &pEntity->mTrsEntity->mTrsCfgTime;
    return sipRtn_OK;
}

SipRtn sipTrsSetCfgTime(SipEntity* pEntity, SipTrsCfgTime* pCfgTime)
{
    if (pEntity == nullptr || pEntity->mTrsEntity == nullptr || pCfgTime == nullptr)
        return sipRtn_BadArg;
    pEntity->mTrsEntity->mTrsCfgTime = *pCfgTime;
    return sipRtn_OK;
}

SipRtn sipTrsGetTimeVal(SipEntity* pEntity, SipTrsTimerType timerType, xui32* pTimerValue)
{
    if (pEntity == nullptr || pEntity->mTrsEntity == nullptr || pTimerValue == nullptr)
        return sipRtn_BadArg;
    if (!validTimer(timerType))
        return sipRtn_InvalParam;
    *pTimerValue = pEntity->mTrsEntity->mTrsCfgTime.mValue[timerType];
    return sipRtn_OK;
}

SipRtn sipTrsSetTimeVal(SipEntity* pEntity, SipTrsTimerType timerType, xui32 timerValue)
{
    if (pEntity == nullptr || pEntity->mTrsEntity == nullptr)
        return sipRtn_BadArg;
    if (!validTimer(timerType))
        return sipRtn_InvalParam;
    xui32& v = pEntity->mTrsEntity->mTrsCfgTime.mValue[timerType];
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "sipTrsSetTimeVal] %s: %u --> %u", STR_SipTrsTimerType(timerType),
         (unsigned)v, (unsigned)timerValue);
    v = timerValue;
    return sipRtn_OK;
}

SipRtn sipTrsSetAutoResend(SipEntity* pEntity, Boolean inv2xxACK, Boolean inv2xx)
{
    if (pEntity == nullptr || pEntity->mTrsEntity == nullptr)
        return sipRtn_BadArg;
    pEntity->mTrsEntity->mAutoAckReSend = inv2xxACK;
    pEntity->mTrsEntity->mAuto2xxReSend = inv2xx;
    return sipRtn_OK;
}
