// The protocols the platform itself provides on its core handle.
#include "platform/dxe/services.h"

namespace dxe {

void InstallPlatformProtocols (Firmware &Fw) {
}

}  // namespace dxe
