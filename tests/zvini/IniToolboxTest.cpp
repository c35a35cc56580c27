// The toolbox beneath the INI library: strings, handles, numbers, lists.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "zvini/zvini.h"

namespace {

// Takes over a heap string from the library and frees it, so that it can be compared within one
// expression. Null becomes a visible marker, distinct from an empty string.
std::string Own(char* s) {
  std::string out = s != nullptr ? s : "<null>";
  free(s);
  return out;
}

TEST(IniToolboxStrings, CompareIgnoresCaseAndSurroundingWhiteSpaceOnly) {
  // The results are -1, 0 or 1, with null ordered before the empty string. White space inside a
  // text counts: in "a b" against "a  b" the third characters are 'b' and a blank, which gives 1.
  // The byte 0x80 sorts after 'a', so bytes compare as unsigned values.
  struct Row {
    const char* a;
    const char* b;
    int expected;
  } rows[] = {
      {"  Port\t", "port", 0}, {"b", "A", 1},    {"port", "port x", -1}, {nullptr, nullptr, 0},
      {nullptr, "", -1},       {"", nullptr, 1}, {"a b", "a  b", 1},     {"abc ", "ABC", 0},
      {"ab", "abc", -1},       {"\x80", "a", 1}, {" \v\f\r\n", "", 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(zvini_StrICmpWithoutSurrWhiteSpace(r.a, r.b), r.expected)
        << (r.a ? r.a : "null") << " vs " << (r.b ? r.b : "null");
  }
}

TEST(IniToolboxStrings, DuplicatesTrimAndCopyMaxCuts) {
  EXPECT_EQ(Own(zvini_StrDupWithoutSurrWhiteSpace("  a b  ")), "a b");
  EXPECT_EQ(Own(zvini_StrDupWithoutSurrWhiteSpace("   ")), "");
  EXPECT_EQ(zvini_StrDupWithoutSurrWhiteSpace(nullptr), nullptr);
  EXPECT_EQ(Own(zvini_StrDup("x y")), "x y");
  EXPECT_EQ(zvini_StrDup(nullptr), nullptr);

  char buf[8];
  // The filler makes a write past the limit visible. The limit counts the terminator: with 4,
  // "abc" and its zero fill buf[0] to buf[3], and buf[4] must still be 'Z'.
  memset(buf, 'Z', sizeof(buf));
  zvini_StringCopyMax(buf, "abcdef", 4);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(buf[4], 'Z') << "wrote beyond max";
  zvini_StringCopyMax(buf, "abcdef", 7);
  EXPECT_STREQ(buf, "abcdef");
  // A limit of 0 leaves no room even for a terminator, so the old text has to survive.
  zvini_StringCopyMax(buf, "zz", 0);
  EXPECT_STREQ(buf, "abcdef");
  char overlap[] = "hello world";
  // Source and destination share one array here, so the copy has to cope with overlapping memory.
  zvini_StringCopyMax(overlap, overlap + 6, 20);
  EXPECT_STREQ(overlap, "world");

  EXPECT_STREQ(zvini_SkipWhiteSpace(" \t x "), "x ");
  EXPECT_EQ(zvini_SkipWhiteSpace(nullptr), nullptr);
  EXPECT_EQ(zvini_HasNonWhiteSpace(" \n "), 0);
  EXPECT_EQ(zvini_HasNonWhiteSpace(nullptr), 0);
  EXPECT_EQ(zvini_HasNonWhiteSpace(" ; "), 1);
}

TEST(IniToolboxStrings, WriteStringToFileWritesExactBytes) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(zvini_WriteStringToFile(f, "a\n\nb\n"), 0);
  EXPECT_EQ(zvini_WriteStringToFile(f, nullptr), 0);
  fclose(f);
  EXPECT_EQ(std::string(data, size), "a\n\nb\n");
  free(data);

  FILE* full = fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  // Writes to /dev/full fail with ENOSPC, which is 28 on Linux. Without a buffer the error shows
  // up in the write itself; otherwise it could stay hidden until fclose.
  setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(zvini_WriteStringToFile(full, "x\n"), -28);
  fclose(full);
}

TEST(IniToolboxHandles, GrowKeepsOldBytesAndZeroesNewOnes) {
  zvini_PI_Handle h = zvini_PI_NewHandle(4);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(zvini_PI_GetHandleSize(h), 4u);
  EXPECT_EQ(memcmp(h->data, "\0\0\0\0", 4), 0);
  memcpy(h->data, "abcd", 4);
  ASSERT_EQ(zvini_PI_SetHandleSize(h, 64), 1);
  EXPECT_EQ(memcmp(h->data, "abcd", 4), 0);
  for (int i = 4; i < 64; i++) ASSERT_EQ(((char*)h->data)[i], 0) << i;
  // Shrinking to 2 and growing to 6 brings the places of the old "cd" back into use. They must
  // read as zeros, so growth has to clear from the current size and not from the largest size
  // reached before.
  ASSERT_EQ(zvini_PI_SetHandleSize(h, 2), 1);
  ASSERT_EQ(zvini_PI_SetHandleSize(h, 6), 1);
  EXPECT_EQ(memcmp(h->data, "ab\0\0\0\0", 6), 0) << "regained bytes must be zero";
  zvini_PI_DisposeHandle(h);

  zvini_PI_Handle empty = zvini_PI_NewHandle(0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(zvini_PI_GetHandleSize(empty), 0u);
  EXPECT_EQ(zvini_PI_SetHandleSize(empty, 3), 1);
  EXPECT_EQ(memcmp(empty->data, "\0\0\0", 3), 0);
  zvini_PI_DisposeHandle(empty);
  zvini_PI_DisposeHandle(nullptr);
}

TEST(IniToolboxNumbers, SignedAndUnsignedParsingTables) {
  // Each text is tried as a signed and as an unsigned number. The rows sit on both sides of the
  // 32-bit limits; 4294967300 would become 4 if the overflow were dropped. A minus sign alone
  // rules out the unsigned form, even in "-0".
  struct Row {
    const char* text;
    int intOk;
    int intValue;
    int uintOk;
    unsigned uintValue;
  } rows[] = {
      {" -2147483648 ", 1, INT32_MIN, 0, 0},
      {"2147483647", 1, 2147483647, 1, 2147483647u},
      {"2147483648", 0, 0, 1, 2147483648u},
      {"+7", 1, 7, 1, 7},
      {"-0", 1, 0, 0, 0},
      {"007", 1, 7, 1, 7},
      {"4294967295", 0, 0, 1, 4294967295u},
      {"4294967296", 0, 0, 0, 0},
      {"4294967300", 0, 0, 0, 0},
      {"99999999999", 0, 0, 0, 0},
      {"12 ", 1, 12, 1, 12},
      {"\t12", 1, 12, 1, 12},
      {"12a", 0, 0, 0, 0},
      {"1 2", 0, 0, 0, 0},
      {"- 5", 0, 0, 0, 0},
      {"+-1", 0, 0, 0, 0},
      {"1-", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
      {"  ", 0, 0, 0, 0},
      {"+", 0, 0, 0, 0},
      {"0x10", 0, 0, 0, 0},
      {"1.5", 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    // The start value 12345 occurs in no row, so finding it afterwards shows that a refused text
    // left the output alone.
    int i = 12345;
    unsigned u = 12345;
    EXPECT_EQ(zvini_StrToInt(r.text, &i), r.intOk) << "'" << r.text << "'";
    EXPECT_EQ(i, r.intOk ? r.intValue : 12345) << "'" << r.text << "'";
    EXPECT_EQ(zvini_StrToUInt(r.text, &u), r.uintOk) << "'" << r.text << "'";
    EXPECT_EQ(u, r.uintOk ? r.uintValue : 12345u) << "'" << r.text << "'";
  }
}

TEST(IniToolboxNumbers, ConvertReportsSignAndClearsItFirst) {
  unsigned long v = 99;
  int negative = 7;
  EXPECT_EQ(ConvertNumStrToUint("-42", &v, &negative), 1);
  EXPECT_EQ(v, 42u);
  EXPECT_EQ(negative, 1);
  // The sign flag is reset even when the text is refused, while the number keeps its earlier 42.
  // Callers may therefore trust the value only after a result of 1.
  negative = 7;
  EXPECT_EQ(ConvertNumStrToUint("x", &v, &negative), 0);
  EXPECT_EQ(negative, 0);
  EXPECT_EQ(v, 42u);
  EXPECT_EQ(ConvertNumStrToUint(nullptr, &v, &negative), 0);
}

// A list of ints, for reading back positions.
std::vector<int> Items(zvini_List list) {
  std::vector<int> out(zvini_ListNumItems(list));
  // List positions count from 1, vector indexes from 0.
  for (size_t i = 0; i < out.size(); i++) zvini_ListGetItem(list, &out[i], (int)i + 1);
  return out;
}

TEST(IniToolboxLists, InsertPositionsAndExactGrowth) {
  zvini_List list = zvini_ListCreate(sizeof(int));
  ASSERT_NE(list, nullptr);
  int a = 1, b = 2, c = 3, d = 4;
  // The list grows as 2, then 1 2, then 1 2 4, then 1 2 3 4. Position 0 appends, -1 inserts in
  // front, and a positive position inserts before that item.
  EXPECT_EQ(zvini_ListInsertItem(list, &b, 0), 1);   // append to empty
  EXPECT_EQ(zvini_ListInsertItem(list, &a, -1), 1);  // before first
  EXPECT_EQ(zvini_ListInsertItem(list, &d, 3), 1);   // n + 1 appends
  EXPECT_EQ(zvini_ListInsertItem(list, &c, 3), 1);   // before item 3
  EXPECT_EQ(Items(list), (std::vector<int>{1, 2, 3, 4}));
  size_t sizeBefore = zvini_PI_GetHandleSize(list);
  // With four items, position 5 would still append; 6 would leave a gap and is refused. A refused
  // insertion changes neither the items nor the size of the handle.
  EXPECT_EQ(zvini_ListInsertItem(list, &a, 6), 0);  // n + 2
  EXPECT_EQ(zvini_ListInsertItem(list, &a, -2), 0);
  EXPECT_EQ(zvini_ListInsertItems(list, &a, 0, 0), 0);
  EXPECT_EQ(zvini_ListInsertItem(nullptr, &a, 0), 0);
  EXPECT_EQ(Items(list), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(zvini_PI_GetHandleSize(list), sizeBefore);

  int three[] = {7, 8, 9};
  // The block goes in before item 2 in its own order, giving 1 7 8 9 2 3 4.
  EXPECT_EQ(zvini_ListInsertItems(list, three, 2, 3), 1);
  EXPECT_EQ(zvini_PI_GetHandleSize(list), sizeBefore + 3 * sizeof(int))
      << "capacity grows by exactly the count inserted";
  // A null source reserves zeroed items, which show up as the two zeros at the end.
  EXPECT_EQ(zvini_ListInsertItems(list, nullptr, 0, 2), 1);
  EXPECT_EQ(Items(list), (std::vector<int>{1, 7, 8, 9, 2, 3, 4, 0, 0}));
  zvini_ListDispose(list);
}

TEST(IniToolboxLists, GetRemoveAndFind) {
  zvini_List list = zvini_ListCreate(sizeof(int));
  int five[] = {10, 20, 30, 40, 50};
  ASSERT_EQ(zvini_ListInsertItems(list, five, 0, 5), 1);
  int out = 0;
  // When reading, 0 names the last item and -1 the first.
  zvini_ListGetItem(list, &out, 0);
  EXPECT_EQ(out, 50);
  zvini_ListGetItem(list, &out, -1);
  EXPECT_EQ(out, 10);
  out = -7;
  zvini_ListGetItem(list, &out, 6);
  EXPECT_EQ(out, -7);
  int two[2] = {0, 0};
  // Items 4 to 6 are asked for but there are five. The request is dropped as a whole and not cut
  // down to the two that exist.
  zvini_ListGetItems(list, two, 4, 3);  // runs past the end: nothing
  EXPECT_EQ(two[0], 0);
  EXPECT_EQ(zvini_ListGetPtrToItem(list, 9), nullptr);
  EXPECT_EQ(*(int*)zvini_ListGetPtrToItem(list, 2), 20);

  int forty = 40;
  // The start position is included in the search and -1 starts at the first item. From 5 on, the
  // 40 at position 4 is already passed.
  EXPECT_EQ(zvini_ListFindItem(list, &forty, -1, nullptr), 4);
  // A search without a compare function compares memory blocks, and their length is kept in this
  // global.
  EXPECT_EQ(gListMemBlockCompareSize, (long)sizeof(int));
  EXPECT_EQ(zvini_ListFindItem(list, &forty, 5, nullptr), 0);
  int fifty = 50, ten = 10;
  EXPECT_EQ(zvini_ListFindItem(list, &fifty, 0, nullptr), 5);
  EXPECT_EQ(zvini_ListFindItem(list, &ten, 0, nullptr), 0) << "start 0 looks only at the last";
  EXPECT_EQ(zvini_ListFindItem(list, &ten, 6, nullptr), 0);
  EXPECT_EQ(zvini_ListFindItem(list, nullptr, 1, nullptr), 0);

  // The removed items are copied out before the rest closes up, leaving 10 40 50.
  zvini_ListRemoveItems(list, two, 2, 2);
  EXPECT_EQ(two[0], 20);
  EXPECT_EQ(two[1], 30);
  EXPECT_EQ(Items(list), (std::vector<int>{10, 40, 50}));
  // Items 2 to 4 of a list of three are refused as a whole. The next call then takes position 0,
  // the last item, so 50 goes.
  zvini_ListRemoveItems(list, nullptr, 2, 3);  // beyond the end: nothing
  zvini_ListRemoveItem(list, nullptr, 0);
  EXPECT_EQ(Items(list), (std::vector<int>{10, 40}));
  zvini_ListRemoveItems(list, nullptr, -1, 2);
  EXPECT_EQ(zvini_ListNumItems(list), 0);
  zvini_ListRemoveItem(list, &out, 0);  // empty: nothing
  EXPECT_EQ(zvini_ListNumItems(nullptr), 0);
  zvini_ListDispose(list);
}

}  // namespace
