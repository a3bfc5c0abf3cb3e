// Helpers of the agent start-up tests: packs built message by message, an
// agent log file of its own and the text of a file.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CFS/OAMA/ACom/OaLog.h"
#include "CFS/OAMA/ACom/OaMsgType.h"

namespace oaltest {

inline std::string readFile(const std::string& path)
{
    std::ifstream     f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline int count(const std::string& text, const std::string& piece)
{
    int n = 0;
    for (size_t p = text.find(piece); p != std::string::npos; p = text.find(piece, p + piece.size()))
        n++;
    return n;
}

// A pack as a collector sends it; bytes() may announce other counts.
struct Pack {
    std::vector<xuc8> msgs;
    xui32             num = 0;

    Pack& msg(OaMsgType type, xui32 dst, xui32 dstMod, xui32 src, xui32 srcMod, const std::vector<xuc8>& body,
              xui32 bodySize)
    {
        OaMsgHeader h{};
        h.mType = type;
        h.mDstId.mBlk.mValue = dst;
        h.mDstId.mMod = (OaModId)dstMod;
        h.mSrcId.mBlk.mValue = src;
        h.mSrcId.mMod = (OaModId)srcMod;
        h.mBodySize = bodySize;
        const xuc8* p = reinterpret_cast<const xuc8*>(&h);
        msgs.insert(msgs.end(), p, p + sizeof(h));
        msgs.insert(msgs.end(), body.begin(), body.end());
        num++;
        return *this;
    }
    Pack& msg(OaMsgType type, xui32 dstMod, const std::vector<xuc8>& body)
    {
        return msg(type, 0x07000C01, dstMod, 0x29000101, oaModIdAmApp, body, (xui32)body.size());
    }
    std::vector<xuc8> bytes(xui32 n, xui32 size) const
    {
        // The messages first, the header put before them: g++ 12 takes a
        // copy behind the header, even of no bytes, for a write past a
        // 16-byte buffer (a false -Warray-bounds or -Wstringop-overflow).
        OaMsgPackHeader   h{n, size, {3, 4}};
        const xuc8*       p = reinterpret_cast<const xuc8*>(&h);
        std::vector<xuc8> b = msgs;
        b.insert(b.begin(), p, p + sizeof(h));
        return b;
    }
    std::vector<xuc8> bytes() const { return bytes(num, (xui32)msgs.size()); }
};

// An agent log in slot 0 of its own file, removed at the end.
class LogFile {
public:
    OaLog log;

    LogFile()
    {
        snprintf(mPath, sizeof(mPath), "/tmp/oaltest-%d-%d.log", (int)getpid(), sSeq++);
        unlink(mPath);
        log.mSetLogFileName(0, mPath);
        log.mOpenLogFile(0, uTrue);
    }
    ~LogFile() { unlink(mPath); }
    std::string text() const { return readFile(mPath); }

private:
    char              mPath[64];
    static inline int sSeq = 0;
};

} // namespace oaltest
