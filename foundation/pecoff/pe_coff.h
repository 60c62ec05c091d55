// PE32/PE32+ and TE image loading: header information read through a
// caller's read routine, loading of headers and sections at a chosen address,
// base relocation, RVA translation, and two questions asked of an image that
// is already in memory (its machine type and its debug-record path).
//
// An image is outside input.  Every header field is checked before it is
// used, every section and every relocation fixup must lie inside the image
// size, and a failure leaves a code in ImageContext->ImageError.
#pragma once

#include "pe/pe_image.h"
#include "uefi/types.h"

// Reads *ReadSize bytes at FileOffset of the image named by FileHandle into
// Buffer.  Success with a smaller *ReadSize counts as a failed read.
typedef EFI_STATUS (EFIAPI *PE_COFF_LOADER_READ_FILE) (VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize,
                                                       VOID *Buffer);

// ImageContext->ImageError values.
#define IMAGE_ERROR_SUCCESS                    0
#define IMAGE_ERROR_IMAGE_READ                 1
#define IMAGE_ERROR_INVALID_PE_HEADER_SIGNATURE 3
#define IMAGE_ERROR_INVALID_SUBSYSTEM          4
#define IMAGE_ERROR_INVALID_IMAGE_ADDRESS      5
#define IMAGE_ERROR_INVALID_IMAGE_SIZE         6
#define IMAGE_ERROR_INVALID_SECTION_ALIGNMENT  7
#define IMAGE_ERROR_SECTION_NOT_LOADED         8
#define IMAGE_ERROR_FAILED_RELOCATION          9
#define IMAGE_ERROR_FAILED_ICACHE_FLUSH        10
#define IMAGE_ERROR_UNSUPPORTED                11

// What the loader knows about one image.  The caller sets ImageRead and
// Handle, runs PeCoffLoaderGetImageInfo, chooses ImageAddress (a buffer of at
// least ImageSize bytes) and optionally DestinationAddress and FixupData, then
// loads and relocates.
struct PE_COFF_LOADER_IMAGE_CONTEXT {
  // Linked base after the information step; then where the image is loaded.
  EFI_PHYSICAL_ADDRESS ImageAddress;
  // Bytes the loaded image occupies from ImageAddress (a TE image: from its
  // TE header), including a debug record placed behind the last section.
  UINT64 ImageSize;
  // Where the image will run when that differs from where it is loaded; 0
  // means "at ImageAddress".
  EFI_PHYSICAL_ADDRESS DestinationAddress;
  EFI_PHYSICAL_ADDRESS EntryPoint;
  PE_COFF_LOADER_READ_FILE ImageRead;
  VOID *Handle;
  // Optional log of every value relocation wrote, FixupDataSize bytes.
  VOID *FixupData;
  UINTN FixupDataSize;
  UINT32 SectionAlignment;
  // File offset of the PE signature (0 for a TE image).
  UINT32 PeCoffHeaderOffset;
  // RVA of the code-view debug directory entry, 0 when there is none.
  UINT32 DebugDirectoryEntryRva;
  // Code-view record and the path inside it, set by the load.
  VOID *CodeView;
  CHAR8 *PdbPointer;
  UINTN SizeOfHeaders;
  UINT16 Machine;
  UINT16 ImageType;  // the Subsystem field
  BOOLEAN RelocationsStripped;
  BOOLEAN IsTeImage;
  // TE images: StrippedSize - sizeof (EFI_TE_IMAGE_HEADER), the distance
  // between an RVA and the offset of its byte from the TE header.  0 for PE.
  UINT32 TeStrippedOffset;
  // Address of the "HII" resource data, 0 when the image has none.
  EFI_PHYSICAL_ADDRESS HiiResourceData;
  UINT32 ImageError;
};

// Fills ImageContext from the image's headers (ImageRead and Handle set).
// EFI_UNSUPPORTED for anything that is not a well-formed PE32, PE32+ or TE
// image of a supported machine; a read failure returns the read's status.
EFI_STATUS EFIAPI PeCoffLoaderGetImageInfo (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext);

// Copies headers and sections to ImageContext->ImageAddress, zero-fills each
// section up to its virtual size, and sets EntryPoint, CodeView, PdbPointer,
// FixupDataSize and HiiResourceData.  Nothing is written outside
// [ImageAddress, ImageAddress + ImageSize).
EFI_STATUS EFIAPI PeCoffLoaderLoadImage (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext);

// Applies the base relocations of a loaded image for the distance between
// its linked base and DestinationAddress (or ImageAddress when that is 0).
// Every fixup must lie inside the image; a block or fixup that does not is
// EFI_LOAD_ERROR with IMAGE_ERROR_FAILED_RELOCATION.
EFI_STATUS EFIAPI PeCoffLoaderRelocateImage (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext);

// The address of the loaded byte at Address (an RVA), or NULL with
// IMAGE_ERROR_INVALID_IMAGE_ADDRESS when it lies outside the image.
// TeStrippedOffset is the context's field for RVAs of the image itself and 0
// for offsets from the start of the loaded headers.
VOID *EFIAPI PeCoffLoaderImageAddress (PE_COFF_LOADER_IMAGE_CONTEXT *ImageContext, UINTN Address,
                                       UINTN TeStrippedOffset);

// Machine field of the TE or PE header of an image in memory; 0 when it is
// neither.
UINT16 EFIAPI PeCoffLoaderGetMachineType (VOID *Pe32Data);

// The path inside the code-view record of an image in memory, or NULL.
VOID *EFIAPI PeCoffLoaderGetPdbPointer (VOID *Pe32Data);

// An image held whole in memory, for PeCoffLoaderReadFromBuffer.
struct PE_COFF_LOADER_BUFFER {
  const VOID *Buffer;
  UINTN Size;
};

// Read routine over a PE_COFF_LOADER_BUFFER handle.  A read that reaches past
// the buffer returns the bytes that exist (a short read, which the loader
// refuses) and never reads beyond them.
EFI_STATUS EFIAPI PeCoffLoaderReadFromBuffer (VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize, VOID *Buffer);
