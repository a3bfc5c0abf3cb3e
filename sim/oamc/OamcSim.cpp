// OAM collector stand-in: one TCP collector per OAMC_INFO entry of
// $JQ_HOME/COMMON/config/OAM_CFG.ini (address from the configuration
// store), or one given by "--listen PORT --addr 0xHHHHHHHH". Prints what
// the agent sends, answers its registrations and sends requests on command.
//
//   oamc-sim [--listen PORT --addr 0xHHHHHHHH] [--svc in|out|none] [--record FILE]
//
// A successful registration is followed by a service message per --svc
// (default in).
//
// Commands on stdin, "@I" first choosing the collector (default 0):
//   reg ok|fail|mute      answer to later registrations (mute: none)
//   svc in|out MOD        set the agent module MOD in or out of service
//   req MOD ID FIELD...   request to module MOD, fields t:TEXT or x:HEX
//   req test ID CHOICE CALLED [CALLING]
//                         test request image to module 258; CHOICE call,
//                         callpath or entity (CALLED is then the address)
//   req trace ID reg|unreg JOBID [FIELD=VALUE...]
//                         trace-job request image to module 257; FIELD one
//                         of cgDn cdDn srcIP destIP prId puId cgSvc cdSvc
//   raw HEX               one frame of those bytes
//   drop                  close the connection, keep listening
//   close                 close the connection and stop listening
//   listen                listen again
//   quit
// Output lines: READY, REG, PACK (one per bundle) with an indented line per
// message body, BAD, LOST, CMD.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "BASE/Bk/BkCTCP.h"
#include "CFS/OAMA/ACom/OaIfIni.h"
#include "CFS/OAMA/ACom/OaMsgMgr.h"
#include "CFS/OAMA/ACom/OaMsgType.h"
#include "CFS/OAMA/ACom/OaUtil.h"
#include "CFS/OAMA/Al/Oal/OalType.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "../icsm/SimLoop.h"

namespace {

enum class RegMode { ok, fail, mute };
enum class SvcMode { in, out, none };

// A collector is one listening port with at most one agent connection. Commands and callbacks both
// work on this state. srv is the listening connection and conn the agent's, and either is null
// while there is none.
struct Collector {
    int            idx = 0;
    xui32          addr = 0;
    xui16          port = 0;
    BkCTCPEntity*  ent = nullptr;
    BkCTCPConn*    srv = nullptr;
    BkCTCPConn*    conn = nullptr;
    // Taken together with conn. connLive looks the connection up by this key, because the pointer
    // alone cannot tell whether it still stands for the same connection.
    BkCTCPMagicKey key = 0;
    bool           reg = false; // the connection's register frame has come
    // The agent's block address from its register frame, used as the destination of svc and req
    // messages. It is 0 until the first register frame and is then kept until another one arrives.
    xui32          agent = 0;
    // Number of the last bundle built. sendMsg steps it before use, so the first bundle of a
    // connection carries 1. After 65535 comes 0.
    xui32          fsn = 0;
    RegMode        regMode = RegMode::ok;
    // What follows a successful registration answer. The svc command sends its message without
    // changing this.
    SvcMode        svcMode = SvcMode::in;
};

std::vector<Collector*> gColl;
FILE*                   gRecord = nullptr;
BkWorld*                gWorld = nullptr;
auto                    gStart = std::chrono::steady_clock::now();
// One send buffer shared by all collectors. main allocates it before the first collector exists,
// and sendFrame overwrites it for each frame.
BkCTCPParamsTPKT*       gOut = nullptr;
// Set while the options are parsed and copied into each collector as it is added, so it has to be
// final before addCollector runs.
SvcMode                 gSvc = SvcMode::in;

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...)
{
    // A longer line is cut to 8191 characters and still ends in NUL, so the tail of a big bundle's
    // summary can be absent from the output.
    char    line[8192];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    // The record first: a reader of stdout finds the line there too.
    if (gRecord != nullptr) {
        fprintf(gRecord, "%s\n", line);
        fflush(gRecord);
    }
    printf("%s\n", line);
    fflush(stdout);
}

// Uses the steady clock, so the t= values do not jump when the wall clock is set.
long msSinceStart()
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gStart)
        .count();
}

std::string hex(const xuc8* p, xui32 n)
{
    static const char* d = "0123456789abcdef";
    std::string        s;
    for (xui32 i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Converts two digits at a time. An odd length fails before *out is touched, while a bad pair such
// as "1g" fails with the earlier bytes already in *out, so callers use it only on success. An
// empty text gives an empty result and true.
bool unhex(const std::string& s, std::string* out)
{
    if (s.size() % 2 != 0)
        return false;
    out->clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        char* end = nullptr;
        std::string b = s.substr(i, 2);
        long        v = strtol(b.c_str(), &end, 16);
        if (end == nullptr || *end != 0)
            return false;
        out->push_back((char)v);
    }
    return true;
}

// True only if the entity still finds a connection under the stored key and it is the very one in
// conn. Test this before handing conn to the TCP layer, since the pointer can outlive its
// connection.
bool connLive(Collector* c)
{
    BkCTCPConn* found = nullptr;
    return c->conn != nullptr && bkCTCPFindConn(c->ent, c->key, &found) == bkRtn_SUCCESS && found == c->conn;
}

bool sendFrame(Collector* c, const void* bundle, xui32 len)
{
    // The 4 bytes are the TPKT header that goes in front of the bundle. The length has to be
    // checked before the copy below, which would otherwise run past the buffer.
    if (!connLive(c) || len == 0 || len > BK_CTCP_MAX_MSG_LEN - 4)
        return false;
    memcpy(gOut->mBody, bundle, len);
    return bkCTCPConnSendTPKT(c->conn, gOut, len, uTrue) == bkRtn_SUCCESS;
}

// One message in a bundle of its own.
bool sendMsg(Collector* c, OaMsgType type, xui32 dstBlk, xui32 dstMod, xui32 srcMod, const void* body, xui32 bodyLen)
{
    // Layout is the bundle header, the message header, then the body, with no gaps.
    std::string b(OA_MSG_PACK_HEADER_SIZE + OA_MSG_HEADER_SIZE + bodyLen, '\0');
    // The number is used up even if the send below fails, so the agent can see a gap after a
    // failed send.
    c->fsn = c->fsn >= 65535 ? 0 : c->fsn + 1;
    // One message, its size without the bundle header, then the sequence numbers with the backward
    // one left at 0. A 4-byte code body gives a message size of 28 in a bundle of 44 bytes.
    OaMsgPackHeader pack{1, OA_MSG_HEADER_SIZE + bodyLen, {c->fsn, 0}};
    OaMsgHeader     h{};
    h.mType = type;
    h.mDstId.mBlk.mValue = dstBlk;
    h.mDstId.mMod = (OaModId)dstMod;
    // The source block is the collector's own address, which is how the receiver can tell several
    // collectors apart.
    h.mSrcId.mBlk.mValue = c->addr;
    h.mSrcId.mMod = (OaModId)srcMod;
    h.mBodySize = bodyLen;
    memcpy(b.data(), &pack, sizeof(pack));
    memcpy(b.data() + sizeof(pack), &h, sizeof(h));
    if (bodyLen > 0)
        memcpy(b.data() + sizeof(pack) + sizeof(h), body, bodyLen);
    return sendFrame(c, b.data(), (xui32)b.size());
}

// --- Printing what arrives ------------------------------------------------------

std::string fields(const xuc8* p, xui32 len, bool* bad)
{
    std::string out;
    if (len == 0)
        return out;
    OaMsgMgr mgr;
    mgr.mInit(oaMsgMgrModeGet, const_cast<xuc8*>(p), len);
    int n = 0;
    while (mgr.mGetCurSize() < len) {
        xuc8* data = nullptr;
        xui32 l = 0;
        if (mgr.mGetDataByRef(&data, 0xFFFFFFFE, &l) != oaRtnSuccess) {
            *bad = true;
            break;
        }
        // A field counts as text if it ends in NUL and each byte before that is printable ASCII. A
        // lone NUL therefore prints as "", and an empty field prints nothing after the colon.
        bool text = l > 0 && data[l - 1] == 0;
        for (xui32 i = 0; text && i + 1 < l; i++)
            text = data[i] >= 0x20 && data[i] < 0x7F;
        char head[48];
        snprintf(head, sizeof(head), " f%d=%u:", n++, l);
        out += head;
        if (text) {
            out += '"';
            out.append((const char*)data, l - 1);
            out += '"';
        } else {
            // Hex stops after 64 bytes; the length printed before it still gives the full size.
            out += hex(data, l < 64 ? l : 64);
        }
    }
    return out;
}

xui32 u32(const xuc8* p, xui32 off)
{
    return oaMsgGetU32(p, off);
}

// The indented line of one message whose body the format defines; false
// for bad body data.
bool bodyLine(const OaMsgHeader& h, const xuc8* b)
{
    xui32 n = h.mBodySize;
    // Bodies to and from the Omif module have a layout of their own. Responses and notifications
    // are told apart by their destination, requests by their source, because there Omif is the one
    // asking.
    bool  toOmif = h.mDstId.mMod == oaModIdOmif;
    bool  bad = false;
    // Filled only when the body reaches fixedLen. The length check after the switch returns before
    // an unfilled text could be printed.
    char  fixed[160];
    xui32 fixedLen = 0, strOff = 0;
    switch (h.mType) {
    case oaMsgTypeAlRegister:
    case oaMsgTypeAlUnregister:
    case oaMsgTypeAlService:
    case oaMsgTypeOammStatus:
        // An empty body is accepted without a line, but 1 to 3 bytes cannot hold the code and
        // count as bad.
        if (n < 4)
            return n == 0;
        say("  code=%u", u32(b, 0));
        return true;
    case oaMsgTypeRequest:
        if (h.mSrcId.mMod == oaModIdOmif) {
            fixedLen = sizeof(OaMsgBdOmifReq);
            strOff = offsetof(OaMsgBdOmifReq, mXmlText);
            if (n >= fixedLen)
                snprintf(fixed, sizeof(fixed), "xml=%u msgId=%u ne=0x%08x", u32(b, 0), u32(b, 4), u32(b, 8));
        } else {
            fixedLen = sizeof(OaMsgBdAmReq);
            strOff = offsetof(OaMsgBdAmReq, mRptFmt);
            if (n >= fixedLen)
                snprintf(fixed, sizeof(fixed), "id=%u rsv=%u", u32(b, 0), u32(b, 4));
        }
        break;
    case oaMsgTypeResponse:
        if (toOmif) {
            fixedLen = sizeof(OaMsgBdOmifRes);
            strOff = offsetof(OaMsgBdOmifRes, mXmlText);
            if (n >= fixedLen)
                snprintf(fixed, sizeof(fixed), "xml=%u msgId=%u ne=0x%08x last=%u", u32(b, 0), u32(b, 4), u32(b, 8),
                         u32(b, 12));
        } else {
            fixedLen = sizeof(OaMsgBdAmRes);
            strOff = offsetof(OaMsgBdAmRes, mRptFmt);
            if (n >= fixedLen)
                snprintf(fixed, sizeof(fixed), "id=%u rsv=%u last=%u", u32(b, 0), u32(b, 4), u32(b, 8));
        }
        break;
    case oaMsgTypeNotify:
        if (toOmif) {
            fixedLen = sizeof(OaMsgBdOmifNf);
            strOff = offsetof(OaMsgBdOmifNf, mXmlText);
            if (n >= fixedLen)
                snprintf(fixed, sizeof(fixed), "xml=%u ne=0x%08x last=%u", u32(b, 0), u32(b, 4), u32(b, 8));
        } else {
            fixedLen = sizeof(OaMsgBdAmNf);
            strOff = offsetof(OaMsgBdAmNf, mRptFmt);
            if (n >= fixedLen)
                snprintf(fixed, sizeof(fixed), "rsv=%u last=%u", u32(b, 0), u32(b, 4));
        }
        break;
    // Other types have no layout here, so they show up in the PACK summary only and are not called
    // bad.
    default:
        return true;
    }
    if (n < fixedLen)
        return false;
    // The string member starts with its length, and its data follows the fixed part. The check
    // above guarantees n >= fixedLen, so the subtraction cannot wrap: with 20 bytes after the
    // fixed part, a length of 20 passes and 21 fails.
    xui32 dataLen = u32(b, strOff);
    if (dataLen > n - fixedLen)
        return false;
    std::string f = fields(b + fixedLen, dataLen, &bad);
    // Printed even when a field was bad, so the fields read up to that point appear before the
    // caller's BAD line.
    say("  %s len=%u%s", fixed, dataLen, f.c_str());
    return !bad;
}

// Answers with the request's own type and with source and destination swapped, so registrations
// and unregistrations share this path. The code goes first and the service message second, and the
// latter is sent only after a success.
void answerRegistration(Collector* c, const OaMsgHeader& h)
{
    if (c->regMode == RegMode::mute)
        return;
    xui32 code = c->regMode == RegMode::ok ? (xui32)oaMsgBdRetSuccess : (xui32)oaMsgBdRetFail;
    sendMsg(c, h.mType, h.mSrcId.mBlk.mValue, h.mSrcId.mMod, h.mDstId.mMod, &code, sizeof(code));
    if (c->regMode != RegMode::ok || c->svcMode == SvcMode::none)
        return;
    xui32 svc = c->svcMode == SvcMode::in ? (xui32)oaMsgBdSvcIn : (xui32)oaMsgBdSvcOut;
    sendMsg(c, oaMsgTypeAlService, h.mSrcId.mBlk.mValue, h.mSrcId.mMod, h.mDstId.mMod, &svc, sizeof(svc));
}

void onBundle(Collector* c, const xuc8* p, xui32 len)
{
    // Taken once, so every line of this bundle that shows a time shows the same one.
    long            t = msSinceStart();
    OaMsgPackWalker w;
    if (!w.mInit(p, len)) {
        say("BAD t=%ld c=%d bundle len=%u", t, c->idx, len);
        return;
    }
    // Walk once for the summary line, then again for the bodies.
    std::string  sum;
    const xuc8*  m = nullptr;
    xui32        mlen = 0;
    while (w.mNext(&m, &mlen)) {
        OaMsgHeader h;
        oaMsgGetHeader(m, &h);
        xc8 one[160];
        snprintf(one, sizeof(one), " [%s src=0x%08x:%d dst=0x%08x:%d size=%u]", oaUtilMsgType2Str(h.mType),
                 h.mSrcId.mBlk.mValue, (int)h.mSrcId.mMod, h.mDstId.mBlk.mValue, (int)h.mDstId.mMod, h.mBodySize);
        sum += one;
    }
    const OaMsgPackHeader& ph = w.mGetHeader();
    // Known only after the walk: how many messages really lay within the frame, as against the
    // count the header claims.
    xui32                  taken = w.mGetTakenNum();
    if (taken == 0) {
        say("BAD t=%ld c=%d no message fits (num=%u size=%u)", t, c->idx, ph.mMsgNum, ph.mMsgSize);
        return;
    }
    say("PACK t=%ld c=%d fsn=%u bsn=%u n=%u%s", t, c->idx, ph.mSeqId.mFsn, ph.mSeqId.mBsn, taken, sum.c_str());
    // Registrations are copied here and answered after the bundle has been printed in full, in the
    // order they came.
    std::vector<OaMsgHeader> regs;
    // Restarts the walk on the same bytes, so ph still gives the right message count for the
    // comparison below.
    w.mInit(p, len);
    while (w.mNext(&m, &mlen)) {
        OaMsgHeader h;
        oaMsgGetHeader(m, &h);
        if (!bodyLine(h, m + OA_MSG_HEADER_SIZE))
            say("BAD t=%ld c=%d body of %s (size=%u)", t, c->idx, oaUtilMsgType2Str(h.mType), h.mBodySize);
        if (h.mType == oaMsgTypeAlRegister || h.mType == oaMsgTypeAlUnregister)
            regs.push_back(h);
    }
    // A header claiming 3 messages with room for 2 gives "2 of 3 messages fit". The two that fit
    // have been printed, and a registration among them is still answered.
    if (taken < ph.mMsgNum)
        say("BAD t=%ld c=%d %u of %u messages fit", t, c->idx, taken, ph.mMsgNum);
    for (const OaMsgHeader& h : regs)
        answerRegistration(c, h);
}

// Checks the frame that must open a connection. Until one passes, c->reg stays false, so onRead
// brings the next frame here again instead of treating it as a bundle.
void onRegisterFrame(Collector* c, const xuc8* p, xui32 len)
{
    // Words 0 to 3 are the bundle header, 4 the message type, 5 and 6 the destination block and
    // module, 7 and 8 the source, 9 the body size. A frame of another length leaves them at zero
    // and fails the shape test.
    xui32 w[10] = {};
    if (len == OA_MSG_PACK_HEADER_SIZE + OA_MSG_HEADER_SIZE)
        memcpy(w, p, sizeof(w));
    bool shape = len == sizeof(w) && w[0] == 1 && w[1] == OA_MSG_HEADER_SIZE && w[2] == 0 && w[3] == 0 &&
                 w[4] == (xui32)oaMsgTypeIfRegister && w[6] == (xui32)oaModIdIf && w[8] == (xui32)oaModIdIf &&
                 w[9] == 0;
    if (!shape) {
        say("BAD t=%ld c=%d not a register frame (len=%u)", msSinceStart(), c->idx, len);
        return;
    }
    // A well-formed frame meant for a different collector address is refused too, which shows up
    // an agent whose ports and addresses are paired differently.
    if (w[5] != c->addr) {
        say("BAD t=%ld c=%d register for 0x%08x, not 0x%08x", msSinceStart(), c->idx, w[5], c->addr);
        return;
    }
    c->reg = true;
    c->agent = w[7];
    say("REG t=%ld c=%d agent=0x%08x coll=0x%08x", msSinceStart(), c->idx, w[7], w[5]);
}

void onRead(BkCTCPEntity* entity, BkCTCPConn* conn, xc8* buf, xui32 len)
{
    void* up = nullptr;
    bkCTCPGetUserPtr(entity, &up);
    Collector* c = static_cast<Collector*>(up);
    // Frames from a connection that has been replaced or dropped are ignored. The length test
    // keeps len - 4 below from wrapping.
    if (c == nullptr || conn != c->conn || len < 4)
        return;
    // Steps over the 4-byte TPKT header, which is still in front of the data.
    const xuc8* p = reinterpret_cast<const xuc8*>(buf) + 4;
    if (!c->reg)
        onRegisterFrame(c, p, len - 4);
    else
        onBundle(c, p, len - 4);
}

// Keeps conn and srv in step with the TCP layer. Both pointers are compared with the reported
// connection before being cleared, so a late event for an old connection leaves the current one
// alone.
void onEvent(BkCTCPEntity* entity, BkCTCPConn* conn, BkCTCPState state)
{
    void* up = nullptr;
    bkCTCPGetUserPtr(entity, &up);
    Collector* c = static_cast<Collector*>(up);
    if (c == nullptr)
        return;
    BkCTCPConnInfo info{};
    bkCTCPConnGetInfo(conn, &info);
    if (state == bkCTCPStateCONNECTED && info.mChoice == bkCTCPChoiceGClient) {
        // One agent connection per collector: a newer one replaces it.
        if (connLive(c))
            bkCTCPRequestDisConn(c->ent, c->conn);
        // Once this is set, a CLOSE for the replaced connection no longer matches conn, so it
        // neither clears the new one nor prints LOST.
        c->conn = conn;
        bkCTCPConnGetMagicKey(conn, &c->key);
        // The new connection has to register again before its frames are read as bundles, and its
        // numbering restarts at 1.
        c->reg = false;
        c->fsn = 0;
        say("CONN t=%ld c=%d", msSinceStart(), c->idx);
        return;
    }
    if ((state == bkCTCPStateCLOSE || state == bkCTCPStateABORT || state == bkCTCPStateBADDATA) && conn == c->conn) {
        c->conn = nullptr;
        c->reg = false;
        say("LOST t=%ld c=%d", msSinceStart(), c->idx);
    }
    // Forgetting the listener lets a later listen command open a new one; listenOn does nothing
    // while srv is set.
    if ((state == bkCTCPStateCLOSE || state == bkCTCPStateABORT) && conn == c->srv)
        c->srv = nullptr;
}

// Listens on the loopback address whatever c->addr holds; that address is only the identity
// carried in the messages. If already listening it succeeds without a second listener.
bool listenOn(Collector* c)
{
    if (c->srv != nullptr)
        return true;
    BkCTCPInitServerOpt opt;
    bkCTCPInitServerOptSetDefault(&opt);
    char host[] = "127.0.0.1";
    return bkCTCPInitializeServer(c->ent, bkIPvModeAll, host, c->port, c, &opt, &c->srv) == bkRtn_SUCCESS;
}

// Leaves the listener open, so the agent can connect again. The state is cleared even if the
// connection had already gone.
void dropConn(Collector* c)
{
    if (connLive(c))
        bkCTCPRequestDisConn(c->ent, c->conn);
    c->conn = nullptr;
    c->reg = false;
}

bool addCollector(xui32 addr, xui16 port)
{
    Collector* c = new Collector;
    c->idx = (int)gColl.size();
    c->addr = addr;
    c->port = port;
    c->svcMode = gSvc;
    // Listed before the entity is created, so main's clean-up also finds a collector whose start
    // failed.
    gColl.push_back(c);
    BkCTCPInitOpt opt;
    bkCTCPInitOptSetDefault(&opt);
    if (bkCTCPInit(gWorld, bkCTCPEntityTPKT, onRead, onEvent, c, &opt, &c->ent) != bkRtn_SUCCESS)
        return false;
    return listenOn(c);
}

// All or nothing: the first entry without an address or a usable port ends the start. Collectors
// already added stay in gColl for main to release, and main also closes the store.
bool fromConfig()
{
    if (scfgOpen() != scfgRtnSucc) {
        fprintf(stderr, "configuration store not open\n");
        return false;
    }
    OaIfIniOamcInfoList list;
    if (oaIfIniGetOamcInfo(&list) != oaRtnSuccess) {
        fprintf(stderr, "OAMC_INFO not read\n");
        return false;
    }
    for (OaIfIniOamcInfoCons* e = list.head; e != nullptr; e = e->cdr) {
        OaBlkPhy addr{};
        if (oaUtilBlkInfo2BlkPhy(&e->car->mBlkInfo, &addr, e->car->mSysId, 0) != oaRtnSuccess) {
            fprintf(stderr, "no address for %s\n", e->car->mBlkInfo.mName);
            return false;
        }
        if (!addCollector(addr.mValue, e->car->mHostInfo.mPort)) {
            fprintf(stderr, "cannot listen on port %u\n", (unsigned)e->car->mHostInfo.mPort);
            return false;
        }
    }
    return true;
}

// --- Commands --------------------------------------------------------------------

// A request whose information is one field holding a whole record image.
bool sendImage(Collector* c, xui32 mod, xui32 id, const void* image, xui32 len, std::string* why)
{
    // Sized exactly for the request header, a 4-byte field length and the image. A 100-byte image
    // therefore gives an information length of 104.
    std::vector<xuc8> body(sizeof(OaMsgBdAmReq) + 4 + len, 0);
    OaMsgMgr          mgr;
    mgr.mInit(oaMsgMgrModeSet, body.data() + sizeof(OaMsgBdAmReq), 4 + len);
    if (mgr.mSetData(static_cast<xuc8*>(const_cast<void*>(image)), len, uFalse) != oaRtnSuccess) {
        *why = "image does not fit";
        return false;
    }
    OaMsgBdAmReq req{};
    req.mId = id;
    req.mRptFmt.mLen = mgr.mGetCurSize();
    memcpy(body.data(), &req, sizeof(req));
    // The sender is given the module id 257 above the receiver's, so a request to 258 comes from
    // 515.
    if (!sendMsg(c, oaMsgTypeRequest, c->agent, mod, mod + 257, body.data(), (xui32)body.size())) {
        *why = "not sent";
        return false;
    }
    return true;
}

// Copies a text into a record field, NUL included; false when too long.
bool put(xc8* field, size_t cap, const std::string& v)
{
    // The extra 1 is the NUL: a 16-byte field takes at most 15 characters. A text that is too long
    // is refused, not cut.
    if (v.size() + 1 > cap)
        return false;
    memcpy(field, v.c_str(), v.size() + 1);
    return true;
}

bool testRequest(Collector* c, std::istringstream& in, std::string* why)
{
    // Stays -1 if the line ends early. A word that is no number stops the stream, which leaves the
    // later texts empty, and that is refused as well.
    long        id = -1;
    std::string choice, called, calling;
    in >> id >> choice >> called >> calling;
    // Zeroed because the whole record is sent: members the command does not name go out as 0 or
    // empty text.
    OalTestReqInfo t{};
    bool           ok = id >= 0 && !called.empty();
    if (choice == "call") {
        t.mTestChoice = OalTestChoice_Call;
        // CALLING may be left out; put then stores an empty text.
        ok = ok && put(t.u.mCall.mCalledDialNum, sizeof(t.u.mCall.mCalledDialNum), called) &&
             put(t.u.mCall.mCallingDialNum, sizeof(t.u.mCall.mCallingDialNum), calling);
    } else if (choice == "callpath") {
        t.mTestChoice = OalTestChoice_CallPath;
        ok = ok && put(t.u.mCallPath.mCalledDialNum, sizeof(t.u.mCallPath.mCalledDialNum), called) &&
             put(t.u.mCallPath.mCallingDialNum, sizeof(t.u.mCallPath.mCallingDialNum), calling);
    } else if (choice == "entity") {
        t.mTestChoice = OalTestChoice_Entity;
        // An entity test has one address only, so a further word is an error.
        ok = ok && calling.empty() && put(t.u.mEntity.mIpAddr, sizeof(t.u.mEntity.mIpAddr), called);
    } else {
        ok = false;
    }
    if (!ok) {
        *why = "usage: req test ID call|callpath|entity CALLED [CALLING] (texts within their fields)";
        return false;
    }
    return sendImage(c, oaModIdAlTst, (xui32)id, &t, sizeof(t), why);
}

bool traceRequest(Collector* c, std::istringstream& in, std::string* why)
{
    long        id = -1, job = -1;
    std::string choice;
    in >> id >> choice >> job;
    OalTraceReqInfo t{};
    if (id < 0 || job < 0 || (choice != "reg" && choice != "unreg")) {
        *why = "usage: req trace ID reg|unreg JOBID [FIELD=VALUE...]";
        return false;
    }
    if (choice == "unreg") {
        t.mTraceChoice = OalTraceReqChoice_Unreg;
        t.u.mRqUnReg.mJobId = (xui32)job;
    } else {
        t.mTraceChoice = OalTraceReqChoice_Reg;
        t.u.mRqReg.mJobId = (xui32)job;
    }
    // Refers to the registration arm of the union whatever the choice. The loop writes through it
    // only for reg, since writing for unreg would overwrite the job id's arm.
    OalTraceItem& it = t.u.mRqReg.mItem;
    const struct {
        const char* name;
        xc8*        field;
        size_t      cap;
    } items[] = {{"cgDn", it.mCgDn, sizeof(it.mCgDn)},       {"cdDn", it.mCdDn, sizeof(it.mCdDn)},
                 {"srcIP", it.mSrcIP, sizeof(it.mSrcIP)},    {"destIP", it.mDestIP, sizeof(it.mDestIP)},
                 {"prId", it.mPrId, sizeof(it.mPrId)},       {"puId", it.mPuId, sizeof(it.mPuId)},
                 {"cgSvc", it.mCgSvc, sizeof(it.mCgSvc)},    {"cdSvc", it.mCdSvc, sizeof(it.mCdSvc)}};
    std::string f;
    while (in >> f) {
        // For cgDn=5551234 eq is 4, so the name must be exactly cgDn and the value starts at
        // position 5. A word without "=", an unknown name, a value that is too long or any field
        // after unreg leaves done false.
        size_t eq = f.find('=');
        bool   done = false;
        for (const auto& item : items)
            if (choice == "reg" && eq != std::string::npos && f.compare(0, eq, item.name) == 0 &&
                eq == strlen(item.name))
                done = put(item.field, item.cap, f.substr(eq + 1));
        if (!done) {
            *why = "bad field " + f;
            return false;
        }
    }
    return sendImage(c, oaModIdAlTrc, (xui32)id, &t, sizeof(t), why);
}

bool request(Collector* c, std::istringstream& in, std::string* why)
{
    std::string first;
    in >> first;
    if (first == "test")
        return testRequest(c, in, why);
    if (first == "trace")
        return traceRequest(c, in, why);
    long mod = -1, id = -1;
    char* end = nullptr;
    mod = first.empty() ? -1 : strtol(first.c_str(), &end, 10);
    // end is still null when there was no word, and points at the leftover for something like
    // 258x; both end in the usage text.
    if (end == nullptr || *end != 0)
        mod = -1;
    in >> id;
    if (mod < 0 || id < 0) {
        *why = "usage: req MOD ID FIELD...";
        return false;
    }
    // Room for the largest body, but only the used part is sent: x:0a0b makes one field of 4 + 2
    // bytes, so the information length is 6.
    std::vector<xuc8> body(OA_MSG_BODY_MAX, 0);
    OaMsgBdAmReq      req{};
    req.mId = (xui32)id;
    OaMsgMgr mgr;
    mgr.mInit(oaMsgMgrModeSet, body.data() + sizeof(req), (xui32)(body.size() - sizeof(req)));
    std::string f;
    while (in >> f) {
        std::string data;
        // Words are split at white space, so a t: text cannot contain a blank.
        bool        text = f.compare(0, 2, "t:") == 0;
        if (text)
            data = f.substr(2);
        else if (f.compare(0, 2, "x:") != 0 || !unhex(f.substr(2), &data)) {
            *why = "bad field " + f;
            return false;
        }
        if (mgr.mSetData(reinterpret_cast<xuc8*>(data.data()), (xui32)data.size(), text ? uTrue : uFalse) !=
            oaRtnSuccess) {
            *why = "field does not fit";
            return false;
        }
    }
    // Known only after the last field is in, which is why the request header is copied to the
    // front last.
    req.mRptFmt.mLen = mgr.mGetCurSize();
    memcpy(body.data(), &req, sizeof(req));
    if (!sendMsg(c, oaMsgTypeRequest, c->agent, (xui32)mod, (xui32)mod + 257, body.data(),
                 (xui32)sizeof(req) + req.mRptFmt.mLen)) {
        *why = "not sent";
        return false;
    }
    return true;
}

// Runs one command line and reports it with one CMD line, ok or fail. Blank lines and a lone "@I"
// report nothing.
void onLine(const std::string& line)
{
    std::istringstream in(line);
    std::string        cmd;
    in >> cmd;
    size_t idx = 0;
    if (!cmd.empty() && cmd[0] == '@') {
        idx = (size_t)atoi(cmd.c_str() + 1);
        // Needed because a read at the end of the line leaves the string as it was; "@1" alone
        // would otherwise be taken for a command.
        cmd.clear();
        in >> cmd;
    }
    if (cmd.empty())
        return;
    if (idx >= gColl.size()) {
        say("CMD fail %s: no collector %zu", cmd.c_str(), idx);
        return;
    }
    Collector*  c = gColl[idx];
    std::string arg, why;
    bool        ok = true;
    if (cmd == "reg") {
        in >> arg;
        if (arg == "ok")
            c->regMode = RegMode::ok;
        else if (arg == "fail")
            c->regMode = RegMode::fail;
        else if (arg == "mute")
            c->regMode = RegMode::mute;
        else
            ok = false, why = "usage: reg ok|fail|mute";
    } else if (cmd == "svc") {
        long mod = -1;
        in >> arg >> mod;
        if ((arg != "in" && arg != "out") || mod < 0) {
            ok = false, why = "usage: svc in|out MOD";
        } else {
            xui32 svc = arg == "in" ? (xui32)oaMsgBdSvcIn : (xui32)oaMsgBdSvcOut;
            ok = sendMsg(c, oaMsgTypeAlService, c->agent, (xui32)mod, (xui32)mod + 257, &svc, sizeof(svc));
            // Set even on success, as why is printed only when ok is false. The commands below do
            // the same.
            why = "not sent";
        }
    } else if (cmd == "req") {
        ok = request(c, in, &why);
    } else if (cmd == "raw") {
        std::string data;
        in >> arg;
        // The bytes get the TPKT header but no bundle header or sequence number, so malformed
        // bundles can be sent too.
        ok = unhex(arg, &data) && sendFrame(c, data.data(), (xui32)data.size());
        why = "bad or unsent frame";
    } else if (cmd == "drop") {
        dropConn(c);
    } else if (cmd == "close") {
        dropConn(c);
        if (c->srv != nullptr)
            bkCTCPRequestDisConn(c->ent, c->srv);
        c->srv = nullptr;
    } else if (cmd == "listen") {
        ok = listenOn(c);
        why = "cannot listen";
    } else if (cmd == "quit") {
        simloop::gStop = 1;
    } else {
        ok = false, why = "unknown command";
    }
    if (ok)
        say("CMD ok %s", cmd.c_str());
    else
        say("CMD fail %s: %s", cmd.c_str(), why.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    long        port = -1;
    xui32       addr = 0;
    bool        haveAddr = false;
    const char* record = nullptr;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--listen" && i + 1 < argc)
            port = atol(argv[++i]);
        else if (a == "--addr" && i + 1 < argc)
            addr = (xui32)strtoul(argv[++i], nullptr, 16), haveAddr = true;
        else if (a == "--record" && i + 1 < argc)
            record = argv[++i];
        else if (a == "--svc" && i + 1 < argc && std::string(argv[i + 1]) == "in")
            gSvc = SvcMode::in, i++;
        else if (a == "--svc" && i + 1 < argc && std::string(argv[i + 1]) == "out")
            gSvc = SvcMode::out, i++;
        else if (a == "--svc" && i + 1 < argc && std::string(argv[i + 1]) == "none")
            gSvc = SvcMode::none, i++;
        else {
            fprintf(stderr, "usage: %s [--listen PORT --addr 0xHHHHHHHH] [--svc in|out|none] [--record FILE]\n", argv[0]);
            return 2;
        }
    }
    // Both options or neither. With neither, the collectors come from the configuration.
    if ((port >= 0) != haveAddr || port > 65535) {
        fprintf(stderr, "--listen and --addr go together\n");
        return 2;
    }
    if (record != nullptr && (gRecord = fopen(record, "a")) == nullptr) {
        fprintf(stderr, "cannot open %s\n", record);
        return 1;
    }
    const char* log = getenv("OAMC_SIM_LOG");
    gWorld = simloop::start("oamc-sim", log != nullptr ? log : "/dev/null");
    if (gWorld == nullptr)
        return 1;
    gOut = new BkCTCPParamsTPKT;
    bool up = port >= 0 ? addCollector(addr, (xui16)port) : fromConfig();
    int  rc = 0;
    if (!up) {
        rc = 1;
    } else {
        // Printed once every collector is listening, so whoever started the program can wait for
        // it before connecting.
        say("READY n=%zu", gColl.size());
        simloop::run(onLine);
    }
    // Each entity goes before its Collector, which its callbacks use. The shared buffer, the
    // record and the world outlive them all. A failed start comes through here too, with ent
    // possibly null.
    for (Collector* c : gColl) {
        if (c->ent != nullptr)
            bkCTCPDestroy(c->ent);
        delete c;
    }
    delete gOut;
    if (scfgIsOpen())
        scfgClose();
    if (gRecord != nullptr)
        fclose(gRecord);
    delete gWorld;
    return rc;
}
