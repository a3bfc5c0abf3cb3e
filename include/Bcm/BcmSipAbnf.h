// The header value codec of the call model: records of the IMS header
// values it decodes and the descriptor handed to the codec runtime
// (apGlbInit(BcmSipAbnf)). The value id is the rule number of
// apGlbDecode, apGlbEncode and apGlbTrace.
//
// Every record, list node and string lives in the caller's arena. A value
// with alternatives has a 16-bit choice numbered from 1; an optional member
// is valid only when its bit is set in the record's bit_mask (the first
// optional member 0x80); a list is a chain of nodes in text order, linked
// through next. Strings are NUL-terminated copies; quoted text holds its
// raw bytes (escapes kept) without a NUL.
#pragma once

#include "BASE/Ap/ApGlb.h"

// Value ids.
enum BcmSipAbnf_PDU : xui16 {
    BCM_PVisitNetIDValue_PDU     = 0,
    BCM_PChargingFnAddrValue_PDU = 1,
    BCM_PChargingVectorValue_PDU = 2,
    BCM_SecurityClient_PDU       = 3,
    BCM_SecurityServer_PDU       = 4,
    BCM_SecurityVerify_PDU       = 5,
    BCM_TFeatureCapsValue_PDU    = 6,
    BCM_PUEFlowInfoValue_PDU     = 7,
};
constexpr xui16 BcmSipAbnf_PDU_NUM = 8;

// Longest quoted text, quotes not counted.
constexpr xui32 BCM_QSTR_LEN = 128;

struct BCM_QStr {
    xui16 length;
    xuc8  value[BCM_QSTR_LEN];
};

enum : xui16 {
    BCM_HostVal_mIpv4_chosen        = 1,
    BCM_HostVal_mIpv6literal_chosen = 2,
    BCM_HostVal_mHostNameVal_chosen = 3,
};
struct BCM_HostVal {
    xui16 choice;
    union {
        xc8* mIpv4;
        xc8* mIpv6literal;   // without its brackets
        xc8* mHostNameVal;
    } u;
};

enum : xui16 {
    BCM_Host_mIpv4_chosen        = 1,
    BCM_Host_mIpv6literal_chosen = 2,
    BCM_Host_mHostName_chosen    = 3,
};
struct BCM_Host {
    xui16 choice;
    union {
        xc8* mIpv4;
        xc8* mIpv6literal;
        xc8* mHostName;
    } u;
};

enum : xui16 {
    BCM_GenVal_mHostVal_chosen = 1,
    BCM_GenVal_mQStr_chosen    = 2,
    BCM_GenVal_mToken_chosen   = 3,
};
struct BCM_GenVal {
    xui16 choice;
    union {
        BCM_HostVal mHostVal;
        BCM_QStr    mQStr;
        xc8*        mToken;
    } u;
};

// Values made of one gen-value or one host.
typedef BCM_GenVal BCM_IcidVal;
typedef BCM_GenVal BCM_OrigIoi;
typedef BCM_GenVal BCM_TermIoi;
typedef BCM_GenVal BCM_ChaParm;
typedef BCM_GenVal BCM_EcfPrm;
typedef BCM_GenVal BCM_CcfPrm;
typedef BCM_Host   BCM_IcidGenAddr;

constexpr xuc8 BCM_GenPrm_mPrmValue_present = 0x80;
struct BCM_GenPrm {
    xuc8       bit_mask;
    xc8*       mPrmName;
    BCM_GenVal mPrmValue;
};

struct BCM_GenParmList_ {
    BCM_GenParmList_* next;
    BCM_GenPrm        value;
};

// --- P-Visited-Network-ID (value 0, a list) ----------------------------------

enum : xui16 {
    BCM_VNetworkSpec_mToken_chosen = 1,
    BCM_VNetworkSpec_mQStr_chosen  = 2,
};
constexpr xuc8 BCM_VNetworkSpec_mGenParmList_present = 0x80;
struct BCM_VNetworkSpec {
    xuc8  bit_mask;
    xui16 choice;
    union {
        xc8*     mToken;
        BCM_QStr mQStr;
    } u;
    BCM_GenParmList_* mGenParmList;
};

struct BCM_PVisitNetIDValue_ {
    BCM_PVisitNetIDValue_* next;
    BCM_VNetworkSpec       value;
};
typedef BCM_PVisitNetIDValue_* BCM_PVisitNetIDValue;

// --- P-Charging-Function-Addresses (value 1, a list) -------------------------

enum : xui16 {
    BCM_ChargeAddrPrm_mCcfPrm_chosen = 1,
    BCM_ChargeAddrPrm_mEcfPrm_chosen = 2,
    BCM_ChargeAddrPrm_mGenPrm_chosen = 3,
};
struct BCM_ChargeAddrPrm {
    xui16 choice;
    union {
        BCM_CcfPrm mCcfPrm;
        BCM_EcfPrm mEcfPrm;
        BCM_GenPrm mGenPrm;
    } u;
};

struct BCM_PChargingFnAddrValue_ {
    BCM_PChargingFnAddrValue_* next;
    BCM_ChargeAddrPrm          value;
};
typedef BCM_PChargingFnAddrValue_* BCM_PChargingFnAddrValue;

// --- P-Charging-Vector (value 2, a record) -----------------------------------

enum : xui16 {
    BCM_PChgVecPrm_mIcidGenAddr_chosen = 1,
    BCM_PChgVecPrm_mOrigIoi_chosen     = 2,
    BCM_PChgVecPrm_mTermIoi_chosen     = 3,
    BCM_PChgVecPrm_mChaParm_chosen     = 4,
    BCM_PChgVecPrm_mGenPrm_chosen      = 5,
};
struct BCM_PChgVecPrm {
    xui16 choice;
    union {
        BCM_IcidGenAddr mIcidGenAddr;
        BCM_OrigIoi     mOrigIoi;
        BCM_TermIoi     mTermIoi;
        BCM_ChaParm     mChaParm;
        BCM_GenPrm      mGenPrm;
    } u;
};

struct BCM_PChgVecPrmList_ {
    BCM_PChgVecPrmList_* next;
    BCM_PChgVecPrm       value;
};

constexpr xuc8 BCM_PChargingVectorValue_mPChgVecPrmList_present = 0x80;
struct BCM_PChargingVectorValue {
    xuc8                 bit_mask;
    BCM_IcidVal          mIcidVal;
    BCM_PChgVecPrmList_* mPChgVecPrmList;
};

// --- Security-Client, -Server, -Verify (values 3, 4, 5, lists) --------------

enum BCM_SecMechBasicName : xui32 {
    BCM_SecMechanismName_digest     = 0,
    BCM_SecMechanismName_tls        = 1,
    BCM_SecMechanismName_ipsec_ike  = 2,
    BCM_SecMechanismName_ipsec_man  = 3,
    BCM_SecMechanismName_ipsec_3gpp = 4,
};

enum : xui16 {
    BCM_SecMechanismName_mBasicSecMechName_chosen = 1,
    BCM_SecMechanismName_mOtherSecMechName_chosen = 2,
};
struct BCM_SecMechanismName {
    xui16 choice;
    union {
        BCM_SecMechBasicName mBasicSecMechName;
        xc8*                 mOtherSecMechName;
    } u;
};

// The q-value as text: at most 5 characters and a NUL.
typedef xc8 BCM_SecQValue[6];
typedef BCM_SecQValue BCM_SecPreference;

enum BCM_SecAlgorithm : xui32 {
    BCM_Algorithm_hmac_md5_96   = 0,
    BCM_Algorithm_hmac_sha_1_96 = 1,
};
enum BCM_SecProtocol : xui32 {
    BCM_Protocol_ah  = 0,
    BCM_Protocol_esp = 1,
};
enum BCM_SecMode : xui32 {
    BCM_Mode_trans = 0,
    BCM_Mode_tun   = 1,
};
enum BCM_SecEncryptAlgorithm : xui32 {
    BCM_EncryptAlgorithm_des_deb3_cbc = 0,   // "des-ede3-cbc" on the wire
    BCM_EncryptAlgorithm_aes_cbc      = 1,
    BCM_EncryptAlgorithm_null         = 2,
};

// Items of a parameter group; no other bit is ever set.
constexpr xui16 BCM_SecMechParm_mPreference_present       = 0x80;
constexpr xui16 BCM_SecMechParm_mAlgorithm_present        = 0x40;
constexpr xui16 BCM_SecMechParm_mProtocol_present         = 0x20;
constexpr xui16 BCM_SecMechParm_mMode_present             = 0x10;
constexpr xui16 BCM_SecMechParm_mEncryptAlgorithm_present = 0x08;
constexpr xui16 BCM_SecMechParm_mSpi_c_present            = 0x04;
constexpr xui16 BCM_SecMechParm_mSpi_s_present            = 0x02;
constexpr xui16 BCM_SecMechParm_mPort_c_present           = 0x01;
constexpr xui16 BCM_SecMechParm_mPort_s_present           = 0x8000;
constexpr xui16 BCM_SecMechParm_items                     = 0x80FF;

// One parameter group (the text between two semicolons); a member whose
// bit is clear holds nothing meaningful.
struct BCM_SecMechParm {
    xui16                   bit_mask;
    BCM_SecPreference       mPreference;
    BCM_SecAlgorithm        mAlgorithm;
    BCM_SecProtocol         mProtocol;
    BCM_SecMode             mMode;
    BCM_SecEncryptAlgorithm mEncryptAlgorithm;
    xui32                   mSpi_c;
    xui32                   mSpi_s;
    xui32                   mPort_c;
    xui32                   mPort_s;
};

struct BCM_SecMechParmList_ {
    BCM_SecMechParmList_* next;
    BCM_SecMechParm       value;
};
typedef BCM_SecMechParmList_* BCM_SecMechParmList;

constexpr xuc8 BCM_SecMechanism_mSecMechParmList_present = 0x80;
struct BCM_SecMechanism {
    xuc8                 bit_mask;
    BCM_SecMechanismName mSecMechanismName;
    BCM_SecMechParmList  mSecMechParmList;
};

struct BCM_SecurityClient_ {
    BCM_SecurityClient_* next;
    BCM_SecMechanism     value;
};
typedef BCM_SecurityClient_* BCM_SecurityClient;

struct BCM_SecurityServer_ {
    BCM_SecurityServer_* next;
    BCM_SecMechanism     value;
};
typedef BCM_SecurityServer_* BCM_SecurityServer;

struct BCM_SecurityVerify_ {
    BCM_SecurityVerify_* next;
    BCM_SecMechanism     value;
};
typedef BCM_SecurityVerify_* BCM_SecurityVerify;

// --- Feature-Caps (value 6, a record) -------------------------------------------

typedef BCM_GenVal BCM_loopback;
typedef BCM_GenVal BCM_trf;
typedef BCM_GenVal BCM_visited;
typedef BCM_GenVal BCM_icsi;

enum : xui16 {
    BCM_TFeaCapsPrm_mloopback_chosen = 1,
    BCM_TFeaCapsPrm_mtrf_chosen      = 2,
    BCM_TFeaCapsPrm_mvisited_chosen  = 3,
    BCM_TFeaCapsPrm_micsi_chosen     = 4,
};
struct BCM_TFeaCapsPrm {
    xui16 choice;
    union {
        BCM_loopback mloopback;
        BCM_trf      mtrf;
        BCM_visited  mvisited;
        BCM_icsi     micsi;
    } u;
};

struct BCM_TFeaCapsPrmList_ {
    BCM_TFeaCapsPrmList_* next;
    BCM_TFeaCapsPrm       value;
};

constexpr xuc8 BCM_TFeatureCapsValue_mTFeaCapsPrmList_present = 0x80;
struct BCM_TFeatureCapsValue {
    xuc8                  bit_mask;
    BCM_TFeaCapsPrmList_* mTFeaCapsPrmList;
};

// --- P-UE-Flow-Info (value 7, a list) -----------------------------------------

typedef BCM_GenVal BCM_src;
typedef BCM_GenVal BCM_msrc;
typedef BCM_GenVal BCM_dst;

enum : xui16 {
    BCM_UEValVecPrm_msrc_chosen  = 1,
    BCM_UEValVecPrm_mmsrc_chosen = 2,
    BCM_UEValVecPrm_mdst_chosen  = 3,
};
struct BCM_UEValVecPrm {
    xui16 choice;
    union {
        BCM_src  msrc;
        BCM_msrc mmsrc;
        BCM_dst  mdst;
    } u;
};

struct BCM_UEValList_ {
    BCM_UEValList_* next;
    BCM_UEValVecPrm value;
};

enum BCM_UEValTypePrm : xui32 {
    BCM_msig         = 0,
    BCM_maudio       = 1,
    BCM_mvideo       = 2,
    BCM_mapplication = 3,
};

struct BCM_UEValType {
    BCM_UEValTypePrm mUEValTypePrm;
    BCM_UEValList_*  mUEValList;   // null when the flow has no parameter
};

struct BCM_PUEFlowInfoValue_ {
    BCM_PUEFlowInfoValue_* next;
    BCM_UEValType          value;
};
typedef BCM_PUEFlowInfoValue_* BCM_PUEFlowInfoValue;

// --- The descriptor ------------------------------------------------------------

extern const ApGlbSrc   BcmSipAbnf_BCM_SrcArr[BcmSipAbnf_PDU_NUM];
extern const ApGlbEntry BcmSipAbnf_BCM_Entry;
// What callers hand to apGlbInit.
extern void* const BcmSipAbnf;
