// Helpers of the system-parameter segment tests: a node (store and HA view
// on keys of the test's own), a creator in a child process, counted sleeps
// and the clean-up of the process's segment object.
#pragma once

#include <poll.h>
#include <sys/wait.h>

#include <functional>

#include "BASE/Gen/GenShmUId.h"
#include "CscfCom/CcFailCodeShm.h"
#include "CscfCom/CcSysParaShm.h"
#include "CscfTestUtil.h"

namespace cctest {

// This host with cluster 1 ("LCDH" on server 1, here) unless vars say
// otherwise. The system-parameter segment key is base + 3, or 0x3000 with
// base 0x3000; the fail-code segment key base + 4.
struct Node {
    Node(key_t base, std::map<std::string, std::string> vars = {}, bool withGcdh = true)
        : segKey(base == 0x3000 ? 0x3000 : base + 3),
          fcKey(base + 4),
          store(base + 1, base + 2,
                (base == 0x3000 ? "" : "shmkey name=CSCF_SYS_PARAM_SHMKEY key=" + hexKey((unsigned)(base + 3)) + "\n") +
                    "shmkey name=CSCF_FAIL_CODE_SHMKEY key=" + hexKey((unsigned)(base + 4)) + "\n",
                withGcdh),
          ha(base + 2, merged(vars))
    {
    }
    ~Node()
    {
        removeSeg(segKey);
        removeSeg(fcKey);
    }
    bool ok() const { return store.ok() && ha.ok(); }
    static std::map<std::string, std::string> merged(const std::map<std::string, std::string>& vars)
    {
        auto v = haBase();
        if (vars.empty()) {
            v["X_CLUST_L"] = "c1";
            v["C_c1"] = "1 ACT 1 1";
            v["X_SERVER_L"] = "s1";
            v["S_s1"] = "1 1 1 20";
        }
        for (auto& kv : vars)
            v[kv.first] = kv.second;
        return v;
    }
    key_t  segKey;
    key_t  fcKey;
    Store  store;
    HaView ha;
};

// Deletes the process's segment object and its tables (they are never
// freed in service).
inline void dropSysParaShm()
{
    T_SysParaShm* s = gSysParaShm;
    if (s == nullptr)
        return;
    delete s->mR_SYSTEM_INFOUId;
    delete s->mR_TIMER_INFOUId;
    delete s->mR_AUTH_DATAUId;
    delete s->mR_LD_INFOUId;
    delete s->mR_OVLD_CONFUId;
    delete s->mR_NUM_PLANUId;
    delete s->mR_HOME_DOMAINHash;
    delete s->mR_DIA_PEERHash;
    delete s;
    gSysParaShm = nullptr;
}

// The creator of the segment in a child process, built by the creator path:
// attach with the mark set, open (lay out) the tables, fill, then 'r'. On
// 'c' it completes the segment and answers 'c'; on 'x' it ends, removing the
// segment; any other character runs cmd and is echoed.
template <class Seg>
struct SegOps;
template <>
struct SegOps<T_SysParaShm> {
    static bool attach() { return ccAttachSysParaShm(nullptr, uTrue) == uTrue; }
    static void open() { ccOpenSysParaShm(); }
    static T_SysParaShm* seg() { return gSysParaShm; }
    static void drop() { dropSysParaShm(); }
};

template <class Seg>
class SegCreatorOf {
public:
    using Fill = std::function<void(Seg*)>;
    using Cmd = std::function<void(Seg*, char)>;

    bool start(const Fill& fill, const Cmd& cmd = nullptr)
    {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0)
            return false;
        mPid = fork();
        if (mPid == 0) {
            close(down[1]);
            close(up[0]);
            char ch = 'f';
            if (!SegOps<Seg>::attach()) {
                (void)!write(up[1], &ch, 1);
                _exit(1);
            }
            SegOps<Seg>::seg()->mSetInitSts();
            SegOps<Seg>::open();
            if (fill)
                fill(SegOps<Seg>::seg());
            ch = 'r';
            (void)!write(up[1], &ch, 1);
            while (read(down[0], &ch, 1) == 1 && ch != 'x') {
                if (ch == 'c')
                    SegOps<Seg>::seg()->mSetInitComplete();
                else if (cmd)
                    cmd(SegOps<Seg>::seg(), ch);
                (void)!write(up[1], &ch, 1);
            }
            SegOps<Seg>::drop();
            _exit(0);
        }
        close(down[0]);
        close(up[1]);
        mTo = down[1];
        mFrom = up[0];
        return mPid > 0;
    }
    char get()
    {
        char   c = 0;
        pollfd p{mFrom, POLLIN, 0};
        if (poll(&p, 1, 60000) != 1 || read(mFrom, &c, 1) != 1)
            return 0;
        return c;
    }
    void put(char c) { (void)!write(mTo, &c, 1); }
    // Sends c and waits for its echo.
    bool ask(char c)
    {
        put(c);
        return get() == c;
    }
    // Ready and complete.
    bool up() { return get() == 'r' && ask('c'); }
    int stop()
    {
        if (mPid <= 0)
            return -1;
        put('x');
        int st = 0;
        waitpid(mPid, &st, 0);
        close(mTo);
        close(mFrom);
        mPid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    ~SegCreatorOf() { stop(); }

private:
    pid_t mPid = -1;
    int   mTo = -1, mFrom = -1;
};
using SegCreator = SegCreatorOf<T_SysParaShm>;

inline void dropFailCodeShm()
{
    T_FailCodeShm* s = gFailCodeShm;
    if (s == nullptr)
        return;
    delete s->mR_FAIL_CODEUId;
    delete s->mR_Q850_CAUSEUId;
    delete s->mR_SIP_STATUS_CODEUId;
    delete s->mR_CSCF_ANNM_CODEHash;
    delete s;
    gFailCodeShm = nullptr;
}

template <>
struct SegOps<T_FailCodeShm> {
    static bool           attach() { return ccAttachFailCodeShm(nullptr, uTrue) == uTrue; }
    static void           open() { ccOpenFailCodeShm(); }
    static T_FailCodeShm* seg() { return gFailCodeShm; }
    static void           drop() { dropFailCodeShm(); }
};


// Sleeps of the segment handler and of the table completion polls,
// counted; a hook may act at a given count instead of time passing.
struct Sleeps {
    static int& handler()
    {
        static int n = 0;
        return n;
    }
    static int& table()
    {
        static int n = 0;
        return n;
    }
    static std::function<void(int)>& onHandler()
    {
        static std::function<void(int)> f;
        return f;
    }
    Sleeps()
    {
        mH = UShmHandler::sSleep;
        mT = GenShmWait::sSleep;
        handler() = 0;
        table() = 0;
        onHandler() = nullptr;
        UShmHandler::sSleep = [] {
            handler()++;
            if (onHandler())
                onHandler()(handler());
        };
        GenShmWait::sSleep = [] { table()++; };
    }
    ~Sleeps()
    {
        UShmHandler::sSleep = mH;
        GenShmWait::sSleep = mT;
        onHandler() = nullptr;
    }
    UShmHandler::SleepFn mH;
    GenShmWait::SleepFn  mT;
};

// MurmurHash64A, written out from its definition.
inline xui64 murmur64A(const void* key, size_t len, xui64 seed)
{
    const xui64 m = 0xc6a4a7935bd1e995ull;
    const int   r = 47;
    xui64       h = seed ^ (len * m);
    const xuc8* p = static_cast<const xuc8*>(key);
    size_t      blocks = len / 8;
    for (size_t i = 0; i < blocks; i++) {
        xui64 k;
        memcpy(&k, p + 8 * i, 8);
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    const xuc8* tail = p + 8 * blocks;
    switch (len & 7) {
    case 7: h ^= (xui64)tail[6] << 48; [[fallthrough]];
    case 6: h ^= (xui64)tail[5] << 40; [[fallthrough]];
    case 5: h ^= (xui64)tail[4] << 32; [[fallthrough]];
    case 4: h ^= (xui64)tail[3] << 24; [[fallthrough]];
    case 3: h ^= (xui64)tail[2] << 16; [[fallthrough]];
    case 2: h ^= (xui64)tail[1] << 8; [[fallthrough]];
    case 1: h ^= (xui64)tail[0]; h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

template <size_t N>
void putText(xc8 (&dst)[N], const char* s)
{
    snprintf(dst, N, "%s", s);
}

inline R_CSCF_SYSTEM_INFO sysInfo(xi32 type, const char* value)
{
    R_CSCF_SYSTEM_INFO r;
    memset(&r, 0, sizeof(r));
    r.VCID = 1;
    r.C_SYSTEMINFO_TYPE = (B_systemInfoType)type;
    putText(r.C_VALUE, value);
    putText(r.C_DESCR, "test item");
    return r;
}

// A fail-code row of cluster 1 with its Q.850 cause and SIP status; annm
// names the row's announcement ("" none).
inline void failCodeRow(B_failCode fc, B_q850Cause q850, B_sipStatusCode sip, const char* annm = "")
{
    R_CSCF_FAIL_CODE r{};
    r.VCID = 1;
    r.C_FAIL_CODE = fc;
    r.C_Q850_CAUSE = q850;
    r.C_SIP_STATUS_CODE = sip;
    snprintf(r.C_ANNM_ID, sizeof(r.C_ANNM_ID), "%s", annm);
    ASSERT_EQ(cscfDHSetFailCode(&r), uTrue) << errorData.string;
}

inline R_CSCF_HOME_DOMAIN homeDomain(const char* domain, xui16 idx)
{
    R_CSCF_HOME_DOMAIN r;
    memset(&r, 0, sizeof(r));
    r.VCID = 1;
    putText(r.C_DOMAIN, domain);
    r.C_DEF_AUTH_TYPE = 1;
    r.C_DOMAIN_SHM_IDX = idx;
    putText(r.C_DESCR, "home");
    return r;
}

// The 66-byte key of a home domain: the text, then the index.
struct HomeKey {
    xc8   mDomain[64];
    xui16 mIdx;
};
static_assert(sizeof(HomeKey) == 66);
inline HomeKey homeKey(const char* domain, xui16 idx)
{
    HomeKey k;
    memset(&k, 0, sizeof(k));
    // A 64-byte domain fills the field without a NUL.
    memcpy(k.mDomain, domain, strnlen(domain, sizeof(k.mDomain)));
    k.mIdx = idx;
    return k;
}

} // namespace cctest
