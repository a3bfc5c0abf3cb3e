// Decoder of table-driven grammars: a node program over character tables
// with a backtracking stack, results laid out in the caller's arena.
#include <cstdlib>
#include <cstring>

#include "ApInt.h"
#include "BASE/Gen/GenSlist.h"

namespace {

// Runs a grammar as a small machine. apDecByMap resets the run state in the ApGlb, reserves the
// result record and starts MapDec at the rule's first node; run then hands the node under cur to
// its handler until done is set. Handlers advance mInLen, gather characters in mSelStr and choose
// the next cur, and store turns the gathered text into a field. Groups and elements push frames
// that remember a position, to which unwind returns when a branch fails. Unwinding restores
// positions and the record offset, but not bytes already written to records or blocks taken from
// the arena.
constexpr xui32 kSelMax = AP_SELSTR_LEN - 1;   // the NUL needs the last byte
// push increments before it writes, so slot 0 stays unused, mStkCur is the depth and 0 means
// empty.
constexpr xui16 kStkTop = AP_STK_LEN - 1;

// Leaves *v alone when c is not a hex digit. For example '7' gives 7 and 'b' or 'B' gives 11.
inline bool hexVal(xuc8 c, xui32* v)
{
    if (c >= '0' && c <= '9') { *v = c - '0'; return true; }
    if (c >= 'a' && c <= 'f') { *v = c - 'a' + 10; return true; }
    if (c >= 'A' && c <= 'F') { *v = c - 'A' + 10; return true; }
    return false;
}

// One decode run. Positions are counts from the input start; record offsets
// are from the result record (mPDUAddr).
struct MapDec {
    ApGlb*      g;
    xui16       pduNum;
    const xuc8* in;
    // 0 stands for "no node"; run replaces it with an empty node instead of reading mByteArray[0].
    xui16       cur = 0;          // node being run
    // The two lengths below are the state at the start of such a run. When a later node of the run
    // finds no transition, everything the run consumed and gathered is given back at once.
    bool        inChain = false;  // inside a run of look-ahead/consume nodes
    xui16       chainInLen = 0;
    xui16       chainSelLen = 0;
    bool        done = false;         // mErrNo holds the result

    // 1 is both the running state and "no match", so the end is a flag.
    void fail(xui16 errNo)
    {
        // Success ends the run by this way too, as fail(apErr_OK).
        g->mErrNo = errNo;
        done = true;
    }

    // False at the end of the input, so callers can test the next byte without a length check of
    // their own.
    bool inClass(xui16 rccId, xui32 pos) const
    {
        return pos < g->mInStrLen && g->mRccArray[rccId].mByte[in[pos]] != 0;
    }

    // On false the run has already been ended, so the caller has to return without choosing
    // another node.
    bool selAppend(xuc8 c)
    {
        if (g->mSelLen >= kSelMax) {
            fail(apErr_SELTOOLONG);
            return false;
        }
        g->mSelStr[g->mSelLen++] = c;
        return true;
    }

    xuc8* rec(xui32 off) const { return g->mPDUAddr + off; }

    // Saves the position and record offset to return to. mIdx counts the completed passes of an
    // element, and mIsAlt notes that the frame's alternative has been used.
    bool push(xui16 cid, xuc8 kind)
    {
        if (g->mStkCur >= kStkTop) {
            ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:STACK_INC_ERROR");
            fail(apErr_STACKFULL);
            return false;
        }
        ApDecStk& f = g->mStkVal[++g->mStkCur];
        f.mCId = cid;
        f.mIdx = 0;
        f.mChoice = kind;
        f.mIsAlt = 0;
        f.mInLen = g->mInLen;
        f.mSelLen = g->mSelLen;
        f.mOffset = g->mOffset;
        f.mGlbBtr = nullptr;
        return true;
    }

    // The record a frame's element belongs to is the one the frame below fills.
    xui16 parentOffset() const { return g->mStkCur > 1 ? g->mStkVal[g->mStkCur - 1].mOffset : 0; }

    // Goes back to the record of the frame beneath, but leaves mInLen and mSelLen alone: a
    // finished element keeps what it read, while unwind restores the positions itself.
    bool pop()
    {
        if (g->mStkCur == 0) {
            ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:STACK_DEC_ERROR");
            fail(apErr_STACKEMPTY);
            return false;
        }
        --g->mStkCur;
        if (g->mStkCur > 0)
            g->mOffset = g->mStkVal[g->mStkCur].mOffset;
        return true;
    }

    void presence(const ApGlbAstEle& ele, xui32 recOff)
    {
        // Kind 1 sets bits in a byte of the record: mVal 4 sets bit 2 and keeps the others. Kind 2
        // writes a 16-bit number that replaces the one before, so the last choice wins. Other
        // kinds leave no mark.
        if (ele.mEleChoice == 1) {
            rec(recOff)[ele.mPos] |= (xuc8)ele.mVal;
        } else if (ele.mEleChoice == 2) {
            xui16 v = ele.mVal;
            memcpy(rec(recOff) + ele.mPos, &v, sizeof(v));
        }
    }

    // Copies n bytes into a new arena block whose address goes into the
    // pointer slot at record offset slotOff; the slot's arena offset is
    // recorded so the arena can be moved.
    bool arenaCopy(xui32 slotOff, const void* src, xui32 n, bool nul, xuc8** out)
    {
        xui32 size = n + (nul ? 1 : 0);
        // The slot is passed as an arena offset, which is the record's start mPDUOffset plus the
        // offset within the record.
        xuc8* p = static_cast<xuc8*>(genSlistNextPtr(g->mSList, size, g->mPDUOffset + slotOff, uFalse));
        if (p == nullptr) {
            ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:size(%d)offset(%d) %s", (int)size, (int)slotOff,
                 errorData.string);
            fail(apErr_ARENAFULL);
            return false;
        }
        if (n)
            memcpy(p, src, n);
        if (nul)
            p[n] = '\0';
        // Fields are written with memcpy throughout because record offsets need not be aligned.
        memcpy(rec(slotOff), &p, sizeof(p));
        if (out)
            *out = p;
        return true;
    }

    // Decimal text checked against its limit as text, then converted.
    bool number(xui32 maxDigits, const char* limit, xui32* v)
    {
        const xc8* s = reinterpret_cast<const xc8*>(g->mSelStr);
        // Digit strings of equal length sort like their numbers, so strcmp finds an overflow
        // before any conversion: "4294967296" is above the limit and refused, while nine digits
        // always fit. Leading zeros count as digits, so eleven of them are refused whatever the
        // value.
        if (g->mSelLen > maxDigits || (g->mSelLen == maxDigits && strcmp(s, limit) > 0)) {
            if (maxDigits == 10)
                ULOG(AP_LOG_DEC_FAIL, MOD_APP, "ApMap", "ERROR:AP_UINT value too large(%s)", s);
            else
                ULOG(AP_LOG_DEC_FAIL, MOD_APP, "ApMap", "ERROR:AP_USHORT value too large(%s)", s);
            fail(apErr_VALUE);
            return false;
        }
        *v = (xui32)strtoul(s, nullptr, 10);
        return true;
    }

    // Stores the matched text as the value of element eleId in the record at
    // mOffset, records its presence and empties the matched text.
    bool store(xui16 eleId)
    {
        const ApGlbAstEle& ele = g->mAstEleArray[eleId];
        const xui32 off = g->mOffset + ele.mOffset;
        xuc8* field = rec(off);
        const xui16 len = g->mSelLen;
        // number and strtof read the text as a C string. selAppend and skip stop at kSelMax, so
        // this index is at most the array's last byte.
        g->mSelStr[len] = '\0';

        switch (ele.mVarType) {
        case apVar_UINT:
        case apVar_SKIPNUM: {
            xui32 v;
            if (!number(10, "4294967295", &v))
                return false;
            memcpy(field, &v, sizeof(v));
            // The number goes into its field and is also kept for a later skip node, which takes
            // that many bytes.
            if (ele.mVarType == apVar_SKIPNUM) {
                g->mIsPresentSkipNum = uTrue;
                g->mSkipNum = v;
            }
            break;
        }
        case apVar_USHORT: {
            xui32 v;
            if (!number(5, "65535", &v))
                return false;
            xui16 s = (xui16)v;
            memcpy(field, &s, sizeof(s));
            break;
        }
        case apVar_STRING:
            if (!arenaCopy(off, g->mSelStr, len, true, nullptr))
                return false;
            break;
        // Escapes are resolved in the arena copy, which can only get shorter, so the block is
        // large enough. "a%41" is copied with length 4 and becomes "aA", with the new NUL at index
        // 2.
        case apVar_ESCSTRING: {
            xuc8* p;
            if (!arenaCopy(off, g->mSelStr, len, true, &p))
                return false;
            p[apDecChangeEsc(p, len)] = '\0';
            break;
        }
        case apVar_CHARNUM:
            // The text and its NUL must both fit.
            if (len >= ele.mTypeNum) {
                ULOG(AP_LOG_DEC_FAIL, MOD_APP, "ApMap", "ERROR:AP_CHARNUM_Has_LargeData");
                fail(apErr_CHARNUMLARGE);
                return false;
            }
            // The extra byte is the NUL set above. A field with mTypeNum 8 takes up to 7
            // characters.
            memcpy(field, g->mSelStr, len + 1);
            break;
        case apVar_CHAR:
        case apVar_UCHAR:
            if (len != 1) {
                ULOG(AP_LOG_DEC_FAIL, MOD_APP, "ApMap", "ERROR:AP_CHAR_UCHAR_Has_NOTDataOne");
                fail(apErr_VALUE);
                return false;
            }
            *field = g->mSelStr[0];
            break;
        case apVar_OCTETNUM:
            // No NUL is stored here, so the text may fill mTypeNum completely. The 16-bit length
            // comes first: with mTypeNum 4 the field spans 6 bytes.
            if (len > ele.mTypeNum) {
                ULOG(AP_LOG_DEC_FAIL, MOD_APP, "ApMap",
                     "ERROR:AP_OCTETNUM_Has_LargeData mAstEleArray[%d].mTypeNum(%d) mSelLen(%d)", eleId,
                     ele.mTypeNum, len);
                fail(apErr_OCTETNUMLARGE);
                return false;
            }
            memcpy(field, &len, sizeof(len));
            memcpy(field + sizeof(xui16), g->mSelStr, len);
            break;
        case apVar_OCTETSTR:
            // The block has no NUL, so the length written next is the only mark of its end, and
            // zero bytes in the text survive.
            if (!arenaCopy(off + offsetof(ApOctetStr, mPtr), g->mSelStr, len, false, nullptr))
                return false;
            memcpy(field + offsetof(ApOctetStr, mLen), &len, sizeof(len));
            break;
        case apVar_FLOAT: {
            xf32 f = strtof(reinterpret_cast<const xc8*>(g->mSelStr), nullptr);
            memcpy(field, &f, sizeof(f));
            break;
        }
        // A keyword has no value of its own: its presence is noted below and its text dropped.
        case apVar_KEYCHAR:
        case apVar_KEYWORD:
            break;
        // Records and lists are filled through their own element and list nodes, so a request to
        // store text in one means that the tables do not fit together.
        case apVar_RECORD:
            ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:AP_STRUCTL astEleId(%d)offset(%d)", eleId, (int)off);
            fail(apErr_VALUE);
            return false;
        case apVar_LIST:
            ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:AP_STRUCT astEleId(%d)offset(%d)", eleId, (int)off);
            fail(apErr_VALUE);
            return false;
        default:   // enumerations come only through a pair of single-value nodes
            ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:VarType(%d) must be implemented", ele.mVarType);
            fail(apErr_BADTYPE);
            return false;
        }
        // Reached only after the value is in place, so a refused value is never marked present.
        // Emptying the text lets the next field start afresh.
        presence(ele, g->mOffset);
        g->mSelLen = 0;
        return true;
    }

    // Backtracks to the nearest frame that offers another way; sets cur.
    void unwind()
    {
        // Whatever comes next starts its own look-ahead from the position
        // restored here.
        inChain = false;
        // Each turn either picks a node and returns, ends the run, or pops one frame, so the loop
        // ends at the latest with an empty stack.
        for (;;) {
            if (g->mStkCur == 0) {
                ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:NO Stack");
                fail(apErr_NOSTACK);
                return;
            }
            ApDecStk& f = g->mStkVal[g->mStkCur];
            if (f.mChoice == apStk_GROUP) {
                const ApGlbPtr& ptr = g->mPtrArray[f.mCId];
                // A group's alternative is tried once, from the position at which the group began.
                // If it fails too, the frame is dropped and the one beneath decides.
                if (!f.mIsAlt && (ptr.mBitMask & apPtr_HASALT)) {
                    g->mInLen = f.mInLen;
                    g->mSelLen = f.mSelLen;
                    f.mIsAlt = 1;
                    cur = ptr.mAltId;
                    return;
                }
                // When the group of a set member fails, the set's element, three frames further
                // down, is marked. elementRepeat then lets the set end, and this function no
                // longer tries that element's alternative. The depth test keeps the index above
                // the unused slot 0.
                if ((ptr.mBitMask & apPtr_SETMEMBER) && g->mStkCur > 3) {
                    ApDecStk& s = g->mStkVal[g->mStkCur - 3];
                    if (s.mChoice == apStk_ELEMENT && (g->mElrArray[s.mCId].mBitMask & apElr_SET))
                        s.mIsAlt = 1;
                }
                pop();
                if (g->mStkCur == 0) {   // the rule's own group: the text does not match
                    fail(apErr_NOMATCH);
                    return;
                }
                continue;
            }
            if (f.mChoice != apStk_ELEMENT) {
                ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:mStkVal[%d].mChoice(%d)", g->mStkCur, f.mChoice);
                fail(apErr_BADFRAME);
                return;
            }
            const ApGlbElr& elr = g->mElrArray[f.mCId];
            // elementRepeat moves this position forward after each pass, so only the failed pass
            // is given back. If two passes matched and the third failed, reading resumes after the
            // second.
            g->mInLen = f.mInLen;
            g->mSelLen = f.mSelLen;
            if ((elr.mBitMask & apElr_HASALT) && !f.mIsAlt) {
                f.mIsAlt = 1;
                cur = elr.mAltId;
                return;
            }
            // Earlier passes have matched, so the element counts as found and decoding goes on
            // behind it. Its presence is marked in the parent's record, because the element's own
            // offset may already point into a nested one.
            if (f.mIdx >= 1) {
                if (!f.mIsAlt)
                    presence(g->mAstEleArray[elr.mAstEleId], parentOffset());
                pop();
                cur = elr.mOutId;
                return;
            }
            pop();
            // Without a completed pass, an element may be passed over only if mMin is 0. One
            // followed by a set-member node must fail instead, since setMember would count the
            // member as seen.
            if (elr.mMin != 0 || (elr.mOutId != 0 && g->mByteArray[elr.mOutId].mChoice == apNode_BTE))
                continue;
            cur = elr.mOutId;
            return;
        }
    }

    // Look-ahead (kind 1) and consume (kind 7) nodes.
    void chainNode(const ApGlbByte& b)
    {
        if (!inChain) {
            inChain = true;
            chainInLen = g->mInLen;
            chainSelLen = g->mSelLen;
            g->mAltLen = g->mInLen;
        }
        if (g->mInLen >= g->mInStrLen) {
            // Input may run out while only the rule's own group is open, and that is a match. With
            // anything else still open, the frames decide whether it can be left out.
            if (g->mStkCur == 1)
                fail(apErr_OK);
            else
                unwind();
            return;
        }
        // Look-ahead reads at mAltLen and leaves mInLen alone, so it can choose a branch without
        // consuming anything. Past the end of the input it sees 0, which is "no transition".
        if (b.mChoice == apNode_ALT) {
            const ApGlbAlt& alt = g->mAltArray[b.mChoiceId];
            xui16 v = g->mAltLen < g->mInStrLen ? g->mLccArray[alt.mLccId].mCdr[in[g->mAltLen]] : 0;
            if (v == 0) {
                g->mInLen = chainInLen;
                g->mSelLen = chainSelLen;
                unwind();
                return;
            }
            ++g->mAltLen;
            // Transition tables hold node ids relative to mDiff: an entry of 12 with mDiff 100
            // leads to node 112. Because 0 means "none", it has to be tested before the sum.
            cur = (xui16)(v + alt.mDiff);
            return;
        }
        const ApGlbCar& car = g->mCarArray[b.mChoiceId];
        xuc8 c = in[g->mInLen];
        xui16 v = g->mLccArray[car.mLccId].mCdr[c];
        if (v == 0) {
            g->mInLen = chainInLen;
            g->mSelLen = chainSelLen;
            unwind();
            return;
        }
        // A cut character is consumed but not gathered, so it does not show up in the stored
        // value.
        if (!car.mIsCut && !selAppend(c))
            return;
        ++g->mInLen;
        // The next look-ahead has to start right after the consumed character.
        g->mAltLen = g->mInLen;
        cur = (xui16)(v + car.mDiff);
        // A look-ahead node met now would run into the end-of-input test above and stop or unwind.
        // Where the node names an mEndId, the match goes on there instead, so that closing nodes
        // can still store the text.
        if (g->mInLen == g->mInStrLen && car.mEndId != 0 && cur != 0 &&
            g->mByteArray[cur].mChoice == apNode_ALT)
            cur = car.mEndId;
    }

    void groupClose(const ApGlbByte& b)
    {
        const ApGlbPte& pte = g->mPteArray[b.mChoiceId];
        // Closing the rule's own group ends the run, and by then it must be the only frame left.
        // Input that remains is not judged here but in apDecByMap.
        if (pte.mPtrId == g->mPDUByteId) {
            if (g->mStkCur == 1) {
                fail(apErr_OK);
            } else {
                ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:STACK_IS_NOT_CLEAN");
                fail(apErr_STACKNOTCLEAN);
            }
            return;
        }
        // Drops the frames of the closed group down to the element that contains it, whose mEleId
        // node then decides about another pass.
        while (g->mStkCur > 0 && g->mStkVal[g->mStkCur].mChoice != apStk_ELEMENT)
            pop();
        if (g->mStkCur == 0) {
            ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:STACK_DEC_ERROR");
            fail(apErr_STACKEMPTY);
            return;
        }
        cur = g->mElrArray[g->mStkVal[g->mStkCur].mCId].mEleId;
    }

    void elementEnter(const ApGlbByte& b)
    {
        const ApGlbElr& elr = g->mElrArray[b.mChoiceId];
        // The next byte alone decides whether the element is entered. No frame exists yet, so an
        // optional element is skipped with nothing to undo.
        if (!inClass(elr.mRccId, g->mInLen)) {
            if (elr.mMin != 0)
                unwind();
            else
                cur = elr.mOutId;
            return;
        }
        if (!push(b.mChoiceId, apStk_ELEMENT))
            return;
        ApDecStk& f = g->mStkVal[g->mStkCur];
        // From here on, offsets count from the nested record: one at 16 with a field at 24 puts
        // the field at 40. Only the presence bytes at its start are cleared, so other fields mean
        // nothing until their presence is marked.
        if (elr.mBitMask & apElr_RECORD) {
            const ApGlbAstEle& ele = g->mAstEleArray[elr.mAstEleId];
            g->mOffset = (xui16)(g->mOffset + ele.mOffset);
            f.mOffset = g->mOffset;
            memset(rec(g->mOffset), 0, g->mAstRuleArray[ele.mRefId].mBitMaskTypeLen);
        }
        // mBraMan and mBraOpt can follow one set only, so entering a set while mBraCur is set ends
        // the run instead of mixing the marks of two.
        if (elr.mBitMask & apElr_SET) {
            f.mGlbBtr = &g->mBtrArray[g->mByteArray[elr.mInId].mChoiceId];
            if (g->mBraCur) {
                ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:BRACUR_IS_ZERO");
                fail(apErr_STACKNOTCLEAN);
                return;
            }
            g->mBraMan = 0;
            memset(g->mBraOpt, 0, sizeof(g->mBraOpt));
            g->mBraCur = 1;
        }
        cur = elr.mInId;
    }

    void elementRepeat(const ApGlbByte& b)
    {
        const ApGlbEle& ele = g->mEleArray[b.mChoiceId];
        if (g->mStkCur == 0) {
            ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:STACK_DEC_ERROR");
            fail(apErr_STACKEMPTY);
            return;
        }
        if (g->mStkVal[g->mStkCur].mChoice != apStk_ELEMENT) {
            ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:mStkVal[%d].mChoice(%d)", g->mStkCur,
                 g->mStkVal[g->mStkCur].mChoice);
            fail(apErr_BADFRAME);
            return;
        }
        // The value has to be stored before the frame is popped below, since pop changes mOffset
        // to the outer record.
        if ((ele.mBitMask & apEle_STORE) && !store(g->mSngArray[ele.mSngId].mAstEleId))
            return;
        if (ele.mBitMask & apEle_PRESENCE)
            presence(g->mAstEleArray[ele.mAstEleId], parentOffset());

        ApDecStk& f = g->mStkVal[g->mStkCur];
        if (ele.mBitMask & apEle_ONCE) {
            pop();
            cur = ele.mOutId;
            return;
        }
        if (ele.mBitMask & apEle_SETEND) {
            // When the byte after a member is one that ends the set, all mandatory members must
            // have been seen. With mManVal 7, members 1 and 4 give an mBraMan of 5, and the decode
            // fails.
            if (f.mGlbBtr && inClass(f.mGlbBtr->mRccId, g->mInLen)) {
                if (g->mBraMan != f.mGlbBtr->mManVal) {
                    ULOG(AP_LOG_DEC_FAIL, MOD_APP, "ApMap", "ERROR:AP_SET_MANDATORY_MISSING mBraMan(%x) Val(%x)",
                         g->mBraMan, f.mGlbBtr->mManVal);
                    fail(apErr_SETMANMISSING);
                    return;
                }
                pop();
                cur = ele.mOutId;
                return;
            }
            if (f.mIsAlt) {
                pop();
                cur = ele.mOutId;
                return;
            }
        }
        // A pass that consumed nothing would repeat for ever.
        if ((xui32)f.mIdx + 1 >= ele.mMax || (f.mIdx > 0 && f.mInLen == g->mInLen)) {
            // mIdx does not yet count the pass just finished. With mMax 3, passes end with mIdx 0,
            // 1 and 2, and the third leaves because 2 + 1 reaches the limit.
            pop();
            cur = ele.mOutId;
            return;
        }
        // The count stops at 255 so that it cannot wrap to 0, which unwind would read as "nothing
        // matched yet". An mMax above 256 therefore sets no limit.
        if (f.mIdx < 255)
            ++f.mIdx;
        // The completed pass is now kept: if the next one fails, unwind returns to this point.
        f.mInLen = g->mInLen;
        f.mSelLen = g->mSelLen;
        cur = ele.mInId;
    }

    void singleValue(const ApGlbByte& b)
    {
        const ApGlbSng& sng = g->mSngArray[b.mChoiceId];
        // The first node of the pair describes the enumerator and the second the field. An
        // enumerator with mVal 3 writes 3 as a 32-bit number at the second one's offset, and the
        // matched text is dropped.
        if (sng.mOutId != 0 && g->mByteArray[sng.mOutId].mChoice == apNode_SNG) {
            // Enumerator then field: the enumerator's index goes into the field.
            const ApGlbSng& sng2 = g->mSngArray[g->mByteArray[sng.mOutId].mChoiceId];
            xui32 v = g->mAstEleArray[sng.mAstEleId].mVal;
            memcpy(rec(g->mOffset + g->mAstEleArray[sng2.mAstEleId].mOffset), &v, sizeof(v));
            g->mSelLen = 0;
            cur = sng2.mOutId;
            return;
        }
        if (store(sng.mAstEleId))
            cur = sng.mOutId;
    }

    // Takes as many bytes of the class as mMax allows and does not later try fewer. With mMin 2
    // and mMax 4 on a class of letters, "abcde" yields "abcd", while "a1" is one short, so
    // position and text are put back before unwinding.
    void classRun(const ApGlbByte& b)
    {
        const ApGlbRca& rca = g->mRcaArray[b.mChoiceId];
        const xui16 in0 = g->mInLen, sel0 = g->mSelLen;
        xui32 n = 0;
        while (n < rca.mMax && inClass(rca.mRccId, g->mInLen)) {
            if (!rca.mIsCut && !selAppend(in[g->mInLen]))
                return;
            ++g->mInLen;
            ++n;
        }
        if (n < rca.mMin) {
            g->mInLen = in0;
            g->mSelLen = sel0;
            unwind();
            return;
        }
        cur = rca.mOutId;
    }

    void listNode(const ApGlbByte& b)
    {
        const ApGlbLst& lst = g->mLstArray[b.mChoiceId];
        // This test comes before the allocation, so a list that does not go on gets no empty node
        // at its end.
        if ((lst.mBitMask & apLst_FIRSTCLASS) && !inClass(lst.mRccId, g->mInLen)) {
            unwind();
            return;
        }
        xui16 fi = 0;
        // Searches from the top so that the innermost open list receives the node. Frame 1 is the
        // rule's own group and never an element.
        for (xui16 i = g->mStkCur; i >= 2; --i) {
            const ApDecStk& f = g->mStkVal[i];
            if (f.mChoice == apStk_ELEMENT &&
                g->mAstEleArray[g->mElrArray[f.mCId].mAstEleId].mVarType == apVar_LIST) {
                fi = i;
                break;
            }
        }
        xui16 ruleId;
        xui32 fieldOff;
        bool begun;
        if (fi != 0) {
            const ApGlbAstEle& ele = g->mAstEleArray[g->mElrArray[g->mStkVal[fi].mCId].mAstEleId];
            ruleId = ele.mRefId;
            fieldOff = g->mStkVal[fi - 1].mOffset + ele.mOffset;
            begun = false;
            // The field's pointer cannot tell whether the list has begun, since entering a record
            // clears only its presence bytes. The offsets of begun lists are therefore kept in
            // mLstVal.
            for (xui16 k = 0; k < g->mLstNth; ++k)
                if (g->mLstVal[k] == fieldOff)
                    begun = true;
            if (!begun && g->mLstNth >= AP_LSTVAL_LEN) {
                ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:size(%d)offset(%d) %s", (int)g->mLstNth, (int)fieldOff,
                     "too many list fields");
                fail(apErr_ARENAFULL);
                return;
            }
        } else {
            ruleId = g->mPDURuleId;
            // With no list element open, the node belongs to the rule itself, which must then be a
            // list. Its first-node pointer is at offset 0, and mStructlIdx counts its nodes.
            if (g->mAstRuleArray[ruleId].mVarType != apRule_LIST) {
                ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:mGetEle Structl inc");
                fail(apErr_LISTLEVEL);
                return;
            }
            fieldOff = 0;
            begun = g->mStructlIdx > 0;
        }
        // The slot that receives the node: the field, or the last node's next.
        xui32 slotOff = fieldOff;
        // A node starts with the pointer to the next one, so a node's offset is also the offset of
        // its link. For a field at 40 with nodes at 64 and 96, the walk ends with slotOff 96, and
        // the new node is hung there.
        if (begun) {
            xuc8* node;
            memcpy(&node, rec(fieldOff), sizeof(node));
            while (node != nullptr) {
                slotOff = (xui32)(node - g->mPDUAddr);
                memcpy(&node, static_cast<const void*>(node), sizeof(node)); // the next link, stored unaligned
            }
        }
        const ApGlbAstRule& rule = g->mAstRuleArray[ruleId];
        xui32 size = rule.mSize;
        xuc8* node = static_cast<xuc8*>(genSlistNextPtr(g->mSList, size, g->mPDUOffset + slotOff, uFalse));
        // Record offsets are 16-bit: a node beyond them cannot be addressed.
        if (node != nullptr && node - g->mPDUAddr > 0xFFFF) {
            genSlistDelOffset(g->mSList);
            node = nullptr;
        }
        if (node == nullptr) {
            ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:size(%d)offset(%d) %s", (int)size, (int)slotOff,
                 errorData.string);
            fail(apErr_ARENAFULL);
            return;
        }
        // Clears the link, which makes this node the end of the list, and the presence bytes, but
        // never more than the node's size.
        xui32 clear = sizeof(void*) + rule.mBitMaskTypeLen;
        memset(node, 0, clear < size ? clear : size);
        memcpy(rec(slotOff), &node, sizeof(node));
        if (fi != 0) {
            if (!begun)
                g->mLstVal[g->mLstNth++] = (xui16)fieldOff;
        } else {
            ++g->mStructlIdx;
            fi = 1;
        }
        // The new node becomes the current record for every frame from the list's element upwards.
        // Otherwise a later pop or parentOffset would lead back to the node before.
        g->mOffset = (xui16)(node - g->mPDUAddr);
        for (xui16 i = fi; i <= g->mStkCur; ++i)
            g->mStkVal[i].mOffset = g->mOffset;
        cur = lst.mOutId;
    }

    void skip(const ApGlbByte& b)
    {
        const ApGlbSkp& skp = g->mSkpArray[b.mChoiceId];
        if (!g->mIsPresentSkipNum) {
            ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:mGetSkip mIsPresentSkipNum is uFalse");
            fail(apErr_ARENAFULL);
            return;
        }
        // The skipped bytes are copied to the start of mSelStr, so text not yet stored would be
        // lost.
        if (g->mSelLen != 0) {
            ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:mGetSkip mSelLen is not 0");
            fail(apErr_ARENAFULL);
            return;
        }
        // Checked before the copy, because the number comes from the input and mSelStr has a fixed
        // size.
        if (g->mSkipNum > kSelMax) {
            fail(apErr_SELTOOLONG);
            return;
        }
        g->mIsPresentSkipNum = uFalse;
        // If 10 bytes are announced and 6 remain, those 6 are taken and the run ends with apErr_OK
        // without going on to mOutId.
        xui32 avail = (xui32)g->mInStrLen - g->mInLen;
        xui32 n = g->mSkipNum < avail ? g->mSkipNum : avail;
        memcpy(g->mSelStr, in + g->mInLen, n);
        g->mSelLen = (xui16)n;
        g->mInLen = (xui16)(g->mInLen + n);
        if (n < g->mSkipNum) {
            fail(apErr_OK);
            return;
        }
        cur = skp.mOutId;
    }

    // Every member has its own bit, in mBraOpt[mPos] if optional or in mBraMan if mandatory, and a
    // bit already set means that the member came twice. elementRepeat later compares mBraMan with
    // the full mask.
    void setMember(const ApGlbByte& b)
    {
        const ApGlbBte& bte = g->mBteArray[b.mChoiceId];
        const xc8* name = g->mAstEleArray[bte.mAstEleId].mVarName;
        if (bte.mPos >= sizeof(g->mBraOpt)) {
            badNode(b);
            return;
        }
        if (bte.mBChoice == apBte_OPTIONAL) {
            if (g->mBraOpt[bte.mPos] & bte.mVal) {
                ULOG(AP_LOG_DEC_FAIL, MOD_APP, "ApMap", "ERROR: AP_SET_OPTIONAL_DUP %s pos(%d)val(%x)", name, bte.mPos,
                     bte.mVal);
                fail(apErr_SETOPTDUP);
                return;
            }
            g->mBraOpt[bte.mPos] |= (xuc8)bte.mVal;
        } else if (bte.mBChoice == apBte_MANDATORY) {
            if (g->mBraMan & bte.mVal) {
                ULOG(AP_LOG_DEC_FAIL, MOD_APP, "ApMap", "ERROR: AP_SET_MANDATORY_DUP %s pos(%d)val(%x)", name, bte.mPos,
                     bte.mVal);
                fail(apErr_SETMANDUP);
                return;
            }
            g->mBraMan |= bte.mVal;
        }
        cur = bte.mPteId;
    }

    void badNode(const ApGlbByte& b)
    {
        // Comes first because the log line below prints mErrNo.
        fail(apErr_BADNODE);
        xc8        buf[kApLogInputLen];
        int        len;
        const xc8* text = apLogInput(g, reinterpret_cast<const xc8*>(in), g->mInStrLen, buf, sizeof(buf), &len);
        ULOG(LOG_CRIT, MOD_APP, "ApMap",
             "ERROR:DecodePDU(%d)Errno(%d)byteId(%d)choice(%d)choiceId(%d)inStrLen(%d)UsedLen(%d)[\n%.*s]", pduNum,
             g->mErrNo, cur, b.mChoice, b.mChoiceId, g->mInStrLen, g->mInLen, len, text);
    }

    void run()
    {
        static const ApGlbByte kNone = {0, 0};
        while (!done) {
            const ApGlbByte& b = cur != 0 ? g->mByteArray[cur] : kNone;
            // Any other node closes a look-ahead run, so the next one records its own starting
            // position.
            if (b.mChoice != apNode_ALT && b.mChoice != apNode_CAR)
                inChain = false;
            switch (b.mChoice) {
            case apNode_ALT:
            case apNode_CAR: chainNode(b); break;
            case apNode_PTR: {
                const ApGlbPtr& ptr = g->mPtrArray[b.mChoiceId];
                // If the stack is full, push has set done, and the loop ends without a new cur.
                if (push(b.mChoiceId, apStk_GROUP))
                    cur = ptr.mInId;
                break;
            }
            case apNode_PTE: groupClose(b); break;
            case apNode_ELR: elementEnter(b); break;
            case apNode_ELE: elementRepeat(b); break;
            case apNode_SNG: singleValue(b); break;
            case apNode_RCA: classRun(b); break;
            case apNode_LST: listNode(b); break;
            case apNode_SKP: skip(b); break;
            case apNode_BTE: setMember(b); break;
            default: badNode(b); break;
            }
        }
    }
};

}  // namespace

Boolean apDecByMap(ApGlb* glb, xui16 pduNum, xc8* inStr, xui16 inStrLen, xc8* sList, void** decMsg,
                   xui16 isLCmp)
{
    const ApGlbPDU& pdu = glb->mPDUArray[pduNum];
    glb->mPDURuleId = pdu.mRuleId;
    glb->mPDUByteId = pdu.mByteId;
    glb->mInPtr = reinterpret_cast<xuc8*>(inStr);
    glb->mEndPtr = glb->mInPtr + inStrLen;
    glb->mInStrLen = inStrLen;
    glb->mSList = sList;
    glb->mSelLen = 0;
    glb->mAltLen = 0;
    glb->mInLen = 0;
    glb->mBraCur = 0;
    glb->mStkCur = 0;
    glb->mOffset = 0;
    glb->mStructlIdx = 0;
    glb->mLstNth = 0;
    glb->mIsPresentSkipNum = uFalse;
    glb->mSkipNum = 0;
    glb->mInStrUsedLen = 0;

    const ApGlbAstRule& rule = glb->mAstRuleArray[pdu.mRuleId];
    const bool isList = rule.mVarType == apRule_LIST;
    // A list rule reserves just the pointer to its first node here; the nodes are taken one by one
    // in listNode.
    const xui32 size = isList ? sizeof(void*) : rule.mSize;
    // Must be read before the record is reserved, since arenaCopy and listNode add it to record
    // offsets to name a slot in the arena.
    glb->mPDUOffset = (xui16)genSlistGetOffset(sList);
    xuc8* rec = static_cast<xuc8*>(genSlistNextPtr(sList, size));
    if (rec == nullptr) {
        glb->mErrNo = apErr_NOARENA;
        apLogDecFail(glb, pduNum, inStr, inStrLen, 0);
        return uFalse;
    }
    glb->mDecMsg = rec;
    glb->mPDUAddr = rec;
    // A list rule's record is its first-node pointer: an empty list is null.
    if (isList)
        memset(rec, 0, size);
    else
        memset(rec, 0, rule.mBitMaskTypeLen < size ? rule.mBitMaskTypeLen : size);
    glb->mErrNo = apErr_NOMATCH;

    // The initialiser fills g, pduNum and in by position, so the order of MapDec's first fields
    // matters, and mInPtr must already be set.
    MapDec d{glb, pduNum, glb->mInPtr};
    d.cur = pdu.mByteId;
    d.run();

    glb->mInStrUsedLen = glb->mInLen;
    *decMsg = rec;
    // Checked only after a match, so a decode that failed earlier keeps its own error number.
    if (glb->mErrNo == apErr_OK && isLCmp && glb->mInLen != inStrLen) {
        glb->mErrNo = apErr_LEFTOVER;
        apLogLeftOver(glb, pduNum, inStr, inStrLen, glb->mInLen);
        return uFalse;
    }
    if (glb->mErrNo != apErr_OK) {
        apLogDecFail(glb, pduNum, inStr, inStrLen, glb->mInLen);
        return uFalse;
    }
    return uTrue;
}

// Works in place, since w never gets ahead of r, and returns the new length without writing a NUL.
// Decoded characters are not looked at again: "%2541" becomes "%41", not "A".
xui16 apDecChangeEsc(xuc8* selPtr, xui16 selLen)
{
    xui32 r = 0, w = 0;
    while (r < selLen) {
        xui32 hi, lo;
        // Both digits must lie within the text and the value between 32 and 127. "%41" becomes
        // "A", while "%0A" would be 10 and stays as three characters, so no control byte below 32
        // arises from an escape.
        if (selPtr[r] == '%' && r + 2 < selLen && hexVal(selPtr[r + 1], &hi) && hexVal(selPtr[r + 2], &lo) && hi * 16 + lo >= 32 &&
            hi * 16 + lo <= 127) {
            selPtr[w++] = (xuc8)(hi * 16 + lo);
            r += 3;
            continue;
        }
        selPtr[w++] = selPtr[r++];
    }
    return (xui16)w;
}
