// The OAM agent's own record files: 256 numbered slots, each a file name
// and an open descriptor. A file found larger than OA_LOG_MAX_SIZE is moved
// to "<name>.old" and started again. One thread, no locking.
#pragma once

#include "BASE/Com/ComType.h"

constexpr xui32 LOG_MAX_FD = 256;
constexpr xui32 OA_LOG_NAME_SIZE = 256; // names keep at most 254 characters
constexpr long  OA_LOG_MAX_SIZE = 40000000;

class OaLog {
public:
    Boolean mIsValid;
    OaLog*  mThis;
    xi32    mFdArr[LOG_MAX_FD];
    xc8     mFileNameArr[LOG_MAX_FD][OA_LOG_NAME_SIZE];

    OaLog();
    ~OaLog();
    OaLog(const OaLog&) = delete;
    OaLog& operator=(const OaLog&) = delete;

    // Does not touch a descriptor already open on the slot.
    Boolean mSetLogFileName(xui32 idx, const xc8* filename);
    // Creates the file with mode 0644 when missing. A descriptor already
    // stored in the slot is not closed.
    Boolean mOpenLogFile(xui32 idx, Boolean isAppend);
    // "\nMMDD hh:mm:ss.uuuuuu " first when asked; the text as given.
    Boolean mWriteStr(xui32 idx, const xc8* str, Boolean withTimeStamp);
    Boolean mWrite(xui32 idx, const xc8* buff, xui32 buffLen);
    Boolean mCloseLogFile(xui32 idx);
    // Characters written. A null oBuff dumps into a module buffer that
    // holds the longest dump; a caller's buffer must hold the whole dump.
    xui32 mPrintInfo(xc8* oBuff);
};
