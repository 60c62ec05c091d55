// The form display engine protocol and the records the form browser and
// the engine exchange.  The records are this system's own layout, shared
// by the emulated browser and the engine; only EFI_HII_VALUE has a fixed
// byte layout (value union at byte 18, 40 bytes in all).
//
// Ownership: the browser owns every record it hands to FormDisplay and the
// USER_INPUT the engine fills; the engine keeps no pointer into them past
// the call, except the saved copies of opcodes it makes itself.
#pragma once

#include "protocol/form_browser2.h"
#include "protocol/hii_database.h"
#include "protocol/hii_ifr.h"
#include "protocol/simple_text_in.h"

inline constexpr EFI_GUID gFormDisplayEngineProtocolGuid = {
    0x9BBE29E9, 0xFDA1, 0x41EC, {0xAD, 0x52, 0x45, 0x22, 0x13, 0x74, 0x2D, 0x2E}};

// A question's value as the browser keeps it: Buffer and BufferLen for
// strings, buffers and ordered lists, the union for everything else.
#pragma pack(push, 1)
struct EFI_HII_VALUE {
  UINT8 Type;
  UINT8 Reserved[7];
  UINT8 *Buffer;
  UINT16 BufferLen;
  EFI_IFR_TYPE_VALUE Value;
};
#pragma pack(pop)
static_assert (sizeof (EFI_HII_VALUE) == 40);
static_assert (OFFSET_OF (EFI_HII_VALUE, Buffer) == 8);
static_assert (OFFSET_OF (EFI_HII_VALUE, BufferLen) == 16);
static_assert (OFFSET_OF (EFI_HII_VALUE, Value) == 18);

// Statement attributes.
#define HII_DISPLAY_GRAYOUT  0x01
#define HII_DISPLAY_LOCK     0x02
#define HII_DISPLAY_READONLY 0x04

// Form attributes.
#define HII_DISPLAY_MODAL 0x08

// Browser status: set by the browser for the engine to report before it
// draws the form.
#define BROWSER_SUCCESS               0x0
#define BROWSER_ERROR                 0x80000000
#define BROWSER_SUBMIT_FAIL           (BROWSER_ERROR | 0x01)
#define BROWSER_NO_SUBMIT_IF          (BROWSER_ERROR | 0x02)
#define BROWSER_FORM_NOT_FOUND        (BROWSER_ERROR | 0x03)
#define BROWSER_FORM_SUPPRESS         (BROWSER_ERROR | 0x04)
#define BROWSER_PROTOCOL_NOT_FOUND    (BROWSER_ERROR | 0x05)
#define BROWSER_INCONSISTENT_IF       (BROWSER_ERROR | 0x06)
#define BROWSER_WARNING_IF            (BROWSER_ERROR | 0x07)
#define BROWSER_SUBMIT_FAIL_NO_SUBMIT_IF (BROWSER_ERROR | 0x08)
#define BROWSER_RECONNECT_REQUIRED    (BROWSER_ERROR | 0x09)
#define BROWSER_RECONNECT_FAIL        (BROWSER_ERROR | 0x0A)
#define BROWSER_RECONNECT_SAVE_CHANGES (BROWSER_ERROR | 0x0B)

// Actions the engine hands back in USER_INPUT (and hot keys carry).
#define BROWSER_ACTION_UNREGISTER 0
#define BROWSER_ACTION_DISCARD    0x01
#define BROWSER_ACTION_DEFAULT    0x02
#define BROWSER_ACTION_SUBMIT     0x04
#define BROWSER_ACTION_RESET      0x08
#define BROWSER_ACTION_EXIT       0x10
#define BROWSER_ACTION_GOTO       0x20
#define BROWSER_ACTION_NONE       0x10000
#define BROWSER_ACTION_FORM_EXIT  0x20000

#define FORM_DISPLAY_ENGINE_STATEMENT_SIGNATURE SIGNATURE_64 ('F', 'S', 'T', 'A', 0, 0, 0, 0)
#define DISPLAY_QUESTION_OPTION_SIGNATURE       SIGNATURE_64 ('Q', 'O', 'P', 'T', 0, 0, 0, 0)
#define FORM_HOT_KEY_SIGNATURE                  SIGNATURE_64 ('B', 'H', 'K', 'S', 0, 0, 0, 0)

struct FORM_DISPLAY_ENGINE_FORM;
struct FORM_DISPLAY_ENGINE_STATEMENT;

// Checks a password: an empty string asks whether one is set, NULL resets
// the check, any other text is compared (or, after a confirmed new entry,
// stored).
typedef EFI_STATUS (EFIAPI *VALIDATE_PASSWORD) (FORM_DISPLAY_ENGINE_FORM *FormData,
                                                FORM_DISPLAY_ENGINE_STATEMENT *Statement,
                                                EFI_STRING PasswordString);

struct DISPLAY_QUESTION_OPTION {
  UINT64 Signature;
  LIST_ENTRY Link;
  EFI_IFR_ONE_OF_OPTION *OptionOpCode;
};

struct FORM_DISPLAY_ENGINE_STATEMENT {
  UINT64 Signature;
  LIST_ENTRY DisplayLink;
  EFI_IFR_OP_HEADER *OpCode;
  EFI_HII_VALUE CurrentValue;
  LIST_ENTRY NestStatementList;
  LIST_ENTRY OptionListHead;
  UINT32 Attribute;              // HII_DISPLAY_GRAYOUT, _LOCK, _READONLY
  VALIDATE_PASSWORD PasswordCheck;
};

struct FORM_HOT_KEY {
  UINT64 Signature;
  LIST_ENTRY Link;
  EFI_INPUT_KEY *KeyData;
  UINT32 Action;
  UINT16 DefaultId;
  EFI_STRING HelpString;
};

struct FORM_DISPLAY_ENGINE_FORM {
  LIST_ENTRY StatementListHead;    // FORM_DISPLAY_ENGINE_STATEMENT.DisplayLink
  LIST_ENTRY StatementListOSF;     // statements outside the form (style and banner only)
  EFI_SCREEN_DESCRIPTOR *ScreenDimensions;  // or NULL: the whole console
  EFI_GUID FormSetGuid;
  EFI_HII_HANDLE HiiHandle;
  UINT16 FormId;
  EFI_STRING_ID FormTitle;
  UINT32 Attribute;                // bit 1 all grayed out, HII_DISPLAY_MODAL
  BOOLEAN SettingChangedFlag;
  FORM_DISPLAY_ENGINE_STATEMENT *HighLightedStatement;
  EFI_EVENT FormRefreshEvent;
  LIST_ENTRY HotKeyListHead;       // FORM_HOT_KEY.Link
  UINT32 BrowserStatus;
  EFI_STRING ErrorString;
};

struct USER_INPUT {
  FORM_DISPLAY_ENGINE_STATEMENT *SelectedStatement;
  EFI_HII_VALUE InputValue;
  UINT32 Action;
  UINT16 DefaultId;
};

// Signature-checked recovery of the records from their links.
template <typename T>
inline T *DisplayRecordFromLink (LIST_ENTRY *Link, UINTN Offset, UINT64 Signature) {
  T *Record = (T *) ((CHAR8 *) Link - Offset);
  return Record->Signature == Signature ? Record : (T *) NULL;
}
#define FORM_DISPLAY_ENGINE_STATEMENT_FROM_LINK(Node)                                                  \
  DisplayRecordFromLink<FORM_DISPLAY_ENGINE_STATEMENT> (                                                 \
      (Node), OFFSET_OF (FORM_DISPLAY_ENGINE_STATEMENT, DisplayLink), FORM_DISPLAY_ENGINE_STATEMENT_SIGNATURE)
#define DISPLAY_QUESTION_OPTION_FROM_LINK(Node)                                                  \
  DisplayRecordFromLink<DISPLAY_QUESTION_OPTION> ((Node), OFFSET_OF (DISPLAY_QUESTION_OPTION, Link), \
                                                  DISPLAY_QUESTION_OPTION_SIGNATURE)
#define FORM_HOT_KEY_FROM_LINK(Node) \
  DisplayRecordFromLink<FORM_HOT_KEY> ((Node), OFFSET_OF (FORM_HOT_KEY, Link), FORM_HOT_KEY_SIGNATURE)

struct FORM_DISPLAY_ENGINE_PROTOCOL;

typedef EFI_STATUS (EFIAPI *FORM_DISPLAY) (FORM_DISPLAY_ENGINE_FORM *FormData, USER_INPUT *UserInputData);
typedef VOID (EFIAPI *EXIT_DISPLAY) (VOID);
// Asks whether to save changed data: BROWSER_ACTION_SUBMIT, _DISCARD or _NONE.
typedef UINTN (EFIAPI *CONFIRM_DATA_CHANGE) (VOID);

struct FORM_DISPLAY_ENGINE_PROTOCOL {
  FORM_DISPLAY FormDisplay;
  EXIT_DISPLAY ExitDisplay;
  CONFIRM_DATA_CHANGE ConfirmDataChange;
};
static_assert (sizeof (FORM_DISPLAY_ENGINE_PROTOCOL) == 24);
