// Bounded copy and concatenation.  Every check runs before the first write,
// so a failing call leaves the destination as it was.
#include "foundation/base/memory.h"
#include "foundation/strings/internal.h"

using namespace strings_internal;

// Copies or appends a NUL-terminated text within a destination size counted in characters, for
// CHAR16 and CHAR8 alike. The public routines pass their own name to the Copy or Concatenate
// template, which validates the arguments, measures the source no further than could fit, rejects
// overlap and only then writes. The order of the checks decides which status and message a caller
// sees when several rules are broken at once. This overlap test works on byte ranges and uses only
// the size of the range that starts lower: 8 bytes at 0x1000 overlap a range at 0x1007 (7 < 8) but
// not one at 0x1008.
BOOLEAN EFIAPI InternalSafeStringIsOverlap (const VOID *Base1, UINTN Size1, const VOID *Base2, UINTN Size2) {
  UINTN First = (UINTN) Base1;
  UINTN Second = (UINTN) Base2;
  // Differences rather than sums, so that a range ending at the top of the
  // address space cannot wrap.
  if (Second >= First) {
    return (Second - First) < Size1;
  }
  return (First - Second) < Size2;
}

// Sizes are in characters and are scaled to bytes here. The sense is inverted: TRUE means the
// ranges are apart.
BOOLEAN EFIAPI InternalSafeStringNoStrOverlap (const CHAR16 *Str1, UINTN Size1, const CHAR16 *Str2, UINTN Size2) {
  return !InternalSafeStringIsOverlap (Str1, Size1 * sizeof (CHAR16), Str2, Size2 * sizeof (CHAR16));
}

BOOLEAN EFIAPI InternalSafeStringNoAsciiStrOverlap (const CHAR8 *Str1, UINTN Size1, const CHAR8 *Str2, UINTN Size2) {
  return !InternalSafeStringIsOverlap (Str1, Size1, Str2, Size2);
}

namespace {

// The form the templates use for both widths. The failure message does not name it, because that
// text comes from kOverlapText.
template <typename CharT>
BOOLEAN NoOverlap (const CharT *Destination, UINTN DestMax, const CharT *Source, UINTN SourceSize) {
  return !InternalSafeStringIsOverlap (Destination, DestMax * sizeof (CharT), Source, SourceSize * sizeof (CharT));
}

// Count leaves out the terminator, so Destination needs room for Count + 1. The NUL is stored
// separately because a source cut by Length has none at that position.
template <typename CharT>
VOID CopyCharacters (CharT *Destination, const CharT *Source, UINTN Count) {
  MemCopy (Destination, Source, Count * sizeof (CharT));
  Destination[Count] = 0;
}

// The checks both kinds share, in their order: pointers, then the size
// limits, then an empty destination.
template <typename CharT>
RETURN_STATUS CheckArguments (const CHAR8 *Routine, const CharT *Destination, UINTN DestMax, const CharT *Source,
                              UINTN Length, BOOLEAN Bounded) {
  using F = STRING_FORM<CharT>;
  // Only the aligned form tests addresses. This runs before the NULL checks, which is harmless
  // because a null pointer counts as aligned.
  if constexpr (F::kAligned) {
    ASSERT_UCS2_ALIGNED (Destination, "Destination");
    ASSERT_UCS2_ALIGNED (Source, "Source");
  }
  SAFE_STRING_CONSTRAINT_CHECK (Routine, Destination != NULL, "(Destination != ((void *) 0))", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (Routine, Source != NULL, "(Source != ((void *) 0))", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (Routine, DestMax <= F::kMax, F::kDestMaxText, RETURN_INVALID_PARAMETER);
  // The unbounded routines pass a Length of 0 that means nothing, so it is not judged for them.
  if (Bounded) {
    SAFE_STRING_CONSTRAINT_CHECK (Routine, Length <= F::kMax, F::kLengthText, RETURN_INVALID_PARAMETER);
  }
  SAFE_STRING_CONSTRAINT_CHECK (Routine, DestMax != 0, "(DestMax != 0)", RETURN_INVALID_PARAMETER);
  return RETURN_SUCCESS;
}

// StrCpyS / StrnCpyS and the ASCII form.  Bounded tells whether Length
// applies.
template <typename CharT>
RETURN_STATUS Copy (const CHAR8 *Routine, CharT *Destination, UINTN DestMax, const CharT *Source, UINTN Length,
                    BOOLEAN Bounded) {
  using F = STRING_FORM<CharT>;
  RETURN_STATUS Status = CheckArguments (Routine, Destination, DestMax, Source, Length, Bounded);
  if (RETURN_ERROR (Status)) {
    return Status;
  }

  // The scan limit is the smaller of room and Length. With "abcdef" and DestMax 3, Length 2 gives
  // 2 and fits, while Length 3 gives 3 and is refused.
  UINTN SourceLen;
  if (Bounded) {
    SourceLen = BoundedLength (Source, (DestMax < Length) ? DestMax : Length);
  } else {
    SourceLen = BoundedLength (Source, DestMax);
  }
  // Strictly greater, because the NUL needs a place too. A source that filled the scan limit
  // DestMax fails here, so its cut-off length never reaches the copy.
  SAFE_STRING_CONSTRAINT_CHECK (Routine, DestMax > SourceLen, "(DestMax > SourceLen)", RETURN_BUFFER_TOO_SMALL);
  // All of DestMax counts as destination, not just the part about to be written, so a source lying
  // in the unused tail is refused as well. The + 1 takes in the source's terminator.
  SAFE_STRING_CONSTRAINT_CHECK (Routine, NoOverlap (Destination, DestMax, Source, SourceLen + 1), F::kOverlapText,
                                RETURN_ACCESS_DENIED);

  CopyCharacters (Destination, Source, SourceLen);
  return RETURN_SUCCESS;
}

// StrCatS / StrnCatS and the ASCII form.
template <typename CharT>
RETURN_STATUS Concatenate (const CHAR8 *Routine, CharT *Destination, UINTN DestMax, const CharT *Source,
                           UINTN Length, BOOLEAN Bounded) {
  using F = STRING_FORM<CharT>;
  RETURN_STATUS Status = CheckArguments (Routine, Destination, DestMax, Source, Length, Bounded);
  if (RETURN_ERROR (Status)) {
    return Status;
  }

  // Measured only once DestMax is known to be sane, so that a bogus size
  // never makes the scan run on.
  UINTN DestLen = BoundedLength (Destination, DestMax);
  // The room left, including the place of the current NUL. "ab" in 5 characters leaves 3, enough
  // for "cd" and its NUL. Zero means no NUL was found within DestMax, so there is no end to append
  // to.
  UINTN CopyLen = DestMax - DestLen;
  SAFE_STRING_CONSTRAINT_CHECK (Routine, CopyLen != 0, "(CopyLen != 0)", RETURN_BAD_BUFFER_SIZE);

  UINTN SourceLen;
  if (Bounded) {
    SourceLen = BoundedLength (Source, (CopyLen < Length) ? CopyLen : Length);
  } else {
    SourceLen = BoundedLength (Source, CopyLen);
  }
  SAFE_STRING_CONSTRAINT_CHECK (Routine, CopyLen > SourceLen, "(CopyLen > SourceLen)", RETURN_BUFFER_TOO_SMALL);
  SAFE_STRING_CONSTRAINT_CHECK (Routine, NoOverlap (Destination, DestMax, Source, SourceLen + 1), F::kOverlapText,
                                RETURN_ACCESS_DENIED);

  // Starts on the old terminator, which is overwritten; CopyCharacters then writes the new one.
  CopyCharacters (Destination + DestLen, Source, SourceLen);
  return RETURN_SUCCESS;
}

}  // namespace

// The literal must match the routine's name, as it is what the constraint message reports.
RETURN_STATUS EFIAPI StrCpyS (CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  return Copy ("StrCpyS", Destination, DestMax, Source, 0, FALSE);
}

RETURN_STATUS EFIAPI StrnCpyS (CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length) {
  return Copy ("StrnCpyS", Destination, DestMax, Source, Length, TRUE);
}

RETURN_STATUS EFIAPI StrCatS (CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  return Concatenate ("StrCatS", Destination, DestMax, Source, 0, FALSE);
}

RETURN_STATUS EFIAPI StrnCatS (CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length) {
  return Concatenate ("StrnCatS", Destination, DestMax, Source, Length, TRUE);
}

RETURN_STATUS EFIAPI AsciiStrCpyS (CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source) {
  return Copy ("AsciiStrCpyS", Destination, DestMax, Source, 0, FALSE);
}

RETURN_STATUS EFIAPI AsciiStrCatS (CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source) {
  return Concatenate ("AsciiStrCatS", Destination, DestMax, Source, 0, FALSE);
}
