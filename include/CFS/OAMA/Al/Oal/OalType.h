// Records and enumerations the OAM agent shares with its application: the
// function libraries, results, priorities and the request and response
// information of every library. The information records travel on the OAM
// link (some as whole images), so their layout is pinned; host byte order.
#pragma once

#include <cstddef>

#include "BASE/Com/ComType.h"
#include "CFS/SCDM/Scfg/ScfgRec.h"

// Indexes every per-library array of the agent. Walks over a library mask
// go through the indexes in this order, whatever the bit values are.
enum OalLib : xi32 {
    oalLib_Event = 0,
    oalLib_Msrmt = 1,
    oalLib_Conf  = 2,
    oalLib_Rscmt = 3,
    oalLib_Trace = 4,
    oalLib_Test  = 5,
    // Sizes the per-library arrays, such as the manager's holders and the agent's segment
    // pointers, so it has to stay one above the highest library index. Renumbering a library moves
    // its slot in each of those arrays and in g_LibMask together.
    oalLib_Max   = 6,
};

// Each library's bit in a library mask, indexed by OalLib; the same bits
// as the library words of OAM_CFG.ini.
extern const xui32 g_LibMask[oalLib_Max];

enum OalRtn : xi32 {
    oalRtn_Success      = 0,
    oalRtn_NullPointer  = 1,
    // Not necessarily an error: the trace-job lookup returns it when no job matches a call.
    oalRtn_NotExist     = 2,
    oalRtn_AlreadyExist = 3,
    oalRtn_Fail         = 4,
    oalRtn_Max          = 5,
};

// The value decides which member of OalCbParm the callback may read: mReqInfo for a request
// report, mStatus for a status change.
enum OalNotify : xi32 {
    oalNotify_RequestReport = 0,
    oalNotify_StatusChanged = 1,
    oalNotify_Max           = 2,
};

enum OalStatus : xi32 {
    oalStatus_OutOfService = 0,
    oalStatus_InService    = 1,
    oalStatus_Max          = 2,
};

// Indexes the transmit queues.
enum OalPriLvl : xi32 {
    oalPriLvlHigh   = 0,
    oalPriLvlMiddle = 1,
    oalPriLvlLow    = 2,
    // Also the number of queues in a transmit entity, so a usable priority is 0 to 2; 3 would
    // index past the queue array.
    oalPriLvlMax    = 3,
};

constexpr xui32 OAL_BLK_NAME_LEN = 64;

struct OalBlkInfo {
    xc8   mName[OAL_BLK_NAME_LEN];
    xui32 mInstId;
};

typedef xui32 OalReqId;
typedef xui32 OalKey;
typedef OalKey OalEventId;

// --- Common records ------------------------------------------------------------

constexpr xui32 OAL_PARA_NAME_LEN = 32;
constexpr xui32 OAL_PARA_VAL_LEN = 512;
constexpr xui32 OAL_BIG_PARA_VAL_LEN = 8192;
// Fixes the size of a parameter list at 4 + 96 * 544 = 52228 bytes, however few entries are used.
// OalReq and OalRes embed the list by value, so raising this enlarges every request and response,
// whatever the library.
constexpr xui32 OAL_PARA_MAX = 96;
constexpr xui32 OAL_KEY_MAX = 20;
constexpr xui32 OAL_DATA_MAX = 20;
constexpr xui32 OAL_STIME_LEN = 32;

struct OalData {
    xui32 mLen;
    // Copying the record copies only this pointer, so the data must outlast every copy still in
    // use.
    xc8*  mData; // not owned
};

struct OalPara {
    xc8 mName[OAL_PARA_NAME_LEN];
    xc8 mVal[OAL_PARA_VAL_LEN];
};
static_assert(sizeof(OalPara) == 544);

struct OalBigPara {
    xc8 mName[OAL_PARA_NAME_LEN];
    xc8 mVal[OAL_BIG_PARA_VAL_LEN];
};
static_assert(sizeof(OalBigPara) == 8224);

// The two forms share storage: mNum lies over the first four characters of mBigPara.mName. Reading
// mNum while the big parameter is stored yields those characters as a number, so the form has to
// be known before either is touched.
union OalParaList {
    OalBigPara mBigPara;
    struct {
        // Entries in use, 0 to 96; index 96 already lies past mPara.
        xui32   mNum;
        OalPara mPara[OAL_PARA_MAX];
    };
};

struct OalMsrmtKeyList {
    xui32  mNum;
    OalKey mKey[OAL_KEY_MAX];
};
// An alias, not a separate type: the compiler accepts either library's key list for the other, and
// functions cannot be overloaded on the difference.
typedef OalMsrmtKeyList OalRscmtKeyList;

// Character arrays only, so the record has no alignment gaps: 32 + 32 + 46 + 46 + 128 + 128 + 64 +
// 64 = 540. That total is a multiple of four, which lets a 32-bit field follow it directly in the
// records that embed it.
struct OalTraceItem {
    xc8 mCgDn[32];
    xc8 mCdDn[32];
    xc8 mSrcIP[46];
    xc8 mDestIP[46];
    xc8 mPrId[128];
    xc8 mPuId[128];
    xc8 mCgSvc[64];
    xc8 mCdSvc[64];
};
static_assert(sizeof(OalTraceItem) == 540 && offsetof(OalTraceItem, mCdDn) == 32 &&
              offsetof(OalTraceItem, mSrcIP) == 64 && offsetof(OalTraceItem, mDestIP) == 110 &&
              offsetof(OalTraceItem, mPrId) == 156 && offsetof(OalTraceItem, mPuId) == 284 &&
              offsetof(OalTraceItem, mCgSvc) == 412 && offsetof(OalTraceItem, mCdSvc) == 476);

// Equal to the number of slots in the trace-job table (OAL_TRACE_JOB_MAX), so a call that matches
// every job still fits in one list. Raise the two together.
constexpr xui32 OAL_TRACE_JOB_IDS = 10;

struct OalTraceJobIdList {
    xui32 mCount;
    xui32 mIds[OAL_TRACE_JOB_IDS];
};
static_assert(sizeof(OalTraceJobIdList) == 44);

// --- Enumerations of the records -------------------------------------------------

enum OalParaType : xi32 {
    // Being zero, this is what a cleared configuration response announces, and with mNum also zero
    // it reads as an empty list.
    oalParaType_ParaList = 0,
    oalParaType_BigPara  = 1,
    oalParaType_Max      = 2,
};

enum OalConfSrcFlag : xi32 {
    oalConfSrcFlagTextCLI = 0,
    oalConfSrcFlagGUI     = 1,
    oalConfSrcFlagCSSI    = 2,
    oalConfSrcFlagMax     = 3,
};

enum OalTestChoice : xi32 {
    OalTestChoice_Call     = 0,
    OalTestChoice_CallPath = 1,
    OalTestChoice_Entity   = 2,
    OalTestChoice_Max      = 3,
};

enum OalCallState : xi32 {
    OalCallState_None        = 0,
    OalCallState_Trying      = 1,
    OalCallState_Ringing     = 2,
    OalCallState_Answer      = 3,
    OalCallState_AnnPlaying  = 4,
    OalCallState_AnnPlayStop = 5,
    OalCallState_TestClear   = 6,
    OalCallState_CalledClear = 7,
    OalCallState_Failed      = 8,
    OalCallState_Max         = 9,
};

enum OalCallFailReason : xi32 {
    // The reasons start at 600, so a zeroed record does not say "no failure"; this value has to be
    // set explicitly. The enumeration has no closing Max entry to check a range against.
    OalCallFailReason_Reason_None          = 600,
    OalCallFailReason_Route_Not_Exist      = 601,
    OalCallFailReason_Not_Ivr_Route        = 602,
    OalCallFailReason_Ann_File_Not_Found   = 603,
    OalCallFailReason_Too_Many_Test_Call   = 604,
    OalCallFailReason_Wrong_Pfx            = 605,
    OalCallFailReason_Invalid_Number       = 606,
    OalCallFailReason_Call_Setup_Fail      = 607,
    OalCallFailReason_Call_Busy            = 608,
    OalCallFailReason_No_Answer            = 609,
    OalCallFailReason_Route_Selete_Fail    = 610,
    OalCallFailReason_Speech_Path_Conn_Err = 611,
    OalCallFailReason_Not_Subscriber       = 612,
};

enum OalTraceReqChoice : xi32 {
    OalTraceReqChoice_Reg   = 0,
    OalTraceReqChoice_Unreg = 1,
    OalTraceReqChoice_Max   = 2,
};

// Registration and deregistration have the same numbers as in OalTraceReqChoice. Protocol and
// JobReq have no request counterpart, so a response choice cannot be cast back to a request choice
// in general.
enum OalTraceResChoice : xi32 {
    OalTraceResChoice_Reg      = 0,
    OalTraceResChoice_Unreg    = 1,
    OalTraceResChoice_Protocol = 2,
    OalTraceResChoice_JobReq   = 3,
    OalTraceResChoice_Max      = 4,
};

// --- Configuration ---------------------------------------------------------------

struct OalConfReqInfo {
    xui32          mCmdNum;
    OalConfSrcFlag mSrcFlag;
    // Unlike the response, the request has no OalParaType beside the list, so the record itself
    // does not tell which form of the union is filled.
    OalParaList    mParaList;
};

struct OalConfResInfo {
    Boolean     mResult;
    xui32       mErrorCode;
    xui32       mErrorInfoLen;
    xc8*        mErrorInfo; // not owned
    // Selects the valid form of mParaList and must be set to agree with it.
    OalParaType mParaType;
    OalParaList mParaList;
};

// --- Measurement and resource measurement ----------------------------------------

struct OalMsrmtReqInfo {
    xVClustID       mVclust;
    OalMsrmtKeyList mKeyList;
    xc8             mStime[OAL_STIME_LEN];
};

struct OalMsrmtResInfo {
    Boolean mResult;
    xui32   mErrorCode;
    xui32   mErrorInfoLen;
    xc8*    mErrorInfo; // not owned
    // Entries used in mData, 0 to OAL_DATA_MAX.
    xui32   mNum;
    OalData mData[OAL_DATA_MAX];
};

struct OalRscmtReqInfo {
    OalRscmtKeyList mKeyList;
    xc8             mStime[OAL_STIME_LEN];
};

struct OalRscmtResInfo {
    // This response has no result flag, error code or error text, unlike the measurement one, so
    // it cannot express a failure.
    xui32   mNum;
    OalData mData[OAL_DATA_MAX];
};

// --- Test: carried as whole images ----------------------------------------------

struct OalTestCallReqData {
    xui32 mTestType;
    xc8   mCalledDialNum[32];
    xc8   mCallingDialNum[32];
};

// The largest of the three test requests at 228 bytes, so it sets the size of the union in
// OalTestReqInfo. Inserting or reordering a field shifts everything behind it in the image.
struct OalTestCallPathReqData {
    xui32 mTestType;
    xc8   mCalledDialNum[32];
    xui32 mOutRte;
    xc8   mOutEntName[32];
    xc8   mOutLocalId[32];
    xui32 mOutOpc;
    xui32 mOutDpc;
    xui32 mOutCic;
    xc8   mCallingDialNum[32];
    xui32 mInRte;
    xc8   mInEntName[32];
    xc8   mInLocalId[32];
    xui32 mInOpc;
    xui32 mInDpc;
    xui32 mInCic;
};

struct OalTestEntityReqData {
    xc8 mIpAddr[46];
};

struct OalTestReqInfo {
    // Must be examined before the union is read. The called number lies at offset 8 for both call
    // forms, but the calling number is at 40 for a plain call and at 120 for a call path.
    OalTestChoice mTestChoice;
    union {
        OalTestCallReqData     mCall;
        OalTestCallPathReqData mCallPath;
        OalTestEntityReqData   mEntity;
    } u;
};
static_assert(sizeof(OalTestReqInfo) == 232 && offsetof(OalTestReqInfo, u) == 4);
static_assert(offsetof(OalTestReqInfo, u.mCall.mCalledDialNum) == 8 &&
              offsetof(OalTestReqInfo, u.mCall.mCallingDialNum) == 40);
// For example, mOutRte is at 4 (choice) + 4 (test type) + 32 (called number) = 40, mOutEntName at
// 44, mOutLocalId at 76 and mOutOpc at 108. The three 32-bit point and circuit fields then end at
// 120, where the calling number starts.
static_assert(offsetof(OalTestReqInfo, u.mCallPath.mOutRte) == 40 &&
              offsetof(OalTestReqInfo, u.mCallPath.mOutEntName) == 44 &&
              offsetof(OalTestReqInfo, u.mCallPath.mOutLocalId) == 76 &&
              offsetof(OalTestReqInfo, u.mCallPath.mOutOpc) == 108 &&
              offsetof(OalTestReqInfo, u.mCallPath.mOutCic) == 116 &&
              offsetof(OalTestReqInfo, u.mCallPath.mCallingDialNum) == 120 &&
              offsetof(OalTestReqInfo, u.mCallPath.mInRte) == 152 &&
              offsetof(OalTestReqInfo, u.mCallPath.mInEntName) == 156 &&
              offsetof(OalTestReqInfo, u.mCallPath.mInLocalId) == 188 &&
              offsetof(OalTestReqInfo, u.mCallPath.mInOpc) == 220 &&
              offsetof(OalTestReqInfo, u.mCallPath.mInCic) == 228);

struct OalTestCallResData {
    OalCallState      mCallState;
    OalCallFailReason mCallFailReason;
};
// Both call forms answer with the same record, so only mTestChoice tells the two responses apart.
typedef OalTestCallResData OalTestCallPathResData;

struct OalTestEntityResData {
    Boolean           mIsAnswered;
    OalCallFailReason mFailReason;
};

struct OalTestResInfo {
    OalTestChoice mTestChoice;
    union {
        OalTestCallResData     mCall;
        OalTestCallPathResData mCallPath;
        OalTestEntityResData   mEntity;
    } u;
};
static_assert(sizeof(OalTestResInfo) == 12 && offsetof(OalTestResInfo, u.mCall.mCallFailReason) == 8 &&
              offsetof(OalTestResInfo, u.mEntity.mFailReason) == 8);

// --- Trace: carried as whole images ---------------------------------------------

struct OalTraceReqRegData {
    // This record is also one slot of the trace-job table in shared memory: 4 + 540 = 544 bytes,
    // ten slots making 5440. A layout change therefore affects the processes sharing that table as
    // well as the link.
    xui32        mJobId;
    OalTraceItem mItem;
};

struct OalTraceReqUnRegData {
    xui32 mJobId;
};

struct OalTraceReqInfo {
    OalTraceReqChoice mTraceChoice;
    union {
        OalTraceReqRegData   mRqReg;
        // Its job id overlays mRqReg.mJobId at offset 4. For a deregistration the rest of the
        // 548-byte record has no meaning and must not be read as a trace item.
        OalTraceReqUnRegData mRqUnReg;
    } u;
};
static_assert(sizeof(OalTraceReqInfo) == 548 && offsetof(OalTraceReqInfo, u.mRqReg.mJobId) == 4 &&
              offsetof(OalTraceReqInfo, u.mRqReg.mItem) == 8 &&
              offsetof(OalTraceReqInfo, u.mRqReg.mItem.mDestIP) == 118 &&
              offsetof(OalTraceReqInfo, u.mRqReg.mItem.mCdSvc) == 484);

struct OalTraceResData {
    xui32   mJobId;
    Boolean mResult;
    xui32   mErrorCode;
    xui32   mErrorInfoLen;
    xc8*    mErrorInfo; // not owned; the slot goes out as zero
};

struct OalTraceResProtocol {
    Boolean           mResult;
    xc8               mResultMsg[128];
    OalTraceJobIdList mJobIdList;
    xui32             mProtocolType;
    OalTraceItem      mItem;
    xui32             mMsgTimeSec;
    xui32             mMsgTimeMcr; // microseconds
    xc8               mMsgBrief[128];
    xui32             mMsgDetailLen;
    // Fills bytes 860 to 863 of this record so that the 8-byte pointer lands on 864. The compiler
    // would leave the same gap unnamed; as a member it can be set like any other field.
    xui32             mPad;
    xc8*              mMsgDetail; // not owned; the slot goes out as zero
};

struct OalTraceResJobReq {
    xui32 mSysId;
};

struct OalTraceResInfo {
    OalTraceResChoice mTraceChoice;
    // Keeps the union at offset 8, as its pointers require, and makes the gap after the 4-byte
    // choice explicit.
    xui32             mPad;
    union {
        OalTraceResData     mRes;
        OalTraceResProtocol mProtocol;
        OalTraceResJobReq   mJobReq;
    } u;
};
// The protocol form sets the size: its pointer sits at 872 and takes 8 bytes, giving 880. A build
// with 4-byte pointers stops here instead of producing a different image.
static_assert(sizeof(OalTraceResInfo) == 880 && offsetof(OalTraceResInfo, u) == 8);
static_assert(offsetof(OalTraceResInfo, u.mRes.mResult) == 12 && offsetof(OalTraceResInfo, u.mRes.mErrorCode) == 16 &&
              offsetof(OalTraceResInfo, u.mRes.mErrorInfoLen) == 20 &&
              offsetof(OalTraceResInfo, u.mRes.mErrorInfo) == 24);
// mResult starts at 8 and the character array behind it at 12; since characters need no alignment,
// this also pins Boolean to four bytes. From there 12 + 128 = 140, + 44 = 184, + 4 = 188, and +
// 540 = 728 for the seconds.
static_assert(offsetof(OalTraceResInfo, u.mProtocol.mResultMsg) == 12 &&
              offsetof(OalTraceResInfo, u.mProtocol.mJobIdList) == 140 &&
              offsetof(OalTraceResInfo, u.mProtocol.mProtocolType) == 184 &&
              offsetof(OalTraceResInfo, u.mProtocol.mItem) == 188 &&
              offsetof(OalTraceResInfo, u.mProtocol.mItem.mSrcIP) == 252 &&
              offsetof(OalTraceResInfo, u.mProtocol.mItem.mCdSvc) == 664 &&
              offsetof(OalTraceResInfo, u.mProtocol.mMsgTimeSec) == 728 &&
              offsetof(OalTraceResInfo, u.mProtocol.mMsgTimeMcr) == 732 &&
              offsetof(OalTraceResInfo, u.mProtocol.mMsgBrief) == 736 &&
              offsetof(OalTraceResInfo, u.mProtocol.mMsgDetailLen) == 864 &&
              offsetof(OalTraceResInfo, u.mProtocol.mMsgDetail) == 872);
static_assert(offsetof(OalTraceResInfo, u.mJobReq.mSysId) == 8);

// --- Events -----------------------------------------------------------------------

struct OalEventResInfo {
    OalEventId mEventId;
    xi32       mThresholdVal;
    Boolean    mIsAlarmOn;
    xui32      mInfoLen;
    // Paired with mInfoLen as mProcKey is with mProcKeyLen; set each length together with its
    // pointer.
    xc8*       mInfo; // not owned
    xui32      mProcKeyLen;
    xc8*       mProcKey; // not owned
    xui64      mOccurTime;
    xui32      mVClusterId;
};

// --- What the libraries hand to the application and take back ---------------------

struct OalReq {
    OalReqId mId;
    xui32    mReserved;
    // Nothing in the record names the valid member; the library type passed beside it does. The
    // members declared here keep their data inline without pointers, so an application that needs
    // the request after the callback can keep a plain copy of the record.
    union {
        OalMsrmtReqInfo mMsrmtReqInfo;
        OalConfReqInfo  mConfReqInfo;
        OalRscmtReqInfo mRscmtReqInfo;
        OalTraceReqInfo mTraceReqInfo;
        OalTestReqInfo  mTestReqInfo;
    } u;
};

struct OalRes {
    OalReqId mId;
    xui32    mReserved;
    Boolean  mIsLast;
    // As in OalReq, the library type given with the response selects the member. Several members
    // hold pointers to text or data, so a copied response still refers to the caller's buffers.
    union {
        OalMsrmtResInfo mMsrmtResInfo;
        OalConfResInfo  mConfResInfo;
        OalRscmtResInfo mRscmtResInfo;
        OalTraceResInfo mTraceResInfo;
        OalTestResInfo  mTestResInfo;
        // The one member without a counterpart in OalReq: an event is reported without a request
        // record of its own kind.
        OalEventResInfo mEventResInfo;
    } u;
};

// --- Statistics tables of the measurement library ---------------------------------

enum STAT_DATA_TYPE : xi32 {
    // These numbers are stored in the field descriptors that other processes read, and a kept
    // segment retains them across restarts. Renumbering a type would make an existing directory
    // describe its columns wrongly.
    SDT_DATA_TYPE_NOUSE = 0,
    SDT_XC8             = 1,
    SDT_XUC8            = 2,
    SDT_XI8             = 3,
    SDT_XUI8            = 4,
    SDT_XI16            = 5,
    SDT_XUI16           = 6,
    SDT_XI32            = 7,
    SDT_XUI32           = 8,
    SDT_XI64            = 9,
    SDT_XUI64           = 10,
    SDT_XF32            = 11,
    SDT_XF64            = 12,
    SDT_DATA_TYPE_MAX   = 13,
};

enum STAT_PROC_TYPE : xi32 {
    SPT_MSG           = 0,
    SPT_SHM           = 1, // the only kind with rows in the statistics segment
    SPT_CLOG          = 2,
    SPT_DB            = 3,
    SPT_PROC_TYPE_MAX = 4,
};

// Also the 12-byte field descriptor of the statistics segment.
struct StatField {
    STAT_DATA_TYPE mType; // SDT_DATA_TYPE_NOUSE ends a field array
    Boolean        mIsArray;
    xi32           mArrayElementNum;
};
// Three 4-byte members without padding. The segment layout counts on this size through
// AL_MSR_FIELD_SIZE.
static_assert(sizeof(StatField) == 12);

struct StatTable {
    xi32             mItem; // 0 ends a table array
    // The block header in the segment has room for 31 characters and the NUL.
    const xc8*       mTableName;
    STAT_PROC_TYPE   mProcType;
    xi32             mMaxRowCount;
    Boolean          mDelAfterResponse;
    const StatField* mField; // holds at least its terminator
};

// The application's description of its statistics tables; read only while
// the measurement library starts.
struct StatTableInfo {
    // Has to change whenever the tables change. A start that finds the same size and version keeps
    // the old directory, so turning an SDT_XI32 column into SDT_XUI32, which leaves the size
    // alone, would otherwise go unnoticed by readers.
    const xc8*       mVersion;
    const StatTable* mTable;
};
