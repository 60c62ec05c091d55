// File search inside one volume, by type or by name, and the description of
// one file handle.
#include "base/byte_reader.h"
#include "foundation/base/arith.h"
#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/base/unaligned.h"
#include "foundation/debug/debug.h"
#include "pei/core/fv/fv.h"

namespace {

// Rounds up to the next multiple of 8, where the following file header sits: 0x65 gives 0x68, and
// 0x68 stays as it is.
UINT64 Align8 (UINT64 Value) { return (Value + 7) & ~(UINT64) 7; }

// Why a file search ends at a file that is not erased space.
enum class FILE_REFUSAL : UINT8 {
  // The values index kText in ReportRefusal, so both lists must keep the same order.
  HeaderChecksum,
  FileSize,
  DataChecksum,
};

VOID ReportRefusal (FILE_REFUSAL Why, UINT64 Offset) {
  static constexpr const CHAR8 *kText[] = {
    "file header checksum off",
    "file size below its header, past the volume, or a large size not above 0xFFFFFF",
    "file data checksum off",
  };
  DEBUG ((DEBUG_INFO, "FvFindFile: search ends at offset 0x%lx: %a\n", Offset, kText[(UINTN) Why]));
}

// The file's size and header size from its header, with Remaining bytes
// of the volume from the file's start.  FALSE when the header does not fit,
// when a large file's size is not above 0xFFFFFF, or when the size is below
// the header or past the volume.
BOOLEAN FileSize (const EFI_FFS_FILE_HEADER *Header, UINT64 Remaining, UINT64 *Size, UINT32 *HeaderSize) {
  // The reader is bounded by what is left of the volume. HeaderSize is set even when the answer is
  // FALSE, because FindFile steps over half-written headers by it.
  BYTE_READER Bytes (Header, (UINTN) Remaining);
  const auto *Small = Bytes.ViewAt<EFI_FFS_FILE_HEADER> (0);
  *Size = 0;
  *HeaderSize = sizeof (EFI_FFS_FILE_HEADER);
  if (Small == NULL) {
    return FALSE;
  }
  if (Small->Attributes & FFS_ATTRIB_LARGE_FILE) {
    *HeaderSize = sizeof (EFI_FFS_FILE_HEADER2);
    const auto *Large = Bytes.ViewAt<EFI_FFS_FILE_HEADER2> (0);
    if (Large == NULL) {
      return FALSE;
    }
    *Size = Large->ExtendedSize;
    if (*Size < MAX_FFS_SIZE) {
      return FALSE;
    }
  } else {
    *Size = ReadUnalignedU24 (Small->Size);
  }
  // The lower bound keeps Size - HeaderSize from wrapping for the callers and makes a walk by size
  // move forward.
  return (*Size >= *HeaderSize) && (*Size <= Remaining);
}

// The 8-bit sum of the header with State and the file checksum taken as 0.
UINT8 HeaderSum (const EFI_FFS_FILE_HEADER *Header, UINT32 HeaderSize) {
  const auto *Bytes = reinterpret_cast<const UINT8 *> (Header);
  UINT8 Sum = 0;
  for (UINT32 Index = 0; Index < HeaderSize; Index++) {
    Sum = (UINT8) (Sum + Bytes[Index]);
  }
  // Subtracting the two bytes modulo 256 gives the same result as summing with them set to 0.
  // State changes during a file's life, so it cannot be part of the sum. A header is intact when
  // the result is 0.
  return (UINT8) (Sum - Header->State - Header->IntegrityCheck.Checksum.File);
}

BOOLEAN DataChecksumHolds (const EFI_FFS_FILE_HEADER *Header, UINT32 HeaderSize, UINT64 Size) {
  // Call this only after FileSize has accepted the size, or the length below could wrap. Without
  // the checksum attribute the body is not read at all: the field must just hold the fixed value.
  UINT8 File = Header->IntegrityCheck.Checksum.File;
  if ((Header->Attributes & FFS_ATTRIB_CHECKSUM) == 0) {
    return File == FFS_FIXED_CHECKSUM;
  }
  return Checksum8 (reinterpret_cast<const UINT8 *> (Header) + HeaderSize, static_cast<UINTN> (Size - HeaderSize)) ==
         File;
}

BOOLEAN TypeMatches (EFI_FV_FILETYPE SearchType, EFI_FV_FILETYPE FileType) {
  if (SearchType == PEI_FILE_SEARCH_TYPE) {
    return (FileType == EFI_FV_FILETYPE_PEIM) || (FileType == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER) ||
           (FileType == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE);
  }
  // Pad files never match a search by type, not even one for all types. A search by name does not
  // come through here and can return one.
  if (FileType == EFI_FV_FILETYPE_FFS_PAD) {
    return FALSE;
  }
  return (SearchType == EFI_FV_FILETYPE_ALL) || (SearchType == FileType);
}

VOID ReportLargeFile (const FV_VOLUME *Volume, const EFI_FFS_FILE_HEADER *Header) {
  if (!Volume->IsFfs3) {
    DEBUG ((DEBUG_ERROR, "Found a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n", &Header->Name));
  }
}

// Walks the files from Offset.  Name selects a search by name, else
// SearchType a search by type.
EFI_STATUS FindFile (const FV_VOLUME *Volume, UINT64 Offset, EFI_FV_FILETYPE SearchType, const EFI_GUID *Name,
                     const VOID **FileHandle) {
  const auto *Base = reinterpret_cast<const UINT8 *> (Volume->Header);
  // A tail no longer than one plain header ends the search, so Header can be read without a
  // further check.
  while ((Offset < Volume->Length) && (Volume->Length - Offset > sizeof (EFI_FFS_FILE_HEADER))) {
    const auto *Header = reinterpret_cast<const EFI_FFS_FILE_HEADER *> (Base + Offset);
    UINT64 Size;
    UINT32 HeaderSize;
    BOOLEAN SizeHolds = FileSize (Header, Volume->Length - Offset, &Size, &HeaderSize);
    BOOLEAN Large = (Header->Attributes & FFS_ATTRIB_LARGE_FILE) ? TRUE : FALSE;
    // A large header needs 32 bytes where a plain one needs 24, so a large file with 28 bytes left
    // ends the search here. Past this point HeaderSize bytes can be read.
    if (Volume->Length - Offset < HeaderSize) {
      return EFI_NOT_FOUND;
    }

    switch (FvFileState (Volume, Header)) {
      case EFI_FILE_HEADER_CONSTRUCTION:
      case EFI_FILE_HEADER_INVALID:
        // The size of a half-written header means nothing: step over the
        // header alone.
        if (Large) {
          ReportLargeFile (Volume, Header);
        }
        Offset += HeaderSize;
        break;

      case EFI_FILE_DELETED:
        if (Large) {
          ReportLargeFile (Volume, Header);
        }
        if (!SizeHolds) {
          ReportRefusal (FILE_REFUSAL::FileSize, Offset);
          return EFI_NOT_FOUND;
        }
        // A deleted file keeps its place, so its size still leads to the next file. Its checksums
        // are not checked.
        Offset = Align8 (Offset + Size);
        break;

      case EFI_FILE_DATA_VALID:
      case EFI_FILE_MARKED_FOR_UPDATE:
        // The header sum comes first because it covers the size fields that the next check relies
        // on.
        if (HeaderSum (Header, HeaderSize) != 0) {
          ReportRefusal (FILE_REFUSAL::HeaderChecksum, Offset);
          return EFI_NOT_FOUND;
        }
        if (!SizeHolds) {
          ReportRefusal (FILE_REFUSAL::FileSize, Offset);
          return EFI_NOT_FOUND;
        }
        // A large file in a volume that is not FFS3 is stepped over before its data is summed, so
        // damaged data in it does not end the search.
        if (Large && !Volume->IsFfs3) {
          ReportLargeFile (Volume, Header);
          Offset = Align8 (Offset + Size);
          break;
        }
        if (!DataChecksumHolds (Header, HeaderSize, Size)) {
          ReportRefusal (FILE_REFUSAL::DataChecksum, Offset);
          return EFI_NOT_FOUND;
        }
        // Name decides alone when it is given; SearchType is then ignored.
        if ((Name != NULL) ? CompareGuid (&Header->Name, Name) : TypeMatches (SearchType, Header->Type)) {
          *FileHandle = Header;
          return EFI_SUCCESS;
        }
        Offset = Align8 (Offset + Size);
        break;

      default:
        // Erased, or a header that was never completed.
        return EFI_NOT_FOUND;
    }
  }
  return EFI_NOT_FOUND;
}

}  // namespace

EFI_FFS_FILE_STATE FvFileState (const FV_VOLUME *Volume, const EFI_FFS_FILE_HEADER *Header) {
  // State bits are set one after another as a file ages, so the highest one tells its present
  // state. With erase polarity set they are stored inverted: 0xF8 becomes 0x07, whose highest bit
  // is 0x04, data valid. Erased 0xFF becomes 0 and yields 0.
  EFI_FFS_FILE_STATE State = Header->State;
  if (Volume->ErasePolarity) {
    State = (EFI_FFS_FILE_STATE) ~State;
  }
  EFI_FFS_FILE_STATE Highest = 0x80;
  while ((Highest != 0) && ((Highest & State) == 0)) {
    Highest >>= 1;
  }
  return Highest;
}

EFI_STATUS FvFileOf (const FV_VOLUME *Volume, const VOID *FileHandle, FV_FILE *File) {
  // On failure the caller is left with a zeroed description. Neither the state nor the checksums
  // are looked at, only the handle's place in the volume and the file's size.
  MemZero (File, sizeof (*File));
  UINTN Base = reinterpret_cast<UINTN> (Volume->Header);
  UINTN Address = reinterpret_cast<UINTN> (FileHandle);
  if ((Volume->Header == NULL) || (Address < Base)) {
    return EFI_NOT_FOUND;
  }
  UINT64 Offset = Address - Base;
  if ((Offset < Volume->FirstFileOffset) || (Offset >= Volume->Length) || ((Offset & 7) != 0)) {
    return EFI_NOT_FOUND;
  }
  const auto *Header = static_cast<const EFI_FFS_FILE_HEADER *> (FileHandle);
  UINT64 Size;
  UINT32 HeaderSize;
  if (!FileSize (Header, Volume->Length - Offset, &Size, &HeaderSize)) {
    return EFI_NOT_FOUND;
  }
  File->Header = Header;
  File->Offset = Offset;
  File->HeaderSize = HeaderSize;
  File->Size = Size;
  File->IsLarge = (Header->Attributes & FFS_ATTRIB_LARGE_FILE) ? TRUE : FALSE;
  File->Data = reinterpret_cast<const UINT8 *> (Header) + HeaderSize;
  File->DataSize = Size - HeaderSize;
  return EFI_SUCCESS;
}

EFI_STATUS FvFindFileByType (const FV_VOLUME *Volume, EFI_FV_FILETYPE SearchType, const VOID **FileHandle) {
  UINT64 Offset = Volume->FirstFileOffset;
  // The handle is also the cursor: NULL starts at the first file, otherwise the search resumes
  // behind the given one. A file at 0x48 of size 0x1D ends at 0x65, so the next is sought at 0x68.
  // When nothing more is found, the handle keeps its old value.
  if (*FileHandle != NULL) {
    FV_FILE Previous;
    if (EFI_ERROR (FvFileOf (Volume, *FileHandle, &Previous))) {
      return EFI_NOT_FOUND;
    }
    Offset = Align8 (Previous.Offset + Previous.Size);
  }
  return FindFile (Volume, Offset, SearchType, NULL, FileHandle);
}

EFI_STATUS FvFindFileByName (const FV_VOLUME *Volume, const EFI_GUID *Name, const VOID **FileHandle) {
  EFI_STATUS Status = FindFile (Volume, Volume->FirstFileOffset, 0, Name, FileHandle);
  if (EFI_ERROR (Status)) {
    *FileHandle = NULL;
  }
  return Status;
}
