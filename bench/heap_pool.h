// Pools for the benchmarks, reached by the foundation's pool routines
// through gBS.
//
// UseHeapPool: the host heap, as the peers measured against reach malloc.
//
// UseFirmwarePool: the way firmware has its pool, so that a benchmark of
// code that allocates times what an image pays: one region set aside at
// start, carved into pages; requests up to 4 KiB (with the block's head and
// tail) come from free lists of a few power-of-two size classes, a class
// taking a fresh page from the region when its list runs dry; larger ones
// take whole pages, given back to the region merged with free neighbours.
// Every block carries a head and a tail that release
// checks, and every request holds the pool's lock, as an image's would.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "foundation/uefi/uefi_lib.h"

inline EFI_STATUS EFIAPI HeapAllocatePool (EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  *Buffer = std::malloc (Size);
  return *Buffer ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

inline EFI_STATUS EFIAPI HeapFreePool (VOID *Buffer) {
  std::free (Buffer);
  return EFI_SUCCESS;
}

// Points gBS at a table that has only the two pool services.
inline void UseHeapPool () {
  static EFI_BOOT_SERVICES HeapBs;
  HeapBs.AllocatePool = HeapAllocatePool;
  HeapBs.FreePool = HeapFreePool;
  gBS = &HeapBs;
}

namespace firmware_pool {

constexpr UINTN kPageSize = 4096;
constexpr UINTN kRegionSize = 64u << 20;
constexpr UINT32 kHeadSignature = 0x64686870;  // "phhd"
constexpr UINT32 kTailSignature = 0x6C617470;  // "ptal"
// Classes of 32 << Index bytes, head and tail included, up to one page.
constexpr UINTN kClasses = 8;
constexpr UINTN kSmallest = 32;

struct Head {
  UINT32 Signature;
  UINT32 Type;
  UINT64 Size;  // whole block: head, data and tail
};
static_assert (sizeof (Head) == 16, "data stays 16-byte aligned");

struct Tail {
  UINT32 Signature;
  UINT32 Reserved;
  UINT64 Size;
};

struct FreeBlock {
  FreeBlock *Next;
};

struct FreeRun {
  FreeRun *Next;
  UINTN Pages;
};

struct State {
  UINT8 *Region = nullptr;
  UINTN Used = 0;  // pages handed out from the region's start so far
  FreeBlock *Lists[kClasses] = {};
  FreeRun *Runs = nullptr;
  bool Locked = false;
};

inline State &Pool () {
  static State S;
  return S;
}

// The class of a block of Total bytes, kClasses when it needs whole pages.
inline UINTN ClassOf (UINTN Total) {
  UINTN Index = 0;
  for (UINTN Size = kSmallest; Size < Total; Size <<= 1) {
    if (++Index == kClasses) break;
  }
  return Index;
}

// Pages first from the runs given back (first fit), then fresh from the
// region; nullptr when the region is spent.
inline UINT8 *TakePages (State &S, UINTN Pages) {
  for (FreeRun **Link = &S.Runs; *Link != nullptr; Link = &(*Link)->Next) {
    FreeRun *Run = *Link;
    if (Run->Pages < Pages) continue;
    if (Run->Pages == Pages) {
      *Link = Run->Next;
      return (UINT8 *) Run;
    }
    // The run's tail goes out; its head keeps its place in the list.
    Run->Pages -= Pages;
    return (UINT8 *) Run + Run->Pages * kPageSize;
  }
  if (Pages > kRegionSize / kPageSize - S.Used) return nullptr;
  UINT8 *Start = S.Region + S.Used * kPageSize;
  S.Used += Pages;
  return Start;
}

// Runs given back are kept in address order and merged with their
// neighbours, as the memory map merges free ranges.
inline VOID GivePages (State &S, UINT8 *Start, UINTN Pages) {
  FreeRun **Link = &S.Runs;
  FreeRun *Before = nullptr;
  while ((*Link != nullptr) && ((UINT8 *) *Link < Start)) {
    Before = *Link;
    Link = &(*Link)->Next;
  }
  FreeRun *After = *Link;
  if ((Before != nullptr) && ((UINT8 *) Before + Before->Pages * kPageSize == Start)) {
    Before->Pages += Pages;
    if ((After != nullptr) && ((UINT8 *) Before + Before->Pages * kPageSize == (UINT8 *) After)) {
      Before->Pages += After->Pages;
      Before->Next = After->Next;
    }
    return;
  }
  FreeRun *Run = (FreeRun *) Start;
  Run->Pages = Pages;
  Run->Next = After;
  if ((After != nullptr) && (Start + Pages * kPageSize == (UINT8 *) After)) {
    Run->Pages += After->Pages;
    Run->Next = After->Next;
  }
  *Link = Run;
}

// The memory lock every pool service holds while it works.
struct Lock {
  State &S;
  explicit Lock (State &Of) : S (Of) {
    if (S.Locked) std::abort ();
    S.Locked = true;
  }
  ~Lock () { S.Locked = false; }
};

inline EFI_STATUS EFIAPI AllocatePool (EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  State &S = Pool ();
  if ((Buffer == nullptr) || (Size > kRegionSize)) return EFI_INVALID_PARAMETER;
  Lock Held (S);
  UINTN Total = sizeof (Head) + ((Size + 7) & ~(UINTN) 7) + sizeof (Tail);
  UINTN Class = ClassOf (Total);
  UINT8 *Block;
  if (Class < kClasses) {
    UINTN ClassSize = kSmallest << Class;
    if (S.Lists[Class] == nullptr) {
      UINT8 *Page = TakePages (S, 1);
      if (Page == nullptr) return EFI_OUT_OF_RESOURCES;
      for (UINTN At = kPageSize; At >= ClassSize; At -= ClassSize) {
        FreeBlock *Fresh = (FreeBlock *) (Page + At - ClassSize);
        Fresh->Next = S.Lists[Class];
        S.Lists[Class] = Fresh;
      }
    }
    Block = (UINT8 *) S.Lists[Class];
    S.Lists[Class] = S.Lists[Class]->Next;
    Total = ClassSize;
  } else {
    Total = (Total + kPageSize - 1) & ~(kPageSize - 1);
    Block = TakePages (S, Total / kPageSize);
    if (Block == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  Head *H = (Head *) Block;
  H->Signature = kHeadSignature;
  H->Type = (UINT32) Type;
  H->Size = Total;
  Tail *T = (Tail *) (Block + Total - sizeof (Tail));
  T->Signature = kTailSignature;
  T->Size = Total;
  *Buffer = Block + sizeof (Head);
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI FreePool (VOID *Buffer) {
  State &S = Pool ();
  UINT8 *Block = (UINT8 *) Buffer - sizeof (Head);
  if ((Buffer == nullptr) || (Block < S.Region) || (Block >= S.Region + kRegionSize)) return EFI_INVALID_PARAMETER;
  Lock Held (S);
  Head *H = (Head *) Block;
  if ((H->Signature != kHeadSignature) || (H->Size < kSmallest) ||
      (H->Size > (UINTN) (S.Region + kRegionSize - Block))) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Total = H->Size;
  Tail *T = (Tail *) (Block + Total - sizeof (Tail));
  if ((T->Signature != kTailSignature) || (T->Size != Total)) return EFI_INVALID_PARAMETER;
  H->Signature = 0;
  T->Signature = 0;
  UINTN Class = ClassOf (Total);
  if (Class < kClasses) {
    FreeBlock *Freed = (FreeBlock *) Block;
    Freed->Next = S.Lists[Class];
    S.Lists[Class] = Freed;
  } else {
    GivePages (S, Block, Total / kPageSize);
  }
  return EFI_SUCCESS;
}

}  // namespace firmware_pool

// Points gBS at a table whose two pool services are the firmware pool,
// setting its region aside on the first call.
inline void UseFirmwarePool () {
  firmware_pool::State &S = firmware_pool::Pool ();
  if (S.Region == nullptr) {
    S.Region = (UINT8 *) std::aligned_alloc (firmware_pool::kPageSize, firmware_pool::kRegionSize);
    if (S.Region == nullptr) std::abort ();
  }
  static EFI_BOOT_SERVICES FirmwareBs;
  FirmwareBs.AllocatePool = firmware_pool::AllocatePool;
  FirmwareBs.FreePool = firmware_pool::FreePool;
  gBS = &FirmwareBs;
}
