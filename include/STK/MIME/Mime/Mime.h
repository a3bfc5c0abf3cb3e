// The MIME codec: splits a multipart body into parts, decodes each part's
// header block with the full grammar (and, with first parsing, with the
// first pass that keeps values raw), and joins parts back into one body.
//
// Everything a decode or encode needs is made by mimeInit: the two grammar
// states, one parse arena per part index and grammar, an encode buffer, and
// the one result record that every decode rewrites. Bodies and raw parts
// stay views into the caller's body, which the codec never writes.
#pragma once

#include <cstddef>

#include "BASE/Ap/ApGlb.h"
#include "STK/MIME/Mime/EmimeEntity.h"
#include "STK/MIME/Mime/MimeMsg.h"
#include "STK/MIME/Mime/MimeMsg1st.h"

// Pointer records of each parse arena.
constexpr xui32 MIME_ARENA_PTRS = 128;
// Entries of the list of part texts an encode joins.
constexpr xui32 MIME_ENCODE_PARTS = 8;
// Bytes at the start of an arena before the part text an encode builds
// there (the arena's head record).
constexpr xui32 MIME_ARENA_HEAD = 40;

struct MimePart {
    xuc8                 mBitMask;     // neither set nor read by the codec
    MimePartHeader*      mHeader;      // decoded header; encoded when mEmimeMsg is null
    Mime1stPartHeaderPL* m1stHeader;   // raw header values of the first pass
    xc8*                 mBody;        // first byte of the body
    xui32                mBodyLen;
    EmimeMsg*            mEmimeMsg;    // the part's raw text; encoded as it is when set
};

struct Mime {
    xui32     mMaxPartNum;   // entries of mPartArray
    MimePart* mPartArray;
    xui32     mPartNum;      // entries in use
};

class MimeEntity {
public:
    EmimeEntity*  mEmimeEntity;
    ApQelGlobal*  m1stApGlobal;
    ApQelGlobal*  mApGlobal;
    Mime*         mMime;
    xc8**         mBuffArray;      // full-grammar arena of each part index
    xc8**         m1stBuffArray;   // first-pass arenas, only with first parsing
    xui32         mBuffLen;
    xui32         mMaxPartNum;
    Boolean       mIsValid;
    Boolean       mDoFirstParsing;
    // A header is encoded here before it is copied into its part's arena,
    // where its own records lie.
    xc8*          mEncBuff;

    // Allocation seams of mimeInit and mimeNewAlloc (calloc, apQelInit):
    // tests make a step fail.
    static void* (*sCalloc)(size_t num, size_t size);
    static ApQelGlobal* (*sApInit)(void* entry);
};

// A codec for bodies of at most maxPartNum parts, arenas of buffLen bytes;
// null, with a MIN line naming the step, when a step fails.
MimeEntity* mimeInit(xui32 maxPartNum, xui32 buffLen, Boolean doFirstParsing);
// The entity's result record filled with the parts of body, or null. The
// result holds until the next decode that reaches the same part index; the
// raw parts until the next decode.
Mime* mimeDecode(MimeEntity* entity, xc8* body, xui32 bodyLen, const xc8* boundary, xui32 boundaryLen);
// Joins the parts of mime into eBuff (maxBuffLen bytes); *eMsgLen the bytes
// written. An encode from a part's header overwrites that part's arena.
Boolean mimeEncode(MimeEntity* entity, const Mime* mime, const xc8* boundary, xui32 boundaryLen, xc8* eBuff,
                   xui32* eMsgLen, xui32 maxBuffLen);
// An empty record of maxPartNum zeroed parts, made with calloc; its owner
// frees mPartArray and the record.
Mime* mimeNewAlloc(xui32 maxPartNum);
// No parts in use; the entries stay as they are.
void mimeClean(Mime* mime);
// Releases what the entity holds and the entity; null does nothing.
void mimeTerm(MimeEntity* entity);
// Release, version and build-stamp texts into the caller's buffers (28, 28
// and 20 bytes).
void libMimeVer(char* rel, char* ver, char* tim);
