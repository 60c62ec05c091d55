// The navigation state machine of FormDisplay: drawing the entries, the
// highlight and the help, reading keys, moving and paging, handing
// selections to the editors, confirming hot keys; and the browser-status
// dialogs shown before a form.
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/drivermodel/driver_model.h"
#include "foundation/lists/lists.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "setup/formview/formview.h"

namespace {

// Screen operations and the states of the machine (numbers as the tables
// give them).
enum SCREEN_OPERATION : UINT32 {
  // PrepareKey sets this value before a key is read. A key that gives no other operation leaves it
  // in place, and the machine comes back to ReadKey by way of NoOperation and Repaint.
  UiNoOperation = 0,
  UiSelect = 1,
  UiUp = 2,
  UiDown = 3,
  UiLeft = 4,
  UiRight = 5,
  UiReset = 6,  // Esc
  UiPageUp = 8,
  UiPageDown = 9,
  UiHotKey = 10,
};

// Each pass of the loop in UiDisplayMenu runs the work of one state and takes the next one from
// it. A normal turn goes Repaint, RefreshHighlight, Help, PrepareKey, ReadKey, ScreenOperation,
// then one of the operation states, which leads back to the drawing states or to Exit.
enum class UI_STATE : UINT8 {
  Initialise = 0,
  Repaint = 2,
  RefreshHighlight = 3,
  Help = 4,
  PrepareKey = 5,
  ReadKey = 6,
  ScreenOperation = 7,
  Select = 8,
  Escape = 9,
  Left = 10,
  Right = 11,
  Up = 12,
  PageUp = 13,
  PageDown = 14,
  Down = 15,
  NoOperation = 16,
  Exit = 17,
  HotKey = 18,
};

struct SCAN_CODE_ROW {
  UINT16 ScanCode;
  SCREEN_OPERATION Operation;
};

// ReadKey searches these rows before the form's hot keys, so a scan code listed here cannot serve
// as a hot key.
constexpr SCAN_CODE_ROW kScanCodeToOperation[] = {
  {SCAN_UP, UiUp},          {SCAN_DOWN, UiDown},           {SCAN_PAGE_UP, UiPageUp}, {SCAN_PAGE_DOWN, UiPageDown},
  {SCAN_ESC, UiReset},      {SCAN_LEFT, UiLeft},           {SCAN_RIGHT, UiRight},
};

struct OPERATION_ROW {
  SCREEN_OPERATION Operation;
  UI_STATE Next;
};

// ScreenOperation looks the operation up here and falls back to NoOperation when there is no row,
// so a new operation needs a row as well as a state.
constexpr OPERATION_ROW kScreenOperationToState[] = {
  {UiNoOperation, UI_STATE::NoOperation}, {UiSelect, UI_STATE::Select}, {UiUp, UI_STATE::Up},
  {UiDown, UI_STATE::Down},               {UiLeft, UI_STATE::Left},     {UiRight, UI_STATE::Right},
  {UiReset, UI_STATE::Escape},            {UiPageUp, UI_STATE::PageUp}, {UiPageDown, UI_STATE::PageDown},
  {UiHotKey, UI_STATE::HotKey},
};

// ---- list walking ----------------------------------------------------------------

DISPLAY_MENU_ENTRY *EntryOf (LIST_ENTRY *Link) {
  // The list is circular and its head is not an entry. Turning the head into NULL gives the
  // walkers below one end test in both directions, and makes FirstEntry and LastEntry return NULL
  // for an empty list.
  return ListIsHead (&gMenuOption, Link) ? NULL : BASE_CR (Link, DISPLAY_MENU_ENTRY, Link);
}
DISPLAY_MENU_ENTRY *NextEntry (DISPLAY_MENU_ENTRY *E) { return EntryOf (ListNextNode (&gMenuOption, &E->Link)); }
DISPLAY_MENU_ENTRY *PrevEntry (DISPLAY_MENU_ENTRY *E) { return EntryOf (ListPrevNode (&gMenuOption, &E->Link)); }
DISPLAY_MENU_ENTRY *FirstEntry () { return EntryOf (GetFirstNode (&gMenuOption)); }
DISPLAY_MENU_ENTRY *LastEntry () { return EntryOf (gMenuOption.BackLink); }

BOOLEAN IsDateTime (const DISPLAY_MENU_ENTRY *E) {
  return E != NULL && (E->ThisTag->OpCode->OpCode == EFI_IFR_DATE_OP || E->ThisTag->OpCode->OpCode == EFI_IFR_TIME_OP);
}

// A date or time takes three entries in a row, with Sequence 0, 1 and 2. Stepping back to Sequence
// 0 lets the moves treat the three as one question. Other entries with Sequence 0 come back
// unchanged, and NULL gives NULL.
DISPLAY_MENU_ENTRY *FirstPartOf (DISPLAY_MENU_ENTRY *E) {
  while (E != NULL && E->Sequence != 0) {
    E = PrevEntry (E);
  }
  return E;
}

// The counterpart of FirstPartOf: steps forward to the part with Sequence 2. An entry that is no
// date or time is its own last part. The result is NULL if the list ends before that part.
DISPLAY_MENU_ENTRY *LastPartOf (DISPLAY_MENU_ENTRY *E) {
  while (E != NULL && IsDateTime (E) && E->Sequence < 2) {
    E = NextEntry (E);
  }
  return E;
}

// Walks from Start (included) in the direction, adding each entry's rows:
// the first selectable entry is the target, or the entry whose rows take
// the walk past Distance (selectable or not).  NULL at the end of the list.
DISPLAY_MENU_ENTRY *MoveToSelectable (DISPLAY_MENU_ENTRY *Start, BOOLEAN Down, UINTN Distance, UINTN *Walked) {
  *Walked = 0;
  // Walked includes the rows of the entry returned. With Distance 3 and unselectable entries of 2
  // rows each, the sums are 2 and then 4, so the second entry is returned with Walked 4. Callers
  // must test IsSelectable on the result, because passing the distance also ends the walk.
  for (DISPLAY_MENU_ENTRY *E = Start; E != NULL; E = Down ? NextEntry (E) : PrevEntry (E)) {
    *Walked += E->Skip;
    if (IsSelectable (E) || *Walked > Distance) {
      return E;
    }
  }
  return NULL;
}

// Both rows belong to the menu, hence the + 1: rows 5 to 20 make a height of 16.
UINTN MenuHeight () { return gBottomRow - gTopRow + 1; }

// Rows from the top entry (less SkipValue) through Target.
UINTN RowsTo (DISPLAY_MENU_ENTRY *Top, UINTN SkipValue, DISPLAY_MENU_ENTRY *Target) {
  // With entries of 2, 3 and 1 rows, SkipValue 1 and the third as Target, the sum is 6 and the
  // result 5. If Target is not at or after Top, the rows through the end of the list are counted.
  UINTN Rows = 0;
  for (DISPLAY_MENU_ENTRY *E = Top; E != NULL; E = NextEntry (E)) {
    Rows += E->Skip;
    if (E == Target) {
      break;
    }
  }
  return Rows > SkipValue ? Rows - SkipValue : 0;
}

// Is Target before Top in the list?
BOOLEAN Before (DISPLAY_MENU_ENTRY *Target, DISPLAY_MENU_ENTRY *Top) {
  // The walk goes backwards from Top, so a Target further down runs it to the start of the list
  // and gives FALSE. Top itself does not count as before Top.
  for (DISPLAY_MENU_ENTRY *E = Top; E != NULL; E = PrevEntry (E)) {
    if (E == Target) {
      return E != Top;
    }
  }
  return FALSE;
}

// ---- the machine's state ------------------------------------------------------------

struct UI_MENU {
  FORM_DISPLAY_ENGINE_FORM *Form;
  // The entry the next move starts from. It may be NULL, or an entry that cannot be selected, so
  // drawing it as highlighted and editing it are guarded by their own tests.
  DISPLAY_MENU_ENTRY *Highlight;
  // The entry last drawn as highlighted, which RefreshHighlight has to draw plain again. A full
  // repaint sets it to NULL, since no stale highlight is left on the screen then.
  DISPLAY_MENU_ENTRY *OldHighlight;
  DISPLAY_MENU_ENTRY *Top;
  // Rows of the Top entry scrolled off above the first menu row. With a Top of 5 rows and
  // SkipValue 2, its last 3 rows are shown. It has meaning only together with Top, so the two must
  // change together.
  UINTN SkipValue;
  // Asks for the whole list to be drawn again. The Repaint state does nothing but pass on to
  // RefreshHighlight while this is FALSE, so a move that scrolls must set it.
  BOOLEAN Repaint;
  // Makes the Help state build and draw the help anew. HelpBuild goes back to page 0, so this must
  // stay FALSE while the user pages through the help.
  BOOLEAN NewHelp;
  SCREEN_OPERATION Operation;
  FORM_HOT_KEY *HotKey;
  // An array from the pool holding HelpCount lines, each its own pool allocation. HelpFree
  // releases both levels.
  CHAR16 **HelpLines;
  UINTN HelpCount;
  // Counted from 0, and kept below HelpPages by the paging keys in ReadKey.
  UINTN HelpPage;
  UINTN HelpPages;
};

BOOLEAN Modal (const UI_MENU &M) { return (M.Form->Attribute & HII_DISPLAY_MODAL) != 0; }

const CHAR16 *StateName (UI_STATE State) {
  switch (State) {
    case UI_STATE::Initialise:
      return u"initialise";
    case UI_STATE::Repaint:
      return u"repaint";
    case UI_STATE::RefreshHighlight:
      return u"refresh highlight";
    case UI_STATE::Help:
      return u"help";
    case UI_STATE::PrepareKey:
      return u"prepare key";
    case UI_STATE::ReadKey:
      return u"read key";
    case UI_STATE::ScreenOperation:
      return u"screen operation";
    case UI_STATE::Select:
      return u"select";
    case UI_STATE::Escape:
      return u"escape";
    case UI_STATE::Left:
      return u"left";
    case UI_STATE::Right:
      return u"right";
    case UI_STATE::Up:
      return u"up";
    case UI_STATE::PageUp:
      return u"page up";
    case UI_STATE::PageDown:
      return u"page down";
    case UI_STATE::Down:
      return u"down";
    case UI_STATE::NoOperation:
      return u"no operation";
    case UI_STATE::Exit:
      return u"exit";
    case UI_STATE::HotKey:
      return u"hot key";
  }
  return u"?";
}

// Draws every visible entry from the top, the arrows, and blanks the rows
// below.
VOID RepaintMenu (UI_MENU &M) {
  // Redrawing also assigns Row to the entries from Top on, which Visible, MoveUp and MoveDown rely
  // on afterwards. Top, SkipValue and Highlight must therefore be settled before the call.
  UINTN Left = gScreenArea.LeftColumn, Right = gScreenArea.RightColumn;
  UINTN W = Right - Left;
  if (Modal (M)) {
    // A modal form leaves a sixth of the width free on each side. For W = 80 that is 13 columns,
    // and the 54 columns between them are filled.
    FillRows (Left + W / 6, Left + W / 6 + (W - 2 * (W / 6)), gMenuTopRow, gMenuTopRow,
              EFI_BLACK | EFI_BACKGROUND_LIGHTGRAY);
  } else {
    FillRows (Left, Right, gMenuTopRow, gMenuTopRow, EFI_BLACK | EFI_BACKGROUND_LIGHTGRAY);
  }
  UINTN ArrowColumn = Left + gPromptBlockWidth + gOptionBlockWidth + 1;
  // The arrow means that something lies above the first row: either earlier entries or hidden rows
  // of the top entry itself.
  if (M.Top != NULL && (M.Top != FirstEntry () || M.SkipValue != 0)) {
    gST->ConOut->SetAttribute (gST->ConOut, EFI_LIGHTRED | EFI_BACKGROUND_LIGHTGRAY);
    DrawCharAt (ArrowColumn, gMenuTopRow, ARROW_UP);
  }
  UINTN Row = gTopRow;
  DISPLAY_MENU_ENTRY *E = M.Top;
  for (; E != NULL && Row <= gBottomRow; E = NextEntry (E)) {
    // Only the top entry can start above the screen. Those that follow are drawn from their first
    // row.
    UINTN Skip = E == M.Top ? M.SkipValue : 0;
    E->Row = Row;
    DisplayOneMenu (E, E == M.Highlight && IsSelectable (E), Skip);
    // Counts the rows of the entry still to be shown and guards the unsigned subtraction when Skip
    // covers the whole entry.
    Row += E->Skip > Skip ? E->Skip - Skip : 0;
  }
  // An entry cut by the last row counts as one still below.
  BOOLEAN Below = E != NULL || Row > gBottomRow + 1;
  // Clears what a longer earlier screen may have left below the last entry. The row after
  // gBottomRow is cleared separately, because it holds the down arrow and the end of an entry that
  // was cut.
  if (Row <= gBottomRow) {
    FillRows (Left, Right, Row, gBottomRow, EFI_BLACK | EFI_BACKGROUND_LIGHTGRAY);
  }
  FillRows (Left, Right, gBottomRow + 1, gBottomRow + 1, EFI_BLACK | EFI_BACKGROUND_LIGHTGRAY);
  if (Below) {
    gST->ConOut->SetAttribute (gST->ConOut, EFI_LIGHTRED | EFI_BACKGROUND_LIGHTGRAY);
    DrawCharAt (ArrowColumn, gBottomRow + 1, ARROW_DOWN);
  }
  // Entries not reached have no row on this screen.
  for (; E != NULL; E = NextEntry (E)) {
    // This value lies outside the range tested by Visible, so a Row left from an earlier repaint
    // cannot make an entry below the screen look visible.
    E->Row = gBottomRow + 2;
  }
}

// RepaintMenu leaves the Row of entries above Top as it was, perhaps with a value that is now in
// range. The test with Before rules those out, and the Row range rules out the ones below.
BOOLEAN Visible (const UI_MENU &M, DISPLAY_MENU_ENTRY *E) {
  return E != NULL && !Before (E, M.Top) && E->Row >= gTopRow && E->Row <= gBottomRow;
}

// ---- help -----------------------------------------------------------------------------

VOID HelpFree (UI_MENU &M) {
  // Pointer and count are reset at the end, so calling this again, or before any help was built,
  // does nothing.
  for (UINTN Index = 0; Index < M.HelpCount; ++Index) {
    PoolFree (M.HelpLines[Index]);
  }
  if (M.HelpLines != NULL) {
    PoolFree (M.HelpLines);
  }
  M.HelpLines = NULL;
  M.HelpCount = 0;
}

// Collects the text first, wraps it into lines, then works out the pages. The help of an entry
// that cannot be selected is left out. With no text at all, HelpCount stays 0 and HelpDraw blanks
// the area.
VOID HelpBuild (UI_MENU &M) {
  HelpFree (M);
  M.HelpPage = 0;
  EFI_STRING Text = NULL;
  DISPLAY_MENU_ENTRY *E = M.Highlight;
  if (E != NULL && IsSelectable (E) && StatementHelp (E->ThisTag) != 0) {
    Text = FormString (StatementHelp (E->ThisTag));
  }
  if (E != NULL) {
    const EFI_IFR_TYPE_VALUE &V = E->ThisTag->CurrentValue.Value;
    UINT8 Op = E->ThisTag->OpCode->OpCode;
    // A month or hour of 0xFF marks a value that could not be obtained, so the failure message is
    // added after any help text.
    if ((Op == EFI_IFR_DATE_OP && V.date.Month == 0xFF) || (Op == EFI_IFR_TIME_OP && V.time.Hour == 0xFF)) {
      CHAR16 *Longer = FormatAppend (Text, u"%s", EngineText (STR_DATE_TIME_FAILED));
      // FormatAppend returns a new string and leaves the old one to the caller, which frees it
      // only after success. On failure the plain help text stays in use.
      if (Longer != NULL) {
        if (Text != NULL) {
          PoolFree (Text);
        }
        Text = Longer;
      }
    }
  }
  if (Text == NULL) {
    return;
  }
  UINTN Width = gHelpBlockWidth > 1 ? gHelpBlockWidth - 1u : 1u;
  UINTN Count = WrappedRowCount (Text, Width);
  M.HelpLines = (CHAR16 **) PoolAllocZeroed ((Count + 1) * sizeof (CHAR16 *));
  if (M.HelpLines != NULL) {
    UINTN Index = 0;
    // The test against Count comes first, so a line is not allocated without a slot to hold it.
    // Lines stored here outlive Text, which is freed below.
    for (CHAR16 *Line; M.HelpCount < Count && (Line = WrapNextLine (Text, Width, &Index, NULL)) != NULL;) {
      M.HelpLines[M.HelpCount++] = Line;
    }
  }
  PoolFree (Text);
  UINTN H = MenuHeight ();
  M.HelpPages = 1;
  // One page is enough when the lines fit. The test H > 2 keeps H - 2 from being zero as the
  // divisor in the page count.
  if (M.HelpCount > H && H > 2) {
    // Page 0 shows H - 1 lines, every later page H - 2.
    M.HelpPages = 1 + (M.HelpCount - (H - 1) + (H - 2) - 1) / (H - 2);
  }
}

// Draws the current page from the lines HelpBuild made, so paging needs no new wrapping. A marker
// takes the first row when pages come before this one, and the last row when pages follow. A modal
// form shows no help.
VOID HelpDraw (UI_MENU &M) {
  if (Modal (M)) {
    return;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  UINTN Column = gScreenArea.RightColumn - gHelpBlockWidth;
  UINTN Width = gHelpBlockWidth > 1 ? gHelpBlockWidth - 1u : 1u;
  UINTN H = MenuHeight ();
  UINTN First = 0, Shown = M.HelpCount, Row = gTopRow;
  BOOLEAN Paged = M.HelpPages > 1;
  BOOLEAN UpMarker = Paged && M.HelpPage != 0;
  BOOLEAN DownMarker = Paged && M.HelpPage + 1 < M.HelpPages;
  if (Paged) {
    First = M.HelpPage == 0 ? 0 : (H - 2) * M.HelpPage + 1;
    Shown = M.HelpPage == 0 ? H - 1 : H - 2;
  }
  (VOID) ConOut->SetAttribute (ConOut, EFI_BLUE | EFI_BACKGROUND_LIGHTGRAY);
  UINTN Last = gTopRow + H - 1;
  if (UpMarker) {
    const CHAR16 *Marker = EngineText (STR_MORE_UP);
    UINTN Wide = StringDisplayWidth (Marker, FALSE, 0, NULL) / 2;
    // Blanks the whole row first, since the marker is written at the right edge and would leave
    // old text to its left. The test in the column below keeps a marker wider than the block from
    // giving a negative offset.
    DrawTextAtWidth (Column, Row, u"", Width);
    (VOID) ConOut->SetAttribute (ConOut, EFI_YELLOW | EFI_BACKGROUND_LIGHTGRAY);
    DrawTextAt (Column + (Width > Wide ? Width - Wide : 0), Row++, Marker);
    (VOID) ConOut->SetAttribute (ConOut, EFI_BLUE | EFI_BACKGROUND_LIGHTGRAY);
  }
  for (UINTN Index = First; Index < M.HelpCount && Index < First + Shown && Row <= Last - (DownMarker ? 1 : 0);
       ++Index) {
    DrawTextAtWidth (Column, Row++, M.HelpLines[Index], Width);
  }
  // Overwrites rows left from a longer page or from the help of another entry, stopping short of
  // the row kept for the down marker.
  while (Row <= Last - (DownMarker ? 1 : 0)) {
    DrawTextAtWidth (Column, Row++, u"", Width);
  }
  if (DownMarker) {
    const CHAR16 *Marker = EngineText (STR_MORE_DOWN);
    UINTN Wide = StringDisplayWidth (Marker, FALSE, 0, NULL) / 2;
    DrawTextAtWidth (Column, Last, u"", Width);
    (VOID) ConOut->SetAttribute (ConOut, EFI_YELLOW | EFI_BACKGROUND_LIGHTGRAY);
    DrawTextAt (Column + (Width > Wide ? Width - Wide : 0), Last, Marker);
  }
  (VOID) ConOut->SetCursorPosition (ConOut, gScreenArea.RightColumn - 1, gBottomRow);
}

// ---- moves ------------------------------------------------------------------------------

// The top that shows the last screenful, with the SkipValue that ends the
// last entry on the last row.
VOID TopOfLastScreen (UI_MENU &M) {
  // Adds up rows from the end of the list backwards. With a height of 10 and entries of 5, 4 and 4
  // rows at the end, the sums are 4, 8 and 13, so the 5-row entry becomes Top with SkipValue 3.
  UINTN Height = MenuHeight (), Rows = 0;
  M.Top = FirstEntry ();
  M.SkipValue = 0;
  for (DISPLAY_MENU_ENTRY *E = LastEntry (); E != NULL; E = PrevEntry (E)) {
    if (Rows + E->Skip >= Height) {
      M.Top = E;
      M.SkipValue = Rows + E->Skip - Height;
      return;
    }
    Rows += E->Skip;
    M.Top = E;
  }
  // Reached when the whole list is shorter than the screen, and also for an empty list, where Top
  // stays NULL.
  M.Top = FirstPartOf (M.Top);
}

// After a move: date and time tops and highlights on their first part, the
// highlight saved.
VOID AfterMove (UI_MENU &M, BOOLEAN ClearError) {
  // A top with hidden rows is left alone: SkipValue counts rows of that very entry and would be
  // wrong for another one.
  if (IsDateTime (M.Top) && M.SkipValue == 0) {
    M.Top = FirstPartOf (M.Top);
  }
  if (IsDateTime (M.Highlight)) {
    M.Highlight = FirstPartOf (M.Highlight);
  }
  if (ClearError) {
    SetStatusFlag (STATUS_FLAG_INPUT_ERROR, FALSE);
  }
  HighlightSave (M.Highlight, M.Top, M.SkipValue);
  // The browser reads the choice from gUserInput, so the statement follows the highlight on moves
  // that come through here. It is NULL when nothing is highlighted.
  gUserInput->SelectedStatement = M.Highlight != NULL ? M.Highlight->ThisTag : NULL;
  M.NewHelp = TRUE;
}

UI_STATE MoveUp (UI_MENU &M) {
  if (M.Highlight == NULL) {
    return UI_STATE::Repaint;
  }
  // Starting from the first part makes the entry above a different question, not the previous
  // field of the same date or time.
  M.Highlight = FirstPartOf (M.Highlight);
  DISPLAY_MENU_ENTRY *Old = M.Highlight;
  // Rows between the first menu row and the highlight. With gTopRow 5 and Row 9 this is 4, so the
  // search takes a selectable entry, or else stops at the entry that reaches above the screen.
  UINTN Distance = Old->Row > gTopRow ? Old->Row - gTopRow : 0;
  UINTN Walked = 0;
  DISPLAY_MENU_ENTRY *Above = PrevEntry (Old);
  DISPLAY_MENU_ENTRY *Target = Above != NULL ? FirstPartOf (MoveToSelectable (Above, FALSE, Distance, &Walked)) : NULL;
  // Nothing more to reach upwards. If the start of the list is not fully shown, it is scrolled
  // into view and the highlight stays. Otherwise the move wraps to the last screen and to the last
  // selectable entry found there.
  if (Target == NULL) {
    if (M.Top != FirstEntry () || M.SkipValue != 0) {
      M.Top = FirstEntry ();
      M.SkipValue = 0;
    } else {
      TopOfLastScreen (M);
      UINTN Ignored;
      DISPLAY_MENU_ENTRY *Last = LastEntry ();
      DISPLAY_MENU_ENTRY *Found = MoveToSelectable (Last, FALSE, MenuHeight (), &Ignored);
      M.Highlight = Found != NULL && IsSelectable (Found) ? FirstPartOf (Found) : Old;
    }
    M.Repaint = TRUE;
    AfterMove (M, TRUE);
    return UI_STATE::Repaint;
  }
  BOOLEAN Scrolled = FALSE;
  // A target above the screen, or one whose first rows are hidden, becomes the top and is shown
  // from its first row.
  if (Before (Target, M.Top) || (Target == M.Top && M.SkipValue != 0)) {
    M.Top = Target;
    M.SkipValue = 0;
    Scrolled = TRUE;
  }
  // An unselectable target only scrolls its rows into view, so the user can read the text while
  // the highlight stays on the old entry.
  if (!IsSelectable (Target) && IsSelectable (Old) && Walked < MenuHeight ()) {
    M.Highlight = Old;
  } else if (IsSelectable (Target)) {
    M.Highlight = Target;
  }
  M.Repaint = M.Repaint || Scrolled;
  AfterMove (M, TRUE);
  return M.Repaint ? UI_STATE::Repaint : UI_STATE::RefreshHighlight;
}

// Scrolls the list down until Target ends on the last entry row.
VOID ScrollDownTo (UI_MENU &M, DISPLAY_MENU_ENTRY *Target) {
  UINTN Height = MenuHeight ();
  UINTN Rows = RowsTo (M.Top, M.SkipValue, Target);
  if (Rows <= Height) {
    return;
  }
  // With a height of 10 and 15 rows through Target, 5 rows must leave at the top. If the top entry
  // has 3 rows and the next 4, the loop drops the first and ends with the second as Top and
  // SkipValue 2.
  UINTN Missing = Rows - Height;
  M.SkipValue += Missing;
  while (M.Top != Target && M.SkipValue >= M.Top->Skip) {
    M.SkipValue -= M.Top->Skip;
    M.Top = NextEntry (M.Top);
  }
  // Target alone is as tall as the screen or taller, so it is shown from its first row instead of
  // its end.
  if (M.Top == Target) {
    M.SkipValue = 0;
  }
  M.Repaint = TRUE;
}

// Each turn of the loop looks for one target below the highlight. It returns on a wrap, a scroll
// or a selectable target. An unselectable target already on the screen becomes the new start, so
// the loop moves on down the list.
UI_STATE MoveDown (UI_MENU &M) {
  for (;;) {
    if (M.Highlight == NULL) {
      return UI_STATE::Repaint;
    }
    // The last part is the start here, so Down leaves a date or time as a whole. Left and Right
    // are the keys that move between its parts.
    DISPLAY_MENU_ENTRY *Old = LastPartOf (M.Highlight);
    // The last row the entry takes up. An entry with Skip 0 is counted as one row, which keeps End
    // from falling below Row.
    UINTN End = Old->Row + (Old->Skip != 0 ? Old->Skip : 1) - 1;
    DISPLAY_MENU_ENTRY *Next = NextEntry (Old);
    DISPLAY_MENU_ENTRY *Target;
    UINTN Walked = 0;
    // The first test keeps gBottomRow - End from wrapping around. With gBottomRow 20 and End 17
    // the search may cover 3 rows. If the old entry is cut or off the screen, its direct neighbour
    // is the target instead.
    if (End < gBottomRow + 1 && Visible (M, Old)) {
      Target = Next != NULL ? MoveToSelectable (Next, TRUE, gBottomRow - End, &Walked) : NULL;
    } else {
      Target = Next;
      Walked = Next != NULL ? Next->Skip : 0;
    }
    // The end of the list was reached, so the move wraps to the first selectable entry. A full
    // repaint is needed only if the list was scrolled. The input error flag is left as it was,
    // unlike on the other ways out.
    if (Target == NULL) {
      BOOLEAN WasScrolled = M.Top != FirstEntry () || M.SkipValue != 0;
      M.Top = FirstEntry ();
      M.SkipValue = 0;
      UINTN Ignored;
      DISPLAY_MENU_ENTRY *Found = M.Top != NULL ? MoveToSelectable (M.Top, TRUE, MAX_UINTN, &Ignored) : NULL;
      M.Highlight = Found != NULL ? FirstPartOf (Found) : M.Highlight;
      M.Repaint = M.Repaint || WasScrolled;
      AfterMove (M, FALSE);
      return M.Repaint ? UI_STATE::Repaint : UI_STATE::RefreshHighlight;
    }
    Target = FirstPartOf (Target);
    // Measured through the last part, so a date or time is not left with only some of its fields
    // on the screen.
    BOOLEAN Fits = RowsTo (M.Top, M.SkipValue, LastPartOf (Target)) <= MenuHeight ();
    if (!Fits) {
      ScrollDownTo (M, LastPartOf (Target));
      // Unselectable text less than a screen away scrolls into view while the highlight stays on
      // the old entry. Otherwise Target takes the highlight even if it cannot be selected, and the
      // next move starts from there.
      if (!IsSelectable (Target) && IsSelectable (Old) && Walked < MenuHeight ()) {
        M.Highlight = FirstPartOf (Old);
      } else {
        M.Highlight = Target;
      }
      AfterMove (M, TRUE);
      return UI_STATE::Repaint;
    }
    M.Highlight = Target;
    if (IsSelectable (Target)) {
      AfterMove (M, TRUE);
      return M.Repaint ? UI_STATE::Repaint : UI_STATE::RefreshHighlight;
    }
    // A target that fits and cannot be chosen is passed over at once.
  }
}

// Used after paging. If there is nothing selectable within a screen of Top, the highlight stays
// where it was.
VOID HighlightFromTop (UI_MENU &M) {
  UINTN Ignored;
  DISPLAY_MENU_ENTRY *Found = MoveToSelectable (M.Top, TRUE, MenuHeight (), &Ignored);
  if (Found != NULL && IsSelectable (Found)) {
    M.Highlight = FirstPartOf (Found);
  }
}

UI_STATE PageDown (UI_MENU &M) {
  if (M.Top == NULL) {
    return UI_STATE::Repaint;
  }
  UINTN Height = MenuHeight ();
  UINTN Rows = 0;
  DISPLAY_MENU_ENTRY *E = M.Top;
  for (; E != NULL; E = NextEntry (E)) {
    // The top entry counts only with the rows still showing. Capping SkipValue at Skip keeps the
    // subtraction from going below zero.
    UINTN Taken = E == M.Top ? E->Skip - (M.SkipValue < E->Skip ? M.SkipValue : E->Skip) : E->Skip;
    if (Rows + Taken > Height) {
      break;
    }
    Rows += Taken;
  }
  if (E == NULL) {
    // The end is on the screen: no scroll; the highlight to the last
    // selectable entry.
    UINTN Ignored;
    DISPLAY_MENU_ENTRY *Found = MoveToSelectable (LastEntry (), FALSE, MAX_UINTN, &Ignored);
    if (Found != NULL) {
      M.Highlight = FirstPartOf (Found);
    }
    AfterMove (M, TRUE);
    return UI_STATE::RefreshHighlight;
  }
  // The top entry alone has more rows left than the screen holds, so the page moves on inside it.
  if (E == M.Top) {
    M.SkipValue += Height;
  } else {
    // The entry that did not fit already showed this many rows, and the next page continues after
    // them. With a height of 10 and 7 rows used by whole entries, 3 rows were shown, so SkipValue
    // becomes 3.
    M.SkipValue = Height - Rows;
    M.Top = E;
    if (M.SkipValue >= E->Skip) {
      M.SkipValue = 0;
    }
  }
  HighlightFromTop (M);
  M.Repaint = TRUE;
  AfterMove (M, TRUE);
  return UI_STATE::Repaint;
}

// Walks backwards by rows, as PageDown walks forwards. If at least a full screen of the top entry
// is hidden, the page stays inside that entry and the highlight goes to it.
UI_STATE PageUp (UI_MENU &M) {
  if (M.Top == NULL) {
    return UI_STATE::Repaint;
  }
  UINTN Height = MenuHeight ();
  if (M.SkipValue < Height) {
    // Back by one menu height of rows from the top's first visible row.
    UINTN Back = Height - M.SkipValue;
    DISPLAY_MENU_ENTRY *E = M.Top;
    M.SkipValue = 0;
    while (Back != 0) {
      DISPLAY_MENU_ENTRY *Prev = PrevEntry (E);
      if (Prev == NULL) {
        break;
      }
      E = Prev;
      // This entry holds the row where the new page begins. With a height of 10 and SkipValue 3,
      // Back is 7. A previous entry of 4 rows leaves 3, and one of 5 rows before it becomes Top
      // with SkipValue 2.
      if (E->Skip >= Back) {
        M.SkipValue = E->Skip - Back;
        Back = 0;
      } else {
        Back -= E->Skip;
      }
    }
    // Stepping to the first part is right only for an uncut top, since SkipValue belongs to the
    // entry E.
    M.Top = M.SkipValue == 0 ? FirstPartOf (E) : E;
    HighlightFromTop (M);
    AfterMove (M, TRUE);
  } else {
    M.SkipValue -= Height;
    M.Highlight = M.Top;
    HighlightSave (M.Highlight, M.Top, M.SkipValue);
  }
  M.Repaint = TRUE;
  return UI_STATE::Repaint;
}

// ---- keys -------------------------------------------------------------------------------

// The hot key of the form matching a scan code, or NULL.
FORM_HOT_KEY *HotKeyFind (FORM_DISPLAY_ENGINE_FORM *Form, const EFI_INPUT_KEY &Key) {
  for (LIST_ENTRY *Link = GetFirstNode (&Form->HotKeyListHead); !ListIsHead (&Form->HotKeyListHead, Link);
       Link = ListNextNode (&Form->HotKeyListHead, Link)) {
    FORM_HOT_KEY *HotKey = FORM_HOT_KEY_FROM_LINK (Link);
    if (HotKey == NULL) {
      break;
    }
    // Both fields must match. ReadKey calls this for keys without a character, so a hot key
    // defined with a character is not found this way.
    if (HotKey->KeyData != NULL && HotKey->KeyData->ScanCode == Key.ScanCode &&
        HotKey->KeyData->UnicodeChar == Key.UnicodeChar) {
      return HotKey;
    }
  }
  return NULL;
}

BOOLEAN Editable (const DISPLAY_MENU_ENTRY *E) { return E != NULL && !E->GrayOut && !E->ReadOnly; }

// Reads and translates one key: the next state.
UI_STATE ReadKey (UI_MENU &M) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn = gST->ConIn;
  EFI_INPUT_KEY Key;
  for (;;) {
    // Tries to read before waiting, so a key already in the buffer is handled at once. After a
    // wait the loop comes back here to fetch the key.
    EFI_STATUS Status = ConIn->ReadKeyStroke (ConIn, &Key);
    if (Status == EFI_SUCCESS) {
      break;
    }
    EFI_EVENT Events[2] = {ConIn->WaitForKey, M.Form->FormRefreshEvent};
    UINTN Index = 0;
    // The refresh event is optional. It stands second in the array, so a count of 1 leaves it out,
    // and Index 1 can only mean a refresh.
    Status = gBS->WaitForEvent (M.Form->FormRefreshEvent != NULL ? 2 : 1, Events, &Index);
    ASSERT_EFI_ERROR (Status);
    if (EFI_ERROR (Status) || Index == 1) {
      // A refresh (or nothing more to wait for): the browser redisplays.
      gRefreshFlag = TRUE;
      gUserInput->Action = BROWSER_ACTION_NONE;
      return UI_STATE::Exit;
    }
  }
  BOOLEAN Empty = IsListEmpty (&gMenuOption);
  if (Key.UnicodeChar == CHAR_NULL) {
    for (const SCAN_CODE_ROW &Row : kScanCodeToOperation) {
      if (Row.ScanCode == Key.ScanCode) {
        // A modal form cannot be left with Esc, and the test below shuts out its hot keys too. Its
        // other navigation keys work as usual.
        if (Modal (M) && Key.ScanCode == SCAN_ESC) {
          return UI_STATE::ReadKey;
        }
        M.Operation = Row.Operation;
        return UI_STATE::ScreenOperation;
      }
    }
    if (Modal (M)) {
      return UI_STATE::ReadKey;
    }
    M.HotKey = HotKeyFind (M.Form, Key);
    if (M.HotKey != NULL) {
      M.Operation = UiHotKey;
    }
    return UI_STATE::ScreenOperation;
  }
  switch (Key.UnicodeChar) {
    case CHAR_CARRIAGE_RETURN:
      if (!Editable (M.Highlight)) {
        return UI_STATE::ReadKey;
      }
      M.Operation = UiSelect;
      return UI_STATE::ScreenOperation;
    case u' ':
      // The space bar acts like Enter, but for checkboxes alone. On other statements it is
      // ignored.
      if (Empty || M.Highlight == NULL || M.Highlight->ThisTag->OpCode->OpCode != EFI_IFR_CHECKBOX_OP ||
          !Editable (M.Highlight)) {
        return UI_STATE::ReadKey;
      }
      M.Operation = UiSelect;
      return UI_STATE::ScreenOperation;
    case u'+':
    case u'-': {
      if (Empty || !Editable (M.Highlight)) {
        return UI_STATE::ReadKey;
      }
      UINT8 Op = M.Highlight->ThisTag->OpCode->OpCode;
      // Plus and minus apply to dates, times and numerics with a step other than 0. Elsewhere the
      // key ends as no operation.
      BOOLEAN Steps = Op == EFI_IFR_DATE_OP || Op == EFI_IFR_TIME_OP ||
                      (Op == EFI_IFR_NUMERIC_OP && NumericOpCodeStep (M.Highlight->ThisTag->OpCode) != 0);
      if (!Steps) {
        return UI_STATE::ScreenOperation;
      }
      // Hands the editor its key in advance, so plus and minus change the value in one stroke. It
      // is set back to 0 right after the call, or the next edit would start with this key as well.
      gPendingEditKey = Key.UnicodeChar == u'+' ? SCAN_RIGHT : SCAN_LEFT;
      CHAR16 *Unused = NULL;
      EFI_STATUS Status = MakeOptionText (M.Highlight, TRUE, &Unused);
      gPendingEditKey = 0;
      if (!EFI_ERROR (Status)) {
        gUserInput->SelectedStatement = M.Highlight->ThisTag;
        return UI_STATE::Exit;
      }
      // The edit was refused, so the list is drawn again. Operation is still UiNoOperation, which
      // leads through NoOperation to Repaint.
      M.Repaint = TRUE;
      return UI_STATE::ScreenOperation;
    }
    case u'U':
    case u'u':
      if (M.HelpPages > 1 && M.HelpPage != 0) {
        // Draws directly and stays in ReadKey. Going through the Help state with NewHelp set would
        // put the help back on page 0.
        --M.HelpPage;
        HelpDraw (M);
      }
      return UI_STATE::ReadKey;
    case u'D':
    case u'd':
      if (M.HelpPages > 1 && M.HelpPage + 1 < M.HelpPages) {
        ++M.HelpPage;
        HelpDraw (M);
      }
      return UI_STATE::ReadKey;
    case u'^':
      M.Operation = UiUp;
      return UI_STATE::ScreenOperation;
    case u'V':
    case u'v':
      M.Operation = UiDown;
      return UI_STATE::ScreenOperation;
    default:
      return UI_STATE::ScreenOperation;
  }
}

UI_STATE ScreenOperation (UI_MENU &M) {
  // With no entries there is nothing to move to or select, so only Esc and hot keys pass.
  if (IsListEmpty (&gMenuOption) && M.Operation != UiReset && M.Operation != UiHotKey) {
    return UI_STATE::ReadKey;
  }
  for (const OPERATION_ROW &Row : kScreenOperationToState) {
    if (Row.Operation == M.Operation) {
      return Row.Next;
    }
  }
  return UI_STATE::NoOperation;
}

// Statements that need no value end the display at once and leave the work to the browser. Others
// are edited in place by MakeOptionText, and the form is left only if that succeeds. After a
// failed edit the form stays, with list and help redrawn.
UI_STATE Select (UI_MENU &M) {
  DISPLAY_MENU_ENTRY *E = M.Highlight;
  if (E == NULL) {
    return UI_STATE::Repaint;
  }
  switch (E->ThisTag->OpCode->OpCode) {
    case EFI_IFR_TEXT_OP:
      return UI_STATE::Repaint;
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_RESET_BUTTON_OP:
    case EFI_IFR_REF_OP:
      gUserInput->SelectedStatement = E->ThisTag;
      return UI_STATE::Exit;
    default:
      break;
  }
  DrawKeyHelp (M.Form, E->ThisTag, TRUE);
  CHAR16 *Unused = NULL;
  EFI_STATUS Status = MakeOptionText (E, TRUE, &Unused);
  if (!EFI_ERROR (Status)) {
    gUserInput->SelectedStatement = E->ThisTag;
    return UI_STATE::Exit;
  }
  DrawKeyHelp (M.Form, E->ThisTag, FALSE);
  M.Repaint = TRUE;
  M.NewHelp = TRUE;
  return UI_STATE::Repaint;
}

UI_STATE HotKey (UI_MENU &M) {
  FORM_HOT_KEY *HotKey = M.HotKey;
  if (HotKey == NULL) {
    return UI_STATE::Repaint;
  }
  static const ENGINE_STRING_ID kFirst[5] = {STR_HOT_KEY_DISCARD, STR_HOT_KEY_DEFAULT, STR_HOT_KEY_SAVE,
                                             STR_HOT_KEY_RESET, STR_HOT_KEY_EXIT};
  static const ENGINE_STRING_ID kLater[5] = {STR_HOT_KEY_DISCARD, STR_HOT_KEY_DEFAULT_LOWER, STR_HOT_KEY_SAVE_LOWER,
                                             STR_HOT_KEY_RESET_LOWER, STR_HOT_KEY_EXIT_LOWER};
  // The low five bits of Action each have a text in the two tables. An action with none of them
  // set is carried out without asking.
  if ((HotKey->Action & 0x1F) != 0) {
    CHAR16 *Question = NULL;
    for (UINTN Bit = 0; Bit < 5; ++Bit) {
      if ((HotKey->Action & (1u << Bit)) == 0) {
        continue;
      }
      // The first bit found takes its text from kFirst, later ones a joining word and a text from
      // kLater. Action 0x05 gives kFirst[0], STR_AND and kLater[2], with the question mark added
      // after the loop.
      CHAR16 *Longer = Question == NULL ? FormatAppend (NULL, u"%s", EngineText (kFirst[Bit]))
                                        : FormatAppend (Question, u"%s%s", EngineText (STR_AND), EngineText (kLater[Bit]));
      // When memory runs out, the question is shown with the pieces joined so far. The user is
      // still asked, even if no text could be built.
      if (Longer == NULL) {
        break;
      }
      if (Question != NULL) {
        PoolFree (Question);
      }
      Question = Longer;
    }
    CHAR16 *Full = Question != NULL ? FormatAppend (Question, u"%s", EngineText (STR_QUESTION_MARK)) : NULL;
    if (Full != NULL) {
      PoolFree (Question);
      Question = Full;
    }
    EFI_INPUT_KEY Key;
    for (;;) {
      ShowMessageBox (&Key, EngineText (STR_ENGINE_EMPTY), Question != NULL ? Question : EngineText (STR_ENGINE_EMPTY),
                      EngineText (STR_CONFIRM_KEYS), EngineText (STR_ENGINE_EMPTY), NULL);
      // Setting bit 0x20 turns a capital letter into its small one, 0x59 (Y) into 0x79 (y), so
      // both cases are accepted. Other keys bring the box up again.
      CHAR16 C = Key.UnicodeChar | 0x20;
      if (Key.ScanCode == SCAN_ESC || C == u'n' || C == u'y') {
        break;
      }
    }
    if (Question != NULL) {
      PoolFree (Question);
    }
    if (Key.ScanCode == SCAN_ESC || (Key.UnicodeChar | 0x20) == u'n') {
      // Refused: the box has covered part of the form, so both list and help must be drawn again.
      M.Repaint = TRUE;
      M.NewHelp = TRUE;
      return UI_STATE::Repaint;
    }
  }
  gUserInput->Action = HotKey->Action;
  // DefaultId is passed on only when the action includes loading defaults. Otherwise gUserInput
  // keeps the value it had.
  if ((HotKey->Action & BROWSER_ACTION_DEFAULT) != 0) {
    gUserInput->DefaultId = HotKey->DefaultId;
  }
  return UI_STATE::Exit;
}

}  // namespace

// Runs one form until a selection, an exit or a refresh. The result is left in gUserInput and
// gRefreshFlag, and the return value is EFI_SUCCESS in each case. The position is saved as the
// highlight moves, and HighlightRestore picks it up on the next call.
EFI_STATUS UiDisplayMenu (FORM_DISPLAY_ENGINE_FORM *FormData) {
  UI_MENU M{};
  M.Form = FormData;
  M.Repaint = TRUE;
  M.NewHelp = TRUE;
  HighlightRestore (&M.Highlight, &M.Top, &M.SkipValue);
  UI_STATE State = UI_STATE::Initialise;
  for (;;) {
    UI_STATE Next = State;
    switch (State) {
      case UI_STATE::Initialise:
        // Another form set, or the same one under another handle, may have left a different layout
        // behind, so the whole menu area is cleared. Between forms of the same set this is skipped
        // and the repaint draws over the old rows.
        if (gLastForm.HiiHandle != FormData->HiiHandle ||
            MemCompare (&gLastForm.FormSetGuid, &FormData->FormSetGuid, sizeof (EFI_GUID)) != 0) {
          FillRows (gScreenArea.LeftColumn, gScreenArea.RightColumn, gMenuTopRow, gBottomRow + 1,
                    EFI_BLACK | EFI_BACKGROUND_LIGHTGRAY);
        }
        Next = UI_STATE::Repaint;
        break;
      case UI_STATE::Repaint:
        if (M.Repaint) {
          RepaintMenu (M);
          M.Repaint = FALSE;
          // Besides dropping the stale highlight, NULL differs from any highlighted entry, so
          // RefreshHighlight asks for new help after a full repaint.
          M.OldHighlight = NULL;
          if (gMisMatch) {
            Next = UI_STATE::Exit;  // the browser stores the repaired value first
            break;
          }
        }
        Next = UI_STATE::RefreshHighlight;
        break;
      case UI_STATE::RefreshHighlight:
        // Draws only the two entries that change. SkipValue is passed for the top entry alone, as
        // in RepaintMenu, so that hidden rows are not drawn.
        if (M.OldHighlight != NULL && M.OldHighlight != M.Highlight && Visible (M, M.OldHighlight)) {
          DisplayOneMenu (M.OldHighlight, FALSE, M.OldHighlight == M.Top ? M.SkipValue : 0);
        }
        if (M.Highlight != NULL && IsSelectable (M.Highlight) && Visible (M, M.Highlight)) {
          DisplayOneMenu (M.Highlight, TRUE, M.Highlight == M.Top ? M.SkipValue : 0);
        }
        if (M.OldHighlight != M.Highlight) {
          M.NewHelp = TRUE;
        }
        M.OldHighlight = M.Highlight;
        HighlightSave (M.Highlight, M.Top, M.SkipValue);
        DrawKeyHelp (FormData, M.Highlight != NULL ? M.Highlight->ThisTag : NULL, FALSE);
        Next = UI_STATE::Help;
        break;
      case UI_STATE::Help:
        if (M.NewHelp) {
          HelpBuild (M);
          HelpDraw (M);
          M.NewHelp = FALSE;
        }
        Next = UI_STATE::PrepareKey;
        break;
      case UI_STATE::PrepareKey:
        M.Operation = UiNoOperation;
        M.HotKey = NULL;
        Next = UI_STATE::ReadKey;
        break;
      case UI_STATE::ReadKey:
        Next = ReadKey (M);
        break;
      case UI_STATE::ScreenOperation:
        Next = ScreenOperation (M);
        break;
      case UI_STATE::Select:
        Next = Select (M);
        break;
      case UI_STATE::Escape:
        // The front page has no form to go back to from here, so Esc only passes through the
        // drawing states.
        if (FormStyle == FORM_STYLE_FRONT_PAGE) {
          Next = UI_STATE::Repaint;
        } else {
          gUserInput->Action = BROWSER_ACTION_FORM_EXIT;
          Next = UI_STATE::Exit;
        }
        break;
      case UI_STATE::Left:
      case UI_STATE::Right: {
        DISPLAY_MENU_ENTRY *E = M.Highlight;
        if (IsDateTime (E)) {
          // Moves between the three parts and stops at either end without wrapping. AfterMove is
          // not called, because it would put the highlight back on the first part.
          if (State == UI_STATE::Left && E->Sequence > 0) {
            M.Highlight = PrevEntry (E);
          } else if (State == UI_STATE::Right && E->Sequence < 2) {
            M.Highlight = NextEntry (E);
          }
        }
        Next = UI_STATE::Repaint;
        break;
      }
      case UI_STATE::Up:
        Next = MoveUp (M);
        break;
      case UI_STATE::Down:
        Next = MoveDown (M);
        break;
      case UI_STATE::PageUp:
        Next = PageUp (M);
        break;
      case UI_STATE::PageDown:
        Next = PageDown (M);
        break;
      case UI_STATE::NoOperation:
        Next = UI_STATE::Repaint;
        break;
      case UI_STATE::HotKey:
        Next = HotKey (M);
        break;
      case UI_STATE::Exit:
        gST->ConOut->SetAttribute (gST->ConOut, HIGHLIGHT_ATTRIBUTE);
        // The single way out of the loop, so the help lines are released here for each kind of
        // ending.
        HelpFree (M);
        return EFI_SUCCESS;
    }
    // Limits the trace to what a key led to and to the way out. The drawing states would otherwise
    // add several lines for each key.
    if (Next != State && (Next == UI_STATE::Exit || State == UI_STATE::ReadKey)) {
      DEBUG ((DEBUG_VERBOSE, "[Formview] form %d: %s -> %s\n", (UINTN) FormData->FormId, StateName (State),
              StateName (Next)));
    }
    State = Next;
  }
}

// ---- browser status ---------------------------------------------------------------------

namespace {

// The text an error opcode of the highlighted statement gives, else
// Fallback (or the form's error string when there is one).
EFI_STRING StatusText (FORM_DISPLAY_ENGINE_FORM *FormData, UINT8 OpCode, const CHAR16 *Fallback) {
  // The highlighted statement counts only if it carries the expected opcode, and then the string
  // id is read at byte 2, after the opcode header. OpCode 0 skips this. The fallback is copied to
  // the pool, so the caller frees the result the same way on both paths.
  FORM_DISPLAY_ENGINE_STATEMENT *S = FormData->HighLightedStatement;
  if (OpCode != 0 && S != NULL && S->OpCode != NULL && S->OpCode->OpCode == OpCode) {
    return FormString (OpCodeUint16 (S->OpCode, 2));
  }
  const CHAR16 *Text = FormData->ErrorString != NULL ? FormData->ErrorString : Fallback;
  return (EFI_STRING) PoolAllocCopy (StrSize (Text), Text);
}

// Asks until a key matches one of the two first letters.
UINT32 AskQuestion (const CHAR16 *Message, const CHAR16 *Question, ENGINE_STRING_ID First, UINT32 FirstAction,
                    ENGINE_STRING_ID Second, UINT32 SecondAction) {
  // The letters come from the engine's strings, so the accepted keys follow the displayed
  // language. Setting bit 0x20 on both sides makes the comparison ignore case.
  CHAR16 A = EngineText (First)[0] | 0x20, B = EngineText (Second)[0] | 0x20;
  for (;;) {
    EFI_INPUT_KEY Key;
    ShowMessageBox (&Key, EngineText (STR_ENGINE_EMPTY), Message, Question, EngineText (STR_ENGINE_EMPTY), NULL);
    CHAR16 C = Key.UnicodeChar | 0x20;
    // A key such as an arrow has UnicodeChar 0, which becomes 0x20 in C. Testing the original
    // value keeps such keys out of the comparison.
    if (Key.UnicodeChar != 0 && C == A) {
      return FirstAction;
    }
    if (Key.UnicodeChar != 0 && C == B) {
      return SecondAction;
    }
  }
}

// Shared by WarningWithTimeout and its timer callback. It lives on the stack of
// WarningWithTimeout, so the timer must be closed before that function returns.
struct WARNING_COUNTDOWN {
  EFI_EVENT Timer;
  EFI_EVENT Wait;
  UINTN Remaining;
  const CHAR16 *Message;
};

VOID EFIAPI WarningTick (EFI_EVENT Event, VOID *Context) {
  WARNING_COUNTDOWN *W = (WARNING_COUNTDOWN *) Context;
  // The tick after the last count ends the warning. Setting Timer to NULL tells WarningWithTimeout
  // that it is already closed, and signalling Wait wakes its loop. With 3 seconds the ticks show
  // 3, 2 and 1, and the fourth comes here.
  if (W->Remaining == 0) {
    gBS->CloseEvent (W->Timer);
    W->Timer = NULL;
    gBS->SignalEvent (W->Wait);
    return;
  }
  CHAR16 Count[24];
  UnicodeFormat (Count, sizeof (Count), u"%d", W->Remaining);
  ShowMessageBox (NULL, EngineText (STR_ENGINE_EMPTY), W->Message, EngineText (STR_PRESS_ENTER),
                  EngineText (STR_ENGINE_EMPTY), Count, NULL);
  --W->Remaining;
}

VOID WarningWithTimeout (const CHAR16 *Message, UINTN Seconds) {
  WARNING_COUNTDOWN W{NULL, NULL, Seconds, Message};
  EFI_STATUS Status = gBS->CreateEvent (EVT_NOTIFY_WAIT, TPL_CALLBACK, EventNotifyNoop, NULL, &W.Wait);
  if (!EFI_ERROR (Status)) {
    Status = gBS->CreateEvent (EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, WarningTick, &W, &W.Timer);
  }
  if (EFI_ERROR (Status)) {
    // Wait is NULL if its own creation failed, and exists if only the timer failed. Either way the
    // warning is still shown, without a count-down.
    if (W.Wait != NULL) {
      gBS->CloseEvent (W.Wait);
    }
    ShowUntilEnter (Message);
    return;
  }
  // Runs the first tick at once, so the box appears without a second's delay. The period below is
  // in units of 100 ns, so 10000000 is one second.
  gBS->SignalEvent (W.Timer);
  gBS->SetTimer (W.Timer, TimerPeriodic, 10000000);
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn = gST->ConIn;
  for (;;) {
    EFI_INPUT_KEY Key;
    if (ConIn->ReadKeyStroke (ConIn, &Key) == EFI_SUCCESS) {
      if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
        break;
      }
      // Other keys are swallowed, and the loop looks for further keys before it waits again.
      continue;
    }
    EFI_EVENT Events[2] = {W.Wait, ConIn->WaitForKey};
    UINTN Index = 0;
    Status = gBS->WaitForEvent (2, Events, &Index);
    if (EFI_ERROR (Status) || Index == 0) {
      break;
    }
  }
  // Still set when Enter ended the warning before the count ran out. After a full count-down,
  // WarningTick has closed the timer.
  if (W.Timer != NULL) {
    gBS->CloseEvent (W.Timer);
  }
  gBS->CloseEvent (W.Wait);
}

}  // namespace

// Three of the statuses ask a question and store the answer in gUserInput->Action. The others just
// show a message. The text comes from StatusText and is freed once at the end, after the last
// dialog that uses it.
EFI_STATUS BrowserStatusShow (FORM_DISPLAY_ENGINE_FORM *FormData) {
  UINT32 Status = FormData->BrowserStatus;
  EFI_STRING Message = NULL;
  switch (Status) {
    case BROWSER_SUBMIT_FAIL:
      Message = StatusText (FormData, 0, EngineText (STR_SUBMIT_FAILED));
      gUserInput->Action = AskQuestion (Message, EngineText (STR_DISCARD_OR_GOTO), STR_DISCARD_LETTER,
                                        BROWSER_ACTION_DISCARD, STR_GOTO_LETTER, BROWSER_ACTION_GOTO);
      break;
    case BROWSER_SUBMIT_FAIL_NO_SUBMIT_IF:
      Message = StatusText (FormData, 0, EngineText (STR_NO_SUBMIT_IF_FAILED));
      gUserInput->Action = AskQuestion (Message, EngineText (STR_DISCARD_OR_CHECK), STR_DISCARD_LETTER,
                                        BROWSER_ACTION_DISCARD, STR_CHECK_LETTER, BROWSER_ACTION_GOTO);
      break;
    case BROWSER_RECONNECT_SAVE_CHANGES:
      Message = StatusText (FormData, 0, EngineText (STR_RECONNECT_CONFIRM));
      // Yes maps to the go-to action and No to discard, the reverse of the order in the two
      // questions above.
      gUserInput->Action = AskQuestion (Message, EngineText (STR_RECONNECT_SAVE_KEYS), STR_YES_KEY,
                                        BROWSER_ACTION_GOTO, STR_NO_KEY, BROWSER_ACTION_DISCARD);
      break;
    case BROWSER_WARNING_IF: {
      FORM_DISPLAY_ENGINE_STATEMENT *S = FormData->HighLightedStatement;
      BOOLEAN Warning = S != NULL && S->OpCode != NULL && S->OpCode->OpCode == EFI_IFR_WARNING_IF_OP;
      // The records come from the browser: without the warning's opcode the
      // warning is shown without a count-down.
      if (!Warning) {
        DEBUG ((DEBUG_ERROR, "[Formview] a warning status without its warning-if opcode\n"));
      }
      Message = StatusText (FormData, EFI_IFR_WARNING_IF_OP, EngineText (STR_BROWSER_ERROR));
      // The time-out is the byte after the header and the string id. Warning has to be tested
      // first, because S or its opcode may be NULL. A time-out of 0 means waiting for Enter
      // without a limit.
      UINTN Seconds = Warning ? OpCodeByte (S->OpCode, 4) : 0;
      if (Seconds != 0) {
        WarningWithTimeout (Message, Seconds);
      } else {
        ShowUntilEnter (Message);
      }
      break;
    }
    default: {
      // With 0, StatusText uses the form's error string or the text in Table. Only the two
      // conditional statuses take their text from the highlighted statement, and a status not
      // listed below shows the general browser error.
      UINT8 OpCode = 0;
      const CHAR16 *Table = EngineText (STR_BROWSER_ERROR);
      switch (Status) {
        case BROWSER_NO_SUBMIT_IF:
          OpCode = EFI_IFR_NO_SUBMIT_IF_OP;
          break;
        case BROWSER_INCONSISTENT_IF:
          OpCode = EFI_IFR_INCONSISTENT_IF_OP;
          break;
        case BROWSER_FORM_NOT_FOUND:
          Table = EngineText (STR_FORM_NOT_FOUND);
          break;
        case BROWSER_FORM_SUPPRESS:
          Table = EngineText (STR_FORM_SUPPRESSED);
          break;
        case BROWSER_PROTOCOL_NOT_FOUND:
          Table = EngineText (STR_DEVICE_PATH_FAILED);
          break;
        case BROWSER_RECONNECT_REQUIRED:
          Table = EngineText (STR_RECONNECT_REQUIRED);
          break;
        case BROWSER_RECONNECT_FAIL:
          Table = EngineText (STR_RECONNECT_FAILED);
          break;
        default:
          break;
      }
      Message = StatusText (FormData, OpCode, Table);
      ShowUntilEnter (Message);
      break;
    }
  }
  if (Message != NULL) {
    PoolFree (Message);
  }
  return EFI_SUCCESS;
}
