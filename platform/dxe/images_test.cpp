// Image services: fresh copies per load, Exit unwinding to StartImage,
// image kinds, unload rules, leak reports and injected load failures.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/dxe/firmware.h"
#include "platform/machine/machine.h"

namespace {

// Exercises the firmware's LoadImage, StartImage, Exit and UnloadImage from the caller's side. The
// fixture resets the emulated machine and the firmware before a test runs, and the tests then load
// images either from bytes in memory or by a device path that names a builtin entry point. Results
// are read back through the loaded image protocol, the machine's debug output and the firmware's
// leak list. Builtin entries are plain host functions, so Deep can count its calls in gDepth for
// the test that started it.
class Images : public testing::Test {
 protected:
  EFI_BOOT_SERVICES *Bs;
  void SetUp () override {
    machine::Reset ();
    dxe::Reset ();
    // Taken after both resets, since the pointer belongs to the firmware state the test is about
    // to use.
    Bs = dxe::Current ().SystemTable.BootServices;
  }
  std::vector<char> ProbeBytes () {
    // Binary mode and stream buffer iterators keep the bytes as they are, whitespace included. A
    // file that cannot be opened gives an empty vector, which the caller has to check for.
    std::ifstream In (PROBE_IMAGE, std::ios::binary);
    return std::vector<char> ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
  }
};

TEST_F (Images, TwoLoadsOfOneImageKeepSeparateGlobals) {
  std::vector<char> Bytes = ProbeBytes ();
  ASSERT_FALSE (Bytes.empty ());
  EFI_HANDLE First = nullptr, Second = nullptr;
  EFI_HANDLE Host = dxe::Current ().HostImage;
  ASSERT_EQ (Bs->LoadImage (FALSE, Host, nullptr, Bytes.data (), Bytes.size (), &First), EFI_SUCCESS);
  ASSERT_EQ (Bs->LoadImage (FALSE, Host, nullptr, Bytes.data (), Bytes.size (), &Second), EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL *One, *Two;
  ASSERT_EQ (Bs->HandleProtocol (First, &gEfiLoadedImageProtocolGuid, (VOID **) &One), EFI_SUCCESS);
  ASSERT_EQ (Bs->HandleProtocol (Second, &gEfiLoadedImageProtocolGuid, (VOID **) &Two), EFI_SUCCESS);
  EXPECT_NE (One->ImageBase, Two->ImageBase);
  EXPECT_EQ (One->ImageCodeType, EfiLoaderCode);
  EXPECT_EQ (One->ParentHandle, Host);
  EXPECT_EQ (Bs->StartImage (First, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Bs->StartImage (Second, nullptr, nullptr), EFI_SUCCESS);
  // Each copy counted its own first run.
  const std::string &Out = machine::Current ().Debug->Output;
  size_t Runs = 0;
  // The trailing space keeps "run 10" from counting as run 1, and At + 1 moves past the last hit
  // so that the loop ends. Shared globals would show up as one "run 1" followed by a "run 2".
  for (size_t At = Out.find ("probe: run 1 "); At != std::string::npos; At = Out.find ("probe: run 1 ", At + 1)) {
    ++Runs;
  }
  EXPECT_EQ (Runs, 2u);
  EXPECT_EQ (Out.find ("run 2"), std::string::npos);
  // Applications are unloaded when they return.
  VOID *Interface;
  // The handle went away with the image, so the lookup fails on the handle and not on the
  // protocol.
  EXPECT_EQ (Bs->HandleProtocol (First, &gEfiLoadedImageProtocolGuid, &Interface), EFI_INVALID_PARAMETER);
}

TEST_F (Images, TheSubsystemSetsTheImageMemoryTypes) {
  std::ifstream In (PROBE_DRIVER_IMAGE, std::ios::binary);
  std::vector<char> Bytes ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
  EFI_HANDLE Driver = nullptr;
  ASSERT_EQ (Bs->LoadImage (FALSE, dxe::Current ().HostImage, nullptr, Bytes.data (), Bytes.size (), &Driver),
             EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded;
  ASSERT_EQ (Bs->HandleProtocol (Driver, &gEfiLoadedImageProtocolGuid, (VOID **) &Loaded), EFI_SUCCESS);
  // The application in the test above got EfiLoaderCode; a driver gets the boot services types.
  EXPECT_EQ (Loaded->ImageCodeType, EfiBootServicesCode);
  EXPECT_EQ (Loaded->ImageDataType, EfiBootServicesData);
  ASSERT_EQ (Bs->StartImage (Driver, nullptr, nullptr), EFI_SUCCESS);
  // A started driver stays, and without an unload routine cannot leave.
  ASSERT_EQ (Bs->HandleProtocol (Driver, &gEfiLoadedImageProtocolGuid, (VOID **) &Loaded), EFI_SUCCESS);
  EXPECT_EQ (Bs->UnloadImage (Driver), EFI_UNSUPPORTED);
}

// A builtin application: allocates, leaks one block, and exits from deep
// inside with exit data.
int gDepth;
// Recurses Level times before calling Exit, so several live frames lie between Exit and
// StartImage. Started with 5, it raises gDepth once for each level from 5 down to 1.
EFI_STATUS EFIAPI Deep (EFI_HANDLE Image, EFI_SYSTEM_TABLE *St, int Level) {
  if (Level == 0) {
    CHAR16 *Data;
    St->BootServices->AllocatePool (EfiBootServicesData, 8, (VOID **) &Data);
    // Three characters and the terminator, 2 bytes apiece, make the 8 bytes.
    std::memcpy (Data, u"bye", 8);
    St->BootServices->Exit (Image, EFI_ABORTED, 8, Data);
    return EFI_SUCCESS;  // not reached
  }
  ++gDepth;
  return Deep (Image, St, Level - 1);
}

EFI_STATUS EFIAPI ExitingEntry (EFI_HANDLE Image, EFI_SYSTEM_TABLE *St) {
  VOID *Leaked;
  St->BootServices->AllocatePool (EfiBootServicesData, 24, &Leaked);
  // Nothing here lowers the TPL again, so the test can see StartImage put it back.
  St->BootServices->RaiseTPL (TPL_NOTIFY);
  return Deep (Image, St, 5);
}

// Builds a file path node (type 4, subtype 4) and the end node. The name is UTF-16, low byte
// first, and includes its terminator.
std::vector<uint8_t> FileNode (const char16_t *Name) {
  std::vector<uint8_t> Bytes = {0x04, 0x04, 0, 0};
  for (const char16_t *C = Name; ; ++C) {
    Bytes.push_back (static_cast<uint8_t> (*C));
    Bytes.push_back (static_cast<uint8_t> (*C >> 8));
    if (*C == 0) {
      break;
    }
  }
  // The length covers the 4-byte header and the name but not the end node, so it is set before
  // that is appended: 16 characters and a terminator give 4 + 34 = 38. It is held in one byte, so
  // a node must stay below 256 bytes.
  Bytes[2] = static_cast<uint8_t> (Bytes.size ());
  Bytes.insert (Bytes.end (), {0x7F, 0xFF, 0x04, 0x00});
  return Bytes;
}

TEST_F (Images, ExitUnwindsToStartImageWithExitDataAndReportsLeaks) {
  dxe::Firmware &Fw = dxe::Current ();
  // The key is the bare file name, while the path below puts a directory in front of it.
  Fw.Builtins["Exiter.efi"] = {ExitingEntry, 10};
  std::vector<uint8_t> Path = FileNode (u"\\apps\\Exiter.efi");
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ (Bs->LoadImage (FALSE, Fw.HostImage, (EFI_DEVICE_PATH_PROTOCOL *) Path.data (), nullptr, 0, &Image),
             EFI_SUCCESS);
  gDepth = 0;
  UINTN Size = 0;
  CHAR16 *Data = nullptr;
  // The result is the status handed to Exit, not the EFI_SUCCESS that follows the call in Deep.
  EXPECT_EQ (Bs->StartImage (Image, &Size, &Data), EFI_ABORTED);
  EXPECT_EQ (gDepth, 5);
  EXPECT_EQ (Fw.Tpl, (EFI_TPL) TPL_APPLICATION);
  ASSERT_NE (Data, nullptr);
  EXPECT_EQ (std::u16string (Data), u"bye");
  EXPECT_EQ (Size, 8u);
  // The exit data is the starter's to free. The leak report lists just the 24-byte block from
  // ExitingEntry.
  Bs->FreePool (Data);
  ASSERT_EQ (Fw.Leaks.size (), 1u);
  EXPECT_EQ (Fw.Leaks[0].Image, "Exiter.efi");
  ASSERT_EQ (Fw.Leaks[0].Pool.size (), 1u);
  EXPECT_EQ (Fw.Leaks[0].Pool[0].Size, 24u);
}

TEST_F (Images, ExitOnANeverStartedImageUnloadsIt) {
  dxe::Firmware &Fw = dxe::Current ();
  Fw.Builtins["Idle.efi"] = {ExitingEntry, 11};
  std::vector<uint8_t> Path = FileNode (u"Idle.efi");
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ (Bs->LoadImage (FALSE, Fw.HostImage, (EFI_DEVICE_PATH_PROTOCOL *) Path.data (), nullptr, 0, &Image),
             EFI_SUCCESS);
  // ExitingEntry does not run in this test: Exit comes before any start, and the handle is refused
  // afterwards.
  EXPECT_EQ (Bs->Exit (Image, EFI_SUCCESS, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Bs->StartImage (Image, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F (Images, LoadFailuresCanBeInjectedAndBadFilesAreRefused) {
  dxe::Firmware &Fw = dxe::Current ();
  std::vector<char> Bytes = ProbeBytes ();
  EFI_HANDLE Image = nullptr;
  Fw.InjectLoadImageStatus = EFI_SECURITY_VIOLATION;
  EXPECT_EQ (Bs->LoadImage (FALSE, Fw.HostImage, nullptr, Bytes.data (), Bytes.size (), &Image),
             EFI_SECURITY_VIOLATION);
  // Cleared so that the refusals below come from the loader's own checks.
  Fw.InjectLoadImageStatus.reset ();
  char Pe[] = "MZ rest of a PE file";
  EXPECT_EQ (Bs->LoadImage (FALSE, Fw.HostImage, nullptr, Pe, sizeof Pe, &Image), EFI_UNSUPPORTED);
  char Junk[] = "not an image";
  EXPECT_EQ (Bs->LoadImage (FALSE, Fw.HostImage, nullptr, Junk, sizeof Junk, &Image), EFI_LOAD_ERROR);
  // The start of a real image with the rest missing, so a good beginning alone must not be enough.
  std::vector<char> Cut (Bytes.begin (), Bytes.begin () + 100);
  EXPECT_EQ (Bs->LoadImage (FALSE, Fw.HostImage, nullptr, Cut.data (), Cut.size (), &Image), EFI_LOAD_ERROR);
  // Its address serves as a non-null handle that the firmware did not create.
  int NotAnImage;
  EXPECT_EQ (Bs->LoadImage (FALSE, (EFI_HANDLE) &NotAnImage, nullptr, Bytes.data (), Bytes.size (), &Image),
             EFI_INVALID_PARAMETER);
  EXPECT_EQ (Bs->LoadImage (FALSE, Fw.HostImage, nullptr, nullptr, 0, &Image), EFI_NOT_FOUND);
}

}  // namespace
