// sip-floor: the least a process behind the load distributor can do for a
// REGISTER, the floor the load benchmark compares the SIP process with. It
// takes the hub connection of ld-sim, reads the distributor frames and
// answers each REGISTER frame with a 200 frame: the request's Via, From,
// To, Call-ID and CSeq lines copied, a fixed To tag, nothing parsed beyond
// the header names. Other frames are ignored.
//
//   sip-floor [--hub-port P] [--log FILE]
//
// Prints "up" once connected and counters once a second while frames come;
// ends with 0 on INT, HUP or TERM.
#include <cstring>
#include <memory>

#include "BASE/Bk/BkCTCP.h"
#include "FS/SIPLD3/Sldc/SldMsg.h"
#include "SimLoop.h"

namespace {

xui16                   gHubPort = 30009;
const char*             gLog = "sip-floor.log";
BkCTCPConn*             gHub = nullptr;
std::unique_ptr<SldMsg> gOut(new SldMsg);
unsigned long           gAnswered = 0, gIgnored = 0, gFailed = 0;

constexpr char kStatus[] = "SIP/2.0 200 OK\r\n";
constexpr char kTail[] = "Content-Length: 0\r\n\r\n";
constexpr char kToTag[] = ";tag=floor";

using simloop::say;

// The header name of the line at p (up to the colon, blanks dropped) is one
// of the five a response copies; sets isTo for the To header.
bool copied(const xc8* p, const xc8* end, bool* isTo)
{
    const xc8* c = static_cast<const xc8*>(memchr(p, ':', (size_t)(end - p)));
    if (c == nullptr)
        return false;
    const xc8* e = c;
    while (e > p && (e[-1] == ' ' || e[-1] == '\t'))
        --e;
    size_t n = (size_t)(e - p);
    auto   is = [&](const char* name) { return n == strlen(name) && strncasecmp(p, name, n) == 0; };
    *isTo = is("To") || is("t");
    return *isTo || is("Via") || is("v") || is("From") || is("f") || is("Call-ID") || is("i") || is("CSeq");
}

void answer(const SldInSIPMsg* in)
{
    SldMsg*       m = gOut.get();
    SldOutSIPMsg* b = &m->mOutMsg;
    xc8*          out = b->mSIPMsg;
    xui32         len = sizeof(kStatus) - 1;
    memcpy(out, kStatus, len);
    const xc8* p = in->mSIPMsg;
    const xc8* end = p + in->mSIPMsgLen;
    // Past the start line; the header ends at the first empty line.
    const xc8* nl = static_cast<const xc8*>(memchr(p, '\n', (size_t)(end - p)));
    for (p = nl == nullptr ? end : nl + 1; p < end && *p != '\r' && *p != '\n'; p = nl + 1) {
        nl = static_cast<const xc8*>(memchr(p, '\n', (size_t)(end - p)));
        if (nl == nullptr)
            break;
        bool isTo = false;
        if (!copied(p, nl, &isTo))
            continue;
        const xc8* lineEnd = nl > p && nl[-1] == '\r' ? nl - 1 : nl;
        xui32      n = (xui32)(lineEnd - p);
        bool       tag = isTo && memmem(p, n, ";tag=", 5) == nullptr;
        if (len + n + sizeof(kToTag) + sizeof(kTail) + 2 > SLD_MAX_SIP_MSG_LEN) {
            gFailed++;
            return;
        }
        memcpy(out + len, p, n);
        len += n;
        if (tag) {
            memcpy(out + len, kToTag, sizeof(kToTag) - 1);
            len += sizeof(kToTag) - 1;
        }
        out[len++] = '\r';
        out[len++] = '\n';
    }
    memcpy(out + len, kTail, sizeof(kTail) - 1);
    len += sizeof(kTail) - 1;

    memset(&m->mHead, 0, sizeof(m->mHead));
    m->mHead.mMsgType = sldMsgTypeOutSIPMsg;
    m->mHead.mLen = SLD_OUT_SIP_HEAD_LEN + len;
    memset(b, 0, SLD_OUT_SIP_HEAD_LEN);
    b->mProt = in->mProt;
    b->mIPver = in->mIPver;
    b->mSrc = in->mDest;
    b->mDest = in->mSrc;
    b->mSIPMsgLen = len;
    if (bkCTCPConnSend(gHub, reinterpret_cast<xc8*>(m), SLD_MSG_HEAD_LEN + m->mHead.mLen, uTrue) == bkRtn_SUCCESS)
        gAnswered++;
    else
        gFailed++;
}

void onRead(BkCTCPEntity*, BkCTCPConn*, xc8* buf, xui32 len)
{
    const SldMsg* m = reinterpret_cast<const SldMsg*>(buf);
    if (!sldMsgChkLen(m, len) || m->mHead.mMsgType != sldMsgTypeInSIPMsg || !sldChkInSIPMsg(m) ||
        m->mInMsg.mSIPMsgLen < 9 || memcmp(m->mInMsg.mSIPMsg, "REGISTER ", 9) != 0) {
        gIgnored++;
        return;
    }
    answer(&m->mInMsg);
}

void onEvent(BkCTCPEntity*, BkCTCPConn* conn, BkCTCPState state)
{
    if (state == bkCTCPStateCONNECTED) {
        gHub = conn;
        say("up");
    } else if (state == bkCTCPStateCLOSE || state == bkCTCPStateABORT || state == bkCTCPStateCANCEL) {
        if (conn == gHub)
            gHub = nullptr;
        say("down %s", bkCTCPState2Str(state, nullptr));
        simloop::gStop = 1;
    }
}

void onTick(BkWorld*, BkSensorTimer*)
{
    static unsigned long last = 0;
    if (gAnswered + gIgnored + gFailed == last)
        return;
    last = gAnswered + gIgnored + gFailed;
    say("answered=%lu ignored=%lu failed=%lu", gAnswered, gIgnored, gFailed);
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--hub-port") == 0 && atoi(argv[i + 1]) > 0 && atoi(argv[i + 1]) < 65536)
            gHubPort = (xui16)atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--log") == 0)
            gLog = argv[i + 1];
        else
            argc = -1;
    }
    if (argc < 0 || argc % 2 == 0) {
        fprintf(stderr, "usage: sip-floor [--hub-port P] [--log FILE]\n");
        return 2;
    }
    BkWorld* world = simloop::start("sip-floor", gLog);
    if (world == nullptr)
        return 1;
    BkCTCPInitOpt o;
    bkCTCPInitOptSetDefault(&o);
    o.mHeadLen = SLD_MSG_HEAD_LEN;
    o.mHandleHead = sldMsgHeadBodyLen;
    o.mQueueLen = 1048576;
    BkCTCPEntity* ent = nullptr;
    BkCTCPReqConnOpt co;
    bkCTCPReqConnOptSetDefault(&co);
    co.mRetryNum = 100;
    co.mRetryTout = 10;
    xc8         host[] = "127.0.0.1";
    BkCTCPConn* conn = nullptr;
    if (bkCTCPInit(world, bkCTCPEntityHead, onRead, onEvent, nullptr, &o, &ent) != bkRtn_SUCCESS ||
        bkCTCPRequestConnection(ent, bkIPvModeV4, host, gHubPort, nullptr, 0, nullptr, &co, &conn) != bkRtn_SUCCESS) {
        say("fail: hub connection to port %u", (unsigned)gHubPort);
        return 1;
    }
    if (!simloop::every(1000, onTick)) {
        say("fail: counter timer");
        return 1;
    }
    simloop::run([](const std::string& l) { say("bad: %s", l.c_str()); });
    say("answered=%lu ignored=%lu failed=%lu", gAnswered, gIgnored, gFailed);
    bkCTCPDestroy(ent);
    say("end");
    return 0;
}
