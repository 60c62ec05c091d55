// The form browser over a forms package from outside: the IFR walk into
// forms, statements, stores and conditions, the display records, and the
// user's input applied to whatever statement the input picks.
//
// The first two input bytes choose the statement a stand-in display engine
// selects and the value it returns; the rest is the forms package's
// opcodes.  Checked: SendForm ends (its rounds are bounded), every record
// handed to the engine carries its signature and a whole opcode header, and
// nothing leaks.
#include <cstring>

#include "platform/dxe/firmware.h"
#include "platform/hii/browser.h"
#include "platform/hii/hii.h"
#include "protocol/hii_ifr.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

uint8_t gPick = 0, gValue = 0;
int gRound = 0;

EFI_STATUS EFIAPI FormDisplay (FORM_DISPLAY_ENGINE_FORM *Form, USER_INPUT *Input) {
  size_t Index = 0;
  FORM_DISPLAY_ENGINE_STATEMENT *Picked = nullptr;
  for (LIST_ENTRY *L = Form->StatementListHead.ForwardLink; L != &Form->StatementListHead; L = L->ForwardLink) {
    auto *S = (FORM_DISPLAY_ENGINE_STATEMENT *) ((char *) L - offsetof (FORM_DISPLAY_ENGINE_STATEMENT, DisplayLink));
    FUZZ_CHECK (S->Signature == FORM_DISPLAY_ENGINE_STATEMENT_SIGNATURE, "a statement without its signature");
    FUZZ_CHECK (S->OpCode != nullptr && S->OpCode->Length >= 2, "a statement opcode shorter than its header");
    if (Index++ == gPick) {
      Picked = S;
    }
  }
  std::memset (Input, 0, sizeof (*Input));
  if (gRound++ == 0 && Picked != nullptr) {
    Input->SelectedStatement = Picked;
    Input->InputValue = Picked->CurrentValue;
    Input->InputValue.Buffer = nullptr;
    Input->InputValue.BufferLen = 0;
    Input->InputValue.Value.u8 = gValue;
    return EFI_SUCCESS;
  }
  Input->Action = BROWSER_ACTION_FORM_EXIT;
  return EFI_SUCCESS;
}

VOID EFIAPI ExitDisplay () {}
UINTN EFIAPI ConfirmDataChange () { return BROWSER_ACTION_DISCARD; }

FORM_DISPLAY_ENGINE_PROTOCOL gEngine = {FormDisplay, ExitDisplay, ConfirmDataChange};

void SetUpOnce () {
  static bool Done = false;
  if (Done) {
    return;
  }
  Done = true;
  EFI_HANDLE Handle = nullptr;
  dxe::Current ().SystemTable.BootServices->InstallProtocolInterface (
      &Handle, (EFI_GUID *) &gFormDisplayEngineProtocolGuid, EFI_NATIVE_INTERFACE, &gEngine);
  hii::ResetBrowser ();
  hii::CurrentBrowser ().MaxRounds = 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  SetUpOnce ();
  if (Size < 2 || Size > 0xF000) {
    return 0;
  }
  fuzz::Run Scope;
  gPick = Data[0];
  gValue = Data[1];
  gRound = 0;
  const uint8_t *Ops = Data + 2;
  size_t OpsSize = Size - 2;
  // A package list: header, the forms package, the end package.
  std::vector<uint8_t> List (20, 0);
  uint32_t FormsLength = (uint32_t) (OpsSize + 4);
  List.insert (List.end (), {(uint8_t) FormsLength, (uint8_t) (FormsLength >> 8), (uint8_t) (FormsLength >> 16),
                             EFI_HII_PACKAGE_FORMS});
  List.insert (List.end (), Ops, Ops + OpsSize);
  List.insert (List.end (), {4, 0, 0, EFI_HII_PACKAGE_END});
  uint32_t Length = (uint32_t) List.size ();
  std::memcpy (&List[16], &Length, 4);
  EFI_HII_DATABASE_PROTOCOL *Db = &hii::Current ().Database;
  EFI_HII_HANDLE Handle = nullptr;
  if (Db->NewPackageList (Db, (const EFI_HII_PACKAGE_LIST_HEADER *) List.data (), nullptr, &Handle) != EFI_SUCCESS) {
    return 0;
  }
  hii::FormBrowser &B = hii::CurrentBrowser ();
  size_t Before = B.Rounds;
  EFI_BROWSER_ACTION_REQUEST Request = 0;
  B.Protocol.SendForm (&B.Protocol, &Handle, 1, nullptr, 0, nullptr, &Request);
  FUZZ_CHECK (B.Rounds - Before <= B.MaxRounds, "more display rounds than the bound");
  B.Rejections.clear ();
  B.CallbackLog.clear ();
  Db->RemovePackageList (Db, Handle);
  return 0;
}

void FuzzSeeds (fuzz::Seeds &Out) {
  // A form set with a buffer store, a form of a checkbox, a suppressed text
  // and a one-of with two options.
  std::vector<uint8_t> Set = {0, 1};
  auto Add = [&Set] (std::vector<uint8_t> Op) { Set.insert (Set.end (), Op.begin (), Op.end ()); };
  std::vector<uint8_t> FormSet (23, 0);
  FormSet[0] = EFI_IFR_FORM_SET_OP;
  FormSet[1] = 0x80 | 23;
  FormSet[2] = 0x11;
  Add (FormSet);
  std::vector<uint8_t> Store (24, 0);
  Store[0] = EFI_IFR_VARSTORE_OP;
  Store[1] = 24;
  Store[18] = 1;
  Store[20] = 8;
  Store[22] = 'S';
  Add (Store);
  Add ({EFI_IFR_FORM_OP, 0x80 | 6, 1, 0, 2, 0});
  Add ({EFI_IFR_CHECKBOX_OP, 14, 3, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0});
  Add ({EFI_IFR_SUPPRESS_IF_OP, 0x80 | 2});
  Add ({EFI_IFR_EQ_ID_VAL_OP, 6, 1, 1, 0, 0});
  Add ({EFI_IFR_TEXT_OP, 8, 4, 0, 0, 0, 0, 0});
  Add ({EFI_IFR_END_OP, 2});
  Add ({EFI_IFR_ONE_OF_OP, 0x80 | 17, 5, 0, 0, 0, 2, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0});
  Add ({EFI_IFR_ONE_OF_OPTION_OP, 7, 6, 0, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1});
  Add ({EFI_IFR_ONE_OF_OPTION_OP, 7, 7, 0, 0, EFI_IFR_TYPE_NUM_SIZE_8, 2});
  Add ({EFI_IFR_END_OP, 2});
  Add ({EFI_IFR_END_OP, 2});
  Add ({EFI_IFR_END_OP, 2});
  Out.Add (Set);
  Set[0] = 1;
  Set[1] = 2;
  Out.Add (Set);
}
