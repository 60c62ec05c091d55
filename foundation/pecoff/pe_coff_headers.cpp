// Header decoding and the bounds every loaded-image access is checked
// against.
#include "foundation/base/memory.h"
#include "foundation/base/unaligned.h"
#include "foundation/pecoff/pe_coff_internal.h"

namespace {

// The fields common to both optional-header layouts, copied out of either.
template <typename OPTIONAL_HEADER>
VOID TakeOptionalHeader (const OPTIONAL_HEADER *Optional, PE_COFF_HEADERS *Headers) {
  Headers->AddressOfEntryPoint = Optional->AddressOfEntryPoint;
  Headers->BaseOfCode = Optional->BaseOfCode;
  Headers->ImageBase = Optional->ImageBase;
  Headers->SectionAlignment = Optional->SectionAlignment;
  Headers->SizeOfImage = Optional->SizeOfImage;
  Headers->SizeOfHeaders = Optional->SizeOfHeaders;
  Headers->Subsystem = Optional->Subsystem;
  Headers->NumberOfDirectories = Optional->NumberOfRvaAndSizes;
  for (UINT32 Index = 0; Index < Headers->NumberOfDirectories; Index++) {
    Headers->Directory[Index] = Optional->DataDirectory[Index];
  }
}

EFI_STATUS DecodeTe (const UINT8 *Bytes, UINTN Length, PE_COFF_HEADERS *Headers, UINT32 *ImageError) {
  if (Length < sizeof (EFI_TE_IMAGE_HEADER)) {
    *ImageError = IMAGE_ERROR_UNSUPPORTED;
    return EFI_UNSUPPORTED;
  }
  const auto *Te = reinterpret_cast<const EFI_TE_IMAGE_HEADER *> (Bytes);
  Headers->IsTe = TRUE;
  Headers->Machine = Te->Machine;
  Headers->Subsystem = Te->Subsystem;
  Headers->NumberOfSections = Te->NumberOfSections;
  Headers->StrippedSize = Te->StrippedSize;
  Headers->AddressOfEntryPoint = Te->AddressOfEntryPoint;
  Headers->BaseOfCode = Te->BaseOfCode;
  Headers->ImageBase = Te->ImageBase;
  Headers->NumberOfDirectories = EFI_IMAGE_DIRECTORY_ENTRY_DEBUG + 1;
  Headers->Directory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC] = Te->DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC];
  Headers->Directory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG] = Te->DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG];
  Headers->SectionTableOffset = sizeof (EFI_TE_IMAGE_HEADER);
  Headers->ImageBaseOffset = OFFSET_OF (EFI_TE_IMAGE_HEADER, ImageBase);
  return EFI_SUCCESS;
}

EFI_STATUS DecodePe (const UINT8 *Bytes, UINTN Length, PE_COFF_HEADERS *Headers, UINT32 *ImageError) {
  const UINTN FixedPart = sizeof (UINT32) + sizeof (EFI_IMAGE_FILE_HEADER);
  if (Length < FixedPart + sizeof (UINT16)) {
    *ImageError = IMAGE_ERROR_UNSUPPORTED;
    return EFI_UNSUPPORTED;
  }
  const auto *Pe32 = reinterpret_cast<const EFI_IMAGE_NT_HEADERS32 *> (Bytes);
  const auto *Pe32Plus = reinterpret_cast<const EFI_IMAGE_NT_HEADERS64 *> (Bytes);
  Headers->Machine = Pe32->FileHeader.Machine;
  Headers->NumberOfSections = Pe32->FileHeader.NumberOfSections;
  Headers->Characteristics = Pe32->FileHeader.Characteristics;

  // The optional header's declared size must be exactly its fixed part plus
  // the directories it claims, and all of it must be present.
  UINT16 Magic = Pe32->OptionalHeader.Magic;
  UINTN Fixed;
  UINTN CountOffset;
  if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    Fixed = OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory);
    CountOffset = OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes);
  } else if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    Fixed = OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory);
    CountOffset = OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes);
    Headers->IsPe32Plus = TRUE;
  } else {
    *ImageError = IMAGE_ERROR_UNSUPPORTED;
    return EFI_UNSUPPORTED;
  }
  if (Length < FixedPart + Fixed) {
    *ImageError = IMAGE_ERROR_UNSUPPORTED;
    return EFI_UNSUPPORTED;
  }
  UINT32 Count = ReadUnalignedU32 (Bytes + FixedPart + CountOffset);
  UINT16 OptionalSize = Pe32->FileHeader.SizeOfOptionalHeader;
  if ((Count > EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES) ||
      (OptionalSize != Fixed + Count * sizeof (EFI_IMAGE_DATA_DIRECTORY)) || (Length < FixedPart + OptionalSize)) {
    *ImageError = IMAGE_ERROR_UNSUPPORTED;
    return EFI_UNSUPPORTED;
  }

  if (Headers->IsPe32Plus) {
    TakeOptionalHeader (&Pe32Plus->OptionalHeader, Headers);
    Headers->ImageBaseOffset = FixedPart + OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER64, ImageBase);
  } else {
    TakeOptionalHeader (&Pe32->OptionalHeader, Headers);
    Headers->ImageBaseOffset = FixedPart + OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER32, ImageBase);
  }
  Headers->SectionTableOffset = (UINT32) (FixedPart + OptionalSize);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS PeCoffDecodeHeaders (const UINT8 *Bytes, UINTN Length, PE_COFF_HEADERS *Headers, UINT32 *ImageError) {
  MemZero (Headers, sizeof (*Headers));
  if ((Length >= sizeof (UINT16)) && (ReadUnalignedU16 (Bytes) == EFI_TE_IMAGE_HEADER_SIGNATURE)) {
    return DecodeTe (Bytes, Length, Headers, ImageError);
  }
  if ((Length >= sizeof (UINT32)) && (ReadUnalignedU32 (Bytes) == EFI_IMAGE_NT_SIGNATURE)) {
    return DecodePe (Bytes, Length, Headers, ImageError);
  }
  *ImageError = IMAGE_ERROR_INVALID_PE_HEADER_SIGNATURE;
  return EFI_UNSUPPORTED;
}

UINT8 *PeCoffImageSpan (const PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, UINT64 Offset, UINT64 Length) {
  UINT64 Size = ImageContext->ImageSize;
  if ((Length > Size) || (Offset > Size - Length) || ((Length == 0) && (Offset >= Size))) {
    return NULL;
  }
  return reinterpret_cast<UINT8 *> (static_cast<UINTN> (ImageContext->ImageAddress + Offset));
}

UINT8 *PeCoffRvaSpan (const PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, UINT64 Rva, UINT64 Length) {
  if (Rva < ImageContext->TeStrippedOffset) {
    return NULL;
  }
  return PeCoffImageSpan (ImageContext, Rva - ImageContext->TeStrippedOffset, Length);
}

EFI_STATUS PeCoffLoadedHeaders (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, PE_COFF_HEADERS *Headers,
                                EFI_IMAGE_SECTION_HEADER **SectionTable) {
  // The headers were loaded as SizeOfHeaders bytes; nothing of them may be
  // read beyond that, or beyond the image.
  UINT64 HeaderEnd = ImageContext->SizeOfHeaders;
  if ((HeaderEnd > ImageContext->ImageSize) || (ImageContext->PeCoffHeaderOffset >= HeaderEnd)) {
    return PeCoffFail (ImageContext, IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
  }
  UINT8 *Bytes = PeCoffImageSpan (ImageContext, ImageContext->PeCoffHeaderOffset, 0);
  if (Bytes == NULL) {
    return PeCoffFail (ImageContext, IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
  }
  UINTN Length = static_cast<UINTN> (HeaderEnd - ImageContext->PeCoffHeaderOffset);
  UINT32 Error = IMAGE_ERROR_SUCCESS;
  EFI_STATUS Status = PeCoffDecodeHeaders (Bytes, Length, Headers, &Error);
  if (EFI_ERROR (Status)) {
    return PeCoffFail (ImageContext, Error, Status);
  }
  if ((Headers->IsTe != ImageContext->IsTeImage) ||
      (Headers->SectionTableOffset + (UINT64) Headers->NumberOfSections * sizeof (EFI_IMAGE_SECTION_HEADER) > Length)) {
    return PeCoffFail (ImageContext, IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
  }
  *SectionTable = reinterpret_cast<EFI_IMAGE_SECTION_HEADER *> (Bytes + Headers->SectionTableOffset);
  return EFI_SUCCESS;
}

EFI_STATUS PeCoffReadImage (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, UINTN Offset, UINTN Size, VOID *Buffer) {
  UINTN ReadSize = Size;
  EFI_STATUS Status = ImageContext->ImageRead (ImageContext->Handle, Offset, &ReadSize, Buffer);
  if (EFI_ERROR (Status)) {
    return PeCoffFail (ImageContext, IMAGE_ERROR_IMAGE_READ, Status);
  }
  if (ReadSize != Size) {
    return PeCoffFail (ImageContext, IMAGE_ERROR_IMAGE_READ, EFI_UNSUPPORTED);
  }
  return EFI_SUCCESS;
}
