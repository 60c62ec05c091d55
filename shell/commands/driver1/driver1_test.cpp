// The driver-model commands over a synthetic handle database: a bus
// driver with a root controller and two children, a device driver on one
// child, a controller nobody manages and a driver that manages nothing.
#include "shell/commands/driver1/driver1.h"

#include <regex>

#include "platform/dxe/driver_fixture.h"
#include "shell/commands/command_test.h"
#include "shell/core/command_sets.h"
#include "shell/core/shell_protocol.h"


namespace {

class Driver1 : public CommandTest {
 protected:
  void SetUp () override {
    CommandTest::SetUp ();
    ShellGuidNamesConnect ();
    Shell.Protocol.GetDeviceName = gShellCoreSeams.GetDeviceName;
    Fixture = std::make_unique<dxe::DriverFixture> (*Fw);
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
    DiskOptions.ComponentName2 = false;
    DiskOptions.ComponentName = true;
    DiskOptions.Version = 0x20;
    Disk = Fixture->Driver (DiskOptions);
    dxe::FakeDriverOptions IdleOptions;
    IdleOptions.Name = u"An Idle Driver With A Name Longer Than Thirty-Five";
    Idle = Fixture->Driver (IdleOptions);
    Root = Fixture->Controller ("PciRoot(0x0)/Pci(0x1,0x0)", u"Root Bridge");
    Lone = Fixture->Controller ("PciRoot(0x0)/Pci(0x2,0x0)");
    Fixture->Manages (Bus, Root, 2);
    EXPECT_EQ (gBS->ConnectController (Root, nullptr, nullptr, FALSE), EFI_SUCCESS);
    auto Kids = Fixture->ChildrenOf (Root);
    EXPECT_EQ (Kids.size (), 2u);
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
    gShellCoreSeams = {};
    Fixture.reset ();
  }
  std::string Number (EFI_HANDLE Handle) {
    char Text[16];
    snprintf (Text, sizeof Text, "%X", (unsigned) HandleIndexOf (Handle));
    return Text;
  }
  std::u16string Wide (const std::string &Text) { return std::u16string (Text.begin (), Text.end ()); }
  // The output line that starts with Prefix, or "".
  std::string LineStarting (const std::string &Prefix) {
    std::string Text = Lines ();
    size_t At = 0;
    while (At < Text.size ()) {
      size_t End = Text.find ('\n', At);
      std::string Line = Text.substr (At, End == std::string::npos ? std::string::npos : End - At);
      if (Line.compare (0, Prefix.size (), Prefix) == 0) return Line;
      if (End == std::string::npos) break;
      At = End + 1;
    }
    return "";
  }

  std::unique_ptr<dxe::DriverFixture> Fixture;
  EFI_HANDLE Bus, Disk, Idle, Root, Lone, Child0, Child1;
};

TEST_F (Driver1, DevicesListsManagedControllersWithTheirRelations) {
  ASSERT_EQ (Run (DevicesCommandHandler, u"devices"), SHELL_SUCCESS);
  std::string Text = Lines ();
  EXPECT_NE (Text.find ("CTRL E G G #P #D #C  Device Name"), std::string::npos) << Text;
  auto Pad = [] (const std::string &N) { return std::string (4 - N.size (), ' ') + N; };
  EXPECT_EQ (LineStarting (Pad (Number (Root))), Pad (Number (Root)) + " R X X  0  1   2 Root Bridge") << Text;
  EXPECT_EQ (LineStarting (Pad (Number (Child0))), Pad (Number (Child0)) + " D - X  1  1   0 Disk Zero") << Text;
  EXPECT_EQ (LineStarting (Pad (Number (Child1))), Pad (Number (Child1)) + " D - -  1  0   0 Disk One") << Text;
  EXPECT_EQ (LineStarting (Pad (Number (Lone))), "") << "nobody manages it";

  ASSERT_EQ (Run (DevicesCommandHandler, u"devices -sfo"), SHELL_SUCCESS);
  EXPECT_EQ (Lines ().substr (0, 23), "ShellCommand,\"devices\"\n");
  EXPECT_NE (Lines ().find ("DevicesInfo,\"" + Number (Root) + "\",\"R\",\"Y\",\"Y\",\"0\",\"1\",\"2\",\"Root Bridge\""),
             std::string::npos)
      << Lines ();
  EXPECT_EQ (Run (DevicesCommandHandler, u"devices 1"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Lines (), "devices: Too many arguments\n");
  EXPECT_EQ (Run (DevicesCommandHandler, u"devices -l"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Lines (), "devices: Missing argument for flag - '-l'\n");
}

TEST_F (Driver1, DevTreeIndentsChildrenUnderTheirRoots) {
  ASSERT_EQ (Run (DevTreeCommandHandler, u"devtree"), SHELL_SUCCESS);
  std::string Text = Lines ();
  std::string RootLine = " Ctrl[" + std::string (Number (Root).size () < 2 ? "0" : "") + Number (Root) + "] Root Bridge";
  EXPECT_NE (Text.find (RootLine + "\n   Ctrl["), std::string::npos) << Text;
  EXPECT_NE (Text.find ("] Disk Zero\n"), std::string::npos) << Text;
  EXPECT_EQ (Text.find ("Bus Driver"), std::string::npos) << "drivers are no controllers";
  ASSERT_EQ (Run (DevTreeCommandHandler, Wide ("devtree " + Number (Bus))), SHELL_SUCCESS);
  EXPECT_EQ (Lines (), "");
  ASSERT_EQ (Run (DevTreeCommandHandler, u"devtree zz"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Lines (), "devtree: Handle - 'zz' not found\n");
}

TEST_F (Driver1, DriversShowTypesCountsAndCutNames) {
  ASSERT_EQ (Run (DriversCommandHandler, u"drivers"), SHELL_SUCCESS);
  std::string Text = Lines ();
  std::string BusLine = LineStarting (std::string (Number (Bus).size () < 2 ? " " : "") + Number (Bus) + " ");
  EXPECT_NE (BusLine.find ("00000010 B X X  1  2 Bus Driver"), std::string::npos) << Text;
  std::string DiskLine = LineStarting (std::string (Number (Disk).size () < 2 ? " " : "") + Number (Disk) + " ");
  EXPECT_NE (DiskLine.find ("00000020 D - X  1  - Disk Driver"), std::string::npos) << Text;
  std::string IdleLine = LineStarting (std::string (Number (Idle).size () < 2 ? " " : "") + Number (Idle) + " ");
  EXPECT_NE (IdleLine.find ("? - -  -  - An Idle Driver With A Name Longer T \\fake.efi"), std::string::npos) << Text;
  EXPECT_EQ (IdleLine.find ("Thirty"), std::string::npos) << "cut to 35 characters";

  ASSERT_EQ (Run (DriversCommandHandler, u"drivers -sfo"), SHELL_SUCCESS);
  EXPECT_NE (Lines ().find ("DriversInfo,\"" + Number (Idle) +
                            "\",\"10\",\"?\",\"N\",\"N\",\"0\",\"0\",\"An Idle Driver With A Name Longer Than Thirty-Five\""),
             std::string::npos)
      << Lines ();
  EXPECT_NE (Lines ().find ("DriversInfo,\"" + Number (Disk) + "\",\"20\",\"D\",\"N\",\"Y\",\"1\",\"0\",\"Disk Driver\""),
             std::string::npos)
      << Lines ();
}

TEST_F (Driver1, DhDumpsHandlesAndTheDriverModelView) {
  ASSERT_EQ (Run (DhCommandHandler, Wide ("dh " + Number (Root))), SHELL_SUCCESS);
  EXPECT_NE (Lines ().find ("DevicePath"), std::string::npos) << Lines ();
  ASSERT_EQ (Run (DhCommandHandler, Wide ("dh -d " + Number (Child0))), SHELL_SUCCESS);
  std::string Text = Lines ();
  EXPECT_NE (Text.find ("   Controller Name    : Disk Zero\n"), std::string::npos) << Text;
  EXPECT_NE (Text.find ("   Controller Type    : DEVICE\n"), std::string::npos) << Text;
  EXPECT_NE (Text.find ("   Managed by         : \n"), std::string::npos) << Text;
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
  EXPECT_NE (Text.find ("         : Root Bridge\n       Child["), std::string::npos) << Text;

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
  EXPECT_EQ (Text.substr (0, 40), "Handle dump by protocol 'DriverBinding'\n") << Text;
  EXPECT_NE (Text.find ("DriverBinding"), std::string::npos);
  ASSERT_EQ (Run (DhCommandHandler, u"dh -sfo"), SHELL_SUCCESS);
  EXPECT_EQ (Lines ().find ("Handle dump"), std::string::npos);
  EXPECT_NE (Lines ().find ("HandlesInfo, DriverName, ControllerName, "), std::string::npos) << Lines ();
  ASSERT_EQ (Run (DhCommandHandler, u"dh decode"), SHELL_SUCCESS);
  EXPECT_NE (Lines ().find ("DriverBinding: 18A031AB-B443-4D1A-A5C0-0C09261E9F71\n"), std::string::npos);
}

TEST_F (Driver1, OpenInfoNamesAttributesByExactValue) {
  ASSERT_EQ (Run (OpenInfoCommandHandler, Wide ("openinfo " + Number (Root))), SHELL_SUCCESS);
  std::string Text = Lines ();
  EXPECT_NE (Text.find ("DevicePath\n"), std::string::npos) << Text;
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
  EXPECT_TRUE (Fixture->ChildrenOf (Root).empty ());
  EXPECT_NE (Lines ().find ("Disconnect - ("), std::string::npos) << Lines ();
  ASSERT_EQ (Run (ConnectCommandHandler, Wide ("connect " + Number (Root) + " " + Number (Bus))), SHELL_SUCCESS);
  EXPECT_EQ (Fixture->ChildrenOf (Root).size (), 2u);
  EXPECT_NE (Lines ().find ("Connect - Handle ["), std::string::npos);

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

TEST_F (Driver1, ReconnectTakesThreeHandles) {
  auto Kids = Fixture->ChildrenOf (Root);
  std::u16string Line = Wide ("reconnect " + Number (Root) + " " + Number (Bus) + " " + Number (Kids[1]));
  // Disconnect takes the child away; connect then finds the bus driver
  // already on the root.
  EXPECT_EQ (Run (ReconnectCommandHandler, Line), SHELL_DEVICE_ERROR) << Out;
  EXPECT_NE (Lines ().find ("Disconnect - ("), std::string::npos) << Lines ();
  EXPECT_EQ (Lines ().find ("Too many arguments"), std::string::npos) << Lines ();
  EXPECT_EQ (Run (ConnectCommandHandler, u"connect 1 2 3"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Run (ReconnectCommandHandler, Wide ("reconnect " + Number (Root))), SHELL_SUCCESS) << Out;
  EXPECT_EQ (Fixture->ChildrenOf (Root).size (), 2u);
}

TEST_F (Driver1, DrvDiagListsAndRunsBothVersions) {
  ASSERT_EQ (Run (DrvDiagCommandHandler, u"drvdiag"), SHELL_SUCCESS);
  std::string Text = Lines ();
  EXPECT_EQ (Text.substr (0, 23), "Available Diagnostics.\n") << Text;
  EXPECT_NE (Text.find ("Driver [" + std::string (Number (Bus).size () < 2 ? "0" : "") + Number (Bus) + "]: \n  Drv["),
             std::string::npos)
      << Text;
  Fixture->Log.clear ();
  ASSERT_EQ (Run (DrvDiagCommandHandler, Wide ("drvdiag -s " + Number (Bus))), SHELL_SUCCESS);
  ASSERT_EQ (Fixture->Log.size (), 1u);
  EXPECT_EQ (Fixture->Log[0].substr (0, 6), "Diag2 ");
  EXPECT_NE (Fixture->Log[0].find (" 0 en-US"), std::string::npos) << Fixture->Log[0];
  EXPECT_NE (Lines ().find ("DrvDiag - ("), std::string::npos);

  Fixture->Log.clear ();
  Fixture->DiagnosticsStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ (Run (DrvDiagCommandHandler, Wide ("drvdiag -e -l eng " + Number (Disk))), SHELL_NOT_FOUND);
  ASSERT_EQ (Fixture->Log.size (), 1u);
  EXPECT_EQ (Fixture->Log[0].substr (0, 6), "Diag1 ");
  EXPECT_NE (Fixture->Log[0].find (" 1 eng"), std::string::npos) << Fixture->Log[0];
  EXPECT_NE (Lines ().find ("Result Device Error"), std::string::npos) << Lines ();

  EXPECT_EQ (Run (DrvDiagCommandHandler, u"drvdiag -s -e"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Lines (), "drvdiag: Too many arguments\n");
  // A handle that maps to nothing is refused, not widened to every driver.
  Fixture->Log.clear ();
  EXPECT_EQ (Run (DrvDiagCommandHandler, u"drvdiag -m 1G"), SHELL_INVALID_PARAMETER);
  EXPECT_TRUE (Fixture->Log.empty ());
  EXPECT_EQ (Run (DrvDiagCommandHandler, u"drvdiag -s -l e"), SHELL_NOT_FOUND) << "a one-letter language is read safely";
  ASSERT_EQ (Run (DrvDiagCommandHandler, Wide ("drvdiag " + Number (Idle))), SHELL_SUCCESS);
  EXPECT_NE (Lines ().find ("]: No controller handles found.\n"), std::string::npos) << Lines ();
}

TEST_F (Driver1, UnloadAsksUnlessToldNotTo) {
  Con->InjectBytes ("n");
  EXPECT_EQ (Run (UnloadCommandHandler, Wide ("unload " + Number (Idle))), SHELL_SUCCESS);
  EXPECT_EQ (Lines ().find ("Result"), std::string::npos) << Lines ();
  EXPECT_EQ (Run (UnloadCommandHandler, Wide ("unload -n " + Number (Idle))), SHELL_INVALID_PARAMETER) << Out;
  EXPECT_NE (Lines ().find ("Unload - Handle ["), std::string::npos) << Lines ();
  EXPECT_EQ (Run (UnloadCommandHandler, u"unload"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Lines (), "unload: Too few arguments\n");
}

}  // namespace
