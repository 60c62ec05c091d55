// Statement values: the texts drawn in the option column, value comparison,
// options by value, number formatting, ordered-list arrays, and the repair
// of a one-of or ordered-list value that matches no option.
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/lists/lists.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "setup/formview/formview.h"

// ---- opcodes -----------------------------------------------------------------------

UINT8 OpCodeByte (const EFI_IFR_OP_HEADER *OpCode, UINTN Offset) {
  // An offset past the opcode's own length reads as 0, so a short opcode gives a default rather
  // than bytes of the one after it.
  return Offset < OpCode->Length ? ((const UINT8 *) OpCode)[Offset] : 0;
}

UINT16 OpCodeUint16 (const EFI_IFR_OP_HEADER *OpCode, UINTN Offset) { return (UINT16) OpCodeValue (OpCode, Offset, 2); }

// Assembles a little-endian number byte by byte, so the field needs no alignment. The bytes 34 12
// with Size 2 give 0x12 << 8 | 0x34 = 0x1234. A field that would cross the opcode's end, or is
// wider than 8 bytes, yields 0 as a whole, not a partial value.
UINT64 OpCodeValue (const EFI_IFR_OP_HEADER *OpCode, UINTN Offset, UINTN Size) {
  if (Size > 8 || Offset + Size > OpCode->Length) {
    return 0;
  }
  UINT64 Value = 0;
  for (UINTN Index = 0; Index < Size; ++Index) {
    Value |= (UINT64) ((const UINT8 *) OpCode)[Offset + Index] << (8 * Index);
  }
  return Value;
}

// The caller owns the result and frees it with PoolFree. Id 0, a missing gFormData and a failed
// fetch all give an allocated empty text instead of NULL, so callers can print and free it without
// telling the cases apart.
EFI_STRING FormString (EFI_STRING_ID Id) {
  EFI_STRING Text = (Id != 0 && gFormData != NULL) ? HiiStringFetch (gFormData->HiiHandle, Id, NULL) : NULL;
  if (Text == NULL) {
    Text = (EFI_STRING) PoolAllocZeroed (sizeof (CHAR16));
  }
  return Text;
}

// ---- values ------------------------------------------------------------------------

UINTN ValueTypeSize (UINT8 Type) {
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN:
      return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16:
      return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32:
      return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64:
      return 8;
    default:
      // Types come from the form: an array of another type has no elements.
      return 0;
  }
}

// Value starts at zero because only Size bytes are copied over it: narrow elements widen without
// sign. For 16-bit elements, index 3 reads bytes 6 and 7. There is no bounds check here; callers
// limit Index, as MakeOptionText does with OrderedListCapacity. A type of size 0 gives 0.
UINT64 GetArrayData (const VOID *Array, UINT8 Type, UINTN Index) {
  UINTN Size = ValueTypeSize (Type);
  UINT64 Value = 0;
  MemCopy (&Value, (const UINT8 *) Array + Index * Size, Size);
  return Value;
}

// Stores the low bytes of Value, so 0x1234 put into an 8-bit array becomes 0x34. The caller keeps
// Index within the array; a type of size 0 writes nothing.
VOID SetArrayData (VOID *Array, UINT8 Type, UINTN Index, UINT64 Value) {
  UINTN Size = ValueTypeSize (Type);
  MemCopy ((UINT8 *) Array + Index * Size, &Value, Size);
}

// Unpacks an option opcode: the type is at byte 5 and the value starts at byte 6.
VOID OptionValue (const DISPLAY_QUESTION_OPTION *Option, EFI_HII_VALUE *Value) {
  const EFI_IFR_OP_HEADER *Op = &Option->OptionOpCode->Header;
  // Clearing first matters for narrow options: CompareValues looks at all 64 bits of a number, and
  // the copy below fills only the bytes the opcode has.
  MemZero (Value, sizeof (*Value));
  Value->Type = OpCodeByte (Op, 5);
  // The opcode's length tells how many value bytes exist. A length of 7 gives one byte; a length
  // of 6 or less gives none, and the subtraction is skipped so that it can't wrap around.
  UINTN Have = Op->Length > 6 ? Op->Length - 6u : 0u;
  MemCopy (&Value->Value, (const UINT8 *) Op + 6, Have < sizeof (Value->Value) ? Have : sizeof (Value->Value));
}

// Starts an answer from the statement's current value, keeping its type. The copied Buffer pointer
// still refers to the statement's storage, so it is cleared; callers that answer with a buffer set
// one of their own afterwards.
VOID InputValueFrom (FORM_DISPLAY_ENGINE_STATEMENT *Statement) {
  MemCopy (&gUserInput->InputValue, &Statement->CurrentValue, sizeof (EFI_HII_VALUE));
  gUserInput->InputValue.Buffer = NULL;
  gUserInput->InputValue.BufferLen = 0;
}

UINTN OptionCount (FORM_DISPLAY_ENGINE_STATEMENT *Statement) {
  UINTN Count = 0;
  for (LIST_ENTRY *Link = GetFirstNode (&Statement->OptionListHead); !ListIsHead (&Statement->OptionListHead, Link);
       Link = ListNextNode (&Statement->OptionListHead, Link)) {
    ++Count;
  }
  return Count;
}

// Years divisible by 100 are leap years only when divisible by 400: February has 29 days in 2000
// and 2024 but 28 in 1900. Month isn't validated, and a number outside 1 to 12 gets 31.
UINT8 DaysOfMonth (UINT16 Year, UINT8 Month) {
  if (Month == 4 || Month == 6 || Month == 9 || Month == 11) {
    return 30;
  }
  if (Month == 2) {
    BOOLEAN Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
    return Leap ? 29 : 28;
  }
  return 31;
}

namespace {

// The bytes a value of a byte-compared type holds, and how many.
const UINT8 *ValueBytes (const EFI_HII_VALUE *Value, UINTN *Size) {
  switch (Value->Type) {
    case EFI_IFR_TYPE_DATE:
      *Size = sizeof (EFI_HII_DATE);
      return (const UINT8 *) &Value->Value;
    case EFI_IFR_TYPE_TIME:
      *Size = sizeof (EFI_HII_TIME);
      return (const UINT8 *) &Value->Value;
    case EFI_IFR_TYPE_REF:
      *Size = sizeof (EFI_HII_REF);
      return (const UINT8 *) &Value->Value;
    case EFI_IFR_TYPE_BUFFER:
      *Size = Value->Buffer != NULL ? Value->BufferLen : 0;
      return Value->Buffer;
    default:
      *Size = 0;
      return NULL;
  }
}

// Relies on the numbering of the IFR types: the four integer sizes and boolean are 0 to 4, and the
// other types come after them.
BOOLEAN IsNumberType (UINT8 Type) { return Type <= EFI_IFR_TYPE_BOOLEAN; }

}  // namespace

// Sets Result to negative, zero or positive only when it returns success; after an error Result is
// untouched, so check the status first. HiiHandle is used only to look up strings.
EFI_STATUS CompareValues (const EFI_HII_VALUE *Value1, const EFI_HII_VALUE *Value2, INTN *Result,
                          EFI_HII_HANDLE HiiHandle) {
  // Number types may differ from each other: an 8-bit 5 equals a 64-bit 5. The comparison is
  // unsigned over all 64 bits, so both values need their unused upper bytes zeroed.
  if (IsNumberType (Value1->Type) && IsNumberType (Value2->Type)) {
    UINT64 A = Value1->Value.u64, B = Value2->Value.u64;
    *Result = A == B ? 0 : (A < B ? -1 : 1);
    return EFI_SUCCESS;
  }
  if (Value1->Type == EFI_IFR_TYPE_STRING && Value2->Type == EFI_IFR_TYPE_STRING) {
    if (Value1->Value.string == 0 || Value2->Value.string == 0) {
      return EFI_INVALID_PARAMETER;
    }
    // The same id means the same text, so this answers without fetching anything.
    if (Value1->Value.string == Value2->Value.string) {
      *Result = 0;
      return EFI_SUCCESS;
    }
    EFI_STRING A = HiiStringFetch (HiiHandle, Value1->Value.string, NULL);
    // The second text is fetched only if the first was found. Whichever texts were obtained are
    // freed below on success and failure alike.
    EFI_STRING B = A != NULL ? HiiStringFetch (HiiHandle, Value2->Value.string, NULL) : NULL;
    EFI_STATUS Status = EFI_NOT_FOUND;
    if (A != NULL && B != NULL) {
      *Result = StrCompare (A, B);
      Status = EFI_SUCCESS;
    }
    if (A != NULL) {
      PoolFree (A);
    }
    if (B != NULL) {
      PoolFree (B);
    }
    return Status;
  }
  if (Value1->Type == Value2->Type) {
    UINTN Size1, Size2;
    const UINT8 *A = ValueBytes (Value1, &Size1);
    const UINT8 *B = ValueBytes (Value2, &Size2);
    // Types that ValueBytes doesn't know give two NULLs and fall through to unsupported. Buffers
    // are let in even then, because two absent buffers count as equal.
    if (A != NULL || B != NULL || Value1->Type == EFI_IFR_TYPE_BUFFER) {
      UINTN Common = Size1 < Size2 ? Size1 : Size2;
      // An absent buffer has size 0, which makes Common 0 and keeps NULL out of MemCompare.
      INTN Difference = Common != 0 ? MemCompare (A, B, Common) : 0;
      if (Difference == 0) {
        // When the shared bytes agree, the shorter value sorts first: {1, 2} against {1, 2, 3}
        // gives -1.
        Difference = Size1 == Size2 ? 0 : (Size1 < Size2 ? -1 : 1);
      }
      *Result = Difference;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

// Returns the first option equal to Value, or NULL. The result still belongs to the statement's
// list and must not be freed.
DISPLAY_QUESTION_OPTION *ValueToOption (FORM_DISPLAY_ENGINE_STATEMENT *Statement, const EFI_HII_VALUE *Value) {
  for (LIST_ENTRY *Link = GetFirstNode (&Statement->OptionListHead); !ListIsHead (&Statement->OptionListHead, Link);
       Link = ListNextNode (&Statement->OptionListHead, Link)) {
    DISPLAY_QUESTION_OPTION *Option = DISPLAY_QUESTION_OPTION_FROM_LINK (Link);
    if (Option == NULL) {
      break;
    }
    EFI_HII_VALUE OptionHii;
    OptionValue (Option, &OptionHii);
    INTN Result;
    // A failed comparison, such as one between incompatible types, counts as no match and the
    // search goes on.
    if (!EFI_ERROR (CompareValues (&OptionHii, Value, &Result, gFormData->HiiHandle)) && Result == 0) {
      return Option;
    }
  }
  return NULL;
}

// BufferSize is in bytes, not characters. The flags at byte 13 select hexadecimal, unsigned or, by
// default, signed decimal.
VOID FormatNumber (FORM_DISPLAY_ENGINE_STATEMENT *Statement, CHAR16 *Buffer, UINTN BufferSize) {
  UINT8 Flags = OpCodeByte (Statement->OpCode, 13);
  UINT64 Value = Statement->CurrentValue.Value.u64;
  switch (Flags & EFI_IFR_DISPLAY) {
    case EFI_IFR_DISPLAY_UINT_HEX:
      UnicodeFormat (Buffer, BufferSize, u"%lx", Value);
      return;
    case EFI_IFR_DISPLAY_UINT_DEC:
      // Unsigned: "%ld" would show values past the signed range as negative.
      UnicodeFormat (Buffer, BufferSize, u"%lu", Value);
      return;
    default: {
      INT64 Signed;
      // The stored value is held without sign, so it must be narrowed to the question's width
      // before its sign shows: with a one-byte size, 0xFB becomes -5 instead of 251.
      switch (Flags & EFI_IFR_NUMERIC_SIZE) {
        case EFI_IFR_NUMERIC_SIZE_1:
          Signed = (INT8) Value;
          break;
        case EFI_IFR_NUMERIC_SIZE_2:
          Signed = (INT16) Value;
          break;
        case EFI_IFR_NUMERIC_SIZE_4:
          Signed = (INT32) Value;
          break;
        default:
          Signed = (INT64) Value;
          break;
      }
      if (Signed < 0) {
        // The minus sign is written separately and the magnitude computed in unsigned arithmetic,
        // which also works for the smallest 64-bit number, whose positive counterpart doesn't fit
        // INT64.
        UnicodeFormat (Buffer, BufferSize, u"-%lu", 0 - (UINT64) Signed);
      } else {
        UnicodeFormat (Buffer, BufferSize, u"%ld", Signed);
      }
      return;
    }
  }
}

namespace {

// Appends to a pool text (NULL is empty), which it frees.  Allocation
// failures of value texts are assertions.
CHAR16 *EFIAPI Append (CHAR16 *Text, const CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START (Marker, Format);
  CHAR16 *Out = FormatAppendList (Text, Format, Marker);
  VA_END (Marker);
  // The old text is freed even when the new one could not be made, so callers must replace their
  // pointer with the result and not reuse the one they passed in.
  ASSERT_AS (Out != NULL, "*OptionString != ((void *) 0)");
  if (Text != NULL) {
    PoolFree (Text);
  }
  return Out;
}

// The ordered list's element type: that of its options.
UINT8 OrderedListType (FORM_DISPLAY_ENGINE_STATEMENT *Statement) {
  // The first option speaks for the whole list. Without a usable one the type falls back to 8-bit
  // numbers.
  LIST_ENTRY *Link = GetFirstNode (&Statement->OptionListHead);
  if (ListIsHead (&Statement->OptionListHead, Link)) {
    return EFI_IFR_TYPE_NUM_SIZE_8;
  }
  DISPLAY_QUESTION_OPTION *Option = DISPLAY_QUESTION_OPTION_FROM_LINK (Link);
  return Option != NULL ? OpCodeByte (&Option->OptionOpCode->Header, 5) : (UINT8) EFI_IFR_TYPE_NUM_SIZE_8;
}

// Elements of the ordered list's array that fit both the maximum and the
// buffer.
UINTN OrderedListCapacity (FORM_DISPLAY_ENGINE_STATEMENT *Statement, UINT8 Type) {
  UINTN Size = ValueTypeSize (Type);
  // Also keeps the division below from dividing by zero for types without an element size.
  if (Size == 0 || Statement->CurrentValue.Buffer == NULL) {
    return 0;
  }
  // With a maximum of 10 and a 12-byte buffer of 16-bit elements, the buffer holds 6, so the
  // result is 6.
  UINTN Maximum = OpCodeByte (Statement->OpCode, 13);
  UINTN InBuffer = Statement->CurrentValue.BufferLen / Size;
  return Maximum < InBuffer ? Maximum : InBuffer;
}

// The title of the form's form set, read from its package (empty when it
// cannot be read).
EFI_STRING FormSetTitle () {
  EFI_IFR_FORM_SET *Sets = NULL;
  UINTN Size = 0;
  EFI_STRING_ID Title = 0;
  if (!EFI_ERROR (HiiFormSetOpCodesGet (gFormData->HiiHandle, &Sets, &Size))) {
    // The form-set opcodes of the package, one after another.
    for (UINTN At = 0; At + sizeof (EFI_IFR_FORM_SET) <= Size;) {
      const EFI_IFR_FORM_SET *Set = (const EFI_IFR_FORM_SET *) ((const UINT8 *) Sets + At);
      // A length below the structure's size would stall the walk or misread the next opcode, and
      // one beyond the remaining bytes would leave the buffer. Either ends the search with the
      // title still 0.
      if (Set->Header.Length < sizeof (EFI_IFR_FORM_SET) || Set->Header.Length > Size - At) {
        break;
      }
      if (MemCompare (&Set->Guid, &gFormData->FormSetGuid, sizeof (EFI_GUID)) == 0) {
        Title = Set->FormSetTitle;
        break;
      }
      At += Set->Header.Length;
    }
    PoolFree (Sets);
  }
  return FormString (Title);
}

// Reports the mismatch and, unless only the text's size is wanted, puts the
// repaired value into gUserInput.
EFI_STATUS RepairMismatch (DISPLAY_MENU_ENTRY *Entry, BOOLEAN SkipErrorValue) {
  FORM_DISPLAY_ENGINE_STATEMENT *Statement = Entry->ThisTag;
  // One repair per display: the browser stores it and shows the form again,
  // and a second statement's repair follows then.
  if (gMisMatch) {
    return EFI_NOT_FOUND;
  }
  BOOLEAN Ordered = Statement->OpCode->OpCode == EFI_IFR_ORDERED_LIST_OP;
  EFI_STRING FormTitle = FormString (gFormData->FormTitle);
  EFI_STRING SetTitle = FormSetTitle ();
  DEBUG ((DEBUG_ERROR, "\n[%a]: Mismatch Formset    : Formset Guid = %g,  FormSet title = %s\n", "Formview",
          &gFormData->FormSetGuid, SetTitle));
  PoolFree (SetTitle);
  DEBUG ((DEBUG_ERROR, "[%a]: Mismatch Form       : FormId = %d,  Form title = %s.\n", "Formview",
          (UINTN) gFormData->FormId, FormTitle));
  DEBUG ((DEBUG_ERROR,
          Ordered ? "[%a]: Mismatch Error      : OrderedList value in the array doesn't match with option value.\n"
                  : "[%a]: Mismatch Error      : OneOf value doesn't match with option value.\n",
          "Formview"));
  DEBUG ((DEBUG_ERROR, Ordered ? "[%a]: Mismatch OrderedList: Name = %s.\n" : "[%a]: Mismatch OneOf      : Name = %s.\n",
          "Formview", Entry->Description));
  PoolFree (FormTitle);
  UINTN Index = 0;
  for (LIST_ENTRY *Link = GetFirstNode (&Statement->OptionListHead); !ListIsHead (&Statement->OptionListHead, Link);
       Link = ListNextNode (&Statement->OptionListHead, Link), ++Index) {
    DISPLAY_QUESTION_OPTION *Option = DISPLAY_QUESTION_OPTION_FROM_LINK (Link);
    if (Option == NULL) {
      break;
    }
    EFI_HII_VALUE Value;
    OptionValue (Option, &Value);
    EFI_STRING Name = FormString (OpCodeUint16 (&Option->OptionOpCode->Header, 2));
    DEBUG ((DEBUG_ERROR, "[%a]: Option %d            : Option Value = %ld,  Option Name = %s.\n", "Formview", Index,
            Value.Value.u64, Name));
    PoolFree (Name);
  }
  // A sizing call stops after logging. It leaves gMisMatch unset, so a later call that draws the
  // same entry can still make the repair.
  if (SkipErrorValue) {
    return EFI_NOT_FOUND;
  }
  ShowUntilEnter (EngineText (STR_VALUE_MISMATCH));

  InputValueFrom (Statement);
  if (Ordered) {
    UINT8 Type = OrderedListType (Statement);
    UINTN Size = ValueTypeSize (Type);
    UINTN Length = Statement->CurrentValue.BufferLen;
    // At least one byte is requested, so that an empty value still gets a real pointer.
    UINT8 *Array = (UINT8 *) PoolAllocZeroed (Length != 0 ? Length : 1);
    ASSERT_AS (Array != NULL, "ValueArray != ((void *) 0)");
    if (Array == NULL) {
      return EFI_NOT_FOUND;
    }
    // Every option's value in option order; zeros end the used part.
    UINTN Capacity = Size != 0 ? Length / Size : 0;
    // With 8-bit elements, a length of 5 and options 1, 2 and 3, the array becomes 1 2 3 0 0.
    // Options beyond the capacity are left out.
    UINTN At = 0;
    for (LIST_ENTRY *Link = GetFirstNode (&Statement->OptionListHead);
         !ListIsHead (&Statement->OptionListHead, Link) && At < Capacity;
         Link = ListNextNode (&Statement->OptionListHead, Link)) {
      DISPLAY_QUESTION_OPTION *Option = DISPLAY_QUESTION_OPTION_FROM_LINK (Link);
      if (Option == NULL) {
        break;
      }
      EFI_HII_VALUE Value;
      OptionValue (Option, &Value);
      SetArrayData (Array, Type, At++, Value.Value.u64);
    }
    gUserInput->InputValue.Buffer = Array;
    gUserInput->InputValue.BufferLen = (UINT16) Length;
  } else {
    // A one-of falls back to its first option. If the list is empty, the copy of the current value
    // stays as the answer.
    LIST_ENTRY *First = GetFirstNode (&Statement->OptionListHead);
    DISPLAY_QUESTION_OPTION *Option =
        ListIsHead (&Statement->OptionListHead, First) ? NULL : DISPLAY_QUESTION_OPTION_FROM_LINK (First);
    if (Option != NULL) {
      EFI_HII_VALUE Value;
      OptionValue (Option, &Value);
      gUserInput->InputValue.Value = Value.Value;
    }
  }
  gUserInput->SelectedStatement = Statement;
  // Closes the check at the top, so further mismatches return early while this stays set.
  gMisMatch = TRUE;
  gRefreshFlag = TRUE;
  return EFI_NOT_FOUND;
}

// "[", the part's digits (or "??"), and its separator or "]".
CHAR16 *DateTimeText (FORM_DISPLAY_ENGINE_STATEMENT *Statement, UINTN Sequence) {
  // Each part is a separate entry, and the lead pads it to its column: "[03/" is 4 characters wide
  // and "[03/07/" is 7. March 7, 2024 comes out as "[03/", then 4 spaces and "07/", then 7 spaces
  // and "2024]". Sequence indexes this table directly and must be 0 to 2.
  static const CHAR16 *const kLead[3] = {u"[", u"    ", u"       "};
  BOOLEAN Date = Statement->OpCode->OpCode == EFI_IFR_DATE_OP;
  const EFI_IFR_TYPE_VALUE &V = Statement->CurrentValue.Value;
  CHAR16 *Text = Append (NULL, u"%s", kLead[Sequence]);
  if (Text == NULL) {
    return NULL;
  }
  UINTN Part;
  if (Date) {
    Part = Sequence == 0 ? V.date.Month : (Sequence == 1 ? V.date.Day : V.date.Year);
  } else {
    Part = Sequence == 0 ? V.time.Hour : (Sequence == 1 ? V.time.Minute : V.time.Second);
  }
  const CHAR16 *End = Sequence == 2 ? u"]" : (Date ? u"/" : u":");
  if (Date && Sequence == 2) {
    return Part == 0xFF ? Append (Text, u"????%s", End) : Append (Text, u"%04d%s", Part, End);
  }
  // 0xFF stands for a part with no value and is drawn as question marks; other numbers are padded
  // to two digits, 7 becoming "07".
  return Part == 0xFF ? Append (Text, u"??%s", End) : Append (Text, u"%02d%s", Part, End);
}

}  // namespace

// Blocks until Enter is pressed; any other key just shows the box again.
VOID ShowUntilEnter (const CHAR16 *Message) {
  EFI_INPUT_KEY Key;
  do {
    ShowMessageBox (&Key, EngineText (STR_ENGINE_EMPTY), Message, EngineText (STR_PRESS_ENTER),
                    EngineText (STR_ENGINE_EMPTY), NULL);
  } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
}

// Works in two modes. Unselected, it builds the text to draw, which the caller then frees.
// Selected, it lets the user change the value and leaves the answer in gUserInput. Text is NULL
// whenever none was made: in selected mode, after a mismatch, for an empty ordered list, for a
// password and for other opcodes.
EFI_STATUS MakeOptionText (DISPLAY_MENU_ENTRY *Entry, BOOLEAN Selected, CHAR16 **Text, BOOLEAN SkipErrorValue) {
  FORM_DISPLAY_ENGINE_STATEMENT *Statement = Entry->ThisTag;
  *Text = NULL;
  switch (Statement->OpCode->OpCode) {
    case EFI_IFR_ONE_OF_OP: {
      if (Selected) {
        return ChooseOption (Entry);
      }
      DISPLAY_QUESTION_OPTION *Option = ValueToOption (Statement, &Statement->CurrentValue);
      if (Option == NULL) {
        return RepairMismatch (Entry, SkipErrorValue);
      }
      EFI_STRING Name = FormString (OpCodeUint16 (&Option->OptionOpCode->Header, 2));
      *Text = Append (NULL, u"<%s>", Name);
      PoolFree (Name);
      return EFI_SUCCESS;
    }
    case EFI_IFR_ORDERED_LIST_OP: {
      if (Selected) {
        return ChooseOption (Entry);
      }
      UINT8 Type = OrderedListType (Statement);
      UINTN Capacity = OrderedListCapacity (Statement, Type);
      CHAR16 *Out = NULL;
      for (UINTN Index = 0; Index < Capacity; ++Index) {
        EFI_HII_VALUE Element{};
        Element.Type = Type;
        Element.Value.u64 = GetArrayData (Statement->CurrentValue.Buffer, Type, Index);
        // Zero marks the end of the used part of the array, so a list may be shorter than its
        // capacity.
        if (Element.Value.u64 == 0) {
          break;
        }
        DISPLAY_QUESTION_OPTION *Option = ValueToOption (Statement, &Element);
        if (Option == NULL) {
          // The lines gathered so far are dropped, since one unknown element makes the whole list
          // a mismatch.
          if (Out != NULL) {
            PoolFree (Out);
          }
          return RepairMismatch (Entry, SkipErrorValue);
        }
        EFI_STRING Name = FormString (OpCodeUint16 (&Option->OptionOpCode->Header, 2));
        // Each element becomes a line of its own, ended by a carriage return. The character
        // arguments are widened to UINTN to suit the variable argument list.
        Out = Append (Out, u"%c<%s>%c", (UINTN) NARROW_GLYPH_MARKER, Name, (UINTN) CHAR_CARRIAGE_RETURN);
        PoolFree (Name);
      }
      *Text = Out;
      return EFI_SUCCESS;
    }
    case EFI_IFR_CHECKBOX_OP:
      if (Selected) {
        InputValueFrom (Statement);
        // All 64 bits are cleared before the boolean is set, so no old upper bytes remain when the
        // value is compared as a number.
        gUserInput->InputValue.Value.u64 = 0;
        gUserInput->InputValue.Value.b = Statement->CurrentValue.Value.b ? FALSE : TRUE;
        return EFI_SUCCESS;
      }
      *Text = Append (NULL, Statement->CurrentValue.Value.b ? u"[X]" : u"[ ]");
      return EFI_SUCCESS;
    case EFI_IFR_NUMERIC_OP: {
      if (Selected) {
        return EditNumber (Entry);
      }
      // The longest decimal text, that of a 64-bit number, has 20 characters, so 32 leaves room
      // for it and the terminator.
      CHAR16 Number[32];
      FormatNumber (Statement, Number, sizeof (Number));
      *Text = Append (NULL, u"[%s]", Number);
      return EFI_SUCCESS;
    }
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
      if (Selected) {
        return EditNumber (Entry);
      }
      *Text = DateTimeText (Statement, Entry->Sequence < 3 ? Entry->Sequence : 0);
      return EFI_SUCCESS;
    case EFI_IFR_STRING_OP: {
      if (Selected) {
        UINTN Maximum = OpCodeByte (Statement->OpCode, 14);
        // One extra character holds the terminator. The maximum comes from a single byte, so the
        // buffer has at most 256 characters.
        CHAR16 *Buffer = (CHAR16 *) PoolAllocZeroed ((Maximum + 1) * sizeof (CHAR16));
        ASSERT_AS (Buffer != NULL, "StringPtr != ((void *) 0)");
        if (Buffer == NULL) {
          return EFI_OUT_OF_RESOURCES;
        }
        EFI_STRING Current = FormString (Statement->CurrentValue.Value.string);
        // Copies no more than Maximum characters, so a longer current text is cut to fit.
        StrnCpyS (Buffer, Maximum + 1, Current, Maximum);
        PoolFree (Current);
        EFI_STATUS Status = EditText (Entry, EngineText (STR_TYPE_DATA_PROMPT), Buffer);
        // If editing fails, gUserInput and the stored string are left as they were.
        if (!EFI_ERROR (Status)) {
          InputValueFrom (Statement);
          UINTN Size = StrSize (Buffer);
          // The answer gets its own copy because Buffer is freed below. Its length is in bytes and
          // includes the terminator: "abc" gives 8.
          gUserInput->InputValue.Buffer = (UINT8 *) PoolAllocCopy (Size, Buffer);
          gUserInput->InputValue.BufferLen = (UINT16) Size;
          EFI_STRING_ID Id = HiiStringStore (gFormData->HiiHandle, Statement->CurrentValue.Value.string, Buffer);
          // An id of 0 means the text was not stored, and the statement's existing id is kept.
          gUserInput->InputValue.Value.string = Id != 0 ? Id : Statement->CurrentValue.Value.string;
        }
        PoolFree (Buffer);
        return Status;
      }
      EFI_STRING Value = FormString (Statement->CurrentValue.Value.string);
      *Text = Value[0] == 0 ? Append (NULL, u"_") : Append (NULL, u"%s", Value);
      PoolFree (Value);
      return EFI_SUCCESS;
    }
    case EFI_IFR_PASSWORD_OP:
      if (Selected) {
        return EditPassword (Entry);
      }
      // Text stays NULL, so the column shows nothing for a password.
      return EFI_SUCCESS;
    default:
      return EFI_SUCCESS;
  }
}
