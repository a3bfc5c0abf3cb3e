// Reading the stand-in's configuration description.
#include "ZureSimFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

namespace {

// Turns a line-based text description into a ZureConfig and derives the host lists that the text
// leaves implicit. zureReadConfig passes each line through splitLine into a Line, then the branch
// for the line's kind pulls its fields out through Line's accessors. An accessor that meets a
// problem notes it in `why` and carries on, and `why` is tested once after the branch has run. A
// block must be described before the lines that refer to it through needBlock, while host lines
// can stand anywhere because their lists are built after the last line. The caller's ZureConfig is
// replaced only once the whole file has been accepted.
typedef std::map<std::string, std::string> Fields;

// One line split into its kind and fields; quotes keep blanks, '#' outside
// quotes ends the line.
bool splitLine(const std::string& line, std::string* kind, Fields* f, std::string* why)
{
    std::vector<std::string> toks;
    std::string              cur;
    // inTok is kept apart from cur so that a quoted empty token still counts: name="" must arrive
    // as a field with an empty value, and cur alone could not show that a token had begun.
    bool                     inTok = false, inQuote = false;
    for (char c : line) {
        // Inside quotes only the closing quote is special, so blanks and '#' are taken literally.
        // Quotes are dropped and don't end the token: name="a b"c yields the single token name=a
        // bc.
        if (inQuote) {
            if (c == '"')
                inQuote = false;
            else
                cur += c;
            continue;
        }
        if (c == '#')
            break;
        // '\r' counts as a blank so that lines ending in CR LF don't carry the CR into their last
        // value.
        if (c == ' ' || c == '\t' || c == '\r') {
            if (inTok)
                toks.push_back(cur);
            cur.clear();
            inTok = false;
            continue;
        }
        inTok = true;
        if (c == '"')
            inQuote = true;
        else
            cur += c;
    }
    // A quote can't run on to the next line, since the caller hands over one line at a time.
    if (inQuote) {
        *why = "unterminated quote";
        return false;
    }
    // The last token has no blank after it to close it. The same goes for one cut off by '#', so
    // id=3#x still gives id=3.
    if (inTok)
        toks.push_back(cur);
    kind->clear();
    f->clear();
    // Blank and comment-only lines succeed with an empty kind, which tells the caller to skip
    // them.
    if (toks.empty())
        return true;
    *kind = toks[0];
    for (size_t i = 1; i < toks.size(); i++) {
        // The first '=' separates key from value, so value=a=b gives the value a=b. A token
        // starting with '=' has no key and is refused.
        size_t eq = toks[i].find('=');
        if (eq == std::string::npos || eq == 0) {
            *why = "field '" + toks[i] + "' is not key=value";
            return false;
        }
        std::string k = toks[i].substr(0, eq);
        // Without this test the later value would silently replace the earlier one in the map.
        if (f->count(k)) {
            *why = "field '" + k + "' given twice";
            return false;
        }
        (*f)[k] = toks[i].substr(eq + 1);
    }
    return true;
}

// Field access of one line; the first problem is kept in `why`.
struct Line {
    Fields                f;
    // Every key an accessor has asked for, present or not; unknown() measures the line's fields
    // against it.
    std::set<std::string> used;
    // Empty means the line is good so far. Later problems must not overwrite it, so code that sets
    // it first checks that it is empty.
    std::string           why;

    bool has(const char* k) const { return f.count(k) != 0; }
    // Without a default the field is mandatory and its absence sets `why`. Passing "" makes it
    // optional, which is different from passing nullptr.
    std::string str(const char* k, const char* def = nullptr)
    {
        used.insert(k);
        auto it = f.find(k);
        if (it != f.end())
            return it->second;
        if (def == nullptr && why.empty())
            why = std::string("missing field '") + k + "'";
        return def ? def : "";
    }
    unsigned long num(const char* k, unsigned long max, const char* def = nullptr)
    {
        std::string s = str(k, def);
        // Stops after any earlier problem, so a missing field isn't reported again as a bad
        // number. The 0 returned is never kept, because the line will be rejected.
        if (!why.empty())
            return 0;
        char* end = nullptr;
        // strtoul reports overflow through errno but doesn't clear it on success, so a stale value
        // would make a good number look bad.
        errno = 0;
        // Base 0 accepts decimal, 0x hex and leading-zero octal: 16, 0x10 and 020 all give 16.
        unsigned long v = strtoul(s.c_str(), &end, 0);
        if (s.empty() || errno != 0 || *end != '\0' || v > max) {
            why = std::string("bad number '") + s + "' for '" + k + "'";
            return 0;
        }
        return v;
    }
    // Reads an optional comma-separated list; an absent field gives an empty one. An empty item
    // between commas is an error, as in 1,,2, but a comma at the very end adds no item.
    std::vector<unsigned long> list(const char* k, unsigned long max, size_t maxCnt)
    {
        std::vector<unsigned long> out;
        std::string                s = str(k, "");
        size_t                     pos = 0;
        while (why.empty() && pos < s.size()) {
            size_t      comma = s.find(',', pos);
            std::string item = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            char*       end = nullptr;
            unsigned long v = strtoul(item.c_str(), &end, 0);
            if (item.empty() || *end != '\0' || v > max)
                why = std::string("bad list item '") + item + "' for '" + k + "'";
            out.push_back(v);
            pos = comma == std::string::npos ? s.size() : comma + 1;
        }
        if (out.size() > maxCnt && why.empty())
            why = std::string("too many items for '") + k + "'";
        return out;
    }
    // Copies a field into a fixed array of cap bytes, terminator included, so a cap of 32 admits
    // 31 characters. snprintf keeps dst terminated even when the text is too long and the line is
    // about to be refused.
    void text(const char* k, xc8* dst, size_t cap, const char* def = nullptr)
    {
        std::string s = str(k, def);
        if (s.size() >= cap && why.empty())
            why = std::string("'") + k + "' longer than " + std::to_string(cap - 1) + " characters";
        snprintf(dst, cap, "%s", s.c_str());
    }
    template <class E>
    E pick(const char* k, const char* const* names, int n, const char* def)
    {
        std::string s = str(k, def);
        // The position in the table becomes the enum value, so a table must follow its enum's
        // order and n must equal its length. The same word can differ between tables: NORM is 1 in
        // kPrio, 2 in kHostSts and 4 in kSts.
        for (int i = 0; i < n; i++) {
            if (s == names[i])
                return (E)i;
        }
        if (why.empty())
            why = std::string("bad value '") + s + "' for '" + k + "'";
        return (E)0;
    }
    // Has to run after all fields of the kind have been read, since any key not yet asked for
    // would be reported as unknown.
    void unknown()
    {
        for (const auto& kv : f) {
            if (!used.count(kv.first) && why.empty())
                why = "unknown field '" + kv.first + "'";
        }
    }
};

const char* const kPrio[] = {"ONES", "NORM", "MAJ", "CRI"};
const char* const kSts[] = {"NONE", "FAIL", "WAIT", "ALVE", "NORM"};
const char* const kHostSts[] = {"UNKNOWN", "DOWN", "NORM"};
const char* const kMode[] = {"ALL", "V6", "V4"};
const char* const kYesNo[] = {"no", "yes"};

std::string myHostName()
{
    // The spare byte and the forced zero keep b a proper string, because gethostname need not
    // terminate a name it had to cut.
    char b[SCFG_NAME_LEN + 1] = {};
    gethostname(b, SCFG_NAME_LEN);
    b[SCFG_NAME_LEN] = '\0';
    return b;
}

struct BlockExtra {
    std::vector<unsigned long> hosts;
    std::vector<unsigned long> ports;
};

// The block a line names, by name or id.
const BlkInfo* findBlock(const ZureConfig& c, const std::string& s)
{
    // The first match in file order wins, by name or by decimal ID. The pointer goes into
    // c.blocks, so it holds only until another block is appended.
    for (const BlkInfo& b : c.blocks) {
        if (s == b.mName || s == std::to_string(b.mID))
            return &b;
    }
    return nullptr;
}

// The block a record names by its "block" field; a missing one is the
// line's fault unless it already has one.
const BlkInfo* needBlock(const ZureConfig& c, Line& l)
{
    const BlkInfo* b = findBlock(c, l.str("block"));
    if (b == nullptr && l.why.empty())
        l.why = "block '" + l.str("block") + "' not described above";
    return b;
}

// Adds an ID once, keeping the order of arrival. The result says whether the ID is in the list
// afterwards, so one already there counts as success even when the list is full.
bool addToList(BlkIDList* l, xBlockID id)
{
    for (xui32 i = 0; i < l->mCnt; i++) {
        if (l->mList[i] == id)
            return true;
    }
    if (l->mCnt >= SCFG_MAX_BLK_ID)
        return false;
    l->mList[l->mCnt++] = id;
    return true;
}

// Same once-only rule as addToList, but with no result: an ID that finds the list full is left
// out.
void addSubsys(SubsysIDList* l, xSubID id)
{
    for (xui32 i = 0; i < l->mCnt; i++) {
        if (l->mList[i] == id)
            return;
    }
    if (l->mCnt < SCFG_MAX_SUBSYS_ID)
        l->mList[l->mCnt++] = id;
}

} // namespace

bool zureReadConfig(const char* path, ZureConfig* cfg, std::string* err)
{
    std::ifstream in(path);
    if (!in) {
        *err = std::string(path) + ": cannot be read";
        return false;
    }
    // Records are appended here even from a line that then proves bad, which does no harm because
    // a failed read discards the whole object.
    ZureConfig                        c;
    std::map<xBlockID, BlockExtra>    extra;
    std::set<std::string>             seen; // kind:id of keyed records
    std::string                       text;
    int                               lineNo = 0;
    while (std::getline(in, text)) {
        lineNo++;
        std::string kind;
        Line        l;
        if (!splitLine(text, &kind, &l.f, &l.why)) {
            *err = std::string(path) + ":" + std::to_string(lineNo) + ": " + l.why;
            return false;
        }
        if (kind.empty())
            continue;
        // Stays empty for kinds that may repeat freely: shmkey, semkey, param, bfp and loading.
        std::string key;
        if (kind == "host") {
            HostInfo h{};
            h.mID = (xHostID)l.num("id", SCFG_HOST_INFO_MAX - 1);
            std::string n = l.str("name");
            if (n == "@self")
                n = myHostName();
            // The resolved name is put back into the field map because text() reads from there, so
            // the host's own name gets the same length check as a written one.
            l.f["name"] = n;
            l.text("name", h.mName, SCFG_NAME_LEN);
            h.mSts = l.pick<SCFG_HOST_STS>("sts", kHostSts, 3, "NORM");
            key = "host:" + std::to_string(h.mID);
            c.hosts.push_back(h);
        } else if (kind == "subsys") {
            SubsysInfo s{};
            s.mID = (xSubID)l.num("id", 255);
            l.text("name", s.mName, SCFG_NAME_LEN);
            // Repeats collapse here: blocks=3,3,5 stores two IDs.
            for (unsigned long b : l.list("blocks", 255, SCFG_MAX_BLK_ID))
                addToList(&s.mBlkIDList, (xBlockID)b);
            key = "subsys:" + std::to_string(s.mID);
            c.subsys.push_back(s);
        } else if (kind == "block") {
            BlkInfo b{};
            b.mID = (xBlockID)l.num("id", 255);
            l.text("name", b.mName, SCFG_NAME_LEN);
            b.mMaxInst = (xui32)l.num("maxinst", 255, "0");
            b.mMaxStamp = (xui32)l.num("maxstamp", 0xFFFFFFFFul, "10");
            b.mOrder = (xuc8)l.num("order", 255, "0");
            b.mIsVelna = l.num("velna", 1, "0") ? uTrue : uFalse;
            b.mPrio = l.pick<SCFG_BLK_PRIO>("prio", kPrio, 4, "NORM");
            b.mLoading = BLK_LOADED_BY_ZURE;
            l.text("file", b.mFileName, SCFG_NAME_LEN, "");
            // The host list is needed again after the last line, so it is kept beside the block
            // under its ID.
            BlockExtra& x = extra[b.mID];
            x.ports = l.list("ports", 65535, 256);
            x.hosts = l.list("hosts", SCFG_HOST_INFO_MAX - 1, SCFG_HOST_INFO_MAX);
            for (size_t i = 0; i < x.ports.size(); i++)
                b.mPort[i] = (xui16)x.ports[i];
            key = "block:" + std::to_string(b.mID);
            c.blocks.push_back(b);
        } else if (kind == "instance") {
            const BlkInfo* b = needBlock(c, l);
            xInstID inst = (xInstID)l.num("inst", 255);
            xHostID host = (xHostID)l.num("host", SCFG_HOST_INFO_MAX - 1);
            BlkSts  s{};
            // With an unknown block `why` is already set, so the remaining fields are still read
            // but the line will be refused.
            if (b != nullptr) {
                s.mIpcID.ipcid_s.mBlkID = b->mID;
                memcpy(s.mName, b->mName, sizeof(s.mName));
                s.mIsVelna = b->mIsVelna;
                s.mMaxStamp = b->mMaxStamp;
                s.mOrder = b->mOrder;
                s.mPrio = b->mPrio;
                s.mPort = b->mPort[inst];
                // maxinst is the highest instance number allowed, not a count: maxinst=1 admits 0
                // and 1, and the default 0 admits only instance 0.
                if (b->mMaxInst < inst && l.why.empty())
                    l.why = "instance above the block's maxinst";
            }
            s.mIpcID.ipcid_s.mInstID = inst;
            s.mIpcID.ipcid_s.mHostID = host;
            // An explicit port overrides the one taken from the block's list. Asking has() first
            // keeps the field optional, since num() without a default would report it missing.
            if (l.has("port"))
                s.mPort = (xui16)l.num("port", 65535);
            s.mLoading = BLK_LOADED_BY_ZURE;
            s.mBlkSts = l.pick<SCFG_BLK_STS>("status", kSts, 5, "NONE");
            s.mLogLevel = (xui32)l.num("loglevel", 0xFFFFFFFFul, "0");
            s.mLogMask = (xui32)l.num("logmask", 0xFFFFFFFFul, "0");
            // The limit is the largest signed 32-bit value, so the cast can't turn a large number
            // negative.
            s.mPid = (xi32)l.num("pid", 0x7FFFFFFF, "0");
            l.text("cmd", s.mExecCmd, sizeof(s.mExecCmd), b ? b->mFileName : "");
            // Uses the combined ID, so block, instance and host together must be unique; instance
            // 0 of one block may appear on two hosts.
            key = "instance:" + std::to_string(s.mIpcID.ipcid_i);
            c.instances.push_back(s);
        } else if (kind == "shmkey" || kind == "semkey") {
            ShmKeyInfo k{};
            l.text("name", k.mName, SCFG_NAME_LEN);
            k.mKey = (xui32)l.num("key", 0xFFFFFFFFul);
            if (kind == "shmkey") {
                c.shmKeys.push_back(k);
            } else {
                SemKeyInfo s{};
                // Copies raw bytes, which depends on SemKeyInfo having the same layout as
                // ShmKeyInfo. A change to either structure has to be checked here.
                memcpy(&s, &k, sizeof(s));
                c.semKeys.push_back(s);
            }
        } else if (kind == "param") {
            SysParam p{};
            l.text("name", p.mName, SCFG_NAME_LEN);
            l.text("value", p.mValue, SCFG_NAME_LEN);
            // text() only refuses an absent field, so name="" gets this far and has to be caught
            // separately.
            if (p.mName[0] == '\0' && l.why.empty())
                l.why = "empty name";
            c.params.push_back(p);
        } else if (kind == "linkset") {
            LinkSet s{};
            s.mID = (xLinkSetID)l.num("id", SCFG_LINKSET_MAX - 1);
            l.text("name", s.mName, SCFG_NAME_LEN);
            s.mHostID = (xHostID)l.num("host", SCFG_HOST_INFO_MAX - 1);
            s.mType = (xui32)l.num("type", 0xFFFFFFFFul, "0");
            s.mIPvMode = l.pick<BkIPvMode>("mode", kMode, 3, "V4");
            l.text("ip", s.mHostIP, SCFG_IP_LEN, "");
            l.text("mask", s.mHostIPMask, SCFG_IP_LEN, "");
            std::string links = l.str("links", "");
            for (size_t pos = 0; pos < links.size() && l.why.empty();) {
                size_t      comma = links.find(',', pos);
                std::string one = links.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
                // The count is tested before the write below, so the index stays inside the list.
                // Empty and overlong names are refused under the same message.
                if (s.mLinkList.mCnt >= SCFG_MAX_LINK_STR || one.empty() || one.size() >= SCFG_NAME_LEN)
                    l.why = "bad links '" + links + "'";
                else
                    snprintf(s.mLinkList.mList[s.mLinkList.mCnt++], SCFG_NAME_LEN, "%s", one.c_str());
                pos = comma == std::string::npos ? links.size() : comma + 1;
            }
            key = "linkset:" + std::to_string(s.mID);
            c.linkSets.push_back(s);
        } else if (kind == "vserver") {
            VServInfo v{};
            v.mID = (xVServerID)l.num("id", 255);
            l.text("name", v.mName, SCFG_NAME_LEN);
            v.mHostID = (xHostID)l.num("host", SCFG_HOST_INFO_MAX - 1);
            for (unsigned long s : l.list("subsys", 255, SCFG_MAX_SUBSYS_ID))
                addSubsys(&v.mSubsysIDList, (xSubID)s);
            key = "vserver:" + std::to_string(v.mID);
            c.vservers.push_back(v);
        } else if (kind == "vcluster") {
            VClusInfo v{};
            v.mID = (xVClustID)l.num("id", 255);
            l.text("name", v.mName, SCFG_NAME_LEN);
            l.text("type", v.mType, SCFG_NAME_LEN, "");
            for (unsigned long s : l.list("servers", 255, SCFG_MAX_VSERV_ID))
                v.mVServIDList.mList[v.mVServIDList.mCnt++] = (xVServerID)s;
            key = "vcluster:" + std::to_string(v.mID);
            c.vclusters.push_back(v);
        } else if (kind == "vclusip") {
            VClusIP v{};
            v.mID = (xVClustIPID)l.num("id", SCFG_VCLUSIP_MAX - 1);
            l.text("name", v.mName, SCFG_NAME_LEN);
            v.mVClusID = (xVClustID)l.num("vcluster", 255);
            l.text("ip", v.mVCIPAddr, SCFG_NAME_LEN, "");
            l.text("mask", v.mVCIPMask, SCFG_NAME_LEN, "");
            v.mIPvMode = l.pick<BkIPvMode>("mode", kMode, 3, "V4");
            for (unsigned long s : l.list("linksets", SCFG_LINKSET_MAX - 1, SCFG_MAX_LINKSET_ID))
                v.mLinkSetIDList.mList[v.mLinkSetIDList.mCnt++] = (xLinkSetID)s;
            key = "vclusip:" + std::to_string(v.mID);
            c.vclusIps.push_back(v);
        } else if (kind == "bfp") {
            BFProc p{};
            const BlkInfo* b = needBlock(c, l);
            // The 0 is only a filler, as needBlock has already marked the line bad when b is null.
            p.mID = b ? b->mID : 0;
            p.mAct = (SCFG_BFP_TYPE)l.num("act", BFP_TYPE_MAX - 1, "1");
            p.mStby = (SCFG_BFP_TYPE)l.num("stby", BFP_TYPE_MAX - 1, "2");
            p.mActAlone = (SCFG_BFP_TYPE)l.num("actalone", BFP_TYPE_MAX - 1, "3");
            p.mStbyAlone = (SCFG_BFP_TYPE)l.num("stbyalone", BFP_TYPE_MAX - 1, "2");
            c.bfps.push_back(p);
        } else if (kind == "bii") {
            BIInfo bi{};
            bi.mID = (xui16)l.num("id", 65535);
            const BlkInfo* b = needBlock(c, l);
            bi.mBlkID = b ? b->mID : 0;
            bi.mInstID = (xInstID)l.num("inst", 255);
            l.text("arg", bi.mArg, SCFG_ARG_LEN, "");
            key = "bii:" + std::to_string(bi.mID);
            c.biis.push_back(bi);
        } else if (kind == "loading") {
            // pick returns the table index, so yes is 1. A loading line without the field counts
            // as complete, while a file with no loading line keeps the default false. If there are
            // several, the last one decides.
            c.loadingComplete = l.pick<int>("complete", kYesNo, 2, "yes") == 1;
            c.signature = l.num("signature", ~0ul, "0");
        } else {
            l.why = "unknown kind '" + kind + "'";
        }
        l.unknown();
        // insert() runs only for a good line with a key, and its `second` is false when an earlier
        // line already used that key.
        if (l.why.empty() && !key.empty() && !seen.insert(key).second)
            l.why = "duplicate " + key;
        if (!l.why.empty()) {
            *err = std::string(path) + ":" + std::to_string(lineNo) + ": " + l.why;
            return false;
        }
    }

    // Each host's lists, from the blocks placed on it, its instances and
    // the subsystems of those blocks and of its virtual servers.
    for (HostInfo& h : c.hosts) {
        for (const BlkInfo& b : c.blocks) {
            // These are the hosts named on the block's own line. A host listed there gets the
            // block even if no instance runs on it.
            const auto& hs = extra[b.mID].hosts;
            if (std::find(hs.begin(), hs.end(), (unsigned long)h.mID) != hs.end())
                addToList(&h.mBlkIDList, b.mID);
        }
        for (const BlkSts& s : c.instances) {
            if (s.mIpcID.ipcid_s.mHostID != h.mID)
                continue;
            // An instance brings its block along: with hosts=1 on the block and an instance on
            // host 2, both hosts list the block.
            addToList(&h.mBlkIDList, s.mIpcID.ipcid_s.mBlkID);
            if (h.mIpcIDList.mCnt < SCFG_MAX_IPC_ID)
                h.mIpcIDList.mList[h.mIpcIDList.mCnt++] = s.mIpcID;
        }
        // Must follow the two loops above, because it reads the finished block list. One shared
        // block is enough to give the host the subsystem, and addSubsys absorbs further matches.
        for (const SubsysInfo& s : c.subsys) {
            for (xui32 i = 0; i < h.mBlkIDList.mCnt; i++) {
                bool in = false;
                for (xui32 j = 0; j < s.mBlkIDList.mCnt; j++)
                    in = in || s.mBlkIDList.mList[j] == h.mBlkIDList.mList[i];
                if (in)
                    addSubsys(&h.mSubsysIDList, s.mID);
            }
        }
        // A virtual server's subsystems are added to its host even when none of their blocks are
        // placed there.
        for (const VServInfo& v : c.vservers) {
            if (v.mHostID != h.mID)
                continue;
            for (xui32 i = 0; i < v.mSubsysIDList.mCnt; i++)
                addSubsys(&h.mSubsysIDList, v.mSubsysIDList.mList[i]);
        }
    }
    *cfg = std::move(c);
    return true;
}
