// Terminal bytes to UEFI key records: escape sequences of the cursor,
// editing and function keys to scan codes, control characters with the
// control shift state, UTF-8 to UCS-2.
#include <cstring>

#include "platform/console/console.h"

namespace console {

namespace {

EFI_KEY_DATA Key (UINT16 Scan, CHAR16 Char, UINT32 Shift = 0) {
  EFI_KEY_DATA K{};
  K.Key.ScanCode = Scan;
  K.Key.UnicodeChar = Char;
  K.KeyState.KeyShiftState = Shift == 0 ? 0 : (EFI_SHIFT_STATE_VALID | Shift);
  K.KeyState.KeyToggleState = EFI_TOGGLE_STATE_VALID;
  return K;
}

// "ESC [ <n> ~" sequences by their number.
UINT16 TildeScan (int Number) {
  switch (Number) {
    case 1: case 7: return SCAN_HOME;
    case 2: return SCAN_INSERT;
    case 3: return SCAN_DELETE;
    case 4: case 8: return SCAN_END;
    case 5: return SCAN_PAGE_UP;
    case 6: return SCAN_PAGE_DOWN;
    case 11: return SCAN_F1;
    case 12: return SCAN_F2;
    case 13: return SCAN_F3;
    case 14: return SCAN_F4;
    case 15: return SCAN_F5;
    case 17: return SCAN_F6;
    case 18: return SCAN_F7;
    case 19: return SCAN_F8;
    case 20: return SCAN_F9;
    case 21: return SCAN_F10;
    case 23: return SCAN_F11;
    case 24: return SCAN_F12;
    default: return SCAN_NULL;
  }
}

// The modifier number of a CSI or SS3 key (1 + Shift 1, Alt 2, Ctrl 4,
// Meta 8) as a shift state; 0 for none.
UINT32 ModifierState (int Number) {
  if (Number < 2 || Number > 16) {
    return 0;
  }
  int Bits = Number - 1;
  UINT32 State = 0;
  State |= (Bits & 1) != 0 ? EFI_LEFT_SHIFT_PRESSED : 0;
  State |= (Bits & 2) != 0 ? EFI_LEFT_ALT_PRESSED : 0;
  State |= (Bits & 4) != 0 ? EFI_LEFT_CONTROL_PRESSED : 0;
  State |= (Bits & 8) != 0 ? EFI_LEFT_LOGO_PRESSED : 0;
  return State;
}

UINT16 LetterScan (char C) {
  switch (C) {
    case 'A': return SCAN_UP;
    case 'B': return SCAN_DOWN;
    case 'C': return SCAN_RIGHT;
    case 'D': return SCAN_LEFT;
    case 'H': return SCAN_HOME;
    case 'F': return SCAN_END;
    case 'P': return SCAN_F1;
    case 'Q': return SCAN_F2;
    case 'R': return SCAN_F3;
    case 'S': return SCAN_F4;
    default: return SCAN_NULL;
  }
}

}  // namespace

// Takes one key from the front of Partial.  Returns false when the bytes
// there may still be the start of a longer sequence (and AtEnd is false).
bool KeyDecoder::Take (std::vector<EFI_KEY_DATA> &Out, bool AtEnd) {
  const std::string &P = Partial;
  unsigned char C = static_cast<unsigned char> (P[0]);
  if (C == 0x1B) {
    if (P.size () == 1) {
      if (!AtEnd) {
        return false;
      }
      Out.push_back (Key (SCAN_ESC, 0));
      Partial.erase (0, 1);
      return true;
    }
    if (P[1] == 'O') {
      // SS3: a letter, after an optional modifier digit.
      size_t At = 2;
      UINT32 Shift = 0;
      if (P.size () > At && P[At] >= '2' && P[At] <= '9') {
        Shift = ModifierState (P[At] - '0');
        ++At;
      }
      if (P.size () <= At) {
        if (!AtEnd) {
          return false;
        }
      } else if (UINT16 Scan = LetterScan (P[At])) {
        Out.push_back (Key (Scan, 0, Shift));
        Partial.erase (0, At + 1);
        return true;
      }
    } else if (P[1] == '[' && P.size () >= 3 && P[2] == '[') {
      // The Linux console's F1..F5: ESC [ [ A..E.
      if (P.size () < 4) {
        if (!AtEnd) {
          return false;
        }
      } else if (P[3] >= 'A' && P[3] <= 'E') {
        Out.push_back (Key (static_cast<UINT16> (SCAN_F1 + (P[3] - 'A')), 0));
        Partial.erase (0, 4);
        return true;
      }
    } else if (P[1] == '[') {
      // Parameters, then a final byte in 0x40..0x7E.  No key a terminal
      // sends has more parameter bytes than the cap, whether the rest has
      // arrived or not: past it the escape is the Escape key itself.
      constexpr size_t kParameterCap = 14;
      size_t End = 2;
      while (End < P.size () && End - 2 <= kParameterCap && ((P[End] >= '0' && P[End] <= '9') || P[End] == ';')) {
        ++End;
      }
      if (End - 2 > kParameterCap) {
        // Falls through to the Escape key.
      } else if (End == P.size ()) {
        if (!AtEnd) {
          return false;
        }
      } else {
        char Final = P[End];
        // Within the cap a number can still be long: it saturates, naming
        // no key.  The second number, when there is one, names the
        // modifiers held.
        int Numbers[2] = {0, 0};
        size_t Which = 0;
        for (size_t I = 2; I < End; ++I) {
          if (P[I] == ';') {
            Which = Which == 0 ? 1 : 2;
          } else if (Which < 2) {
            Numbers[Which] = Numbers[Which] > 9999 ? Numbers[Which] : Numbers[Which] * 10 + (P[I] - '0');
          }
        }
        UINT32 Shift = ModifierState (Numbers[1]);
        Partial.erase (0, End + 1);
        if (Final == 'Z' && Numbers[0] == 0) {
          Out.push_back (Key (SCAN_NULL, CHAR_TAB, EFI_LEFT_SHIFT_PRESSED));
          return true;
        }
        UINT16 Scan = Final == '~' ? TildeScan (Numbers[0]) : LetterScan (Final);
        if (Scan != SCAN_NULL) {
          Out.push_back (Key (Scan, 0, Shift));
        }
        return true;
      }
    }
    // An escape that starts no sequence is the Escape key itself.
    Out.push_back (Key (SCAN_ESC, 0));
    Partial.erase (0, 1);
    return true;
  }
  if (C == 0x7F || C == 0x08) {
    Out.push_back (Key (SCAN_NULL, CHAR_BACKSPACE));
  } else if (C == '\r' || C == '\n') {
    Out.push_back (Key (SCAN_NULL, CHAR_CARRIAGE_RETURN));
  } else if (C == '\t') {
    Out.push_back (Key (SCAN_NULL, CHAR_TAB));
  } else if (C < 0x20) {
    // Control-letter keys keep their code and say control was down.
    Out.push_back (Key (SCAN_NULL, C, EFI_LEFT_CONTROL_PRESSED));
  } else if (C < 0x80) {
    Out.push_back (Key (SCAN_NULL, C));
  } else {
    size_t Length = (C & 0xE0) == 0xC0 ? 2 : (C & 0xF0) == 0xE0 ? 3 : (C & 0xF8) == 0xF0 ? 4 : 1;
    if (P.size () < Length && !AtEnd) {
      return false;
    }
    uint32_t Code = Length == 2 ? C & 0x1F : Length == 3 ? C & 0x0F : C & 0x07;
    bool Bad = Length == 1 || P.size () < Length;
    for (size_t I = 1; !Bad && I < Length; ++I) {
      unsigned char Next = static_cast<unsigned char> (P[I]);
      Bad = (Next & 0xC0) != 0x80;
      Code = (Code << 6) | (Next & 0x3F);
    }
    if (Bad) {
      Length = 1;
    }
    // Beyond the basic plane UCS-2 has no character; such keys are dropped.
    if (!Bad && Code <= 0xFFFF) {
      Out.push_back (Key (SCAN_NULL, static_cast<CHAR16> (Code)));
    }
    Partial.erase (0, Length);
    return true;
  }
  Partial.erase (0, 1);
  return true;
}

std::vector<EFI_KEY_DATA> KeyDecoder::Feed (const std::string &Bytes) {
  Partial += Bytes;
  std::vector<EFI_KEY_DATA> Out;
  while (!Partial.empty () && Take (Out, false)) {
  }
  return Out;
}

std::vector<EFI_KEY_DATA> KeyDecoder::Finish () {
  std::vector<EFI_KEY_DATA> Out;
  while (!Partial.empty () && Take (Out, true)) {
  }
  return Out;
}

}  // namespace console
