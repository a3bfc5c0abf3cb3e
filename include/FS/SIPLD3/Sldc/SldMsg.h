// Messages on the TCP links between the process and the SIP load
// distributor: a 24-byte header and one body record chosen by the type.
// Every field is in host byte order and travels as laid out here; the
// padding members are part of the layout. A frame is the header and exactly
// mLen body bytes; only the first 24 + mLen bytes of an SldMsg travel.
#pragma once

#include <cstddef>
#include <type_traits>

#include "BASE/Bk/BkType.h"
#include "CFS/SCDM/Scfg/ScfgRec.h"

// Counts the closing NUL of SLD_MSG_MARK, so the mark fills bytes 0 to 5 of a frame and the
// version and patch bytes follow at 6 and 7.
constexpr xui32 SLD_MSG_MARK_LEN = 6;
constexpr xc8   SLD_MSG_MARK[SLD_MSG_MARK_LEN] = {'S', 'l', 'd', 'C', '2', '\0'};
constexpr xui8  SLD_MSG_VER = 1;
constexpr xui8  SLD_MSG_PATCH = 2;

// The framing depends on this size: a receiver needs exactly this many bytes before it can learn
// the body length, and the body starts right after them.
constexpr xui32 SLD_MSG_HEAD_LEN = 24;
// Bounds the text in both SIP bodies. It also sets the size of SldMsg, because the largest union
// member ends in an array of this length.
constexpr xui32 SLD_MAX_SIP_MSG_LEN = 131072;
constexpr xui32 SLD_BLK_NAME_LEN = 64;
constexpr xui32 SLD_IP_ADDR_LEN = 46;
constexpr xui32 SLD_DOMAIN_LEN = 48;
constexpr xui32 SLD_KEY_LEN = 128;
constexpr xui32 SLD_VDN_LEN = 128;
constexpr xui32 SLD_SUBS_LEN = 128;
constexpr xui32 SLD_METHOD_LEN = 16;
// Changing this resizes both table records: 12 + 10 * 260 = 2612 bytes for the request and 12 + 10
// * 268 = 2692 for the answer. The size assertions below must change with it, and so must the
// other end of the link.
constexpr xui32 SLD_MAX_TBL_KEY_NUM = 10;
constexpr xui32 SLD_MAX_ALLOW_IP_NUM = 32;
constexpr xui32 SLD_MAX_EXT_TP_NUM = 10;
constexpr xui32 SLD_MAX_EXT_TP_STATS_NUM = 16;
// Fixed part of the SIP bodies, before the text.
constexpr xui32 SLD_IN_SIP_HEAD_LEN = 256;
constexpr xui32 SLD_OUT_SIP_HEAD_LEN = 116;
// 4 + 4 for the two enumerations, 1 for the host id, 64 for the name and 3 of padding make 76.
constexpr xui32 SLD_PRC_INFO_LEN = 76;

// The numbers travel in the header, so renumbering breaks the link with a peer built on the old
// values. Up to 16, and again for 24 and 25, an answer has its request's number plus one; 17 to 23
// have no answer type. Watchdog has no record in the union of SldMsg.
enum SldMsgType : xi32 {
    sldMsgTypePrcInfo = 1,
    sldMsgTypePrcInfoRes = 2,
    sldMsgTypeSetDomain = 3,
    sldMsgTypeSetDomainRes = 4,
    sldMsgTypeCtrlLocExtTp = 5,
    sldMsgTypeCtrlLocExtTpRes = 6,
    sldMsgTypeCtrlTbl = 7,
    sldMsgTypeCtrlTblRes = 8,
    sldMsgTypeCtrlAllowIP = 9,
    sldMsgTypeCtrlAllowIPRes = 10,
    sldMsgTypeCtrlExtTCPTp = 11,
    sldMsgTypeCtrlExtTCPTpRes = 12,
    sldMsgTypeCtrlThreshold = 13,
    sldMsgTypeCtrlThresholdRes = 14,
    sldMsgTypeGetExtTpStats = 15,
    sldMsgTypeGetExtTpStatsRes = 16,
    sldMsgTypeExtTCPStatus = 17,
    sldMsgTypeCongStatus = 18,
    sldMsgTypeInSIPMsg = 19,
    sldMsgTypeOutSIPMsg = 20,
    sldMsgTypeWatchdog = 21,
    sldMsgTypeReg = 22,
    sldMsgTypeDereg = 23,
    sldMsgTypeSetLdParams = 24,
    sldMsgTypeSetLdParamsRes = 25,
    sldMsgType_MAX = 26,  // never travels
};

// Values start at 1, so a zeroed record holds no enumerator here and an unset field can be told
// from a set one.
enum SldPrcType : xi32 {
    sldPrcTypeSIPFS = 1,
    sldPrcTypeApp = 2,
    sldPrcTypeSIPLD = 3,
    sldPrcTypeERRHdler = 4,
    sldPrcType__MAX = 5,
};

enum SldIMSEntityType : xi32 {
    sldIMSEntityICSCF = 1,
    sldIMSEntityPCSCF = 2,
    sldIMSEntitySCSCF = 3,
    sldIMSEntityBGCF = 4,
    sldIMSEntityNonIMS = 5,
    sldIMSEntitymVoIP = 6,
};

enum SldTpProt : xi32 {
    sldTpProtUDP = 1,
    sldTpProtTCP = 2,
    sldTpProtTLS = 3,
};

// Unlike the other enumerations of this header, this one starts at 0: a zeroed SldCtrlTbl already
// reads as an insert, so a sender must set mCtrlType explicitly for a delete or a search.
enum SldCtrlType : xi32 {
    sldCtrlTypeInsert = 0,
    sldCtrlTypeDelete = 1,
    sldCtrlTypeSearch = 2,
};

// Every offset below counts these types as four bytes. Boolean and BkIPvMode are not defined in
// this header, so a change of their width would otherwise shift the wire layout unnoticed.
static_assert(sizeof(SldMsgType) == 4 && sizeof(SldPrcType) == 4 && sizeof(SldIMSEntityType) == 4 &&
              sizeof(SldTpProt) == 4 && sizeof(SldCtrlType) == 4 && sizeof(BkIPvMode) == 4 &&
              sizeof(Boolean) == 4);
// One-byte ids keep SldPrcAddr at two bytes and put mBlkName of SldPrcInfo at offset 9.
static_assert(sizeof(xVClustID) == 1 && sizeof(xInstID) == 1 && sizeof(xHostID) == 1);

// --- Header ---------------------------------------------------------------------

struct SldMsgVersion {
    xc8  mMark[SLD_MSG_MARK_LEN];
    xui8 mVerNum;
    xui8 mPatch;
};
static_assert(sizeof(SldMsgVersion) == 8);
static_assert(offsetof(SldMsgVersion, mVerNum) == 6 && offsetof(SldMsgVersion, mPatch) == 7);

// Two single bytes with no alignment need, so the pair fits at header offsets 20 and 22 and at
// offset 8 of SldTblKeyInfoRes without hidden gaps.
struct SldPrcAddr {
    xVClustID mVC;
    xInstID   mInst;
};
static_assert(sizeof(SldPrcAddr) == 2 && offsetof(SldPrcAddr, mInst) == 1);

// The fields add up to 8 + 4 + 4 + 4 + 2 + 2 = 24 with no padding. For the SIP bodies mLen is the
// fixed part plus the text: a received message of 500 bytes has mLen 256 + 500 = 756 and a frame
// of 780 bytes.
struct SldMsgHeader {
    SldMsgVersion mMsgVer;
    SldMsgType    mMsgType;
    xui32         mLen;      // body bytes, header not included
    xui32         mUserIdx;
    SldPrcAddr    mSrc;
    SldPrcAddr    mDest;
};
static_assert(sizeof(SldMsgHeader) == SLD_MSG_HEAD_LEN);
// mLen must stay at offset 12, because sldMsgHeadBodyLen takes the body length from bytes 12 to 15
// of the raw header.
static_assert(offsetof(SldMsgHeader, mMsgType) == 8 && offsetof(SldMsgHeader, mLen) == 12 &&
              offsetof(SldMsgHeader, mUserIdx) == 16 && offsetof(SldMsgHeader, mSrc) == 20 &&
              offsetof(SldMsgHeader, mDest) == 22);

// --- Shared records -----------------------------------------------------------------

struct SldTpAddr {
    // In host byte order like the other fields, so it needs htons before it goes into a socket
    // address.
    xui16 mPort;
    xc8   mIPAddr[SLD_IP_ADDR_LEN];
};
// 2 + 46 gives 48, a multiple of four, so a four-byte field can follow an address without padding.
static_assert(sizeof(SldTpAddr) == 48 && offsetof(SldTpAddr, mIPAddr) == 2);

// Seconds and microseconds.
struct SldTimeVal {
    // Fixed at 64 bits rather than a timeval, whose member widths depend on the platform; the
    // record stays 16 bytes either way.
    xi64 mSec;
    xi64 mUSec;
};
static_assert(sizeof(SldTimeVal) == 16 && offsetof(SldTimeVal, mUSec) == 8);

// --- Bodies -----------------------------------------------------------------------------

struct SldPrcInfo {
    SldPrcType       mPrcType;
    SldIMSEntityType mIMSEntType;
    xHostID          mHostID;
    xc8              mBlkName[SLD_BLK_NAME_LEN];
    // The name ends at offset 73, and these three bytes round the record up to 76. Naming them
    // lets a sender clear them by assignment instead of sending whatever the compiler's own
    // padding held.
    xui8             mPad[3];
};
static_assert(sizeof(SldPrcInfo) == SLD_PRC_INFO_LEN);
static_assert(offsetof(SldPrcInfo, mIMSEntType) == 4 && offsetof(SldPrcInfo, mHostID) == 8 &&
              offsetof(SldPrcInfo, mBlkName) == 9 && offsetof(SldPrcInfo, mPad) == 73);
using SldPrcInfoRes = SldPrcInfo;

struct SldSetDomain {
    SldIMSEntityType mIMSEntType;
    xc8              mDomain[SLD_DOMAIN_LEN];
};
static_assert(sizeof(SldSetDomain) == 52 && offsetof(SldSetDomain, mDomain) == 4);
using SldSetDomainRes = SldSetDomain;

// Six four-byte fields take 24 bytes, then the two addresses follow at 24 and 72, ending at 120.
struct SldCtrlLocExtTp {
    Boolean          mIsUE;
    Boolean          mIsSigComp;
    Boolean          mIsAcceptAll;
    SldIMSEntityType mIMSEntType;
    SldTpProt        mProt;
    BkIPvMode        mIPver;
    SldTpAddr        mClose;
    SldTpAddr        mListen;
};
static_assert(sizeof(SldCtrlLocExtTp) == 120);
static_assert(offsetof(SldCtrlLocExtTp, mIsSigComp) == 4 && offsetof(SldCtrlLocExtTp, mIsAcceptAll) == 8 &&
              offsetof(SldCtrlLocExtTp, mIMSEntType) == 12 && offsetof(SldCtrlLocExtTp, mProt) == 16 &&
              offsetof(SldCtrlLocExtTp, mIPver) == 20 && offsetof(SldCtrlLocExtTp, mClose) == 24 &&
              offsetof(SldCtrlLocExtTp, mListen) == 72);

// The result comes before a full copy of the request's record, so each request field sits four
// bytes later here: mListen moves from 72 to 76. A request body cannot be reinterpreted as its
// answer.
struct SldCtrlLocExtTpRes {
    Boolean         mResult;
    SldCtrlLocExtTp mInfo;
};
static_assert(sizeof(SldCtrlLocExtTpRes) == 124 && offsetof(SldCtrlLocExtTpRes, mInfo) == 4);

struct SldTblKeyInfo {
    Boolean mIsWCard;
    xc8     mKey[SLD_KEY_LEN];
    xc8     mVDN[SLD_VDN_LEN];
};
static_assert(sizeof(SldTblKeyInfo) == 260 && offsetof(SldTblKeyInfo, mKey) == 4 &&
              offsetof(SldTblKeyInfo, mVDN) == 132);

// The body length varies with mKeyNum: 12 + 260 * mKeyNum. Three keys give mLen 792 and a frame of
// 816 bytes. mKeyNum must not exceed SLD_MAX_TBL_KEY_NUM, and a reader may use only the entries
// that lie inside mLen; what follows them in the buffer was not received.
struct SldCtrlTbl {
    SldCtrlType   mCtrlType;
    SldPrcAddr    mSIPFS;
    // mSIPFS ends at offset 6 and mKeyNum needs a multiple of four, so these two bytes fill the
    // gap.
    xui8          mPad[2];
    xui32         mKeyNum;
    SldTblKeyInfo mKeyInfo[SLD_MAX_TBL_KEY_NUM];  // only the first mKeyNum travel
};
static_assert(sizeof(SldCtrlTbl) == 2612);
static_assert(offsetof(SldCtrlTbl, mSIPFS) == 4 && offsetof(SldCtrlTbl, mPad) == 6 &&
              offsetof(SldCtrlTbl, mKeyNum) == 8 && offsetof(SldCtrlTbl, mKeyInfo) == 12);

// Not SldTblKeyInfo with a result in front: the two-byte address moves mKey to offset 10 and mVDN
// to 138. An answer entry must therefore be filled field by field from the request's entry.
struct SldTblKeyInfoRes {
    Boolean    mResult;
    Boolean    mIsWCard;
    SldPrcAddr mAlreadySIPFS;
    xc8        mKey[SLD_KEY_LEN];
    xc8        mVDN[SLD_VDN_LEN];
    // Rounds 266 up to 268, so that the Booleans of the next array entry are aligned again.
    xui8       mPad[2];
};
static_assert(sizeof(SldTblKeyInfoRes) == 268);
static_assert(offsetof(SldTblKeyInfoRes, mIsWCard) == 4 && offsetof(SldTblKeyInfoRes, mAlreadySIPFS) == 8 &&
              offsetof(SldTblKeyInfoRes, mKey) == 10 && offsetof(SldTblKeyInfoRes, mVDN) == 138 &&
              offsetof(SldTblKeyInfoRes, mPad) == 266);

// The first 12 bytes match SldCtrlTbl field for field; only the entries after them differ, 268
// bytes each instead of 260.
struct SldCtrlTblRes {
    SldCtrlType      mCtrlType;
    SldPrcAddr       mSIPFS;
    xui8             mPad[2];
    xui32            mKeyNum;
    SldTblKeyInfoRes mKeyInfoRes[SLD_MAX_TBL_KEY_NUM];
};
static_assert(sizeof(SldCtrlTblRes) == 2692);
static_assert(offsetof(SldCtrlTblRes, mSIPFS) == 4 && offsetof(SldCtrlTblRes, mKeyNum) == 8 &&
              offsetof(SldCtrlTblRes, mKeyInfoRes) == 12);

// The body is 16 + 46 * mNum bytes, so three addresses give mLen 154. That need not be a multiple
// of four, and neither the frame length nor the position of the next frame in a stream may be
// assumed aligned. mNum may be at most SLD_MAX_ALLOW_IP_NUM.
struct SldCtrlAllowIP {
    SldIMSEntityType mIMSEntType;
    Boolean          mIsSet;
    xui32            mNum;
    BkIPvMode        mIPver;
    xc8              mIPAddr[SLD_MAX_ALLOW_IP_NUM][SLD_IP_ADDR_LEN];  // only the first mNum travel
};
static_assert(sizeof(SldCtrlAllowIP) == 1488);
static_assert(offsetof(SldCtrlAllowIP, mIsSet) == 4 && offsetof(SldCtrlAllowIP, mNum) == 8 &&
              offsetof(SldCtrlAllowIP, mIPver) == 12 && offsetof(SldCtrlAllowIP, mIPAddr) == 16);

struct SldCtrlAllowIPRes {
    SldIMSEntityType mIMSEntType;
    Boolean          mIsSet;
    xui32            mNum;
    // This array stands at full size between mNum and mIPver, pushing mIPver from 12 in the
    // request to 140 and the addresses from 16 to 144, however small mNum is.
    Boolean          mResult[SLD_MAX_ALLOW_IP_NUM];
    BkIPvMode        mIPver;
    xc8              mIPAddr[SLD_MAX_ALLOW_IP_NUM][SLD_IP_ADDR_LEN];
};
static_assert(sizeof(SldCtrlAllowIPRes) == 1616);
static_assert(offsetof(SldCtrlAllowIPRes, mIsSet) == 4 && offsetof(SldCtrlAllowIPRes, mNum) == 8 &&
              offsetof(SldCtrlAllowIPRes, mResult) == 12 && offsetof(SldCtrlAllowIPRes, mIPver) == 140 &&
              offsetof(SldCtrlAllowIPRes, mIPAddr) == 144);

// Five four-byte fields take 20 bytes, so the addresses lie at 20 and 68. SldExtTCPStatus carries
// two more Booleans, which puts its addresses at 28 and 76; the two records are not
// interchangeable.
struct SldCtrlExtTCPTp {
    Boolean          mIsConnect;
    Boolean          mIsUE;
    Boolean          mIsSigComp;
    SldIMSEntityType mIMSEntType;
    BkIPvMode        mIPver;
    SldTpAddr        mSrc;
    SldTpAddr        mDest;
};
static_assert(sizeof(SldCtrlExtTCPTp) == 116);
static_assert(offsetof(SldCtrlExtTCPTp, mIsUE) == 4 && offsetof(SldCtrlExtTCPTp, mIsSigComp) == 8 &&
              offsetof(SldCtrlExtTCPTp, mIMSEntType) == 12 && offsetof(SldCtrlExtTCPTp, mIPver) == 16 &&
              offsetof(SldCtrlExtTCPTp, mSrc) == 20 && offsetof(SldCtrlExtTCPTp, mDest) == 68);

struct SldCtrlExtTCPTpRes {
    Boolean         mResult;
    SldCtrlExtTCPTp mInfo;
};
static_assert(sizeof(SldCtrlExtTCPTpRes) == 120 && offsetof(SldCtrlExtTCPTpRes, mInfo) == 4);

struct SldCtrlThreshold {
    xui32 mREGLimit;
    xui32 mInitREQLimit;
    xui32 mDuration;
    xui32 mCongOnset;
    xui32 mCongAbatement;
};
static_assert(sizeof(SldCtrlThreshold) == 20);
static_assert(offsetof(SldCtrlThreshold, mInitREQLimit) == 4 && offsetof(SldCtrlThreshold, mDuration) == 8 &&
              offsetof(SldCtrlThreshold, mCongOnset) == 12 && offsetof(SldCtrlThreshold, mCongAbatement) == 16);

struct SldCtrlThresholdRes {
    Boolean          mResult;
    SldCtrlThreshold mInfo;
};
static_assert(sizeof(SldCtrlThresholdRes) == 24 && offsetof(SldCtrlThresholdRes, mInfo) == 4);

// No fields: the message is the header alone.
struct SldGetExtTpStats {};
// An empty struct still has sizeof 1 in C++, so the body length of this message must be set to 0
// and not taken from sizeof. A field added here would make the message more than a bare header,
// which the assertion catches.
static_assert(std::is_empty_v<SldGetExtTpStats>);

struct SldExtTpStats {
    // Unsigned characters, unlike the other texts of this header, so passing it to a function that
    // takes xc8 text needs a cast.
    xuc8  mMethod[SLD_METHOD_LEN];
    xui32 mDiscardCnt;
};
static_assert(sizeof(SldExtTpStats) == 20 && offsetof(SldExtTpStats, mDiscardCnt) == 16);

// The statistics array has room for 16 entries whatever mStatsNum says, so an element is 108 + 16
// * 20 = 428 bytes long. In SldGetExtTpStatsRes the element with index 2 thus starts at 8 + 2 *
// 428 = 864.
struct SldExtTpStatsInfo {
    SldTpProt     mProt;
    BkIPvMode     mIPver;
    SldTpAddr     mSrc;
    SldTpAddr     mDest;
    xui32         mStatsNum;
    SldExtTpStats mStats[SLD_MAX_EXT_TP_STATS_NUM];
};
static_assert(sizeof(SldExtTpStatsInfo) == 428);
static_assert(offsetof(SldExtTpStatsInfo, mIPver) == 4 && offsetof(SldExtTpStatsInfo, mSrc) == 8 &&
              offsetof(SldExtTpStatsInfo, mDest) == 56 && offsetof(SldExtTpStatsInfo, mStatsNum) == 104 &&
              offsetof(SldExtTpStatsInfo, mStats) == 108);

struct SldGetExtTpStatsRes {
    Boolean           mIsLast;
    xui32             mExtTpNum;
    SldExtTpStatsInfo mExtTp[SLD_MAX_EXT_TP_NUM];
};
static_assert(sizeof(SldGetExtTpStatsRes) == 4288);
static_assert(offsetof(SldGetExtTpStatsRes, mExtTpNum) == 4 && offsetof(SldGetExtTpStatsRes, mExtTp) == 8);

struct SldExtTCPStatus {
    Boolean          mIsClient;
    Boolean          mIsConnect;
    Boolean          mIsUE;
    Boolean          mIsSigComp;
    Boolean          mIsDeleted;
    SldIMSEntityType mIMSEntType;
    BkIPvMode        mIPver;
    SldTpAddr        mSrc;
    SldTpAddr        mDest;
};
static_assert(sizeof(SldExtTCPStatus) == 124);
static_assert(offsetof(SldExtTCPStatus, mIsConnect) == 4 && offsetof(SldExtTCPStatus, mIsUE) == 8 &&
              offsetof(SldExtTCPStatus, mIsSigComp) == 12 && offsetof(SldExtTCPStatus, mIsDeleted) == 16 &&
              offsetof(SldExtTCPStatus, mIMSEntType) == 20 && offsetof(SldExtTCPStatus, mIPver) == 24 &&
              offsetof(SldExtTCPStatus, mSrc) == 28 && offsetof(SldExtTCPStatus, mDest) == 76);

struct SldCongStatus {
    Boolean    mIsCongestion;
    Boolean    mIsREGISTER;
    // Two four-byte Booleans fill the first eight bytes, so the 64-bit seconds are aligned at
    // offset 8 without padding.
    SldTimeVal mTime;
};
static_assert(sizeof(SldCongStatus) == 24);
static_assert(offsetof(SldCongStatus, mIsREGISTER) == 4 && offsetof(SldCongStatus, mTime) == 8);

struct SldInSIPMsg {
    SldTpProt        mProt;
    BkIPvMode        mIPver;
    SldTpAddr        mSrc;
    SldTpAddr        mDest;
    SldIMSEntityType mIMSEntType;
    Boolean          mIsOrig;
    Boolean          mIsExistXDI;
    Boolean          mIsSigComp;
    Boolean          mIsWCardMatch;
    xc8              mVDN[SLD_VDN_LEN];
    // Counts the text alone, while mLen also covers the 256 bytes before it. With mLen 856 the
    // text can be at most 600 bytes; a value of 700 would reach past the body, and sldChkInSIPMsg
    // rejects it.
    xui32            mSIPMsgLen;
    xc8              mSIPMsg[SLD_MAX_SIP_MSG_LEN];  // no terminator
};
static_assert(sizeof(SldInSIPMsg) == 131328);
static_assert(offsetof(SldInSIPMsg, mIPver) == 4 && offsetof(SldInSIPMsg, mSrc) == 8 &&
              offsetof(SldInSIPMsg, mDest) == 56 && offsetof(SldInSIPMsg, mIMSEntType) == 104 &&
              offsetof(SldInSIPMsg, mIsOrig) == 108 && offsetof(SldInSIPMsg, mIsExistXDI) == 112 &&
              offsetof(SldInSIPMsg, mIsSigComp) == 116 && offsetof(SldInSIPMsg, mIsWCardMatch) == 120 &&
              offsetof(SldInSIPMsg, mVDN) == 124 && offsetof(SldInSIPMsg, mSIPMsgLen) == 252 &&
              offsetof(SldInSIPMsg, mSIPMsg) == SLD_IN_SIP_HEAD_LEN);

// The fixed part is shorter than that of SldInSIPMsg, 116 bytes against 256, so the text begins
// elsewhere and each direction has its own check. A text of 600 bytes gives mLen 716 and a frame
// of 740 bytes.
struct SldOutSIPMsg {
    SldTpProt mProt;
    BkIPvMode mIPver;
    SldTpAddr mSrc;
    SldTpAddr mDest;
    Boolean   mIsSigComp;
    xui8      mDSCP;
    // mDSCP takes one byte at 108; these three bring mSIPMsgLen to the aligned offset 112.
    xui8      mPad[3];
    xui32     mSIPMsgLen;
    xc8       mSIPMsg[SLD_MAX_SIP_MSG_LEN];  // only mSIPMsgLen bytes travel
};
static_assert(sizeof(SldOutSIPMsg) == 131188);
static_assert(offsetof(SldOutSIPMsg, mIPver) == 4 && offsetof(SldOutSIPMsg, mSrc) == 8 &&
              offsetof(SldOutSIPMsg, mDest) == 56 && offsetof(SldOutSIPMsg, mIsSigComp) == 104 &&
              offsetof(SldOutSIPMsg, mDSCP) == 108 && offsetof(SldOutSIPMsg, mPad) == 109 &&
              offsetof(SldOutSIPMsg, mSIPMsgLen) == 112 && offsetof(SldOutSIPMsg, mSIPMsg) == SLD_OUT_SIP_HEAD_LEN);

// SldDereg is an alias of this record, hence the same C++ type: overloads cannot tell the two
// apart, only mMsgType can.
struct SldReg {
    xc8 mSubs[SLD_SUBS_LEN];
};
static_assert(sizeof(SldReg) == 128);
using SldDereg = SldReg;

struct SldSetLdParams {
    xui32 mTcpMinKeepTime;
};
static_assert(sizeof(SldSetLdParams) == 4);
using SldSetLdParamsRes = SldSetLdParams;

// --- The message -----------------------------------------------------------------------

struct SldMsg {
    SldMsgHeader mHead;
    union {
        SldPrcInfo          mPrcInfo;
        SldPrcInfoRes       mPrcInfoRes;
        SldSetDomain        mSetDomain;
        SldSetDomainRes     mSetDomainRes;
        SldCtrlAllowIP      mCtrlAllowIP;
        SldCtrlAllowIPRes   mCtrlAllowIPRes;
        SldCtrlLocExtTp     mLocalExtTp;
        SldCtrlLocExtTpRes  mLocalExtTpRes;
        SldCtrlTbl          mCtrlTbl;
        SldCtrlTblRes       mCtrlTblRes;
        SldCtrlExtTCPTp     mCtrlExtTCPTp;
        SldCtrlExtTCPTpRes  mCtrlExtTCPTpRes;
        SldCtrlThreshold    mCtrlThreshold;
        SldCtrlThresholdRes mCtrlThresholdRes;
        SldGetExtTpStats    mGetExtTpStats;
        SldGetExtTpStatsRes mGetExtTpStatsRes;
        SldExtTCPStatus     mExtTCPStatus;
        SldCongStatus       mCongStatus;
        SldInSIPMsg         mInMsg;
        SldOutSIPMsg        mOutMsg;
        SldReg              mReg;
        SldDereg            mDereg;
        SldSetLdParams      mSetLdParams;
        SldSetLdParamsRes   mSetLdParamsRes;
    };
};
// Some members hold 64-bit fields, so the union may need eight-byte alignment. The header's 24
// bytes are a multiple of eight, which leaves no gap and keeps the body directly behind the header
// as in the frame.
static_assert(offsetof(SldMsg, mPrcInfo) == SLD_MSG_HEAD_LEN && offsetof(SldMsg, mInMsg) == SLD_MSG_HEAD_LEN);
// SldInSIPMsg is the largest member, and its 131328 bytes are a multiple of eight, so no tail
// padding is added. A larger record added to the union would break this equation.
static_assert(sizeof(SldMsg) == SLD_MSG_HEAD_LEN + sizeof(SldInSIPMsg));
// Trivial copying lets frame bytes be moved in and out with memcpy, and standard layout makes the
// offsetof checks well defined. A member with a constructor, a virtual function or a std::string
// would break one or both.
static_assert(std::is_trivially_copyable_v<SldMsg> && std::is_standard_layout_v<SldMsg>);

// --- Frames ------------------------------------------------------------------------------

// Body length of a frame from its 24 header bytes (bytes 12 to 15); the
// framing callback of every stream entity that carries these messages.
xui32 sldMsgHeadBodyLen(xc8* head);

// Whether a received frame of frameLen bytes holds the whole body its
// header announces; longer frames are accepted and the excess ignored.
Boolean sldMsgChkLen(const SldMsg* msg, xui32 frameLen);

// Whether a type-19 frame can be read: its fixed fields and the text of
// mSIPMsgLen bytes lie inside mLen, and mSIPMsgLen is at most 131072. The
// frame must hold 24 + mLen bytes (sldMsgChkLen). Owners call this before
// touching the text.
Boolean sldChkInSIPMsg(const SldMsg* msg);
// The same for a type-20 frame.
Boolean sldChkOutSIPMsg(const SldMsg* msg);

// Enumerator names for log lines; "UNKNOWN" outside the enumeration.
const xc8* STR_SldMsgType(xi32 type);
// Takes a plain integer, as STR_SldMsgType does, so a raw field from a received body can be logged
// before its range is checked; 0 or 4 gives "UNKNOWN".
const xc8* STR_SldTpProt(xi32 prot);
