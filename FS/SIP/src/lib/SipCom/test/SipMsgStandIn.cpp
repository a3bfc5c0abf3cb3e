// What the stack's tests still need of the message API beyond the real
// store: message type, the Via record and Content-Length as typed values,
// read from and written to the real store's raw values.
#include "SipMsgStandIn.h"

#include "FS/SIP/SipCom/SipMsg.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

SipMsgUId* gSavedTable = nullptr;

bool ieq(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

const char* const kMethods[] = {nullptr,     "REGISTER", "INVITE", "ACK",     "BYE",
                                "CANCEL",    "OPTIONS",  "SUBSCRIBE", "NOTIFY", "PRACK",
                                "REFER",     "MESSAGE",  "INFO",   "UPDATE",  "PUBLISH",
                                "PING"};

SipMethod methodOf(const std::string& m)
{
    for (int i = 1; i <= 15; i++)
        if (m == kMethods[i])
            return (SipMethod)i;
    return sipMethod_EXTENSION;
}

bool parseVia(const std::string& text, SipViaValue* v)
{
    memset(v, 0, sizeof(*v));
    std::string s = trim(text);
    if (strncasecmp(s.c_str(), "SIP/2.0/", 8) != 0)
        return false;
    size_t sp = s.find_first_of(" \t", 8);
    if (sp == std::string::npos)
        return false;
    std::string proto = s.substr(8, sp - 8);
    if (ieq(proto, "UDP"))
        v->mSentProtocol = sipProtocol_udp;
    else if (ieq(proto, "TCP"))
        v->mSentProtocol = sipProtocol_tcp;
    else if (ieq(proto, "TLS"))
        v->mSentProtocol = sipProtocol_tls;
    else if (ieq(proto, "SCTP"))
        v->mSentProtocol = sipProtocol_sctp;
    else
        return false;
    std::string rest = trim(s.substr(sp));
    size_t semi = rest.find(';');
    std::string sentBy = rest.substr(0, semi);
    if (sentBy.empty())
        return false;
    std::string host = sentBy;
    std::string port;
    if (sentBy[0] == '[') {
        size_t close = sentBy.find(']');
        if (close == std::string::npos)
            return false;
        host = sentBy.substr(1, close - 1);
        if (close + 1 < sentBy.size() && sentBy[close + 1] == ':')
            port = sentBy.substr(close + 2);
        v->mSentBy.mHost.mType = sipHostType_IPv6;
    } else {
        size_t c = sentBy.find(':');
        if (c != std::string::npos) {
            host = sentBy.substr(0, c);
            port = sentBy.substr(c + 1);
        }
        bool dotted = host.find_first_not_of("0123456789.") == std::string::npos;
        v->mSentBy.mHost.mType = dotted ? sipHostType_IPv4 : sipHostType_Domain;
    }
    if (host.empty() || host.size() > 64 || host.find_first_of(" \t,\"") != std::string::npos)
        return false;
    if (!port.empty()) {
        if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5)
            return false;
        v->mSentBy.mPort = (xui16)atoi(port.c_str());
    }
    memcpy(v->mSentBy.mHost.mValue, host.c_str(), host.size());
    while (semi != std::string::npos) {
        size_t nextSemi = rest.find(';', semi + 1);
        std::string p = trim(rest.substr(semi + 1, nextSemi == std::string::npos
                                                       ? std::string::npos
                                                       : nextSemi - semi - 1));
        size_t eq = p.find('=');
        std::string pn = trim(p.substr(0, eq));
        std::string pv = eq == std::string::npos ? "" : trim(p.substr(eq + 1));
        if (ieq(pn, "branch") && pv.size() < sizeof(v->mBranch)) {
            v->bit_mask |= SipViaValue_branch_present;
            memcpy(v->mBranch, pv.c_str(), pv.size());
        } else if (ieq(pn, "received") && pv.size() < sizeof(v->mReceived)) {
            v->bit_mask |= SipViaValue_received_present;
            memcpy(v->mReceived, pv.c_str(), pv.size());
        } else if (ieq(pn, "rport")) {
            v->bit_mask |= SipViaValue_rport_present;
            v->mRPort = (xui16)atoi(pv.c_str());
        }
        semi = nextSemi;
    }
    return true;
}

std::string encodeVia(const SipViaValue* v)
{
    std::string s = "SIP/2.0/";
    s += v->mSentProtocol == sipProtocol_tcp    ? "TCP"
         : v->mSentProtocol == sipProtocol_tls  ? "TLS"
         : v->mSentProtocol == sipProtocol_sctp ? "SCTP"
                                                : "UDP";
    s += " ";
    if (v->mSentBy.mHost.mType == sipHostType_IPv6)
        s += std::string("[") + v->mSentBy.mHost.mValue + "]";
    else
        s += v->mSentBy.mHost.mValue;
    if (v->mSentBy.mPort != 0)
        s += ":" + std::to_string(v->mSentBy.mPort);
    if (v->bit_mask & SipViaValue_branch_present)
        s += std::string(";branch=") + v->mBranch;
    if (v->bit_mask & SipViaValue_received_present)
        s += std::string(";received=") + v->mReceived;
    if (v->bit_mask & SipViaValue_rport_present)
        s += v->mRPort != 0 ? ";rport=" + std::to_string(v->mRPort) : std::string(";rport");
    return s;
}


// The raw text of value idx of a header, as a string.
bool raw(SipMsgId id, const char* name, xui32 idx, std::string* out, SipRtn* r)
{
    SipMsgHdrValue v{};
    *r = sipMsgGetHdrValue(id, const_cast<char*>(name), &v, idx);
    if (*r != sipRtn_OK)
        return false;
    out->assign(v.mValue, v.mLength);
    return true;
}

} // namespace

namespace sipstub {
void failHoldNum(bool on)
{
    SipMsgFactory* f = SipMsgFactory::sGetInstance();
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
        code = (xui16)atoi(sl.c_str() + 8);
        sipMsgUtilRspCode2RspCls(code, &cls);
        std::string cseq;
        if (!raw(id, "CSeq", 0, &cseq, &r))
            return sipRtn_InternalErr;
        size_t sp = cseq.find(' ');
        if (sp == std::string::npos)
            return sipRtn_InternalErr;
        method = methodOf(trim(cseq.substr(sp + 1)));
    } else {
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

SipRtn sipMsgGetValue(SipMsgId id, SipMsgPDU pdu, void* value, xui32 valLen, xui32 idx)
{
    if (value == nullptr)
        return sipRtn_BadArg;
    if (pdu != sipMsgPDU_Via || valLen != sizeof(SipViaValue))
        return sipRtn_NotSupport;
    std::string via;
    SipRtn      r;
    if (!raw(id, "Via", idx, &via, &r))
        return r == sipRtn_BadArg ? sipRtn_NotExist : r;
    return parseVia(via, (SipViaValue*)value) ? sipRtn_OK : sipRtn_DecodeErr;
}

SipRtn sipMsgAddValue(SipMsgId id, SipMsgPDU pdu, void* value, xui32 valLen, Boolean toLast)
{
    if (value == nullptr || pdu != sipMsgPDU_ContLength)
        return sipRtn_BadArg;
    SipMsgHdrValue v{};
    SipRtn         r = SipMsgFactory::sGetInstance()->mMakeHdrValue(pdu, value, valLen, &v);
    if (r != sipRtn_OK)
        return r;
    return sipMsgAddHdrValue(id, const_cast<char*>("Content-Length"), v, toLast);
}

SipRtn sipMsgChgValue(SipMsgId id, SipMsgPDU pdu, void* value, xui32 valLen, xui32 idx)
{
    if (value == nullptr)
        return sipRtn_BadArg;
    if (pdu != sipMsgPDU_Via || valLen != sizeof(SipViaValue))
        return sipRtn_NotSupport;
    std::string    text = encodeVia((SipViaValue*)value);
    SipMsgHdrValue v{text.data(), (xui32)text.size()};
    return sipMsgChgHdrValue(id, const_cast<char*>("Via"), v, idx);
}

SipRtn sipMsgUtilRspCode2RspCls(xui16 rspCode, SipRspCls* rspCls)
{
    if (rspCls == nullptr)
        return sipRtn_InvalParam;
    if (rspCode < 100 || rspCode > 699)
        return sipRtn_BadArg;
    *rspCls = (SipRspCls)(rspCode / 100);
    return sipRtn_OK;
}
