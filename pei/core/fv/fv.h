// The PEI foundation's reading of firmware volumes: checking a volume
// header, searching its files by type or name, describing a file, and
// searching a file's sections through compression and GUID-defined
// encapsulations with a small cache of decoded sections.
//
// Volumes come from flash, from other modules and from inside files: every
// length is checked before it is used, a file or section that does not fit
// where it lies ends the search, and no search reads outside the volume or
// steps without progress.
#pragma once

#include "pei/core/pei_core.h"
#include "pi/ffs.h"
#include "pi/firmware_volume.h"
#include "uefi/types.h"

// A volume as the searches see it, made by FvCheckVolume.
struct FV_VOLUME {
  const EFI_FIRMWARE_VOLUME_HEADER *Header;
  UINT64 Length;            // FvLength, checked against the buffer
  BOOLEAN IsFfs3;           // FileSystemGuid is the FFS3 format
  BOOLEAN ErasePolarity;    // EFI_FVB2_ERASE_POLARITY: state bits stored inverted
  UINT64 FirstFileOffset;   // behind the (extended) header, 8-byte aligned
  const EFI_GUID *Name;     // the extended header's name, or NULL
  UINT64 UsedSize;          // the extended header's used size, or Length
  BOOLEAN HasUsedSize;      // the extended header has a used-size entry
};

// Why a volume header was refused: one debug line at the check names it.
enum class FV_REFUSAL : UINT8 {
  None,
  HeaderCut,          // fewer bytes than the fixed header
  Signature,          // not "_FVH"
  LengthPastBuffer,   // FvLength beyond the bytes given
  HeaderLength,       // below the fixed header, odd, or past FvLength
  HeaderChecksum,     // the header's 16-bit sum is not 0
  BlockMapUnended,    // no {0, 0} entry inside the header
  ExtHeaderOutside,   // the extended header inside the header or past the volume
  ExtHeaderSize,      // below its fixed part or past the volume
  ExtEntryCut,        // fewer bytes left than an entry header
  ExtEntrySize,       // an entry below its header or past the extended header
  UsedSizeEntryCut,   // a used-size entry shorter than its layout
  UsedSizeOutside,    // the used size past the volume or before the first file
};

// The text of a refusal, for debug lines and tests.
const CHAR8 *FvRefusalText (FV_REFUSAL Reason);

// Checks the volume header at Buffer, which has Size readable bytes:
// signature, header length, checksum, block map, length against Size, and
// the extended header with its entries.  EFI_VOLUME_CORRUPTED for anything
// that does not hold, with *Reason (when given) naming the check.
EFI_STATUS FvCheckVolume (const VOID *Buffer, UINT64 Size, FV_VOLUME *Volume, FV_REFUSAL *Reason = NULL);

// FvCheckVolume of a volume already accepted, whose FvLength is trusted as
// its size.
EFI_STATUS FvVolumeOf (const VOID *FvHandle, FV_VOLUME *Volume);

// One file, made by FvFileOf or returned by a search.
struct FV_FILE {
  const EFI_FFS_FILE_HEADER *Header;
  UINT64 Offset;       // from the volume start
  UINT32 HeaderSize;   // 24, or 32 for a large file
  UINT64 Size;         // whole file
  BOOLEAN IsLarge;
  const UINT8 *Data;   // behind the header
  UINT64 DataSize;
};

// Describes the file at FileHandle inside Volume: it must start on a file
// boundary behind the volume header, and its header and size must fit the
// volume.  EFI_NOT_FOUND otherwise.
EFI_STATUS FvFileOf (const FV_VOLUME *Volume, const VOID *FileHandle, FV_FILE *File);

// The file state: the highest set bit of State, after inverting it for a
// volume of erase polarity 1; 0 for an erased header.
EFI_FFS_FILE_STATE FvFileState (const FV_VOLUME *Volume, const EFI_FFS_FILE_HEADER *Header);

// Finds the next file of SearchType after *FileHandle (from the first file
// when it is NULL).  SearchType 0xFF takes PEIMs, combined PEIM/drivers and
// volume images; EFI_FV_FILETYPE_ALL takes every file but padding.
// EFI_NOT_FOUND at the end of the files, at an erased or invalid header, or
// at a valid file whose checksums fail.
EFI_STATUS FvFindFileByType (const FV_VOLUME *Volume, EFI_FV_FILETYPE SearchType, const VOID **FileHandle);

// Finds the file named Name, from the first file; *FileHandle is NULL when
// it is not found.
EFI_STATUS FvFindFileByName (const FV_VOLUME *Volume, const EFI_GUID *Name, const VOID **FileHandle);

// EFI_FV_FILE_ATTRIBUTES of a file: the alignment exponent of its FFS
// attributes, 0x100 for a fixed file, 0x200 in a memory-mapped volume.
#define EFI_FV_FILE_ATTRIB_ALIGNMENT     0x0000001F
#define EFI_FV_FILE_ATTRIB_FIXED         0x00000100
#define EFI_FV_FILE_ATTRIB_MEMORY_MAPPED 0x00000200
UINT32 FvFileAttributes (EFI_FFS_FILE_ATTRIBUTES FfsAttributes, EFI_FVB_ATTRIBUTES_2 VolumeAttributes);

// The alignment an inner volume asks for: 1 << (attributes bits 16-20), at
// least 8; 1 when it allows weak alignment.
UINT64 FvRequiredAlignment (EFI_FVB_ATTRIBUTES_2 VolumeAttributes);

// Decodes one compression or GUID-defined section (Section, SectionSize
// bytes, header included) for a search, through whatever the foundation has
// installed.  EFI_NOT_FOUND: nothing installed decodes it.  Any other
// failure skips the section.
typedef EFI_STATUS (*FV_SECTION_DECODE) (VOID *Context, const EFI_COMMON_SECTION_HEADER *Section,
                                         UINTN SectionSize, VOID **Output, UINTN *OutputSize,
                                         UINT32 *AuthenticationStatus);

// Encapsulations nested deeper than this are not entered.
#define FV_SECTION_MAX_DEPTH 8

struct FV_SECTION_SEARCH {
  EFI_SECTION_TYPE Type;
  UINTN Instance;            // matches to pass over before the one returned
  BOOLEAN IsFfs3;            // large sections are read only in FFS3 volumes
  PEI_SECTION_CACHE *Cache;  // decoded sections kept for later searches; may be NULL
  FV_SECTION_DECODE Decode;  // may be NULL: encapsulations are then opened
  VOID *DecodeContext;       //   only where their data is usable as it is
  UINT64 FoundLength;        // out: bytes of the found section's data
};

// Finds the (Instance + 1)-th section of Search->Type among the sections at
// Sections (Length bytes), entering encapsulation sections.  On success
// *Data is the section's data behind its header and *AuthenticationStatus
// the OR of the encapsulations' statuses.
EFI_STATUS FvFindSection (FV_SECTION_SEARCH *Search, const VOID *Sections, UINT64 Length, VOID **Data,
                          UINT32 *AuthenticationStatus);

// Why a section ends a walk: one debug line at the walk names it.
enum class FV_SECTION_REFUSAL : UINT8 {
  None,
  HeaderCut,        // fewer bytes than the common header
  LargeHeaderCut,   // fewer bytes than the large header
  LargeSizeSmall,   // a large section's size not above 0xFFFFFF
  SizeBelowHeader,  // the size does not cover the header
  SizePastEnd,      // the section runs past its parent
};

// The text of a refusal, for debug lines and tests.
const CHAR8 *FvSectionRefusalText (FV_SECTION_REFUSAL Reason);

// Size and header size of the section at Section with Remaining bytes from
// there: FALSE when the header or the section does not fit, when a large
// section's size is not above 0xFFFFFF, or when the size is below the
// header; *Reason (when given) names which.
BOOLEAN FvSectionSize (const VOID *Section, UINT64 Remaining, UINT64 *Size, UINT32 *HeaderSize,
                       FV_SECTION_REFUSAL *Reason = NULL);
