// Deferred-call wrappers over the emulated service: the image finds the
// service at entry and its queued work runs at its level on dispatch.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/uefi/uefi_lib.h"
#include "net/ip/netlib/dpc_lib.h"
#include "platform/machine/machine.h"
#include "platform/net/deferred_call.h"

namespace {

EFI_TPL gTpl = TPL_APPLICATION;
platform::DeferredCalls *gService = nullptr;
std::vector<EFI_TPL> gRanAt;

EFI_TPL EFIAPI RaiseTpl (EFI_TPL New) {
  EFI_TPL Old = gTpl;
  gTpl = New;
  return Old;
}
VOID EFIAPI RestoreTpl (EFI_TPL Old) { gTpl = Old; }

EFI_STATUS EFIAPI LocateProtocol (const EFI_GUID *Protocol, VOID *, VOID **Interface) {
  if ((gService == nullptr) || (std::memcmp (Protocol, &gDeferredCallProtocolGuid, sizeof (EFI_GUID)) != 0)) {
    return EFI_NOT_FOUND;
  }
  *Interface = gService->Protocol ();
  return EFI_SUCCESS;
}

VOID EFIAPI Work (VOID *Context) {
  gRanAt.push_back (gTpl);
  (*(int *) Context)++;
}

TEST (DeferredCallLib, QueuedWorkRunsAtItsLevelWhenTheDriverDispatches) {
  machine::Reset ();
  EFI_BOOT_SERVICES *Saved = gBS;
  EFI_BOOT_SERVICES Bs = *gBS;
  Bs.RaiseTPL = RaiseTpl;
  Bs.RestoreTPL = RestoreTpl;
  Bs.LocateProtocol = LocateProtocol;
  gBS = &Bs;
  platform::DeferredCalls Service (&Bs);
  gService = &Service;

  ASSERT_EQ (DeferredCallLibStart (), EFI_SUCCESS);
  int Count = 0;
  EXPECT_EQ (QueueDeferredCall (TPL_CALLBACK, Work, &Count), EFI_SUCCESS);
  EXPECT_EQ (QueueDeferredCall (TPL_NOTIFY, Work, &Count), EFI_SUCCESS);
  EXPECT_EQ (Count, 0);
  EXPECT_EQ (DispatchDeferredCalls (), EFI_SUCCESS);
  EXPECT_EQ (Count, 2);
  EXPECT_EQ (gRanAt, (std::vector<EFI_TPL>{TPL_NOTIFY, TPL_CALLBACK}));
  EXPECT_EQ (DispatchDeferredCalls (), EFI_NOT_FOUND);

  gService = nullptr;
  gBS = Saved;
}

}  // namespace
