/*
 * Checks singly linked lists of GenUInt and GenString cells, both those that hold values and those
 * that hold pointers. Each test fills a list from stack or heap objects, changes it, and compares
 * the cells with the expected order. In the GenUIntOList tests, values() reads the order along the
 * cdr links, while expectConsistent() checks that tail and length still fit those links. The later
 * tests turn to ownership: who deletes a second list, a pointed-to element or a text once a call
 * has returned.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "BASE/Gen/GenList.h"

namespace {

// Follows only head and cdr, so a wrong tail or length does not show here; that is why
// expectConsistent() is called beside it.
std::vector<xui32> values(GenUIntOList& l)
{
    std::vector<xui32> v;
    for (GenUIntOCons* c = l.head; c; c = c->cdr)
        v.push_back(c->car.mVal);
    return v;
}

// Head, tail and length agree with the cells.
void expectConsistent(GenUIntOList& l)
{
    int n = 0;
    // Stays null for an empty list, so an emptied list must have a null tail as well as length 0.
    GenUIntOCons* last = nullptr;
    for (GenUIntOCons* c = l.head; c; c = c->cdr) {
        last = c;
        n++;
    }
    EXPECT_EQ(l.tail, last);
    EXPECT_EQ(l.length, n);
}

void fill(GenUIntOList& l, std::initializer_list<xui32> vals)
{
    for (xui32 v : vals) {
        // This object is gone after each pass, so the list has to keep its own copy of the value
        // rather than the address.
        GenUInt u(v);
        l.endPush(&u);
    }
}

// Equal when the values are equal: for the stable ordering case.
Boolean notAbove(GenUInt* a, GenUInt* b) { return a->mVal <= b->mVal ? uTrue : uFalse; }

} // namespace

TEST(GenList, PushEndPushPop)
{
    GenUIntOList front, back;
    for (xui32 v : {1u, 2u, 3u}) {
        GenUInt u(v);
        ASSERT_TRUE(front.push(&u));
        ASSERT_TRUE(back.endPush(&u));
    }
    std::vector<xui32> fromFront, fromBack;
    GenUInt out(99);
    while (front.pop(&out))
        fromFront.push_back(out.mVal);
    while (back.pop(&out))
        fromBack.push_back(out.mVal);
    EXPECT_EQ(fromFront, (std::vector<xui32>{3, 2, 1}));
    EXPECT_EQ(fromBack, (std::vector<xui32>{1, 2, 3}));
    // A known value is put in first, so the check after the failed pop shows that an empty list
    // leaves the output argument untouched.
    out.mVal = 42;
    EXPECT_FALSE(front.pop(&out));
    EXPECT_EQ(out.mVal, 42u);
    EXPECT_EQ(front.head, nullptr);
    EXPECT_EQ(front.tail, nullptr);
    EXPECT_EQ(front.length, 0);

    GenUIntList plain;
    GenUInt a(1), b(2), c(3);
    // 1 goes in, 2 goes in front of it, and 3 goes to the end, which gives 2, 1, 3.
    plain.mPush(&a);
    plain.mPush(&b);
    plain.mEndPush(&c);
    EXPECT_EQ(plain.mLength, 3);
    std::vector<xui32> got;
    while (plain.mPop(&out))
        got.push_back(out.mVal);
    EXPECT_EQ(got, (std::vector<xui32>{2, 1, 3}));
    EXPECT_EQ(plain.mTail, nullptr);
}

TEST(GenList, Nth)
{
    GenUIntOList l;
    fill(l, {4, 5, 6});
    GenUInt* p = nullptr;
    ASSERT_TRUE(l.nth(&p, 0));
    // nth() hands out the address of the car inside the cell, not a copy, so the pointer is good
    // only while that cell lives. Indexes start at 0, so 3 is already out of range for three
    // cells.
    EXPECT_EQ(p, &l.head->car);
    ASSERT_TRUE(l.nth(&p, 2));
    EXPECT_EQ(p, &l.tail->car);
    EXPECT_FALSE(l.nth(&p, 3));
    EXPECT_FALSE(l.nth(&p, -1));
}

TEST(GenList, AppendHandsSecondListOver)
{
    GenUIntOList l;
    fill(l, {1, 2});
    // Empty second lists are deleted too (LeakSanitizer checks it).
    l.append(new GenUIntOList);
    l.appendHead(new GenUIntOList);
    l.append(nullptr);
    EXPECT_EQ(values(l), (std::vector<xui32>{1, 2}));
    expectConsistent(l);

    // The second list must come from new because append() and appendHead() delete it; its cells
    // live on in the first list. The pointer must not be used after the call.
    auto* tailPart = new GenUIntOList;
    fill(*tailPart, {3, 4});
    l.append(tailPart);
    auto* headPart = new GenUIntOList;
    fill(*headPart, {0});
    l.appendHead(headPart);
    EXPECT_EQ(values(l), (std::vector<xui32>{0, 1, 2, 3, 4}));
    expectConsistent(l);

    // Into an empty list, appendHead sets the tail, so endPush lands last.
    GenUIntOList empty;
    auto* moved = new GenUIntOList;
    fill(*moved, {7, 8});
    empty.appendHead(moved);
    GenUInt nine(9);
    empty.endPush(&nine);
    EXPECT_EQ(values(empty), (std::vector<xui32>{7, 8, 9}));
    expectConsistent(empty);

    GenUIntOList into;
    auto* part = new GenUIntOList;
    fill(*part, {5});
    into.append(part);
    // With a single cell taken over, head and tail must be the same cell.
    EXPECT_EQ(into.head, into.tail);
    expectConsistent(into);
}

TEST(GenList, SortAndInsertOrder)
{
    GenUIntOList l;
    fill(l, {2, 5, 1, 5});
    // Two equal values cannot be told apart by value, so the cells themselves are remembered. This
    // works because sort() relinks the cells and does not copy values between them.
    GenUIntOCons* firstFive = l.head->cdr;
    GenUIntOCons* secondFive = l.tail;
    EXPECT_TRUE(l.sort(genUtilUIntSortFunc));
    EXPECT_EQ(values(l), (std::vector<xui32>{5, 5, 2, 1}));
    // With this comparison equal values change places: the five that stood last now comes first.
    EXPECT_EQ(l.head, secondFive);
    EXPECT_EQ(l.head->cdr, firstFive);
    expectConsistent(l);

    // A comparison also true for equal values keeps their order.
    GenUIntOList s;
    fill(s, {2, 5, 1, 5});
    firstFive = s.head->cdr;
    // The largest value still comes first with this comparison; only the order among equal values
    // differs from the sort above.
    s.sort(notAbove);
    EXPECT_EQ(s.head, firstFive);

    GenUIntOList ins;
    for (xui32 v : {3u, 9u, 1u, 3u}) {
        GenUInt u(v);
        ASSERT_TRUE(ins.insert(&u, genUtilUIntSortFunc));
    }
    // Each insert places its value in the same descending order that sort() gives, so 3, 9, 1, 3
    // ends as 9, 3, 3, 1 with no sort afterwards.
    EXPECT_EQ(values(ins), (std::vector<xui32>{9, 3, 3, 1}));
    expectConsistent(ins);
}

TEST(GenList, DeleteMatches)
{
    GenUInt five(5);
    GenUIntOList l;
    fill(l, {5, 1, 5});
    // deleteObj() removes every match. Here both the first and the last cell go, so head and tail
    // must both move to the remaining 1.
    EXPECT_TRUE(l.deleteObj(&five, genUtilUIntComp));
    EXPECT_EQ(values(l), std::vector<xui32>{1});
    EXPECT_EQ(l.head, l.tail);
    EXPECT_EQ(l.length, 1);
    EXPECT_FALSE(l.deleteObj(&five, genUtilUIntComp));

    GenUIntOList f;
    fill(f, {1, 5, 2, 5});
    // Only the 5 at index 1 goes; the one at the end stays until the next call, which then has to
    // move the tail back to 2.
    EXPECT_TRUE(f.deleteFirstMatch(&five, genUtilUIntComp));
    EXPECT_EQ(values(f), (std::vector<xui32>{1, 2, 5}));
    expectConsistent(f);
    EXPECT_TRUE(f.deleteFirstMatch(&five, genUtilUIntComp));
    EXPECT_EQ(values(f), (std::vector<xui32>{1, 2}));
    expectConsistent(f);
    GenUIntOList empty;
    EXPECT_FALSE(empty.deleteObj(&five, genUtilUIntComp));
    EXPECT_FALSE(empty.deleteFirstMatch(&five, genUtilUIntComp));

    GenUIntOList all;
    fill(all, {5, 5});
    EXPECT_TRUE(all.deleteObj(&five, genUtilUIntComp));
    EXPECT_EQ(all.head, nullptr);
    EXPECT_EQ(all.tail, nullptr);
    EXPECT_EQ(all.length, 0);
}

TEST(GenList, PointerListOwnership)
{
    GenUIntPList l;
    GenUInt* a = new GenUInt(1);
    GenUInt* b = new GenUInt(2);
    GenUInt* c = new GenUInt(3);
    // The cells store the pointers themselves, and a is put in twice to test that deleting it by
    // pointer does not delete the object twice.
    for (GenUInt* p : {a, b, c, a})
        l.endPush(&p);
    GenUInt* got = nullptr;
    ASSERT_TRUE(l.nth(&got, 1));
    EXPECT_EQ(got, b);
    // Both cells holding a go, the element once.
    EXPECT_TRUE(l.deletePtr(&a));
    EXPECT_EQ(l.length, 2);
    EXPECT_EQ(l.head->car, b);
    EXPECT_EQ(l.tail->car, c);
    // The last cell: the tail moves back.
    EXPECT_TRUE(l.deleteNth(1));
    EXPECT_EQ(l.tail, l.head);
    EXPECT_FALSE(l.deleteNth(1));
    EXPECT_FALSE(l.deleteNth(-1));
    // Unlike deletePtr(), this drops the cell and leaves the element alive, so b can still be read
    // and pushed again.
    EXPECT_TRUE(l.deletePtrOnly(&b));
    EXPECT_EQ(l.length, 0);
    EXPECT_EQ(l.tail, nullptr);
    EXPECT_EQ(b->mVal, 2u);
    l.push(&b);
    ASSERT_TRUE(l.pop(&got));
    EXPECT_EQ(got, b);
    // pop() gives the pointer back without deleting the element, so the test has to free it.
    delete b;

    GenUIntPList s;
    std::vector<GenUInt*> owned;
    for (xui32 v : {2u, 5u, 1u}) {
        GenUInt* p = new GenUInt(v);
        s.push(&p);
    }
    // The comparison receives the elements, not the stored pointers, so the function used for
    // value lists works here too.
    s.sort(genUtilUIntSortFunc);
    EXPECT_EQ(s.head->car->mVal, 5u);
    EXPECT_EQ(s.tail->car->mVal, 1u);
    GenUInt* x = s.head->car;
    GenUInt* y = s.head->car;
    EXPECT_TRUE(s.carEqual(&x, &y));
    // The destructor deletes the three elements.
}

TEST(GenList, StringListsOwnTheirTexts)
{
    GenStringOList l;
    GenString a("alpha"), b("beta");
    ASSERT_TRUE(l.push(&a));   // the list takes the text over
    ASSERT_TRUE(l.endPush(&b));
    GenString out;
    ASSERT_TRUE(l.pop(&out));
    EXPECT_STREQ(out.val, "alpha");
    delete[] out.val;   // popped texts belong to the caller
    // "beta" is freed by the list.

    GenStringPList p;
    GenString* s = new GenString("gamma");
    p.push(&s);
    GenString* t = new GenString("delta");
    p.push(&t);
    // The GenString behind s is deleted here, so s must not be used afterwards.
    EXPECT_TRUE(p.deletePtr(&s));
    // t and its text go with the list.

    GenString none(nullptr);
    EXPECT_EQ(none.val, nullptr);
    GenStr str;
    strcpy(str.mVal, "x");
    EXPECT_STREQ(str.mVal, "x");
}
