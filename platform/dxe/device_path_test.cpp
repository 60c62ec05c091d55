// Device-path utilities, text conversion both ways (against libefivar's
// formatter where the two text forms agree), and Unicode collation.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dxe/device_path_text.h"
#include "platform/dxe/firmware.h"
#include "protocol/device_path_from_text.h"
#include "protocol/device_path_to_text.h"
#include "protocol/device_path_utilities.h"
#include "protocol/unicode_collation.h"

// libefivar's formatter, kept in its own file: its header defines names of
// its own for the variable attributes.
std::string PeerFormat (const void *Path, size_t Size);

namespace {

// Each test starts from a freshly reset firmware state and ends with a check that its pool is
// empty. The services hand back pool buffers which the caller owns, so a test either passes them
// to a helper that frees them or calls FreePool itself.
class DevicePath : public testing::Test {
 protected:
  EFI_BOOT_SERVICES *Bs;
  EFI_DEVICE_PATH_UTILITIES_PROTOCOL *Util;
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText;
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *FromText;
  void SetUp () override {
    // The reset precedes the lookups so that the boot services table and the protocol pointers
    // come from the state this test will use.
    dxe::Reset ();
    Bs = dxe::Current ().SystemTable.BootServices;
    ASSERT_EQ (Bs->LocateProtocol (&gEfiDevicePathUtilitiesProtocolGuid, nullptr, (VOID **) &Util), EFI_SUCCESS);
    ASSERT_EQ (Bs->LocateProtocol (&gEfiDevicePathToTextProtocolGuid, nullptr, (VOID **) &ToText), EFI_SUCCESS);
    ASSERT_EQ (Bs->LocateProtocol (&gEfiDevicePathFromTextProtocolGuid, nullptr, (VOID **) &FromText), EFI_SUCCESS);
  }
  // A buffer that was not freed fails the test here even when its other checks passed. An ASSERT
  // that returns early from a test can therefore add this failure to its own.
  void TearDown () override { EXPECT_TRUE (dxe::Current ().Mem.Pool.empty ()) << "pool left allocated"; }
  // The size comes from the path's own node headers and includes the end node. A path whose size
  // is reported as 0 gives an empty vector.
  std::vector<uint8_t> Bytes (const EFI_DEVICE_PATH_PROTOCOL *Path) {
    size_t Size = Util->GetDevicePathSize (Path);
    return std::vector<uint8_t> ((const uint8_t *) Path, (const uint8_t *) Path + Size);
  }
  // Takes ownership: the bytes are copied out before the pool buffer is freed. NULL becomes an
  // empty vector, so an unexpected NULL shows up as a failed comparison instead of a crash.
  std::vector<uint8_t> Take (EFI_DEVICE_PATH_PROTOCOL *Path) {
    std::vector<uint8_t> Out = Path ? Bytes (Path) : std::vector<uint8_t> ();
    if (Path) {
      Bs->FreePool (Path);
    }
    return Out;
  }
  // Frees the converted string after narrowing each CHAR16 to one char, which keeps the text
  // intact for ASCII only. A NULL result becomes "(null)", so it can still be compared and
  // printed.
  std::string Text (const EFI_DEVICE_PATH_PROTOCOL *Path, bool DisplayOnly = false, bool Shortcuts = false) {
    CHAR16 *T = ToText->ConvertDevicePathToText (Path, DisplayOnly, Shortcuts);
    if (T == nullptr) {
      return "(null)";
    }
    std::string Out;
    for (CHAR16 *C = T; *C; ++C) {
      Out.push_back ((char) *C);
    }
    Bs->FreePool (T);
    return Out;
  }
  // The returned path belongs to the caller, who must free it with Bs->FreePool or through Take.
  EFI_DEVICE_PATH_PROTOCOL *Parse (const char16_t *T) { return FromText->ConvertTextToDevicePath (T); }
};

// The bytes are type, subtype, a 16-bit little-endian length that counts the 4-byte header, then
// function and device. The text form puts the device first, so 0x02, 0x1F reads as Pci(0x1F,0x2).
const std::vector<uint8_t> kPci = {0x01, 0x01, 0x06, 0x00, 0x02, 0x1F};  // Pci(0x1F,0x2)
const std::vector<uint8_t> kEnd = {0x7F, 0xFF, 0x04, 0x00};
// Differs from kEnd only in its subtype: 0x01 closes one instance and another follows, while 0xFF
// closes the whole path.
const std::vector<uint8_t> kEndInstance = {0x7F, 0x01, 0x04, 0x00};

std::vector<uint8_t> Join (std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> Out;
  for (const auto &P : Parts) {
    Out.insert (Out.end (), P.begin (), P.end ());
  }
  return Out;
}

TEST_F (DevicePath, UtilitiesSizeCopyAndJoinWholePaths) {
  std::vector<uint8_t> One = Join ({kPci, kEnd});
  auto *Path = (EFI_DEVICE_PATH_PROTOCOL *) One.data ();
  // 6 bytes of Pci node plus 4 bytes of end node.
  EXPECT_EQ (Util->GetDevicePathSize (Path), 10u);
  EXPECT_EQ (Util->GetDevicePathSize (nullptr), 0u);
  EXPECT_EQ (Take (Util->DuplicateDevicePath (Path)), One);
  // The first path's end node is dropped, leaving 6 + 6 + 4 = 16 bytes with a single terminator.
  EXPECT_EQ (Take (Util->AppendDevicePath (Path, Path)), Join ({kPci, kPci, kEnd}));
  // Two NULL inputs still produce a valid empty path, a lone end node, and not NULL.
  EXPECT_EQ (Take (Util->AppendDevicePath (nullptr, nullptr)), kEnd);
  // kPci is a bare node with no end node after it, so only the length in its header bounds what is
  // copied.
  EXPECT_EQ (Take (Util->AppendDeviceNode (Path, (EFI_DEVICE_PATH_PROTOCOL *) kPci.data ())), Join ({kPci, kPci, kEnd}));
  EXPECT_EQ (Take (Util->AppendDeviceNode (nullptr, (EFI_DEVICE_PATH_PROTOCOL *) kPci.data ())), One);
  // Here the first path's end node is not dropped but turned into an instance end, giving 6 + 4 +
  // 6 + 4 = 20 bytes.
  std::vector<uint8_t> Two = Take (Util->AppendDevicePathInstance (Path, Path));
  EXPECT_EQ (Two, Join ({kPci, kEndInstance, kPci, kEnd}));
  EXPECT_TRUE (Util->IsDevicePathMultiInstance ((EFI_DEVICE_PATH_PROTOCOL *) Two.data ()));
  EXPECT_FALSE (Util->IsDevicePathMultiInstance (Path));

  // Walking the instances: a copy of each, then the cursor is NULL.
  auto *Cursor = (EFI_DEVICE_PATH_PROTOCOL *) Two.data ();
  UINTN Size = 0;
  // The copy is closed with a full end node although the source has an instance end at that place,
  // which is why it equals One.
  EXPECT_EQ (Take (Util->GetNextDevicePathInstance (&Cursor, &Size)), One);
  EXPECT_EQ (Size, 10u);
  // The cursor points into Two itself, past the 6-byte node and its 4-byte instance end, so Two
  // has to outlive the walk.
  EXPECT_EQ ((uint8_t *) Cursor, Two.data () + 10);
  EXPECT_EQ (Take (Util->GetNextDevicePathInstance (&Cursor, &Size)), One);
  EXPECT_EQ (Cursor, nullptr);
  // Calling again with a NULL cursor is harmless and returns NULL, so a caller may loop until
  // NULL.
  EXPECT_EQ (Util->GetNextDevicePathInstance (&Cursor, &Size), nullptr);

  EFI_DEVICE_PATH_PROTOCOL *Created = Util->CreateDeviceNode (4, 4, 6);
  ASSERT_NE (Created, nullptr);
  // The six bytes are copied directly because a single node has no end node, and Bytes would walk
  // beyond the allocation looking for one. The two bytes after the header must be zero.
  EXPECT_EQ (std::vector<uint8_t> ((uint8_t *) Created, (uint8_t *) Created + 6), (std::vector<uint8_t>{4, 4, 6, 0, 0, 0}));
  Bs->FreePool (Created);
  // A length of 3 cannot hold the 4-byte header, so no node is made.
  EXPECT_EQ (Util->CreateDeviceNode (4, 4, 3), nullptr);
}

TEST_F (DevicePath, BrokenPathsGiveNothingInsteadOfLooping) {
  struct Row {
    const char *Note;
    std::vector<uint8_t> Path;
  };
  // In the first two rows a good end node follows the bad one, so the result must come from
  // rejecting the bad length. Stepping by a length of 0 would never advance, and stepping by 2
  // would land inside the header.
  const Row Rows[] = {
    {"node shorter than its header", {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00}},
    {"zero-length node", {0x01, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00}},
    {"end node shorter than its header", {0x7F, 0xFF, 0x00, 0x00}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    auto *Path = (EFI_DEVICE_PATH_PROTOCOL *) R.Path.data ();
    EXPECT_EQ (Util->GetDevicePathSize (Path), 0u);
    EXPECT_EQ (Util->DuplicateDevicePath (Path), nullptr);
    EXPECT_EQ (Util->AppendDevicePath (Path, nullptr), nullptr);
    EXPECT_EQ (ToText->ConvertDevicePathToText (Path, FALSE, FALSE), nullptr);
  }
}

// Texts that parse, print back as they are, and that libefivar's formatter
// renders with the same fields (numbers compared by value, letters without
// case, its File() wrapper around file names set aside).
const char16_t *const kAgreed[] = {
  u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,12345678-1234-1234-1234-123456789ABC,0x800,0x100000)/\\EFI\\BOOT\\BOOTX64.EFI",
  u"PcieRoot(0x1)/Pci(0x2,0x0)/USB(0x1,0x0)",
  u"PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)",
  u"VenHw(12345678-1234-1234-1234-123456789ABC,0102)",
  u"Uart(115200,8,N,1)",
  u"Vlan(12)",
  u"CDROM(0x1,0x10,0x20)",
  u"Ctrl(0x3)",
  u"Unit(0x2)",
  u"MemoryMapped(0xB,0x1000,0x1FFF)",
  u"Uri(http://a/b)",
  u"SD(0x1)",
  u"eMMC(0x0)",
  u"VenPcAnsi()",
  u"VenVt100()",
  u"VenUtf8()",
  u"VenMsg(12345678-1234-1234-1234-123456789ABC,AA)",
  u"HD(2,MBR,0x1234ABCD,0x3F,0x1000)",
  u"Floppy(0x0)",
  u"Keyboard(0x0)",
  u"Serial(0x1)",
  u"AcpiAdr(0x80010100)",
  u"I2O(0x5)",
  u"Fibre(0x1,0x2)",
  u"iSCSI(iqn.2024-01.org.example:disk,0x1,0x0000000000000000,None,None,None,TCP)",
  u"Offset(0x10,0x20)",
  u"Media(12345678-1234-1234-1234-123456789ABC)",
  u"BBS(HD,boot,0x0)",
  u"PcCard(0x1)",
  u"BMC(0x1,0x1000)",
  u"VirtualDisk(0x1000,0x1FFF,0)",
  u"FvFile(12345678-1234-1234-1234-123456789ABC)",
  u"Sata(0x1,0x0,0x0)/Scsi(0x1,0x2)",
};

// Splits one node into its name and arguments: "Pci(0x1F,0x2)" gives "Pci", "0x1F", "0x2". A node
// without parentheses, such as a file name, gives only itself, and "VenUtf8()" gives the name and
// one empty field.
std::vector<std::string> Fields (const std::string &Node) {
  std::string Name = Node.substr (0, Node.find ('('));
  std::vector<std::string> Out = {Name};
  size_t Open = Node.find ('(');
  if (Open == std::string::npos) {
    return Out;
  }
  // The 2 removes both parentheses, assuming the node ends with ')': for "Pci(0x1F,0x2)" that is
  // 13 - 3 - 2 = 8 characters.
  std::string Inner = Node.substr (Open + 1, Node.size () - Open - 2), Current;
  // The added comma flushes the last field, which has no separator of its own.
  for (char C : Inner + ",") {
    if (C == ',') {
      Out.push_back (Current);
      Current.clear ();
    } else {
      Current.push_back (C);
    }
  }
  return Out;
}

// Compares by value when both fields are numbers, so "0x1F" equals "31", and otherwise as text
// without regard to case.
bool SameField (const std::string &A, const std::string &B) {
  auto Value = [] (const std::string &S, unsigned long long &V) {
    // Without this test strtoull would consume nothing, stop at the terminator and make an empty
    // field equal to "0".
    if (S.empty ()) {
      return false;
    }
    char *End = nullptr;
    V = std::strtoull (S.c_str (), &End, S.rfind ("0x", 0) == 0 ? 16 : 10);
    // The whole field must be consumed. A GUID stops at its first dash and so falls back to the
    // text comparison.
    return *End == 0;
  };
  unsigned long long X, Y;
  if (Value (A, X) && Value (B, Y)) {
    return X == Y;
  }
  return strcasecmp (A.c_str (), B.c_str ()) == 0;
}

std::vector<std::string> Nodes (const std::string &Path) {
  std::vector<std::string> Out;
  std::string Current;
  int Depth = 0;
  for (char C : Path + "/") {
    // The depth is updated before the separator test. A closing parenthesis brings it back to 0
    // but is still appended to its node.
    Depth += C == '(' ? 1 : C == ')' ? -1 : 0;
    if ((C == '/' || C == ',') && Depth == 0) {
      // libefivar shows a file node as File(...).
      if (Current.rfind ("File(", 0) == 0) {
        // Removes the 5 characters of "File(" and the closing parenthesis, 6 in total.
        Current = Current.substr (5, Current.size () - 6);
      }
      Out.push_back (Current);
      Current.clear ();
    } else {
      Current.push_back (C);
    }
  }
  return Out;
}

TEST_F (DevicePath, TextMatchesAnIndependentFormatterWhereTheFormsAgree) {
  for (const char16_t *Source : kAgreed) {
    std::string Expected (Source, Source + std::char_traits<char16_t>::length (Source));
    SCOPED_TRACE (Expected);
    EFI_DEVICE_PATH_PROTOCOL *Path = Parse (Source);
    ASSERT_NE (Path, nullptr);
    // Once this holds, Expected also stands for our formatter's output, and it is what gets
    // compared with the peer below.
    EXPECT_EQ (Text (Path), Expected);  // our own round trip
    std::string Peer = PeerFormat (Path, Util->GetDevicePathSize (Path));
    ASSERT_FALSE (Peer.empty ()) << "libefivar could not format the path";
    std::vector<std::string> Ours = Nodes (Expected), Theirs = Nodes (Peer);
    // The counts are asserted, not merely expected, because the loops below index both lists with
    // the same subscript.
    ASSERT_EQ (Ours.size (), Theirs.size ()) << Peer;
    for (size_t I = 0; I < Ours.size (); ++I) {
      std::vector<std::string> A = Fields (Ours[I]), B = Fields (Theirs[I]);
      ASSERT_EQ (A.size (), B.size ()) << Ours[I] << " / " << Theirs[I];
      for (size_t F = 0; F < A.size (); ++F) {
        EXPECT_TRUE (SameField (A[F], B[F])) << Ours[I] << " / " << Theirs[I];
      }
    }
    Bs->FreePool (Path);
  }
}

// Forms where the two formatters part ways: our text is the specification's.
TEST_F (DevicePath, TextFormsOfNodesTheFormattersWriteDifferently) {
  struct Row {
    const char16_t *Text;
    const char *DisplayOnly;
  };
  // A null second column skips the display-only check. Where it is given, that form keeps fewer
  // fields: the HD row loses its start and size, and the Ata row keeps only its last argument.
  const Row Rows[] = {
    {u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)", "PciRoot(0x0)/Pci(0x1,0x1)/Ata(0x0)"},
    {u"NVMe(0x1,00-11-22-33-44-55-66-77)", nullptr},
    {u"IPv4(192.168.0.1,TCP,DHCP,10.0.0.2,10.0.0.1,255.255.255.0)", "IPv4(192.168.0.1)"},
    {u"IPv6(2001:db8::1,UDP,Static,fe80::1,0x40,::)", "IPv6(2001:db8::1)"},
    {u"Bluetooth(001122334455)", nullptr},
    {u"Wi-Fi(net)", nullptr},
    {u"Dns(10.0.0.1,10.0.0.2)", nullptr},
    {u"UsbClass(0x1,0x2,0x3,0x4,0x5)", nullptr},
    {u"UsbWwid(0x1,0x2,0x3,\"ab\")", nullptr},
    {u"ParallelPort(0x0)", nullptr},
    {u"Fv(12345678-1234-1234-1234-123456789ABC)", nullptr},
    {u"UartFlowCtrl(Hardware)", nullptr},
    {u"AcpiExp(PNP0A03,0,abc)", nullptr},
    {u"AcpiEx(PNP0A08,PNP0A03,0x0,,,)", nullptr},
    {u"SasEx(0x0001020304050607,0x0000000000000000,0x0,NoTopology,0,0,0)", nullptr},
    {u"SAS(0x5,0x0,0x1,SATA,External,Expanded,0x3,0x0)", nullptr},
    {u"Infiniband(0x1,12345678-1234-1234-1234-123456789ABC,0x2,0x3,0x4)", nullptr},
    {u"Path(1,9,0102)", nullptr},
    {u"HD(1,GPT,12345678-1234-1234-1234-123456789ABC,0x800,0x100000)", "HD(1,GPT,12345678-1234-1234-1234-123456789ABC)"},
  };
  for (const Row &R : Rows) {
    std::string Expected (R.Text, R.Text + std::char_traits<char16_t>::length (R.Text));
    SCOPED_TRACE (Expected);
    EFI_DEVICE_PATH_PROTOCOL *Path = Parse (R.Text);
    ASSERT_NE (Path, nullptr);
    EXPECT_EQ (Text (Path), Expected);
    if (R.DisplayOnly != nullptr) {
      EXPECT_EQ (Text (Path, true), R.DisplayOnly);
    }
    Bs->FreePool (Path);
  }
  // Instances are separated by commas.
  EFI_DEVICE_PATH_PROTOCOL *Two = Parse (u"Sata(0x1,0x0,0x0),Scsi(0x1,0x2)/Unit(0x1)");
  ASSERT_NE (Two, nullptr);
  EXPECT_TRUE (Util->IsDevicePathMultiInstance (Two));
  EXPECT_EQ (Text (Two), "Sata(0x1,0x0,0x0),Scsi(0x1,0x2)/Unit(0x1)");
  Bs->FreePool (Two);
  // Shortcuts name USB classes.
  EFI_DEVICE_PATH_PROTOCOL *Usb = Parse (u"UsbClass(0x1,0x2,0x3,0x4,0x5)");
  // Class 0x3 is expressed by the name UsbHID and leaves the argument list, so four of the five
  // values remain.
  EXPECT_EQ (Text (Usb, false, true), "UsbHID(0x1,0x2,0x4,0x5)");
  Bs->FreePool (Usb);
}

TEST_F (DevicePath, MalformedTextGivesNoPath) {
  // Device numbers stop at 0x1F, an IPv4 octet at 255, and a node type must fit in one byte, which
  // 256 does not. The empty-pool check in TearDown also covers whatever the parser allocated
  // before it gave up.
  const char16_t *Rows[] = {
    u"Pci(0x20,0x0)",      // device number too large
    u"Pci(0x1)",           // missing function
    u"PciRoot(zz)",        // not a number
    u"HD(1,XYZ,0,0,0)",    // unknown signature kind
    u"VenHw(not-a-guid)",
    u"MAC(1234567,0x1)",   // odd number of digits
    u"IPv4(300.1.1.1)",
    u"Uart(9600,8,Q,1)",
    u"Path(256,1)",
  };
  for (const char16_t *Text : Rows) {
    SCOPED_TRACE (std::string (Text, Text + std::char_traits<char16_t>::length (Text)));
    EXPECT_EQ (Parse (Text), nullptr);
  }
}

TEST_F (DevicePath, ShortNodesPrintGenerically) {
  // A Pci node of 5 bytes lacks its device number: shown raw, not read past.
  std::vector<uint8_t> Short = {0x01, 0x01, 0x05, 0x00, 0x02, 0x7F, 0xFF, 0x04, 0x00};
  // The 5-byte length leaves one data byte, 0x02, after the header. The next byte, 0x7F, already
  // belongs to the end node and would be taken for the device number if the length were ignored.
  EXPECT_EQ (Text ((EFI_DEVICE_PATH_PROTOCOL *) Short.data ()), "Path(1,1,02)");
}

// Unlike the device-path fixture this one makes no pool check. The located interface is passed
// back as the first argument of each call.
class Collation : public testing::Test {
 protected:
  EFI_UNICODE_COLLATION_PROTOCOL *C;
  void SetUp () override {
    dxe::Reset ();
    ASSERT_EQ (dxe::Current ().BootServices.LocateProtocol (&gEfiUnicodeCollation2ProtocolGuid, nullptr, (VOID **) &C),
               EFI_SUCCESS);
  }
};

TEST_F (Collation, StriCollFoldsToUpperCase) {
  struct Row {
    const char16_t *A, *B;
    int Sign;
  };
  const Row Rows[] = {
    {u"abc", u"ABC", 0},
    {u"a", u"B", -1},          // folded: A < B
    {u"_", u"a", 1},           // '_' 0x5F sorts after the folded 'A' 0x41
    {u"ab", u"abc", -1},
    {u"\u00E9t\u00E9", u"\u00C9T\u00C9", 0},  // Latin-1
    {u"\u0434\u0430", u"\u0414\u0410", 0},    // Cyrillic
    {u"", u"", 0},
  };
  for (const Row &R : Rows) {
    INTN Result = C->StriColl (C, R.A, R.B);
    // Reduces the result to -1, 0 or 1, since only its sign is compared and not its size.
    EXPECT_EQ ((Result > 0) - (Result < 0), R.Sign);
  }
}

TEST_F (Collation, MetaiMatchHandlesStarsQuestionMarksAndSets) {
  struct Row {
    const char16_t *String, *Pattern;
    bool Match;
  };
  // In "a[!x]c" the '!' is an ordinary set member, not a negation, so 'b' does not match. The long
  // row of 'a's has no 'c' to find, and a matcher that retried every way of placing the stars
  // would take a huge number of steps. "*.*" needs a real dot, so "file" fails.
  const Row Rows[] = {
    {u"Shell.efi", u"*.EFI", true},
    {u"Shell.efi", u"s?ell.*", true},
    {u"abc", u"a[a-c]c", true},
    {u"abc", u"a[!x]c", false},
    {u"aXc", u"a[wxy]c", true},
    {u"abc", u"a[bc", false},  // unterminated set
    {u"", u"*", true},
    {u"", u"?", false},
    {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", u"*a*a*a*a*a*a*a*c", false},
    {u"file.txt", u"*.*", true},
    {u"file", u"*.*", false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (std::string (R.Pattern, R.Pattern + std::char_traits<char16_t>::length (R.Pattern)));
    EXPECT_EQ (C->MetaiMatch (C, R.String, R.Pattern), R.Match);
  }
}

TEST_F (Collation, CaseAndFatConversion) {
  // A writable array, because StrLwr and StrUpr change the string in place.
  char16_t Text[] = u"MiXeD\u00C9";
  C->StrLwr (C, Text);
  EXPECT_EQ (std::u16string (Text), u"mixed\u00E9");
  C->StrUpr (C, Text);
  EXPECT_EQ (std::u16string (Text), u"MIXED\u00C9");
  // Room for the 11 characters of a FAT 8.3 name plus a terminator. The zero fill guarantees that
  // the string comparison below finds an end.
  CHAR8 Fat[12] = {};
  // TRUE reports that a character had to be replaced, here '+' by '_'. The dot is dropped and the
  // letters are raised, so "a+b.txt" becomes the six characters "A_BTXT".
  EXPECT_TRUE (C->StrToFat (C, u"a+b.txt", 11, Fat));
  EXPECT_STREQ (Fat, "A_BTXT");
  CHAR16 Back[12];
  // The 6 is the number of FAT characters to convert. Back is not initialised, so the comparison
  // relies on FatToStr writing the terminator.
  C->FatToStr (C, 6, Fat, Back);
  EXPECT_EQ (std::u16string (Back), u"A_BTXT");
  EXPECT_STREQ (C->SupportedLanguages, "en");
}

}  // namespace
