// Shared between the loader's files: one decoded view of PE32, PE32+ and TE
// headers, and the range checks every access to a loaded image goes through.
#pragma once

#include "base/byte_reader.h"
#include "foundation/pecoff/pe_coff.h"

// Why an image was refused: one debug line at the check names it.
enum class PE_COFF_REFUSAL : UINT8 {
  None,
  UnknownSignature,         // neither a PE signature nor a TE header
  TeHeaderCut,              // fewer bytes than a TE header
  PeHeaderCut,              // fewer bytes than the file header and magic
  UnknownOptionalMagic,     // neither PE32 nor PE32+
  OptionalHeaderCut,        // the optional header's fixed part is cut short
  TooManyDirectories,       // more data directories than there are kinds
  OptionalSizeMismatch,     // declared size is not fixed part plus directories
  TeLayout,                 // stripped size, code base or header offset inconsistent
  SectionTableOutside,      // the section table leaves the headers or image
  HeadersOutsideImage,      // the headers are not smaller than the image
  DirectoryWithoutAddress,  // a directory with a size at address 0
  SecurityDirectoryWraps,   // the certificate range passes 4 GiB
  UnsupportedMachine,
  SectionInsideHeaders,     // a section starts inside the headers
  SectionDataWraps,         // file data inside the headers or past 4 GiB
  DebugDataBeforeImage,     // the debug directory lies before a TE image
  FormatChanged,            // the loaded headers are not the format first read
  ReadFailed,               // the caller's read routine failed
  ReadShort,                // the caller's read routine gave fewer bytes
  BufferTooSmall,           // the caller's buffer is smaller than the image
  NoImageAddress,
  RuntimeDriverStripped,    // a runtime driver without relocations
  FixedAddressMoved,        // an image without relocations not at its base
  BadSectionAlignment,      // the load address does not meet the alignment
  SectionOutsideImage,      // a section's extent leaves the image
  EntryOutsideImage,
  DebugEntryOutside,        // the code-view entry or record leaves the image
  DebugRecordOverlaps,      // the record would be written over loaded bytes
  CodeViewCut,              // the record is shorter than its path offset
  ResourceDirectoryCut,     // a resource directory or its entries cut short
  ResourceNameOutside,      // a resource name offset past the directory
  ResourceDataCut,          // a resource data entry cut short
  ImageBaseOutside,         // the ImageBase field lies outside the image
  RelocationsOutside,       // the relocation directory leaves the image
  RelocationBlockCut,       // fewer bytes than a block header
  RelocationBlockSize,      // a block size too small, odd or past the directory
  RelocationPageOutside,    // a block's page lies outside the image
  RelocationType,           // an entry type the loader does not apply
  FixupOutside,             // a fixup outside the image or inside the headers
};

// The text of a refusal, for debug lines and tests.
const CHAR8 *PeCoffRefusalText (PE_COFF_REFUSAL Reason);

// The header fields the loader uses, the same for every format.  A TE
// image's two directories appear at the PE indexes of base relocations and
// debug data, so the callers need no TE cases for them.
struct PE_COFF_HEADERS {
  BOOLEAN IsTe;
  BOOLEAN IsPe32Plus;
  UINT16 Machine;
  UINT16 Subsystem;
  UINT16 NumberOfSections;
  UINT16 Characteristics;     // PE file header; 0 for TE
  UINT16 StrippedSize;        // TE only
  UINT32 NumberOfDirectories;
  EFI_IMAGE_DATA_DIRECTORY Directory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
  UINT64 ImageBase;           // as the header stores it (TE: not adjusted)
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT32 SizeOfImage;         // PE only
  UINT32 SizeOfHeaders;       // PE only
  UINT32 SectionAlignment;    // PE only
  // Offsets from the start of the header bytes given to the decoder.
  UINT32 SectionTableOffset;  // first section header
  UINT32 ImageBaseOffset;     // the ImageBase field
};

// Decodes the header bytes at a PE signature or TE header; the reader bounds
// every read.  EFI_UNSUPPORTED with *ImageError and *Reason set for bytes that
// are not a consistent header (IMAGE_ERROR_INVALID_PE_HEADER_SIGNATURE for an
// unknown signature).
EFI_STATUS PeCoffDecodeHeaders (BYTE_READER Bytes, PE_COFF_HEADERS *Headers, UINT32 *ImageError,
                                PE_COFF_REFUSAL *Reason);

// The loaded bytes [Offset, Offset + Length) from ImageAddress, or NULL when
// they do not lie inside the image.  Length 0 asks only that Offset lies
// inside it.
UINT8 *PeCoffImageSpan (const PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, UINT64 Offset, UINT64 Length);

// As PeCoffImageSpan for an RVA of the image (TE images subtract the
// stripped offset; an RVA below it lies before the image).
UINT8 *PeCoffRvaSpan (const PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, UINT64 Rva, UINT64 Length);

// Decodes the headers of the loaded image at ImageAddress and checks that
// they and the whole section table lie inside the loaded headers.
EFI_STATUS PeCoffLoadedHeaders (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, PE_COFF_HEADERS *Headers,
                                EFI_IMAGE_SECTION_HEADER **SectionTable);

// Reads Size bytes at Offset of the image file; a failed or short read sets
// IMAGE_ERROR_IMAGE_READ (a short one returns EFI_UNSUPPORTED).
EFI_STATUS PeCoffReadImage (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, UINTN Offset, UINTN Size, VOID *Buffer);

// Records Error and returns Status: the one way the loader fails.  A
// failure already refused (and logged) by an inner step passes through this.
inline EFI_STATUS PeCoffFail (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, UINT32 Error, EFI_STATUS Status) {
  ImageContext->ImageError = Error;
  return Status;
}

// As PeCoffFail, with the debug line naming why the image was refused.
EFI_STATUS PeCoffRefuse (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, PE_COFF_REFUSAL Why, UINT32 Error,
                         EFI_STATUS Status);

// Where the path starts in a code-view record with this signature (NB10,
// RSDS, MTOC); 0 for a record kind that carries no path.
inline UINT32 PeCoffCodeViewPathOffset (UINT32 Signature) {
  switch (Signature) {
    case CODEVIEW_SIGNATURE_NB10:
      return sizeof (EFI_IMAGE_DEBUG_CODEVIEW_NB10_ENTRY);
    case CODEVIEW_SIGNATURE_RSDS:
      return sizeof (EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY);
    case CODEVIEW_SIGNATURE_MTOC:
      return sizeof (EFI_IMAGE_DEBUG_CODEVIEW_MTOC_ENTRY);
    default:
      return 0;
  }
}
