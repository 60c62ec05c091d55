// The driver-model commands over a synthetic handle database: a bus
// driver with a root controller and two children, a device driver on one
// child, a controller nobody manages and a driver that manages nothing.
#include "shell/commands/driver1/driver1.h"

#include <fstream>
#include <regex>

#include "foundation/hii/hii_lib.h"
#include "protocol/firmware_volume2.h"
#include "platform/dxe/device_path_text.h"
#include "platform/storage/volume.h"
#include "shell/commands/driver1/driver1_internal.h"

#include "platform/dxe/driver_fixture.h"
#include "shell/commands/command_test.h"
#include "shell/core/command_sets.h"
#include "shell/core/shell_protocol.h"


namespace {

// Every test starts from the same small database, built anew in SetUp. Handle numbers depend on
// what else is installed, so the tests compute them with Number instead of writing them down, and
// pad them the way the message under test does.
class Driver1 : public CommandTest {
 protected:
  void SetUp () override {
    CommandTest::SetUp ();
    ShellGuidNamesConnect ();
    Shell.Protocol.GetDeviceName = gShellCoreSeams.GetDeviceName;
    Fixture = std::make_unique<dxe::DriverFixture> (*Fw);
    // The two working drivers differ in protocol generation: the bus driver has Diagnostics2 with
    // Configuration, the disk driver Diagnostics with Configuration2. Between them the drvdiag and
    // drvcfg tests reach both versions of each protocol.
    dxe::FakeDriverOptions BusOptions;
    BusOptions.Name = u"Bus Driver";
    BusOptions.Diagnostics2 = true;
    BusOptions.Configuration = true;
    BusOptions.ImagePath = "\\bus.efi";
    Bus = Fixture->Driver (BusOptions);
    dxe::FakeDriverOptions DiskOptions;
    DiskOptions.Name = u"Disk Driver";
    DiskOptions.Diagnostics = true;
    DiskOptions.Configuration2 = true;
    // The component name is switched to the older protocol as well, so "Disk Driver" in a listing
    // shows that names are found through it.
    DiskOptions.ComponentName2 = false;
    DiskOptions.ComponentName = true;
    DiskOptions.Version = 0x20;
    Disk = Fixture->Driver (DiskOptions);
    dxe::FakeDriverOptions IdleOptions;
    // The name has 50 characters, 15 more than the name column of the drivers table holds.
    IdleOptions.Name = u"An Idle Driver With A Name Longer Than Thirty-Five";
    Idle = Fixture->Driver (IdleOptions);
    Root = Fixture->Controller ("PciRoot(0x0)/Pci(0x1,0x0)", u"Root Bridge");
    // Lone gets no name and no driver, which makes it the controller that devices must leave out
    // and connect cannot serve.
    Lone = Fixture->Controller ("PciRoot(0x0)/Pci(0x2,0x0)");
    // The drivers must be told what they manage before ConnectController runs, because the connect
    // is what starts them and creates the two children.
    Fixture->Manages (Bus, Root, 2);
    EXPECT_EQ (gBS->ConnectController (Root, nullptr, nullptr, FALSE), EFI_SUCCESS);
    auto Kids = Fixture->ChildrenOf (Root);
    EXPECT_EQ (Kids.size (), 2u);
    // The children exist only from this point on, so their names and the disk driver's claim on
    // Child0 are set after the first connect. That connect was not recursive, hence the second one
    // for Child0; Child1 stays without a driver.
    Child0 = Kids[0];
    Child1 = Kids[1];
    Fixture->Names[Child0] = u"Disk Zero";
    Fixture->Names[Child1] = u"Disk One";
    Fixture->Manages (Disk, Child0, 0);
    EXPECT_EQ (gBS->ConnectController (Child0, nullptr, nullptr, FALSE), EFI_SUCCESS);
    SetUpCommands (gDriver1StringRows, &Driver1HiiHandle);
  }
  void TearDown () override {
    CommandTest::TearDown ();
    // The seams are global and would otherwise carry this test's functions into the next one.
    gShellCoreSeams = {};
    Fixture.reset ();
  }
  // Gives the handle's index in upper-case hexadecimal without padding, which is also the form the
  // commands accept as an argument: index 26 becomes "1A".
  std::string Number (EFI_HANDLE Handle) {
    char Text[16];
    snprintf (Text, sizeof Text, "%X", (unsigned) HandleIndexOf (Handle));
    return Text;
  }
  // Widens byte by byte, which is enough for the ASCII command lines built here.
  std::u16string Wide (const std::string &Text) { return std::u16string (Text.begin (), Text.end ()); }
  // The output line that starts with Prefix, or "".
  std::string LineStarting (const std::string &Prefix) {
    std::string Text = Lines ();
    size_t At = 0;
    while (At < Text.size ()) {
      // A last line without a newline is still compared: End is then npos, the rest of the text is
      // the line, and the loop stops after it.
      size_t End = Text.find ('\n', At);
      std::string Line = Text.substr (At, End == std::string::npos ? std::string::npos : End - At);
      // A line shorter than Prefix compares unequal, so it needs no length check of its own.
      if (Line.compare (0, Prefix.size (), Prefix) == 0) return Line;
      if (End == std::string::npos) break;
      At = End + 1;
    }
    return "";
  }

  std::unique_ptr<dxe::DriverFixture> Fixture;
  // Child0 and Child1 hold only until the bus driver is disconnected from Root. A test that does
  // so must ask ChildrenOf (Root) again for the new handles.
  EFI_HANDLE Bus, Disk, Idle, Root, Lone, Child0, Child1;
};

TEST_F (Driver1, DevicesListsManagedControllersWithTheirRelations) {
  ASSERT_EQ (Run (DevicesCommandHandler, u"devices"), SHELL_SUCCESS);
  std::string Text = Lines ();
  EXPECT_NE (Text.find ("CTRL E G G #P #D #C  Device Name"), std::string::npos) << Text;
  // Pads to the four places of the table's first column, so "1A" becomes two spaces and "1A". It
  // expects at most four digits.
  auto Pad = [] (const std::string &N) { return std::string (4 - N.size (), ' ') + N; };
  // After the handle come type, configuration and diagnostics, then the numbers of parents,
  // drivers and children: the root has no parent, one driver and two children.
  EXPECT_EQ (LineStarting (Pad (Number (Root))), Pad (Number (Root)) + " R X X  0  1   2 Root Bridge") << Text;
  // The disk driver has Configuration2 but not Configuration, and its device is expected to show -
  // for configuration and X for diagnostics.
  EXPECT_EQ (LineStarting (Pad (Number (Child0))), Pad (Number (Child0)) + " D - X  1  1   0 Disk Zero") << Text;
  // Child1 has no driver but does have a parent, and that relation is enough for a row. Lone has
  // no relation at all and gets none.
  EXPECT_EQ (LineStarting (Pad (Number (Child1))), Pad (Number (Child1)) + " D - -  1  0   0 Disk One") << Text;
  EXPECT_EQ (LineStarting (Pad (Number (Lone))), "") << "nobody manages it";

  ASSERT_EQ (Run (DevicesCommandHandler, u"devices -sfo"), SHELL_SUCCESS);
  // The heading is 22 characters and a newline, hence 23; Lines () gives a plain newline where the
  // message ends in a carriage return and a newline.
  EXPECT_EQ (Lines ().substr (0, 23), "ShellCommand,\"devices\"\n");
  // The standard-format rows write Y where the table writes X, and carry no padding.
  EXPECT_NE (Lines ().find ("DevicesInfo,\"" + Number (Root) + "\",\"R\",\"Y\",\"Y\",\"0\",\"1\",\"2\",\"Root Bridge\""),
             std::string::npos)
      << Lines ();
  EXPECT_EQ (Run (DevicesCommandHandler, u"devices 1"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Lines (), "devices: Too many arguments\n");
  EXPECT_EQ (Run (DevicesCommandHandler, u"devices -l"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Lines (), "devices: Missing argument for flag - '-l'\n");
}

TEST_F (Driver1, TheRelationSnapshotGivesTheSameOutputAsAWalkPerQuery) {
  struct Row {
    SHELL_RUN_COMMAND Handler;
    const char16_t *Line;
  } Rows[] = {
    {DevicesCommandHandler, u"devices"},   {DevicesCommandHandler, u"devices -sfo"},
    {DhCommandHandler, u"dh -d"},          {DriversCommandHandler, u"drivers"},
    {DriversCommandHandler, u"drivers -sfo"}, {DevTreeCommandHandler, u"devtree"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (std::string (R.Line, R.Line + std::char_traits<char16_t>::length (R.Line)));
    ASSERT_EQ (Run (R.Handler, R.Line), SHELL_SUCCESS);
    // The raw output is copied because the second run replaces Out. Comparing it whole also covers
    // spacing and the order of rows.
    std::string Indexed = Out;
    // With the index off, the same query has to walk the handles. The flag is global, so it goes
    // back to TRUE before the next row takes its indexed output.
    gHandleRelationsIndexAllowed = FALSE;
    ASSERT_EQ (Run (R.Handler, R.Line), SHELL_SUCCESS);
    gHandleRelationsIndexAllowed = TRUE;
    EXPECT_EQ (Out, Indexed);
  }
}

TEST_F (Driver1, DevTreeIndentsChildrenUnderTheirRoots) {
  ASSERT_EQ (Run (DevTreeCommandHandler, u"devtree"), SHELL_SUCCESS);
  std::string Text = Lines ();
  // The tree prints handles with at least two digits, so a one-digit index such as 9 is expected
  // as "09".
  std::string RootLine = " Ctrl[" + std::string (Number (Root).size () < 2 ? "0" : "") + Number (Root) + "] Root Bridge";
  // The root is indented by one space and a child by three. The child must follow on the very next
  // line, which proves the nesting and not just that both are present.
  EXPECT_NE (Text.find (RootLine + "\n   Ctrl["), std::string::npos) << Text;
  EXPECT_NE (Text.find ("] Disk Zero\n"), std::string::npos) << Text;
  EXPECT_EQ (Text.find ("Bus Driver"), std::string::npos) << "drivers are no controllers";
  // A driver handle is a valid argument but not a controller: the command succeeds and prints
  // nothing. Text that is no hexadecimal number, as in the next run, is an error.
  ASSERT_EQ (Run (DevTreeCommandHandler, Wide ("devtree " + Number (Bus))), SHELL_SUCCESS);
  EXPECT_EQ (Lines (), "");
  ASSERT_EQ (Run (DevTreeCommandHandler, u"devtree zz"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Lines (), "devtree: Handle - 'zz' not found\n");
}

TEST_F (Driver1, DriversShowTypesCountsAndCutNames) {
  ASSERT_EQ (Run (DriversCommandHandler, u"drivers"), SHELL_SUCCESS);
  std::string Text = Lines ();
  // The handle column is two places wide and padded with a space. The trailing space in the prefix
  // keeps index 12 from matching a row for 123.
  std::string BusLine = LineStarting (std::string (Number (Bus).size () < 2 ? " " : "") + Number (Bus) + " ");
  // The columns are version, type, configuration, diagnostics, devices and children. The bus
  // driver manages one device and has produced two children.
  EXPECT_NE (BusLine.find ("00000010 B X X  1  2 Bus Driver"), std::string::npos) << Text;
  std::string DiskLine = LineStarting (std::string (Number (Disk).size () < 2 ? " " : "") + Number (Disk) + " ");
  // A count of zero is shown as - in the table, here for a disk driver without children.
  EXPECT_NE (DiskLine.find ("00000020 D - X  1  - Disk Driver"), std::string::npos) << Text;
  std::string IdleLine = LineStarting (std::string (Number (Idle).size () < 2 ? " " : "") + Number (Idle) + " ");
  // A driver that manages nothing has the type ?, since there is no controller to judge it by. The
  // name stops after 35 characters, at the T of "Than", and the image name follows after one
  // space.
  EXPECT_NE (IdleLine.find ("? - -  -  - An Idle Driver With A Name Longer T \\fake.efi"), std::string::npos) << Text;
  EXPECT_EQ (IdleLine.find ("Thirty"), std::string::npos) << "cut to 35 characters";

  ASSERT_EQ (Run (DriversCommandHandler, u"drivers -sfo"), SHELL_SUCCESS);
  // The standard-format output keeps the whole name and writes zero counts as 0, so the cut and
  // the dashes belong to the table alone.
  EXPECT_NE (Lines ().find ("DriversInfo,\"" + Number (Idle) +
                            "\",\"10\",\"?\",\"N\",\"N\",\"0\",\"0\",\"An Idle Driver With A Name Longer Than Thirty-Five\""),
             std::string::npos)
      << Lines ();
  EXPECT_NE (Lines ().find ("DriversInfo,\"" + Number (Disk) + "\",\"20\",\"D\",\"N\",\"Y\",\"1\",\"0\",\"Disk Driver\""),
             std::string::npos)
      << Lines ();
}

// A volume holding one file whose user-interface section names it.
constexpr EFI_GUID kUiFile = {0x5AB00001, 0x24, 0x24, {1, 1, 2, 2, 3, 3, 4, 4}};
EFI_STATUS EFIAPI ReadUiSection (const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *Name, UINT8 Type, UINTN,
                                 VOID **Buffer, UINTN *Size, UINT32 *Authentication) {
  // Answers for one file and one section type, so the expected name can appear only if the command
  // asks for exactly this file's user-interface section.
  if (memcmp (Name, &kUiFile, sizeof (EFI_GUID)) != 0 || Type != 0x15) return EFI_NOT_FOUND;
  // The size includes the terminator: 19 characters and the final zero make 40 bytes.
  static const char16_t Text[] = u"Volume Named Driver";
  *Size = sizeof (Text);
  *Authentication = 0;
  // The text is copied to pool memory because the receiver of a section frees its buffer, which it
  // could not do with a static array.
  return gBS->AllocatePool (EfiBootServicesData, *Size, Buffer) == EFI_SUCCESS
             ? (memcpy (*Buffer, Text, *Size), EFI_SUCCESS)
             : EFI_OUT_OF_RESOURCES;
}

TEST_F (Driver1, DriversNameImagesByTheirVolumesUserInterfaceSection) {
  // The protocol is static because the database keeps a pointer to it after this function has
  // returned, until the teardown.
  static EFI_FIRMWARE_VOLUME2_PROTOCOL Volume{};
  // The other members stay null, so the lookup has to manage with ReadSection alone.
  Volume.ReadSection = ReadUiSection;
  EFI_HANDLE VolumeHandle = nullptr;
  ASSERT_EQ (gBS->InstallProtocolInterface (&VolumeHandle, (EFI_GUID *) &gEfiFirmwareVolume2ProtocolGuid,
                                            EFI_NATIVE_INTERFACE, &Volume),
             EFI_SUCCESS);
  dxe::FakeDriverOptions Options;
  Options.Name = u"From A Volume";
  // This is the text form of kUiFile. The path names the file and ImageDevice names the volume;
  // the lookup needs both.
  Options.ImagePath = "FvFile(5AB00001-0024-0024-0101-020203030404)";
  Options.ImageDevice = VolumeHandle;
  EFI_HANDLE Driver = Fixture->Driver (Options);
  ASSERT_EQ (Run (DriversCommandHandler, u"drivers"), SHELL_SUCCESS);
  std::string Line = LineStarting (std::string (Number (Driver).size () < 2 ? " " : "") + Number (Driver) + " ");
  // The name has 13 characters and is padded to 35; with the separating space, 23 spaces stand
  // before the image name.
  EXPECT_NE (Line.find ("From A Volume                       Volume Named Driver"), std::string::npos) << Lines ();
}

TEST_F (Driver1, DhDumpsHandlesAndTheDriverModelView) {
  // Without -d a handle's dump lists its protocols, and the root carries a device path.
  ASSERT_EQ (Run (DhCommandHandler, Wide ("dh " + Number (Root))), SHELL_SUCCESS);
  EXPECT_NE (Lines ().find ("DevicePath"), std::string::npos) << Lines ();
  ASSERT_EQ (Run (DhCommandHandler, Wide ("dh -d " + Number (Child0))), SHELL_SUCCESS);
  std::string Text = Lines ();
  EXPECT_NE (Text.find ("   Controller Name    : Disk Zero\n"), std::string::npos) << Text;
  EXPECT_NE (Text.find ("   Controller Type    : DEVICE\n"), std::string::npos) << Text;
  // The heading's own value is empty when entries follow on lines of their own; with no entries it
  // reads <None>, as for the child controllers below.
  EXPECT_NE (Text.find ("   Managed by         : \n"), std::string::npos) << Text;
  // The search starts after the handle number, so it does not depend on the index the driver got.
  EXPECT_NE (Text.find ("          : Disk Driver\n"), std::string::npos) << Text;
  EXPECT_NE (Text.find ("   Parent Controllers : \n"), std::string::npos) << Text;
  EXPECT_NE (Text.find ("       : Root Bridge\n"), std::string::npos) << Text;
  EXPECT_NE (Text.find ("   Child Controllers  : <None>\n"), std::string::npos) << Text;

  ASSERT_EQ (Run (DhCommandHandler, Wide ("dh -d " + Number (Bus))), SHELL_SUCCESS);
  Text = Lines ();
  EXPECT_NE (Text.find ("   Driver Name [" + std::string (Number (Bus).size () < 2 ? "0" : "") + Number (Bus) +
                        "]   : Bus Driver\n"),
             std::string::npos)
      << Text;
  EXPECT_NE (Text.find ("   Driver Version     : 00000010\n   Driver Type        : Bus\n"), std::string::npos) << Text;
  EXPECT_NE (Text.find ("   Configuration      : YES\n   Diagnostics        : YES\n"), std::string::npos) << Text;
  // The driver's view nests two levels: the managed controller, then the children the driver made
  // under it.
  EXPECT_NE (Text.find ("         : Root Bridge\n       Child["), std::string::npos) << Text;

  // A handle and -p exclude each other and count as too many arguments. An unknown protocol name
  // prints the same message in both modes, but the dump fails with SHELL_NOT_FOUND while decode
  // still succeeds.
  struct Row {
    const char16_t *Line;
    SHELL_STATUS Status;
    const char *Output;
  } Rows[] = {
    {u"dh 1 2", SHELL_INVALID_PARAMETER, "dh: Too many arguments\n"},
    {u"dh zz", SHELL_INVALID_PARAMETER, "dh: Handle - 'zz' not found\n"},
    {u"dh 1 -p LoadedImage", SHELL_INVALID_PARAMETER, "dh: Too many arguments\n"},
    {u"dh -p NoSuchProtocol", SHELL_NOT_FOUND, "Protocol Name 'NoSuchProtocol' could not be identified.\n"},
    {u"dh decode -p NoSuchProtocol", SHELL_SUCCESS, "Protocol Name 'NoSuchProtocol' could not be identified.\n"},
    {u"dh decode -p 18A031AB-B443-4D1A-A5C0-0C09261E9F71", SHELL_SUCCESS,
     "DriverBinding: 18A031AB-B443-4D1A-A5C0-0C09261E9F71\n"},
    {u"dh -l", SHELL_INVALID_PARAMETER, "dh: Missing argument for flag - '-l'\n"},
    {u"dh -q", SHELL_INVALID_PARAMETER, "dh: Unknown flag - '-q'\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (std::string (R.Line, R.Line + std::char_traits<char16_t>::length (R.Line)));
    EXPECT_EQ (Run (DhCommandHandler, R.Line), R.Status);
    EXPECT_EQ (Lines (), R.Output);
  }

  ASSERT_EQ (Run (DhCommandHandler, u"dh -p DriverBinding"), SHELL_SUCCESS);
  Text = Lines ();
  // The heading is 39 characters and a newline. It repeats the name as typed, where message 61
  // would show a GUID.
  EXPECT_EQ (Text.substr (0, 40), "Handle dump by protocol 'DriverBinding'\n") << Text;
  EXPECT_NE (Text.find ("DriverBinding"), std::string::npos);
  ASSERT_EQ (Run (DhCommandHandler, u"dh -sfo"), SHELL_SUCCESS);
  // The standard-format output begins with its own column line and has no heading for people.
  EXPECT_EQ (Lines ().find ("Handle dump"), std::string::npos);
  EXPECT_NE (Lines ().find ("HandlesInfo, DriverName, ControllerName, "), std::string::npos) << Lines ();
  ASSERT_EQ (Run (DhCommandHandler, u"dh decode"), SHELL_SUCCESS);
  EXPECT_NE (Lines ().find ("DriverBinding: 18A031AB-B443-4D1A-A5C0-0C09261E9F71\n"), std::string::npos);
}

TEST_F (Driver1, OpenInfoNamesAttributesByExactValue) {
  ASSERT_EQ (Run (OpenInfoCommandHandler, Wide ("openinfo " + Number (Root))), SHELL_SUCCESS);
  std::string Text = Lines ();
  EXPECT_NE (Text.find ("DevicePath\n"), std::string::npos) << Text;
  // The bus driver has the root open in two ways: as its driver, and once more on behalf of the
  // children it created. Each use is a line of its own with its own attribute name.
  EXPECT_NE (Text.find (" Driver    Image(Bus Driver)"), std::string::npos) << Text;
  EXPECT_NE (Text.find (" Child     Image(Bus Driver)"), std::string::npos) << Text;
  EXPECT_EQ (Run (OpenInfoCommandHandler, u"openinfo"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Lines (), "openinfo: Too few arguments\n");
  EXPECT_EQ (Run (OpenInfoCommandHandler, u"openinfo 1 2"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Lines (), "openinfo: Too many arguments\n");
}

TEST_F (Driver1, DisconnectAndConnectChangeTheDatabase) {
  // The bus driver's children go with it; connecting brings new ones.
  ASSERT_EQ (Run (DisconnectCommandHandler, Wide ("disconnect " + Number (Root))), SHELL_SUCCESS) << Out;
  // The bus driver was the root's one driver, so naming the root alone removes both children.
  EXPECT_TRUE (Fixture->ChildrenOf (Root).empty ());
  EXPECT_NE (Lines ().find ("Disconnect - ("), std::string::npos) << Lines ();
  // With a driver handle as well, connect tries that driver on that device, which creates two
  // children again.
  ASSERT_EQ (Run (ConnectCommandHandler, Wide ("connect " + Number (Root) + " " + Number (Bus))), SHELL_SUCCESS);
  EXPECT_EQ (Fixture->ChildrenOf (Root).size (), 2u);
  EXPECT_NE (Lines ().find ("Connect - Handle ["), std::string::npos);

  // The lines are strings and not literals because some contain handle numbers known only at run
  // time. Lone is a real handle but no driver: connect calls it not found, while disconnect says
  // it is not a valid driver handle.
  struct Row {
    std::u16string Line;
    SHELL_STATUS Status;
    std::string Output;
  } Rows[] = {
    {u"connect -c -r", SHELL_INVALID_PARAMETER, "connect: Too many arguments\n"},
    {u"connect -r 1 2", SHELL_INVALID_PARAMETER, "connect: Too many arguments\n"},
    {u"connect 1 2 3", SHELL_INVALID_PARAMETER, "connect: Too many arguments\n"},
    {Wide ("connect " + Number (Root) + " " + Number (Lone)), SHELL_INVALID_PARAMETER,
     "connect: Handle - '" + Number (Lone) + "' not found\n"},
    {u"disconnect -nc", SHELL_INVALID_PARAMETER, "disconnect: Too few arguments\n"},
    {u"disconnect", SHELL_INVALID_PARAMETER, "disconnect: Too few arguments\n"},
    {Wide ("disconnect " + Number (Root) + " " + Number (Lone)), SHELL_INVALID_PARAMETER,
     "disconnect: Handle [" + std::string (Number (Lone).size () < 2 ? "0" : "") + Number (Lone) +
         "] is not a valid driver handle\n"},
    {u"disconnect -r 1", SHELL_INVALID_PARAMETER, "disconnect: Too many arguments\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (std::string (R.Line.begin (), R.Line.end ()));
    // The first letter picks the handler, so each line has to start with its command's name in
    // lower case.
    EXPECT_EQ (Run (R.Line[0] == u'c' ? ConnectCommandHandler : DisconnectCommandHandler, R.Line), R.Status);
    EXPECT_EQ (Lines (), R.Output);
  }

  // disconnect -r -nc leaves everything disconnected; connect -r connects
  // all again, recursively down to the disk driver's child.
  ASSERT_EQ (Run (DisconnectCommandHandler, u"disconnect -r -nc"), SHELL_SUCCESS);
  EXPECT_TRUE (Fixture->ChildrenOf (Root).empty ());
  ASSERT_EQ (Run (ConnectCommandHandler, u"connect -r"), SHELL_SUCCESS) << Out;
  EXPECT_EQ (Fixture->ChildrenOf (Root).size (), 2u);
  // Nothing left to connect.
  EXPECT_EQ (Run (ConnectCommandHandler, Wide ("connect " + Number (Lone))), SHELL_DEVICE_ERROR);
  EXPECT_EQ (Lines (), "Connect No drivers could be connected.\n");
}

TEST_F (Driver1, ConnectConsolesFollowsTheConsoleVariables) {
  // ConOut names the root: after disconnect -r -nc, connect -c connects it
  // again through the variable; the other five are missing, so the result
  // is a device error.
  std::vector<uint8_t> Path = *dxe::PathFromText ("PciRoot(0x0)/Pci(0x1,0x0)");
  // The variable holds the same path that SetUp gave the root, in binary form with its end node.
  ASSERT_EQ (gRT->SetVariable ((CHAR16 *) u"ConOut", (EFI_GUID *) &gEfiGlobalVariableGuid, 7, Path.size (), Path.data ()),
             EFI_SUCCESS);
  // Everything is disconnected first, and -nc keeps the consoles from being reconnected at once,
  // so the children seen later can come only from connect -c.
  ASSERT_EQ (Run (DisconnectCommandHandler, u"disconnect -r -nc"), SHELL_SUCCESS);
  EXPECT_TRUE (Fixture->ChildrenOf (Root).empty ());
  EXPECT_EQ (Run (ConnectCommandHandler, u"connect -c"), SHELL_DEVICE_ERROR);
  // The device error reported for the missing variables does not undo the connection that ConOut
  // led to.
  EXPECT_EQ (Fixture->ChildrenOf (Root).size (), 2u);
  EXPECT_EQ (ConnectFromDevicePaths (u"ConOut"), EFI_SUCCESS) << "the whole path is found";
  // A missing variable gives EFI_NOT_FOUND, which keeps it apart from the EFI_UNSUPPORTED of a
  // malformed one below.
  EXPECT_EQ (ConnectFromDevicePaths (u"ConIn"), EFI_NOT_FOUND);

  // A variable anyone can write: a node of length 0 or a path past the
  // value is refused, not walked.
  struct Row {
    const char *Note;
    // A node starts with type, subtype and a two-byte length, low byte first. The first value has
    // length 0, so a walk would stay in place; the second claims 0x40, or 64 bytes, in a value of
    // 8; the third is a sound 6-byte node that ends the value without an end node.
    std::vector<uint8_t> Bytes;
  } Bad[] = {
    {"zero-length node", {0x01, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00}},
    {"node past the value", {0x01, 0x01, 0x40, 0x00, 0x7F, 0xFF, 0x04, 0x00}},
    {"no end node", {0x01, 0x01, 0x06, 0x00, 0x00, 0x01}},
  };
  for (const Row &R : Bad) {
    SCOPED_TRACE (R.Note);
    // Each round overwrites the same variable, so no row depends on what the one before it left.
    ASSERT_EQ (gRT->SetVariable ((CHAR16 *) u"ErrOut", (EFI_GUID *) &gEfiGlobalVariableGuid, 7, R.Bytes.size (),
                                 (VOID *) R.Bytes.data ()),
               EFI_SUCCESS);
    EXPECT_EQ (ConnectFromDevicePaths (u"ErrOut"), EFI_UNSUPPORTED);
  }
}

TEST_F (Driver1, ReconnectTakesThreeHandles) {
  auto Kids = Fixture->ChildrenOf (Root);
  // The child is named as the third handle, which limits the disconnect to that one child and
  // leaves the bus driver on the root.
  std::u16string Line = Wide ("reconnect " + Number (Root) + " " + Number (Bus) + " " + Number (Kids[1]));
  // Disconnect takes the child away; connect then finds the bus driver
  // already on the root.
  EXPECT_EQ (Run (ReconnectCommandHandler, Line), SHELL_DEVICE_ERROR) << Out;
  EXPECT_NE (Lines ().find ("Disconnect - ("), std::string::npos) << Lines ();
  EXPECT_EQ (Lines ().find ("Too many arguments"), std::string::npos) << Lines ();
  // Connect by itself still refuses three handles; it is reconnect that accepts them.
  EXPECT_EQ (Run (ConnectCommandHandler, u"connect 1 2 3"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Run (ReconnectCommandHandler, Wide ("reconnect " + Number (Root))), SHELL_SUCCESS) << Out;
  // The root alone as argument takes the bus driver off completely and starts it again, so the
  // child removed above is back and there are two once more.
  EXPECT_EQ (Fixture->ChildrenOf (Root).size (), 2u);
}

TEST_F (Driver1, DrvDiagListsAndRunsBothVersions) {
  ASSERT_EQ (Run (DrvDiagCommandHandler, u"drvdiag"), SHELL_SUCCESS);
  std::string Text = Lines ();
  // The heading is 22 characters and a newline.
  EXPECT_EQ (Text.substr (0, 23), "Available Diagnostics.\n") << Text;
  EXPECT_NE (Text.find ("Driver [" + std::string (Number (Bus).size () < 2 ? "0" : "") + Number (Bus) + "]: \n  Drv["),
             std::string::npos)
      << Text;
  // The log is emptied before each run that is counted, so its size tells how many diagnostics
  // that run started.
  Fixture->Log.clear ();
  ASSERT_EQ (Run (DrvDiagCommandHandler, Wide ("drvdiag -s " + Number (Bus))), SHELL_SUCCESS);
  // The bus driver manages the root alone and -c is not given, so one call is expected and the
  // children are not diagnosed.
  ASSERT_EQ (Fixture->Log.size (), 1u);
  EXPECT_EQ (Fixture->Log[0].substr (0, 6), "Diag2 ");
  // The entry ends with the diagnostic type and the language: -s is passed on as 0 and -e, further
  // down, as 1. Without -l the newer protocol is called with en-US.
  EXPECT_NE (Fixture->Log[0].find (" 0 en-US"), std::string::npos) << Fixture->Log[0];
  EXPECT_NE (Lines ().find ("DrvDiag - ("), std::string::npos);

  Fixture->Log.clear ();
  Fixture->DiagnosticsStatus = EFI_DEVICE_ERROR;
  // The driver's EFI_DEVICE_ERROR comes back as SHELL_NOT_FOUND, the same mapping as in
  // Driver1StatusOf, while the printed result line keeps the real error.
  EXPECT_EQ (Run (DrvDiagCommandHandler, Wide ("drvdiag -e -l eng " + Number (Disk))), SHELL_NOT_FOUND);
  ASSERT_EQ (Fixture->Log.size (), 1u);
  EXPECT_EQ (Fixture->Log[0].substr (0, 6), "Diag1 ");
  EXPECT_NE (Fixture->Log[0].find (" 1 eng"), std::string::npos) << Fixture->Log[0];
  EXPECT_NE (Lines ().find ("Result Device Error"), std::string::npos) << Lines ();

  // The three kinds of diagnostics exclude each other, and a second one counts as too many
  // arguments.
  EXPECT_EQ (Run (DrvDiagCommandHandler, u"drvdiag -s -e"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Lines (), "drvdiag: Too many arguments\n");
  // A handle that maps to nothing is refused, not widened to every driver.
  Fixture->Log.clear ();
  EXPECT_EQ (Run (DrvDiagCommandHandler, u"drvdiag -m 1G"), SHELL_INVALID_PARAMETER);
  // An empty log proves that the refusal came before any driver was called.
  EXPECT_TRUE (Fixture->Log.empty ());
  EXPECT_EQ (Run (DrvDiagCommandHandler, u"drvdiag -s -l e"), SHELL_NOT_FOUND) << "a one-letter language is read safely";
  // Listing a driver without controllers is no error: its line says that none were found.
  ASSERT_EQ (Run (DrvDiagCommandHandler, Wide ("drvdiag " + Number (Idle))), SHELL_SUCCESS);
  EXPECT_NE (Lines ().find ("]: No controller handles found.\n"), std::string::npos) << Lines ();
}

TEST_F (Driver1, UnloadAsksUnlessToldNotTo) {
  // The key has to be waiting before the command starts, because the question is asked and
  // answered inside Run.
  Con->InjectBytes ("n");
  // Declining counts as success, and without an unload there is no result line.
  EXPECT_EQ (Run (UnloadCommandHandler, Wide ("unload " + Number (Idle))), SHELL_SUCCESS);
  EXPECT_EQ (Lines ().find ("Result"), std::string::npos) << Lines ();
  // With -n no key is needed. The unload of this image fails, and the failure is still reported
  // with a result line.
  EXPECT_EQ (Run (UnloadCommandHandler, Wide ("unload -n " + Number (Idle))), SHELL_INVALID_PARAMETER) << Out;
  EXPECT_NE (Lines ().find ("Unload - Handle ["), std::string::npos) << Lines ();
  EXPECT_EQ (Run (UnloadCommandHandler, u"unload"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Lines (), "unload: Too few arguments\n");
}

// A package list: a device-path package for Path, a GUID package and the
// end package.
std::vector<uint8_t> PackageList (const std::string &Path, uint8_t Tag) {
  // A package list starts with a 20-byte header: 16 bytes of GUID, then the length of the whole
  // list at offset 16.
  std::vector<uint8_t> Bytes (24, 0);
  // Tag makes the GUIDs of two lists differ. The import test changes it on purpose: list 0x22 must
  // still update list 0x11, because the two share a device path.
  Bytes[0] = Tag;
  auto AddPackage = [&] (uint8_t Type, const std::vector<uint8_t> &Body) {
    // A package header is one 32-bit word, with the length in the low 24 bits and the type in the
    // top 8. The length includes the 4 header bytes, so the 17-byte GUID body below gives 21, or
    // 0x15.
    uint32_t Word = (uint32_t) (Body.size () + 4) | ((uint32_t) Type << 24);
    // The word is written low byte first, so its length fills the first three bytes and its type
    // the fourth.
    for (int Shift = 0; Shift < 32; Shift += 8) Bytes.push_back ((uint8_t) (Word >> Shift));
    Bytes.insert (Bytes.end (), Body.begin (), Body.end ());
  };
  // Cut back to the header's 20 bytes, so that the first package begins directly behind it.
  Bytes.resize (20);
  AddPackage (EFI_HII_PACKAGE_DEVICE_PATH, *dxe::PathFromText (Path));
  std::vector<uint8_t> Guid (16, Tag);
  // One byte of data behind the GUID, so that the package is more than its bare header.
  Guid.push_back (Tag);
  AddPackage (EFI_HII_PACKAGE_TYPE_GUID, Guid);
  AddPackage (EFI_HII_PACKAGE_END, {});
  uint32_t Length = (uint32_t) Bytes.size ();
  // The length is filled in last, since the total is known only after the end package has been
  // added.
  memcpy (Bytes.data () + 16, &Length, 4);
  return Bytes;
}

TEST_F (Driver1, DrvCfgListsAndRunsTheOlderConfigurationProtocols) {
  ASSERT_EQ (Run (DrvCfgCommandHandler, u"drvcfg"), SHELL_SUCCESS) << Out;
  std::string Text = Lines ();
  // Pads to two digits, as the configuration messages print their handles.
  auto Two = [&] (EFI_HANDLE H) { return std::string (Number (H).size () < 2 ? "0" : "") + Number (H); };
  // The bus driver is listed through the older protocol with the language eng, the disk driver
  // through the newer one with en-US.
  EXPECT_NE (Text.find ("Driver[" + Two (Bus) + "]  Ctrl[" + Two (Root) + "]  Lang[eng]    Driver Configuration\n"),
             std::string::npos)
      << Text;
  EXPECT_NE (Text.find ("Driver[" + Two (Disk) + "]  Ctrl[" + Two (Child0) + "]  Lang[en-US]    Driver Configuration"),
             std::string::npos)
      << Text;

  Fixture->Log.clear ();
  ASSERT_EQ (Run (DrvCfgCommandHandler, Wide ("drvcfg -f 1 " + Number (Bus))), SHELL_SUCCESS) << Out;
  // The type is printed with eight digits, which makes this first part 51 characters long.
  EXPECT_EQ (Lines ().substr (0, 51), "Force Default Configuration to DefaultType 00000001");
  EXPECT_NE (Lines ().find (" - Defaults forced.  Action Required is None\n"), std::string::npos) << Lines ();
  ASSERT_EQ (Fixture->Log.size (), 1u);
  EXPECT_EQ (Fixture->Log[0].substr (0, 14), "ForceDefaults ");

  Fixture->ConfigurationStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ (Run (DrvCfgCommandHandler, Wide ("drvcfg -v " + Number (Disk))), SHELL_DEVICE_ERROR);
  EXPECT_NE (Lines ().find (" - Options not valid. Status = Device Error\n"), std::string::npos) << Lines ();
  // The fixture's status holds for all later calls, so it is set back before the options are run
  // with success.
  Fixture->ConfigurationStatus = EFI_SUCCESS;

  // Restarting the controller waits for Enter, then reconnects it.
  Fixture->ActionRequired = EfiDriverConfigurationActionRestartController;
  Fixture->Log.clear ();
  // The Enter key is queued in advance; the command waits for it before it restarts the
  // controller.
  Con->InjectBytes ("\r");
  ASSERT_EQ (Run (DrvCfgCommandHandler, Wide ("drvcfg -s " + Number (Disk) + " " + Number (Child0))), SHELL_SUCCESS)
      << Out;
  EXPECT_NE (Lines ().find ("Restart controller\n"), std::string::npos) << Lines ();
  EXPECT_NE (Lines ().find ("Controller restarted\n"), std::string::npos) << Lines ();
  // The first three entries fix the order: the options are set, then the driver is stopped and
  // started. More entries may follow, so the size is a lower bound.
  ASSERT_GE (Fixture->Log.size (), 3u);
  EXPECT_EQ (Fixture->Log[0].substr (0, 11), "SetOptions ");
  EXPECT_EQ (Fixture->Log[1].substr (0, 5), "Stop ");
  EXPECT_EQ (Fixture->Log[2].substr (0, 6), "Start ");
  // Set back so that no later run waits for an Enter nobody sends.
  Fixture->ActionRequired = EfiDriverConfigurationActionNone;

  // abc consists of hexadecimal digits and is still refused for -f, so a type is not read the way
  // a handle number is. An import takes one handle at most; with two, -i itself is reported as the
  // unknown flag.
  struct Row {
    const char16_t *Line;
    SHELL_STATUS Status;
    const char *Output;
  } Rows[] = {
    {u"drvcfg -s -v", SHELL_INVALID_PARAMETER, "drvcfg: Flags conflict with - '-v' and '-s'\n"},
    {u"drvcfg -f abc", SHELL_INVALID_PARAMETER, "drvcfg: Bad value - 'abc' for flag - '-f'\n"},
    {u"drvcfg -l", SHELL_INVALID_PARAMETER, "drvcfg: Missing argument for flag - '-l'\n"},
    {u"drvcfg zz", SHELL_INVALID_PARAMETER, "drvcfg: Handle - 'zz' not found\n"},
    {u"drvcfg -i x 1 2", SHELL_INVALID_PARAMETER, "drvcfg: Unknown flag - '-i'\n"},
    {u"drvcfg 1 2 3 4", SHELL_INVALID_PARAMETER, "drvcfg: Too many arguments\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (std::string (R.Line, R.Line + std::char_traits<char16_t>::length (R.Line)));
    EXPECT_EQ (Run (DrvCfgCommandHandler, R.Line), R.Status);
    EXPECT_EQ (Lines (), R.Output);
  }
}

TEST_F (Driver1, DrvCfgExportsAndImportsPackageListsByteForByte) {
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
  // characters.
  char Template[] = "/tmp/drvcfg_test.XXXXXX";
  ASSERT_NE (mkdtemp (Template), nullptr);
  std::string Dir = Template;
  auto Vol = std::make_unique<storage::Volume> (Dir, 0);
  ASSERT_EQ (Vol->Install (*Fw), EFI_SUCCESS);
  Shell.Maps[u"FS0:"] = Vol->Handle ();
  Shell.CurrentMap = u"FS0:";
  Shell.CurDirs[u"FS0:"] = u"FS0:\\";

  // A device whose forms the HII database holds under its device path.
  UINT8 Access = 0;
  EFI_HANDLE Device = Fixture->Controller ("PciRoot(0x0)/Pci(0x3,0x0)", u"Configurable");
  // A single byte serves as the interface: what counts is that the protocol is present on the
  // handle, and nothing can be called through it.
  ASSERT_EQ (gBS->InstallProtocolInterface (&Device, (EFI_GUID *) &gEfiHiiConfigAccessProtocolGuid,
                                            EFI_NATIVE_INTERFACE, &Access),
             EFI_SUCCESS);
  std::vector<uint8_t> List = PackageList ("PciRoot(0x0)/Pci(0x3,0x0)", 0x11);
  EFI_HII_HANDLE Hii = nullptr;
  ASSERT_EQ (HiiDatabaseGet ()->NewPackageList (HiiDatabaseGet (), (EFI_HII_PACKAGE_LIST_HEADER *) List.data (), Device,
                                                &Hii),
             EFI_SUCCESS);
  UINTN Size = 0;
  // The first call has no buffer and fails on purpose, leaving the needed size in Size for the
  // second.
  ASSERT_EQ (HiiDatabaseGet ()->ExportPackageLists (HiiDatabaseGet (), Hii, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> Exported (Size);
  ASSERT_EQ (HiiDatabaseGet ()->ExportPackageLists (HiiDatabaseGet (), Hii, &Size,
                                                    (EFI_HII_PACKAGE_LIST_HEADER *) Exported.data ()),
             EFI_SUCCESS);
  // Takes the pool's size after the database has been filled, so the allocations of that setup
  // belong to the baseline.
  PoolBefore = Fw->Mem.Pool.size ();

  ASSERT_EQ (Run (DrvCfgCommandHandler, Wide ("drvcfg " + Number (Device) + " -o fs0:\\out.bin")), SHELL_SUCCESS) << Out;
  EXPECT_EQ (Lines (), "DrvCfg - operation complete.\n");
  std::ifstream In (Dir + "/out.bin", std::ios::binary);
  std::vector<uint8_t> File ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
  EXPECT_EQ (File, Exported) << "the database's export, byte for byte";
  // The same export again must not overwrite the file; it is refused as existing.
  EXPECT_EQ (Run (DrvCfgCommandHandler, Wide ("drvcfg " + Number (Device) + " -o fs0:\\out.bin")),
             SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Lines (), "drvcfg: File already exists - 'fs0:\\out.bin'\n");

  // Import the file with a changed GUID package: the list is updated and
  // the device's handle reported; an unknown path is skipped.
  std::vector<uint8_t> Changed = PackageList ("PciRoot(0x0)/Pci(0x3,0x0)", 0x22);
  std::vector<uint8_t> Unknown = PackageList ("PciRoot(0x0)/Pci(0x9,0x0)", 0x33);
  // A file may hold several lists back to back. The known one comes first, and the unknown one
  // behind it must not turn the run into a failure.
  std::vector<uint8_t> Both (Changed);
  Both.insert (Both.end (), Unknown.begin (), Unknown.end ());
  // The stream is a temporary, closed at the end of the statement, so the file is complete when
  // the command reads it.
  std::ofstream (Dir + "/in.bin", std::ios::binary).write ((const char *) Both.data (), (std::streamsize) Both.size ());
  ASSERT_EQ (Run (DrvCfgCommandHandler, u"drvcfg -i fs0:\\in.bin"), SHELL_SUCCESS) << Out;
  std::string Text = Lines ();
  EXPECT_NE (Text.find ("successfully updated from file.\n"), std::string::npos) << Text;
  EXPECT_NE (Text.find ("DevicePath 'PciRoot(0x0)/Pci(0x9,0x0)' from file not found in HII DB. Skipped.\n"),
             std::string::npos)
      << Text;
  EXPECT_NE (Text.find ("DrvCfg - operation complete.\n"), std::string::npos);

  // Malformed files are refused without an update.
  std::vector<uint8_t> Cut (Changed.begin (), Changed.end () - 3);
  std::ofstream (Dir + "/bad.bin", std::ios::binary).write ((const char *) Cut.data (), (std::streamsize) Cut.size ());
  EXPECT_EQ (Run (DrvCfgCommandHandler, u"drvcfg -i fs0:\\bad.bin"), SHELL_DEVICE_ERROR);
  EXPECT_EQ (Lines (), "drvcfg: Read file error - 'fs0:\\bad.bin'\n");
  EXPECT_EQ (Run (DrvCfgCommandHandler, u"drvcfg -i fs0:\\none.bin"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Lines (), "drvcfg: File not found - 'fs0:\\none.bin'\n");
  // The file is the valid one from above, so the refusal concerns the handle: the root carries no
  // HII configuration access.
  EXPECT_EQ (Run (DrvCfgCommandHandler, Wide ("drvcfg " + Number (Root) + " -i fs0:\\in.bin")), SHELL_UNSUPPORTED);

  HiiDatabaseGet ()->RemovePackageList (HiiDatabaseGet (), Hii);
  // The volume lets go of the directory before the directory is deleted.
  Vol.reset ();
  EXPECT_EQ (std::system (("rm -rf '" + Dir + "'").c_str ()), 0);
  HandleParsingCleanUp ();
  // The baseline is taken again after the clean-up, as the steps above have changed the pool.
  PoolBefore = Fw->Mem.Pool.size ();
}

TEST (DrvCfgImport, PackageListFilesAreBoundedByEveryLength) {
  std::vector<uint8_t> Good = PackageList ("PciRoot(0x0)/Pci(0x3,0x0)", 1);
  // Each bad row is the good list with one byte replaced, so a refusal can be traced to that byte.
  auto With = [&] (size_t At, uint8_t Value) {
    std::vector<uint8_t> Copy (Good);
    Copy[At] = Value;
    return Copy;
  };
  struct Row {
    const char *Note;
    // The list length is at offset 16, the first package's 24-bit length at 20 and its first path
    // node at 24, with the node's length at 26. The good list has 71 bytes: 20 of header and
    // packages of 26, 21 and 4. Writing 1 at offset 21 adds 256 to the first package, making it
    // 282 and far longer than its list.
    std::vector<uint8_t> Bytes;
    bool Valid;
  } Rows[] = {
    {"one list", Good, true},
    {"empty", {}, true},
    // malformed
    {"header cut", std::vector<uint8_t> (Good.begin (), Good.begin () + 19), false},
    {"list length past the buffer", With (16, (uint8_t) (Good.size () + 1)), false},
    {"list length below the header", With (16, 4), false},
    {"package length 0 (no progress)", With (20, 0), false},
    {"package length 3", With (20, 3), false},
    {"package past its list", With (21, 1), false},
    {"device-path node of length 0", With (26, 0), false},
    {"one byte short", std::vector<uint8_t> (Good.begin (), Good.end () - 1), false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    // The empty row may pass a null pointer with size 0. Without any list there is nothing to
    // violate, so it counts as valid.
    EXPECT_EQ (DrvCfgPackageListsValid (R.Bytes.data (), R.Bytes.size ()), R.Valid);
  }
}

}  // namespace
