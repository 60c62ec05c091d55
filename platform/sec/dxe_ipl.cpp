// The DXE IPL stand-in and its readable HOB dump.
#include "platform/sec/dxe_ipl.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/machine/machine.h"
#include "platform/machine/stacks.h"
#include "pi/hob.h"
#include "pi/ppi/dxe_ipl.h"
#include "pi/ppi/signals.h"

namespace sec {

namespace {

DxeIplReport gLast;

uint64_t Guest (uint64_t Value) { return machine::Current ().Memory.ToGuestIfInside (Value); }

std::string Format (const char *Format, ...) __attribute__ ((format (printf, 1, 2)));
std::string Format (const char *Format, ...) {
  char Text[256];
  va_list Args;
  va_start (Args, Format);
  std::vsnprintf (Text, sizeof Text, Format, Args);
  va_end (Args);
  return Text;
}

std::string GuidText (const EFI_GUID &Guid) {
  return Format ("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2, Guid.Data3,
                 Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                 Guid.Data4[6], Guid.Data4[7]);
}

const char *MemoryTypeName (uint32_t Type) {
  static const char *const kNames[] = {"Reserved",       "LoaderCode",   "LoaderData",  "BootServicesCode",
                                       "BootServicesData", "RuntimeCode", "RuntimeData", "Conventional",
                                       "Unusable",       "AcpiReclaim",  "AcpiNvs",     "Mmio"};
  return Type < sizeof kNames / sizeof kNames[0] ? kNames[Type] : "?";
}

std::string DescribeOne (const uint8_t *Raw, uint16_t Type, uint16_t Length) {
  auto Range = [] (uint64_t Base, uint64_t Size) {
    return Format ("0x%08" PRIX64 "-0x%08" PRIX64, Guest (Base), Guest (Base) + Size);
  };
  switch (Type) {
    case EFI_HOB_TYPE_HANDOFF: {
      if (Length < sizeof (EFI_HOB_HANDOFF_INFO_TABLE)) break;
      auto *Hob = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *> (Raw);
      return Format ("Handoff version %u boot mode 0x%02X memory 0x%08" PRIX64 "-0x%08" PRIX64 " free 0x%08" PRIX64
                     "-0x%08" PRIX64 " end 0x%08" PRIX64,
                     Hob->Version, Hob->BootMode, Guest (Hob->EfiMemoryBottom), Guest (Hob->EfiMemoryTop),
                     Guest (Hob->EfiFreeMemoryBottom), Guest (Hob->EfiFreeMemoryTop), Guest (Hob->EfiEndOfHobList));
    }
    case EFI_HOB_TYPE_MEMORY_ALLOCATION: {
      if (Length < sizeof (EFI_HOB_MEMORY_ALLOCATION)) break;
      auto *Hob = reinterpret_cast<const EFI_HOB_MEMORY_ALLOCATION *> (Raw);
      const auto &D = Hob->AllocDescriptor;
      static const EFI_GUID kZero = {};
      std::string Name = std::memcmp (&D.Name, &kZero, sizeof kZero) == 0 ? "" : " name " + GuidText (D.Name);
      return Format ("MemoryAllocation %s %s", Range (D.MemoryBaseAddress, D.MemoryLength).c_str (),
                     MemoryTypeName (D.MemoryType)) +
             Name;
    }
    case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR: {
      if (Length < sizeof (EFI_HOB_RESOURCE_DESCRIPTOR)) break;
      auto *Hob = reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR *> (Raw);
      return Format ("Resource type %u attributes 0x%X %s", Hob->ResourceType, Hob->ResourceAttribute,
                     Range (Hob->PhysicalStart, Hob->ResourceLength).c_str ());
    }
    case EFI_HOB_TYPE_GUID_EXTENSION: {
      if (Length < sizeof (EFI_HOB_GUID_TYPE)) break;
      auto *Hob = reinterpret_cast<const EFI_HOB_GUID_TYPE *> (Raw);
      return "Guid " + GuidText (Hob->Name) + Format (" data %u bytes", unsigned (Length - sizeof (*Hob)));
    }
    case EFI_HOB_TYPE_FV: {
      if (Length < sizeof (EFI_HOB_FIRMWARE_VOLUME)) break;
      auto *Hob = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME *> (Raw);
      return "Fv " + Range (Hob->BaseAddress, Hob->Length);
    }
    case EFI_HOB_TYPE_FV2: {
      if (Length < sizeof (EFI_HOB_FIRMWARE_VOLUME2)) break;
      auto *Hob = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME2 *> (Raw);
      return "Fv2 " + Range (Hob->BaseAddress, Hob->Length) + " volume " + GuidText (Hob->FvName) + " file " +
             GuidText (Hob->FileName);
    }
    case EFI_HOB_TYPE_FV3: {
      if (Length < sizeof (EFI_HOB_FIRMWARE_VOLUME3)) break;
      auto *Hob = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME3 *> (Raw);
      return "Fv3 " + Range (Hob->BaseAddress, Hob->Length) +
             Format (" authentication 0x%X extracted %u", Hob->AuthenticationStatus, Hob->ExtractedFv);
    }
    case EFI_HOB_TYPE_CPU: {
      if (Length < sizeof (EFI_HOB_CPU)) break;
      auto *Hob = reinterpret_cast<const EFI_HOB_CPU *> (Raw);
      return Format ("Cpu memory %u bits io %u bits", Hob->SizeOfMemorySpace, Hob->SizeOfIoSpace);
    }
    case EFI_HOB_TYPE_MEMORY_POOL:
      return Format ("Pool %u bytes", unsigned (Length - sizeof (EFI_HOB_GENERIC_HEADER)));
    case EFI_HOB_TYPE_UNUSED:
      return "Unused";
    default:
      return Format ("Type 0x%04X", Type);
  }
  return "Truncated";
}

EFI_STATUS EFIAPI DxeIplEntry (const EFI_DXE_IPL_PPI *, EFI_PEI_SERVICES **PeiServices, EFI_PEI_HOB_POINTERS HobList) {
  static EFI_PEI_PPI_DESCRIPTOR EndOfPei = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                            &gEfiEndOfPeiSignalPpiGuid, nullptr};
  auto **Services = const_cast<const EFI_PEI_SERVICES **> (PeiServices);
  (*Services)->InstallPpi (Services, &EndOfPei);

  gLast = {};
  gLast.Reached = true;
  gLast.Services = Services;
  gLast.HobListAddress = Guest (reinterpret_cast<uintptr_t> (HobList.Raw));
  uint64_t IdtBase = machine::Current ().Regs.Idtr.Base;
  gLast.IdtBase = Guest (IdtBase);
  std::memcpy (&gLast.ServicesCell, reinterpret_cast<const void *> (static_cast<uintptr_t> (IdtBase - 8)), 8);
  auto &Memory = machine::Current ().Memory;
  size_t Limit = Memory.Contains (HobList.Raw) ? Memory.Size () - Memory.GuestAddress (HobList.Raw) : 0x10000;
  gLast.HobText = DescribeHobList (HobList.Raw, Limit);
  // The bytes of the list, through its end HOB.
  const uint8_t *Raw = HobList.Raw;
  size_t Used = 0;
  while (Used + 8 <= Limit) {
    uint16_t Type, Length;
    std::memcpy (&Type, Raw + Used, 2);
    std::memcpy (&Length, Raw + Used + 2, 2);
    if (Length < 8 || Length > Limit - Used) break;
    Used += Length;
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST) break;
  }
  gLast.HobBytes.assign (Raw, Raw + Used);
  machine::LeaveRun ();
}

EFI_DXE_IPL_PPI mDxeIpl = {DxeIplEntry};
EFI_PEI_PPI_DESCRIPTOR mDxeIplDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                            &gEfiDxeIplPpiGuid, &mDxeIpl};

}  // namespace

DxeIplReport &LastDxeIpl () { return gLast; }

std::string DescribeHobList (const void *HobList, size_t Limit) {
  std::string Text;
  auto *Raw = static_cast<const uint8_t *> (HobList);
  size_t Offset = 0;
  while (Offset + sizeof (EFI_HOB_GENERIC_HEADER) <= Limit) {
    EFI_HOB_GENERIC_HEADER Header;
    std::memcpy (&Header, Raw + Offset, sizeof Header);
    uint64_t Address = Guest (reinterpret_cast<uintptr_t> (Raw + Offset));
    if (Header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      Text += Format ("0x%08" PRIX64 " End\n", Address);
      return Text;
    }
    if (Header.HobLength < sizeof Header || Header.HobLength > Limit - Offset) {
      Text += Format ("0x%08" PRIX64 " Malformed length 0x%X\n", Address, Header.HobLength);
      return Text;
    }
    Text += Format ("0x%08" PRIX64 " ", Address) + DescribeOne (Raw + Offset, Header.HobType, Header.HobLength) + "\n";
    Offset += Header.HobLength;
  }
  return Text + "Unterminated\n";
}

EFI_STATUS EFIAPI DxeIplStandInEntry (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  return (*PeiServices)->InstallPpi (PeiServices, &mDxeIplDescriptor);
}

}  // namespace sec
