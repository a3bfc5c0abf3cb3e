// A small in-memory message text store behind the message API, for the
// stack's tests. It reads only what the stack core asks of a message; ids,
// deletion and occupancy are the real store's.
#include "SipMsgStandIn.h"

#include "FS/SIP/SipCom/SipMsg.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <strings.h>
#include <vector>

namespace sipstub {
int gDecodeCalls = 0;
} // namespace sipstub

namespace {

struct Hdr {
    std::string name;
    std::string value;
};

struct Msg {
    std::string      startLine;
    std::vector<Hdr> hdrs;
    std::string      body;
};

std::map<SipMsgId, Msg> gStore;
SipMsgUId*              gSavedTable = nullptr;

bool ieq(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

bool isVia(const std::string& n) { return ieq(n, "Via") || ieq(n, "v"); }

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

// Texts of ids the real store no longer holds are dropped here.
Msg* find(SipMsgId id)
{
    auto it = gStore.find(id);
    if (it == gStore.end())
        return nullptr;
    SipMsg* p = nullptr;
    if (SipMsgFactory::sGetInstance()->mFindMsg(id, &p) != sipRtn_OK) {
        gStore.erase(it);
        return nullptr;
    }
    return &it->second;
}

// Via values in text order, one per comma item.
std::vector<std::string*> viaValues(Msg* m)
{
    std::vector<std::string*> v;
    for (auto& h : m->hdrs)
        if (isVia(h.name))
            v.push_back(&h.value);
    return v;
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
    for (auto& kv : gStore)
        sipMsgDelete(kv.first);
    gStore.clear();
    gDecodeCalls = 0;
}
} // namespace sipstub

SipRtn sipMsgDecode(SipMsgId* id, xc8* msg, xui32 msgLen)
{
    sipstub::gDecodeCalls++;
    if (id == nullptr || msg == nullptr || msgLen == 0)
        return sipRtn_BadArg;
    std::string text(msg, msgLen);
    Msg m;
    size_t pos = 0;
    bool first = true;
    bool ended = false;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        size_t end = eol == std::string::npos ? text.size() : eol;
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        pos = eol == std::string::npos ? text.size() : eol + 1;
        if (first) {
            m.startLine = line;
            first = false;
            continue;
        }
        if (line.empty()) {
            ended = true;
            break;
        }
        if ((line[0] == ' ' || line[0] == '\t') && !m.hdrs.empty()) {
            m.hdrs.back().value += " " + trim(line);
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            return sipRtn_DecodeErr;
        std::string name = trim(line.substr(0, colon));
        std::string value = trim(line.substr(colon + 1));
        if (isVia(name)) {
            size_t b = 0;
            while (true) {
                size_t c = value.find(',', b);
                m.hdrs.push_back({name, trim(value.substr(b, c == std::string::npos ? c : c - b))});
                if (c == std::string::npos)
                    break;
                b = c + 1;
            }
        } else {
            m.hdrs.push_back({name, value});
        }
    }
    if (ended)
        m.body = text.substr(pos);
    const std::string& sl = m.startLine;
    if (sl.rfind("SIP/2.0 ", 0) == 0) {
        if (sl.size() < 11 || sl.find_first_not_of("0123456789", 8) != 11)
            return sipRtn_DecodeErr;
    } else {
        size_t sp1 = sl.find(' ');
        size_t sp2 = sp1 == std::string::npos ? sp1 : sl.find(' ', sp1 + 1);
        if (sp1 == std::string::npos || sp2 == std::string::npos || sl.substr(sp2 + 1) != "SIP/2.0")
            return sipRtn_DecodeErr;
    }
    SipMsgId nid = 0;
    SipRtn   r = sipMsgCreate(&nid);
    if (r != sipRtn_OK)
        return r;
    gStore[nid] = std::move(m);
    *id = nid;
    return sipRtn_OK;
}

SipRtn sipMsgEncode(SipMsgId id, xc8* encBuff, xui32 encBuffLen, xui32* encMsgLen)
{
    Msg* m = find(id);
    if (m == nullptr)
        return sipRtn_BadArg;
    std::string s = m->startLine + "\r\n";
    for (auto& h : m->hdrs)
        s += h.name + ": " + h.value + "\r\n";
    s += "\r\n" + m->body;
    if (s.size() > encBuffLen)
        return sipRtn_BuffOverflow;
    memcpy(encBuff, s.data(), s.size());
    *encMsgLen = (xui32)s.size();
    return sipRtn_OK;
}

SipRtn sipMsgGetMsgType(SipMsgId id, SipMsgType* pType)
{
    if (pType == nullptr)
        return sipRtn_InvalParam;
    Msg* m = find(id);
    if (m == nullptr)
        return sipRtn_BadArg;
    *pType = m->startLine.rfind("SIP/2.0 ", 0) == 0 ? sipMsgType_Response : sipMsgType_Request;
    return sipRtn_OK;
}

SipRtn sipMsgGetType(SipMsgId id, SipMethod* pMethod, SipRspCls* pRspCls, xui16* pRspCode)
{
    Msg* m = find(id);
    if (m == nullptr)
        return sipRtn_BadArg;
    SipMethod method;
    SipRspCls cls = sipRspCls_none;
    xui16 code = 0;
    if (m->startLine.rfind("SIP/2.0 ", 0) == 0) {
        code = (xui16)atoi(m->startLine.c_str() + 8);
        sipMsgUtilRspCode2RspCls(code, &cls);
        std::string cseq;
        for (auto& h : m->hdrs)
            if (ieq(h.name, "CSeq"))
                cseq = h.value;
        size_t sp = cseq.find(' ');
        if (sp == std::string::npos)
            return sipRtn_InternalErr;
        method = methodOf(trim(cseq.substr(sp + 1)));
    } else {
        method = methodOf(m->startLine.substr(0, m->startLine.find(' ')));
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
    Msg* m = find(id);
    if (m == nullptr || value == nullptr)
        return sipRtn_BadArg;
    if (pdu != sipMsgPDU_Via || valLen != sizeof(SipViaValue))
        return sipRtn_NotSupport;
    auto vias = viaValues(m);
    if (idx >= vias.size())
        return sipRtn_NotExist;
    return parseVia(*vias[idx], (SipViaValue*)value) ? sipRtn_OK : sipRtn_DecodeErr;
}

SipRtn sipMsgGetHdrValue(SipMsgId id, xc8* header, SipMsgHdrValue* pValue, xui32 idx)
{
    Msg* m = find(id);
    if (m == nullptr || header == nullptr || pValue == nullptr)
        return sipRtn_BadArg;
    if (strcmp(header, "StartLine") == 0) {
        pValue->mValue = m->startLine.data();
        pValue->mLength = (xui32)m->startLine.size();
        return sipRtn_OK;
    }
    xui32 n = 0;
    for (auto& h : m->hdrs) {
        if (ieq(h.name, header) || (strcasecmp(header, "Content-Length") == 0 && ieq(h.name, "l"))) {
            if (n++ == idx) {
                pValue->mValue = h.value.data();
                pValue->mLength = (xui32)h.value.size();
                return sipRtn_OK;
            }
        }
    }
    return sipRtn_NotExist;
}

SipRtn sipMsgGetBody(SipMsgId id, SipMsgBody* body)
{
    Msg* m = find(id);
    if (m == nullptr || body == nullptr)
        return sipRtn_BadArg;
    body->mValue = m->body.empty() ? nullptr : m->body.data();
    body->mLength = (xui32)m->body.size();
    return sipRtn_OK;
}

SipRtn sipMsgAddValue(SipMsgId id, SipMsgPDU pdu, void* value, xui32, Boolean toLast)
{
    Msg* m = find(id);
    if (m == nullptr || value == nullptr || pdu != sipMsgPDU_ContLength)
        return sipRtn_BadArg;
    Hdr h{"Content-Length", std::to_string(*(xui32*)value)};
    if (toLast)
        m->hdrs.push_back(h);
    else
        m->hdrs.insert(m->hdrs.begin(), h);
    return sipRtn_OK;
}

SipRtn sipMsgChgValue(SipMsgId id, SipMsgPDU pdu, void* value, xui32 valLen, xui32 idx)
{
    Msg* m = find(id);
    if (m == nullptr || value == nullptr)
        return sipRtn_BadArg;
    if (pdu != sipMsgPDU_Via || valLen != sizeof(SipViaValue))
        return sipRtn_NotSupport;
    auto vias = viaValues(m);
    if (idx >= vias.size())
        return sipRtn_NotExist;
    *vias[idx] = encodeVia((SipViaValue*)value);
    return sipRtn_OK;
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
