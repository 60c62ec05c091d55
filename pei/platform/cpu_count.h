// Boardinit's CPU counts: the boot CPU count from fw_cfg and the possible
// CPU count from the hypervisor's CPU hot-plug registers.
#pragma once

#include "uefi/types.h"

#define CPU_HOTPLUG_BASE_Q35 0x0CD8
#define CPU_HOTPLUG_BASE_PC  0xAF00

// The most CPUs the walk of the hot-plug registers visits: far above what
// any machine the hypervisor builds has, and a bound when the registers
// never end the list.
#define CPU_HOTPLUG_MAX_CPUS 0x10000

// Fills the boot and the possible CPU count.  DefaultMaxCpus is the maximum
// when the hypervisor gives no boot count.  The hot-plug block is at 0xCD8
// for host bridge 0x29C0 and at 0xAF00 otherwise.
VOID MaxCpuCountInitialization (UINT16 HostBridgeDevId, UINT32 DefaultMaxCpus, UINT16 *BootCpuCount,
                                UINT32 *MaxCpuCount);
