// Copies of a message, its flat snapshot and the message rebuilt from one.
#include <cstring>

#include "BASE/Gen/GenSlist.h"
#include "BASE/Gen/GenUtil.h"
#include "BASE/Util/ULogTally.h"
#include "FS/SIP/SipCom/SipMsgParser.h"
#include "SipMsgOps.h"

namespace {

const char kSrc[] = "SipMsg.cpp";

// A peer's large bodies meet it once per message.
ULogTally sNoBody(LOG_MIN, MOD_APP, kSrc, "<mCopy> : copies refused, no room in the copy's block for the body");

// The snapshot as the DEB3 dump shows it: the records again with their
// secrets masked. The dump shows about 2 KiB of text, less than this holds.
xc8 gDumpRecords[4096];
// One value at a time is masked into this buffer and packed into gDumpRecords from there, so its
// content lasts for one record only. Both buffers are shared statics: two dumps must not run at
// the same time.
xc8 gDumpValue[2048];

// Calls fn(name, value, length) for the snapshot's records in their order:
// the body, the values of each slot in first-insertion order, the
// unregistered headers. Stops at the first refusal and returns it.
template <typename Fn>
SipRtn eachRecord(SipMsg* m, const xc8* fn, Fn put)
{
    // The body record is put even when there is no body, with an empty name, a null value and
    // length 0. mRecover2Msg takes the first record as the body without looking at its name, so
    // this record must stay first and must not be left out.
    SipRtn r = put("", m->mBody.mValue, m->mBody.mValue != nullptr ? m->mBody.mLength : 0);
    if (r != sipRtn_OK)
        return r;
    for (xui32 i = 0; i < m->mUsedHeaderNum; i++) {
        // A used index whose slot is no longer found is skipped and logged, not treated as an
        // error; the remaining headers still reach put.
        SipMsgHeader* h = m->mFindHeader(m->mUsedHeader[i]);
        if (h == nullptr) {
            ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "<%s> : Find Header(%u) fail. Maybe deleted err(%s)", fn,
                 m->mUsedHeader[i], errorData.string);
            continue;
        }
        // Each value becomes a record of its own under the same header name: a header with three
        // values gives three records, one without values gives none.
        for (SipMsgHdrValueCons* c = h->mHead; c != nullptr; c = c->mNext)
            if ((r = put(h->mHeader, c->mValue.mValue, c->mValue.mLength)) != sipRtn_OK)
                return r;
    }
    for (auto* e = static_cast<FS_ExtHdrList_*>(m->mExtHdrList); e != nullptr; e = e->next) {
        // The value fields count only when the presence bit is set. Without it the record carries
        // a null value and length 0, which mRecover2Msg turns back into a header with the bit
        // clear.
        bool has = (e->value.bit_mask & FS_ExtHdr_mHdrValue_present) != 0;
        if ((r = put(e->value.mHdrName != nullptr ? e->value.mHdrName : "", has ? e->value.mHdrValue.value : nullptr,
                     has ? e->value.mHdrValue.length : 0)) != sipRtn_OK)
            return r;
    }
    return sipRtn_OK;
}

void dumpSnapshot(SipMsg* m)
{
    xui32 used = 0;
    // The result of eachRecord is dropped on purpose of the dump: once a record no longer fits,
    // the walk stops and the records packed so far are still shown.
    eachRecord(m, "mCopy2Buff", [&](const xc8* name, const xc8* value, xui32 len) {
        xui32 n = value != nullptr ? sipMsgUtilMaskSecrets(name, value, len, gDumpValue, sizeof(gDumpValue)) : 0;
        xui32 rec = 0;
        SipRtn r = sipMsgUtilPackData(gDumpRecords + used, sizeof(gDumpRecords) - used, &rec, const_cast<xc8*>(name),
                                      gDumpValue, n);
        // Only a packed record moves the offset, so a refused one stays outside the dumped length.
        used += r == sipRtn_OK ? rec : 0;
        return r;
    });
    ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "mCopy2Buff : %s", genUtilGetHexDump(gDumpRecords, used, uTrue));
}

} // namespace

// Builds a second message with its own id: creates it, then carries over the header slots, the
// unregistered headers and the body, in that order. The first failing step stops the rest, and the
// half-built message is deleted. *copyID is written only on success.
SipRtn SipMsgFactory::mCopy(SipMsgId id, SipMsgId* copyID)
{
    if (id == 0) {
        sipMsgOpsLogNull(kSrc, "mCopy", "id");
        return sipRtn_InvalParam;
    }
    if (copyID == nullptr) {
        sipMsgOpsLogZero(kSrc, "mCopy", "copyID");
        return sipRtn_InvalParam;
    }
    SipMsg* src = nullptr;
    if (mFindMsg(id, &src) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mCopy : find message(%u) fail. err(%u)", (unsigned)id, (unsigned)sipRtn_BadArg);
        return sipRtn_BadArg;
    }
    SipMsgId newId = 0;
    SipMsg*  dst = nullptr;
    SipRtn   r = mCreate(&newId, &dst);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mCopy: assign message fail. err(%u)", (unsigned)r);
        return r;
    }
    // A table that grew for the new message holds the source elsewhere.
    if ((r = mFindMsg(id, &src)) == sipRtn_OK) {
        dst->mReceived = src->mReceived;
        // The loop condition tests r too, so one failed insert ends the header copy and, through
        // the same test further down, skips the unregistered headers and the body.
        for (xui32 i = 0; i < src->mUsedHeaderNum && r == sipRtn_OK; i++) {
            SipMsgHeader* h = src->mFindHeader(src->mUsedHeader[i]);
            if (h == nullptr) {
                ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "<%s> : Find Header(%u) fail. Maybe delete. err(%s)", "mCopy",
                     src->mUsedHeader[i], errorData.string);
                continue;
            }
            if (h->mHead == nullptr)
                continue;
            // The new message's slot is free: of the key it takes only the
            // index and the trie id, which the source's slot holds.
            SipMsgHeaderKey key{};
            key.mIndex = src->mUsedHeader[i];
            key.mTrieID = h->mTrieID;
            SipMsgHeader* to = nullptr;
            // The first value claims the slot and yields it in to; the others are then linked to
            // that slot. With three values this means one mInsertByKey and two mLinkValue calls,
            // made in the order of the source's list.
            r = dst->mInsertByKey(&key, h->mHeader, (xui32)strlen(h->mHeader),
                                  reinterpret_cast<const xuc8*>(h->mHead->mValue.mValue), h->mHead->mValue.mLength,
                                  uTrue, &to);
            for (SipMsgHdrValueCons* c = h->mHead->mNext; c != nullptr && r == sipRtn_OK; c = c->mNext)
                r = dst->mLinkValue(to, reinterpret_cast<const xuc8*>(c->mValue.mValue), c->mValue.mLength, uTrue);
            if (r != sipRtn_OK)
                ULOG(LOG_MIN, MOD_APP, kSrc, "mCopy : insert header(%s) value fail. err(%u)", h->mHeader, (unsigned)r);
        }
        for (auto* e = static_cast<FS_ExtHdrList_*>(src->mExtHdrList); e != nullptr && r == sipRtn_OK; e = e->next)
            r = dst->mInsertExtHdr(e);
        if (r == sipRtn_OK && src->mBody.mValue != nullptr && src->mBody.mLength > 0) {
            // One byte more than the body is taken for the closing NUL, which mLength does not
            // count: a body of 200 bytes takes 201, with the NUL at index 200.
            xc8* body = static_cast<xc8*>(dst->mAlloc(src->mBody.mLength + 1));
            if (body == nullptr) {
                sNoBody.mAdd();
                ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : memory alloc(%u) fail. err(%s)", "mCopy",
                     src->mBody.mLength + 1, errorData.string);
                r = sipRtn_NotAlloc;
            } else {
                memcpy(body, src->mBody.mValue, src->mBody.mLength);
                body[src->mBody.mLength] = '\0';
                dst->mBody.mValue = body;
                dst->mBody.mLength = src->mBody.mLength;
            }
        }
    }
    // Failures after mCreate all arrive here, a failed second lookup of the source included, so
    // the new id is released in one place.
    if (r != sipRtn_OK) {
        mDelete(newId);
        return r;
    }
    *copyID = newId;
    ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "mCopy : copy messageID(%u)", (unsigned)newId);
    return sipRtn_OK;
}

// Writes the message into buff as consecutive records, in the order eachRecord gives. *usedLen is
// set only on success; after a failure buff may already hold the earlier records. The caller has
// to keep *usedLen, since mRecover2Msg needs it as its buffLen.
SipRtn SipMsgFactory::mCopy2Buff(SipMsgId id, xc8* buff, xui32 buffLen, xui32* usedLen)
{
    if (id == 0) {
        sipMsgOpsLogNull(kSrc, "mCopy2Buff", "id");
        return sipRtn_InvalParam;
    }
    if (buff == nullptr || usedLen == nullptr) {
        sipMsgOpsLogZero(kSrc, "mCopy2Buff", buff == nullptr ? "buff" : "usedLen");
        return sipRtn_InvalParam;
    }
    SipMsg* m = nullptr;
    if (mFindMsg(id, &m) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mCopy : find message(%u) fail. err(%u)", (unsigned)id, (unsigned)sipRtn_BadArg);
        return sipRtn_BadArg;
    }
    xui32  total = 0;
    // Each record goes right behind the one before, and the packer is told just the room that is
    // left. After records of 40 and 60 bytes the third starts at offset 100 with buffLen - 100 to
    // use.
    SipRtn r = eachRecord(m, "mCopy2Buff", [&](const xc8* name, const xc8* value, xui32 len) {
        xui32 rec = 0;
        SipRtn pr = sipMsgUtilPackData(buff + total, buffLen - total, &rec, const_cast<xc8*>(name),
                                       const_cast<xc8*>(value), len);
        total += pr == sipRtn_OK ? rec : 0;
        return pr;
    });
    if (r != sipRtn_OK)
        return r;
    *usedLen = total;
    // The level is tested first because the dump walks and masks the whole message again.
    if (ULOG_ON(LOG_DEB3, MOD_LIBPSM))
        dumpSnapshot(m);
    return sipRtn_OK;
}

// Reads the records back in the order mCopy2Buff wrote them. buffLen must be the length in use,
// not the buffer's capacity, because every byte up to it is unpacked as a record. The body is not
// copied, so buff has to outlive the message's use of it and stay unchanged. *id is set only on
// success.
SipRtn SipMsgFactory::mRecover2Msg(SipMsgId* id, xc8* buff, xui32 buffLen)
{
    if (id == nullptr || buff == nullptr) {
        sipMsgOpsLogZero(kSrc, "mRecover2Msg", id == nullptr ? "id" : "buff");
        return sipRtn_InvalParam;
    }
    SipMsgId newId = 0;
    SipMsg*  m = nullptr;
    SipRtn   r = mCreate(&newId, &m);
    if (r != sipRtn_OK)
        return r;
    xc8*  name = nullptr;
    xc8*  value = nullptr;
    xui32 len = 0;
    xui32 rec = 0;
    if ((r = sipMsgUtilUnpackData(buff, buffLen, &rec, &name, &value, &len)) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mRecover2Msg : body unpack data fail");
        mDelete(newId);
        return r;
    }
    // The snapshot does not tell whose the message was: it is rebuilt to
    // encode as it did, adding nothing.
    m->mReceived = uTrue;
    // The body stays in the caller's buffer.
    m->mBody.mValue = len != 0 ? value : nullptr;
    m->mBody.mLength = len;
    // rec is the size of the record just unpacked. With records of 40 and 60 bytes and buffLen
    // 100, at goes from 40 to 100 and the loop ends; a snapshot of just the body never enters it.
    for (xui32 at = rec; at < buffLen; at += rec) {
        if ((r = sipMsgUtilUnpackData(buff + at, buffLen - at, &rec, &name, &value, &len)) != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "mRecover2Msg : unpack data fail");
            mDelete(newId);
            return r;
        }
        SipMsgHeaderKey* key = nullptr;
        // The header table decides where a record goes: a name it knows is inserted under its key,
        // any other name joins the unregistered headers. Several records of one name each pass
        // through here.
        if (sipMsgUtilHeaderToKey(mHeaderTable, name, &key) == sipRtn_OK) {
            m->mInsertByKey(key, name, (xui32)strlen(name), reinterpret_cast<const xuc8*>(value), len, uTrue);
            continue;
        }
        // Cleared anew for each record, so the presence bit and value of an earlier header cannot
        // carry over to one without a value.
        FS_ExtHdrList_ ext{};
        ext.value.mHdrName = name;
        // Length 0 leaves the presence bit clear, so a value that was present but empty comes back
        // as absent. Longer values are cut to the field's range: 70000 becomes 65535.
        if (len != 0) {
            ext.value.bit_mask = FS_ExtHdr_mHdrValue_present;
            ext.value.mHdrValue.value = value;
            // The list keeps 16-bit lengths; what the message text can hold.
            ext.value.mHdrValue.length = (xui16)(len > 0xFFFF ? 0xFFFF : len);
        }
        m->mInsertExtHdr(&ext);
    }
    *id = newId;
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> end", "mRecover2Msg");
    return sipRtn_OK;
}

// --- Public functions ------------------------------------------------------------------

SipRtn sipMsgCopy(SipMsgId id, SipMsgId* copyID)
{
    SIP_MSG_OPS_FRAME(kSrc, mCopy(id, copyID));
}

SipRtn sipMsgCopy2Buff(SipMsgId id, xc8* buff, xui32 buffLen, xui32* usedLen)
{
    SIP_MSG_OPS_FRAME(kSrc, mCopy2Buff(id, buff, buffLen, usedLen));
}

SipRtn sipMsgRecover2Msg(SipMsgId* id, xc8* buff, xui32 buffLen)
{
    SIP_MSG_OPS_FRAME(kSrc, mRecover2Msg(id, buff, buffLen));
}
