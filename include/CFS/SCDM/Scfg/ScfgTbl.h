// The thirteen tables of the configuration segment: one slot array per
// record, in the shared slot-array format.
#pragma once

#include "BASE/Gen/GenShmTbl.h"
#include "CFS/SCDM/Scfg/ScfgRec.h"

// Ties record types from ScfgRec.h to the generic shared-memory array template. Each record gets a
// GenShmArrayName specialization carrying three texts (table, element and record name) and two
// aliases, one for the whole array and one for a single slot. No code runs here and no storage is
// defined; the tables exist only as types until other code places them in memory. The assertions
// at the end fix the slot sizes and strides at compile time, so a changed record stops the build
// instead of silently shifting the slots that other processes map.
template <>
struct GenShmArrayName<HostInfo> {
    static constexpr const char* sTbl = "HostInfoList";
    static constexpr const char* sEle = "HostInfoListEle";
    static constexpr const char* sObj = "HostInfo";
};
using HostInfoList = GenShmArray<HostInfo>;
using HostInfoListEle = GenShmArrayEle<HostInfo>;

// An explicit specialization has to be declared before the first use that would instantiate
// GenShmArrayName for this record, so a new table's block belongs above the assertions, which
// instantiate the slot types.
template <>
struct GenShmArrayName<ShmKeyInfo> {
    static constexpr const char* sTbl = "ShmKeyList";
    static constexpr const char* sEle = "ShmKeyListEle";
    static constexpr const char* sObj = "ShmKeyInfo";
};
using ShmKeyList = GenShmArray<ShmKeyInfo>;
using ShmKeyListEle = GenShmArrayEle<ShmKeyInfo>;

template <>
struct GenShmArrayName<SemKeyInfo> {
    static constexpr const char* sTbl = "SemKeyList";
    static constexpr const char* sEle = "SemKeyListEle";
    static constexpr const char* sObj = "SemKeyInfo";
};
using SemKeyList = GenShmArray<SemKeyInfo>;
using SemKeyListEle = GenShmArrayEle<SemKeyInfo>;

template <>
struct GenShmArrayName<SubsysInfo> {
    static constexpr const char* sTbl = "SubsysInfoList";
    static constexpr const char* sEle = "SubsysInfoListEle";
    static constexpr const char* sObj = "SubsysInfo";
};
using SubsysInfoList = GenShmArray<SubsysInfo>;
using SubsysInfoListEle = GenShmArrayEle<SubsysInfo>;

template <>
struct GenShmArrayName<BlkInfo> {
    static constexpr const char* sTbl = "BlkInfoList";
    static constexpr const char* sEle = "BlkInfoListEle";
    static constexpr const char* sObj = "BlkInfo";
};
using BlkInfoList = GenShmArray<BlkInfo>;
using BlkInfoListEle = GenShmArrayEle<BlkInfo>;

template <>
struct GenShmArrayName<BFProc> {
    // The table is called BFPList although the record is BFProc, so the texts follow the alias
    // names and not the record name. Keep text and alias in step when renaming either.
    static constexpr const char* sTbl = "BFPList";
    static constexpr const char* sEle = "BFPListEle";
    static constexpr const char* sObj = "BFProc";
};
using BFPList = GenShmArray<BFProc>;
using BFPListEle = GenShmArrayEle<BFProc>;

template <>
struct GenShmArrayName<BIInfo> {
    static constexpr const char* sTbl = "BIIList";
    static constexpr const char* sEle = "BIIListEle";
    static constexpr const char* sObj = "BIInfo";
};
using BIIList = GenShmArray<BIInfo>;
using BIIListEle = GenShmArrayEle<BIInfo>;

template <>
struct GenShmArrayName<VClusInfo> {
    static constexpr const char* sTbl = "VClusInfoList";
    static constexpr const char* sEle = "VClusInfoListEle";
    static constexpr const char* sObj = "VClusInfo";
};
using VClusInfoList = GenShmArray<VClusInfo>;
using VClusInfoListEle = GenShmArrayEle<VClusInfo>;

template <>
struct GenShmArrayName<VClusIP> {
    static constexpr const char* sTbl = "VClusIPList";
    static constexpr const char* sEle = "VClusIPListEle";
    static constexpr const char* sObj = "VClusIP";
};
using VClusIPList = GenShmArray<VClusIP>;
using VClusIPListEle = GenShmArrayEle<VClusIP>;

template <>
struct GenShmArrayName<LinkSet> {
    static constexpr const char* sTbl = "LinkSetList";
    static constexpr const char* sEle = "LinkSetListEle";
    static constexpr const char* sObj = "LinkSet";
};
using LinkSetList = GenShmArray<LinkSet>;
using LinkSetListEle = GenShmArrayEle<LinkSet>;

template <>
struct GenShmArrayName<SysParam> {
    // Despite the name, this is the same GenShmArray slot array as the other tables; nothing in
    // the type adds hashing.
    static constexpr const char* sTbl = "SysParamShmHash";
    static constexpr const char* sEle = "SysParamShmHashEle";
    static constexpr const char* sObj = "SysParam";
};
using SysParamShmHash = GenShmArray<SysParam>;
using SysParamShmHashEle = GenShmArrayEle<SysParam>;

template <>
struct GenShmArrayName<VServInfo> {
    static constexpr const char* sTbl = "VServInfoList";
    static constexpr const char* sEle = "VServInfoListEle";
    static constexpr const char* sObj = "VServInfo";
};
using VServInfoList = GenShmArray<VServInfo>;
using VServInfoListEle = GenShmArrayEle<VServInfo>;

template <>
struct GenShmArrayName<BlkSts> {
    static constexpr const char* sTbl = "BlkStsList";
    static constexpr const char* sEle = "BlkStsListEle";
    static constexpr const char* sObj = "BlkSts";
};
using BlkStsList = GenShmArray<BlkSts>;
using BlkStsListEle = GenShmArrayEle<BlkSts>;

// Element and slot sizes of the shared format.

static_assert(sizeof(HostInfoListEle) == 16764 && HostInfoList::sStride() == 16768);
// The stride is the slot size rounded up to a multiple of 8: 76 becomes 80, leaving 4 unused bytes
// between slots. Slot n therefore starts n * 80 bytes after slot 0, not n * 76.
static_assert(sizeof(ShmKeyListEle) == 76 && ShmKeyList::sStride() == 80);
// Same figures as ShmKeyList, so these checks cannot tell the two tables apart if their record
// types are swapped.
static_assert(sizeof(SemKeyListEle) == 76 && SemKeyList::sStride() == 80);
// 336 is already a multiple of 8, so slots follow each other without a gap.
static_assert(sizeof(SubsysInfoListEle) == 336 && SubsysInfoList::sStride() == 336);
static_assert(sizeof(BlkInfoListEle) == 676 && BlkInfoList::sStride() == 680);
static_assert(sizeof(BFPListEle) == 28 && BFPList::sStride() == 32);
static_assert(sizeof(BIIListEle) == 1036 && BIIList::sStride() == 1040);
static_assert(sizeof(VClusInfoListEle) == 148 && VClusInfoList::sStride() == 152);
static_assert(sizeof(VClusIPListEle) == 1236 && VClusIPList::sStride() == 1240);
static_assert(sizeof(LinkSetListEle) == 952 && LinkSetList::sStride() == 952);
static_assert(sizeof(SysParamShmHashEle) == 136 && SysParamShmHash::sStride() == 136);
static_assert(sizeof(VServInfoListEle) == 112 && VServInfoList::sStride() == 112);
static_assert(sizeof(BlkStsListEle) == 1376 && BlkStsList::sStride() == 1376);
// The record starts at 8 rather than 4 because it needs 8-byte alignment. It fills bytes 8 to
// 1367, and the user index at 1368 is followed by padding up to 1376.
static_assert(offsetof(BlkStsListEle, mObj) == 8 && offsetof(BlkStsListEle, mUserIdx) == 1368);
// With 4-byte alignment the record starts right at 4 and the slot ends at 16764, directly after
// the 4 bytes at 16760. Adding an 8-byte field to HostInfo would move both offsets and break the
// layout.
static_assert(offsetof(HostInfoListEle, mObj) == 4 && offsetof(HostInfoListEle, mUserIdx) == 16760);
