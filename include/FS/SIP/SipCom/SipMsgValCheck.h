// The validation layer of a SIP entity: the start-line and top-Via check of
// every decoded message and the request checks.
#pragma once

#include "FS/SIP/SipCom/SipTpType.h"

constexpr xui32 SIP_MSG_VAL_CHECK_MAX_METHOD   = 32;
constexpr xui32 SIP_MSG_VAL_CHECK_METHOD_LEN   = 32;
constexpr xui32 SIP_MSG_VAL_CHECK_MAX_REQUIRE  = 16;
constexpr xui32 SIP_MSG_VAL_CHECK_MAX_CONTTYPE = 10;
constexpr xui32 SIP_MSG_VAL_CHECK_MAX_CONTLANG = 10;
constexpr xui32 SIP_MSG_VAL_CHECK_CONTLANG_LEN = 32;

class SipMsgValEntity {
public:
    SipEntity*       mEntity;
    Boolean          mIsValid;
    xc8              mEncBuffer[18432];
    xui32            mEncMsgLen;
    Boolean          mProxyRequireChecking;
    Boolean          mRequireChecking;
    Boolean          mBodyChecking;
    Boolean          mMaxForwardsChecking;
    Boolean          mContentLengthChecking;
    Boolean          mURISchemeChecking;
    Boolean          mMethodChecking;
    xui32            mMethodCount;
    xc8              mMethod[SIP_MSG_VAL_CHECK_MAX_METHOD][SIP_MSG_VAL_CHECK_METHOD_LEN];
    xui32            mRequireCount;
    xc8              mRequire[SIP_MSG_VAL_CHECK_MAX_REQUIRE][64];
    xui32            mPRequireCount;
    xc8              mProxyRequire[SIP_MSG_VAL_CHECK_MAX_REQUIRE][64];
    xui32            mContentTypeCount;
    SipContTypeValue mContentType[SIP_MSG_VAL_CHECK_MAX_CONTTYPE];
    xui32            mContentLangCount;
    xc8              mContentLang[SIP_MSG_VAL_CHECK_MAX_CONTLANG][SIP_MSG_VAL_CHECK_CONTLANG_LEN];
    xui32            mContentEncodingCount;
    xc8              mContentEncoding[10][32];

    explicit SipMsgValEntity(SipEntity* pEntity);
    ~SipMsgValEntity();
    SipMsgValEntity(const SipMsgValEntity&) = delete;
    SipMsgValEntity& operator=(const SipMsgValEntity&) = delete;

    // sipRtn_OK when the message may go on (or was answered: *sendResp set);
    // sipRtn_DecodeErr when it is to be dropped.
    SipRtn mMsgViaCheck(SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncMsg, xui32 encMsgLen,
                        Boolean* sendResp);
    // sipRtn_OK with *sendResp uFalse when the request passed every check
    // that is on.
    SipRtn mMsgValCheck(SipMsgId msgId, SipTpInfo tpInfo, Boolean* sendResp, xc8* pEncMsg,
                        xui32 encMsgLen);
    SipRtn mMsgCheck(SipMsgId msgId);
};
