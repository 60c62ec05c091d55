// How the time of devices and dh -d grows with the handle database: 500,
// 2,000 and 5,000 handles of fake drivers, root controllers and children,
// each command run with its output into a memory file.  Prints the time of
// each run and its ratio to the 500-handle run (a linear command would give
// 4 and 10; the relation scan per handle makes it quadratic).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/hii/hii_lib.h"
#include "foundation/uefi/uefi_lib.h"
#include "platform/dxe/driver_fixture.h"
#include "platform/hii/hii.h"
#include "platform/machine/machine.h"
#include "shell/commands/driver1/driver1.h"
#include "shell/core/command_sets.h"
#include "shell/core/shell_protocol.h"
#include "shell/handleparsing/handle_parsing.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"
#include "shell/lib/test_shell_test.h"

namespace {

// Seconds of one run of Handler on Words.
double Time (testshell::TestShell &Shell, SHELL_RUN_COMMAND Handler, std::vector<std::u16string> Words,
             size_t *OutputSize) {
  std::vector<CHAR16 *> Argv;
  for (auto &W : Words) Argv.push_back ((CHAR16 *) W.c_str ());
  Shell.Parameters.Argv = Argv.data ();
  Shell.Parameters.Argc = Argv.size ();
  Shell.RedirectStdOut ();
  auto Start = std::chrono::steady_clock::now ();
  Handler (nullptr, &dxe::Current ().SystemTable);
  auto End = std::chrono::steady_clock::now ();
  *OutputSize = Shell.Redirected ().size ();
  return std::chrono::duration<double> (End - Start).count ();
}

struct Result {
  size_t Handles;
  double Devices, Dh;
  size_t DevicesOut, DhOut;
  double DevicesScan, DhScan;
  bool Same;
};

Result Measure (size_t Wanted, bool WithoutIndex) {
  machine::Reset ();
  dxe::Reset ();
  dxe::Firmware &Fw = dxe::Current ();
  LibraryStart (Fw.HostImage, &Fw.SystemTable);
  hii::Reset ();
  gHiiDatabase = nullptr;
  gHiiString = nullptr;
  auto Shell = std::make_unique<testshell::TestShell> ();
  Shell->Install (Fw, Fw.HostImage);
  ShellLibBind (Fw.HostImage, &Fw.SystemTable);
  CommandLibConstructor ();
  CommandLibInit ();
  UINT8 *Packages = StringPackageArrayBuild (gDriver1StringRows, "en-US");
  static const EFI_GUID kList = {0xBE4C4, 0x24, 0x24, {1, 2, 3, 4, 5, 6, 7, 8}};
  Driver1HiiHandle = HiiPackagesRegister (&kList, Fw.HostImage, Packages, NULL);
  PoolFree (Packages);
  ShellGuidNamesConnect ();
  Shell->Protocol.GetDeviceName = gShellCoreSeams.GetDeviceName;

  // Groups of one driver, four roots and eight children on each.
  dxe::DriverFixture Fixture (Fw);
  unsigned Group = 0;
  while (Fw.AllHandles ().size () + 37 <= Wanted) {
    dxe::FakeDriverOptions Options;
    Options.Name = u"Bench Driver " + std::u16string (1, (char16_t) (u'A' + Group % 26));
    Options.Diagnostics2 = Group % 2 == 0;
    EFI_HANDLE Driver = Fixture.Driver (Options);
    for (unsigned Root = 0; Root < 4; Root++) {
      char Text[64];
      std::snprintf (Text, sizeof Text, "PciRoot(0x%X)/Pci(0x%X,0x0)", Group, Root);
      EFI_HANDLE Controller = Fixture.Controller (Text, u"Bench Controller");
      Fixture.Manages (Driver, Controller, 8);
      Fw.BootServices.ConnectController (Controller, nullptr, nullptr, FALSE);
    }
    Group++;
  }
  Result R{Fw.AllHandles ().size (), 0, 0, 0, 0, 0, 0, true};
  R.Devices = Time (*Shell, DevicesCommandHandler, {u"devices"}, &R.DevicesOut);
  std::u16string DevicesText = Shell->Redirected ();
  R.Dh = Time (*Shell, DhCommandHandler, {u"dh", u"-d"}, &R.DhOut);
  std::u16string DhText = Shell->Redirected ();
  // The same commands walking the database for every query, where that
  // finishes in reasonable time: the output must be the same.
  if (WithoutIndex) {
    gHandleRelationsIndexAllowed = FALSE;
    size_t Ignored = 0;
    R.DevicesScan = Time (*Shell, DevicesCommandHandler, {u"devices"}, &Ignored);
    R.Same = Shell->Redirected () == DevicesText;
    R.DhScan = Time (*Shell, DhCommandHandler, {u"dh", u"-d"}, &Ignored);
    R.Same = R.Same && Shell->Redirected () == DhText;
    gHandleRelationsIndexAllowed = TRUE;
  }
  HandleParsingCleanUp ();
  CommandLibDestructor ();
  ShellLibUnbind (Fw.HostImage);
  gShellCoreSeams = {};
  Driver1HiiHandle = nullptr;
  return R;
}

}  // namespace

int main (int Argc, char **Argv) {
  std::vector<size_t> Sizes = {500, 2000, 5000};
  if (Argc > 1) {
    Sizes.clear ();
    for (int Index = 1; Index < Argc; Index++) Sizes.push_back ((size_t) std::atol (Argv[Index]));
  }
  std::vector<Result> Results;
  for (size_t Wanted : Sizes) {
    Results.push_back (Measure (Wanted, Wanted <= 600));
    std::fprintf (stderr, "%zu handles: devices %.4f s (%zu chars), dh -d %.4f s (%zu chars)\n",
                  Results.back ().Handles, Results.back ().Devices, Results.back ().DevicesOut, Results.back ().Dh,
                  Results.back ().DhOut);
  }
  std::printf ("%8s %12s %8s %12s %8s  %s\n", "handles", "devices s", "ratio", "dh -d s", "ratio",
               "per-query walk (s), same output");
  for (const Result &R : Results) {
    std::printf ("%8zu %12.4f %8.2f %12.4f %8.2f", R.Handles, R.Devices, R.Devices / Results[0].Devices, R.Dh,
                 R.Dh / Results[0].Dh);
    if (R.DevicesScan > 0) {
      std::printf ("  devices %.4f (x%.1f), dh -d %.4f (x%.1f), %s", R.DevicesScan, R.DevicesScan / R.Devices,
                   R.DhScan, R.DhScan / R.Dh, R.Same ? "same" : "DIFFERENT");
    }
    std::printf ("\n");
  }
  // The exponent k of time ~ handles^k between the smallest and largest.
  double Scale = std::log ((double) Results.back ().Handles / (double) Results[0].Handles);
  std::printf ("growth exponent: devices %.2f, dh -d %.2f (1 linear, 2 quadratic)\n",
               std::log (Results.back ().Devices / Results[0].Devices) / Scale,
               std::log (Results.back ().Dh / Results[0].Dh) / Scale);
  return 0;
}
