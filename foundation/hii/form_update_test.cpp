// Form updates between labels on the emulated database, read back through
// the IFR reader.
#include "foundation/hii/hii_lib_test.h"
#include "platform/hii/hii_bytes_test.h"

namespace {

// Runs the label-based form update against a package list registered in an emulated HII database.
// The fixture holds two opcode buffers, each opening with a label; a test registers forms built by
// builder functions, appends replacement opcodes behind the start label and calls the update.
// Results are checked either as a flat list of disassembled opcode names or, where nothing may
// change, as the exported bytes compared before and after. Registration has to come before any
// export or update, because both work on the handle it stores.
constexpr EFI_GUID kList = {0x5A5A5A5A, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kFormSet = {0x0FA0FA0F, 0x1111, 0x2222, {3, 3, 3, 3, 3, 3, 3, 3}};
constexpr EFI_GUID kOtherSet = {0x0FB0FB0F, 0x1111, 0x2222, {4, 4, 4, 4, 4, 4, 4, 4}};

class HiiFormUpdateTest : public HiiLibTest {
 protected:
  EFI_HII_HANDLE Handle = nullptr;
  HII_OPCODE_HANDLE Start = nullptr, End = nullptr;

  void SetUp () override {
    HiiLibTest::SetUp ();
    Start = HiiOpCodeHandleNew ();
    End = HiiOpCodeHandleNew ();
    // The update takes the first opcode of each buffer as the label to look for, so the labels go
    // in before a test appends anything. Whatever follows the label in Start is the replacement.
    HiiLabelOpCodeAdd (Start, 0x1000);
    HiiLabelOpCodeAdd (End, 0xFFFF);
  }
  void TearDown () override {
    HiiOpCodeHandleFree (Start);
    HiiOpCodeHandleFree (End);
    // Handle is still null in a test that registers nothing, such as the one that passes a NULL
    // handle.
    if (Handle != nullptr) {
      HiiPackagesRemove (Handle);
    }
    HiiLibTest::TearDown ();
  }
  // Form 1 and form 2 of kFormSet, each with the labels 0x1000 and 0xFFFF;
  // form 1 has a text between them.
  static void TwoForms (HII_OPCODE_HANDLE H) {
    HiiFormSetOpCodeAdd (H, &kFormSet, 2, 3, NULL, 0);
    HiiFormOpCodeAdd (H, 1, 4);
    HiiSubtitleOpCodeAdd (H, 5, 0);
    HiiLabelOpCodeAdd (H, 0x1000);
    HiiTextOpCodeAdd (H, 6, 7, 0);
    HiiLabelOpCodeAdd (H, 0xFFFF);
    HiiEndOpCodeAdd (H);
    HiiFormOpCodeAdd (H, 2, 8);
    HiiLabelOpCodeAdd (H, 0x1000);
    HiiLabelOpCodeAdd (H, 0xFFFF);
    HiiEndOpCodeAdd (H);
    // The END before this one closes form 2; this one closes the form set.
    HiiEndOpCodeAdd (H);
  }
  // Registers a list of a string package and the forms packages of the
  // builders.
  void Register (std::initializer_list<void (*) (HII_OPCODE_HANDLE)> Builders) {
    std::vector<UINT8 *> Blocks;
    for (auto Build : Builders) {
      HII_OPCODE_HANDLE H = HiiOpCodeHandleNew ();
      Build (H);
      Blocks.push_back (HiiFormsPackageBuild (H));
      HiiOpCodeHandleFree (H);
    }
    auto Strings = hii_test::StringPackage ("en-US", hii_test::Ucs2Blocks ({u"English"}));
    std::vector<uint8_t> StringArray (4);
    // The length prefix counts its own 4 bytes as well as the string package.
    uint32_t Length = uint32_t (4 + Strings.size ());
    std::memcpy (StringArray.data (), &Length, 4);
    StringArray.insert (StringArray.end (), Strings.begin (), Strings.end ());
    // Pads to three entries so the call below can name them all. The first null ends its argument
    // list: with one builder, Blocks[1] is already the terminator. At most three builders can be
    // passed.
    Blocks.resize (3, nullptr);
    Handle = HiiPackagesRegister (&kList, gImageHandle, StringArray.data (), Blocks[0], Blocks[1], Blocks[2], NULL);
    ASSERT_NE (Handle, nullptr);
    // The blocks belong to the caller and are freed once registration has succeeded; later reads
    // go through Handle.
    for (UINT8 *B : Blocks) {
      if (B != nullptr) {
        PoolFree (B);
      }
    }
  }
  // The opcode names of every forms package, with label numbers.
  std::vector<std::string> Names () {
    auto List = Exported (Handle);
    hii::IfrListing L = hii::DisassemblePackageList (List.data (), List.size ());
    // A fatal ASSERT needs a function returning void, so a malformed listing is recorded here and
    // the names read so far are still returned.
    EXPECT_TRUE (L.Ok) << L.Text ();
    std::vector<std::string> Out;
    for (const hii::IfrOp &Op : L.Ops) {
      // Both labels disassemble to the same name, so the number is added to tell them apart:
      // 0x1000 becomes "LABEL 4096" and 0xFFFF "LABEL 65535".
      Out.push_back (Op.Name == "GUID_LABEL" ? "LABEL " + std::to_string (Op.Get ("Number")) : Op.Name);
    }
    return Out;
  }
};

using NameList = std::vector<std::string>;

TEST_F (HiiFormUpdateTest, ReplacesTheOpcodesBetweenTheLabels) {
  Register ({TwoForms});
  HiiActionOpCodeAdd (Start, 0x10, 9, 10);
  HiiCheckBoxOpCodeAdd (Start, 0x11, 0, 9, 10, 0, 0);
  EXPECT_EQ (HiiFormUpdate (Handle, &kFormSet, 1, Start, End), EFI_SUCCESS);
  EXPECT_EQ (Names (), (NameList {"FORM_SET", "FORM", "SUBTITLE", "LABEL 4096", "ACTION", "CHECKBOX", "LABEL 65535", "END",
                               "FORM", "LABEL 4096", "LABEL 65535", "END", "END"}));
  // Again: the labels are still there, and what was put between them goes.
  Start->Position = 21;
  HiiTextOpCodeAdd (Start, 11, 12, 0);
  EXPECT_EQ (HiiFormUpdate (Handle, &kFormSet, 1, Start, End), EFI_SUCCESS);
  EXPECT_EQ (Names (), (NameList {"FORM_SET", "FORM", "SUBTITLE", "LABEL 4096", "TEXT", "LABEL 65535", "END", "FORM",
                               "LABEL 4096", "LABEL 65535", "END", "END"}));
  // The strings survive.
  EFI_STRING Text = HiiStringFetch (Handle, 1, "en-US");
  ASSERT_NE (Text, nullptr);
  EXPECT_EQ (std::u16string (Text), u"English");
  PoolFree (Text);
}

TEST_F (HiiFormUpdateTest, WithoutAnEndLabelInsertsAfterTheStartLabel) {
  Register ({TwoForms});
  HiiActionOpCodeAdd (Start, 0x10, 9, 10);
  // The NULL form set matches any form set, so form 2 is found by its id alone. With no end label
  // nothing is removed, and ACTION lands between the two labels while form 1 keeps its TEXT.
  EXPECT_EQ (HiiFormUpdate (Handle, NULL, 2, Start, NULL), EFI_SUCCESS);
  EXPECT_EQ (Names (), (NameList {"FORM_SET", "FORM", "SUBTITLE", "LABEL 4096", "TEXT", "LABEL 65535", "END", "FORM",
                               "LABEL 4096", "ACTION", "LABEL 65535", "END", "END"}));
}

// One failing lookup: each row differs from a call that would succeed in a single argument.
struct MissRow {
  const char *Note;
  const EFI_GUID *FormSet;
  EFI_FORM_ID Form;
  UINT16 StartLabel, EndLabel;
};

TEST_F (HiiFormUpdateTest, AMissingFormOrLabelLeavesThePackagesAlone) {
  Register ({TwoForms});
  auto Before = Exported (Handle);
  const MissRow Rows[] = {
    {"start label not in the form", &kFormSet, 1, 0x3000, 0xFFFF},
    {"end label not in the form", &kFormSet, 1, 0x1000, 0x4000},
    {"no such form", &kFormSet, 3, 0x1000, 0xFFFF},
    {"another form set", &kOtherSet, 1, 0x1000, 0xFFFF},
  };
  for (const MissRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    // Fresh buffers are needed because the fixture's Start and End already begin with 0x1000 and
    // 0xFFFF.
    HII_OPCODE_HANDLE S = HiiOpCodeHandleNew (), E = HiiOpCodeHandleNew ();
    HiiLabelOpCodeAdd (S, Row.StartLabel);
    HiiActionOpCodeAdd (S, 0x10, 9, 10);
    HiiLabelOpCodeAdd (E, Row.EndLabel);
    EXPECT_EQ (HiiFormUpdate (Handle, Row.FormSet, Row.Form, S, E), EFI_NOT_FOUND);
    // Compares whole exports, so a partial edit would show too, for instance in the row where the
    // start label is found but the end label is not.
    EXPECT_EQ (Exported (Handle), Before);
    HiiOpCodeHandleFree (S);
    HiiOpCodeHandleFree (E);
  }
}

// A form whose label is followed by an opcode of length 0.
void BrokenAfterLabel (HII_OPCODE_HANDLE H) {
  HiiFormSetOpCodeAdd (H, &kFormSet, 2, 3, NULL, 0);
  HiiFormOpCodeAdd (H, 1, 4);
  HiiLabelOpCodeAdd (H, 0x1000);
  // The two header bytes are written by hand because the opcode creators fill in a real length. A
  // walk that steps by the length would never get past a length of 0.
  UINT8 *Zero = HiiOpCodeBufferGrow (H, 2);
  Zero[0] = EFI_IFR_TEXT_OP;
  Zero[1] = 0;
  HiiLabelOpCodeAdd (H, 0xFFFF);
}

TEST_F (HiiFormUpdateTest, AFormThatCannotBeWalkedIsLeftAlone) {
  Register ({BrokenAfterLabel});
  auto Before = Exported (Handle);
  EXPECT_EQ (HiiFormUpdate (Handle, &kFormSet, 1, Start, End), EFI_NOT_FOUND);
  // Fails even though the start label itself can be reached and no end label is asked for: the bad
  // opcode behind the label is enough to refuse the insertion.
  EXPECT_EQ (HiiFormUpdate (Handle, &kFormSet, 1, Start, NULL), EFI_NOT_FOUND);
  EXPECT_EQ (Exported (Handle), Before);
}

TEST_F (HiiFormUpdateTest, EveryFormsPackageWithTheFormGrowsByTheInsertedOpcodes) {
  // Two identical forms packages in one list; both contain form 1, and both must be updated by the
  // single call.
  Register ({TwoForms, TwoForms});
  // Far more than the package held before.
  for (int I = 0; I < 200; ++I) {
    HiiActionOpCodeAdd (Start, UINT16 (0x100 + I), 9, 10);
  }
  EXPECT_EQ (HiiFormUpdate (Handle, &kFormSet, 1, Start, End), EFI_SUCCESS);
  NameList Got = Names ();
  // Each package starts with 12 opcodes, loses the TEXT between the labels and gains 200 ACTIONs:
  // 12 - 1 + 200 = 211, so 422 for the two.
  EXPECT_EQ (Got.size (), 2 * (12 - 1 + 200));
  EXPECT_EQ (std::count (Got.begin (), Got.end (), "ACTION"), 400);
}

TEST_F (HiiFormUpdateTest, AMissingHandleIsAnAssertion) {
  // Lets the call return after its assertion, so that both the status and the recorded text can be
  // checked.
  ContinueAfterAssertions ();
  EXPECT_EQ (HiiFormUpdate (NULL, &kFormSet, 1, Start, End), EFI_INVALID_PARAMETER);
  // The expected text has NULL already expanded by the preprocessor, so it depends on how the
  // macro is defined.
  EXPECT_EQ (AssertionTexts (), std::vector<std::string> {"HiiHandle != ((void *) 0)"});
}

}  // namespace
