// CPU counting.  The hot-plug registers walk one CPU per selector value
// until the command data reads 0; the walk is bounded, so registers that
// never end the list cannot hold the boot.
#include "pei/platform/cpu_count.h"

#include "base/hw.h"
#include "foundation/debug/debug.h"
#include "pei/platform/fw_cfg.h"

namespace {

constexpr UINT16 kSelector = 0;     // write: CPU selector; read: command data 2
constexpr UINT16 kFlags = 4;        // read: bit 0 enabled
constexpr UINT16 kCommand = 5;      // write: 0 fetches the CPU with a pending event
constexpr UINT16 kCommandData = 8;  // read

}  // namespace

VOID MaxCpuCountInitialization (UINT16 HostBridgeDevId, UINT32 DefaultMaxCpus, UINT16 *BootCpuCount,
                                UINT32 *MaxCpuCount) {
  UINT16 Boot = 0;
  QemuFwCfgSetSelector (FW_CFG_ITEM_BOOT_CPU_COUNT);
  QemuFwCfgReadData (sizeof (Boot), &Boot);
  UINT32 Max = DefaultMaxCpus;
  if (Boot == 0) {
    DEBUG ((DEBUG_WARN, "%a: boot CPU count unavailable\n", "MaxCpuCountInitialization"));
  } else {
    UINT16 Base = (HostBridgeDevId == 0x29C0) ? CPU_HOTPLUG_BASE_Q35 : CPU_HOTPLUG_BASE_PC;
    // Two writes of 0 switch a legacy block to the modern form.
    PortWrite32 ((UINT16) (Base + kSelector), 0);
    PortWrite32 ((UINT16) (Base + kSelector), 0);
    PortWrite8 ((UINT16) (Base + kCommand), 0);
    UINT32 CmdData2 = PortRead32 ((UINT16) (Base + kSelector));
    DEBUG ((DEBUG_VERBOSE, "%a: CmdData2=0x%x\n", "MaxCpuCountInitialization", CmdData2));
    if (CmdData2 != 0) {
      DEBUG ((DEBUG_WARN, "%a: modern CPU hotplug interface unavailable\n", "MaxCpuCountInitialization"));
      Max = Boot;
    } else {
      UINT32 Present = 0, Possible = 0, Selected;
      PortWrite32 ((UINT16) (Base + kSelector), 0);
      do {
        if ((PortRead8 ((UINT16) (Base + kFlags)) & 0x1) != 0) {
          Present++;
        }
        Possible++;
        PortWrite32 ((UINT16) (Base + kSelector), Possible);
        Selected = PortRead32 ((UINT16) (Base + kCommandData));
        ASSERT_AS (Selected == Possible || Selected == 0, "Selected == Possible || Selected == 0");
      } while (Selected > 0 && Possible < CPU_HOTPLUG_MAX_CPUS);
      if (Selected > 0) {
        DEBUG ((DEBUG_ERROR, "%a: CPU hotplug registers list more than %u CPUs, using the boot CPU count\n",
                "MaxCpuCountInitialization", CPU_HOTPLUG_MAX_CPUS));
        Max = Boot;
      } else {
        if (Boot != Present) {
          DEBUG ((DEBUG_WARN, "%a: QEMU v2.7 reset bug: BootCpuCount=%d Present=%u\n", "MaxCpuCountInitialization",
                  (UINT32) Boot, Present));
          Boot = (UINT16) Present;
        }
        Max = Possible;
      }
    }
  }
  DEBUG ((DEBUG_INFO, "%a: BootCpuCount=%d mMaxCpuCount=%u\n", "MaxCpuCountInitialization", (UINT32) Boot, Max));
  ASSERT_AS (Boot <= Max, "BootCpuCount <= mMaxCpuCount");
  *BootCpuCount = Boot;
  *MaxCpuCount = Max;
}
