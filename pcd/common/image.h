// Reading a configuration database image: the one check that makes an
// image from a firmware file or a HOB safe to serve, and the token lookups
// both services share.  Every accessor other than PcdImageCheck expects an
// image that passed it; after that, only value bytes can change (sets and
// SKU patches), so the tables stay in bounds.
#pragma once

#include "pcd/database.h"
#include "pi/pcd_info.h"

// Why PcdImageCheck refused an image.
enum class PCD_IMAGE_REFUSAL : UINT8 {
  None,
  TooShort,
  Signature,
  Version,
  ImageLength,
  AllSkuLength,
  RunTimeSize,
  TokenTable,
  ExMap,
  GuidTable,
  SizeTable,
  SkuList,
  NameTable,
  TokenClass,
  TokenDatumSize,
  TokenOffset,
  BufferSize,
  StringValue,
  HiiHead,
  HiiName,
  HiiGuid,
  TokenName,
  ExEntry,
  SkuRecord,
  SkuPatch,
  ValueOverlap,
};

// The refusal as text, for the debug line that reports it.
const CHAR8 *PcdImageRefusalText (PCD_IMAGE_REFUSAL Refusal);

// Largest run-time image served (ImageLength + ZeroTailSize).
#define PCD_IMAGE_MAX_RUNTIME_SIZE 0x1000000U

// Checks the Available bytes at Section as raw section contents: header,
// every table and token inside the image, every SKU record and patch inside
// the delta area and aimed at a value byte.  FirstToken is the global number
// before this image's first token (0 for the PEI image, P for the DXE one),
// which the Ex map's token numbers include.
BOOLEAN PcdImageCheck (const VOID *Section, UINT64 Available, UINTN FirstToken, PCD_IMAGE_REFUSAL *Refusal);

// The same for a run-time copy (a HOB another phase left): Available bytes
// hold the image and its zero tail; SKU records are not part of it.
BOOLEAN PcdImageCheckRunTime (const VOID *Image, UINT64 Available, UINTN FirstToken, PCD_IMAGE_REFUSAL *Refusal);

// Header fields of a checked image.
UINT32 PcdImageLength (const VOID *Image);
UINT32 PcdImageAllSkuLength (const VOID *Image);
UINT32 PcdImageRunTimeSize (const VOID *Image);
UINT64 PcdImageCurrentSku (const VOID *Image);
VOID PcdImageSetCurrentSku (VOID *Image, UINT64 SkuId);
UINTN PcdImageTokenCount (const VOID *Image);
UINTN PcdImageExCount (const VOID *Image);
UINTN PcdImageGuidCount (const VOID *Image);

// Token t (1 <= t <= PcdImageTokenCount) of the image.
UINT32 PcdImageLocalToken (const VOID *Image, UINTN TokenNumber);
inline UINTN PcdDatumSize (UINT32 LocalTokenNumber) {
  return (LocalTokenNumber & PCD_DATUM_TYPE_ALL_SET) >> PCD_DATUM_TYPE_SHIFT;
}
inline UINT32 PcdTokenClass (UINT32 LocalTokenNumber) { return LocalTokenNumber & PCD_TYPE_ALL_SET; }
inline UINT32 PcdTokenOffset (UINT32 LocalTokenNumber) { return LocalTokenNumber & PCD_DATABASE_OFFSET_MASK; }
EFI_PCD_TYPE PcdTokenPcdType (UINT32 LocalTokenNumber);

// Size: the datum size, or a buffer token's current size (maximum for a
// VPD token; a current size above the maximum reads as the maximum).
UINTN PcdImageTokenSize (const VOID *Image, UINTN TokenNumber);
UINTN PcdImageMaximumSize (const VOID *Image, UINTN TokenNumber);
// Sets a buffer token's current size: FALSE for a VPD token, and FALSE with
// the maximum written back for a size above it.
BOOLEAN PcdImageSetCurrentSize (VOID *Image, UINTN TokenNumber, UINTN *Size);

UINT8 *PcdImageAt (VOID *Image, UINTN Offset);
const CHAR8 *PcdImageString (const VOID *Image, UINT32 StringOffset);
UINT8 *PcdImageStringValue (VOID *Image, UINT32 StringOffset);
const EFI_GUID *PcdImageGuid (const VOID *Image, UINTN GuidIndex);
// The HII head of an HII token.
HiiVariableHead PcdImageHiiHead (const VOID *Image, UINTN TokenNumber);
// The address of an HII token's default value.
UINT8 *PcdImageHiiDefault (VOID *Image, const HiiVariableHead &Head, UINT32 LocalTokenNumber);

// Index of Guid in the GUID table, or -1.
INTN PcdImageFindGuid (const VOID *Image, const EFI_GUID *Guid);
// The token number (as the Ex map stores it) of (Guid, ExTokenNumber), or 0.
// *GuidFound tells whether the GUID table holds Guid.
UINTN PcdImageExLookup (const VOID *Image, const EFI_GUID *Guid, UINTN ExTokenNumber, BOOLEAN *GuidFound);
ExMapEntry PcdImageExEntry (const VOID *Image, UINTN Index);

// GetNextToken's step over one image's Ex map: the Ex number after *Token
// among the entries of Guid in map order (the first one for 0).  At the
// last entry *Token becomes 0; both that and a GUID, token or map the image
// lacks give EFI_NOT_FOUND (a token the image lacks is left unchanged).
EFI_STATUS PcdImageNextExToken (const VOID *Image, const EFI_GUID *Guid, UINTN *Token);
// GetInfo's lookup in one image's Ex map: the entry of Guid whose Ex number
// is Token, or for Token 0 the first entry of Guid.  FALSE when none.
BOOLEAN PcdImageExInfoEntry (const VOID *Image, const EFI_GUID *Guid, UINTN Token, ExMapEntry *Entry);

// Names of token t: the token-space name and the token's own; FALSE when
// the image has no name table.
BOOLEAN PcdImageNames (const VOID *Image, UINTN TokenNumber, const CHAR8 **SpaceName, const CHAR8 **TokenName);

// A value of Size bytes (1, 2, 4 or 8) read unaligned; 0 for NULL.
UINT64 PcdValueRead (const VOID *Value, UINTN Size);

// Copies an HII token's bytes from its variable (Read bytes) over its
// default, when the variable holds them: ExpectedSize bytes at the token's
// VariableOffset, or for a buffer token (ExpectedSize 0) up to its maximum.
VOID PcdImageHiiTake (VOID *Image, UINTN TokenNumber, UINT8 *Default, const UINT8 *Variable, UINTN Read,
                      UINTN ExpectedSize);

// Bytes of a token's full name with its terminator ("space.token", or the
// space alone), 0 when the image has no names; PcdImageFullNameCopy writes
// it into a buffer of that size.
UINTN PcdImageFullNameSize (const VOID *Image, UINTN TokenNumber, BOOLEAN SpaceOnly);
VOID PcdImageFullNameCopy (const VOID *Image, UINTN TokenNumber, BOOLEAN SpaceOnly, CHAR8 *Name);

// SKU id list.
BOOLEAN PcdImageSkuListed (const VOID *Image, UINT64 SkuId);

// Applies the delta record of SkuId (with BaseSkuId 0) from AllSku, the
// raw section contents (AllSkuLength bytes, image first), to the run-time
// Image.  Records and patches are checked again, the copy may be another
// than the one checked.  EFI_NOT_FOUND: no such record, Image unchanged.
EFI_STATUS PcdImageApplySku (VOID *Image, const VOID *AllSku, UINTN AllSkuLength, UINT64 SkuId);

// The NV-store default buffer of Size bytes: its first section's variable
// store (address and size), after the checks that every section, entry and
// patch lies inside it.  FALSE when malformed.
BOOLEAN PcdNvDefaultStore (const VOID *Buffer, UINTN Size, const UINT8 **Store, UINTN *StoreSize);
// Applies to Store (a copy of the first section's store) the patches of the
// first section whose entries hold (DefaultId, SkuId); nothing when the first
// section itself holds them.  FALSE when no section does.
BOOLEAN PcdNvDefaultApply (const VOID *Buffer, UINTN Size, UINT8 *Store, UINTN StoreSize, UINT16 DefaultId,
                           UINT64 SkuId);
