// The MIME codec: the splitter and the two part-header grammars joined into
// decode and encode of whole multipart bodies.
#include "STK/MIME/Mime/Mime.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "BASE/Gen/GenSlist.h"
#include "BASE/Util/ULog.h"
#include "BASE/Util/ULogTally.h"
#include "BASE/Util/USipMask.h"

// The allocations in this file go through this pointer and are released with free, so a
// replacement has to return zeroed memory that free accepts.
void* (*MimeEntity::sCalloc)(size_t, size_t) = calloc;
ApQelGlobal* (*MimeEntity::sApInit)(void*) = apQelInit;

namespace {

constexpr const char* kSrc = "Mime";

// The runtime takes 16-bit lengths.
constexpr xui32 kPartMax = 0xFFFF;

// On 64-bit platforms this keeps the low 32 bits, to match the %x of the log lines; it cannot be
// turned back into a pointer.
inline unsigned ptrText(const void* p) { return (unsigned)(uintptr_t)p; }

// A parse arena of len bytes with its pointer records; null after its line.
xc8* newArena(xui32 len)
{
    xc8* a = static_cast<xc8*>(MimeEntity::sCalloc(len, 1));
    if (a == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "calloc(%d,1) Fail", (int)len);
        return nullptr;
    }
    if (genSlistInit(a, len, MIME_ARENA_PTRS) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "genSlistInit Fail(%x,%d). err(%s)", ptrText(a), (int)len, errorData.string);
        free(a);
        return nullptr;
    }
    return a;
}

// A grammar state whose failure lines show the input masked and escaped.
ApQelGlobal* newState(void* entry)
{
    ApQelGlobal* g = MimeEntity::sApInit(entry);
    if (g != nullptr)
        g->mLogMask = static_cast<ApLogMaskFn>(sipMsgUtilLogText);
    return g;
}

// Takes a half-filled array: entries not made yet are null, and free ignores those.
void freeArenas(xc8** arr, xui32 n)
{
    if (arr == nullptr)
        return;
    for (xui32 i = 0; i < n; ++i)
        free(arr[i]);
    free(arr);
}

// The parts start zeroed, with neither header nor original text, and mimeEncode refuses a part
// left that way. mPartNum counts those in use.
Mime* newMime(xui32 maxPartNum)
{
    Mime* m = static_cast<Mime*>(MimeEntity::sCalloc(1, sizeof(Mime)));
    if (m == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "calloc(%d,1) Fail", (int)sizeof(Mime));
        return nullptr;
    }
    m->mMaxPartNum = maxPartNum;
    m->mPartNum = 0;
    m->mPartArray = static_cast<MimePart*>(MimeEntity::sCalloc(maxPartNum, sizeof(MimePart)));
    if (m->mPartArray == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "calloc(%d,%d) Fail", (int)sizeof(MimePart), (int)maxPartNum);
        free(m);
        return nullptr;
    }
    return m;
}

// Stops at the first failure and frees nothing itself: the entity came zeroed, so mimeTerm can
// tell what exists. mDoFirstParsing must be set before the call.
bool build(MimeEntity* e, xui32 maxPartNum, xui32 buffLen)
{
    e->mEmimeEntity = emimeInit(maxPartNum);
    if (e->mEmimeEntity == nullptr || e->mEmimeEntity->mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "emimeInit(%d) Fail\t", (int)maxPartNum);
        return false;
    }
    if ((e->mApGlobal = newState(MimeMsg)) == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bpQelInit(MIME,uFalse) Fail");
        return false;
    }
    if ((e->m1stApGlobal = newState(MimeMsg1st)) == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "apQelInit(MimeMsg1st,uFalse) Fail");
        return false;
    }
    e->mBuffLen = buffLen;
    e->mBuffArray = static_cast<xc8**>(MimeEntity::sCalloc(maxPartNum, sizeof(xc8*)));
    if (e->mBuffArray == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mBuffArray calloc(%d,%d) Fail", (int)sizeof(xc8*), (int)maxPartNum);
        return false;
    }
    e->m1stBuffArray = static_cast<xc8**>(MimeEntity::sCalloc(maxPartNum, sizeof(xc8*)));
    if (e->m1stBuffArray == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "m1stBuffArray calloc(%d,%d) Fail", (int)sizeof(xc8*), (int)maxPartNum);
        return false;
    }
    // The arrays are zeroed: mimeTerm frees every entry made so far.
    e->mMaxPartNum = maxPartNum;
    for (xui32 i = 0; i < maxPartNum; ++i) {
        if ((e->mBuffArray[i] = newArena(buffLen)) == nullptr)
            return false;
        // The second array exists in both modes; only its arenas depend on the flag.
        if (e->mDoFirstParsing == uTrue && (e->m1stBuffArray[i] = newArena(buffLen)) == nullptr)
            return false;
    }
    // One buffer for the headers of all parts, so buildPart has to copy each header out before the
    // next is encoded.
    e->mEncBuff = static_cast<xc8*>(MimeEntity::sCalloc(buffLen, 1));
    if (e->mEncBuff == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "calloc(%d,1) Fail", (int)buffLen);
        return false;
    }
    e->mMime = newMime(maxPartNum);
    return e->mMime != nullptr;
}

// One part decoded by one grammar into its arena, cleaned first.
bool decodePart(ApQelGlobal* g, xc8* arena, const EmimeMsg& part, void** out)
{
    // Drops what the last decode left in this arena, so headers handed out then must no longer be
    // used.
    genSlistClean(arena);
    // The cast to 16 bits loses nothing, as mimeDecode turns away parts above kPartMax first.
    if (apQelDecode(g, 0, reinterpret_cast<xc8*>(part.mBuff), (xui16)part.mLen, arena, out) == uTrue)
        return true;
    ULOG(LOG_MIN, MOD_APP, kSrc, "bpQelDecode Fail err(%d,%s", g->mErrNo, g->mErrMsg);
    return false;
}

// A body whose first line is a delimiter line of the boundary (as the
// splitter reads one: "--" boundary, maybe "--", blanks, CR LF). Only a
// header block ending in a bare LF or CR leaves one there; written again
// after the encoder's CR LF it would end the part, so no text holds it.
bool opensWithDelimiter(const xc8* p, xui32 n, const xc8* boundary, xui32 boundaryLen)
{
    // The length test comes first and keeps memcmp inside the body. With boundary X, a body
    // starting --X CR LF matches; one starting --XY does not, as Y is neither a blank nor CR.
    if (n < boundaryLen + 2 || p[0] != '-' || p[1] != '-' || memcmp(p + 2, boundary, boundaryLen) != 0)
        return false;
    xui32 i = boundaryLen + 2;
    if (n - i >= 2 && p[i] == '-' && p[i + 1] == '-')
        i += 2;
    while (i < n && p[i] == ' ')
        ++i;
    return n - i >= 2 && p[i] == '\r' && p[i + 1] == '\n';
}

// Part i's text from its header record and body: the header encoded into
// the encode buffer, then header and body copied into the part's arena
// after its head record.
bool buildPart(MimeEntity* e, const MimePart& p, xui32 i, EmimeMsg* out)
{
    // The Mime may come from mimeNewAlloc with more parts than this entity has arenas.
    if (i >= e->mMaxPartNum) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mimeEncode no arena for part[%d]. max(%d)", (int)i, (int)e->mMaxPartNum);
        return false;
    }
    // The runtime's 16-bit count: 65496 with arenas of 131072 bytes.
    const xui16 room = (xui16)(e->mBuffLen - MIME_ARENA_HEAD);
    // Passed by address, so the header text is read back through enc and not through mEncBuff.
    xc8* enc = e->mEncBuff;
    xui16 used = 0;
    if (apQelEncode(e->mApGlobal, 0, p.mHeader, &enc, &used, room) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bpQelEncode PartHeader Fail. err(%d,%s)", e->mApGlobal->mErrNo,
             e->mApGlobal->mErrMsg);
        return false;
    }
    // Written as a subtraction, since a body length near 4 GiB added to used would wrap and pass.
    // With room for 65496 bytes, a header of 96 leaves 65400 for the body.
    if ((xui32)(room - used) < p.mBodyLen) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Too Long message. buffLen(%d) header(%d) body(%d)", (int)room, (int)used,
             (int)p.mBodyLen);
        return false;
    }
    // Every body byte, NUL bytes included: ISUP and other binary parts.
    xc8* text = e->mBuffArray[i] + MIME_ARENA_HEAD;
    // The arena is written only now that the header is encoded, because after a decode p.mHeader
    // may lie in this same arena.
    memcpy(text, enc, used);
    if (p.mBodyLen != 0)
        memcpy(text + used, p.mBody, p.mBodyLen);
    // The text stays in the arena, so the record holds only until this slot is used again.
    out->mBuff = reinterpret_cast<xuc8*>(text);
    out->mLen = (xui32)used + p.mBodyLen;
    return true;
}

}  // namespace

// Either a complete entity or null. The valid flag is raised last, and mimeDecode and mimeEncode
// refuse an entity without it.
MimeEntity* mimeInit(xui32 maxPartNum, xui32 buffLen, Boolean doFirstParsing)
{
    MimeEntity* e = static_cast<MimeEntity*>(MimeEntity::sCalloc(1, sizeof(MimeEntity)));
    if (e == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "calloc(%d,1) Fail", (int)sizeof(MimeEntity));
        return nullptr;
    }
    e->mIsValid = uFalse;
    // Set before build, which reads it to decide on the second set of arenas.
    e->mDoFirstParsing = doFirstParsing;
    if (!build(e, maxPartNum, buffLen)) {
        mimeTerm(e);
        return nullptr;
    }
    e->mIsValid = uTrue;
    return e;
}

// Returns the entity's own Mime, which the caller must not free and the next decode reuses. Bodies
// are not copied: they point into body, which must stay in place as long as the result is used.
// The headers are decoded into the arenas.
Mime* mimeDecode(MimeEntity* entity, xc8* body, xui32 bodyLen, const xc8* boundary, xui32 boundaryLen)
{
    if (entity == nullptr || body == nullptr || bodyLen == 0 || boundary == nullptr || boundaryLen == 0 ||
        entity->mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "invalid null input entity,body,bodyLen,boundary,boundaryLen(%x,%x,%d,%x,%d)",
             ptrText(entity), ptrText(body), (int)bodyLen, ptrText(boundary), (int)boundaryLen);
        return nullptr;
    }
    Mime* m = entity->mMime;
    // Zero until the last part is done, so a failed decode leaves an empty message and not half of
    // one.
    m->mPartNum = 0;
    EmimeMsg* list = nullptr;
    xui32 num = 0;
    if (emimeDecode(entity->mEmimeEntity, reinterpret_cast<const xuc8*>(boundary), boundaryLen,
                    reinterpret_cast<xuc8*>(body), bodyLen, &list, &num) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "emimeDecode Fail");
        return nullptr;
    }
    // num cannot run past the arenas or mPartArray: the splitter was made with the same maximum.
    for (xui32 i = 0; i < num; ++i) {
        const EmimeMsg& part = list[i];
        // 65535 bytes still pass; from 65536 on the length would be cut by the 16-bit cast in
        // decodePart.
        if (part.mLen > kPartMax) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "part[%d] of %u bytes is longer than decoding takes (%u)", (int)i,
                 part.mLen, kPartMax);
            return nullptr;
        }
        MimePart& p = m->mPartArray[i];
        void* out = nullptr;
        if (!decodePart(entity->mApGlobal, entity->mBuffArray[i], part, &out))
            return nullptr;
        // The bytes the header grammar consumed; the rest is the body. A part of 120 bytes with a
        // header of 40 has a body of 80 starting at offset 40. Read before the next part, whose
        // decode uses the same state.
        const xui16 used = entity->mApGlobal->mInStrUsedLen;
        p.mHeader = static_cast<MimePartHeader*>(out);
        // Keeps the part's original text. mimeEncode prefers it to header and body, so a changed
        // part goes out as changed only once this pointer is cleared.
        p.mEmimeMsg = &list[i];
        p.mBody = reinterpret_cast<xc8*>(part.mBuff) + used;
        p.mBodyLen = part.mLen - used;
        if (opensWithDelimiter(p.mBody, p.mBodyLen, boundary, boundaryLen)) {
            static ULogTally sOpens(LOG_MIN, MOD_APP, kSrc,
                                    "mimeDecode: bodies refused, a part's body opening with a delimiter line");
            sOpens.mAdd();
            return nullptr;
        }
        // The second grammar reads the whole part again, with a state and arena of its own, so
        // both header forms can be used side by side. Without the flag m1stHeader stays null.
        if (entity->mDoFirstParsing == uTrue) {
            if (!decodePart(entity->m1stApGlobal, entity->m1stBuffArray[i], part, &out))
                return nullptr;
            p.m1stHeader = static_cast<Mime1stPartHeaderPL*>(out);
        }
    }
    m->mPartNum = num;
    return m;
}

// Collects one text per part, then lets the splitter join them. Parts with their original text are
// taken as they are; the others are built from header and body.
Boolean mimeEncode(MimeEntity* entity, const Mime* mime, const xc8* boundary, xui32 boundaryLen, xc8* eBuff,
                   xui32* eMsgLen, xui32 maxBuffLen)
{
    if (entity == nullptr || mime == nullptr || entity->mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mimeEncode invalid input entity(%x) mime(%x)", ptrText(entity), ptrText(mime));
        return uFalse;
    }
    // Two bounds: the first keeps within list on the stack, the second within the part array of
    // the Mime.
    if (mime->mPartNum > MIME_ENCODE_PARTS || mime->mPartNum > mime->mMaxPartNum) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mimeEncode too many parts. mPartNum(%d) mMaxPartNum(%d) max(%d)",
             (int)mime->mPartNum, (int)mime->mMaxPartNum, (int)MIME_ENCODE_PARTS);
        return uFalse;
    }
    EmimeMsg list[MIME_ENCODE_PARTS];
    for (xui32 i = 0; i < mime->mPartNum; ++i) {
        const MimePart& p = mime->mPartArray[i];
        if (p.mEmimeMsg != nullptr) {
            list[i] = *p.mEmimeMsg;
            continue;
        }
        if (p.mHeader == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "invalid mime part elemenet[%d]. header(%x0 msg(%x) body(%x) bodyLen(%d)",
                 (int)i, ptrText(p.mHeader), ptrText(p.mEmimeMsg), ptrText(p.mBody), (int)p.mBodyLen);
            return uFalse;
        }
        if (!buildPart(entity, p, i, &list[i]))
            return uFalse;
    }
    // Boundary, output buffer and length pointer are first checked in here, where null or zero is
    // refused. A Mime without parts is accepted and gives an opening and a closing line.
    if (emimeEncode(entity->mEmimeEntity, reinterpret_cast<const xuc8*>(boundary), boundaryLen, list,
                    mime->mPartNum, reinterpret_cast<xuc8*>(eBuff), eMsgLen, maxBuffLen) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "emimeEncode Fail");
        return uFalse;
    }
    return uTrue;
}

// Belongs to the caller: mimeTerm frees only the Mime inside its entity.
Mime* mimeNewAlloc(xui32 maxPartNum) { return newMime(maxPartNum); }

// Resets the count alone. The part records keep their old pointers, so whoever fills a slot again
// must also clear mEmimeMsg, or mimeEncode sends the old text.
void mimeClean(Mime* mime)
{
    if (mime != nullptr)
        mime->mPartNum = 0;
}

// Also takes the half-made entity of a failed mimeInit. The Mime from mimeDecode and its headers
// go with it.
void mimeTerm(MimeEntity* entity)
{
    if (entity == nullptr)
        return;
    if (entity->mEmimeEntity != nullptr)
        emimeTerm(entity->mEmimeEntity);
    entity->mEmimeEntity = nullptr;
    apQelClose(entity->mApGlobal);
    entity->mApGlobal = nullptr;
    // The count is still 0 if build stopped before both arrays existed; then only the array itself
    // is freed.
    freeArenas(entity->mBuffArray, entity->mMaxPartNum);
    entity->mBuffArray = nullptr;
    apQelClose(entity->m1stApGlobal);
    entity->m1stApGlobal = nullptr;
    freeArenas(entity->m1stBuffArray, entity->mMaxPartNum);
    entity->m1stBuffArray = nullptr;
    free(entity->mEncBuff);
    entity->mEncBuff = nullptr;
    if (entity->mMime != nullptr) {
        free(entity->mMime->mPartArray);
        free(entity->mMime);
        entity->mMime = nullptr;
    }
    free(entity);
}

// The caller's buffers must hold at least 28, 28 and 20 bytes, the closing NUL included.
void libMimeVer(char* rel, char* ver, char* tim)
{
    // A fixed stamp keeps builds reproducible.
    strcpy(rel, "this release is for testing");
    strcpy(ver, "this version is for testing");
    strcpy(tim, "Jul 16 202413:16:48");
}
