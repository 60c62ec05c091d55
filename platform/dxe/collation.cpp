// Unicode collation (versions 1 and 2): case-insensitive comparison,
// pattern matching and FAT 8.3 conversion.
//
// Folding is to upper case and covers ASCII, Latin-1, Latin Extended-A,
// basic Greek and Cyrillic: the letters an 8.3 name, an English message or a
// command name can hold.  Characters outside those ranges compare as they
// are.  Comparison is by the folded code units, so "a" < "B" and "_" sorts
// after the letters, as in a FAT directory.
#include <cstring>

#include "platform/dxe/collation.h"
#include "platform/dxe/services.h"
#include "protocol/unicode_collation.h"

namespace dxe {

char16_t FoldUpper (char16_t C) {
  if (C >= u'a' && C <= u'z') {
    return static_cast<char16_t> (C - 0x20);
  }
  if (C >= 0x00E0 && C <= 0x00FE && C != 0x00F7) {
    return static_cast<char16_t> (C - 0x20);
  }
  if (C == 0x00FF) {
    return 0x0178;
  }
  if (C >= 0x0100 && C <= 0x017F) {
    // Pairs of capital and small letters, with the run 0x0139..0x0148 and
    // 0x0179..0x017E offset by one.
    bool OddPairs = (C >= 0x0139 && C <= 0x0148) || (C >= 0x0179 && C <= 0x017E);
    if (C == 0x0131 || C == 0x0138 || C == 0x0149 || C == 0x017F) {
      return C;
    }
    if (OddPairs ? (C % 2 == 0) : (C % 2 == 1)) {
      return static_cast<char16_t> (C - 1);
    }
    return C;
  }
  if (C >= 0x03B1 && C <= 0x03C9 && C != 0x03C2) {
    return static_cast<char16_t> (C - 0x20);
  }
  if (C >= 0x0430 && C <= 0x044F) {
    return static_cast<char16_t> (C - 0x20);
  }
  if (C >= 0x0450 && C <= 0x045F) {
    return static_cast<char16_t> (C - 0x50);
  }
  return C;
}

char16_t FoldLower (char16_t C) {
  if (C >= u'A' && C <= u'Z') {
    return static_cast<char16_t> (C + 0x20);
  }
  if (C >= 0x00C0 && C <= 0x00DE && C != 0x00D7) {
    return static_cast<char16_t> (C + 0x20);
  }
  if (C == 0x0178) {
    return 0x00FF;
  }
  if (C >= 0x0100 && C <= 0x017F && C != 0x0130 && FoldUpper (static_cast<char16_t> (C + 1)) == C) {
    return static_cast<char16_t> (C + 1);
  }
  if (C >= 0x0391 && C <= 0x03A9 && C != 0x03A2) {
    return static_cast<char16_t> (C + 0x20);
  }
  if (C >= 0x0410 && C <= 0x042F) {
    return static_cast<char16_t> (C + 0x20);
  }
  if (C >= 0x0400 && C <= 0x040F) {
    return static_cast<char16_t> (C + 0x50);
  }
  return C;
}

namespace {

INTN EFIAPI StriColl (EFI_UNICODE_COLLATION_PROTOCOL *, const CHAR16 *Str1, const CHAR16 *Str2) {
  while (*Str1 != 0 && FoldUpper (*Str1) == FoldUpper (*Str2)) {
    ++Str1;
    ++Str2;
  }
  return static_cast<INTN> (FoldUpper (*Str1)) - static_cast<INTN> (FoldUpper (*Str2));
}

// One "[...]" set at Pattern (just after the "["): whether C is in it, and
// where the pattern goes on.  An unterminated set matches nothing.
bool MatchSet (const CHAR16 *&Pattern, char16_t C) {
  char16_t Folded = FoldUpper (C);
  bool Found = false;
  char16_t Previous = 0;
  for (; *Pattern != 0 && *Pattern != u']'; ++Pattern) {
    if (*Pattern == u'-' && Previous != 0 && Pattern[1] != 0 && Pattern[1] != u']') {
      char16_t High = FoldUpper (Pattern[1]);
      if (Folded >= FoldUpper (Previous) && Folded <= High) {
        Found = true;
      }
      ++Pattern;
      Previous = 0;
      continue;
    }
    Previous = *Pattern;
    if (FoldUpper (*Pattern) == Folded) {
      Found = true;
    }
  }
  if (*Pattern != u']') {
    return false;
  }
  ++Pattern;
  return Found;
}

BOOLEAN EFIAPI MetaiMatch (EFI_UNICODE_COLLATION_PROTOCOL *, const CHAR16 *String, const CHAR16 *Pattern) {
  // Backtracking over the last "*" only: each star can absorb more of the
  // string, so this is linear per star and never recurses.
  const CHAR16 *StarPattern = nullptr;
  const CHAR16 *StarString = nullptr;
  for (;;) {
    if (*Pattern == u'*') {
      while (*Pattern == u'*') {
        ++Pattern;
      }
      StarPattern = Pattern;
      StarString = String;
      continue;
    }
    if (*String == 0 && *Pattern == 0) {
      return TRUE;
    }
    bool Step = false;
    if (*String != 0) {
      if (*Pattern == u'?') {
        ++Pattern;
        Step = true;
      } else if (*Pattern == u'[') {
        const CHAR16 *After = Pattern + 1;
        if (MatchSet (After, *String)) {
          Pattern = After;
          Step = true;
        }
      } else if (*Pattern != 0 && FoldUpper (*Pattern) == FoldUpper (*String)) {
        ++Pattern;
        Step = true;
      }
    }
    if (Step) {
      ++String;
      continue;
    }
    if (StarPattern == nullptr || *StarString == 0) {
      return FALSE;
    }
    Pattern = StarPattern;
    String = ++StarString;
  }
}

VOID EFIAPI StrLwr (EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *Str) {
  for (; *Str != 0; ++Str) {
    *Str = FoldLower (*Str);
  }
}

VOID EFIAPI StrUpr (EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *Str) {
  for (; *Str != 0; ++Str) {
    *Str = FoldUpper (*Str);
  }
}

VOID EFIAPI FatToStr (EFI_UNICODE_COLLATION_PROTOCOL *, UINTN FatSize, const CHAR8 *Fat, CHAR16 *String) {
  for (UINTN Index = 0; Index < FatSize && Fat[Index] != 0; ++Index) {
    *String++ = static_cast<uint8_t> (Fat[Index]);
  }
  *String = 0;
}

BOOLEAN EFIAPI StrToFat (EFI_UNICODE_COLLATION_PROTOCOL *, const CHAR16 *String, UINTN FatSize, CHAR8 *Fat) {
  BOOLEAN Substituted = FALSE;
  for (; *String != 0 && FatSize != 0; ++String) {
    // Dots and blanks separate the parts of an 8.3 name; they are dropped.
    if (*String == u'.' || *String == u' ') {
      continue;
    }
    char16_t C = FoldUpper (*String);
    if (C < 0x20 || C >= 0x80 || std::strchr ("\"*+,/:;<=>?[\\]|", static_cast<char> (C)) != nullptr) {
      C = u'_';
      Substituted = TRUE;
    }
    *Fat++ = static_cast<CHAR8> (C);
    --FatSize;
  }
  return Substituted;
}

}  // namespace

EFI_UNICODE_COLLATION_PROTOCOL gUnicodeCollation2 = {StriColl, MetaiMatch, StrLwr, StrUpr, FatToStr, StrToFat,
                                                      const_cast<CHAR8 *> ("en")};
EFI_UNICODE_COLLATION_PROTOCOL gUnicodeCollation = {StriColl, MetaiMatch, StrLwr, StrUpr, FatToStr, StrToFat,
                                                     const_cast<CHAR8 *> ("eng")};

}  // namespace dxe
