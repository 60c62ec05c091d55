// HOB list and memory services: CreateHob and pool limits, pages from the
// free top, freed ranges and their reuse, permanent memory before the move,
// and the hand-off of SEC HOBs.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/pei/memory_allocation.h"
#include "pei/core/pei_core.h"
#include "platform/sec/pei_bench.h"
#include "platform/machine/machine.h"

namespace {

using machine::Current;

// 64 pages, so the request for 0x100 pages further down cannot be met.
constexpr uint64_t kHeapSize = 0x40000;

// The services work on host addresses, while the expectations are written as guest addresses,
// which are fixed. The helpers convert between the two: Allocate and FreeTop return guest
// addresses, and Free takes one.
class MemoryServicesTest : public testing::Test {
 protected:
  PeiBench Bench{kHeapSize};
  const EFI_PEI_SERVICES *S () { return *Bench.Services (); }
  const EFI_PEI_SERVICES **P () { return Bench.Services (); }
  uint64_t FreeTop () { return Bench.Guest (Bench.HandOff ()->EfiFreeMemoryTop); }
  // Leaves less than a page between the bottom and a page-aligned top.
  void ExhaustFreeRange () {
    // Rounds the bottom up to the next page boundary: a bottom at offset 0x40 gives a top at
    // 0x1000. No page can be allocated, but the 0xFC0 bytes between still hold new HOBs, which
    // splitting a freed range may need.
    Bench.HandOff ()->EfiFreeMemoryTop = (Bench.HandOff ()->EfiFreeMemoryBottom + 0xFFF) & ~0xFFFull;
  }
  uint64_t Allocate (UINTN Pages, EFI_MEMORY_TYPE Type = EfiBootServicesData) {
    EFI_PHYSICAL_ADDRESS Memory = 0;
    EXPECT_EQ (S ()->AllocatePages (P (), Type, Pages, &Memory), EFI_SUCCESS);
    return Bench.Guest (Memory);
  }
  EFI_STATUS Free (uint64_t GuestAddress, UINTN Pages) {
    return S ()->FreePages (P (), (EFI_PHYSICAL_ADDRESS) (uintptr_t) Bench.Ram (GuestAddress), Pages);
  }
  // Allocation HOBs as {guest base, length, type}, in list order.
  std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> Allocations () {
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> Found;
    for (EFI_PEI_HOB_POINTERS Hob = Bench.Private.HobList; !END_OF_HOB_LIST (Hob); Hob.Raw = (UINT8 *) GET_NEXT_HOB (Hob)) {
      if (GET_HOB_TYPE (Hob) == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
        auto &D = Hob.MemoryAllocation->AllocDescriptor;
        Found.emplace_back (Bench.Guest (D.MemoryBaseAddress), D.MemoryLength, D.MemoryType);
      }
    }
    return Found;
  }
};

TEST_F (MemoryServicesTest, TheHandOffHobDescribesTheHeap) {
  EFI_HOB_HANDOFF_INFO_TABLE *Hob = Bench.HandOff ();
  EXPECT_EQ (Hob->Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ (Hob->Header.HobLength, 0x38);
  EXPECT_EQ (Hob->Version, 9u);
  EXPECT_EQ (Bench.Guest (Hob), PeiBench::kHeapBase);
  EXPECT_EQ (Bench.Guest (Hob->EfiMemoryTop), PeiBench::kHeapBase + kHeapSize);
  // The end marker follows the 0x38 bytes of the hand-off HOB directly. It takes 8 bytes itself,
  // so free memory starts at 0x40.
  EXPECT_EQ (Bench.Guest (Hob->EfiEndOfHobList), PeiBench::kHeapBase + 0x38);
  EXPECT_EQ (Bench.Guest (Hob->EfiFreeMemoryBottom), PeiBench::kHeapBase + 0x40);
  VOID *List = NULL;
  EXPECT_EQ (S ()->GetHobList (P (), &List), EFI_SUCCESS);
  EXPECT_EQ (List, Hob);
  EXPECT_EQ (S ()->GetHobList (P (), NULL), EFI_INVALID_PARAMETER);
  // Starts with a value other than the expected one, so the check passes only if GetBootMode
  // writes the mode.
  EFI_BOOT_MODE Mode = 0xFF;
  EXPECT_EQ (S ()->SetBootMode (P (), BOOT_ON_S3_RESUME), EFI_SUCCESS);
  EXPECT_EQ (S ()->GetBootMode (P (), &Mode), EFI_SUCCESS);
  EXPECT_EQ (Mode, (EFI_BOOT_MODE) BOOT_ON_S3_RESUME);
}

// --- length limits

struct LimitRow {
  const char *Note;
  UINTN Size;
  EFI_STATUS Expected;
  // Length expected in the header, which for a pool block includes the 8 header bytes. Rows that
  // expect an error leave it 0, and it is not compared.
  UINT16 HobLength;
};

TEST_F (MemoryServicesTest, CreateHobAndPoolStopAtTheirLengthLimits) {
  // Lengths are rounded up to a multiple of 8: 0x11 becomes 0x18 and 0xFFF8 stays. 0xFFF9 would
  // become 0x10000, which the 16-bit length field cannot hold.
  constexpr LimitRow kHobRows[] = {
    {"rounded up to 8", 0x11, EFI_SUCCESS, 0x18},
    {"largest HOB", 0xFFF8, EFI_SUCCESS, 0xFFF8},
    {"one byte more", 0xFFF9, EFI_INVALID_PARAMETER, 0},
  };
  for (const auto &Row : kHobRows) {
    SCOPED_TRACE (Row.Note);
    VOID *Hob = NULL;
    ASSERT_EQ (S ()->CreateHob (P (), 0x8000, (UINT16) (Row.Size > 0xFFFF ? 0xFFFF : Row.Size), &Hob), Row.Expected);
    if (Row.Expected == EFI_SUCCESS) {
      EXPECT_EQ (((EFI_HOB_GENERIC_HEADER *) Hob)->HobLength, Row.HobLength);
      // The list must end right behind the new HOB, by its rounded length and not the requested
      // one.
      EXPECT_EQ (Bench.HandOff ()->EfiEndOfHobList, (UINTN) Hob + Row.HobLength);
    }
  }
  // The pool limit is checked before a HOB is made, so one byte too many gives
  // EFI_OUT_OF_RESOURCES here and not the EFI_INVALID_PARAMETER of CreateHob.
  constexpr LimitRow kPoolRows[] = {
    {"largest pool block", 0xFFF0, EFI_SUCCESS, 0xFFF8},
    {"one byte more", 0xFFF1, EFI_OUT_OF_RESOURCES, 0},
  };
  for (const auto &Row : kPoolRows) {
    SCOPED_TRACE (Row.Note);
    VOID *Buffer = NULL;
    ASSERT_EQ (S ()->AllocatePool (P (), Row.Size, &Buffer), Row.Expected);
    if (Row.Expected == EFI_SUCCESS) {
      // The block starts directly behind its HOB header, so one header back from the buffer is the
      // HOB itself.
      auto *Header = (EFI_HOB_GENERIC_HEADER *) Buffer - 1;
      EXPECT_EQ (Header->HobType, EFI_HOB_TYPE_MEMORY_POOL);
      EXPECT_EQ (Header->HobLength, Row.HobLength);
    }
  }
}

TEST_F (MemoryServicesTest, CreateHobRefusesWhatTheFreeRangeCannotHold) {
  // Leave exactly 0x100 free bytes.
  Bench.HandOff ()->EfiFreeMemoryTop = Bench.HandOff ()->EfiFreeMemoryBottom + 0x100;
  VOID *Hob = NULL;
  // 0x108 is already a multiple of 8 and exceeds the room by the smallest possible step. The
  // refusal must leave the free range as it was, or the exact fit that follows would fail.
  EXPECT_EQ (S ()->CreateHob (P (), 0x8000, 0x108, &Hob), EFI_OUT_OF_RESOURCES);
  EXPECT_NE (Bench.TakeOutput ().find ("PeiCreateHob fail: Length - 0x00000108\r\n"), std::string::npos);
  EXPECT_EQ (S ()->CreateHob (P (), 0x8000, 0x100, &Hob), EFI_SUCCESS) << "an exact fit";
}

// --- pages

TEST_F (MemoryServicesTest, PagesComeFromTheFreeTopAndFreeingTheLatestGivesThemBack) {
  // The heap ends on a page boundary, so no padding is lost and each address is the top less the
  // pages taken so far.
  uint64_t Top = PeiBench::kHeapBase + kHeapSize;
  EXPECT_EQ (Allocate (2), Top - 0x2000);
  EXPECT_EQ (Allocate (1), Top - 0x3000);
  EXPECT_EQ (FreeTop (), Top - 0x3000);
  // The lowest pages are freed first. Their base equals the free top, so they go back to the free
  // range at once instead of staying behind as a freed range.
  ASSERT_EQ (Free (Top - 0x3000, 1), EFI_SUCCESS);
  EXPECT_EQ (FreeTop (), Top - 0x2000) << "the most recent pages return to the free range";
  ASSERT_EQ (Free (Top - 0x2000, 2), EFI_SUCCESS);
  EXPECT_EQ (FreeTop (), Top);
}

TEST_F (MemoryServicesTest, PagesFreedInTheMiddleAreReusedByALaterRequest) {
  uint64_t Top = PeiBench::kHeapBase + kHeapSize;
  Allocate (1);                       // Top - 0x1000
  uint64_t Middle = Allocate (3);     // Top - 0x4000
  Allocate (1);                       // Top - 0x5000
  ASSERT_EQ (Free (Middle, 3), EFI_SUCCESS);
  EXPECT_EQ (FreeTop (), Top - 0x5000) << "a hole in the middle does not move the top";
  // Exhaust the free range so that the freed range must serve.
  ExhaustFreeRange ();
  // The freed range covers Middle to Middle + 0x3000. Two pages from its top start at Middle +
  // 0x1000, and one page at Middle remains freed.
  EXPECT_EQ (Allocate (2, EfiLoaderData), Middle + 0x1000) << "the top part of the freed range";
  EFI_PHYSICAL_ADDRESS Memory;
  // Only that single page is left, and there is no freed neighbour to join it with, so the request
  // fails after the merge attempt and must not consume the page.
  EXPECT_EQ (S ()->AllocatePages (P (), EfiBootServicesData, 2, &Memory), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (Allocate (1), Middle) << "what remained below";
  std::string Output = Bench.TakeOutput ();
  EXPECT_NE (Output.find ("AllocatePages failed: No 0x2 Pages is available.\r\n"), std::string::npos);
}

TEST_F (MemoryServicesTest, NeighbouringFreedRangesAreJoinedWhenNoneIsLargeEnough) {
  uint64_t A = Allocate (1);
  uint64_t B = Allocate (1);
  // Keeps the free top below A and B. Without this page, freeing them would return them to the
  // free range and leave no freed ranges to join.
  Allocate (1);
  ASSERT_EQ (Free (A, 1), EFI_SUCCESS);
  ASSERT_EQ (Free (B, 1), EFI_SUCCESS);
  ExhaustFreeRange ();
  // A is the upper page and B the lower one. Neither holds two pages alone; after the first
  // attempt fails, A is joined to B, and the result starts at B.
  EXPECT_EQ (Allocate (2), B) << "two one-page holes serve a two-page request";
}

struct BadPagesRow {
  const char *Note;
  uint32_t Type;
  UINTN Pages;
  EFI_STATUS Expected;
};

TEST_F (MemoryServicesTest, RefusedPageRequestsChangeNothing) {
  constexpr BadPagesRow kRows[] = {
    {"conventional memory is no allocation type", EfiConventionalMemory, 1, EFI_INVALID_PARAMETER},
    {"MMIO is no allocation type", EfiMemoryMappedIO, 1, EFI_INVALID_PARAMETER},
    {"more pages than the heap has", EfiBootServicesData, 0x100, EFI_OUT_OF_RESOURCES},
    {"ACPI NVS is one", EfiACPIMemoryNVS, 1, EFI_SUCCESS},
  };
  for (const auto &Row : kRows) {
    SCOPED_TRACE (Row.Note);
    // The free top and the allocation HOBs are the state a page request changes, so both are
    // captured anew for each row. The row that succeeds is exempt from the comparison.
    uint64_t Before = FreeTop ();
    auto HobsBefore = Allocations ();
    EFI_PHYSICAL_ADDRESS Memory = 0;
    EXPECT_EQ (S ()->AllocatePages (P (), (EFI_MEMORY_TYPE) Row.Type, Row.Pages, &Memory), Row.Expected);
    if (Row.Expected != EFI_SUCCESS) {
      EXPECT_EQ (FreeTop (), Before);
      EXPECT_EQ (Allocations (), HobsBefore);
    }
  }
  // The refusals below need a real allocation, so that the misaligned address and the count of
  // zero are the only things wrong with the first two calls.
  uint64_t Page = Allocate (1);
  EXPECT_EQ (Free (Page + 1, 1), EFI_INVALID_PARAMETER) << "not page aligned";
  EXPECT_EQ (Free (Page, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Free (0x2000000, 1), EFI_NOT_FOUND) << "never allocated";
  EXPECT_EQ (S ()->FreePages (P (), 0xFFFFFFFFFFFFF000ull, 2), EFI_INVALID_PARAMETER) << "wraps";
}

TEST_F (MemoryServicesTest, AlignedPagesGiveBackTheUnusedHeadAndTail) {
  VOID *Pages = PeiPagesAllocAligned (EfiBootServicesData, 1, 0x10000);
  ASSERT_NE (Pages, nullptr);
  uint64_t Address = Bench.Guest (Pages);
  EXPECT_EQ (Address & 0xFFFF, 0u);
  // 17 pages were taken from the top; the 16 around the aligned one are
  // freed ranges now.
  uint64_t Freed = 0;
  // Ranges of conventional memory are the freed head and tail. Whatever else is listed must be the
  // one aligned page.
  for (auto &[Base, Length, Type] : Allocations ()) {
    if (Type == EfiConventionalMemory) {
      Freed += Length;
    } else {
      EXPECT_EQ (Base, Address);
      EXPECT_EQ (Length, 0x1000u);
    }
  }
  // Freed pages that touch the free top return to the free range and have no HOB, so the rise of
  // the top above its lowest point is added. If two pages went back that way, the HOBs would hold
  // the other 14 of the 16.
  EXPECT_EQ (Freed + (FreeTop () - (PeiBench::kHeapBase + kHeapSize - 0x11000)), 16 * 0x1000u);
  EXPECT_EQ (PeiPagesAllocAligned (EfiBootServicesData, 0, 0x10000), nullptr);
}

// --- permanent memory before the move

TEST_F (MemoryServicesTest, PagesComeFromPermanentMemoryOnceItIsInstalled) {
  auto *Permanent = (UINT8 *) Bench.Ram (0x2000000);
  ASSERT_EQ (S ()->InstallPeiMemory (P (), (UINTN) Permanent, 0x100000), EFI_SUCCESS);
  // The first page is the last one of the installed range, not of the heap, although
  // PeiMemoryInstalled is still unset.
  EXPECT_EQ (Allocate (1), 0x2000000u + 0x100000 - 0x1000);
  // A second call before the move replaces the range.
  ASSERT_EQ (S ()->InstallPeiMemory (P (), (UINTN) Permanent, 0x200000), EFI_SUCCESS);
  EXPECT_EQ (Allocate (1), 0x2000000u + 0x200000 - 0x1000);
  // The HOBs recording these pages still go into the heap's list, which moves its bottom; only the
  // top is compared here.
  EXPECT_EQ (FreeTop (), PeiBench::kHeapBase + kHeapSize) << "the heap's own range is untouched";

  // Setting the flag by hand stands in for the move to permanent memory. The output so far is then
  // dropped, so that the message found below can come only from the next call.
  Bench.Private.PeiMemoryInstalled = TRUE;
  Bench.TakeOutput ();
  EXPECT_EQ (S ()->InstallPeiMemory (P (), (UINTN) Permanent, 0x300000), EFI_SUCCESS);
  EXPECT_NE (Bench.TakeOutput ().find ("ERROR: PeiInstallPeiMemory is called more than once!\r\n"), std::string::npos);
  EXPECT_EQ (Bench.Private.PhysicalMemoryLength, 0x200000u) << "after the move nothing is recorded";
}

// --- SEC HOBs

std::vector<uint8_t> Hobs (std::initializer_list<std::pair<uint16_t, uint16_t>> TypeAndLength) {
  std::vector<uint8_t> Bytes;
  for (auto [Type, Length] : TypeAndLength) {
    size_t At = Bytes.size ();
    // An entry gets at least 8 bytes, so that the header of a HOB with a declared length of 0
    // still fits. The declared length is written unchanged, which lets a test build a malformed
    // list.
    Bytes.resize (At + (Length < 8 ? 8 : Length));
    // Type and length are the first two 16-bit fields of a HOB header; everything after them stays
    // zero from the resize.
    std::memcpy (&Bytes[At], &Type, 2);
    std::memcpy (&Bytes[At + 2], &Length, 2);
  }
  return Bytes;
}

TEST_F (MemoryServicesTest, SecHobsAreAppendedWhenThereIsRoom) {
  // Type 0xFFFF marks the end of a HOB list, so this list holds no HOBs at all.
  auto Empty = Hobs ({{0xFFFF, 8}});
  uint64_t End = Bench.Guest (Bench.HandOff ()->EfiEndOfHobList);
  EXPECT_EQ (PeiInstallSecHobData (&Bench.Private, (EFI_HOB_GENERIC_HEADER *) Empty.data ()), EFI_SUCCESS);
  EXPECT_EQ (Bench.Guest (Bench.HandOff ()->EfiEndOfHobList), End) << "an empty list appends nothing";

  // The two HOBs take 0x20 + 0x10 = 0x30 bytes. The end marker of the SEC list adds nothing to the
  // room needed, because the heap's list already has one that moves along.
  auto Two = Hobs ({{EFI_HOB_TYPE_GUID_EXTENSION, 0x20}, {EFI_HOB_TYPE_CPU, 0x10}, {0xFFFF, 8}});
  // Exactly the room the two HOBs need.
  Bench.HandOff ()->EfiFreeMemoryTop = Bench.HandOff ()->EfiFreeMemoryBottom + 0x30;
  EXPECT_EQ (PeiInstallSecHobData (&Bench.Private, (EFI_HOB_GENERIC_HEADER *) Two.data ()), EFI_SUCCESS);
  EXPECT_EQ (Bench.Guest (Bench.HandOff ()->EfiEndOfHobList), End + 0x30);
  EXPECT_EQ (Bench.HandOff ()->EfiFreeMemoryBottom, Bench.HandOff ()->EfiFreeMemoryTop) << "no byte left";

  // Eight bytes less than the 0x30 needed, the smallest shortage in steps of the HOB alignment.
  // The logged length leaves out the end marker too.
  Bench.HandOff ()->EfiFreeMemoryTop = Bench.HandOff ()->EfiFreeMemoryBottom + 0x28;
  EXPECT_EQ (PeiInstallSecHobData (&Bench.Private, (EFI_HOB_GENERIC_HEADER *) Two.data ()), EFI_OUT_OF_RESOURCES);
  EXPECT_NE (Bench.TakeOutput ().find ("PeiInstallSecHobData fail: SecHobListLength - 0x00000030\r\n"), std::string::npos);
}

TEST_F (MemoryServicesTest, MalformedSecHobListsAreRefused) {
  // Lets execution go on after a failed assertion, so that both the recorded expression and the
  // returned status can be checked.
  Current ().Asserts = machine::AssertMode::Continue;
  // The heap's list already starts with its own hand-off HOB, so a list from SEC must not bring
  // another one.
  auto Handoff = Hobs ({{EFI_HOB_TYPE_HANDOFF, 0x38}, {0xFFFF, 8}});
  EXPECT_EQ (PeiInstallSecHobData (&Bench.Private, (EFI_HOB_GENERIC_HEADER *) Handoff.data ()), EFI_INVALID_PARAMETER);
  ASSERT_EQ (Current ().Assertions.size (), 1u);
  EXPECT_EQ (Current ().Assertions[0].Expression, "HobStart.Header->HobType != 0x0001");
  // The length of 0 would keep a walk on the same HOB for good, so the list has to be refused at
  // that entry. No end marker is needed after it.
  auto ZeroLength = Hobs ({{EFI_HOB_TYPE_CPU, 0x10}, {EFI_HOB_TYPE_CPU, 0}});
  EXPECT_EQ (PeiInstallSecHobData (&Bench.Private, (EFI_HOB_GENERIC_HEADER *) ZeroLength.data ()),
             EFI_INVALID_PARAMETER) << "a zero-length HOB never ends the walk";
}

}  // namespace
