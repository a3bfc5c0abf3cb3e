// A small table-driven grammar built by hand for the interpreter tests.
//
//   MRec  = NUM4 [ "/" ALPHA+ ] ":" COLOR [ "#" ALNUM+ ] [ "(" MSet ")" ] [ "=" MItemList ]
//   COLOR = "red" | "green" | "blue"                    enumeration
//   MSet  = members in any order, each at most once:    "a" NUM (mandatory) "b" NUM (optional)
//                                                        "c" NUM (mandatory)
//   MItemList = MItem *( "," MItem )                     list, separator before all but the first
//   MItem = ALPHA+ (8-byte array) [ "." NUM ]
//   MSkip = NUM ":" <that many raw bytes>
//   Deep  = "(" Deep                                     one frame per "("
//   Bad   = a node of an invalid kind
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "BASE/Ap/ApGlb.h"

namespace mg {

// mA and mC are mandatory and have no presence bit; the mask serves mB alone.
struct MSet {
    xuc8  mMask;
    xui32 mA;
    xui16 mB;
    xui32 mC;
};
constexpr xuc8 SET_B = 0x01;

// The link comes first, so unlike in MRec and MSet the mask is not at byte 0. That is why eVal
// passes offsetof(MItem, mMask) as its presence position where the others pass 0.
struct MItem {
    MItem* mNext;
    xuc8   mMask;
    xc8    mKey[8];
    xui16  mVal;
};
constexpr xuc8 ITEM_VAL = 0x01;

// mNum and mColor are always there and have no bit. The other four fields count only when their
// REC_ bit is set in mMask.
struct MRec {
    xuc8       mMask;
    xui32      mNum;
    xc8*       mName;
    xui32      mColor;
    ApOctetStr mOct;
    MSet       mSet;
    MItem*     mItems;
};
constexpr xuc8 REC_NAME = 0x01, REC_OCT = 0x02, REC_SET = 0x04, REC_ITEMS = 0x08;

struct MSkip {
    xuc8  mMask;
    xui32 mCount;
    xc8*  mData;
};

// These are indexes into the table that pdu() fills, so they must follow the order of the pdu()
// calls in grammar(). A call put in between shifts all later numbers.
enum : xui16 { PDU_REC = 0, PDU_ITEMS = 1, PDU_SKIP = 2, PDU_DEEP = 3, PDU_BAD = 4, PDU_ODD = 5 };

// Rows are appended; row 0 of every table is left empty so that no id is 0.
class Builder {
public:
    // mAll and mCut are addressed by offset, and the leading 0 makes offset 0 an empty list and an
    // empty string. mPdu gets no such filler, because its numbers start at 0 with PDU_REC.
    Builder()
    {
        mPdu.clear();
        mAll.push_back(0);
        mCut.push_back(0);
    }

    // ---- character classes
    xui16 cls(const char* members)
    {
        ApGlbRcc r{};
        for (const char* p = members; *p; ++p)
            r.mByte[(xuc8)*p] = 1;
        mRcc.push_back(r);
        return last(mRcc);
    }

    // ---- decode nodes; node() reserves an id for forward references
    xui16 node()
    {
        mByte.push_back({0, 0});
        return last(mByte);
    }
    // Passing 0 as the node means "make a new one", while an id from node() is filled in place.
    // This lets a node be named as a target before its content is known.
    xui16 at(xui16 n) { return n ? n : node(); }

    // Consumes s byte by byte (cut: not added to the matched text).
    xui16 lit(xui16 n, const char* s, bool cut, xui16 next)
    {
        // Every byte gets a node of its own and the last one leads to next. For "ed" the first
        // node takes 'e' to a new node, which takes 'd' to next. The id of the first node is
        // returned. s must not be empty, or the returned node is never filled.
        n = at(n);
        xui16 first = n;
        for (const char* p = s; *p; ++p) {
            xui16 to = p[1] ? node() : next;
            branch(n, {{*p, to}}, cut);
            n = to;
        }
        return first;
    }
    xui16 branch(xui16 n, std::initializer_list<std::pair<char, xui16>> to, bool cut)
    {
        // One row holds the target for each possible byte. Bytes not listed keep 0, which is no
        // node's id.
        ApGlbLcc l{};
        for (auto& t : to)
            l.mCdr[(xuc8)t.first] = t.second;
        mLcc.push_back(l);
        mCar.push_back({(xui16)cut, 0, last(mLcc), 0});
        return set(n, apNode_CAR, last(mCar));
    }
    // Looks at the next unconsumed byte without consuming it.
    xui16 look(xui16 n, char c, xui16 next)
    {
        ApGlbLcc l{};
        l.mCdr[(xuc8)c] = next;
        mLcc.push_back(l);
        mAlt.push_back({last(mLcc), 0});
        return set(n, apNode_ALT, last(mAlt));
    }
    xui16 group(xui16 n, xui16 in, xuc8 bits = 0, xui16 alt = 0)
    {
        mPtr.push_back({0, in, bits, alt});
        return set(n, apNode_PTR, last(mPtr));
    }
    xui16 close(xui16 n, xui16 openNode)
    {
        mPte.push_back({0, openNode});
        return set(n, apNode_PTE, last(mPte));
    }
    // min is 1 for a part the grammar demands and 0 for an optional one. rcc holds the bytes the
    // part can start with, in is its body, repeatNode the node from repeat() where the body ends,
    // and out the way on when the part is absent.
    xui16 enter(xui16 n, xui16 ele, xui16 rcc, xui16 min, xui16 in, xui16 repeatNode, xui16 out, xuc8 bits = 0)
    {
        mElr.push_back({0, min, 1, repeatNode, in, out, bits, ele, 0, rcc});
        return set(n, apNode_ELR, last(mElr));
    }
    // Counterpart of enter(): the body arrives here, and in leads to another round while out
    // leaves. Elements used once pass 0 for in. With storeEle set an extra mSng row without a
    // successor is added and tied to this row; otherwise that link stays 0.
    xui16 repeat(xui16 n, xui16 ele, xuc8 bits, xui16 in, xui16 out, xui16 max = 0xFFFF, xui16 storeEle = 0)
    {
        xui16 sng = 0;
        if (storeEle) {
            mSng.push_back({0, 0, storeEle, 0});
            sng = last(mSng);
        }
        mEle.push_back({0, 0, max, 0, in, out, bits, ele, sng});
        return set(n, apNode_ELE, last(mEle));
    }
    xui16 single(xui16 n, xui16 ele, xui16 out)
    {
        mSng.push_back({0, 0, ele, out});
        return set(n, apNode_SNG, last(mSng));
    }
    xui16 run(xui16 n, xui16 rcc, xui16 min, xui16 max, xui16 out)
    {
        mRca.push_back({0, 0, min, max, out, rcc});
        return set(n, apNode_RCA, last(mRca));
    }
    xui16 listNode(xui16 n, xui16 rcc, xui16 out)
    {
        mLst.push_back({out, apLst_FIRSTCLASS, rcc});
        return set(n, apNode_LST, last(mLst));
    }
    xui16 skip(xui16 n, xui16 out)
    {
        mSkp.push_back({0, 0, out});
        return set(n, apNode_SKP, last(mSkp));
    }
    xui16 member(xui16 n, xui16 ele, xui16 choice, xui16 pos, xui32 val, xui16 next)
    {
        mBte.push_back({0, ele, next, choice, pos, val});
        return set(n, apNode_BTE, last(mBte));
    }
    xui16 raw(xui16 n, xuc8 kind)
    {
        return set(n, kind, 0);
    }
    // The end condition of the set entered through node setIn.
    void setEnd(xui16 setIn, xui32 manVal, xui16 rcc)
    {
        // The end condition sits in mBtr under the same row number as the group in mPtr, so
        // group() must have filled setIn first. In grammar() ga is the second group and has row 2:
        // mBtr grows from 1 row to 3, and row 1 stays empty.
        xui16 row = mByte[setIn].mChoiceId;
        if (mBtr.size() <= row)
            mBtr.resize(row + 1, ApGlbBtr{});
        mBtr[row] = {0, 0, 0, manVal, 0, rcc};
    }
    void pdu(xui16 startNode, xui16 rule, bool wholeInput) { mPdu.push_back({startNode, rule, (xui16)wholeInput}); }

    // ---- abstract syntax
    xui16 str(const char* s)
    {
        if (s == nullptr)
            return 0;
        // Strings are stored as a length byte followed by the characters, without a NUL, and the
        // id is the offset of the length byte. The first string, ":", gets id 1 and the next one
        // id 3. The length must fit one byte, so 255 characters is the limit.
        xui16 id = (xui16)mCut.size();
        mCut.push_back((xuc8)strlen(s));
        mCut.insert(mCut.end(), s, s + strlen(s));
        return id;
    }
    xui16 list(std::initializer_list<xui16> ids)
    {
        // Stored as a count followed by the ids, and named by the offset of the count. The ids may
        // be rows of different tables; the user of the list has to know which.
        xui16 id = (xui16)mAll.size();
        mAll.push_back((xui16)ids.size());
        mAll.insert(mAll.end(), ids);
        return id;
    }
    xui16 rule(const char* name, xui16 size, xui16 varType, xui16 maskLen, xui16 eleList, const char* pre = nullptr,
               const char* post = nullptr)
    {
        mRule.push_back({name, size, varType, maskLen, eleList, str(pre), str(post)});
        return last(mRule);
    }
    // Presence: bit val ORed into byte pos of the record (0 for none).
    xui16 ele(const char* typeName, const char* var, xui16 varType, size_t off, xui16 ref = 0, xui16 typeNum = 0,
              xui16 presPos = 0, xui16 presVal = 0, const char* pre = nullptr, xui16 width = 0)
    {
        ApGlbAstEle e{};
        e.mEleName = typeName;
        e.mVarName = var;
        e.mRefId = ref;
        e.mPreId = str(pre);
        e.mVarType = varType;
        e.mTypeNum = typeNum;
        // The same width serves as lower and upper limit. Only eNum sets it, to 4, matching the
        // four digits its decode node reads.
        e.mMin = e.mMax = width;
        e.mOffset = (xui16)off;
        e.mEleChoice = presVal ? 1 : 0;
        e.mPos = presPos;
        e.mVal = presVal;
        mAst.push_back(e);
        return last(mAst);
    }
    xui16 enumerator(const char* text, xui16 index)
    {
        xui16 id = ele(text, text, apVar_KEYWORD, 0);
        // For an enumerator mVal is the number the text stands for, not a presence bit. It is set
        // after ele() because passing it as presVal would also switch on mEleChoice.
        mAst[id].mVal = index;
        return id;
    }
    // A generated element of one element, optional when optVal is set.
    xui16 gen(xui16 eleId, xuc8 optVal = 0, xui16 optPos = 0, const char* pre = nullptr)
    {
        mSEle.push_back({0, eleId, (xuc8)(optVal != 0), optVal, optPos});
        // The 1 goes with a direct mSEle row. choice() below writes 2 instead and an offset into
        // mAll, where the list of mMEle rows starts, so the last column must be read according to
        // the one before it.
        mGen.push_back({0, 0, 0, str(pre), 0, 1, last(mSEle)});
        return last(mGen);
    }
    xui16 choice(std::initializer_list<xui16> eleIds)
    {
        std::vector<xui16> ids;
        xui16 k = 0;
        for (xui16 e : eleIds) {
            // Alternatives are numbered from 0 in the order given. For the colours this gives red
            // 0, green 1 and blue 2, the same as their enumerator values, so both lists must keep
            // one order.
            mMEle.push_back({0, e, 0, k++});
            ids.push_back(last(mMEle));
        }
        xui16 l = (xui16)mAll.size();
        mAll.push_back((xui16)ids.size());
        mAll.insert(mAll.end(), ids.begin(), ids.end());
        mGen.push_back({0, 0, 0, 0, 0, 2, l});
        return last(mGen);
    }

    // The entry holds bare pointers into the vectors. Take it after the last row has been added,
    // since a later push_back may move a table, and keep the Builder alive as long as the entry is
    // used.
    ApGlbEntry entry()
    {
        ApGlbEntry e{};
        e.mGlbKind = apKind_MAP;
        e.mPDUArray = mPdu.data();
        e.mAstRuleArray = mRule.data();
        e.mAstEleArray = mAst.data();
        e.mRccArray = mRcc.data();
        e.mLccArray = mLcc.data();
        e.mByteArray = mByte.data();
        e.mAltArray = mAlt.data();
        e.mPtrArray = mPtr.data();
        e.mPteArray = mPte.data();
        e.mBtrArray = mBtr.data();
        e.mBteArray = mBte.data();
        e.mElrArray = mElr.data();
        e.mEleArray = mEle.data();
        e.mSngArray = mSng.data();
        e.mCarArray = mCar.data();
        e.mRcaArray = mRca.data();
        e.mLstArray = mLst.data();
        e.mSkpArray = mSkp.data();
        e.mGenAllEleArray = mAll.data();
        e.mGenAllCutStrArray = mCut.data();
        e.mGenEleArray = mGen.data();
        e.mGenSEleArray = mSEle.data();
        e.mGenMEleArray = mMEle.data();
        return e;
    }

    std::vector<ApGlbAstEle> mAst{1};

private:
    template <class T>
    static xui16 last(const std::vector<T>& v) { return (xui16)(v.size() - 1); }
    // All node makers end here. Filling the same node twice silently replaces the first content
    // and leaves its old row unused.
    xui16 set(xui16 n, xuc8 kind, xui16 row)
    {
        n = at(n);
        mByte[n] = {kind, row};
        return n;
    }

    std::vector<ApGlbPDU>      mPdu;
    std::vector<ApGlbAstRule>  mRule{1};
    std::vector<ApGlbRcc>      mRcc{1};
    std::vector<ApGlbLcc>      mLcc{1};
    std::vector<ApGlbByte>     mByte{1};
    std::vector<ApGlbAlt>      mAlt{1};
    std::vector<ApGlbCar>      mCar{1};
    std::vector<ApGlbPtr>      mPtr{1};
    std::vector<ApGlbPte>      mPte{1};
    std::vector<ApGlbBtr>      mBtr{1};
    std::vector<ApGlbBte>      mBte{1};
    std::vector<ApGlbElr>      mElr{1};
    std::vector<ApGlbEle>      mEle{1};
    std::vector<ApGlbSng>      mSng{1};
    std::vector<ApGlbRca>      mRca{1};
    std::vector<ApGlbLst>      mLst{1};
    std::vector<ApGlbSkp>      mSkp{1};
    // These two hold plain integers, for which {1} would mean one element with the value 1 and not
    // one empty row as in the struct tables. The constructor therefore adds their leading 0.
    std::vector<xui16>         mAll;
    std::vector<xuc8>          mCut;
    std::vector<ApGlbGenEle>   mGen{1};
    std::vector<ApGlbGenSEle>  mSEle{1};
    std::vector<ApGlbGenMEle>  mMEle{1};
};

// entry points into the tables of b, so the two belong together; the entry in a copy would still
// refer to the tables of the original.
struct Grammar {
    Builder    b;
    ApGlbEntry entry;
    xui16      eleColor;   // for tests that break the enumeration
};

// Item fields (key, then optional ".NUM"), leaving at out.
inline xui16 itemFields(Builder& b, xui16 eKey, xui16 eVal, xui16 alpha, xui16 digit, xui16 out)
{
    // For "ab.7" the way is kE, kRun over the letters, kEl stores the key, vE sees the dot, vDot
    // drops it, vRun takes the 7 and vEl stores it before going to out. Without a dot vE goes
    // straight to out. Each call builds its own nodes, because the two lists that use it continue
    // at different places.
    xui16 kE = b.node(), kRun = b.node(), kEl = b.node(), vE = b.node(), vDot = b.node(), vRun = b.node(),
          vEl = b.node();
    b.enter(kE, eKey, alpha, 1, kRun, kEl, vE);
    b.run(kRun, alpha, 1, 0xFFFF, kEl);
    b.repeat(kEl, eKey, apEle_STORE | apEle_ONCE, 0, vE, 0xFFFF, eKey);
    b.enter(vE, eVal, b.cls("."), 0, vDot, vEl, out);
    b.lit(vDot, ".", true, vRun);
    b.run(vRun, digit, 1, 0xFFFF, vEl);
    b.repeat(vEl, eVal, apEle_STORE | apEle_ONCE, 0, out, 0xFFFF, eVal);
    return kE;
}

inline const Grammar& grammar()
{
    // Built once, on first use, and never freed, so the pointers in the entry hold until the
    // program ends.
    static Grammar* g = [] {
        auto* gr = new Grammar;
        Builder& b = gr->b;
        const xui16 digit = b.cls("0123456789");
        const xui16 alpha = b.cls("abcdefghijklmnopqrstuvwxyz");
        const xui16 alnum = b.cls("abcdefghijklmnopqrstuvwxyz0123456789");

        // Abstract syntax. Rules are numbered in creation order from 1.
        const xui16 rRec = 1, rSet = 2, rItems = 3, rItem = 4, rColor = 5, rSkip = 6, rDeep = 7, rOdd = 8;
        const xui16 eNum = b.ele("UINT", "mNum", apVar_UINT, offsetof(MRec, mNum), 0, 0, 0, 0, nullptr, 4);
        const xui16 eName = b.ele("STRING", "mName", apVar_STRING, offsetof(MRec, mName), 0, 0, 0, REC_NAME);
        const xui16 eColor = b.ele("MColor", "mColor", apVar_ENUM, offsetof(MRec, mColor), rColor, 0, 0, 0, ":");
        const xui16 eRed = b.enumerator("red", 0), eGreen = b.enumerator("green", 1), eBlue = b.enumerator("blue", 2);
        const xui16 eOct = b.ele("OCTET", "mOct", apVar_OCTETSTR, offsetof(MRec, mOct), 0, 0, 0, REC_OCT);
        const xui16 eSet = b.ele("MSet", "mSet", apVar_RECORD, offsetof(MRec, mSet), rSet, 0, 0, REC_SET);
        // Has no field in MRec. It exists only so that the parentheses and the set inside them can
        // be optional as a whole; its repeat() stores nothing.
        const xui16 eParen = b.ele("paren", "paren", apVar_KEYWORD, 0);
        const xui16 eA = b.ele("UINT", "mA", apVar_UINT, offsetof(MSet, mA));
        const xui16 eB = b.ele("USHORT", "mB", apVar_USHORT, offsetof(MSet, mB), 0, 0, 0, SET_B);
        const xui16 eC = b.ele("UINT", "mC", apVar_UINT, offsetof(MSet, mC));
        const xui16 eItems = b.ele("MItemList", "mItems", apVar_LIST, offsetof(MRec, mItems), rItems, 0, 0, REC_ITEMS);
        const xui16 eItem = b.ele("MItem", "item", apVar_RECORD, 0, rItem);
        const xui16 eKey = b.ele("CHARNUM", "mKey", apVar_CHARNUM, offsetof(MItem, mKey), 0, sizeof(MItem::mKey));
        const xui16 eVal =
            b.ele("USHORT", "mVal", apVar_USHORT, offsetof(MItem, mVal), 0, 0, offsetof(MItem, mMask), ITEM_VAL);
        const xui16 eWrap = b.ele("wrap", "wrap", apVar_KEYWORD, 0);
        const xui16 eCount = b.ele("SKIPNUM", "mCount", apVar_SKIPNUM, offsetof(MSkip, mCount));
        const xui16 eData = b.ele("ESCSTRING", "mData", apVar_ESCSTRING, offsetof(MSkip, mData));
        gr->eleColor = eColor;

        b.rule("MRec", sizeof(MRec), apRule_RECORD, 1,
               b.list({b.gen(eNum), b.gen(eName, REC_NAME, 0, "/"), b.gen(eColor), b.gen(eOct, REC_OCT, 0, "#"),
                       b.gen(eSet, REC_SET, 0), b.gen(eItems, REC_ITEMS, 0, "=")}));
        b.rule("MSet", sizeof(MSet), apRule_RECORD, 1,
               b.list({b.gen(eA, 0, 0, "a"), b.gen(eB, SET_B, 0, "b"), b.gen(eC, 0, 0, "c")}), "(", ")");
        // The first generated element is for the first item and the second, with the comma, for
        // those after it. The size is that of one node, not of a list head.
        b.rule("MItemList", sizeof(MItem), apRule_LIST, 1, b.list({b.gen(eItem), b.gen(eItem, 0, 0, ",")}));
        b.rule("MItem", sizeof(MItem), apRule_RECORD, 1,
               b.list({b.gen(eKey), b.gen(eVal, ITEM_VAL, offsetof(MItem, mMask), ".")}));
        b.rule("MColor", sizeof(xui32), apRule_RECORD, 0, b.list({b.choice({eRed, eGreen, eBlue})}));
        b.rule("MSkip", sizeof(MSkip), apRule_RECORD, 1, b.list({b.gen(eCount), b.gen(eData, 0, 0, ":")}));
        b.rule("Deep", 8, apRule_RECORD, 0, b.list({}));
        b.rule("Odd", 8, 7, 0, b.list({}));
        b.rule("One", 4, apRule_RECORD, 0, b.list({b.gen(eA)}));   // 9: no choice, for enumeration checks

        // MRec decode program.
        const xui16 r0 = b.node(), eNumN = b.node(), eNameN = b.node(), colon = b.node(), eOctN = b.node(),
                    eParN = b.node(), eItemsN = b.node(), end = b.node();
        b.group(r0, eNumN);
        {
            xui16 run = b.node(), el = b.node();
            b.enter(eNumN, eNum, digit, 1, run, el, eNameN);
            // Exactly four digits: the run has 4 as minimum and maximum, whereas the check in
            // enter() only looks for a digit to start with.
            b.run(run, digit, 4, 4, el);
            b.repeat(el, eNum, apEle_STORE | apEle_ONCE, 0, eNameN, 0xFFFF, eNum);
        }
        {
            xui16 slash = b.node(), run = b.node(), el = b.node();
            b.enter(eNameN, eName, b.cls("/"), 0, slash, el, colon);
            b.lit(slash, "/", true, run);
            b.run(run, alpha, 1, 0xFFFF, el);
            b.repeat(el, eName, apEle_STORE | apEle_ONCE, 0, colon, 0xFFFF, eName);
        }
        {
            xui16 pick = b.node(), field = b.node();
            b.lit(colon, ":", true, pick);
            // The first letter picks the branch and the rest is matched as a literal: 'g', then
            // "reen". Each word ends in its own node that records the enumerator, and all three
            // meet in field, which stands for mColor itself.
            xui16 red = b.single(0, eRed, field), green = b.single(0, eGreen, field), blue = b.single(0, eBlue, field);
            b.branch(pick, {{'r', b.lit(0, "ed", true, red)}, {'g', b.lit(0, "reen", true, green)},
                            {'b', b.lit(0, "lue", true, blue)}},
                     true);
            b.single(field, eColor, eOctN);
        }
        {
            xui16 hash = b.node(), run = b.node(), el = b.node();
            b.enter(eOctN, eOct, b.cls("#"), 0, hash, el, eParN);
            b.lit(hash, "#", true, run);
            b.run(run, alnum, 1, 0xFFFF, el);
            b.repeat(el, eOct, apEle_STORE | apEle_ONCE, 0, eParN, 0xFFFF, eOct);
        }
        {
            // "(" set ")": the set element fills MSet; its members are three
            // alternative groups, each recording itself before closing.
            xui16 lpar = b.node(), setN = b.node(), rpar = b.node(), parEl = b.node(), setRep = b.node();
            xui16 ga = b.node(), gb = b.node(), gc = b.node(), closeN = b.node();
            b.enter(eParN, eParen, b.cls("("), 0, lpar, parEl, eItemsN);
            b.lit(lpar, "(", true, setN);
            b.enter(setN, eSet, b.cls("abc"), 1, ga, setRep, rpar, apElr_RECORD | apElr_SET);
            // Builds one member: the key letter, its digits, storing the value, then recording the
            // member as seen. The order matters, because closeN ends the group and a member
            // recorded after it would come too late for the set's own bookkeeping.
            auto memberBody = [&](const char* key, xui16 e, xui16 kind, xui16 pos, xui32 val) {
                xui16 run = b.node(), store = b.node(), seen = b.node();
                b.run(run, digit, 1, 0xFFFF, store);
                b.single(store, e, seen);
                b.member(seen, e, kind, pos, val, closeN);
                return b.lit(0, key, true, run);
            };
            // ga, gb and gc are tried in this order for each member, which is what allows any
            // order in the input. gc is the last and has no alternative. All three bodies end in
            // the one closeN, which is tied to ga.
            b.group(ga, memberBody("a", eA, apBte_MANDATORY, 0, 1), apPtr_SETMEMBER | apPtr_HASALT, gb);
            b.group(gb, memberBody("b", eB, apBte_OPTIONAL, 0, 1), apPtr_SETMEMBER | apPtr_HASALT, gc);
            b.group(gc, memberBody("c", eC, apBte_MANDATORY, 0, 2), apPtr_SETMEMBER);
            b.close(closeN, ga);
            b.repeat(setRep, eSet, apEle_SETEND | apEle_PRESENCE, ga, rpar);
            // 3 is the sum of the mandatory values, 1 for a and 2 for c: "(c2a1)" reaches it,
            // "(a1b2)" only gets to 1. b also has the value 1 but is marked optional, so it does
            // not stand in for a. A new mandatory member needs the next free bit, 4, and this
            // number raised to 7.
            b.setEnd(ga, 3, b.cls(")"));
            b.lit(rpar, ")", true, parEl);
            b.repeat(parEl, eParen, apEle_ONCE, 0, eItemsN);
        }
        {
            xui16 eq = b.node(), ln = b.node(), rep = b.node(), comma = b.node();
            b.enter(eItemsN, eItems, b.cls("="), 0, eq, rep, end);
            b.lit(eq, "=", true, ln);
            // The loop of the list: ln starts a node, the fields fill it, and rep either goes over
            // the comma back to ln or leaves to end. With "=a,b.2" ln is passed twice.
            b.listNode(ln, alpha, itemFields(b, eKey, eVal, alpha, digit, rep));
            b.repeat(rep, eItems, apEle_PRESENCE, comma, end);
            b.lit(comma, ",", true, ln);
        }
        b.close(end, r0);
        b.pdu(r0, rRec, true);

        // MItemList as a rule of its own: the nodes hang from the result.
        {
            xui16 g0 = b.node(), wrap = b.node(), ln = b.node(), rep = b.node(), comma = b.node(), fin = b.node();
            b.group(g0, wrap);
            // The same loop as in MRec, but around an element without a field. rep therefore sets
            // no presence flag.
            b.enter(wrap, eWrap, alpha, 1, ln, rep, fin);
            b.listNode(ln, alpha, itemFields(b, eKey, eVal, alpha, digit, rep));
            b.repeat(rep, eWrap, 0, comma, fin);
            b.lit(comma, ",", true, ln);
            b.close(fin, g0);
            b.pdu(g0, rItems, true);
        }
        // MSkip.
        {
            xui16 g0 = b.node(), cnt = b.node(), run = b.node(), el = b.node(), col = b.node(), sk = b.node(),
                  data = b.node(), fin = b.node();
            b.group(g0, cnt);
            // The count has to be stored before skip() is reached, since that node carries no
            // length of its own. With "3:a:b" the count is 3 and the bytes "a:b" are taken as they
            // are, colon included; the node after it stores them as mData.
            b.enter(cnt, eCount, digit, 1, run, el, col);
            b.run(run, digit, 1, 0xFFFF, el);
            b.repeat(el, eCount, apEle_STORE | apEle_ONCE, 0, col, 0xFFFF, eCount);
            b.lit(col, ":", true, sk);
            b.skip(sk, data);
            b.single(data, eData, fin);
            b.close(fin, g0);
            b.pdu(g0, rSkip, true);
        }
        // Deep: every "(" opens the rule's group again.
        {
            xui16 g0 = b.node();
            // g0 is named as the target before it is filled, which works because its id is already
            // reserved. There is no close(), so no finite input completes the rule and the nesting
            // grows with every "(".
            b.group(g0, b.lit(0, "(", true, g0));
            b.pdu(g0, rDeep, true);
        }
        // Bad: kind 11 is no node.
        b.pdu(b.raw(0, 11), rDeep, true);
        // Odd: a rule neither record nor list.
        b.pdu(b.node(), rOdd, true);

        // Must stay behind the last table change, as the entry keeps the addresses the vectors
        // have now.
        gr->entry = b.entry();
        return gr;
    }();
    return *g;
}

}  // namespace mg
