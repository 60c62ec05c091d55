// Test support for the display library: a fresh machine with the emulated
// HII database and an 80 x 25 console, the library's and the engine's
// string packages registered, and readers of the console's cell grid.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/hii/hii_lib_test.h"
#include "platform/console/console.h"
#include "setup/displaylib/display_lib.h"

class DisplayLibTest : public HiiLibTest {
 protected:
  std::unique_ptr<console::Console> Console;
  console::Console &Con () { return *Console; }
  const console::Console &Con () const { return *Console; }
  // The console's modes; mode 0 is the one in use.
  virtual std::vector<console::Mode> Modes () const { return {{80, 25}}; }

  void SetUp () override {
    HiiLibTest::SetUp ();
    Console = std::make_unique<console::Console> (Modes ());
    Con ().Install (*Fw);
    gScreenArea = {};
    gFooterHeight = 4;
    gMenuTopRow = 3;
    gMenuLimitRow = 20;
    FormStyle = FORM_STYLE_NORMAL;
    PoolBefore = Fw->Mem.Pool.size ();
    DisplayLibStart (gImageHandle);
    EngineStringsStart (gImageHandle);
  }
  void TearDown () override {
    EngineStringsStop ();
    DisplayLibStop ();
    HiiLibTest::TearDown ();
  }

  // The cells of a row from Column, Count of them, as UTF-8 (box and arrow
  // characters as themselves).
  std::string Cells (int Row, int Column, int Count) const {
    std::string Out;
    for (int C = Column; C < Column + Count; ++C) {
      Append (Out, Con ().Grid ()[Row][C].Char);
    }
    return Out;
  }
  uint8_t Attr (int Row, int Column) const { return Con ().Grid ()[Row][Column].Attribute; }
  // The row's text with trailing blanks cut.
  std::string RowText (int Row) const { return Con ().Row (Row); }

  void Key (UINT16 Scan, CHAR16 Char = 0) {
    EFI_KEY_DATA Data{};
    Data.Key.ScanCode = Scan;
    Data.Key.UnicodeChar = Char;
    Con ().InjectKey (Data);
  }
  void Chars (const std::u16string &Text) {
    for (char16_t C : Text) {
      Key (SCAN_NULL, C);
    }
  }
  // Paints the whole screen with a marker so untouched cells show.
  void Paint (char16_t Marker = u'.') {
    std::u16string Row (80, Marker);
    for (int R = 0; R < 25; ++R) {
      gST->ConOut->SetCursorPosition (gST->ConOut, 0, R);
      gST->ConOut->OutputString (gST->ConOut, (const CHAR16 *) Row.substr (0, R == 24 ? 79 : 80).c_str ());
    }
  }

  static void Append (std::string &Out, char16_t C) {
    if (C < 0x80) {
      Out.push_back ((char) C);
    } else if (C < 0x800) {
      Out.push_back ((char) (0xC0 | (C >> 6)));
      Out.push_back ((char) (0x80 | (C & 0x3F)));
    } else {
      Out.push_back ((char) (0xE0 | (C >> 12)));
      Out.push_back ((char) (0x80 | ((C >> 6) & 0x3F)));
      Out.push_back ((char) (0x80 | (C & 0x3F)));
    }
  }
};
