// Test support for the foundation routines that need boot services: a
// system table whose pool comes from the host heap (every block tracked, any
// allocation can be made to fail), a console that records OutputString, and
// a configuration-database protocol whose 64-bit get answers a chosen value.
// Install () points gST and gBS at it.
#pragma once

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "foundation/uefi/uefi_lib.h"
#include "protocol/simple_text_out.h"

namespace fake_firmware {

struct Firmware {
  EFI_SYSTEM_TABLE St{};
  EFI_BOOT_SERVICES Bs{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL ConOut{};
  PCD_PROTOCOL Pcd{};
  std::set<void *> Blocks;
  int FailAllocation = -1;  // index of the allocation that fails
  int Allocations = 0;
  std::u16string Console;
  EFI_STATUS ConsoleStatus = EFI_SUCCESS;
  UINT64 Token5 = 0;
  int PcdLookups = 0;
};

inline Firmware *&Current () {
  static Firmware *F = nullptr;
  return F;
}

inline EFI_STATUS EFIAPI AllocatePool (EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  Firmware &F = *Current ();
  if (F.Allocations++ == F.FailAllocation) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = std::malloc (Size == 0 ? 1 : Size);
  std::memset (*Buffer, 0xAF, Size);
  F.Blocks.insert (*Buffer);
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI FreePool (VOID *Buffer) {
  if (Current ()->Blocks.erase (Buffer) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  std::free (Buffer);
  return EFI_SUCCESS;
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
  F.Bs.AllocatePool = AllocatePool;
  F.Bs.FreePool = FreePool;
  F.Bs.LocateProtocol = LocateProtocol;
  F.ConOut.OutputString = OutputString;
  F.Pcd.Get64 = Get64;
  F.St.ConOut = &F.ConOut;
  F.St.BootServices = &F.Bs;
  gST = &F.St;
  gBS = &F.Bs;
}

}  // namespace fake_firmware
