// Section search inside a file: leaf sections by type and instance,
// compression and GUID-defined encapsulations decoded through the
// foundation's decoders, and the cache that keeps their output.
#include "base/byte_reader.h"
#include "foundation/base/unaligned.h"
#include "foundation/debug/debug.h"
#include "pei/core/fv/fv.h"

namespace {

constexpr const CHAR8 *kSectionRefusalText[] = {
  "none",
  "section header cut short",
  "large section header cut short",
  "large section size not above 0xFFFFFF",
  "section size below its header",
  "section past its parent",
};
static_assert (sizeof (kSectionRefusalText) / sizeof (kSectionRefusalText[0]) ==
               (UINTN) FV_SECTION_REFUSAL::SizePastEnd + 1);

// The padding behind a section of Size bytes to the next 4-byte boundary.
UINT64 Padding4 (UINT64 Size) { return (0 - Size) & 3; }

// The size fields of the section at the reader's cursor (the reader holds
// the bytes left in the parent), without moving it.
FV_SECTION_REFUSAL ReadSectionSize (BYTE_READER Fields, UINT64 *Size, UINT32 *HeaderSize) {
  UINTN Remaining = Fields.Remaining ();
  *Size = 0;
  *HeaderSize = sizeof (EFI_COMMON_SECTION_HEADER);
  UINT32 Small = Fields.ReadLe16 ();
  Small |= (UINT32) Fields.ReadU8 () << 16;
  Fields.Skip (1);
  if (Fields.Failed ()) {
    return FV_SECTION_REFUSAL::HeaderCut;
  }
  *Size = Small;
  if (Small == 0xFFFFFF) {
    *HeaderSize = sizeof (EFI_COMMON_SECTION_HEADER2);
    UINT32 Large = Fields.ReadLe32 ();
    if (Fields.Failed ()) {
      return FV_SECTION_REFUSAL::LargeHeaderCut;
    }
    *Size = Large;
    if (Large < MAX_SECTION_SIZE) {
      return FV_SECTION_REFUSAL::LargeSizeSmall;
    }
  }
  if (*Size < *HeaderSize) {
    return FV_SECTION_REFUSAL::SizeBelowHeader;
  }
  return (*Size <= Remaining) ? FV_SECTION_REFUSAL::None : FV_SECTION_REFUSAL::SizePastEnd;
}

EFI_STATUS Search (FV_SECTION_SEARCH *Search, const UINT8 *Sections, UINT64 Length, UINTN Depth, VOID **Data,
                   UINT32 *AuthenticationStatus);

// Remembers a decoded section, reusing the slots in turn.
VOID CacheStore (PEI_SECTION_CACHE *Cache, const VOID *Section, VOID *Output, UINTN Size, UINT32 Authentication) {
  UINTN Slot = Cache->NextIndex;
  Cache->Section[Slot] = const_cast<VOID *> (Section);
  Cache->SectionData[Slot] = Output;
  Cache->SectionSize[Slot] = Size;
  Cache->AuthenticationStatus[Slot] = Authentication;
  if (Cache->Count < PEI_SECTION_CACHE_SLOTS) {
    Cache->Count++;
  }
  Cache->NextIndex = (Slot + 1) % PEI_SECTION_CACHE_SLOTS;
}

// A GUID-defined section that nothing installed decodes: its own data is
// usable unless the section says it must be processed.
BOOLEAN GuidedDataAsIs (const UINT8 *Section, UINT64 Size, UINT32 HeaderSize, VOID **Output, UINTN *OutputSize,
                        UINT32 *Authentication) {
  UINT64 Fixed = (HeaderSize == sizeof (EFI_COMMON_SECTION_HEADER)) ? sizeof (EFI_GUID_DEFINED_SECTION)
                                                                    : sizeof (EFI_GUID_DEFINED_SECTION2);
  if (Size < Fixed) {
    return FALSE;
  }
  UINT16 DataOffset = ReadUnalignedU16 (Section + Fixed - 2 * sizeof (UINT16));
  UINT16 Attributes = ReadUnalignedU16 (Section + Fixed - sizeof (UINT16));
  if ((Attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED) || (DataOffset < Fixed) || (DataOffset > Size)) {
    return FALSE;
  }
  *Output = const_cast<UINT8 *> (Section + DataOffset);
  *OutputSize = static_cast<UINTN> (Size - DataOffset);
  *Authentication = (Attributes & EFI_GUIDED_SECTION_AUTH_STATUS_VALID)
                        ? (EFI_AUTH_STATUS_IMAGE_SIGNED | EFI_AUTH_STATUS_NOT_TESTED)
                        : 0;
  return TRUE;
}

// Searches inside one encapsulation section: first its cached output, then
// (when it was not cached) what it decodes to.
EFI_STATUS SearchEncapsulation (FV_SECTION_SEARCH *Search, const UINT8 *Section, UINT64 Size, UINT32 HeaderSize,
                                UINTN Depth, VOID **Data, UINT32 *AuthenticationStatus) {
  if (Depth >= FV_SECTION_MAX_DEPTH) {
    return EFI_NOT_FOUND;
  }
  PEI_SECTION_CACHE *Cache = Search->Cache;
  BOOLEAN Cached = FALSE;
  if (Cache != NULL) {
    for (UINTN Index = 0; (Index < Cache->Count) && (Index < PEI_SECTION_CACHE_SLOTS); Index++) {
      if (Cache->Section[Index] != Section) {
        continue;
      }
      Cached = TRUE;
      UINT32 Inner = 0;
      if (!EFI_ERROR (::Search (Search, static_cast<const UINT8 *> (Cache->SectionData[Index]),
                                Cache->SectionSize[Index], Depth + 1, Data, &Inner))) {
        *AuthenticationStatus = Cache->AuthenticationStatus[Index] | Inner;
        return EFI_SUCCESS;
      }
    }
  }
  if (Cached) {
    return EFI_NOT_FOUND;
  }

  VOID *Output = NULL;
  UINTN OutputSize = 0;
  UINT32 Authentication = 0;
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (Search->Decode != NULL) {
    Status = Search->Decode (Search->DecodeContext, reinterpret_cast<const EFI_COMMON_SECTION_HEADER *> (Section),
                             static_cast<UINTN> (Size), &Output, &OutputSize, &Authentication);
  }
  if ((Status == EFI_NOT_FOUND) && (Section[3] == EFI_SECTION_GUID_DEFINED)) {
    if (!GuidedDataAsIs (Section, Size, HeaderSize, &Output, &OutputSize, &Authentication)) {
      return EFI_NOT_FOUND;
    }
    Status = EFI_SUCCESS;
  }
  if (EFI_ERROR (Status) || (Output == NULL)) {
    return EFI_NOT_FOUND;
  }
  // Output that still needs its signature tested is decoded again each
  // time, so that a later verdict is not missed.
  if ((Cache != NULL) && ((Authentication & EFI_AUTH_STATUS_NOT_TESTED) == 0)) {
    CacheStore (Cache, Section, Output, OutputSize, Authentication);
  }
  UINT32 Inner = 0;
  Status = ::Search (Search, static_cast<const UINT8 *> (Output), OutputSize, Depth + 1, Data, &Inner);
  if (!EFI_ERROR (Status)) {
    *AuthenticationStatus = Authentication | Inner;
  }
  return Status;
}

EFI_STATUS Search (FV_SECTION_SEARCH *Search, const UINT8 *Sections, UINT64 Length, UINTN Depth, VOID **Data,
                   UINT32 *AuthenticationStatus) {
  BYTE_READER Walk (Sections, (UINTN) Length);
  while (!Walk.AtEnd ()) {
    const UINT8 *Section = Walk.Current ();
    UINT64 Size;
    UINT32 HeaderSize;
    // A section that does not fit ends the walk: nothing behind it can be
    // located.
    FV_SECTION_REFUSAL Why = ReadSectionSize (Walk, &Size, &HeaderSize);
    if (Why != FV_SECTION_REFUSAL::None) {
      DEBUG ((DEBUG_INFO, "FvFindSection: walk ends at offset 0x%lx: %a\n", (UINT64) Walk.Offset (),
              FvSectionRefusalText (Why)));
      return EFI_NOT_FOUND;
    }
    Walk.Skip ((UINTN) Size);
    // The padding may run past the parent: the walk ends there.
    Walk.Skip ((UINTN) Padding4 (Size));
    if ((HeaderSize == sizeof (EFI_COMMON_SECTION_HEADER2)) && !Search->IsFfs3) {
      DEBUG ((DEBUG_ERROR, "Found a FFS3 formatted section in a non-FFS3 formatted FV.\n"));
      continue;
    }
    EFI_SECTION_TYPE Type = Section[3];
    if (Type == Search->Type) {
      if (Search->Instance == 0) {
        *Data = const_cast<UINT8 *> (Section + HeaderSize);
        Search->FoundLength = Size - HeaderSize;
        *AuthenticationStatus = 0;
        return EFI_SUCCESS;
      }
      Search->Instance--;
    }
    if ((Type == EFI_SECTION_COMPRESSION) || (Type == EFI_SECTION_GUID_DEFINED)) {
      if (!EFI_ERROR (SearchEncapsulation (Search, Section, Size, HeaderSize, Depth, Data, AuthenticationStatus))) {
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

}  // namespace

const CHAR8 *FvSectionRefusalText (FV_SECTION_REFUSAL Reason) {
  UINTN Index = (UINTN) Reason;
  return (Index < sizeof (kSectionRefusalText) / sizeof (kSectionRefusalText[0])) ? kSectionRefusalText[Index]
                                                                                    : "unknown";
}

BOOLEAN FvSectionSize (const VOID *Section, UINT64 Remaining, UINT64 *Size, UINT32 *HeaderSize,
                       FV_SECTION_REFUSAL *Reason) {
  FV_SECTION_REFUSAL Why = ReadSectionSize (BYTE_READER (Section, (UINTN) Remaining), Size, HeaderSize);
  if (Reason != NULL) {
    *Reason = Why;
  }
  return Why == FV_SECTION_REFUSAL::None;
}

EFI_STATUS FvFindSection (FV_SECTION_SEARCH *SearchState, const VOID *Sections, UINT64 Length, VOID **Data,
                          UINT32 *AuthenticationStatus) {
  if ((SearchState == NULL) || (Data == NULL) || (AuthenticationStatus == NULL) || (Sections == NULL)) {
    return EFI_NOT_FOUND;
  }
  *AuthenticationStatus = 0;
  return Search (SearchState, static_cast<const UINT8 *> (Sections), Length, 0, Data, AuthenticationStatus);
}
