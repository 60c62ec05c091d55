// The text-mode drawing layer of the form display engine: the screen area,
// text with glyph-width markers, filled rows, framed message boxes and input
// frames, the status flags of the bottom line, the key-help footer, the
// banner and style scan, and the HII pop-up protocol's CreatePopup.
//
// Everything draws through gST->ConOut and reads keys from gST->ConIn.  The
// library's texts come from its own string package, the pop-up's from the
// engine's (both registered by their Start routines and removed by Stop).
//
// Rows and columns: RightColumn and BottomRow are one past the last cell,
// so W = RightColumn - LeftColumn is the number of columns.
#pragma once

#include "protocol/form_display_engine.h"
#include "protocol/hii_popup.h"
#include "protocol/simple_text_out.h"

struct SCREEN_AREA {
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
};
static_assert (sizeof (SCREEN_AREA) == 32);

// The area the engine draws in; all zero until the engine or the first
// dialog fills it.
extern SCREEN_AREA gScreenArea;

// Layout the engine sets at each FormDisplay: the
// footer's height, the menu's top row (the up-arrow row) and its limit row
// (the footer's top border).
extern UINTN gFooterHeight;
extern UINTN gMenuTopRow;
extern UINTN gMenuLimitRow;

#define FORM_STYLE_NORMAL     1
#define FORM_STYLE_FRONT_PAGE 2
extern UINT16 FormStyle;

// Banner cells: 6 rows of left, centre and right string ids, allocated
// zeroed on the first banner opcode.
#define BANNER_ROWS    6
#define BANNER_COLUMNS 3
extern UINT16 (*gBannerData)[BANNER_COLUMNS];

// Glyph-width markers inside strings.
#define NARROW_GLYPH_MARKER 0xFFF0
#define WIDE_GLYPH_MARKER   0xFFF1

// Text attributes.
#define POPUP_ATTRIBUTE         (EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE)  // 0x17
#define HIGHLIGHT_ATTRIBUTE     (EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK) // 0x07
#define INPUT_ERROR_ATTRIBUTE   (EFI_LIGHTRED | EFI_BACKGROUND_BLACK)  // 0x0C
#define CHANGED_FLAG_ATTRIBUTE  (EFI_YELLOW | EFI_BACKGROUND_BLACK)    // 0x0E
#define WIDE_ATTRIBUTE          0x80

// ---- strings ------------------------------------------------------------------

// Ids of the library's own string package.
enum LIBRARY_STRING_ID : EFI_STRING_ID {
  LIB_STR_LANGUAGE = 1,
  LIB_STR_ENTER_SELECT,        // "<Enter>=Select Entry"
  LIB_STR_ENTER_COMPLETE,      // "<Enter>=Complete Entry"
  LIB_STR_ESC_EXIT_ENTRY,      // "Esc=Exit Entry"
  LIB_STR_ESC_EXIT,            // "Esc=Exit"
  LIB_STR_ADJUST_VALUE,        // "+/- =Adjust Value"
  LIB_STR_MOVE_UP,             // "+ =Move Selection Up"
  LIB_STR_MOVE_DOWN,           // "- =Move Selection Down"
  LIB_STR_MOVE_HIGHLIGHT,      // "=Move Highlight"
  LIB_STR_DECIMAL_INPUT,       // "0123456789 are valid inputs"
  LIB_STR_HEX_INPUT,           // "0-9 a-f are valid inputs"
  LIB_STR_TOGGLE_CHECKBOX,     // "<Spacebar>Toggle Checkbox"
  LIB_STR_CHANGED,             // "Configuration changed"
  LIB_STR_INPUT_ERROR,         // "!!"
  LIB_STR_EMPTY,               // ""
  LIB_STR_YES_LETTER,          // "Y"
  LIB_STR_NO_LETTER,           // "N"
  LIB_STR_SAVE_QUESTION,       // "Changes have not saved. Save Changes and exit?"
  LIB_STR_SAVE_KEYS,           // "Press 'Y' to save and exit, ..."
  LIB_STR_COUNT
};

// Ids of the engine's string package (the pop-up and the engine share it).
enum ENGINE_STRING_ID : EFI_STRING_ID {
  STR_ENGINE_LANGUAGE = 1,
  STR_MISSING,                  // "!"
  STR_BROWSER_ERROR,
  STR_FORM_NOT_FOUND,
  STR_ENGINE_RESERVED_5,
  STR_F9_RESET_TO_DEFAULTS,
  STR_F10_SAVE,
  STR_SUBMIT_FAILED,
  STR_NO_SUBMIT_IF_FAILED,
  STR_MORE_DOWN,
  STR_MORE_UP,
  STR_PASSWORD_PROMPT,
  STR_NEW_PASSWORD_PROMPT,
  STR_CONFIRM_PASSWORD_PROMPT,
  STR_PASSWORDS_DIFFER,
  STR_PASSWORD_INCORRECT,
  STR_PRESS_ENTER,
  STR_TYPE_DATA_PROMPT,
  STR_ENGINE_EMPTY,
  STR_NOT_ENOUGH_CHARACTERS,
  STR_VALUE_MISMATCH,
  STR_FORM_SUPPRESSED,
  STR_DEVICE_PATH_FAILED,
  STR_DISCARD_OR_GOTO,
  STR_DISCARD_LETTER,
  STR_GOTO_LETTER,
  STR_DISCARD_OR_CHECK,
  STR_CHECK_LETTER,
  STR_HOT_KEY_DISCARD,
  STR_HOT_KEY_DEFAULT,
  STR_HOT_KEY_DEFAULT_LOWER,
  STR_HOT_KEY_SAVE,
  STR_HOT_KEY_SAVE_LOWER,
  STR_HOT_KEY_RESET,
  STR_HOT_KEY_RESET_LOWER,
  STR_HOT_KEY_EXIT,
  STR_HOT_KEY_EXIT_LOWER,
  STR_CONFIRM_KEYS,
  STR_YES_KEY,
  STR_NO_KEY,
  STR_OK_KEY,
  STR_CANCEL_KEY,
  STR_AND,
  STR_QUESTION_MARK,
  STR_RECONNECT_FAILED,
  STR_RECONNECT_CONFIRM,
  STR_RECONNECT_SAVE_KEYS,
  STR_RECONNECT_REQUIRED,
  STR_DATE_TIME_FAILED,
  STR_PASSWORD_UNSUPPORTED,
  STR_POPUP_OK,
  STR_POPUP_CANCEL,
  STR_POPUP_YES,
  STR_POPUP_NO,
  STR_POPUP_ERROR,
  STR_POPUP_WARNING,
  STR_POPUP_INFO,
  STR_ENGINE_COUNT
};

inline constexpr EFI_GUID gDisplayLibStringPackGuid = {
    0x99FDC8FD, 0x849B, 0x4EBA, {0xAD, 0x13, 0xFB, 0x96, 0x99, 0xC9, 0x0A, 0x4D}};
inline constexpr EFI_GUID gDisplayEngineStringPackGuid = {
    0xE38C1029, 0xE38F, 0x45B9, {0x8F, 0x0D, 0xE2, 0xE6, 0x0B, 0xC9, 0xB2, 0x62}};

extern EFI_HII_HANDLE mCDLStringPackHandle;
extern EFI_HII_HANDLE gHiiHandle;  // the engine's strings
extern CHAR16 *mSpaceBuffer;       // 1000 spaces and a terminator

// Registers the library's string package, loads its texts and allocates the
// space buffer.  A package the database refuses is an assertion; its texts
// then read "!".
VOID DisplayLibStart (EFI_HANDLE ImageHandle);
// Removes the package and frees the texts, the space buffer and the banner.
VOID DisplayLibStop (VOID);

// The same for the engine's package and texts.
VOID EngineStringsStart (EFI_HANDLE ImageHandle);
VOID EngineStringsStop (VOID);

// A pool copy of the library string Id, or of "!" when it is missing.
EFI_STRING LoadLibraryText (EFI_STRING_ID Id);
// The text loaded at start (owned by the library; "!" when missing).
const CHAR16 *LibraryText (LIBRARY_STRING_ID Id);
const CHAR16 *EngineText (ENGINE_STRING_ID Id);

// ---- text -------------------------------------------------------------------

// Display width of String in bytes: twice its columns plus 2 (the
// terminator).  Asserts on NULL.
UINTN GetStringWidth (const CHAR16 *String);

// Formats into a 64 KiB buffer and prints it at (Column, Row), or at the
// cursor when Column is MAX_UINTN, switching the attribute's wide bit at
// each glyph-width marker; pads with narrow spaces up to Width columns when
// Width is not 0.  Returns the characters printed (padding included), 0
// when the position is off the screen.
UINTN EFIAPI DrawText (UINTN Width, UINTN Column, UINTN Row, const CHAR16 *Format, ...);
UINTN DrawTextAt (UINTN Column, UINTN Row, const CHAR16 *String);
UINTN DrawTextAtWidth (UINTN Column, UINTN Row, const CHAR16 *String, UINTN Width);
UINTN DrawCharAt (UINTN Column, UINTN Row, CHAR16 Character);

// Prints RightColumn - LeftColumn spaces in Attribute on each row from
// TopRow to BottomRow (inclusive) and leaves the cursor at (LeftColumn,
// TopRow).
VOID FillRows (UINTN LeftColumn, UINTN RightColumn, UINTN TopRow, UINTN BottomRow, UINTN Attribute);

#define STATUS_FLAG_INPUT_ERROR 1
#define STATUS_FLAG_CHANGED     2
// Draws or blanks a status flag on the row above the bottom of the area.
VOID SetStatusFlag (UINT8 Area, BOOLEAN On);

// ---- dialogs ------------------------------------------------------------------

// Reads one key: ReadKeyStroke, waiting on WaitForKey while none is there.
EFI_STATUS WaitKey (EFI_INPUT_KEY *Key);

// A framed box with one row per string (the list ends with NULL).  A string
// starting with a space is shown without it on a row in 0x07.  With Key,
// waits for one key and returns it there.
VOID EFIAPI ShowMessageBox (EFI_INPUT_KEY *Key, ...);

// The four-row frame of the text editor, in the middle of the menu rows.
VOID EFIAPI ShowInputFrame (UINTN RequestedWidth, UINTN NumberOfLines, ...);
// Where that frame puts Count rows of text: the first column inside its left
// border, its inner width and its first text row.
VOID InputFrameGeometry (UINTN RequestedWidth, UINTN Count, UINTN *InnerColumn, UINTN *InnerWidth, UINTN *FirstRow);

// The key-help footer for the statement (NULL: none), Selected while it is
// being edited; and the form's hot keys, shown or blanked.
VOID DrawKeyHelp (FORM_DISPLAY_ENGINE_FORM *FormData, FORM_DISPLAY_ENGINE_STATEMENT *Statement, BOOLEAN Selected);
VOID DrawHotKeyHelp (FORM_DISPLAY_ENGINE_FORM *FormData, BOOLEAN Show);

// ---- form scan ----------------------------------------------------------------

inline constexpr EFI_GUID gFrontPageFormSetGuid = {
    0x9E0C30BC, 0x3F06, 0x4BA6, {0x82, 0x88, 0x09, 0x17, 0x9B, 0x85, 0x5D, 0xBE}};

#define EFI_IFR_EXTEND_OP_BANNER   0x01
#define EFI_IFR_EXTEND_OP_SUBCLASS 0x04
#define EFI_FRONT_PAGE_SUBCLASS    0x02

// The banner and subclass extension opcodes (this system's own layouts).
#pragma pack(push, 1)
struct EFI_IFR_GUID_BANNER {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  EFI_STRING_ID Title;
  UINT16 LineNumber;
  UINT8 Alignment;  // 0 left, 1 centre, 2 right
};
struct EFI_IFR_GUID_SUBCLASS {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  UINT16 SubClass;
};
#pragma pack(pop)
static_assert (sizeof (EFI_IFR_GUID_BANNER) == 24);
static_assert (sizeof (EFI_IFR_GUID_SUBCLASS) == 21);

// Raises FormStyle to the front-page style for a front-page form set or
// subclass, and fills a banner cell from a banner opcode in that style.
// Reads no byte past the opcode's own length.
VOID ScanBannerAndStyle (const EFI_IFR_OP_HEADER *OpCode);

// The step of a numeric opcode (0 when the opcode is too short to hold it).
UINT64 NumericOpCodeStep (const EFI_IFR_OP_HEADER *OpCode);

// ---- pop-up -------------------------------------------------------------------

EFI_STATUS EFIAPI CreatePopup (EFI_HII_POPUP_PROTOCOL *This, EFI_HII_POPUP_STYLE PopupStyle,
                               EFI_HII_POPUP_TYPE PopupType, EFI_HII_HANDLE HiiHandle, EFI_STRING_ID Message,
                               EFI_HII_POPUP_SELECTION *UserSelection);
