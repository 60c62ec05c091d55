// Everything an image needs of the UEFI system: the tables and the GUIDs.
#pragma once

#include "uefi/types.h"
#include "uefi/guids.h"
#include "uefi/memory.h"
#include "uefi/system_table.h"
#include "uefi/boot_services.h"
#include "uefi/runtime_services.h"
