// The validation layer of a SIP entity: the start-line and top-Via check of
// every decoded message and the request checks.
#pragma once

#include "FS/SIP/SipCom/SipTpType.h"

// Seconds of the Retry-After of a refusal that lasts (no room for the
// request), until the application hands the node's setting over
// (sipSetRetryAfter).
constexpr xui32 SIP_RETRY_AFTER_DEFAULT = 120;
constexpr xui32 SIP_MSG_VAL_CHECK_MAX_METHOD   = 32;
constexpr xui32 SIP_MSG_VAL_CHECK_METHOD_LEN   = 32;
constexpr xui32 SIP_MSG_VAL_CHECK_MAX_REQUIRE  = 16;
constexpr xui32 SIP_MSG_VAL_CHECK_MAX_CONTTYPE = 10;
constexpr xui32 SIP_MSG_VAL_CHECK_MAX_CONTLANG = 10;
constexpr xui32 SIP_MSG_VAL_CHECK_CONTLANG_LEN = 32;
constexpr xui32 SIP_MSG_VAL_CHECK_REQUIRE_LEN  = 16;
constexpr xui32 SIP_MSG_VAL_CHECK_MAX_CONTENC  = 10;
constexpr xui32 SIP_MSG_VAL_CHECK_CONTENC_LEN  = 10;
constexpr xui32 SIP_MSG_VAL_CHECK_STR_BODY_LEN = 10;
// Longest "type/subtype" an Accept value of an answer carries.
constexpr xui32 SIP_MSG_VAL_CHECK_ACCEPT_LEN   = 31;
constexpr xui32 SIP_MSG_MAX_REASON_LEN         = 64;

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
    xc8              mContentEncoding[SIP_MSG_VAL_CHECK_MAX_CONTENC][32];
    // Requests answered 500 or 513 for passing a bound of what a transaction
    // keeps (Via or Record-Route values, their texts); decoding failures are
    // counted apart.
    xui32            mBoundRefused;
    // Requests answered 503 because the transaction table had no room.
    xui32            mNoTrsRefused;
    // Retry-After seconds of the 503s for want of room; 0 leaves it out.
    xui32            mRetryAfter;

    explicit SipMsgValEntity(SipEntity* pEntity);
    ~SipMsgValEntity();
    SipMsgValEntity(const SipMsgValEntity&) = delete;
    SipMsgValEntity& operator=(const SipMsgValEntity&) = delete;

    // sipRtn_OK when the message may go on (or was answered: *sendResp set);
    // sipRtn_DecodeErr when it is to be dropped.
    SipRtn mMsgViaCheck(SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncMsg, xui32 encMsgLen,
                        Boolean* sendResp);
    // A decoded message whose start line the store cannot give: a request
    // other than ACK is answered with 400 (*sendResp set), anything else
    // gives sipRtn_DecodeErr.
    SipRtn mStartLineAnswer(SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncMsg, xui32 encMsgLen,
                            Boolean* sendResp);
    // The stateless answer with code to a request the stack cannot take as
    // it came (*sendResp set); responses and ACKs are never answered and
    // give sipRtn_DecodeErr.
    // retryAfter, when not 0, goes in a Retry-After header; a null reason
    // is the code's default one.
    SipRtn mUnfitAnswer(SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncMsg, xui32 encMsgLen, xui32 code,
                        Boolean* sendResp, xui32 retryAfter = 0, const xc8* reason = nullptr);
    // The answer to a request a new transaction could not keep, after
    // mSaveMsgInfo gave failed: 513 when its texts do not fit, 500 at a
    // bound (both counted in mBoundRefused), 400 for a value not readable.
    SipRtn mUnkeptAnswer(SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncMsg, xui32 encMsgLen, SipRtn failed,
                         Boolean* sendResp);
    // The 513 to a request whose text the store cannot hold: the answer is
    // built from the lines it needs, taken from the text.
    SipRtn mOversizeAnswer(SipTpInfo tpInfo, xc8* pEncMsg, xui32 encMsgLen, Boolean* sendResp);
    // The 503 with Retry-After to a request the store had no room for (its
    // memory out, or every slot taken), built as the 513 is.
    SipRtn mNoRoomAnswer(SipTpInfo tpInfo, xc8* pEncMsg, xui32 encMsgLen, Boolean* sendResp);
    // Either of the two above: the answer with code built from the lines of
    // the text it needs.
    SipRtn mAnswerFromLines(SipTpInfo tpInfo, xc8* pEncMsg, xui32 encMsgLen, xui32 code, xui32 retryAfter,
                            Boolean* sendResp, bool named = false);
    // The 400 to a request the decoder refused, built as the 513 is, its
    // reason naming what its lines show wrong (a header that takes one
    // value given twice or missing, a From or To that does not parse). A
    // text whose start line and top Via cannot be read is not answered.
    SipRtn mMalformedAnswer(SipTpInfo tpInfo, xc8* pEncMsg, xui32 encMsgLen, Boolean* sendResp);
    // The 503 with Retry-After to a request no transaction could be made
    // for (the table out of room), counted in mNoTrsRefused.
    SipRtn mNoTrsAnswer(SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncMsg, xui32 encMsgLen, Boolean* sendResp);
    // The 400 to a request whose transaction key cannot be built, with a
    // line naming the value its record cannot hold.
    SipRtn mUnkeyedAnswer(SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncMsg, xui32 encMsgLen,
                          Boolean* sendResp);
    // sipRtn_OK with *sendResp uFalse when the request passed every check
    // that is on.
    SipRtn mMsgValCheck(SipMsgId msgId, SipTpInfo tpInfo, Boolean* sendResp, xc8* pEncMsg,
                        xui32 encMsgLen);

    // Each check: sipRtn_OK passed, sipRtn_InvalidMsg failed (the request
    // gets the check's answer), anything else a store read failed.
    SipRtn mMsgCheck(SipMsgId msgId);
    SipRtn mURISchemeCheck(SipMsgId msgId);
    SipRtn mContentLengthCheck(SipMsgId msgId);
    SipRtn mMaxForwardsCheck(SipMsgId msgId);
    // pHdrValue holds SIP_MSG_VAL_CHECK_MAX_REQUIRE values: the first ones
    // found unsupported, pointing into the request.
    SipRtn mRequireCheck(SipMsgId msgId, SipMsgHdrValue* pHdrValue, xui32* pCnt, Boolean isProxy);
    SipRtn mMethodCheck(SipMsgId msgId);
    SipRtn mBodyCheck(SipMsgId msgId, Boolean* isPassContType, Boolean* isPassContLang,
                      Boolean* isPassContEnc);

    // The stateless answer to a request, built in the message store.
    SipRtn mMakeResponse(SipMsgId msgId, xui32 rspCode, SipMsgId* pRspMsg, xc8* pReason);
    // Another answer the stack makes by itself gets a To tag of the stack's
    // own when its To has none.
    SipRtn mTagTo(SipMsgId rsp);
    static Boolean mFindString(const xc8* pMsg, xui32 msgLen, const xc8* string);

private:
    struct Answer;
    SipRtn sAnswer(SipMsgId msgId, SipTpInfo tpInfo, const Answer& a, xc8* pEncMsg,
                   xui32 encMsgLen, Boolean* sendResp);
    void   sTrace(SipTpInfo tpInfo, xc8* pMsg, xui32 msgLen, Boolean isSend);
    // 501 for a request whose method the records cannot hold, 500 (its
    // reason naming the bound) for one with more Via or Record-Route values
    // than a transaction keeps, else 0.
    xui32  sUnfitCode(SipMsgId msgId, SipMsgHdrValue startLine, const xc8** pReason);
};

// --- Switches and lists ----------------------------------------------------------
// A null entity, or one without a validation layer, gives sipRtn_InternalErr.
// A list is one comma-separated text; doCheck uFalse empties it.
SipRtn sipCheckURIScheme(SipEntity* pEntity, Boolean doCheck);
SipRtn sipCheckMaxForwards(SipEntity* pEntity, Boolean doCheck);
SipRtn sipCheckContentLength(SipEntity* pEntity, Boolean doCheck);
SipRtn sipCheckAllowMethod(SipEntity* pEntity, xc8* methodList, Boolean doCheck);
SipRtn sipCheckRequire(SipEntity* pEntity, xc8* requireList, Boolean doCheck);
SipRtn sipCheckProxyRequire(SipEntity* pEntity, xc8* proxyRequireList, Boolean doCheck);
// The three body lists share one switch: it stays on while any has entries.
SipRtn sipCheckContentType(SipEntity* pEntity, SipContTypeValue* pContTypeList, xui32 listCnt,
                           Boolean doCheck);
SipRtn sipCheckContentLanguage(SipEntity* pEntity, xc8* contLangList, Boolean doCheck);
SipRtn sipCheckContentEncoding(SipEntity* pEntity, xc8* contEncList, Boolean doCheck);
// The Retry-After seconds of the stack's 503s for want of room (the
// node's setting; 0: none).
SipRtn sipSetRetryAfter(SipEntity* pEntity, xui32 seconds);
// The reason phrase later answers of statusCode carry when they name none.
SipRtn sipSetDftRspReason(SipEntity* pEntity, xui16 statusCode, xc8* pReason);
// The answer to a request that names a host no record holds (past DNS's
// bound): 414 for the Request-URI, 400 naming the header for From, To or any
// Route or Record-Route value; 0 when each fits. It reads them all, so it
// belongs on the way to a refusal, not on every request.
xui32 sipMsgUnheldCode(SipMsgId msgId, const xc8** pReason);
// A SIP user's own answer rsp (a UAS's) gets a To tag of the stack's own
// when its To has none, as the stack's own answers do; a 100 stays as it is.
SipRtn sipTagAnswerTo(SipEntity* pEntity, SipMsgId rsp);
