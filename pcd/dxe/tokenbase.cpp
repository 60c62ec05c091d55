// Tokenbase: both database images under one numbering.  The PEI image is
// used in place in its HOB; the DXE image is a pool copy of the driver's
// own section.  Gets and the stores of sets run under the database lock at
// TPL_NOTIFY; set callbacks run before it is taken, at the caller's TPL.
#include "pcd/dxe/tokenbase.h"

#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/base/unaligned.h"
#include "foundation/debug/debug.h"
#include "foundation/lists/lists.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "pcd/common/image.h"
#include "pcd/common/members.h"
#include "pi/hob.h"
#include "pi/ffs.h"
#include "protocol/firmware_volume2.h"
#include "protocol/loaded_image.h"
#include "protocol/pcd.h"
#include "protocol/variable_lock.h"

namespace {

// ---- module state ----------------------------------------------------------

struct PCD_DATABASE {
  // Points into the HOB itself, or at an empty header when PEI left none. Sets write through it,
  // so changing a PEI token changes the HOB's bytes.
  UINT8 *PeiDb;
  // The pool copy that gets and sets work on. The section it was made from stays unmodified beside
  // it, because a SKU change needs the original bytes again.
  UINT8 *DxeDb;
};

PCD_DATABASE mPcdDatabase;
const UINT8 *mDxeSection;     // the DXE section as read, for SKU changes
UINTN mDxeSectionSize;
// While this is NULL, a SKU change leaves the PEI image as it is and still counts as applied
// there.
const UINT8 *mPeiAllSku;      // the all-SKU copy Tokenseed left, or NULL
UINTN mPeiAllSkuSize;
// The two counts split one 1-based numbering. With 10 PEI and 20 DXE tokens, numbers 1 to 10 are
// PEI's and 11 to 30 are DXE's; 0 means no token. They are set once at start-up, so they can be
// read without the lock.
UINTN mPeiLocalTokenCount;    // P
UINTN mDxeLocalTokenCount;    // D
UINTN mPcdTotalTokenCount;
// In each image the tokens outside the Ex map come first and the Ex ones last. If 4 of 10 PEI
// tokens are Ex, this is 6 and the PEI Ex range is 7 to 10. With 5 of 20 DXE tokens Ex, the DXE
// count is 15 and its Ex range is 26 to 30.
UINTN mPeiNexTokenCount;
UINTN mDxeNexTokenCount;
// One list head per token, indexed by token number minus one.
LIST_NODE *mCallbackFnTable;
// Built on the first token space query and kept from then on. The entries point into the images,
// so both images must stay where they are.
const EFI_GUID **mTokenSpaces;
UINTN mTokenSpaceCount;
// Zero means no base is known, and a get of a VPD token then fails.
UINT64 mVpdBaseAddress;
TPL_LOCK mPcdDatabaseLock = TPL_LOCK_INIT (TPL_NOTIFY);
VOID *mVariableLockRegistration;

#define CALLBACK_FN_ENTRY_SIGNATURE SIGNATURE_32 ('P', 'c', 'b', 'e')

// One entry stands for one function on one token; registering the same pair again adds nothing.
struct CALLBACK_FN_ENTRY {
  UINT32 Signature;
  LIST_NODE Node;
  PCD_PROTOCOL_CALLBACK CallbackFn;
};

// CR checks the signature, so an entry must carry it before its node is linked.
CALLBACK_FN_ENTRY *EntryOf (LIST_NODE *Node) {
  return CR (Node, CALLBACK_FN_ENTRY, Node, CALLBACK_FN_ENTRY_SIGNATURE);
}

// Token t's image and its number there.
struct TOKEN_REF {
  UINT8 *Db;
  // Counted from 1 within the image, which is how the PcdImage calls that take a token number
  // expect it.
  UINTN Local;
};

// With 10 PEI tokens, token 10 is PEI's local 10 and token 12 is DXE's local 2. There is no range
// check here, so callers must have ruled out 0 and numbers above the total first.
TOKEN_REF RefOf (UINTN TokenNumber) {
  if (TokenNumber <= mPeiLocalTokenCount) return {mPcdDatabase.PeiDb, TokenNumber};
  return {mPcdDatabase.DxeDb, TokenNumber - mPeiLocalTokenCount};
}

// True for the leading, non-Ex part of either image. With the counts 6 of 10 and 15 of 20 that is
// 1 to 6 and 11 to 25. SetWorker uses it to decide whether the callbacks are its own job.
BOOLEAN IsNexToken (UINTN TokenNumber) {
  return TokenNumber <= mPeiNexTokenCount ||
         (TokenNumber > mPeiLocalTokenCount && TokenNumber <= mPeiLocalTokenCount + mDxeNexTokenCount);
}

// ---- sizes and lookups ----------------------------------------------------------

UINTN DxePcdGetSize (UINTN TokenNumber) {
  BOOLEAN Good = TokenNumber > 0 && TokenNumber <= mPcdTotalTokenCount;
  ASSERT_AS (Good, "TokenNumber + 1 < mPcdTotalTokenCount + 1");
  // The test is repeated after the assert, so a bad number gives size 0 where asserts do not stop
  // the system. Other workers here follow the same pattern.
  if (!Good) return 0;
  TOKEN_REF Ref = RefOf (TokenNumber);
  return PcdImageTokenSize (Ref.Db, Ref.Local);
}

// (Guid, ExTokenNumber) without a message: the PEI image first.
UINTN FindExToken (const EFI_GUID *Guid, UINTN ExToken) {
  // Zero can stand for "not found" because valid numbers start at 1. A caller that treats absence
  // as normal uses this function, while GetExPcdTokenNumber reports it as an error.
  if (Guid == NULL) return 0;
  UINTN TokenNumber = 0;
  if (mPeiLocalTokenCount != 0) TokenNumber = PcdImageExLookup (mPcdDatabase.PeiDb, Guid, ExToken, NULL);
  // The result is used as it comes, without adding the PEI count, because the DXE Ex map already
  // stores numbers in the joint numbering.
  if (TokenNumber == 0) TokenNumber = PcdImageExLookup (mPcdDatabase.DxeDb, Guid, ExToken, NULL);
  return TokenNumber;
}

UINTN GetExPcdTokenNumber (const EFI_GUID *Guid, UINTN ExToken) {
  UINTN TokenNumber = FindExToken (Guid, ExToken);
  if (TokenNumber == 0) {
    DEBUG ((DEBUG_ERROR, "%a: Failed to find PCD with GUID: %g and token number: %d\n", "GetExPcdTokenNumber", Guid,
            ExToken));
    ASSERT_AS (FALSE, "FALSE");
  }
  return TokenNumber;
}

// ---- HII variables ----------------------------------------------------------------

struct HII_TOKEN {
  HiiVariableHead Head;
  // Points into the image's string data; it is not a copy to be freed.
  const CHAR16 *Name;
  // Copied out byte by byte, since a GUID inside the packed image need not be aligned for direct
  // use.
  EFI_GUID Guid;
  // The address of the default inside the image. Reads overlay it with the variable's bytes and
  // hand it out as the token's value.
  UINT8 *Default;
};

// Gathers what a variable call needs from the token's head. The token must be of an HII class,
// because its slot is read as a variable head without a check.
HII_TOKEN HiiTokenOf (UINT8 *Db, UINTN Local) {
  HII_TOKEN Token;
  Token.Head = PcdImageHiiHead (Db, Local);
  Token.Name = (const CHAR16 *) PcdImageString (Db, Token.Head.NameOffset);
  MemCopy (&Token.Guid, PcdImageGuid (Db, Token.Head.GuidIndex), sizeof (EFI_GUID));
  Token.Default = PcdImageHiiDefault (Db, Token.Head, PcdImageLocalToken (Db, Local));
  return Token;
}

BOOLEAN SameName (const CHAR16 *A, const CHAR16 *B) { return StrCompare (A, B) == 0; }

// The variable's bytes at VariableOffset over the default, when the
// variable holds them; the default's address either way.
UINT8 *ReadHiiToken (UINT8 *Db, UINTN Local, UINTN ExpectedSize) {
  HII_TOKEN Token = HiiTokenOf (Db, Local);
  UINTN Size = 0;
  // Asking with a size of zero and no buffer makes an existing variable answer
  // EFI_BUFFER_TOO_SMALL and its real size, so the buffer below can be made to fit.
  EFI_STATUS Status = gRT->GetVariable ((CHAR16 *) Token.Name, &Token.Guid, NULL, &Size, NULL);
  if (Status == EFI_NOT_FOUND) return Token.Default;
  if (Status != EFI_BUFFER_TOO_SMALL) {
    // The store is outside input: a failing one leaves the default.
    DEBUG ((DEBUG_ERROR, "Tokenbase - variable %s keeps its default: %r\n", Token.Name, Status));
    return Token.Default;
  }
  UINT8 *Buffer = (UINT8 *) PoolAlloc (Size);
  ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
  if (Buffer == NULL) return Token.Default;
  UINTN Read = Size;
  Status = gRT->GetVariable ((CHAR16 *) Token.Name, &Token.Guid, NULL, &Read, Buffer);
  // The size read is compared again with the allocation, so bytes beyond the buffer are not used
  // even when the call reports success.
  if (EFI_ERROR (Status) || Read > Size) {
    DEBUG ((DEBUG_ERROR, "Tokenbase - variable %s keeps its default: %r\n", Token.Name, Status));
  } else {
    PcdImageHiiTake (Db, Local, Token.Default, Buffer, Read, ExpectedSize);
  }
  // The buffer can go now, because the address returned lies in the image and not in this
  // allocation.
  PoolFree (Buffer);
  return Token.Default;
}

// Writes Data at the token's offset in its variable.  A variable that does
// not exist yet is made of the defaults of every token it holds.
EFI_STATUS WriteHiiToken (UINT8 *Db, UINTN Local, const VOID *Data, UINTN DataSize) {
  HII_TOKEN Token = HiiTokenOf (Db, Local);
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable ((CHAR16 *) Token.Name, &Token.Guid, NULL, &Size, NULL);
  // Zero in the head means the token does not choose attributes. They then come from the existing
  // variable, or from the fixed set below when a new one is made.
  UINT32 Attributes = Token.Head.Attributes;
  UINTN Needed = (UINTN) Token.Head.VariableOffset + DataSize;
  UINT8 *Buffer = NULL;
  UINTN BufferSize = 0;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // The variable grows if the token reaches past its end, but is not cut short. At offset 4 with
    // 2 bytes, Needed is 6: a 4-byte variable becomes 6 bytes, and a 16-byte one stays 16 with its
    // other bytes kept.
    BufferSize = Size > Needed ? Size : Needed;
    Buffer = (UINT8 *) PoolAllocZeroed (BufferSize);
    ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
    if (Buffer == NULL) return EFI_OUT_OF_RESOURCES;
    UINT32 Existing = 0;
    UINTN Read = Size;
    Status = gRT->GetVariable ((CHAR16 *) Token.Name, &Token.Guid, &Existing, &Read, Buffer);
    if (EFI_ERROR (Status)) {
      PoolFree (Buffer);
      return Status;
    }
    // Must follow the second read, which is what fills Existing.
    if (Attributes == 0) Attributes = Existing;
  } else if (Status == EFI_NOT_FOUND) {
    // Every HII token of both images kept in the same variable.
    PCD_DATABASE Both = mPcdDatabase;
    UINT8 *const Images[] = {Both.PeiDb, Both.DxeDb};
    // The first pass finds the furthest end among the tokens sharing the variable. Setting 1 byte
    // at offset 4 gives 5 to start with; a sibling of 2 bytes at offset 8 raises it to 10, so its
    // default will fit too.
    BufferSize = Needed;
    for (UINT8 *Image : Images) {
      for (UINTN T = 1; T <= PcdImageTokenCount (Image); T++) {
        // Testing the HII bit alone takes in both HII classes, with and without the string bit.
        // HiiTokenOf must not be called on other tokens.
        if ((PcdTokenClass (PcdImageLocalToken (Image, T)) & PCD_TYPE_HII) == 0) continue;
        HII_TOKEN Other = HiiTokenOf (Image, T);
        if (!CompareGuid (&Other.Guid, &Token.Guid) || !SameName (Other.Name, Token.Name)) continue;
        UINTN End = (UINTN) Other.Head.VariableOffset + PcdImageTokenSize (Image, T);
        if (End > BufferSize) BufferSize = End;
      }
    }
    Buffer = (UINT8 *) PoolAllocZeroed (BufferSize);
    ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
    if (Buffer == NULL) return EFI_OUT_OF_RESOURCES;
    // The second pass repeats the same filter, so the size found above covers every copy made
    // here. Gaps between tokens stay zero from the allocation.
    for (UINT8 *Image : Images) {
      for (UINTN T = 1; T <= PcdImageTokenCount (Image); T++) {
        if ((PcdTokenClass (PcdImageLocalToken (Image, T)) & PCD_TYPE_HII) == 0) continue;
        HII_TOKEN Other = HiiTokenOf (Image, T);
        if (!CompareGuid (&Other.Guid, &Token.Guid) || !SameName (Other.Name, Token.Name)) continue;
        MemCopy (Buffer + Other.Head.VariableOffset, Other.Default, PcdImageTokenSize (Image, T));
      }
    }
    if (Attributes == 0) Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                      EFI_VARIABLE_RUNTIME_ACCESS;
  } else {
    return Status;
  }
  // Comes after the existing contents or the defaults are in place, because the token's own
  // default was among those copied and the new value has to win.
  MemCopy (Buffer + Token.Head.VariableOffset, Data, DataSize);
  // SetVariable replaces the whole variable, which is why the neighbouring bytes were gathered
  // first. The image's default is not updated here; the next get reads the value back from the
  // variable.
  Status = gRT->SetVariable ((CHAR16 *) Token.Name, &Token.Guid, Attributes, BufferSize, Buffer);
  PoolFree (Buffer);
  return Status;
}

// ---- get -------------------------------------------------------------------------

VOID *GetWorker (UINTN TokenNumber, UINTN ExpectedSize) {
  ASSERT_AS (TokenNumber > 0, "TokenNumber > 0");
  BOOLEAN Good = TokenNumber > 0 && TokenNumber <= mPcdTotalTokenCount;
  ASSERT_AS (Good, "TokenNumber + 1 < mPcdTotalTokenCount + 1");
  if (!Good) return NULL;
  BOOLEAN SizeGood = ExpectedSize == 0 || ExpectedSize == DxePcdGetSize (TokenNumber);
  ASSERT_AS (SizeGood, "(GetSize == DxePcdGetSize (TokenNumber + 1)) || (GetSize == 0)");
  if (!SizeGood) return NULL;
  // The size check above takes no lock. From here the guard holds it until return, on every path
  // out of the switch.
  TPL_LOCK_GUARD Guard (&mPcdDatabaseLock);
  TOKEN_REF Ref = RefOf (TokenNumber);
  UINT32 Ltn = PcdImageLocalToken (Ref.Db, Ref.Local);
  UINT32 Offset = PcdTokenOffset (Ltn);
  switch (PcdTokenClass (Ltn)) {
    case PCD_TYPE_DATA:
      return Ref.Db + Offset;
    case PCD_TYPE_STRING:
      // The token's slot holds a reference to the string and not its bytes, so there is one more
      // step than for plain data.
      return PcdImageStringValue (Ref.Db, ReadUnalignedU32 (Ref.Db + Offset));
    case PCD_TYPE_VPD:
      ASSERT_AS (mVpdBaseAddress != 0, "mVpdBaseAddress != 0");
      if (mVpdBaseAddress == 0) return NULL;
      // The slot holds an offset from the base. With a base of 0x80000000 and a slot value of 0x40
      // the result is 0x80000040.
      return (UINT8 *) (UINTN) mVpdBaseAddress + ReadUnalignedU32 (Ref.Db + Offset);
    case PCD_TYPE_HII:
    // The string bit changes nothing for a get: either way the value is at the token's default
    // address once the variable has been overlaid.
    case PCD_TYPE_HII | PCD_TYPE_STRING:
      return ReadHiiToken (Ref.Db, Ref.Local, ExpectedSize);
    default:
      ASSERT_AS (FALSE, "FALSE");  // refused by the image check
      return NULL;
  }
}

// ---- callbacks -----------------------------------------------------------------------

// Calls t's callbacks.  The functions are taken from the list first and
// each is called only while it is still registered, so a callback may
// cancel itself or any other, or register more, while the list is walked.
VOID InvokeCallbacks (UINTN TokenNumber, const EFI_GUID *Guid, UINTN CallbackToken, VOID *Data, UINTN Size) {
  LIST_NODE *Head = &mCallbackFnTable[TokenNumber - 1];
  UINTN Count = 0;
  for (LIST_NODE *Node = GetFirstNode (Head); !ListIsHead (Head, Node); Node = ListNextNode (Head, Node)) Count++;
  // Most sets may find no listener, and this avoids a pool allocation for them.
  if (Count == 0) return;
  PCD_PROTOCOL_CALLBACK *Snapshot = (PCD_PROTOCOL_CALLBACK *) PoolAlloc (Count * sizeof (PCD_PROTOCOL_CALLBACK));
  ASSERT_AS (Snapshot != NULL, "FnTableEntry != ((void *) 0)");
  if (Snapshot == NULL) return;
  UINTN Index = 0;
  for (LIST_NODE *Node = GetFirstNode (Head); !ListIsHead (Head, Node); Node = ListNextNode (Head, Node)) {
    // Functions are copied rather than entries, because cancelling frees the entry and a kept node
    // pointer could then dangle.
    Snapshot[Index++] = EntryOf (Node)->CallbackFn;
  }
  // A function registered by a callback during this loop is not in the snapshot, so it is first
  // called at the next set. One cancelled before its turn is skipped by the search below, which
  // starts from the list head each time.
  for (Index = 0; Index < Count; Index++) {
    BOOLEAN Registered = FALSE;
    for (LIST_NODE *Node = GetFirstNode (Head); !ListIsHead (Head, Node) && !Registered;
         Node = ListNextNode (Head, Node)) {
      Registered = EntryOf (Node)->CallbackFn == Snapshot[Index];
    }
    // A callback sees the token as the setter named it: the token space with its Ex number, or
    // NULL with the joint number. Data is the setter's own buffer, so a change made there is what
    // gets stored afterwards.
    if (Registered) Snapshot[Index] (Guid, Guid != NULL ? CallbackToken : TokenNumber, Data, Size);
  }
  PoolFree (Snapshot);
}

CALLBACK_FN_ENTRY *FindCallback (UINTN TokenNumber, PCD_PROTOCOL_CALLBACK Callback) {
  LIST_NODE *Head = &mCallbackFnTable[TokenNumber - 1];
  for (LIST_NODE *Node = GetFirstNode (Head); !ListIsHead (Head, Node); Node = ListNextNode (Head, Node)) {
    if (EntryOf (Node)->CallbackFn == Callback) return EntryOf (Node);
  }
  return NULL;
}

// Both registering and cancelling end at the same list, whichever way the token is named. Token 0
// is refused, so there is no way to listen to all tokens at once.
EFI_STATUS RegisterWorker (const EFI_GUID *Guid, UINTN Token, PCD_PROTOCOL_CALLBACK Callback, BOOLEAN Register) {
  if (Callback == NULL) return EFI_INVALID_PARAMETER;
  UINTN TokenNumber = Guid != NULL ? GetExPcdTokenNumber (Guid, Token) : Token;
  if (TokenNumber == 0 || TokenNumber > mPcdTotalTokenCount) {
    ASSERT_AS (FALSE, "TokenNumber + 1 < mPcdTotalTokenCount + 1");
    return EFI_NOT_FOUND;
  }
  TPL_LOCK_GUARD Guard (&mPcdDatabaseLock);
  CALLBACK_FN_ENTRY *Entry = FindCallback (TokenNumber, Callback);
  if (Register) {
    // A repeated registration succeeds without a second entry. The callback therefore runs once
    // per set, and one cancel removes it.
    if (Entry != NULL) return EFI_SUCCESS;
    Entry = (CALLBACK_FN_ENTRY *) PoolAlloc (sizeof (CALLBACK_FN_ENTRY));
    ASSERT_AS (Entry != NULL, "FnTableEntry != ((void *) 0)");
    if (Entry == NULL) return EFI_OUT_OF_RESOURCES;
    // The signature and function are filled in before linking, because a walker of the list may
    // read both.
    Entry->Signature = CALLBACK_FN_ENTRY_SIGNATURE;
    Entry->CallbackFn = Callback;
    ListInsertAtTail (&mCallbackFnTable[TokenNumber - 1], &Entry->Node);
    return EFI_SUCCESS;
  }
  // Cancelling a function that is not registered is an error, unlike registering it twice.
  if (Entry == NULL) return EFI_INVALID_PARAMETER;
  ListUnlinkNode (&Entry->Node);
  PoolFree (Entry);
  return EFI_SUCCESS;
}

// ---- set ----------------------------------------------------------------------------

EFI_STATUS SetWorker (UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsBuffer) {
  BOOLEAN Good = TokenNumber > 0 && TokenNumber <= mPcdTotalTokenCount;
  ASSERT_AS (Good, "TokenNumber + 1 < mPcdTotalTokenCount + 1");
  if (!Good) return EFI_INVALID_PARAMETER;
  TOKEN_REF Ref = RefOf (TokenNumber);
  if (IsBuffer) {
    UINTN Maximum = PcdImageMaximumSize (Ref.Db, Ref.Local);
    // A buffer may be shorter than the token's maximum but not longer. With a maximum of 32 and a
    // size of 40, *Size comes back as 32, so the caller can learn the limit.
    if (*Size > Maximum) {
      *Size = Maximum;
      return EFI_INVALID_PARAMETER;
    }
  } else if (*Size != DxePcdGetSize (TokenNumber)) {
    return EFI_INVALID_PARAMETER;
  }
  // This must stay ahead of the guard: a callback may get, set or register, and those paths take
  // the same lock. Ex tokens are left out because ExSetWorker has already called theirs, under the
  // Ex name.
  if (IsNexToken (TokenNumber)) InvokeCallbacks (TokenNumber, NULL, TokenNumber, Data, *Size);
  TPL_LOCK_GUARD Guard (&mPcdDatabaseLock);
  UINT32 Ltn = PcdImageLocalToken (Ref.Db, Ref.Local);
  UINT32 Offset = PcdTokenOffset (Ltn);
  switch (PcdTokenClass (Ltn)) {
    // VPD contents are read through the base address and are not settable.
    case PCD_TYPE_VPD:
      ASSERT_AS (FALSE, "FALSE");
      return EFI_INVALID_PARAMETER;
    case PCD_TYPE_STRING:
      // The current size is recorded before the bytes are copied, so a refusal leaves the old
      // string in place.
      if (!PcdImageSetCurrentSize (Ref.Db, Ref.Local, Size)) return EFI_INVALID_PARAMETER;
      MemCopy (PcdImageStringValue (Ref.Db, ReadUnalignedU32 (Ref.Db + Offset)), Data, *Size);
      return EFI_SUCCESS;
    case PCD_TYPE_HII:
    case PCD_TYPE_HII | PCD_TYPE_STRING:
      // A fixed-width token has no current size to record, so this step is for buffers alone.
      if (IsBuffer && !PcdImageSetCurrentSize (Ref.Db, Ref.Local, Size)) return EFI_INVALID_PARAMETER;
      return WriteHiiToken (Ref.Db, Ref.Local, Data, *Size);
    case PCD_TYPE_DATA:
      if (IsBuffer) {
        if (!PcdImageSetCurrentSize (Ref.Db, Ref.Local, Size)) return EFI_INVALID_PARAMETER;
        MemCopy (Ref.Db + Offset, Data, *Size);
        return EFI_SUCCESS;
      }
      // A second guard on width: a fixed-width datum is stored as 1, 2, 4 or 8 bytes, and a token
      // of another size has to be set as a buffer.
      switch (*Size) {
        case 1: case 2: case 4: case 8:
          MemCopy (Ref.Db + Offset, Data, *Size);
          return EFI_SUCCESS;
        default:
          ASSERT_AS (FALSE, "FALSE");
          return EFI_NOT_FOUND;
      }
    default:
      ASSERT_AS (FALSE, "FALSE");
      return EFI_NOT_FOUND;
  }
}

// Resolves the Ex name, runs the callbacks with that name, then leaves the checks and the store to
// SetWorker. SetWorker finds the joint number in an Ex range and does not call them a second time.
EFI_STATUS ExSetWorker (const EFI_GUID *Guid, UINTN ExToken, VOID *Data, UINTN *Size, BOOLEAN IsBuffer) {
  // The default-store id is PEI's alone: its store was built there.
  BOOLEAN DefaultStoreId = Guid != NULL && CompareGuid (Guid, &gEfiCommonryTokenSpaceGuid) &&
                           ExToken == PCD_TOKEN_NV_STORE_DEFAULT_ID;
  ASSERT_AS (!DefaultStoreId, "!(CompareGuid (Guid, &gEfiCommonryTokenSpaceGuid) && (ExTokenNumber == 196612U))");
  if (DefaultStoreId) return EFI_INVALID_PARAMETER;
  UINTN TokenNumber = GetExPcdTokenNumber (Guid, ExToken);
  if (TokenNumber == 0) return EFI_NOT_FOUND;
  InvokeCallbacks (TokenNumber, Guid, ExToken, Data, *Size);
  return SetWorker (TokenNumber, Data, Size, IsBuffer);
}

// ---- enumeration and information ---------------------------------------------------

BOOLEAN InPeiExRange (UINTN T) { return T > mPeiNexTokenCount && T <= mPeiLocalTokenCount; }

// Without a token space it steps through the non-Ex tokens, starting from 0. With 6 non-Ex of 10
// PEI tokens and 15 non-Ex DXE ones, Last is 25: 0 gives 1, 6 gives 11, and 25 ends the walk with
// the number reset to 0.
EFI_STATUS DxePcdGetNextToken (const EFI_GUID *Guid, UINTN *TokenNumber) {
  if (TokenNumber == NULL) return EFI_INVALID_PARAMETER;
  if (Guid == NULL) {
    UINTN T = *TokenNumber;
    UINTN Last = mPeiLocalTokenCount + mDxeNexTokenCount;
    // A starting number inside the PEI Ex range or past Last is not part of this walk. It is
    // refused and left unchanged, whereas a finished walk sets it to 0.
    if (InPeiExRange (T) || T > Last) return EFI_NOT_FOUND;
    T++;
    if (InPeiExRange (T)) {
      if (mDxeNexTokenCount == 0) {
        *TokenNumber = 0;
        return EFI_NOT_FOUND;
      }
      // Stepping from the last non-Ex PEI token lands in the Ex range, so the walk goes on at the
      // first DXE token.
      T = mPeiLocalTokenCount + 1;
    }
    if (T > Last) {
      *TokenNumber = 0;
      return EFI_NOT_FOUND;
    }
    *TokenNumber = T;
    return EFI_SUCCESS;
  }
  BOOLEAN PeiEmpty = PcdImageExCount (mPcdDatabase.PeiDb) == 0;
  BOOLEAN DxeEmpty = PcdImageExCount (mPcdDatabase.DxeDb) == 0;
  if (PeiEmpty && DxeEmpty) return EFI_NOT_FOUND;
  // PEI's answer wins when it has one. The DXE image is tried when PEI gives no next token, which
  // lets a space present in both be walked through.
  if (!PeiEmpty && PcdImageNextExToken (mPcdDatabase.PeiDb, Guid, TokenNumber) == EFI_SUCCESS) return EFI_SUCCESS;
  if (DxeEmpty) return EFI_NOT_FOUND;
  return PcdImageNextExToken (mPcdDatabase.DxeDb, Guid, TokenNumber);
}

// The distinct token spaces of the PEI Ex map, then the DXE ones not among
// them, in order of first appearance.
BOOLEAN BuildTokenSpaces () {
  // Room for the worst case, in which each Ex entry has a token space of its own. The caller has
  // made sure that at least one entry exists.
  UINTN Capacity = PcdImageExCount (mPcdDatabase.PeiDb) + PcdImageExCount (mPcdDatabase.DxeDb);
  mTokenSpaces = (const EFI_GUID **) PoolAllocZeroed (Capacity * sizeof (EFI_GUID *));
  ASSERT_AS (mTokenSpaces != NULL, "DistinctTokenSpace != ((void *) 0)");
  if (mTokenSpaces == NULL) return FALSE;
  UINT8 *const Images[] = {mPcdDatabase.PeiDb, mPcdDatabase.DxeDb};
  for (UINT8 *Image : Images) {
    for (UINTN Index = 0; Index < PcdImageExCount (Image); Index++) {
      const EFI_GUID *Space = PcdImageGuid (Image, PcdImageExEntry (Image, Index).GuidIndex);
      EFI_GUID Value;
      MemCopy (&Value, Space, sizeof (Value));
      BOOLEAN Seen = FALSE;
      // GUIDs are compared by value through aligned copies, because equal token spaces in the two
      // images lie at different addresses.
      for (UINTN Known = 0; Known < mTokenSpaceCount && !Seen; Known++) {
        EFI_GUID Other;
        MemCopy (&Other, mTokenSpaces[Known], sizeof (Other));
        Seen = CompareGuid (&Value, &Other);
      }
      if (!Seen) mTokenSpaces[mTokenSpaceCount++] = Space;
    }
  }
  return TRUE;
}

EFI_STATUS DxePcdGetNextTokenSpace (const EFI_GUID **Guid) {
  ASSERT_AS (Guid != NULL, "Guid != ((void *) 0)");
  if (Guid == NULL) return EFI_INVALID_PARAMETER;
  if (PcdImageExCount (mPcdDatabase.PeiDb) == 0 && PcdImageExCount (mPcdDatabase.DxeDb) == 0) return EFI_NOT_FOUND;
  // The list is built at the first query. Success implies at least one entry, so taking the first
  // one below is valid.
  if (mTokenSpaceCount == 0 && !BuildTokenSpaces ()) return EFI_NOT_FOUND;
  if (*Guid == NULL) {
    *Guid = mTokenSpaces[0];
    return EFI_SUCCESS;
  }
  // The caller's GUID is matched by value, so it may be a copy and need not be a pointer handed
  // out earlier.
  EFI_GUID Current;
  MemCopy (&Current, *Guid, sizeof (Current));
  for (UINTN Index = 0; Index < mTokenSpaceCount; Index++) {
    EFI_GUID Entry;
    MemCopy (&Entry, mTokenSpaces[Index], sizeof (Entry));
    if (!CompareGuid (&Entry, &Current)) continue;
    // The end is reported as NULL with EFI_NOT_FOUND, and NULL is also what starts a new walk. An
    // unknown GUID gives the same status but leaves the pointer alone.
    if (Index + 1 == mTokenSpaceCount) {
      *Guid = NULL;
      return EFI_NOT_FOUND;
    }
    *Guid = mTokenSpaces[Index + 1];
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Returns a new pool string that nothing here frees, so it passes to whoever receives the info.
// NULL means that the image holds no name or that the allocation failed.
CHAR8 *FullName (const UINT8 *Db, UINTN TokenNumber, BOOLEAN SpaceOnly) {
  UINTN Size = PcdImageFullNameSize (Db, TokenNumber, SpaceOnly);
  if (Size == 0) return NULL;
  CHAR8 *Name = (CHAR8 *) PoolAlloc (Size);
  ASSERT_AS (Name != NULL, "Name != ((void *) 0)");
  if (Name != NULL) PcdImageFullNameCopy (Db, TokenNumber, SpaceOnly, Name);
  return Name;
}

VOID FillInfo (UINTN TokenNumber, EFI_PCD_INFO *Info) {
  TOKEN_REF Ref = RefOf (TokenNumber);
  Info->PcdSize = PcdImageTokenSize (Ref.Db, Ref.Local);
  Info->PcdType = PcdTokenPcdType (PcdImageLocalToken (Ref.Db, Ref.Local));
  Info->PcdName = FullName (Ref.Db, Ref.Local, FALSE);
}

// GetInfo with a token space in one image; Ex map numbers of the DXE image
// are global.
BOOLEAN ExInfo (const UINT8 *Db, const EFI_GUID *Guid, UINTN Token, EFI_PCD_INFO *Info) {
  ExMapEntry Entry;
  if (PcdImageExCount (Db) == 0 || !PcdImageExInfoEntry (Db, Guid, Token, &Entry)) return FALSE;
  // Token 0 asks about the token space itself: size 0, and a name made of the space part alone.
  // The entry found serves just to reach a token that carries that name.
  if (Token == 0) {
    Info->PcdType = EFI_PCD_TYPE_8;
    Info->PcdSize = 0;
    TOKEN_REF Ref = RefOf (Entry.TokenNumber);
    Info->PcdName = FullName (Ref.Db, Ref.Local, TRUE);
    return TRUE;
  }
  FillInfo (Entry.TokenNumber, Info);
  return TRUE;
}

EFI_STATUS GetInfoWorker (const EFI_GUID *Guid, UINTN Token, EFI_PCD_INFO *Info) {
  ASSERT_AS (Info != NULL, "PcdInfo != ((void *) 0)");
  if (Info == NULL) return EFI_INVALID_PARAMETER;
  if (Guid == NULL) {
    // An Ex token cannot be asked about by its joint number; it has to be named through its token
    // space.
    if (InPeiExRange (Token) || Token > mPeiLocalTokenCount + mDxeNexTokenCount) return EFI_NOT_FOUND;
    // Zero stands for the default token space, which has no name to give.
    if (Token == 0) {
      Info->PcdType = EFI_PCD_TYPE_8;
      Info->PcdSize = 0;
      Info->PcdName = NULL;
      return EFI_SUCCESS;
    }
    FillInfo (Token, Info);
    return EFI_SUCCESS;
  }
  // The order matters when both images know the token: PEI is asked first, and a hit there stops
  // the search before DXE can overwrite Info.
  if (ExInfo (mPcdDatabase.PeiDb, Guid, Token, Info) || ExInfo (mPcdDatabase.DxeDb, Guid, Token, Info)) {
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// ---- SKU -------------------------------------------------------------------------------

VOID DxeTokenSetSku (UINTN SkuId) {
  DEBUG ((DEBUG_INFO, "Tokenbase - SkuId 0x%lx is to be set.\n", (UINT64) SkuId));
  UINT64 Current = PcdImageCurrentSku (mPcdDatabase.DxeDb);
  if (SkuId == Current) {
    DEBUG ((DEBUG_INFO, "Tokenbase - SkuId is same to current system Sku.\n"));
    return;
  }
  if (Current != 0) {
    DEBUG ((DEBUG_ERROR, "Tokenbase - The SKU Id could be changed only once."));
    DEBUG ((DEBUG_ERROR, "Tokenbase - The SKU Id was set to 0x%lx already, it could not be set to 0x%lx any more.",
            Current, (UINT64) SkuId));
    ASSERT_AS (FALSE, "FALSE");
    return;
  }
  if (PcdImageSkuListed (mPcdDatabase.DxeDb, SkuId)) {
    DEBUG ((DEBUG_INFO, "Tokenbase - SkuId is found in SkuId table.\n"));
    BOOLEAN Applied = TRUE;
    if (mPeiAllSku != NULL) {
      Applied = !EFI_ERROR (PcdImageApplySku (mPcdDatabase.PeiDb, mPeiAllSku, mPeiAllSkuSize, SkuId));
    }
    // The DXE image is tried after the PEI one has succeeded, and the new id is recorded once both
    // are done. The untouched section is the source, since the working copy holds values for the
    // present SKU and any sets made so far.
    if (Applied && !EFI_ERROR (PcdImageApplySku (mPcdDatabase.DxeDb, mDxeSection, mDxeSectionSize, SkuId))) {
      PcdImageSetCurrentSku (mPcdDatabase.DxeDb, SkuId);
      DEBUG ((DEBUG_INFO, "Tokenbase - Set current SKU Id to 0x%lx.\n", (UINT64) SkuId));
      return;
    }
  }
  DEBUG ((DEBUG_ERROR, "Tokenbase - Invalid input SkuId, the default SKU Id will be still used.\n"));
}

// ---- the protocols ------------------------------------------------------------------------

// The workers behind the four protocols.
struct TOKENBASE_SERVICE {
  static VOID *Get (UINTN T, UINTN Size) { return GetWorker (T, Size); }
  static UINTN Size (UINTN T) { return DxePcdGetSize (T); }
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
  static EFI_STATUS NextToken (const EFI_GUID *G, UINTN *Token) { return DxePcdGetNextToken (G, Token); }
  static EFI_STATUS NextTokenSpace (const EFI_GUID **G) { return DxePcdGetNextTokenSpace (G); }
  static EFI_STATUS Info (const EFI_GUID *G, UINTN Token, EFI_PCD_INFO *Info) { return GetInfoWorker (G, Token, Info); }
  // The DXE image's id is the one that counts; start-up copies PEI's into it.
  static UINTN Sku () { return (UINTN) PcdImageCurrentSku (mPcdDatabase.DxeDb); }
  static VOID SetSku (UINTN Sku) { DxeTokenSetSku (Sku); }
};

using MEMBERS = PCD_MEMBERS<TOKENBASE_SERVICE>;

EFI_HANDLE mPcdHandle;

// ---- variable lock ---------------------------------------------------------------------

VOID LockHiiVariables (VARIABLE_LOCK_PROTOCOL *Lock, UINT8 *Db) {
  for (UINTN T = 1; T <= PcdImageTokenCount (Db); T++) {
    // The HII bit is tested first because the property flags exist in a variable head and other
    // tokens have none.
    if ((PcdImageLocalToken (Db, T) & PCD_TYPE_HII) == 0) continue;
    HII_TOKEN Token = HiiTokenOf (Db, T);
    if ((Token.Head.Property & PCD_HII_PROPERTY_LOCK) == 0) continue;
    // Locking applies to the whole variable, so two flagged tokens in one variable lead to two
    // requests for it.
    EFI_STATUS Status = Lock->RequestToLock (Lock, Token.Name, &Token.Guid);
    ASSERT_EFI_ERROR (Status);
  }
}

VOID EFIAPI PcdVariableLockNotify (EFI_EVENT Event, VOID *Context) {
  VARIABLE_LOCK_PROTOCOL *Lock = NULL;
  // The protocol may not be there when this runs. Returning quietly leaves the locking to a later
  // signal.
  if (EFI_ERROR (gBS->LocateProtocol (&gVariableLockProtocolGuid, NULL, (VOID **) &Lock)) || Lock == NULL) return;
  LockHiiVariables (Lock, mPcdDatabase.PeiDb);
  LockHiiVariables (Lock, mPcdDatabase.DxeDb);
}

// ---- start-up ---------------------------------------------------------------------------

UINT8 *HobData (VOID *Hob) { return (UINT8 *) Hob + sizeof (EFI_HOB_GUID_TYPE); }
// The GUID header takes 24 bytes, so a HobLength of 280 gives 256. HOB lengths are multiples of 8,
// so the result may include a few bytes of padding after the image.
UINTN HobDataSize (VOID *Hob) { return ((EFI_HOB_GENERIC_HEADER *) Hob)->HobLength - sizeof (EFI_HOB_GUID_TYPE); }
VOID *HobAfter (VOID *Hob) { return (UINT8 *) Hob + ((EFI_HOB_GENERIC_HEADER *) Hob)->HobLength; }

// The PEI image in place, and the all-SKU copy when PEI left one.  No HOB:
// an empty header, so the DXE tokens are numbered from 1.
EFI_STATUS AdoptPeiDatabase () {
  VOID *List = HobListGet ();
  VOID *Hob = List == NULL ? NULL : HobNextGuid (&gPcdDataBaseHobGuid, List);
  if (Hob == NULL) {
    mPcdDatabase.PeiDb = (UINT8 *) PoolAllocZeroed (sizeof (PcdDatabaseHeader));
    ASSERT_AS (mPcdDatabase.PeiDb != NULL, "mPcdDatabase.PeiDb != ((void *) 0)");
    return mPcdDatabase.PeiDb != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  PCD_IMAGE_REFUSAL Refusal;
  // A HobLength below the header size makes the subtraction wrap to a huge number, which the first
  // test catches before the image is looked at.
  if (HobDataSize (Hob) > MAX_UINT16 || !PcdImageCheckRunTime (HobData (Hob), HobDataSize (Hob), 0, &Refusal)) {
    DEBUG ((DEBUG_ERROR, "Tokenbase - PEI database refused: %a\n", PcdImageRefusalText (Refusal)));
    return EFI_VOLUME_CORRUPTED;
  }
  mPcdDatabase.PeiDb = HobData (Hob);
  // Both HOBs carry the same GUID, so their order tells them apart: the first is the live image,
  // the next one the all-SKU copy.
  VOID *Copy = HobNextGuid (&gPcdDataBaseHobGuid, HobAfter (Hob));
  if (Copy != NULL) {
    // A refused copy is not fatal. The PEI tokens keep working and merely stay as they are at a
    // SKU change.
    if (PcdImageCheck (HobData (Copy), HobDataSize (Copy), 0, &Refusal)) {
      mPeiAllSku = HobData (Copy);
      mPeiAllSkuSize = HobDataSize (Copy);
    } else {
      DEBUG ((DEBUG_ERROR, "Tokenbase - PEI all-SKU copy refused: %a\n", PcdImageRefusalText (Refusal)));
    }
  }
  return EFI_SUCCESS;
}

// Finds the firmware volume this driver was loaded from and reads the database from there. The PEI
// token count must already be set, because the check below needs it to judge the joint numbers in
// the Ex map.
EFI_STATUS ReadDxeSection (EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_STATUS Status = gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **) &Loaded);
  if (EFI_ERROR (Status) || Loaded == NULL || Loaded->DeviceHandle == NULL) return EFI_NOT_FOUND;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = NULL;
  Status = gBS->HandleProtocol (Loaded->DeviceHandle, &gEfiFirmwareVolume2ProtocolGuid, (VOID **) &Fv);
  if (EFI_ERROR (Status) || Fv == NULL) return EFI_NOT_FOUND;
  VOID *Section = NULL;
  UINTN Size = 0;
  UINT32 AuthenticationStatus = 0;
  // With Section NULL on entry, ReadSection allocates the buffer from pool. It is freed if the
  // image is refused and otherwise kept as the source for SKU changes.
  Status = Fv->ReadSection (Fv, &gTokenbaseFileGuid, EFI_SECTION_RAW, 0, &Section, &Size, &AuthenticationStatus);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) return Status;
  PCD_IMAGE_REFUSAL Refusal;
  if (!PcdImageCheck (Section, Size, mPeiLocalTokenCount, &Refusal)) {
    DEBUG ((DEBUG_ERROR, "Tokenbase - DXE database refused: %a\n", PcdImageRefusalText (Refusal)));
    PoolFree (Section);
    return EFI_VOLUME_CORRUPTED;
  }
  mDxeSection = (const UINT8 *) Section;
  mDxeSectionSize = Size;
  // The run-time size can exceed the stored length. Just the stored part is copied below, so the
  // rest starts as zeros.
  mPcdDatabase.DxeDb = (UINT8 *) PoolAllocZeroed (PcdImageRunTimeSize (Section));
  ASSERT_AS (mPcdDatabase.DxeDb != NULL, "mPcdDatabase.DxeDb != ((void *) 0)");
  if (mPcdDatabase.DxeDb == NULL) return EFI_OUT_OF_RESOURCES;
  MemCopy (mPcdDatabase.DxeDb, Section, PcdImageLength (Section));
  return EFI_SUCCESS;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI TokenbaseEntryPoint (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LibraryStart (ImageHandle, SystemTable);
  VOID *Existing = NULL;
  // A second producer of the protocol would split the database between two owners, so this one
  // stops before it touches anything.
  if (!EFI_ERROR (gBS->LocateProtocol (&gPcdProtocolGuid, NULL, &Existing))) {
    ASSERT_AS (FALSE, "&gPcdProtocolGuid already installed in database");
    return EFI_ALREADY_STARTED;
  }
  EFI_STATUS Status = AdoptPeiDatabase ();
  if (EFI_ERROR (Status)) return Status;
  // Has to come between the two load steps: it needs the PEI image, and ReadDxeSection needs the
  // count.
  mPeiLocalTokenCount = PcdImageTokenCount (mPcdDatabase.PeiDb);
  Status = ReadDxeSection (ImageHandle);
  if (EFI_ERROR (Status)) return Status;
  UINT64 PeiSku = PcdImageCurrentSku (mPcdDatabase.PeiDb);
  if (PeiSku != 0) {
    // PEI may have settled the SKU already. The DXE copy is brought to the same one before its
    // tokens can be read, and recording the id below makes a later change to another SKU fail.
    Status = PcdImageApplySku (mPcdDatabase.DxeDb, mDxeSection, mDxeSectionSize, PeiSku);
    ASSERT_EFI_ERROR (Status);
  }
  PcdImageSetCurrentSku (mPcdDatabase.DxeDb, PeiSku);

  mDxeLocalTokenCount = PcdImageTokenCount (mPcdDatabase.DxeDb);
  mPcdTotalTokenCount = mPeiLocalTokenCount + mDxeLocalTokenCount;
  mPeiNexTokenCount = mPeiLocalTokenCount - PcdImageExCount (mPcdDatabase.PeiDb);
  mDxeNexTokenCount = mDxeLocalTokenCount - PcdImageExCount (mPcdDatabase.DxeDb);
  // The extra element keeps the allocation from being zero bytes when neither image has a token.
  mCallbackFnTable = (LIST_NODE *) PoolAllocZeroed ((mPcdTotalTokenCount + 1) * sizeof (LIST_NODE));
  ASSERT_AS (mCallbackFnTable != NULL, "mCallbackFnTable != ((void *) 0)");
  if (mCallbackFnTable == NULL) return EFI_OUT_OF_RESOURCES;
  // An empty list is a head linked to itself, not zeros, so each must be initialised before the
  // protocols appear; a client may register or set as soon as they are installed.
  for (UINTN Index = 0; Index < mPcdTotalTokenCount; Index++) ListHeadInit (&mCallbackFnTable[Index]);

  Status = gBS->InstallMultipleProtocolInterfaces (&mPcdHandle, &gPcdProtocolGuid, &MEMBERS::kPcd,
                                                   &gEfiPcdProtocolGuid, &MEMBERS::kPiPcd, NULL);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) return Status;
  Status = gBS->InstallMultipleProtocolInterfaces (&mPcdHandle, &gGetPcdInfoProtocolGuid, &MEMBERS::kInfo,
                                                   &gEfiGetPcdInfoProtocolGuid, &MEMBERS::kPiInfo, NULL);
  ASSERT_EFI_ERROR (Status);
  ProtocolNotifyEventCreate (&gVariableLockProtocolGuid, TPL_CALLBACK, PcdVariableLockNotify, NULL,
                             &mVariableLockRegistration);
  // Uses the quiet lookup because a platform without VPD need not have this token. The base is
  // read once here, so a later set of the token does not move it.
  UINTN VpdToken = FindExToken (&gEfiCommonryTokenSpaceGuid, PCD_TOKEN_VPD_BASE_ADDRESS);
  // The base is a plain 64-bit datum (as in PEI); any other kind gives none.
  if (VpdToken != 0) {
    TOKEN_REF Ref = RefOf (VpdToken);
    UINT32 Ltn = PcdImageLocalToken (Ref.Db, Ref.Local);
    if (PcdTokenClass (Ltn) == PCD_TYPE_DATA && PcdDatumSize (Ltn) == 8) {
      mVpdBaseAddress = ReadUnalignedU64 (Ref.Db + PcdTokenOffset (Ltn));
    }
  }
  // Still the status of the second install: a missing VPD base or a lock protocol that has not
  // appeared does not fail start-up.
  return Status;
}
