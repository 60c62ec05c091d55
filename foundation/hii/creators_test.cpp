// The opcode buffers and every creator, read back through the IFR reader:
// each row builds opcodes and names the opcodes, byte lengths and fields
// the reader must find.
#include <functional>

#include "foundation/base/unaligned.h"
#include "foundation/hii/hii_lib_test.h"

// The test program is the image; status codes name it by this GUID.
extern "C" const EFI_GUID gImageFileGuid = {0x1E57C0DE, 0x0005, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 5}};

namespace {

// Its fields are all different, so a swapped or shifted byte would show in the text form below.
constexpr EFI_GUID kFormSet = {0x1A2B3C4D, 0x5E6F, 0x7081, {0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x09}};
constexpr EFI_GUID kClass1 = {0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};
constexpr EFI_GUID kClass2 = {0x2F9F1C22, 0x3F1D, 0x4A5E, {0x8C, 0x7E, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};
constexpr EFI_GUID kClass3 = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
// The text form of kFormSet as the reader prints it; the two have to be changed together.
constexpr const char *kFormSetText = "1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809";

// What the reader should report for one opcode. Length covers the whole opcode with its two-byte
// header. Fields lists only the values a row cares about; others are not checked.
struct Expect {
  const char *Name;
  size_t Length;
  std::vector<std::pair<const char *, uint64_t>> Fields;
};

// One case: Build appends to an empty handle, and Ops is the complete listing expected from it.
struct Row {
  const char *Note;
  std::function<void (HII_OPCODE_HANDLE)> Build;
  std::vector<Expect> Ops;  // every opcode the handle holds, in order
};

class HiiCreators : public HiiLibTest {
 protected:
  // Builds each row in a handle of its own, reads the bytes back through the IFR reader and
  // compares opcode by opcode. Names, lengths and fields come from the reader, so a creator is not
  // tested against its own structures.
  void Check (const std::vector<Row> &Rows) {
    for (const Row &R : Rows) {
      SCOPED_TRACE (R.Note);
      HII_OPCODE_HANDLE Handle = HiiOpCodeHandleNew ();
      ASSERT_NE (Handle, nullptr);
      R.Build (Handle);
      hii::IfrListing L = Listing (Handle);
      // The reader has to accept the whole buffer, so each row must close the scopes it opens.
      EXPECT_TRUE (L.Ok) << L.Text ();
      // Fatal, because the loop below indexes both lists with the same counter.
      ASSERT_EQ (L.Ops.size (), R.Ops.size ()) << L.Text ();
      size_t Total = 0;
      for (size_t I = 0; I < R.Ops.size (); ++I) {
        const hii::IfrOp &Op = L.Ops[I];
        EXPECT_EQ (Op.Name, R.Ops[I].Name) << L.Text ();
        EXPECT_EQ (Op.Length, R.Ops[I].Length) << Op.Line ();
        for (const auto &[Field, Value] : R.Ops[I].Fields) {
          // Presence is checked apart from the value: many rows expect 0, and a missing field
          // should not pass for that.
          EXPECT_TRUE (Op.Has (Field)) << Field << " missing: " << Op.Line ();
          EXPECT_EQ (Op.Get (Field), Value) << Field << ": " << Op.Line ();
        }
        Total += Op.Length;
      }
      // The lengths must add up to the bytes used, so nothing is left over between or after the
      // opcodes.
      EXPECT_EQ (Total, Handle->Position);
      HiiOpCodeHandleFree (Handle);
    }
  }
};

// An options handle with two UINT8 options, freed at the end of the test.
struct Options {
  // Created by the member initializer, so it is ready when the constructor body adds to it.
  HII_OPCODE_HANDLE Handle = HiiOpCodeHandleNew ();
  Options () {
    // The first option carries the default flag; the second has none, so the two can be told
    // apart.
    HiiOneOfOptionOpCodeAdd (Handle, 0x30, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_8, 1);
    HiiOneOfOptionOpCodeAdd (Handle, 0x31, 0, EFI_IFR_TYPE_NUM_SIZE_8, 2);
  }
  ~Options () { HiiOpCodeHandleFree (Handle); }
};

// Covers the simple creators in their short and long forms. The short forms also pin the store
// numbers they fill in: 0x1000 for checkboxes, 0x6666 for numerics and strings.
TEST_F (HiiCreators, StatementsAndQuestionsHaveThePublishedLengthsAndFields) {
  const std::vector<Row> Rows = {
    {"subtitle, short form", [] (auto H) { HiiSubtitleOpCodeAdd (H, 5, 0); },
     {{"SUBTITLE", 7, {{"Prompt", 5}, {"Help", 0}, {"Flags", 0}}}}},
    {"subtitle with help, flags and a scope", [] (auto H) {
       // A scope of 1 leaves the subtitle open, so the row adds the END itself.
       HiiSubtitleOpCodeAdd (H, 5, 6, EFI_IFR_FLAGS_HORIZONTAL, 1);
       HiiEndOpCodeAdd (H);
     },
     {{"SUBTITLE", 7, {{"Prompt", 5}, {"Help", 6}, {"Flags", 1}}}, {"END", 2, {}}}},
    {"action, short form", [] (auto H) { HiiActionOpCodeAdd (H, 0x1001, 7, 8); },
     {{"ACTION", 15, {{"QuestionId", 0x1001}, {"Prompt", 7}, {"Help", 8}, {"QuestionFlags", 0x04},
                      {"QuestionConfig", 0}, {"VarStoreId", 0}}}}},
    {"action with flags and a configuration string", [] (auto H) { HiiActionOpCodeAdd (H, 0x22, 7, 8, 0x11, 0x99); },
     {{"ACTION", 15, {{"QuestionFlags", 0x11}, {"QuestionConfig", 0x99}}}}},
    {"checkbox on the default store", [] (auto H) { HiiCheckBoxOpCodeAdd (H, 0x40, 0x0C, 9, 10, 0x04, 1); },
     {{"CHECKBOX", 14, {{"QuestionId", 0x40}, {"VarStoreId", 0x1000}, {"VarOffset", 0x0C}, {"Prompt", 9},
                        {"Help", 10}, {"QuestionFlags", 4}, {"Flags", 1}}}}},
    {"checkbox on store 0 with a default", [] (auto H) {
       // The defaults are built in a handle of their own and freed before the listing is read,
       // which shows that their bytes were copied into H.
       HII_OPCODE_HANDLE D = HiiOpCodeHandleNew ();
       HiiDefaultOpCodeAdd (D, EFI_HII_DEFAULT_CLASS_STANDARD, EFI_IFR_TYPE_BOOLEAN, 1);
       HiiCheckBoxOpCodeAdd (H, 0x41, 0, 3, 9, 10, 0, 0, D);
       HiiOpCodeHandleFree (D);
     },
     {{"CHECKBOX", 14, {{"VarStoreId", 0}, {"VarOffset", 3}}},
      {"DEFAULT", 6, {{"DefaultId", 0}, {"Type", EFI_IFR_TYPE_BOOLEAN}, {"Value", 1}}},
      {"END", 2, {}}}},
    {"goto", [] (auto H) { HiiGotoOpCodeAdd (H, 0x1234, 11, 12, 0x04, 0x77); },
     {{"REF", 15, {{"FormId", 0x1234}, {"Prompt", 11}, {"Help", 12}, {"QuestionFlags", 4}, {"QuestionId", 0x77}}}}},
    {"goto another form set", [] (auto H) { HiiGotoExOpCodeAdd (H, 3, 11, 12, 0x10, 0x78, &kFormSet, 0); },
     {{"REF", 33, {{"FormId", 3}, {"QuestionFlags", 0x10}, {"QuestionId", 0x78}, {"RefQuestionId", 0}}}}},
    {"goto another form set by device path", [] (auto H) { HiiGotoExOpCodeAdd (H, 3, 11, 12, 0, 0x79, &kFormSet, 0x55); },
     {{"REF", 35, {{"FormId", 3}, {"DevicePath", 0x55}}}}},
    {"goto another form set, short form", [] (auto H) { HiiGotoExOpCodeAdd (H, 11, 12, 0x7A, &kFormSet, 0x56); },
     {{"REF", 35, {{"FormId", 0}, {"QuestionFlags", 0}, {"QuestionId", 0x7A}, {"DevicePath", 0x56}}}}},
    {"numeric of one byte, short form", [] (auto H) { HiiNumericOpCodeAdd (H, 0x50, 4, 13, 14, 0, 1, 200); },
     {{"NUMERIC", 17, {{"VarStoreId", 0x6666}, {"VarOffset", 4}, {"QuestionFlags", 0}, {"Flags", 0},
                       {"Minimum", 1}, {"Maximum", 200}, {"Step", 0}}}}},
    {"numeric of two bytes", [] (auto H) { HiiNumericOpCodeAdd (H, 0x51, 2, 6, 13, 14, 0x04, 1, 10, 0x1234); },
     {{"NUMERIC", 20, {{"VarStoreId", 2}, {"QuestionFlags", 4}, {"Flags", 1}, {"Minimum", 10},
                       {"Maximum", 0x1234}}}}},
    {"numeric of four bytes", [] (auto H) { HiiNumericOpCodeAdd (H, 0x52, 2, 6, 13, 14, 0, 2, 0, 0xFFFFFFFF); },
     {{"NUMERIC", 26, {{"Maximum", 0xFFFFFFFF}}}}},
    {"numeric of eight bytes with a step and a default", [] (auto H) {
       // Uses the largest width throughout: 14 + 3 * 8 = 38 bytes for the question and 5 + 8 = 13
       // for its default. The default's eight bytes all differ, so truncation or reordering would
       // show.
       HII_OPCODE_HANDLE D = HiiOpCodeHandleNew ();
       HiiDefaultOpCodeAdd (D, 0, EFI_IFR_TYPE_NUM_SIZE_64, 0x0102030405060708);
       HiiNumericOpCodeAdd (H, 0x53, 2, 6, 13, 14, 0, 3, 0, ~0ULL, 5, D);
       HiiOpCodeHandleFree (D);
     },
     {{"NUMERIC", 38, {{"Maximum", ~0ULL}, {"Step", 5}}},
      {"DEFAULT", 13, {{"Value", 0x0102030405060708}}},
      {"END", 2, {}}}},
    {"string, short form", [] (auto H) { HiiStringOpCodeAdd (H, 0x60, 8, 15, 16, 0x04, 2, 40); },
     {{"STRING", 16, {{"VarStoreId", 0x6666}, {"VarOffset", 8}, {"QuestionFlags", 4}, {"MinSize", 2},
                      {"MaxSize", 40}, {"Flags", 0}}}}},
    {"string on a store, with its end", [] (auto H) {
       // No defaults are passed, yet this overload still opens a scope, hence the END in the
       // expected list.
       HiiStringOpCodeAdd (H, 0x61, 3, 8, 15, 16, 0, EFI_IFR_STRING_MULTI_LINE, 0, 255);
     },
     {{"STRING", 16, {{"VarStoreId", 3}, {"Flags", 1}, {"MaxSize", 255}}}, {"END", 2, {}}}},
    {"label, long form", [] (auto H) { HiiLabelOpCodeAdd (H, 0x1000); }, {{"GUID_LABEL", 21, {{"Number", 0x1000}}}}},
    {"label, the caller fills the extension", [] (auto H) {
       // The extension begins after the 18 bytes of the GUID opcode: its opcode at byte 18, then
       // the number low byte first, so FE FF reads as 0xFFFE.
       UINT8 *Label = HiiLabelOpCodeAdd (H);
       Label[18] = EFI_IFR_EXTEND_OP_LABEL;
       Label[19] = 0xFE;
       Label[20] = 0xFF;
     },
     {{"GUID_LABEL", 21, {{"Number", 0xFFFE}}}}},
    {"guid opcode with its own data", [] (auto H) {
       // The data stands for the whole opcode. Bytes 0 to 17 are replaced by the header and the
       // GUID, and byte 18 is the first that remains the caller's.
       UINT8 Data[24] = {};
       Data[18] = 0xAB;
       HiiGuidOpCodeAdd (H, &kFormSet, Data, sizeof (Data));
     },
     {{"GUID", 24, {}}}},
    {"text", [] (auto H) { HiiTextOpCodeAdd (H, 17, 18, 19); },
     {{"TEXT", 8, {{"Prompt", 17}, {"Help", 18}, {"TextTwo", 19}}}}},
    {"reset button", [] (auto H) { HiiResetButtonOpCodeAdd (H, 17, 18, 1); }, {{"RESET_BUTTON", 8, {{"DefaultId", 1}}}}},
    {"password", [] (auto H) { HiiPasswordOpCodeAdd (H, 0x70, 1, 0x20, 20, 21, 0x04, 6, 20); },
     {{"PASSWORD", 17, {{"QuestionId", 0x70}, {"VarOffset", 0x20}, {"MinSize", 6}, {"MaxSize", 20}}}}},
    {"date and time", [] (auto H) {
       // The mask keeps a single storage bit, and the listing must show it unchanged as Flags
       // 0x10.
       HiiDateOpCodeAdd (H, 0x71, 1, 0, 22, 23, 0, QF_DATE_STORAGE & 0x10);
       HiiTimeOpCodeAdd (H, 0x72, 1, 4, 22, 23, 0, 0);
     },
     {{"DATE", 14, {{"QuestionId", 0x71}, {"Flags", 0x10}}}, {"TIME", 14, {{"VarOffset", 4}}}}},
  };
  Check (Rows);
}

// An option is 6 fixed bytes plus its value, so the expected lengths run from 6 + 1 = 7 to 6 + 8 =
// 14.
TEST_F (HiiCreators, OptionsTakeTheWidthOfTheirType) {
  struct Width {
    UINT8 Type;
    size_t Length;
    uint64_t Value;
  };
  // The time packs hour, minute and second from the low byte up: 0x3B1E17 is 23:30:59 and takes 3
  // bytes. The date holds a 16-bit year, then month and day: 0x1F0C07E8 is 2024, 12, 31.
  const Width Widths[] = {
    {EFI_IFR_TYPE_NUM_SIZE_8, 7, 0xAB},        {EFI_IFR_TYPE_NUM_SIZE_16, 8, 0xABCD},
    {EFI_IFR_TYPE_NUM_SIZE_32, 10, 0xABCDEF01}, {EFI_IFR_TYPE_NUM_SIZE_64, 14, 0x0123456789ABCDEF},
    {EFI_IFR_TYPE_BOOLEAN, 7, 1},               {EFI_IFR_TYPE_TIME, 9, 0x3B1E17},
    {EFI_IFR_TYPE_DATE, 10, 0x1F0C07E8},        {EFI_IFR_TYPE_STRING, 8, 0x4321},
  };
  std::vector<Row> Rows;
  for (const Width &W : Widths) {
    // W is captured by value because Build runs later, inside Check, when the loop is over.
    Rows.push_back ({"option", [W] (auto H) { HiiOneOfOptionOpCodeAdd (H, 0x33, EFI_IFR_OPTION_DEFAULT, W.Type, W.Value); },
                     {{"ONE_OF_OPTION", W.Length, {{"Option", 0x33}, {"Flags", 0x10}, {"Type", W.Type}, {"Value", W.Value}}}}});
  }
  Check (Rows);
}

// Checks the order within a question's scope: the options, then the defaults, then one END.
TEST_F (HiiCreators, ChoicesHoldTheirOptionsAndDefaultsInTheirScope) {
  // The same options handle serves all three rows, since appending it to a question leaves it as
  // it was.
  Options O;
  HII_OPCODE_HANDLE Defaults = HiiOpCodeHandleNew ();
  // The manufacturing class has identifier 1, which tells this default from the standard one with
  // 0.
  HiiDefaultOpCodeAdd (Defaults, EFI_HII_DEFAULT_CLASS_MANUFACTURING, EFI_IFR_TYPE_NUM_SIZE_8, 2);
  const Expect Option1 = {"ONE_OF_OPTION", 7, {{"Option", 0x30}, {"Value", 1}, {"Flags", 0x10}}};
  const Expect Option2 = {"ONE_OF_OPTION", 7, {{"Option", 0x31}, {"Value", 2}}};
  const std::vector<Row> Rows = {
    {"one of a byte", [&] (auto H) { HiiOneOfOpCodeAdd (H, 0x80, 1, 5, 24, 25, 0x04, EFI_IFR_NUMERIC_SIZE_1, O.Handle); },
     {{"ONE_OF", 17, {{"QuestionId", 0x80}, {"VarStoreId", 1}, {"VarOffset", 5}, {"QuestionFlags", 4}, {"Flags", 0}}},
      Option1, Option2, {"END", 2, {}}}},
    {"one of four bytes with defaults", [&] (auto H) {
       // The question is four bytes wide while its options are of a one-byte type: each opcode's
       // length follows its own flags or type.
       HiiOneOfOpCodeAdd (H, 0x81, 1, 5, 24, 25, 0, EFI_IFR_NUMERIC_SIZE_4, O.Handle, Defaults);
     },
     {{"ONE_OF", 26, {{"Flags", 2}}}, Option1, Option2, {"DEFAULT", 6, {{"DefaultId", 1}, {"Value", 2}}}, {"END", 2, {}}}},
    {"ordered list", [&] (auto H) {
       // NULL defaults still leave a scope to close, because the options are in it.
       HiiOrderedListOpCodeAdd (H, 0x82, 1, 8, 26, 27, 0, EFI_IFR_UNIQUE_SET, EFI_IFR_TYPE_NUM_SIZE_8, 4, O.Handle, NULL);
     },
     {{"ORDERED_LIST", 15, {{"QuestionId", 0x82}, {"MaxContainers", 4}, {"Flags", 1}}}, Option1, Option2,
      {"END", 2, {}}}},
  };
  Check (Rows);
  // Freed only after Check, which is where the rows use it.
  HiiOpCodeHandleFree (Defaults);
}

// Puts the form set, store and condition creators together as a form would, then reads the nesting
// back.
TEST_F (HiiCreators, FormSkeletonsReadBackWhole) {
  const EFI_GUID Classes[] = {kClass1, kClass2, kClass3};
  const UINT16 Values[] = {1, 5, 9};
  const std::vector<Row> Rows = {
    {"form set without classes", [] (auto H) {
       // Without class GUIDs the opcode is 23 bytes with Flags 0. Each class adds 16 bytes and is
       // counted in Flags, so one class gives 39 bytes and three give 71.
       HiiFormSetOpCodeAdd (H, &kFormSet, 2, 3, NULL, 0);
       HiiEndOpCodeAdd (H);
     },
     {{"FORM_SET", 23, {{"Title", 2}, {"Help", 3}, {"Flags", 0}}}, {"END", 2, {}}}},
    {"form set with three classes", [&] (auto H) {
       HiiFormSetOpCodeAdd (H, &kFormSet, 2, 3, Classes, 3);
       HiiEndOpCodeAdd (H);
     },
     {{"FORM_SET", 71, {{"Flags", 3}}}, {"END", 2, {}}}},
    {"a whole form", [&] (auto H) {
       HiiFormSetOpCodeAdd (H, &kFormSet, 2, 3, Classes, 1);
       HiiDefaultStoreOpCodeAdd (H, 4, EFI_HII_DEFAULT_CLASS_STANDARD);
       // The store name is stored with its NUL: 22 + 8 = 30 bytes for "BmmData", and 26 + 6 = 32
       // for the EFI store named "Setup" below.
       HiiVarStoreOpCodeAdd (H, 1, &kFormSet, 0x40, "BmmData");
       HiiVarStoreEfiOpCodeAdd (H, 2, &kFormSet, 7, 16, "Setup");
       HiiVarStoreNameValueOpCodeAdd (H, 3, &kFormSet);
       HiiFormOpCodeAdd (H, 0x1000, 5);
       // A condition opens a scope that holds its expression first and then the statements it
       // governs, up to the END.
       HiiSuppressIfOpCodeAdd (H);
       HiiTrueOpCodeAdd (H);
       HiiTextOpCodeAdd (H, 6, 7, 0);
       HiiEndOpCodeAdd (H);
       HiiGrayOutIfOpCodeAdd (H);
       // Expressions are in postfix order: two comparisons, OR to join them, NOT to invert the
       // result.
       HiiEqIdValOpCodeAdd (H, 0x80, 3);
       // The list is 6 fixed bytes and 2 for each value, 6 + 3 * 2 = 12. The listing's numeric
       // Values field is the count, 3.
       HiiEqIdValListOpCodeAdd (H, 0x81, Values, 3);
       HiiOrOpCodeAdd (H);
       HiiNotOpCodeAdd (H);
       // With NULL defaults the checkbox opens no scope, so the next END closes the gray-out
       // condition.
       HiiCheckBoxOpCodeAdd (H, 0x83, 1, 0, 8, 9, 0, 0, NULL);
       HiiEndOpCodeAdd (H);
       HiiDisableIfOpCodeAdd (H);
       // Again in postfix order: the comparison and FALSE come first, AND combines them.
       HiiEqIdIdOpCodeAdd (H, 1, 2);
       HiiFalseOpCodeAdd (H);
       HiiAndOpCodeAdd (H);
       HiiLabelOpCodeAdd (H, 0x2000);
       HiiEndOpCodeAdd (H);
       HiiInconsistentIfOpCodeAdd (H, 10);
       HiiQuestionRefOpCodeAdd (H, 0x80);
       // A constant of this type is expected as an opcode named UINT16, with 2 bytes of value
       // after the 2-byte header.
       HiiConstantOpCodeAdd (H, EFI_IFR_TYPE_NUM_SIZE_16, 0x1234);
       HiiEndOpCodeAdd (H);
       HiiEndOpCodeAdd (H);  // form
       HiiEndOpCodeAdd (H);  // form set
     },
     {{"FORM_SET", 39, {{"Flags", 1}}},
      {"DEFAULTSTORE", 6, {{"DefaultName", 4}, {"DefaultId", 0}}},
      {"VARSTORE", 30, {{"VarStoreId", 1}, {"Size", 0x40}}},
      {"VARSTORE_EFI", 32, {{"VarStoreId", 2}, {"Attributes", 7}, {"Size", 16}}},
      {"VARSTORE_NAME_VALUE", 20, {{"VarStoreId", 3}}},
      {"FORM", 6, {{"FormId", 0x1000}, {"Title", 5}}},
      {"SUPPRESS_IF", 2, {}}, {"TRUE", 2, {}}, {"TEXT", 8, {}}, {"END", 2, {}},
      {"GRAY_OUT_IF", 2, {}}, {"EQ_ID_VAL", 6, {{"QuestionId", 0x80}, {"Value", 3}}},
      {"EQ_ID_VAL_LIST", 12, {{"QuestionId", 0x81}, {"Values", 3}}}, {"OR", 2, {}}, {"NOT", 2, {}},
      {"CHECKBOX", 14, {{"VarStoreId", 1}}}, {"END", 2, {}},
      {"DISABLE_IF", 2, {}}, {"EQ_ID_ID", 6, {{"QuestionId1", 1}, {"QuestionId2", 2}}}, {"FALSE", 2, {}},
      {"AND", 2, {}}, {"GUID_LABEL", 21, {{"Number", 0x2000}}}, {"END", 2, {}},
      {"INCONSISTENT_IF", 4, {{"Error", 10}}}, {"QUESTION_REF1", 4, {{"QuestionId", 0x80}}},
      {"UINT16", 4, {{"Value", 0x1234}}}, {"END", 2, {}},
      {"END", 2, {}}, {"END", 2, {}}}},
  };
  Check (Rows);

  // Text fields the number table cannot hold.
  HII_OPCODE_HANDLE H = HiiOpCodeHandleNew ();
  // Two classes are enough here: the reader counts them from 0, so ClassGuid1 is the second,
  // kClass2.
  HiiFormSetOpCodeAdd (H, &kFormSet, 2, 3, Classes, 2);
  HiiVarStoreOpCodeAdd (H, 1, &kFormSet, 0x40, "BmmData");
  HiiEqIdValListOpCodeAdd (H, 0x81, Values, 3);
  // Only the form set opened a scope, so one END balances the buffer.
  HiiEndOpCodeAdd (H);
  hii::IfrListing L = Listing (H);
  ASSERT_TRUE (L.Ok) << L.Text ();
  EXPECT_EQ (L.Ops[0].GetText ("Guid"), kFormSetText);
  EXPECT_EQ (L.Ops[0].GetText ("ClassGuid1"), "2F9F1C22-3F1D-4A5E-8C7E-112233445566");
  EXPECT_EQ (L.Ops[1].GetText ("Name"), "BmmData");
  // The values in full, where the number table gave only their count.
  EXPECT_EQ (L.Ops[2].GetText ("Values"), "1,5,9");
  HiiOpCodeHandleFree (H);
}

// Shows that the reader does check nesting; the Ok tests elsewhere would mean little otherwise.
TEST_F (HiiCreators, AnEndWithoutAScopeIsRefusedByTheReader) {
  HII_OPCODE_HANDLE H = HiiOpCodeHandleNew ();
  HiiEndOpCodeAdd (H);
  EXPECT_FALSE (Listing (H).Ok);
  HiiOpCodeHandleFree (H);
}

// ---- buffers ---------------------------------------------------------------------

TEST_F (HiiCreators, ANewHandleHoldsFiveHundredTwelveBytes) {
  HII_OPCODE_HANDLE H = HiiOpCodeHandleNew ();
  EXPECT_EQ (H->BufferSize, 512u);
  EXPECT_EQ (H->Position, 0u);
  HiiOpCodeHandleFree (H);
}

TEST_F (HiiCreators, ALargeAppendGrowsTheBufferOnceBySizePlus512) {
  HII_OPCODE_HANDLE Raw = HiiOpCodeHandleNew ();
  for (int I = 0; I < 40; ++I) {
    // 34 actions take 510 of the 512 bytes; the 35th would reach 525, so the buffer grows to 512 +
    // 15 + 512 = 1039, enough for all 600.
    HiiActionOpCodeAdd (Raw, UINT16 (I), 1, 2);  // 40 x 15 = 600 bytes
  }
  ASSERT_EQ (Raw->Position, 600u);
  EXPECT_EQ (Raw->BufferSize, 512u + 15 + 512);  // grew once, at the 35th action

  HII_OPCODE_HANDLE H = HiiOpCodeHandleNew ();
  // Taken after both handles exist, so the difference below counts only what the append allocates.
  UINT64 Allocations = dxe::Current ().Mem.Allocations;
  UINT8 *At = HiiRawOpCodesAppend (H, Raw);
  ASSERT_NE (At, nullptr);
  // H was empty, so the first appended opcode is at the start of the buffer, wherever growth has
  // put it.
  EXPECT_EQ (At, H->Buffer);
  // Growth adds the requested size and 512 more to the old size: 512 + 600 + 512 = 1624.
  EXPECT_EQ (H->BufferSize, 512u + 600 + 512);
  EXPECT_EQ (dxe::Current ().Mem.Allocations, Allocations + 1);
  EXPECT_EQ (InUse (H), InUse (Raw));

  // Appending a handle to itself doubles it.
  HiiRawOpCodesAppend (H, H);
  // The second 600 bytes fit in the 1624, so this case copies within one buffer and does not grow
  // it.
  EXPECT_EQ (H->Position, 1200u);
  EXPECT_TRUE (Listing (H).Ok);
  HiiOpCodeHandleFree (H);
  HiiOpCodeHandleFree (Raw);
}

TEST_F (HiiCreators, CreatorsReturnTheOpcodeInTheBuffer) {
  HII_OPCODE_HANDLE H = HiiOpCodeHandleNew ();
  HiiSubtitleOpCodeAdd (H, 1, 0);
  UINT8 *Check = HiiCheckBoxOpCodeAdd (H, 1, 2, 3, 4, 0, 0);
  // The subtitle before it takes 7 bytes. The pointer must lead to the new opcode, not to the
  // start of the buffer.
  EXPECT_EQ (Check, H->Buffer + 7);
  EXPECT_EQ (Check[0], EFI_IFR_CHECKBOX_OP);
  HiiOpCodeHandleFree (H);
}

TEST_F (HiiCreators, AFailedGrowthAssertsAndReturnsNull) {
  // Lets the code run on past a failed assertion, so that its return value can be checked as well.
  ContinueAfterAssertions ();
  HII_OPCODE_HANDLE H = HiiOpCodeHandleNew ();
  // Moves the position to 500 without building opcodes. The 15 bytes of an action then need 515,
  // just past the 512 available.
  HiiOpCodeBufferGrow (H, 500);
  // Makes the very next allocation fail, which is the one the growth asks for.
  dxe::Current ().Mem.InjectFailureAt = dxe::Current ().Mem.Allocations + 1;
  EXPECT_EQ (HiiActionOpCodeAdd (H, 1, 2, 3), nullptr);
  // A failed append leaves the position alone, so the earlier contents still count.
  EXPECT_EQ (H->Position, 500u);
  EXPECT_EQ (AssertionTexts (), std::vector<std::string> {"Buffer != ((void *) 0)"});
  HiiOpCodeHandleFree (H);
}

TEST_F (HiiCreators, AnOpcodePast127BytesIsAnAssertion) {
  ContinueAfterAssertions ();
  HII_OPCODE_HANDLE H = HiiOpCodeHandleNew ();
  UINT8 Template[0x80] = {};
  // 0x70 + 0x10 is 0x80, one more than the seven-bit length can hold. Nothing may be appended.
  EXPECT_EQ (HiiOpCodeAppendExt (H, Template, EFI_IFR_GUID_OP, 0x70, 0x10, 0), nullptr);
  EXPECT_EQ (H->Position, 0u);
  // 0x70 + 0x0F is 0x7F, the largest length allowed. The single assertion expected below belongs
  // to the call before this one.
  EXPECT_NE (HiiOpCodeAppendExt (H, Template, EFI_IFR_GUID_OP, 0x70, 0x0F, 0), nullptr);
  EXPECT_EQ (AssertionTexts (), std::vector<std::string> {"(OpCodeSize + ExtensionSize) <= 0x7F"});
  HiiOpCodeHandleFree (H);
}

TEST_F (HiiCreators, MissingHandlesAreAssertions) {
  ContinueAfterAssertions ();
  HII_OPCODE_HANDLE H = HiiOpCodeHandleNew ();
  // The question's own handle is valid; only the required options are missing.
  EXPECT_EQ (HiiOneOfOpCodeAdd (H, 1, 1, 0, 2, 3, 0, 0, NULL), nullptr);
  EXPECT_EQ (HiiRawOpCodesAppend (H, NULL), nullptr);
  HiiOpCodeHandleFree (NULL);
  // The texts are listed in the order of the three calls, one for each.
  EXPECT_EQ (AssertionTexts (), (std::vector<std::string> {"OptionsOpCodeHandle != ((void *) 0)",
                                                            "RawOpCodeHandle != ((void *) 0)",
                                                            "OpCodeHandle != ((void *) 0)"}));
  HiiOpCodeHandleFree (H);
}

TEST_F (HiiCreators, AFormsPackageWrapsTheOpcodes) {
  HII_OPCODE_HANDLE H = HiiOpCodeHandleNew ();
  HiiFormSetOpCodeAdd (H, &kFormSet, 2, 3, NULL, 0);
  HiiEndOpCodeAdd (H);
  UINT8 *Block = HiiFormsPackageBuild (H);
  ASSERT_NE (Block, nullptr);
  // The total counts itself: 4 bytes of length, 4 of package header and 23 + 2 = 25 of opcodes, 33
  // in all.
  EXPECT_EQ (ReadUnalignedU32 (Block), 4 + 4 + 25u);
  // The package starts after the length field and is 4 + 25 = 29 bytes long.
  hii::IfrListing L = hii::DisassembleFormsPackage (Block + 4, 29);
  EXPECT_TRUE (L.Ok) << L.Text ();
  EXPECT_EQ (L.Ops.size (), 2u);
  // The block is an allocation of its own, released separately from the handle.
  PoolFree (Block);
  HiiOpCodeHandleFree (H);
}

}  // namespace
