// Test support for the foundation routines that need boot services: a
// system table whose pool comes from the host heap (every block tracked, any
// allocation can be made to fail), a console that records OutputString, and
// a configuration-database protocol whose 64-bit get answers a chosen value.
// Install () points gST and gBS at it; InstallPool () gives a table of a
// test's own just the pool.
#pragma once

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "foundation/uefi/uefi_lib.h"
#include "protocol/simple_text_out.h"

namespace fake_firmware {

// A block from the host heap, filled with 0xAF so code that needs it zeroed
// must clear it, and recorded in Blocks.
inline void *HeapBlock (std::set<void *> &Blocks, UINTN Size) {
  void *Block = std::malloc (Size == 0 ? 1 : Size);
  std::memset (Block, 0xAF, Size);
  Blocks.insert (Block);
  return Block;
}

// False, and nothing freed, for a block that Blocks does not hold.
inline bool FreeHeapBlock (std::set<void *> &Blocks, void *Block) {
  if (Blocks.erase (Block) == 0) {
    return false;
  }
  std::free (Block);
  return true;
}

struct Pool {
  std::set<void *> Blocks;
  int FailAllocation = -1;  // index of the allocation that fails
  int Allocations = 0;
  bool OutOfPool = false;   // while set, every allocation fails
};

struct Firmware : Pool {
  EFI_SYSTEM_TABLE St{};
  EFI_BOOT_SERVICES Bs{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL ConOut{};
  PCD_PROTOCOL Pcd{};
  std::u16string Console;
  EFI_STATUS ConsoleStatus = EFI_SUCCESS;
  UINT64 Token5 = 0;
  int PcdLookups = 0;
};

inline Firmware *&Current () {
  static Firmware *F = nullptr;
  return F;
}

inline Pool *&CurrentPool () {
  static Pool *P = nullptr;
  return P;
}

inline EFI_STATUS EFIAPI AllocatePool (EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  Pool &P = *CurrentPool ();
  if (P.Allocations++ == P.FailAllocation || P.OutOfPool) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = HeapBlock (P.Blocks, Size);
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI FreePool (VOID *Buffer) {
  return FreeHeapBlock (CurrentPool ()->Blocks, Buffer) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// Serves Bs's pool from P; gBS is left to the caller.
inline void InstallPool (Pool &P, EFI_BOOT_SERVICES &Bs) {
  CurrentPool () = &P;
  Bs.AllocatePool = AllocatePool;
  Bs.FreePool = FreePool;
}

inline EFI_STATUS EFIAPI OutputString (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *String) {
  Current ()->Console += (const char16_t *) String;
  return Current ()->ConsoleStatus;
}

inline UINT64 EFIAPI Get64 (UINTN Token) { return Token == 5 ? Current ()->Token5 : 0; }

inline EFI_STATUS EFIAPI LocateProtocol (const EFI_GUID *Protocol, VOID *, VOID **Interface) {
  if (std::memcmp (Protocol, &gPcdProtocolGuid, sizeof (EFI_GUID)) == 0) {
    ++Current ()->PcdLookups;
    *Interface = &Current ()->Pcd;
    return EFI_SUCCESS;
  }
  *Interface = nullptr;
  return EFI_NOT_FOUND;
}

inline void Install (Firmware &F) {
  Current () = &F;
  InstallPool (F, F.Bs);
  F.Bs.LocateProtocol = LocateProtocol;
  F.ConOut.OutputString = OutputString;
  F.Pcd.Get64 = Get64;
  F.St.ConOut = &F.ConOut;
  F.St.BootServices = &F.Bs;
  gST = &F.St;
  gBS = &F.Bs;
}

}  // namespace fake_firmware
