// Singly linked lists of cons cells: value lists (XOList, cells hold a copy
// of the element) and pointer lists (XPList, cells hold a pointer the list
// may own), plus the plain GenUIntList.
//
// append and appendHead take the second list over: it is deleted by the
// call. Instances are aliases: using FooOList = GenOList<Foo>; ...
#pragma once

#include <new>

#include "BASE/Com/ComType.h"
#include "BASE/Gen/GenUtil.h"

// How a list lets go of an element it holds. Most elements clean up in
// their destructor; a GenString's text is freed by the list.
template <class X>
inline void genListFreeElem(X&)
{
}
inline void genListFreeElem(GenString& s)
{
    delete[] s.val;
    s.val = nullptr;
}
// Hands the element's resources to the caller (pop) so that the cell's
// destruction does not free them.
template <class X>
inline void genListDetachElem(X&)
{
}
inline void genListDetachElem(GenString& s)
{
    s.val = nullptr;
}

template <class X>
class GenOCons {
public:
    GenOCons* cdr;
    X         car;

    GenOCons() : cdr(nullptr), car() {}
    ~GenOCons() { genListFreeElem(car); }
    GenOCons(const GenOCons&) = delete;
    GenOCons& operator=(const GenOCons&) = delete;
};

template <class X>
class GenPCons {
public:
    GenPCons* cdr;
    X*        car;

    GenPCons() : cdr(nullptr), car(nullptr) {}
};

// Deletes an element a pointer list owns.
template <class X>
inline void genListDeleteElem(X* p)
{
    if (p == nullptr)
        return;
    genListFreeElem(*p);
    delete p;
}

// Links cell c in by the insertion rule: after every cell for which
// compare(c's element, cell's element) holds, before the first for which it
// does not.
template <class Cons, class Comp, class Key>
inline void genListLinkSorted(Cons*& head, Cons*& tail, Cons* c, Comp compare, Key key)
{
    Cons* prev = nullptr;
    Cons* cur = head;
    while (cur && compare(key(c), key(cur))) {
        prev = cur;
        cur = cur->cdr;
    }
    c->cdr = cur;
    if (prev)
        prev->cdr = c;
    else
        head = c;
    if (cur == nullptr)
        tail = c;
}

// Links a new cell in at the head or the tail; a null cell (no memory, no
// element) leaves the list alone.
template <class Cons>
inline Boolean genListLinkEnd(Cons*& head, Cons*& tail, int& length, Cons* c, bool atHead)
{
    if (c == nullptr)
        return uFalse;
    if (atHead) {
        c->cdr = head;
        head = c;
        if (tail == nullptr)
            tail = c;
    } else {
        if (tail)
            tail->cdr = c;
        else
            head = c;
        tail = c;
    }
    length++;
    return uTrue;
}

// Unlinks the head cell and hands it to the caller; null when empty.
template <class Cons>
inline Cons* genListUnlinkHead(Cons*& head, Cons*& tail, int& length)
{
    if (head == nullptr)
        return nullptr;
    Cons* c = head;
    head = c->cdr;
    if (head == nullptr)
        tail = nullptr;
    if (length > 0)
        length--;
    return c;
}

// Takes the second list's cells over, after the tail or before the head,
// and deletes the emptied second list.
template <class List>
inline void genListSplice(List& first, List* second, bool atHead)
{
    if (second == nullptr || second == &first)
        return;
    if (second->head) {
        if (atHead) {
            second->tail->cdr = first.head;
            if (first.tail == nullptr)
                first.tail = second->tail;
            first.head = second->head;
        } else {
            if (first.tail)
                first.tail->cdr = second->head;
            else
                first.head = second->head;
            first.tail = second->tail;
        }
        first.length += second->length;
        second->init();
    }
    delete second;
}

template <class X>
class GenOList {
public:
    typedef GenOCons<X> Cons;
    typedef Boolean (*genListDataComp)(X*, X*);

    Cons* head;
    Cons* tail;
    int   length;

    GenOList() : head(nullptr), tail(nullptr), length(0) {}
    ~GenOList() { freeMember(); }
    GenOList(const GenOList&) = delete;
    GenOList& operator=(const GenOList&) = delete;

    // Forgets the cells without freeing them.
    void init()
    {
        head = tail = nullptr;
        length = 0;
    }
    void freeMember()
    {
        while (head) {
            Cons* next = head->cdr;
            delete head;
            head = next;
        }
        init();
    }
    Boolean push(X* base) { return genListLinkEnd(head, tail, length, sNewCell(base), true); }
    Boolean endPush(X* base) { return genListLinkEnd(head, tail, length, sNewCell(base), false); }
    // A GenString's text goes to the caller.
    Boolean pop(X* base)
    {
        Cons* c = genListUnlinkHead(head, tail, length);
        if (c == nullptr)
            return uFalse;
        if (base)
            *base = c->car;
        genListDetachElem(c->car);
        delete c;
        return uTrue;
    }
    void append(GenOList* secondList) { genListSplice(*this, secondList, false); }
    void appendHead(GenOList* secondList) { genListSplice(*this, secondList, true); }
    Boolean nth(X** base, int n)
    {
        if (n < 0 || base == nullptr)
            return uFalse;
        Cons* c = head;
        for (int i = 0; c && i < n; i++)
            c = c->cdr;
        if (c == nullptr)
            return uFalse;
        *base = &c->car;
        return uTrue;
    }
    Boolean insert(X* base, genListDataComp compare)
    {
        Cons* c = sNewCell(base);
        if (c == nullptr)
            return uFalse;
        genListLinkSorted(head, tail, c, compare, [](Cons* x) { return &x->car; });
        length++;
        return uTrue;
    }
    Boolean deleteObj(X* base, genListDataComp compare) { return sDelete(base, compare, false); }
    Boolean deleteFirstMatch(X* base, genListDataComp compare) { return sDelete(base, compare, true); }
    Boolean sort(genListDataComp compare)
    {
        Cons* rest = head;
        head = tail = nullptr;
        while (rest) {
            Cons* c = rest;
            rest = rest->cdr;
            genListLinkSorted(head, tail, c, compare, [](Cons* x) { return &x->car; });
        }
        return uTrue;
    }
    Boolean carEqual(X* car, X* base) { return car == base ? uTrue : uFalse; }
    void    carAssign(X* car, X* base) { *car = *base; }

private:
    Cons* sNewCell(X* base)
    {
        if (base == nullptr)
            return nullptr;
        Cons* c = new (std::nothrow) Cons;
        if (c)
            c->car = *base;
        return c;
    }
    Boolean sDelete(X* base, genListDataComp compare, bool firstOnly)
    {
        Boolean found = uFalse;
        Cons* prev = nullptr;
        Cons* cur = head;
        while (cur) {
            Cons* next = cur->cdr;
            if (compare(&cur->car, base)) {
                if (prev)
                    prev->cdr = next;
                else
                    head = next;
                delete cur;
                length--;
                found = uTrue;
                if (firstOnly)
                    break;
            } else {
                prev = cur;
            }
            cur = next;
        }
        if (found) {
            tail = head;
            while (tail && tail->cdr)
                tail = tail->cdr;
        }
        return found;
    }
};

template <class X>
class GenPList {
public:
    typedef GenPCons<X> Cons;
    typedef Boolean (*genListDataComp)(X*, X*);

    Cons* head;
    Cons* tail;
    int   length;

    GenPList() : head(nullptr), tail(nullptr), length(0) {}
    ~GenPList() { freePtr(); }
    GenPList(const GenPList&) = delete;
    GenPList& operator=(const GenPList&) = delete;

    void init()
    {
        head = tail = nullptr;
        length = 0;
    }
    // Frees the cells and deletes the elements.
    void freePtr() { sFree(true); }
    // Frees the cells only.
    void freePtrOnly() { sFree(false); }
    Boolean push(X** base) { return genListLinkEnd(head, tail, length, sNewCell(base), true); }
    Boolean endPush(X** base) { return genListLinkEnd(head, tail, length, sNewCell(base), false); }
    // The element is not deleted.
    Boolean pop(X** base)
    {
        Cons* c = genListUnlinkHead(head, tail, length);
        if (c == nullptr)
            return uFalse;
        if (base)
            *base = c->car;
        delete c;
        return uTrue;
    }
    void append(GenPList* secondList) { genListSplice(*this, secondList, false); }
    void appendHead(GenPList* secondList) { genListSplice(*this, secondList, true); }
    Boolean nth(X** base, int n)
    {
        Cons* c = sNth(n);
        if (c == nullptr || base == nullptr)
            return uFalse;
        *base = c->car;
        return uTrue;
    }
    Boolean deletePtr(X** base) { return sDeletePtr(base, true); }
    Boolean deletePtrOnly(X** base) { return sDeletePtr(base, false); }
    Boolean deleteNth(int n)
    {
        if (n < 0 || head == nullptr)
            return uFalse;
        Cons* prev = nullptr;
        Cons* cur = head;
        for (int i = 0; cur && i < n; i++) {
            prev = cur;
            cur = cur->cdr;
        }
        if (cur == nullptr)
            return uFalse;
        if (prev)
            prev->cdr = cur->cdr;
        else
            head = cur->cdr;
        if (tail == cur)
            tail = prev;
        length--;
        genListDeleteElem(cur->car);
        delete cur;
        return uTrue;
    }
    Boolean sort(genListDataComp compare)
    {
        Cons* rest = head;
        head = tail = nullptr;
        while (rest) {
            Cons* c = rest;
            rest = rest->cdr;
            genListLinkSorted(head, tail, c, compare, [](Cons* x) { return x->car; });
        }
        return uTrue;
    }
    Boolean carEqual(X** car, X** base) { return *car == *base ? uTrue : uFalse; }
    void    carAssign(X** car, X** base) { *car = *base; }

private:
    Cons* sNewCell(X** base)
    {
        if (base == nullptr)
            return nullptr;
        Cons* c = new (std::nothrow) Cons;
        if (c)
            c->car = *base;
        return c;
    }
    Cons* sNth(int n)
    {
        if (n < 0)
            return nullptr;
        Cons* c = head;
        for (int i = 0; c && i < n; i++)
            c = c->cdr;
        return c;
    }
    void sFree(bool withElems)
    {
        while (head) {
            Cons* next = head->cdr;
            if (withElems)
                genListDeleteElem(head->car);
            delete head;
            head = next;
        }
        init();
    }
    Boolean sDeletePtr(X** base, bool withElem)
    {
        if (base == nullptr || head == nullptr)
            return uFalse;
        X* target = *base;
        Boolean found = uFalse;
        Cons* prev = nullptr;
        Cons* cur = head;
        while (cur) {
            Cons* next = cur->cdr;
            if (cur->car == target) {
                if (prev)
                    prev->cdr = next;
                else
                    head = next;
                delete cur;
                length--;
                found = uTrue;
            } else {
                prev = cur;
            }
            cur = next;
        }
        if (found) {
            tail = prev;
            if (withElem)
                genListDeleteElem(target);
        }
        return found;
    }
};

using GenUIntOCons   = GenOCons<GenUInt>;
using GenUIntOList   = GenOList<GenUInt>;
using GenUIntPCons   = GenPCons<GenUInt>;
using GenUIntPList   = GenPList<GenUInt>;
using GenStringOCons = GenOCons<GenString>;
using GenStringOList = GenOList<GenString>;
using GenStringPCons = GenPCons<GenString>;
using GenStringPList = GenPList<GenString>;

class GenUIntCons {
public:
    GenUIntCons* mCdr;
    GenUInt      mCar;

    GenUIntCons() : mCdr(nullptr), mCar(0) {}
};

class GenUIntList {
public:
    GenUIntCons* mHead;
    GenUIntCons* mTail;
    int          mLength;

    GenUIntList() : mHead(nullptr), mTail(nullptr), mLength(0) {}
    ~GenUIntList() { mFree(); }
    GenUIntList(const GenUIntList&) = delete;
    GenUIntList& operator=(const GenUIntList&) = delete;

    // Forgets the cells without freeing them.
    void    mInit();
    void    mFree();
    Boolean mPush(GenUInt* base);
    Boolean mEndPush(GenUInt* base);
    Boolean mPop(GenUInt* base);
};
