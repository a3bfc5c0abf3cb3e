// Entry points of the grammar codec and the drivers of generated-function
// grammars.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ApInt.h"
#include "BASE/Gen/GenSlist.h"
#include "BASE/Util/USipMask.h"

// Checks the arguments of decode, encode and trace calls, then sends each by the grammar's
// mGlbKind either to functions generated for it, reached through mSrcArr, or to the table-driven
// ByMap routines. A driver for generated functions loads the cursors and limits of one run into
// the ApGlb, calls the function, and works out the outcome from its return code and from how far
// the cursor moved. The ApGlb therefore holds the state of a single run, and the next call
// overwrites it. Failures are logged from that same state, so mErrNo has to be set before an apLog
// function is called.
void apGlbErrAppend(ApGlb* glb, const xc8* text)
{
    // The last byte is kept for the NUL, so at most AP_ERRMSG_LEN - 1 characters are held and the
    // rest of a long text is dropped.
    xc8* const last = glb->mErrMsg + AP_ERRMSG_LEN - 1;
    // A generated function handed a state it did not get from a driver must
    // not write outside mErrMsg.
    if (glb->mErrPtr < glb->mErrMsg || glb->mErrPtr > last)
        glb->mErrPtr = last;
    // mErrPtr stays on the NUL written below, so the next call continues the same message. A null
    // text adds nothing but still terminates it.
    while (text && *text && glb->mErrPtr < last)
        *glb->mErrPtr++ = *text++;
    *glb->mErrPtr = '\0';
}

// The result points into buf, except for a null input, where it is a constant empty string. The
// caller has to keep buf alive until the line is printed, and must print with *len, which is what
// the mask or the escaping returned.
const xc8* apLogInput(const ApGlb* glb, const xc8* in, xui16 inLen, xc8* buf, xui32 bufLen, int* len)
{
    if (in == nullptr) {
        *len = 0;
        return "";
    }
    *len = (int)(glb->mLogMask != nullptr ? glb->mLogMask(in, inLen, buf, bufLen) : uLogEscape(in, inLen, buf, bufLen));
    return buf;
}

namespace {
// Only the two arena errors can be silenced, and only when mQuietArenaFull is set. The decode
// still returns uFalse and mErrNo still tells why.
bool quietArenaFull(const ApGlb* glb)
{
    return glb->mQuietArenaFull && (glb->mErrNo == apErr_ARENAFULL || glb->mErrNo == apErr_NOARENA);
}
} // namespace

// usedLen is 0 when the record could not even be reserved; otherwise it shows how far the decoder
// got before it gave up.
void apLogDecFail(ApGlb* glb, xui16 pduNum, const xc8* inStr, xui16 inStrLen, xui16 usedLen)
{
    if (quietArenaFull(glb))
        return;
    xc8        buf[kApLogInputLen];
    int        len;
    const xc8* text = apLogInput(glb, inStr, inStrLen, buf, sizeof(buf), &len);
    ULOG(AP_LOG_DEC_FAIL, MOD_APP, "ApGlb", "ERROR:DecodePDU(%d)Errno(%d)inStrLen(%d)UsedLen(%d)[\n%.*s]", pduNum,
         glb->mErrNo, inStrLen, usedLen, len, text);
}

// Prints the whole input and then the part that was used, so the rest can be read off by
// comparison. Both texts are arguments of one ULOG call, hence two separate buffers.
void apLogLeftOver(ApGlb* glb, xui16 pduNum, const xc8* inStr, xui16 inStrLen, xui16 usedLen)
{
    if (quietArenaFull(glb))
        return;
    xc8        all[kApLogInputLen], used[kApLogInputLen];
    int        allLen, usedTextLen;
    const xc8* allText = apLogInput(glb, inStr, inStrLen, all, sizeof(all), &allLen);
    const xc8* usedText = apLogInput(glb, inStr, usedLen, used, sizeof(used), &usedTextLen);
    ULOG(AP_LOG_DEC_FAIL, MOD_APP, "ApGlb", "ERROR:DecodePDU(%d)Errno(%d)inStrLen(%d)UsedLen(%d)[\n%.*s]\n%.*s]",
         pduNum,
         glb->mErrNo, inStrLen, usedLen, allLen, allText, usedTextLen, usedText);
}

// Unlike the decode lines, this one is not subject to mQuietArenaFull. The message pointer goes
// through uintptr_t to unsigned because the format prints it with %x.
void apLogEncFail(ApGlb* glb, xui16 pduNum, void* inMsg, xui16 encStrAllocLen)
{
    ULOG(LOG_CRIT, MOD_APP, "ApGlb",
         "ERROR:EncodePDU(%d)ErrNo(%d)ErrMsg(%s)mEncStrUsedLen(%d)inMsg(%x)mEncStr(%p)encStrAllocLen(%d)", pduNum,
         glb->mErrNo, glb->mErrMsg, glb->mEncStrUsedLen, (unsigned)(uintptr_t)inMsg, (void*)glb->mEncStr,
         encStrAllocLen);
}

void apLogDumpFail(ApGlb* glb, xui16 pduNum, void* inMsg, xc8* trcStr, xui16 trcStrAllocLen,
                   Boolean isOctetPrintStr)
{
    ULOG(LOG_CRIT, MOD_APP, "ApGlb",
         "ERROR:DumpPDU(%d)ErrNo(%d)ErrMsg(%s)inMsg(%p)trcStr(%p)trcStrAllocLen(%d)isOctetPrintStr(%d)", pduNum,
         glb->mErrNo, glb->mErrMsg, inMsg, (void*)trcStr, trcStrAllocLen, (int)isOctetPrintStr);
}

// ---------------------------------------------------------------------------
// Generated-function drivers.

Boolean apDecBySrc(ApGlb* glb, xui16 pduNum, xc8* inStr, xui16 inStrLen, xc8* sList, void** decMsg,
                   xui16 isLCmp)
{
    const ApGlbSrc& src = glb->mSrcArr[pduNum];

    // The generated function receives nothing but glb, so its whole input has to be in place
    // before the call: the arena, the cursor mInPtr and the end mEndPtr, which is one past the
    // last input byte.
    glb->mSList = sList;
    glb->mErrPtr = glb->mErrMsg;
    glb->mInPtr = reinterpret_cast<xuc8*>(inStr);
    glb->mEndPtr = glb->mInPtr + inStrLen;

    // The offset must be read before the record is reserved: it is where the record will begin in
    // the arena, and taking the block moves it on.
    glb->mPDUOffset = (xui16)genSlistGetOffset(sList);
    glb->mDecMsg = static_cast<xuc8*>(genSlistNextPtr(sList, src.mSize));
    glb->mBraCur = 0;
    glb->mBraIdx = 0;
    glb->mInStrUsedLen = 0;
    if (glb->mDecMsg == nullptr) {
        glb->mErrNo = apErr_NOARENA;
        apLogDecFail(glb, pduNum, inStr, inStrLen, 0);
        return uFalse;
    }

    glb->mPDUAddr = glb->mDecMsg;
    // Set beforehand so that a function that fails without naming a reason is logged as "no
    // match". It also means that mErrNo says nothing after a success; only rc decides.
    glb->mErrNo = apErr_NOMATCH;
    xui16 rc = src.mDecFn(glb);

    // Worked out on failure too, because the log line needs it. The caller's decMsg is likewise
    // filled in before rc is looked at, so a failed decode can leave a partly filled record there.
    glb->mInStrUsedLen = (xui16)(glb->mInPtr - reinterpret_cast<xuc8*>(inStr));
    *decMsg = glb->mDecMsg;

    if (rc != 0) {
        apLogDecFail(glb, pduNum, inStr, inStrLen, glb->mInStrUsedLen);
        return uFalse;
    }
    // With 12 bytes of input and 10 used, a length comparison gives apErr_LEFTOVER. Without it the
    // decode succeeds and mInStrUsedLen = 10 tells the caller where the rest begins.
    if (isLCmp && glb->mInStrUsedLen != inStrLen) {
        glb->mErrNo = apErr_LEFTOVER;
        apLogLeftOver(glb, pduNum, inStr, inStrLen, glb->mInStrUsedLen);
        return uFalse;
    }
    return uTrue;
}

// *encStr is a buffer the caller has allocated with encStrAllocLen bytes; it is filled in place
// and never replaced. On success *encStrUsedLen leaves out the closing NUL, on failure it is 0.
Boolean apEncBySrc(ApGlb* glb, xui16 pduNum, void* inMsg, xc8** encStr, xui16* encStrUsedLen,
                   xui16 encStrAllocLen)
{
    const ApGlbSrc& src = glb->mSrcArr[pduNum];

    glb->mErrPtr = glb->mErrMsg;
    glb->mErrMsg[0] = '\0';
    glb->mEncStr = *encStr;
    glb->mEncPtr = *encStr;
    // One past the buffer's last byte. As the NUL needs a byte too, a buffer of 100 takes 99
    // characters: with 100 written, mEncPtr equals mEncEnd and the result is refused below.
    glb->mEncEnd = *encStr + encStrAllocLen;
    glb->mErrNo = apErr_NOMATCH;
    // For a list rule inMsg is the address of the pointer to the first node, so one more step
    // leads to the data. For other rules it is the record itself.
    glb->mInMsg = src.mVarType == apSrc_LIST ? *static_cast<xuc8**>(inMsg) : static_cast<xuc8*>(inMsg);

    xui16 rc = src.mEncFn(glb);
    // The closing NUL must land inside the buffer whatever the encoder did.
    if (rc == 0 && (glb->mEncPtr < glb->mEncStr || glb->mEncPtr >= glb->mEncEnd)) {
        glb->mErrNo = apErr_NOSPACE;
        rc = apErr_NOSPACE;
    }
    if (rc != 0) {
        *encStrUsedLen = 0;
        apLogEncFail(glb, pduNum, inMsg, encStrAllocLen);
        return uFalse;
    }
    *encStrUsedLen = (xui16)(glb->mEncPtr - glb->mEncStr);
    *glb->mEncPtr = '\0';
    return uTrue;
}

// The driver writes nothing into trcStr itself: mTrcFn gets the range from mTrcPtr to mTrcEnd, and
// keeping within it and ending the text are up to that function.
Boolean apDumpBySrc(ApGlb* glb, xui16 pduNum, void* inMsg, xc8* trcStr, xui16 trcStrAllocLen,
                    Boolean isOctetPrintStr)
{
    const ApGlbSrc& src = glb->mSrcArr[pduNum];

    glb->mTrcEnd = trcStr + trcStrAllocLen;
    glb->mErrPtr = glb->mErrMsg;
    glb->mTrcPtr = trcStr;
    glb->mTrcStr = trcStr;
    glb->mIsOctetPrintStr = isOctetPrintStr;
    glb->mErrNo = apErr_NOMATCH;
    glb->mErrMsg[0] = '\0';
    glb->mInMsg = src.mVarType == apSrc_LIST ? *static_cast<xuc8**>(inMsg) : static_cast<xuc8*>(inMsg);

    if (src.mTrcFn(glb) == 0)
        return uTrue;
    apLogDumpFail(glb, pduNum, inMsg, trcStr, trcStrAllocLen, isOctetPrintStr);
    return uFalse;
}

// ---------------------------------------------------------------------------
// Entry points: argument checks, then dispatch by kind. The apQel twins
// differ only in the name their refusal lines carry.

namespace {

// These strings are used as ULOG formats. Their conversions must keep the order and types of the
// arguments that apDecode, apEncode and apTrace pass, so changing one means changing the cast
// there and the string in both tables.
struct ApNames {
    const char* decode;
    const char* decodeByLenCmp;
    const char* encode;
    const char* trace;
};

const ApNames kGlbNames = {
    "apGlbDecode : null input glb(%p) inStr(%p) inStrLen(%u) sList(%p), decMsg(%p)",
    "apGlbDecodeByLenCmp : null input glb(%p) inStr(%p) inStrLen(%u) sList(%p), decMsg(%p)",
    "apGlbEncode : null input glb(%p) inMsg(%p) encStr(%p) encStrUsedLen(%p), encStrAllocLen(%u)",
    "apGlbTrace : null input glb(%p) inMsg(%p) trcStr(%p) trcStrAllocLen(%p)",
};

const ApNames kQelNames = {
    "apQelDecode : null input glb(%p) inStr(%p) inStrLen(%u) sList(%p), decMsg(%p)",
    "apQelDecodeByLenCmp : null input glb(%p) inStr(%p) inStrLen(%u) sList(%p), decMsg(%p)",
    "apQelEncode : null input glb(%p) inMsg(%p) encStr(%p) encStrUsedLen(%p), encStrAllocLen(%u)",
    "apQelTrace : null input glb(%p) inMsg(%p) trcStr(%p) trcStrAllocLen(%p)",
};

// Copies the table pointers out of the ApGlbEntry, not the tables, so the tables must outlive the
// result while the entry itself need not. calloc leaves the remaining fields zero: no mLogMask, so
// input is escaped in logs, and mQuietArenaFull off.
ApGlb* apInit(void* arg)
{
    ApGlb* glb = static_cast<ApGlb*>(calloc(1, sizeof(ApGlb)));
    if (glb == nullptr) {
        ULOG(LOG_WARN, MOD_APP, "ApGlb", "ERROR:glb calloc fail");
        return nullptr;
    }
    const ApGlbEntry* e = static_cast<const ApGlbEntry*>(arg);
    glb->mErrNo = 0;
    glb->mGlbKind = e->mGlbKind;
    glb->mPDUArray = e->mPDUArray;
    glb->mAstRuleArray = e->mAstRuleArray;
    glb->mAstEleArray = e->mAstEleArray;
    glb->mRccArray = e->mRccArray;
    glb->mLccArray = e->mLccArray;
    glb->mByteArray = e->mByteArray;
    glb->mAltArray = e->mAltArray;
    glb->mPtrArray = e->mPtrArray;
    glb->mPteArray = e->mPteArray;
    glb->mBtrArray = e->mBtrArray;
    glb->mBteArray = e->mBteArray;
    glb->mElrArray = e->mElrArray;
    glb->mEleArray = e->mEleArray;
    glb->mSngArray = e->mSngArray;
    glb->mCarArray = e->mCarArray;
    glb->mRcaArray = e->mRcaArray;
    glb->mLstArray = e->mLstArray;
    glb->mSkpArray = e->mSkpArray;
    glb->mGenAllEleArray = e->mGenAllEleArray;
    glb->mGenAllCutStrArray = e->mGenAllCutStrArray;
    glb->mGenEleArray = e->mGenEleArray;
    glb->mGenSEleArray = e->mGenSEleArray;
    glb->mGenMEleArray = e->mGenMEleArray;
    glb->mSrcArr = e->mSrcArr;
    glb->mCutArr = e->mCutArr;
    return glb;
}

// Treats every kind but apKind_SRC as a map grammar, so the caller must have checked the kind
// first.
xui16 apRuleLCmp(ApGlb* glb, xui16 pduNum)
{
    return glb->mGlbKind == apKind_SRC ? glb->mSrcArr[pduNum].mIsLCmp : glb->mPDUArray[pduNum].mIsLCmp;
}

// With ruleLCmp set, the isLCmp argument is ignored and the rule's own flag is used. pduNum
// indexes the grammar's tables directly, so it has to be a number that the grammar has.
Boolean apDecode(const char* refusal, ApGlb* glb, xui16 pduNum, xc8* inStr, xui16 inStrLen, xc8* sList,
                 void** decMsg, xui16 isLCmp, bool ruleLCmp)
{
    if (glb == nullptr || inStr == nullptr || inStrLen == 0 || sList == nullptr || decMsg == nullptr) {
        ULOG(LOG_MIN, MOD_APP, "ApGlb", refusal, (void*)glb, (void*)inStr, (unsigned)inStrLen, (void*)sList,
             (void*)decMsg);
        return uFalse;
    }
    // This has to come before apRuleLCmp, which would otherwise look into mPDUArray for an unknown
    // kind. Such a kind is refused without a log line and without touching mErrNo.
    if (glb->mGlbKind != apKind_SRC && glb->mGlbKind != apKind_MAP)
        return uFalse;
    if (ruleLCmp)
        isLCmp = apRuleLCmp(glb, pduNum);
    if (glb->mGlbKind == apKind_SRC)
        return apDecBySrc(glb, pduNum, inStr, inStrLen, sList, decMsg, isLCmp);
    return apDecByMap(glb, pduNum, inStr, inStrLen, sList, decMsg, isLCmp);
}

// A refused call leaves *encStrUsedLen as it was; it is set to 0 only once an encoder driver has
// run and failed.
Boolean apEncode(const char* refusal, ApGlb* glb, xui16 pduNum, void* inMsg, xc8** encStr,
                 xui16* encStrUsedLen, xui16 encStrAllocLen)
{
    if (glb == nullptr || inMsg == nullptr || encStr == nullptr || encStrUsedLen == nullptr ||
        encStrAllocLen == 0) {
        ULOG(LOG_MIN, MOD_APP, "ApGlb", refusal, (void*)glb, inMsg, (void*)encStr, (void*)encStrUsedLen,
             (unsigned)encStrAllocLen);
        return uFalse;
    }
    if (glb->mGlbKind == apKind_SRC)
        return apEncBySrc(glb, pduNum, inMsg, encStr, encStrUsedLen, encStrAllocLen);
    if (glb->mGlbKind == apKind_MAP)
        return apEncByMap(glb, pduNum, inMsg, encStr, encStrUsedLen, encStrAllocLen);
    return uFalse;
}

Boolean apTrace(const char* refusal, ApGlb* glb, xui16 pduNum, void* inMsg, xc8* trcStr,
                xui16 trcStrAllocLen, Boolean isOctetPrintStr)
{
    if (glb == nullptr || inMsg == nullptr || trcStr == nullptr || trcStrAllocLen == 0) {
        // The line prints the length with %p; pass it as a pointer-sized value.
        ULOG(LOG_MIN, MOD_APP, "ApGlb", refusal, (void*)glb, inMsg, (void*)trcStr,
             (void*)(uintptr_t)trcStrAllocLen);
        return uFalse;
    }
    if (glb->mGlbKind == apKind_SRC)
        return apDumpBySrc(glb, pduNum, inMsg, trcStr, trcStrAllocLen, isOctetPrintStr);
    if (glb->mGlbKind == apKind_MAP)
        return apDumpByMap(glb, pduNum, inMsg, trcStr, trcStrAllocLen, isOctetPrintStr);
    return uFalse;
}

}  // namespace

ApGlb* apGlbInit(void* arg) { return apInit(arg); }
// Releases the ApGlb alone; the grammar tables were only referenced. A null glb is harmless to
// free.
void apGlbClose(ApGlb* glb) { free(glb); }

// The 0 is a placeholder, since the final true makes apDecode take the comparison flag from the
// rule.
Boolean apGlbDecode(ApGlb* glb, xui16 pduNum, xc8* inStr, xui16 inStrLen, xc8* sList, void** decMsg)
{
    return apDecode(kGlbNames.decode, glb, pduNum, inStr, inStrLen, sList, decMsg, 0, true);
}

// Here the caller's flag overrides the rule's, in both directions.
Boolean apGlbDecodeByLenCmp(ApGlb* glb, xui16 pduNum, xc8* inStr, xui16 inStrLen, xc8* sList, void** decMsg,
                            Boolean isLCmp)
{
    return apDecode(kGlbNames.decodeByLenCmp, glb, pduNum, inStr, inStrLen, sList, decMsg, isLCmp ? 1 : 0,
                    false);
}

Boolean apGlbEncode(ApGlb* glb, xui16 pduNum, void* inMsg, xc8** encStr, xui16* encStrUsedLen,
                    xui16 encStrAllocLen)
{
    return apEncode(kGlbNames.encode, glb, pduNum, inMsg, encStr, encStrUsedLen, encStrAllocLen);
}

Boolean apGlbTrace(ApGlb* glb, xui16 pduNum, void* inMsg, xc8* trcStr, xui16 trcStrAllocLen,
                   Boolean isOctetPrintStr)
{
    return apTrace(kGlbNames.trace, glb, pduNum, inMsg, trcStr, trcStrAllocLen, isOctetPrintStr);
}

// ApQelGlobal and ApGlb are the same type, as the unconverted pointers show, so both families work
// on the same object.
ApQelGlobal* apQelInit(void* arg) { return apInit(arg); }
void apQelClose(ApQelGlobal* glb) { free(glb); }

Boolean apQelDecode(ApQelGlobal* glb, xui16 pduNum, xc8* inStr, xui16 inStrLen, xc8* sList, void** decMsg)
{
    return apDecode(kQelNames.decode, glb, pduNum, inStr, inStrLen, sList, decMsg, 0, true);
}

Boolean apQelDecodeByLenCmp(ApQelGlobal* glb, xui16 pduNum, xc8* inStr, xui16 inStrLen, xc8* sList,
                            void** decMsg, Boolean isLCmp)
{
    return apDecode(kQelNames.decodeByLenCmp, glb, pduNum, inStr, inStrLen, sList, decMsg, isLCmp ? 1 : 0,
                    false);
}

Boolean apQelEncode(ApQelGlobal* glb, xui16 pduNum, void* inMsg, xc8** encStr, xui16* encStrUsedLen,
                    xui16 encStrAllocLen)
{
    return apEncode(kQelNames.encode, glb, pduNum, inMsg, encStr, encStrUsedLen, encStrAllocLen);
}

Boolean apQelTrace(ApQelGlobal* glb, xui16 pduNum, void* inMsg, xc8* trcStr, xui16 trcStrAllocLen,
                   Boolean isOctetPrintStr)
{
    return apTrace(kQelNames.trace, glb, pduNum, inMsg, trcStr, trcStrAllocLen, isOctetPrintStr);
}

// Nothing checks the lengths: rel and ver each need room for 28 bytes and tim for 20, the NUL
// included.
void libApVer(char* rel, char* ver, char* tim)
{
    // A fixed stamp keeps builds reproducible.
    strcpy(rel, "this release is for testing");
    strcpy(ver, "this version is for testing");
    strcpy(tim, "Jul 16 202413:16:48");
}
