// Pool and pages.  Pool comes from the host heap, so the sanitizer build
// sees every overrun; pages come from one region mapped below 2 GiB, so the
// memory map is exact and callers that want memory below 4 GiB get it.
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/dxe/firmware.h"

namespace dxe {

namespace {
// Provides the firmware's pool and page allocations and keeps a record of who owns each block.
// Pool blocks are found through PoolTable, an open-addressed hash table keyed by address, while
// page blocks sit in a map ordered by address, which the free-range search and GetMemoryMap depend
// on. Allocations numbers the attempts of both kinds, drives failure injection and gives blocks
// their serial. Key changes when the set of page blocks changes, so a caller can tell an old
// memory map from a current one.
constexpr uint8_t kFreshPoolByte = 0xAF;  // contents of new pool: never zero by chance
constexpr uint8_t kFreedByte = 0xDF;
}  // namespace

size_t PoolTable::Home (const void *Address) const {
  // Pool addresses are 16-byte aligned: mix the bits above that.
  uint64_t Key = reinterpret_cast<uintptr_t> (Address) >> 4;
  // Spreads neighbouring blocks, whose keys differ by 1, over the table. The mask works because
  // the size starts at 1024 and doubles, so it stays a power of two. Slots must not be empty here.
  Key *= 0x9E3779B97F4A7C15ull;
  return (size_t) (Key >> 20) & (Slots.size () - 1);
}

PoolTable::Iterator PoolTable::find (const void *Address) {
  // Null marks a free slot, so a search for it would match one; it is turned away first.
  if (Address == nullptr || Slots.empty ()) {
    return end ();
  }
  size_t Mask = Slots.size () - 1;
  for (size_t Index = Home (Address);; Index = (Index + 1) & Mask) {
    if (Slots[Index].first == Address) {
      return {&Slots[Index], Slots.data () + Slots.size ()};
    }
    // A free slot ends the run of entries that could hold Address, so it is not in the table. This
    // holds only because erase closes gaps.
    if (Slots[Index].first == nullptr) {
      return end ();
    }
  }
}

void PoolTable::insert (const void *Address, const PoolBlock &Block) {
  // At most half full, so probes stay short and always meet a free slot.
  if ((Count + 1) * 2 > Slots.size ()) {
    std::vector<Entry> Old (Slots.size () == 0 ? 1024 : Slots.size () * 2, Entry{nullptr, PoolBlock{}});
    Old.swap (Slots);
    // The calls below count the entries again. They cannot grow the table themselves, since it has
    // just doubled.
    Count = 0;
    for (const Entry &Moved : Old) {
      if (Moved.first != nullptr) {
        insert (Moved.first, Moved.second);
      }
    }
  }
  size_t Mask = Slots.size () - 1;
  size_t Index = Home (Address);
  // Stops at the same address too, so inserting it again replaces its block and leaves Count
  // alone.
  while (Slots[Index].first != nullptr && Slots[Index].first != Address) {
    Index = (Index + 1) & Mask;
  }
  if (Slots[Index].first == nullptr) {
    ++Count;
  }
  Slots[Index] = Entry{Address, Block};
}

// Where must point at a live entry. Entries may move, so no iterator is valid afterwards.
void PoolTable::erase (Iterator Where) {
  size_t Mask = Slots.size () - 1;
  size_t Hole = (size_t) (&*Where - Slots.data ());
  Slots[Hole].first = nullptr;
  --Count;
  // Moves back the entries after the hole that could not stay behind it,
  // so that no search stops early at it.
  for (size_t Index = (Hole + 1) & Mask; Slots[Index].first != nullptr; Index = (Index + 1) & Mask) {
    size_t Wanted = Home (Slots[Index].first);
    // An entry stays if its home lies after the hole and no later than its own slot, going round
    // the end of the table. With the hole at 5 and an entry at 7, home 6 stays, but home 5 moves
    // into 5 and leaves the hole at 7. The second form covers a hole near the end and an entry
    // near the start.
    bool Stays = Hole <= Index ? (Hole < Wanted && Wanted <= Index) : (Hole < Wanted || Wanted <= Index);
    if (!Stays) {
      Slots[Hole] = Slots[Index];
      Slots[Index].first = nullptr;
      Hole = Index;
    }
  }
}

Memory::Memory () {
  // Tries for low addresses first and takes any address if that fails. No swap is reserved, so the
  // large region costs little until it is touched. Host addresses double as physical ones.
  void *Region = mmap (nullptr, kRegionPages * EFI_PAGE_SIZE, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
  if (Region == MAP_FAILED) {
    Region = mmap (nullptr, kRegionPages * EFI_PAGE_SIZE, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  }
  if (Region == MAP_FAILED) {
    std::abort ();
  }
  Base = reinterpret_cast<uint64_t> (Region);
}

Memory::~Memory () {
  // Frees the pool blocks that callers left behind; their page blocks go with the region.
  for (auto &[Address, Block] : Pool) {
    std::free (const_cast<void *> (Address));
  }
  munmap (reinterpret_cast<void *> (Base), kRegionPages * EFI_PAGE_SIZE);
}

// Counts the attempt even if it succeeds. With InjectFailureAt 3 and InjectFailureCount 2,
// attempts 3 and 4 fail and 5 goes through; an InjectFailureAt of 0 turns injection off.
bool Memory::ShouldFail () {
  ++Allocations;
  return InjectFailureAt != 0 && Allocations >= InjectFailureAt &&
         Allocations - InjectFailureAt < InjectFailureCount;
}

static bool ValidAllocationType (EFI_MEMORY_TYPE Type) {
  // OEM and OS-loader ranges are allowed; the rest of the table is not.
  uint32_t Value = Type;
  return (Value < EfiMaxMemoryType && Value != EfiConventionalMemory && Value != EfiPersistentMemory &&
          Value != EfiUnacceptedMemoryType) ||
         Value >= 0x70000000u;
}

EFI_STATUS Memory::AllocatePool (EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer, EFI_HANDLE Owner) {
  if (Buffer == nullptr || !ValidAllocationType (Type)) {
    return EFI_INVALID_PARAMETER;
  }
  // ShouldFail comes first so that an oversized request is counted as well. Requests with bad
  // parameters were refused above and use up no number.
  if (ShouldFail () || Size > (1ull << 32)) {
    return EFI_OUT_OF_RESOURCES;
  }
  // malloc may return null for size 0, so one byte is asked for; the block is still recorded with
  // size 0.
  void *Block = std::malloc (Size == 0 ? 1 : Size);
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset (Block, kFreshPoolByte, Size);
  Pool.insert (Block, PoolBlock{Size, Type, Owner, Allocations});
  *Buffer = Block;
  return EFI_SUCCESS;
}

EFI_STATUS Memory::FreePool (VOID *Buffer) {
  auto It = Pool.find (Buffer);
  // Also catches null, a second free, and a pointer into the middle of a block.
  if (It == Pool.end ()) {
    return EFI_INVALID_PARAMETER;
  }
  // Must come before erase, which can move another entry into the slot that It points at.
  std::memset (Buffer, kFreedByte, It->second.Size);
  Pool.erase (It);
  std::free (Buffer);
  return EFI_SUCCESS;
}

bool Memory::RangeFree (uint64_t Address, uint64_t Count) const {
  uint64_t End = Address + Count * EFI_PAGE_SIZE;
  // Blocks do not overlap, so two neighbours decide: the last block starting at or before Address
  // must end by then, and the next must not start before End. Ranges that merely touch are free.
  auto It = Pages.upper_bound (Address);
  if (It != Pages.begin ()) {
    auto Before = std::prev (It);
    if (Before->first + Before->second.Pages * EFI_PAGE_SIZE > Address) {
      return false;
    }
  }
  return It == Pages.end () || It->first >= End;
}

EFI_STATUS Memory::AllocatePages (EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Count,
                                  EFI_PHYSICAL_ADDRESS *Address, EFI_HANDLE Owner) {
  if (Address == nullptr || Type >= MaxAllocateType || !ValidAllocationType (MemoryType)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Type == AllocateAddress && (*Address & EFI_PAGE_MASK) != 0) {
    return EFI_NOT_FOUND;
  }
  // Bounding Count here keeps the later Count * EFI_PAGE_SIZE from overflowing.
  if (Count == 0 || Count > kRegionPages) {
    return Count == 0 ? EFI_INVALID_PARAMETER : EFI_OUT_OF_RESOURCES;
  }
  if (ShouldFail ()) {
    return EFI_OUT_OF_RESOURCES;
  }
  uint64_t Limit = Base + kRegionPages * EFI_PAGE_SIZE;
  uint64_t Chosen = 0;
  bool Found = false;
  if (Type == AllocateAddress) {
    if (*Address < Base || *Address + Count * EFI_PAGE_SIZE > Limit || !RangeFree (*Address, Count)) {
      return EFI_NOT_FOUND;
    }
    Chosen = *Address;
    Found = true;
  } else {
    // Top down, as firmware allocates, below the caller's limit.
    uint64_t Top = Limit;
    if (Type == AllocateMaxAddress) {
      if (*Address < Base) {
        return EFI_OUT_OF_RESOURCES;
      }
      // The caller's limit is the last usable byte: 0x7FFFFFFF gives 0x80000000, while 0x7FFFF800
      // rounds down to 0x7FFFF000.
      Top = std::min<uint64_t> (Limit, (*Address + 1) & ~uint64_t (EFI_PAGE_MASK));
    }
    for (uint64_t Candidate = Top - Count * EFI_PAGE_SIZE; Candidate >= Base && Candidate < Top;) {
      if (RangeFree (Candidate, Count)) {
        Chosen = Candidate;
        Found = true;
        break;
      }
      // Skip below the block in the way.
      auto It = Pages.upper_bound (Candidate + Count * EFI_PAGE_SIZE - 1);
      if (It == Pages.begin ()) {
        break;
      }
      --It;
      if (It->first < Base + Count * EFI_PAGE_SIZE) {
        break;
      }
      Candidate = It->first - Count * EFI_PAGE_SIZE;
    }
  }
  if (!Found) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Clears what an earlier user or FreePages left there; new pages read as zero, unlike new pool.
  std::memset (reinterpret_cast<void *> (Chosen), 0, Count * EFI_PAGE_SIZE);
  Pages[Chosen] = PageBlock{Count, MemoryType, Owner, Allocations};
  ++Key;
  *Address = Chosen;
  return EFI_SUCCESS;
}

EFI_STATUS Memory::FreePages (EFI_PHYSICAL_ADDRESS Address, UINTN Count) {
  auto It = Pages.find (Address);
  if (It == Pages.end ()) {
    return (Address & EFI_PAGE_MASK) != 0 ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
  }
  // A block is freed whole: Address must be its start and Count its full length, so 2 pages out of
  // 4 are not found.
  if (It->second.Pages != Count) {
    return EFI_NOT_FOUND;
  }
  std::memset (reinterpret_cast<void *> (Address), kFreedByte, Count * EFI_PAGE_SIZE);
  Pages.erase (It);
  ++Key;
  return EFI_SUCCESS;
}

EFI_STATUS Memory::GetMemoryMap (UINTN *MapSize, EFI_MEMORY_DESCRIPTOR *Map, UINTN *MapKey,
                                 UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
  if (MapSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Allocated blocks with their types, free runs between them as
  // conventional memory, neighbours of one type merged.
  std::vector<EFI_MEMORY_DESCRIPTOR> List;
  // Drops empty runs and extends the last entry when type and address join up. In a region of 8
  // pages with one-page blocks of one type at pages 2 and 3, the result is 2 free pages, 2 of that
  // type and 4 free.
  auto Add = [&] (uint64_t Start, uint64_t Count, uint32_t Type) {
    if (Count == 0) {
      return;
    }
    if (!List.empty () && List.back ().Type == Type &&
        List.back ().PhysicalStart + List.back ().NumberOfPages * EFI_PAGE_SIZE == Start) {
      List.back ().NumberOfPages += Count;
      return;
    }
    EFI_MEMORY_DESCRIPTOR D{};
    D.Type = Type;
    D.PhysicalStart = Start;
    D.NumberOfPages = Count;
    D.Attribute = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;
    if (Type == EfiRuntimeServicesCode || Type == EfiRuntimeServicesData) {
      D.Attribute |= EFI_MEMORY_RUNTIME;
    }
    List.push_back (D);
  };
  uint64_t Cursor = Base;
  for (const auto &[Address, Block] : Pages) {
    Add (Cursor, (Address - Cursor) / EFI_PAGE_SIZE, EfiConventionalMemory);
    Add (Address, Block.Pages, Block.Type);
    Cursor = Address + Block.Pages * EFI_PAGE_SIZE;
  }
  Add (Cursor, (Base + kRegionPages * EFI_PAGE_SIZE - Cursor) / EFI_PAGE_SIZE, EfiConventionalMemory);

  // Entries lie kDescriptorSize apart, so callers must step by the returned DescriptorSize and not
  // by the size of the structure.
  UINTN Needed = List.size () * kDescriptorSize;
  if (DescriptorSize != nullptr) {
    *DescriptorSize = kDescriptorSize;
  }
  if (DescriptorVersion != nullptr) {
    *DescriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  }
  // Tested before Map, so a first call with size 0 and a null Map learns the size needed. Pool
  // taken for the buffer is not in the map and does not change that size; pages would.
  if (*MapSize < Needed) {
    *MapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Map == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  uint8_t *Out = reinterpret_cast<uint8_t *> (Map);
  std::memset (Out, 0, Needed);
  for (size_t Index = 0; Index < List.size (); ++Index) {
    std::memcpy (Out + Index * kDescriptorSize, &List[Index], sizeof (EFI_MEMORY_DESCRIPTOR));
  }
  *MapSize = Needed;
  if (MapKey != nullptr) {
    *MapKey = Key;
  }
  return EFI_SUCCESS;
}

// Returns copies, so the report stays valid after the blocks are freed. Page blocks come out in
// address order.
LeakReport Memory::OwnedBy (EFI_HANDLE Owner) const {
  LeakReport Report;
  for (const auto &[Address, Block] : Pool) {
    if (Block.Owner == Owner) {
      Report.Pool.push_back (Block);
    }
  }
  // The table is in no order; report blocks in the order they were allocated.
  std::sort (Report.Pool.begin (), Report.Pool.end (),
             [] (const PoolBlock &A, const PoolBlock &B) { return A.Serial < B.Serial; });
  for (const auto &[Address, Block] : Pages) {
    if (Block.Owner == Owner) {
      Report.Pages.push_back (Block);
    }
  }
  return Report;
}

}  // namespace dxe
