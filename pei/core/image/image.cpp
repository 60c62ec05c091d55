// The foundation's load-file PPI and the module loading the dispatcher
// uses.  Before permanent memory a module runs where it lies in its volume;
// after it every relocatable module is copied into pages of its own (not on
// S3 resume), and a module may ask to be called again from there.
#include "foundation/base/memory.h"
#include "foundation/pecoff/pe_coff.h"
#include "foundation/pei/cpu_lib.h"
#include "foundation/pei/services.h"
#include "pei/core/fv/fv_core.h"
#include "pei/core/image/image.h"
#include "pi/ppi/load_file.h"

namespace {

// Longest module name printed from a debug path, before ".efi".
constexpr UINTN kNameMax = 508;

// Gives the address of the field rather than its value, because the services take a pointer to the
// table pointer.
const EFI_PEI_SERVICES **ServicesOf (PrivateData *Private) {
  return (const EFI_PEI_SERVICES **) &Private->ServicesInUse;
}

// For the entry points that get no PrivateData from their caller: it is recovered from the current
// services table.
PrivateData *Core () { return PEI_CORE_FROM_SERVICES (PeiServicesTable ()); }

// The answer matters on S3 resume, where these types stay in their volume and other types are
// still copied to memory.
BOOLEAN IsPeiModuleType (EFI_FV_FILETYPE Type) {
  return (Type == EFI_FV_FILETYPE_PEI_CORE) || (Type == EFI_FV_FILETYPE_PEIM) ||
         (Type == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER);
}

// Prints the module name of a debug path: its last component up to the
// first '.', with ".efi".  The path is read no further than End.
VOID PrintModuleName (const CHAR8 *Path, const UINT8 *End) {
  // Start moves behind each separator, so dots in directory names do not matter: "a.b\Foo.dbg.pdb"
  // prints as "Foo.efi".
  const CHAR8 *Start = Path;
  const CHAR8 *At = Path;
  while ((reinterpret_cast<const UINT8 *> (At) < End) && (*At != '\0')) {
    if ((*At == '\\') || (*At == '/')) {
      Start = At + 1;
    }
    At++;
  }
  // The size of ".efi" includes its terminator, so a name cut at kNameMax still fits with both.
  CHAR8 Name[kNameMax + sizeof (".efi")];
  UINTN Length = 0;
  for (const CHAR8 *C = Start; (C < At) && (*C != '.') && (Length < kNameMax); C++) {
    Name[Length++] = *C;
  }
  MemCopy (Name + Length, ".efi", sizeof (".efi"));
  DEBUG ((DEBUG_INFO | DEBUG_LOAD, "%a", Name));
}

// Loads the TE or PE32 image of a module file (the TE section first).
EFI_STATUS LoadImageOfFile (PrivateData *Private, EFI_PEI_FILE_HANDLE FileHandle, EFI_PHYSICAL_ADDRESS *ImageAddress,
                            UINT64 *ImageSize, EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState) {
  *EntryPoint = 0;
  *AuthenticationState = 0;
  const EFI_PEI_SERVICES **Services = ServicesOf (Private);
  VOID *Pe32Data = NULL;
  EFI_STATUS Status = PeiFfsFindSectionData3 (Services, EFI_SECTION_TE, 0, FileHandle, &Pe32Data, AuthenticationState);
  if (EFI_ERROR (Status)) {
    // Tried only when no TE section could be had; if this fails too, its status is the one
    // returned.
    Status = PeiFfsFindSectionData3 (Services, EFI_SECTION_PE32, 0, FileHandle, &Pe32Data, AuthenticationState);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  // The image is read no further than its section.
  PE_COFF_LOADER_BUFFER Section = {Pe32Data, PeiSectionDataLength (Private, Pe32Data)};
  DEBUG ((DEBUG_INFO, "Loading PEIM %g\n", &static_cast<const EFI_FFS_FILE_HEADER *> (FileHandle)->Name));

  PE_COFF_LOADER_IMAGE_CONTEXT Context;
  MemZero (&Context, sizeof (Context));
  // The read callback gets Section through this handle, so Section must live as long as Context is
  // in use.
  Context.Handle = &Section;
  Context.ImageRead = PeCoffLoaderReadFromBuffer;
  Status = PeCoffLoaderGetImageInfo (&Context);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  EFI_FV_FILE_INFO FileInfo;
  Status = PeiFfsGetFileInfo (FileHandle, &FileInfo);
  ASSERT_EFI_ERROR (Status);
  // If the file information cannot be read, the file counts as no PEI module and is copied to
  // memory even on S3 resume.
  BOOLEAN PeiModule = !EFI_ERROR (Status) && IsPeiModuleType (FileInfo.FileType);
  EFI_BOOT_MODE BootMode = Private->HobList.HandoffInformationTable->BootMode;
  BOOLEAN ToMemory = Private->PeiMemoryInstalled && (!PeiModule || (BootMode != BOOT_ON_S3_RESUME));

  // This only logs. The image then stays at its place in the volume, as the copying branch below
  // also asks for relocations.
  if (Context.RelocationsStripped && ToMemory) {
    DEBUG ((DEBUG_INFO | DEBUG_LOAD, "The image at 0x%08x without reloc section can't be loaded into memory\n",
            Pe32Data));
  }
  // GetImageInfo left the address the image was linked for here; it must be saved before the next
  // lines replace it with the load address.
  EFI_PHYSICAL_ADDRESS LinkedBase = Context.ImageAddress;
  EFI_PHYSICAL_ADDRESS InPlace = reinterpret_cast<UINTN> (Pe32Data);
  Context.ImageAddress = InPlace;
  // May become a warning below. EFI_ERROR is false for warnings, so PeimImageLoad still accepts
  // the image.
  EFI_STATUS Result = EFI_SUCCESS;
  if (!Context.RelocationsStripped && ToMemory) {
    UINT64 Size = Context.ImageSize + (Context.IsTeImage ? Context.TeStrippedOffset : 0);
    // Pages are only aligned to EFI_PAGE_SIZE, so a stricter section alignment needs spare room to
    // move the start up.
    if (Context.SectionAlignment > EFI_PAGE_SIZE) {
      Size += Context.SectionAlignment;
    }
    EFI_PHYSICAL_ADDRESS Pages = 0;
    Status = PeiAllocatePages (Services, EfiBootServicesCode, EFI_SIZE_TO_PAGES (static_cast<UINTN> (Size)), &Pages);
    if (!EFI_ERROR (Status)) {
      if (Context.SectionAlignment > EFI_PAGE_SIZE) {
        // With an alignment of 0x10000, pages at 0x7F3000 move up to 0x800000. The shift of 0xD000
        // is less than the alignment added to the size. The mask works only for powers of two.
        Pages = (Pages + Context.SectionAlignment - 1) & ~(EFI_PHYSICAL_ADDRESS) (Context.SectionAlignment - 1);
      }
      // Section addresses in a TE image still count from the header that was stripped. Moving the
      // image up by the stripped offset puts the sections at the aligned base plus those
      // addresses.
      Context.ImageAddress = Pages + (Context.IsTeImage ? Context.TeStrippedOffset : 0);
    } else if (LinkedBase == InPlace) {
      // Out of pages, but the image was built to run where it lies.
      Result = EFI_WARN_BUFFER_TOO_SMALL;
    } else {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // Loading in place writes the whole image over its section: it must fit.
  if ((Context.ImageAddress == InPlace) && (Context.ImageSize > Section.Size)) {
    return EFI_LOAD_ERROR;
  }

  Status = PeCoffLoaderLoadImage (&Context);
  if (EFI_ERROR (Status)) {
    if (Context.ImageError == IMAGE_ERROR_INVALID_SECTION_ALIGNMENT) {
      DEBUG ((DEBUG_ERROR, "PEIM Image Address 0x%11p doesn't meet with section alignment 0x%x.\n",
              (VOID *) (UINTN) Context.ImageAddress, Context.SectionAlignment));
    }
    return Status;
  }
  // Relocation patches the loaded bytes, so it has to follow the load.
  Status = PeCoffLoaderRelocateImage (&Context);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // The copied code was written as data, so stale instructions must be dropped before the entry
  // point is called.
  if (Context.ImageAddress != InPlace) {
    InvalidateInstructionCacheRange ((VOID *) (UINTN) Context.ImageAddress, static_cast<UINTN> (Context.ImageSize));
  }

  *ImageAddress = Context.ImageAddress;
  *ImageSize = Context.ImageSize;
  *EntryPoint = Context.EntryPoint;
  // The outputs are already filled at this point, so they mean nothing unless the status is a
  // success. Both IA32 and X64 pass here; PeimImageLoad narrows this to X64.
  UINT16 Machine = PeCoffLoaderGetMachineType ((VOID *) (UINTN) Context.ImageAddress);
  if ((Machine != IMAGE_FILE_MACHINE_I386) && (Machine != IMAGE_FILE_MACHINE_X64)) {
    return EFI_UNSUPPORTED;
  }

  DEBUG ((DEBUG_INFO | DEBUG_LOAD, "Loading PEIM at 0x%11p EntryPoint=0x%11p ", (VOID *) (UINTN) Context.ImageAddress,
          (VOID *) (UINTN) Context.EntryPoint));
  if (Context.PdbPointer != NULL) {
    // The debug path lies inside the loaded image, so the image's end bounds the reading. For a TE
    // image the stripped offset is taken off again, because ImageSize counts from the unstripped
    // start.
    const UINT8 *End = reinterpret_cast<const UINT8 *> (static_cast<UINTN> (
        Context.ImageAddress - (Context.IsTeImage ? Context.TeStrippedOffset : 0) + Context.ImageSize));
    PrintModuleName (Context.PdbPointer, End);
  }
  DEBUG ((DEBUG_INFO | DEBUG_LOAD, "\n"));
  return Result;
}

EFI_STATUS EFIAPI PeiLoadFile (const EFI_PEI_LOAD_FILE_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                               EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize, EFI_PHYSICAL_ADDRESS *EntryPoint,
                               UINT32 *AuthenticationState) {
  if ((FileHandle == NULL) || (ImageAddress == NULL) || (ImageSize == NULL) || (EntryPoint == NULL) ||
      (AuthenticationState == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  return LoadImageOfFile (Core (), FileHandle, ImageAddress, ImageSize, EntryPoint, AuthenticationState);
}

EFI_PEI_LOAD_FILE_PPI mLoadFilePpi = {PeiLoadFile};
// The terminate flag makes this single descriptor a complete list.
EFI_PEI_PPI_DESCRIPTOR mLoadFilePpiList = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                           &gEfiPeiLoadFilePpiGuid, &mLoadFilePpi};

// TRUE when the loaded image at Address cannot be moved: a PE image marked
// so, or a TE image without a relocation directory.
BOOLEAN RelocationsStripped (EFI_PHYSICAL_ADDRESS Address) {
  const UINT8 *Image = reinterpret_cast<const UINT8 *> (static_cast<UINTN> (Address));
  const auto *Dos = reinterpret_cast<const EFI_IMAGE_DOS_HEADER *> (Image);
  // A TE image has no DOS header, so its signature is looked for at the very start of the image.
  const UINT8 *Header = (Dos->e_magic == EFI_IMAGE_DOS_SIGNATURE) ? Image + (Dos->e_lfanew & 0xFFFF) : Image;
  if (reinterpret_cast<const EFI_TE_IMAGE_HEADER *> (Header)->Signature == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    const EFI_IMAGE_DATA_DIRECTORY &Reloc =
        reinterpret_cast<const EFI_TE_IMAGE_HEADER *> (Header)->DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC];
    // Both fields must be zero: a directory with an address but no size belongs to an image that
    // has nothing to fix up and may still be moved.
    return (Reloc.VirtualAddress == 0) && (Reloc.Size == 0);
  }
  // The 32-bit layout serves PE32+ as well, since the file header lies at the same offset in both.
  return (reinterpret_cast<const EFI_IMAGE_NT_HEADERS32 *> (Header)->FileHeader.Characteristics &
          EFI_IMAGE_FILE_RELOCS_STRIPPED) != 0;
}

}  // namespace

VOID PeiInitializeImageLoader (PrivateData *Private) {
  EFI_STATUS Status = InternalPeiInstallPpi (Private, &mLoadFilePpiList, FALSE);
  ASSERT_EFI_ERROR (Status);
  Private->LoadFileDescriptor = &mLoadFilePpiList;
}

// Swaps the first load-file descriptor found for this code's own, so that the PPI list holds the
// descriptor and function addresses of the running copy. LoadFileDescriptor is updated even if
// none was found.
VOID PeiReinstallImageLoader (PrivateData *Private) {
  EFI_PEI_PPI_DESCRIPTOR *Old = NULL;
  EFI_STATUS Status = PeiLocatePpi (ServicesOf (Private), &gEfiPeiLoadFilePpiGuid, 0, &Old, NULL);
  ASSERT_EFI_ERROR (Status);
  if (!EFI_ERROR (Status)) {
    Status = PeiReInstallPpi (ServicesOf (Private), Old, &mLoadFilePpiList);
    ASSERT_EFI_ERROR (Status);
  }
  Private->LoadFileDescriptor = &mLoadFilePpiList;
}

// Offers the file to each installed load-file PPI in turn until one loads it. When the instances
// run out, the status of the failed lookup is returned, not that of the last loader. PeimState is
// the module's state before the load and matters only for a module that asked to be called again
// from memory.
EFI_STATUS PeimImageLoad (PrivateData *Private, EFI_PEI_FILE_HANDLE FileHandle, UINT8 PeimState,
                          EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState) {
  for (UINTN Instance = 0;; Instance++) {
    EFI_PEI_LOAD_FILE_PPI *LoadFile = NULL;
    EFI_STATUS Status = PeiLocatePpi (ServicesOf (Private), &gEfiPeiLoadFilePpiGuid, Instance, NULL, (VOID **) &LoadFile);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    EFI_PHYSICAL_ADDRESS ImageAddress = 0;
    UINT64 ImageSize = 0;
    Status = LoadFile->LoadFile (LoadFile, FileHandle, &ImageAddress, &ImageSize, EntryPoint, AuthenticationState);
    if (EFI_ERROR (Status)) {
      continue;
    }
    // The module comes from a volume: a wrong one is refused, not asserted.
    if ((PeimState == PEIM_STATE_REGISTER_FOR_SHADOW) && RelocationsStripped (ImageAddress)) {
      DEBUG ((DEBUG_ERROR, "!IsStrip\n"));
      return EFI_UNSUPPORTED;
    }
    // A failed check after a successful load ends the search; no further loader is tried.
    // EntryPoint is already set then, so the caller must go by the status.
    if (PeCoffLoaderGetMachineType ((VOID *) (UINTN) ImageAddress) != IMAGE_FILE_MACHINE_X64) {
      DEBUG ((DEBUG_ERROR, "((PeCoffLoaderGetMachineType ((void *) (UINTN) ImageAddress)) == 0x8664)\n"));
      return EFI_UNSUPPORTED;
    }
    return EFI_SUCCESS;
  }
}

// A module can register only itself, while it is being dispatched: the handle must be the current
// one, and the current volume and module indexes must lie within their tables.
EFI_STATUS EFIAPI PeiRegisterForShadow (EFI_PEI_FILE_HANDLE FileHandle) {
  PrivateData *Private = Core ();
  if ((FileHandle == NULL) || (Private->CurrentFileHandle != FileHandle) ||
      (Private->CurrentPeimFvIndex >= Private->FvCount)) {
    return EFI_NOT_FOUND;
  }
  CoreFvRecord &Fv = Private->Fv[Private->CurrentPeimFvIndex];
  if ((Fv.PeimState == NULL) || (Private->CurrentPeimIndex >= Fv.PeimCount)) {
    return EFI_NOT_FOUND;
  }
  // Taken by reference, so the assignment below changes the volume's state table that the
  // dispatcher keeps.
  UINT8 &State = Fv.PeimState[Private->CurrentPeimIndex];
  // The states are ordered, so a module that has registered or gone further is refused and its
  // state never moves back.
  if (State >= PEIM_STATE_REGISTER_FOR_SHADOW) {
    return EFI_ALREADY_STARTED;
  }
  State = PEIM_STATE_REGISTER_FOR_SHADOW;
  return EFI_SUCCESS;
}
