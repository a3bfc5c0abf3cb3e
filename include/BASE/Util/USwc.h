// Reader of the node's static layout in OAM_CFG.ini: systems, components,
// blocks with their ids and ports, and the start lists of blocks per system.
#pragma once

#include <cstdio>

#include "BASE/Com/ComType.h"

enum T_redundancy { DU_ALONE = 0, DU_ACTSBY = 1, DU_LOADSHARE = 2 };
enum T_Priority { AC_NORM = 0, AC_MAJ = 1, AC_CRI = 2, AC_ONES = 3 };

constexpr int SWC_MAX_COMP_SYS = 10;     // members of one component
constexpr int SWC_MAX_INST = 255;        // instances (ports) of one block
constexpr int SWC_MAX_VALUE = 254;       // values of one configuration line
constexpr int SWC_MAX_LOAD_SEC = 20;     // load sections of one system
constexpr int SWC_MAX_LOAD_ENTRY = 255;  // entries of one load section
constexpr int SWC_MMS_MAX_ENTRY = 1000;  // entries of the MMS load list

struct Swc_BlkInfoType {
    char  blkName[64];
    xi32  blkID;
    xui32 entID;  // system id << 24 | block id << 8 | instance
    char  blkPath[256];
    xi32  numInst;
    xui16 portID[SWC_MAX_INST];
};

struct Swc_SysInfoType {
    char             sysName[32];
    xui32            sysID;
    char             compName[32];
    char             CIMP_loc[32];
    xi32             numBlk;
    Swc_BlkInfoType* blkInfo;
    Boolean          bMru;
};

struct Swc_SysCompType {
    char         compName[32];
    T_redundancy redundancy;
    xi32         numSys;
    xui8         sysID[SWC_MAX_COMP_SYS];
};

// One line of a section: field and its values (owned texts).
struct Swc_CfgInfoType {
    char   section[64];
    char   field[64];
    xi32   numValue;
    xi32   errCode;
    char** value;
};

struct Swc_CfgInfoListType {
    Swc_CfgInfoType      cfgInfo;
    Swc_CfgInfoListType* next;
};

struct Load_Section {
    char  sysName[32];
    xui32 sysID;
    xi32  numSection;
    char  section[SWC_MAX_LOAD_SEC][64];
    xi32  numloadEntry[SWC_MAX_LOAD_SEC];
};

struct Load_Entry {
    Swc_BlkInfoType blkINFO;
    T_Priority      priority;
    xi32            wtime;
    char            argINFO[256];
};

extern xi32             SWC_numSys;
extern Swc_SysInfoType* SWC_sysInfo;
extern xi32             SWC_numComp;
extern Swc_SysCompType* SWC_sysComp;
extern xi32             SWC_numBlk;
extern Swc_BlkInfoType* SWC_blkInfo;
extern char             SWC_mySysName[32];
extern xui32            SWC_mySysID;
extern char             SWC_myCompName[32];
extern xi32             SWC_myCompID;
extern char             SWC_myBlkName[11];
extern xi32             SWC_myBlkID;
extern xi32             SWC_myInstID;
extern xui32            SWC_myEntID;
extern xui16            SWC_myPortID;
extern FILE*            fp_local;
extern Load_Section     loadSection;
extern Load_Entry       loadEntry[SWC_MAX_LOAD_SEC][SWC_MAX_LOAD_ENTRY];
// Entries of MMS_InitLoadInfo, all sections one after the other.
extern Load_Entry*      MMS_loadEntry;

Boolean uSwcInit(const char* blkName, xi32 instID);
Boolean GetSysInfo_from_INI();
Boolean GetBlkInfo_from_INI();

Boolean          IN_Open();
void             IN_Close();
Swc_CfgInfoType* IN_GetSection(const char* section, xi32* count);
void             IN_FreeSection(Swc_CfgInfoType* items, xi32 count);

Boolean     uSwcGetSysInfo(const char* sysName, Swc_SysInfoType* out);
Boolean     uSwcGetCurSysInfo(Swc_SysInfoType* out);
Boolean     uSwcGetCurSysInfoAll(Swc_SysInfoType** out);
Boolean     uSwcGetCurBlkInfoAll(Swc_BlkInfoType** out);
const char* uSwcSysID2Name(xui32 sysID);
const char* uSwcBlkID2Name(xi32 blkID);
xui32       uSwcSysName2ID(const char* sysName);
xi32        uSwcBlkName2ID(const char* blkName);
Boolean     uSwcGetBlkInfo(const char* blkName, Swc_BlkInfoType* out);
Boolean     uSwcGetBlkInstInfo(const char* blkName, Swc_BlkInfoType* out, xi32 instID);
xui32       uSwcGetPairSysID(xui32 sysID);
Boolean     uSwcSetSysID_for_CIMP(const char* blk1, const char* blk2, const char* blk3);
Boolean     isExistBlkFromSystem(const char* sysName, const char* blkName);

// Start lists of one system; uFalse on any configuration error.
Boolean uSwcGetLoadInfo(const char* sysName);
Boolean MMS_InitLoadInfo(const char* sysName);

void FreeSysInfo();
void FreeBlkInfo();
int  uSwcFree();
