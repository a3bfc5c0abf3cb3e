// Encoder and trace printer of table-driven grammars: both walk the abstract
// syntax (rules, generated elements, literals) over a decoded record.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ApInt.h"

namespace {

// Shared by encode and trace: presence, choices and enumerations. The walk
// goes on after a failure; the first error number is kept.
struct MapWalk {
    // The walkers hold this pointer and nothing else: grammar tables, output position and error
    // state all live in ApGlb, so nested calls share one position and one error number.
    ApGlb* g;

    void err(xui16 n)
    {
        if (g->mErrNo == apErr_OK)
            g->mErrNo = n;
    }

    // A list is a count followed by that many indices. With 2, 7, 9 stored at idx, l[0] is 2 and
    // the entries are l[1] = 7 and l[2] = 9, which is why loops read l[1 + i].
    const xui16* list(xui16 idx) const { return &g->mGenAllEleArray[idx]; }

    // The element a generated element stands for in this record, or -1 when
    // it is absent.
    xi32 pick(const ApGlbGenEle& ge, const xuc8* recp, xui16 maskLen) const
    {
        // mChoice decides what mChoiceId means: with 1 it indexes mGenSEleArray directly,
        // otherwise it is the start of a list of alternatives in mGenAllEleArray.
        if (ge.mChoice == 1) {
            const ApGlbGenSEle& se = g->mGenSEleArray[ge.mChoiceId];
            // Presence is one bit in the record, tested at mOptionalPos with the mask
            // mOptionalVal. A rule whose mask length is 0 has no such bits, so its optional
            // elements count as present.
            if (maskLen != 0 && se.mIsOptional && !(recp[se.mOptionalPos] & se.mOptionalVal))
                return -1;
            return se.mAstEleId;
        }
        // The record stores a 16-bit selector at mChoicePos, and the first alternative whose
        // mChoiceVal equals it wins. memcpy is used because the offset need not be aligned for a
        // 16-bit read.
        const xui16* alts = list(ge.mChoiceId);
        for (xui16 i = 0; i < alts[0]; ++i) {
            const ApGlbGenMEle& me = g->mGenMEleArray[alts[1 + i]];
            xui16 c;
            memcpy(&c, recp + me.mChoicePos, sizeof(c));
            if (c == me.mChoiceVal)
                return me.mAstEleId;
        }
        // A selector that matches no alternative sets no error. Callers treat it like an absent
        // optional element and skip it.
        return -1;
    }

    // The enumerator text of an enumeration field, after checking that its
    // value rule is one choice whose alternative at the index carries it.
    const xc8* enumName(const ApGlbAstEle& ele, xui16 eleId, const xuc8* field)
    {
        const ApGlbAstRule& vr = g->mAstRuleArray[ele.mRefId];
        const xui16* l = list(vr.mEleId);
        // The value rule must hold exactly one generated element, because only l[1] is looked at
        // below.
        if (l[0] != 1) {
            ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:eleLen(%d)", l[0]);
            err(apErr_ELELEN);
            return nullptr;
        }
        const ApGlbGenEle& ge = g->mGenEleArray[l[1]];
        // A single element would make mChoiceId an index into mGenSEleArray, so reading it as a
        // list of alternatives below would use the wrong table.
        if (ge.mChoice == 1) {
            ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:mGenEleArray[%d].mChoice(%d)", l[1], ge.mChoice);
            err(apErr_ENUMCHOICE);
            return nullptr;
        }
        // Enumeration values are stored in 32 bits, unlike the 16-bit selector that pick reads.
        xui32 idx;
        memcpy(&idx, field, sizeof(idx));
        const xui16* alts = list(ge.mChoiceId);
        // The value is a zero-based position among the alternatives. With alts = 3, 10, 11, 12 the
        // value 2 takes alts[3] = 12, while 3 is out of range and ends in apErr_ENUMVALUE.
        if (idx < alts[0]) {
            xui16 altEleId = g->mGenMEleArray[alts[1 + idx]].mAstEleId;
            const ApGlbAstEle& alt = g->mAstEleArray[altEleId];
            // Position and declared value have to agree, so an enumeration only works here if its
            // alternatives are numbered 0, 1, 2 and so on in list order.
            if (alt.mVal == idx)
                return alt.mEleName;
            ULOG(LOG_CRIT, MOD_APP, "ApMap",
                 "ERROR:Enum(%s)offset(%d)GenRule(%d)mAstEleArray[%d].mEleName(%s) mVal(%d) enumId(%d)",
                 ele.mVarName, ele.mOffset, ele.mRefId, altEleId, alt.mEleName, alt.mVal, (int)idx);
        } else {
            // No alternative exists at this index, so the log shows the field's own element and -1
            // in place of a declared value.
            ULOG(LOG_CRIT, MOD_APP, "ApMap",
                 "ERROR:Enum(%s)offset(%d)GenRule(%d)mAstEleArray[%d].mEleName(%s) mVal(%d) enumId(%d)",
                 ele.mVarName, ele.mOffset, ele.mRefId, eleId, ele.mEleName, -1, (int)idx);
        }
        err(apErr_ENUMVALUE);
        return nullptr;
    }

    // Must pass before nodes picks elements: it uses entry 1 for the first node and entry l[0] for
    // the others, so one entry serves all nodes and two split first from rest. An empty list would
    // make it read the count as an index.
    bool listShape(xui16 ruleId, xui32 off)
    {
        const ApGlbAstRule& rule = g->mAstRuleArray[ruleId];
        xui16 n = list(rule.mEleId)[0];
        if (n == 1 || n == 2)
            return true;
        ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:Structl(%s)offset(%d)GenRule(%d)eleLenId(%d) must be 1 or 2, but %d",
             rule.mRuleName, (int)off, ruleId, rule.mEleId, n);
        err(apErr_ELELEN);
        return false;
    }

    // Array fields are read with their capacity as bound.
    bool charNum(const ApGlbAstEle& ele, xui16 eleId, const xuc8* field, xui32* len)
    {
        *len = strnlen(reinterpret_cast<const xc8*>(field), ele.mTypeNum);
        // A length equal to the capacity means strnlen found no NUL inside the array. With
        // mTypeNum 8, seven characters pass and eight are reported as apErr_CHARNUMOVER.
        if (*len < ele.mTypeNum)
            return true;
        ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:len(%d) mAstEleArray[%d].mTypeNum(%d)", (int)*len, eleId,
             ele.mTypeNum);
        err(apErr_CHARNUMOVER);
        return false;
    }

    // The field is a 16-bit count followed directly by the bytes, so callers find the data at
    // field + sizeof(xui16). No terminator is involved, hence a count equal to mTypeNum is still
    // valid, unlike in charNum.
    bool octetNum(const ApGlbAstEle& ele, xui16 eleId, const xuc8* field, xui32* len)
    {
        xui16 n;
        memcpy(&n, field, sizeof(n));
        *len = n;
        if (n <= ele.mTypeNum)
            return true;
        ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:len(%d) mAstEleArray[%d].mTypeNum(%d)", (int)n, eleId, ele.mTypeNum);
        err(apErr_CHARNUMOVER);
        return false;
    }

    // Uses the same error number as a full encode buffer, also when tracing; the log line is what
    // tells the two apart.
    void unknownType(xui16 varType)
    {
        ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:VarType(%d) must be imulemented", varType);
        err(apErr_ENCSPACE);
    }

    // Gives the zero-padded width for "%0*u", or 0 for no padding. Only equal bounds mean a fixed
    // width: with mMin = mMax = 4 the value 7 becomes 0007, with 1 and 4 it stays 7. A value with
    // more digits than the width is printed in full.
    static int fixedWidth(const ApGlbAstEle& ele, int maxDigits)
    {
        return ele.mMin == ele.mMax && ele.mMin >= 1 && ele.mMin <= maxDigits ? ele.mMin : 0;
    }
};

// Writes the literals and values in grammar order to mEncStr. Every write goes through room and
// then copy, and a piece that does not fit is dropped whole, so the buffer bound holds even though
// the walk goes on after a failure.
struct MapEnc : MapWalk {
    // Strictly less, to keep one byte for the NUL that apEncByMap adds: a buffer of 10 takes at
    // most 9 bytes of text. The sum is formed in 32 bits so that it does not wrap at 65536.
    bool room(xui32 n) const { return (xui32)g->mEncStrUsedLen + n < g->mEncStrAllocLen; }

    // Precondition: room(n) was true. The new length is then below mEncStrAllocLen, which was set
    // from a 16-bit value, so the narrowing loses nothing.
    void copy(const void* p, xui32 n)
    {
        memcpy(g->mEncStr + g->mEncStrUsedLen, p, n);
        g->mEncStrUsedLen = (xui16)(g->mEncStrUsedLen + n);
    }

    // A later, shorter piece may still fit after one was dropped. The resulting gap never reaches
    // the caller as a success, since the error number makes apEncByMap report length 0 and uFalse.
    void put(const void* p, xui32 n)
    {
        if (!room(n)) {
            ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:mEncStrAllocLen(%d)mEncStrUsedLen(%d)len(%d)", g->mEncStrAllocLen,
                 g->mEncStrUsedLen, (int)n);
            err(apErr_ENCSPACE);
            return;
        }
        copy(p, n);
    }

    void putChar(xc8 c)
    {
        if (!room(1)) {
            ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:mEncStrAllocLen(%d)mEncStrUsedLen(%d)len(1)", g->mEncStrAllocLen,
                 g->mEncStrUsedLen);
            err(apErr_ENCSPACE);
            return;
        }
        copy(&c, 1);
    }

    // Same bound as put; separate so that the log names an element's length for counted fields.
    void putEle(const void* p, xui32 n)
    {
        if (!room(n)) {
            ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:mEncStrAllocLen(%d)mEncStrUsedLen(%d)eleLen(%d)",
                 g->mEncStrAllocLen, g->mEncStrUsedLen, (int)n);
            err(apErr_ENCSPACE);
            return;
        }
        copy(p, n);
    }

    // Id 0 means there is no literal. Otherwise id is the position of a count byte with the text
    // behind it: 3, 'a', 'b', 'c' writes abc. The count, not a NUL, ends the text.
    void putLit(xui16 id)
    {
        if (id == 0)
            return;
        const xuc8* c = &g->mGenAllCutStrArray[id];
        put(c + 1, c[0]);
    }

    // Writes prefix literal, value, suffix literal. The literals depend only on the element being
    // picked: a null string or octet pointer leaves the value empty but both literals are still
    // written. Scalars and pointers are fetched with memcpy because mOffset need not be aligned.
    void element(xui16 eleId, const xuc8* recp)
    {
        const ApGlbAstEle& ele = g->mAstEleArray[eleId];
        const xuc8* field = recp + ele.mOffset;
        char tmp[32];
        putLit(ele.mPreId);
        switch (ele.mVarType) {
        // A nested record is embedded, not pointed to, so the field's address becomes the new base
        // for the offsets, presence bits and selectors inside it.
        case apVar_RECORD: record(ele.mRefId, field); break;
        case apVar_LIST:
        case apVar_NESTLIST: {
            // The field holds a pointer to the first node. Null is an empty list: nodes checks the
            // rule's shape and then writes nothing.
            xuc8* first;
            memcpy(&first, field, sizeof(first));
            nodes(ele.mRefId, first, ele.mOffset);
            break;
        }
        case apVar_UINT: {
            xui32 v;
            memcpy(&v, field, sizeof(v));
            int n = snprintf(tmp, sizeof(tmp), "%0*u", fixedWidth(ele, 10), v);
            put(tmp, (xui32)n);
            break;
        }
        case apVar_USHORT: {
            xui16 v;
            memcpy(&v, field, sizeof(v));
            int n = snprintf(tmp, sizeof(tmp), "%0*u", fixedWidth(ele, 5), (unsigned)v);
            // Does the check of put itself so that the log can show the value that did not fit.
            if (!room((xui32)n)) {
                ULOG(LOG_CRIT, MOD_APP, "ApMap", "ERROR:mEncStrAllocLen(%d)mEncStrUsedLen(%d)uShort(%d)",
                     g->mEncStrAllocLen, g->mEncStrUsedLen, v);
                err(apErr_ENCSPACE);
                break;
            }
            copy(tmp, (xui32)n);
            break;
        }
        case apVar_STRING:
        case apVar_ESCSTRING: {
            const xc8* s;
            memcpy(&s, field, sizeof(s));
            if (s)
                put(s, (xui32)strlen(s));
            break;
        }
        case apVar_CHARNUM: {
            xui32 n;
            if (charNum(ele, eleId, field, &n))
                putEle(field, n);
            break;
        }
        case apVar_CHAR:
        case apVar_UCHAR: putChar((xc8)*field); break;
        case apVar_ENUM:
            if (const xc8* name = enumName(ele, eleId, field))
                put(name, (xui32)strlen(name));
            break;
        case apVar_OCTETNUM: {
            xui32 n;
            if (octetNum(ele, eleId, field, &n))
                putEle(field + sizeof(xui16), n);
            break;
        }
        case apVar_OCTETSTR: {
            ApOctetStr o;
            memcpy(&o, field, sizeof(o));
            if (o.mPtr)
                putEle(o.mPtr, o.mLen);
            break;
        }
        case apVar_FLOAT: {
            xf32 f;
            memcpy(&f, field, sizeof(f));
            // "%g" keeps six significant digits: 1234567 is written as 1.23457e+06.
            int n = snprintf(tmp, sizeof(tmp), "%g", (double)f);
            put(tmp, (xui32)n);
            break;
        }
        // The text comes from the grammar table; the record holds no value for it and field is not
        // read.
        case apVar_KEYCHAR:
        case apVar_KEYWORD:
            if (ele.mEleName)
                put(ele.mEleName, (xui32)strlen(ele.mEleName));
            break;
        case apVar_SKIPNUM: {
            xui32 v;
            memcpy(&v, field, sizeof(v));
            // The 32 bits are printed as signed, so a stored 4294967295 comes out as -1.
            int n = snprintf(tmp, sizeof(tmp), "%d", (int)v);
            put(tmp, (xui32)n);
            break;
        }
        default: unknownType(ele.mVarType); break;
        }
        putLit(ele.mPostId);
    }

    // Mutually recursive with element and nodes, so nesting in the data is bounded only by the
    // call stack. The rule's own literals frame the whole record, those of a generated element
    // only that element.
    void record(xui16 ruleId, const xuc8* recp)
    {
        const ApGlbAstRule& rule = g->mAstRuleArray[ruleId];
        const xui16* l = list(rule.mEleId);
        putLit(rule.mPreStrId);
        for (xui16 i = 0; i < l[0]; ++i) {
            const ApGlbGenEle& ge = g->mGenEleArray[l[1 + i]];
            xi32 eleId = pick(ge, recp, rule.mBitMaskTypeLen);
            // Skipping here drops the element's surrounding literals too, so an absent optional
            // field leaves no stray separator.
            if (eleId < 0)
                continue;
            putLit(ge.mPreStrId);
            element((xui16)eleId, recp);
            putLit(ge.mPostStrId);
        }
        putLit(rule.mPostStrId);
    }

    // The first node takes the rule's first element, every later one its last.
    void nodes(xui16 ruleId, const xuc8* node, xui32 off)
    {
        if (!listShape(ruleId, off))
            return;
        const ApGlbAstRule& rule = g->mAstRuleArray[ruleId];
        const xui16* l = list(rule.mEleId);
        for (xui32 k = 0; node != nullptr; ++k) {
            // With l = 2, 7, 9 the first node uses entry 7 and all later ones 9, so a separator
            // can be attached to the second entry alone and appears between items but not before
            // the first.
            const ApGlbGenEle& ge = g->mGenEleArray[l[k == 0 ? 1 : l[0]]];
            xi32 eleId = pick(ge, node, rule.mBitMaskTypeLen);
            // An unmatched node is left out, but its link is still followed, so the rest of the
            // list is written. The loop ends only at a null link.
            if (eleId >= 0) {
                putLit(ge.mPreStrId);
                element((xui16)eleId, node);
                putLit(ge.mPostStrId);
            }
            memcpy(&node, static_cast<const void*>(node), sizeof(node)); // the next link, stored unaligned
        }
    }
};

// Prints one line per present field, using the same pick, enumName and length checks as MapEnc, so
// both agree on what a record contains. Grammar literals are not printed; only names, values and
// braces are.
struct MapDump : MapWalk {
    // The attribute numbers count the implicit this as argument 1, so the format is 2 and its
    // values start at 3.
    void out(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        xui32 left = (xui32)g->mTrcStrAllocLen - g->mTrcIdx;
        // One remaining byte is the NUL's, so there is nothing left to print into.
        if (left <= 1)   // cut: nothing more is written
            return;
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(g->mTrcStr + g->mTrcIdx, left, fmt, ap);
        va_end(ap);
        if (n < 0)
            return;
        // vsnprintf returns the untruncated length. With 100 bytes and index 90, left is 10: a
        // text of 15 is cut and the index pinned to 99, where the NUL sits, so later calls stop at
        // the test above. Truncation sets no error number.
        g->mTrcIdx = (xui16)((xui32)n >= left ? g->mTrcStrAllocLen - 1 : g->mTrcIdx + n);
    }

    void indent(xui32 depth) { out("%*s", (int)(depth * 2), ""); }

    void octets(xui32 depth, const xc8* name, const xuc8* p, xui32 len)
    {
        indent(depth);
        // As text, output ends at len bytes or at the first NUL, whichever comes first. The
        // hexadecimal form shows every byte with two digits: 10 and 255 give '0AFF'H.
        if (g->mIsOctetPrintStr) {
            out("%s '%.*s'\n", name, (int)len, reinterpret_cast<const xc8*>(p ? p : (const xuc8*)""));
            return;
        }
        out("%s '", name);
        for (xui32 i = 0; i < len && p; ++i)
            out("%.2X", p[i]);
        out("'H\n");
    }

    void element(xui16 eleId, const xuc8* recp, xui32 depth)
    {
        const ApGlbAstEle& ele = g->mAstEleArray[eleId];
        const xuc8* field = recp + ele.mOffset;
        const xc8* name = ele.mVarName;
        switch (ele.mVarType) {
        case apVar_RECORD:
            indent(depth);
            out("%s  {\n", name);
            record(ele.mRefId, field, depth + 1);
            indent(depth);
            out("}\n");
            break;
        case apVar_LIST:
        case apVar_NESTLIST: {
            xuc8* first;
            memcpy(&first, field, sizeof(first));
            // An empty list leaves no line at all, and its rule's shape is not checked, whereas
            // the encoder checks it even then.
            if (first == nullptr)
                break;
            indent(depth);
            out("%s\n", name);
            nodes(ele.mRefId, first, depth + 1, ele.mOffset);
            indent(depth);
            out("}\n");
            break;
        }
        case apVar_UINT: {
            xui32 v;
            memcpy(&v, field, sizeof(v));
            indent(depth);
            out("%s %0*u\n", name, fixedWidth(ele, 10), v);
            break;
        }
        case apVar_USHORT: {
            xui16 v;
            memcpy(&v, field, sizeof(v));
            indent(depth);
            out("%s %0*u\n", name, fixedWidth(ele, 5), (unsigned)v);
            break;
        }
        case apVar_STRING:
        case apVar_ESCSTRING: {
            const xc8* s;
            memcpy(&s, field, sizeof(s));
            indent(depth);
            out("%s \"%s\"\n", name, s ? s : "");
            break;
        }
        case apVar_CHARNUM: {
            xui32 n;
            if (!charNum(ele, eleId, field, &n))
                break;
            indent(depth);
            out("%s \"%.*s\"\n", name, (int)n, reinterpret_cast<const xc8*>(field));
            break;
        }
        case apVar_CHAR:
        case apVar_UCHAR:
            indent(depth);
            out("%s %c\n", name, (xc8)*field);
            break;
        case apVar_ENUM:
            // On a bad value the line is omitted; enumName has already logged it and set the error
            // number.
            if (const xc8* text = enumName(ele, eleId, field)) {
                indent(depth);
                out("%s %s\n", name, text);
            }
            break;
        case apVar_OCTETNUM: {
            xui32 n;
            if (octetNum(ele, eleId, field, &n))
                octets(depth, name, field + sizeof(xui16), n);
            break;
        }
        case apVar_OCTETSTR: {
            ApOctetStr o;
            memcpy(&o, field, sizeof(o));
            octets(depth, name, o.mPtr, o.mPtr ? o.mLen : 0);
            break;
        }
        case apVar_FLOAT: {
            xf32 f;
            memcpy(&f, field, sizeof(f));
            indent(depth);
            out("%s %g\n", name, (double)f);
            break;
        }
        case apVar_KEYCHAR:
            indent(depth);
            out("%s %c\n", name, ele.mEleName ? ele.mEleName[0] : ' ');
            break;
        case apVar_KEYWORD:
            indent(depth);
            out("%s\n", name);
            break;
        case apVar_SKIPNUM: {
            xui32 v;
            memcpy(&v, field, sizeof(v));
            indent(depth);
            out("%s %d\n", name, (int)v);
            break;
        }
        default: unknownType(ele.mVarType); break;
        }
    }

    void record(xui16 ruleId, const xuc8* recp, xui32 depth)
    {
        const ApGlbAstRule& rule = g->mAstRuleArray[ruleId];
        const xui16* l = list(rule.mEleId);
        for (xui16 i = 0; i < l[0]; ++i) {
            xi32 eleId = pick(g->mGenEleArray[l[1 + i]], recp, rule.mBitMaskTypeLen);
            if (eleId >= 0)
                element((xui16)eleId, recp, depth);
        }
    }

    // Chooses elements as MapEnc::nodes does, entry 1 for the first node and the last entry
    // afterwards. All nodes print at the same depth.
    void nodes(xui16 ruleId, const xuc8* node, xui32 depth, xui32 off)
    {
        if (!listShape(ruleId, off))
            return;
        const ApGlbAstRule& rule = g->mAstRuleArray[ruleId];
        const xui16* l = list(rule.mEleId);
        for (xui32 k = 0; node != nullptr; ++k) {
            xi32 eleId = pick(g->mGenEleArray[l[k == 0 ? 1 : l[0]]], node, rule.mBitMaskTypeLen);
            if (eleId >= 0)
                element((xui16)eleId, node, depth);
            memcpy(&node, static_cast<const void*>(node), sizeof(node)); // the next link, stored unaligned
        }
    }
};

// Assigns the error number directly instead of keeping an earlier one. It runs in place of a walk,
// right after the entry function reset the number, so there is none to preserve.
void ruleKindErr(ApGlb* glb, xui16 ruleId, xui16 varType, const char* what)
{
    char msg[96];
    snprintf(msg, sizeof(msg), "ruleId(%d) VarType(%d) not support %s", ruleId, varType, what);
    apGlbErrAppend(glb, msg);
    glb->mErrNo = apErr_RULEKIND;
}

}  // namespace

// encStrAllocLen counts the final NUL, and *encStr must have at least one byte because it is
// cleared before any check. On success *encStrUsedLen excludes the NUL. On failure it is 0, and
// the buffer may hold part of the text.
Boolean apEncByMap(ApGlb* glb, xui16 pduNum, void* inMsg, xc8** encStr, xui16* encStrUsedLen,
                   xui16 encStrAllocLen)
{
    glb->mEncStr = *encStr;
    glb->mEncStr[0] = '\0';
    glb->mEncStrUsedLen = 0;
    glb->mEncStrAllocLen = encStrAllocLen;
    glb->mErrPtr = glb->mErrMsg;
    glb->mErrMsg[0] = '\0';
    glb->mErrNo = apErr_OK;

    const xui16 ruleId = glb->mPDUArray[pduNum].mRuleId;
    const ApGlbAstRule& rule = glb->mAstRuleArray[ruleId];
    // The inner braces initialise the MapWalk base, the outer ones the derived aggregate.
    MapEnc e{{glb}};
    if (rule.mVarType == apRule_RECORD)
        e.record(ruleId, static_cast<const xuc8*>(inMsg));
    else if (rule.mVarType == apRule_LIST)
        e.nodes(ruleId, *static_cast<xuc8**>(inMsg), 0);
    else
        ruleKindErr(glb, ruleId, rule.mVarType, "encode");

    // Tested once, after the whole walk, because the walkers record errors without unwinding.
    if (glb->mErrNo != apErr_OK) {
        *encStrUsedLen = 0;
        apLogEncFail(glb, pduNum, inMsg, encStrAllocLen);
        return uFalse;
    }
    // room kept this byte free, so the terminator needs no check of its own.
    glb->mEncPtr = glb->mEncStr + glb->mEncStrUsedLen;
    *glb->mEncPtr = '\0';
    *encStrUsedLen = glb->mEncStrUsedLen;
    return uTrue;
}

// trcStr needs at least one byte, and trcStrAllocLen includes the NUL. A trace cut for lack of
// space still returns uTrue; uFalse means the record or the grammar tables failed a check.
Boolean apDumpByMap(ApGlb* glb, xui16 pduNum, void* inMsg, xc8* trcStr, xui16 trcStrAllocLen,
                    Boolean isOctetPrintStr)
{
    glb->mTrcStr = trcStr;
    glb->mTrcStrAllocLen = trcStrAllocLen;
    glb->mIsOctetPrintStr = isOctetPrintStr;
    glb->mTrcIdx = 0;
    glb->mErrNo = apErr_OK;
    glb->mErrPtr = glb->mErrMsg;
    glb->mErrMsg[0] = '\0';
    trcStr[0] = '\0';

    const xui16 ruleId = glb->mPDUArray[pduNum].mRuleId;
    const ApGlbAstRule& rule = glb->mAstRuleArray[ruleId];
    MapDump d{{glb}};
    if (rule.mVarType == apRule_RECORD) {
        d.out("value %s ::=\n{\n", rule.mRuleName);
        d.record(ruleId, static_cast<const xuc8*>(inMsg), 1);
        d.out("}\n");
    } else if (rule.mVarType == apRule_LIST) {
        d.out("pointer %s ::=\n{\n", rule.mRuleName);
        d.nodes(ruleId, *static_cast<xuc8**>(inMsg), 1, 0);
        d.out("}\n");
    } else {
        ruleKindErr(glb, ruleId, rule.mVarType, "dump");
    }
    // Set before the error test, so the end of the text is known after a failed dump too.
    glb->mTrcPtr = trcStr + glb->mTrcIdx;

    if (glb->mErrNo != apErr_OK) {
        apLogDumpFail(glb, pduNum, inMsg, trcStr, trcStrAllocLen, isOctetPrintStr);
        return uFalse;
    }
    return uTrue;
}
