// Fake drivers over controller handles (see driver_fixture.h).
#include "platform/dxe/driver_fixture.h"

#include <algorithm>
#include <cstdio>

#include "platform/dxe/device_path_text.h"
#include "platform/dxe/services.h"

namespace dxe {

// Builds controller and driver handles whose protocol functions do just enough bookkeeping to act
// like UEFI drivers. Driver fills one struct of protocol instances and installs the ones asked for
// on a single handle; a callback finds its struct again by matching the address of This. Start and
// Stop keep the struct's sets in step with what is open in the handle database. The firmware holds
// raw pointers to the structs and path bytes that the fixture owns, so the fixture has to outlive
// the use of its handles.
struct FakeDriver {
  EFI_DRIVER_BINDING_PROTOCOL Binding{};
  EFI_COMPONENT_NAME2_PROTOCOL Name2{};
  EFI_COMPONENT_NAME_PROTOCOL Name1{};
  EFI_DRIVER_DIAGNOSTICS_PROTOCOL Diag1{};
  EFI_DRIVER_DIAGNOSTICS2_PROTOCOL Diag2{};
  EFI_DRIVER_CONFIGURATION_PROTOCOL Config1{};
  EFI_DRIVER_CONFIGURATION2_PROTOCOL Config2{};
  EFI_LOADED_IMAGE_PROTOCOL Image{};
  std::vector<uint8_t> ImagePath;
  FakeDriverOptions Options;
  EFI_HANDLE Handle = nullptr;
  std::map<EFI_HANDLE, unsigned> Managed;  // controller -> children to make
  // Gates Supported and GetControllerName: a controller enters once Start has opened it and leaves
  // on the Stop call with a zero count.
  std::set<EFI_HANDLE> Started;
  std::map<EFI_HANDLE, std::vector<EFI_HANDLE>> Children;
  std::string Languages1 = "eng";
  std::string Languages2 = "en-US";
};

// The callbacks get no context besides This, so they reach the fixture through this pointer. One
// fixture is reachable at a time.
DriverFixture *DriverFixture::Current = nullptr;

namespace {

std::string Hex (const void *Value) {
  char Text[32];
  std::snprintf (Text, sizeof Text, "%p", Value);
  return Text;
}

FakeDriver *Of (const void *Interface) { return DriverFixture::Current->Find (Interface); }

EFI_STATUS EFIAPI Supported (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  FakeDriver *D = Of (This);
  // A controller already started is refused too, so connecting again does not start it twice.
  if (D == nullptr || D->Managed.count (Controller) == 0 || D->Started.count (Controller) != 0) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  FakeDriver *D = Of (This);
  DriverFixture &F = *DriverFixture::Current;
  F.Log.push_back ("Start " + Hex (Controller));
  VOID *Interface = nullptr;
  // The BY_DRIVER open is what ties driver and controller in the handle database. If it fails,
  // Started stays unchanged, though the attempt is already in the log.
  EFI_STATUS Status = F.Fw.BootServices.OpenProtocol (Controller, (EFI_GUID *) &gEfiDevicePathProtocolGuid, &Interface,
                                                      D->Handle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  D->Started.insert (Controller);
  // With a count of 2 on "PciRoot(0x0)" the children get "PciRoot(0x0)/Ctrl(0x0)" and
  // "PciRoot(0x0)/Ctrl(0x1)". They are made without a name, so GetControllerName refuses them
  // until a test adds one to Names.
  for (unsigned Index = 0; Index < D->Managed[Controller]; Index++) {
    char Node[32];
    std::snprintf (Node, sizeof Node, "/Ctrl(0x%X)", Index);
    EFI_HANDLE Child = F.Controller (F.PathTexts[Controller] + Node);
    // Records the child as an opener of its parent's path, which is how UEFI finds the children
    // when disconnecting.
    F.Fw.BootServices.OpenProtocol (Controller, (EFI_GUID *) &gEfiDevicePathProtocolGuid, &Interface, D->Handle, Child,
                                    EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    D->Children[Controller].push_back (Child);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Buffer) {
  FakeDriver *D = Of (This);
  DriverFixture &F = *DriverFixture::Current;
  F.Log.push_back ("Stop " + Hex (Controller) + " " + std::to_string (Count));
  auto &Kids = D->Children[Controller];
  // UEFI stops a bus driver in two steps: a call listing the children, then one with a count of
  // zero for the controller itself. The first leaves the controller open and started.
  if (Count != 0) {
    for (UINTN Index = 0; Index < Count; Index++) {
      EFI_HANDLE Child = Buffer[Index];
      F.Fw.BootServices.CloseProtocol (Controller, (EFI_GUID *) &gEfiDevicePathProtocolGuid, D->Handle, Child);
      VOID *Path = nullptr;
      // Uninstalling needs the exact interface pointer, so it is looked up first. The path bytes
      // stay in Paths.
      F.Fw.BootServices.HandleProtocol (Child, (EFI_GUID *) &gEfiDevicePathProtocolGuid, &Path);
      F.Fw.BootServices.UninstallProtocolInterface (Child, (EFI_GUID *) &gEfiDevicePathProtocolGuid, Path);
      Kids.erase (std::remove (Kids.begin (), Kids.end (), Child), Kids.end ());
    }
    return EFI_SUCCESS;
  }
  // Agent and controller are the same pair Start used, which is how the open is found.
  F.Fw.BootServices.CloseProtocol (Controller, (EFI_GUID *) &gEfiDevicePathProtocolGuid, D->Handle, Controller);
  D->Started.erase (Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetDriverName (EFI_COMPONENT_NAME_PROTOCOL *This, const CHAR8 *, CHAR16 **Name) {
  FakeDriver *D = Of (This);
  if (D == nullptr) return EFI_UNSUPPORTED;
  *Name = (CHAR16 *) D->Options.Name.c_str ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetControllerName (EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                     const CHAR8 *, CHAR16 **Name) {
  FakeDriver *D = Of (This);
  DriverFixture &F = *DriverFixture::Current;
  if (D == nullptr || D->Started.count (Controller) == 0) return EFI_UNSUPPORTED;
  // A given child is looked up alone, with no falling back to the controller's name.
  auto Found = F.Names.find (Child != nullptr ? Child : Controller);
  if (Found == F.Names.end ()) return EFI_UNSUPPORTED;
  *Name = (CHAR16 *) Found->second.c_str ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RunDiagnostics (EFI_DRIVER_DIAGNOSTICS_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                  EFI_DRIVER_DIAGNOSTIC_TYPE Type, CHAR8 *Language, EFI_GUID **ErrorType,
                                  UINTN *BufferSize, CHAR16 **Buffer) {
  FakeDriver *D = Of (This);
  DriverFixture &F = *DriverFixture::Current;
  // One function serves both protocol versions; the address of This tells them apart in the log.
  F.Log.push_back (std::string (This == &D->Diag2 ? "Diag2 " : "Diag1 ") + Hex (Controller) + " " + Hex (Child) + " " +
                   std::to_string (Type) + " " + (Language == nullptr ? "-" : Language));
  *ErrorType = nullptr;
  *BufferSize = 0;
  *Buffer = nullptr;
  return F.DiagnosticsStatus;
}

EFI_STATUS EFIAPI SetOptions (EFI_DRIVER_CONFIGURATION_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                              CHAR8 *Language, EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *Action) {
  // There is no driver lookup here: the answers come from the fixture, and the log line shows
  // neither driver nor protocol version. Action is written even when the status is an error.
  DriverFixture &F = *DriverFixture::Current;
  F.Log.push_back ("SetOptions " + Hex (Controller) + " " + Hex (Child) + " " + (Language == nullptr ? "-" : Language));
  *Action = F.ActionRequired;
  return F.ConfigurationStatus;
}

EFI_STATUS EFIAPI OptionsValid (EFI_DRIVER_CONFIGURATION_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child) {
  DriverFixture &F = *DriverFixture::Current;
  F.Log.push_back ("OptionsValid " + Hex (Controller) + " " + Hex (Child));
  return F.ConfigurationStatus;
}

EFI_STATUS EFIAPI ForceDefaults (EFI_DRIVER_CONFIGURATION_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                 UINT32 Type, EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *Action) {
  DriverFixture &F = *DriverFixture::Current;
  F.Log.push_back ("ForceDefaults " + Hex (Controller) + " " + Hex (Child) + " " + std::to_string (Type));
  *Action = F.ActionRequired;
  return F.ConfigurationStatus;
}

}  // namespace

DriverFixture::DriverFixture (Firmware &Firmware) : Fw (Firmware) { Current = this; }

DriverFixture::~DriverFixture () {
  // A newer fixture may have taken over, and destroying the older one must not cut it off.
  if (Current == this) Current = nullptr;
}

// Compares addresses, so any of the seven listed protocol members leads to its owner. Image is not
// among them and gives null.
FakeDriver *DriverFixture::Find (const void *Interface) {
  for (auto &D : Drivers) {
    const void *Members[] = {&D->Binding, &D->Name2, &D->Name1, &D->Diag1, &D->Diag2, &D->Config1, &D->Config2};
    for (const void *M : Members) {
      if (M == Interface) return D.get ();
    }
  }
  return nullptr;
}

EFI_HANDLE DriverFixture::Controller (const std::string &Text, const std::u16string &Name) {
  auto Path = PathFromText (Text);
  if (!Path) return nullptr;
  // The firmware gets a raw pointer to these bytes, so they are kept for the fixture's lifetime,
  // even if the install fails.
  Paths.push_back (std::make_unique<std::vector<uint8_t>> (*Path));
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR (Fw.BootServices.InstallProtocolInterface (&Handle, (EFI_GUID *) &gEfiDevicePathProtocolGuid,
                                                           EFI_NATIVE_INTERFACE, Paths.back ()->data ()))) {
    return nullptr;
  }
  PathTexts[Handle] = Text;
  if (!Name.empty ()) Names[Handle] = Name;
  return Handle;
}

EFI_HANDLE DriverFixture::Driver (const FakeDriverOptions &Options) {
  auto D = std::make_unique<FakeDriver> ();
  D->Options = Options;
  D->Binding = {Supported, Start, Stop, Options.Version, 0, nullptr, nullptr};
  // The language pointers lead into D's own strings, and a short string may be stored inside its
  // object. They hold because D stays at one heap address, even when Drivers grows.
  D->Name2 = {GetDriverName, GetControllerName, (CHAR8 *) D->Languages2.c_str ()};
  D->Name1 = {GetDriverName, GetControllerName, (CHAR8 *) D->Languages1.c_str ()};
  D->Diag1 = {RunDiagnostics, (CHAR8 *) D->Languages1.c_str ()};
  D->Diag2 = {RunDiagnostics, (CHAR8 *) D->Languages2.c_str ()};
  D->Config1 = {SetOptions, OptionsValid, ForceDefaults, (CHAR8 *) D->Languages1.c_str ()};
  D->Config2 = {SetOptions, OptionsValid, ForceDefaults, (CHAR8 *) D->Languages2.c_str ()};
  auto ImagePath = PathFromText (Options.ImagePath);
  // An ImagePath that does not parse is not an error: fixed bytes take its place.
  D->ImagePath = ImagePath ? *ImagePath : std::vector<uint8_t>{0x7F, 0xFF, 0x04, 0x00};
  D->Image.Revision = 0x1000;
  D->Image.FilePath = (EFI_DEVICE_PATH_PROTOCOL *) D->ImagePath.data ();
  D->Image.DeviceHandle = Options.ImageDevice;
  EFI_HANDLE Handle = nullptr;
  // Handle is captured by reference: it starts null, so the first install creates it and the later
  // ones add to it.
  auto Install = [&] (const EFI_GUID &Guid, void *Interface) {
    Fw.BootServices.InstallProtocolInterface (&Handle, (EFI_GUID *) &Guid, EFI_NATIVE_INTERFACE, Interface);
  };
  Install (gEfiLoadedImageProtocolGuid, &D->Image);
  Install (gEfiDriverBindingProtocolGuid, &D->Binding);
  if (Options.ComponentName2) Install (gEfiComponentName2ProtocolGuid, &D->Name2);
  if (Options.ComponentName) Install (gEfiComponentNameProtocolGuid, &D->Name1);
  if (Options.Diagnostics) Install (gEfiDriverDiagnosticsProtocolGuid, &D->Diag1);
  if (Options.Diagnostics2) Install (gEfiDriverDiagnostics2ProtocolGuid, &D->Diag2);
  if (Options.Configuration) Install (gEfiDriverConfigurationProtocolGuid, &D->Config1);
  if (Options.Configuration2) Install (gEfiDriverConfiguration2ProtocolGuid, &D->Config2);
  D->Handle = Handle;
  // The handle is known only after the installs. The firmware has the struct's address, so callers
  // see the late values.
  D->Binding.ImageHandle = Handle;
  D->Binding.DriverBindingHandle = Handle;
  Drivers.push_back (std::move (D));
  return Handle;
}

void DriverFixture::Manages (EFI_HANDLE Driver, EFI_HANDLE Controller, unsigned Children) {
  // An unknown driver is ignored. A repeat call replaces the child count, which takes effect at
  // the next Start.
  for (auto &D : Drivers) {
    if (D->Handle == Driver) D->Managed[Controller] = Children;
  }
}

std::vector<EFI_HANDLE> DriverFixture::ChildrenOf (EFI_HANDLE Controller) const {
  std::vector<EFI_HANDLE> Out;
  for (auto &D : Drivers) {
    // Children come in the order the drivers were added, then in the order each driver made them.
    auto Found = D->Children.find (Controller);
    if (Found != D->Children.end ()) Out.insert (Out.end (), Found->second.begin (), Found->second.end ());
  }
  return Out;
}

}  // namespace dxe
