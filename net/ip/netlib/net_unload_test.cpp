// The default unload routine on the emulated machine: a driver image,
// loaded and started through the image services, manages an adapter
// through a managed-network child as the network drivers do.  Unloading it
// stops what it manages and removes its bindings and names; other drivers
// stay.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/uefi/uefi_lib.h"
#include "net/ip/netlib/emulated_machine_test.h"
#include "net/ip/netlib/net_nic.h"
#include "platform/net/nic.h"
#include "protocol/driver_binding.h"
#include "protocol/loaded_image.h"
#include "protocol/managed_network.h"

namespace {

// The service the driver offers on each adapter it manages.
constexpr EFI_GUID kServiceGuid = {0x4E455444, 0x5256, 0x0010, {0, 0, 0, 0, 0, 0, 0, 0x10}};
// Only its address matters: it is the interface pointer of the service, and Stop must name the
// same pointer that Start installed.
int gService;

// Holds the protocol structures the image publishes. Installing a protocol stores a pointer, not a
// copy, so they need static storage. SetUp clears the whole object before each test.
struct Driver {
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  EFI_DRIVER_BINDING_PROTOCOL Second;  // a second binding on a handle of its own
  EFI_COMPONENT_NAME_PROTOCOL Name;
  EFI_COMPONENT_NAME2_PROTOCOL Name2;
  EFI_COMPONENT_NAME2_PROTOCOL SecondName2;
  std::vector<EFI_HANDLE> Stopped;  // adapters let go, in order
};
Driver gDriver;

// Accepts a controller that offers the managed-network service binding and does not yet carry the
// driver's service. The second check keeps a repeated connect from creating another child on the
// same adapter.
EFI_STATUS EFIAPI Supported (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  // A test open only asks whether the protocol is present and leaves no open record, so it needs
  // neither an interface pointer nor a matching close.
  EFI_STATUS Status = gBS->OpenProtocol (Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, nullptr,
                                         This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  VOID *Interface;
  return gBS->HandleProtocol (Controller, &kServiceGuid, &Interface) == EFI_SUCCESS ? EFI_ALREADY_STARTED
                                                                                    : EFI_SUCCESS;
}

// Takes a managed-network child of the adapter, opened by driver for it,
// and offers the service on the adapter.
EFI_STATUS EFIAPI Start (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  EFI_HANDLE Child = nullptr;
  EFI_STATUS Status =
    NetServiceChildCreate (Controller, This->DriverBindingHandle, &gEfiManagedNetworkServiceBindingProtocolGuid, &Child);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  VOID *Mnp = nullptr;
  // The open is made on the child but names the adapter as controller. That record is the link
  // Stop follows back from child to adapter.
  Status = gBS->OpenProtocol (Child, &gEfiManagedNetworkProtocolGuid, &Mnp, This->DriverBindingHandle, Controller,
                              EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR (Status)) {
    // The install call takes the handle by address; a non-null handle makes it add the service to
    // the existing adapter.
    EFI_HANDLE Nic = Controller;
    Status = gBS->InstallProtocolInterface (&Nic, &kServiceGuid, EFI_NATIVE_INTERFACE, &gService);
  }
  if (EFI_ERROR (Status)) {
    NetServiceChildDestroy (Controller, This->DriverBindingHandle, &gEfiManagedNetworkServiceBindingProtocolGuid,
                            Child);
  }
  return Status;
}

// Called for the child the driver opened by driver; the adapter is found
// through that open record.
EFI_STATUS EFIAPI Stop (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
  // Controller is the child here, not the adapter. Without an open record there is nothing left to
  // undo, so the stop succeeds.
  EFI_HANDLE Nic = NetFindNicHandle (Controller, &gEfiManagedNetworkProtocolGuid);
  if (Nic == nullptr) {
    return EFI_SUCCESS;
  }
  // The child's protocol is closed before the child is destroyed. Removing a protocol that is
  // still open by driver makes the firmware try to disconnect that driver, which would lead back
  // into Stop.
  gBS->CloseProtocol (Controller, &gEfiManagedNetworkProtocolGuid, This->DriverBindingHandle, Nic);
  EFI_STATUS Status = NetServiceChildDestroy (Nic, This->DriverBindingHandle,
                                              &gEfiManagedNetworkServiceBindingProtocolGuid, Controller);
  if (!EFI_ERROR (Status)) {
    Status = gBS->UninstallProtocolInterface (Nic, &kServiceGuid, &gService);
  }
  // Recorded whatever Status is, so the list shows which adapters Stop worked on, and how often.
  gDriver.Stopped.push_back (Nic);
  return Status;
}

// Keeps the second binding and the other driver from claiming the adapter when SetUp connects it,
// so the one child can only come from the first binding.
EFI_STATUS EFIAPI NeverSupported (EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) {
  return EFI_UNSUPPORTED;
}

// Publishes one binding on the image handle and one on a new handle, so the unload has to find
// bindings by their image and not just look at the image handle. The unload routine is set last,
// once both are installed.
EFI_STATUS EFIAPI DriverEntry (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  gDriver.Binding = {Supported, Start, Stop, 0x10, 0, ImageHandle, ImageHandle};
  EFI_HANDLE Handle = ImageHandle;
  EFI_STATUS Status = Bs->InstallMultipleProtocolInterfaces (&Handle, &gEfiDriverBindingProtocolGuid, &gDriver.Binding,
                                                             &gEfiComponentNameProtocolGuid, &gDriver.Name,
                                                             &gEfiComponentName2ProtocolGuid, &gDriver.Name2, nullptr);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // A null handle asks the firmware to create a new one. Its value is known only after the
  // install, so the binding's own handle field is filled in afterwards.
  EFI_HANDLE SecondHandle = nullptr;
  gDriver.Second = {NeverSupported, Start, Stop, 0x10, 0, ImageHandle, nullptr};
  Status = Bs->InstallMultipleProtocolInterfaces (&SecondHandle, &gEfiDriverBindingProtocolGuid, &gDriver.Second,
                                                  &gEfiComponentName2ProtocolGuid, &gDriver.SecondName2, nullptr);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  gDriver.Second.DriverBindingHandle = SecondHandle;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  Status = Bs->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **) &Loaded);
  if (!EFI_ERROR (Status)) {
    // UnloadImage calls this routine for a started image; a started image without one cannot be
    // unloaded.
    Loaded->Unload = NetUnloadImageDefault;
  }
  return Status;
}

// Another image's driver, which the unload must leave alone.
EFI_DRIVER_BINDING_PROTOCOL gOtherBinding = {NeverSupported, Start, Stop, 0x10, 0, nullptr, nullptr};

// Builds a device path of one file-path node and an end node. The name is stored as little-endian
// UTF-16, and the loop pushes before it tests, so the terminator is included.
std::vector<uint8_t> FilePath (const char16_t *Name) {
  std::vector<uint8_t> Path = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 0, 0};
  for (const char16_t *C = Name;; ++C) {
    Path.push_back (static_cast<uint8_t> (*C));
    Path.push_back (static_cast<uint8_t> (*C >> 8));
    if (*C == 0) {
      break;
    }
  }
  // Set before the end node is added, because the length covers this node only: "netdrv.efi" gives
  // 4 + 11 * 2 = 26. Only the low length byte is written, so a name may have at most 124
  // characters.
  Path[2] = static_cast<uint8_t> (Path.size ());
  Path.insert (Path.end (), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

// Returns an empty vector when the lookup fails, which includes the case that no handle has the
// protocol. The firmware allocates the buffer, and the caller has to free it.
std::vector<EFI_HANDLE> HandlesWith (const EFI_GUID &Guid) {
  EFI_HANDLE *Buffer = nullptr;
  UINTN Count = 0;
  std::vector<EFI_HANDLE> Out;
  if (gBS->LocateHandleBuffer (ByProtocol, &Guid, nullptr, &Count, &Buffer) == EFI_SUCCESS) {
    Out.assign (Buffer, Buffer + Count);
    gBS->FreePool (Buffer);
  }
  return Out;
}

class NetUnload : public testing::Test {
 protected:
  // Leaves each test with a running image that manages one adapter, next to an unrelated driver.
  // The image must be started before the connect, because its entry point installs the binding
  // that takes the adapter.
  void SetUp () override {
    Fw = &netlib_test::Machine ();
    gDriver = {};
    Nic = &platform::AddNic (*Fw);
    EFI_HANDLE Other = nullptr;
    ASSERT_EQ (gBS->InstallProtocolInterface (&Other, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                              &gOtherBinding),
               EFI_SUCCESS);
    // The handle exists only after the install, so both fields are filled in here. They must
    // differ from Image, or the unload could take this binding for its own.
    gOtherBinding.ImageHandle = Other;
    gOtherBinding.DriverBindingHandle = Other;
    Fw->Builtins["netdrv.efi"] = {DriverEntry, 11};
    std::vector<uint8_t> Path = FilePath (u"netdrv.efi");
    ASSERT_EQ (gBS->LoadImage (FALSE, Fw->HostImage, (EFI_DEVICE_PATH_PROTOCOL *) Path.data (), nullptr, 0, &Image),
               EFI_SUCCESS);
    ASSERT_EQ (gBS->StartImage (Image, nullptr, nullptr), EFI_SUCCESS);
    ASSERT_EQ (gBS->ConnectController (Nic->Handle, nullptr, nullptr, FALSE), EFI_SUCCESS);
    // One child shows that the driver really started; otherwise the unload tests would have
    // nothing to stop.
    ASSERT_EQ (Nic->Children.size (), 1u);
  }
  dxe::Firmware *Fw = nullptr;
  platform::Nic *Nic = nullptr;
  EFI_HANDLE Image = nullptr;
};

TEST_F (NetUnload, UnloadStopsTheManagedAdapterAndRemovesEveryBindingAndName) {
  // Two bindings belong to the image and one to the other driver.
  ASSERT_EQ (HandlesWith (gEfiDriverBindingProtocolGuid).size (), 3u);
  // Saved now, because the adapter's child list is empty after the unload. The value then serves
  // as a stale handle.
  EFI_HANDLE Child = Nic->Children.front ()->Handle;
  EXPECT_EQ (NetFindNicHandle (Child, &gEfiManagedNetworkProtocolGuid), Nic->Handle);

  ASSERT_EQ (gBS->UnloadImage (Image), EFI_SUCCESS);

  // The adapter was let go: child destroyed, service gone.
  EXPECT_EQ (gDriver.Stopped, (std::vector<EFI_HANDLE>{Nic->Handle}));
  EXPECT_TRUE (Nic->Children.empty ());
  VOID *Interface = nullptr;
  EXPECT_EQ (gBS->HandleProtocol (Nic->Handle, &kServiceGuid, &Interface), EFI_UNSUPPORTED);
  // The child handle lost its last protocol and is no longer valid, hence a different error from
  // the adapter's, which still exists but lacks the service.
  EXPECT_EQ (gBS->HandleProtocol (Child, &gEfiManagedNetworkProtocolGuid, &Interface), EFI_INVALID_PARAMETER);
  // No open record of the image or its bindings is left on the adapter.
  for (const EFI_GUID *Guid : {&gEfiManagedNetworkServiceBindingProtocolGuid, &gEfiSimpleNetworkProtocolGuid}) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Info = nullptr;
    UINTN Count = 0;
    ASSERT_EQ (gBS->OpenProtocolInformation (Nic->Handle, Guid, &Info, &Count), EFI_SUCCESS);
    for (UINTN Index = 0; Index < Count; ++Index) {
      // The first binding sits on the image handle, so comparing with Image covers both the image
      // and the binding that managed the adapter.
      EXPECT_NE (Info[Index].AgentHandle, Image);
    }
    gBS->FreePool (Info);
  }
  // Both bindings and all three names went; the other driver stays.
  EXPECT_EQ (HandlesWith (gEfiDriverBindingProtocolGuid), (std::vector<EFI_HANDLE>{gOtherBinding.DriverBindingHandle}));
  EXPECT_TRUE (HandlesWith (gEfiComponentNameProtocolGuid).empty ());
  EXPECT_TRUE (HandlesWith (gEfiComponentName2ProtocolGuid).empty ());
  EXPECT_EQ (gBS->HandleProtocol (Image, &gEfiLoadedImageProtocolGuid, &Interface), EFI_INVALID_PARAMETER);
  EXPECT_TRUE (Fw->Leaks.empty ());
}

TEST_F (NetUnload, AFailedHandleListingIsReturnedWithNothingRemoved) {
  // The very next pool allocation fails, which hits the handle listing before any driver is
  // stopped. The routine is called directly, so the image stays loaded for the checks below.
  netlib_test::FailPoolAfter (0);
  EXPECT_EQ (NetUnloadImageDefault (Image), EFI_OUT_OF_RESOURCES);
  // Must come before HandlesWith, whose own lookup needs pool memory.
  netlib_test::FailPoolAfter (-1);
  EXPECT_TRUE (gDriver.Stopped.empty ());
  EXPECT_EQ (HandlesWith (gEfiDriverBindingProtocolGuid).size (), 3u);
  EXPECT_EQ (Nic->Children.size (), 1u);

  // An image with no bindings unloads nothing.
  long Blocks = netlib_test::LivePoolBlocks ();
  // The host image is a valid handle that owns no binding, so the walk finds no match and still
  // succeeds.
  EXPECT_EQ (NetUnloadImageDefault (Fw->HostImage), EFI_SUCCESS);
  EXPECT_TRUE (gDriver.Stopped.empty ());
  EXPECT_EQ (HandlesWith (gEfiDriverBindingProtocolGuid).size (), 3u);
  EXPECT_EQ (netlib_test::LivePoolBlocks (), Blocks) << "the handle list is freed";
}

}  // namespace
