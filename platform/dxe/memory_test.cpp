// Pool and pages: tracking, misuse, injected failures and the memory map.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "platform/dxe/firmware.h"

namespace {

// Checks the firmware's memory services both through the boot services table and directly through
// the allocator behind it. The fixture resets the firmware before each of its tests, so allocation
// counts, pool contents and recorded misuse do not carry over. The pool tests follow blocks from
// allocation to an empty pool, and a separate model test drives the block table on its own. The
// page test allocates first, then walks the memory map to find those pages. Tests that misuse
// memory on purpose switch to recording mode first, because the default mode ends the process.
class Memory : public testing::Test {
 protected:
  EFI_BOOT_SERVICES *Bs;
  void SetUp () override {
    dxe::Reset ();
    Bs = dxe::Current ().SystemTable.BootServices;
  }
};

TEST_F (Memory, InjectedFailureHitsTheNthAllocation) {
  dxe::Firmware &Fw = dxe::Current ();
  // The target is an absolute allocation number. With Allocations at 0 it becomes 2: A is number
  // 1, B is number 2 and fails, C is number 3 and succeeds, so the failure strikes once.
  Fw.Mem.InjectFailureAt = Fw.Mem.Allocations + 2;
  VOID *A = nullptr, *B = nullptr, *C = nullptr;
  EXPECT_EQ (Bs->AllocatePool (EfiBootServicesData, 8, &A), EFI_SUCCESS);
  EXPECT_EQ (Bs->AllocatePool (EfiBootServicesData, 8, &B), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (Bs->AllocatePool (EfiBootServicesData, 8, &C), EFI_SUCCESS);
  Bs->FreePool (A);
  Bs->FreePool (C);
  EXPECT_TRUE (Fw.Mem.Pool.empty ());
}

TEST_F (Memory, FreeingTwiceOrForeignMemoryIsMisuse) {
  dxe::Firmware &Fw = dxe::Current ();
  // Without recording mode the first bad free below would end the test process.
  Fw.Misuse = dxe::MisuseMode::Record;
  VOID *Block;
  ASSERT_EQ (Bs->AllocatePool (EfiBootServicesData, 16, &Block), EFI_SUCCESS);
  EXPECT_EQ (Bs->FreePool (Block), EFI_SUCCESS);
  EXPECT_EQ (Bs->FreePool (Block), EFI_INVALID_PARAMETER);
  int Stack;
  EXPECT_EQ (Bs->FreePool (&Stack), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Fw.Misuses.size (), 2u);
}

TEST_F (Memory, LeakReportsListBlocksInTheOrderTheyWereAllocated) {
  dxe::Firmware &Fw = dxe::Current ();
  int OwnerTag, OtherTag;
  EFI_HANDLE Owner = &OwnerTag, Other = &OtherTag;
  std::vector<VOID *> Blocks;
  // Each size is unique and equals the block's index plus one, so a size alone identifies its
  // block in the report. Multiples of 3 go to Other and must stay out of Owner's list.
  for (UINTN Size = 1; Size <= 300; Size++) {
    VOID *Block = nullptr;
    ASSERT_EQ (Fw.Mem.AllocatePool (EfiBootServicesData, Size, &Block, Size % 3 == 0 ? Other : Owner), EFI_SUCCESS);
    Blocks.push_back (Block);
  }
  // Some freed, out of order.
  for (UINTN Index = 0; Index < Blocks.size (); Index += 7) {
    // Indexes 0, 7, 14 are the blocks of sizes 1, 8, 15, which is why the expectation tests (Size
    // - 1) % 7.
    ASSERT_EQ (Fw.Mem.FreePool (Blocks[Index]), EFI_SUCCESS);
  }
  dxe::LeakReport Report = Fw.Mem.OwnedBy (Owner);
  std::vector<size_t> Sizes;
  for (const dxe::PoolBlock &Block : Report.Pool) {
    Sizes.push_back (Block.Size);
  }
  std::vector<size_t> Expected;
  for (size_t Size = 1; Size <= 300; Size++) {
    if (Size % 3 != 0 && (Size - 1) % 7 != 0) {
      Expected.push_back (Size);
    }
  }
  // Comparing whole vectors checks the order as well as the contents.
  EXPECT_EQ (Sizes, Expected);
  for (UINTN Index = 0; Index < Blocks.size (); Index++) {
    if (Index % 7 != 0) {
      ASSERT_EQ (Fw.Mem.FreePool (Blocks[Index]), EFI_SUCCESS);
    }
  }
  EXPECT_TRUE (Fw.Mem.Pool.empty ());
}

// The block table against a map doing the same inserts and erases, over
// addresses that crowd a few slots and through several growths.
TEST (PoolTable, AgreesWithAMapThroughInsertsAndErases) {
  dxe::PoolTable Table;
  std::map<const void *, uint64_t> Model;
  uint64_t Seed = 12345;
  auto Next = [&Seed] {
    // The fixed seed makes every run repeat the same steps. The shift drops the low bits, which
    // have short periods in a generator that wraps at a power of two.
    Seed = Seed * 6364136223846793005ull + 1442695040888963407ull;
    return Seed >> 33;
  };
  for (uint64_t Step = 1; Step <= 20000; Step++) {
    // Few distinct addresses at first, so erases and re-inserts meet.
    uint64_t Range = Step < 10000 ? 600 : 5000;
    // Addresses are 16 bytes apart from 0x10000 and serve only as keys; nothing reads through
    // them.
    const void *Address = reinterpret_cast<const void *> ((uintptr_t) (0x10000 + 16 * (Next () % Range)));
    if (Next () % 3 != 0) {
      // The address may already be present. The table must then replace the block, since the
      // serials compared at the end are those of the latest insert.
      Table.insert (Address, dxe::PoolBlock{1, EfiBootServicesData, nullptr, Step});
      Model[Address] = Step;
    } else if (auto It = Table.find (Address); It != Table.end ()) {
      Table.erase (It);
      ASSERT_EQ (Model.erase (Address), 1u);
    } else {
      ASSERT_EQ (Model.count (Address), 0u);
    }
    ASSERT_EQ (Table.size (), Model.size ());
  }
  size_t Seen = 0;
  for (const auto &[Address, Block] : Table) {
    ASSERT_EQ (Model.count (Address), 1u);
    EXPECT_EQ (Block.Serial, Model[Address]);
    Seen++;
  }
  EXPECT_EQ (Seen, Model.size ());
  for (const auto &[Address, Serial] : Model) {
    // Looking up each model key catches entries that iteration reaches but a probe cannot.
    auto It = Table.find (Address);
    ASSERT_NE (It, Table.end ());
    EXPECT_EQ (It->second.Serial, Serial);
  }
  EXPECT_EQ (Table.find (nullptr), Table.end ());
}

TEST (MemoryDeath, DoubleFreeEndsTheRunByDefault) {
  // The statement runs in a child process, so it does its own reset and leaves this process's
  // firmware alone.
  EXPECT_DEATH (
    {
      dxe::Reset ();
      EFI_BOOT_SERVICES *Bs = dxe::Current ().SystemTable.BootServices;
      VOID *Block;
      Bs->AllocatePool (EfiBootServicesData, 16, &Block);
      Bs->FreePool (Block);
      Bs->FreePool (Block);
    },
    "FreePool of .* which is not allocated pool");
}

TEST_F (Memory, MemoryMapStepsByItsOwnDescriptorSizeAndShowsTypes) {
  // Data goes in as the highest acceptable address and comes back as the address allocated.
  EFI_PHYSICAL_ADDRESS Code = 0, Data = 0xFFFFFFFF;
  ASSERT_EQ (Bs->AllocatePages (AllocateAnyPages, EfiRuntimeServicesCode, 3, &Code), EFI_SUCCESS);
  ASSERT_EQ (Bs->AllocatePages (AllocateMaxAddress, EfiACPIReclaimMemory, 1, &Data), EFI_SUCCESS);
  EXPECT_LE (Data, 0xFFFFFFFFu);
  EXPECT_EQ (Code & EFI_PAGE_MASK, 0u);
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  ASSERT_EQ (Bs->GetMemoryMap (&Size, nullptr, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
  // The step is larger than the structure, so a walk by sizeof would land between descriptors.
  EXPECT_GT (DescriptorSize, sizeof (EFI_MEMORY_DESCRIPTOR));
  EXPECT_EQ (Version, 1u);
  std::vector<uint8_t> Map (Size);
  ASSERT_EQ (Bs->GetMemoryMap (&Size, (EFI_MEMORY_DESCRIPTOR *) Map.data (), &Key, &DescriptorSize, &Version),
             EFI_SUCCESS);
  bool SawCode = false, SawData = false;
  uint64_t Pages = 0;
  for (UINTN Offset = 0; Offset < Size; Offset += DescriptorSize) {
    EFI_MEMORY_DESCRIPTOR D;
    // Copying out avoids assuming that the byte buffer is aligned for a descriptor.
    std::memcpy (&D, Map.data () + Offset, sizeof D);
    Pages += D.NumberOfPages;
    if (D.PhysicalStart == Code) {
      SawCode = D.Type == EfiRuntimeServicesCode && D.NumberOfPages == 3 && (D.Attribute & EFI_MEMORY_RUNTIME);
    }
    if (D.PhysicalStart == Data) {
      SawData = D.Type == EfiACPIReclaimMemory && D.NumberOfPages == 1;
    }
  }
  EXPECT_TRUE (SawCode);
  EXPECT_TRUE (SawData);
  // Free pages are described too, so the counts add up to the whole region.
  EXPECT_EQ (Pages, dxe::Memory::kRegionPages);
  // A fixed address inside an allocation is taken; freeing with the wrong
  // count is refused.
  EFI_PHYSICAL_ADDRESS Taken = Code + EFI_PAGE_SIZE;
  EXPECT_EQ (Bs->AllocatePages (AllocateAddress, EfiBootServicesData, 1, &Taken), EFI_NOT_FOUND);
  dxe::Current ().Misuse = dxe::MisuseMode::Record;
  // The refused call must leave the allocation whole, as the next line frees all 3 pages.
  EXPECT_EQ (Bs->FreePages (Code, 2), EFI_NOT_FOUND);
  EXPECT_EQ (Bs->FreePages (Code, 3), EFI_SUCCESS);
  EXPECT_EQ (Bs->FreePages (Data, 1), EFI_SUCCESS);
}

TEST_F (Memory, PoolTypesAreChecked) {
  VOID *Block;
  EXPECT_EQ (Bs->AllocatePool (EfiConventionalMemory, 8, &Block), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Bs->AllocatePool (EfiMaxMemoryType, 8, &Block), EFI_INVALID_PARAMETER);
  // UEFI leaves types from 0x80000000 upward to operating system loaders, so this one is accepted
  // although it lies above EfiMaxMemoryType.
  ASSERT_EQ (Bs->AllocatePool ((EFI_MEMORY_TYPE) 0x80000001, 8, &Block), EFI_SUCCESS);
  Bs->FreePool (Block);
}

}  // namespace
