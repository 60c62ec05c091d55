// Formview, the form display engine: the records it keeps between and
// during FormDisplay calls, and the routines its parts share.
//
// One FormDisplay call: the browser-status step, the layout (screen area,
// style, frame, column widths), the menu list built from the form's
// statements, the highlight restored, then the navigation state machine
// until there is something for the browser to do in gUserInput.
#pragma once

#include "setup/displaylib/display_lib.h"

#define DISPLAY_MENU_ENTRY_SIGNATURE SIGNATURE_64 ('u', 'i', 'm', 'm', 0, 0, 0, 0)

// One displayed statement (three for a date or a time, one per part).
struct DISPLAY_MENU_ENTRY {
  UINT64 Signature;
  LIST_ENTRY Link;  // in gMenuOption
  EFI_HII_HANDLE Handle;
  FORM_DISPLAY_ENGINE_STATEMENT *ThisTag;
  UINT16 EntryNumber;
  UINTN Row;
  UINTN Col;        // prompt column
  UINTN OptCol;     // option column
  CHAR16 *Description;  // the prompt text, owned
  UINTN Skip;       // screen rows the entry takes
  UINTN Sequence;   // 0, 1, 2: the part of a date or time
  BOOLEAN GrayOut;
  BOOLEAN ReadOnly;
  BOOLEAN IsQuestion;
  BOOLEAN NestInStatement;
};

inline DISPLAY_MENU_ENTRY *MenuEntryFromLink (LIST_ENTRY *Link) {
  return DisplayRecordFromLink<DISPLAY_MENU_ENTRY> (Link, OFFSET_OF (DISPLAY_MENU_ENTRY, Link),
                                                    DISPLAY_MENU_ENTRY_SIGNATURE);
}

// Where the highlight and the top of the screen were, to find them again in
// the next FormDisplay of the same form.
struct HIGHLIGHT_MENU_INFO {
  EFI_HII_HANDLE HiiHandle;
  UINT16 FormId;
  UINT16 HLTQuestionId;
  EFI_IFR_OP_HEADER *HLTOpCode;  // private copy
  UINTN HLTIndex;
  UINTN HLTSequence;
  UINT16 TOSQuestionId;
  EFI_IFR_OP_HEADER *TOSOpCode;  // private copy
  UINTN TOSIndex;
  UINTN SkipValue;
};

struct LAST_DISPLAYED_FORM {
  EFI_HII_HANDLE HiiHandle;
  EFI_GUID FormSetGuid;
  UINT16 FormId;
};

// ---- engine state ---------------------------------------------------------------

extern FORM_DISPLAY_ENGINE_FORM *gFormData;
extern USER_INPUT *gUserInput;
extern LIST_ENTRY gMenuOption;
extern HIGHLIGHT_MENU_INFO gHighligthMenuInfo;
extern LAST_DISPLAYED_FORM gLastForm;
extern UINT16 gPromptBlockWidth;
extern UINT16 gOptionBlockWidth;
extern UINT16 gHelpBlockWidth;
extern UINT16 gModalIndent;
extern BOOLEAN gClearScreen;   // set by ExitDisplay, consumed by the next frame
extern BOOLEAN gRefreshFlag;   // a refresh event or a value mismatch
extern BOOLEAN gMisMatch;
extern UINT16 gPendingEditKey; // SCAN_RIGHT for '+', SCAN_LEFT for '-', or 0

// The menu's rows for the form being shown.
extern UINTN gTopRow;       // first entry row (below the up-arrow row)
extern UINTN gBottomRow;    // last entry row

// ---- protocol members --------------------------------------------------------------

EFI_STATUS EFIAPI FormDisplay (FORM_DISPLAY_ENGINE_FORM *FormData, USER_INPUT *UserInputData);
VOID EFIAPI ExitDisplay (VOID);
UINTN EFIAPI ConfirmDataChange (VOID);

// ---- opcodes (bounded reads of the browser's opcode copies) -----------------------

UINT8 OpCodeByte (const EFI_IFR_OP_HEADER *OpCode, UINTN Offset);
UINT16 OpCodeUint16 (const EFI_IFR_OP_HEADER *OpCode, UINTN Offset);
// Size bytes little-endian from Offset; 0 past the opcode.
UINT64 OpCodeValue (const EFI_IFR_OP_HEADER *OpCode, UINTN Offset, UINTN Size);
inline EFI_STRING_ID StatementPrompt (const FORM_DISPLAY_ENGINE_STATEMENT *S) { return OpCodeUint16 (S->OpCode, 2); }
inline EFI_STRING_ID StatementHelp (const FORM_DISPLAY_ENGINE_STATEMENT *S) { return OpCodeUint16 (S->OpCode, 4); }
inline EFI_QUESTION_ID StatementQuestionId (const FORM_DISPLAY_ENGINE_STATEMENT *S) {
  return OpCodeUint16 (S->OpCode, 6);
}
// The string of the form's package, or an empty pool string when missing.
EFI_STRING FormString (EFI_STRING_ID Id);

// ---- layout and menu (menu.cpp) --------------------------------------------------------

// Cuts the next display line of at most Width columns from String at
// *Index; returns it as a pool string (NULL at the end) and its columns.
CHAR16 *WrapNextLine (const CHAR16 *String, UINTN Width, UINTN *Index, UINTN *Columns);
UINTN WrappedRowCount (const CHAR16 *String, UINTN Width);

EFI_STATUS LayoutForm (FORM_DISPLAY_ENGINE_FORM *FormData);
VOID MenuListBuild (FORM_DISPLAY_ENGINE_FORM *FormData);
VOID MenuListFree (VOID);
BOOLEAN IsSelectable (DISPLAY_MENU_ENTRY *Entry);
// The entry's rows on the screen from Row, drawn highlighted or not; skips
// the first SkipRows rows.  Returns the rows the entry takes.
UINTN DisplayOneMenu (DISPLAY_MENU_ENTRY *Entry, BOOLEAN Highlight, UINTN SkipRows);
// Picks the highlight and the top entry (and its SkipValue).
VOID HighlightRestore (DISPLAY_MENU_ENTRY **Highlight, DISPLAY_MENU_ENTRY **Top, UINTN *SkipValue);
VOID HighlightSave (DISPLAY_MENU_ENTRY *Highlight, DISPLAY_MENU_ENTRY *Top, UINTN SkipValue);

// ---- values and editors (values.cpp, editors.cpp) ------------------------------------

// Selected FALSE: the value text in *Text (pool, or NULL); Selected TRUE:
// runs the editor.  EFI_NOT_FOUND after a value mismatch repair.
EFI_STATUS MakeOptionText (DISPLAY_MENU_ENTRY *Entry, BOOLEAN Selected, CHAR16 **Text, BOOLEAN SkipErrorValue = FALSE);
EFI_STATUS EditNumber (DISPLAY_MENU_ENTRY *Entry);
EFI_STATUS EditText (DISPLAY_MENU_ENTRY *Entry, const CHAR16 *Prompt, CHAR16 *Text);
EFI_STATUS ChooseOption (DISPLAY_MENU_ENTRY *Entry);
EFI_STATUS EditPassword (DISPLAY_MENU_ENTRY *Entry);
EFI_STATUS CompareValues (const EFI_HII_VALUE *Value1, const EFI_HII_VALUE *Value2, INTN *Result,
                          EFI_HII_HANDLE HiiHandle);
DISPLAY_QUESTION_OPTION *ValueToOption (FORM_DISPLAY_ENGINE_STATEMENT *Statement, const EFI_HII_VALUE *Value);
VOID FormatNumber (FORM_DISPLAY_ENGINE_STATEMENT *Statement, CHAR16 *Buffer, UINTN BufferSize);
UINT64 GetArrayData (const VOID *Array, UINT8 Type, UINTN Index);
VOID SetArrayData (VOID *Array, UINT8 Type, UINTN Index, UINT64 Value);
UINTN ValueTypeSize (UINT8 Type);
// The option's value as an EFI_HII_VALUE of the option's type.
VOID OptionValue (const DISPLAY_QUESTION_OPTION *Option, EFI_HII_VALUE *Value);
UINT8 DaysOfMonth (UINT16 Year, UINT8 Month);

// gUserInput's value starts as the statement's, without its buffer: a
// buffer in gUserInput is always one the engine allocated for the browser.
VOID InputValueFrom (FORM_DISPLAY_ENGINE_STATEMENT *Statement);

// The number of a statement's options.
UINTN OptionCount (FORM_DISPLAY_ENGINE_STATEMENT *Statement);

// Shows a message box with "Press ENTER to continue" until Enter.
VOID ShowUntilEnter (const CHAR16 *Message);

// ---- navigation (navigation.cpp) --------------------------------------------------------

EFI_STATUS BrowserStatusShow (FORM_DISPLAY_ENGINE_FORM *FormData);
EFI_STATUS UiDisplayMenu (FORM_DISPLAY_ENGINE_FORM *FormData);

// ---- the driver (formview.cpp) --------------------------------------------------------

extern "C" EFI_STATUS EFIAPI FormviewEntry (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI FormviewUnload (EFI_HANDLE ImageHandle);
