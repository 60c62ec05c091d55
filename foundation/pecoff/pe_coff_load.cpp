// The load step: headers and sections copied to the chosen address, then
// the entry point, the code-view record and the "HII" resource located in the
// loaded image.
#include "foundation/base/memory.h"
#include "foundation/pecoff/pe_coff_internal.h"

namespace {

// The bytes of a section that come from the file: the smaller of raw and
// virtual size, the raw size when the virtual size is 0.
UINT64 SectionReadSize (const EFI_IMAGE_SECTION_HEADER &Section) {
  UINT64 ReadSize = Section.SizeOfRawData;
  if ((Section.VirtualSize != 0) && (Section.VirtualSize < ReadSize)) {
    ReadSize = Section.VirtualSize;
  }
  return ReadSize;
}

// The bytes the load writes for a section: read, then zero-filled.
UINT64 SectionExtent (const EFI_IMAGE_SECTION_HEADER &Section) {
  UINT64 ReadSize = SectionReadSize (Section);
  return (ReadSize > Section.VirtualSize) ? ReadSize : Section.VirtualSize;
}

// TRUE when [Rva, Rva + Size) meets the loaded headers or a loaded section.
BOOLEAN MeetsLoadedBytes (const PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, const PE_COFF_HEADERS *Headers,
                          const EFI_IMAGE_SECTION_HEADER *Table, UINT64 Rva, UINT64 Size) {
  if (Size == 0) {
    return FALSE;
  }
  if (Rva < (UINT64) ImageContext->TeStrippedOffset + ImageContext->SizeOfHeaders) {
    return TRUE;
  }
  for (UINT32 Index = 0; Index < Headers->NumberOfSections; Index++) {
    UINT64 Start = Table[Index].VirtualAddress;
    UINT64 Extent = SectionExtent (Table[Index]);
    if ((Extent != 0) && (Rva < Start + Extent) && (Start < Rva + Size)) {
      return TRUE;
    }
  }
  return FALSE;
}

// Copies each section's raw data and zero-fills it up to its virtual size.
// The whole of that range must lie inside the image, whatever the sizes say.
EFI_STATUS LoadSections (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, const PE_COFF_HEADERS *Headers,
                         const EFI_IMAGE_SECTION_HEADER *Table) {
  for (UINT32 Index = 0; Index < Headers->NumberOfSections; Index++) {
    const EFI_IMAGE_SECTION_HEADER &Section = Table[Index];
    UINT64 ReadSize = SectionReadSize (Section);
    UINT64 Extent = SectionExtent (Section);
    if (Extent == 0) {
      continue;
    }
    UINT8 *Base = PeCoffRvaSpan (ImageContext, Section.VirtualAddress, Extent);
    if (Base == NULL) {
      return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::SectionOutsideImage,
                           IMAGE_ERROR_SECTION_NOT_LOADED, EFI_LOAD_ERROR);
    }
    if (ReadSize != 0) {
      if (Section.PointerToRawData < ImageContext->TeStrippedOffset) {
        return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::SectionOutsideImage,
                             IMAGE_ERROR_SECTION_NOT_LOADED, EFI_LOAD_ERROR);
      }
      UINTN Offset = Section.PointerToRawData - ImageContext->TeStrippedOffset;
      EFI_STATUS Status = PeCoffReadImage (ImageContext, Offset, static_cast<UINTN> (ReadSize), Base);
      if (EFI_ERROR (Status)) {
        return Status;
      }
    }
    if (ReadSize < Section.VirtualSize) {
      MemZero (Base + ReadSize, static_cast<UINTN> (Section.VirtualSize - ReadSize));
    }
  }
  return EFI_SUCCESS;
}

// Places the code-view record (reading it behind the last section when it
// exists only in the file) and finds the path inside it.
EFI_STATUS LoadCodeView (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, const PE_COFF_HEADERS *Headers,
                         const EFI_IMAGE_SECTION_HEADER *Table) {
  if (ImageContext->DebugDirectoryEntryRva == 0) {
    return EFI_SUCCESS;
  }
  auto *Entry = reinterpret_cast<EFI_IMAGE_DEBUG_DIRECTORY_ENTRY *> (
      PeCoffRvaSpan (ImageContext, ImageContext->DebugDirectoryEntryRva, sizeof (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY)));
  if (Entry == NULL) {
    return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::DebugEntryOutside,
                         IMAGE_ERROR_FAILED_RELOCATION, EFI_LOAD_ERROR);
  }
  UINT32 Rva = Entry->RVA;
  UINT32 Size = Entry->SizeOfData;
  if ((Rva == 0) && (Entry->FileOffset != 0)) {
    if (Headers->NumberOfSections == 0) {
      return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::DebugEntryOutside,
                           IMAGE_ERROR_FAILED_RELOCATION, EFI_LOAD_ERROR);
    }
    const EFI_IMAGE_SECTION_HEADER &Last = Table[Headers->NumberOfSections - 1];
    UINT64 Behind = (UINT64) Last.VirtualAddress +
                    ((Last.VirtualSize > Last.SizeOfRawData) ? Last.VirtualSize : Last.SizeOfRawData);
    // The last section in the table need not be the highest one (it may be
    // empty, at RVA 0): the record must not be written over the headers or
    // another section, or the loaded image is no longer the file's.
    UINT8 *Record = (Behind <= MAX_UINT32) ? PeCoffRvaSpan (ImageContext, Behind, Size) : NULL;
    if ((Record == NULL) || MeetsLoadedBytes (ImageContext, Headers, Table, Behind, Size)) {
      return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::DebugRecordOverlaps,
                           IMAGE_ERROR_FAILED_RELOCATION, EFI_LOAD_ERROR);
    }
    if (Size != 0) {
      EFI_STATUS Status = PeCoffReadImage (ImageContext, Entry->FileOffset, Size, Record);
      if (EFI_ERROR (Status)) {
        return Status;
      }
    }
    Rva = static_cast<UINT32> (Behind);
    Entry->RVA = Rva;
  }
  if (Rva == 0) {
    return EFI_SUCCESS;
  }
  UINT8 *Record = PeCoffRvaSpan (ImageContext, Rva, Size);
  if (Record == NULL) {
    return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::DebugEntryOutside,
                         IMAGE_ERROR_FAILED_RELOCATION, EFI_LOAD_ERROR);
  }
  ImageContext->CodeView = Record;
  BYTE_READER Reader (Record, Size);
  UINT32 PathOffset = PeCoffCodeViewPathOffset (Reader.ReadLe32 ());
  if (Reader.Failed () || (PathOffset == 0)) {
    return EFI_SUCCESS;
  }
  BYTE_READER Path = Reader.From (PathOffset);
  if (Path.Failed ()) {
    return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::CodeViewCut, IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
  }
  // The path is printed as a string: without its terminator inside the
  // record it would run past the image, so there is no path then.
  UINTN Terminator;
  if (Path.Find (0, &Terminator)) {
    ImageContext->PdbPointer = reinterpret_cast<CHAR8 *> (Record + PathOffset);
  }
  return EFI_SUCCESS;
}

// The resource directory through the bounded reader: every offset taken
// from it is checked against its size before anything there is read.
struct RESOURCE_VIEW {
  BYTE_READER Bytes;

  // The entries of the directory at Offset (all of them, or a failed
  // reader); *Named gets the count of named ones, which come first.
  BYTE_READER Directory (UINT32 Offset, UINT32 *Named) const {
    const auto *Dir = Bytes.ViewAt<EFI_IMAGE_RESOURCE_DIRECTORY> (Offset);
    if (Dir == NULL) {
      BYTE_READER Cut;
      Cut.Fail ();
      return Cut;
    }
    *Named = Dir->NumberOfNamedEntries;
    UINTN Entries = (UINTN) Dir->NumberOfNamedEntries + Dir->NumberOfIdEntries;
    return Bytes.SubAt (Offset + sizeof (*Dir), Entries * sizeof (EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY));
  }

  // TRUE when the name string at Offset is exactly "HII".
  BOOLEAN NameIsHii (UINT32 Offset) const {
    BYTE_READER Name = Bytes.From (Offset);
    if (Name.ReadLe16 () != 3) {
      return FALSE;
    }
    UINT16 H = Name.ReadLe16 ();
    UINT16 I1 = Name.ReadLe16 ();
    UINT16 I2 = Name.ReadLe16 ();
    return Name.Ok () && (H == 'H') && (I1 == 'I') && (I2 == 'I');
  }
};

EFI_STATUS ResourceRefused (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, PE_COFF_REFUSAL Why) {
  return PeCoffRefuse (ImageContext, Why, IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
}

// Finds the data of the "HII" resource type: its first name, then that
// name's first language.
EFI_STATUS LoadHiiResource (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, const PE_COFF_HEADERS *Headers) {
  ImageContext->HiiResourceData = 0;
  if (Headers->IsTe || (Headers->NumberOfDirectories <= EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE)) {
    return EFI_SUCCESS;
  }
  const EFI_IMAGE_DATA_DIRECTORY &Resource = Headers->Directory[EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE];
  if (Resource.Size == 0) {
    return EFI_SUCCESS;
  }
  const UINT8 *Base = PeCoffRvaSpan (ImageContext, Resource.VirtualAddress, Resource.Size);
  if (Base == NULL) {
    return EFI_SUCCESS;
  }
  RESOURCE_VIEW View = {BYTE_READER (Base, Resource.Size)};
  UINT32 Named = 0;
  BYTE_READER Types = View.Directory (0, &Named);
  if (Types.Failed ()) {
    return ResourceRefused (ImageContext, PE_COFF_REFUSAL::ResourceDirectoryCut);
  }
  for (UINT32 Index = 0; Index < Named; Index++) {
    const auto *Type = Types.View<EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY> ();
    if ((Type->Name & EFI_IMAGE_RESOURCE_HIGH_BIT) == 0) {
      continue;
    }
    UINT32 NameOffset = Type->Name & ~EFI_IMAGE_RESOURCE_HIGH_BIT;
    if (NameOffset >= Resource.Size) {
      return ResourceRefused (ImageContext, PE_COFF_REFUSAL::ResourceNameOutside);
    }
    if (!View.NameIsHii (NameOffset)) {
      continue;
    }
    // Resource type, then name, then language: at most two directory levels
    // below the type, each entered at its first entry.
    UINT32 OffsetToData = Type->OffsetToData;
    for (UINT32 Level = 0; (Level < 2) && (OffsetToData & EFI_IMAGE_RESOURCE_HIGH_BIT); Level++) {
      UINT32 Ignored;
      BYTE_READER Entries = View.Directory (OffsetToData & ~EFI_IMAGE_RESOURCE_HIGH_BIT, &Ignored);
      const auto *First = Entries.View<EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY> ();
      if (First == NULL) {
        return ResourceRefused (ImageContext, PE_COFF_REFUSAL::ResourceDirectoryCut);
      }
      OffsetToData = First->OffsetToData;
    }
    if ((OffsetToData & EFI_IMAGE_RESOURCE_HIGH_BIT) == 0) {
      const auto *Data = View.Bytes.ViewAt<EFI_IMAGE_RESOURCE_DATA_ENTRY> (OffsetToData);
      if (Data == NULL) {
        return ResourceRefused (ImageContext, PE_COFF_REFUSAL::ResourceDataCut);
      }
      const UINT8 *Hii = PeCoffRvaSpan (ImageContext, Data->OffsetToData, Data->Size);
      ImageContext->HiiResourceData = reinterpret_cast<UINTN> (Hii);
      return EFI_SUCCESS;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI PeCoffLoaderLoadImage (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext) {
  if (ImageContext == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ImageContext->ImageError = IMAGE_ERROR_SUCCESS;

  // Read the headers again: the caller's context must still describe the
  // image, and its buffer must hold it.
  PE_COFF_LOADER_IMAGE_CONTEXT Check = *ImageContext;
  EFI_STATUS Status = PeCoffLoaderGetImageInfo (&Check);
  if (EFI_ERROR (Status)) {
    return PeCoffFail (ImageContext, Check.ImageError, Status);
  }
  if (ImageContext->ImageSize < Check.ImageSize) {
    return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::BufferTooSmall,
                         IMAGE_ERROR_INVALID_IMAGE_SIZE, EFI_BUFFER_TOO_SMALL);
  }
  if (ImageContext->ImageAddress == 0) {
    return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::NoImageAddress,
                         IMAGE_ERROR_INVALID_IMAGE_ADDRESS, EFI_INVALID_PARAMETER);
  }
  if (Check.RelocationsStripped) {
    // A runtime driver must be relocatable for the runtime address change.
    if (Check.ImageType == EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER) {
      return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::RuntimeDriverStripped,
                           IMAGE_ERROR_INVALID_SUBSYSTEM, EFI_LOAD_ERROR);
    }
    if (Check.ImageAddress != ImageContext->ImageAddress) {
      return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::FixedAddressMoved,
                           IMAGE_ERROR_INVALID_IMAGE_ADDRESS, EFI_INVALID_PARAMETER);
    }
  }
  if (!Check.IsTeImage) {
    if ((Check.SectionAlignment == 0) || ((ImageContext->ImageAddress % Check.SectionAlignment) != 0)) {
      return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::BadSectionAlignment,
                           IMAGE_ERROR_INVALID_SECTION_ALIGNMENT, EFI_INVALID_PARAMETER);
    }
  }

  // The layout is the one just read, whatever the caller left in the fields.
  ImageContext->IsTeImage = Check.IsTeImage;
  ImageContext->TeStrippedOffset = Check.TeStrippedOffset;
  ImageContext->PeCoffHeaderOffset = Check.PeCoffHeaderOffset;
  ImageContext->SizeOfHeaders = Check.SizeOfHeaders;
  ImageContext->DebugDirectoryEntryRva = Check.DebugDirectoryEntryRva;
  ImageContext->RelocationsStripped = Check.RelocationsStripped;
  ImageContext->CodeView = NULL;
  ImageContext->PdbPointer = NULL;
  ImageContext->HiiResourceData = 0;

  UINT8 *Headers = PeCoffImageSpan (ImageContext, 0, ImageContext->SizeOfHeaders);
  if (Headers == NULL) {
    return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::BufferTooSmall,
                         IMAGE_ERROR_INVALID_IMAGE_SIZE, EFI_BUFFER_TOO_SMALL);
  }
  Status = PeCoffReadImage (ImageContext, 0, ImageContext->SizeOfHeaders, Headers);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  PE_COFF_HEADERS Loaded;
  EFI_IMAGE_SECTION_HEADER *Table;
  Status = PeCoffLoadedHeaders (ImageContext, &Loaded, &Table);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = LoadSections (ImageContext, &Loaded, Table);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  UINT8 *Entry = PeCoffRvaSpan (ImageContext, Loaded.AddressOfEntryPoint, 0);
  if (Entry == NULL) {
    return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::EntryOutsideImage,
                         IMAGE_ERROR_INVALID_IMAGE_ADDRESS, EFI_LOAD_ERROR);
  }
  ImageContext->EntryPoint = reinterpret_cast<UINTN> (Entry);

  ImageContext->FixupDataSize = 0;
  if (Loaded.NumberOfDirectories > EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC) {
    ImageContext->FixupDataSize =
        Loaded.Directory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC].Size / sizeof (UINT16) * sizeof (UINT64);
  }

  Status = LoadCodeView (ImageContext, &Loaded, Table);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return LoadHiiResource (ImageContext, &Loaded);
}
