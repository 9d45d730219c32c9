// Run-time library strings and lists, pool tags and interlocked lists.
#include <gtest/gtest.h>

#include <string>

#include "kernel_test_support.h"

using namespace kl::nt::test;

namespace {

// Length counts bytes, so it is halved to get units; the terminator is not relied on.
std::u16string text(const UNICODE_STRING& s) { return std::u16string(s.Buffer, s.Length / sizeof(WCHAR)); }

// Converts a string to UTF-16 and back with allocated results. The ANSI side is UTF-8: the
// accented letter takes two bytes there and one unit in UTF-16, so 9 bytes become 8 units.
TEST(RtlStrings, AnsiAndUnicodeConvertBothWays) {
  ANSI_STRING ansi;
  RtlInitAnsiString(&ansi, "Zrpci0 \xC3\xA9");  // UTF-8 e-acute
  UNICODE_STRING uni;
  // TRUE makes the call allocate the destination buffer, so the matching free call is needed
  // later.
  ASSERT_EQ(RtlAnsiStringToUnicodeString(&uni, &ansi, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(text(uni), u"Zrpci0 \u00E9");
  // A terminator follows the text but is not counted in Length.
  EXPECT_EQ(uni.Buffer[uni.Length / 2], 0);
  ANSI_STRING back;
  ASSERT_EQ(RtlUnicodeStringToAnsiString(&back, &uni, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(std::string(back.Buffer, back.Length), "Zrpci0 \xC3\xA9");
  RtlFreeUnicodeString(&uni);
  RtlFreeAnsiString(&back);
  EXPECT_EQ(uni.Buffer, nullptr);
  // A destination too small for the result.
  WCHAR small[2];
  // Two units of room cannot hold the 8 converted ones, and FALSE forbids allocating a larger
  // buffer.
  UNICODE_STRING tight{0, sizeof small, small};
  EXPECT_EQ(RtlAnsiStringToUnicodeString(&tight, &ansi, FALSE), STATUS_BUFFER_OVERFLOW);
}

TEST(RtlStrings, CopyAppendAndIntegers) {
  WCHAR storage[16];
  // Room for 16 units. The text grows from 8 to 13 to 14 units, so the later append of 9 more
  // would need 23 and must leave the string as it was.
  UNICODE_STRING s{0, sizeof storage, storage};
  UNICODE_STRING src;
  RtlInitUnicodeString(&src, u"\\Device\\");
  RtlCopyUnicodeString(&s, &src);
  EXPECT_EQ(text(s), u"\\Device\\");
  EXPECT_EQ(RtlAppendUnicodeToString(&s, u"Zrpci"), STATUS_SUCCESS);
  WCHAR digitsBuf[8];
  UNICODE_STRING digits{0, sizeof digitsBuf, digitsBuf};
  EXPECT_EQ(RtlIntegerToUnicodeString(3, 10, &digits), STATUS_SUCCESS);
  EXPECT_EQ(RtlAppendUnicodeStringToString(&s, &digits), STATUS_SUCCESS);
  EXPECT_EQ(text(s), u"\\Device\\Zrpci3");
  // One more would not fit with room to spare: nothing is appended.
  EXPECT_EQ(RtlAppendUnicodeToString(&s, u"long tail"), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(text(s), u"\\Device\\Zrpci3");

  struct IntCase {
    ULONG value, base;
    NTSTATUS status;
    std::u16string out;
  };
  // Base 0 counts as 10, hexadecimal digits are upper case, and base 7 is refused.
  const IntCase cases[] = {{0, 10, STATUS_SUCCESS, u"0"},    {4294967295u, 0, STATUS_SUCCESS, u"4294967295"},
                           {255, 16, STATUS_SUCCESS, u"FF"}, {5, 2, STATUS_SUCCESS, u"101"},
                           {8, 8, STATUS_SUCCESS, u"10"},    {10, 7, STATUS_INVALID_PARAMETER, u""}};
  for (const auto& c : cases) {
    // Twelve units hold the longest result here, the ten digits of 4294967295, with a terminator.
    WCHAR b[12];
    UNICODE_STRING u{0, sizeof b, b};
    EXPECT_EQ(RtlIntegerToUnicodeString(c.value, c.base, &u), c.status);
    if (NT_SUCCESS(c.status)) {
      EXPECT_EQ(text(u), c.out);
    }
  }
  WCHAR two[2];
  UNICODE_STRING shortBuf{0, sizeof two, two};
  // Five digits cannot fit in two units.
  EXPECT_EQ(RtlIntegerToUnicodeString(12345, 10, &shortBuf), STATUS_BUFFER_OVERFLOW);
}

TEST(RtlStrings, ComparisonWithAndWithoutCase) {
  UNICODE_STRING a, b, c;
  RtlInitUnicodeString(&a, u"Zrpci0");
  RtlInitUnicodeString(&b, u"ZRPCI0");
  RtlInitUnicodeString(&c, u"Zrpci01");
  EXPECT_TRUE(RtlEqualUnicodeString(&a, &b, TRUE));
  EXPECT_FALSE(RtlEqualUnicodeString(&a, &b, FALSE));
  EXPECT_EQ(RtlCompareUnicodeString(&a, &b, TRUE), 0);
  // With case kept, the first difference is r against R, and the lower-case letter has the higher
  // code, so the result is positive.
  EXPECT_GT(RtlCompareUnicodeString(&a, &b, FALSE), 0);
  // The shorter string equals the start of the longer one and therefore sorts first.
  EXPECT_LT(RtlCompareUnicodeString(&a, &c, TRUE), 0);
  UNICODE_STRING e1, e2;
  RtlInitUnicodeString(&e1, u"\u00E9t\u00E9");
  RtlInitUnicodeString(&e2, u"\u00C9T\u00C9");
  // Case folding must also cover letters outside ASCII.
  EXPECT_TRUE(RtlEqualUnicodeString(&e1, &e2, TRUE));
  UNICODE_STRING empty;
  // A null source gives a valid empty string, which sorts before any text.
  RtlInitUnicodeString(&empty, nullptr);
  EXPECT_EQ(empty.Length, 0);
  EXPECT_LT(RtlCompareUnicodeString(&empty, &a, FALSE), 0);
}

// The link sits inside the item, not at its start, so CONTAINING_RECORD has to subtract its offset
// to get back to the value.
struct Item {
  int value;
  LIST_ENTRY link;
};

TEST(RtlLists, InsertAndRemoveAtBothEnds) {
  LIST_ENTRY head;
  InitializeListHead(&head);
  EXPECT_TRUE(IsListEmpty(&head));
  Item items[3] = {{1, {}}, {2, {}}, {3, {}}};
  // The list goes from 2 to 1, 2 and then 1, 2, 3, so the head must give 1 and the tail 3.
  InsertTailList(&head, &items[1].link);
  InsertHeadList(&head, &items[0].link);
  InsertTailList(&head, &items[2].link);
  EXPECT_EQ(CONTAINING_RECORD(RemoveHeadList(&head), Item, link)->value, 1);
  EXPECT_EQ(CONTAINING_RECORD(RemoveTailList(&head), Item, link)->value, 3);
  // The return value tells whether the list is now empty, which is true as item 2 was the last
  // one.
  EXPECT_TRUE(RemoveEntryList(&items[1].link));
  EXPECT_TRUE(IsListEmpty(&head));
  // Removing from an empty list gives the head itself.
  EXPECT_EQ(RemoveHeadList(&head), &head);
}

TEST(RtlLists, InterlockedFormsUnderASpinLock) {
  LIST_ENTRY head;
  InitializeListHead(&head);
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  Item a{1, {}}, b{2, {}};
  // Insertion returns the former tail entry, or null when the list was empty.
  EXPECT_EQ(ExInterlockedInsertTailList(&head, &a.link, &lock), nullptr);
  EXPECT_EQ(ExInterlockedInsertTailList(&head, &b.link, &lock), &a.link);
  EXPECT_EQ(ExInterlockedRemoveHeadList(&head, &lock), &a.link);
  EXPECT_EQ(ExInterlockedRemoveHeadList(&head, &lock), &b.link);
  // Unlike RemoveHeadList, the interlocked form reports an empty list with null, not with the
  // head.
  EXPECT_EQ(ExInterlockedRemoveHeadList(&head, &lock), nullptr);
  // The calls raise the level while they hold the lock and must put it back.
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(Memory, RtlHelpersAndInterlocked) {
  unsigned char a[8], b[8];
  RtlFillMemory(a, sizeof a, 0x11);
  RtlCopyMemory(b, a, sizeof b);
  b[5] = 0;
  // The result is the number of equal bytes before the first difference, here at index 5.
  EXPECT_EQ(RtlCompareMemory(a, b, sizeof a), 5u);
  // Source and destination overlap, which RtlMoveMemory allows and RtlCopyMemory does not.
  RtlMoveMemory(a + 1, a, 6);
  RtlZeroMemory(a, 2);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(a[2], 0x11);
  LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  // The comparand is the last argument. 8 does not match the current 9, so nothing is stored; the
  // next call matches and stores 1. Both return the value found.
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
  EXPECT_EQ(v, 1);
  PVOID p = nullptr;
  EXPECT_EQ(InterlockedExchangePointer(&p, &v), nullptr);
  EXPECT_EQ(p, &v);
}

TEST(Pool, TaggedBlocksAndNonCachedMemory) {
  constexpr ULONG kTag = 0x206B6444;  // "Ddk "
  auto* p = static_cast<unsigned char*>(ExAllocatePoolWithTag(PagedPool, 100, kTag));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  // Touches the last of the 100 bytes to use the block's full size.
  p[99] = 1;
  ExFreePoolWithTag(p, kTag);
#ifdef KL_DEBUG_CHECKS
  {
    // While alive it turns a failed check into an exception; leaving the block restores the former
    // handler.
    CheckCatcher catcher;
    void* q = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
    EXPECT_THROW(ExFreePoolWithTag(q, 0x656E6F4E), CheckFailure);
    // The refused free left the block allocated, so it is released here without a tag.
    ExFreePool(q);
  }
#endif
  // 5000 bytes span two 4096-byte pages; the block must start on a page boundary and be zeroed up
  // to its last byte.
  auto* n = static_cast<unsigned char*>(MmAllocateNonCachedMemory(5000));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(n) % 4096, 0u);
  EXPECT_EQ(n[4999], 0);
  // The size must be given again and match the allocation.
  MmFreeNonCachedMemory(n, 5000);
}

}  // namespace
