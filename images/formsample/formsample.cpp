// Formsample: a driver whose form set holds a statement of every kind the
// display engine shows (subtitle, texts, checkbox, numbers in decimal,
// signed and hexadecimal, one-of, ordered list, string, password, date,
// time, action, reset button, references between two forms, a question
// that only shows while the checkbox is set, a signed number checked as it
// is entered and when the form is saved, a default computed from another
// question), on one 64-byte buffer store
// answered through ExtractConfig and RouteConfig.  The password is checked
// and set through the callback; the action adds one to Count in the
// browser's own answers and asks the browser to apply the form.
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/hii/hii_tables.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/hii_config_access.h"

// Publishes a two-form setup page and serves its answers from one structure in memory. The entry
// installs a device path and the config access protocol on a new handle, builds the form and
// string packages, and registers them against that handle, through which the browser finds the
// three access functions. Extract and route translate between configuration strings and the
// structure; the callback handles the password and the action. String ids, question ids and field
// offsets tie the forms, strings and structure together and must change together.
extern "C" const EFI_GUID gImageFileGuid = {0x6A1D0F30, 0x2C4B, 0x4E71, {0x8B, 0x5A, 0x13, 0x9E, 0x40, 0x7C, 0x21, 0x01}};

namespace {

constexpr EFI_GUID kPackageListGuid = {0x6A1D0F31, 0x2C4B, 0x4E71, {0x8B, 0x5A, 0x13, 0x9E, 0x40, 0x7C, 0x21, 0x01}};
constexpr EFI_GUID kFormSetGuid = {0x6A1D0F32, 0x2C4B, 0x4E71, {0x8B, 0x5A, 0x13, 0x9E, 0x40, 0x7C, 0x21, 0x01}};
constexpr EFI_GUID kStoreGuid = {0x6A1D0F33, 0x2C4B, 0x4E71, {0x8B, 0x5A, 0x13, 0x9E, 0x40, 0x7C, 0x21, 0x01}};
// BuildForms declares the store with the narrow text "SampleData". The two must spell the same
// name, since extract and route refuse a header that doesn't match this one and the GUID.
constexpr CHAR16 kStoreName[] = u"SampleData";
constexpr EFI_VARSTORE_ID kStore = 1;

// Numbering starts at 1 because 0 stands for no string, as in the empty help arguments in
// BuildForms.
enum : EFI_STRING_ID {
  STR_LANGUAGE = 1,
  STR_TITLE,
  STR_HELP,
  STR_STATEMENTS,
  STR_TEXT,
  STR_TEXT_TWO,
  STR_ENABLED,
  STR_ENABLED_HELP,
  STR_COUNT,
  STR_COUNT_HELP,
  STR_MASK,
  STR_LEVEL,
  STR_LOW,
  STR_MEDIUM,
  STR_HIGH,
  STR_ORDER,
  STR_DISK,
  STR_NETWORK,
  STR_SHELL,
  STR_NAME,
  STR_PASSWORD,
  STR_DATE,
  STR_TIME,
  STR_APPLY,
  STR_RESET,
  STR_MORE,
  STR_MORE_TITLE,
  STR_OFFSET,
  STR_BACK,
  STR_WHILE_ENABLED,
  STR_DEFAULTS,
  STR_OFFSET_RESERVED,
  STR_OFFSET_UNSAVED,
};

// The entries stand in the order of the ids, without gaps. A new string needs both an id and an
// entry here.
constexpr HII_STRING_DEFINITION kStrings[] = {
  {STR_LANGUAGE, "en-US", u"English"},
  {STR_TITLE, "en-US", u"Form Sample"},
  {STR_HELP, "en-US", u"A form of every statement kind"},
  {STR_STATEMENTS, "en-US", u"Statements"},
  {STR_TEXT, "en-US", u"Firmware"},
  {STR_TEXT_TWO, "en-US", u"Sample 1.0"},
  {STR_ENABLED, "en-US", u"Enabled"},
  {STR_ENABLED_HELP, "en-US", u"Turns the sample on"},
  {STR_COUNT, "en-US", u"Count"},
  {STR_COUNT_HELP, "en-US", u"From 0 to 1000 in steps of 10"},
  {STR_MASK, "en-US", u"Mask"},
  {STR_LEVEL, "en-US", u"Level"},
  {STR_LOW, "en-US", u"Low"},
  {STR_MEDIUM, "en-US", u"Medium"},
  {STR_HIGH, "en-US", u"High"},
  {STR_ORDER, "en-US", u"Boot order"},
  {STR_DISK, "en-US", u"Disk"},
  {STR_NETWORK, "en-US", u"Network"},
  {STR_SHELL, "en-US", u"Shell"},
  {STR_NAME, "en-US", u"Name"},
  {STR_PASSWORD, "en-US", u"Password"},
  {STR_DATE, "en-US", u"Date"},
  {STR_TIME, "en-US", u"Time"},
  {STR_APPLY, "en-US", u"Apply now"},
  {STR_RESET, "en-US", u"Reset to defaults"},
  {STR_MORE, "en-US", u"More settings"},
  {STR_MORE_TITLE, "en-US", u"More Settings"},
  {STR_OFFSET, "en-US", u"Offset"},
  {STR_BACK, "en-US", u"Back to the sample"},
  {STR_WHILE_ENABLED, "en-US", u"Shown while enabled"},
  {STR_DEFAULTS, "en-US", u"Standard"},
  {STR_OFFSET_RESERVED, "en-US", u"Offset 7 is reserved"},
  {STR_OFFSET_UNSAVED, "en-US", u"Offset 3 cannot be saved"},
};

// The store's layout.
#pragma pack(push, 1)
struct SAMPLE_DATA {
  UINT8 Enabled;       // 0
  UINT8 Pad1;
  // SampleCallback writes this field by the literal text OFFSET=2&WIDTH=2, so moving or widening
  // it means changing that text too.
  UINT16 Count;        // 2
  UINT8 Mask;          // 4
  UINT8 Level;         // 5
  // Holds the option values 1 to 3 in the chosen order, one byte each, matching the list's 8-bit
  // type and its maximum of 3 entries.
  UINT8 Order[3];      // 6
  UINT8 Pad2;
  // Eleven characters and the terminator; the string question allows at most 11.
  CHAR16 Name[12];     // 10
  // Seven characters and the terminator, as the password question allows. An empty first character
  // means that no password is set.
  CHAR16 Password[8];  // 34
  EFI_HII_DATE Date;   // 50
  EFI_HII_TIME Time;   // 54
  INT8 Offset;         // 57
  UINT8 Pad3[6];
};
#pragma pack(pop)
// The browser addresses answers by offset and width in this block, so the structure is packed and
// its padding is spelled out. The last field ends at 58, and six bytes fill it up to 64.
static_assert (sizeof (SAMPLE_DATA) == 64);

// The live copy of the answers. It exists only in memory, so each start of the image begins with
// these values and without a password.
SAMPLE_DATA mData = {1, 0, 100, 0x0F, 2, {1, 2, 3}, 0, {u's', u'a', u'm', u'p', u'l', u'e'}, {},
                     {2024, 2, 29}, {12, 30, 0}, 0, {}};

#pragma pack(push, 1)
struct SAMPLE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Vendor;
  EFI_GUID Guid;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// The node length is stored low byte first: 4 bytes of header and 16 of GUID make 20, giving {20,
// 0}.
SAMPLE_DEVICE_PATH mDevicePath = {
  {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof (EFI_DEVICE_PATH_PROTOCOL) + sizeof (EFI_GUID), 0}},
  {0x6A1D0F34, 0x2C4B, 0x4E71, {0x8B, 0x5A, 0x13, 0x9E, 0x40, 0x7C, 0x21, 0x01}},
  {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof (EFI_DEVICE_PATH_PROTOCOL), 0}},
};

// Still NULL when the entry installs the protocols, which makes the firmware create a new handle
// and store it here.
EFI_HANDLE mDriverHandle;
// Set by the entry once the packages are registered. PasswordChanging looks up its text through
// it, and a NULL here is how the entry detects failure.
EFI_HII_HANDLE mHiiHandle;

// The password check's state: the next text is a new password once the
// old one (or none) has been accepted.
BOOLEAN mPasswordAccepted;

// Question ids must be unique across the whole form set. The second form's questions start at
// 0x200, apart from those of the first.
enum : EFI_QUESTION_ID {
  QID_ENABLED = 0x100,
  QID_COUNT,
  QID_MASK,
  QID_LEVEL,
  QID_ORDER,
  QID_NAME,
  QID_PASSWORD,
  QID_DATE,
  QID_TIME,
  QID_APPLY,
  QID_MORE,
  QID_WHILE_ENABLED,
  QID_OFFSET = 0x200,
  QID_BACK,
};

// Answers a request for current values out of mData. Until the header has been accepted, Progress
// points at the start of the request, which tells the caller that nothing of it was processed.
EFI_STATUS EFIAPI SampleExtractConfig (const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Request,
                                       EFI_STRING *Progress, EFI_STRING *Results) {
  if (Progress == NULL || Results == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  if (Request == NULL || !HiiConfigHdrMatch (Request, &kStoreGuid, kStoreName)) {
    return EFI_NOT_FOUND;
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = HiiConfigRoutingGet ();
  // The routing protocol reads the offsets and widths in the request, builds the result string and
  // moves Progress on, so its status is passed back as it is.
  return Routing->BlockToConfig (Routing, Request, (const UINT8 *) &mData, sizeof (mData), Results, Progress);
}

// The reverse of SampleExtractConfig: values in the string go directly into mData, where the next
// extract sees them. A string for another store is turned away before anything is written.
EFI_STATUS EFIAPI SampleRouteConfig (const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Configuration,
                                     EFI_STRING *Progress) {
  if (Configuration == NULL || Progress == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  if (!HiiConfigHdrMatch (Configuration, &kStoreGuid, kStoreName)) {
    return EFI_NOT_FOUND;
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = HiiConfigRoutingGet ();
  // In and out: the block's capacity on entry, changed by the call, hence a local variable.
  UINTN Size = sizeof (mData);
  return Routing->ConfigToBlock (Routing, Configuration, (UINT8 *) &mData, &Size, Progress);
}

// The password question: an empty text asks whether one is set, a text is
// the old one to check or, once that passed, the new one; string 0 resets.
EFI_STATUS PasswordChanging (EFI_STRING_ID Id) {
  // An id of 0 drops an earlier acceptance, so an abandoned change can't carry over into the next
  // one.
  if (Id == 0) {
    mPasswordAccepted = FALSE;
    return EFI_SUCCESS;
  }
  // Returns a pool copy of the typed text, which is cleared and freed at the end on each path
  // below.
  EFI_STRING Text = HiiStringFetch (mHiiHandle, Id, NULL);
  if (Text == NULL) {
    return EFI_NOT_READY;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  BOOLEAN Set = mData.Password[0] != 0;
  if (Text[0] == 0) {
    // Without a password there is no old one to prove, so the next text is taken as the new one.
    // Otherwise EFI_ALREADY_STARTED tells the browser to ask for the old one first.
    mPasswordAccepted = !Set;
    Status = Set ? EFI_ALREADY_STARTED : EFI_SUCCESS;
  } else if (!mPasswordAccepted) {
    // Compares up to the full 8 characters, terminator included, so a mere beginning does not
    // pass: "abc" against "abcd" differs at the fourth character.
    mPasswordAccepted = StrnCompare (Text, mData.Password, ARRAY_SIZE (mData.Password)) == 0;
    Status = mPasswordAccepted ? EFI_SUCCESS : EFI_NOT_READY;
  } else {
    // The whole field is cleared first, so no tail of a longer old password stays behind the new
    // one. At most 7 characters are copied, which keeps room for the terminator.
    MemZero (mData.Password, sizeof (mData.Password));
    StrnCpyS (mData.Password, ARRAY_SIZE (mData.Password), Text, ARRAY_SIZE (mData.Password) - 1);
    // One acceptance covers one change; the next needs the old password again.
    mPasswordAccepted = FALSE;
  }
  // The typed password is overwritten before the block goes back to the pool. The length is worked
  // out before the clearing starts, while the terminator can still be found.
  MemZero (Text, StrSize (Text));
  PoolFree (Text);
  return Status;
}

// Three cases are handled: a password being entered, the action having been chosen, and a form
// opening or closing. The rest get EFI_UNSUPPORTED, which leaves the browser to its own handling.
EFI_STATUS EFIAPI SampleCallback (const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                  EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                  EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (ActionRequest == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  DEBUG ((DEBUG_INFO, "formsample: callback %d for 0x%x\n", Action, (UINTN) QuestionId));
  // The value of a password question is a string id, not the text itself; PasswordChanging fetches
  // the text.
  if (Action == EFI_BROWSER_ACTION_CHANGING && QuestionId == QID_PASSWORD && Value != NULL) {
    return PasswordChanging (Value->string);
  }
  if (Action == EFI_BROWSER_ACTION_CHANGED && QuestionId == QID_APPLY) {
    // Counts the application in the browser's answers, then has them applied.
    SAMPLE_DATA Answers;
    // Read from the browser because the user may have edited Count without saving, in which case
    // mData still holds the old number.
    if (HiiBrowserBlockRead (&kStoreGuid, kStoreName, sizeof (Answers), (UINT8 *) &Answers)) {
      CHAR16 Count[48];
      // The cast to 16 bits keeps the value at four hexadecimal digits: 100 becomes 0065, and
      // 65535 wraps to 0000. The outer cast passes the argument at the full width the formatter
      // reads. The text needs 28 characters with its terminator, which fits in 48.
      UnicodeFormat (Count, sizeof (Count), u"OFFSET=2&WIDTH=2&VALUE=%04x", (UINTN) (UINT16) (Answers.Count + 1));
      // A refused exchange is only logged; the form is still applied, with Count as it was.
      if (HiiBrowserDataExchange (&kStoreGuid, kStoreName, Count) == NULL) {
        DEBUG ((DEBUG_ERROR, "formsample: the browser refused the count\n"));
      }
    }
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
    return EFI_SUCCESS;
  }
  // Opening and closing need no work but must succeed.
  return Action == EFI_BROWSER_ACTION_FORM_OPEN || Action == EFI_BROWSER_ACTION_FORM_CLOSE ? EFI_SUCCESS
                                                                                            : EFI_UNSUPPORTED;
}

EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess = {SampleExtractConfig, SampleRouteConfig, SampleCallback};

// Options of a one-of or ordered list: three 8-bit values.
HII_OPCODE_HANDLE Options (EFI_STRING_ID A, EFI_STRING_ID B, EFI_STRING_ID C) {
  HII_OPCODE_HANDLE H = HiiOpCodeHandleNew ();
  if (H != NULL) {
    HiiOneOfOptionOpCodeAdd (H, A, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1);
    // The second option carries the standard default, so a reset selects Medium for the level.
    HiiOneOfOptionOpCodeAdd (H, B, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_8, 2);
    HiiOneOfOptionOpCodeAdd (H, C, 0, EFI_IFR_TYPE_NUM_SIZE_8, 3);
  }
  return H;
}

// The checks of Offset: 7 is refused as it is entered, 3 when the form is
// saved.
BOOLEAN OffsetChecks (HII_OPCODE_HANDLE H) {
  // The calls append in order, and each condition opens a scope that its own end code closes.
  // BuildForms hands this sequence to the Offset question, so both checks belong to that question.
  // The first failed append stops the chain and gives FALSE.
  return HiiInconsistentIfOpCodeAdd (H, STR_OFFSET_RESERVED) != NULL && HiiEqIdValOpCodeAdd (H, QID_OFFSET, 7) != NULL &&
         HiiEndOpCodeAdd (H) != NULL && HiiNoSubmitIfOpCodeAdd (H, STR_OFFSET_UNSAVED) != NULL &&
         HiiEqIdValOpCodeAdd (H, QID_OFFSET, 3) != NULL && HiiEndOpCodeAdd (H) != NULL;
}

// Count's standard default follows Mask: ten times it.
BOOLEAN CountDefault (HII_OPCODE_HANDLE H) {
  // The default opens a scope holding an expression in postfix order: push Mask, push 10,
  // multiply, end. With Mask at 0x0F the result is 15 * 10 = 150. Swapping the calls would change
  // or break the expression.
  EFI_IFR_DEFAULT_2 Default = {};
  Default.DefaultId = EFI_HII_DEFAULT_CLASS_STANDARD;
  Default.Type = EFI_IFR_TYPE_NUM_SIZE_16;
  EFI_IFR_OP_HEADER Multiply = {};
  return HiiOpCodeAppendExt (H, &Default, EFI_IFR_DEFAULT_OP, sizeof (Default), 0, 1) != NULL &&
         HiiQuestionRefOpCodeAdd (H, QID_MASK) != NULL && HiiConstantOpCodeAdd (H, EFI_IFR_TYPE_NUM_SIZE_8, 10) != NULL &&
         HiiOpCodeAppend (H, &Multiply, EFI_IFR_MULTIPLY_OP, sizeof (Multiply)) != NULL && HiiEndOpCodeAdd (H) != NULL;
}

// The whole forms package; FALSE when a buffer could not grow.
BOOLEAN BuildForms (HII_OPCODE_HANDLE H) {
  // These smaller sequences are built first because the question calls below take them as
  // arguments.
  HII_OPCODE_HANDLE Levels = Options (STR_LOW, STR_MEDIUM, STR_HIGH);
  HII_OPCODE_HANDLE Devices = Options (STR_DISK, STR_NETWORK, STR_SHELL);
  HII_OPCODE_HANDLE Defaults = HiiOpCodeHandleNew ();
  HII_OPCODE_HANDLE Checks = HiiOpCodeHandleNew ();
  HII_OPCODE_HANDLE CountDefaults = HiiOpCodeHandleNew ();
  if (Levels == NULL || Devices == NULL || Defaults == NULL || Checks == NULL || CountDefaults == NULL ||
      !OffsetChecks (Checks) || !CountDefault (CountDefaults)) {
    return FALSE;
  }
  // A reset therefore turns the checkbox on, since Enabled gets 1 as its standard default.
  HiiDefaultOpCodeAdd (Defaults, EFI_HII_DEFAULT_CLASS_STANDARD, EFI_IFR_TYPE_BOOLEAN, 1);
  constexpr UINT8 Callback = EFI_IFR_FLAG_CALLBACK;
  // The order of the calls is the order of the statements in the package. The form set, each form
  // and the suppress-if open scopes, and each needs its own end code, or what follows would be
  // nested inside it. The suppress-if hides its text while Enabled equals 0. Offset's minimum is
  // passed as the byte 0xF6, which the signed display flag makes -10. One failed append ends the
  // chain and makes the result FALSE.
  BOOLEAN Ok = HiiFormSetOpCodeAdd (H, &kFormSetGuid, STR_TITLE, STR_HELP, NULL, 0) != NULL &&
               HiiDefaultStoreOpCodeAdd (H, STR_DEFAULTS, EFI_HII_DEFAULT_CLASS_STANDARD) != NULL &&
               HiiVarStoreOpCodeAdd (H, kStore, &kStoreGuid, sizeof (SAMPLE_DATA), "SampleData") != NULL &&
               HiiFormOpCodeAdd (H, 1, STR_TITLE) != NULL &&
               HiiSubtitleOpCodeAdd (H, STR_STATEMENTS, 0) != NULL &&
               HiiTextOpCodeAdd (H, STR_TEXT, STR_HELP, STR_TEXT_TWO) != NULL &&
               HiiCheckBoxOpCodeAdd (H, QID_ENABLED, kStore, OFFSET_OF (SAMPLE_DATA, Enabled), STR_ENABLED,
                                     STR_ENABLED_HELP, 0, 0, Defaults) != NULL &&
               HiiNumericOpCodeAdd (H, QID_COUNT, kStore, OFFSET_OF (SAMPLE_DATA, Count), STR_COUNT, STR_COUNT_HELP,
                                    0, EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, 0, 1000, 10, CountDefaults) !=
                   NULL &&
               HiiNumericOpCodeAdd (H, QID_MASK, kStore, OFFSET_OF (SAMPLE_DATA, Mask), STR_MASK, 0, 0,
                                    EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_HEX, 0, 0xFF, 0, NULL) != NULL &&
               HiiOneOfOpCodeAdd (H, QID_LEVEL, kStore, OFFSET_OF (SAMPLE_DATA, Level), STR_LEVEL, 0, 0,
                                  EFI_IFR_NUMERIC_SIZE_1, Levels) != NULL &&
               HiiOrderedListOpCodeAdd (H, QID_ORDER, kStore, OFFSET_OF (SAMPLE_DATA, Order), STR_ORDER, 0, 0, 0,
                                        EFI_IFR_TYPE_NUM_SIZE_8, 3, Devices, NULL) != NULL &&
               HiiStringOpCodeAdd (H, QID_NAME, kStore, OFFSET_OF (SAMPLE_DATA, Name), STR_NAME, 0, 0, 0, 1, 11) !=
                   NULL &&
               HiiPasswordOpCodeAdd (H, QID_PASSWORD, kStore, OFFSET_OF (SAMPLE_DATA, Password), STR_PASSWORD, 0,
                                     Callback, 0, 7) != NULL &&
               HiiDateOpCodeAdd (H, QID_DATE, kStore, OFFSET_OF (SAMPLE_DATA, Date), STR_DATE, 0, 0, 0) != NULL &&
               HiiTimeOpCodeAdd (H, QID_TIME, kStore, OFFSET_OF (SAMPLE_DATA, Time), STR_TIME, 0, 0, 0) != NULL &&
               HiiActionOpCodeAdd (H, QID_APPLY, STR_APPLY, 0) != NULL &&
               HiiResetButtonOpCodeAdd (H, STR_RESET, 0, EFI_HII_DEFAULT_CLASS_STANDARD) != NULL &&
               HiiGotoOpCodeAdd (H, 2, STR_MORE, 0, 0, QID_MORE) != NULL &&
               HiiSuppressIfOpCodeAdd (H) != NULL && HiiEqIdValOpCodeAdd (H, QID_ENABLED, 0) != NULL &&
               HiiTextOpCodeAdd (H, STR_WHILE_ENABLED, 0, 0) != NULL && HiiEndOpCodeAdd (H) != NULL &&
               HiiEndOpCodeAdd (H) != NULL &&  // form 1
               HiiFormOpCodeAdd (H, 2, STR_MORE_TITLE) != NULL &&
               HiiNumericOpCodeAdd (H, QID_OFFSET, kStore, OFFSET_OF (SAMPLE_DATA, Offset), STR_OFFSET, 0, 0,
                                    EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_INT_DEC, (UINT8) -10, 10, 1, Checks) !=
                   NULL &&
               HiiGotoOpCodeAdd (H, 1, STR_BACK, 0, 0, QID_BACK) != NULL && HiiEndOpCodeAdd (H) != NULL &&  // form 2
               HiiEndOpCodeAdd (H) != NULL;                                                              // form set
  // Released whether or not the chain succeeded. H belongs to the caller and is left alone.
  HiiOpCodeHandleFree (Levels);
  HiiOpCodeHandleFree (Devices);
  HiiOpCodeHandleFree (Defaults);
  HiiOpCodeHandleFree (Checks);
  HiiOpCodeHandleFree (CountDefaults);
  return Ok;
}

}  // namespace

// Start-up comes first because it sets gBS, which the next call uses. After that the order is
// handle, packages, registration, since registration needs both the handle and the finished
// packages.
extern "C" EFI_STATUS EFIAPI FormsampleEntry (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LibraryStart (ImageHandle, SystemTable);
  // Both protocols go on one handle, so the browser can get from the registered packages to the
  // config access functions. The closing NULL ends the argument list.
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces (&mDriverHandle, &gEfiDevicePathProtocolGuid,
                                                              &mDevicePath, &gEfiHiiConfigAccessProtocolGuid,
                                                              &mConfigAccess, NULL);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  HII_OPCODE_HANDLE Ops = HiiOpCodeHandleNew ();
  // A missing handle or a failed build leaves Forms NULL, and the registration below is then
  // skipped.
  UINT8 *Forms = (Ops != NULL && BuildForms (Ops)) ? HiiFormsPackageBuild (Ops) : NULL;
  UINT8 *Strings = HiiStringPackagesBuild (kStrings, ARRAY_SIZE (kStrings));
  if (Forms != NULL && Strings != NULL) {
    mHiiHandle = HiiPackagesRegister (&kPackageListGuid, mDriverHandle, Strings, Forms, NULL);
  }
  if (Ops != NULL) {
    HiiOpCodeHandleFree (Ops);
  }
  // The packages are working buffers of this function and are freed on success as well as on
  // failure.
  if (Forms != NULL) {
    PoolFree (Forms);
  }
  if (Strings != NULL) {
    PoolFree (Strings);
  }
  // The handle is still NULL if a package could not be built or registered, so those failures
  // share one status.
  return mHiiHandle != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
