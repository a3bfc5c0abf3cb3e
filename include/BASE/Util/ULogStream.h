// Stream-style front end of the process log: text is gathered with << and
// written as one line. Levels and module bits are not tested here; callers
// test them as for ULOG. At WARN and above the stream is one call site,
// limited as ULOG's are.
#pragma once

#include <cstddef>

#include "BASE/Com/ComType.h"

// Fixed underlying type: an action that is none of these arrives as a
// defined value and is logged as invalid.
enum LogStreamAction : int { LS_put = 0 };

// A text and its length, appended without copying it first.
class LogStrnBuf {
public:
    const char* mBuf;
    int         mLen;
};

class LogStream {
public:
    unsigned int mLevel;    // level of the line being built
    const char*  mFile;     // source name; null until head
    int          mLine;
    char*        mBuf;      // owned, mMaxSize + 10 bytes
    int          mOffset;   // characters held
    int          mMaxSize;  // characters a line holds before it is written out

    LogStream();
    explicit LogStream(int size);
    ~LogStream();
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    // Fresh buffer of size characters (at least 1); level, source and text
    // are reset. Any earlier buffer is freed.
    void init(int size);
    void resize(int size);

    // Starts a line, writing out the pending text of the previous one. Text
    // appended before the first head stays as the start of the new line.
    LogStream& head(unsigned int level, const char* file, int line);
    // Writes the text held as a line and keeps it.
    void  put();
    void  clearBuf();
    void  clearAll();
    char* cstr();

    LogStream& operator<<(LogStreamAction act);
    LogStream& operator<<(const LogStrnBuf& s);
    LogStream& operator<<(char c);
    LogStream& operator<<(char* s);
    LogStream& operator<<(unsigned char* s);
    LogStream& operator<<(const char* s);
    LogStream& operator<<(const unsigned char* s);

    // Appends len characters; a full buffer is written out as a line first.
    void mAppend(const char* s, size_t len);

private:
    void mWriteOut();
};

LogStream& operator<<(LogStream& ls, int v);
LogStream& operator<<(LogStream& ls, long v);
LogStream& operator<<(LogStream& ls, unsigned int v);
LogStream& operator<<(LogStream& ls, unsigned long v);
LogStream& operator<<(LogStream& ls, void* v);
LogStream& operator<<(LogStream& ls, float v);
LogStream& operator<<(LogStream& ls, double v);
LogStream& operator<<(LogStream& ls, Boolean v);
LogStream& operator<<(LogStream& ls, bool v);

extern LogStream  g_LogStream;
extern LogStrnBuf g_LogSStrnBuf;  // shared by every LogStrn
extern LogStrnBuf g_LogSNumBuf;   // shared by LogHex and LogFloat

// Each returns a shared object, valid until the next call of the family:
// two LogHex values in one expression share one buffer.
LogStrnBuf& LogHex(unsigned int val);
LogStrnBuf& LogHex(unsigned int val, int len);
LogStrnBuf& LogFloat(float val, int len);
LogStrnBuf& LogStrn(char* str, int len);
LogStrnBuf& LogStrn(unsigned char* str, int len);
LogStrnBuf& LogStrn(const char* str, int len);
LogStrnBuf& LogStrn(const unsigned char* str, int len);
