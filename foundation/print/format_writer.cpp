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
  for (; (Length != 0) && (Buffer < EndBuffer); --Length) {
    Buffer[0] = (UINT8) Character;
    Buffer[1] = (UINT8) (Character >> 8);
    Buffer += 2;
  }
  return Buffer;
}

namespace format {

FormatWriter::FormatWriter (VOID *Buffer, UINTN Characters, UINTN EntryFlags)
    : Start ((UINT8 *) Buffer),
      Position ((UINT8 *) Buffer),
      End ((UINT8 *) Buffer),
      Increment (((EntryFlags & FLAG_OUTPUT_UNICODE) != 0) ? 2 : 1) {
  if (((EntryFlags & FLAG_COUNT_ONLY) != 0) || (Buffer == nullptr) || (Characters == 0)) {
    Start = Position = End = nullptr;
    return;
  }
  End = Start + (Characters - 1) * Increment;
}

// Saturates, so an absurd width in count-only mode cannot wrap the count.
VOID FormatWriter::Add (UINTN Characters) {
  Count = (Characters > MAX_UINTN - Count) ? MAX_UINTN : Count + Characters;
}

UINTN FormatWriter::Written () const {
  return (Position == nullptr) ? 0 : (UINTN) (Position - Start) / Increment;
}

VOID FormatWriter::Put (UINT16 Character) {
  Add (1);
  if (Position != nullptr && Position < End) {
    Position[0] = (UINT8) Character;
    if (Increment == 2) {
      Position[1] = (UINT8) (Character >> 8);
    }
    Position += Increment;
  }
}

VOID FormatWriter::Fill (UINT16 Character, UINTN Characters) {
  Add (Characters);
  if (Position != nullptr) {
    Position = FillChars (Position, End, Characters, Character, Increment);
  }
}

VOID FormatWriter::PutText (const VOID *Text, UINTN Length, BOOLEAN Unicode) {
  Add (Length);
  if (Position == nullptr) {
    return;
  }
  UINTN Room = (UINTN) (End - Position) / Increment;
  UINTN Take = (Length < Room) ? Length : Room;
  const UINT8 *Source = (const UINT8 *) Text;
  if (Increment == 1) {
    // UCS-2 into ASCII keeps the low byte of each character.
    UINTN Step = Unicode ? 2 : 1;
    for (UINTN Index = 0; Index < Take; ++Index) {
      Position[Index] = Source[Index * Step];
    }
    Position += Take;
    return;
  }
  for (UINTN Index = 0; Index < Take; ++Index) {
    Position[0] = Unicode ? Source[2 * Index] : Source[Index];
    Position[1] = Unicode ? Source[2 * Index + 1] : 0;
    Position += 2;
  }
}

UINTN FormatWriter::Finish () {
  if (Position == nullptr) {
    return Count;
  }
  FillChars (Position, Position + Increment, 1, 0, Increment);
  return Written ();
}

}  // namespace format
