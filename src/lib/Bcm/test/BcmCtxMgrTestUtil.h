// The context managers' tests' common ground: the System V segments that
// exist now, and the replication client's two calls of a manager recorded
// while a ReplicationSeamsOf lives.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include "BASE/Gen/GenShm.h"
#include "BASE/Util/ULogTally.h"
#include "UTestSupport.h"

class GssEntity;

namespace bcmtest {

// While alive the tallies' clock moves an interval at each read: every line
// of a call site starts an interval and is written whole, so the lines a
// manager writes per table, cluster or look are all there to read.
class EachLineWhole {
public:
    EachLineWhole() : mSaved(g_logTallyClockFn) { g_logTallyClockFn = sStep; }
    ~EachLineWhole() { g_logTallyClockFn = mSaved; }
    EachLineWhole(const EachLineWhole&) = delete;
    EachLineWhole& operator=(const EachLineWhole&) = delete;

private:
    static xi64 sStep()
    {
        static xi64 now = 2000000000;
        return now += uLogSiteSecs();
    }
    ULogTallyClockFn mSaved;
};

// Keys of the System V segments that exist now.
inline std::set<std::string> segKeys()
{
    std::set<std::string> keys;
    std::string           out;
    if (utRunCmd("ipcs -m", &out) != 0)
        return keys;
    for (size_t p = 0; p < out.size();) {
        size_t      e = out.find('\n', p);
        std::string l = out.substr(p, e == std::string::npos ? std::string::npos : e - p);
        if (l.rfind("0x", 0) == 0)
            keys.insert(l.substr(0, l.find(' ')));
        if (e == std::string::npos)
            break;
        p = e + 1;
    }
    return keys;
}

struct AddTblCall {
    GssEntity* gss;
    key_t      key;
    xsize_t    size;
    xptrdiff_t offset;
};
inline std::vector<AddTblCall>    gAdded;
inline std::vector<GenShmChgInfo> gChanges;

// The replication client's two calls of Mgr, recorded.
template <class Mgr>
struct ReplicationSeamsOf {
    ReplicationSeamsOf()
    {
        gAdded.clear();
        gChanges.clear();
        Mgr::sAddTbl = [](GssEntity* g, key_t k, xsize_t s, xptrdiff_t o) {
            gAdded.push_back({g, k, s, o});
            return uTrue;
        };
        Mgr::sSync = [](void*, void* info) {
            gChanges.push_back(*static_cast<GenShmChgInfo*>(info));
            return uTrue;
        };
    }
    ~ReplicationSeamsOf()
    {
        Mgr::sAddTbl = mAdd;
        Mgr::sSync = mSync;
    }
    typename Mgr::AddTblFn mAdd = Mgr::sAddTbl;
    GenShmChgdNotifyFn     mSync = Mgr::sSync;
};

} // namespace bcmtest
