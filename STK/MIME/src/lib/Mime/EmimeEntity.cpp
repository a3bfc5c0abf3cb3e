// Multipart splitter and joiner.
#include "STK/MIME/Mime/EmimeEntity.h"

#include <cstring>
#include <new>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USipMask.h"

namespace {

// One entry per byte value below the table size: 1 if the byte may stand in a boundary, 0 if not.
// Space is among the zeros.
constexpr std::array<xuc8, EMIME_BCHAR_SET_SIZE> bcharSet()
{
    std::array<xuc8, EMIME_BCHAR_SET_SIZE> t{};
    for (unsigned c = 0; c < EMIME_BCHAR_SET_SIZE; ++c) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        // bcharsnospace and the at sign
        t[c] = alnum || c == '\'' || c == '(' || c == ')' || c == '+' || c == '_' || c == ',' || c == '-' ||
                       c == '.' || c == '/' || c == ':' || c == '=' || c == '?' || c == '@'
                   ? 1
                   : 0;
    }
    return t;
}

// The current delimiter of the process.
xc8 s_delimiter[EMIME_DELIMITER_SIZE];

// Longest body text a log line quotes.
constexpr xui32 kQuoteMax = 1500;
// Every quoted byte may become a four-byte escape.
constexpr xui32 kQuoteBuf = 4 * kQuoteMax + 1;

// Body text from p for a log line: at most 1500 bytes, never past end,
// secrets masked and control bytes escaped.
int quoteBody(const xuc8* p, const xuc8* end, xc8* buf)
{
    // A null or empty range goes through the escaper with no bytes, so callers can print the
    // result without a test of their own.
    if (p == nullptr || end == nullptr || p >= end)
        return (int)uLogEscape("", 0, buf, kQuoteBuf);
    // Compared in 64 bits before it is narrowed: a rest of 4 GiB plus 10 bytes would otherwise
    // shrink to 10.
    xui32 n = (xui64)(end - p) > kQuoteMax ? kQuoteMax : (xui32)(end - p);
    return (int)sipMsgUtilLogText(reinterpret_cast<const xc8*>(p), n, buf, kQuoteBuf);
}

// Received bytes that are not a body (a boundary, a delimiter), escaped.
int quoteText(const void* p, xui32 n, xc8* buf, xui32 bufLen)
{
    return (int)uLogEscape(p != nullptr ? static_cast<const xc8*>(p) : "", p != nullptr ? n : 0, buf, bufLen);
}

// A fixed failure line, from a site of its own where it is written; uFalse.
#define refuse(line)                                                                                              \
    [&] {                                                                                                          \
        ULOG(LOG_MIN, MOD_APP, "EmimeEntity", "%s", line);                                                        \
        return uFalse;                                                                                             \
    }()

// head, then the quoted body text from p in parentheses.
void logBody(unsigned lev, const char* head, const xuc8* p, const xuc8* end)
{
    // Tested first, so no text is masked and escaped while the level is off.
    if (!ULOG_ON(lev, MOD_APP))
        return;
    xc8 text[kQuoteBuf];
    int n = quoteBody(p, end, text);
    ULOG(lev, MOD_APP, "EmimeEntity", "%s(%.*s)", head, n, text);
}

// pos is where the last search began, which may lie well inside the body, so the quoted text is
// what was still to be searched.
void logSearchFail(const xuc8* pos, const xuc8* end, const xc8* del, xui32 dlen)
{
    if (!ULOG_ON(LOG_MIN, MOD_APP))
        return;
    xc8 text[kQuoteBuf], d[4 * EMIME_DELIMITER_SIZE + 1];
    int tn = quoteBody(pos, end, text);
    int dn = quoteText(del, dlen, d, sizeof(d));
    ULOG(LOG_MIN, MOD_APP, "EmimeEntity", "<EmimeEntity::mFindDelimiter> strstr(%.*s,%.*s) Fail", tn, text, dn,
            d);
}

}  // namespace

// One table for the process. The entities hold only a pointer to it, so a byte registered or a set
// cleaned through one of them counts for the others too.
std::array<xuc8, EMIME_BCHAR_SET_SIZE> g_EmimeDataBoundary = bcharSet();

// The array is allocated without exceptions, so a failure shows only in mIsValid, which emimeInit
// checks. The array's maxENum records are what mDecode later hands out.
EmimeEntity::EmimeEntity(xui32 maxENum)
    : mMsgArray(nullptr), mArrayMaxENum(maxENum), mBoundaryCharSet(nullptr), mBCharSetSize(0), mIsValid(uFalse)
{
    mMsgArray = new (std::nothrow) EmimeMsg[maxENum];
    if (mMsgArray != nullptr) {
        // Set only along with the array. Otherwise the set size stays 0 and mRegisterBoundaryChar
        // refuses the byte instead of writing through a null pointer.
        mBoundaryCharSet = g_EmimeDataBoundary.data();
        mBCharSetSize = EMIME_BCHAR_SET_SIZE;
        mIsValid = uTrue;
    }
}

// Ends the lists mDecode returned as well, since they are this array.
EmimeEntity::~EmimeEntity() { delete[] mMsgArray; }

// Fails at the first byte that is not in the set. A null or empty key passes.
Boolean EmimeEntity::mIsValidKey(const xuc8* key, xui32 keyLen)
{
    if (key == nullptr || keyLen == 0)
        return uTrue;
    // Only reported: the length that is refused is the larger one mMakeDelimiter tests.
    if (keyLen > EMIME_BOUNDARY_RFC_MAX)
        ULOG(LOG_MIN, MOD_APP, "EmimeEntity", "<EmimeEntity::mIsValidKey> too Long keyLen(%d)/(%d)", (int)keyLen,
             (int)EMIME_BOUNDARY_RFC_MAX);
    for (xui32 i = 0; i < keyLen; ++i) {
        xuc8 c = key[i];
        // The size test comes first and keeps the index inside the table.
        if (c < mBCharSetSize && mBoundaryCharSet[c] != 0)
            continue;
        if (ULOG_ON(LOG_MIN, MOD_APP)) {
            // The character escaped: a CR or LF must not break the line.
            xc8 ch[8];
            int n = quoteText(&c, 1, ch, sizeof(ch));
            ULOG(LOG_MIN, MOD_APP, "EmimeEntity", "<EmimeEntity::mIsValidKey> unregistered bchar(0x%x) char(%.*s)",
                    (unsigned)c, n, ch);
        }
        return uFalse;
    }
    return uTrue;
}

// Writes "--" and the key into the one buffer of the process: key abc gives --abc with a length of
// 5. The pointer handed out stays good only until the next call, from whichever entity, writes the
// buffer again.
Boolean EmimeEntity::mMakeDelimiter(const xuc8* key, xui32 keyLen, const xc8** del, xui32* dlen)
{
    if (del == nullptr || dlen == nullptr)
        return refuse("<EmimeEntity::mMakeDelimiter> Invalid NULL Input");
    if (key == nullptr)
        keyLen = 0;
    // A key with unregistered bytes is logged and still used; only its length can refuse it,
    // below.
    if (mIsValidKey(key, keyLen) != uTrue && ULOG_ON(LOG_MIN, MOD_APP)) {
        xc8 k[4 * EMIME_BOUNDARY_RFC_MAX + 1];
        int n = quoteText(key, keyLen < EMIME_BOUNDARY_RFC_MAX ? keyLen : EMIME_BOUNDARY_RFC_MAX, k, sizeof(k));
        ULOG(LOG_MIN, MOD_APP, "EmimeEntity", "<EmimeEntity::mMakeDelimiter> mIsValidKey() Fail. key(%.*s) keyLen(%d)",
                n, k, (int)keyLen);
    }
    // Tested before the first write, as the buffer takes keyLen + 3 bytes: two hyphens, the key
    // and the NUL.
    if (keyLen > EMIME_BOUNDARY_MAX) {
        ULOG(LOG_MIN, MOD_APP, "EmimeEntity",
             "<EmimeEntity::mMakeDelimiter> keyLen(%d) over the delimiter buffer's max(%d)", (int)keyLen,
             (int)EMIME_BOUNDARY_MAX);
        return uFalse;
    }
    s_delimiter[0] = '-';
    s_delimiter[1] = '-';
    if (keyLen != 0)
        memcpy(s_delimiter + 2, key, keyLen);
    // The NUL is not counted in *dlen.
    s_delimiter[keyLen + 2] = '\0';
    *del = s_delimiter;
    *dlen = keyLen + 2;
    return uTrue;
}

// Finds the next whole delimiter line: the delimiter, maybe "--", blanks, then CR LF. *fptr gets
// its first byte and *bptr the byte after its CR LF; *isBegDel is false for a closing one. In ab
// CR LF --X CR LF, searched for --X, they are offsets 4 and 9. On failure the outputs are left
// untouched.
Boolean EmimeEntity::mFindDelimiter(xuc8* buff, const xc8* del, xui32 dlen, xuc8** fptr, xuc8** bptr,
                                    Boolean* isBegDel, const xuc8* end)
{
    // An empty range fails without a log line, unlike the null inputs below.
    if (buff != nullptr && end != nullptr && buff >= end)
        return uFalse;
    xuc8* pos = buff;
    if (buff == nullptr || end == nullptr || del == nullptr || dlen == 0) {
        ULOG(LOG_MIN, MOD_APP, "EmimeEntity", "<xstrstr> invalid NULL input");
        logSearchFail(pos, end, del, dlen);
        return uFalse;
    }
    while (pos < end) {
        // A byte search bounded by end: a body may hold NUL bytes.
        xuc8* o = static_cast<xuc8*>(memmem(pos, (size_t)(end - pos), del, dlen));
        if (o == nullptr) {
            logSearchFail(pos, end, del, dlen);
            return uFalse;
        }
        // At buff itself no CR LF is asked for, because mDecode starts there at the body's first
        // byte or just after a delimiter line. Elsewhere the distance test keeps o[-2] from
        // reading before buff.
        if (o != buff && (o - buff < 2 || o[-2] != '\r' || o[-1] != '\n')) {
            pos = o + dlen;   // not at a line start: skipped whole
            continue;
        }
        xuc8* after = o + dlen;
        Boolean beg = uTrue;
        // Two hyphens right behind the delimiter make it the closing one, and the blanks are then
        // looked for after them.
        if (end - after >= 2 && after[0] == '-' && after[1] == '-') {
            beg = uFalse;
            after += 2;
        }
        // Nothing follows, so the CR LF that has to end the line is not there, for a closing
        // delimiter either.
        if (after >= end)
            return uFalse;
        xuc8* q = after;
        while (q < end && *q == ' ')
            ++q;
        if (q < end && *q == '\r' && end - q >= 2 && q[1] == '\n') {
            *fptr = o;
            *bptr = q + 2;
            *isBegDel = beg;
            return uTrue;
        }
        // Blanks up to the end. The search goes on behind the delimiter, meets only blanks and
        // fails with its log line.
        if (q == end) {
            pos = after;
            continue;
        }
        // Also reached when the boundary is just the start of a longer word: --ab in --abc stops
        // at the c, and the search goes on from there.
        logBody(LOG_INFO, "<EmimeEntity::mFindDelimiter> Invalid trpadding ", q, end);
        pos = q;
    }
    return uFalse;
}

// A registered byte no longer sets off the log line of mIsValidKey. It does not change which keys
// mMakeDelimiter takes.
Boolean EmimeEntity::mRegisterBoundaryChar(xuc8 bchar)
{
    if (bchar >= mBCharSetSize)
        return uFalse;
    mBoundaryCharSet[bchar] = 1;
    return uTrue;
}

// Afterwards a non-empty key is logged as invalid until its bytes are registered again.
void EmimeEntity::mCleanBoundaryCharSet() { memset(mBoundaryCharSet, 0, mBCharSetSize); }

// Writes delimiter, CR LF and bytes for each part, then the closing delimiter. With key X, one
// part of 10 bytes takes 3 + 2 + 10 and the end 3 + 4, 22 in all. No CR LF is added after a part:
// its buffer must end in one, as the non-empty parts from mDecode do. *eLen is set only on
// success.
Boolean EmimeEntity::mEncode(const xuc8* key, xui32 keyLen, const EmimeMsg* msgList, xui32 msgNum, xuc8* ebuff,
                             xui32* eLen, xui32 eMaxLen)
{
    const xc8* del;
    xui32      dlen;
    if (mMakeDelimiter(key, keyLen, &del, &dlen) != uTrue)
        return uFalse;
    // 64-bit sums: part lengths near 4 GiB must not wrap past the check.
    xui64 written = 0;
    auto  fits = [&](xui64 need) {
        if (need <= eMaxLen)
            return true;
        ULOG(LOG_MIN, MOD_APP, "EmimeEntity", "<EmimeEntity::mEncode> ebuff over (%lld)/(%d)", (long long)need,
             (int)eMaxLen);
        return false;
    };
    auto put = [&](const void* p, xui32 n) {
        if (n != 0)
            memcpy(ebuff + written, p, n);
        written += n;
    };
    if (msgList != nullptr && msgNum > 0) {
        for (xui32 i = 0; i < msgNum; ++i) {
            // Tested before the part is copied. When a later part does not fit, the earlier ones
            // are already in ebuff.
            if (!fits(written + dlen + 2 + msgList[i].mLen))
                return uFalse;
            put(del, dlen);
            put("\r\n", 2);
            put(msgList[i].mBuff, msgList[i].mLen);
        }
    } else {
        // No parts: an opening line directly followed by the closing one, which mDecode reads as a
        // single part of length 0.
        if (!fits(written + dlen + 2))
            return uFalse;
        put(del, dlen);
        put("\r\n", 2);
    }
    if (!fits(written + dlen + 4))
        return uFalse;
    put(del, dlen);
    put("--\r\n", 4);
    *eLen = (xui32)written;
    return uTrue;
}

// Splits in place. The records point into emsg, which must outlive them, and the next decode by
// this entity overwrites them. For --X CR LF A CR LF --X-- CR LF the result is one part of 3
// bytes, the A and its CR LF.
Boolean EmimeEntity::mDecode(const xuc8* key, xui32 keyLen, xuc8* emsg, xui32 eLen, EmimeMsg** msgList,
                             xui32* msgNum)
{
    const xc8* del;
    xui32      dlen;
    if (mMakeDelimiter(key, keyLen, &del, &dlen) != uTrue)
        return uFalse;
    const xuc8* end = emsg + eLen;
    xuc8*       fptr;
    xuc8*       bptr;
    Boolean     beg;
    // Text ahead of the first delimiter line is skipped, as fptr is not used here.
    if (mFindDelimiter(emsg, del, dlen, &fptr, &bptr, &beg, end) != uTrue) {
        logBody(LOG_MIN, "<EmimeEntity::mDecode> mFindDelimiter() Fail. cur", emsg, end);
        return uFalse;
    }
    if (beg != uTrue)
        return refuse("<EmimeEntity::mDecode> Invalid Close Delimiter Start");
    xuc8* cur = bptr;
    xui32 count = 0;
    for (;;) {
        // The body stopped right after an opening line. Caught here because mFindDelimiter would
        // fail on the empty range without a word.
        if (cur >= end)
            return refuse("<EmimeEntity::mDecode> Close Delimiter Find Fail");
        if (mFindDelimiter(cur, del, dlen, &fptr, &bptr, &beg, end) != uTrue) {
            logBody(LOG_MIN, "<EmimeEntity::mDecode> mFindBegDelimiter() Fail. cur", cur, end);
            return uFalse;
        }
        // Tested before the record is stored, so exactly mArrayMaxENum parts still pass.
        if (count + 1 > mArrayMaxENum) {
            ULOG(LOG_MIN, MOD_APP, "EmimeEntity", "<EmimeEntity::mDecode> too many multipart. max(%d)",
                 (int)mArrayMaxENum);
            return uFalse;
        }
        mMsgArray[count].mBuff = cur;
        mMsgArray[count].mLen = (xui32)(fptr - cur);
        ++count;
        // The closing delimiter ends the split, and what comes after it is not looked at. Only now
        // are the caller's outputs written.
        if (beg != uTrue) {
            *msgList = mMsgArray;
            *msgNum = count;
            return uTrue;
        }
        cur = bptr;
    }
}

// ---------------------------------------------------------------------------
// Free functions.

EmimeEntity* emimeInit(xui32 maxMultiPartNum)
{
    EmimeEntity* entity = new (std::nothrow) EmimeEntity(maxMultiPartNum);
    // Covers both failures, no entity and an entity without its array; deleting a null pointer
    // does nothing.
    if (entity == nullptr || entity->mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_APP, "EmimeEntity", "<emimeInit> entity = new EmimeEntity(%d) Fail", (int)maxMultiPartNum);
        delete entity;
        return nullptr;
    }
    return entity;
}

Boolean emimeTerm(EmimeEntity* entity)
{
    if (entity == nullptr)
        return refuse("<emimeTerm> Invalid NULL Input");
    delete entity;
    return uTrue;
}

Boolean emimeRegisterBoundaryChar(EmimeEntity* entity, xuc8 bchar)
{
    if (entity == nullptr)
        return refuse("<emimeRegisterBoundaryChar> Invalid NULL Input");
    if (entity->mRegisterBoundaryChar(bchar) != uTrue) {
        if (ULOG_ON(LOG_MIN, MOD_APP)) {
            xc8 ch[8];
            int n = quoteText(&bchar, 1, ch, sizeof(ch));
            ULOG(LOG_MIN, MOD_APP, "EmimeEntity",
                    "<emimeRegisterBoundaryChar> entity->mRegisterBoundaryChar(0x%x) Fail. char(%.*s)", (unsigned)bchar,
                    n, ch);
        }
        return uFalse;
    }
    return uTrue;
}

Boolean emimeCleanBoundaryCharSet(EmimeEntity* entity)
{
    if (entity == nullptr)
        return refuse("<emimeCleanBoundaryCharSet> Invalid NULL Input");
    entity->mCleanBoundaryCharSet();
    return uTrue;
}

// Stricter than mEncode, which would take an empty key. A null or empty part list is let through
// and gives the form without parts.
Boolean emimeEncode(EmimeEntity* entity, const xuc8* key, xui32 keyLen, const EmimeMsg* msgList, xui32 msgNum,
                    xuc8* ebuff, xui32* eLen, xui32 eMaxLen)
{
    if (entity == nullptr || key == nullptr || keyLen == 0 || ebuff == nullptr || eLen == nullptr || eMaxLen == 0)
        return refuse("<emimeEncode> Invalid NULL Input");
    if (entity->mEncode(key, keyLen, msgList, msgNum, ebuff, eLen, eMaxLen) != uTrue)
        return refuse("<emimeEncode> entity->mEncode() Fail");
    return uTrue;
}

// A failure is logged here too, after the line of the step that failed, and leaves *msgList and
// *msgNum as they were.
Boolean emimeDecode(EmimeEntity* entity, const xuc8* key, xui32 keyLen, xuc8* emsg, xui32 eLen, EmimeMsg** msgList,
                    xui32* msgNum)
{
    if (entity == nullptr || key == nullptr || keyLen == 0 || emsg == nullptr || eLen == 0 || msgList == nullptr ||
        msgNum == nullptr)
        return refuse("<emimeDecode> Invalid NULL Input");
    if (entity->mDecode(key, keyLen, emsg, eLen, msgList, msgNum) != uTrue)
        return refuse("<emimeDecode> entity->mDecode() Fail");
    return uTrue;
}
