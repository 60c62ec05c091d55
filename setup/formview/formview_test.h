// Test support for Formview: the engine's state reset on a fresh machine
// with the display library's fixture, a form's strings, and records built
// by hand the way a browser hands them over.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "foundation/hii/hii_tables.h"
#include "foundation/lists/lists.h"
#include "setup/displaylib/display_test.h"
#include "setup/formview/formview.h"

using OpCode = std::vector<uint8_t>;
using Keys = std::vector<std::pair<UINT16, CHAR16>>;
// Keys are pairs of scan code and character, in the order Press takes them apart. Enter and
// backspace travel as characters with scan code 0; the arrows and escape have a scan code and
// character 0.
constexpr std::pair<UINT16, CHAR16> kEnter = {0, u'\r'};
constexpr std::pair<UINT16, CHAR16> kEsc = {SCAN_ESC, 0};
constexpr std::pair<UINT16, CHAR16> kUp = {SCAN_UP, 0};
constexpr std::pair<UINT16, CHAR16> kDown = {SCAN_DOWN, 0};
constexpr std::pair<UINT16, CHAR16> kLeft = {SCAN_LEFT, 0};
constexpr std::pair<UINT16, CHAR16> kRight = {SCAN_RIGHT, 0};
constexpr std::pair<UINT16, CHAR16> kBack = {0, CHAR_BACKSPACE};

// Opcodes as a form's IFR holds them.
namespace ifr {

// Stores the low byte first, as IFR does, and needs no alignment: 0x1234 at 13 puts 0x34 in B[13]
// and 0x12 in B[14]. There is no bounds check, so B must already reach past At + 1.
inline void Put16 (OpCode &B, size_t At, uint16_t V) {
  B[At] = (uint8_t) V;
  B[At + 1] = (uint8_t) (V >> 8);
}
// Lays down the header (opcode, length) and the prompt and help ids; the rest stays zero. Length
// must be at least 6 for the two ids and fit the single length byte.
inline OpCode Statement (uint8_t Op, size_t Length, uint16_t Prompt, uint16_t Help = 0) {
  OpCode B (Length, 0);
  B[0] = Op;
  B[1] = (uint8_t) Length;
  Put16 (B, 2, Prompt);
  Put16 (B, 4, Help);
  return B;
}
// Adds the question id at offset 6. Bytes 8 to 12, the variable store fields and the question
// flags, stay zero, so the callers write their own fields from offset 13 on.
inline OpCode Question (uint8_t Op, size_t Length, uint16_t Id, uint16_t Prompt, uint16_t Help = 0) {
  OpCode B = Statement (Op, Length, Prompt, Help);
  Put16 (B, 6, Id);
  return B;
}
inline OpCode Subtitle (uint16_t Prompt) { return Statement (EFI_IFR_SUBTITLE_OP, 7, Prompt); }
// The second text id sits at offset 6, where a question would have its id. Zero there means that
// the statement has no second text, which is how TextTwo in the menu code reads it.
inline OpCode Text (uint16_t Prompt, uint16_t Help = 0, uint16_t Two = 0) {
  OpCode B = Statement (EFI_IFR_TEXT_OP, 8, Prompt, Help);
  Put16 (B, 6, Two);
  return B;
}
inline OpCode Action (uint16_t Id, uint16_t Prompt, uint16_t Help = 0) {
  return Question (EFI_IFR_ACTION_OP, 15, Id, Prompt, Help);
}
inline OpCode Goto (uint16_t Id, uint16_t Prompt, uint16_t FormId) {
  OpCode B = Question (EFI_IFR_REF_OP, 15, Id, Prompt);
  Put16 (B, 13, FormId);
  return B;
}
inline OpCode CheckBox (uint16_t Id, uint16_t Prompt, uint16_t Help = 0) {
  return Question (EFI_IFR_CHECKBOX_OP, 14, Id, Prompt, Help);
}
// Numeric or one-of: flags (size and display), then minimum, maximum, step.
inline OpCode Numeric (uint16_t Id, uint16_t Prompt, uint8_t Flags, uint64_t Min, uint64_t Max, uint64_t Step,
                       uint8_t Op = EFI_IFR_NUMERIC_OP) {
  // The low two bits of Flags select the width of the three limits: 0, 1, 2 and 3 give 1, 2, 4 and
  // 8 bytes, hence opcodes of 17, 20, 26 and 38 bytes.
  size_t Size = (size_t) 1 << (Flags & 3);
  OpCode B = Question (Op, 14 + 3 * Size, Id, Prompt);
  B[13] = Flags;
  // The limits follow each other low byte first. With Size 2, Min takes bytes 14 and 15, Max 16
  // and 17, Step 18 and 19; higher bytes of a larger value are dropped.
  for (size_t I = 0; I < Size; ++I) {
    B[14 + I] = (uint8_t) (Min >> (8 * I));
    B[14 + Size + I] = (uint8_t) (Max >> (8 * I));
    B[14 + 2 * Size + I] = (uint8_t) (Step >> (8 * I));
  }
  return B;
}
// Shares the numeric layout with all limits zero. The choices are not part of this opcode: the
// fixture's Option adds them as separate records.
inline OpCode OneOf (uint16_t Id, uint16_t Prompt, uint8_t Flags = 0) {
  return Numeric (Id, Prompt, Flags, 0, 0, 0, EFI_IFR_ONE_OF_OP);
}
inline OpCode OrderedList (uint16_t Id, uint16_t Prompt, uint8_t Containers) {
  OpCode B = Question (EFI_IFR_ORDERED_LIST_OP, 15, Id, Prompt);
  B[13] = Containers;
  return B;
}
// The length limits are single bytes here but two bytes each in a password, so the two opcodes are
// 16 and 17 bytes long.
inline OpCode String (uint16_t Id, uint16_t Prompt, uint8_t Min, uint8_t Max) {
  OpCode B = Question (EFI_IFR_STRING_OP, 16, Id, Prompt);
  B[13] = Min;
  B[14] = Max;
  return B;
}
inline OpCode Password (uint16_t Id, uint16_t Prompt, uint16_t Min, uint16_t Max) {
  OpCode B = Question (EFI_IFR_PASSWORD_OP, 17, Id, Prompt);
  Put16 (B, 13, Min);
  Put16 (B, 15, Max);
  return B;
}
// Byte 13 is the one PartSuppressed reads when an entry is drawn: 0x04 blanks the day here, but
// the seconds in a time.
inline OpCode Date (uint16_t Id, uint16_t Prompt, uint8_t Flags = 0) {
  OpCode B = Question (EFI_IFR_DATE_OP, 14, Id, Prompt);
  B[13] = Flags;
  return B;
}
inline OpCode Time (uint16_t Id, uint16_t Prompt, uint8_t Flags = 0) {
  OpCode B = Question (EFI_IFR_TIME_OP, 14, Id, Prompt);
  B[13] = Flags;
  return B;
}

}  // namespace ifr

// Strings of the test form.
enum : EFI_STRING_ID {
  // Starts at 2 because the table in SetUp uses id 1 for the name of the language.
  S_TITLE = 2,
  S_SUB,
  S_ONE,
  S_TWO,
  S_THREE,
  S_HELP,
  S_OPTION_A,
  S_OPTION_B,
  S_OPTION_C,
  S_VALUE,
  S_LONG_HELP,
  S_WARNING,
  // Comes out as 14, the first id that the table in SetUp does not define.
  S_FIRST_FREE,
};

// Holds one form and everything its records point to. SetUp leaves an empty form with registered
// strings; a test then appends statements, options and hot keys, sets current values, and runs the
// engine through Display.
class FormviewTest : public DisplayLibTest {
 protected:
  EFI_HII_HANDLE Strings = nullptr;
  FORM_DISPLAY_ENGINE_FORM Form{};
  USER_INPUT Input{};
  // The containers are deques because the list links and opcode pointers refer to their elements.
  // Appending to a deque leaves existing elements where they are; a growing vector would move them
  // and leave the lists dangling.
  std::deque<FORM_DISPLAY_ENGINE_STATEMENT> Statements;
  std::deque<OpCode> OpCodes;
  std::deque<DISPLAY_QUESTION_OPTION> Options;
  std::deque<FORM_HOT_KEY> HotKeys;
  std::deque<EFI_INPUT_KEY> HotKeyData;
  std::deque<std::u16string> Texts;
  std::deque<std::vector<uint8_t>> Buffers;
  bool Stuck = false;

  void SetUp () override {
    DisplayLibTest::SetUp ();
    ContinueAfterAssertions ();
    // The callback only notes the event, so a test can look at Stuck afterwards.
    Fw->OnStuck = [this] (const std::string &) { Stuck = true; };
    // The engine's state between calls starts as after its entry.
    std::memset (&gHighligthMenuInfo, 0, sizeof (gHighligthMenuInfo));
    std::memset (&gLastForm, 0, sizeof (gLastForm));
    // Makes DrawFrame clear the console for the first form of each test, since it resets the flag
    // once it has done so.
    gClearScreen = TRUE;
    gRefreshFlag = FALSE;
    gMisMatch = FALSE;
    gPendingEditKey = 0;
    // Sixty words of five letters and a space, 360 characters in all, give a text that has to
    // wrap. The last letter runs from A to Z and starts over, so neighbouring words differ.
    static const std::u16string LongHelp = [] {
      std::u16string S;
      for (int I = 0; I < 60; ++I) {
        S += u"word" + std::u16string (1, (char16_t) (u'A' + I % 26)) + u" ";
      }
      return S;
    }();
    const HII_STRING_DEFINITION Table[] = {
      {1, "en-US", u"English"},          {S_TITLE, "en-US", u"Test Form"},
      {S_SUB, "en-US", u"Section"},      {S_ONE, "en-US", u"First"},
      {S_TWO, "en-US", u"Second"},       {S_THREE, "en-US", u"Third"},
      {S_HELP, "en-US", u"Help of it"},  {S_OPTION_A, "en-US", u"Alpha"},
      {S_OPTION_B, "en-US", u"Beta"},    {S_OPTION_C, "en-US", u"Gamma"},
      {S_VALUE, "en-US", u"text"},       {S_LONG_HELP, "en-US", (const CHAR16 *) LongHelp.c_str ()},
      {S_WARNING, "en-US", u"Careful"},
    };
    static const EFI_GUID kGuid = {0x5E7D15A3, 0x0115, 0x4000, {0x80, 0, 0, 0, 0, 0, 1, 0x15}};
    Strings = HiiStringTableRegister (&kGuid, gImageHandle, Table, ARRAY_SIZE (Table));
    ASSERT_NE (Strings, nullptr);
    // A zeroed list head has null links, while an empty list must point to itself. Without these
    // calls the first insertion or walk would follow a null pointer.
    ListHeadInit (&Form.StatementListHead);
    ListHeadInit (&Form.StatementListOSF);
    ListHeadInit (&Form.HotKeyListHead);
    Form.HiiHandle = Strings;
    Form.FormId = 1;
    Form.FormTitle = S_TITLE;
  }
  // The saved highlight and the strings go first, in the reverse order of SetUp, while the base
  // fixture is still up.
  void TearDown () override {
    ForgetHighlight ();
    HiiPackagesRemove (Strings);
    DisplayLibTest::TearDown ();
  }

  // Forgets the highlight kept between calls, as a fresh engine has none.
  static void ForgetHighlight () {
    // These are the pool copies HighlightSave made. Clearing the whole record afterwards lets a
    // test call this midway and TearDown call it again without a double free.
    if (gHighligthMenuInfo.HLTOpCode != nullptr) {
      PoolFree (gHighligthMenuInfo.HLTOpCode);
    }
    if (gHighligthMenuInfo.TOSOpCode != nullptr) {
      PoolFree (gHighligthMenuInfo.TOSOpCode);
    }
    std::memset (&gHighligthMenuInfo, 0, sizeof (gHighligthMenuInfo));
  }
  // The menu row drawn in the highlight colour at the prompt column, or -1.
  int HighlightRow () const {
    // Both bounds are inclusive and set by LayoutForm, so a form must have been displayed first.
    // Column 3 is where a prompt starts in an area at column 0; nested or modal prompts start
    // further right and are not found.
    for (int Row = (int) gTopRow; Row <= (int) gBottomRow; ++Row) {
      if (Attr (Row, 3) == HIGHLIGHT_ATTRIBUTE) {
        return Row;
      }
    }
    return -1;
  }

  // Pass the NestStatementList of an earlier statement as Into to nest the new one below it. The
  // opcode is stored before its address is taken, and the returned pointer stays valid as long as
  // the fixture.
  FORM_DISPLAY_ENGINE_STATEMENT *Add (OpCode Op, LIST_ENTRY *Into = nullptr) {
    OpCodes.push_back (std::move (Op));
    FORM_DISPLAY_ENGINE_STATEMENT &S = Statements.emplace_back ();
    S.Signature = FORM_DISPLAY_ENGINE_STATEMENT_SIGNATURE;
    S.OpCode = (EFI_IFR_OP_HEADER *) OpCodes.back ().data ();
    ListHeadInit (&S.NestStatementList);
    ListHeadInit (&S.OptionListHead);
    ListInsertAtTail (Into != nullptr ? Into : &Form.StatementListHead, &S.DisplayLink);
    return &S;
  }
  void Option (FORM_DISPLAY_ENGINE_STATEMENT *S, EFI_STRING_ID Text, uint8_t Type, uint64_t Value) {
    // The buffer has the full size of the structure, so the cast below stays within it, while the
    // length byte counts only the value bytes used: a 16-bit value gives 6 + 2 = 8.
    OpCode B (sizeof (EFI_IFR_ONE_OF_OPTION), 0);
    size_t Size = Type == EFI_IFR_TYPE_NUM_SIZE_16 ? 2 : Type == EFI_IFR_TYPE_NUM_SIZE_32 ? 4
                  : Type == EFI_IFR_TYPE_NUM_SIZE_64 ? 8 : 1;
    B[0] = EFI_IFR_ONE_OF_OPTION_OP;
    B[1] = (uint8_t) (6 + Size);
    ifr::Put16 (B, 2, Text);
    B[5] = Type;
    std::memcpy (&B[6], &Value, Size);
    OpCodes.push_back (B);
    DISPLAY_QUESTION_OPTION &O = Options.emplace_back ();
    O.Signature = DISPLAY_QUESTION_OPTION_SIGNATURE;
    O.OptionOpCode = (EFI_IFR_ONE_OF_OPTION *) OpCodes.back ().data ();
    ListInsertAtTail (&S->OptionListHead, &O.Link);
  }
  void HotKey (UINT16 Scan, UINT32 Action, const std::u16string &Help, UINT16 DefaultId = 0) {
    HotKeyData.push_back ({Scan, 0});
    Texts.push_back (Help);
    FORM_HOT_KEY &H = HotKeys.emplace_back ();
    // The assignment also clears the link, so it has to come before the insertion into the list.
    H = {FORM_HOT_KEY_SIGNATURE, {}, &HotKeyData.back (), Action, DefaultId, (EFI_STRING) Texts.back ().c_str ()};
    ListInsertAtTail (&Form.HotKeyListHead, &H.Link);
  }
  // An ordered list's array in a buffer the test keeps.
  void Array (FORM_DISPLAY_ENGINE_STATEMENT *S, std::vector<uint8_t> Values) {
    Buffers.push_back (std::move (Values));
    S->CurrentValue.Type = EFI_IFR_TYPE_BUFFER;
    S->CurrentValue.Buffer = Buffers.back ().data ();
    S->CurrentValue.BufferLen = (UINT16) Buffers.back ().size ();
  }
  // Writes all 64 bits whatever the type, so no stale upper bytes remain when a narrower value is
  // replaced.
  static void Number (FORM_DISPLAY_ENGINE_STATEMENT *S, uint8_t Type, uint64_t Value) {
    S->CurrentValue.Type = Type;
    S->CurrentValue.Value.u64 = Value;
  }

  EFI_STATUS Display () { return FormDisplay (&Form, &Input); }
  void Press (const Keys &K) {
    for (const auto &[Scan, Char] : K) {
      Key (Scan, Char);
    }
  }
  bool Printed (const std::u16string &Text) const { return Con ().Transcript.find (Text) != std::u16string::npos; }
  // Frees what the engine put into the input value for the browser.
  void FreeInput () {
    if (Input.InputValue.Buffer != nullptr) {
      PoolFree (Input.InputValue.Buffer);
      Input.InputValue.Buffer = nullptr;
    }
  }
  // The row a prompt text stands on, or -1.
  int RowOf (const std::string &Text, int Column = 3) const {
    // Takes the first match from the top and compares only as many cells as Text has, so "First"
    // also matches a row that reads "First one".
    for (int Row = 0; Row < 25; ++Row) {
      if (Cells (Row, Column, (int) Text.size ()) == Text) {
        return Row;
      }
    }
    return -1;
  }
  // Looks at the colour of the first cell only, on the topmost row that carries the text.
  bool Highlighted (const std::string &Text, int Column = 3) const {
    int Row = RowOf (Text, Column);
    return Row >= 0 && Attr (Row, Column) == HIGHLIGHT_ATTRIBUTE;
  }
};
