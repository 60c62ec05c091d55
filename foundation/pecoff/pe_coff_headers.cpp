// Header decoding and the bounds every loaded-image access is checked
// against.
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/pecoff/pe_coff_internal.h"

namespace {

// Decodes TE, PE32 and PE32+ headers into one PE_COFF_HEADERS and turns image offsets and RVAs
// into checked pointers. PeCoffDecodeHeaders picks the decoder by signature; it serves both the
// information step, on bytes read from the file, and PeCoffLoadedHeaders, on the copy in memory.
// Decoding reports failure through output parameters, while the functions that hold an image
// context report through PeCoffRefuse or PeCoffFail. The texts below are indexed by
// PE_COFF_REFUSAL, so their order must follow the enumeration.
constexpr const CHAR8 *kRefusalText[] = {
  "none",
  "unknown signature",
  "TE header cut short",
  "PE file header cut short",
  "unknown optional header magic",
  "optional header cut short",
  "more data directories than kinds",
  "optional header size is not its fixed part and directories",
  "TE stripped size, code base or header offset inconsistent",
  "section table outside the headers or the image",
  "headers not smaller than the image",
  "directory with a size at address 0",
  "security directory passes 4 GiB",
  "unsupported machine",
  "section starts inside the headers",
  "section file data inside the headers or past 4 GiB",
  "debug directory before the TE image",
  "loaded headers are not the format first read",
  "image read failed",
  "image read short",
  "buffer smaller than the image",
  "no image address",
  "runtime driver without relocations",
  "image without relocations moved from its base",
  "load address not section aligned",
  "section outside the image",
  "entry point outside the image",
  "code-view entry or record outside the image",
  "code-view record over loaded bytes",
  "code-view record shorter than its path offset",
  "resource directory cut short",
  "resource name outside the directory",
  "resource data entry cut short",
  "ImageBase field outside the image",
  "relocation directory outside the image",
  "relocation block header cut short",
  "relocation block size too small, odd or past the directory",
  "relocation page outside the image",
  "relocation type not applied",
  "fixup outside the image or inside the headers",
};
// Ties the number of texts to the last reason. It catches a missing or extra text but not two
// swapped ones, and a reason added behind FixupOutside must be named here instead.
static_assert (sizeof (kRefusalText) / sizeof (kRefusalText[0]) == (UINTN) PE_COFF_REFUSAL::FixupOutside + 1);

// Has no image context, so it hands the error and reason back through the pointers. It logs the
// refusal itself, which is why callers of the decoder pass the error on with PeCoffFail rather
// than log again through PeCoffRefuse.
EFI_STATUS Refused (PE_COFF_REFUSAL Why, UINT32 Error, UINT32 *ImageError, PE_COFF_REFUSAL *Reason) {
  DEBUG ((DEBUG_INFO, "PeCoffDecodeHeaders: refused: %a\n", PeCoffRefusalText (Why)));
  *ImageError = Error;
  *Reason = Why;
  return EFI_UNSUPPORTED;
}

// The fields common to both optional-header layouts, copied out of either.
// Declared holds exactly the declared optional header; directories it does
// not carry stay zero.
template <typename OPTIONAL_HEADER>
VOID TakeOptionalHeader (BYTE_READER Declared, PE_COFF_HEADERS *Headers) {
  OPTIONAL_HEADER Optional;
  MemZero (&Optional, sizeof (Optional));
  // Fits in Optional because DecodePe has already limited the directory count: a PE32+ header with
  // all 16 directories is 112 + 16 * 8 = 240 bytes, the whole structure.
  Declared.Read (&Optional, Declared.Remaining ());
  Headers->AddressOfEntryPoint = Optional.AddressOfEntryPoint;
  Headers->BaseOfCode = Optional.BaseOfCode;
  Headers->ImageBase = Optional.ImageBase;
  Headers->SectionAlignment = Optional.SectionAlignment;
  Headers->SizeOfImage = Optional.SizeOfImage;
  Headers->SizeOfHeaders = Optional.SizeOfHeaders;
  Headers->Subsystem = Optional.Subsystem;
  Headers->NumberOfDirectories = Optional.NumberOfRvaAndSizes;
  // Has no bound of its own; it relies on DecodePe refusing counts above
  // EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES.
  for (UINT32 Index = 0; Index < Headers->NumberOfDirectories; Index++) {
    Headers->Directory[Index] = Optional.DataDirectory[Index];
  }
}

// Maps the TE header onto the fields shared with PE. SizeOfImage, SizeOfHeaders and
// SectionAlignment have no TE counterpart and stay zero; the information step works out the image
// and header sizes from other fields.
EFI_STATUS DecodeTe (BYTE_READER Bytes, PE_COFF_HEADERS *Headers, UINT32 *ImageError, PE_COFF_REFUSAL *Reason) {
  const auto *Te = Bytes.View<EFI_TE_IMAGE_HEADER> ();
  if (Te == NULL) {
    return Refused (PE_COFF_REFUSAL::TeHeaderCut, IMAGE_ERROR_UNSUPPORTED, ImageError, Reason);
  }
  Headers->IsTe = TRUE;
  Headers->Machine = Te->Machine;
  Headers->Subsystem = Te->Subsystem;
  Headers->NumberOfSections = Te->NumberOfSections;
  Headers->StrippedSize = Te->StrippedSize;
  Headers->AddressOfEntryPoint = Te->AddressOfEntryPoint;
  Headers->BaseOfCode = Te->BaseOfCode;
  Headers->ImageBase = Te->ImageBase;
  // TE keeps two directories under its own indices. They move to their PE slots, and the count
  // covers the debug slot so that later count checks let it through; the slots not filled keep
  // size 0, which reads as absent.
  Headers->NumberOfDirectories = EFI_IMAGE_DIRECTORY_ENTRY_DEBUG + 1;
  Headers->Directory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC] = Te->DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC];
  Headers->Directory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG] = Te->DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG];
  Headers->SectionTableOffset = sizeof (EFI_TE_IMAGE_HEADER);
  Headers->ImageBaseOffset = OFFSET_OF (EFI_TE_IMAGE_HEADER, ImageBase);
  return EFI_SUCCESS;
}

// Takes Bytes from the PE signature onward, so the offsets it stores count from there and not from
// the start of the file.
EFI_STATUS DecodePe (BYTE_READER Bytes, PE_COFF_HEADERS *Headers, UINT32 *ImageError, PE_COFF_REFUSAL *Reason) {
  const UINTN FixedPart = sizeof (UINT32) + sizeof (EFI_IMAGE_FILE_HEADER);
  Bytes.Skip (sizeof (UINT32));
  const auto *File = Bytes.View<EFI_IMAGE_FILE_HEADER> ();
  BYTE_READER Optional = Bytes.Rest ();
  // Reads the magic through a separate reader, so Optional still begins at offset 0 for the checks
  // and the copy below.
  BYTE_READER MagicField = Optional.SubAt (0, sizeof (UINT16));
  UINT16 Magic = MagicField.ReadLe16 ();
  if ((File == NULL) || MagicField.Failed ()) {
    return Refused (PE_COFF_REFUSAL::PeHeaderCut, IMAGE_ERROR_UNSUPPORTED, ImageError, Reason);
  }
  Headers->Machine = File->Machine;
  Headers->NumberOfSections = File->NumberOfSections;
  Headers->Characteristics = File->Characteristics;

  // The optional header's declared size must be exactly its fixed part plus
  // the directories it claims, and all of it must be present.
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
    return Refused (PE_COFF_REFUSAL::UnknownOptionalMagic, IMAGE_ERROR_UNSUPPORTED, ImageError, Reason);
  }
  // The directory count lies inside the fixed part, so that part must be present before the count
  // is read.
  if (!Optional.Has (Fixed)) {
    return Refused (PE_COFF_REFUSAL::OptionalHeaderCut, IMAGE_ERROR_UNSUPPORTED, ImageError, Reason);
  }
  UINT32 Count = Optional.SubAt (CountOffset, sizeof (UINT32)).ReadLe32 ();
  UINT16 OptionalSize = File->SizeOfOptionalHeader;
  // Comes before the multiplication below: with a 32-bit UINTN, a count of 0x20000000 times 8
  // would wrap to 0 and could match the declared size.
  if (Count > EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES) {
    return Refused (PE_COFF_REFUSAL::TooManyDirectories, IMAGE_ERROR_UNSUPPORTED, ImageError, Reason);
  }
  // For PE32+ with 16 directories only 112 + 128 = 240 passes; for PE32 it is 96 + 128 = 224.
  if (OptionalSize != Fixed + Count * sizeof (EFI_IMAGE_DATA_DIRECTORY)) {
    return Refused (PE_COFF_REFUSAL::OptionalSizeMismatch, IMAGE_ERROR_UNSUPPORTED, ImageError, Reason);
  }
  BYTE_READER Declared = Optional.Sub (OptionalSize);
  if (Declared.Failed ()) {
    return Refused (PE_COFF_REFUSAL::OptionalHeaderCut, IMAGE_ERROR_UNSUPPORTED, ImageError, Reason);
  }

  if (Headers->IsPe32Plus) {
    TakeOptionalHeader<EFI_IMAGE_OPTIONAL_HEADER64> (Declared, Headers);
    Headers->ImageBaseOffset = FixedPart + OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER64, ImageBase);
  } else {
    TakeOptionalHeader<EFI_IMAGE_OPTIONAL_HEADER32> (Declared, Headers);
    Headers->ImageBaseOffset = FixedPart + OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER32, ImageBase);
  }
  // With a 240-byte optional header this is 4 + 20 + 240 = 264; behind a PE header at 0x40 the
  // table then starts at file offset 0x148.
  Headers->SectionTableOffset = (UINT32) (FixedPart + OptionalSize);
  return EFI_SUCCESS;
}

}  // namespace

// A value beyond the table gives "unknown" instead of an access outside it.
const CHAR8 *PeCoffRefusalText (PE_COFF_REFUSAL Reason) {
  UINTN Index = (UINTN) Reason;
  return (Index < sizeof (kRefusalText) / sizeof (kRefusalText[0])) ? kRefusalText[Index] : "unknown";
}

// The reason goes only to the log; the caller of the loader sees Error and Status.
EFI_STATUS PeCoffRefuse (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, PE_COFF_REFUSAL Why, UINT32 Error,
                         EFI_STATUS Status) {
  DEBUG ((DEBUG_INFO, "PeCoffLoader: image refused: %a\n", PeCoffRefusalText (Why)));
  return PeCoffFail (ImageContext, Error, Status);
}

EFI_STATUS PeCoffDecodeHeaders (BYTE_READER Bytes, PE_COFF_HEADERS *Headers, UINT32 *ImageError,
                                PE_COFF_REFUSAL *Reason) {
  // The decoders set only the fields their format has, so the rest must start at zero, IsTe and
  // IsPe32Plus included.
  MemZero (Headers, sizeof (*Headers));
  *Reason = PE_COFF_REFUSAL::None;
  BYTE_READER Signature = Bytes;
  UINT16 Short = Signature.ReadLe16 ();
  // Ok is tested along with the value so that input shorter than the signature cannot match.
  if (Signature.Ok () && (Short == EFI_TE_IMAGE_HEADER_SIGNATURE)) {
    return DecodeTe (Bytes, Headers, ImageError, Reason);
  }
  // Starts over from the first byte, since the TE test has already consumed two.
  Signature = Bytes;
  UINT32 Long = Signature.ReadLe32 ();
  if (Signature.Ok () && (Long == EFI_IMAGE_NT_SIGNATURE)) {
    return DecodePe (Bytes, Headers, ImageError, Reason);
  }
  return Refused (PE_COFF_REFUSAL::UnknownSignature, IMAGE_ERROR_INVALID_PE_HEADER_SIGNATURE, ImageError, Reason);
}

// Returns the address of Length bytes at Offset, or NULL unless all of them lie in the image. A
// zero length still needs Offset inside the image.
UINT8 *PeCoffImageSpan (const PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, UINT64 Offset, UINT64 Length) {
  UINT64 Size = ImageContext->ImageSize;
  // Testing Length first keeps Size - Length from wrapping, and Offset + Length is never formed.
  // For Size 0x3000 and Length 4, offset 0x2FFC passes and 0x2FFD does not.
  if ((Length > Size) || (Offset > Size - Length) || ((Length == 0) && (Offset >= Size))) {
    return NULL;
  }
  return reinterpret_cast<UINT8 *> (static_cast<UINTN> (ImageContext->ImageAddress + Offset));
}

// RVAs of a TE image still count the stripped bytes. With TeStrippedOffset 0x198, RVA 0x1000 is
// image offset 0xE68; an RVA below 0x198 is refused before the subtraction can wrap. For PE the
// offset is 0, so RVA and image offset are equal.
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
  // The header offset must be strictly below HeaderEnd, which leaves the reader's length below at
  // least 1.
  if ((HeaderEnd > ImageContext->ImageSize) || (ImageContext->PeCoffHeaderOffset >= HeaderEnd)) {
    return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::HeadersOutsideImage, IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
  }
  UINT8 *Bytes = PeCoffImageSpan (ImageContext, ImageContext->PeCoffHeaderOffset, 0);
  if (Bytes == NULL) {
    return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::HeadersOutsideImage, IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
  }
  BYTE_READER Reader (Bytes, static_cast<UINTN> (HeaderEnd - ImageContext->PeCoffHeaderOffset));
  UINT32 Error = IMAGE_ERROR_SUCCESS;
  PE_COFF_REFUSAL Why;
  EFI_STATUS Status = PeCoffDecodeHeaders (Reader, Headers, &Error, &Why);
  if (EFI_ERROR (Status)) {
    return PeCoffFail (ImageContext, Error, Status);
  }
  // The context's TeStrippedOffset belongs to the format found by the information step, so RVAs
  // would be translated wrongly if the loaded copy decoded as the other one.
  if (Headers->IsTe != ImageContext->IsTeImage) {
    return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::FormatChanged, IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
  }
  // The loader writes into the section table (the code-view RVA), so it
  // stays a pointer into the loaded headers, checked whole here.
  BYTE_READER Table = Reader.SubAt (Headers->SectionTableOffset,
                                    (UINTN) Headers->NumberOfSections * sizeof (EFI_IMAGE_SECTION_HEADER));
  if (Table.Failed ()) {
    return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::SectionTableOutside, IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
  }
  *SectionTable = reinterpret_cast<EFI_IMAGE_SECTION_HEADER *> (Bytes + Headers->SectionTableOffset);
  return EFI_SUCCESS;
}

// Reads exactly Size bytes or fails. The callback's own error status is passed on, while a
// successful but short read becomes EFI_UNSUPPORTED, because the rest of Buffer would not have
// been filled.
EFI_STATUS PeCoffReadImage (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, UINTN Offset, UINTN Size, VOID *Buffer) {
  UINTN ReadSize = Size;
  EFI_STATUS Status = ImageContext->ImageRead (ImageContext->Handle, Offset, &ReadSize, Buffer);
  if (EFI_ERROR (Status)) {
    return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::ReadFailed, IMAGE_ERROR_IMAGE_READ, Status);
  }
  if (ReadSize != Size) {
    return PeCoffRefuse (ImageContext, PE_COFF_REFUSAL::ReadShort, IMAGE_ERROR_IMAGE_READ, EFI_UNSUPPORTED);
  }
  return EFI_SUCCESS;
}
