// The PEI side of fw_cfg: the probe, the selector, and the two read
// transports (the data port, and DMA with a descriptor on the stack).
#include "pei/platform/fw_cfg.h"

#include "base/hw.h"
#include "foundation/base/arith.h"
#include "foundation/base/io_fifo.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "pei/platform/mem_encrypt_sev.h"

// TRUE before the probe so that the probe itself reads items.
BOOLEAN FwCfgSupported = TRUE;
BOOLEAN FwCfgDmaSupported = FALSE;

namespace {

UINT64 ByteSwap64 (UINT64 Value) {
  return ((UINT64) ByteSwap32 ((UINT32) Value) << 32) | ByteSwap32 ((UINT32) (Value >> 32));
}

const QEMU_FW_CFG_TRANSPORT kPeiTransport = {QemuFwCfgSetSelector, QemuFwCfgReadData};

}  // namespace

VOID QemuFwCfgInitialize (VOID) {
  FwCfgSupported = TRUE;
  FwCfgDmaSupported = FALSE;

  QemuFwCfgSetSelector (FW_CFG_ITEM_SIGNATURE);
  UINT32 Signature = QemuFwCfgReadUint32 ();
  DEBUG ((DEBUG_INFO, "FW CFG Signature: 0x%x\n", Signature));
  QemuFwCfgSetSelector (FW_CFG_ITEM_INTERFACE_ID);
  UINT32 Revision = QemuFwCfgReadUint32 ();
  DEBUG ((DEBUG_INFO, "FW CFG Revision: 0x%x\n", Revision));

  if (Signature != FW_CFG_QEMU_SIGNATURE || Revision == 0) {
    DEBUG ((DEBUG_INFO, "QemuFwCfg interface not supported.\n"));
    FwCfgSupported = FALSE;
  } else if ((Revision & FW_CFG_F_DMA) == 0) {
    DEBUG ((DEBUG_INFO, "QemuFwCfg interface (IO Port) is supported.\n"));
  } else if (MemEncryptSevIsEnabled ()) {
    // The hypervisor cannot write into encrypted memory.
    DEBUG ((DEBUG_INFO, "SEV: QemuFwCfg fallback to IO Port interface.\n"));
  } else {
    FwCfgDmaSupported = TRUE;
    DEBUG ((DEBUG_INFO, "QemuFwCfg interface (DMA) is supported.\n"));
  }
}

VOID QemuFwCfgSetSelector (UINT16 Key) {
  DEBUG ((DEBUG_INFO, "Select Item: 0x%x\n", (UINT32) Key));
  PortWrite16 (FW_CFG_SELECTOR_PORT, Key);
}

VOID QemuFwCfgReadData (UINTN Size, VOID *Buffer) {
  if (!FwCfgSupported) {
    MemZero (Buffer, Size);
    return;
  }
  QemuFwCfgPeiReadBytes (Size, Buffer);
}

UINT32 QemuFwCfgReadUint32 (VOID) {
  UINT32 Value = 0;
  QemuFwCfgReadData (sizeof (Value), &Value);
  return Value;
}

VOID QemuFwCfgPeiReadBytes (UINTN Size, VOID *Buffer) {
  if (!FwCfgDmaSupported || Size > 0xFFFFFFFFULL) {
    IoFifoRead8 (FW_CFG_DATA_PORT, Size, Buffer);
    return;
  }
  if (Size == 0) {
    return;
  }
  ASSERT_AS (!MemEncryptSevIsEnabled (), "!MemEncryptSevIsEnabled ()");

  volatile FW_CFG_DMA_ACCESS Access;
  Access.Control = ByteSwap32 (FW_CFG_DMA_CTL_READ);
  Access.Length = ByteSwap32 ((UINT32) Size);
  Access.Address = ByteSwap64 ((UINT64) (UINTN) Buffer);

  // The low half starts the transfer, so it goes last.
  UINT64 AccessAddress = (UINT64) (UINTN) &Access;
  PortWrite32 (FW_CFG_DMA_HIGH_PORT, ByteSwap32 ((UINT32) (AccessAddress >> 32)));
  PortWrite32 (FW_CFG_DMA_LOW_PORT, ByteSwap32 ((UINT32) AccessAddress));

  // The device clears the control word when done; the error bit is checked
  // on every pass, so a failed transfer never looks like a finished one.
  for (;;) {
    UINT32 Status = ByteSwap32 (Access.Control);
    if ((Status & FW_CFG_DMA_CTL_ERROR) != 0) {
      ASSERT_AS ((Status & FW_CFG_DMA_CTL_ERROR) == 0, "(Status & 0x00000001) == 0");
      // Past the assertion (a debugger let it return) the data is not
      // there: hand back zeros rather than whatever the buffer held.
      MemZero (Buffer, Size);
      return;
    }
    if (Status == 0) {
      return;
    }
    CpuPause ();
  }
}

EFI_STATUS QemuFwCfgLocateItem (const CHAR8 *Name, UINT16 *Key, UINTN *Size) {
  if (!FwCfgSupported) {
    return EFI_UNSUPPORTED;
  }
  return QemuFwCfgLocateItem (kPeiTransport, Name, Key, Size);
}
