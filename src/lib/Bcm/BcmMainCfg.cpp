// Settings the process object takes from the system-parameter segment: read
// at start-up and again when the data handler announces a changed table.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmUtil.h"
#include "CscfCom/CcSysParaShm.h"
#include "FS/SIP/SipCallMgr/SipCallEntity.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipRegCore/SipRegApi.h"
#include "FS/SIP/SipRegCore/SipRegUtil.h"
#include "FS/SIP/SipSubsMgr/SipSubsApi.h"

namespace {

const char* const kSrc = "BcmMainCfg";

// The UDP limit when requests are not moved to TCP.
constexpr xui32 kUdpNoLimit = 65536;
// Shortest announcement prefix kept; mUpdatePA fills up anything shorter with zeros.
constexpr size_t kPrefixMin = 8;

// Null means the row is missing. Otherwise the pointer leads into the row itself, so callers copy
// or convert the text instead of keeping the pointer.
const xc8* rowValue(B_systemInfoType type)
{
    R_CSCF_SYSTEM_INFO* r = cscfDHGetSystemInfo(type);
    return r != nullptr ? r->C_VALUE : nullptr;
}

// The transaction timers the rows set, and their default rows.
struct TrsTimer {
    SipTrsTimerType mSip;
    B_TimerType     mRow;
};
// Only these three are configurable here. mUpdateSipTrsTimer leaves every other timer at the value
// the SIP stack already has.
constexpr TrsTimer kTrsTimers[] = {
    {sipTrsTimerT1, timerType_t1},
    {sipTrsTimerT2, timerType_t2},
    {sipTrsTimerT4, timerType_t4},
};

// Gives 0 when the default table has no entry of the type, so a timer added to kTrsTimers needs a
// default row too.
xui32 defaultIntv(B_TimerType type)
{
    for (const BcmCfgTimer& t : g_BcmDefaultTimer)
        if (t.mType == type)
            return t.mIntv;
    return 0;
}

// What a log line may say of a GRUU key: never its text.
const xc8* keyNote(const xc8* source, const xc8* key)
{
    // Static storage lets the note be used directly as a log argument. The next call overwrites
    // it, so one log line can carry only one note.
    static xc8 note[64];
    snprintf(note, sizeof(note), "set from %s, %u characters", source,
             (unsigned)strnlen(key, SIP_REG_GRUU_KEY_LEN + 1));
    return note;
}

} // namespace

// Results of the single steps are not examined, so one missing row does not keep the remaining
// settings from being refreshed. Table types other than these two need no action here.
void BcmMain::mHandleChgShmInfo(B_sysParaType type)
{
    static const xc8* const fn = "mHandleChgShmInfo";
    ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : %s", fn, STR_B_sysParaType(type));
    switch (type) {
    case sysParaType_systemInfo:
        mUpdateTCPParm();
        mUpdatePA();
        mUpdateCP();
        mUpdateParm();
        mUpdateGRUU();
        break;
    case sysParaType_timerInfo:
        // The order matters: mInitSipParm rebuilds the parameter records from defaults and timer
        // rows, and mUpdateSipParm then hands those records to the SIP stack. Reversed, the stack
        // would receive the previous values.
        mInitSipParm();
        mUpdateSipParm();
        mUpdateSipTrsTimer();
        break;
    default:
        break;
    }
}

// Sets the size above which requests move from UDP to TCP, and whether they move at all. If either
// row is missing, the stack's settings are left alone and the call still succeeds.
Boolean BcmMain::mUpdateTCPParm()
{
    static const xc8* const fn = "mUpdateTCPParm";
    const xc8*              overTcp = rowValue(systemInfoType_sipOverTcp);
    const xc8*              maxSize = rowValue(systemInfoType_udpMaxSize);
    if (overTcp == nullptr || maxSize == nullptr)
        return uTrue;
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : systemInfoType_sipOverTcp(%s) systemInfoType_udpMaxSize(%s)", fn, overTcp,
              maxSize);
    xui32         size = (xui32)strtol(maxSize, nullptr, 10);
    // Switching needs both a yes and a usable size. A yes with "1300" gives limit 1300 and
    // switching on; a yes with "0" or with text that has no leading number gives 65536 and
    // switching off.
    const Boolean chg = bcmUtilIsYes(overTcp) && size != 0 ? uTrue : uFalse;
    if (!chg)
        size = kUdpNoLimit;
    // The limit is set before the switch, so if the stack refuses the limit, the switch keeps its
    // earlier state.
    SipRtn r = sipTrsSetUDPMaxMsgLen(mSipEntity, size);
    if (r != sipRtn_OK) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : sipTrsSetUDPMaxMsgLen(%u) fail. err(%u:%s)", fn, (unsigned)size,
                  (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    r = sipTrsSetChgProtocol(mSipEntity, chg);
    if (r != sipRtn_OK) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : sipTrsSetChgProtocol() fail. err(%u:%s)", fn, (unsigned)r,
                  STR_SipRtn(r));
        return uFalse;
    }
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : C_UDP_MAX_SIZE(%u) OK", fn, (unsigned)size);
    return uTrue;
}

// Keeps its own copy of the announcement prefix, padded on the right with zeros to at least eight
// characters. A missing row leaves the earlier prefix in place.
Boolean BcmMain::mUpdatePA()
{
    static const xc8* const fn = "mUpdatePA";
    const xc8*              v = rowValue(systemInfoType_annm_prefix);
    if (v == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : cscfDHGetSystemInfo(systemInfoType_annm_prefix) fail", fn);
        return uFalse;
    }
    const size_t n = strlen(v);
    // The value "0212" is four short, so four zeros are taken and the result is "02120000". A
    // value of eight or more characters gets none, and snprintf cuts one that exceeds the field.
    const int    pad = n < kPrefixMin ? (int)(kPrefixMin - n) : 0;
    snprintf(mAnnmPrefix, sizeof(mAnnmPrefix), "%s%.*s", v, pad, "00000000");
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mAnnmPrefix[%s]", fn, mAnnmPrefix);
    return uTrue;
}

// The two rows are applied one after the other. If the second is missing, the new forking method
// is already in force while the feature preference keeps its old value.
Boolean BcmMain::mUpdateCP()
{
    static const xc8* const fn = "mUpdateCP";
    const xc8*              fork = rowValue(systemInfoType_forkingMethod);
    if (fork == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : cscfDHGetSystemInfo(systemInfoType_forkingMethod) fail", fn);
        return uFalse;
    }
    mIsSequentialFork = bcmUtilIsSeqFork(fork);
    const xc8* pref = rowValue(systemInfoType_useFeaturePreference);
    if (pref == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : cscfDHGetSystemInfo(systemInfoType_useFeaturePreference) fail", fn);
        return uFalse;
    }
    mSvcFeatPref = bcmUtilIsYes(pref);
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mIsSequentialFork[%u] mSvcFeatPref[%u]", fn, (unsigned)mIsSequentialFork,
              (unsigned)mSvcFeatPref);
    return uTrue;
}

// The configured class is shifted left by two before it is stored: 46 becomes 184. Only classes 0
// to 63 survive the narrowing to eight bits unchanged.
Boolean BcmMain::mUpdateParm()
{
    static const xc8* const fn = "mUpdateParm";
    const xc8*              v = rowValue(systemInfoType_dscpQosClass);
    if (v == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : cscfDHGetSystemInfo(systemInfoType_dscpQosClass) fail", fn);
        return uFalse;
    }
    // The TOS byte: the class above the two ECN bits.
    mDSCP = (xui8)((xui32)strtol(v, nullptr, 10) << 2);
    return uTrue;
}

// Reads three rows with different weight: without the first nothing is changed and the call fails,
// without the second temporary GRUUs are turned off, and without a usable third the default key is
// taken.
Boolean BcmMain::mUpdateGRUU()
{
    static const xc8* const fn = "mUpdateGRUU";
    const xc8*              use = rowValue(systemInfoType_useGruu);
    if (use == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : cscfDHGetSystemInfo(systemInfoType_useGruu) fail", fn);
        return uFalse;
    }
    mSvcGruu = bcmUtilIsYes(use);
    const xc8* temp = rowValue(systemInfoType_useTempGruu);
    if (temp == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : cscfDHGetSystemInfo(systemInfoType_useTempGruu) fail, Set Default:[NO]",
                  fn);
        mSvcTempGruu = uFalse;
    } else {
        mSvcTempGruu = bcmUtilIsYes(temp);
    }

    // The row's key when it fits the field; otherwise the node's default key
    // (its setting or the built-in one).
    const xc8*   key = rowValue(systemInfoType_gruuEncryptKey);
    // A missing row counts as length 0, so it takes the same fallback as an empty one.
    const size_t n = key != nullptr ? strlen(key) : 0;
    const xc8*   source = "row";
    // The length must be strictly below the field size so that a terminating zero remains.
    // Clearing the whole field first removes the tail of a longer earlier key.
    if (n >= 1 && n < sizeof(mGruuEncryptKey)) {
        memset(mGruuEncryptKey, 0, sizeof(mGruuEncryptKey));
        memcpy(mGruuEncryptKey, key, n);
    } else {
        xc8 def[SIP_REG_GRUU_KEY_LEN];
        // The return value tells only where the key came from, for the log. In both cases def is
        // what gets installed.
        source = sipRegUtilReadGruuKey(def) ? "CSCF_REG_TGRUU_KEY" : "built-in default";
        memset(mGruuEncryptKey, 0, sizeof(mGruuEncryptKey));
        // Copied by size, not as a string, so the default key needs no terminator.
        memcpy(mGruuEncryptKey, def, sizeof(def));
        // Wipes the stack copy of the key. A plain memset could be dropped by the compiler because
        // def is not read again.
        explicit_bzero(def, sizeof(def));
        // Separates the two causes of the fallback in the log: a key that does not fit, and one
        // that is missing or empty.
        if (n >= sizeof(mGruuEncryptKey))
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc,
                      "<%s> : cscfDHGetSystemInfo(systemInfoType_gruuEncryptKey) fail:GRUU Encryption Key is too long! "
                      "Set Default Value:[%s]",
                      fn, keyNote(source, mGruuEncryptKey));
        else
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc,
                      "<%s> : cscfDHGetSystemInfo(systemInfoType_gruuEncryptKey) fail. Set Default Value:[%s]", fn,
                      keyNote(source, mGruuEncryptKey));
    }
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mSvcGruu[%u], mSvcTempGruu[%u] mGruuEncrypt[%s]", fn, (unsigned)mSvcGruu,
              (unsigned)mSvcTempGruu, keyNote(source, mGruuEncryptKey));
    return uTrue;
}

// Hands the records prepared by mInitSipParm to the SIP stack. Each group is passed on only if the
// process has capacity for it, and a refusal is logged without stopping the groups after it.
Boolean BcmMain::mUpdateSipParm()
{
    static const xc8* const fn = "mUpdateSipParm";
    SipRtn                  r;
    // Registration parameters concern only an S-CSCF with binding capacity. mInitSipParm uses the
    // same condition, so a record it did not fill is never passed on.
    if (mCapaInfo.mMaxBindNum > 0 && mSysType == SysType_scscf) {
        r = sipRegSetRegParm(&mRegParm);
        if (r != sipRtn_OK)
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : sipRegSetRegParm() fail. err(%u:%s)", fn, (unsigned)r,
                      STR_SipRtn(r));
        else
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : sipRegSetRegParm() OK", fn);
    }
    if (mCapaInfo.mMaxCallNum > 0) {
        r = sipCallSetCallParm(&mCallParm);
        if (r != sipRtn_OK)
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : sipCallSetCallParm() fail. err(%u:%s)", fn, (unsigned)r,
                      STR_SipRtn(r));
        else
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : sipCallSetCallParm() OK", fn);
    }
    if (mCapaInfo.mMaxSubsNum > 0) {
        r = sipSubsSetSubsParm(&mSubsParm);
        if (r != sipRtn_OK)
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : sipSubsSetSubsParm() fail. err(%u:%s)", fn, (unsigned)r,
                      STR_SipRtn(r));
        else
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : sipSubsSetSubsParm() OK", fn);
    }
    return uTrue;
}

// Reads the stack's present timer values, replaces the configurable ones and writes the whole set
// back. The SIP entity must exist first.
Boolean BcmMain::mUpdateSipTrsTimer()
{
    static const xc8* const fn = "mUpdateSipTrsTimer";
    if (mSipEntity == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : First initialzie mSipEntity", fn);
        return uFalse;
    }
    SipTrsCfgTime* cur = nullptr;
    SipRtn         r = sipTrsGetCfgTime(mSipEntity, &cur);
    if (r != sipRtn_OK || cur == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : sipTrsGetCfgTime() fail. err(%u:%s)", fn, (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    // Starting from a copy of the current set is what preserves the timers that kTrsTimers does
    // not list.
    mCfgTime = *cur;
    for (const TrsTimer& t : kTrsTimers) {
        xui32 v = bcmUtilGetTrsTimerIntv(t.mSip);
        // A row in a unit the lookup cannot convert reads 0: a 0 ms timer
        // would fire at once, so its default row serves.
        if (v == 0) {
            v = defaultIntv(t.mRow);
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s of 0 msec not applied. default(%u msec)", fn,
                      STR_SipTrsTimerType(t.mSip), (unsigned)v);
        }
        // The value array is indexed by the stack's timer type, not by the row type.
        mCfgTime.mValue[t.mSip] = v;
    }
    r = sipTrsSetCfgTime(mSipEntity, &mCfgTime);
    if (r != sipRtn_OK) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : sipTrsSetCfgTime() fail. err(%u:%s)", fn, (unsigned)r, STR_SipRtn(r));
        return uTrue;
    }
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : sipTrsSetCfgTime() OK", fn);
    // Tested once up front so that the loop over all timers is skipped when its lines would not be
    // printed.
    if (ULOG_ON(LOG_MIN, MOD_APP)) {
        for (xui32 i = 0; i < sipTrsTimerMax; i++)
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : Timer(%s).... Value(%u msec)", fn,
                      STR_SipTrsTimerType((SipTrsTimerType)i), (unsigned)mCfgTime.mValue[i]);
    }
    return uTrue;
}

// Fills the parameter records without passing them to the stack; mUpdateSipParm does that. A
// failed default lookup returns at once, so the groups after it and the sequential forking
// interval keep their old values.
Boolean BcmMain::mInitSipParm()
{
    static const xc8* const fn = "mInitSipParm";
    if (mCapaInfo.mMaxBindNum > 0 && mSysType == SysType_scscf) {
        // The stack's defaults are loaded first because they fill the whole record; the configured
        // values and the flag below then override single fields.
        if (sipRegGetDefaultParm(&mRegParm) != sipRtn_OK) {
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : sipRegGetDefaultParm() fail", fn);
            return uFalse;
        }
        // One lookup supplies three fields: the default is returned, and the minimum and maximum
        // are written through the pointers.
        mRegParm.mDefaultRegiExpires =
            bcmUtilGetTimerIntv(timerType_regiExpire, &mRegParm.mMinRegiExpires, &mRegParm.mMaxRegiExpires);
        mRegParm.mApplyExpiresOfUE = uTrue;
    }
    if (mCapaInfo.mMaxCallNum > 0) {
        if (sipCallGetDefaultParm(&mCallParm) != sipRtn_OK) {
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : sipCallGetDefaultParm() fail", fn);
            return uFalse;
        }
        // Only the interval itself is wanted for these timers, so no places for a minimum and
        // maximum are given.
        mCallParm.mNoAnswerTimer = bcmUtilGetTimerIntv(timerType_alerting, nullptr, nullptr);
        mCallParm.mMinSE = bcmUtilGetTimerIntv(timerType_MIN_SE, nullptr, nullptr);
    }
    if (mCapaInfo.mMaxSubsNum > 0) {
        if (sipSubsGetDefaultParm(&mSubsParm) != sipRtn_OK) {
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : sipSubsGetDefaultParm() fail", fn);
            return uFalse;
        }
        mSubsParm.mDefaultSubsExpires =
            bcmUtilGetTimerIntv(timerType_subsExpire, &mSubsParm.mMinSubsExpires, &mSubsParm.mMaxSubsExpires);
        mSubsParm.mApplyExpiresOfMsg = uTrue;
    }
    // Read whatever the capacities are. BcmBcsm::sGetInterval multiplies it by 1000 when a
    // sequential forking timer is set.
    mSeqForkIntv = bcmUtilGetTimerIntv(timerType_seqForkingIntv, nullptr, nullptr);
    return uTrue;
}
