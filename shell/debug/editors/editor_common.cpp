// The editors' shared prompts, pointer handling, key dispatch, start-up and
// name comparison.
#include "shell/debug/editors/editor_common.h"

#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/simple_text_out.h"
#include "protocol/unicode_collation.h"
#include "shell/debug/editors/editor_bars.h"
#include "shell/lib/command_lib.h"

// Carries an editor from start-up through its key passes to shutdown, on top of the bars.
// EditorScreenStart records the console, looks for a pointer and brings up the bars;
// EditorBarsCleanup and EditorConsoleClose undo this. In between, EditorKeyPass polls for one key
// and hands it to the editor's handler, and EditorKeyDispatch sorts a key into command, character,
// movement or function key. Prompts go through EditorAsk, and messages travel in the status bar's
// shared text.
EFI_STATUS EditorAsk (const CHAR16 *Prompt, UINTN Limit, UINTN Rows, UINTN Columns) {
  EFI_STATUS Status = PromptBarSetPrompt (Prompt);
  if (!EFI_ERROR (Status)) {
    Status = PromptBarSetStringSize (Limit);
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return PromptBarRefresh (Rows, Columns);
}

// Asks again until the answer is one of Keys, which must be in upper case because the answer is
// folded first: 'y' matches 'Y'. Esc counts as success with *Choice 0; other errors leave *Choice
// unset.
EFI_STATUS EditorAskKey (const CHAR16 *Prompt, const CHAR16 *Keys, UINTN Rows, UINTN Columns, CHAR16 *Choice) {
  for (;;) {
    EFI_STATUS Status = EditorAsk (Prompt, 1, Rows, Columns);
    // EFI_NOT_READY is itself an error code, so Esc has to be picked out before the general check.
    if (Status == EFI_NOT_READY) {
      *Choice = 0;
      return EFI_SUCCESS;
    }
    if (EFI_ERROR (Status)) {
      return Status;
    }
    CHAR16 Key = PromptBarGetString ()[0];
    Key = Key >= u'a' && Key <= u'z' ? (CHAR16) (Key - u'a' + u'A') : Key;
    // An empty answer reads as 0, which matches nothing here, so the prompt comes back.
    for (const CHAR16 *Walker = Keys; *Walker != 0; Walker++) {
      if (Key == *Walker) {
        *Choice = Key;
        return EFI_SUCCESS;
      }
    }
  }
}

// Prefers the pointer on the console input handle, then takes the first handle that yields one.
// NULL means there is no pointer.
EFI_SIMPLE_POINTER_PROTOCOL *EditorPointerFind (VOID) {
  EFI_SIMPLE_POINTER_PROTOCOL *Mouse = NULL;
  if (!EFI_ERROR (gBS->HandleProtocol (gST->ConsoleInHandle, &gEfiSimplePointerProtocolGuid, (VOID **) &Mouse))) {
    return Mouse;
  }
  EFI_HANDLE *Handles = NULL;
  UINTN Count = 0;
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiSimplePointerProtocolGuid, NULL, &Count, &Handles))) {
    return NULL;
  }
  Mouse = NULL;
  for (UINTN Index = 0; Index < Count && Mouse == NULL; Index++) {
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiSimplePointerProtocolGuid, (VOID **) &Mouse))) {
      Mouse = NULL;
    }
  }
  // The handle list belongs to the caller of LocateHandleBuffer; the protocol found through it
  // stays valid.
  gBS->FreePool (Handles);
  return Mouse;
}

// Turns movement counts into cells, where 50 * Resolution counts cross the whole axis. Counts too
// few for a cell wait in Remainder, with their sign. For 80 cells at resolution 8 the scale is
// 400: a movement of 7 gives 560 / 400 = 1 cell and keeps 160 / 80 = 2, so a later 3 makes 5 and
// moves one more cell.
UINTN EditorMouseAxisMove (UINTN Position, INT32 &Remainder, INT32 Movement, UINTN Cells, UINT64 Resolution) {
  // Either zero would end up as a divisor below.
  if (Resolution == 0 || Cells == 0) {
    Remainder = 0;
    return Position;
  }
  INT64 Sum = (INT64) Remainder + Movement;
  // The cap keeps the product within INT64 for a very large resolution.
  INT64 Scale = 50 * (INT64) (Resolution > 0x10000000 ? 0x10000000 : Resolution);
  INT64 Delta = Sum * (INT64) Cells / Scale;
  Remainder = (INT32) ((Sum * (INT64) Cells % Scale) / (INT64) Cells);
  // Signed arithmetic lets a move past the start stop at 0 instead of wrapping. The upper bound is
  // left to the caller.
  INT64 Moved = (INT64) Position + Delta;
  return Moved < 0 ? 0 : (UINTN) Moved;
}

// Two NULL names are the same, one NULL is not. With a collation protocol the comparison ignores
// case, so "A.TXT" is "a.txt".
BOOLEAN EditorSameName (const CHAR16 *A, const CHAR16 *B) {
  if (A == NULL || B == NULL) {
    return A == B;
  }
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = CommandLibCollation ();
  if (Collation == NULL) {
    return StrCompare (A, B) == 0;
  }
  return Collation->StriColl (Collation, (CHAR16 *) A, (CHAR16 *) B) == 0;
}

EFI_STATUS EditorConsoleOpen (EDITOR_CONSOLE *Console) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  *Console = EDITOR_CONSOLE{};
  // Recorded before the error exits, so EditorConsoleClose has valid values even when the keyboard
  // protocol is not found.
  Console->StartAttribute = (UINTN) Out->Mode->Attribute;
  Console->StartMode = Out->Mode->Mode;
  if (EFI_ERROR (Out->QueryMode (Out, (UINTN) Out->Mode->Mode, &Console->Columns, &Console->Rows))) {
    Console->Columns = 80;
    Console->Rows = 25;
  }
  return gBS->HandleProtocol (gST->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid,
                              (VOID **) &Console->Keyboard);
}

VOID EditorConsoleClose (const EDITOR_CONSOLE *Console) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  if (Out->Mode->Mode != Console->StartMode) {
    Out->SetMode (Out, (UINTN) Console->StartMode);
  }
  // Only seven bits form an attribute, four for the foreground and three for the background. It is
  // set before the clear, which fills the screen with the current background.
  Out->SetAttribute (Out, Console->StartAttribute & 0x7F);
  Out->ClearScreen (Out);
}

// Does nothing when no key is waiting, leaving *Status and *RedrawMouse as they were.
VOID EditorKeyPass (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Keyboard, EFI_STATUS (*Handle) (const EFI_KEY_DATA &Key),
                    BOOLEAN *RedrawMouse, EFI_STATUS *Status) {
  if (gBS->CheckEvent (Keyboard->WaitForKeyEx) != EFI_SUCCESS) {
    return;
  }
  EFI_KEY_DATA Key{};
  if (EFI_ERROR (Keyboard->ReadKeyStrokeEx (Keyboard, &Key))) {
    return;
  }
  *RedrawMouse = TRUE;
  // Both requests precede the handler, so it can still set RedrawMouse to FALSE.
  StatusBarSetRefresh ();
  *Status = Handle (Key);
  const CHAR16 *Text = StatusBarGetString ();
  // The general text fills in only where the handler failed without a message of its own; running
  // out of memory gets none here.
  if (EFI_ERROR (*Status) && *Status != EFI_OUT_OF_RESOURCES && (Text == NULL || Text[0] == 0)) {
    StatusBarSetStatusString (u"Disk Error. Try Again");
  }
}

// Returns the part that failed. Parts already started stay up, so the caller still has to run
// EditorBarsCleanup.
EDITOR_BARS_PART EditorBarsInit (const CHAR16 *Title, const EDITOR_MENU_ITEM *Items, const EDITOR_COMMAND *ControlKeys,
                               EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Keyboard, EFI_STATUS *Status) {
  if (EFI_ERROR (*Status = MainTitleBarInit (Title))) {
    return EditorBarsTitle;
  }
  if (EFI_ERROR (*Status = MainMenuInit (Items, ControlKeys))) {
    return EditorBarsMenu;
  }
  if (EFI_ERROR (*Status = StatusBarInit ())) {
    return EditorBarsStatus;
  }
  PromptBarInit (Keyboard);
  return EditorBarsNone;
}

VOID EditorBarsCleanup (VOID) {
  MainTitleBarCleanup ();
  StatusBarCleanup ();
  PromptBarCleanup ();
  MainMenuCleanup ();
}

EFI_STRING_ID EditorScreenStart (EDITOR_SCREEN *Screen, const CHAR16 *Title, const EDITOR_MENU_ITEM *Items,
                                 const EDITOR_COMMAND *ControlKeys, const EFI_STRING_ID *Messages, EFI_STATUS *Status) {
  *Status = EditorConsoleOpen (&Screen->Console);
  Screen->Columns = Screen->Console.Columns;
  Screen->Rows = Screen->Console.Rows;
  Screen->Keyboard = Screen->Console.Keyboard;
  if (EFI_ERROR (*Status)) {
    return 0;
  }
  Screen->Mouse = EditorPointerFind ();
  // The part returned is the index, so Messages needs an entry for each value, EditorBarsNone
  // included. Success also returns an entry; *Status tells the two apart.
  return Messages[EditorBarsInit (Title, Items, ControlKeys, Screen->Keyboard, Status)];
}

// The caller owns the copy. NULL stands for a NULL Text as well as for a failed allocation.
CHAR16 *EditorCopyOf (const CHAR16 *Text) {
  return Text == NULL ? NULL : (CHAR16 *) PoolAllocCopy (StrSize (Text), Text);
}

// Esc gives success with no name. A refused name is still returned in *Name, so the caller must
// free it whatever *Target says.
EFI_STATUS EditorAskSaveTarget (const CHAR16 *Current, BOOLEAN ReadOnly, UINTN Limit, UINTN Rows, UINTN Columns,
                                CHAR16 **Name, EDITOR_SAVE_TARGET *Target) {
  *Name = NULL;
  *Target = EditorSaveRefused;
  CHAR16 Prompt[64];
  UnicodeFormat (Prompt, sizeof Prompt, u"File to Save: [%s]", Current);
  // The fixed text takes 16 characters, so names up to 33 fit. A longer one keeps its first 31
  // before the cut mark.
  if (StrLen (Prompt) > 49) {
    // The prompt keeps 50 characters, the last four saying it was cut.
    StrCpyS (Prompt + 46, 64 - 46, u"...]");
  }
  EFI_STATUS Status = EditorAsk (Prompt, Limit, Rows, Columns);
  if (Status == EFI_NOT_READY) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  *Name = EditorCopyOf (PromptBarGetString ()[0] == 0 ? Current : PromptBarGetString ());
  if (*Name == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // ReadOnly matters for the current name alone; a read-only file may be saved under another name.
  if (!EditorIsValidFileName (*Name)) {
    StatusBarSetStatusString (u"Invalid File Name");
  } else if (!EditorSameName (*Name, Current)) {
    *Target = EditorSaveOther;
  } else if (ReadOnly) {
    StatusBarSetStatusString (u"Access Denied");
  } else {
    *Target = EditorSaveCurrent;
  }
  return EFI_SUCCESS;
}

namespace {

UINTN Clamp (UINTN Value, UINTN Low, UINTN High) { return Value < Low ? Low : (Value > High ? High : Value); }

}  // namespace

// Needs a Screen->Mouse that is not NULL. The row stays between the title and status bars, 2 to 24
// on a 25-row screen.
VOID EditorMouseCursorMove (EDITOR_SCREEN *Screen, const EFI_SIMPLE_POINTER_STATE &State, UINTN ColumnLow,
                            UINTN ColumnHigh, UINTN *Column, UINTN *Row) {
  // Without a mode the resolution passed is 0, so the position is merely clamped.
  const EFI_SIMPLE_POINTER_MODE *Mode = Screen->Mouse->Mode;
  *Column = EditorMouseAxisMove (*Column, Screen->MouseRemainderX, State.RelativeMovementX, Screen->Columns,
                                 Mode != NULL ? Mode->ResolutionX : 0);
  *Row = EditorMouseAxisMove (*Row, Screen->MouseRemainderY, State.RelativeMovementY, Screen->Rows,
                              Mode != NULL ? Mode->ResolutionY : 0);
  *Column = Clamp (*Column, ColumnLow, ColumnHigh);
  *Row = Clamp (*Row, 2, Screen->Rows > 2 ? Screen->Rows - 1 : 2);
}

EFI_STATUS EditorKeyDispatch (const EFI_KEY_DATA &Key, EFI_STATUS (*Character) (CHAR16 C),
                              EFI_STATUS (*Movement) (const EFI_INPUT_KEY &Key), BOOLEAN *RedrawMouse,
                              BOOLEAN OtherScanHidesMouse) {
  EFI_STATUS Status = EFI_SUCCESS;
  // Control codes are tried first because they also arrive as characters. A code with no command,
  // such as an unbound 13, goes on to Character.
  if (!EFI_ERROR (MainMenuDispatchControlKey (&Key, &Status))) {
    return Status;
  }
  UINT32 Shift = Key.KeyState.KeyShiftState;
  // The valid bit alone means no modifier is held; any further bit makes the key unknown.
  if ((Shift & EFI_SHIFT_STATE_VALID) != 0 && Shift != EFI_SHIFT_STATE_VALID) {
    *RedrawMouse = FALSE;
    return StatusBarSetStatusString (u"Unknown Command");
  }
  UINT16 Scan = Key.Key.ScanCode;
  if (Scan == SCAN_NULL) {
    return Character (Key.Key.UnicodeChar);
  }
  if (Scan <= SCAN_PAGE_DOWN) {
    return Movement (Key.Key);
  }
  if (Scan >= SCAN_F1 && Scan <= SCAN_F12) {
    return MainMenuDispatchFunctionKey (&Key.Key);
  }
  if (OtherScanHidesMouse) {
    *RedrawMouse = FALSE;
  }
  return StatusBarSetStatusString (u"Unknown Command");
}

// Copies the message so that it outlives StatusBarCleanup; the caller frees it. NULL means there
// is nothing to keep.
CHAR16 *EditorStatusKeep (EFI_STATUS Status) {
  const CHAR16 *Text = StatusBarGetString ();
  if (Status == EFI_OUT_OF_RESOURCES || Text == NULL || Text[0] == 0) {
    return NULL;
  }
  return EditorCopyOf (Text);
}
