// String packages and forms packages built from declarative tables.
#include "foundation/base/memory.h"
#include "foundation/base/unaligned.h"
#include "foundation/debug/debug.h"
#include "foundation/hii/hii_tables.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"

namespace {

// String tables are grouped by language, each language's texts are indexed by id, and
// StringPackage runs twice per language: once to measure, once to write into a block of exactly
// the measured total. Form tables are walked row by row, and each row becomes an opcode on a
// handle. A question row first gathers the options and defaults behind it in two scratch handles,
// because they must go in with the question. Both halves return a pool block for
// HiiPackagesRegister, or NULL on failure.
constexpr UINTN kMaxLanguages = 16;
constexpr UINTN kStringHeader = sizeof (EFI_HII_STRING_PACKAGE_HDR);

// The distinct languages of a table in order of first appearance.
UINTN TableLanguages (const HII_STRING_DEFINITION *Table, UINTN Count, const CHAR8 **Languages) {
  UINTN Found = 0;
  for (UINTN Row = 0; Row < Count; ++Row) {
    UINTN Index = 0;
    while (Index < Found && AsciiStrCompare (Languages[Index], Table[Row].Language) != 0) {
      ++Index;
    }
    if (Index == Found) {
      // The caller's array has 16 places. If the assert does not stop the run, a seventeenth
      // language ends the scan before anything is written past the array.
      ASSERT_AS (Found < kMaxLanguages, "Found < kMaxLanguages");
      if (Found == kMaxLanguages) {
        break;
      }
      // Only the pointer is kept, so the table's language strings must outlive the build.
      Languages[Found++] = Table[Row].Language;
    }
  }
  return Found;
}

// Writes (Out non-NULL) or measures one string package: the header, a UCS-2
// block per string by id, skips over the ids without a text, the end
// block.  Texts[Id] is the text of Id or NULL.
UINTN StringPackage (UINT8 *Out, const CHAR8 *Language, const CHAR16 *const *Texts, UINTN MaxId) {
  // The measuring and writing passes take the same path and advance Size alike, with each write
  // guarded by Out. A change to a block's layout must change the write and the count together, or
  // the second pass overruns the allocation.
  UINTN LanguageSize = AsciiStrSize (Language);
  UINTN HdrSize = kStringHeader + LanguageSize;
  UINTN Size = HdrSize;
  if (Out != NULL) {
    MemZero (Out, HdrSize);
    // A package starts wherever the one before it ended, so its fields can lie at odd addresses
    // and are written unaligned.
    WriteUnalignedU32 (Out + OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, HdrSize), (UINT32) HdrSize);
    WriteUnalignedU32 (Out + OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset), (UINT32) HdrSize);
    // The MaxId test comes first because Texts has only entry 0 when MaxId is 0.
    WriteUnalignedU16 (Out + OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, LanguageName),
                       (UINT16) (MaxId >= 1 && Texts[1] != NULL ? 1 : 0));
    MemCopy (Out + kStringHeader, Language, LanguageSize);
  }
  // Blocks carry no ids: a reader counts them from 1, so each missing id must be skipped
  // explicitly or later texts would move to lower ids.
  UINTN Id = 1;
  while (Id <= MaxId) {
    if (Texts[Id] == NULL) {
      UINTN Gap = 0;
      // One skip block counts at most 65535 ids, so a longer run would continue in another block.
      while (Id + Gap <= MaxId && Texts[Id + Gap] == NULL && Gap < MAX_UINT16) {
        ++Gap;
      }
      if (Out != NULL) {
        // With texts at ids 1 and 4 the gap is 2 and takes two bytes; a gap of 300 needs the
        // 16-bit form and takes three.
        Out[Size] = Gap <= MAX_UINT8 ? EFI_HII_SIBT_SKIP1 : EFI_HII_SIBT_SKIP2;
        if (Gap <= MAX_UINT8) {
          Out[Size + 1] = (UINT8) Gap;
        } else {
          WriteUnalignedU16 (Out + Size + 1, (UINT16) Gap);
        }
      }
      Size += Gap <= MAX_UINT8 ? 2 : 3;
      Id += Gap;
      continue;
    }
    // The size includes the terminator: "Count" gives 12 bytes, 13 with the block type.
    UINTN TextSize = StrSize (Texts[Id]);
    if (Out != NULL) {
      Out[Size] = EFI_HII_SIBT_STRING_UCS2;
      MemCopy (Out + Size + 1, Texts[Id], TextSize);
    }
    Size += 1 + TextSize;
    ++Id;
  }
  if (Out != NULL) {
    Out[Size] = EFI_HII_SIBT_END;
  }
  Size += 1;
  if (Out != NULL) {
    // The length is known only now, so the first word is written last: length in the low 24 bits,
    // type in the top 8. The caller has already rejected sizes that would spill into the type.
    WriteUnalignedU32 (Out, (UINT32) Size | ((UINT32) EFI_HII_PACKAGE_STRINGS << 24));
  }
  return Size;
}

// The texts of one language by id, in a pool array of MaxId + 1 entries.
const CHAR16 **LanguageTexts (const HII_STRING_DEFINITION *Table, UINTN Count, const CHAR8 *Language,
                              UINTN *MaxId) {
  *MaxId = 0;
  // The first pass finds the highest id, which sizes the array; the second fills it.
  for (UINTN Row = 0; Row < Count; ++Row) {
    if (AsciiStrCompare (Table[Row].Language, Language) == 0 && Table[Row].Id > *MaxId) {
      *MaxId = Table[Row].Id;
    }
  }
  // Zeroing matters: an entry left NULL is what StringPackage treats as a gap. A highest id of 4
  // gives 5 entries, with entry 0 unused.
  const CHAR16 **Texts = (const CHAR16 **) PoolAllocZeroed ((*MaxId + 1) * sizeof (CHAR16 *));
  if (Texts == NULL) {
    return NULL;
  }
  for (UINTN Row = 0; Row < Count; ++Row) {
    if (AsciiStrCompare (Table[Row].Language, Language) == 0 && Table[Row].Id != 0) {
      // For a repeated id the first row wins if the assert does not stop the run. Rows with id 0
      // are ignored.
      ASSERT_AS (Texts[Table[Row].Id] == NULL, "Texts[Table[Row].Id] == ((void *) 0)");
      if (Texts[Table[Row].Id] == NULL) {
        Texts[Table[Row].Id] = Table[Row].Text;
      }
    }
  }
  return Texts;
}

}  // namespace

// An empty table is not a failure: it gives a four-byte block holding just its own length, 4.
UINT8 *HiiStringPackagesBuild (const HII_STRING_DEFINITION *Table, UINTN Count) {
  const CHAR8 *Languages[kMaxLanguages];
  UINTN LanguageCount = TableLanguages (Table, Count, Languages);
  // Cleared up front so that the cleanup at Done can tell which arrays were allocated.
  const CHAR16 **Texts[kMaxLanguages] = {};
  UINTN MaxIds[kMaxLanguages] = {};
  // The leading length word counts itself, so the total starts at 4.
  UINTN Total = sizeof (UINT32);
  // Block and Fits are declared before the first goto because C++ forbids jumping past an
  // initialised variable. Block stays NULL on each early exit.
  UINT8 *Block = NULL;
  BOOLEAN Fits = TRUE;
  for (UINTN L = 0; L < LanguageCount; ++L) {
    Texts[L] = LanguageTexts (Table, Count, Languages[L], &MaxIds[L]);
    if (Texts[L] == NULL) {
      goto Done;
    }
    UINTN Size = StringPackage (NULL, Languages[L], Texts[L], MaxIds[L]);
    // A package length has 24 bits, so one package over 16777215 bytes fails the whole build.
    Fits = Fits && Size <= 0xFFFFFF;
    Total += Size;
  }
  if (!Fits || Total > MAX_UINT32) {
    goto Done;
  }
  Block = (UINT8 *) PoolAlloc (Total);
  if (Block != NULL) {
    WriteUnalignedU32 (Block, (UINT32) Total);
    UINTN At = sizeof (UINT32);
    for (UINTN L = 0; L < LanguageCount; ++L) {
      At += StringPackage (Block + At, Languages[L], Texts[L], MaxIds[L]);
    }
  }
// Success and failure both end here. Only the pointer arrays are freed: the texts belong to the
// table, and Block holds its own copies.
Done:
  for (UINTN L = 0; L < LanguageCount; ++L) {
    if (Texts[L] != NULL) {
      PoolFree (Texts[L]);
    }
  }
  return Block;
}

// NULL can mean that the build failed or that registration did. The block is freed in either case
// once it has been offered.
EFI_HII_HANDLE HiiStringTableRegister (const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle,
                                       const HII_STRING_DEFINITION *Table, UINTN Count) {
  UINT8 *Block = HiiStringPackagesBuild (Table, Count);
  if (Block == NULL) {
    return NULL;
  }
  EFI_HII_HANDLE Handle = HiiPackagesRegister (PackageListGuid, DeviceHandle, Block, NULL);
  PoolFree (Block);
  return Handle;
}

// ---- forms ---------------------------------------------------------------------------

namespace {

// Used twice: to decide which rows a question takes, and to refuse such a row standing alone.
BOOLEAN IsOwnedRow (HII_FORM_ROW_KIND Kind) { return Kind == HiiRowOption || Kind == HiiRowDefault; }

// Appends the Option and Default rows following a question row to their
// handles; returns how many rows it took.  FALSE in *Ok when one failed.
UINTN OwnedRows (const HII_FORM_ROW *Rows, UINTN Count, HII_OPCODE_HANDLE Options, HII_OPCODE_HANDLE Defaults,
                 BOOLEAN *Ok) {
  UINTN Taken = 0;
  // The loop goes on after a failed row so that the returned count still covers the whole run; *Ok
  // can only fall to FALSE. Options and defaults may be mixed, as each kind goes to its own
  // handle.
  while (Taken < Count && IsOwnedRow (Rows[Taken].Kind)) {
    const HII_FORM_ROW &R = Rows[Taken];
    UINT8 *Added = R.Kind == HiiRowOption ? HiiOneOfOptionOpCodeAdd (Options, R.Prompt, R.Flags, R.Type, R.Minimum)
                                          : HiiDefaultOpCodeAdd (Defaults, R.Id, R.Type, R.Minimum);
    *Ok = *Ok && Added != NULL;
    ++Taken;
  }
  return Taken;
}

// Handles the rows that stand alone. Which field feeds which argument depends on the kind, as
// listed at HII_FORM_ROW_KIND, and a NULL result stops the whole append.
UINT8 *AppendRow (HII_OPCODE_HANDLE H, const HII_FORM_ROW &R) {
  switch (R.Kind) {
  case HiiRowFormSet:
    return HiiFormSetOpCodeAdd (H, R.Guid, R.Prompt, R.Help, (const EFI_GUID *) R.List, R.Count);
  case HiiRowForm:
    return HiiFormOpCodeAdd (H, R.Id, R.Prompt);
  case HiiRowVarStore:
    // Maximum has 64 bits in the row but 16 here, so a store size must stay below 65536; 65544
    // would arrive as 8.
    return HiiVarStoreOpCodeAdd (H, R.Id, R.Guid, (UINT16) R.Maximum, R.Name);
  case HiiRowVarStoreEfi:
    return HiiVarStoreEfiOpCodeAdd (H, R.Id, R.Guid, (UINT32) R.Minimum, (UINT16) R.Maximum, R.Name);
  case HiiRowNameValue:
    return HiiVarStoreNameValueOpCodeAdd (H, R.Id, R.Guid);
  case HiiRowDefaultStore:
    return HiiDefaultStoreOpCodeAdd (H, R.Prompt, R.Id);
  case HiiRowSubtitle:
    return HiiSubtitleOpCodeAdd (H, R.Prompt, R.Help, R.Flags, R.Type);
  case HiiRowText:
    return HiiTextOpCodeAdd (H, R.Prompt, R.Help, R.Offset);
  case HiiRowGoto:
    return HiiGotoOpCodeAdd (H, R.Offset, R.Prompt, R.Help, R.QuestionFlags, R.Id);
  case HiiRowGotoEx:
    return HiiGotoExOpCodeAdd (H, R.Offset, R.Prompt, R.Help, R.QuestionFlags, R.Id, R.Guid,
                               (EFI_STRING_ID) R.Minimum);
  case HiiRowAction:
    return HiiActionOpCodeAdd (H, R.Id, R.Prompt, R.Help, R.QuestionFlags, R.Offset);
  case HiiRowPassword:
    return HiiPasswordOpCodeAdd (H, R.Id, R.VarStoreId, R.Offset, R.Prompt, R.Help, R.QuestionFlags,
                                 (UINT16) R.Minimum, (UINT16) R.Maximum);
  case HiiRowLabel:
    return HiiLabelOpCodeAdd (H, R.Id);
  case HiiRowClass:
  case HiiRowSubClass: {
    // Class and subclass share one layout and differ only in the extension opcode.
    EFI_IFR_GUID_CLASS OpCode = {};
    OpCode.ExtendOpCode = (R.Kind == HiiRowClass) ? EFI_IFR_EXTEND_OP_CLASS : EFI_IFR_EXTEND_OP_SUBCLASS;
    WriteUnalignedU16 ((UINT8 *) &OpCode + OFFSET_OF (EFI_IFR_GUID_CLASS, Class), R.Id);
    return HiiGuidOpCodeAdd (H, &gEfiIfrTianoGuid, &OpCode, sizeof (OpCode));
  }
  case HiiRowSuppressIf:
    return HiiSuppressIfOpCodeAdd (H);
  case HiiRowGrayOutIf:
    return HiiGrayOutIfOpCodeAdd (H);
  case HiiRowDisableIf:
    return HiiDisableIfOpCodeAdd (H);
  case HiiRowTrue:
    return HiiTrueOpCodeAdd (H);
  case HiiRowFalse:
    return HiiFalseOpCodeAdd (H);
  case HiiRowEqIdVal:
    return HiiEqIdValOpCodeAdd (H, R.Id, R.Offset);
  case HiiRowEqIdValList:
    return HiiEqIdValListOpCodeAdd (H, R.Id, (const UINT16 *) R.List, R.Count);
  case HiiRowAnd:
    return HiiAndOpCodeAdd (H);
  case HiiRowOr:
    return HiiOrOpCodeAdd (H);
  case HiiRowNot:
    return HiiNotOpCodeAdd (H);
  case HiiRowEnd:
    return HiiEndOpCodeAdd (H);
  default:
    return NULL;
  }
}

}  // namespace

// Stops at the first failure, leaving the opcodes already appended in OpCodeHandle, so after FALSE
// the caller should discard the handle.
BOOLEAN HiiFormRowsAppend (HII_OPCODE_HANDLE OpCodeHandle, const HII_FORM_ROW *Rows, UINTN Count) {
  HII_OPCODE_HANDLE Options = HiiOpCodeHandleNew ();
  HII_OPCODE_HANDLE Defaults = HiiOpCodeHandleNew ();
  BOOLEAN Ok = Options != NULL && Defaults != NULL;
  UINTN Index = 0;
  while (Ok && Index < Count) {
    const HII_FORM_ROW &R = Rows[Index++];
    UINT8 *Added;
    switch (R.Kind) {
    case HiiRowCheckBox:
    case HiiRowNumeric:
    case HiiRowOneOf:
    case HiiRowOrderedList:
    case HiiRowString: {
      // The scratch handles are reused; without this rewind a question would also receive the
      // options and defaults of earlier ones.
      Options->Position = 0;
      Defaults->Position = 0;
      // Index already points past the question. For a one-of at row 3 with two options and a
      // default, OwnedRows returns 3 and Index moves from 4 to 7.
      Index += OwnedRows (Rows + Index, Count - Index, Options, Defaults, &Ok);
      HII_OPCODE_HANDLE OwnDefaults = Defaults->Position != 0 ? Defaults : NULL;
      if (R.Kind == HiiRowCheckBox) {
        Added = HiiCheckBoxOpCodeAdd (OpCodeHandle, R.Id, R.VarStoreId, R.Offset, R.Prompt, R.Help, R.QuestionFlags,
                                      R.Flags, OwnDefaults);
      } else if (R.Kind == HiiRowNumeric) {
        Added = HiiNumericOpCodeAdd (OpCodeHandle, R.Id, R.VarStoreId, R.Offset, R.Prompt, R.Help, R.QuestionFlags,
                                     R.Flags, R.Minimum, R.Maximum, 0, OwnDefaults);
      } else if (R.Kind == HiiRowOneOf) {
        Added = HiiOneOfOpCodeAdd (OpCodeHandle, R.Id, R.VarStoreId, R.Offset, R.Prompt, R.Help, R.QuestionFlags,
                                   R.Flags, Options, OwnDefaults);
      } else if (R.Kind == HiiRowOrderedList) {
        Added = HiiOrderedListOpCodeAdd (OpCodeHandle, R.Id, R.VarStoreId, R.Offset, R.Prompt, R.Help,
                                         R.QuestionFlags, R.Flags, R.Type, (UINT8) R.Maximum, Options, OwnDefaults);
      } else {
        Added = HiiStringOpCodeAdd (OpCodeHandle, R.Id, R.VarStoreId, R.Offset, R.Prompt, R.Help, R.QuestionFlags,
                                    R.Flags, (UINT8) R.Minimum, (UINT8) R.Maximum, OwnDefaults);
      }
      break;
    }
    default:
      // Options and defaults outside a question have no place to go.
      Added = IsOwnedRow (R.Kind) ? NULL : AppendRow (OpCodeHandle, R);
      break;
    }
    // Ok is combined, not replaced: the question itself may succeed after one of its owned rows
    // has failed.
    Ok = Ok && Added != NULL;
  }
  // Either allocation may have failed alone, so each handle is tested separately.
  if (Options != NULL) {
    HiiOpCodeHandleFree (Options);
  }
  if (Defaults != NULL) {
    HiiOpCodeHandleFree (Defaults);
  }
  return Ok;
}

// The finished block is separate from the opcode handle, which is freed on success and failure
// alike.
UINT8 *HiiFormsPackageFromRows (const HII_FORM_ROW *Rows, UINTN Count) {
  HII_OPCODE_HANDLE Handle = HiiOpCodeHandleNew ();
  if (Handle == NULL) {
    return NULL;
  }
  UINT8 *Block = HiiFormRowsAppend (Handle, Rows, Count) ? HiiFormsPackageBuild (Handle) : NULL;
  HiiOpCodeHandleFree (Handle);
  return Block;
}
