// What the #VC tests share: an SEV-ES guest on the emulated machine with its
// GHCB at a fixed page, and access to the GHCB fields as the hypervisor sees
// them.
#pragma once

#include <cstdint>
#include <cstring>

#include "pei/platform/mem_encrypt_sev.h"
#include "pei/sev/vc_handler.h"
#include "platform/machine/machine.h"

namespace vc_test {

constexpr uint64_t kGhcb = 0x200000;
constexpr uint64_t kPerCpu = kGhcb + 0x1000;
constexpr uint64_t kCode = 0x300000;
constexpr uint64_t kData = 0x310000;
constexpr uint64_t kPml4 = 0x400000;

inline uint8_t *Ghcb () { return static_cast<uint8_t *> (machine::Current ().Memory.HostPointer (kGhcb, 0x1000)); }

inline uint64_t Field (uint64_t Offset) {
  uint64_t V;
  std::memcpy (&V, Ghcb () + Offset, 8);
  return V;
}

inline void SetField (uint64_t Offset, uint64_t V) { std::memcpy (Ghcb () + Offset, &V, 8); }

// A fresh machine with an SEV-ES processor, the GHCB MSR naming kGhcb and
// the local APIC at its default window.
inline void StartGuest () {
  machine::Reset ();
  auto &M = machine::Current ();
  M.Cpu.SetSevEs ();
  SevResetCachedState ();
  M.Cpu.SetMsr (MSR_SEV_ES_GHCB_MSR, kGhcb);
  M.Cpu.SetMsr (0x1B, 0xFEE00900);
}

}  // namespace vc_test
