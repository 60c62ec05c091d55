// Finding the image that holds a faulting address, for the exception report.
//
// The walk reads memory downwards from the address, possibly far: every page
// it touches must be present in the page tables (a not-present page would
// fault again inside the handler) and, when the memory map is known, be
// system memory or a firmware device, never a device's registers, where a
// read can have effects.
#include "base/hw.h"
#include "foundation/base/memory.h"
#include "foundation/base/unaligned.h"
#include "pei/mp/exception_internal.h"
#include "pi/hob.h"

namespace {

constexpr UINTN kPageSize = 0x1000;
constexpr UINT64 kPresent = 1;
constexpr UINT64 kLargePage = 1u << 7;
constexpr UINTN kNameMax = 128;

// Address bits of a page-table entry, without the SEV encryption bit.
UINT64 AddressMask () {
  UINT64 Mask = 0x000FFFFFFFFFF000ull;
  UINT32 MaxExtended = 0;
  CpuIdEx (0x80000000, 0, &MaxExtended, nullptr, nullptr, nullptr);
  if (MaxExtended >= 0x8000001F) {
    UINT32 Eax = 0, Ebx = 0;
    CpuIdEx (0x8000001F, 0, &Eax, &Ebx, nullptr, nullptr);
    if ((Eax & 0x2) != 0) {
      Mask &= ~(1ull << (Ebx & 0x3F));
    }
  }
  return Mask;
}

// The physical address of linear Address, when its page is present.
BOOLEAN Translate (UINTN Address, UINT64 *Physical) {
  if ((CpuReadCr0 () & 0x80000000u) == 0) {
    *Physical = Address;
    return TRUE;
  }
  UINT64 Mask = AddressMask ();
  UINT64 Table = CpuReadCr3 () & Mask;
  UINTN Levels = (CpuReadCr4 () & (1u << 12)) != 0 ? 5 : 4;
  for (UINTN Level = Levels; Level >= 1; --Level) {
    UINTN Shift = 12 + 9 * (Level - 1);
    // Tables are identity-mapped in this phase.
    UINT64 Entry = *(volatile const UINT64 *) (UINTN) (Table + ((Address >> Shift) & 0x1FF) * 8);
    if ((Entry & kPresent) == 0) {
      return FALSE;
    }
    if (Level == 1 || ((Level == 2 || Level == 3) && (Entry & kLargePage) != 0)) {
      UINT64 Offset = Address & ((1ull << Shift) - 1);
      *Physical = ((Entry & Mask) & ~((1ull << Shift) - 1)) + Offset;
      return TRUE;
    }
    Table = Entry & Mask;
  }
  return FALSE;
}

BOOLEAN Within (UINT64 Page, UINT64 Base, UINT64 Length) {
  return Page >= Base && Length >= kPageSize && Page - Base <= Length - kPageSize;
}

// TRUE when the physical page is memory or a firmware device by the HOB
// list.  The list is our own record, but it is walked with a bound anyway.
BOOLEAN IsMemory (UINT64 Page, const VOID *HobList) {
  const UINT8 *Hob = (const UINT8 *) HobList;
  for (UINTN Count = 0; Count < 0x10000; ++Count) {
    const auto *Header = (const EFI_HOB_GENERIC_HEADER *) Hob;
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength < sizeof (*Header)) {
      return FALSE;
    }
    if (Header->HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
      const auto *Resource = (const EFI_HOB_RESOURCE_DESCRIPTOR *) Hob;
      if ((Resource->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY ||
           Resource->ResourceType == EFI_RESOURCE_FIRMWARE_DEVICE) &&
          Within (Page, Resource->PhysicalStart, Resource->ResourceLength)) {
        return TRUE;
      }
    } else if (Header->HobType == EFI_HOB_TYPE_FV) {
      const auto *Fv = (const EFI_HOB_FIRMWARE_VOLUME *) Hob;
      if (Within (Page, Fv->BaseAddress & ~(UINT64) (kPageSize - 1), Fv->Length + (Fv->BaseAddress & (kPageSize - 1)))) {
        return TRUE;
      }
    }
    Hob += Header->HobLength;
  }
  return FALSE;
}

BOOLEAN PageReadable (UINTN Page, const VOID *HobList) {
  UINT64 Physical = 0;
  if (!Translate (Page, &Physical)) {
    return FALSE;
  }
  return HobList == nullptr || IsMemory (Physical & ~(UINT64) (kPageSize - 1), HobList);
}

// A reader that remembers the last page found readable, so that the
// downward walk asks once per page.
struct PAGE_CACHE {
  const VOID *HobList;
  UINTN Page = ~(UINTN) 0;
  BOOLEAN Read (UINTN Address, UINTN Size, VOID *Buffer) {
    if (Size == 0 || Address + Size < Address) {
      return FALSE;
    }
    UINTN First = Address & ~(kPageSize - 1), Last = (Address + Size - 1) & ~(kPageSize - 1);
    for (UINTN P = First;; P += kPageSize) {
      if (P != Page) {
        if (!PageReadable (P, HobList)) {
          return FALSE;
        }
        Page = P;
      }
      if (P == Last) {
        break;
      }
    }
    MemCopy (Buffer, (const VOID *) Address, Size);
    return TRUE;
  }
};

UINT16 Le16 (const UINT8 *B) { return ReadUnalignedU16 (B); }
UINT32 Le32 (const UINT8 *B) { return ReadUnalignedU32 (B); }

BOOLEAN KnownTeMachine (UINT16 Machine) {
  return Machine == 0x014C || Machine == 0x0200 || Machine == 0x0EBC || Machine == 0x8664 || Machine == 0xAA64 ||
         Machine == 0x01C2;
}

struct FOUND_IMAGE {
  UINTN Base;
  UINTN EntryPoint;
  UINT32 DebugRva;       // the debug directory (0 when none)
  UINT32 DebugSize;
  UINTN RvaBase;         // where RVA 0 lies (TE images are shifted)
};

// A PE/COFF ("MZ" leading to "PE\0\0") or TE header at Base, below Address.
BOOLEAN ImageAt (PAGE_CACHE &Memory, UINTN Base, UINTN Address, FOUND_IMAGE *Found) {
  UINT8 Head[64];
  if (!Memory.Read (Base, 2, Head)) {
    return FALSE;
  }
  if (Head[0] == 'V' && Head[1] == 'Z') {
    if (!Memory.Read (Base, 40, Head)) {
      return FALSE;
    }
    if (!KnownTeMachine (Le16 (Head + 2))) {
      return FALSE;
    }
    UINT16 Stripped = Le16 (Head + 6);
    Found->Base = Base;
    Found->RvaBase = Base - Stripped + 40;
    Found->EntryPoint = Found->RvaBase + Le32 (Head + 8);
    Found->DebugRva = Le32 (Head + 32);
    Found->DebugSize = Le32 (Head + 36);
    return TRUE;
  }
  if (Head[0] != 'M' || Head[1] != 'Z' || !Memory.Read (Base, 64, Head)) {
    return FALSE;
  }
  UINT32 Lfanew = Le32 (Head + 0x3C);
  UINTN Pe = Base + Lfanew;
  if (Lfanew == 0 || Pe < Base || Pe >= Address) {
    return FALSE;
  }
  UINT8 Nt[24 + 2];
  if (!Memory.Read (Pe, sizeof (Nt), Nt) || Le32 (Nt) != 0x00004550) {
    return FALSE;
  }
  UINTN Optional = Pe + 24;
  UINT16 Magic = Le16 (Nt + 24);
  UINT8 Fields[8];
  Found->Base = Base;
  Found->RvaBase = Base;
  Found->DebugRva = 0;
  Found->DebugSize = 0;
  Found->EntryPoint = Base;
  if (Memory.Read (Optional + 16, 4, Fields)) {
    Found->EntryPoint = Base + Le32 (Fields);
  }
  // The count of data directories, then the debug directory (index 6).
  UINTN CountAt = Magic == 0x20B ? 108 : 92;
  if (Memory.Read (Optional + CountAt, 4, Fields) && Le32 (Fields) > 6 &&
      Memory.Read (Optional + CountAt + 4 + 6 * 8, 8, Fields)) {
    Found->DebugRva = Le32 (Fields);
    Found->DebugSize = Le32 (Fields + 4);
  }
  return TRUE;
}

// The debug file name from the image's CodeView entry, or FALSE.
BOOLEAN DebugFileName (PAGE_CACHE &Memory, const FOUND_IMAGE &Image, CHAR8 *Name) {
  if (Image.DebugRva == 0) {
    return FALSE;
  }
  for (UINT32 Offset = 0; Offset + 28 <= Image.DebugSize && Offset < 28 * 16; Offset += 28) {
    UINT8 Entry[28];
    if (!Memory.Read (Image.RvaBase + Image.DebugRva + Offset, sizeof (Entry), Entry) || Le32 (Entry + 12) != 2) {
      continue;
    }
    UINTN CodeView = Image.RvaBase + Le32 (Entry + 20);
    UINT8 Signature[4];
    if (!Memory.Read (CodeView, 4, Signature)) {
      return FALSE;
    }
    UINT32 Kind = Le32 (Signature);
    UINTN NameAt = Kind == 0x3031424E ? 16 : Kind == 0x53445352 ? 24 : Kind == 0x434F544D ? 20 : 0;
    if (NameAt == 0) {
      return FALSE;
    }
    UINTN Length = 0;
    while (Length + 1 < kNameMax && Memory.Read (CodeView + NameAt + Length, 1, &Name[Length]) && Name[Length] != 0) {
      ++Length;
    }
    Name[Length] = 0;
    return TRUE;
  }
  return FALSE;
}

}  // namespace

BOOLEAN ExceptionSafeRead (UINTN Address, UINTN Size, VOID *Buffer, const VOID *HobList) {
  PAGE_CACHE Memory{HobList};
  return Memory.Read (Address, Size, Buffer);
}

VOID DumpModuleImageInfo (UINTN CurrentEip, const VOID *HobList) {
  PAGE_CACHE Memory{HobList};
  FOUND_IMAGE Image{};
  BOOLEAN Found = FALSE;
  for (UINTN Candidate = CurrentEip & ~(UINTN) 3;; Candidate -= 4) {
    UINT8 Word[4];
    if (!Memory.Read (Candidate, 4, Word)) {
      break;  // the first page that is absent or not memory ends the search
    }
    if (((Word[0] == 'M' && Word[1] == 'Z') || (Word[0] == 'V' && Word[1] == 'Z')) &&
        ImageAt (Memory, Candidate, CurrentEip, &Image)) {
      Found = TRUE;
      break;
    }
    if (Candidate == 0) {
      break;
    }
  }
  if (!Found) {
    ExceptionSerialPrint ("!!!! Can't find image information. !!!!\n");
    return;
  }
  ExceptionSerialPrint ("!!!! Find image based on IP(0x%x) ", CurrentEip);
  CHAR8 Name[kNameMax];
  if (DebugFileName (Memory, Image, Name)) {
    ExceptionSerialPrint ("%a", Name);
  } else {
    ExceptionSerialPrint ("(No PDB) ");
  }
  ExceptionSerialPrint (" (ImageBase=%016lp, EntryPoint=%016p) !!!!\n", Image.Base, Image.EntryPoint);
}
