// A builder of handle topologies for tests of driver-model code: controller
// handles with device paths, and drivers (driver binding with a loaded
// image, component names, diagnostics and configuration of either version)
// that take the controllers they are told to manage, open them BY_DRIVER
// and make child controllers that open their parent BY_CHILD_CONTROLLER.
//
// Every call a driver receives is logged ("Start 0x.."), so a test sees
// what connect, disconnect and the diagnostics did.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dxe/firmware.h"
#include "protocol/driver_binding.h"
#include "protocol/driver_configuration.h"
#include "protocol/driver_diagnostics.h"
#include "protocol/loaded_image.h"

namespace dxe {

struct FakeDriverOptions {
  std::u16string Name = u"Fake Driver";
  UINT32 Version = 0x10;
  bool ComponentName2 = true;
  bool ComponentName = false;
  bool Diagnostics = false;
  bool Diagnostics2 = false;
  bool Configuration = false;
  bool Configuration2 = false;
  std::string ImagePath = "\\fake.efi";  // the loaded image's file path
  EFI_HANDLE ImageDevice = nullptr;      // the loaded image's device
};

struct FakeDriver;

class DriverFixture {
 public:
  explicit DriverFixture (Firmware &Fw);
  ~DriverFixture ();
  DriverFixture (const DriverFixture &) = delete;
  DriverFixture &operator= (const DriverFixture &) = delete;

  // A handle with the device path of Text (device-path text form).
  EFI_HANDLE Controller (const std::string &Text, const std::u16string &Name = u"");
  // A driver handle with the protocols Options ask for.
  EFI_HANDLE Driver (const FakeDriverOptions &Options);
  // Driver takes Controller when connected and makes Children children.
  void Manages (EFI_HANDLE Driver, EFI_HANDLE Controller, unsigned Children = 0);
  // The children a started controller has now.
  std::vector<EFI_HANDLE> ChildrenOf (EFI_HANDLE Controller) const;

  // What the drivers answer and record.
  std::vector<std::string> Log;
  EFI_STATUS DiagnosticsStatus = EFI_SUCCESS;
  EFI_STATUS ConfigurationStatus = EFI_SUCCESS;
  EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED ActionRequired = EfiDriverConfigurationActionNone;
  std::map<EFI_HANDLE, std::u16string> Names;  // controller names the drivers give

  // Used by the drivers' members.
  static DriverFixture *Current;
  Firmware &Fw;
  std::vector<std::unique_ptr<FakeDriver>> Drivers;
  std::map<EFI_HANDLE, std::string> PathTexts;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> Paths;
  FakeDriver *Find (const void *Interface);
};

}  // namespace dxe
