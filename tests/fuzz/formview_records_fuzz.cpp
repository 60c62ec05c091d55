// The form display engine over display records whose opcodes and values
// come from outside (a browser hands over what drivers' forms hold), driven
// by keys from the input on the emulated console.
//
// Input: a form attribute byte, a browser-status byte, a count of keys and
// the keys (one byte each, from a table), then opcodes: each as its kind
// and length byte and the bytes that follow; an option opcode attaches to
// the question before it, and each statement takes its value from the
// eight bytes after its opcode.  Keys that always end a form follow the
// input's own, so every run ends.  Checked: FormDisplay ends, raises no
// assertion, gives back every pool block, and writes nothing past the
// console.
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "foundation/lists/lists.h"
#include "foundation/uefi/uefi_lib.h"
#include "platform/console/console.h"
#include "platform/dxe/firmware.h"
#include "platform/hii/hii.h"
#include "setup/formview/formview.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct KEY {
  UINT16 Scan;
  CHAR16 Char;
};
constexpr KEY kKeys[] = {
  {SCAN_UP, 0},   {SCAN_DOWN, 0},      {0, u'\r'},    {SCAN_ESC, 0}, {0, u' '},   {0, u'+'},
  {0, u'-'},      {0, u'1'},           {0, u'a'},     {SCAN_LEFT, 0}, {SCAN_RIGHT, 0}, {SCAN_PAGE_UP, 0},
  {SCAN_PAGE_DOWN, 0}, {SCAN_F9, 0},   {0, u'y'},     {0, u'n'},     {0, CHAR_BACKSPACE}, {SCAN_DELETE, 0},
  {0, u'd'},      {0, u'D'},           {0, u'^'},     {0, u'v'},     {SCAN_F10, 0},
};

console::Console *gConsole;
EFI_HII_HANDLE gStrings;

EFI_STATUS EFIAPI Password (FORM_DISPLAY_ENGINE_FORM *, FORM_DISPLAY_ENGINE_STATEMENT *, EFI_STRING Text) {
  return (Text != nullptr && Text[0] == 0) ? EFI_SUCCESS : EFI_NOT_READY;
}

void SetUpOnce () {
  static bool Done = false;
  if (Done) {
    return;
  }
  Done = true;
  // The library on the emulated machine, its pool still the tracked one.
  EFI_BOOT_SERVICES *Tracked = gBS;
  dxe::Firmware &Fw = dxe::Current ();
  gConsole = new console::Console ({{80, 25}});
  gConsole->Install (Fw);
  // A run whose keys cannot end it is a failure: show where it stood.
  Fw.OnStuck = [] (const std::string &Why) {
    fuzz::Fail (__FILE__, __LINE__, "the form ends on the keys given", Why + "\n" + gConsole->Screen ());
  };
  hii::Reset ();
  LibraryStart (Fw.HostImage, &Fw.SystemTable);
  static EFI_BOOT_SERVICES Mixed;
  Mixed = *gBS;
  Mixed.AllocatePool = Tracked->AllocatePool;
  Mixed.FreePool = Tracked->FreePool;
  Mixed.AllocatePages = Tracked->AllocatePages;
  Mixed.FreePages = Tracked->FreePages;
  gBS = &Mixed;
  DisplayLibStart (Fw.HostImage);
  EngineStringsStart (Fw.HostImage);
  gStrings = gHiiHandle;  // the forms' strings: any id reads some text or none
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  SetUpOnce ();
  if (Size < 3) {
    return 0;
  }
  fuzz::Run Scope;
  size_t At = 0;
  FORM_DISPLAY_ENGINE_FORM Form{};
  ListHeadInit (&Form.StatementListHead);
  ListHeadInit (&Form.StatementListOSF);
  ListHeadInit (&Form.HotKeyListHead);
  Form.HiiHandle = gStrings;
  Form.FormId = 1;
  Form.FormTitle = STR_BROWSER_ERROR;
  // Not modal: Esc must leave the form for the run to end.
  Form.Attribute = Data[At++] & ~(UINT32) HII_DISPLAY_MODAL;
  uint8_t Status = Data[At++];
  size_t KeyCount = Data[At++] % 32;

  std::deque<std::vector<uint8_t>> Ops;
  std::deque<FORM_DISPLAY_ENGINE_STATEMENT> Statements;
  std::deque<DISPLAY_QUESTION_OPTION> Options;
  std::deque<std::vector<uint8_t>> Buffers;
  std::vector<KEY> Keys;
  for (size_t I = 0; I < KeyCount && At < Size; ++I) {
    Keys.push_back (kKeys[Data[At++] % (sizeof (kKeys) / sizeof (kKeys[0]))]);
  }
  while (At + 2 <= Size && Statements.size () < 40) {
    uint8_t Op = Data[At];
    size_t Length = Data[At + 1] & 0x7F;
    Length = Length < 2 ? 2 : Length;
    Length = Length > Size - At ? Size - At : Length;
    std::vector<uint8_t> Bytes (Data + At, Data + At + Length);
    if (Bytes.size () < 2) {
      break;
    }
    // The front-page style has no way out by Esc: its opcodes become texts.
    if (Op == EFI_IFR_FORM_SET_OP || Op == EFI_IFR_GUID_OP) {
      Bytes[0] = Op = EFI_IFR_TEXT_OP;
    }
    Bytes[1] = (uint8_t) Bytes.size ();
    At += Length;
    Ops.push_back (std::move (Bytes));
    if (Op == EFI_IFR_ONE_OF_OPTION_OP) {
      if (!Statements.empty ()) {
        DISPLAY_QUESTION_OPTION &O = Options.emplace_back ();
        O.Signature = DISPLAY_QUESTION_OPTION_SIGNATURE;
        O.OptionOpCode = (EFI_IFR_ONE_OF_OPTION *) Ops.back ().data ();
        ListInsertAtTail (&Statements.back ().OptionListHead, &O.Link);
      }
      continue;
    }
    FORM_DISPLAY_ENGINE_STATEMENT &S = Statements.emplace_back ();
    S.Signature = FORM_DISPLAY_ENGINE_STATEMENT_SIGNATURE;
    S.OpCode = (EFI_IFR_OP_HEADER *) Ops.back ().data ();
    ListHeadInit (&S.NestStatementList);
    ListHeadInit (&S.OptionListHead);
    S.PasswordCheck = Password;
    uint8_t Value[8] = {};
    for (size_t I = 0; I < 8 && At < Size; ++I) {
      Value[I] = Data[At++];
    }
    S.CurrentValue.Type = Value[0] & 0x0F;
    std::memcpy (&S.CurrentValue.Value, Value, 8);
    Buffers.emplace_back (Value[1] % 24, Value[2]);
    S.CurrentValue.Buffer = Buffers.back ().empty () ? nullptr : Buffers.back ().data ();
    S.CurrentValue.BufferLen = (UINT16) Buffers.back ().size ();
    S.Attribute = Value[3] & 7;
    ListInsertAtTail (&Form.StatementListHead, &S.DisplayLink);
  }
  if ((Status & 0x80) != 0) {
    Form.BrowserStatus = 0x80000000u | (Status & 0x0F);
    Form.HighLightedStatement = Statements.empty () ? nullptr : &Statements.front ();
  }
  // Keys that end every dialog and then the form: Esc leaves an editor
  // and a second one the form; Enter closes a message, 'd' answers a
  // browser-status question and 'n' a reconnect one.
  for (int I = 0; I < 20; ++I) {
    for (KEY K : {KEY {SCAN_ESC, 0}, KEY {SCAN_ESC, 0}, KEY {0, u'd'}, KEY {0, u'n'}, KEY {SCAN_ESC, 0}, KEY {SCAN_ESC, 0},
                  KEY {0, u'\r'}, KEY {SCAN_ESC, 0}, KEY {SCAN_ESC, 0}}) {
      Keys.push_back (K);
    }
  }
  for (const KEY &K : Keys) {
    EFI_KEY_DATA Key{};
    Key.Key.ScanCode = K.Scan;
    Key.Key.UnicodeChar = K.Char;
    gConsole->InjectKey (Key);
  }
  USER_INPUT Input{};
  FormDisplay (&Form, &Input);
  // The value handed to the browser is the browser's to free.
  if (Input.InputValue.Buffer != nullptr) {
    PoolFree (Input.InputValue.Buffer);
  }
  // Keys left over and the highlight kept for the next form are dropped.
  EFI_INPUT_KEY Left;
  while (gST->ConIn->ReadKeyStroke (gST->ConIn, &Left) == EFI_SUCCESS) {
  }
  if (gHighligthMenuInfo.HLTOpCode != nullptr) {
    PoolFree (gHighligthMenuInfo.HLTOpCode);
  }
  if (gHighligthMenuInfo.TOSOpCode != nullptr) {
    PoolFree (gHighligthMenuInfo.TOSOpCode);
  }
  std::memset (&gHighligthMenuInfo, 0, sizeof (gHighligthMenuInfo));
  gConsole->Transcript.clear ();
  gConsole->OutputLog.clear ();
  return 0;
}

void FuzzSeeds (fuzz::Seeds &Out) {
  // A checkbox, a numeric with a step, a one-of with two options, a string
  // and a date, with Down, Enter and '+' keys.
  std::vector<uint8_t> Seed = {0, 0, 3, 1, 2, 5};
  auto Add = [&Seed] (std::vector<uint8_t> Op, std::vector<uint8_t> Value) {
    Seed.insert (Seed.end (), Op.begin (), Op.end ());
    Seed.insert (Seed.end (), Value.begin (), Value.end ());
  };
  Add ({EFI_IFR_CHECKBOX_OP, 14, 3, 0, 4, 0, 1, 1, 0, 0, 0, 0, 0, 0}, {4, 0, 0, 0, 0, 0, 0, 0});
  Add ({EFI_IFR_NUMERIC_OP, 17, 5, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0x10, 0, 100, 5}, {0, 0, 0, 0, 0, 0, 0, 0});
  Add ({EFI_IFR_ONE_OF_OP, 17, 6, 0, 0, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0});
  Seed.insert (Seed.end (), {EFI_IFR_ONE_OF_OPTION_OP, 7, 7, 0, 0, 0, 1});
  Seed.insert (Seed.end (), {EFI_IFR_ONE_OF_OPTION_OP, 7, 8, 0, 0, 0, 2});
  Add ({EFI_IFR_STRING_OP, 16, 9, 0, 0, 0, 4, 1, 0, 0, 0, 0, 0, 1, 8, 0}, {7, 8, 'a', 0, 0, 0, 0, 0});
  Add ({EFI_IFR_DATE_OP, 14, 10, 0, 0, 0, 5, 1, 0, 0, 0, 0, 0, 0}, {6, 0, 0xE8, 0x07, 2, 29, 0, 0});
  Out.Add (Seed);
}
