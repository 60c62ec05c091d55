// The information step: everything the loader needs to know about an image
// before choosing where to put it, read through the caller's read routine.
#include "foundation/base/memory.h"
#include "foundation/pecoff/pe_coff_internal.h"

namespace {

// Bytes read at the PE header offset: a whole PE32+ header (a PE32 or TE
// header is shorter and fits).
constexpr UINTN kHeaderReadSize = sizeof (EFI_IMAGE_NT_HEADERS64);

BOOLEAN IsSupportedMachine (UINT16 Machine) {
  return (Machine == IMAGE_FILE_MACHINE_I386) || (Machine == IMAGE_FILE_MACHINE_X64) ||
         (Machine == IMAGE_FILE_MACHINE_EBC) || (Machine == IMAGE_FILE_MACHINE_ARM64);
}

EFI_STATUS Unsupported (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, PE_COFF_REFUSAL Why) {
  return PeCoffRefuse (ImageContext, Why, IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
}

// Checks that one byte at Offset can be read: the cheapest proof that a
// range of the file exists.
EFI_STATUS ProbeByte (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, UINT64 Offset) {
  UINT8 Byte;
  return PeCoffReadImage (ImageContext, static_cast<UINTN> (Offset), 1, &Byte);
}

EFI_STATUS TakeTeHeaders (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, const PE_COFF_HEADERS *Headers) {
  ImageContext->IsTeImage = TRUE;
  ImageContext->SectionAlignment = 0;
  // File offsets of a TE image count from its TE header, so it cannot sit
  // behind a DOS header.
  if ((ImageContext->PeCoffHeaderOffset != 0) || (Headers->StrippedSize <= sizeof (EFI_TE_IMAGE_HEADER)) ||
      (Headers->BaseOfCode <= Headers->StrippedSize)) {
    return Unsupported (ImageContext, PE_COFF_REFUSAL::TeLayout);
  }
  ImageContext->TeStrippedOffset = Headers->StrippedSize - sizeof (EFI_TE_IMAGE_HEADER);
  ImageContext->SizeOfHeaders = Headers->BaseOfCode - ImageContext->TeStrippedOffset;
  EFI_STATUS Status = ProbeByte (ImageContext, ImageContext->SizeOfHeaders - 1);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  const EFI_IMAGE_DATA_DIRECTORY &Reloc = Headers->Directory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC];
  const EFI_IMAGE_DATA_DIRECTORY &Debug = Headers->Directory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG];
  if (((Reloc.Size != 0) && (Reloc.VirtualAddress == 0)) || ((Debug.Size != 0) && (Debug.VirtualAddress == 0))) {
    return Unsupported (ImageContext, PE_COFF_REFUSAL::DirectoryWithoutAddress);
  }
  ImageContext->RelocationsStripped = (Reloc.Size == 0) ? TRUE : FALSE;
  ImageContext->ImageAddress = Headers->ImageBase + ImageContext->TeStrippedOffset;

  // The image ends with its last section.  The section table must lie in
  // the headers, and the headers in the image, or the load would write the
  // headers past the caller's buffer.
  UINT64 TableEnd = sizeof (EFI_TE_IMAGE_HEADER) + (UINT64) Headers->NumberOfSections * sizeof (EFI_IMAGE_SECTION_HEADER);
  if ((Headers->NumberOfSections == 0) || (TableEnd > ImageContext->SizeOfHeaders)) {
    return Unsupported (ImageContext, PE_COFF_REFUSAL::SectionTableOutside);
  }
  EFI_IMAGE_SECTION_HEADER Last;
  Status = PeCoffReadImage (ImageContext, static_cast<UINTN> (TableEnd - sizeof (Last)), sizeof (Last), &Last);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  UINT64 End = (UINT64) Last.VirtualAddress + Last.VirtualSize;
  if ((End < ImageContext->TeStrippedOffset) || (End - ImageContext->TeStrippedOffset < ImageContext->SizeOfHeaders)) {
    return Unsupported (ImageContext, PE_COFF_REFUSAL::TeLayout);
  }
  ImageContext->ImageSize = End - ImageContext->TeStrippedOffset;
  return EFI_SUCCESS;
}

EFI_STATUS TakePeHeaders (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, const PE_COFF_HEADERS *Headers) {
  UINT64 SectionTable = (UINT64) ImageContext->PeCoffHeaderOffset + Headers->SectionTableOffset;
  UINT64 SizeOfImage = Headers->SizeOfImage;
  UINT64 SizeOfHeaders = Headers->SizeOfHeaders;
  UINT64 SectionCount = Headers->NumberOfSections;
  const UINT64 Entry = sizeof (EFI_IMAGE_SECTION_HEADER);

  // The section table lies in the image with room for more than its
  // headers, and in the headers with room for all of them.
  if ((SectionTable >= SizeOfImage) || ((SizeOfImage - SectionTable) / Entry <= SectionCount) ||
      (SectionTable >= SizeOfHeaders) || ((SizeOfHeaders - SectionTable) / Entry < SectionCount) ||
      (SizeOfHeaders >= SizeOfImage)) {
    return Unsupported (ImageContext, PE_COFF_REFUSAL::SectionTableOutside);
  }
  EFI_STATUS Status = ProbeByte (ImageContext, SizeOfHeaders - 1);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The security directory holds a file offset, not an RVA.
  if (Headers->NumberOfDirectories > EFI_IMAGE_DIRECTORY_ENTRY_SECURITY) {
    const EFI_IMAGE_DATA_DIRECTORY &Security = Headers->Directory[EFI_IMAGE_DIRECTORY_ENTRY_SECURITY];
    if (Security.Size != 0) {
      if (Security.VirtualAddress > MAX_UINT32 - Security.Size) {
        return Unsupported (ImageContext, PE_COFF_REFUSAL::SecurityDirectoryWraps);
      }
      Status = ProbeByte (ImageContext, (UINT64) Security.VirtualAddress + Security.Size - 1);
      if (EFI_ERROR (Status)) {
        return Status;
      }
    }
  }
  ImageContext->IsTeImage = FALSE;
  ImageContext->TeStrippedOffset = 0;
  ImageContext->ImageAddress = Headers->ImageBase;
  ImageContext->ImageSize = SizeOfImage;
  ImageContext->SectionAlignment = Headers->SectionAlignment;
  ImageContext->SizeOfHeaders = Headers->SizeOfHeaders;
  ImageContext->RelocationsStripped = (Headers->Characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED) ? TRUE : FALSE;
  return EFI_SUCCESS;
}

// Reads section header Index from the file.
EFI_STATUS ReadSection (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, const PE_COFF_HEADERS *Headers, UINT32 Index,
                        EFI_IMAGE_SECTION_HEADER *Section) {
  UINT64 Offset = (UINT64) ImageContext->PeCoffHeaderOffset + Headers->SectionTableOffset +
                  (UINT64) Index * sizeof (*Section);
  return PeCoffReadImage (ImageContext, static_cast<UINTN> (Offset), sizeof (*Section), Section);
}

// Every section that takes room in the image starts behind the headers (the
// load zero-fills what has no file data), and its raw data can be read.
EFI_STATUS CheckSections (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, const PE_COFF_HEADERS *Headers) {
  UINT64 Adjust = ImageContext->TeStrippedOffset;
  for (UINT32 Index = 0; Index < Headers->NumberOfSections; Index++) {
    EFI_IMAGE_SECTION_HEADER Section;
    EFI_STATUS Status = ReadSection (ImageContext, Headers, Index, &Section);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    if ((Section.SizeOfRawData == 0) && (Section.VirtualSize == 0)) {
      continue;
    }
    if ((Section.VirtualAddress < Adjust) || (Section.VirtualAddress - Adjust < ImageContext->SizeOfHeaders)) {
      return Unsupported (ImageContext, PE_COFF_REFUSAL::SectionInsideHeaders);
    }
    if (Section.SizeOfRawData == 0) {
      continue;
    }
    if ((Section.PointerToRawData < Adjust) || (Section.PointerToRawData - Adjust < ImageContext->SizeOfHeaders) ||
        (Section.PointerToRawData > MAX_UINT32 - Section.SizeOfRawData)) {
      return Unsupported (ImageContext, PE_COFF_REFUSAL::SectionDataWraps);
    }
    Status = ProbeByte (ImageContext, (UINT64) Section.PointerToRawData - Adjust + Section.SizeOfRawData - 1);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Finds the code-view entry of the debug directory, if any.  A record that
// exists only in the file (RVA 0) will be placed behind the last section, so
// it adds its size to the image.
EFI_STATUS FindCodeView (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, const PE_COFF_HEADERS *Headers) {
  if (Headers->NumberOfDirectories <= EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) {
    return EFI_SUCCESS;
  }
  const EFI_IMAGE_DATA_DIRECTORY &Debug = Headers->Directory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG];
  if (Debug.Size == 0) {
    return EFI_SUCCESS;
  }
  UINT64 Adjust = ImageContext->TeStrippedOffset;
  for (UINT32 Index = 0; Index < Headers->NumberOfSections; Index++) {
    EFI_IMAGE_SECTION_HEADER Section;
    EFI_STATUS Status = ReadSection (ImageContext, Headers, Index, &Section);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    if ((Debug.VirtualAddress < Section.VirtualAddress) ||
        (Debug.VirtualAddress >= (UINT64) Section.VirtualAddress + Section.VirtualSize)) {
      continue;
    }
    UINT64 FileOffset = (UINT64) Debug.VirtualAddress - Section.VirtualAddress + Section.PointerToRawData;
    if (FileOffset < Adjust) {
      return Unsupported (ImageContext, PE_COFF_REFUSAL::DebugDataBeforeImage);
    }
    FileOffset -= Adjust;
    for (UINT32 Entry = 0; Entry < Debug.Size / sizeof (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY); Entry++) {
      EFI_IMAGE_DEBUG_DIRECTORY_ENTRY DebugEntry;
      UINT64 EntryOffset = FileOffset + (UINT64) Entry * sizeof (DebugEntry);
      Status = PeCoffReadImage (ImageContext, static_cast<UINTN> (EntryOffset), sizeof (DebugEntry), &DebugEntry);
      if (EFI_ERROR (Status)) {
        return Status;
      }
      if (DebugEntry.Type == EFI_IMAGE_DEBUG_TYPE_CODEVIEW) {
        ImageContext->DebugDirectoryEntryRva = Debug.VirtualAddress + Entry * sizeof (DebugEntry);
        if ((DebugEntry.RVA == 0) && (DebugEntry.FileOffset != 0)) {
          ImageContext->ImageSize += DebugEntry.SizeOfData;
        }
        return EFI_SUCCESS;
      }
    }
    return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI PeCoffLoaderGetImageInfo (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext) {
  if (ImageContext == NULL || ImageContext->ImageRead == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ImageContext->ImageError = IMAGE_ERROR_SUCCESS;
  ImageContext->DebugDirectoryEntryRva = 0;
  ImageContext->TeStrippedOffset = 0;
  ImageContext->IsTeImage = FALSE;

  EFI_IMAGE_DOS_HEADER Dos;
  EFI_STATUS Status = PeCoffReadImage (ImageContext, 0, sizeof (Dos), &Dos);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  ImageContext->PeCoffHeaderOffset = (Dos.e_magic == EFI_IMAGE_DOS_SIGNATURE) ? Dos.e_lfanew : 0;

  UINT8 Bytes[kHeaderReadSize];
  Status = PeCoffReadImage (ImageContext, ImageContext->PeCoffHeaderOffset, sizeof (Bytes), Bytes);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  PE_COFF_HEADERS Headers;
  UINT32 Error = IMAGE_ERROR_SUCCESS;
  PE_COFF_REFUSAL Why;
  Status = PeCoffDecodeHeaders (BYTE_READER (Bytes, sizeof (Bytes)), &Headers, &Error, &Why);
  if (EFI_ERROR (Status)) {
    return PeCoffFail (ImageContext, Error, Status);
  }
  ImageContext->Machine = Headers.Machine;
  ImageContext->ImageType = Headers.Subsystem;
  Status = Headers.IsTe ? TakeTeHeaders (ImageContext, &Headers) : TakePeHeaders (ImageContext, &Headers);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (!IsSupportedMachine (Headers.Machine)) {
    return Unsupported (ImageContext, PE_COFF_REFUSAL::UnsupportedMachine);
  }
  Status = CheckSections (ImageContext, &Headers);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return FindCodeView (ImageContext, &Headers);
}
