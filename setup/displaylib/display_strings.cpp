// The two string packages of the display engine: the drawing library's key
// help and status texts, and the engine's messages and pop-up texts.  Each
// is registered at start, its texts loaded once and freed at stop.
#include "foundation/debug/debug.h"
#include "foundation/hii/hii_tables.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "setup/displaylib/display_lib.h"

// Registers two string tables with the HII database and keeps a pool copy of each text in an array
// indexed by string id, so drawing code can ask for a text without fetching it again. The start
// functions register first and load second, because loading goes through the handle that
// registration returns. LibraryText and EngineText then only read the arrays, and answer kMissing
// for an id out of range or an empty slot. The stop functions remove the packages and free the
// copies. DisplayLibStart also builds the run of spaces that PrintSpaces uses, and DisplayLibStop
// also frees the banner that ScanBannerAndStyle allocates.
EFI_HII_HANDLE mCDLStringPackHandle;
EFI_HII_HANDLE gHiiHandle;
// PrintSpaces writes a terminator into this buffer and takes it out again, so the buffer must stay
// writable and only one caller may use it at a time.
CHAR16 *mSpaceBuffer;

namespace {

// PrintSpaces prints chunks of up to 1000 and writes its terminator at that index, so this count
// must not fall below its kChunk.
constexpr UINTN kSpaceCount = 1000;

// Both languages carry the same ids, so a new text needs a line in each. The key named in
// LIB_STR_SAVE_KEYS has to match LIB_STR_YES_LETTER of the same language: Y in English, O in
// French. LIB_STR_MOVE_HIGHLIGHT begins with "=" because ArrowsHelp puts the arrow characters in
// front of it.
constexpr HII_STRING_DEFINITION kLibraryStrings[] = {
  {LIB_STR_LANGUAGE, "en-US", u"English"},
  {LIB_STR_ENTER_SELECT, "en-US", u"<Enter>=Select Entry"},
  {LIB_STR_ENTER_COMPLETE, "en-US", u"<Enter>=Complete Entry"},
  {LIB_STR_ESC_EXIT_ENTRY, "en-US", u"Esc=Exit Entry"},
  {LIB_STR_ESC_EXIT, "en-US", u"Esc=Exit"},
  {LIB_STR_ADJUST_VALUE, "en-US", u"+/- =Adjust Value"},
  {LIB_STR_MOVE_UP, "en-US", u"+ =Move Selection Up"},
  {LIB_STR_MOVE_DOWN, "en-US", u"- =Move Selection Down"},
  {LIB_STR_MOVE_HIGHLIGHT, "en-US", u"=Move Highlight"},
  {LIB_STR_DECIMAL_INPUT, "en-US", u"0123456789 are valid inputs"},
  {LIB_STR_HEX_INPUT, "en-US", u"0-9 a-f are valid inputs"},
  {LIB_STR_TOGGLE_CHECKBOX, "en-US", u"<Spacebar>Toggle Checkbox"},
  {LIB_STR_CHANGED, "en-US", u"Configuration changed"},
  {LIB_STR_INPUT_ERROR, "en-US", u"!!"},
  {LIB_STR_EMPTY, "en-US", u""},
  {LIB_STR_YES_LETTER, "en-US", u"Y"},
  {LIB_STR_NO_LETTER, "en-US", u"N"},
  {LIB_STR_SAVE_QUESTION, "en-US", u"Changes have not saved. Save Changes and exit?"},
  {LIB_STR_SAVE_KEYS, "en-US", u"Press 'Y' to save and exit, 'N' to discard and exit, 'ESC' to cancel."},
  {LIB_STR_LANGUAGE, "fr-FR", u"Francais"},
  {LIB_STR_ENTER_SELECT, "fr-FR", u"<Entree>=Choisir"},
  {LIB_STR_ENTER_COMPLETE, "fr-FR", u"<Entree>=Valider"},
  {LIB_STR_ESC_EXIT_ENTRY, "fr-FR", u"Echap=Quitter la saisie"},
  {LIB_STR_ESC_EXIT, "fr-FR", u"Echap=Quitter"},
  {LIB_STR_ADJUST_VALUE, "fr-FR", u"+/- =Ajuster"},
  {LIB_STR_MOVE_UP, "fr-FR", u"+ =Monter le choix"},
  {LIB_STR_MOVE_DOWN, "fr-FR", u"- =Descendre le choix"},
  {LIB_STR_MOVE_HIGHLIGHT, "fr-FR", u"=Deplacer"},
  {LIB_STR_DECIMAL_INPUT, "fr-FR", u"Chiffres 0123456789 acceptes"},
  {LIB_STR_HEX_INPUT, "fr-FR", u"Chiffres 0-9 a-f acceptes"},
  {LIB_STR_TOGGLE_CHECKBOX, "fr-FR", u"<Espace>Cocher"},
  {LIB_STR_CHANGED, "fr-FR", u"Configuration modifiee"},
  {LIB_STR_INPUT_ERROR, "fr-FR", u"!!"},
  {LIB_STR_EMPTY, "fr-FR", u""},
  {LIB_STR_YES_LETTER, "fr-FR", u"O"},
  {LIB_STR_NO_LETTER, "fr-FR", u"N"},
  {LIB_STR_SAVE_QUESTION, "fr-FR", u"Modifications non enregistrees. Enregistrer et quitter ?"},
  {LIB_STR_SAVE_KEYS, "fr-FR", u"'O' enregistre et quitte, 'N' abandonne et quitte, 'ECHAP' annule."},
};

// These texts exist in en-US only. STR_AND carries its own blanks on both sides, so text joined
// with it needs no further spacing.
constexpr HII_STRING_DEFINITION kEngineStrings[] = {
  {STR_ENGINE_LANGUAGE, "en-US", u"English"},
  {STR_MISSING, "en-US", u"!"},
  {STR_BROWSER_ERROR, "en-US", u"Browser met some error, return!"},
  {STR_FORM_NOT_FOUND, "en-US", u"Form not found, return!"},
  {STR_F9_RESET_TO_DEFAULTS, "en-US", u"F9=Reset to Defaults"},
  {STR_F10_SAVE, "en-US", u"F10=Save"},
  {STR_SUBMIT_FAILED, "en-US", u"Failed to Save"},
  {STR_NO_SUBMIT_IF_FAILED, "en-US", u"NO_SUBMIT_IF check fail."},
  {STR_MORE_DOWN, "en-US", u"More (D/d)"},
  {STR_MORE_UP, "en-US", u"More (U/u)"},
  {STR_PASSWORD_PROMPT, "en-US", u"Please type in your password"},
  {STR_NEW_PASSWORD_PROMPT, "en-US", u"Please type in your new password"},
  {STR_CONFIRM_PASSWORD_PROMPT, "en-US", u"Please confirm your new password"},
  {STR_PASSWORDS_DIFFER, "en-US", u"Passwords are not the same"},
  {STR_PASSWORD_INCORRECT, "en-US", u"Incorrect password"},
  {STR_PRESS_ENTER, "en-US", u"Press ENTER to continue"},
  {STR_TYPE_DATA_PROMPT, "en-US", u"Please type in your data"},
  {STR_ENGINE_EMPTY, "en-US", u""},
  {STR_NOT_ENOUGH_CHARACTERS, "en-US", u"Please enter enough characters"},
  {STR_VALUE_MISMATCH, "en-US", u"Question value mismatch with Option value!"},
  {STR_FORM_SUPPRESSED, "en-US", u"Form is suppressed. Nothing is displayed."},
  {STR_DEVICE_PATH_FAILED, "en-US", u"Convert string to device path fail. Can't goto the destination."},
  {STR_DISCARD_OR_GOTO, "en-US", u"Press D(d) to discard changes for this form, Press G(g) to go to this form"},
  {STR_DISCARD_LETTER, "en-US", u"D (d)"},
  {STR_GOTO_LETTER, "en-US", u"G (g)"},
  {STR_DISCARD_OR_CHECK, "en-US", u"Press D(d) to discard changes for this form, Press C(c) to check the error"},
  {STR_CHECK_LETTER, "en-US", u"C (c)"},
  {STR_HOT_KEY_DISCARD, "en-US", u"Discard configuration changes"},
  {STR_HOT_KEY_DEFAULT, "en-US", u"Load default configuration"},
  {STR_HOT_KEY_DEFAULT_LOWER, "en-US", u"load default configuration"},
  {STR_HOT_KEY_SAVE, "en-US", u"Save configuration changes"},
  {STR_HOT_KEY_SAVE_LOWER, "en-US", u"save configuration changes"},
  {STR_HOT_KEY_RESET, "en-US", u"Reset"},
  {STR_HOT_KEY_RESET_LOWER, "en-US", u"reset"},
  {STR_HOT_KEY_EXIT, "en-US", u"Exit"},
  {STR_HOT_KEY_EXIT_LOWER, "en-US", u"exit"},
  {STR_CONFIRM_KEYS, "en-US", u"Press 'Y' to confirm, 'N'/'ESC' to ignore."},
  {STR_YES_KEY, "en-US", u"Y (y)"},
  {STR_NO_KEY, "en-US", u"N (n)"},
  {STR_OK_KEY, "en-US", u"O (o)"},
  {STR_CANCEL_KEY, "en-US", u"C (c)"},
  {STR_AND, "en-US", u" and "},
  {STR_QUESTION_MARK, "en-US", u"?"},
  {STR_RECONNECT_FAILED, "en-US", u"Reconnect the controller failed!"},
  {STR_RECONNECT_CONFIRM, "en-US", u"Reconnect is required, confirm the changes then exit and reconnect"},
  {STR_RECONNECT_SAVE_KEYS, "en-US", u"Press 'Y' to save, 'N' to discard"},
  {STR_RECONNECT_REQUIRED, "en-US", u"Reconnect is required, exit and reconnect"},
  {STR_DATE_TIME_FAILED, "en-US", u" Get date/time fail, display ??."},
  {STR_PASSWORD_UNSUPPORTED, "en-US", u"Unsupported! Because no interactieve flag or no ConfigAccess protocol!"},
  {STR_POPUP_OK, "en-US", u"[ Ok ]"},
  {STR_POPUP_CANCEL, "en-US", u"[Cancel]"},
  {STR_POPUP_YES, "en-US", u"[ Yes ]"},
  {STR_POPUP_NO, "en-US", u"[ No ]"},
  {STR_POPUP_ERROR, "en-US", u"ERROR"},
  {STR_POPUP_WARNING, "en-US", u"WARNING"},
  {STR_POPUP_INFO, "en-US", u"INFO"},
};

// A slot is NULL before start, after stop, or when even the fallback copy could not be allocated;
// the accessors turn that NULL into kMissing.
CHAR16 *mLibraryTexts[LIB_STR_COUNT];
CHAR16 *mEngineTexts[STR_ENGINE_COUNT];

// Static storage, so the accessors can hand it out when the pool is exhausted or the arrays are
// already freed.
const CHAR16 kMissing[] = u"!";

// A pool copy of the string, or of Fallback when the package has none.
EFI_STRING FetchOrCopy (EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR16 *Fallback) {
  // A NULL handle, left by a failed registration, skips the fetch and takes the fallback path
  // below.
  EFI_STRING Text = Handle != NULL ? HiiStringFetch (Handle, Id, NULL) : NULL;
  if (Text == NULL) {
    // StrSize counts bytes with the terminator, so "!" copies 4 bytes. Copying the fallback rather
    // than returning it means the caller can free the result with PoolFree in either case.
    Text = (EFI_STRING) PoolAllocCopy (StrSize (Fallback), Fallback);
  }
  return Text;
}

// The array is taken by reference so that N is deduced, and the loop variable is a reference so
// that the NULL lands in the table itself. A second stop then frees nothing twice.
template <UINTN N>
VOID FreeTexts (CHAR16 *(&Texts)[N]) {
  for (CHAR16 *&Text : Texts) {
    if (Text != NULL) {
      PoolFree (Text);
      Text = NULL;
    }
  }
}

}  // namespace

// Fetches anew and gives the caller a pool copy to free, unlike LibraryText, whose result belongs
// to the table.
EFI_STRING LoadLibraryText (EFI_STRING_ID Id) { return FetchOrCopy (mCDLStringPackHandle, Id, kMissing); }

// The range test comes before the index. The pointer returned must not be freed: it is either a
// table entry, good until DisplayLibStop, or the static kMissing.
const CHAR16 *LibraryText (LIBRARY_STRING_ID Id) {
  return (Id < LIB_STR_COUNT && mLibraryTexts[Id] != NULL) ? mLibraryTexts[Id] : kMissing;
}

const CHAR16 *EngineText (ENGINE_STRING_ID Id) {
  return (Id < STR_ENGINE_COUNT && mEngineTexts[Id] != NULL) ? mEngineTexts[Id] : kMissing;
}

// Must run before anything draws padding or reads LibraryText. If registration fails and execution
// goes on, each loaded text becomes a copy of "!".
VOID DisplayLibStart (EFI_HANDLE ImageHandle) {
  mCDLStringPackHandle = HiiStringTableRegister (&gDisplayLibStringPackGuid, ImageHandle, kLibraryStrings);
  ASSERT_AS (mCDLStringPackHandle != NULL, "mCDLStringPackHandle != ((void *) 0)");
  // Slots below LIB_STR_ENTER_SELECT are not loaded, so LibraryText answers "!" for
  // LIB_STR_LANGUAGE.
  for (UINTN Id = LIB_STR_ENTER_SELECT; Id < LIB_STR_COUNT; ++Id) {
    mLibraryTexts[Id] = LoadLibraryText ((EFI_STRING_ID) Id);
  }
  // One element more than the spaces leaves room for a terminator after a full run of 1000. If the
  // allocation fails, PrintSpaces finds NULL and prints nothing.
  mSpaceBuffer = (CHAR16 *) PoolAlloc ((kSpaceCount + 1) * sizeof (CHAR16));
  ASSERT_AS (mSpaceBuffer != NULL, "mSpaceBuffer != ((void *) 0)");
  if (mSpaceBuffer != NULL) {
    for (UINTN Index = 0; Index < kSpaceCount; ++Index) {
      mSpaceBuffer[Index] = u' ';
    }
    mSpaceBuffer[kSpaceCount] = 0;
  }
}

VOID DisplayLibStop (VOID) {
  if (mCDLStringPackHandle != NULL) {
    HiiPackagesRemove (mCDLStringPackHandle);
    mCDLStringPackHandle = NULL;
  }
  // The texts are pool copies of their own, so removing the package first does not take them away.
  FreeTexts (mLibraryTexts);
  if (mSpaceBuffer != NULL) {
    PoolFree (mSpaceBuffer);
    mSpaceBuffer = NULL;
  }
  // ScanBannerAndStyle allocates this on the first banner statement it accepts, so it is still
  // NULL if no front-page form supplied one.
  if (gBannerData != NULL) {
    PoolFree (gBannerData);
    gBannerData = NULL;
  }
}

VOID EngineStringsStart (EFI_HANDLE ImageHandle) {
  gHiiHandle = HiiStringTableRegister (&gDisplayEngineStringPackGuid, ImageHandle, kEngineStrings);
  ASSERT_AS (gHiiHandle != NULL, "gHiiHandle != ((void *) 0)");
  // A missing text reads as the engine's own "!" (string 2).
  EFI_STRING Missing = FetchOrCopy (gHiiHandle, STR_MISSING, kMissing);
  // Starts at string 2, so the slot of the language name stays NULL and EngineText answers it with
  // kMissing.
  for (UINTN Id = STR_MISSING; Id < STR_ENGINE_COUNT; ++Id) {
    // Each slot gets its own copy even when the fallback is used, which lets Missing be freed
    // after the loop and FreeTexts free every slot separately.
    mEngineTexts[Id] = FetchOrCopy (gHiiHandle, (EFI_STRING_ID) Id, Missing != NULL ? Missing : kMissing);
  }
  if (Missing != NULL) {
    PoolFree (Missing);
  }
}

VOID EngineStringsStop (VOID) {
  if (gHiiHandle != NULL) {
    HiiPackagesRemove (gHiiHandle);
    gHiiHandle = NULL;
  }
  FreeTexts (mEngineTexts);
}
