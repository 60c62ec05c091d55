// The emulated machine's form browser: form browser 2 (SendForm,
// BrowserCallback) and its extension (hot keys, reset required), built on
// the HII database.  It parses a form set's IFR, keeps an edit buffer per
// variable store (read through ExtractConfig, written back through
// RouteConfig on submit), runs the driver's callbacks, evaluates the
// suppress, gray-out, disable and inconsistent conditions, keeps the form
// stack, and hands each form to the display engine found in the protocol
// database, applying the user input the engine returns.
//
// Forms come from drivers: a walk never reads past an opcode or the
// package, an opcode shorter than its header ends the form set as
// malformed (a reason in Rejections), and the number of display rounds of
// one SendForm is bounded.
//
// Test seams: CallbackLog records every callback ("open 0x1001", "changing
// 0x100", ...), Rounds counts FormDisplay calls.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protocol/form_browser2.h"
#include "protocol/form_browser_extension.h"
#include "protocol/form_display_engine.h"

namespace hii {

// The opcodes the browser understands; the census test holds every
// registered form to this list.
bool BrowserHandlesOpCode (uint8_t OpCode);

struct BrowserHotKey {
  EFI_INPUT_KEY Key;
  uint32_t Action;
  uint16_t DefaultId;
  std::u16string Help;
};

class FormBrowser {
 public:
  FormBrowser ();
  FormBrowser (const FormBrowser &) = delete;
  FormBrowser &operator= (const FormBrowser &) = delete;

  EFI_FORM_BROWSER2_PROTOCOL Protocol{};
  FORM_BROWSER_EXTENSION2_PROTOCOL Extension{};
  EFI_HANDLE Handle = nullptr;

  std::vector<BrowserHotKey> HotKeys;
  bool ResetRequired = false;
  std::vector<std::string> CallbackLog;
  std::vector<std::string> Rejections;
  size_t Rounds = 0;
  size_t MaxRounds = 100000;  // display rounds of one SendForm

  struct Session;                                // one SendForm call
  std::vector<Session *> Sessions;               // nested calls, innermost last
};

// The browser of this process: Reset () builds a fresh one and installs
// its protocols on a new handle of dxe::Current (); call it after
// hii::Reset.
FormBrowser &CurrentBrowser ();
void ResetBrowser ();

}  // namespace hii
