// What the stack's tests still need of the message API beyond the real
// store: the message type, read from the real store's raw values.
#include "SipMsgStandIn.h"

#include "FS/SIP/SipCom/SipMsg.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Keeps the table while failHoldNum has it detached from the factory. Null means nothing is
// detached, which is what the off branch tests.
SipMsgUId* gSavedTable = nullptr;

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The position is the SipMethod value, because methodOf casts the index, so the order here must
// follow the enum.
const char* const kMethods[] = {nullptr,     "REGISTER", "INVITE", "ACK",     "BYE",
                                "CANCEL",    "OPTIONS",  "SUBSCRIBE", "NOTIFY", "PRACK",
                                "REFER",     "MESSAGE",  "INFO",   "UPDATE",  "PUBLISH",
                                "PING"};

SipMethod methodOf(const std::string& m)
{
    // Starts at 1 because slot 0 is null, and comparing a std::string with a null pointer is
    // undefined.
    for (int i = 1; i <= 15; i++)
        if (m == kMethods[i])
            return (SipMethod)i;
    return sipMethod_EXTENSION;
}

// The raw text of value idx of a header, as a string.
bool raw(SipMsgId id, const char* name, xui32 idx, std::string* out, SipRtn* r)
{
    SipMsgHdrValue v{};
    *r = sipMsgGetHdrValue(id, const_cast<char*>(name), &v, idx);
    if (*r != sipRtn_OK)
        return false;
    // Copies by length, so the text needs no terminator in the store.
    out->assign(v.mValue, v.mLength);
    return true;
}

} // namespace

namespace sipstub {
void failHoldNum(bool on)
{
    SipMsgFactory* f = SipMsgFactory::sGetInstance();
    // The null test makes a repeated "on" harmless. Without it the second call would overwrite the
    // saved pointer with null and lose the table.
    if (on && f->mMsgUId != nullptr) {
        gSavedTable = f->mMsgUId;
        f->mMsgUId = nullptr;
    } else if (!on && gSavedTable != nullptr) {
        f->mMsgUId = gSavedTable;
        gSavedTable = nullptr;
    }
}

void reset()
{
    // The table has to be back first, since the loop below reads its bounds through mMsgUId.
    failHoldNum(false);
    SipMsgFactory* f = SipMsgFactory::sGetInstance();
    for (xi32 id = f->mMsgUId->mMinBucketIndex; id <= f->mMsgUId->mMaxBucketIndex; id++)
        if (f->mMsgUId->mIsUsed(id))
            sipMsgDelete((SipMsgId)id);
}
} // namespace sipstub

SipRtn sipMsgGetMsgType(SipMsgId id, SipMsgType* pType)
{
    if (pType == nullptr)
        return sipRtn_InvalParam;
    std::string sl;
    SipRtn      r;
    if (!raw(id, "StartLine", 0, &sl, &r))
        return r;
    *pType = sl.rfind("SIP/2.0 ", 0) == 0 ? sipMsgType_Response : sipMsgType_Request;
    return sipRtn_OK;
}

SipRtn sipMsgGetType(SipMsgId id, SipMethod* pMethod, SipRspCls* pRspCls, xui16* pRspCode)
{
    std::string sl;
    SipRtn      r;
    if (!raw(id, "StartLine", 0, &sl, &r))
        return r;
    SipMethod method;
    SipRspCls cls = sipRspCls_none;
    xui16     code = 0;
    if (sl.rfind("SIP/2.0 ", 0) == 0) {
        // The prefix is 8 characters long and atoi stops at the first non-digit, so "SIP/2.0 180
        // Ringing" gives 180.
        code = (xui16)atoi(sl.c_str() + 8);
        // The result is ignored on purpose of the default: a code outside 100 to 699 leaves cls at
        // sipRspCls_none.
        sipMsgUtilRspCode2RspCls(code, &cls);
        // A status line names no method, so it comes from CSeq: "1 INVITE" gives INVITE.
        std::string cseq;
        if (!raw(id, "CSeq", 0, &cseq, &r))
            return sipRtn_InternalErr;
        size_t sp = cseq.find(' ');
        if (sp == std::string::npos)
            return sipRtn_InternalErr;
        method = methodOf(trim(cseq.substr(sp + 1)));
    } else {
        // Without a space, find gives npos and substr takes the whole line.
        method = methodOf(sl.substr(0, sl.find(' ')));
    }
    if (pMethod)
        *pMethod = method;
    if (pRspCls)
        *pRspCls = cls;
    if (pRspCode)
        *pRspCode = code;
    return sipRtn_OK;
}

SipRtn sipMsgUtilRspCode2RspCls(xui16 rspCode, SipRspCls* rspCls)
{
    if (rspCls == nullptr)
        return sipRtn_InvalParam;
    // Within this range the division yields 1 to 6, for example 486 / 100 = 4, which must match
    // the enum values.
    if (rspCode < 100 || rspCode > 699)
        return sipRtn_BadArg;
    *rspCls = (SipRspCls)(rspCode / 100);
    return sipRtn_OK;
}
