// Driver-model helpers on the emulated machine: installation, the
// parent-child test, component-name tables, display widths and the pop-up
// drawn on the console's cell grid.
#include "foundation/drivermodel/driver_model.h"
#include "foundation/uefi/machine_test.h"
#include "platform/console/console.h"

// Runs the driver-model helpers against an emulated firmware and checks both the returned status
// and the state left behind. The DriverModel fixture supplies the protocol instances, and its On
// method reads a handle's record back from the firmware. PopUp adds a console, which Use must set
// up before anything is drawn. Language and width cases are tables of rows, traced so that a
// failure identifies its row. Tests that expect assertions call ContinueAfterAssertions first and
// compare the recorded texts afterwards.
extern "C" const EFI_GUID gImageFileGuid = {0x1E57C0DE, 0x0111, 0x4000, {0x80, 0, 0, 0, 0, 0, 1, 0x11}};

namespace {

class DriverModel : public LibraryOnMachine {
 protected:
  // The firmware keeps the addresses of these members while they are installed, so the tests
  // uninstall them before the fixture goes away.
  EFI_DRIVER_BINDING_PROTOCOL Binding{};
  EFI_COMPONENT_NAME_PROTOCOL Name{};
  EFI_COMPONENT_NAME2_PROTOCOL Name2{};
  // The protocols on a handle, as GUID pointers compared to the three.
  std::vector<std::string> On (EFI_HANDLE Handle) {
    std::vector<std::string> Out;
    dxe::HandleRecord *Record = Fw->Lookup (Handle);
    // An unknown handle has no record and gives an empty list, the same answer as a handle with
    // none of the three protocols.
    for (size_t I = 0; Record != nullptr && I < Record->Protocols.size (); ++I) {
      const EFI_GUID &Guid = Record->Protocols[I].Guid;
      // The names come out in the order of the record, so the expected lists follow the install
      // order: binding, name, name2.
      if (std::memcmp (&Guid, &gEfiDriverBindingProtocolGuid, 16) == 0) Out.push_back ("binding");
      if (std::memcmp (&Guid, &gEfiComponentNameProtocolGuid, 16) == 0) Out.push_back ("name");
      if (std::memcmp (&Guid, &gEfiComponentName2ProtocolGuid, 16) == 0) Out.push_back ("name2");
    }
    return Out;
  }
};

using Names = std::vector<std::string>;

TEST_F (DriverModel, InstallPutsTheBindingAndItsNamesOnANewHandle) {
  // The NULL handle asks for a new one, which the helper must write back into the binding.
  ASSERT_EQ (DriverModelInstall (gImageHandle, gST, &Binding, NULL, &Name, &Name2), EFI_SUCCESS);
  EXPECT_EQ (Binding.ImageHandle, gImageHandle);
  ASSERT_NE (Binding.DriverBindingHandle, nullptr);
  EXPECT_EQ (On (Binding.DriverBindingHandle), (Names {"binding", "name", "name2"}));
  EXPECT_EQ (DriverModelUninstall (&Binding, &Name, &Name2), EFI_SUCCESS);
  // The binding still holds the old handle value after the uninstall, which lets the test look it
  // up again.
  EXPECT_TRUE (On (Binding.DriverBindingHandle).empty ());
}

TEST_F (DriverModel, InstallOnTheImageHandleWithSomeNames) {
  ASSERT_EQ (DriverModelInstall (gImageHandle, gST, &Binding, gImageHandle, NULL, &Name2), EFI_SUCCESS);
  EXPECT_EQ (Binding.DriverBindingHandle, gImageHandle);
  // On ignores whatever else the image handle carries, so just the two protocols installed here
  // are listed.
  EXPECT_EQ (On (gImageHandle), (Names {"binding", "name2"}));
  EXPECT_EQ (DriverModelUninstall (&Binding, NULL, &Name2), EFI_SUCCESS);

  // This is the overload without names; it must behave like passing NULL for both.
  ASSERT_EQ (DriverModelInstall (gImageHandle, gST, &Binding, NULL), EFI_SUCCESS);
  EXPECT_EQ (On (Binding.DriverBindingHandle), (Names {"binding"}));
  EXPECT_EQ (DriverModelUninstall (&Binding, NULL, NULL), EFI_SUCCESS);
}

TEST_F (DriverModel, ASecondInstallOnTheSameHandleIsAnAssertion) {
  // The failing install asserts inside the helper, and the test has to run past that to see the
  // returned status.
  ContinueAfterAssertions ();
  ASSERT_EQ (DriverModelInstall (gImageHandle, gST, &Binding, NULL, &Name, NULL), EFI_SUCCESS);
  // A separate binding is used because DriverModelInstall writes to its argument even when the
  // install fails; Binding must keep its handle for the uninstall below.
  EFI_DRIVER_BINDING_PROTOCOL Other{};
  EXPECT_TRUE (EFI_ERROR (DriverModelInstall (gImageHandle, gST, &Other, Binding.DriverBindingHandle, &Name, NULL)));
  EXPECT_EQ (AssertionTexts (), Names {"!(((INTN)(RETURN_STATUS)(Status)) < 0)"});
  EXPECT_EQ (DriverModelUninstall (&Binding, &Name, NULL), EFI_SUCCESS);
}

TEST_F (DriverModel, ChildHandleTestLooksForTheByChildControllerRecord) {
  static const EFI_GUID kBus = {0xB05B05B0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  static const EFI_GUID kMark = {0x3A3A3A3A, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // The protocols need no content; the addresses of these integers serve as interfaces.
  int Bus = 0, Mark = 0;
  EFI_HANDLE Controller = nullptr, Child = nullptr, Stranger = nullptr;
  ASSERT_EQ (gBS->InstallProtocolInterface (&Controller, &kBus, EFI_NATIVE_INTERFACE, &Bus), EFI_SUCCESS);
  ASSERT_EQ (gBS->InstallProtocolInterface (&Child, &kMark, EFI_NATIVE_INTERFACE, &Mark), EFI_SUCCESS);
  ASSERT_EQ (gBS->InstallProtocolInterface (&Stranger, &kMark, EFI_NATIVE_INTERFACE, &Mark), EFI_SUCCESS);
  VOID *Interface = nullptr;
  // This record and the next are decoys: one is opened by driver, the other is a plain get by
  // Stranger. Neither makes a child.
  ASSERT_EQ (gBS->OpenProtocol (Controller, &kBus, &Interface, gImageHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
             EFI_SUCCESS);
  ASSERT_EQ (gBS->OpenProtocol (Controller, &kBus, &Interface, gImageHandle, Stranger, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
             EFI_SUCCESS);
  // Child has not opened the bus yet, so no record names it.
  EXPECT_EQ (ChildHandleTest (Controller, Child, &kBus), EFI_UNSUPPORTED);
  ASSERT_EQ (gBS->OpenProtocol (Controller, &kBus, &Interface, gImageHandle, Child,
                                EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
             EFI_SUCCESS);
  EXPECT_EQ (ChildHandleTest (Controller, Child, &kBus), EFI_SUCCESS);
  // Stranger does have a record on the bus, but without the child-controller attribute.
  EXPECT_EQ (ChildHandleTest (Controller, Stranger, &kBus), EFI_UNSUPPORTED);
  // Controller does not carry kMark, so the query for its records fails, and that also counts as
  // unsupported.
  EXPECT_EQ (ChildHandleTest (Controller, Child, &kMark), EFI_UNSUPPORTED);
}

// ---- component names --------------------------------------------------------------

struct ContainsRow {
  const char *List, *Language;
  EFI_STATUS Status;
};

TEST_F (DriverModel, LanguageListsMatchWholeCodes) {
  // The near misses run both ways: "en" is shorter than the code "en-US", and "en-US" is longer
  // than the code "en". The last row starts with an empty code that has to be stepped over.
  const ContainsRow Rows[] = {
    {"en-US;fr-FR", "fr-FR", EFI_SUCCESS}, {"en-US;fr-FR", "en-US", EFI_SUCCESS}, {"en-US;fr-FR", "en", EFI_UNSUPPORTED},
    {"en;fr", "en-US", EFI_UNSUPPORTED},   {"en-US", "", EFI_UNSUPPORTED},        {"", "en", EFI_UNSUPPORTED},
    {";en", "en", EFI_SUCCESS},
  };
  for (const ContainsRow &Row : Rows) {
    SCOPED_TRACE (std::string (Row.List) + " / " + Row.Language);
    EXPECT_EQ (LanguageListContains (Row.List, Row.Language), Row.Status);
  }
}

// These arrays are writable because the table's fields point to non-const characters.
CHAR8 kEngEn[] = "eng;en";
CHAR8 kFraFr[] = "fra;fr";
CHAR16 kEnglishName[] = u"Test Driver";
CHAR16 kFrenchName[] = u"Pilote d'essai";
// Each row lists a three-letter and a two-letter code, so "eng" and "en-US" both reach the first
// row. The table is static and must not be given to UnicodeStringTableFree.
EFI_UNICODE_STRING_TABLE kNames[] = {{kEngEn, kEnglishName}, {kFraFr, kFrenchName}, {nullptr, nullptr}};

struct LookupRow {
  const char *Note;
  const CHAR8 *Language, *Supported;
  BOOLEAN Iso639;
  EFI_STATUS Status;
  // Left null in rows that expect a failure, which skips the text check.
  const char16_t *Name;
};

TEST_F (DriverModel, LookupAnswersSupportedLanguagesFromTheTable) {
  // The failures stop at different steps: "de-DE" is supported but no row's code begins it, while
  // "fr-FR" with the list "en-US" is refused before the table is read. In "engfr" the last entry
  // ends at the NUL after two letters, so "fra" cannot match.
  const LookupRow Rows[] = {
    {"three-letter code", "eng", "engfra", TRUE, EFI_SUCCESS, u"Test Driver"},
    {"second three-letter code", "fra", "engfra", TRUE, EFI_SUCCESS, u"Pilote d'essai"},
    {"RFC 4646 code of the row", "en-US", "en-US;fr-FR", FALSE, EFI_SUCCESS, u"Test Driver"},
    {"RFC 4646, second row", "fr-FR", "en-US;fr-FR", FALSE, EFI_SUCCESS, u"Pilote d'essai"},
    {"not supported", "fr-FR", "en-US", FALSE, EFI_UNSUPPORTED, nullptr},
    {"supported but no row", "de-DE", "en-US;de-DE", FALSE, EFI_UNSUPPORTED, nullptr},
    {"three-letter code not in the list", "deu", "engfra", TRUE, EFI_UNSUPPORTED, nullptr},
    {"list not a multiple of three", "fra", "engfr", TRUE, EFI_UNSUPPORTED, nullptr},
    {"language shorter than three", "en", "engfra", TRUE, EFI_UNSUPPORTED, nullptr},
    {"no supported list", "eng", nullptr, TRUE, EFI_UNSUPPORTED, nullptr},
  };
  for (const LookupRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    // Reset for each row, so a name found earlier cannot satisfy a later one.
    CHAR16 *Found = nullptr;
    EXPECT_EQ (UnicodeStringLookup (Row.Language, Row.Supported, kNames, &Found, Row.Iso639), Row.Status);
    if (Row.Name != nullptr) {
      ASSERT_NE (Found, nullptr);
      EXPECT_EQ (std::u16string (Found), Row.Name);
    }
  }
  CHAR16 *Found = nullptr;
  // A missing language or result pointer is a caller error; a missing table merely means that
  // there is no name.
  EXPECT_EQ (UnicodeStringLookup (nullptr, "engfra", kNames, &Found, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ (UnicodeStringLookup ("eng", "engfra", kNames, nullptr, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ (UnicodeStringLookup ("eng", "engfra", nullptr, &Found, TRUE), EFI_UNSUPPORTED);
}

TEST_F (DriverModel, AddGrowsTheTableOneRowAtATime) {
  // Starting from NULL makes the first add create the table.
  EFI_UNICODE_STRING_TABLE *Table = nullptr;
  const CHAR8 *Supported = "en;fr-FR";
  EXPECT_EQ (UnicodeStringAdd ("en", Supported, &Table, u"Driver", FALSE), EFI_SUCCESS);
  EXPECT_EQ (UnicodeStringAdd ("fr-FR", Supported, &Table, u"Pilote", FALSE), EFI_SUCCESS);
  // Refused because the first row already answers "en"; the text "Again" is not stored.
  EXPECT_EQ (UnicodeStringAdd ("en", Supported, &Table, u"Again", FALSE), EFI_ALREADY_STARTED);
  EXPECT_EQ (UnicodeStringAdd ("de", Supported, &Table, u"Treiber", FALSE), EFI_UNSUPPORTED);
  ASSERT_NE (Table, nullptr);
  // New rows go at the end, so the second add is at index 1 and the terminator at index 2.
  EXPECT_STREQ (Table[1].Language, "fr-FR");
  EXPECT_EQ (std::u16string (Table[1].UnicodeString), u"Pilote");
  EXPECT_EQ (Table[2].Language, nullptr);

  // A failed allocation leaves the table as it was.
  EFI_UNICODE_STRING_TABLE *Before = Table;
  FailAllocations (1, 1);
  // "fr" has to get as far as the allocation: the list here supports it, and the row "fr-FR" does
  // not answer it, being longer than the language.
  EXPECT_EQ (UnicodeStringAdd ("fr", "fr", &Table, u"x", FALSE), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (Table, Before);

  CHAR16 *Found = nullptr;
  // Reading the table after the failed add shows that its rows survived as well as its address.
  EXPECT_EQ (UnicodeStringLookup ("fr-FR", Supported, Table, &Found, FALSE), EFI_SUCCESS);
  EXPECT_EQ (std::u16string (Found), u"Pilote");
  EXPECT_EQ (UnicodeStringTableFree (Table), EFI_SUCCESS);
  EXPECT_EQ (UnicodeStringTableFree (nullptr), EFI_SUCCESS);
}

// ---- widths and the pop-up ----------------------------------------------------------

struct WidthRow {
  const char *Note;
  const char16_t *Text;
  BOOLEAN Limit;
  UINTN Max;
  // Width is twice the column count; Offset is an index in characters, markers included.
  UINTN Width, Offset;
};

TEST_F (DriverModel, DisplayWidthCountsHalfColumnsOfNarrowAndWideText) {
  // In the marker row "ab" counts 4 + 4 and "c" counts 2, giving 10, and the offset 5 includes
  // both markers. With limit 6, "abcdef" runs 2, 4, 6, 8 and stops at index 3. The literals are
  // split after a marker because the hex escape would otherwise absorb the letters that follow.
  const WidthRow Rows[] = {
    {"empty", u"", FALSE, 0, 0, 0},
    {"narrow", u"abc", FALSE, 0, 6, 3},
    {"wide between the markers", u"\xFFF1" u"ab\xFFF0" u"c", FALSE, 0, 10, 5},
    {"limit passed at the fourth", u"abcdef", TRUE, 6, 8, 3},
    {"limit reached, not passed", u"abc", TRUE, 6, 6, 3},
    {"wide character passes the limit", u"a\xFFF1" u"b", TRUE, 4, 6, 2},
  };
  for (const WidthRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    // Starts at a value no row expects, so an offset that was not written shows up.
    UINTN Offset = 99;
    EXPECT_EQ (StringDisplayWidth ((const CHAR16 *) Row.Text, Row.Limit, Row.Max, &Offset), Row.Width);
    EXPECT_EQ (Offset, Row.Offset);
  }
  EXPECT_EQ (StringDisplayWidth (nullptr, FALSE, 0, nullptr), 0u);
}

class PopUp : public DriverModel {
 protected:
  std::unique_ptr<console::Console> Screen;
  // Call this before touching gST->ConOut: it installs the console and then points gST at the
  // emulated system table.
  void Use (std::vector<console::Mode> Modes) {
    Screen = std::make_unique<console::Console> (Modes);
    Screen->Install (*Fw);
    gST = &Fw->SystemTable;
  }
};

TEST_F (PopUp, DrawsTheLinesCentredInAFrame) {
  Use ({{80, 25}});
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  // The attribute and cursor get known values here so that the checks at the end can tell whether
  // the pop-up restored them.
  Out->SetAttribute (Out, 0x07);
  Out->SetCursorPosition (Out, 3, 4);
  // The scripted key lets the pop-up's wait finish.
  Screen->SetKeyScript ("y");
  EFI_INPUT_KEY Key = {};
  ConsolePopUp (0x17, &Key, u"Hello", u"World!!", NULL);
  EXPECT_EQ (Key.UnicodeChar, u'y');
  // Width 7 inside the frame: columns 35 to 43, rows 10 to 13.
  std::string Pad (35, ' ');
  // The column is (80 - 7) / 2 - 1 = 35 and the top row is (25 - 2 - 3) / 2 = 10.
  EXPECT_EQ (Screen->Row (10), Pad + "┌───────┐");
  EXPECT_EQ (Screen->Row (11), Pad + "│ Hello │");
  EXPECT_EQ (Screen->Row (12), Pad + "│World!!│");
  EXPECT_EQ (Screen->Row (13), Pad + "└───────┘");
  // "Hello" starts at 35 + 1 + (7 - 5) / 2 = 37; column 34 lies just outside the frame and keeps
  // the old attribute.
  EXPECT_EQ (Screen->Grid ()[11][37].Attribute, 0x17);
  EXPECT_EQ (Screen->Grid ()[11][34].Attribute, 0x07);
  EXPECT_EQ (Out->Mode->Attribute, 0x07);
  EXPECT_EQ (Out->Mode->CursorColumn, 3);
  EXPECT_EQ (Out->Mode->CursorRow, 4);
}

TEST_F (PopUp, ShortensLinesWiderThanTheScreen) {
  // Ten columns leave 8 inside the frame. The 13-character line is cut at index 8, and 5
  // characters plus three dots fill the box.
  Use ({{10, 6}});
  ConsolePopUp (0x17, NULL, u"A longer line", NULL);
  EXPECT_EQ (Screen->Row (1), "┌────────┐");
  EXPECT_EQ (Screen->Row (2), "│A lon...│");
  EXPECT_EQ (Screen->Row (3), "└────────┘");
}

TEST_F (PopUp, ABoxNarrowerThanTheMarkerShowsWhatFits) {
  // The inside is 4 - 2 = 2 columns and 5 - 3 = 2 lines, so the marker shrinks to two dots and "y"
  // is dropped.
  Use ({{4, 5}});
  ConsolePopUp (0x17, NULL, u"Long", u"x", u"y", NULL);
  // Two lines fit between the borders.
  EXPECT_EQ (Screen->Row (0), "┌──┐");
  EXPECT_EQ (Screen->Row (1), "│..│");
  EXPECT_EQ (Screen->Row (2), "│x │");
  EXPECT_EQ (Screen->Row (3), "└──┘");
}

TEST_F (PopUp, NoLinesOrOnlyEmptyOnesAreAssertions) {
  Use ({{80, 25}});
  ContinueAfterAssertions ();
  // The first NULL is the key pointer and the second ends an empty list. With no lines both
  // conditions fail; the empty line in the next call fails just the width one.
  ConsolePopUp (0x17, NULL, NULL);
  ConsolePopUp (0x17, NULL, u"", NULL);
  EXPECT_EQ (AssertionTexts (), (Names {"NumberOfLines != 0", "MaxLength != 0", "MaxLength != 0"}));
  EXPECT_EQ (Screen->Screen ().find ("┌"), std::string::npos);
}

}  // namespace
