// The print engine against the C library's snprintf on the part of the two
// dialects that agree: %d %u %X %c %s-like strings with the flags "-", "+",
// " " and "0", widths and (where the sign does not count) precisions.  The
// formats are generated from a fixed seed; each case also puts noise in the
// high half of 32-bit argument slots, which the engine must ignore.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "foundation/print/print.h"

namespace {

struct Directive {
  std::string Ours;    // directive in the engine's dialect
  std::string Theirs;  // the same in the C library's
  UINT64 Slot;         // what the engine's argument slot holds
  std::string Text;    // what snprintf made of it
};

class Generator {
 public:
  explicit Generator (unsigned Seed) : Random (Seed) {}

  Directive Next () {
    switch (Pick (7)) {
      case 0: return Signed (false);
      case 1: return Signed (true);
      case 2: return Unsigned ();
      case 3: return Hex ();
      case 4: return String ();
      case 5: return Character ();
      default: return Directive{"%%", "%%", 0, "%"};
    }
  }

  std::string Literal () {
    std::string Out;
    for (unsigned N = Pick (4); N > 0; --N) Out.push_back ((char) ('a' + Pick (26)));
    return Out;
  }

 private:
  unsigned Pick (unsigned N) { return (unsigned) (Random () % N); }
  UINT64 Noise () { return ((UINT64) Random () << 32); }

  std::string Width () { return Pick (2) ? std::to_string (Pick (24)) : ""; }

  // Flags drawn from Allowed, width, and a precision when Precision allows.
  std::string Spec (const char *Allowed, bool Precision, bool *HasWidth = nullptr, bool *HasPrecision = nullptr,
                    std::string *FlagsOut = nullptr) {
    std::string Flags;
    for (const char *F = Allowed; *F; ++F) {
      if (Pick (4) == 0) Flags.push_back (*F);
    }
    std::string W = Width ();
    std::string P = (Precision && Pick (3) == 0) ? "." + std::to_string (Pick (12)) : "";
    if (HasWidth) *HasWidth = !W.empty () && W != "0";
    if (HasPrecision) *HasPrecision = !P.empty ();
    if (FlagsOut) *FlagsOut = Flags;
    if (!W.empty () && W[0] == '0') W = W.substr (1);  // a width of "0" would read as the zero flag
    return Flags + W + P;
  }

  Directive Signed (bool Long) {
    INT64 Value = Long ? (INT64) (((UINT64) Random () << 32) | Random ()) : (INT64) (INT32) Random ();
    if (Pick (8) == 0) Value = Pick (2) ? 0 : -1;
    // The engine counts the sign toward the precision: allow a precision only
    // where there is no sign.
    bool Unsigned = Value >= 0;
    std::string S = Unsigned ? Spec ("-0", true) : Spec ("-+ 0", false);
    if (Unsigned && S.find ('.') == std::string::npos && Pick (2)) S = Spec ("-+ 0", false);
    Directive D;
    D.Ours = "%" + S + (Long ? "ld" : "d");
    D.Theirs = "%" + S + (Long ? "lld" : "d");
    D.Slot = Long ? (UINT64) Value : (((UINT64) (UINT32) Value) | Noise ());
    char Buffer[128];
    if (Long) snprintf (Buffer, sizeof Buffer, D.Theirs.c_str (), (long long) Value);
    else snprintf (Buffer, sizeof Buffer, D.Theirs.c_str (), (int) Value);
    D.Text = Buffer;
    return D;
  }

  Directive Unsigned () {
    UINT32 Value = Pick (8) == 0 ? 0 : (UINT32) Random ();
    std::string S = Spec ("-0", true);
    Directive D{"%" + S + "u", "%" + S + "u", Value | Noise (), ""};
    char Buffer[128];
    snprintf (Buffer, sizeof Buffer, D.Theirs.c_str (), Value);
    D.Text = Buffer;
    return D;
  }

  // The engine's "x" is C's "X"; its "X" agrees with C's "X" when it has no
  // width or its width comes with "0", "-" or a precision.
  Directive Hex () {
    bool Long = Pick (2);
    UINT64 Value = Long ? (((UINT64) Random () << 32) | Random ()) : (UINT64) Random ();
    bool HasWidth = false, HasPrecision = false;
    std::string Flags;
    std::string S = Spec ("-0", true, &HasWidth, &HasPrecision, &Flags);
    bool UseX = !HasWidth || HasPrecision || Flags.find_first_of ("-0") != std::string::npos;
    Directive D;
    D.Ours = "%" + S + (Long ? "l" : "") + (UseX ? (Pick (2) ? "X" : "x") : "x");
    D.Theirs = "%" + S + (Long ? "llX" : "X");
    D.Slot = Long ? Value : (Value | Noise ());
    char Buffer[128];
    if (Long) snprintf (Buffer, sizeof Buffer, D.Theirs.c_str (), (unsigned long long) Value);
    else snprintf (Buffer, sizeof Buffer, D.Theirs.c_str (), (unsigned) Value);
    D.Text = Buffer;
    return D;
  }

  Directive String () {
    static const char *const kWords[] = {"", "a", "firmware", "x y", "0123456789abcdef"};
    const char *Word = kWords[Pick (5)];
    std::string S = Spec ("-", false);
    Directive D{"%" + S + "a", "%" + S + "s", (UINT64) (UINTN) Word, ""};
    char Buffer[128];
    snprintf (Buffer, sizeof Buffer, D.Theirs.c_str (), Word);
    D.Text = Buffer;
    return D;
  }

  Directive Character () {
    char C = (char) ('!' + Pick (90));
    std::string S = Spec ("-", false);
    Directive D{"%" + S + "c", "%" + S + "c", (UINT64) (UINT8) C | Noise (), ""};
    char Buffer[64];
    snprintf (Buffer, sizeof Buffer, D.Theirs.c_str (), C);
    D.Text = Buffer;
    return D;
  }

  std::mt19937_64 Random;
};

TEST (PrintDifferential, AgreesWithSnprintfOnTheSharedDialect) {
  Generator Gen (20240601);
  for (int Case = 0; Case < 20000; ++Case) {
    std::string Format, Expected;
    UINT64 Slots[4] = {};
    unsigned Count = 1 + (unsigned) (Case % 4);
    for (unsigned I = 0; I < Count; ++I) {
      std::string Before = Gen.Literal ();
      Directive D = Gen.Next ();
      Format += Before + D.Ours;
      Expected += Before + D.Text;
      Slots[I] = D.Slot;
      if (D.Ours == "%%") Slots[I] = 0, --I, --Count;  // takes no slot
    }
    // Every seventh case truncates.
    UINTN Size = (Case % 7 == 0) ? 1 + Case % 23 : 512;
    std::string Truncated = Expected.substr (0, Size - 1);
    char Buffer[512];
    UINTN Length = AsciiFormat (Buffer, Size, Format.c_str (), Slots[0], Slots[1], Slots[2], Slots[3]);
    ASSERT_EQ (std::string (Buffer), Truncated) << "format \"" << Format << "\"";
    ASSERT_EQ (Length, Truncated.size ()) << "format \"" << Format << "\"";
  }
}

}  // namespace
