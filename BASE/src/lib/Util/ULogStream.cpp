// Stream front end of the process log.
#include "BASE/Util/ULogStream.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"

namespace {

// Collects text piece by piece and hands it to the process log as whole lines. head() sets the
// level and place of a line, the << operators turn each value into text that ends up in mAppend,
// and LS_put writes the line and empties the buffer. LogHex, LogFloat and LogStrn return shared
// global buffers, so a result must be appended before the next such call replaces it.
constexpr int kDefaultSize = 10240;

char numBuf[32];

} // namespace

LogStream  g_LogStream;
LogStrnBuf g_LogSStrnBuf = {nullptr, 0};
LogStrnBuf g_LogSNumBuf = {numBuf, 0};

LogStream::LogStream() : mBuf(nullptr)
{
    init(kDefaultSize);
}

LogStream::LogStream(int size) : mBuf(nullptr)
{
    init(size);
}

LogStream::~LogStream()
{
    delete[] mBuf;
}

// Serves constructors and resize alike, so mBuf must be null or owned on entry. Text still in the
// buffer is dropped, not written, and the head is forgotten.
void LogStream::init(int size)
{
    if (size < 1)
        size = 1;
    delete[] mBuf;
    // mOffset may reach mMaxSize, and the terminator then lands at mBuf[mMaxSize], so at least one
    // extra byte is required.
    mBuf = new char[static_cast<size_t>(size) + 10];
    mBuf[0] = '\0';
    mMaxSize = size;
    mOffset = 0;
    mLevel = 0;
    mFile = nullptr;
    mLine = 0;
    ULOG(LOG_CRIT, MOD_APP, "ULog", "LogStream::init: maxSize(%d)", size);
}

void LogStream::resize(int size)
{
    init(size);
}

// Leaves the text in place; callers that start a new line must call clearBuf afterwards. The
// substitute name stays in mFile, so head() then sees a stream that has a head.
void LogStream::mWriteOut()
{
    if (!mFile)
        mFile = "NOT INIT";
    mBuf[mOffset] = '\0';
    // "%s": a '%' in the text is written as it stands. The stream is one
    // call site for all its users, limited like any other.
    ULOG_SITE_AT(mLevel, mFile, mLine, "%s", mBuf);
}

void LogStream::mAppend(const char* s, size_t len)
{
    // Long text is split, not cut. With mMaxSize 10 and 8 bytes held, 5 more go in as 2, then the
    // full line is written and the other 3 start the next one under the same head. A buffer that
    // is exactly full waits for the next byte.
    while (len) {
        if (mOffset >= mMaxSize) {
            mWriteOut();
            clearBuf();
        }
        size_t k = static_cast<size_t>(mMaxSize - mOffset);
        if (k > len)
            k = len;
        memcpy(mBuf + mOffset, s, k);
        mOffset += static_cast<int>(k);
        s += k;
        len -= k;
    }
    mBuf[mOffset] = '\0';
}

// Text left from an earlier head is written first, under its own level and place, before these are
// replaced.
LogStream& LogStream::head(unsigned int level, const char* file, int line)
{
    // A stream that never had a head keeps its text for the new line.
    if (mOffset > 0 && (mFile || mLine != 0)) {
        mWriteOut();
        clearBuf();
    }
    mLevel = level;
    mFile = file;
    mLine = line;
    return *this;
}

// Unlike LS_put, this keeps the text, so later pieces are added to it.
void LogStream::put()
{
    mWriteOut();
}

void LogStream::clearBuf()
{
    mOffset = 0;
    mBuf[0] = '\0';
}

void LogStream::clearAll()
{
    clearBuf();
    mLevel = 0;
    mFile = nullptr;
    mLine = 0;
}

char* LogStream::cstr()
{
    return mBuf;
}

LogStream& LogStream::operator<<(LogStreamAction act)
{
    if (act == LS_put) {
        mWriteOut();
        clearBuf();
    } else {
        ULOG(LOG_CRIT, MOD_APP, "ULog", "LogStream::Invalid Action");
    }
    return *this;
}

LogStream& LogStream::operator<<(const LogStrnBuf& s)
{
    // Stops at mLen or at a terminator, whichever comes first, so the text need not be terminated.
    // A null pointer or a length below 1 adds nothing.
    if (s.mBuf && s.mLen > 0)
        mAppend(s.mBuf, strnlen(s.mBuf, static_cast<size_t>(s.mLen)));
    return *this;
}

LogStream& LogStream::operator<<(char c)
{
    mAppend(&c, 1);
    return *this;
}

LogStream& LogStream::operator<<(const char* s)
{
    if (s)
        mAppend(s, strlen(s));
    return *this;
}

LogStream& LogStream::operator<<(char* s)
{
    return *this << static_cast<const char*>(s);
}

LogStream& LogStream::operator<<(unsigned char* s)
{
    return *this << reinterpret_cast<const char*>(s);
}

LogStream& LogStream::operator<<(const unsigned char* s)
{
    return *this << reinterpret_cast<const char*>(s);
}

namespace {

__attribute__((format(printf, 2, 3))) LogStream& logStreamFmt(LogStream& ls, const char* fmt, ...)
{
    // Room for 31 characters; a 64-bit integer needs at most 20.
    char    tmp[32];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(tmp, sizeof(tmp), fmt, ap);
    va_end(ap);
    ls.mAppend(tmp, strlen(tmp));
    return ls;
}

} // namespace

LogStream& operator<<(LogStream& ls, int v)
{
    return logStreamFmt(ls, "%d", v);
}

LogStream& operator<<(LogStream& ls, long v)
{
    return logStreamFmt(ls, "%ld", v);
}

LogStream& operator<<(LogStream& ls, unsigned int v)
{
    return logStreamFmt(ls, "%u", v);
}

LogStream& operator<<(LogStream& ls, unsigned long v)
{
    return logStreamFmt(ls, "%lu", v);
}

LogStream& operator<<(LogStream& ls, void* v)
{
    return logStreamFmt(ls, "%p", v);
}

LogStream& operator<<(LogStream& ls, float v)
{
    return logStreamFmt(ls, "%f", static_cast<double>(v));
}

LogStream& operator<<(LogStream& ls, double v)
{
    return logStreamFmt(ls, "%f", v);
}

LogStream& operator<<(LogStream& ls, Boolean v)
{
    int i = static_cast<int>(v);
    if (i == 1)
        return ls << "True";
    if (i == 0)
        return ls << "False";
    // A value other than 0 and 1 shows its number: 5 gives "True(5)".
    return logStreamFmt(ls, "True(%d)", i);
}

LogStream& operator<<(LogStream& ls, bool v)
{
    // The low byte as stored, so a corrupted flag shows its value.
    unsigned char b;
    memcpy(&b, &v, 1);
    if (b == 1)
        return ls << "true";
    if (b == 0)
        return ls << "false";
    return logStreamFmt(ls, "true(%d)", b);
}

LogStrnBuf& LogHex(unsigned int val)
{
    snprintf(numBuf, sizeof(numBuf), "0x%x", val);
    // Measured from the buffer, as snprintf returns the uncut length, which could exceed it.
    g_LogSNumBuf.mLen = static_cast<int>(strlen(numBuf));
    return g_LogSNumBuf;
}

LogStrnBuf& LogHex(unsigned int val, int len)
{
    // len is the least number of digits, not a limit: LogHex(0x1f, 4) gives "0x001f".
    snprintf(numBuf, sizeof(numBuf), "0x%.*x", len, val);
    g_LogSNumBuf.mLen = static_cast<int>(strlen(numBuf));
    return g_LogSNumBuf;
}

LogStrnBuf& LogFloat(float val, int len)
{
    // len is the number of decimals: LogFloat(2.5, 2) gives "2.50".
    snprintf(numBuf, sizeof(numBuf), "%.*f", len, static_cast<double>(val));
    g_LogSNumBuf.mLen = static_cast<int>(strlen(numBuf));
    return g_LogSNumBuf;
}

LogStrnBuf& LogStrn(const char* str, int len)
{
    // Only the pointer is kept, so str must stay valid until the result has been appended.
    g_LogSStrnBuf.mBuf = str;
    g_LogSStrnBuf.mLen = len;
    return g_LogSStrnBuf;
}

LogStrnBuf& LogStrn(char* str, int len)
{
    return LogStrn(static_cast<const char*>(str), len);
}

LogStrnBuf& LogStrn(unsigned char* str, int len)
{
    return LogStrn(reinterpret_cast<const char*>(str), len);
}

LogStrnBuf& LogStrn(const unsigned char* str, int len)
{
    return LogStrn(reinterpret_cast<const char*>(str), len);
}
