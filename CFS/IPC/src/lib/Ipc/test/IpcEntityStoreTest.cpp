// Start-up over the configuration store (host names and messaging
// addresses apart): a long host name, and a host whose messaging link has
// no usable IP mode. Each case in a child with its own store and HA view.
#include <gtest/gtest.h>

#include "CFS/HA/Ha/HaShm.h"
#include "CFS/SCDM/Scfg/CfgSHMMng.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "IpcLinkTestUtil.h"

using namespace ipclt;

namespace {

// Starts an entity from a configuration store in shared memory instead of from environment lists.
// For each case a child writes the store, opens it, loads the HA view under the key recorded in
// that store, and then builds the entity; each step needs the one before it. The child answers
// with an exit code, while the parent looks for the expected log line. The two keys are fixed so
// that the parent can remove the segments by key afterwards.
constexpr key_t kStoreKey = 0x1C120301;
constexpr key_t kHaKey = 0x1C120302;

// The target must have room for SCFG_NAME_LEN bytes; a longer name is cut and still ends in a NUL.
void setName(xc8* dst, const std::string& s) { snprintf(dst, SCFG_NAME_LEN, "%s", s.c_str()); }

// Host 1 (this machine, under its name) with its messaging address, blocks
// ZOVE, ICSM and ICRD (two relays) and a status for every instance.
bool buildStore(CfgSHMMng& m, const std::string& host, BkIPvMode mode, int base)
{
    char b[32];
    // The key travels as text, here "0x1c120301", and is in the environment before the store is
    // opened.
    snprintf(b, sizeof(b), "0x%x", (unsigned)kStoreKey);
    setenv(SCFG_SHMKEY_ENV, b, 1);
    if (!m.mOpenSHM(CFGDA_ZURE_MODE))
        return false;
    HostInfo h{};
    h.mID = 1;
    setName(h.mName, host);
    // From here on ok short-circuits: after the first failed write the later ones are skipped and
    // the function returns false.
    bool ok = m.mSetHostInfo(h, uFalse);
    struct Blk {
        xBlockID id;
        const char* name;
        int port, insts;
    } blks[] = {{kBlkApp, "ZOVE", base, 1}, {kBlkSm, "ICSM", base + 10, 1}, {kBlkRdm, "ICRD", base + 20, 2}};
    for (const Blk& k : blks) {
        BlkInfo bi{};
        bi.mID = k.id;
        setName(bi.mName, k.name);
        bi.mMaxInst = (xui32)k.insts;
        // Ports run upwards from the block's first one: with a base of 20000 the two ICRD
        // instances get 20020 and 20021.
        for (int i = 0; i < k.insts; i++)
            bi.mPort[i] = (xui16)(k.port + i);
        ok = ok && m.mSetBlkInfo(bi, uFalse);
        for (int i = 0; i < k.insts; i++) {
            BlkSts s{};
            s.mIpcID.ipcid_s.mInstID = (xInstID)i;
            s.mIpcID.ipcid_s.mBlkID = k.id;
            s.mIpcID.ipcid_s.mHostID = 1;
            setName(s.mName, k.name);
            ok = ok && m.mSetBlkSts(s, uFalse);
        }
    }
    LinkSet ls{};
    ls.mID = 1;
    ls.mHostID = 1;
    ls.mType = 4;
    ls.mIPvMode = mode;
    snprintf(ls.mHostIP, sizeof(ls.mHostIP), "%s", "127.0.0.2");
    setName(ls.mName, "LS1");
    ok = ok && m.mSetLinkSet(ls, uFalse);
    // Must be the key that HaShm is given in the test.
    ShmKeyInfo ki{};
    ki.mKey = kHaKey;
    setName(ki.mName, "HA_SHMKEY");
    return ok && m.mSetShmKeyInfo(ki, uFalse);
}

struct StoreCase {
    const char* name;
    std::string host;
    BkIPvMode   mode;
    bool        valid;
    const char* line;
};

class StoreTest : public ::testing::Test {
protected:
    // Runs once after both cases, also after a failed or skipped one.
    void TearDown() override
    {
        dumpLogOnFailure(log);
        ipctest::removeSeg(kStoreKey);
        ipctest::removeSeg(kHaKey);
    }
    ipctest::LogCapture log;
};

TEST_F(StoreTest, HostNameAndIpMode)
{
    const StoreCase cases[] = {
        {"40-character host name", std::string(40, 'h'), bkIPvModeV4, true, "my host(1,hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh)"},
        {"IP mode All", "storehost", bkIPvModeAll, false, "<mInitLocalSvConn> Unsupported IP version(0)"},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        int rc = ipctest::inChild([&] {
            if (!ensureLoopbackHost(c.host.c_str()))
                return 77;
            // Comes before buildStore, which sets the store's key variable. With the list and item
            // variables gone, the configuration has to come from the store.
            ipctest::clearCfgEnv();
            CfgSHMMng m;
            int       base = pickPorts(30);
            if (!buildStore(m, c.host, c.mode, base) || scfgOpen() != scfgRtnSucc)
                return 2;
            HaShm ha(uTrue, kHaKey);
            if (!ha.mIsValid || !ha.mInitLoading())
                return 3;
            Loop L;
            if (!L.start())
                return 4;
            IpcEntity* e = newEntity(L.w, "ZOVE", 0, IpcEntityChoice_App);
            bool ok = (e->mIsValid != uFalse) == c.valid;
            if (c.valid) {
                // The host-address server listens on the store's address.
                ok = ok && e->mRemoteSvConn != nullptr && e->mMyPhID.mGetHostID() == 1 &&
                     strcmp(e->mMyHostName, c.host.c_str()) == 0;
            }
            delete e;
            L.stop();
            ipctest::removeSeg(IPC_SHM_DEFAULT_KEY);
            // Buffered output is pushed out before the child ends, because the parent searches the
            // log afterwards.
            fflush(nullptr);
            return ok ? 0 : 1;
        });
        // The skip returns from the whole test, so the remaining cases are not run either.
        if (rc == 77)
            GTEST_SKIP() << "no private host name (UTS namespace)";
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(log.has(c.line)) << c.line;
    }
}

} // namespace
