// Reader of OAM_CFG.ini: systems, components, blocks and start lists.
#include "BASE/Util/USwc.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "BASE/Util/UCfg.h"
#include "BASE/Util/ULog.h"

#define SWC_LOG(lev, ...) ULOG(lev, MOD_APP, "USwc", __VA_ARGS__)

// Each count is the valid length of the table beside it, and lookups loop on the count. A table
// may therefore be null only while its count is 0.
xi32             SWC_numSys = 0;
Swc_SysInfoType* SWC_sysInfo = nullptr;
xi32             SWC_numComp = 0;
Swc_SysCompType* SWC_sysComp = nullptr;
xi32             SWC_numBlk = 0;
Swc_BlkInfoType* SWC_blkInfo = nullptr;
char             SWC_mySysName[32];
xui32            SWC_mySysID = 0;
char             SWC_myCompName[32];
xi32             SWC_myCompID = 0;
char             SWC_myBlkName[11];
xi32             SWC_myBlkID = 0;
xi32             SWC_myInstID = 0;
xui32            SWC_myEntID = 0;
xui16            SWC_myPortID = 0;
// The one handle for the configuration file, shared by IN_Open, IN_GetSection and IN_Close, so
// section reads cannot be nested or run in parallel.
FILE*            fp_local = nullptr;
Load_Section     loadSection;
// Start entries by section and by line within the section; the MMS variant puts the entries of all
// sections into one flat list instead.
Load_Entry       loadEntry[SWC_MAX_LOAD_SEC][SWC_MAX_LOAD_ENTRY];
Load_Entry*      MMS_loadEntry = nullptr;

namespace {

constexpr int kLineMax = 4097;  // 4096 bytes and the terminator
const char    kDelim[] = " \t\r\n";

void copyCut(char* dst, const char* src, xsize_t size)
{
    xsize_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Frees nodes together with their value texts. It serves the failure paths of IN_GetSection,
// before the texts have moved into the result array.
void freeList(Swc_CfgInfoListType* list)
{
    while (list != nullptr) {
        Swc_CfgInfoListType* next = list->next;
        for (int i = 0; i < list->cfgInfo.numValue; i++)
            free(list->cfgInfo.value[i]);
        free(list->cfgInfo.value);
        free(list);
        list = next;
    }
}

// Block id in hexadecimal: "x" restarts, any non-hex character counts as 0.
xi32 hexToInt(const char* text)
{
    xui32 v = 0;
    for (const char* p = text; *p != '\0'; p++) {
        char c = *p;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        // A "0x" prefix disappears here: "0x1A" drops the leading 0, then 1 shifts to 16 and A
        // adds 10, giving 26.
        if (c == 'x') {
            v = 0;
            continue;
        }
        xui32 d = 0;
        if (c >= '0' && c <= '9')
            d = static_cast<xui32>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<xui32>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<xui32>(c - 'A' + 10);
        v += d;
        // Shifts only when another character follows, so the last digit stays in the low four
        // bits.
        if (p[1] != '\0')
            v <<= 4;
    }
    return static_cast<xi32>(v);
}

// Empty or signed text is not a number here, so portOf looks it up as a service name.
bool allDigits(const char* text)
{
    if (*text == '\0')
        return false;
    for (; *text != '\0'; text++)
        if (!isdigit(static_cast<unsigned char>(*text)))
            return false;
    return true;
}

// Values outside the int range are clamped to its limits, and text without a leading number gives
// 0.
xi32 toInt(const char* text)
{
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<xi32>(v);
}

// System names match without regard to case, and the first match wins. The result points into
// SWC_sysInfo and dies with FreeSysInfo.
Swc_SysInfoType* findSys(const char* sysName)
{
    for (int i = 0; i < SWC_numSys; i++)
        if (strcasecmp(SWC_sysInfo[i].sysName, sysName) == 0)
            return &SWC_sysInfo[i];
    return nullptr;
}

Swc_SysInfoType* findSysID(xui32 sysID)
{
    for (int i = 0; i < SWC_numSys; i++)
        if (SWC_sysInfo[i].sysID == sysID)
            return &SWC_sysInfo[i];
    return nullptr;
}

// Block names are case sensitive, unlike system names. The table stores names cut to the field
// size, so a longer name never matches.
Swc_BlkInfoType* findBlk(const char* blkName)
{
    for (int i = 0; i < SWC_numBlk; i++)
        if (strcmp(SWC_blkInfo[i].blkName, blkName) == 0)
            return &SWC_blkInfo[i];
    return nullptr;
}

// Index of the component whose member list holds sysID, -1 when none.
int compOfSys(xui32 sysID)
{
    for (int i = 0; i < SWC_numComp; i++)
        for (int k = 0; k < SWC_sysComp[i].numSys; k++)
            if (SWC_sysComp[i].sysID[k] == sysID)
                return i;
    return -1;
}

// An unknown word falls back to DU_ALONE rather than failing the load.
T_redundancy redundancyOf(const char* word)
{
    if (strcasecmp(word, "ALONE") == 0)
        return DU_ALONE;
    if (strcasecmp(word, "ACTSBY") == 0)
        return DU_ACTSBY;
    if (strcasecmp(word, "LOADSHARE") == 0)
        return DU_LOADSHARE;
    return DU_ALONE;
}

// The words are case sensitive, so "maj" ends up as AC_NORM like any unknown word.
T_Priority priorityOf(const char* word)
{
    if (strcmp(word, "MAJ") == 0)
        return AC_MAJ;
    if (strcmp(word, "CRI") == 0)
        return AC_CRI;
    if (strcmp(word, "ONES") == 0)
        return AC_ONES;
    return AC_NORM;
}

// Port of one instance: decimal digits, else a service for tcp, then udp.
bool portOf(const char* text, xui16* port)
{
    if (allDigits(text)) {
        *port = static_cast<xui16>(toInt(text));
        return true;
    }
    servent* s = getservbyname(text, "tcp");
    if (s == nullptr)
        s = getservbyname(text, "udp");
    if (s == nullptr) {
        SWC_LOG(LOG_CRIT, "%s is not defined in /etc/service", text);
        return false;
    }
    *port = ntohs(static_cast<xui16>(s->s_port));
    return true;
}

// Reads the start list of sysName; mms puts every entry into MMS_loadEntry.
Boolean readLoadInfo(const char* sysName, bool mms)
{
    xi32 numHost = 0;
    // Each HOST line names a system, and its values name the sections that make up that system's
    // start list.
    Swc_CfgInfoType* host = IN_GetSection("HOST", &numHost);
    if (host == nullptr) {
        SWC_LOG(LOG_CRIT, "HOST read err  (%s)(%d)", sysName, numHost);
        return uFalse;
    }
    // Comparing IDs as well as names lets a HOST line use a component name, which resolves to the
    // component's first member. ID 0 means unknown and is left out, or two unknown names would
    // match each other.
    xui32 sysID = uSwcSysName2ID(sysName);
    int line = -1;
    for (int i = 0; i < numHost && line < 0; i++) {
        SWC_LOG(LOG_CRIT, "i=%d, %s, %s", i, host[i].field, sysName);
        if (strcasecmp(host[i].field, sysName) == 0 ||
            (sysID != 0 && uSwcSysName2ID(host[i].field) == sysID))
            line = i;
    }
    if (line < 0) {
        SWC_LOG(LOG_CRIT, "HOST read err  (%s)(%d)", sysName, numHost);
        IN_FreeSection(host, numHost);
        return uFalse;
    }
    // The section count indexes fixed arrays, so it is checked before loadSection is cleared. A
    // refusal up to here leaves the previous start list in place.
    if (host[line].numValue > SWC_MAX_LOAD_SEC) {
        SWC_LOG(LOG_CRIT, "Syntax err:numSs(%s)(%d)", sysName, host[line].numValue);
        IN_FreeSection(host, numHost);
        return uFalse;
    }
    memset(&loadSection, 0, sizeof(loadSection));
    copyCut(loadSection.sysName, sysName, sizeof(loadSection.sysName));
    loadSection.sysID = sysID;
    loadSection.numSection = host[line].numValue;
    for (int s = 0; s < loadSection.numSection; s++)
        copyCut(loadSection.section[s], host[line].value[s], sizeof(loadSection.section[s]));
    // The section names have been copied, so the HOST lines can go before the sections are read.
    IN_FreeSection(host, numHost);

    // Every entry copies its block's record, so the block table must be loaded first, as uSwcInit
    // does.
    if (SWC_numBlk <= 0) {
        SWC_LOG(LOG_CRIT, "SWC_numBlk[%d] is Invalid", SWC_numBlk);
        return uFalse;
    }
    if (mms) {
        // A reload replaces the earlier list, so pointers kept into it become invalid.
        free(MMS_loadEntry);
        MMS_loadEntry = static_cast<Load_Entry*>(calloc(SWC_MMS_MAX_ENTRY, sizeof(Load_Entry)));
        if (MMS_loadEntry == nullptr) {
            SWC_LOG(LOG_MIN, "calloc err");
            return uFalse;
        }
        SWC_LOG(LOG_DEB1, "calloc sysID(%d)", sysID);
    }

    int total = 0;
    for (int s = 0; s < loadSection.numSection; s++) {
        xi32 num = 0;
        Swc_CfgInfoType* items = IN_GetSection(loadSection.section[s], &num);
        if (items == nullptr) {
            // A missing section is only a warning; its entry count stays 0 from the memset. An
            // unknown block further down fails the whole load instead.
            SWC_LOG(LOG_CRIT, "WARNING! Not Exist: (%s) Section", loadSection.section[s]);
            continue;
        }
        for (int i = 0; i < num; i++) {
            Swc_CfgInfoType& it = items[i];
            Swc_BlkInfoType* blk = findBlk(it.field);
            if (blk == nullptr) {
                SWC_LOG(LOG_CRIT, "<SWC CFG> No such blkInfo: blkName(%s)", it.field);
                SWC_LOG(LOG_CRIT, "BLK %s NO EXIST", it.field);
                IN_FreeSection(items, num);
                return uFalse;
            }
            // The MMS list is limited over all sections together, the normal table per section.
            bool full = mms ? total >= SWC_MMS_MAX_ENTRY : i >= SWC_MAX_LOAD_ENTRY;
            // A line needs a priority, a wait value and at least one argument, since value[0],
            // value[1] and value[2] are relied on below.
            if (it.numValue < 3 || full) {
                SWC_LOG(LOG_CRIT, "BLK %s Err", it.field);
                IN_FreeSection(items, num);
                return uFalse;
            }
            Load_Entry* e = mms ? &MMS_loadEntry[total] : &loadEntry[s][i];
            memset(e, 0, sizeof(*e));
            // The entry holds its own copy of the block, so changing entID below leaves
            // SWC_blkInfo as it was.
            e->blkINFO = *blk;
            e->priority = priorityOf(it.value[0]);
            e->wtime = toInt(it.value[1]);
            for (int v = 2; v < it.numValue; v++) {
                // Arguments are appended with a blank behind each, so "a" and "b" become "a b ".
                // Text that exceeds argINFO is cut.
                xsize_t used = strlen(e->argINFO);
                snprintf(e->argINFO + used, sizeof(e->argINFO) - used, "%s ", it.value[v]);
            }
            // The fourth value is both the second argument and the instance number, which replaces
            // the low byte of entID: 0x01001A00 with 3 becomes 0x01001A03. Numbers outside 0 to
            // 255 count as 0.
            if (it.numValue > 3) {
                xi32 inst = toInt(it.value[3]);
                if (inst < 0 || inst >= 256)
                    inst = 0;
                e->blkINFO.entID = (e->blkINFO.entID & ~0xFFu) | static_cast<xui32>(inst);
            }
            loadSection.numloadEntry[s]++;
            total++;
        }
        IN_FreeSection(items, num);
    }
    if (mms)
        SWC_LOG(LOG_DEB1, "End sysID(%d)", sysID);
    return uTrue;
}

}  // namespace

// Prefers OAM_CFG.ini in the working directory and falls back to the copy under JQ_HOME. The
// working directory of the process thus decides which configuration is read.
Boolean IN_Open()
{
    // Closes a file that is still open, so its handle is not lost when fp_local is overwritten.
    IN_Close();
    const char* path = "./OAM_CFG.ini";
    fp_local = fopen(path, "r");
    if (fp_local != nullptr)
        return uTrue;
    char home[PATH_MAX];
    snprintf(home, sizeof(home), "%s/COMMON/config/OAM_CFG.ini", uCfgGetEnv("JQ_HOME"));
    fp_local = fopen(home, "r");
    if (fp_local != nullptr)
        return uTrue;
    SWC_LOG(LOG_CRIT, "%s Not Found or Read Err", home);
    return uFalse;
}

void IN_Close()
{
    if (fp_local != nullptr)
        fclose(fp_local);
    fp_local = nullptr;
}

// Returns the section's lines as an array in file order, which the caller releases with
// IN_FreeSection and the same count. A missing file, a missing or empty section, too many values
// on a line or failed memory all give nullptr and count 0. Lines are gathered in a list first
// because their number is unknown until the section ends.
Swc_CfgInfoType* IN_GetSection(const char* section, xi32* count)
{
    *count = 0;
    if (!IN_Open())
        return nullptr;
    Swc_CfgInfoListType* head = nullptr;
    // tail points at the link to fill next, first head and then the last node's next, so appending
    // keeps file order without a special case for the first line.
    Swc_CfgInfoListType** tail = &head;
    int n = 0;
    bool inside = false;
    bool failed = false;
    char line[kLineMax];
    // A line longer than the buffer arrives in pieces, and each piece is parsed as a line of its
    // own.
    while (!failed && fgets(line, sizeof(line), fp_local) != nullptr) {
        char* save = nullptr;
        char* tok = strtok_r(line, kDelim, &save);
        if (tok == nullptr || tok[0] == '#')
            continue;
        xsize_t len = strlen(tok);
        // Only the first word is tested, so a section header must not contain blanks.
        if (tok[0] == '[' && len >= 2 && tok[len - 1] == ']') {
            tok[len - 1] = '\0';
            if (strcasecmp(tok + 1, section) == 0) {
                inside = true;
            } else {
                // The next header ends the search only once lines were collected. If the section
                // was empty, reading goes on and a later section of the same name can supply them.
                if (inside && n > 0)
                    break;
                inside = false;
            }
            continue;
        }
        if (!inside)
            continue;
        char* values[SWC_MAX_VALUE];
        int nv = 0;
        // A word starting with '#' ends the values, so "A 1 # note" has the single value "1". A
        // '#' inside a word is kept.
        for (char* v = strtok_r(nullptr, kDelim, &save); v != nullptr && v[0] != '#';
             v = strtok_r(nullptr, kDelim, &save)) {
            // One line with too many values rejects the entire section instead of losing the
            // surplus.
            if (nv == SWC_MAX_VALUE) {
                failed = true;
                break;
            }
            values[nv++] = v;
        }
        if (failed)
            break;
        auto* node = static_cast<Swc_CfgInfoListType*>(calloc(1, sizeof(Swc_CfgInfoListType)));
        char** copies = (nv > 0) ? static_cast<char**>(calloc(nv, sizeof(char*))) : nullptr;
        if (node == nullptr || (nv > 0 && copies == nullptr)) {
            SWC_LOG(LOG_MIN, "calloc err");
            free(node);
            free(copies);
            failed = true;
            break;
        }
        *tail = node;
        // The node is linked before its texts are copied, so freeList also reaches it when a
        // strdup fails halfway.
        tail = &node->next;
        n++;
        copyCut(node->cfgInfo.section, section, sizeof(node->cfgInfo.section));
        copyCut(node->cfgInfo.field, tok, sizeof(node->cfgInfo.field));
        node->cfgInfo.value = copies;
        for (int i = 0; i < nv; i++) {
            copies[i] = strdup(values[i]);
            if (copies[i] == nullptr) {
                SWC_LOG(LOG_MIN, "calloc err");
                failed = true;
                break;
            }
            // Raised after each successful copy, so cleanup frees exactly the texts that exist.
            node->cfgInfo.numValue = i + 1;
        }
    }
    // The file is closed on success and failure alike, which lets callers read one section after
    // another.
    IN_Close();
    if (failed || n == 0) {
        freeList(head);
        return nullptr;
    }
    auto* items = static_cast<Swc_CfgInfoType*>(calloc(n, sizeof(Swc_CfgInfoType)));
    if (items == nullptr) {
        SWC_LOG(LOG_MIN, "calloc err");
        freeList(head);
        return nullptr;
    }
    int i = 0;
    for (Swc_CfgInfoListType* p = head; p != nullptr;) {
        Swc_CfgInfoListType* next = p->next;
        items[i++] = p->cfgInfo;  // the value texts move into the array
        free(p);
        p = next;
    }
    *count = n;
    return items;
}

// count must be the one IN_GetSection returned, because it tells how many lines own value texts.
void IN_FreeSection(Swc_CfgInfoType* items, xi32 count)
{
    if (items == nullptr)
        return;
    for (int i = 0; i < count; i++) {
        for (int k = 0; k < items[i].numValue; k++)
            free(items[i].value[k]);
        free(items[i].value);
    }
    free(items);
}

// Drops systems and components together, since components refer to systems by ID. Zeroed counts
// make later lookups find nothing.
void FreeSysInfo()
{
    free(SWC_sysInfo);
    SWC_sysInfo = nullptr;
    SWC_numSys = 0;
    free(SWC_sysComp);
    SWC_sysComp = nullptr;
    SWC_numComp = 0;
}

void FreeBlkInfo()
{
    free(SWC_blkInfo);
    SWC_blkInfo = nullptr;
    SWC_numBlk = 0;
}

int uSwcFree() { return 0; }

// Loads SYSTEM, COMPONENT and CIMP_LOCATION in that order, because component members are resolved
// through the system table. Any failure leaves both tables empty, never half filled.
Boolean GetSysInfo_from_INI()
{
    FreeSysInfo();
    xi32 num = 0;
    Swc_CfgInfoType* items = IN_GetSection("SYSTEM", &num);
    if (items == nullptr) {
        SWC_LOG(LOG_CRIT, "IN_GetSection SYSTEM err");
        return uFalse;
    }
    SWC_sysInfo = static_cast<Swc_SysInfoType*>(calloc(num, sizeof(Swc_SysInfoType)));
    if (SWC_sysInfo == nullptr) {
        SWC_LOG(LOG_MIN, "calloc err");
        IN_FreeSection(items, num);
        return uFalse;
    }
    for (int i = 0; i < num; i++) {
        Swc_SysInfoType& s = SWC_sysInfo[i];
        copyCut(s.sysName, items[i].field, sizeof(s.sysName));
        // A missing or non-numeric ID becomes 0 and is refused below, because 0 is the "not found"
        // answer of uSwcSysName2ID.
        s.sysID = (items[i].numValue > 0) ? static_cast<xui32>(strtoul(items[i].value[0], nullptr, 10)) : 0;
        if (s.sysID == 0) {
            SWC_LOG(LOG_CRIT, "SYSTEM %s Cannot Use ID %d", s.sysName, 0);
            IN_FreeSection(items, num);
            FreeSysInfo();
            return uFalse;
        }
    }
    // Published only when every system is filled in; the name lookups for COMPONENT depend on this
    // count.
    SWC_numSys = num;
    IN_FreeSection(items, num);

    items = IN_GetSection("COMPONENT", &num);
    if (items == nullptr) {
        SWC_LOG(LOG_CRIT, "IN_GetSection COMPONENT err");
        FreeSysInfo();
        return uFalse;
    }
    SWC_sysComp = static_cast<Swc_SysCompType*>(calloc(num, sizeof(Swc_SysCompType)));
    if (SWC_sysComp == nullptr) {
        SWC_LOG(LOG_MIN, "calloc err");
        IN_FreeSection(items, num);
        FreeSysInfo();
        return uFalse;
    }
    for (int i = 0; i < num; i++) {
        Swc_SysCompType& c = SWC_sysComp[i];
        copyCut(c.compName, items[i].field, sizeof(c.compName));
        if (items[i].numValue > 0)
            c.redundancy = redundancyOf(items[i].value[0]);
        // Value 0 is the redundancy word, so members start at index 1. Members beyond
        // SWC_MAX_COMP_SYS are ignored, and an unknown name still takes a slot with ID 0.
        for (int k = 1; k < items[i].numValue && c.numSys < SWC_MAX_COMP_SYS; k++)
            c.sysID[c.numSys++] = static_cast<xui8>(uSwcSysName2ID(items[i].value[k]));
        SWC_numComp = i + 1;  // later components may name this one as a member
    }
    IN_FreeSection(items, num);

    for (int i = 0; i < SWC_numSys; i++) {
        // The first component listing the system wins. A system in none keeps the empty compName
        // from calloc.
        int c = compOfSys(SWC_sysInfo[i].sysID);
        if (c >= 0)
            copyCut(SWC_sysInfo[i].compName, SWC_sysComp[c].compName, sizeof(SWC_sysInfo[i].compName));
        SWC_LOG(LOG_DEB1, "[SWC] Sys(%s) Comp(%s)", SWC_sysInfo[i].sysName, SWC_sysInfo[i].compName);
    }

    items = IN_GetSection("CIMP_LOCATION", &num);
    if (items == nullptr) {
        SWC_LOG(LOG_CRIT, "SWC Init read error: sec(%s)", "CIMP_LOCATION");
        FreeSysInfo();
        return uFalse;
    }
    // Only the first value of the section's first line counts, and every system receives the same
    // location.
    const char* loc = (items[0].numValue > 0) ? items[0].value[0] : "";
    for (int i = 0; i < SWC_numSys; i++)
        copyCut(SWC_sysInfo[i].CIMP_loc, loc, sizeof(SWC_sysInfo[i].CIMP_loc));
    IN_FreeSection(items, num);
    return uTrue;
}

// Builds the block table for the own system, so SWC_mySysID must be set before the call. The old
// table is dropped first and the new one is published only when complete, so a failure leaves no
// blocks.
Boolean GetBlkInfo_from_INI()
{
    FreeBlkInfo();
    xi32 num = 0;
    Swc_CfgInfoType* items = IN_GetSection("BLOCK_INFO", &num);
    if (items == nullptr) {
        SWC_LOG(LOG_CRIT, "Init read error: sec(%s)", "BLOCK_INFO");
        return uFalse;
    }
    auto* blks = static_cast<Swc_BlkInfoType*>(calloc(num, sizeof(Swc_BlkInfoType)));
    if (blks == nullptr) {
        SWC_LOG(LOG_MIN, "calloc err");
        IN_FreeSection(items, num);
        return uFalse;
    }
    xui32 emsSysID = SWC_mySysID;
    // The location may name a system or a component, and the lookup handles both. Blocks whose
    // path is "EMS" get this system's ID in their entID instead of the own one.
    if (Swc_SysInfoType* own = findSysID(SWC_mySysID))
        emsSysID = uSwcSysName2ID(own->CIMP_loc);

    for (int i = 0; i < num; i++) {
        Swc_CfgInfoType& it = items[i];
        Swc_BlkInfoType& b = blks[i];
        // A line needs the hexadecimal ID, the path and at least one port.
        if (it.numValue < 3) {
            SWC_LOG(LOG_CRIT, "Service/Port is not Defined");
            free(blks);
            IN_FreeSection(items, num);
            return uFalse;
        }
        copyCut(b.blkName, it.field, sizeof(b.blkName));
        b.blkID = hexToInt(it.value[0]);
        copyCut(b.blkPath, it.value[1], sizeof(b.blkPath));
        xui32 sysID = (strcmp(b.blkPath, "EMS") == 0) ? emsSysID : SWC_mySysID;
        // The system ID sits in the top byte, the block ID in the middle and the instance in the
        // low byte, still 0 here. System 1 and block 0x1A give 0x01001A00. A block ID above 0xFFFF
        // would run into the system byte.
        b.entID = (sysID << 24) | (static_cast<xui32>(b.blkID) << 8);
        // Each value from the third on is the port of one instance, in instance order; those
        // beyond SWC_MAX_INST are ignored.
        for (int v = 2; v < it.numValue && b.numInst < SWC_MAX_INST; v++) {
            if (!portOf(it.value[v], &b.portID[b.numInst])) {
                free(blks);
                IN_FreeSection(items, num);
                return uFalse;
            }
            b.numInst++;
        }
    }
    IN_FreeSection(items, num);
    SWC_blkInfo = blks;
    SWC_numBlk = num;
    return uTrue;
}

// Runs in a fixed order: the system tables, the own system found by host name, then the block
// table, which needs the own system ID, and last the own block. On uFalse the parts already loaded
// stay in place.
Boolean uSwcInit(const char* blkName, xi32 instID)
{
    SWC_LOG(LOG_MIN, "<SWC> GetSysConfigInit");
    if (!GetSysInfo_from_INI())
        return uFalse;

    Swc_SysInfoType cur;
    if (!uSwcGetCurSysInfo(&cur)) {
        SWC_LOG(LOG_CRIT, "<SWC> uSwcGetCurSysInfo() fail");
        return uFalse;
    }
    copyCut(SWC_mySysName, cur.sysName, sizeof(SWC_mySysName));
    SWC_mySysID = cur.sysID;

    int c = compOfSys(SWC_mySysID);
    // A system outside any component uses its own name as component name. Its SWC_myCompID is 0,
    // the same as for the first component.
    copyCut(SWC_myCompName, c >= 0 ? SWC_sysComp[c].compName : SWC_mySysName, sizeof(SWC_myCompName));
    SWC_myCompID = c >= 0 ? c : 0;

    copyCut(SWC_myBlkName, blkName, sizeof(SWC_myBlkName));
    SWC_myInstID = instID;
    if (!GetBlkInfo_from_INI())
        return uFalse;

    Swc_BlkInfoType blk;
    if (!uSwcGetBlkInfo(blkName, &blk)) {
        SWC_LOG(LOG_CRIT, "No BlockInfo: blk(%s)", blkName);
        return uFalse;
    }
    SWC_myBlkID = blk.blkID;
    SWC_myEntID = (SWC_mySysID << 24) | (static_cast<xui32>(blk.blkID) << 8) |
                  (static_cast<xui32>(instID) & 0xFFu);
    // An instance without a configured port gets port 0 and does not fail the start.
    SWC_myPortID = (instID >= 0 && instID < blk.numInst) ? blk.portID[instID] : 0;
    return uTrue;
}

// Hands out a copy of the record. An empty table is logged apart from an unknown name, which tells
// a missing load from a wrong name.
Boolean uSwcGetSysInfo(const char* sysName, Swc_SysInfoType* out)
{
    if (SWC_numSys <= 0) {
        SWC_LOG(LOG_CRIT, "<SWC> Library is not initialized");
        return uFalse;
    }
    Swc_SysInfoType* s = findSys(sysName);
    if (s == nullptr) {
        SWC_LOG(LOG_CRIT, "<SWC CFG> No such sysInfo: sysName(%s)", sysName);
        return uFalse;
    }
    *out = *s;
    return uTrue;
}

// The host name must equal a SYSTEM entry, apart from case, for the process to find its own
// system.
Boolean uSwcGetCurSysInfo(Swc_SysInfoType* out)
{
    char host[256];
    if (gethostname(host, sizeof(host)) != 0) {
        SWC_LOG(LOG_CRIT, "gethostname() fail");
        return uFalse;
    }
    // gethostname may leave a cut name without a terminator.
    host[sizeof(host) - 1] = '\0';
    return uSwcGetSysInfo(host, out);
}

// Gives the table itself, not a copy; its length is SWC_numSys. It stays owned here and becomes
// invalid with FreeSysInfo or a reload.
Boolean uSwcGetCurSysInfoAll(Swc_SysInfoType** out)
{
    if (SWC_numSys <= 0) {
        SWC_LOG(LOG_CRIT, "<SWC> Library is not initialized");
        return uFalse;
    }
    *out = SWC_sysInfo;
    return uTrue;
}

// Gives the live table of SWC_numBlk entries, which callers must not free.
Boolean uSwcGetCurBlkInfoAll(Swc_BlkInfoType** out)
{
    if (SWC_numBlk <= 0)
        return uFalse;
    *out = SWC_blkInfo;
    return uTrue;
}

// An unknown ID gives "" rather than nullptr, so the result can go straight into a log format.
const char* uSwcSysID2Name(xui32 sysID)
{
    Swc_SysInfoType* s = findSysID(sysID);
    return s != nullptr ? s->sysName : "";
}

const char* uSwcBlkID2Name(xi32 blkID)
{
    for (int i = 0; i < SWC_numBlk; i++)
        if (SWC_blkInfo[i].blkID == blkID)
            return SWC_blkInfo[i].blkName;
    return "";
}

// Tries system names first, then component names, which give the ID of the component's first
// member. 0 means neither matched or the component has no members.
xui32 uSwcSysName2ID(const char* sysName)
{
    if (Swc_SysInfoType* s = findSys(sysName))
        return s->sysID;
    for (int i = 0; i < SWC_numComp; i++)
        if (strcasecmp(SWC_sysComp[i].compName, sysName) == 0)
            return SWC_sysComp[i].numSys > 0 ? SWC_sysComp[i].sysID[0] : 0;
    return 0;
}

xi32 uSwcBlkName2ID(const char* blkName)
{
    Swc_BlkInfoType* b = findBlk(blkName);
    return b != nullptr ? b->blkID : 0;
}

Boolean uSwcGetBlkInfo(const char* blkName, Swc_BlkInfoType* out)
{
    if (SWC_numBlk <= 0) {
        SWC_LOG(LOG_CRIT, "SWC_numBlk[%d] is Invalid", SWC_numBlk);
        return uFalse;
    }
    Swc_BlkInfoType* b = findBlk(blkName);
    if (b == nullptr) {
        SWC_LOG(LOG_CRIT, "<SWC CFG> No such blkInfo: blkName(%s)", blkName);
        return uFalse;
    }
    *out = *b;
    return uTrue;
}

// Puts the low eight bits of instID into the copy's entID, so 0x01001A00 with instance 2 becomes
// 0x01001A02. The table entry stays unchanged.
Boolean uSwcGetBlkInstInfo(const char* blkName, Swc_BlkInfoType* out, xi32 instID)
{
    if (!uSwcGetBlkInfo(blkName, out))
        return uFalse;
    out->entID = (out->entID & ~0xFFu) | (static_cast<xui32>(instID) & 0xFFu);
    return uTrue;
}

// Returns the first other member of a component that lists sysID. A component with no other member
// is passed over for the next one, and 0 means no partner was found.
xui32 uSwcGetPairSysID(xui32 sysID)
{
    for (int i = 0; i < SWC_numComp; i++) {
        const Swc_SysCompType& c = SWC_sysComp[i];
        bool listed = false;
        for (int k = 0; k < c.numSys; k++)
            listed = listed || c.sysID[k] == sysID;
        if (!listed)
            continue;
        for (int k = 0; k < c.numSys; k++)
            if (c.sysID[k] != sysID)
                return c.sysID[k];
    }
    return 0;
}

// Reduces the entID of the named blocks to the block part, so 0x01001A00 becomes 0x00001A00. The
// change is made in the table, so later uSwcGetBlkInfo copies carry it until the blocks are
// reloaded. Null and unknown names are skipped without an error.
Boolean uSwcSetSysID_for_CIMP(const char* blk1, const char* blk2, const char* blk3)
{
    if (SWC_numSys <= 0) {
        SWC_LOG(LOG_CRIT, "<SWC> Library is not initialized");
        return uFalse;
    }
    const char* names[] = {blk1, blk2, blk3};
    for (const char* name : names) {
        if (name == nullptr)
            continue;
        if (Swc_BlkInfoType* b = findBlk(name))
            b->entID = static_cast<xui32>(b->blkID) << 8;
    }
    return uTrue;
}

Boolean isExistBlkFromSystem(const char* sysName, const char* blkName)
{
    Swc_BlkInfoType* b = findBlk(blkName);
    Swc_SysInfoType* s = findSys(sysName);
    if (b != nullptr && b->blkID != 0 && s != nullptr) {
        for (int i = 0; i < s->numBlk && s->blkInfo != nullptr; i++) {
            if (strcmp(s->blkInfo[i].blkName, blkName) == 0) {
                SWC_LOG(LOG_DEB1, "OSys %s sysID(%d), sysName(%s), blkName(%s)", SWC_mySysName,
                        s->sysID, s->sysName, blkName);
                return uTrue;
            }
        }
    }
    SWC_LOG(LOG_MIN, "unknown blkname(%s)", blkName);
    return uFalse;
}

// Shares loadSection with MMS_InitLoadInfo, so its section names and counts describe whichever of
// the two ran last.
Boolean uSwcGetLoadInfo(const char* sysName) { return readLoadInfo(sysName, false); }

Boolean MMS_InitLoadInfo(const char* sysName) { return readLoadInfo(sysName, true); }
