// The DXE IPL stand-in of the firmware build: a PEI module that installs
// the DXE IPL PPI.  When the foundation calls it at the end of PEI it
// signals the end of the PEI phase, prints the HOB list to the debug port
// one line per HOB, in the form the emulated machine's stand-in renders it
// (so the two runs compare line by line), and ends the run through QEMU's
// isa-debug-exit device.
#include "base/hw.h"
#include "foundation/debug/debug.h"
#include "pi/hob.h"
#include "pi/pei_services.h"
#include "pi/ppi/dxe_ipl.h"
#include "pi/ppi/signals.h"
#include "platform/sec/firmware/debug_exit.h"
#include "platform/sec/s3_scenario.h"

// The module's entry only publishes a PPI; the work happens later, when the foundation calls
// DxeIplEntry through it. That function handles an S3 resume first, then signals the end of PEI,
// dumps the HOB list and the MTRRs, and finally suspends or leaves QEMU. PrintHobList walks the
// list and checks lengths, so PrintHob can rely on a complete generic header and checks just the
// larger structure of a type.
extern "C" EFI_STATUS EFIAPI DxeIplStandInEntry (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);

namespace {

// Longest HOB list walked: a list without its end HOB stops here.
constexpr UINTN kMaxHobListBytes = 0x100000;

// The index is the EFI_MEMORY_TYPE value, so the names must stay in that enumeration's order: 4
// gives BootServicesData. Twelve names cover 0 to 11; a larger value, such as an OEM type, gives
// "?".
const CHAR8 *MemoryTypeName (UINT32 Type) {
  static const CHAR8 *const kNames[] = {"Reserved",         "LoaderCode",  "LoaderData",  "BootServicesCode",
                                        "BootServicesData", "RuntimeCode", "RuntimeData", "Conventional",
                                        "Unusable",         "AcpiReclaim", "AcpiNvs",     "Mmio"};
  return Type < ARRAY_SIZE (kNames) ? kNames[Type] : "?";
}

// Takes eleven arguments, which GUID_FIELDS supplies in the same order; change the two together.
#define GUID_FORMAT "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X"
#define GUID_FIELDS(G)                                                                                             \
  (G).Data1, (G).Data2, (G).Data3, (G).Data4[0], (G).Data4[1], (G).Data4[2], (G).Data4[3], (G).Data4[4], \
    (G).Data4[5], (G).Data4[6], (G).Data4[7]

BOOLEAN IsZeroGuid (const EFI_GUID &Guid) {
  const UINT8 *Bytes = (const UINT8 *) &Guid;
  for (UINTN Index = 0; Index < sizeof (Guid); Index++) {
    if (Bytes[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

// One line for the HOB at Hob (Length bytes, at least its generic header).
VOID PrintHob (const UINT8 *Hob, UINT16 Type, UINT16 Length) {
  UINT64 At = (UINT64) (UINTN) Hob;
  // A type with its own structure is first checked against that structure's full size. A complete
  // HOB prints and returns; a short one breaks out to the Truncated line, so no field past its end
  // is read.
  switch (Type) {
    case EFI_HOB_TYPE_HANDOFF:
      if (Length >= sizeof (EFI_HOB_HANDOFF_INFO_TABLE)) {
        const auto *H = (const EFI_HOB_HANDOFF_INFO_TABLE *) Hob;
        DEBUG ((DEBUG_INFO,
                "0x%08lX Handoff version %d boot mode 0x%02X memory 0x%08lX-0x%08lX free 0x%08lX-0x%08lX end 0x%08lX\n",
                At, H->Version, H->BootMode, H->EfiMemoryBottom, H->EfiMemoryTop, H->EfiFreeMemoryBottom,
                H->EfiFreeMemoryTop, H->EfiEndOfHobList));
        return;
      }
      break;
    case EFI_HOB_TYPE_MEMORY_ALLOCATION:
      if (Length >= sizeof (EFI_HOB_MEMORY_ALLOCATION)) {
        const auto &D = ((const EFI_HOB_MEMORY_ALLOCATION *) Hob)->AllocDescriptor;
        if (IsZeroGuid (D.Name)) {
          DEBUG ((DEBUG_INFO, "0x%08lX MemoryAllocation 0x%08lX-0x%08lX %a\n", At, D.MemoryBaseAddress,
                  D.MemoryBaseAddress + D.MemoryLength, MemoryTypeName (D.MemoryType)));
        } else {
          DEBUG ((DEBUG_INFO, "0x%08lX MemoryAllocation 0x%08lX-0x%08lX %a name " GUID_FORMAT "\n", At,
                  D.MemoryBaseAddress, D.MemoryBaseAddress + D.MemoryLength, MemoryTypeName (D.MemoryType),
                  GUID_FIELDS (D.Name)));
        }
        return;
      }
      break;
    case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR:
      if (Length >= sizeof (EFI_HOB_RESOURCE_DESCRIPTOR)) {
        const auto *H = (const EFI_HOB_RESOURCE_DESCRIPTOR *) Hob;
        DEBUG ((DEBUG_INFO, "0x%08lX Resource type %d attributes 0x%X 0x%08lX-0x%08lX\n", At, H->ResourceType,
                H->ResourceAttribute, H->PhysicalStart, H->PhysicalStart + H->ResourceLength));
        return;
      }
      break;
    case EFI_HOB_TYPE_GUID_EXTENSION:
      if (Length >= sizeof (EFI_HOB_GUID_TYPE)) {
        const auto *H = (const EFI_HOB_GUID_TYPE *) Hob;
        // The data size is what remains after the 24 bytes of header and name: a HobLength of 32
        // prints 8. Padding that rounds the HOB up to a multiple of 8 is counted as data.
        DEBUG ((DEBUG_INFO, "0x%08lX Guid " GUID_FORMAT " data %d bytes\n", At, GUID_FIELDS (H->Name),
                (UINT32) (Length - sizeof (*H))));
        return;
      }
      break;
    case EFI_HOB_TYPE_FV:
      if (Length >= sizeof (EFI_HOB_FIRMWARE_VOLUME)) {
        const auto *H = (const EFI_HOB_FIRMWARE_VOLUME *) Hob;
        DEBUG ((DEBUG_INFO, "0x%08lX Fv 0x%08lX-0x%08lX\n", At, H->BaseAddress, H->BaseAddress + H->Length));
        return;
      }
      break;
    case EFI_HOB_TYPE_FV2:
      if (Length >= sizeof (EFI_HOB_FIRMWARE_VOLUME2)) {
        const auto *H = (const EFI_HOB_FIRMWARE_VOLUME2 *) Hob;
        DEBUG ((DEBUG_INFO, "0x%08lX Fv2 0x%08lX-0x%08lX volume " GUID_FORMAT " file " GUID_FORMAT "\n", At,
                H->BaseAddress, H->BaseAddress + H->Length, GUID_FIELDS (H->FvName), GUID_FIELDS (H->FileName)));
        return;
      }
      break;
    case EFI_HOB_TYPE_FV3:
      if (Length >= sizeof (EFI_HOB_FIRMWARE_VOLUME3)) {
        const auto *H = (const EFI_HOB_FIRMWARE_VOLUME3 *) Hob;
        DEBUG ((DEBUG_INFO, "0x%08lX Fv3 0x%08lX-0x%08lX authentication 0x%X extracted %d\n", At, H->BaseAddress,
                H->BaseAddress + H->Length, H->AuthenticationStatus, H->ExtractedFv));
        return;
      }
      break;
    case EFI_HOB_TYPE_CPU:
      if (Length >= sizeof (EFI_HOB_CPU)) {
        const auto *H = (const EFI_HOB_CPU *) Hob;
        DEBUG ((DEBUG_INFO, "0x%08lX Cpu memory %d bits io %d bits\n", At, H->SizeOfMemorySpace, H->SizeOfIoSpace));
        return;
      }
      break;
    case EFI_HOB_TYPE_MEMORY_POOL:
      // No size check is needed here: the walk has already ensured that Length covers the generic
      // header, so the subtraction cannot go below zero.
      DEBUG ((DEBUG_INFO, "0x%08lX Pool %d bytes\n", At, (UINT32) (Length - sizeof (EFI_HOB_GENERIC_HEADER))));
      return;
    case EFI_HOB_TYPE_UNUSED:
      DEBUG ((DEBUG_INFO, "0x%08lX Unused\n", At));
      return;
    default:
      DEBUG ((DEBUG_INFO, "0x%08lX Type 0x%04X\n", At, Type));
      return;
  }
  DEBUG ((DEBUG_INFO, "0x%08lX Truncated\n", At));
}

VOID PrintHobList (const UINT8 *List) {
  UINTN Offset = 0;
  while (Offset + sizeof (EFI_HOB_GENERIC_HEADER) <= kMaxHobListBytes) {
    const auto *Header = (const EFI_HOB_GENERIC_HEADER *) (List + Offset);
    UINT64 At = (UINT64) (UINTN) Header;
    // The end HOB is recognised before the length check, so its own length is not examined.
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      DEBUG ((DEBUG_INFO, "0x%08lX End\n", At));
      return;
    }
    // A length of zero would loop for ever, and one under 8 would land inside the same header.
    // Comparing with the space left also bounds the HOB's far end: at Offset 0xFFFF0 it may claim
    // at most 0x10 bytes.
    if ((Header->HobLength < sizeof (*Header)) || (Header->HobLength > kMaxHobListBytes - Offset)) {
      DEBUG ((DEBUG_INFO, "0x%08lX Malformed length 0x%X\n", At, Header->HobLength));
      return;
    }
    PrintHob (List + Offset, Header->HobType, Header->HobLength);
    Offset += Header->HobLength;
  }
  DEBUG ((DEBUG_INFO, "Unterminated\n"));
}

// The MTRRs as the PEI phase leaves them, one register a line, for the
// boot tests to read back what the platform module programmed.
VOID PrintMtrrs () {
  UINT32 Eax, Ebx, Ecx, Edx;
  CpuIdEx (1, 0, &Eax, &Ebx, &Ecx, &Edx);
  // CPUID leaf 1 reports MTRR support in EDX bit 12. Without it the MsrRead calls below would
  // raise a general-protection fault.
  if ((Edx & (1u << 12)) == 0) {
    DEBUG ((DEBUG_INFO, "DXE IPL stand-in: no MTRRs\n"));
    return;
  }
  static const UINT32 kFixed[] = {0x250, 0x258, 0x259, 0x268, 0x269, 0x26A, 0x26B, 0x26C, 0x26D, 0x26E, 0x26F};
  // The low byte of the capability register is the number of variable MTRR pairs, which bounds the
  // last loop.
  UINT64 Capability = MsrRead (0xFE);
  DEBUG ((DEBUG_INFO, "DXE IPL stand-in: MTRR 0x0FE 0x%016lX\n", Capability));
  DEBUG ((DEBUG_INFO, "DXE IPL stand-in: MTRR 0x2FF 0x%016lX\n", MsrRead (0x2FF)));
  for (UINT32 Msr : kFixed) {
    DEBUG ((DEBUG_INFO, "DXE IPL stand-in: MTRR 0x%03X 0x%016lX\n", Msr, MsrRead (Msr)));
  }
  // Pair n has its base at 0x200 + 2n and its mask one above: pair 3 is 0x206 and 0x207. The cap
  // of 32 pairs stops at 0x23F, below the fixed-range registers.
  for (UINT32 Index = 0; Index < (UINT32) (Capability & 0xFF) && Index < 32; Index++) {
    DEBUG ((DEBUG_INFO, "DXE IPL stand-in: MTRR 0x%03X 0x%016lX\n", 0x200 + 2 * Index, MsrRead (0x200 + 2 * Index)));
    DEBUG ((DEBUG_INFO, "DXE IPL stand-in: MTRR 0x%03X 0x%016lX\n", 0x201 + 2 * Index, MsrRead (0x201 + 2 * Index)));
  }
}

// The GUID alone is the signal, so there is no interface. The descriptor has static storage
// because the PPI database keeps a pointer to it.
EFI_PEI_PPI_DESCRIPTOR mEndOfPei = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                    &gEfiEndOfPeiSignalPpiGuid, NULL};

EFI_STATUS EFIAPI DxeIplEntry (const EFI_DXE_IPL_PPI *, EFI_PEI_SERVICES **PeiServices, EFI_PEI_HOB_POINTERS HobList) {
  auto **Services = (const EFI_PEI_SERVICES **) PeiServices;
  // On a resume the S3 path takes over where DXE would start; without the
  // S3 resume PPI the boot ends as a normal one.
  EFI_BOOT_MODE BootMode = 0;
  if (!EFI_ERROR ((*Services)->GetBootMode (Services, &BootMode)) && (BootMode == BOOT_ON_S3_RESUME)) {
    S3ResumeFromDxeIpl ();
  }
  // The signal comes before the dumps, so HOBs or MTRR changes made by listeners during the
  // install appear in the output. A refusal is logged and the run goes on.
  EFI_STATUS Status = (*Services)->InstallPpi (Services, &mEndOfPei);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "DXE IPL stand-in: the end-of-PEI signal was refused (%r)\n", Status));
  }
  DEBUG ((DEBUG_INFO, "DXE IPL stand-in: HOB list at 0x%lx\n", (UINT64) (UINTN) HobList.Raw));
  PrintHobList (HobList.Raw);
  PrintMtrrs ();
  // Suspending comes after the dumps, so a run with an S3 cycle prints them too. If
  // S3PrepareAndSuspend returns, the run ends through the exit device as usual.
  S3_WAKE_MODE Wake = S3WakeModeRequested ();
  if (Wake != S3_WAKE_MODE::None) {
    S3PrepareAndSuspend (Wake);
  }
  DEBUG ((DEBUG_INFO, "DXE IPL stand-in: end of PEI\n"));
  SecDebugExit (SEC_EXIT_DXE_IPL);
}

// This and its descriptor must outlive the entry function, since the foundation finds and calls
// the PPI after the entry has returned.
EFI_DXE_IPL_PPI mDxeIpl = {DxeIplEntry};
EFI_PEI_PPI_DESCRIPTOR mDxeIplDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                            &gEfiDxeIplPpiGuid, &mDxeIpl};

}  // namespace

extern "C" EFI_STATUS EFIAPI DxeIplStandInEntry (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  return (*PeiServices)->InstallPpi (PeiServices, &mDxeIplDescriptor);
}
