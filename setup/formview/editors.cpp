// The value editors: numbers (decimal, signed and hexadecimal, typed or
// stepped with '+' and '-'), date and time parts, strings and passwords in
// the input frame, and the one-of and ordered-list chooser.  A successful
// edit leaves the new value in gUserInput; the browser owns and frees any
// buffer put there.
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/drivermodel/driver_model.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/lists/lists.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "setup/formview/formview.h"

namespace {

// Runs the key loops that let a user change one form question, each started with the menu entry
// being edited and ending with a status. The number, password and choice editors first call
// InputValueFrom and then put their result in gUserInput, while EditText changes the caller's
// buffer in place and serves EditPassword up to three times. EditNumber works on a NUMBER_FIELD
// decoded from the question, and ChooseOption on a pool array of option pointers that it builds,
// may reorder and frees. A cancelled edit mostly returns EFI_DEVICE_ERROR, and EditPassword also
// returns EFI_SUCCESS on paths that leave gUserInput alone, so success by itself does not prove a
// new value.
constexpr UINTN kHistory = 21;

// The numeric question's limits and display.
struct NUMBER_FIELD {
  // For a signed field the limits and Value are kept sign-extended to 64 bits, which lets Above
  // and Below compare them with a plain cast.
  UINT64 Minimum, Maximum, Step;
  BOOLEAN Hex, Signed;
  UINTN Size;        // bytes of the value
  UINTN InputWidth;  // digits (and sign) that may be typed
  UINT64 Value;
};

// Narrows to the value's size and widens again, so 0xFB in one byte becomes -5. Sizes other than
// 1, 2 and 4 are taken as a full 64 bits.
INT64 SignExtend (UINT64 Value, UINTN Size) {
  switch (Size) {
    case 1:
      return (INT8) Value;
    case 2:
      return (INT16) Value;
    case 4:
      return (INT32) Value;
    default:
      return (INT64) Value;
  }
}

// Size 8 is handled apart because shifting a 64-bit value by 64 is undefined. Size 2 gives 0xFFFF.
UINT64 AllOnes (UINTN Size) { return Size >= 8 ? MAX_UINT64 : (((UINT64) 1 << (8 * Size)) - 1); }

// a > b in the field's signedness.
BOOLEAN Above (const NUMBER_FIELD &F, UINT64 A, UINT64 B) { return F.Signed ? (INT64) A > (INT64) B : A > B; }
BOOLEAN Below (const NUMBER_FIELD &F, UINT64 A, UINT64 B) { return F.Signed ? (INT64) A < (INT64) B : A < B; }

// Numeric limits come from the opcode's bytes; date and time parts have fixed ones, chosen by
// Entry->Sequence. Step starts at 1 and is replaced for numeric questions.
NUMBER_FIELD NumberField (DISPLAY_MENU_ENTRY *Entry) {
  FORM_DISPLAY_ENGINE_STATEMENT *S = Entry->ThisTag;
  const EFI_IFR_OP_HEADER *Op = S->OpCode;
  NUMBER_FIELD F{};
  F.Step = 1;
  if (Op->OpCode == EFI_IFR_NUMERIC_OP) {
    UINT8 Flags = OpCodeByte (Op, 13);
    // The size bits are an exponent: 0, 1, 2 and 3 mean 1, 2, 4 and 8 bytes.
    F.Size = (UINTN) 1 << (Flags & EFI_IFR_NUMERIC_SIZE);
    F.Hex = (Flags & EFI_IFR_DISPLAY) == EFI_IFR_DISPLAY_UINT_HEX;
    F.Signed = (Flags & EFI_IFR_DISPLAY) == EFI_IFR_DISPLAY_INT_DEC;
    // Minimum, maximum and step follow each other in the value's size; for two bytes they are at
    // offsets 14, 16 and 18.
    F.Minimum = OpCodeValue (Op, 14, F.Size);
    F.Maximum = OpCodeValue (Op, 14 + F.Size, F.Size);
    F.Step = OpCodeValue (Op, 14 + 2 * F.Size, F.Size);
    // Drops whatever the 64-bit member holds above the question's own size before it is compared
    // or sign-extended.
    F.Value = S->CurrentValue.Value.u64 & AllOnes (F.Size);
    if (F.Signed) {
      F.Minimum = (UINT64) SignExtend (F.Minimum, F.Size);
      F.Maximum = (UINT64) SignExtend (F.Maximum, F.Size);
      F.Value = (UINT64) SignExtend (F.Value, F.Size);
    } else if (F.Maximum == 0) {
      // No upper bound: as much as the question's size holds.
      F.Maximum = AllOnes (F.Size);
    }
    // Digits of the largest unsigned value per size, as in 255 and 65535. A signed field gets one
    // more place for '-', and hexadecimal needs two digits a byte.
    static const UINTN kDecimalWidth[4] = {3, 5, 10, 20};
    F.InputWidth = F.Hex ? 2 * F.Size : kDecimalWidth[Flags & EFI_IFR_NUMERIC_SIZE] + (F.Signed ? 1 : 0);
    return F;
  }
  const EFI_IFR_TYPE_VALUE &V = S->CurrentValue.Value;
  F.Size = 2;
  if (Op->OpCode == EFI_IFR_DATE_OP) {
    switch (Entry->Sequence) {
      case 0:
        // The initializers follow the member order: minimum, maximum, step, hex, signed, size,
        // input width, value.
        F = {1, 12, 1, FALSE, FALSE, 1, 2, V.date.Month};
        break;
      case 1:
        // The upper limit depends on the year and month now in the question, so the same day field
        // may end at 28, 29, 30 or 31.
        F = {1, DaysOfMonth (V.date.Year, V.date.Month), 1, FALSE, FALSE, 1, 2, V.date.Day};
        break;
      default:
        // Four digits can be typed, so 9999 is the highest typed year, though a step may go beyond
        // it.
        F = {1, 0xFFFF, 1, FALSE, FALSE, 2, 4, V.date.Year};
        break;
    }
  } else {
    static const UINT64 kTimeMaximum[3] = {23, 59, 59};
    UINTN Part = Entry->Sequence < 3 ? Entry->Sequence : 0;
    UINT64 Value = Part == 0 ? V.time.Hour : (Part == 1 ? V.time.Minute : V.time.Second);
    F = {0, kTimeMaximum[Part], 1, FALSE, FALSE, 1, 2, Value};
  }
  return F;
}

// Where the part being edited starts on the screen: date and time parts
// after the leading spaces of their text.
UINTN PartColumn (DISPLAY_MENU_ENTRY *Entry) {
  // Offsets in a text such as [01/02/2024] or [01:02:03]: the bracket is column 0 and each
  // two-digit part is followed by one separator.
  static const UINTN kPartOffset[3] = {1, 4, 7};
  UINT8 Op = Entry->ThisTag->OpCode->OpCode;
  if (Op == EFI_IFR_DATE_OP || Op == EFI_IFR_TIME_OP) {
    return Entry->OptCol + kPartOffset[Entry->Sequence < 3 ? Entry->Sequence : 0];
  }
  return Entry->OptCol;
}

// The stepped value redrawn in its field: blanked in 0x70, drawn in 0x07.
VOID RedrawNumber (DISPLAY_MENU_ENTRY *Entry, const NUMBER_FIELD &F) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  UINT8 Op = Entry->ThisTag->OpCode->OpCode;
  CHAR16 Text[40];
  UINTN Column;
  if (Op == EFI_IFR_NUMERIC_OP) {
    Column = Entry->OptCol;
    if (F.Hex) {
      UnicodeFormat (Text, sizeof (Text), u"[%lx]", F.Value);
    } else if (F.Signed && (INT64) F.Value < 0) {
      // Unsigned negation gives the magnitude even for the lowest 64-bit number, whose positive
      // counterpart does not fit in INT64.
      UnicodeFormat (Text, sizeof (Text), u"[-%lu]", 0 - F.Value);
    } else {
      UnicodeFormat (Text, sizeof (Text), u"[%lu]", F.Value);
    }
    (VOID) ConOut->SetAttribute (ConOut, EFI_BLACK | EFI_BACKGROUND_LIGHTGRAY);
    // Blanks the whole option block because the new text may be shorter, as when [100] becomes
    // [99].
    DrawTextAtWidth (Column, Entry->Row, u"", gOptionBlockWidth);
  } else {
    Column = PartColumn (Entry);
    BOOLEAN Last = Entry->Sequence == 2;
    // The character after the part is drawn again with it, so it is highlighted along with the
    // digits.
    const CHAR16 *End = Last ? u"]" : (Op == EFI_IFR_DATE_OP ? u"/" : u":");
    if (Op == EFI_IFR_DATE_OP && Last) {
      UnicodeFormat (Text, sizeof (Text), u"%04d%s", (UINTN) F.Value, End);
    } else {
      UnicodeFormat (Text, sizeof (Text), u"%02d%s", (UINTN) F.Value, End);
    }
    (VOID) ConOut->SetAttribute (ConOut, EFI_BLACK | EFI_BACKGROUND_LIGHTGRAY);
    // Blanks just this part and its separator; the neighbouring parts share the row and must stay.
    DrawTextAtWidth (Column, Entry->Row, u"", StrLen (Text));
  }
  (VOID) ConOut->SetAttribute (ConOut, HIGHLIGHT_ATTRIBUTE);
  DrawTextAt (Column, Entry->Row, Text);
}

// One step up or down with the wrap at the limits.
UINT64 Stepped (const NUMBER_FIELD &F, BOOLEAN Up) {
  // A step that would pass the maximum first stops on it and wraps on the next press. With limits
  // 0 and 10 and step 4, going up gives 0, 4, 8, 10, 0.
  if (Up) {
    UINT64 Next = F.Value + F.Step;
    // Near the top of the 64-bit range the sum can wrap to a small number, which the comparison
    // with the maximum alone would accept.
    BOOLEAN Wrapped = F.Signed ? (INT64) Next < (INT64) F.Value : Next < F.Value;
    if (!Wrapped && !Above (F, Next, F.Maximum)) {
      return Next;
    }
    return Below (F, F.Value, F.Maximum) ? F.Maximum : F.Minimum;
  }
  // Compares with minimum plus step instead of subtracting first, so an unsigned value cannot drop
  // below zero. With limits 0 and 10 and step 4, going down gives 10, 6, 2, 0, 10.
  UINT64 Floor = F.Minimum + F.Step;
  BOOLEAN FloorWrapped = F.Signed ? (INT64) Floor < (INT64) F.Minimum : Floor < F.Minimum;
  if (!FloorWrapped && !Below (F, F.Value, Floor)) {
    return F.Value - F.Step;
  }
  return Above (F, F.Value, F.Minimum) ? F.Minimum : F.Maximum;
}

// The accepted value into gUserInput, the edited part replaced.
VOID AcceptNumber (DISPLAY_MENU_ENTRY *Entry, const NUMBER_FIELD &F) {
  FORM_DISPLAY_ENGINE_STATEMENT *S = Entry->ThisTag;
  SetStatusFlag (STATUS_FLAG_INPUT_ERROR, FALSE);
  // Has to come before the switch: a date or time edit replaces one part, and the others must
  // already be in gUserInput.
  InputValueFrom (S);
  EFI_IFR_TYPE_VALUE &V = gUserInput->InputValue.Value;
  switch (S->OpCode->OpCode) {
    case EFI_IFR_NUMERIC_OP:
      // Removes the sign extension again, so -5 in a one-byte question is stored as 0xFB.
      V.u64 = F.Value & AllOnes (F.Size);
      break;
    case EFI_IFR_DATE_OP:
      if (Entry->Sequence == 0) {
        V.date.Month = (UINT8) F.Value;
        // A shorter month pulls the day back to its last one: 31 January changed to April becomes
        // 30 April.
        UINT8 Days = DaysOfMonth (V.date.Year, V.date.Month);
        if (V.date.Day > Days) {
          V.date.Day = Days;
        }
      } else if (Entry->Sequence == 1) {
        V.date.Day = (UINT8) F.Value;
      } else {
        V.date.Year = (UINT16) F.Value;
        // Here an impossible day goes to 1, not to the month's end: 29 February 2024 changed to
        // 2023 becomes 1 February.
        if (V.date.Day > DaysOfMonth (V.date.Year, V.date.Month)) {
          V.date.Day = 1;
        }
      }
      break;
    default:
      if (Entry->Sequence == 0) {
        V.time.Hour = (UINT8) F.Value;
      } else if (Entry->Sequence == 1) {
        V.time.Minute = (UINT8) F.Value;
      } else {
        V.time.Second = (UINT8) F.Value;
      }
      break;
  }
}

// Leaves *Digit unset when it returns FALSE, so the caller must test the result first. Letters
// count as digits only in a hexadecimal field.
BOOLEAN DigitValue (CHAR16 C, BOOLEAN Hex, UINTN *Digit) {
  if (C >= u'0' && C <= u'9') {
    *Digit = C - u'0';
    return TRUE;
  }
  if (Hex && Ucs2IsHexDigit (C)) {
    *Digit = Ucs2HexDigitValue (C);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

// Works in two modes. A key left in gPendingEditKey makes it step the current value; otherwise the
// user types a number from scratch and the old value is not the starting point. On ESC or a failed
// key read gUserInput is left as it was.
EFI_STATUS EditNumber (DISPLAY_MENU_ENTRY *Entry) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  NUMBER_FIELD F = NumberField (Entry);
  UINT16 Pending = gPendingEditKey;
  // Taken once; left set, it would turn the next edit into a step as well.
  gPendingEditKey = 0;
  BOOLEAN Manual = Pending == 0;
  BOOLEAN IsNumeric = Entry->ThisTag->OpCode->OpCode == EFI_IFR_NUMERIC_OP;
  UINTN Column = PartColumn (Entry);
  // History[N] is the value after N + 1 digits, so Backspace restores the earlier number without
  // any division. The longest input width is 21, for a signed eight-byte field, and the width test
  // below keeps Count within the array.
  UINT64 History[kHistory];
  UINTN Count = 0;
  BOOLEAN Negative = FALSE;

  if (Manual) {
    // An empty entry counts as 0, so Enter without a digit accepts 0 if the minimum allows it.
    F.Value = 0;
    if (IsNumeric) {
      ASSERT_AS (F.InputWidth + 2 < 24, "InputWidth + 2 < 24");
      CHAR16 Field[24];
      // The cap of 21 leaves room in Field for both brackets and the terminator: 21 + 3 = 24.
      UINTN Width = F.InputWidth < 21 ? F.InputWidth : 21;
      Field[0] = u'[';
      for (UINTN Index = 1; Index <= Width; ++Index) {
        Field[Index] = u' ';
      }
      Field[Width + 1] = u']';
      Field[Width + 2] = 0;
      (VOID) ConOut->SetAttribute (ConOut, HIGHLIGHT_ATTRIBUTE);
      DrawTextAtWidth (Entry->OptCol, Entry->Row, Field, gOptionBlockWidth);
      // Typing starts after the bracket. Date and time parts keep the column from PartColumn and
      // draw no empty field.
      Column = Entry->OptCol + 1;
    }
  }

  for (;;) {
    EFI_INPUT_KEY Key{};
    // The pending key is handled as though it had just been read; later passes wait for real keys.
    if (Pending != 0) {
      Key.ScanCode = Pending;
      Pending = 0;
    } else {
      EFI_STATUS Status = WaitKey (&Key);
      if (EFI_ERROR (Status)) {
        return EFI_DEVICE_ERROR;
      }
    }
    if (Key.ScanCode == SCAN_ESC) {
      return EFI_DEVICE_ERROR;
    }
    // '+' and '-' step like Right and Left, except that a typed signed
    // number takes '-' as its sign.
    if (Key.ScanCode == SCAN_NULL && (Key.UnicodeChar == u'+' || Key.UnicodeChar == u'-')) {
      if (Manual && F.Signed) {
        // A minus is taken once and before the first digit; a plus, or a later minus, is ignored
        // without an error flag.
        if (Key.UnicodeChar == u'-' && !Negative && Count == 0) {
          Negative = TRUE;
          (VOID) ConOut->SetAttribute (ConOut, HIGHLIGHT_ATTRIBUTE);
          DrawCharAt (Column, Entry->Row, u'-');
        }
        continue;
      }
      // In a typed unsigned field there is no stepping, so the translated key falls through to the
      // finishing test and accepts the number.
      Key.ScanCode = Key.UnicodeChar == u'+' ? SCAN_RIGHT : SCAN_LEFT;
      Key.UnicodeChar = 0;
    }
    BOOLEAN Step = (Key.ScanCode == SCAN_RIGHT || Key.ScanCode == SCAN_LEFT) && !Manual;
    if (Step) {
      // With a step of 0 the value stays as it is, but the edit still ends as accepted. A step
      // ends the call, so one call makes at most one step.
      if (F.Step != 0) {
        F.Value = Stepped (F, Key.ScanCode == SCAN_RIGHT);
        RedrawNumber (Entry, F);
      }
      AcceptNumber (Entry, F);
      return EFI_SUCCESS;
    }
    BOOLEAN Finish = Key.UnicodeChar == CHAR_CARRIAGE_RETURN || Key.ScanCode == SCAN_UP ||
                     Key.ScanCode == SCAN_DOWN || Key.ScanCode == SCAN_LEFT || Key.ScanCode == SCAN_RIGHT;
    if (Finish) {
      // Checks the limit that typing could not enforce. With minimum 10 the digit 1 must be let in
      // as the start of 15, yet Enter on 1 is refused; with maximum -5 the same holds for -3.
      BOOLEAN Fine = (F.Signed && (INT64) F.Value < 0) ? !Above (F, F.Value, F.Maximum) : !Below (F, F.Value, F.Minimum);
      if (Fine) {
        AcceptNumber (Entry, F);
        return EFI_SUCCESS;
      }
      // The edit goes on after a refused finish, so the user can correct the digits already typed.
      SetStatusFlag (STATUS_FLAG_INPUT_ERROR, TRUE);
      continue;
    }
    if (!Manual || Key.ScanCode != SCAN_NULL) {
      continue;
    }
    UINTN SignColumn = Negative ? 1 : 0;
    if (Key.UnicodeChar == CHAR_BACKSPACE) {
      if (Count != 0) {
        --Count;
        // Count is already lowered, so the last remaining digit's value is at Count - 1 and the
        // column to blank is at Count.
        F.Value = Count != 0 ? History[Count - 1] : 0;
        (VOID) ConOut->SetAttribute (ConOut, HIGHLIGHT_ATTRIBUTE);
        DrawCharAt (Column + SignColumn + Count, Entry->Row, u' ');
      } else if (Negative) {
        // With no digits left, one more Backspace takes the sign away and makes a new '-'
        // possible.
        Negative = FALSE;
        (VOID) ConOut->SetAttribute (ConOut, HIGHLIGHT_ATTRIBUTE);
        DrawCharAt (Column, Entry->Row, u' ');
      }
      continue;
    }
    UINTN Digit;
    if (!DigitValue (Key.UnicodeChar, F.Hex, &Digit)) {
      SetStatusFlag (STATUS_FLAG_INPUT_ERROR, TRUE);
      continue;
    }
    // The width includes the sign, so -128 fills the four places of a one-byte signed field. Extra
    // digits are ignored without an error flag.
    if (Count + SignColumn >= F.InputWidth) {
      continue;
    }
    UINT64 Radix = F.Hex ? 16 : 10;
    UINT64 Next;
    BOOLEAN Overflow;
    if (Negative) {
      // value * 10 - digit, kept within the signed range.
      INT64 Now = (INT64) F.Value;
      // The lowest number, -9223372036854775808, is reached from -922337203685477580 with digit 8;
      // digit 9 gives a bound of -922337203685477579 and is refused. Building downwards matters
      // because that number has no positive form to negate.
      Overflow = Now < (INT64) ((-(INT64) 0x7FFFFFFFFFFFFFFF - 1 + (INT64) Digit) / 10);
      Next = (UINT64) (Now * 10 - (INT64) Digit);
    } else {
      // Tests the room left before the digit is taken: 1844674407370955161 may be followed by 5,
      // which makes the 64-bit maximum, but not by 6.
      Overflow = F.Value > (MAX_UINT64 - Digit) / Radix;
      Next = F.Value * Radix + Digit;
    }
    BOOLEAN OutOfRange = Overflow || (Negative ? Below (F, Next, F.Minimum) : Above (F, Next, F.Maximum));
    // A positive number past the signed range, such as 9223372036854775808, would read as negative
    // and so slip under the maximum.
    if (!Negative && F.Signed && (INT64) Next < 0) {
      OutOfRange = TRUE;
    }
    // A refused digit changes neither the value nor the history nor the screen.
    if (OutOfRange) {
      SetStatusFlag (STATUS_FLAG_INPUT_ERROR, TRUE);
      continue;
    }
    SetStatusFlag (STATUS_FLAG_INPUT_ERROR, FALSE);
    ASSERT_AS (Count < kHistory, "Count < (sizeof (PreviousNumber) / sizeof ((PreviousNumber)[0]))");
    if (Count >= kHistory) {
      continue;
    }
    F.Value = Next;
    History[Count++] = Next;
    (VOID) ConOut->SetAttribute (ConOut, HIGHLIGHT_ATTRIBUTE);
    // Count has just been raised, hence the - 1.
    DrawCharAt (Column + SignColumn + Count - 1, Entry->Row, Key.UnicodeChar);
  }
}

// ---- text -----------------------------------------------------------------------

namespace {

// Limits in characters, without the terminator.
struct TEXT_LIMITS {
  UINTN Minimum, Maximum;
  BOOLEAN Password;
};

// A password's limits are two-byte fields at 13 and 15, a string's are single bytes at 13 and 14,
// so a string's maximum is at most 255.
TEXT_LIMITS TextLimits (FORM_DISPLAY_ENGINE_STATEMENT *S) {
  if (S->OpCode->OpCode == EFI_IFR_PASSWORD_OP) {
    return {OpCodeUint16 (S->OpCode, 13), OpCodeUint16 (S->OpCode, 15), TRUE};
  }
  return {OpCodeByte (S->OpCode, 13), OpCodeByte (S->OpCode, 14), FALSE};
}

// The input row: blanked, the text (or its last Width characters) drawn,
// the cursor placed.
VOID DrawInputRow (const CHAR16 *Text, UINTN Cursor, BOOLEAN Password, UINTN Column, UINTN Width, UINTN Row) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  (VOID) ConOut->SetAttribute (ConOut, HIGHLIGHT_ATTRIBUTE);
  DrawTextAtWidth (Column, Row, u"", Width);
  UINTN Length = StrLen (Text);
  // Shows the end of a long text, moved back when the cursor lies before it. With width 10 and
  // length 14 the view starts at 4; with the cursor at 2 it starts at 2.
  UINTN First = Length > Width ? Length - Width : 0;
  if (Cursor < First) {
    First = Cursor;
  }
  (VOID) ConOut->SetCursorPosition (ConOut, Column, Row);
  for (UINTN Index = First; Index < Length && Index - First < Width; ++Index) {
    // Written one character at a time, so a password can be masked without making a masked copy of
    // it.
    CHAR16 Shown[2] = {Password ? u'*' : Text[Index], 0};
    (VOID) ConOut->OutputString (ConOut, Shown);
  }
  (VOID) ConOut->SetCursorPosition (ConOut, Column + (Cursor - First), Row);
}

}  // namespace

// Text must be terminated and have room for Maximum + 1 characters. It is edited directly, so
// after a cancel it still holds what was typed, and the caller has to discard it.
EFI_STATUS EditText (DISPLAY_MENU_ENTRY *Entry, const CHAR16 *Prompt, CHAR16 *Text) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  TEXT_LIMITS Limits = TextLimits (Entry->ThisTag);
  UINTN PromptColumns = GetStringWidth (Prompt) / 2 - 1;
  // One column more than the longest text, so the cursor can stand after the last character.
  UINTN Wanted = PromptColumns > Limits.Maximum + 1 ? PromptColumns : Limits.Maximum + 1;
  UINTN Column, Width, First;
  // Given the same width and line count as ShowInputFrame, since the position of the typed text is
  // taken from here and not from the frame call.
  InputFrameGeometry (Wanted, 4, &Column, &Width, &First);
  ShowInputFrame (Wanted, 4, EngineText (STR_ENGINE_EMPTY), Prompt, u" ", EngineText (STR_ENGINE_EMPTY));
  UINTN Row = First + 2;

  // The loop is left by break alone, so the saved visibility is put back on success, cancel and
  // error alike.
  BOOLEAN CursorVisible = ConOut->Mode->CursorVisible;
  (VOID) ConOut->SetAttribute (ConOut, HIGHLIGHT_ATTRIBUTE);
  (VOID) ConOut->EnableCursor (ConOut, TRUE);
  UINTN Cursor = StrLen (Text);
  DrawInputRow (Text, Cursor, Limits.Password, Column, Width, Row);

  EFI_STATUS Result;
  for (;;) {
    EFI_INPUT_KEY Key;
    EFI_STATUS Status = WaitKey (&Key);
    ASSERT_EFI_ERROR (Status);
    if (EFI_ERROR (Status)) {
      Result = EFI_DEVICE_ERROR;
      break;
    }
    UINTN Length = StrLen (Text);
    if (Key.ScanCode == SCAN_ESC) {
      Result = EFI_DEVICE_ERROR;
      break;
    }
    if (Key.ScanCode == SCAN_NULL && Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      // A text that is too short ends the edit after the message instead of returning to the
      // typing.
      if (Length >= Limits.Minimum) {
        Result = EFI_SUCCESS;
      } else {
        ShowUntilEnter (EngineText (STR_NOT_ENOUGH_CHARACTERS));
        Result = EFI_DEVICE_ERROR;
      }
      break;
    }
    if (Key.ScanCode == SCAN_LEFT) {
      Cursor = Cursor != 0 ? Cursor - 1 : 0;
    } else if (Key.ScanCode == SCAN_RIGHT) {
      Cursor = Cursor < Length ? Cursor + 1 : Length;
    } else if (Key.ScanCode == SCAN_DELETE) {
      if (Cursor < Length) {
        // The count takes in the terminator, so no separate one is written. The two ranges
        // overlap, which MemCopy has to cope with.
        MemCopy (&Text[Cursor], &Text[Cursor + 1], (Length - Cursor) * sizeof (CHAR16));
      }
    } else if (Key.ScanCode == SCAN_NULL && Key.UnicodeChar == CHAR_BACKSPACE) {
      if (Cursor != 0) {
        MemCopy (&Text[Cursor - 1], &Text[Cursor], (Length - Cursor + 1) * sizeof (CHAR16));
        --Cursor;
      }
    } else if (Key.ScanCode == SCAN_NULL && Key.UnicodeChar != 0) {
      // With one place left, the shifted terminator lands at index Maximum, the last element the
      // caller must provide.
      if (Length < Limits.Maximum) {
        MemCopy (&Text[Cursor + 1], &Text[Cursor], (Length - Cursor + 1) * sizeof (CHAR16));
        Text[Cursor++] = Key.UnicodeChar;
      }
    } else {
      // Keys without a meaning here skip the redraw.
      continue;
    }
    DrawInputRow (Text, Cursor, Limits.Password, Column, Width, Row);
  }
  (VOID) ConOut->EnableCursor (ConOut, CursorVisible);
  return Result;
}

// ---- password -----------------------------------------------------------------------

namespace {

// The top bit is set, so on a 64-bit build EFI_ERROR is true for it and it must be tested before
// the general error check in EditPassword.
#define PASSWORD_NOT_SET_STATUS ((EFI_STATUS) 0xA000000000000002ULL)

// A zeroed, then freed, password buffer.
VOID PasswordFree (CHAR16 *Buffer, UINTN Count) {
  // Count must be the number of characters allocated, so that the whole buffer is wiped before it
  // returns to the pool. NULL is accepted, which lets a half-failed pair be released with two
  // plain calls.
  if (Buffer != NULL) {
    MemZero (Buffer, Count * sizeof (CHAR16));
    PoolFree (Buffer);
  }
}

}  // namespace

// Probes the question's callback with an empty string, asks for the old password if that fails,
// then takes the new one twice. The old, new and confirming texts are each in their own zeroed
// buffer, since EditText starts from what the buffer holds.
EFI_STATUS EditPassword (DISPLAY_MENU_ENTRY *Entry) {
  FORM_DISPLAY_ENGINE_STATEMENT *S = Entry->ThisTag;
  if (S->PasswordCheck == NULL) {
    ShowUntilEnter (EngineText (STR_PASSWORD_UNSUPPORTED));
    return EFI_SUCCESS;
  }
  TEXT_LIMITS Limits = TextLimits (S);
  // Characters, with the terminator that EditText needs beyond the maximum.
  UINTN Count = Limits.Maximum + 1;
  CHAR16 Empty[1] = {0};
  EFI_STATUS Status = S->PasswordCheck (gFormData, S, Empty);
  if (Status == EFI_UNSUPPORTED) {
    ShowUntilEnter (EngineText (STR_PASSWORD_UNSUPPORTED));
    return EFI_SUCCESS;
  }
  if (Status == PASSWORD_NOT_SET_STATUS) {
    return EFI_SUCCESS;
  }
  // Success on the empty string means no old password is needed, and the code goes straight to the
  // new one.
  if (EFI_ERROR (Status)) {
    // A password is set: the old one first.
    CHAR16 *Old = (CHAR16 *) PoolAllocZeroed (Count * sizeof (CHAR16));
    ASSERT_AS (Old != NULL, "StringPtr != ((void *) 0)");
    if (Old == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = EditText (Entry, EngineText (STR_PASSWORD_PROMPT), Old);
    if (EFI_ERROR (Status)) {
      PasswordFree (Old, Count);
      return Status;
    }
    Status = S->PasswordCheck (gFormData, S, Old);
    PasswordFree (Old, Count);
    // This status alone brings up the message about a wrong password; another error ends the edit
    // quietly with EFI_SUCCESS.
    if (Status == EFI_NOT_READY) {
      ShowUntilEnter (EngineText (STR_PASSWORD_INCORRECT));
      return EFI_NOT_READY;
    }
    if (EFI_ERROR (Status)) {
      return EFI_SUCCESS;
    }
  }
  CHAR16 *New = (CHAR16 *) PoolAllocZeroed (Count * sizeof (CHAR16));
  CHAR16 *Confirm = (CHAR16 *) PoolAllocZeroed (Count * sizeof (CHAR16));
  ASSERT_AS (New != NULL && Confirm != NULL, "TempString != ((void *) 0)");
  if (New == NULL || Confirm == NULL) {
    PasswordFree (New, Count);
    PasswordFree (Confirm, Count);
    return EFI_OUT_OF_RESOURCES;
  }
  Status = EditText (Entry, EngineText (STR_NEW_PASSWORD_PROMPT), New);
  // A cancelled first prompt skips the second, and its status carries on to the check below.
  if (!EFI_ERROR (Status)) {
    Status = EditText (Entry, EngineText (STR_CONFIRM_PASSWORD_PROMPT), Confirm);
  }
  if (EFI_ERROR (Status)) {
    (VOID) S->PasswordCheck (gFormData, S, NULL);  // resets the check; the cancel is what is reported
  } else if (StrCompare (New, Confirm) != 0) {
    (VOID) S->PasswordCheck (gFormData, S, NULL);  // resets the check; the mismatch is what is reported
    ShowUntilEnter (EngineText (STR_PASSWORDS_DIFFER));
    Status = EFI_INVALID_PARAMETER;
  } else {
    InputValueFrom (S);
    // At least as large as the question's present buffer: with a BufferLen of 42, a four-character
    // password takes 10 bytes and the rest stays zero.
    UINTN Size = S->CurrentValue.BufferLen > StrSize (New) ? S->CurrentValue.BufferLen : StrSize (New);
    UINT8 *Buffer = (UINT8 *) PoolAllocZeroed (Size);
    if (Buffer == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      MemCopy (Buffer, New, StrSize (New));
      // From here the buffer belongs to gUserInput and must not be freed with the two typed
      // copies.
      gUserInput->InputValue.Buffer = Buffer;
      gUserInput->InputValue.BufferLen = (UINT16) Size;
      EFI_STRING_ID Id = HiiStringStore (gFormData->HiiHandle, S->CurrentValue.Value.string, New);
      // An id of 0 means the text was not stored, and the question then keeps the string id it
      // had.
      gUserInput->InputValue.Value.string = Id != 0 ? Id : S->CurrentValue.Value.string;
    }
  }
  // Success, cancel, mismatch and failed allocation all arrive here, so both typed copies are
  // wiped each time.
  PasswordFree (New, Count);
  PasswordFree (Confirm, Count);
  return Status;
}

// ---- one-of and ordered list ------------------------------------------------------------

namespace {

// The array belongs to the chooser, but the options it points to are still linked in the
// statement's list; only the array is freed.
struct CHOOSER {
  DISPLAY_QUESTION_OPTION **Options;  // in the order shown
  UINTN Count;                        // all options
  UINTN Listed;                       // options shown
  UINT8 Type;                         // element type of an ordered list
};

// The option texts and values in a pool array; an ordered list's options
// with the array's values first, in array order.
EFI_STATUS ChooserBuild (FORM_DISPLAY_ENGINE_STATEMENT *S, CHOOSER *C, BOOLEAN *Unmatched) {
  C->Count = OptionCount (S);
  // One element more than needed keeps the request above zero bytes when there are no options.
  C->Options = (DISPLAY_QUESTION_OPTION **) PoolAllocZeroed ((C->Count + 1) * sizeof (DISPLAY_QUESTION_OPTION *));
  ASSERT_AS (C->Options != NULL, "HiiValueArray != ((void *) 0)");
  if (C->Options == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN At = 0;
  for (LIST_ENTRY *Link = GetFirstNode (&S->OptionListHead); !ListIsHead (&S->OptionListHead, Link) && At < C->Count;
       Link = ListNextNode (&S->OptionListHead, Link)) {
    DISPLAY_QUESTION_OPTION *Option = DISPLAY_QUESTION_OPTION_FROM_LINK (Link);
    if (Option == NULL) {
      break;
    }
    C->Options[At++] = Option;
  }
  // The walk may stop early, so the count is set to the entries really filled.
  C->Count = At;
  C->Listed = At;
  *Unmatched = FALSE;
  if (S->OpCode->OpCode != EFI_IFR_ORDERED_LIST_OP) {
    return EFI_SUCCESS;
  }
  // The element type is read from the first option; an empty list falls back to one-byte elements.
  C->Type = C->Count != 0 ? OpCodeByte (&C->Options[0]->OptionOpCode->Header, 5) : (UINT8) EFI_IFR_TYPE_NUM_SIZE_8;
  UINTN Size = ValueTypeSize (C->Type);
  UINTN Maximum = OpCodeByte (S->OpCode, 13);
  // Whole elements in the buffer, then held to the opcode's maximum: 16 bytes of two-byte values
  // give 8. A missing buffer or a zero element size gives 0.
  UINTN Capacity = (Size != 0 && S->CurrentValue.Buffer != NULL) ? S->CurrentValue.BufferLen / Size : 0;
  Capacity = Capacity < Maximum ? Capacity : Maximum;
  UINTN Used = 0;
  for (; Used < Capacity; ++Used) {
    UINT64 Value = GetArrayData (S->CurrentValue.Buffer, C->Type, Used);
    // A zero element marks the end of the used part of the array.
    if (Value == 0) {
      break;
    }
    UINTN Found = C->Count;
    // The places before Used are already matched and are skipped, so a repeated value needs a
    // second option of that value or counts as unmatched.
    for (UINTN Index = Used; Index < C->Count; ++Index) {
      EFI_HII_VALUE V;
      OptionValue (C->Options[Index], &V);
      if (V.Value.u64 == Value) {
        Found = Index;
        break;
      }
    }
    if (Found == C->Count) {
      *Unmatched = TRUE;
      break;
    }
    // Moves the match to the place Used, keeping the others in order.
    DISPLAY_QUESTION_OPTION *Match = C->Options[Found];
    // With options A B C D and the array C B, the first pass gives C A B D and the second C B A D.
    for (UINTN Index = Found; Index > Used; --Index) {
      C->Options[Index] = C->Options[Index - 1];
    }
    C->Options[Used] = Match;
  }
  // Just the options found in the array are shown; the others stay behind them in Options. An
  // unmatched value ends the list at that point.
  C->Listed = Used;
  return EFI_SUCCESS;
}

// The box: its columns and rows and how many options it shows at once.
struct CHOOSER_BOX {
  // Width is the distance between the two border columns, so the box covers Width + 1 columns and
  // has Width - 1 inside. Visible leaves out the border rows.
  UINTN Left, Width, Top, Visible;
};

CHOOSER_BOX ChooserBox (const CHOOSER &C) {
  UINTN W = gScreenArea.RightColumn - gScreenArea.LeftColumn;
  UINTN Longest = 0;
  for (UINTN Index = 0; Index < C.Listed; ++Index) {
    EFI_STRING Name = FormString (OpCodeUint16 (&C.Options[Index]->OptionOpCode->Header, 2));
    UINTN Columns = StringDisplayWidth (Name, FALSE, 0, NULL) / 2;
    Longest = Columns > Longest ? Columns : Longest;
    PoolFree (Name);
  }
  CHOOSER_BOX B;
  // With an area of 80 columns and a longest text of 10, the width is 15 and the box starts (80 -
  // 2 - 15) / 2 = 31 columns in. Longer texts are held to the area less 2.
  B.Width = W >= Longest + 7 ? Longest + 5 : (W > 2 ? W - 2 : 0);
  B.Left = gScreenArea.LeftColumn + (W >= B.Width + 2 ? (W - 2 - B.Width) / 2 : 0);
  UINTN U = gMenuTopRow, Bottom = gMenuLimitRow;
  // Two rows go to the borders. From row 4 to limit 20 there are 14, so six options put the top
  // border at 4 + (14 - 6) / 2 = 8.
  UINTN Rows = Bottom > U + 2 ? Bottom - U - 2 : 0;
  if (C.Listed <= Rows) {
    B.Top = U + (Rows - C.Listed) / 2;
    B.Visible = C.Listed;
  } else {
    B.Top = U;
    B.Visible = Rows;
  }
  return B;
}

// Draws the whole box on each call, from option First on, so scrolling and reordering need no
// partial updates.
VOID ChooserDraw (const CHOOSER &C, const CHOOSER_BOX &B, UINTN Highlight, UINTN First) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  (VOID) ConOut->SetAttribute (ConOut, POPUP_ATTRIBUTE);
  UINTN Inner = B.Width > 1 ? B.Width - 1 : 0;
  // Borders, with the scroll markers in their middle.
  DrawCharAt (B.Left, B.Top, BOXDRAW_DOWN_RIGHT);
  for (UINTN Index = 0; Index < Inner; ++Index) {
    DrawCharAt (MAX_UINTN, B.Top, BOXDRAW_HORIZONTAL);
  }
  DrawCharAt (B.Left + B.Width, B.Top, BOXDRAW_DOWN_LEFT);
  UINTN BottomRow = B.Top + B.Visible + 1;
  DrawCharAt (B.Left, BottomRow, BOXDRAW_UP_RIGHT);
  for (UINTN Index = 0; Index < Inner; ++Index) {
    DrawCharAt (MAX_UINTN, BottomRow, BOXDRAW_HORIZONTAL);
  }
  DrawCharAt (B.Left + B.Width, BottomRow, BOXDRAW_UP_LEFT);
  // Drawn after the borders because the markers replace a character in them. This one tells that
  // options are hidden above, the next that some are hidden below.
  if (First != 0) {
    DrawCharAt (B.Left + B.Width / 2, B.Top, GEOMETRICSHAPE_UP_TRIANGLE);
  }
  if (First + B.Visible < C.Listed) {
    DrawCharAt (B.Left + B.Width / 2, BottomRow, GEOMETRICSHAPE_DOWN_TRIANGLE);
  }
  for (UINTN Line = 0; Line < B.Visible; ++Line) {
    UINTN Index = First + Line;
    UINTN Row = B.Top + 1 + Line;
    (VOID) ConOut->SetAttribute (ConOut, POPUP_ATTRIBUTE);
    DrawCharAt (B.Left, Row, BOXDRAW_VERTICAL);
    DrawCharAt (B.Left + B.Width, Row, BOXDRAW_VERTICAL);
    EFI_STRING Name = FormString (OpCodeUint16 (&C.Options[Index]->OptionOpCode->Header, 2));
    // Too long: its first Width - 5 characters and "...".
    if (StringDisplayWidth (Name, FALSE, 0, NULL) / 2 > Inner && B.Width > 5) {
      UINTN Cut = 0;
      // Leaves room for the dots: with width 15, 10 columns of text and three dots fit the 14
      // inside. The limit is doubled because StringDisplayWidth counts two units a column.
      StringDisplayWidth (Name, TRUE, (B.Width - 5) * 2, &Cut);
      Name[Cut] = 0;
      CHAR16 *Longer = FormatAppend (Name, u"...");
      // If the dots cannot be added, the cut name is drawn without them.
      if (Longer != NULL) {
        PoolFree (Name);
        Name = Longer;
      }
    }
    (VOID) ConOut->SetAttribute (ConOut, Index == Highlight ? (EFI_WHITE | EFI_BACKGROUND_CYAN) : POPUP_ATTRIBUTE);
    DrawTextAtWidth (B.Left + 1, Row, Name, Inner);
    PoolFree (Name);
  }
}

}  // namespace

// For a one-of, Enter takes the highlighted option; for an ordered list, '+' and '-' move options
// and Enter takes the whole order. An unchanged answer ends like a cancel, with EFI_DEVICE_ERROR.
EFI_STATUS ChooseOption (DISPLAY_MENU_ENTRY *Entry) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  FORM_DISPLAY_ENGINE_STATEMENT *S = Entry->ThisTag;
  BOOLEAN Ordered = S->OpCode->OpCode == EFI_IFR_ORDERED_LIST_OP;
  UINTN SavedAttribute = (UINTN) ConOut->Mode->Attribute;
  CHOOSER C{};
  BOOLEAN Unmatched;
  EFI_STATUS Status = ChooserBuild (S, &C, &Unmatched);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (C.Listed == 0) {
    PoolFree (C.Options);
    // Tells an array whose first value matches no option apart from a list with nothing to show.
    return Unmatched ? EFI_NOT_FOUND : EFI_DEVICE_ERROR;
  }
  UINTN Highlight = 0;
  // A one-of opens on the option equal to the current value, or on the first when none is equal.
  if (!Ordered) {
    for (UINTN Index = 0; Index < C.Listed; ++Index) {
      EFI_HII_VALUE V;
      OptionValue (C.Options[Index], &V);
      INTN Result;
      if (!EFI_ERROR (CompareValues (&V, &S->CurrentValue, &Result, gFormData->HiiHandle)) && Result == 0) {
        Highlight = Index;
        break;
      }
    }
  }
  CHOOSER_BOX B = ChooserBox (C);
  // Places the starting option on the last visible line if it would be out of view: option 9 with
  // five lines starts the view at 5.
  UINTN First = Highlight >= B.Visible ? Highlight - B.Visible + 1 : 0;
  for (;;) {
    // Scrolls by no more than is needed to bring the highlight back into view.
    if (Highlight < First) {
      First = Highlight;
    } else if (B.Visible != 0 && Highlight >= First + B.Visible) {
      First = Highlight - B.Visible + 1;
    }
    ChooserDraw (C, B, Highlight, First);
    EFI_INPUT_KEY Key;
    Status = WaitKey (&Key);
    if (EFI_ERROR (Status)) {
      Status = EFI_DEVICE_ERROR;
      break;
    }
    if (Key.ScanCode == SCAN_UP) {
      Highlight = Highlight != 0 ? Highlight - 1 : 0;
    } else if (Key.ScanCode == SCAN_DOWN) {
      Highlight = Highlight + 1 < C.Listed ? Highlight + 1 : Highlight;
    } else if (Ordered && Key.ScanCode == SCAN_NULL && Key.UnicodeChar == u'+') {
      if (Highlight != 0) {
        // Swaps the option with the one above and moves the highlight along, so repeated '+'
        // carries the same option upward.
        DISPLAY_QUESTION_OPTION *Moved = C.Options[Highlight];
        C.Options[Highlight] = C.Options[Highlight - 1];
        C.Options[--Highlight] = Moved;
      }
    } else if (Ordered && Key.ScanCode == SCAN_NULL && Key.UnicodeChar == u'-') {
      if (Highlight + 1 < C.Listed) {
        DISPLAY_QUESTION_OPTION *Moved = C.Options[Highlight];
        C.Options[Highlight] = C.Options[Highlight + 1];
        C.Options[++Highlight] = Moved;
      }
    } else if (Key.ScanCode == SCAN_ESC) {
      // The unmatched case is reported even on a cancel, because the stored array then holds a
      // value without an option.
      Status = Unmatched ? EFI_NOT_FOUND : EFI_DEVICE_ERROR;
      break;
    } else if (Key.ScanCode == SCAN_NULL && Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      if (Ordered) {
        UINTN Length = S->CurrentValue.BufferLen;
        // As long as the question's buffer and zeroed, so elements after the listed ones stay 0,
        // which ChooserBuild reads as the end. The length of 1 avoids an empty request.
        UINT8 *Array = (UINT8 *) PoolAllocZeroed (Length != 0 ? Length : 1);
        ASSERT_AS (Array != NULL, "ReturnValue != ((void *) 0)");
        if (Array == NULL) {
          Status = EFI_OUT_OF_RESOURCES;
          break;
        }
        for (UINTN Index = 0; Index < C.Listed; ++Index) {
          EFI_HII_VALUE V;
          OptionValue (C.Options[Index], &V);
          SetArrayData (Array, C.Type, Index, V.Value.u64);
        }
        // The same bytes mean the order did not change, so the new array is dropped and gUserInput
        // is left alone.
        if (S->CurrentValue.Buffer != NULL && MemCompare (Array, S->CurrentValue.Buffer, Length) == 0) {
          PoolFree (Array);
          Status = EFI_DEVICE_ERROR;
          break;
        }
        InputValueFrom (S);
        // Ownership of the array passes to gUserInput, so this path does not free it.
        gUserInput->InputValue.Buffer = Array;
        gUserInput->InputValue.BufferLen = (UINT16) Length;
        Status = EFI_SUCCESS;
        break;
      }
      EFI_HII_VALUE V;
      OptionValue (C.Options[Highlight], &V);
      INTN Result;
      if (!EFI_ERROR (CompareValues (&V, &S->CurrentValue, &Result, gFormData->HiiHandle)) && Result == 0) {
        Status = EFI_DEVICE_ERROR;
        break;
      }
      InputValueFrom (S);
      // The copy below covers just the bytes of the question's type; clearing first keeps old high
      // bytes out of the 64-bit value.
      gUserInput->InputValue.Value.u64 = 0;
      MemCopy (&gUserInput->InputValue.Value, &V.Value, ValueTypeSize (S->CurrentValue.Type));
      Status = EFI_SUCCESS;
      break;
    }
  }
  // The loop is left by break alone, so the array is freed and the colour put back whichever way
  // it ended.
  PoolFree (C.Options);
  (VOID) ConOut->SetAttribute (ConOut, SavedAttribute);
  return Status;
}
