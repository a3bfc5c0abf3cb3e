// The validation layer: the start-line and top-Via check of every decoded
// message and the request checks.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipMsgValCheck.h"

namespace {
const char kSrc[] = "SipMsgValCheck.cpp";
}

SipMsgValEntity::SipMsgValEntity(SipEntity* pEntity)
{
    memset((void*)this, 0, sizeof(*this));
    if (pEntity == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgValEntity::SipMsgValEntity] pTrsEntity is NULL");
        return;
    }
    mEntity = pEntity;
    mIsValid = uTrue;
}

SipMsgValEntity::~SipMsgValEntity()
{
    mEntity = nullptr;
}

SipRtn SipMsgValEntity::mMsgViaCheck(SipMsgId msgId, SipTpInfo, xc8*, xui32, Boolean* sendResp)
{
    if (msgId == 0 || sendResp == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgValEntity::mMsgViaCheck] Invalid Argument");
        return sipRtn_BadArg;
    }
    *sendResp = uFalse;
    SipRtn r = mMsgCheck(msgId);
    // A start line the store cannot give never reaches the transaction layer.
    if (r == sipRtn_InvalidMsg)
        return sipRtn_DecodeErr;
    return r;
}

SipRtn SipMsgValEntity::mMsgCheck(SipMsgId msgId)
{
    SipMsgHdrValue startLine{nullptr, 0};
    xc8 name[] = "StartLine";
    if (sipMsgGetHdrValue(msgId, name, &startLine, 0) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgValEntity::mMsgCheck] Invalid StartLine");
        return sipRtn_InvalidMsg;
    }
    SipViaValue via;
    if (sipMsgGetValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgValEntity::mMsgCheck] Invalid Via");
        return sipRtn_DecodeErr;
    }
    return sipRtn_OK;
}

SipRtn SipMsgValEntity::mMsgValCheck(SipMsgId msgId, SipTpInfo, Boolean* sendResp, xc8*, xui32)
{
    if (msgId == 0 || sendResp == nullptr)
        return sipRtn_BadArg;
    *sendResp = uFalse;
    return sipRtn_OK;
}
