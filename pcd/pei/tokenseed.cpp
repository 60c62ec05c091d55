// Tokenseed: the PEI image of the configuration database, served in place
// from its GUID HOB.  Every operation finds the HOB again (no cached
// pointer), so the service keeps working after the HOB list moves to
// permanent memory.  The image is checked once, when it is read from the
// module's file; from then on only values change.
#include "pcd/pei/tokenseed.h"

#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/base/unaligned.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/hob_lib.h"
#include "foundation/pei/memory_allocation.h"
#include "foundation/pei/services.h"
#include "foundation/strings/strings.h"
#include "pcd/common/image.h"
#include "pcd/common/members.h"
#include "pi/hob.h"
#include "pi/ppi/pcd.h"
#include "pi/ppi/read_only_variable2.h"
#include "pi/ppi/signals.h"
#include "pi/ffs.h"

namespace {

// ---- the database and the callback table ----------------------------------

UINT8 *HobData (const VOID *Hob) { return (UINT8 *) Hob + sizeof (EFI_HOB_GUID_TYPE); }

// The run-time image: the data of the first database HOB.
UINT8 *Database () {
  // The end-of-PEI handler adds a second HOB under this GUID. New HOBs go to the end of the list,
  // so the first match stays the run-time image. The address goes stale when the HOB list moves,
  // so it must not be kept.
  VOID *Hob = PeiHobFirstGuid (&gPcdDataBaseHobGuid);
  ASSERT_AS (Hob != NULL, "GuidHob != ((void *) 0)");
  return Hob == NULL ? NULL : HobData (Hob);
}

UINTN LocalTokenCount (const UINT8 *Db) { return PcdImageTokenCount (Db); }
// Plain tokens are numbered from 1 and Ex tokens follow them, so this is the highest plain number:
// 8 tokens with 3 Ex tokens give 5.
UINTN PeiNexTokenNumber (const UINT8 *Db) { return PcdImageTokenCount (Db) - PcdImageExCount (Db); }

// The callback table is a HOB of its own, named by the module's file GUID. Token t's row starts at
// (t - 1) times the slots per token. There is no range check here: the caller must pass a valid
// number, as 0 would point before the table.
PCD_PROTOCOL_CALLBACK *CallbackRow (UINTN TokenNumber) {
  VOID *Hob = PeiHobFirstGuid (&gTokenseedFileGuid);
  ASSERT_AS (Hob != NULL, "GuidHob != ((void *) 0)");
  if (Hob == NULL) return NULL;
  return (PCD_PROTOCOL_CALLBACK *) HobData (Hob) + (TokenNumber - 1) * PCD_PEI_CALLBACKS_PER_TOKEN;
}

// 1 <= t <= LocalTokenCount, with the assertion text the callers expect.
BOOLEAN InRange (const UINT8 *Db, UINTN TokenNumber) {
  // The null test comes first because counting reads the image. Callers test the result too, since
  // execution may go on after an assertion.
  BOOLEAN Good = Db != NULL && TokenNumber >= 1 && TokenNumber <= LocalTokenCount (Db);
  ASSERT_AS (Good, "TokenNumber + 1 < (LocalTokenCount + 1)");
  return Good;
}

// ---- lookup of Ex tokens ------------------------------------------------------

// Token number of (Guid, ExTokenNumber); 0 when the image has none.
UINTN ExTokenNumber (const UINT8 *Db, const EFI_GUID *Guid, UINTN ExToken) {
  // Makes no assertion on a miss, so it suits tokens that an image may lack, such as the VPD base
  // and the NV-store tokens.
  if (Db == NULL || Guid == NULL) return 0;
  return PcdImageExLookup (Db, Guid, ExToken, NULL);
}

// Asserts when the image does not know the space at all; a known space without this Ex number
// gives 0 without an assertion.
UINTN GetExPcdTokenNumber (const EFI_GUID *Guid, UINTN ExToken) {
  UINT8 *Db = Database ();
  if (Db == NULL || Guid == NULL) return 0;
  BOOLEAN GuidFound;
  UINTN TokenNumber = PcdImageExLookup (Db, Guid, ExToken, &GuidFound);
  ASSERT_AS (GuidFound, "MatchGuid != ((void *) 0)");
  return TokenNumber;
}

// ---- get -------------------------------------------------------------------------

UINTN PeiPcdGetSize (UINTN TokenNumber) {
  UINT8 *Db = Database ();
  if (!InRange (Db, TokenNumber)) return 0;
  return PcdImageTokenSize (Db, TokenNumber);
}

// An HII token's value: the variable's bytes at VariableOffset over the
// default when the variable holds them, else the default as it is.
UINT8 *ReadHiiToken (UINT8 *Db, UINTN TokenNumber, UINT32 Ltn, UINTN ExpectedSize) {
  HiiVariableHead Head = PcdImageHiiHead (Db, TokenNumber);
  const CHAR16 *Name = (const CHAR16 *) PcdImageString (Db, Head.NameOffset);
  EFI_GUID Guid;
  MemCopy (&Guid, PcdImageGuid (Db, Head.GuidIndex), sizeof (Guid));
  // Default lies inside the run-time image, and the variable's bytes are merged in there. It is
  // therefore the result on success and failure alike.
  UINT8 *Default = PcdImageHiiDefault (Db, Head, Ltn);
  EFI_PEI_READ_ONLY_VARIABLE2_PPI *Variables = NULL;
  EFI_STATUS Status = PeiLibLocatePpi (&gEfiPeiReadOnlyVariable2PpiGuid, 0, NULL, (VOID **) &Variables);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) return Default;
  // A query with size 0 gets EFI_BUFFER_TOO_SMALL when the variable has data, and Size then holds
  // its length. With any other status, EFI_NOT_FOUND among them, there is nothing to read.
  UINTN Size = 0;
  Status = Variables->GetVariable (Variables, Name, &Guid, NULL, &Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) return Default;
  VOID *Buffer = PeiPoolAlloc (Size);
  ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
  if (Buffer == NULL) return Default;
  // Read goes in as the room available and comes back as the bytes delivered. Keeping it apart
  // from Size lets the check below catch a count larger than the buffer.
  UINTN Read = Size;
  Status = Variables->GetVariable (Variables, Name, &Guid, NULL, &Read, Buffer);
  // The variable store is outside input: a read that fails after the size
  // query leaves the default, as a missing variable does.
  if (EFI_ERROR (Status) || Read > Size) {
    DEBUG ((DEBUG_ERROR, "Tokenseed - token %Lu keeps its default: variable read failed (%r)\n", (UINT64) TokenNumber,
            Status));
    return Default;
  }
  PcdImageHiiTake (Db, TokenNumber, Default, (const UINT8 *) Buffer, Read, ExpectedSize);
  return Default;
}

// The address of token t's value; NULL after an assertion.
VOID *GetWorker (UINTN TokenNumber, UINTN ExpectedSize) {
  // ExpectedSize 0 accepts any size; otherwise it must match exactly, so a 32-bit get of a 16-bit
  // token asserts and gives NULL. Except for VPD tokens the address returned lies in the HOB and
  // goes stale when the HOB list moves.
  UINT8 *Db = Database ();
  if (!InRange (Db, TokenNumber)) return NULL;
  BOOLEAN SizeGood = ExpectedSize == 0 || ExpectedSize == PcdImageTokenSize (Db, TokenNumber);
  ASSERT_AS (SizeGood, "(GetSize == PeiPcdGetSize(TokenNumber + 1)) || (GetSize == 0)");
  if (!SizeGood) return NULL;
  UINT32 Ltn = PcdImageLocalToken (Db, TokenNumber);
  UINT32 Offset = PcdTokenOffset (Ltn);
  switch (PcdTokenClass (Ltn)) {
    case PCD_TYPE_DATA:
      return Db + Offset;
    case PCD_TYPE_STRING:
      return PcdImageStringValue (Db, ReadUnalignedU32 (Db + Offset));
    case PCD_TYPE_VPD: {
      // A VPD token stores an offset from a base that is itself the value of another token. With
      // base B and a stored offset of 8 the result is B + 8. While the base is 0, a get asserts
      // and gives NULL.
      UINTN VpdToken = ExTokenNumber (Db, &gEfiCommonryTokenSpaceGuid, PCD_TOKEN_VPD_BASE_ADDRESS);
      // The base is a plain 64-bit datum; any other kind (a VPD token of its
      // own, say) would send this lookup round for ever.
      UINT32 VpdLtn = VpdToken != 0 ? PcdImageLocalToken (Db, VpdToken) : 0;
      UINT64 Base = VpdToken != 0 && PcdTokenClass (VpdLtn) == PCD_TYPE_DATA && PcdDatumSize (VpdLtn) == 8
                        ? ReadUnalignedU64 (Db + PcdTokenOffset (VpdLtn))
                        : 0;
      ASSERT_AS (Base != 0, "VpdBaseAddress != 0");
      if (Base == 0) return NULL;
      return (UINT8 *) (UINTN) Base + ReadUnalignedU32 (Db + Offset);
    }
    case PCD_TYPE_HII:
    // An HII token may carry the string bit as well. Both forms ask the variable service again on
    // each get.
    case PCD_TYPE_HII | PCD_TYPE_STRING:
      return ReadHiiToken (Db, TokenNumber, Ltn, ExpectedSize);
    default:
      // The image check refuses other classes.
      ASSERT_AS (FALSE, "FALSE");
      return NULL;
  }
}

// ---- set -----------------------------------------------------------------------

VOID InvokeCallbacks (UINTN TokenNumber, const EFI_GUID *Guid, UINTN CallbackToken, VOID *Data, UINTN Size) {
  PCD_PROTOCOL_CALLBACK *Row = CallbackRow (TokenNumber);
  if (Row == NULL) return;
  // A slot is read when its turn comes: a callback may cancel itself.
  for (UINTN Slot = 0; Slot < PCD_PEI_CALLBACKS_PER_TOKEN; Slot++) {
    PCD_PROTOCOL_CALLBACK Callback = Row[Slot];
    // An Ex token's callback gets its space and Ex number, a plain one NULL and the token number:
    // the same pair it was registered with. Data is the caller's new value, so a callback that
    // reads the token still sees the old one.
    if (Callback != NULL) Callback (Guid, Guid != NULL ? CallbackToken : TokenNumber, Data, Size);
  }
}

// For a plain token the order is size check, callbacks, store. A buffer may have any size up to
// the token's maximum; any other value must match the token's size exactly.
EFI_STATUS SetWorker (UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsBuffer) {
  UINT8 *Db = Database ();
  if (!InRange (Db, TokenNumber)) return EFI_INVALID_PARAMETER;
  if (IsBuffer) {
    // An oversized set reports the limit: 9 bytes for a token with a maximum of 8 fail and leave
    // *Size at 8.
    UINTN Maximum = PcdImageMaximumSize (Db, TokenNumber);
    if (*Size > Maximum) {
      *Size = Maximum;
      return EFI_INVALID_PARAMETER;
    }
  } else if (*Size != PcdImageTokenSize (Db, TokenNumber)) {
    return EFI_INVALID_PARAMETER;
  }
  // ExSetWorker has already run the callbacks of an Ex token, with its space and Ex number;
  // without this test they would run twice. It also means that a set by plain number on an Ex
  // token runs none.
  if (TokenNumber <= PeiNexTokenNumber (Db)) InvokeCallbacks (TokenNumber, NULL, TokenNumber, Data, *Size);
  // Callbacks may have moved the HOB list; find the image again.
  Db = Database ();
  if (Db == NULL) return EFI_NOT_FOUND;
  UINT32 Ltn = PcdImageLocalToken (Db, TokenNumber);
  UINT32 Offset = PcdTokenOffset (Ltn);
  UINT32 Class = PcdTokenClass (Ltn);
  if (Class == PCD_TYPE_STRING) {
    // The size is recorded before the bytes are copied, so a refusal leaves the old string whole.
    // Just *Size bytes are copied and no terminator is added; a caller that wants one counts it
    // in.
    if (!PcdImageSetCurrentSize (Db, TokenNumber, Size)) return EFI_INVALID_PARAMETER;
    MemCopy (PcdImageStringValue (Db, ReadUnalignedU32 (Db + Offset)), Data, *Size);
    return EFI_SUCCESS;
  }
  if (Class == PCD_TYPE_DATA) {
    // The data class holds buffers and numbers. A buffer's length can change with a set and has to
    // be recorded, while a number's width is fixed and was checked above.
    if (IsBuffer) {
      if (!PcdImageSetCurrentSize (Db, TokenNumber, Size)) return EFI_INVALID_PARAMETER;
      MemCopy (Db + Offset, Data, *Size);
      return EFI_SUCCESS;
    }
    // *Size equals the token's size by now, so another width means a number set aimed at a buffer
    // token, for instance one that is 3 bytes long.
    switch (*Size) {
      case 1: case 2: case 4: case 8:
        MemCopy (Db + Offset, Data, *Size);
        return EFI_SUCCESS;
      default:
        ASSERT_AS (FALSE, "FALSE");
        return EFI_NOT_FOUND;
    }
  }
  // The HII test is a mask so that HII with the string bit is caught as well; pure strings have
  // returned above.
  if ((Class & PCD_TYPE_HII) != 0 || Class == PCD_TYPE_VPD) {
    // HII and VPD tokens are read-only in PEI.
    ASSERT_AS (FALSE, "FALSE");
    return EFI_INVALID_PARAMETER;
  }
  ASSERT_AS (FALSE, "FALSE");
  return EFI_NOT_FOUND;
}

// The callbacks get Data and Size unchecked, so a callback on an Ex token must look at Size before
// it reads Data, as NvStoreDefaultIdSetCallback does.
EFI_STATUS ExSetWorker (const EFI_GUID *Guid, UINTN ExToken, VOID *Data, UINTN *Size, BOOLEAN IsBuffer) {
  UINTN TokenNumber = GetExPcdTokenNumber (Guid, ExToken);
  if (TokenNumber == 0) return EFI_NOT_FOUND;
  // Ex callbacks run even when the set then refuses the size.
  InvokeCallbacks (TokenNumber, Guid, ExToken, Data, *Size);
  return SetWorker (TokenNumber, Data, Size, IsBuffer);
}

// ---- callbacks -------------------------------------------------------------------

EFI_STATUS RegisterWorker (const EFI_GUID *Guid, UINTN Token, PCD_PROTOCOL_CALLBACK Callback, BOOLEAN Register) {
  // Without a space just the plain numbers are accepted. An Ex token has to be named by its space
  // and Ex number, the form in which its callbacks are called.
  UINT8 *Db = Database ();
  if (Db == NULL) return EFI_NOT_FOUND;
  UINTN TokenNumber = Token;
  if (Guid != NULL) {
    TokenNumber = GetExPcdTokenNumber (Guid, Token);
    if (TokenNumber == 0) return EFI_NOT_FOUND;
    if (!InRange (Db, TokenNumber)) return EFI_INVALID_PARAMETER;
  } else {
    BOOLEAN Good = TokenNumber >= 1 && TokenNumber <= PeiNexTokenNumber (Db);
    ASSERT_AS (Good, "TokenNumber + 1 < (PeiNexTokenNumber + 1)");
    if (!Good) return EFI_INVALID_PARAMETER;
  }
  UINT32 Ltn = PcdImageLocalToken (Db, TokenNumber);
  // HII and VPD tokens cannot be set in PEI, so a callback on one would have no stored change to
  // announce.
  ASSERT_AS ((Ltn & PCD_TYPE_HII) == 0, "(LocalTokenNumber & (0x8U << 28)) == 0");
  ASSERT_AS ((Ltn & PCD_TYPE_VPD) == 0, "(LocalTokenNumber & (0x4U << 28)) == 0");
  if ((Ltn & (PCD_TYPE_HII | PCD_TYPE_VPD)) != 0) return EFI_INVALID_PARAMETER;
  PCD_PROTOCOL_CALLBACK *Row = CallbackRow (TokenNumber);
  if (Row == NULL) return EFI_NOT_FOUND;
  // Registering takes the first empty slot, so a gap left by a cancel is filled again and the
  // order of calls need not be the order of registration. A function registered twice takes two
  // slots, and a cancel clears the first match.
  for (UINTN Slot = 0; Slot < PCD_PEI_CALLBACKS_PER_TOKEN; Slot++) {
    if (Register && Row[Slot] == NULL) {
      Row[Slot] = Callback;
      return EFI_SUCCESS;
    }
    if (!Register && Row[Slot] == Callback) {
      Row[Slot] = NULL;
      return EFI_SUCCESS;
    }
  }
  // No slot fitted: the row is full for a registration, or the callback is unknown for a cancel.
  return Register ? EFI_OUT_OF_RESOURCES : EFI_INVALID_PARAMETER;
}

// ---- enumeration and information ------------------------------------------------------

// A pool copy of a token's full name ("space.token"), or of the space name
// alone; NULL when the image has no names.
CHAR8 *FullName (const UINT8 *Db, UINTN TokenNumber, BOOLEAN SpaceOnly) {
  // Size 0 means there is no name to give and is no error. Failing pool memory gives NULL too,
  // after an assertion, so users of the info services must accept a null name.
  UINTN Size = PcdImageFullNameSize (Db, TokenNumber, SpaceOnly);
  if (Size == 0) return NULL;
  CHAR8 *Name = (CHAR8 *) PeiPoolAlloc (Size);
  ASSERT_AS (Name != NULL, "Name != ((void *) 0)");
  if (Name != NULL) PcdImageFullNameCopy (Db, TokenNumber, SpaceOnly, Name);
  return Name;
}

VOID FillInfo (const UINT8 *Db, UINTN TokenNumber, EFI_PCD_INFO *Info) {
  Info->PcdSize = PcdImageTokenSize (Db, TokenNumber);
  Info->PcdType = PcdTokenPcdType (PcdImageLocalToken (Db, TokenNumber));
  Info->PcdName = FullName (Db, TokenNumber, FALSE);
}

EFI_STATUS GetInfoWorker (const EFI_GUID *Guid, UINTN Token, EFI_PCD_INFO *Info) {
  ASSERT_AS (Info != NULL, "PcdInfo != ((void *) 0)");
  UINT8 *Db = Database ();
  if (Info == NULL || Db == NULL) return EFI_INVALID_PARAMETER;
  if (Guid == NULL) {
    // Higher numbers belong to Ex tokens, which are answered below by space and Ex number.
    if (Token > PeiNexTokenNumber (Db)) return EFI_NOT_FOUND;
    // Token 0 asks about the space itself. The plain tokens' space has no name; an Ex space gets
    // its name in the matching case below.
    if (Token == 0) {
      Info->PcdType = EFI_PCD_TYPE_8;
      Info->PcdSize = 0;
      Info->PcdName = NULL;
      return EFI_SUCCESS;
    }
    FillInfo (Db, Token, Info);
    return EFI_SUCCESS;
  }
  ExMapEntry Entry;
  if (!PcdImageExInfoEntry (Db, Guid, Token, &Entry)) return EFI_NOT_FOUND;
  if (Token == 0) {
    Info->PcdType = EFI_PCD_TYPE_8;
    Info->PcdSize = 0;
    Info->PcdName = FullName (Db, Entry.TokenNumber, TRUE);
    return EFI_SUCCESS;
  }
  FillInfo (Db, Entry.TokenNumber, Info);
  return EFI_SUCCESS;
}

// ---- the own file --------------------------------------------------------------------

// The raw section of the module's file in the first volume that holds it,
// and the bytes from it to the file's end.
BOOLEAN OwnSection (EFI_PEI_FILE_HANDLE FileHandle, const UINT8 **Section, UINT64 *Available) {
  const EFI_PEI_SERVICES **Services = PeiServicesTable ();
  // The callers that run after the entry point have no file handle, so the volumes are tried in
  // order until one holds the file. If none does, the failing FfsFindNextVolume ends the loop with
  // an assertion.
  if (FileHandle == NULL) {
    for (UINTN Instance = 0;; Instance++) {
      EFI_PEI_FV_HANDLE Volume;
      EFI_STATUS Status = (*Services)->FfsFindNextVolume (Services, Instance, &Volume);
      ASSERT_EFI_ERROR (Status);
      if (EFI_ERROR (Status)) return FALSE;
      if (!EFI_ERROR ((*Services)->FfsFindFileByName (&gTokenseedFileGuid, Volume, &FileHandle))) break;
    }
  }
  VOID *Data = NULL;
  EFI_STATUS Status = PeiLibFfsFindSectionData (EFI_SECTION_RAW, FileHandle, &Data);
  EFI_FV_FILE_INFO Info;
  if (EFI_ERROR (Status) || Data == NULL || EFI_ERROR ((*Services)->FfsGetFileInfo (FileHandle, &Info))) {
    DEBUG ((DEBUG_ERROR, "Tokenseed - no database section in the module's file (%r)\n", Status));
    return FALSE;
  }
  UINT8 *Start = (UINT8 *) Info.Buffer;
  UINT8 *End = Start + Info.BufferSize;
  UINT8 *Bytes = (UINT8 *) Data;
  // The section data must lie within the file with at least 4 bytes before it, because the header
  // is read backwards from the data.
  if (Bytes < Start + 4 || Bytes > End) return FALSE;
  // The section's own size, from the header in front of its data (the
  // extended form when the 24-bit size reads all ones), bounds the image
  // more tightly than the file's end.
  UINT32 Size24 = ReadUnalignedU24 (Bytes - 4);
  // The 24-bit size stands 4 bytes before the data and the type 1 byte before it. The size counts
  // the header, so 0x104 leaves 0x100 bytes of image. A size that does not fit the file is ignored
  // and the file's end stays the limit.
  if (Bytes[-1] == EFI_SECTION_RAW && Size24 != 0xFFFFFF && Size24 >= 4 && Size24 - 4U <= (UINTN) (End - Bytes)) {
    End = Bytes + (Size24 - 4);
  } else if (Bytes >= Start + 8 && Bytes[-5] == EFI_SECTION_RAW && ReadUnalignedU24 (Bytes - 8) == 0xFFFFFF &&
             ReadUnalignedU32 (Bytes - 4) >= 8 && ReadUnalignedU32 (Bytes - 4) - 8U <= (UINTN) (End - Bytes)) {
    // In the extended form the type stands 5 bytes before the data and the 32-bit size 4 bytes
    // before it; the header taken off is 8 bytes.
    End = Bytes + (ReadUnalignedU32 (Bytes - 4) - 8);
  }
  PCD_IMAGE_REFUSAL Refusal;
  if (!PcdImageCheck (Data, (UINT64) (End - (UINT8 *) Data), 0, &Refusal)) {
    DEBUG ((DEBUG_ERROR, "Tokenseed - database image refused: %a\n", PcdImageRefusalText (Refusal)));
    return FALSE;
  }
  *Section = (const UINT8 *) Data;
  *Available = (UINT64) (End - (UINT8 *) Data);
  return TRUE;
}

// ---- SKU ---------------------------------------------------------------------------

VOID PeiTokenSetSku (UINTN SkuId) {
  DEBUG ((DEBUG_INFO, "Tokenseed - SkuId 0x%lx is to be set.\n", (UINT64) SkuId));
  UINT8 *Db = Database ();
  if (Db == NULL) return;
  UINT64 Current = PcdImageCurrentSku (Db);
  // Tested before the once-only rule, so asking again for the SKU in force is not an error.
  if (SkuId == Current) {
    DEBUG ((DEBUG_INFO, "Tokenseed - SkuId is same to current system Sku.\n"));
    return;
  }
  // SKU 0 is the one state that allows a change. The first SKU's values have been written over the
  // defaults in the run-time image, so a second one would be laid over the first.
  if (Current != 0) {
    DEBUG ((DEBUG_ERROR, "Tokenseed - The SKU Id could be changed only once."));
    DEBUG ((DEBUG_ERROR, "Tokenseed - The SKU Id was set to 0x%lx already, it could not be set to 0x%lx any more.",
            Current, (UINT64) SkuId));
    ASSERT_AS (FALSE, "FALSE");
    return;
  }
  if (!PcdImageSkuListed (Db, SkuId)) {
    DEBUG ((DEBUG_ERROR, "Tokenseed - Invalid input SkuId, the default SKU Id will be still used.\n"));
    return;
  }
  DEBUG ((DEBUG_INFO, "Tokenseed - SkuId is found in SkuId table.\n"));
  const UINT8 *Section;
  UINT64 Available;
  // The SKU values are taken from the module's file: the run-time image was copied with
  // PcdImageLength, while the SKU records are searched within PcdImageAllSkuLength.
  if (!OwnSection (NULL, &Section, &Available)) return;
  if (EFI_ERROR (PcdImageApplySku (Db, Section, PcdImageAllSkuLength (Section), SkuId))) {
    DEBUG ((DEBUG_ERROR, "Tokenseed - Invalid input SkuId, the default SKU Id will be still used.\n"));
    return;
  }
  // Recorded last, so a failure above leaves the current SKU at 0 and another choice can still be
  // made.
  PcdImageSetCurrentSku (Db, SkuId);
  DEBUG ((DEBUG_INFO, "Tokenseed - Set current SKU Id to 0x%lx.\n", (UINT64) SkuId));
}

// ---- enumeration -------------------------------------------------------------------

EFI_STATUS PeiPcdGetNextToken (const EFI_GUID *Guid, UINTN *TokenNumber) {
  UINT8 *Db = Database ();
  if (Db == NULL || TokenNumber == NULL) return EFI_NOT_FOUND;
  if (Guid != NULL) return PcdImageNextExToken (Db, Guid, TokenNumber);
  UINTN Nex = PeiNexTokenNumber (Db);
  // With 5 plain tokens, 0 gives 1 and 4 gives 5; 5 gives 0 with EFI_NOT_FOUND, the end of the
  // walk; 6 is left as it is, also with EFI_NOT_FOUND.
  if (*TokenNumber > Nex) return EFI_NOT_FOUND;
  *TokenNumber += 1;
  if (*TokenNumber > Nex) {
    *TokenNumber = 0;
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

// Gives the spaces in the order in which their first Ex tokens stand in the map. The caller starts
// with a null pointer and passes each result back; after the last space the pointer is null again.
EFI_STATUS PeiPcdGetNextTokenSpace (const EFI_GUID **Guid) {
  ASSERT_AS (Guid != NULL, "Guid != ((void *) 0)");
  UINT8 *Db = Database ();
  if (Guid == NULL || Db == NULL) return EFI_NOT_FOUND;
  UINTN Count = PcdImageExCount (Db);
  if (Count == 0) return EFI_NOT_FOUND;
  if (*Guid == NULL) {
    *Guid = PcdImageGuid (Db, PcdImageExEntry (Db, 0).GuidIndex);
    return EFI_SUCCESS;
  }
  INTN Current = PcdImageFindGuid (Db, *Guid);
  if (Current < 0) return EFI_NOT_FOUND;
  // Count stands for "not found": a GUID may be in the image's table without owning an Ex token.
  UINTN First = Count;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (PcdImageExEntry (Db, Index).GuidIndex == (UINTN) Current) {
      First = Index;
      break;
    }
  }
  if (First == Count) return EFI_NOT_FOUND;
  // The next space in order of first appearance: one not seen at or before
  // the current space's first entry.
  for (UINTN Index = First + 1; Index < Count; Index++) {
    UINT16 Candidate = PcdImageExEntry (Db, Index).GuidIndex;
    BOOLEAN Seen = FALSE;
    // Compares with every entry before Index, not just those after First, so a space met earlier
    // is not given again. For a map in the order A A B A C, the step from B passes over the second
    // run of A and gives C.
    for (UINTN Before = 0; Before < Index && !Seen; Before++) Seen = PcdImageExEntry (Db, Before).GuidIndex == Candidate;
    if (!Seen) {
      *Guid = PcdImageGuid (Db, Candidate);
      return EFI_SUCCESS;
    }
  }
  *Guid = NULL;
  return EFI_NOT_FOUND;
}

UINTN PeiGetPcdInfoGetSku () {
  UINT8 *Db = Database ();
  return Db == NULL ? 0 : (UINTN) PcdImageCurrentSku (Db);
}

// The workers behind the four PPIs.
struct TOKENSEED_SERVICE {
  // PCD_MEMBERS is instantiated with this struct and supplies the four interface tables below. The
  // members only forward, so their names and parameter order are what the template depends on.
  static VOID *Get (UINTN T, UINTN Size) { return GetWorker (T, Size); }
  static UINTN Size (UINTN T) { return PeiPcdGetSize (T); }
  static UINTN ExToken (const EFI_GUID *G, UINTN X) { return GetExPcdTokenNumber (G, X); }
  static EFI_STATUS Set (UINTN T, VOID *Data, UINTN *Size, BOOLEAN IsBuffer) {
    return SetWorker (T, Data, Size, IsBuffer);
  }
  static EFI_STATUS ExSet (const EFI_GUID *G, UINTN X, VOID *Data, UINTN *Size, BOOLEAN IsBuffer) {
    return ExSetWorker (G, X, Data, Size, IsBuffer);
  }
  static EFI_STATUS Register (const EFI_GUID *G, UINTN Token, PCD_PROTOCOL_CALLBACK Callback, BOOLEAN Register) {
    return RegisterWorker (G, Token, Callback, Register);
  }
  static EFI_STATUS NextToken (const EFI_GUID *G, UINTN *Token) { return PeiPcdGetNextToken (G, Token); }
  static EFI_STATUS NextTokenSpace (const EFI_GUID **G) { return PeiPcdGetNextTokenSpace (G); }
  static EFI_STATUS Info (const EFI_GUID *G, UINTN Token, EFI_PCD_INFO *Info) { return GetInfoWorker (G, Token, Info); }
  static UINTN Sku () { return PeiGetPcdInfoGetSku (); }
  static VOID SetSku (UINTN Sku) { PeiTokenSetSku (Sku); }
};

using MEMBERS = PCD_MEMBERS<TOKENSEED_SERVICE>;

// The PEI core reads a descriptor list up to the entry with the terminate flag, so the flag must
// stay on the last one. ReinstallPpis picks these entries by index and has to follow a change
// here.
EFI_PEI_PPI_DESCRIPTOR mPpiList[] = {
  {EFI_PEI_PPI_DESCRIPTOR_PPI, &gPcdPpiGuid, (VOID *) &MEMBERS::kPcd},
  {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiPcdPpiGuid, (VOID *) &MEMBERS::kPiPcd},
};

EFI_PEI_PPI_DESCRIPTOR mPpiList2[] = {
  {EFI_PEI_PPI_DESCRIPTOR_PPI, &gGetPcdInfoPpiGuid, (VOID *) &MEMBERS::kInfo},
  {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiGetPcdInfoPpiGuid, (VOID *) &MEMBERS::kPiInfo},
};

// ---- the default store and the end of PEI -----------------------------------------

VOID EFIAPI NvStoreDefaultIdSetCallback (const EFI_GUID *Guid, UINTN Token, VOID *Data, UINTN Size) {
  // A set of another width is refused after the callbacks: nothing to do
  // yet, and the callback stays armed for the set that will be stored.
  if (Data == NULL || Size != sizeof (UINT16)) return;
  UINT16 DefaultId = ReadUnalignedU16 (Data);
  UINT8 *Db = Database ();
  if (Db == NULL) return;
  UINT64 Sku = PcdImageCurrentSku (Db);
  UINTN ValueToken = ExTokenNumber (Db, &gEfiCommonryTokenSpaceGuid, PCD_TOKEN_NV_STORE_DEFAULT_VALUE);
  // A buffer no longer than its header holds no store. Nothing is built then, but the callback is
  // still cancelled below.
  if (ValueToken != 0 && PcdImageTokenSize (Db, ValueToken) > PCD_NV_DEFAULT_HEADER_SIZE) {
    const UINT8 *Buffer = (const UINT8 *) GetWorker (ValueToken, 0);
    UINTN BufferSize = PcdImageTokenSize (Db, ValueToken);
    const UINT8 *Store;
    UINTN StoreSize;
    if (Buffer != NULL && PcdNvDefaultStore (Buffer, BufferSize, &Store, &StoreSize)) {
      EFI_GUID StoreGuid;
      MemCopy (&StoreGuid, Store, sizeof (StoreGuid));
      // A HOB's length field has 16 bits, so a larger store cannot be published and takes the same
      // path as a failed build. The HOB gets the GUID that the store itself begins with.
      UINT8 *VarStoreHobData = StoreSize <= PEI_HOB_GUID_DATA_MAX
                                   ? (UINT8 *) PeiHobBuildGuidData (&StoreGuid, Store, StoreSize)
                                   : NULL;
      ASSERT_AS (VarStoreHobData != NULL, "VarStoreHobData != ((void *) 0)");
      if (VarStoreHobData != NULL) {
        // The HOB may have moved the database; the buffer is read again.
        Db = Database ();
        Buffer = Db == NULL ? NULL : (const UINT8 *) GetWorker (ValueToken, 0);
        // The HOB first holds the store as it stands in the buffer; the settings for this default
        // id and SKU are then applied to that copy.
        if (Buffer != NULL) (VOID) PcdNvDefaultApply (Buffer, BufferSize, VarStoreHobData, StoreSize, DefaultId, Sku);
      }
    } else {
      DEBUG ((DEBUG_ERROR, "Tokenseed - the NV-store default buffer is malformed; no default store\n"));
    }
  }
  // The callback cancels itself after the first set of the proper width, so a later set does not
  // build a second store.
  EFI_STATUS Status = RegisterWorker (&gEfiCommonryTokenSpaceGuid, PCD_TOKEN_NV_STORE_DEFAULT_ID,
                                     NvStoreDefaultIdSetCallback, FALSE);
  ASSERT_EFI_ERROR (Status);
}

EFI_STATUS EFIAPI PcdEndOfPeiNotify (EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor, VOID *Ppi) {
  EFI_BOOT_MODE BootMode;
  EFI_STATUS Status = PeiLibGetBootMode (&BootMode);
  ASSERT_EFI_ERROR (Status);
  // S3 resume does not go on to DXE, so no copy of the database is needed.
  if (EFI_ERROR (Status) || BootMode == BOOT_ON_S3_RESUME) return EFI_SUCCESS;
  UINT8 *Db = Database ();
  // Once PEI has chosen an SKU no further change is possible, and the records of the other SKUs
  // would be of no use to DXE.
  if (Db == NULL || PcdImageCurrentSku (Db) != 0) return EFI_SUCCESS;
  const UINT8 *Section;
  UINT64 Available;
  if (!OwnSection (NULL, &Section, &Available)) return EFI_SUCCESS;
  UINTN Length = PcdImageAllSkuLength (Section);
  // This copy stands after the run-time HOB in the list, so Database goes on finding the run-time
  // image. If it cannot be built, that is logged and PEI continues.
  if (Length > PEI_HOB_GUID_DATA_MAX || PeiHobBuildGuidData (&gPcdDataBaseHobGuid, Section, Length) == NULL) {
    DEBUG ((DEBUG_ERROR, "Tokenseed - no room for the all-SKU database HOB (%Lu bytes)\n", (UINT64) Length));
  }
  return EFI_SUCCESS;
}

EFI_PEI_NOTIFY_DESCRIPTOR mEndOfPeiNotifyList[] = {
  {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiEndOfPeiSignalPpiGuid,
   PcdEndOfPeiNotify},
};

// The copy running from memory takes over the four PPIs.
EFI_STATUS ReinstallPpis () {
  // These descriptors belong to the copy now running, while the installed ones belong to the
  // earlier copy. Exchanging them moves later callers to the code in memory. A PPI that is not
  // found is passed over.
  EFI_PEI_PPI_DESCRIPTOR *const Mine[] = {&mPpiList[0], &mPpiList2[0], &mPpiList[1], &mPpiList2[1]};
  EFI_STATUS Status = EFI_SUCCESS;
  for (EFI_PEI_PPI_DESCRIPTOR *New : Mine) {
    EFI_PEI_PPI_DESCRIPTOR *Old = NULL;
    VOID *Ppi = NULL;
    if (!EFI_ERROR (PeiLibLocatePpi (New->Guid, 0, &Old, &Ppi))) {
      Status = PeiLibReInstallPpi (Old, New);
      ASSERT_EFI_ERROR (Status);
    }
  }
  return Status;
}

}  // namespace

// Runs twice. The first run registers for shadowing, builds both HOBs and installs the services.
// When the PEI core starts the module again from memory, RegisterForShadow returns
// EFI_ALREADY_STARTED and only the PPIs are renewed, as values and callbacks live on in the HOBs.
extern "C" EFI_STATUS EFIAPI TokenseedEntryPoint (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  if ((*PeiServices)->RegisterForShadow (FileHandle) == EFI_ALREADY_STARTED) return ReinstallPpis ();
  ASSERT_AS (FileHandle != NULL, "FileHandle != ((void *) 0)");
  const UINT8 *Section;
  UINT64 Available;
  if (FileHandle == NULL || !OwnSection (FileHandle, &Section, &Available)) return EFI_VOLUME_CORRUPTED;
  UINTN RunTime = PcdImageRunTimeSize (Section);
  UINTN Tokens = PcdImageTokenCount (Section);
  // Both sizes are tested before either HOB is built, so an oversized database leaves nothing half
  // made.
  if (RunTime > PEI_HOB_GUID_DATA_MAX || Tokens * PCD_PEI_CALLBACKS_PER_TOKEN * sizeof (VOID *) > PEI_HOB_GUID_DATA_MAX) {
    DEBUG ((DEBUG_ERROR, "Tokenseed - database of %Lu bytes and %Lu tokens does not fit a HOB\n", (UINT64) RunTime,
            (UINT64) Tokens));
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *PeiPcdDbBinary = (UINT8 *) PeiHobBuildGuid (&gPcdDataBaseHobGuid, RunTime);
  ASSERT_AS (PeiPcdDbBinary != NULL, "PeiPcdDbBinary != ((void *) 0)");
  if (PeiPcdDbBinary == NULL) return EFI_OUT_OF_RESOURCES;
  // The run-time size may exceed the stored image; zeroing all of it first gives the part behind
  // the image a defined value.
  MemZero (PeiPcdDbBinary, RunTime);
  MemCopy (PeiPcdDbBinary, Section, PcdImageLength (Section));
  VOID *Callbacks = PeiHobBuildGuid (&gTokenseedFileGuid, Tokens * PCD_PEI_CALLBACKS_PER_TOKEN * sizeof (VOID *));
  ASSERT_AS (Callbacks != NULL, "CallbackFnTable != ((void *) 0)");
  if (Callbacks == NULL) return EFI_OUT_OF_RESOURCES;
  // A null slot means an empty one, so the table must be cleared before the first registration.
  MemZero (Callbacks, Tokens * PCD_PEI_CALLBACKS_PER_TOKEN * sizeof (VOID *));
  // Installed after both HOBs exist, because installing a PPI can run other modules' notifications
  // at once, and those may call straight into the services.
  EFI_STATUS Status = PeiLibInstallPpi (mPpiList);
  ASSERT_EFI_ERROR (Status);
  Status = PeiLibInstallPpi (mPpiList2);
  ASSERT_EFI_ERROR (Status);
  Status = PeiLibNotifyPpi (mEndOfPeiNotifyList);
  ASSERT_EFI_ERROR (Status);
  // The token is optional, so it is looked up without an assertion first; RegisterWorker would
  // assert if the image did not know the space.
  if (ExTokenNumber (PeiPcdDbBinary, &gEfiCommonryTokenSpaceGuid, PCD_TOKEN_NV_STORE_DEFAULT_ID) != 0) {
    Status = RegisterWorker (&gEfiCommonryTokenSpaceGuid, PCD_TOKEN_NV_STORE_DEFAULT_ID, NvStoreDefaultIdSetCallback,
                             TRUE);
    ASSERT_EFI_ERROR (Status);
  }
  return Status;
}
