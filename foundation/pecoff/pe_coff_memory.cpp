// Questions asked of an image already in memory (machine type, debug-record
// path), RVA translation, and the read routine over an image held in memory.
#include "foundation/base/memory.h"
#include "foundation/base/unaligned.h"
#include "foundation/debug/debug.h"
#include "foundation/pecoff/pe_coff_internal.h"

namespace {

// The PE or TE header of an image in memory: behind an 'MZ' header at the
// low 16 bits of e_lfanew, else at the start.
const UINT8 *HeaderOf (const UINT8 *Image) {
  const auto *Dos = reinterpret_cast<const EFI_IMAGE_DOS_HEADER *> (Image);
  if (Dos->e_magic == EFI_IMAGE_DOS_SIGNATURE) {
    return Image + (Dos->e_lfanew & 0xFFFF);
  }
  return Image;
}

}  // namespace

VOID *EFIAPI PeCoffLoaderImageAddress (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, UINTN Address,
                                       UINTN TeStrippedOffset) {
  // An RVA below the stripped part of a TE image would lie before its
  // header, outside the loaded bytes.
  if ((Address < TeStrippedOffset) || (Address - TeStrippedOffset >= ImageContext->ImageSize)) {
    ImageContext->ImageError = IMAGE_ERROR_INVALID_IMAGE_ADDRESS;
    return NULL;
  }
  return reinterpret_cast<VOID *> (static_cast<UINTN> (ImageContext->ImageAddress + Address - TeStrippedOffset));
}

UINT16 EFIAPI PeCoffLoaderGetMachineType (VOID *Pe32Data) {
  ASSERT_AS (Pe32Data != NULL, "Pe32Data != ((void *) 0)");
  if (Pe32Data == NULL) {
    return 0;
  }
  const UINT8 *Header = HeaderOf (static_cast<const UINT8 *> (Pe32Data));
  if (ReadUnalignedU16 (Header) == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    return reinterpret_cast<const EFI_TE_IMAGE_HEADER *> (Header)->Machine;
  }
  if (ReadUnalignedU32 (Header) == EFI_IMAGE_NT_SIGNATURE) {
    return reinterpret_cast<const EFI_IMAGE_NT_HEADERS32 *> (Header)->FileHeader.Machine;
  }
  return 0;
}

VOID *EFIAPI PeCoffLoaderGetPdbPointer (VOID *Pe32Data) {
  ASSERT_AS (Pe32Data != NULL, "Pe32Data != ((void *) 0)");
  if (Pe32Data == NULL) {
    return NULL;
  }
  auto *Image = static_cast<UINT8 *> (Pe32Data);
  const UINT8 *Header = HeaderOf (Image);
  EFI_IMAGE_DATA_DIRECTORY Debug;
  INT64 Adjust = 0;
  // The directory and the records it names must lie inside the image: a PE
  // image says how large it is, a TE image is as large as its sections reach.
  UINT64 Limit = 0;
  UINT64 Floor = 0;
  if (ReadUnalignedU16 (Header) == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    const auto *Te = reinterpret_cast<const EFI_TE_IMAGE_HEADER *> (Header);
    Debug = Te->DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG];
    Adjust = (INT64) sizeof (EFI_TE_IMAGE_HEADER) - Te->StrippedSize;
    Floor = (Te->StrippedSize > sizeof (EFI_TE_IMAGE_HEADER)) ? Te->StrippedSize - sizeof (EFI_TE_IMAGE_HEADER) : 0;
    const auto *Table = reinterpret_cast<const EFI_IMAGE_SECTION_HEADER *> (Header + sizeof (EFI_TE_IMAGE_HEADER));
    // The loaded image ends with its last section, as the loader sizes it.
    if (Te->NumberOfSections != 0) {
      const EFI_IMAGE_SECTION_HEADER &Last = Table[Te->NumberOfSections - 1];
      Limit = (UINT64) Last.VirtualAddress + Last.VirtualSize;
    }
    if (((UINT64) Debug.VirtualAddress < Floor) || ((UINT64) Debug.VirtualAddress + Debug.Size > Limit)) {
      return NULL;
    }
  } else if (ReadUnalignedU32 (Header) == EFI_IMAGE_NT_SIGNATURE) {
    const auto *Pe32 = reinterpret_cast<const EFI_IMAGE_NT_HEADERS32 *> (Header);
    const auto *Pe32Plus = reinterpret_cast<const EFI_IMAGE_NT_HEADERS64 *> (Header);
    UINT16 Machine = Pe32->FileHeader.Machine;
    UINT16 Magic = Pe32->OptionalHeader.Magic;
    BOOLEAN Plus;
    if (Machine == IMAGE_FILE_MACHINE_I386) {
      Plus = FALSE;
    } else if ((Machine == IMAGE_FILE_MACHINE_IA64) || (Machine == IMAGE_FILE_MACHINE_X64)) {
      if (Magic != EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        return NULL;
      }
      Plus = TRUE;
    } else if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
      Plus = FALSE;
    } else if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
      Plus = TRUE;
    } else {
      return NULL;
    }
    UINT32 Count = Plus ? Pe32Plus->OptionalHeader.NumberOfRvaAndSizes : Pe32->OptionalHeader.NumberOfRvaAndSizes;
    if (Count <= EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) {
      return NULL;
    }
    Debug = Plus ? Pe32Plus->OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG]
                 : Pe32->OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG];
    Limit = Plus ? Pe32Plus->OptionalHeader.SizeOfImage : Pe32->OptionalHeader.SizeOfImage;
    if ((UINT64) Debug.VirtualAddress + Debug.Size > Limit) {
      return NULL;
    }
  } else {
    return NULL;
  }
  if (Debug.VirtualAddress == 0) {
    return NULL;
  }

  const UINT32 EntrySize = sizeof (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY);
  for (UINT32 Offset = 0; (Debug.Size >= EntrySize) && (Offset <= Debug.Size - EntrySize); Offset += EntrySize) {
    const auto *Entry =
        reinterpret_cast<const EFI_IMAGE_DEBUG_DIRECTORY_ENTRY *> (Image + Debug.VirtualAddress + Adjust + Offset);
    if ((Entry->Type != EFI_IMAGE_DEBUG_TYPE_CODEVIEW) || (Entry->SizeOfData == 0) ||
        (Entry->RVA < Floor) || ((UINT64) Entry->RVA + Entry->SizeOfData > Limit) ||
        (Entry->SizeOfData < sizeof (UINT32))) {
      continue;
    }
    UINT8 *Record = Image + Entry->RVA + Adjust;
    UINT32 PathOffset = PeCoffCodeViewPathOffset (ReadUnalignedU32 (Record));
    if (PathOffset == 0) {
      continue;
    }
    // The path must begin inside the record, or it would point past it.
    if (Entry->SizeOfData >= PathOffset) {
      return Record + PathOffset;
    }
  }
  return NULL;
}

EFI_STATUS EFIAPI PeCoffLoaderReadFromBuffer (VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize, VOID *Buffer) {
  const auto *Image = static_cast<const PE_COFF_LOADER_BUFFER *> (FileHandle);
  if ((Image == NULL) || (ReadSize == NULL) || (Buffer == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  if (FileOffset >= Image->Size) {
    *ReadSize = 0;
    return EFI_SUCCESS;
  }
  UINTN Available = Image->Size - FileOffset;
  if (*ReadSize > Available) {
    *ReadSize = Available;
  }
  const UINT8 *Source = static_cast<const UINT8 *> (Image->Buffer) + FileOffset;
  if (Source != Buffer) {
    MemCopy (Buffer, Source, *ReadSize);
  }
  return EFI_SUCCESS;
}
