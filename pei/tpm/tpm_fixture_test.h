// What the TPM module tests share: a configuration database of the three
// TPM tokens behind PCD_PPI, and a TPM device mapped at its block.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "foundation/pei/services.h"
#include "pi/ppi/pcd.h"
#include "platform/machine/machine.h"
#include "platform/machine/tpm.h"

namespace tpmtest {

struct Tokens {
  UINT8 InterfaceType = 0xFF;
  UINT8 IdleBypass = 0xFF;
  EFI_GUID Instance = {};
  unsigned InstanceWrites = 0;
};

inline Tokens gTokens;

inline UINT8 EFIAPI Get8 (UINTN Token) {
  EXPECT_TRUE (Token == 8 || Token == 9) << Token;
  return Token == 8 ? gTokens.InterfaceType : gTokens.IdleBypass;
}
inline EFI_STATUS EFIAPI Set8 (UINTN Token, UINT8 Value) {
  EXPECT_TRUE (Token == 8 || Token == 9) << Token;
  (Token == 8 ? gTokens.InterfaceType : gTokens.IdleBypass) = Value;
  return EFI_SUCCESS;
}
inline EFI_STATUS EFIAPI SetPtr (UINTN Token, UINTN *Size, VOID *Buffer) {
  EXPECT_EQ (Token, 13u);
  if (*Size != sizeof (EFI_GUID)) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy (&gTokens.Instance, Buffer, sizeof (EFI_GUID));
  gTokens.InstanceWrites++;
  return EFI_SUCCESS;
}

// Installs the token database on the current bench, with fresh tokens.
inline void InstallPcd (Tokens Start = {}) {
  gTokens = Start;
  static PCD_PPI Pcd = {};
  Pcd.Get8 = Get8;
  Pcd.Set8 = Set8;
  Pcd.SetPtr = SetPtr;
  static EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                              &gPcdPpiGuid, &Pcd};
  ASSERT_EQ (PeiLibInstallPpi (&Descriptor), EFI_SUCCESS);
}

inline std::shared_ptr<machine::TpmDevice> MapTpm (machine::TpmDevice::Interface Kind,
                                                   machine::TpmDevice::Engine Execute) {
  auto Device = std::make_shared<machine::TpmDevice> (Kind, std::move (Execute));
  machine::Current ().MapMmio (machine::TpmDevice::kBase, machine::TpmDevice::kSize, Device);
  return Device;
}

// An engine that answers every command with Response.
inline machine::TpmDevice::Engine Answer (std::vector<uint8_t> Response) {
  return [Response] (const std::vector<uint8_t> &) { return Response; };
}

// Register accesses of one kind at one offset of the block.
inline size_t CountAccesses (uint64_t Offset, bool Write) {
  size_t Count = 0;
  for (const auto &A : machine::Current ().MmioLog) {
    if ((A.Address == machine::TpmDevice::kBase + Offset) && (A.Write == Write)) {
      Count++;
    }
  }
  return Count;
}

// Debug-port text with its line ends as the formats wrote them.
inline std::string Text (std::string Port) {
  std::string Out;
  for (char C : Port) {
    if (C != '\r') {
      Out.push_back (C);
    }
  }
  return Out;
}

}  // namespace tpmtest
