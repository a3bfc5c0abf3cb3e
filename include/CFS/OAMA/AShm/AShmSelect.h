// Selection buffers of the OAM access classes: one registry per class,
// one entry per object, each with a buffer of row copies made by the
// object's first selection and kept until the object goes.
#pragma once

#include <cstdint>

#include "BASE/Gen/GenArray.h"
#include "BASE/Util/ULog.h"
#include "CFS/lib/OamShm/OamShmUtil.h"

constexpr xui32 ASHM_SELECT_BUFF_ROWS = 500;
constexpr xui32 ASHM_REGISTRY_SIZE = 20;
constexpr xui32 ASHM_REGISTRY_GROW = 2;

template <class Obj>
struct AShmSelectBuff {
    Obj*  mObjPtr;      // the owning object, the key of the entry
    Obj*  mSelectBuff;  // ASHM_SELECT_BUFF_ROWS records
    xui32 mSelectCnt;
    xui32 mNextSelectIdx;
};


// The entry of obj, or null.
template <class Obj>
AShmSelectBuff<Obj>* aShmFindSelectBuff(GenArray<AShmSelectBuff<Obj>>* reg, const Obj* obj)
{
    if (reg == nullptr)
        return nullptr;
    for (xui32 i = 0; i < reg->mMaxEleNum; i++) {
        GenArrayEle<AShmSelectBuff<Obj>>* e = reg->mArray[i];
        if (e != nullptr && e->mIsUsed && e->mObj.mObjPtr == obj)
            return &e->mObj;
    }
    return nullptr;
}

// The entry of obj, made with a new buffer when it has none; the registry
// itself is made on first use and never destroyed.
template <class Obj>
AShmSelectBuff<Obj>* aShmGetSelectBuff(GenArray<AShmSelectBuff<Obj>>*& reg, Obj* obj, const char* src)
{
    if (reg == nullptr) {
        reg = new (std::nothrow) GenArray<AShmSelectBuff<Obj>>(ASHM_REGISTRY_SIZE, ASHM_REGISTRY_GROW);
        if (reg == nullptr)
            return nullptr;
    }
    AShmSelectBuff<Obj>* e = aShmFindSelectBuff(reg, obj);
    if (e != nullptr)
        return e;
    Obj* buff = new (std::nothrow) Obj[ASHM_SELECT_BUFF_ROWS];
    if (buff == nullptr)
        return nullptr;
    AShmSelectBuff<Obj> entry{obj, buff, 0, 0};
    e = reg->mSet(&entry);
    if (e == nullptr) {
        ULOG(LOG_MIN, MOD_APP, src, "%s", errorData.string);
        delete[] buff;
    }
    return e;
}

template <class Obj>
Boolean aShmDeleteSelectBuff(GenArray<AShmSelectBuff<Obj>>* reg, Obj* obj, const char* src)
{
    AShmSelectBuff<Obj>* e = aShmFindSelectBuff(reg, obj);
    if (e == nullptr) {
        ULOG(LOG_MIN, MOD_APP, src, "not found buff for obj(0x%x)", (unsigned)(uintptr_t)obj);
        return uFalse;
    }
    // The records are objects of the class: each asks for an entry of its
    // own on the way out and finds none.
    delete[] e->mSelectBuff;
    e->mSelectBuff = nullptr;
    reg->mReset(e);
    return uTrue;
}

// Fills sb with a copy of each row that matches (fill makes it), at most
// ASHM_SELECT_BUFF_ROWS, under the lock of A, and hands the first to take.
// shmRtn_NoData when no row matched.
template <class A, class Obj, class X, class Match, class Fill, class Take>
ShmRtn aShmBufferedSelect(AShmSelectBuff<Obj>* sb, GenShmUId<X>* t, Match match, Fill fill, Take take)
{
    if (sb == nullptr) {
        ULOG(LOG_MIN, MOD_APP, A::src, "GetSelectBuff() is fail");
        return shmRtn_Fail;
    }
    sb->mSelectCnt = 0;
    sb->mNextSelectIdx = 0;
    if (!A::lock())
        return shmRtn_Fail;
    oamShmScan(t, [&](xi32 id, X* row) {
        if (match(*row) && sb->mSelectCnt < ASHM_SELECT_BUFF_ROWS)
            fill(sb->mSelectBuff[sb->mSelectCnt++], id, *row);
        return true;
    });
    if (!A::unlock())
        return shmRtn_Fail;
    if (sb->mSelectCnt == 0)
        return shmRtn_NoData;
    take(sb->mSelectBuff[0]);
    sb->mNextSelectIdx = 1;
    return shmRtn_Success;
}

// Hands the next record of sb's selection to take.
template <class Obj, class Take>
ShmRtn aShmSelectNext(AShmSelectBuff<Obj>* sb, const char* src, Take take)
{
    if (sb == nullptr) {
        ULOG(LOG_MIN, MOD_APP, src, "GetSelectBuff() is fail");
        return shmRtn_Fail;
    }
    if (sb->mSelectCnt == 0) {
        ULOG(LOG_DEB3, MOD_APP, src, "no rows returned : selectCnt(%d)", (int)sb->mSelectCnt);
        return shmRtn_NoData;
    }
    if (sb->mNextSelectIdx < sb->mSelectCnt) {
        take(sb->mSelectBuff[sb->mNextSelectIdx++]);
        return shmRtn_Success;
    }
    ULOG(LOG_DEB3, MOD_APP, src, "no more data : selectCnt(%d), nextIdx(%d)", (int)sb->mSelectCnt,
         (int)sb->mNextSelectIdx);
    return shmRtn_NoData;
}
