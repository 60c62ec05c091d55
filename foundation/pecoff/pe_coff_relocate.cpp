// The relocate step: base relocations applied for the distance between the
// linked base and where the image will run.
#include "foundation/base/unaligned.h"
#include "foundation/debug/debug.h"
#include "foundation/pecoff/pe_coff_internal.h"

namespace {

// The fixup log: each changed value at the next position aligned to its
// size (16-bit values directly behind the previous one).
struct FIXUP_LOG {
  UINT8 *Next;
  UINT8 *End;

  template <typename VALUE>
  VOID Record (VALUE Value) {
    if (Next == NULL) {
      return;
    }
    UINTN Address = reinterpret_cast<UINTN> (Next);
    Address = (Address + sizeof (VALUE) - 1) & ~(UINTN) (sizeof (VALUE) - 1);
    // The buffer is the caller's, sized from the relocation directory; a
    // smaller one stops the log instead of overrunning it.
    if ((Address < reinterpret_cast<UINTN> (Next)) || (Address > reinterpret_cast<UINTN> (End)) ||
        (reinterpret_cast<UINTN> (End) - Address < sizeof (VALUE))) {
      ASSERT_AS (FALSE, "(UINTN)FixupData <= (UINTN)ImageContext->FixupData + ImageContext->FixupDataSize");
      Next = NULL;
      return;
    }
    *reinterpret_cast<VALUE __attribute__ ((aligned (1), may_alias)) *> (Address) = Value;
    Next = reinterpret_cast<UINT8 *> (Address + sizeof (VALUE));
  }
};

// Applies one block's entries.  Page is the block's page RVA.
EFI_STATUS RelocateBlock (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, UINT32 Page, BYTE_READER Entries, UINT64 Distance,
                          FIXUP_LOG *Log) {
  while (!Entries.AtEnd ()) {
    UINT16 Entry = Entries.ReadLe16 ();
    UINT32 Type = Entry >> 12;
    UINT64 Rva = (UINT64) Page + (Entry & 0x0FFF);
    UINT32 Width;
    switch (Type) {
      case EFI_IMAGE_REL_BASED_ABSOLUTE:
        continue;
      case EFI_IMAGE_REL_BASED_HIGH:
      case EFI_IMAGE_REL_BASED_LOW:
        Width = sizeof (UINT16);
        break;
      case EFI_IMAGE_REL_BASED_HIGHLOW:
        Width = sizeof (UINT32);
        break;
      case EFI_IMAGE_REL_BASED_DIR64:
        Width = sizeof (UINT64);
        break;
      default:
        return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::RelocationType, IMAGE_ERROR_FAILED_RELOCATION,
                             EFI_UNSUPPORTED);
    }
    // Every byte the fixup changes must be inside the image, and behind its
    // headers: those are the loader's, and what is asked of the image later
    // (its machine, its debug path) is read from them.
    UINT8 *Fixup = PeCoffRvaSpan (ImageContext, Rva, Width);
    if ((Fixup == NULL) || (Rva - ImageContext->TeStrippedOffset < ImageContext->SizeOfHeaders)) {
      return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::FixupOutside, IMAGE_ERROR_FAILED_RELOCATION, EFI_LOAD_ERROR);
    }
    switch (Type) {
      case EFI_IMAGE_REL_BASED_HIGH: {
        UINT16 Value = (UINT16) (ReadUnalignedU16 (Fixup) + (UINT16) ((UINT32) Distance >> 16));
        WriteUnalignedU16 (Fixup, Value);
        Log->Record (Value);
        break;
      }
      case EFI_IMAGE_REL_BASED_LOW: {
        UINT16 Value = (UINT16) (ReadUnalignedU16 (Fixup) + (UINT16) Distance);
        WriteUnalignedU16 (Fixup, Value);
        Log->Record (Value);
        break;
      }
      case EFI_IMAGE_REL_BASED_HIGHLOW: {
        UINT32 Value = ReadUnalignedU32 (Fixup) + (UINT32) Distance;
        WriteUnalignedU32 (Fixup, Value);
        Log->Record (Value);
        break;
      }
      default: {
        UINT64 Value = ReadUnalignedU64 (Fixup) + Distance;
        WriteUnalignedU64 (Fixup, Value);
        Log->Record (Value);
        break;
      }
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI PeCoffLoaderRelocateImage (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext) {
  if (ImageContext == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ImageContext->ImageError = IMAGE_ERROR_SUCCESS;
  if (ImageContext->RelocationsStripped) {
    return EFI_SUCCESS;
  }
  PE_COFF_HEADERS Headers;
  EFI_IMAGE_SECTION_HEADER *Table;
  EFI_STATUS Status = PeCoffLoadedHeaders (ImageContext, &Headers, &Table);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  UINT64 Target = (ImageContext->DestinationAddress != 0) ? ImageContext->DestinationAddress : ImageContext->ImageAddress;
  UINT64 LinkedBase = Headers.ImageBase + ImageContext->TeStrippedOffset;
  UINT64 Distance = Target - LinkedBase;
  if (Distance != 0) {
    UINT8 *ImageBase = PeCoffImageSpan (ImageContext, (UINT64) ImageContext->PeCoffHeaderOffset + Headers.ImageBaseOffset,
                                        Headers.IsPe32Plus || Headers.IsTe ? sizeof (UINT64) : sizeof (UINT32));
    if (ImageBase == NULL) {
      return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::ImageBaseOutside, IMAGE_ERROR_FAILED_RELOCATION,
                           EFI_LOAD_ERROR);
    }
    if (Headers.IsTe || Headers.IsPe32Plus) {
      WriteUnalignedU64 (ImageBase, Target - ImageContext->TeStrippedOffset);
    } else {
      WriteUnalignedU32 (ImageBase, (UINT32) Target);
    }

    EFI_IMAGE_DATA_DIRECTORY Reloc = {0, 0};
    if (Headers.NumberOfDirectories > EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC) {
      Reloc = Headers.Directory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC];
    }
    const UINT8 *Blocks = (Reloc.Size != 0) ? PeCoffRvaSpan (ImageContext, Reloc.VirtualAddress, Reloc.Size) : NULL;
    if ((Reloc.Size != 0) && (Blocks == NULL)) {
      return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::RelocationsOutside, IMAGE_ERROR_FAILED_RELOCATION,
                           EFI_LOAD_ERROR);
    }
    FIXUP_LOG Log = {NULL, NULL};
    if (ImageContext->FixupData != NULL) {
      Log.Next = static_cast<UINT8 *> (ImageContext->FixupData);
      Log.End = Log.Next + ImageContext->FixupDataSize;
    }

    // Blocks of {page RVA, block size} and 16-bit entries.  A block must
    // hold its own header, consist of whole entries and end inside the
    // directory, so every turn makes progress and nothing is read past it.
    BYTE_READER Directory (Blocks, Reloc.Size);
    while (!Directory.AtEnd ()) {
      UINT32 Page = Directory.ReadLe32 ();
      UINT32 BlockSize = Directory.ReadLe32 ();
      if (Directory.Failed ()) {
        return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::RelocationBlockCut, IMAGE_ERROR_FAILED_RELOCATION,
                             EFI_LOAD_ERROR);
      }
      if ((BlockSize < sizeof (EFI_IMAGE_BASE_RELOCATION)) || ((BlockSize % sizeof (UINT16)) != 0)) {
        return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::RelocationBlockSize, IMAGE_ERROR_FAILED_RELOCATION,
                             EFI_LOAD_ERROR);
      }
      BYTE_READER Entries = Directory.Sub (BlockSize - sizeof (EFI_IMAGE_BASE_RELOCATION));
      if (Entries.Failed ()) {
        return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::RelocationBlockSize, IMAGE_ERROR_FAILED_RELOCATION,
                             EFI_LOAD_ERROR);
      }
      if (PeCoffRvaSpan (ImageContext, Page, 0) == NULL) {
        return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::RelocationPageOutside, IMAGE_ERROR_FAILED_RELOCATION,
                             EFI_LOAD_ERROR);
      }
      Status = RelocateBlock (ImageContext, Page, Entries, Distance, &Log);
      if (EFI_ERROR (Status)) {
        return Status;
      }
    }
  }

  if (ImageContext->DestinationAddress != 0) {
    ImageContext->EntryPoint += ImageContext->DestinationAddress - ImageContext->ImageAddress;
  }
  return EFI_SUCCESS;
}
