// The print engine's writer: the bound, the count and the padding.
//
// Characters past the bound are counted and dropped, so truncation is
// silent and count-only mode sees the full length.
#include "foundation/print/format_internal.h"

UINT8 *FillChars (UINT8 *Buffer, const UINT8 *EndBuffer, UINTN Length, UINT16 Character, UINTN Increment) {
  if (Increment == 1) {
    for (; (Length != 0) && (Buffer < EndBuffer); --Length) {
      *Buffer++ = (UINT8) Character;
    }
    return Buffer;
  }
  // Only the first byte of a unit is tested against EndBuffer, so the distance from Buffer must be
  // a whole number of units.
  for (; (Length != 0) && (Buffer < EndBuffer); --Length) {
    Buffer[0] = (UINT8) Character;
    Buffer[1] = (UINT8) (Character >> 8);
    Buffer += 2;
  }
  return Buffer;
}

namespace format {

FORMAT_WRITER::FORMAT_WRITER (VOID *Buffer, UINTN Characters, UINTN EntryFlags)
    : Start ((UINT8 *) Buffer),
      Position ((UINT8 *) Buffer),
      End ((UINT8 *) Buffer),
      Shift (((EntryFlags & FLAG_OUTPUT_UNICODE) != 0) ? 1 : 0) {
  // A null Position marks count-only operation for the other methods. Zero Characters must be
  // caught here, or Characters - 1 below would wrap.
  if (((EntryFlags & FLAG_COUNT_ONLY) != 0) || (Buffer == nullptr) || (Characters == 0)) {
    Start = Position = End = nullptr;
    return;
  }
  // One character is held back for the terminator. Ten UCS-2 characters put End at byte 18,
  // leaving bytes 18 and 19 for the NUL.
  End = Start + ((Characters - 1) << Shift);
}

UINTN FORMAT_WRITER::Written () const {
  return (Position == nullptr) ? 0 : (UINTN) (Position - Start) >> Shift;
}

VOID FORMAT_WRITER::FillSlow (UINT16 Character, UINTN Characters) {
  Add (Characters);
  if (Position != nullptr) {
    Position = FillChars (Position, End, Characters, Character, (UINTN) 1 << Shift);
  }
}

// For one-byte output the text is read as UCS-2 whatever Unicode says, so ASCII text bound for
// ASCII output must not come here.
VOID FORMAT_WRITER::PutConverted (const UINT8 *Text, UINTN Length, BOOLEAN Unicode) {
  Add (Length);
  if (Position == nullptr) {
    return;
  }
  UINTN Take = (Length < Room ()) ? Length : Room ();
  if (Shift == 0) {
    // UCS-2 into ASCII keeps the low byte of each character.
    for (UINTN Index = 0; Index < Take; ++Index) {
      Position[Index] = Text[2 * Index];
    }
    Position += Take;
    return;
  }
  for (UINTN Index = 0; Index < Take; ++Index) {
    Position[0] = Unicode ? Text[2 * Index] : Text[Index];
    Position[1] = Unicode ? Text[2 * Index + 1] : 0;
    Position += 2;
  }
}

// With a buffer, one pass both copies and measures, and the bound is tested before each source
// byte is read. Count then gains only the stored characters, which is enough because Finish
// returns Count only when there is no buffer.
VOID FORMAT_WRITER::PutAsciiString (const UINT8 *Text) {
  if (Position == nullptr) {
    UINTN Length = 0;
    while (Text[Length] != 0) {
      ++Length;
    }
    Add (Length);
    return;
  }
  UINTN Length = 0;
  if (Shift == 0) {
    UINTN Room = (UINTN) (End - Position);
    while ((Length < Room) && (Text[Length] != 0)) {
      Position[Length] = Text[Length];
      ++Length;
    }
    Position += Length;
  } else {
    while ((Position < End) && (Text[Length] != 0)) {
      Position[0] = Text[Length];
      Position[1] = 0;
      Position += 2;
      ++Length;
    }
  }
  Add (Length);
}

VOID FORMAT_WRITER::PutDigits (const CHAR8 *Digits, UINTN DigitCount, BOOLEAN Comma) {
  // When all digits fit, they are stored without a bound test on each.
  if (!Comma && (Shift == 0) && (Position != nullptr) && (DigitCount <= Room ())) {
    Add (DigitCount);
    for (UINTN Index = DigitCount; Index != 0; --Index) {
      *Position++ = (UINT8) Digits[Index - 1];
    }
    return;
  }
  // A "," goes before every group of three counted from the right.
  for (UINTN Index = DigitCount; Index != 0; --Index) {
    Put ((UINT8) Digits[Index - 1]);
    // Digits are stored least significant first, so Index - 1 digits are still to come. For
    // 1234567, commas follow at 6 and 3 remaining, giving 1,234,567; the Index test prevents one
    // after the last digit.
    if (Comma && (Index != 1) && ((Index - 1) % 3 == 0)) {
      Put (',');
    }
  }
}

UINTN FORMAT_WRITER::Finish () {
  if (Position == nullptr) {
    return Count;
  }
  // Position never passes End, so the held-back character takes the NUL. Position isn't advanced,
  // which keeps the terminator out of the returned length.
  FillChars (Position, Position + ((UINTN) 1 << Shift), 1, 0, (UINTN) 1 << Shift);
  return Written ();
}

}  // namespace format
