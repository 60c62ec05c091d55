// The PEI HOB library over the foundation's services: every builder's
// layout, walking and finding, and the limits (GUID data, page and volume
// alignment).
#include "foundation/pei/hob_lib.h"
#include "foundation/uefi/uefi_lib.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/sec/pei_bench.h"
#include "platform/machine/machine.h"

namespace {

using machine::Current;

constexpr EFI_GUID kGuidA = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from kGuidA in the last byte only, so a compare that stopped early would take one for
// the other.
constexpr EFI_GUID kGuidB = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 9}};

// GoogleTest builds a new fixture for each TEST_F, so the HOBs one test appends are not on the
// list of the next.
class HobLibTest : public testing::Test {
 protected:
  PeiBench Bench{0x80000};
  // The HOB the last builder appended: the one before the end of the list.
  EFI_HOB_GENERIC_HEADER *Last () {
    // Unused records count like any other, which the reuse test depends on. With nothing before
    // the end marker, the marker itself comes back. The walk has no length check and needs HOBs of
    // nonzero length.
    EFI_PEI_HOB_POINTERS Hob = Bench.Private.HobList, Previous = Hob;
    while (!END_OF_HOB_LIST (Hob)) {
      Previous = Hob;
      Hob.Raw = (UINT8 *) GET_NEXT_HOB (Hob);
    }
    return Previous.Header;
  }
  // A volume header whose attributes ask for 2^Exponent alignment.
  UINT8 *Volume (uint64_t GuestAddress, UINT32 Attributes) {
    auto *Header = (UINT8 *) Bench.Ram (GuestAddress);
    // The fill makes a wrong offset visible: a read wholly outside the attributes gives
    // 0xFFFFFFFF, whose bit 31 means weak alignment, and the rows that expect a refusal would
    // fail.
    std::memset (Header, 0xFF, 0x48);
    // The offset repeats kFvAttributesOffset, which is local to hob_lib.cpp; the two must stay
    // equal.
    std::memcpy (Header + 44, &Attributes, 4);
    return Header;
  }
};

struct LayoutRow {
  const char *Note;
  UINT16 Type;
  // The expected HobLength, header included and rounded up to 8 bytes.
  UINT16 Length;
};

TEST_F (HobLibTest, EveryBuilderWritesThePublishedLayout) {
  // In the first row 24 bytes of header and name plus 5 of data make 29, which rounds up to 32.
  // Each row has a different type, which the check after the switch relies on.
  constexpr LayoutRow kRows[] = {
    {"GUID HOB with 5 data bytes (rounded)", EFI_HOB_TYPE_GUID_EXTENSION, 24 + 8},
    {"resource descriptor", EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48},
    {"memory allocation", EFI_HOB_TYPE_MEMORY_ALLOCATION, 48},
    {"firmware volume", EFI_HOB_TYPE_FV, 24},
    {"firmware volume 2", EFI_HOB_TYPE_FV2, 56},
    {"firmware volume 3", EFI_HOB_TYPE_FV3, 64},
    {"CPU", EFI_HOB_TYPE_CPU, 16},
  };
  // These attributes hold the exponent 4, so the three volume builders ask for a 16-byte boundary
  // and pass their alignment check.
  auto Fv = (EFI_PHYSICAL_ADDRESS) (UINTN) Volume (0x900000, 0x00040000);
  for (const auto &Row : kRows) {
    SCOPED_TRACE (Row.Note);
    switch (Row.Type) {
      case EFI_HOB_TYPE_GUID_EXTENSION: {
        const UINT8 Data[5] = {1, 2, 3, 4, 5};
        auto *HobData = (UINT8 *) PeiHobBuildGuidData (&kGuidA, Data, sizeof Data);
        ASSERT_NE (HobData, nullptr);
        EXPECT_EQ (std::memcmp (HobData, Data, 5), 0);
        // The builder returns the data area, not the HOB; the name ends where the data begins,
        // hence the 16 bytes back.
        EXPECT_EQ (std::memcmp (HobData - 16, &kGuidA, 16), 0);
        break;
      }
      case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR: {
        PeiHobBuildResourceDescriptor (EFI_RESOURCE_MEMORY_MAPPED_IO, 0x407, 0xFEC00000, 0x1000);
        auto *Hob = (EFI_HOB_RESOURCE_DESCRIPTOR *) Last ();
        EXPECT_EQ (Hob->ResourceType, (UINT32) EFI_RESOURCE_MEMORY_MAPPED_IO);
        EXPECT_EQ (Hob->ResourceAttribute, 0x407u);
        EXPECT_EQ (Hob->PhysicalStart, 0xFEC00000u);
        EXPECT_EQ (Hob->ResourceLength, 0x1000u);
        break;
      }
      case EFI_HOB_TYPE_MEMORY_ALLOCATION: {
        PeiHobBuildMemoryAllocation (0x3000000, 0x2000, EfiACPIMemoryNVS);
        // Last finds the new record only while the list holds no unused 48-byte HOB, which the
        // builder would fill in place.
        auto *Hob = (EFI_HOB_MEMORY_ALLOCATION *) Last ();
        EXPECT_EQ (Hob->AllocDescriptor.MemoryBaseAddress, 0x3000000u);
        EXPECT_EQ (Hob->AllocDescriptor.MemoryLength, 0x2000u);
        EXPECT_EQ (Hob->AllocDescriptor.MemoryType, EfiACPIMemoryNVS);
        break;
      }
      case EFI_HOB_TYPE_FV:
        PeiHobBuildFv (Fv, 0x10000);
        EXPECT_EQ (((EFI_HOB_FIRMWARE_VOLUME *) Last ())->BaseAddress, Fv);
        break;
      case EFI_HOB_TYPE_FV2:
        PeiHobBuildFv2 (Fv, 0x10000, &kGuidA, &kGuidB);
        // The two names differ, so a builder that swapped them would fail here.
        EXPECT_EQ (std::memcmp (&((EFI_HOB_FIRMWARE_VOLUME2 *) Last ())->FileName, &kGuidB, 16), 0);
        break;
      case EFI_HOB_TYPE_FV3: {
        PeiHobBuildFv3 (Fv, 0x10000, 0x5, TRUE, &kGuidA, &kGuidB);
        auto *Hob = (EFI_HOB_FIRMWARE_VOLUME3 *) Last ();
        EXPECT_EQ (Hob->AuthenticationStatus, 5u);
        EXPECT_EQ (Hob->ExtractedFv, TRUE);
        EXPECT_EQ (std::memcmp (&Hob->FvName, &kGuidA, 16), 0);
        break;
      }
      case EFI_HOB_TYPE_CPU:
        PeiHobBuildCpu (48, 16);
        EXPECT_EQ (((EFI_HOB_CPU *) Last ())->SizeOfMemorySpace, 48);
        EXPECT_EQ (((EFI_HOB_CPU *) Last ())->SizeOfIoSpace, 16);
        break;
    }
    // Each case has to append one HOB. A builder that appended none would leave the HOB of the row
    // before as the last, with another type.
    EXPECT_EQ (Last ()->HobType, Row.Type);
    EXPECT_EQ (Last ()->HobLength, Row.Length);
  }
}

TEST_F (HobLibTest, WalksFindHobsByTypeAndByGuid) {
  // The HOB of the other GUID comes first and a CPU HOB stands between the two, so the search has
  // to pass both a wrong name and a wrong type.
  PeiHobBuildGuid (&kGuidB, 4);
  PeiHobBuildCpu (36, 16);
  auto *SecondA = (UINT8 *) PeiHobBuildGuid (&kGuidA, 8);
  auto *FirstA = (UINT8 *) PeiHobFirstGuid (&kGuidA);
  ASSERT_NE (FirstA, nullptr);
  EXPECT_EQ (FirstA + sizeof (EFI_HOB_GUID_TYPE), SecondA) << "the HOB of the other GUID is passed over";
  // The search resumes past the match, at the end marker. Started at FirstA it would find the same
  // HOB again.
  EXPECT_EQ (PeiHobNextGuid (&kGuidA, FirstA + ((EFI_HOB_GENERIC_HEADER *) FirstA)->HobLength), nullptr);
  EXPECT_NE (PeiHobFirstType (EFI_HOB_TYPE_CPU), nullptr);
  EXPECT_EQ (PeiHobFirstType (EFI_HOB_TYPE_FV), nullptr);
  // The handoff HOB heads the list, which shows that the start of a walk is itself tested.
  EXPECT_EQ (PeiHobFirstType (EFI_HOB_TYPE_HANDOFF), Bench.Private.HobList.Raw);
}

// Found by the fuzz target: a GUID HOB of length zero once held the GUID
// walk on itself.
TEST (PeiHobWalk, AGuidHobShorterThanItsHeaderEndsTheWalk) {
  // One GUID HOB whose length, in bytes 2 and 3, is patched in the loop, with an end marker behind
  // it at offset 8.
  alignas (8) UINT8 List[24] = {EFI_HOB_TYPE_GUID_EXTENSION, 0, 0, 0};
  const UINT8 End[8] = {0xFF, 0xFF, 8, 0};
  std::memcpy (List + 8, End, sizeof (End));
  for (UINT16 Length : {0, 4}) {
    SCOPED_TRACE (Length);
    List[2] = (UINT8) Length;
    // Both lengths are below 24, so the name is not compared, and below 8, so the walk returns
    // NULL. Stepping by 0 would stay in place, and by 4 would land inside the HOB's own header.
    EXPECT_EQ (PeiHobNextGuid (&kGuidA, List), nullptr);
    EXPECT_EQ (HobNextGuid (&kGuidA, List), nullptr);
  }
}

TEST_F (HobLibTest, GuidDataStopsAtTheLargestHob) {
  // In this mode a failed assertion is recorded and the call goes on, so the NULL return can be
  // tested too.
  Current ().Asserts = machine::AssertMode::Continue;
  EXPECT_NE (PeiHobBuildGuid (&kGuidA, 0xFFE0), nullptr) << "0xFFE0 data bytes: a HOB of 0xFFF8";
  EXPECT_EQ (Last ()->HobLength, 0xFFF8);
  EXPECT_TRUE (Current ().Assertions.empty ());
  // One byte more is refused before any HOB is asked for, so a single assertion is recorded.
  EXPECT_EQ (PeiHobBuildGuid (&kGuidA, 0xFFE1), nullptr);
  ASSERT_EQ (Current ().Assertions.size (), 1u);
  EXPECT_EQ (Current ().Assertions[0].Expression, "DataLength <= (0xFFF8 - sizeof (EFI_HOB_GUID_TYPE))");
}

TEST_F (HobLibTest, MemoryAllocationReusesAFreedRecordOrNeedsWholePages) {
  Current ().Asserts = machine::AssertMode::Continue;
  PeiHobBuildMemoryAllocation (0x3000000, 0x1000, EfiBootServicesData);
  auto *Freed = Last ();
  // Changing the type by hand stands in for freeing the pages; HobLength stays 48, which makes the
  // record fit for reuse.
  Freed->HobType = EFI_HOB_TYPE_UNUSED;
  PeiHobBuildMemoryAllocation (0x3000800, 0x800, EfiLoaderData);
  EXPECT_EQ (Last (), Freed) << "the unused 48-byte HOB is taken over, alignment unchecked";
  EXPECT_EQ (Freed->HobType, EFI_HOB_TYPE_MEMORY_ALLOCATION);
  EXPECT_TRUE (Current ().Assertions.empty ());
  // The record is in use again, so the same arguments now need a new HOB and meet the page check:
  // 0x3000800 & 0xFFF is 0x800.
  PeiHobBuildMemoryAllocation (0x3000800, 0x800, EfiLoaderData);
  ASSERT_EQ (Current ().Assertions.size (), 1u);
  EXPECT_EQ (Current ().Assertions[0].Expression,
             "((BaseAddress & (0x00001000 - 1)) == 0) && ((Length & (0x00001000 - 1)) == 0)");
}

struct FvAlignmentRow {
  const char *Note;
  uint64_t Address;
  UINT32 Attributes;
  bool Accepted;
};

TEST_F (HobLibTest, VolumeHobsCheckTheVolumesAlignment) {
  // 0x80100000 asks for 64 KiB like the first rows, but bit 31 waives it. Attributes of 0 give an
  // alignment of 1, raised to 8: 0x918004 is 4 bytes off and 0x918008 fits.
  constexpr FvAlignmentRow kRows[] = {
    {"64 KiB volume on a 64 KiB boundary", 0x910000, 0x00100000, true},
    {"64 KiB volume off its boundary", 0x918000, 0x00100000, false},
    {"weak alignment accepts any boundary", 0x918008, 0x80100000, true},
    {"no alignment still needs 8 bytes", 0x918004, 0x00000000, false},
    {"8-byte boundary", 0x918008, 0x00000000, true},
  };
  Current ().Asserts = machine::AssertMode::Continue;
  for (const auto &Row : kRows) {
    SCOPED_TRACE (Row.Note);
    // Assertions and output of a refused row would otherwise still be there when the next row is
    // judged.
    Current ().Assertions.clear ();
    Bench.TakeOutput ();
    // The checked address is the pointer from Bench.Ram, not Row.Address, so the 64 KiB rows need
    // that memory to keep the low 16 bits of the guest address.
    auto Base = (EFI_PHYSICAL_ADDRESS) (UINTN) Volume (Row.Address, Row.Attributes);
    UINT8 *Before = (UINT8 *) Last ();
    PeiHobBuildFv (Base, 0x10000);
    EXPECT_EQ ((UINT8 *) Last () != Before, Row.Accepted);
    EXPECT_EQ (Current ().Assertions.empty (), Row.Accepted);
    if (!Row.Accepted) {
      EXPECT_NE (Bench.TakeOutput ().find ("Unaligned FvImage found at 0x"), std::string::npos);
      EXPECT_EQ (Current ().Assertions[0].Expression, "((BOOLEAN)(0==1))");
    }
  }
}

}  // namespace
