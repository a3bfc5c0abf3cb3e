// INI configuration files: readers, in-place setters and the value lists
// they hand out.
#pragma once

#include <new>

#include "BASE/Com/ComType.h"

// One value text, owned.
class UCfgStr {
public:
    char* value;

    UCfgStr() : value(nullptr) {}
    // Copies the text with its exact length; a failed allocation or a null
    // text leaves value null.
    explicit UCfgStr(const char* text, xsize_t len);
    ~UCfgStr() { delete[] value; }
    UCfgStr(const UCfgStr&) = delete;
    UCfgStr& operator=(const UCfgStr&) = delete;
};

class UCfgInt {
public:
    int value;
    explicit UCfgInt(int v = 0) : value(v) {}
};

// Cons cell of a value list: car is the element, cdr the next cell.
template <typename X>
struct UCfgCons {
    UCfgCons* cdr;
    X*        car;
};

// Singly linked list of owned element pointers. Element arguments are passed
// as X** as the callers keep them in their own variables.
template <typename X>
class UCfgList {
public:
    typedef UCfgCons<X> Cons;

    Cons* head;
    Cons* tail;
    int   length;

    UCfgList() : head(nullptr), tail(nullptr), length(0) {}
    ~UCfgList() { freePtr(); }
    UCfgList(const UCfgList&) = delete;
    UCfgList& operator=(const UCfgList&) = delete;

    void init()
    {
        head = tail = nullptr;
        length = 0;
    }

    void freePtr()
    {
        for (Cons* c = head; c != nullptr;) {
            Cons* next = c->cdr;
            delete c->car;
            delete c;
            c = next;
        }
        init();
    }

    void freePtrOnly()
    {
        for (Cons* c = head; c != nullptr;) {
            Cons* next = c->cdr;
            delete c;
            c = next;
        }
        init();
    }

    Boolean push(X** base)
    {
        Cons* c = new (std::nothrow) Cons{head, *base};
        if (c == nullptr)
            return uFalse;
        if (head == nullptr)
            tail = c;
        head = c;
        length++;
        return uTrue;
    }

    Boolean endPush(X** base)
    {
        Cons* c = new (std::nothrow) Cons{nullptr, *base};
        if (c == nullptr)
            return uFalse;
        if (tail == nullptr)
            head = c;
        else
            tail->cdr = c;
        tail = c;
        length++;
        return uTrue;
    }

    Boolean pop(X** base)
    {
        if (head == nullptr)
            return uFalse;
        Cons* c = head;
        *base = c->car;
        head = c->cdr;
        if (head == nullptr)
            tail = nullptr;
        delete c;
        if (length > 0)
            length--;
        return uTrue;
    }

    // Takes over the cells of secondList and deletes the list object itself,
    // which must come from new.
    void append(UCfgList* secondList)
    {
        if (secondList == nullptr)
            return;
        if (secondList->head != nullptr) {
            if (tail == nullptr)
                head = secondList->head;
            else
                tail->cdr = secondList->head;
            tail = secondList->tail;
            length += secondList->length;
            secondList->init();
        }
        delete secondList;
    }

    void appendHead(UCfgList* secondList)
    {
        if (secondList == nullptr)
            return;
        if (secondList->head != nullptr) {
            secondList->tail->cdr = head;
            if (head == nullptr)
                tail = secondList->tail;
            head = secondList->head;
            length += secondList->length;
            secondList->init();
        }
        delete secondList;
    }

    static Boolean carEqual(X** car, X** base) { return *car == *base ? uTrue : uFalse; }
    static void    carAssign(X** car, X** base) { *car = *base; }

    Boolean nth(X** base, int n) const
    {
        if (n < 0)
            return uFalse;
        Cons* c = head;
        for (; c != nullptr && n > 0; n--)
            c = c->cdr;
        if (c == nullptr)
            return uFalse;
        *base = c->car;
        return uTrue;
    }

    Boolean deletePtr(X** base) { return removeAll(*base, uTrue); }
    Boolean deletePtrOnly(X** base) { return removeAll(*base, uFalse); }

    Boolean deleteNth(int n)
    {
        if (n < 0)
            return uFalse;
        Cons* prev = nullptr;
        Cons* c = head;
        for (; c != nullptr && n > 0; n--) {
            prev = c;
            c = c->cdr;
        }
        if (c == nullptr)
            return uFalse;
        if (prev == nullptr)
            head = c->cdr;
        else
            prev->cdr = c->cdr;
        if (tail == c)
            tail = prev;
        delete c->car;
        delete c;
        length--;
        return uTrue;
    }

    // Insertion sort: each cell goes behind the longest run from the head
    // for which comp(new, existing) holds.
    Boolean sort(Boolean (*genListDataComp)(X*, X*))
    {
        Cons* rest = head;
        Cons* sorted = nullptr;
        while (rest != nullptr) {
            Cons* c = rest;
            rest = rest->cdr;
            Cons* prev = nullptr;
            Cons* at = sorted;
            while (at != nullptr && genListDataComp(c->car, at->car)) {
                prev = at;
                at = at->cdr;
            }
            c->cdr = at;
            if (prev == nullptr)
                sorted = c;
            else
                prev->cdr = c;
        }
        head = sorted;
        tail = sorted;
        while (tail != nullptr && tail->cdr != nullptr)
            tail = tail->cdr;
        return uTrue;
    }

private:
    Boolean removeAll(X* elem, Boolean destroy)
    {
        Boolean removed = uFalse;
        Cons* prev = nullptr;
        for (Cons* c = head; c != nullptr;) {
            Cons* next = c->cdr;
            if (c->car == elem) {
                if (prev == nullptr)
                    head = next;
                else
                    prev->cdr = next;
                delete c;
                length--;
                removed = uTrue;
            } else {
                prev = c;
            }
            c = next;
        }
        tail = prev;
        if (removed && destroy)
            delete elem;
        return removed;
    }
};

typedef UCfgCons<UCfgStr> UCfgStrCons;
typedef UCfgCons<UCfgInt> UCfgIntCons;
typedef UCfgList<UCfgStr> UCfgStrList;
typedef UCfgList<UCfgInt> UCfgIntList;

// One data line of a section: argv[0] is the field name, argv[1..argc-1] its
// values, argv[argc] null. The texts belong to vlist; argv only points.
class UCfgEntry {
public:
    char         section[1024];
    int          argc;
    char**       argv;
    UCfgStrList* vlist;

    explicit UCfgEntry(const char* sec);
    ~UCfgEntry();
    UCfgEntry(const UCfgEntry&) = delete;
    UCfgEntry& operator=(const UCfgEntry&) = delete;
};

typedef UCfgCons<UCfgEntry> UCfgEntryCons;
typedef UCfgList<UCfgEntry> UCfgEntryList;

// Readers: 1 found, 0 not found or failed. A null section searches the whole
// file. The delimiters separate field name and values alike.
int uCfgGetStrs(const char* fname, const char* section, const char* field, UCfgStrList* vlist,
                const char* deliminator);
int uCfgGetStr(const char* fname, const char* section, const char* field, char* value, int size,
               const char* deliminator);
int uCfgGetInt(const char* fname, const char* section, const char* field, int* value,
               const char* deliminator);
int uCfgGetInts(const char* fname, const char* section, const char* field, UCfgIntList* vlist,
                const char* deliminator);
// Field names end at blank, comma, '=' or tab, values at blank, comma or tab.
// A null elist only asks whether the section exists.
int uCfgGetSection(const char* fname, const char* section, UCfgEntryList* elist);

// Replace the first line of field in section (anywhere when null); the old
// content stays in "<fname>.bak". Never adds a section or a field.
int uCfgSetStr(const char* fname, const char* section, const char* field, const char* value,
               const char* deliminator);
int uCfgSetInt(const char* fname, const char* section, const char* field, int value,
               const char* deliminator);

// The variable's value, or "." when it is not set.
const char* uCfgGetEnv(const char* pVarName);

float uHTONF(float ff);
float uNTOHF(float ff);
