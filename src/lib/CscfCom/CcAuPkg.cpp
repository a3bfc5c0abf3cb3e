// Announcement play requests from fail codes.
#include "CscfCom/CcAuPkg.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "CscfCom/CcFailCodeShm.h"
#include "ENUM/CscfComENUM.h"

namespace {

// Builds the text of an announcement play request from a fail code. ccGetAuPkg_byFailCode finds
// the announcement row with ccGetAnn, clears the request and lets ccGetAuPkgStr write it, which
// calls CcAuPkgMake once per language for the part in between. That part follows the script kept
// in sScript, shared by the whole process, so ccAuPkgSetScript has to run first; with an empty
// script the part stays empty. Text is added through put, which continues after what the request
// already holds.
const char kSrc[] = "CcAuPkg";

constexpr xsize_t kScriptLen = 100;
constexpr int     kMaxTokens = 20;

xc8 sScript[kScriptLen];

// Appends to the request, never past its 254 characters.
void put(AuPkgInfo_t* r, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void put(AuPkgInfo_t* r, const char* fmt, ...)
{
    // The end is searched anew on each call, so the request must hold terminated text, or zeros,
    // before the first one. Stopping one byte short leaves room for the NUL even when the buffer
    // is full; text that does not fit is cut without notice.
    xsize_t len = strnlen(r->mAuPkg, sizeof(r->mAuPkg) - 1);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(r->mAuPkg + len, sizeof(r->mAuPkg) - len, fmt, ap);
    va_end(ap);
}

bool annmIdEmpty(const xc8* id)
{
    return id[0] == '\0';
}

// Ids are written by other processes: at most 16 characters are read. A
// stored id equals the wanted one as a text when its bytes up to and
// including the wanted one's NUL (all 16 when it has none) are the same;
// compared in two masked 8-byte words, as the walk runs this on every row.
struct AnnmIdMatch {
    xui64 want[2] = {};
    xui64 mask[2] = {};
    explicit AnnmIdMatch(const xc8* id)
    {
        xsize_t len = strnlen(id, CSCF_ANNM_ID_LEN);
        xuc8    w[CSCF_ANNM_ID_LEN] = {}, m[CSCF_ANNM_ID_LEN] = {};
        memcpy(w, id, len);
        // The mask covers the id and its NUL. For "AB" three bytes are compared, so a stored "ABC"
        // differs at the third, while whatever follows the NUL in a stored "AB" is ignored.
        memset(m, 0xFF, len < CSCF_ANNM_ID_LEN ? len + 1 : CSCF_ANNM_ID_LEN);
        memcpy(want, w, sizeof(want));
        memcpy(mask, m, sizeof(mask));
    }
    bool operator()(const xc8* stored) const
    {
        // Copied rather than cast, so a stored id needs no alignment, but 16 bytes must be
        // readable there.
        xui64 s[2];
        memcpy(s, stored, sizeof(s));
        return (((s[0] ^ want[0]) & mask[0]) | ((s[1] ^ want[1]) & mask[1])) == 0;
    }
};

// The announcement row of a fail code, by walking the table.
R_CSCF_ANNM_CODE* ccGetAnn(B_failCode fc)
{
    const char* fn = "ccGetAnn";
    if (gFailCodeShm == nullptr || gFailCodeShm->mR_CSCF_ANNM_CODEHash == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "\t<%s> : SHM_ANNM_CODE is NULL.. ", fn);
        return nullptr;
    }
    R_CSCF_FAIL_CODE* f = cscfDHGetFailCode(fc);
    if (f == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "\t<%s> : Not Exist FailCode(%s) in R_CSCF_FAIL_CODE", fn, STR_B_failCode(fc));
        return nullptr;
    }
    // The row is read once: another process may rewrite it meanwhile.
    xc8 want[CSCF_ANNM_ID_LEN + 1] = {};
    // The 17th byte of want stays zero and ends the text when an id fills all 16.
    memcpy(want, f->C_ANNM_ID, CSCF_ANNM_ID_LEN);
    if (annmIdEmpty(want)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "\t<%s> : Not Exist ANNM_ID", fn);
        return nullptr;
    }
    AnnmIdMatch                 match(want);
    R_CSCF_ANNM_CODEShmHash_2_* p = ccFailCodePart(&T_FailCodeShm::mR_CSCF_ANNM_CODEHash, "mRewind");
    if (p == nullptr)
        return nullptr;
    // The walk has to start from the first row, wherever an earlier one stopped.
    p->mRewind(nullptr, 0);
    void*             key = nullptr;
    xui32             keySize = 0;
    R_CSCF_ANNM_CODE* row = nullptr;
    for (int i = 0; p->mNext(&key, &keySize, &row); i++) {
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> i=%d, ann=%.16s", fn, i, row->C_ANNM_ID);
        // The first match wins. The caller gets the pointer the walk delivered, not a copy of the
        // row.
        if (match(row->C_ANNM_ID)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "tttttttt i=%d, ann=%.16s, %s", i, row->C_ANNM_ID, want);
            return row;
        }
    }
    return nullptr;
}

Boolean ccGetAuPkgStr(const R_CSCF_ANNM_CODE* ann, AuPkgInfo_t* auPkg)
{
    const char* fn = "ccGetAuPkgStr";
    if (gFailCodeShm == nullptr || gFailCodeShm->mR_CSCF_ANNM_CODEHash == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "\t<%s> : SHM_ANNM_CODE is NULL.. ", fn);
        return uFalse;
    }
    AuInput_t input;
    memset(&input, 0, sizeof(input));
    auPkg->mAppCtx.bits.pkg = AC_AU;
    auPkg->mAppCtx.bits.evt = 10;
    auPkg->mAppCtx.bits.reserved = 0;
    put(auPkg, "pa(an=%.16s", ann->C_MRF_ANNM_ID);
    B_annmLangType l1 = ann->C_LANG_1, l2 = ann->C_LANG_2;
    // The first language is mandatory. By now the request already holds its opening, so on uFalse
    // the caller must not use the text.
    if (l1 == annmLangType_none) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "\t<%s> : ANN(%.16s) Language 1 is Empty", fn, ann->C_ANNM_ID);
        return uFalse;
    }
    CcAuPkgMake(&input, auPkg, STR_B_annmLangType(l1));
    // A second language repeats the whole script after a comma; the same language twice is played
    // once.
    if (l2 != annmLangType_none && l2 != l1) {
        put(auPkg, ",");
        CcAuPkgMake(&input, auPkg, STR_B_annmLangType(l2));
    }
    // The interval is written in tenths of its stored unit: an iteration of 2 and an interval of 5
    // give " it=2 iv=50)".
    put(auPkg, " it=%d iv=%d)", (int)ann->C_ITERATION, (int)(ann->C_INTERVAL * 10));
    return uTrue;
}

} // namespace

void ccAuPkgSetScript(const xc8* script)
{
    // A null script clears the stored one, and a script longer than 99 characters is cut.
    snprintf(sScript, sizeof(sScript), "%s", script != nullptr ? script : "");
}

void CcAuPkgMake(AuInput_t* input, AuPkgInfo_t* result, const xc8* language)
{
    ULOG(LOG_DEB2, MOD_APP, kSrc, "\t<%s> : mDate(%04d) mTime(%04d) digits(%.32s)", "CcAuPkgMake", (int)input->mDate,
         (int)input->mTime, input->mCdDN);
    xc8 work[kScriptLen];
    // strtok_r writes NULs into the text it splits, so it works on a copy and the stored script
    // survives for the next language.
    memcpy(work, sScript, sizeof(work));
    work[sizeof(work) - 1] = '\0';
    char* save = nullptr;
    int   n = 0;
    // Runs of separators count as one, so "DATE+,TIME" has two tokens. Tokens after the twentieth
    // are dropped.
    for (char* tok = strtok_r(work, "+,", &save); tok != nullptr && n < kMaxTokens;
         tok = strtok_r(nullptr, "+,", &save), n++) {
        if (n > 0)
            put(result, ",");
        if (strcasecmp(tok, "DATE") == 0) {
            if (input->mDate <= 1231)
                put(result, "vb(dat,null,%d)[Lang=%s]", (int)input->mDate, language);
        } else if (strcasecmp(tok, "TIME") == 0) {
            if (input->mTime <= 2359)
                put(result, "vb(tme,t24,%d)[Lang=%s]", (int)input->mTime, language);
        } else if (strcasecmp(tok, "DIGIT1") == 0) {
            if (input->mCdDNBefore[0] != '\0')
                put(result, "vb(dig,gen,%.32s)[Lang=%s]", input->mCdDNBefore, language);
        } else if (strcasecmp(tok, "DIGIT2") == 0 || strcasecmp(tok, "DIGITS") == 0) {
            if (input->mCdDN[0] != '\0')
                put(result, "vb(dig,gen,%.32s)[Lang=%s]", input->mCdDN, language);
        } else if (strcasecmp(tok, "NUMBER") == 0) {
            if (input->mNumber <= 20)
                put(result, "vb(num,crd,%d)[Lang=%s]", (int)input->mNumber, language);
        } else {
            // Any other token is copied as it stands. With mTime 930 and language L, the script
            // "a1+TIME" gives "a1,vb(tme,t24,930)[Lang=L]".
            put(result, "%s", tok);
        }
    }
}

Boolean ccChkMRFAnnmID_byFC(B_failCode fc)
{
    // Tells whether a fail code leads to a playable announcement without building the request: the
    // row must exist and carry an MRF id.
    R_CSCF_ANNM_CODE* ann = ccGetAnn(fc);
    if (ann == nullptr)
        return uFalse;
    if (annmIdEmpty(ann->C_MRF_ANNM_ID)) {
        ULOG(LOG_DEB1, MOD_APP, kSrc, "\t<%s> Not Exist MRF_ANNM_ID", "ccChkMRFAnnmID_byFC");
        return uFalse;
    }
    return uTrue;
}

Boolean ccGetAuPkg_byFailCode(B_failCode fc, AuPkgInfo_t* auPkg)
{
    if (auPkg == nullptr)
        return uFalse;
    R_CSCF_ANNM_CODE* ann = ccGetAnn(fc);
    if (ann == nullptr)
        return uFalse;
    // Cleared only once a row is found, so a fail code without an announcement leaves the caller's
    // request untouched.
    memset(auPkg, 0, sizeof(*auPkg));
    return ccGetAuPkgStr(ann, auPkg);
}
