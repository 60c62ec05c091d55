// The configuration tokens Boardinit and the SEV-ES set-up write (PEI
// local numbers of the global token manifest, pcd/tokens.pcdm), and the
// check every such write gets.
#pragma once

#include "uefi/types.h"

#define PCD_TOKEN_S3_SUPPORTED        1
#define PCD_TOKEN_VARIABLE_STORE_BASE 2
#define PCD_TOKEN_SEV_ENCRYPTION_MASK 5
#define PCD_TOKEN_RESIZE_XTERM        6
#define PCD_TOKEN_SET_NX_FOR_STACK    7
#define PCD_TOKEN_GUEST_ATTRIBUTES    10
#define PCD_TOKEN_BOOT_CPU_COUNT      14
#define PCD_TOKEN_MAX_CPU_COUNT       15
#define PCD_TOKEN_HOST_BRIDGE_ID      17
#define PCD_TOKEN_PCI_IO_BASE         18
#define PCD_TOKEN_PCI_IO_SIZE         19
#define PCD_TOKEN_PCI_MMIO32_BASE     20
#define PCD_TOKEN_PCI_MMIO32_SIZE     21
#define PCD_TOKEN_PCI_MMIO64_BASE     22
#define PCD_TOKEN_PCI_MMIO64_SIZE     23

// A token write that failed is an assertion, with its status printed first.
VOID PlatformTokenWriteCheck (EFI_STATUS Status);
