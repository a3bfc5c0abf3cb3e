// The SIP message store: the process-wide SipMsgFactory, the stored message
// SipMsg with its own arena and header table, and the header registry that
// maps header names to registry indexes. One thread; nothing here locks.
#pragma once

#include <sys/time.h>

#include "BASE/Gen/GenArray.h"
#include "BASE/Gen/GenBlockPool.h"
#include "BASE/Gen/GenTrie.h"
#include "BASE/Gen/GenUId.h"
#include "FS/SIP/SipCom/SipMsgApi.h"

struct ApGlb;
class BkTTm;
class BkWorld;
struct SipMsg;
struct SipMsgHeader;

// Size of the largest message arena.
constexpr xui32 SIP_MSG_SLIST_LEN = 32768;
// Message and work arenas record no pointer fields: nothing moves them.
constexpr xui32 SIP_MSG_SLIST_PTR_NUM = 0;
// Message arenas come from a pool of blocks of two sizes. Most messages
// need a few KB (a decoded IMS INVITE with SDP about 6 KB): each starts in a
// small block and takes further blocks when its own is full: large ones
// while its text is filed, for a value added later the smallest that fits
// once, then large ones.
constexpr xui32 SIP_MSG_SMALL_LEN     = 8192;
constexpr xui32 SIP_MSG_SMALL_PTR_NUM = 0;
// Arena header of a block (GenSlistPrim).
constexpr xui32 SIP_MSG_SMALL_HEAD = 40 + 4 * SIP_MSG_SMALL_PTR_NUM;
constexpr xui32 SIP_MSG_LARGE_HEAD = 40 + 4 * SIP_MSG_SLIST_PTR_NUM;
// Blocks the pool gets per message slot: one small each, one large per 16
// and one for each of the first four, so that the smallest store still
// holds a few messages of the largest size. A size whose blocks are all
// out grows by SIP_MSG_BLOCK_STEP, so any slot holds a message of any size
// the store allows while memory lasts.
constexpr xui32 SIP_MSG_LARGE_EVERY = 16;
constexpr xui32 SIP_MSG_LARGE_FIRST = 4;
constexpr xui32 SIP_MSG_BLOCK_STEP  = 16;
// The copies a message keeps of its start line, To, From and top Via (see
// SipMsg) take some 3.5 KB, so they live in a record of their own, taken at
// the first typed read of one and given back with the message's blocks:
// few slots hold a message at once (at the load sizing at most 1,330 of
// 7,354, 544 of them with a record, on a machine so busy that answers took
// seconds). The pool gets one record per SIP_MSG_KEPT_EVERY slots and one
// for each of the first SIP_MSG_LARGE_FIRST, and grows by
// SIP_MSG_BLOCK_STEP when out.
constexpr xui32 SIP_MSG_KEPT_EVERY = 4;
constexpr xui32 SIP_MSG_ENC_BUFF_LEN  = 18432;
// The longest header section the store holds: the encoder writes none
// longer. A text's body is not copied, so a text may be longer than this.
constexpr xui32 SIP_MSG_HEAD_MAX = SIP_MSG_ENC_BUFF_LEN;
// The longest text the grammar runtime reads (16-bit lengths).
constexpr xui32 SIP_MSG_TEXT_MAX = 0xFFFF;
// Arena bytes per text byte at worst, for what a header section costs
// where it is kept: the grammar's records of a text (a line "a:" of four
// bytes takes a 40-byte node and its name's 8) and a comma list split
// (two bytes "a," a 24-byte node); the values filed into the message (a
// list value of two bytes a 32-byte cell and its 8-byte copy).
constexpr xui32 SIP_MSG_GRAMMAR_PER_BYTE = (40 + 8) / 4 + 1;
constexpr xui32 SIP_MSG_SPLIT_PER_BYTE   = 24 / 2;
constexpr xui32 SIP_MSG_FILED_PER_BYTE   = (32 + 8) / 2;
// Work arenas: the grammar's records of the longest text, then the split
// of a list in the longest header section; typed reads and the public
// split take no more.
constexpr xui32 SIP_MSG_WORK_LEN =
    (SIP_MSG_TEXT_MAX * SIP_MSG_GRAMMAR_PER_BYTE + SIP_MSG_HEAD_MAX * SIP_MSG_SPLIT_PER_BYTE) / 4096 * 4096 + 8192;
// What the values of the longest header section take in a message, and the
// blocks they may take beyond the first: a small block and large ones.
constexpr xui32 SIP_MSG_FILED_MAX = SIP_MSG_HEAD_MAX * SIP_MSG_FILED_PER_BYTE;
constexpr xui32 SIP_MSG_MORE_BLOCKS =
    (SIP_MSG_FILED_MAX + (SIP_MSG_SLIST_LEN - SIP_MSG_LARGE_HEAD) - 1) / (SIP_MSG_SLIST_LEN - SIP_MSG_LARGE_HEAD) + 1;
// Registry indexes: 1-22 typed, 23-92 the built-in tables, then registrations.
constexpr xui32 SIP_MSG_TYPED_HEADER_NUM = 23;
constexpr xui32 SIP_MSG_HEADER_NAME_MAX  = 64;
constexpr xui32 SIP_MSG_INIT_MSG_NUM     = 10;
constexpr xui32 SIP_MSG_USED_HEADER_INIT = 30;
constexpr xui32 SIP_MSG_USED_HEADER_STEP = 10;
// Registry indexes a message's bitmap of used slots covers; a higher one is
// looked up in the slot table alone.
constexpr xui32 SIP_MSG_USED_BITS = 256;

// Bits of SipMsg::mGetTypeCache.
constexpr xui32 SIP_MSG_CACHE_MSGTYPE   = 0x1;
constexpr xui32 SIP_MSG_CACHE_METHOD    = 0x2;
constexpr xui32 SIP_MSG_CACHE_STARTLINE = 0x4;
constexpr xui32 SIP_MSG_CACHE_FROM      = 0x8;
constexpr xui32 SIP_MSG_CACHE_TO        = 0x10;
constexpr xui32 SIP_MSG_CACHE_VIA       = 0x20;
constexpr xui32 SIP_MSG_CACHE_CSEQ      = 0x40;
constexpr xui32 SIP_MSG_CACHE_CALLID    = 0x80;

// The registry's value for one name; a compact name shares its full name's
// key but for mTrieID.
struct SipMsgHeaderKey {
    xui32   mIndex;
    Boolean mIsMValue;
    Boolean mIsMHeader;
    Boolean mIsMandatory;
    Boolean mIsOnlyOne;
    xui32   mTrieID;   // the trie's value id of this name's entry
};
static_assert(sizeof(SipMsgHeaderKey) == 24, "the registry trie holds keys of 24 bytes");

// One value of a header, in the message arena; the text is followed by a NUL
// that mLength does not count.
struct SipMsgHdrValueCons {
    SipMsgHdrValueCons* mPrev;
    SipMsgHdrValueCons* mNext;
    SipMsgHdrValue      mValue;
};

// A message's copies of the typed values every layer reads and whose
// names are widest.
struct SipMsgKept {
    SipStartLineValue mStartLine;
    SipToValue        mTo;
    SipFromValue      mFrom;
    SipViaValue       mVia;
};

// The values of one header name within one message.
struct SipMsgHeader {
    xc8*                mHeader;   // the name as first given, in the arena
    xui32               mCount;
    SipMsgHdrValueCons* mHead;
    SipMsgHdrValueCons* mTail;
    xui32               mTrieID;
};

// The sizes of the message store's block pool.
enum SipMsgBlockSize : xui32 { sipMsgBlock_Small = 0, sipMsgBlock_Large = 1 };

using SipMsgHeaderUId      = GenUId<SipMsgHeader>;
using SipMsgHeaderUIdEntry = GenUIdEntry<SipMsgHeader>;
using SipMsgHeaderArray    = GenArray<xui32>;
using SipMsgHeaderArrayEle = GenArrayEle<xui32>;

// A stored message. Header table and used-header array are made once per
// table slot and reused by every message the slot holds; the arena is a
// block of the store's pool, taken at creation and given back at deletion.
struct SipMsg {
    SipMsgId          mId;
    // Registry indexes below SIP_MSG_USED_BITS whose slot is in use, set
    // with the slot by mInsertByKey and cleared with it by mClear: a read of
    // a header the message lacks (most optional ones) is answered here,
    // beside mId, without touching the slot table of a message long out of
    // the caches.
    xui64             mUsedBits[SIP_MSG_USED_BITS / 64];
    xc8*              mSList;        // arena of the last block taken
    void*             mSipMessage;   // the decoded whole message while it is filed
    SipMsgHeaderUId*  mHeaderUId;    // one slot per registry index
    void*             mExtHdrList;   // unregistered headers, in order
    SipMsgBody        mBody;
    xui32*            mUsedHeader;   // registry indexes in first-fill order
    xui32             mMaxUsedHeaderNum;
    xui32             mUsedHeaderNum;
    // The first value of the headers every layer reads, as a typed read
    // gave it; only that read fills them. The wide ones are in mKept, a
    // record of the store's taken at the first of them (null until then).
    SipMsgKept*       mKept;
    GenBlockId        mKeptBlk;
    SipCSeqValue      mCSeq;
    SipCallIdValue    mCallId;
    xui32             mGetTypeCache;
    SipRspCls         mRspCls;
    xui32             mRspCode;
    SipMethod         mMethod;
    SipMsgType        mMsgType;
    timeval           mStartTime;
    GenBlockId        mBlock;        // first block, 0 while the id is free
    GenBlockId        mMore[SIP_MSG_MORE_BLOCKS];   // taken when the one before is full
    xui32             mMoreNum;
    Boolean           mInDecode;     // a text is filed: further blocks are large
    Boolean           mQuiet;        // lack of room is told by the decoder's tally
    // Decoded from a received text, or copied from such a message. Any
    // other message is this node's own: its text always carries a
    // Content-Length, the encoder writing one when it holds none.
    Boolean           mReceived;

    SipRtn mNew(xui32 slistLen, xui32 headerNum);
    SipRtn mInit(xui32 id);
    // mInit without the clock: the message empty again under id.
    void   mClear(xui32 id);
    // size bytes of the arena; when the block is full (not while decoding),
    // a further block. Null with errorData set when none can be had.
    void*  mAlloc(xui32 size);
    void   mDebug();

    // Text codec. The body is left pointing into msg.
    SipRtn mDecode(ApGlb* ap, xc8* msg, xui32 msgLen, GenTrie* table);
    SipRtn mUpdateHeaderUId(GenTrie* table, ApGlb* ap);
    // First FS_MValue_ node of the split value, or null.
    void*  mDecodeMValue(ApGlb* ap, xc8* msg, xui32 msgLen);
    // A null encBuff only measures the text.
    SipRtn mEncode(ApGlb* ap, xc8* encBuff, xui32 encBuffLen, xui32* encMsgLen);
    // Copies the value under a registered name (exact bytes).
    SipRtn mInsertValue(char* header, xuc8* value, xui32 length, Boolean toLast);
    // The same with the key already found; name is what a new slot keeps.
    // *pSlot, when given, is the header the value went to.
    SipRtn mInsertByKey(const SipMsgHeaderKey* key, const xc8* name, xui32 nameLen, const xuc8* value,
                        xui32 length, Boolean toLast, SipMsgHeader** pSlot = nullptr);
    // Links a copy of the value into the header h of this message.
    SipRtn mLinkValue(SipMsgHeader* h, const xuc8* value, xui32 length, Boolean toLast);
    // Appends a copy of an FS_ExtHdrList_ node.
    SipRtn mInsertExtHdr(void* ext);
    // The slot of a registry index when in use.
    SipMsgHeader* mFindHeader(xui32 index);
    // uFalse only when the slot of index is free; the bitmap alone answers.
    bool mMayHold(xui32 index) const
    {
        return index >= SIP_MSG_USED_BITS || ((mUsedBits[index / 64] >> (index % 64)) & 1) != 0;
    }
    // Where the message keeps the first value of a registry index, and its
    // bit of mGetTypeCache; no bit for an index it does not keep, no place
    // for one of mKept's while the message has no record.
    struct Kept {
        xui32  mBit;
        void*  mAt;
        size_t mLen;
    };
    Kept mKeptOf(xui32 index);
    // Any change of the values of registry index drops what is kept of them.
    void          mDropKept(xui32 index);

    static void mHeaderUIdGrowNotifyFn(void* gen, xi32 oldMaxEleNum);
    static void mHeaderArrayGrowNotifyFn(void* gen, xi32 oldMaxEleNum);
};

using SipMsgUId      = GenUId<SipMsg>;
using SipMsgUIdEntry = GenUIdEntry<SipMsg>;

// One row of the typed-header table (selectors 0 to 23).
struct SipMsgPDU2HeaderName {
    SipMsgPDU   mPDU;
    const xc8*  mFull;
    const xc8*  mCompact;
};
extern const SipMsgPDU2HeaderName g_PDU2Header[24];

// A built-in header name and its option letters: H multi-header, V
// multi-value, M mandatory, O only one.
struct SipMsgHeaderRow {
    const xc8* mName;
    const xc8* mOpt;
};
extern const SipMsgHeaderRow g_3261Header[45];
extern const SipMsgHeaderRow g_ExtHeader[45];

// The one store of the process, made on the first sGetInstance and never
// destroyed. A construction that failed midway leaves the object with what
// was made (mIsValid uFalse) and is not repeated; every method copes with
// the parts that are missing.
class SipMsgFactory {
public:
    SipMsgUId* mMsgUId;
    ApGlb*     mApGlb;
    GenTrie*   mHeaderTable;
    // Lower-cased names to the key of the lowest index with that folded
    // name; only the decoding of received text looks here, after an exact
    // miss. "StartLine" is not in it.
    GenTrie*   mFoldTable;
    xui32      mRegHeaderNum;   // the next registry index to hand out
    xui32      mSListLen;
    xc8*       mSList;
    xui32      mSListLen4Dec;
    xc8*       mSList4Dec;      // comma-split arena
    // The grammar's records of the text being decoded and the splits of its
    // lists, until its values are filed into the message.
    xc8*       mSList4Msg;
    xc8        mEncBuff[SIP_MSG_ENC_BUFF_LEN];
    SipMsg*    mCachedMsg;      // in use or null
    xui32      mGCTmrId;
    xui32      mTTL4GC;
    Boolean    mDoGC;
    xui32      mCheckTmr;
    xui32      mSearchCnt;
    xui32      mRestCnt;
    Boolean    mIsValid;
    BkWorld*   mGCWorld;        // world of mGCTmrId
    // Message arenas: SIP_MSG_SMALL_LEN and SIP_MSG_SLIST_LEN bytes.
    GenBlockPool mBlocks;
    // The messages' SipMsgKept records.
    GenBlockPool mKeptPool;
    xui32      mSlotNum;        // slots equipped, which sizes the pool
    xui32      mPooledSlots;    // slots the pool has its share for
    xui32      mHoldHigh;       // high-water mark of messages held
    // Messages refused for want of a slot or a block (memory out or the
    // store at its bound), apart from texts that do not decode.
    xui64      mNoRoom;
    // Growth the store asks for itself (its configured size, a name
    // registered after it was built) writes one line, not a notice a table.
    Boolean    mQuietGrow;

    static SipMsgFactory* sFactory;
    static SipMsgFactory* sGetInstance();

    SipRtn   mCreate(SipMsgId* id, SipMsg** ppMsg);
    // sipRtn_BadArg when the id is not in use.
    SipRtn   mFindMsg(SipMsgId id, SipMsg** ppMsg);
    SipRtn   mDelete(SipMsgId id);
    SipRtn   mGrow(xui32 growNum);
    SipRtn   mGetHoldNum(xui32* holdNum, xui32* maxNum);
    GenTrie* mGetHeaderTable();
    // A block for the first arena of a message: small, or large when no
    // small one is free.
    GenBlockId mTakeFirstBlock();
    // A block of the size cls, grown by a step when out.
    GenBlockId mTakeBlockOf(xui32 cls);
    // A further arena for a message whose block cannot hold size more
    // bytes; null with errorData set when it may not or none can be had.
    void*      mSpill(SipMsg* pMsg, xui32 size);
    // The block's arena, empty.
    xc8*       mOpenArena(GenBlockId id);
    // Gives the message's blocks and its kept record back to the pools.
    void       mPutBlocks(SipMsg* pMsg);
    // A kept record for the message; false when none can be had (its
    // values are then decoded at every read).
    bool       mTakeKept(SipMsg* pMsg);
    // The pools' share of blocks and kept records for every slot equipped;
    // false when the memory is not there.
    bool       mFitPool();

    SipRtn mInitMem();
    // The message table, once the built-in names are registered.
    SipRtn mInitMsgTable();
    SipRtn mInitTable();
    SipRtn mReg3261Header();
    SipRtn mRegExtHeader();
    // isNew: options from pOpt, else from the built-in tables. A name
    // already registered returns 0 and keeps its index and options.
    SipRtn mRegHeader(xc8* header, Boolean isNew, SipMsgHeaderOpt* pOpt);
    SipRtn mGetHeaderKey(xc8* pHeader, SipMsgHeaderKey* pKey);
    SipRtn mAdjustMem();
    // Every slot's header table to the registry's size.
    SipRtn mAdjustTables();
    // The folded index: name of nameLen bytes in any letter case.
    SipRtn mFindFoldedKey(const xc8* name, xui32 nameLen, SipMsgHeaderKey** pKey);

    // Text codec and raw access. hdrIdx 0: look header up by name;
    // otherwise it is the registry index and the name is only logged.
    // A datagram's body ends where its Content-Length says; *pShortBody
    // tells one shorter than that.
    SipRtn mDecode(xc8* msg, xui32 msgLen, SipMsgId* id, Boolean isDatagram, Boolean* pShortBody);
    SipRtn mEncode(SipMsgId id, xc8* encBuff, xui32 encBuffLen, xui32* encMsgLen);
    SipRtn mEncodedLen(SipMsgId id, xui32* len);
    SipRtn mMakeHdrValue(SipMsgPDU pdu, void* value, xui32 valLen, SipMsgHdrValue* hdr);
    SipRtn mGetHdrValue(SipMsgId id, xc8* header, SipMsgHdrValue* pValue, xui32 idx, xui32 hdrIdx);
    SipRtn mGetHdrValueCount(SipMsgId id, xc8* header, xui32* count, xui32 hdrIdx);
    SipRtn mAddHdrValue(SipMsgId id, xc8* header, SipMsgHdrValue value, Boolean toLast);
    SipRtn mChgHdrValue(SipMsgId id, xc8* header, SipMsgHdrValue value, xui32 idx, xui32 hdrIdx);
    SipRtn mDelHdrValue(SipMsgId id, xc8* header, xui32 idx, xui32 hdrIdx);
    SipRtn mGetBody(SipMsgId id, SipMsgBody* body);
    SipRtn mSetBody(SipMsgId id, SipMsgBody body);

    // Typed access. Each call resets the work arena it uses first, so grammar
    // results there and the text in mEncBuff hold until the next typed call.
    SipRtn mGetValueCount(SipMsgId id, SipMsgPDU pdu, xui32* count);
    SipRtn mGetValue(SipMsgId id, SipMsgPDU pdu, void* value, xui32 valLen, xui32 idx);
    SipRtn mChgValue(SipMsgId id, SipMsgPDU pdu, void* value, xui32 valLen, xui32 idx);
    SipRtn mAddValue(SipMsgId id, SipMsgPDU pdu, void* value, xui32 valLen, Boolean toLast);
    SipRtn mDelValue(SipMsgId id, SipMsgPDU pdu, xui32 idx);
    SipRtn mDecodePDU(SipMsgHdrValue payload, SipMsgPDU pdu, void* value, xui32 valLen);
    // The grammar result of a stored value of a selector with a rule, read
    // as the typed get reads it, in the reset work arena; null after the
    // failure lines of fn.
    void*  mDecodeRule(const xc8* fn, SipMsgPDU pdu, SipMsgHdrValue raw);
    // First FS_MValue_ node of the split text, in mSList4Dec; null when the
    // text does not split.
    void*  mDecodeMValue(xc8* msg, xui32 msgLen);

    static void mMsgUIdUserPtrNewFn(void* entry, void* userPtr);
    static void mMsgUIdGrowNotifyFn(void* gen, xi32 oldMaxEleNum);

    // Whole-message services: type from the start line (no cache), copy,
    // snapshot, rebuild, garbage collection, URI text forms, parameters.
    SipRtn mGetMsgType(SipMsgId id, SipMsgType* pType);
    SipRtn mCopy(SipMsgId id, SipMsgId* copyID);
    SipRtn mCopy2Buff(SipMsgId id, xc8* buff, xui32 buffLen, xui32* usedLen);
    SipRtn mRecover2Msg(SipMsgId* id, xc8* buff, xui32 buffLen);
    SipRtn mSetGarbageCollect(BkWorld* pWorld, Boolean on, xui32 ttl, xui32 checkTmr);
    SipRtn mDoGarbageCollect();
    SipRtn mEncodeSipUri(SipUri* pUri, xc8* encBuff, xui32 encBuffLen, xui32* encMsgLen);
    SipRtn mEncodeSipUri2ReqUri(SipUri* pUri, xc8* encBuff, xui32 encBuffLen, xui32* encMsgLen);
    SipRtn mEncodeSipUri2Canonical(SipUri* pUri, xc8* encBuff, xui32 encBuffLen, xui32* encMsgLen, Boolean isPort);
    SipRtn mDecode2SipUri(xc8* uri, xui32 uriLen, SipUri* decodedUri);
    SipRtn mGetExtParm(SipMsgId Id, SipMsgPDU pdu, xc8* pname, xc8** pvalue, xui32* pvalLen, xui32 idx);
    SipRtn mGetTag(SipMsgId id, SipMsgPDU pdu, const xc8** ptag, xui32* ptagLen);
    SipRtn mGetDigestUserName(SipMsgId id, SipMsgPDU pdu, xc8** pvalue, xui32* pvalLen, xui32 idx);
    SipRtn mFindDigestRealm(SipMsgId id, SipMsgPDU pdu, const xc8* realm, xui32* pidx);
    SipRtn mSetExtParm(SipMsgId Id, SipMsgPDU pdu, xc8* pname, xc8* pvalue, xui32 pvalLen, xui32 idx,
                       Boolean quoted);

private:
    void sFoldInsert(const xc8* name, xui32 nameLen, const SipMsgHeaderKey* pKey);
};

// The registry lookup of every access by name: exact bytes up to the NUL.
// *pKey points at the key held in the trie. A name asked for again at the
// same address is answered without the trie while the registry is unchanged.
SipRtn sipMsgUtilHeaderToKey(GenTrie* table, xc8* header, SipMsgHeaderKey** pKey);
// The same, also giving the name's length when pLen is not null.
SipRtn sipMsgUtilHeaderToKey(GenTrie* table, const xc8* header, SipMsgHeaderKey** pKey, xui32* pLen);
// The same lookup of a NUL-terminated name of len bytes whose address says
// nothing (a name in a message's arena): straight to the trie.
SipRtn sipMsgUtilTextToKey(GenTrie* table, const xc8* header, xui32 len, SipMsgHeaderKey** pKey);
// Fills mIndex and the options of a typed index; the caller clears the key.
SipRtn sipMsgUtilCheckHeader(SipMsgPDU pdu, SipMsgHeaderKey* pKey);
// The part of a stored value a grammar rule reads: without trailing SP, HT
// and folds, which the rules refuse. The start line (an SP after a status
// code is significant) and Call-ID (taken byte for byte) come back whole.
SipMsgHdrValue sipMsgUtilValueText(SipMsgPDU pdu, SipMsgHdrValue v);

// The repeating timer of the garbage collection (user pointer: the store);
// uFalse ends it.
Boolean sipMsgGarbageHandle(BkTTm* bkTTm);

// Wall clock of message ages: creation times and the garbage collection
// read it. Tests replace it.
typedef int (*SipMsgClockFn)(timeval* tv);
extern SipMsgClockFn sipMsgGetTimeOfDayFn;
