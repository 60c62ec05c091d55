// A firmware volume of the DXE phase: an FFS volume image (as fvbuild
// writes it) offered through the firmware-volume protocol on a handle of
// its own, so drivers dispatched "from" it read their own sections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dxe/firmware.h"

namespace dxe {

// Installs the volume on a new handle; NULL with a reason when the image is
// not a volume.
EFI_HANDLE InstallFirmwareVolume (Firmware &Fw, std::vector<uint8_t> Volume, std::string &Error);

}  // namespace dxe
