// Shared between the loader's files: one decoded view of PE32, PE32+ and TE
// headers, and the range checks every access to a loaded image goes through.
#pragma once

#include "foundation/pecoff/pe_coff.h"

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

// Decodes the header bytes at a PE signature or TE header.  Length bounds
// every read.  EFI_UNSUPPORTED with *ImageError set for bytes that are not a
// consistent header (IMAGE_ERROR_INVALID_PE_HEADER_SIGNATURE for an unknown
// signature).
EFI_STATUS PeCoffDecodeHeaders (const UINT8 *Bytes, UINTN Length, PE_COFF_HEADERS *Headers, UINT32 *ImageError);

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

// Records Error and returns Status: the one way the loader fails.
inline EFI_STATUS PeCoffFail (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, UINT32 Error, EFI_STATUS Status) {
  ImageContext->ImageError = Error;
  return Status;
}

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
