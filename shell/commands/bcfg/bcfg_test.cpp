// bcfg on the emulated machine: the command line and its messages, dump of
// options libefiboot made, add/addp/rm/mv/mod/-opt with every option written
// checked by libefiboot, Key#### checked with Python's zlib and struct, and
// failed writes that leave the old option and order in place.
#include "shell/commands/bcfg/bcfg.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "foundation/devicepath/device_path.h"
#include "platform/dxe/device_path_text.h"
#include "platform/dxe/driver_fixture.h"
#include "shell/handleparsing/handle_parsing.h"
#include "platform/storage/volume.h"
#include "setup/loadoption/loadopt_peer_test.h"
#include "shell/commands/command_test.h"
#include "shell/core/command_sets.h"

namespace {

using ByteVec = std::vector<uint8_t>;

// The HD node gives partition 1 with start 0x800 and size 0x10000, the same values PeerOption
// passes to libefiboot. addp needs this node, because its short path begins there; one test swaps
// in a volume without it.
const char *const kVolumePath = "PciRoot(0x0)/Pci(0x1,0x1)/HD(1,GPT,0FC63DAF-8483-4772-8E79-3D69D8477DE4,0x800,0x10000)";

// Declared ahead of the fixture because SetUp stores both in the shell protocol, while their
// bodies need the complete Bcfg class and its Current pointer.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI FileToPath (const CHAR16 *Path);
EFI_STATUS EFIAPI FileList (CHAR16 *Path, UINT64 Mode, EFI_SHELL_FILE_INFO **List);
// The OpenFileList that SetUp found in the protocol. FileList replaces it there and calls on to it
// through this pointer.
EFI_SHELL_OPEN_FILE_LIST mTestShellFileList = nullptr;
// Backs the FullName pointers that FileList puts into list entries, so it has to outlive the call.
// The next successful listing without "*" assigns it again, and entries of an earlier list must
// not be read after that.
std::u16string mListedName;

// Fixture that runs bcfg against a volume made from a temporary directory and mapped as FS0:.
// Tests prepare variables with Store and StoreOrder, run a line with Cmd, then compare Lines,
// Value and Order with what libefiboot reads from the same bytes. The base class counts pool
// allocations around each test, so every command run is also checked for leaks.
class Bcfg : public CommandTest {
 protected:
  // The volume is installed and the protocol hooks are set before SetUpCommands, which takes the
  // pool count at its end. What the volume allocates here is therefore part of the baseline and
  // does not show up as a leak of the command.
  void SetUp () override {
    CommandTest::SetUp ();
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char Template[] = "/tmp/bcfg_test.XXXXXX";
    ASSERT_NE (mkdtemp (Template), nullptr);
    Dir = Template;
    std::ofstream (Dir + "/app.efi") << "MZ app";
    std::ofstream (Dir + "/other.efi") << "MZ other";
    // The length is given because the third byte is zero; built from the bare literal, the string
    // would end after two bytes. The -opt test expects all four bytes in the option.
    std::ofstream (Dir + "/args.bin", std::ios::binary) << std::string ("\x01\x02\x00\x03", 4);
    Vol = std::make_unique<storage::Volume> (Dir, 0, kVolumePath);
    ASSERT_EQ (Vol->Install (*Fw), EFI_SUCCESS);
    Shell.Maps[u"FS0:"] = Vol->Handle ();
    Shell.CurrentMap = u"FS0:";
    Shell.CurDirs[u"FS0:"] = u"FS0:\\";
    Shell.Env[u"cwd"] = u"FS0:\\";
    // The hooks are plain function pointers without a context argument, so FileToPath reaches the
    // running test's volume through this static.
    Current = this;
    Shell.Protocol.GetDevicePathFromFilePath = FileToPath;
    // Saved before the next line replaces it; in the other order FileList would call itself
    // without end.
    mTestShellFileList = Shell.Protocol.OpenFileList;
    Shell.Protocol.OpenFileList = FileList;
    SetUpCommands (gBcfgStringRows, &BcfgHiiHandle);
  }
  // The base class goes first: it compares the pool count while the volume object still exists, as
  // it did when the baseline was taken. The directory is removed last, once the volume made from
  // it is gone.
  void TearDown () override {
    CommandTest::TearDown ();
    Vol.reset ();
    std::string Command = "rm -rf '" + Dir + "'";
    EXPECT_EQ (std::system (Command.c_str ()), 0);
  }
  // The handler expects its own name as word 0. Run splits at blanks and removes double quotes, so
  // a test that needs the quotes to reach the command has to use RunWords.
  SHELL_STATUS Cmd (const std::u16string &Line) { return Run (BcfgCommandHandler, u"bcfg " + Line); }

  // Attributes 7 are the UEFI bits non-volatile, boot service and runtime access, which the tests
  // also expect on options and keys the command writes. A failed ASSERT here leaves only this
  // helper; the calling test goes on.
  void Store (const std::u16string &Name, const ByteVec &Data) {
    ASSERT_EQ (gRT->SetVariable ((CHAR16 *) Name.c_str (), (EFI_GUID *) &gEfiGlobalVariableGuid, 7, Data.size (),
                                 (VOID *) Data.data ()),
               EFI_SUCCESS);
  }
  // Order variables are packed 16-bit numbers, low byte first: {0xA, 3} is stored as 0A 00 03 00.
  void StoreOrder (const std::vector<uint16_t> &Order, const std::u16string &Name = u"BootOrder") {
    ByteVec Data;
    for (uint16_t N : Order) {
      Data.push_back ((uint8_t) N);
      Data.push_back ((uint8_t) (N >> 8));
    }
    Store (Name, Data);
  }
  // Null when the variable does not exist. Tests use this to prove absence, since Value returns an
  // empty vector both for a missing variable and for an empty one.
  const dxe::Variable *Stored (const std::u16string &Name) { return Fw->Vars.Find (Name, gEfiGlobalVariableGuid); }
  ByteVec Value (const std::u16string &Name) {
    const dxe::Variable *V = Stored (Name);
    return V == nullptr ? ByteVec{} : V->Data;
  }
  // Reads back the format StoreOrder writes. A missing variable gives an empty list, and an odd
  // last byte is ignored: with 3 bytes the loop takes the pair at 0 and stops at 2.
  std::vector<uint16_t> Order (const std::u16string &Name = u"BootOrder") {
    std::vector<uint16_t> Out;
    ByteVec Data = Value (Name);
    for (size_t At = 0; At + 1 < Data.size (); At += 2) Out.push_back ((uint16_t) (Data[At] | (Data[At + 1] << 8)));
    return Out;
  }
  // An option libefiboot made, for a file on the volume's partition.
  ByteVec PeerOption (const std::string &Description, const ByteVec &Optional = {}) {
    return loadopt_peer::Create (1, loadopt_peer::HardDriveFilePath (1, 0x800, 0x10000, "\\EFI\\x.efi"), Description,
                                 Optional);
  }
  // Every option of the order list, each accepted by libefiboot.
  void ExpectOptionsValid (const std::u16string &Prefix = u"Boot") {
    // Covers only options named in the order; an unlisted one has to be checked by its own name. A
    // listed number without a variable reaches libefiboot as an empty value.
    for (uint16_t N : Order (Prefix + u"Order")) {
      std::u16string Text = Prefix;
      const char *Hex = "0123456789ABCDEF";
      // Builds the four uppercase hexadecimal digits of the variable name from the highest nibble
      // down, so 0x0010 gives "0010" and 10 gives "000A".
      for (int Shift = 12; Shift >= 0; Shift -= 4) Text.push_back ((char16_t) Hex[(N >> Shift) & 0xF]);
      SCOPED_TRACE (std::string (Text.begin (), Text.end ()));
      EXPECT_TRUE (loadopt_peer::Read (Value (Text)).Valid);
    }
  }


 public:
  // Public from here on because FileToPath, a free function, reads Vol through Current.
  std::string Dir;
  std::unique_ptr<storage::Volume> Vol;
  static Bcfg *Current;
};
Bcfg *Bcfg::Current = nullptr;

// The tests' shell has no map-to-path conversion: "FS0:\x" becomes the
// volume's path and a file node.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI FileToPath (const CHAR16 *Path) {
  // A path without a colon ends the scan at its terminator and yields null, so only names with a
  // mapping are converted. The mapping name itself is not looked at: any prefix leads to the
  // test's one volume.
  const CHAR16 *Colon = Path;
  while (*Colon != 0 && *Colon != u':') Colon++;
  if (*Colon != u':') return nullptr;
  std::vector<uint8_t> Bytes = Bcfg::Current->Vol->DevicePath ();
  // Cuts off the 4-byte end node, so that the file node can follow the volume's last node
  // directly.
  Bytes.resize (Bytes.size () - 4);
  // Header of a media file path node. Its two length bytes stay zero until the name has been added
  // and the size is known.
  Bytes.insert (Bytes.end (), {0x04, 0x04, 0, 0});
  for (const CHAR16 *C = Colon + 1; *C != 0; C++) {
    Bytes.push_back ((uint8_t) *C);
    Bytes.push_back ((uint8_t) (*C >> 8));
  }
  Bytes.insert (Bytes.end (), {0, 0});
  // The node size is everything after the volume's nodes, header and name terminator included. For
  // "\app.efi" that is 4 + 8 * 2 + 2 = 22, so the length bytes become 0x16 and 0. Bytes.size () -
  // Node is the offset where the node starts, and the length sits at offsets 2 and 3 in it.
  size_t Node = Bytes.size () - (Bcfg::Current->Vol->DevicePath ().size () - 4);
  Bytes[Bytes.size () - Node + 2] = (uint8_t) Node;
  Bytes[Bytes.size () - Node + 3] = (uint8_t) (Node >> 8);
  // The node length must be filled in before this end node is added, because the computation above
  // counts back from the end of the buffer.
  Bytes.insert (Bytes.end (), {0x7F, 0xFF, 0x04, 0x00});
  // The path is handed over as a pool copy for the command to free; a copy left behind would fail
  // the pool count in TearDown.
  return (EFI_DEVICE_PATH_PROTOCOL *) PoolAllocCopy (Bytes.size (), Bytes.data ());
}

// The tests' shell lists one file without its full name; the name as
// given stands in for it, and "*" matches every file of the directory.
EFI_STATUS EFIAPI FileList (CHAR16 *Path, UINT64 Mode, EFI_SHELL_FILE_INFO **List) {
  std::u16string Name ((const char16_t *) Path);
  // For a wildcard two calls on the same list stand in for two matches, which is what the "matches
  // multiple files" row needs. These entries are not given a FullName here.
  size_t Star = Name.find (u'*');
  if (Star != std::u16string::npos) {
    EFI_STATUS Status = mTestShellFileList ((CHAR16 *) u"fs0:\\app.efi", Mode, List);
    if (EFI_ERROR (Status)) return Status;
    return mTestShellFileList ((CHAR16 *) u"fs0:\\other.efi", Mode, List);
  }
  EFI_STATUS Status = mTestShellFileList (Path, Mode, List);
  if (!EFI_ERROR (Status)) {
    mListedName = Name;
    // The list is circular and its head is the Link of the first structure, so the walk ends on
    // coming back to the head. The cast in the loop relies on Link being the first member of
    // EFI_SHELL_FILE_INFO.
    LIST_NODE *Head = &(*List)->Link;
    for (LIST_NODE *Node = Head->ForwardLink; Node != Head; Node = Node->ForwardLink) {
      ((EFI_SHELL_FILE_INFO *) Node)->FullName = (const CHAR16 *) mListedName.c_str ();
    }
  }
  return Status;
}

TEST_F (Bcfg, ArgumentErrorsPrintOneMessageAndWriteNothing) {
  // Only the order is stored, without the options it names. The range checks need nothing but its
  // length, and this is where the 2 in "under 2" comes from; with no DriverOrder the limit for
  // driver is 0.
  StoreOrder ({0, 1});
  // Message is the whole expected output without its line end, and an empty one means the command
  // must print nothing. "mv 1 1" is refused although both positions are in range, with the same
  // text as a position past the end.
  struct Row {
    const char16_t *Line;
    SHELL_STATUS Status;
    const char *Message;
  } Rows[] = {
    {u"", SHELL_INVALID_PARAMETER, "bcfg: Too few arguments."},
    {u"boot", SHELL_INVALID_PARAMETER, "bcfg: Too few arguments."},
    {u"disk dump", SHELL_INVALID_PARAMETER, "bcfg: Driver or Boot must be selected."},
    {u"boot dump extra", SHELL_INVALID_PARAMETER, "bcfg: Too many arguments"},
    {u"boot -x dump", SHELL_INVALID_PARAMETER, "bcfg: Unknown flag - '-x'"},
    {u"boot frob", SHELL_INVALID_PARAMETER, "bcfg: Invalid argument - 'frob'"},
    {u"boot add 0 fs0:\\app.efi", SHELL_INVALID_PARAMETER, "bcfg: Too few arguments."},
    {u"boot rm zz", SHELL_INVALID_PARAMETER, "bcfg: Invalid argument - 'zz'"},
    {u"boot rm 2", SHELL_INVALID_PARAMETER, "bcfg: Numbers must be under 2."},
    {u"boot rm 10002", SHELL_INVALID_PARAMETER, "bcfg: Numbers must be under 2."},
    {u"boot mv 1 1", SHELL_INVALID_PARAMETER, "bcfg: Numbers must be under 2."},
    {u"boot mv 0 2", SHELL_INVALID_PARAMETER, "bcfg: Numbers must be under 2."},
    {u"boot mod 2 x", SHELL_INVALID_PARAMETER, "bcfg: Numbers must be under 2."},
    {u"driver rm 0", SHELL_INVALID_PARAMETER, "bcfg: Numbers must be under 0."},
    {u"boot rm 0 -v", SHELL_INVALID_PARAMETER, "bcfg: Invalid argument - '-v (without dump)'"},
    {u"boot -opt", SHELL_INVALID_PARAMETER, "bcfg: Missing argument for flag - '-opt'"},
    {u"boot -opt 2 x", SHELL_INVALID_PARAMETER, "bcfg: Invalid argument - 'Option Index'"},
    {u"boot -opt 0 nofile", SHELL_INVALID_PARAMETER, "bcfg: File not found - 'nofile'"},
    {u"driver -opt 0 1 2 3", SHELL_INVALID_PARAMETER, "bcfg: Invalid argument - 'Option Index'"},
    {u"boot addh 0 0 \"d\"", SHELL_INVALID_PARAMETER, ""},
    {u"boot addh 0 7777 \"d\"", SHELL_INVALID_PARAMETER, "bcfg: Invalid argument - 'Handle Number'"},
    {u"boot add 0 fs0:\\*.efi \"two\"", SHELL_INVALID_PARAMETER, "bcfg: The file 'fs0:\\*.efi' matches multiple files."},
    {u"boot add 0 fs0:\\none.efi \"none\"", SHELL_INVALID_PARAMETER, "bcfg: Cannot open file - 'fs0:\\none.efi'"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (std::string (R.Line, R.Line + std::char_traits<char16_t>::length (R.Line)));
    // Counted again for every row, so a write is blamed on the line that caused it. The exact
    // comparison of Lines also fails when a second message follows the first.
    size_t Writes = Fw->Vars.WriteLog.size ();
    EXPECT_EQ (Cmd (R.Line), R.Status);
    EXPECT_EQ (Lines (), std::string (R.Message) + (*R.Message != 0 ? "\n" : ""));
    EXPECT_EQ (Fw->Vars.WriteLog.size (), Writes);
  }
  EXPECT_EQ (Order (), (std::vector<uint16_t>{0, 1}));
}

TEST_F (Bcfg, DumpListsOptionsLibefibootMadeWithTheSameFields) {
  // No BootOrder exists yet, which is a success with a message and not an error. The uppercase
  // words show that the case of the arguments does not matter.
  EXPECT_EQ (Cmd (u"BOOT DUMP"), SHELL_SUCCESS);
  EXPECT_EQ (Lines (), "No options found.\n");

  ByteVec First = PeerOption ("debian");
  ByteVec Second = PeerOption ("with data", {0xDE, 0xAD, 0xBE, 0xEF});
  Store (u"Boot0003", First);
  Store (u"Boot000A", Second);
  // The order deliberately differs from the numeric order: dump counts positions, so Boot000A is
  // option 00 and Boot0003 is option 01.
  StoreOrder ({0xA, 3});
  loadopt_peer::Reading Peer = loadopt_peer::Read (First);
  ASSERT_TRUE (Peer.Valid);
  EXPECT_EQ (Cmd (u"boot dump -v"), SHELL_SUCCESS);
  std::string Text = Lines ();
  EXPECT_NE (Text.find ("Option: 00. Variable: Boot000A   \n  Desc    - with data\n"), std::string::npos) << Text;
  EXPECT_NE (Text.find ("  Optional- Y\n"), std::string::npos) << Text;
  EXPECT_NE (Text.find ("DE AD BE EF"), std::string::npos) << Text;
  EXPECT_NE (Text.find ("Option: 01. Variable: Boot0003   \n  Desc    - debian\n"), std::string::npos) << Text;
  EXPECT_NE (Text.find ("  Optional- N\n"), std::string::npos) << Text;
  // The path text libefivar gives, where both print alike (HD and File).
  ASSERT_FALSE (Peer.PathText.empty ());
  // Takes the first path printed, which belongs to Boot000A, while Peer was read from Boot0003.
  // The comparison holds because PeerOption gives both the same path. The 10 is the length of
  // "DevPath - ".
  std::string Ours = Text.substr (Text.find ("DevPath - ") + 10);
  Ours = Ours.substr (0, Ours.find ('\n'));
  EXPECT_EQ (Ours.substr (0, 6), Peer.PathText.substr (0, 6)) << Ours << " / " << Peer.PathText;
  EXPECT_NE (Ours.find ("\\EFI\\x.efi"), std::string::npos) << Ours;
}

TEST_F (Bcfg, DumpReportsUnreadableAndCorruptOptionsAndGoesOn) {
  ByteVec Good = PeerOption ("good");
  // An option is 4 bytes of attributes, 2 bytes of path length, the description and the path.
  // ZeroNode has a node of length 0, on which a walk would never advance. NoNul ends before its
  // description is terminated. PastEnd claims 0x40 path bytes where 4 follow.
  ByteVec ZeroNode = {1, 0, 0, 0, 8, 0, 'z', 0, 0, 0, 0x01, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  ByteVec NoNul = {1, 0, 0, 0, 4, 0, 'a', 0, 'b', 0};
  ByteVec PastEnd = {1, 0, 0, 0, 0x40, 0, 0, 0, 0x7F, 0xFF, 0x04, 0x00};
  Store (u"Boot0001", ZeroNode);
  Store (u"Boot0002", NoNul);
  Store (u"Boot0003", PastEnd);
  Store (u"Boot0004", Good);
  // Number 5 has no variable, and the good option comes last, so finding it printed as option 04
  // proves that dump passed four failures. The command's status still reports the errors.
  StoreOrder ({1, 2, 3, 5, 4});
  EXPECT_EQ (Cmd (u"boot dump"), SHELL_INVALID_PARAMETER);
  std::string Text = Lines ();
  EXPECT_NE (Text.find ("bcfg: Variable 'Boot0001' corrupt."), std::string::npos) << Text;
  EXPECT_NE (Text.find ("bcfg: Variable 'Boot0002' corrupt."), std::string::npos) << Text;
  EXPECT_NE (Text.find ("bcfg: Variable 'Boot0003' corrupt."), std::string::npos) << Text;
  EXPECT_NE (Text.find ("bcfg: Unable to read from 'Boot0005'"), std::string::npos) << Text;
  EXPECT_NE (Text.find ("Option: 04. Variable: Boot0004"), std::string::npos) << Text;
}

TEST_F (Bcfg, AddWritesOptionsLibefibootAccepts) {
  EXPECT_EQ (Cmd (u"boot add 0 fs0:\\app.efi \"My App\""), SHELL_SUCCESS);
  EXPECT_EQ (Lines (), "Target = 0000.\nbcfg: Add Boot0000 as 0\n");
  // With no order and no options the first free number is 0, and the order variable is created by
  // the add.
  EXPECT_EQ (Order (), (std::vector<uint16_t>{0}));
  loadopt_peer::Reading Peer = loadopt_peer::Read (Value (u"Boot0000"));
  ASSERT_TRUE (Peer.Valid);
  EXPECT_EQ (Peer.Description, "My App");
  EXPECT_TRUE (Peer.Optional.empty ());
  EXPECT_EQ (Stored (u"Boot0000")->Attributes, 7u);
  // add keeps the full path from the PCI root, unlike addp below.
  EXPECT_EQ (Peer.PathText.substr (0, 7), "PciRoot") << Peer.PathText;

  // addp starts the path at the hard-drive node; a position past the end
  // appends, position 0 inserts at the front.
  EXPECT_EQ (Cmd (u"boot addp 9 fs0:\\other.efi \"Other\""), SHELL_SUCCESS);
  EXPECT_EQ (Order (), (std::vector<uint16_t>{0, 1}));
  Peer = loadopt_peer::Read (Value (u"Boot0001"));
  ASSERT_TRUE (Peer.Valid);
  EXPECT_EQ (Peer.PathText.substr (0, 3), "HD(") << Peer.PathText;

  // An unlisted option and BootNext's target keep their numbers.
  Store (u"Boot0002", PeerOption ("made by the OS"));
  // Now 0 and 1 are listed, Boot0002 exists without being listed, and 3 is reserved by BootNext
  // although Boot0003 does not exist. The first number the command may take is therefore 4.
  Store (u"BootNext", {3, 0});
  EXPECT_EQ (Cmd (u"boot add 0 fs0:\\app.efi \"Front\""), SHELL_SUCCESS);
  EXPECT_EQ (Lines (), "Target = 0004.\nbcfg: Add Boot0004 as 0\n");
  EXPECT_EQ (Order (), (std::vector<uint16_t>{4, 0, 1}));
  EXPECT_EQ (loadopt_peer::Read (Value (u"Boot0002")).Description, "made by the OS");

  // Driver options go to their own list.
  EXPECT_EQ (Cmd (u"driver add 0 fs0:\\app.efi \"Drv\""), SHELL_SUCCESS);
  // Numbers are chosen per list: the driver gets 0 although Boot0000 exists.
  EXPECT_EQ (Order (u"DriverOrder"), (std::vector<uint16_t>{0}));
  ExpectOptionsValid (u"Boot");
  ExpectOptionsValid (u"Driver");
}

TEST_F (Bcfg, AddpWithoutAHardDriveNodeFailsWithoutAMessage) {
  // The old volume goes before the new one is installed, and the map entry must then be set to the
  // new handle. FileToPath needs no change, as it asks Vol for its path on each call.
  Vol.reset ();
  Vol = std::make_unique<storage::Volume> (Dir, 1, "PciRoot(0x0)/Pci(0x1,0x1)");
  ASSERT_EQ (Vol->Install (*Fw), EFI_SUCCESS);
  Shell.Maps[u"FS0:"] = Vol->Handle ();
  EXPECT_EQ (Cmd (u"boot addp 0 fs0:\\app.efi \"x\""), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Lines (), "");
  EXPECT_EQ (Stored (u"BootOrder"), nullptr);
}

TEST_F (Bcfg, FailedWritesLeaveTheOldOptionAndOrder) {
  EXPECT_EQ (Cmd (u"boot add 0 fs0:\\app.efi \"A\""), SHELL_SUCCESS);
  EXPECT_EQ (Cmd (u"boot add 1 fs0:\\app.efi \"B\""), SHELL_SUCCESS);
  // Copies of the values, against which each failed command below is compared byte by byte.
  const ByteVec A = Value (u"Boot0000"), B = Value (u"Boot0001");
  // Boot0002 is the number a third option would get, so its absence shows that a failed add leaves
  // no stray variable behind.
  auto Unchanged = [&] (const char *Note) {
    SCOPED_TRACE (Note);
    EXPECT_EQ (Order (), (std::vector<uint16_t>{0, 1}));
    EXPECT_EQ (Value (u"Boot0000"), A);
    EXPECT_EQ (Value (u"Boot0001"), B);
    EXPECT_EQ (Stored (u"Boot0002"), nullptr);
  };
  // add: the order cannot be written; then the option cannot.
  Fw->Vars.InjectWriteFailure[u"BootOrder"] = {EFI_DEVICE_ERROR, 0, 1};
  EXPECT_EQ (Cmd (u"boot add 0 fs0:\\app.efi \"C\""), SHELL_INVALID_PARAMETER);
  EXPECT_NE (Lines ().find ("bcfg: Unable to write to 'BootOrder'"), std::string::npos);
  Unchanged ("add, order write fails");
  Fw->Vars.InjectWriteFailure[u"Boot0002"] = {EFI_OUT_OF_RESOURCES, 0, 1};
  EXPECT_EQ (Cmd (u"boot add 0 fs0:\\app.efi \"C\""), SHELL_INVALID_PARAMETER);
  EXPECT_NE (Lines ().find ("bcfg: Unable to set Boot0002"), std::string::npos);
  Unchanged ("add, option write fails");
  // rm: the order cannot be written; the option cannot be deleted.
  Fw->Vars.InjectWriteFailure[u"BootOrder"] = {EFI_DEVICE_ERROR, 0, 1};
  EXPECT_EQ (Cmd (u"boot rm 0"), SHELL_INVALID_PARAMETER);
  Unchanged ("rm, order write fails");
  // Here the option survives because its deletion fails, so the order must still list it, or
  // Boot0000 would be left out of the list.
  Fw->Vars.InjectWriteFailure[u"Boot0000"] = {EFI_DEVICE_ERROR, 0, 1};
  EXPECT_EQ (Cmd (u"boot rm 0"), SHELL_INVALID_PARAMETER);
  EXPECT_NE (Lines ().find ("bcfg: Unable to write to 'Boot0000'"), std::string::npos);
  Unchanged ("rm, delete fails");
  // mv and mod.
  Fw->Vars.InjectWriteFailure[u"BootOrder"] = {EFI_DEVICE_ERROR, 0, 1};
  EXPECT_EQ (Cmd (u"boot mv 0 1"), SHELL_INVALID_PARAMETER);
  Unchanged ("mv");
  // Both commands below rewrite Boot0001 in place. Clearing the table after them keeps leftover
  // failures out of the allocation loop.
  Fw->Vars.InjectWriteFailure[u"Boot0001"] = {EFI_DEVICE_ERROR, 0, 2};
  EXPECT_EQ (Cmd (u"boot mod 1 \"New\""), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Cmd (u"boot -opt 1 fs0:\\args.bin"), SHELL_INVALID_PARAMETER);
  Unchanged ("mod, -opt");
  Fw->Vars.InjectWriteFailure.clear ();

  // Out of pool at each allocation of an add: never a listed number
  // without its option, never a lost option.
  for (uint64_t After = 0; After < 40; After++) {
    SCOPED_TRACE (After);
    FailAllocations (1, After);
    SHELL_STATUS Status = Cmd (u"boot add 0 fs0:\\app.efi \"C\"");
    // Switched off before the checks, which must not run into the injected failure themselves.
    Fw->Mem.InjectFailureAt = 0;
    EXPECT_EQ (Value (u"Boot0000"), A);
    EXPECT_EQ (Value (u"Boot0001"), B);
    // Any number other than 0 and 1 can only be the new option, hence the fallback to Boot0002.
    for (uint16_t N : Order ()) {
      EXPECT_TRUE (loadopt_peer::Read (Value (N == 0 ? u"Boot0000" : N == 1 ? u"Boot0001" : u"Boot0002")).Valid);
    }
    if (Status == SHELL_SUCCESS) {
      EXPECT_EQ (Order (), (std::vector<uint16_t>{2, 0, 1}));
      break;
    }
    EXPECT_EQ (Stored (u"Boot0002"), nullptr);
    EXPECT_EQ (Order (), (std::vector<uint16_t>{0, 1}));
  }
}

TEST_F (Bcfg, RmAndMvTakeHexadecimalPositions) {
  std::vector<uint16_t> Numbers;
  // Seventeen options are needed for position 0x10 to exist. Position 99 is read as 0x99, past the
  // end in every round, so each add appends.
  for (uint16_t N = 0; N < 17; N++) {
    ASSERT_EQ (Cmd (u"boot add 99 fs0:\\app.efi \"x\""), SHELL_SUCCESS);
    Numbers.push_back (N);
  }
  EXPECT_EQ (Order (), Numbers);
  EXPECT_EQ (Cmd (u"boot rm 10"), SHELL_SUCCESS);  // position 16
  Numbers.pop_back ();
  EXPECT_EQ (Order (), Numbers);
  // Read as decimal, "10" would have removed Boot000A instead, and Boot0010 would still be there.
  EXPECT_EQ (Stored (u"Boot0010"), nullptr);
  EXPECT_EQ (Cmd (u"boot mv 0 f"), SHELL_SUCCESS);  // to the end
  // Sixteen entries are left, so f is the last position and the list becomes 1 to 15 followed by
  // 0.
  std::vector<uint16_t> Moved (Numbers.begin () + 1, Numbers.end ());
  Moved.push_back (0);
  EXPECT_EQ (Order (), Moved);
  // Position 0xE now holds number 15. Moved to position 1 it pushes 2 back, so the list starts 1,
  // 15, 2.
  EXPECT_EQ (Cmd (u"boot mv E 1"), SHELL_SUCCESS);
  EXPECT_EQ (Order ()[1], 15);
  EXPECT_EQ (Order ()[2], 2);
}

TEST_F (Bcfg, ModChangesOnlyTheDescriptionOrThePath) {
  // Option number 5 sits at position 0, so a command that mixed up number and position would miss
  // it. The optional data follows the description and the path, and must survive when either
  // changes its length.
  Store (u"Boot0005", PeerOption ("old", {1, 2, 3}));
  StoreOrder ({5});
  EXPECT_EQ (Cmd (u"boot mod 0 \"New name\""), SHELL_SUCCESS);
  loadopt_peer::Reading Peer = loadopt_peer::Read (Value (u"Boot0005"));
  ASSERT_TRUE (Peer.Valid);
  EXPECT_EQ (Peer.Description, "New name");
  EXPECT_EQ (Peer.Optional, (ByteVec{1, 2, 3}));
  std::string OldPath = Peer.PathText;

  EXPECT_EQ (Cmd (u"boot modf 0 fs0:\\other.efi"), SHELL_SUCCESS);
  Peer = loadopt_peer::Read (Value (u"Boot0005"));
  ASSERT_TRUE (Peer.Valid);
  EXPECT_EQ (Peer.Description, "New name");
  EXPECT_EQ (Peer.Optional, (ByteVec{1, 2, 3}));
  EXPECT_NE (Peer.PathText, OldPath);
  EXPECT_NE (Peer.PathText.find ("other.efi"), std::string::npos) << Peer.PathText;

  EXPECT_EQ (Cmd (u"boot modp 0 fs0:\\app.efi"), SHELL_SUCCESS);
  Peer = loadopt_peer::Read (Value (u"Boot0005"));
  EXPECT_EQ (Peer.PathText.substr (0, 3), "HD(") << Peer.PathText;

  // A missing option.
  StoreOrder ({5, 6});
  EXPECT_EQ (Cmd (u"boot mod 1 \"x\""), SHELL_NOT_FOUND);
  EXPECT_EQ (Lines (), "No options found.\n");
}

TEST_F (Bcfg, OptSetsOptionalDataFromAFileOrQuotedText) {
  // The old data {9, 9} must be replaced as a whole, not extended.
  Store (u"Boot0005", PeerOption ("opt", {9, 9}));
  StoreOrder ({5});
  EXPECT_EQ (Cmd (u"boot -opt 0 fs0:\\args.bin"), SHELL_SUCCESS) << Out;
  loadopt_peer::Reading Peer = loadopt_peer::Read (Value (u"Boot0005"));
  ASSERT_TRUE (Peer.Valid);
  EXPECT_EQ (Peer.Description, "opt");
  EXPECT_EQ (Peer.Optional, (ByteVec{1, 2, 0, 3}));
  // Quoted text reaches the command only with escaped quotes; the words
  // are given as the shell would hand them over.
  EXPECT_EQ (RunWords (BcfgCommandHandler, {u"bcfg", u"boot", u"-opt", u"0", u"\"hi\""}), SHELL_SUCCESS) << Out;
  Peer = loadopt_peer::Read (Value (u"Boot0005"));
  // Quoted text is stored as UTF-16 with its terminator and without the quotes: two characters
  // make 6 bytes. Anything after the closing quote makes the argument invalid, as the next call
  // shows.
  EXPECT_EQ (Peer.Optional, (ByteVec{'h', 0, 'i', 0, 0, 0}));
  EXPECT_EQ (RunWords (BcfgCommandHandler, {u"bcfg", u"boot", u"-opt", u"0", u"\"hi\"x"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Lines (), "bcfg: Invalid argument - '\"hi\"x'\n");
}

TEST_F (Bcfg, HandleOptionsTakeAControllersPathOrADriverImagesPath) {
  dxe::DriverFixture Fixture (*Fw);
  dxe::FakeDriverOptions Options;
  // The driver's image is placed on the test volume, so the expected driver path is the volume's
  // device path followed by this file name.
  Options.ImagePath = "\\drv.efi";
  Options.ImageDevice = Vol->Handle ();
  EFI_HANDLE Driver = Fixture.Driver (Options);
  EFI_HANDLE Controller = Fixture.Controller ("PciRoot(0x0)/Pci(0x5,0x0)");
  Fixture.Manages (Driver, Controller, 0);
  // Connected first, so that the controller has a managing driver when the command examines the
  // two handles.
  ASSERT_EQ (gBS->ConnectController (Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // The command takes handle numbers in hexadecimal, so the index is printed that way, without
  // leading zeros.
  auto Hex = [] (EFI_HANDLE H) {
    char Text[16];
    snprintf (Text, sizeof Text, "%X", (unsigned) HandleIndexOf (H));
    return std::u16string (Text, Text + strlen (Text));
  };
  EXPECT_EQ (Cmd (u"boot addh 0 " + Hex (Controller) + u" \"Ctl\""), SHELL_SUCCESS) << Out;
  loadopt_peer::Reading Peer = loadopt_peer::Read (Value (u"Boot0000"));
  ASSERT_TRUE (Peer.Valid);
  EXPECT_EQ (Peer.PathText, "PciRoot(0x0)/Pci(0x5,0x0)") << Peer.PathText;

  EXPECT_EQ (Cmd (u"driver addh 0 " + Hex (Driver) + u" \"Drv\""), SHELL_SUCCESS) << Out;
  Peer = loadopt_peer::Read (Value (u"Driver0000"));
  ASSERT_TRUE (Peer.Valid);
  EXPECT_NE (Peer.PathText.find ("HD(1,GPT"), std::string::npos) << Peer.PathText;
  EXPECT_NE (Peer.PathText.find ("drv.efi"), std::string::npos) << Peer.PathText;

  // From here each list is given the wrong kind of handle. addh answers with an invalid parameter,
  // modh with not found, and the messages differ as well.
  EXPECT_EQ (Cmd (u"driver addh 0 " + Hex (Controller) + u" \"x\""), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Lines (), "bcfg: Invalid argument - 'Handle Number'\n");
  EXPECT_EQ (Cmd (u"boot addh 0 " + Hex (Driver) + u" \"x\""), SHELL_INVALID_PARAMETER);
  std::u16string DriverNumber = Hex (Driver);
  // The message pads the handle number to two digits, so index 0xA appears as [0A]; the extra "0"
  // is needed only below 16.
  EXPECT_EQ (Lines (), "bcfg: The handle [" + std::string (HandleIndexOf (Driver) < 16 ? "0" : "") +
                           std::string (DriverNumber.begin (), DriverNumber.end ()) + "] does not have DevicePath.\n");
  EXPECT_EQ (Cmd (u"boot modh 0 " + Hex (Driver)), SHELL_NOT_FOUND);
  EXPECT_EQ (Lines (), "bcfg: Invalid argument - 'Handle should point to controller.'\n");
  EXPECT_EQ (Cmd (u"driver modh 0 " + Hex (Controller)), SHELL_NOT_FOUND);
  EXPECT_EQ (Lines (), "bcfg: Invalid argument - 'Handle should point to driver image.'\n");
  EXPECT_EQ (Cmd (u"boot modh 0 " + Hex (Controller)), SHELL_SUCCESS);
  // Called while Fixture and its handles still exist. TearDown calls it again, but only after the
  // locals of this test have been destroyed.
  HandleParsingCleanUp ();
}

// Python's zlib.crc32 and struct read the hot key the command wrote.
std::string PythonKeyCheck (const ByteVec &Key, const ByteVec &Boot) {
  auto Hex = [] (const ByteVec &Data) {
    std::ostringstream Out;
    for (uint8_t B : Data) {
      char Two[3];
      snprintf (Two, sizeof Two, "%02x", B);
      Out << Two;
    }
    return Out.str ();
  };
  // The layout is little-endian: 4 bytes of key data, 4 of CRC, 2 of option number, then 4 bytes
  // for each key from offset 10. The top two bits of the key data give the number of keys, so
  // 0x40000200 means one key and a size of 14. The script prints whether size and CRC match, then
  // the option number and the keys.
  std::string Command =
      "python3 -c \"import struct,zlib,sys; k=bytes.fromhex('" + Hex (Key) + "'); b=bytes.fromhex('" + Hex (Boot) +
      "'); d,c,o=struct.unpack_from('<IIH',k); n=(d>>30)&3; "
      "keys=[struct.unpack_from('<HH',k,10+4*i) for i in range(n)]; "
      "print(len(k)==10+4*n, c==zlib.crc32(b), o, keys)\"";
  FILE *Pipe = popen (Command.c_str (), "r");
  if (Pipe == nullptr) return "no python3";
  char Line[256] = {};
  // When the script prints nothing the text is empty, and the caller's comparison fails instead of
  // passing unnoticed.
  std::string Text = fgets (Line, sizeof Line, Pipe) != nullptr ? Line : "";
  pclose (Pipe);
  return Text;
}

TEST_F (Bcfg, HotKeysNameTheBootOptionByNumberAndCrc) {
  Store (u"Boot0005", PeerOption ("keyed"));
  Store (u"Boot0007", PeerOption ("second"));
  // Position 1 holds option number 5. The key must record the number and not the position, since
  // positions change with mv.
  StoreOrder ({7, 5});
  Store (u"Key0000", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // taken
  EXPECT_EQ (Cmd (u"boot -opt 1 0x40000200 0 0x42"), SHELL_SUCCESS) << Out;
  // Key0000 exists, so the first free name is Key0001 and the old key is not overwritten.
  ByteVec Key = Value (u"Key0001");
  ASSERT_EQ (Key.size (), 14u);
  EXPECT_EQ (Stored (u"Key0001")->Attributes, 7u);
  EXPECT_EQ (PythonKeyCheck (Key, Value (u"Boot0005")), "True True 5 [(0, 66)]\n");

  // Two keys, decimal and hexadecimal numbers.
  EXPECT_EQ (Cmd (u"boot -opt 0 0x80000000 11 0 12 65"), SHELL_SUCCESS) << Out;
  EXPECT_EQ (PythonKeyCheck (Value (u"Key0002"), Value (u"Boot0007")), "True True 7 [(11, 0), (12, 65)]\n");

  // Malformed keys write nothing; the driver list has no hot keys.
  size_t Writes = Fw->Vars.WriteLog.size ();
  // The three lines fail for different reasons: a word that is no number, half a pair, and key
  // data over 32 bits. Cut to 32 bits, 0x140000000 would become 0x40000000 and pass as a valid
  // one-key value.
  EXPECT_EQ (Cmd (u"boot -opt 0 0x40000000 zz 1"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Lines (), "bcfg: Invalid argument - 'zz 1'\n");
  EXPECT_EQ (Cmd (u"boot -opt 0 0x40000000 1"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Cmd (u"boot -opt 0 0x140000000 1 2"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Fw->Vars.WriteLog.size (), Writes);
  // Gives the driver list an entry, so that position 0 is in range and the refusal can only come
  // from the choice of list.
  StoreOrder ({1}, u"DriverOrder");
  EXPECT_EQ (Cmd (u"driver -opt 0 0x40000000 1 2"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Lines (), "bcfg: Boot must be selected for hot key options.\n");
}

}  // namespace
