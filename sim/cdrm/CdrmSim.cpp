// Charging-block stand-in: "cdrm-sim -i N [--file FILE] [--strict]
// [--dump-hex]" is instance N of block CDRM, a messaging application. Each
// charging record it receives becomes one JSON object on one line of FILE
// (default cdrm-sim-N.json in ICRD_SIM_LOG_DIR, appended to):
//   "hdr": id, src, dest (hex texts), seq and len of the message header;
//   every field of the record under its own name, sub-records as objects,
//   arrays as lists (all their elements, whatever the counts say); an
//   enumeration as its number plus "<field>_name"; times as tv_sec and
//   tv_usec;
//   "pad_nonzero": non-zero bytes in the record's padding;
//   "tail_nonzero": non-zero bytes after the NUL of its text fields.
// Text is written as read within its field, other than printable ASCII as
// \u00XX (the byte as a Latin-1 character).
// Stdout lines start with the milliseconds since start; one per record:
//   CDR id=0x<id> seq=<n> src=0x<addr> dest=0x<addr> len=<n> type=<kind>
//       ctx=0x<context id> icid=<text> inst=<N>
// and "MSG id=0x<id> len=<n> src=0x<addr>" for any other message.
// "VIOLATION <what>" lines report a body of another length than the
// record's (nothing more is read of it), a kind outside 1 to 6, a text
// field without its NUL and a count above its array (not the header counts
// of P-Asserted-Identity and P-Associated-URI, which may exceed what is
// stored); with --strict the program ends with 1 when it saw one.
// --dump-hex prints "HEX rx id=0x<id> len=<n> data=<hex>" for every message.
// Commands on stdin: "reload" opens FILE again (after a test moved it
// away), "stats" prints "STATS <kind>=<received>/0 ... violations=<n>
// allocs=<heap blocks taken while handling messages>", "quit". Prints READY
// once messaging is started and COMPLETE when it is registered; ends with 0
// (or the --strict status) on INT or HUP.
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BASE/Util/ULog.h"
#include "BASE/Util/UStr.h"
#include "BASE/Util/USipMask.h"
#include "CFS/IPC/Ipc/Ipc.h"
#include "ENUM/CcEnumList.h"
#include "MSG/MSG_FORMAT_CDRM.h"
#include "icsm/SimLoop.h"
#include "icsm/SimTable.h"
// Counts the heap blocks each message takes (stats allocs=).
#include "UAllocCountHooks.h"

namespace {

constexpr xui32 kRecLen = sizeof(CSCF_ChargingInfo_NF);

#define CDRM_ENUM_NAMES(fn, Type, LIST)         \
    const char* fn(xi32 v)                      \
    {                                           \
        switch ((Type)v) {                      \
            LIST(CC_ENUM_NAME_CASE)             \
        default:                                \
            break;                              \
        }                                       \
        return "";                              \
    }
CDRM_ENUM_NAMES(ticketName, B_CallTicketType, CC_CALL_TICKET_TYPE_LIST)
CDRM_ENUM_NAMES(cdrLocName, B_cdrLoc, CC_CDR_LOC_LIST)
CDRM_ENUM_NAMES(logTypeName, B_CallLogType, CC_CALL_LOG_TYPE_LIST)
CDRM_ENUM_NAMES(ueTypeName, B_UEType, CC_UE_TYPE_LIST)
CDRM_ENUM_NAMES(disconName, B_DisconResType, CC_DISCON_RES_TYPE_LIST)
CDRM_ENUM_NAMES(dirName, B_bcsmDir, BCM_BCSM_DIR_LIST)
CDRM_ENUM_NAMES(mediaName, B_MediaType, BCM_MEDIA_TYPE_LIST)
CDRM_ENUM_NAMES(causeTypeName, B_causeType, CC_CAUSE_TYPE_LIST)

constexpr char kMsg[] = "CSCF_nfChargingInfo";

int         gInst = -1;
std::string gFile;
int         gFd = -1;

// One JSON line built in a fixed buffer: the largest record, every byte
// escaped, fits.
class Json : public UTextOut {
public:
    Json() : UTextOut(sBuf, sizeof(sBuf)) {}
    void reset()
    {
        mLen = 0;
        mBuf[0] = '\0';
        mFirst = true;
        mPathLen = 0;
        mPath[0] = '\0';
        mTail = 0;
    }
    // Opens "key": { ... } (or a list element when key is null).
    void open(const char* key)
    {
        sep();
        if (key != nullptr)
            put("\"%s\":", key);
        put("{");
        mFirst = true;
        char element[24];
        if (key == nullptr && mDepth > 0 && mInList[mDepth - 1]) {
            snprintf(element, sizeof(element), "[%zu]", mElements[mDepth - 1]++);
            key = element;
        }
        push(key, false);
    }
    void close()
    {
        put("}");
        mFirst = false;
        pop();
    }
    void openList(const char* key)
    {
        sep();
        put("\"%s\":[", key);
        mFirst = true;
        push(key, true);
    }
    void closeList()
    {
        put("]");
        mFirst = false;
        pop();
    }
    void num(const char* key, long long v)
    {
        sep();
        put("\"%s\":%lld", key, v);
    }
    void unum(const char* key, unsigned long long v)
    {
        sep();
        put("\"%s\":%llu", key, v);
    }
    void enumeration(const char* key, xi32 v, const char* name)
    {
        num(key, v);
        sep();
        put("\"%s_name\":", key);
        quoted(name, strlen(name));
    }
    void hex(const char* key, xui32 v)
    {
        sep();
        put("\"%s\":\"0x%08x\"", key, v);
    }
    // A text field read within its size; one without its NUL is reported.
    template <size_t N>
    void text(const char* key, const xc8 (&f)[N])
    {
        sep();
        if (key != nullptr)
            put("\"%s\":", key);
        field(key, f, N);
    }
    template <size_t K, size_t N>
    void texts(const char* key, const xc8 (&f)[K][N])
    {
        sep();
        put("\"%s\":[", key);
        for (size_t i = 0; i < K; i++) {
            if (i > 0)
                put(",");
            char name[80];
            snprintf(name, sizeof(name), "%s[%zu]", key, i);
            field(name, f[i], N);
        }
        put("]");
    }
    unsigned long tail() const { return mTail; }
    const char*   path() const { return mPath; }

private:
    void sep()
    {
        if (!mFirst)
            put(",");
        mFirst = false;
    }
    // Names a list's element by its index, as "name[i]".
    void push(const char* key, bool list)
    {
        mInList[mDepth] = list;
        mElements[mDepth] = 0;
        mSaved[mDepth++] = mPathLen;
        if (key == nullptr)
            return;
        const char* dot = mPathLen > 0 && key[0] != '[' ? "." : "";
        int         n = snprintf(mPath + mPathLen, sizeof(mPath) - mPathLen, "%s%s", dot, key);
        if (n > 0)
            mPathLen = mPathLen + (size_t)n < sizeof(mPath) ? mPathLen + (size_t)n : sizeof(mPath) - 1;
    }
    void pop()
    {
        mPathLen = mSaved[--mDepth];
        mPath[mPathLen] = '\0';
    }
    void field(const char* name, const xc8* f, size_t n)
    {
        size_t len = strnlen(f, n);
        if (len == n) {
            char what[sizeof(mPath) + 80];
            snprintf(what, sizeof(what), "%s%s%s", mPath, mPathLen > 0 ? "." : "", name);
            simtable::checkText(kMsg, what, f, n);
        }
        for (size_t i = len + 1; i < n; i++)
            mTail += f[i] != 0;
        quoted(f, len);
    }
    void quoted(const char* s, size_t n)
    {
        put("\"");
        for (size_t i = 0; i < n && mLen + 8 < mCap; i++) {
            unsigned char c = (unsigned char)s[i];
            if (c == '"' || c == '\\')
                put("\\%c", c);
            else if (c < 0x20 || c >= 0x7f)
                put("\\u%04x", c);
            else
                mBuf[mLen++] = (char)c;
        }
        mBuf[mLen] = '\0';
        put("\"");
    }

    static char   sBuf[128 * 1024];
    bool          mFirst = true;
    char          mPath[256] = {};
    size_t        mPathLen = 0;
    size_t        mSaved[8] = {};
    bool          mInList[8] = {};
    size_t        mElements[8] = {};
    size_t        mDepth = 0;
    unsigned long mTail = 0;
};
char Json::sBuf[128 * 1024];

Json                 gJson;
CSCF_ChargingInfo_NF gRec;

void countAbove(const char* name, xui32 n, xui32 max)
{
    if (n <= max)
        return;
    char what[320];
    snprintf(what, sizeof(what), "%s%s%s", gJson.path(), gJson.path()[0] ? "." : "", name);
    simtable::checkCount(kMsg, what, n, max);
}

void addr(const char* key, const SipAddress& a)
{
    gJson.open(key);
    gJson.open("mHost");
    gJson.enumeration("mType", a.mHost.mType, STR_SipHostType(a.mHost.mType));
    gJson.text("mValue", a.mHost.mValue);
    gJson.close();
    gJson.unum("mPort", a.mPort);
    gJson.close();
}

void times(const char* key, const CscfChrgTime* t, size_t n)
{
    gJson.openList(key);
    for (size_t i = 0; i < n; i++) {
        gJson.open(nullptr);
        gJson.num("tv_sec", t[i].tv_sec);
        gJson.num("tv_usec", t[i].tv_usec);
        gJson.close();
    }
    gJson.closeList();
}

void capa(const char* key, const T_capaInfo& c)
{
    gJson.open(key);
    gJson.unum("mManCapaCnt", c.mManCapaCnt);
    countAbove("mManCapaCnt", c.mManCapaCnt, CSCF_CAPA_MAX);
    gJson.unum("mOptCapaCnt", c.mOptCapaCnt);
    countAbove("mOptCapaCnt", c.mOptCapaCnt, CSCF_CAPA_MAX);
    for (const auto& [name, list] : {std::pair{"mManCapa", c.mManCapa}, std::pair{"mOptCapa", c.mOptCapa}}) {
        gJson.openList(name);
        for (size_t i = 0; i < CSCF_CAPA_MAX; i++) {
            if (i > 0)
                gJson.put(",");
            gJson.put("%d", list[i]);
        }
        gJson.closeList();
    }
    gJson.unum("mServerNameCnt", c.mServerNameCnt);
    countAbove("mServerNameCnt", c.mServerNameCnt, CSCF_SERVER_NAME_MAX);
    gJson.texts("mServerName", c.mServerName);
    gJson.close();
}

// Non-zero bytes of [from, to) of the record.
unsigned long nonZero(size_t from, size_t to)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&gRec);
    unsigned long        n = 0;
    for (size_t i = from; i < to; i++)
        n += b[i] != 0;
    return n;
}

unsigned long addrPad(size_t at)
{
    constexpr size_t host = offsetof(SipHost, mValue) + sizeof(SipHost::mValue);
    constexpr size_t port = offsetof(SipAddress, mPort) + sizeof(SipAddress::mPort);
    return nonZero(at + host, at + sizeof(SipHost)) + nonZero(at + port, at + sizeof(SipAddress));
}

unsigned long padding()
{
    using R = CSCF_ChargingInfo_NF;
    return nonZero(offsetof(R, mPad0), offsetof(R, mPad0) + sizeof(R::mPad0)) +
           nonZero(offsetof(R, mPad1), offsetof(R, mPad1) + sizeof(R::mPad1)) +
           nonZero(offsetof(R, mPad2), offsetof(R, mPad2) + sizeof(R::mPad2)) +
           nonZero(offsetof(R, mPad3), offsetof(R, mPad3) + sizeof(R::mPad3)) + addrPad(offsetof(R, mIncomingEntIP)) +
           addrPad(offsetof(R, mOutgoingEntIP));
}

// The record of gRec as one JSON line in gJson.
void encode(const IpcMsgHead& h)
{
    const CSCF_ChargingInfo_NF& r = gRec;
    Json&                       j = gJson;
    j.reset();
    j.open(nullptr);
    j.open("hdr");
    j.hex("id", h.mMsgID);
    j.hex("src", h.mSrcID.value);
    j.hex("dest", h.mDestID.value);
    j.unum("seq", h.mSeqNum);
    j.unum("len", h.mBodyLen);
    j.close();
    j.enumeration("mCallTicketType", r.mCallTicketType, ticketName(r.mCallTicketType));
    j.unum("mVClustId", r.mVClustId);
    j.unum("mSystemId", r.mSystemId);
    j.unum("mInstId", r.mInstId);
    j.enumeration("mCdrLoc", r.mCdrLoc, cdrLocName(r.mCdrLoc));
    addr("mIncomingEntIP", r.mIncomingEntIP);
    addr("mOutgoingEntIP", r.mOutgoingEntIP);
    j.enumeration("mCallLogType", r.mCallLogType, logTypeName(r.mCallLogType));
    j.unum("mCtxId", r.mCtxId);
    j.enumeration("mCallDir", r.mCallDir, dirName(r.mCallDir));
    j.enumeration("mUEType", r.mUEType, ueTypeName(r.mUEType));
    j.text("mRxCallingPartyNum", r.mRxCallingPartyNum);
    j.text("mTxCallingPartyNum", r.mTxCallingPartyNum);
    j.text("mRxCalledPartyNum", r.mRxCalledPartyNum);
    j.text("mTxCalledPartyNum", r.mTxCalledPartyNum);
    times("mTrsTime", r.mTrsTime, std::size(r.mTrsTime));
    times("mCallTime", r.mCallTime, std::size(r.mCallTime));
    j.enumeration("mDisconnectReason", r.mDisconnectReason, disconName(r.mDisconnectReason));
    j.enumeration("mCauseType", r.mCauseType, causeTypeName(r.mCauseType));
    j.enumeration("mQ850Cause", r.mQ850Cause, STR_B_q850Cause(r.mQ850Cause));
    j.enumeration("mFailCode", r.mFailCode, STR_B_failCode(r.mFailCode));
    j.enumeration("mSipStatusCode", r.mSipStatusCode, STR_B_sipStatusCode(r.mSipStatusCode));
    j.unum("mPCRFRejectCode", r.mPCRFRejectCode);
    j.text("mSIPMethod", r.mSIPMethod);
    j.unum("mSIPResponse", r.mSIPResponse);
    j.text("mEvent", r.mEvent);
    j.unum("mExpires", r.mExpires);
    j.text("mContentType", r.mContentType);
    j.unum("mContentLength", r.mContentLength);
    j.text("mContentDisposition", r.mContentDisposition);
    j.text("mReqUri", r.mReqUri);
    j.text("mUserSessionID", r.mUserSessionID);
    j.text("mFrom", r.mFrom);
    j.text("mTo", r.mTo);
    j.text("mContact", r.mContact);
    j.text("mPZQUEIP", r.mPZQUEIP);
    // The P-Asserted-Identity and P-Associated-URI counts are the header's
    // own, which may exceed what the record stores.
    j.unum("mCallingPAssertedIDNum", r.mCallingPAssertedIDNum);
    j.texts("mCallingPAssertedID", r.mCallingPAssertedID);
    j.unum("mCalledPAssertedIDNum", r.mCalledPAssertedIDNum);
    j.texts("mCalledPAssertedID", r.mCalledPAssertedID);
    j.unum("mPAssociatedURINum", r.mPAssociatedURINum);
    j.texts("mPAssociatedURI", r.mPAssociatedURI);
    j.text("mPAccessNetworkInfo", r.mPAccessNetworkInfo);
    j.text("mAcceptContact", r.mAcceptContact);
    j.enumeration("mSdpMediaType", r.mSdpMediaType, mediaName(r.mSdpMediaType));
    j.text("mSdp", r.mSdp);

    j.open("mCvInfo");
    j.text("mOrigIOI", r.mCvInfo.mOrigIOI);
    j.text("mTermIOI", r.mCvInfo.mTermIOI);
    j.text("mICID", r.mCvInfo.mICID);
    j.text("mGCID", r.mCvInfo.mGCID);
    j.text("mGGSN", r.mCvInfo.mGGSN);
    j.text("mCha", r.mCvInfo.mCha);
    j.close();
    j.open("mChrgFnInfo");
    j.text("mActCCF", r.mChrgFnInfo.mActCCF);
    j.text("mStdCCF", r.mChrgFnInfo.mStdCCF);
    j.text("mActECF", r.mChrgFnInfo.mActECF);
    j.text("mStdECF", r.mChrgFnInfo.mStdECF);
    j.close();
    j.open("mScInfo");
    capa("mCapInfo", r.mScInfo.mCapInfo);
    j.unum("mServerNameNum", r.mScInfo.mServerNameNum);
    countAbove("mServerNameNum", r.mScInfo.mServerNameNum, CSCF_CHRG_SERVER_NAME_MAX);
    j.texts("mServerName", r.mScInfo.mServerName);
    j.close();
    j.unum("mAsInfoNum", r.mAsInfoNum);
    countAbove("mAsInfoNum", r.mAsInfoNum, CSCF_CHRG_AS_MAX);
    j.openList("mAsInfo");
    for (const ASInfo& as : r.mAsInfo) {
        j.open(nullptr);
        j.text("mAsURI", as.mAsURI);
        j.text("mASServiceInfo", as.mASServiceInfo);
        j.unum("mAsCalledURINum", as.mAsCalledURINum);
        countAbove("mAsCalledURINum", as.mAsCalledURINum, std::size(as.mAsCalledURI));
        j.texts("mAsCalledURI", as.mAsCalledURI);
        j.close();
    }
    j.closeList();
    j.open("mTrcJob");
    j.unum("mask", r.mTrcJob.mask);
    j.unum("callKey", r.mTrcJob.callKey);
    j.unum("callTime", r.mTrcJob.callTime);
    j.close();
    j.unum("pad_nonzero", padding());
    j.unum("tail_nonzero", j.tail());
    j.close();
    j.put("\n");
}

void openFile()
{
    if (gFd >= 0)
        close(gFd);
    gFd = uLogOpenOwn(gFile.c_str(), O_WRONLY | O_APPEND);
    if (gFd < 0)
        simloop::say("fail: open %s", gFile.c_str());
}

void writeLine(const char* s, size_t n)
{
    while (n > 0 && gFd >= 0) {
        ssize_t w = write(gFd, s, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            simloop::say("fail: write %s (%s)", gFile.c_str(), strerror(errno));
            return;
        }
        s += w;
        n -= (size_t)w;
    }
}


void onRecord(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    simtable::AllocScope scope;
    simtable::received(m, kMsg);
    if (!simtable::checkLen(kMsg, m->mHead.mBodyLen, kRecLen))
        return;
    memcpy(&gRec, m->mBody, kRecLen);
    if (gRec.mCallTicketType < CallTicketType_EVENT || gRec.mCallTicketType > CallTicketType_CANCEL)
        simtable::violation("%s mCallTicketType=%d outside 1-6", kMsg, (int)gRec.mCallTicketType);
    encode(m->mHead);
    writeLine(gJson.str(), gJson.len());
    char icid[sizeof(gRec.mCvInfo.mICID) * 4 + 1];
    uLogEscape(gRec.mCvInfo.mICID, (xui32)strnlen(gRec.mCvInfo.mICID, sizeof(gRec.mCvInfo.mICID)), icid,
               sizeof(icid));
    simloop::say("CDR id=0x%08x seq=%u src=0x%08x dest=0x%08x len=%u type=%d ctx=0x%016" PRIx64 " icid=%s inst=%d",
                 (unsigned)m->mHead.mMsgID, (unsigned)m->mHead.mSeqNum, (unsigned)m->mHead.mSrcID.value,
                 (unsigned)m->mHead.mDestID.value, (unsigned)m->mHead.mBodyLen, (int)gRec.mCallTicketType,
                 (uint64_t)gRec.mCtxId, icid, gInst);
}

void onOther(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    simtable::AllocScope scope;
    simtable::received(m, "other");
    simloop::say("MSG id=0x%08x len=%u src=0x%08x", (unsigned)m->mHead.mMsgID, (unsigned)m->mHead.mBodyLen,
                 (unsigned)m->mHead.mSrcID.value);
}

void onComplete(IpcEntity*)
{
    simloop::say("COMPLETE");
}

void cmdReload(const std::vector<std::string>&)
{
    openFile();
    if (gFd >= 0)
        simloop::say("reload ok");
}

void cmdStats(const std::vector<std::string>&)
{
    simtable::gStats.print();
}

const simloop::Cmd kCmds[] = {
    {"reload", 0, 0, cmdReload},
    {"stats", 0, 0, cmdStats},
};

IpcMsgHandler gHandlers[] = {{"CSCF_nfChargingInfo", CSCF_nfChargingInfo, onRecord, nullptr},
                             {nullptr, 0, nullptr, nullptr}};

int usage()
{
    fprintf(stderr, "usage: cdrm-sim -i N [--file FILE] [--strict] [--dump-hex]   (N from 0 to 254)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        std::string   a = argv[i];
        unsigned long v = 0;
        if (a == "-i" && i + 1 < argc) {
            if (!simloop::number(argv[++i], 254, &v))
                return usage();
            gInst = (int)v;
        } else if (a == "--file" && i + 1 < argc) {
            gFile = argv[++i];
        } else if (!simtable::commonArg(argc, argv, &i)) {
            return usage();
        }
    }
    // Records are only written down: there is nothing to answer by rule.
    if (gInst < 0 || !simtable::gOpts.table.empty())
        return usage();
    const char* dir = getenv("ICRD_SIM_LOG_DIR");
    std::string prefix = dir != nullptr ? std::string(dir) + "/" : "";
    std::string log = prefix + "cdrm-sim-" + std::to_string(gInst) + ".log";
    if (gFile.empty())
        gFile = prefix + "cdrm-sim-" + std::to_string(gInst) + ".json";
    simloop::gStamp = true;
    BkWorld* w = simloop::start("cdrm-sim", log.c_str());
    if (w == nullptr)
        return 1;
    openFile();
    if (gFd < 0)
        return 1;
    IpcEntity* e = nullptr;
    if (ipcInit(w, "CDRM", (xInstID)gInst, gHandlers, nullptr, IpcEntityChoice_App, &e) != ipcRtn_SUCCESS ||
        e == nullptr || ipcSetUnknownMsgMon(onOther, e) != ipcRtn_SUCCESS) {
        fprintf(stderr, "cdrm-sim: messaging not started\n");
        return 1;
    }
    ipcSetInitCompleteMon(onComplete, e);
    simloop::say("READY");
    simloop::run([](const std::string& line) {
        simloop::dispatch(line, kCmds, [](const simloop::Cmd&) { return (const char*)nullptr; });
    });
    ipcTerm(e);
    close(gFd);
    return simtable::exitCode();
}
