// Prompts: a question printed, keys read until the type's answer comes.
#include "foundation/debug/debug.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/simple_text_in.h"
#include "shell/lib/shell_lib.h"

namespace {

// The answer a key gives for Type, or FALSE when the key is ignored.
BOOLEAN KeyAnswer (SHELL_PROMPT_RESPONSE_TYPE Type, CHAR16 Key, SHELL_PROMPT_RESPONSE *Answer) {
  // Only A to Z are folded by adding 0x20, so u'Q' (0x51) becomes u'q' (0x71) and either case
  // gives the same answer. Other keys pass through unchanged.
  CHAR16 Lower = (Key >= u'A' && Key <= u'Z') ? (CHAR16) (Key + 0x20) : Key;
  switch (Type) {
    // A key other than q counts as continue, including one with no character, such as an arrow
    // key, which arrives here as 0.
    case ShellPromptResponseTypeQuitContinue:
      *Answer = Lower == u'q' ? ShellPromptResponseQuit : ShellPromptResponseContinue;
      return TRUE;
    // The answer is stored before the key is judged. That does no harm, because the caller keeps
    // reading until TRUE comes back.
    case ShellPromptResponseTypeEnterContinue:
      *Answer = ShellPromptResponseContinue;
      return Key == u'\r';
    case ShellPromptResponseTypeYesNoCancel:
    case ShellPromptResponseTypeYesNoAllCancel:
      if (Lower == u'c') {
        *Answer = ShellPromptResponseCancel;
        return TRUE;
      }
      if (Type == ShellPromptResponseTypeYesNoAllCancel && Lower == u'a') {
        *Answer = ShellPromptResponseAll;
        return TRUE;
      }
      // Cancel and all were tested above; yes and no are shared with the plain yes/no type.
      [[fallthrough]];
    default:
      if (Lower == u'y') {
        *Answer = ShellPromptResponseYes;
        return TRUE;
      }
      if (Lower == u'n') {
        *Answer = ShellPromptResponseNo;
        return TRUE;
      }
      return FALSE;
  }
}

// Waits for a key; EFI_ABORTED when a break is requested first.
EFI_STATUS KeyRead (EFI_INPUT_KEY *Key) {
  for (;;) {
    // Tested on each round before a key is read, so a wake-up caused by the break event ends in
    // EFI_ABORTED rather than in another wait.
    if (ShellBreakRequested ()) {
      return EFI_ABORTED;
    }
    EFI_STATUS Status = gST->ConIn->ReadKeyStroke (gST->ConIn, Key);
    // EFI_NOT_READY means no key is waiting yet. A key that was read and a real console error both
    // leave here.
    if (Status != EFI_NOT_READY) {
      return Status;
    }
    UINTN Index = 0;
    // The break event wakes the wait as well as a key.
    EFI_EVENT Events[2] = {gST->ConIn->WaitForKey,
                           gEfiShellProtocol != NULL ? gEfiShellProtocol->ExecutionBreak : NULL};
    // Index is not looked at, since the loop tests both the break and the key again. The key event
    // sits in slot 0, so a count of 1 waits for the key alone.
    Status = gBS->WaitForEvent (Events[1] != NULL ? 2 : 1, Events, &Index);
    if (EFI_ERROR (Status) && Events[1] != NULL) {
      // Some platforms wait only on events of the wait kind, and the break
      // event has none: the key alone is waited for then.
      DEBUG ((DEBUG_WARN, "%a: waiting with the break event refused: %r\n", __func__, Status));
      Status = gBS->WaitForEvent (1, Events, &Index);
    }
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
}

}  // namespace

// On success *Response is a pool buffer the caller frees: a CHAR16 text for the freeform type, a
// SHELL_PROMPT_RESPONSE for the others. On failure it is NULL. A NULL Response still waits for the
// answer and then discards it.
EFI_STATUS ShellPrompt (SHELL_PROMPT_RESPONSE_TYPE Type, const CHAR16 *Prompt, VOID **Response) {
  if (Type > ShellPromptResponseTypeEnterContinue) {
    Type = ShellPromptResponseTypeYesNo;
  }
  SHELL_PROMPT_RESPONSE *Answer = NULL;
  CHAR16 *Text = NULL;
  UINTN TextSize = 0;
  // Allocated before the question is printed, so a lack of memory is reported without asking
  // anything.
  if (Type != ShellPromptResponseTypeFreeform) {
    Answer = (SHELL_PROMPT_RESPONSE *) PoolAllocZeroed (sizeof (SHELL_PROMPT_RESPONSE));
    if (Answer == NULL) {
      if (Response != NULL) {
        *Response = NULL;
      }
      return EFI_OUT_OF_RESOURCES;
    }
  }
  if (Prompt != NULL) {
    // Passing the prompt through %s keeps the formatter from reading its percent signs as
    // arguments. Colour escapes in it still work, because ShellPrintFormatted looks for them after
    // formatting.
    ShellPrintAt (-1, -1, u"%s", Prompt);
  }
  EFI_STATUS Status = EFI_SUCCESS;
  for (BOOLEAN Done = FALSE; !Done;) {
    EFI_INPUT_KEY Key = {0, 0};
    Status = KeyRead (&Key);
    if (EFI_ERROR (Status)) {
      break;
    }
    CHAR16 Char = Key.UnicodeChar;
    BOOLEAN Echo = Type == ShellPromptResponseTypeYesNoAllCancel ? (Char >= 32 && Char <= 127)
                                                                 : (Char >= 32);
    if (Echo) {
      ShellPrintAt (-1, -1, u"%c", Char);
    }
    if (Type == ShellPromptResponseTypeFreeform) {
      // Enter ends the line and is not stored; keys without a character are skipped.
      if (Char == u'\r') {
        Done = TRUE;
      } else if (Char != 0) {
        CHAR16 One[2] = {Char, 0};
        // On failure Text still holds the earlier characters, and the cleanup after the loop frees
        // them.
        if (StrAppendGrow (&Text, &TextSize, One, 1) == NULL) {
          Status = EFI_OUT_OF_RESOURCES;
          break;
        }
      }
    } else {
      Done = KeyAnswer (Type, Char, Answer);
    }
  }
  ShellPrintAt (-1, -1, u"\r\n");
  VOID *Result = Type == ShellPromptResponseTypeFreeform ? (VOID *) Text : (VOID *) Answer;
  if (Type == ShellPromptResponseTypeFreeform && Result == NULL && !EFI_ERROR (Status)) {
    // An empty line is an empty text, not a missing one.
    Result = PoolAllocZeroed (sizeof (CHAR16));
  }
  // Success, abort and errors inside the loop all meet here, so the buffer is either handed over
  // or freed, not both.
  if (EFI_ERROR (Status) || Response == NULL) {
    if (Result != NULL) {
      PoolFree (Result);
    }
    if (Response != NULL) {
      *Response = NULL;
    }
    return Status;
  }
  *Response = Result;
  return Status;
}

EFI_STATUS ShellPromptHii (SHELL_PROMPT_RESPONSE_TYPE Type, EFI_STRING_ID HiiFormatStringId,
                           EFI_HII_HANDLE HiiFormatHandle, VOID **Response) {
  // If no string is found, ShellPrompt gets NULL and waits for an answer without printing a
  // question.
  CHAR16 *Prompt = HiiStringFetch (HiiFormatHandle, HiiFormatStringId, NULL);
  EFI_STATUS Status = ShellPrompt (Type, Prompt, Response);
  if (Prompt != NULL) {
    PoolFree (Prompt);
  }
  return Status;
}
