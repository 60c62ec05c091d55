// The terminal renderer: the rows that changed, redrawn with cursor
// addressing and colours remapped from EFI's numbering to the terminal's.
#include <unistd.h>

#include <cstdio>

#include "platform/console/console.h"
#include "platform/machine/utf8.h"

namespace console {

namespace {

// EFI orders its colours blue, green, red in bits 0..2; ANSI red, green,
// blue.
constexpr int kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendCell (std::string &Out, char16_t C) {
  if (C < 0x20) {
    Out.push_back (' ');
  } else if ((C >= 0xD800 && C <= 0xDFFF) || (C >= 0x7F && C <= 0x9F)) {
    // A lone surrogate has no character; DEL and the C1 controls (U+009B
    // is a CSI) would be taken by the terminal as commands.
    Out += "\xEF\xBF\xBD";
  } else {
    machine::AppendUtf8 (Out, C);
  }
}

std::string Sgr (uint8_t Attribute) {
  int Foreground = Attribute & 0x07;
  bool Bright = (Attribute & 0x08) != 0;
  int Background = (Attribute >> 4) & 0x07;
  char Text[32];
  std::snprintf (Text, sizeof Text, "\x1B[0;%d;%dm", (Bright ? 90 : 30) + kAnsiOf[Foreground],
                 40 + kAnsiOf[Background]);
  return Text;
}

}  // namespace

std::string TerminalRenderer::Render (const std::vector<std::vector<Cell>> &Grid, int CursorColumn, int CursorRow,
                                      bool CursorVisible, const std::vector<bool> &DirtyRows) {
  std::string Out = "\x1B[?25l";
  int Current = -1;
  for (size_t Row = 0; Row < Grid.size (); ++Row) {
    if (Row < DirtyRows.size () && !DirtyRows[Row]) {
      continue;
    }
    char Move[48];
    std::snprintf (Move, sizeof Move, "\x1B[%zu;1H", Row + 1);
    Out += Move;
    for (const Cell &C : Grid[Row]) {
      if (C.Attribute != Current) {
        Out += Sgr (C.Attribute);
        Current = C.Attribute;
      }
      AppendCell (Out, C.Char);
    }
  }
  char Move[48];
  std::snprintf (Move, sizeof Move, "\x1B[%d;%dH", CursorRow + 1, CursorColumn + 1);
  Out += "\x1B[0m";
  Out += Move;
  if (CursorVisible) {
    Out += "\x1B[?25h";
  }
  return Out;
}

void TerminalRenderer::Show (const std::vector<std::vector<Cell>> &Grid, int CursorColumn, int CursorRow,
                             bool CursorVisible, const std::vector<bool> &DirtyRows) {
  // A program that puts the cursor where it already is, pass after pass,
  // sends the terminal nothing.
  bool AnyDirty = false;
  for (bool Dirty : DirtyRows) {
    AnyDirty = AnyDirty || Dirty;
  }
  if (!AnyDirty && Shown && CursorColumn == LastColumn && CursorRow == LastRow && CursorVisible == LastVisible) {
    return;
  }
  Shown = true;
  LastColumn = CursorColumn;
  LastRow = CursorRow;
  LastVisible = CursorVisible;
  std::string Text = Render (Grid, CursorColumn, CursorRow, CursorVisible, DirtyRows);
  for (size_t Written = 0; Written < Text.size ();) {
    ssize_t Count = write (Fd, Text.data () + Written, Text.size () - Written);
    if (Count <= 0) {
      return;
    }
    Written += static_cast<size_t> (Count);
  }
}

}  // namespace console
