// The bounded reader through which every parser of outside input (packets,
// images, volumes, forms, variables, files) reads its bytes.
//
// A BYTE_READER is a span {base, length} with a cursor and a sticky failure.
// Every read checks its count against what is left (by subtraction, so no
// sum can wrap), copies the bytes (no unaligned loads) and advances.  A read
// that does not fit fails the reader: it and every later read return zero,
// an empty span or a failed child, and Remaining () is 0, so a header can be
// read field by field and checked once, and no later read slips past.
//
// Declared lengths become child readers (Sub), which bounds what lies inside
// a record by its own length and by its parent at once.  View<T> checks
// sizeof (T) and hands back the packed layout in one step.
//
// The reader never asserts: outside input decides how far it gets, and the
// caller turns a failure into a status and a debug line naming its reason.
#pragma once

#include "uefi/types.h"

class BYTE_READER {
 public:
  constexpr BYTE_READER () : Base (nullptr), Length (0), Cursor (0), Bad (FALSE) {}
  // A reader over Size bytes at Data; a NULL Data with a non-zero Size gives
  // a failed reader.
  constexpr BYTE_READER (const VOID *Data, UINTN Size)
      : Base ((const UINT8 *) Data), Length (Size), Cursor (0), Bad ((Data == nullptr) && (Size != 0)) {
    if (Bad) {
      Length = 0;
    }
  }

  // State ---------------------------------------------------------------------

  BOOLEAN Failed () const { return Bad; }
  BOOLEAN Ok () const { return !Bad; }
  // Bytes between the cursor and the end; 0 once failed.
  UINTN Remaining () const { return Bad ? 0 : Length - Cursor; }
  BOOLEAN AtEnd () const { return Remaining () == 0; }
  // Bytes consumed so far (the cursor's offset from the start).
  UINTN Offset () const { return Cursor; }
  UINTN Size () const { return Length; }
  // TRUE when Count more bytes can be read.
  BOOLEAN Has (UINTN Count) const { return !Bad && (Count <= Length - Cursor); }
  // The byte at the cursor, for callers that test before they read; NULL
  // when none is left.
  const UINT8 *Current () const { return Has (1) ? Base + Cursor : nullptr; }
  // Marks the reader failed: a check of the caller's own (a field value out
  // of range) stops every later read as a short buffer would.
  VOID Fail () {
    Bad = TRUE;
    Cursor = Length;
  }

  // Reads ------------------------------------------------------------------------

  UINT8 ReadU8 () {
    const UINT8 *Bytes = Take (1);
    return (Bytes == nullptr) ? 0 : Bytes[0];
  }
  UINT16 ReadLe16 () { return (UINT16) ReadLe (2); }
  UINT32 ReadLe32 () { return (UINT32) ReadLe (4); }
  UINT64 ReadLe64 () { return ReadLe (8); }
  UINT16 ReadBe16 () { return (UINT16) ReadBe (2); }
  UINT32 ReadBe32 () { return (UINT32) ReadBe (4); }
  UINT64 ReadBe64 () { return ReadBe (8); }

  // Copies Count bytes into Dest and advances; on failure Dest is zeroed.
  BOOLEAN Read (VOID *Dest, UINTN Count) {
    BOOLEAN Fits = Has (Count);
    const UINT8 *Bytes = Base + Cursor;
    UINT8 *Out = (UINT8 *) Dest;
    for (UINTN Index = 0; Index < Count; Index++) {
      Out[Index] = Fits ? Bytes[Index] : 0;
    }
    return Advance (Count);
  }

  // The next Count bytes, advancing past them; NULL (and failed) when they
  // are not all there.  A Count of 0 gives the cursor position (NULL for a
  // reader over no memory).
  const UINT8 *Take (UINTN Count) {
    const UINT8 *Bytes = Base + Cursor;
    return Advance (Count) ? Bytes : nullptr;
  }

  BOOLEAN Skip (UINTN Count) { return Advance (Count); }

  // A child over the next Count bytes; the parent moves past them.  When
  // they are not all there both fail.
  BYTE_READER Sub (UINTN Count) {
    const UINT8 *Bytes = Base + Cursor;
    return Advance (Count) ? BYTE_READER (Bytes, Count) : Failure ();
  }

  // A child over everything left; the parent ends.
  BYTE_READER Rest () { return Sub (Remaining ()); }

  // A child over Count bytes at Offset from the start, without moving this
  // reader: for formats that address their parts by offset.  Fails (the
  // child only) when the range lies outside.
  BYTE_READER SubAt (UINTN At, UINTN Count) const {
    if (Bad || (At > Length) || (Count > Length - At)) {
      return Failure ();
    }
    return BYTE_READER (Base + At, Count);
  }

  // A child from Offset to the end, without moving this reader.
  BYTE_READER From (UINTN At) const {
    if (Bad || (At > Length)) {
      return Failure ();
    }
    return BYTE_READER (Base + At, Length - At);
  }

  // The fixed layout T at the cursor, advancing past it; NULL (and failed)
  // when fewer than sizeof (T) bytes are left.  T must be a packed layout:
  // the bytes may sit at any address.
  template <typename T>
  const T *View () {
    static_assert (alignof (T) == 1, "a view needs a packed layout");
    return (const T *) Take (sizeof (T));
  }

  // The fixed layout T at Offset from the start, without moving the reader;
  // NULL when it does not fit.  The reader itself does not fail.
  template <typename T>
  const T *ViewAt (UINTN At) const {
    static_assert (alignof (T) == 1, "a view needs a packed layout");
    if (Bad || (At > Length) || (sizeof (T) > Length - At)) {
      return nullptr;
    }
    return (const T *) (Base + At);
  }

  // The first offset (from the cursor) of Byte among the bytes left; FALSE
  // when it does not occur.  Does not move the reader.
  BOOLEAN Find (UINT8 Byte, UINTN *Index) const {
    for (UINTN At = 0; At < Remaining (); At++) {
      if (Base[Cursor + At] == Byte) {
        *Index = At;
        return TRUE;
      }
    }
    return FALSE;
  }

 private:
  static constexpr BYTE_READER Failure () {
    BYTE_READER Child;
    Child.Bad = TRUE;
    return Child;
  }
  BOOLEAN Advance (UINTN Count) {
    if (!Has (Count)) {
      Fail ();
      return FALSE;
    }
    Cursor += Count;
    return TRUE;
  }
  UINT64 ReadLe (UINTN Count) {
    const UINT8 *Bytes = Take (Count);
    UINT64 Value = 0;
    for (UINTN Index = Count; (Bytes != nullptr) && (Index-- > 0);) {
      Value = (Value << 8) | Bytes[Index];
    }
    return Value;
  }
  UINT64 ReadBe (UINTN Count) {
    const UINT8 *Bytes = Take (Count);
    UINT64 Value = 0;
    for (UINTN Index = 0; (Bytes != nullptr) && (Index < Count); Index++) {
      Value = (Value << 8) | Bytes[Index];
    }
    return Value;
  }

  const UINT8 *Base;
  UINTN Length;
  UINTN Cursor;
  BOOLEAN Bad;
};
