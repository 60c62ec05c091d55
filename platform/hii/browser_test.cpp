// The form browser driving Formview on the emulated machine: the images of
// the display engine and of the sample driver are loaded and started, and
// SendForm runs on scripted keys; the driver's store is read back through
// the configuration routing.  The census holds every form the project
// registers to the opcodes the browser handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/console/console.h"
#include "platform/dxe/firmware.h"
#include "platform/hii/browser.h"
#include "platform/hii/hii.h"
#include "platform/hii/ifr_dump.h"
#include "platform/machine/machine.h"

namespace {

// The list GUID picks the sample's handle out of the database in SetUp, and the form set GUID is
// what Show hands to SendForm. The two differ in one byte (31 and 32), so swapping them compiles
// but finds nothing.
constexpr EFI_GUID kSampleList = {0x6A1D0F31, 0x2C4B, 0x4E71, {0x8B, 0x5A, 0x13, 0x9E, 0x40, 0x7C, 0x21, 0x01}};
constexpr EFI_GUID kSampleFormSet = {0x6A1D0F32, 0x2C4B, 0x4E71, {0x8B, 0x5A, 0x13, 0x9E, 0x40, 0x7C, 0x21, 0x01}};
// The sample's store: GUID, NAME=SampleData and PATH= its vendor node.
const std::u16string kSampleHeader =
  u"GUID=330f1d6a4b2c714e8b5a139e407c2101&NAME=00530061006d0070006c00650044006100740061"
  u"&PATH=01041400340f1d6a4b2c714e8b5a139e407c21017fff0400";

using Keys = std::vector<std::pair<UINT16, CHAR16>>;
// Each key is a scan code and a character with just one of them nonzero, which is how
// EFI_INPUT_KEY tells a function or arrow key from a printable one.
constexpr std::pair<UINT16, CHAR16> kEnter = {0, u'\r'};
constexpr std::pair<UINT16, CHAR16> kEsc = {SCAN_ESC, 0};
constexpr std::pair<UINT16, CHAR16> kUp = {SCAN_UP, 0};
constexpr std::pair<UINT16, CHAR16> kDown = {SCAN_DOWN, 0};
constexpr std::pair<UINT16, CHAR16> kSpace = {0, u' '};
constexpr std::pair<UINT16, CHAR16> kF9 = {SCAN_F9, 0};
constexpr std::pair<UINT16, CHAR16> kF10 = {SCAN_F10, 0};
constexpr std::pair<UINT16, CHAR16> kYes = {0, u'y'};
constexpr std::pair<UINT16, CHAR16> kNo = {0, u'n'};
// The save question drops one key that was already waiting before it asks.
constexpr std::pair<UINT16, CHAR16> kDropped = {0, u'.'};

// Every test starts from a fresh machine with both images running. A test queues its whole key
// script with Press and Type first, because Show does not return until the form is left. It then
// checks the driver's store with Stored, the screen text with Printed and unused keys with
// LeftKeys. The store and the transcript both carry over from one Show to the next inside a test.
class Browser : public testing::Test {
 protected:
  std::unique_ptr<console::Console> Con;
  EFI_BOOT_SERVICES *Bs = nullptr;
  EFI_HII_HANDLE Sample = nullptr;
  // Set by the firmware's OnStuck hook during a run; a test that expects it clear has to look
  // after Show returns.
  bool Stuck = false;

  // The order matters. The browser is rebuilt after hii::Reset and before Formview starts, because
  // Formview registers its hot keys with it on start. The console is installed before either image
  // runs, and Bs is taken from the firmware that dxe::Reset has just built.
  void SetUp () override {
    machine::Reset ();
    dxe::Reset ();
    hii::Reset ();
    machine::Current ().Asserts = machine::AssertMode::Continue;
    dxe::Current ().OnStuck = [this] (const std::string &) { Stuck = true; };
    // The single 80 by 25 mode fixes how many rows a form page shows, and the statement test's
    // Page Down depends on that.
    Con = std::make_unique<console::Console> (std::vector<console::Mode> {{80, 25}});
    Con->Install (dxe::Current ());
    Bs = dxe::Current ().SystemTable.BootServices;
    hii::ResetBrowser ();
    Start (FORMVIEW_IMAGE);
    Start (FORMSAMPLE_IMAGE);
    for (auto &List : hii::Current ().Lists) {
      if (std::memcmp (&List->Guid, &kSampleList, sizeof (EFI_GUID)) == 0) {
        Sample = hii::Current ().HandleOf (List.get ());
      }
    }
    // A failed ASSERT inside Start returns from Start alone and SetUp carries on, so this check is
    // also what ends the setup when the sample did not register its list.
    ASSERT_NE (Sample, nullptr);
  }
  // Runs an image from memory: the file is read whole and passed to LoadImage as a source buffer
  // with no device path. It returns void because the ASSERT macros need that.
  void Start (const char *Path) {
    std::ifstream In (Path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<char> Bytes ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
    ASSERT_FALSE (Bytes.empty ()) << Path;
    EFI_HANDLE Image = nullptr;
    ASSERT_EQ (Bs->LoadImage (FALSE, dxe::Current ().HostImage, nullptr, Bytes.data (), Bytes.size (), &Image),
               EFI_SUCCESS);
    ASSERT_EQ (Bs->StartImage (Image, nullptr, nullptr), EFI_SUCCESS);
  }
  void Press (const Keys &K) {
    for (const auto &[Scan, Char] : K) {
      EFI_KEY_DATA Data{};
      Data.Key = {Scan, Char};
      Con->InjectKey (Data);
    }
  }
  // Types the characters only; the caller presses Enter to finish the editor.
  void Type (const std::u16string &Text) {
    for (char16_t C : Text) {
      Press ({{0, C}});
    }
  }
  // Runs one SendForm on the sample's form set. Form 0 names no particular form and opens the main
  // one, while 2 opens the one holding Offset. The action request is not looked at, so tests judge
  // a save by the store.
  EFI_STATUS Show (EFI_FORM_ID Form = 0) {
    hii::FormBrowser &B = hii::CurrentBrowser ();
    EFI_GUID Guid = kSampleFormSet;
    EFI_BROWSER_ACTION_REQUEST Request = 0;
    return B.Protocol.SendForm (&B.Protocol, &Sample, 1, &Guid, Form, nullptr, &Request);
  }
  // The driver's store bytes from Offset, through the routing.
  std::u16string Stored (unsigned Offset, unsigned Width) {
    char Element[64];
    // Both numbers go out in hexadecimal, as the configuration string format wants: Stored (57, 1)
    // asks for "&OFFSET=39&WIDTH=1", and a width of 12 bytes becomes c.
    std::snprintf (Element, sizeof (Element), "&OFFSET=%x&WIDTH=%x", Offset, Width);
    std::u16string Request = kSampleHeader + std::u16string (Element, Element + std::strlen (Element));
    EFI_HII_CONFIG_ROUTING_PROTOCOL *R = &hii::Current ().Routing;
    EFI_STRING Progress = nullptr, Results = nullptr;
    EXPECT_EQ (R->ExtractConfig (R, (EFI_STRING) Request.c_str (), &Progress, &Results), EFI_SUCCESS);
    std::u16string Out = Results != nullptr ? std::u16string (Results) : u"";
    // Results is a pool buffer owned by the caller, so it is copied into Out before it is freed.
    if (Results != nullptr) {
      Bs->FreePool (Results);
    }
    // One element is requested, so everything after the seven characters of "&VALUE=" is its
    // value. The digits run from the last byte to the first: bytes 02 01 03 read as "030102". A
    // missing value gives "?", which no hex string can equal.
    size_t Value = Out.find (u"&VALUE=");
    return Value == std::u16string::npos ? u"?" : Out.substr (Value + 7);
  }
  // Searches everything printed since SetUp, including text since overwritten. A check that
  // something was not printed must therefore come before a later run in the same test that prints
  // it.
  bool Printed (const std::u16string &Text) const { return Con->Transcript.find (Text) != std::u16string::npos; }
  // True when the script held more keys than the run used. It removes the key it finds, so it is a
  // check for after Show, not before.
  bool LeftKeys () {
    EFI_INPUT_KEY K;
    return dxe::Current ().SystemTable.ConIn->ReadKeyStroke (dxe::Current ().SystemTable.ConIn, &K) == EFI_SUCCESS;
  }
};

TEST_F (Browser, TheEngineRegistersF9AndF10WithTheBrowser) {
  const auto &Keys = hii::CurrentBrowser ().HotKeys;
  ASSERT_EQ (Keys.size (), 2u);
  EXPECT_EQ (Keys[0].Key.ScanCode, SCAN_F10);
  EXPECT_EQ (Keys[0].Action, (uint32_t) BROWSER_ACTION_SUBMIT);
  EXPECT_EQ (Keys[0].Help, u"F10=Save");
  EXPECT_EQ (Keys[1].Key.ScanCode, SCAN_F9);
  EXPECT_EQ (Keys[1].Action, (uint32_t) BROWSER_ACTION_DEFAULT);
}

TEST_F (Browser, TheSampleFormShowsEveryStatementWithItsStoredValue) {
  // Seventeen rows: the last two come with the next page.
  Press ({{SCAN_PAGE_DOWN, 0}, kEsc});
  ASSERT_EQ (Show (), EFI_SUCCESS);
  EXPECT_FALSE (Stuck);
  // The match is case sensitive. Date and time are looked for field by field, since their parts
  // need not be adjacent in the transcript.
  for (const char16_t *Text : {u"Form Sample", u"Statements", u"Firmware", u"Sample 1.0", u"Enabled", u"[X]", u"Count",
                               u"[100]", u"Mask", u"[F]", u"Level", u"<Medium>", u"Boot order", u"<Disk>",
                               u"<Network>", u"<Shell>", u"Name", u"sample", u"Password", u"Date", u"[02/", u"29/",
                               u"2024]", u"Time", u"[12:", u"30:", u"00]", u"Apply now", u"Reset to defaults",
                               u"More settings", u"Shown while enabled", u"F10=Save", u"F9=Reset to Defaults"}) {
    EXPECT_TRUE (Printed (Text)) << std::string (Text, Text + std::char_traits<char16_t>::length (Text));
  }
}

TEST_F (Browser, F10SavesAChangedValueThroughRouteConfig) {
  EXPECT_EQ (Stored (0, 1), u"01");
  Press ({kDown, kSpace, kF10, kYes, kEsc});
  // The cursor starts on the entry above Enabled, so one Down reaches the checkbox and Space
  // clears it. F10 asks, y confirms, and Esc then leaves with no further question.
  ASSERT_EQ (Show (), EFI_SUCCESS);
  EXPECT_FALSE (Stuck);
  EXPECT_FALSE (LeftKeys ());
  EXPECT_EQ (Stored (0, 1), u"00");
  EXPECT_TRUE (Printed (u"Save configuration changes?"));
  EXPECT_FALSE (Printed (u"Changes have not saved")) << "nothing was left to save at Esc";
}

TEST_F (Browser, EscWithAChangedFormAsksAndNoDiscards) {
  Press ({kDown, kSpace, kEsc, kDropped, kNo});
  ASSERT_EQ (Show (), EFI_SUCCESS);
  EXPECT_FALSE (Stuck);
  EXPECT_TRUE (Printed (u"Changes have not saved. Save Changes and exit?"));
  // The store still holds 01, so the same keys below clear it again. Had No saved the change, the
  // second toggle would end at 01 and the last check would fail.
  EXPECT_EQ (Stored (0, 1), u"01");
  // Yes saves.
  Press ({kDown, kSpace, kEsc, kDropped, kYes});
  ASSERT_EQ (Show (), EFI_SUCCESS);
  EXPECT_EQ (Stored (0, 1), u"00");
}

TEST_F (Browser, F9LoadsTheDefaultsIntoTheEditBuffer) {
  // Saved as clear, then the default (set) loaded and discarded.
  Press ({kDown, kSpace, kF10, kYes, kF9, kYes, kEsc, kDropped, kNo});
  // The first save makes the stored value differ from the default. Without it F9 would change
  // nothing and Esc would have no reason to ask.
  ASSERT_EQ (Show (), EFI_SUCCESS);
  EXPECT_FALSE (Stuck);
  EXPECT_TRUE (Printed (u"Load default configuration?"));
  EXPECT_TRUE (Printed (u"Changes have not saved")) << "the defaults changed the form";
  EXPECT_EQ (Stored (0, 1), u"00");
}

// F9 gives each question its default: the checkbox's DEFAULT opcode, Count's
// default expression (ten times Mask), the one-of's flagged option and the
// ordered list's listed order; the name has none and keeps what was typed.
TEST_F (Browser, F9GivesEveryKindOfQuestionItsDefault) {
  // Enabled cleared, Mask typed, Level High, the order moved, then saved.
  Press ({kDown, kSpace, kDown, kDown, kEnter, {0, u'1'}, {0, u'2'}, kEnter, kDown, kEnter, kDown, kDown, kEnter,
          kDown, kEnter, kDown, {0, u'+'}, kEnter, kF10, kYes, kEsc});
  // Two Downs after the checkbox skip Count and land on Mask, so Count is still 100 when F9 runs
  // later. In the order list, Down then + lifts the second option over the first, turning 1, 2, 3
  // into 2, 1, 3.
  ASSERT_EQ (Show (), EFI_SUCCESS);
  EXPECT_FALSE (Stuck);
  EXPECT_EQ (Stored (0, 1), u"00");
  EXPECT_EQ (Stored (4, 1), u"12");
  EXPECT_EQ (Stored (5, 1), u"03");
  EXPECT_EQ (Stored (6, 3), u"030102");
  Press ({kF9, kYes, kF10, kYes, kEsc});
  ASSERT_EQ (Show (), EFI_SUCCESS);
  EXPECT_FALSE (Stuck);
  EXPECT_FALSE (LeftKeys ());
  EXPECT_EQ (Stored (0, 1), u"01") << "the checkbox's DEFAULT opcode";
  // Mask is 0x12, or 18, so the default is 180, which is 0x00b4. The expression gives this number
  // only because F9 leaves Mask as it was saved.
  EXPECT_EQ (Stored (2, 2), u"00b4") << "ten times Mask (0x12)";
  EXPECT_EQ (Stored (4, 1), u"12") << "Mask has no default";
  EXPECT_EQ (Stored (5, 1), u"02") << "Medium is the flagged option";
  EXPECT_EQ (Stored (6, 3), u"030201") << "the options in their listed order";
  // The width counts bytes, so six UTF-16 characters take 12, and the last character reads first:
  // e, l, p, m, a, s.
  EXPECT_EQ (Stored (10, 12), u"0065006c0070006d00610073") << "the name has no default";
}

TEST_F (Browser, EditorsChangeTheStoreOfEachKind) {
  // Count + (step 10), Mask typed, Level chosen, the order moved, a name typed.
  Press ({kDown, kDown, {0, u'+'}, kDown, kEnter, {0, u'a'}, {0, u'5'}, kEnter, kDown, kEnter, kDown, kEnter, kDown,
          kEnter, kDown, {0, u'+'}, kEnter, kDown, kEnter});
  // The editor opens on the stored name, so the six letters of "sample" are erased before the new
  // text; otherwise it would be appended.
  for (int I = 0; I < 6; ++I) {
    Press ({{0, CHAR_BACKSPACE}});
  }
  Type (u"probe");
  Press ({kEnter, kF10, kYes, kEsc});
  ASSERT_EQ (Show (), EFI_SUCCESS);
  EXPECT_FALSE (Stuck);
  EXPECT_EQ (Stored (2, 2), u"006e") << "100 + 10";
  EXPECT_EQ (Stored (4, 1), u"a5");
  EXPECT_EQ (Stored (5, 1), u"03");
  EXPECT_EQ (Stored (6, 3), u"030102") << "Network moved up: 2, 1, 3 read from the last byte";
  // Five characters in 10 bytes, last one first: e, b, o, r, p. The two adjacent literals join
  // into one string, and the second takes the u prefix of the first.
  EXPECT_EQ (Stored (10, 10), u"0065006200""6f00720070");
}

// Offset, the second form's first entry: 7 is refused as it is entered, 3
// when the form is saved; any other value saves.
TEST_F (Browser, AnInconsistentValueIsRefusedAsItIsEnteredAndTheOldOneKept) {
  Press ({kEnter, {0, u'7'}, kEnter, kEnter, kF10, kYes, kEsc});
  // The first Enter opens the editor, the second enters 7 and the third answers the refusal. F10
  // then has no changed value to write, so the store keeps 00.
  ASSERT_EQ (Show (2), EFI_SUCCESS);
  EXPECT_FALSE (Stuck);
  EXPECT_FALSE (LeftKeys ());
  EXPECT_TRUE (Printed (u"Offset 7 is reserved"));
  EXPECT_EQ (Stored (57, 1), u"00");
  EXPECT_FALSE (Printed (u"Changes have not saved")) << "the refused value left the form unchanged";
  Press ({kEnter, {0, u'5'}, kEnter, kF10, kYes, kEsc});
  ASSERT_EQ (Show (2), EFI_SUCCESS);
  EXPECT_EQ (Stored (57, 1), u"05");
}

TEST_F (Browser, ANoSubmitValueStaysInTheFormButIsNotSaved) {
  Press ({kEnter, {0, u'3'}, kEnter, kF10, kYes, kEnter, kEsc, kDropped, kNo});
  // Entering 3 brings no message; the refusal comes after F10 and y, and the next Enter answers
  // it. Esc then asks, because the value is still unsaved, and No drops it.
  ASSERT_EQ (Show (2), EFI_SUCCESS);
  EXPECT_FALSE (Stuck);
  EXPECT_FALSE (LeftKeys ());
  EXPECT_FALSE (Printed (u"Offset 7 is reserved"));
  EXPECT_TRUE (Printed (u"Offset 3 cannot be saved"));
  EXPECT_TRUE (Printed (u"Changes have not saved")) << "the value stayed in the edit buffer";
  EXPECT_EQ (Stored (57, 1), u"00");
  // Changed again, the form saves.
  Press ({kEnter, {0, u'3'}, kEnter, kF10, kYes, kEnter, {0, u'+'}, kF10, kYes, kEsc});
  // After the refused save, + raises the kept 3 to 4, which the second F10 accepts. This shows
  // that a refusal leaves the form editable.
  ASSERT_EQ (Show (2), EFI_SUCCESS);
  EXPECT_FALSE (LeftKeys ());
  EXPECT_EQ (Stored (57, 1), u"04");
}

TEST_F (Browser, AGotoOpensTheOtherFormAndEscComesBack) {
  Press ({kUp, kUp, kEnter, kEsc, kEsc});
  // Two Ups wrap from the first entry past the last one to the goto. The first Esc returns to the
  // main form and the second ends SendForm.
  ASSERT_EQ (Show (), EFI_SUCCESS);
  EXPECT_FALSE (Stuck);
  EXPECT_TRUE (Printed (u"More Settings"));
  EXPECT_TRUE (Printed (u"Offset"));
  EXPECT_TRUE (Printed (u"Back to the sample"));
  EXPECT_FALSE (LeftKeys ());
  // Opened on the second form; its goto leads back.
  Press ({kDown, kEnter, kEsc, kEsc});
  ASSERT_EQ (Show (2), EFI_SUCCESS);
  EXPECT_FALSE (Stuck);
}

TEST_F (Browser, ThePasswordIsSetAndCheckedThroughTheCallback) {
  // From the first entry up to the password: 7 entries above, wrapping.
  Keys ToPassword = {kUp, kUp, kUp, kUp, kUp, kUp, kUp};
  Press (ToPassword);
  Press ({kEnter});
  Type (u"abc");
  Press ({kEnter});
  Type (u"abc");
  Press ({kEnter, kEsc, kDropped, kNo});
  // With no password set, the editor goes straight to the new one and wants it typed twice, hence
  // the two "abc" entries.
  ASSERT_EQ (Show (), EFI_SUCCESS);
  EXPECT_FALSE (Stuck);
  EXPECT_TRUE (Printed (u"Please type in your new password"));
  EXPECT_FALSE (Printed (u"Please type in your password")) << "none was set";
  // The script never presses F10 and ends on No, yet the password is stored: the driver's callback
  // writes it, not the form's submit. The characters read back as c, b, a.
  EXPECT_EQ (Stored (34, 6), u"006300620061");
  // Now the old one is asked first; a wrong one is refused.
  Press (ToPassword);
  Press ({kEnter});
  Type (u"bad");
  // The first Enter submits the wrong password, the second answers the message and the third opens
  // the editor again for another try.
  Press ({kEnter, kEnter, kEnter});
  Type (u"abc");
  Press ({kEnter});
  Type (u"x");
  Press ({kEnter});
  Type (u"x");
  Press ({kEnter, kEsc, kDropped, kNo});
  ASSERT_EQ (Show (), EFI_SUCCESS);
  EXPECT_FALSE (Stuck);
  EXPECT_TRUE (Printed (u"Incorrect password"));
  // Four bytes cover two characters, and the last reads first: the zero terminator, then x (0x78).
  // That also shows the shorter password replaced the "b" of the old one.
  EXPECT_EQ (Stored (34, 4), u"00000078");
  EXPECT_FALSE (Printed (u"abc")) << "passwords show as stars";
}

TEST_F (Browser, CallbacksRunForFlaggedQuestions) {
  Press ({kEsc});
  ASSERT_EQ (Show (), EFI_SUCCESS);
  // Entries are the action and the question id in hex. The tests search the log instead of
  // indexing it, so other callbacks may be logged between these.
  const auto &Log = hii::CurrentBrowser ().CallbackLog;
  EXPECT_NE (std::find (Log.begin (), Log.end (), "open 0x106"), Log.end ());
  EXPECT_NE (std::find (Log.begin (), Log.end (), "close 0x106"), Log.end ());
  EXPECT_NE (std::find (Log.begin (), Log.end (), "open 0x109"), Log.end ());
}

TEST_F (Browser, ACallbackReadsAndChangesTheBrowsersAnswersThroughBrowserCallback) {
  // Apply (four entries above the first, wrapping) adds one to Count in the
  // browser's answers and has the form applied.
  Press ({kDown, kDown, {0, u'+'}, kUp, kUp, kUp, kUp, kUp, kUp, kEnter, kEsc});
  // From Count, two Ups reach the first entry and four more wrap to Apply, six in all. No F10 is
  // pressed, so the stored value can only come from the form being applied at the driver's
  // request.
  ASSERT_EQ (Show (), EFI_SUCCESS);
  EXPECT_FALSE (Stuck);
  EXPECT_FALSE (LeftKeys ());
  EXPECT_EQ (Stored (2, 2), u"006f") << "100 + 10 typed, + 1 from the driver";
  const auto &Log = hii::CurrentBrowser ().CallbackLog;
  EXPECT_NE (std::find (Log.begin (), Log.end (), "changed 0x109"), Log.end ());
}

TEST_F (Browser, BrowserCallbackOutsideSendFormFindsNothing) {
  hii::FormBrowser &B = hii::CurrentBrowser ();
  CHAR16 Text[64];
  UINTN Size = sizeof (Text);
  // A real buffer and its size in bytes are passed with TRUE, which asks to read answers, but no
  // SendForm is running to supply any.
  EXPECT_EQ (B.Protocol.BrowserCallback (&B.Protocol, &Size, Text, TRUE, nullptr, nullptr), EFI_NOT_FOUND);
}

// Builds a package list by hand: a 20-byte list header, a forms package of 29 bytes (4 header, 23
// form set, 2 bad opcode) and a 4-byte end package, 53 in total.
TEST_F (Browser, AMalformedFormSetIsRefused) {
  // A form set whose second opcode is shorter than its header.
  std::vector<uint8_t> List (20, 0);
  const EFI_GUID Guid = {0x6A1D0F3F, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  std::memcpy (List.data (), &Guid, 16);
  std::vector<uint8_t> Forms = {0, 0, 0, EFI_HII_PACKAGE_FORMS};
  std::vector<uint8_t> FormSet (23, 0);
  FormSet[0] = EFI_IFR_FORM_SET_OP;
  // The low seven bits are the opcode's length and the top bit opens a scope, giving 0x97. The 23
  // bytes are the 2-byte header, the GUID, title and help string ids and a flags byte.
  FormSet[1] = 0x80 | 23;
  std::memcpy (&FormSet[2], &Guid, 16);
  Forms.insert (Forms.end (), FormSet.begin (), FormSet.end ());
  Forms.insert (Forms.end (), {EFI_IFR_FORM_OP, 1});
  // The package length is a 24-bit field, but 29 fits its low byte and the other two stay zero. It
  // is filled in only once the opcodes are in place.
  Forms[0] = (uint8_t) Forms.size ();
  List.insert (List.end (), Forms.begin (), Forms.end ());
  List.insert (List.end (), {4, 0, 0, EFI_HII_PACKAGE_END});
  uint32_t Length = (uint32_t) List.size ();
  std::memcpy (&List[16], &Length, 4);
  EFI_HII_DATABASE_PROTOCOL *Db = &hii::Current ().Database;
  EFI_HII_HANDLE Handle = nullptr;
  // The database accepts the list, so the bad opcode is met only when the browser parses the form
  // set.
  ASSERT_EQ (Db->NewPackageList (Db, (const EFI_HII_PACKAGE_LIST_HEADER *) List.data (), nullptr, &Handle),
             EFI_SUCCESS);
  hii::FormBrowser &B = hii::CurrentBrowser ();
  EFI_GUID Wanted = Guid;
  EFI_BROWSER_ACTION_REQUEST Request;
  // With its one form set refused, the browser has nothing matching Wanted to show, so the status
  // is the same as for a form set that does not exist.
  EXPECT_EQ (B.Protocol.SendForm (&B.Protocol, &Handle, 1, &Wanted, 0, nullptr, &Request), EFI_NOT_FOUND);
  ASSERT_FALSE (B.Rejections.empty ());
  EXPECT_NE (B.Rejections.back ().find ("opcode length 1"), std::string::npos);
  // The refusal's one debug line names its check.
  EXPECT_NE (machine::Current ().Debug->Output.find ("HII browser: refused, opcode length 1 at "), std::string::npos)
    << machine::Current ().Debug->Output;
}

// Every forms package the project's images register uses only opcodes the
// browser handles.
TEST_F (Browser, CensusEveryRegisteredFormUsesOnlyHandledOpcodes) {
  // The probe image is started here and not in SetUp, so the other tests see the sample's forms
  // without the probe's.
  Start (HII_PROBE_IMAGE);
  // Counts opcodes over all the lists, not forms. The check after the loop keeps the test from
  // passing when nothing was read.
  size_t Forms = 0;
  for (auto &List : hii::Current ().Lists) {
    std::vector<uint8_t> Image = hii::Current ().Image (*List);
    hii::IfrListing Listing = hii::DisassemblePackageList (Image.data (), Image.size ());
    ASSERT_TRUE (Listing.Ok) << Listing.Error;
    for (const hii::IfrOp &Op : Listing.Ops) {
      // EXPECT and not ASSERT, so a single run names every opcode the browser lacks; a list that
      // cannot be disassembled stops the test instead.
      EXPECT_TRUE (hii::BrowserHandlesOpCode (Op.Code)) << Op.Line ();
      ++Forms;
    }
  }
  EXPECT_GT (Forms, 40u) << "the sample's and the probe's forms were read";
}

}  // namespace
