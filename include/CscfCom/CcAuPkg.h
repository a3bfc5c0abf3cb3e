// Announcement play requests: from a release's fail code to the audio
// package "pa(an=...)" text the media resource function plays, found through
// the fail-code row and the announcement table of the fail-code segment.
// One thread: the helpers keep their buffers in file-local statics.
#pragma once

#include <cstddef>

#include "BASE/Com/ComType.h"
#include "CscfCom/TBL_FAILCODE.h"

enum PkgID : xui32 {
    AC_AU  = 0,
    AC_CNF = 10,
};

// Package and event of a media-control body, from the least significant bit.
union AppContext {
    xui32 value;
    struct {
        xui32 pkg : 8;
        xui32 evt : 8;
        xui32 reserved : 16;
    } bits;
};
static_assert(sizeof(AppContext) == 4);

constexpr xsize_t CC_AUPKG_LEN = 255; // the text and its NUL

struct AuPkgInfo_t {
    AppContext mAppCtx;
    xc8        mAuPkg[CC_AUPKG_LEN];
};
static_assert(sizeof(AuPkgInfo_t) == 260);

// The spoken parts of an announcement.
struct AuInput_t {
    xui16 mDate; // MMDD
    xui16 mTime; // HHMM
    xc8   mCdDN[33];
    xc8   mCdDNBefore[33];
    xui8  mNumber;
};
static_assert(sizeof(AuInput_t) == 72 && offsetof(AuInput_t, mCdDN) == 4 && offsetof(AuInput_t, mCdDNBefore) == 37 &&
              offsetof(AuInput_t, mNumber) == 70);

// uTrue when the fail code names an announcement that is in the table and
// has an id on the media resource function.
Boolean ccChkMRFAnnmID_byFC(B_failCode fc);
// The play request of the fail code's announcement, at most 254
// characters; uFalse when there is none or its first language is not set.
Boolean ccGetAuPkg_byFailCode(B_failCode fc, AuPkgInfo_t* auPkg);

// Appends the spoken parts of one language to result, from the script of
// tokens ("DATE+TIME,NUMBER", ...). Nothing in service sets a script, so it
// appends nothing there.
void CcAuPkgMake(AuInput_t* input, AuPkgInfo_t* result, const xc8* language);
// Tests only: the script CcAuPkgMake reads (cut to 99 characters).
void ccAuPkgSetScript(const xc8* script);
