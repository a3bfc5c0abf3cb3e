// The plain list of GenUInt values.

#include "BASE/Gen/GenList.h"

// Keeps GenUInt values in a singly linked list whose head and tail pointers let both ends take a
// new value without a walk. mInit only forgets the nodes; mFree deletes them.
void GenUIntList::mInit()
{
    mHead = mTail = nullptr;
    mLength = 0;
}

void GenUIntList::mFree()
{
    while (mHead) {
        GenUIntCons* next = mHead->mCdr;
        delete mHead;
        mHead = next;
    }
    mInit();
}

Boolean GenUIntList::mPush(GenUInt* base)
{
    if (base == nullptr)
        return uFalse;
    GenUIntCons* c = new (std::nothrow) GenUIntCons;
    if (c == nullptr)
        return uFalse;
    c->mCar = *base;
    c->mCdr = mHead;
    mHead = c;
    // The first node is head and tail at once.
    if (mTail == nullptr)
        mTail = c;
    mLength++;
    return uTrue;
}

Boolean GenUIntList::mEndPush(GenUInt* base)
{
    if (base == nullptr)
        return uFalse;
    GenUIntCons* c = new (std::nothrow) GenUIntCons;
    if (c == nullptr)
        return uFalse;
    c->mCar = *base;
    if (mTail)
        mTail->mCdr = c;
    else
        mHead = c;
    mTail = c;
    mLength++;
    return uTrue;
}

Boolean GenUIntList::mPop(GenUInt* base)
{
    if (mHead == nullptr)
        return uFalse;
    GenUIntCons* c = mHead;
    mHead = c->mCdr;
    // The tail must go with the last node, or mEndPush would link onto a deleted one.
    if (mHead == nullptr)
        mTail = nullptr;
    if (mLength > 0)
        mLength--;
    // A null base just drops the value.
    if (base)
        *base = c->mCar;
    delete c;
    return uTrue;
}
