// Guest memory, MMIO routing and the stack switches of the host build.
#include "platform/machine/memory.h"

#include <gtest/gtest.h>

#include "base/hw.h"
#include "platform/machine/machine.h"
#include "platform/machine/stacks.h"

namespace {

using machine::Current;

// Writes through a host pointer and reads back by guest address, showing that both name the same
// byte.
TEST (GuestMemory, TranslatesBothWaysAndRefusesAddressesOutsideRam) {
  machine::Reset ();
  auto &Memory = Current ().Memory;
  auto *Area = static_cast<uint8_t *> (PhysicalAddressPointer (machine::layout::kSevWorkArea));
  EXPECT_EQ (Memory.GuestAddress (Area), machine::layout::kSevWorkArea);
  Area[4] = 0x77;
  EXPECT_EQ (Memory.Get<uint8_t> (machine::layout::kSevWorkArea + 4), 0x77);
  EXPECT_EQ (Memory.ToGuestIfInside (reinterpret_cast<uintptr_t> (Area + 8)), machine::layout::kSevWorkArea + 8);
  EXPECT_EQ (Memory.ToGuestIfInside (0x1234), 0x1234u) << "a host value outside RAM is kept";
  // The range starts 4 bytes before the end of RAM and is 8 long, so its start is valid and its
  // end is not. The exit happens in a child process, and the test's own machine lives on.
  EXPECT_EXIT (Memory.HostPointer (Memory.Size () - 4, 8), testing::ExitedWithCode (135), "outside RAM");
}

TEST (GuestMemory, ProtectedPagesFaultOnAccess) {
  machine::Reset ();
  auto &Memory = Current ().Memory;
  Memory.Protect (0x810000, 0x10000);
  // 0x818000 lies in the middle of the protected range 0x810000 to 0x81FFFF.
  EXPECT_DEATH (Memory.Get<uint32_t> (0x818000), "");
  Memory.Unprotect (0x810000, 0x10000);
  // Reads zero because the anonymous mapping starts zeroed and nothing has written here since
  // Reset.
  EXPECT_EQ (Memory.Get<uint32_t> (0x818000), 0u);
}

// Ignores address and width, so an access anywhere in its range reaches the one Value, and any
// narrowing must happen in the caller.
class Register : public machine::MmioDevice {
 public:
  uint64_t Value = 0x11223344;
  uint64_t Read (uint64_t, unsigned) override { return Value; }
  void Write (uint64_t, unsigned, uint64_t V) override { Value = V; }
};

TEST (Mmio, DevicesFirstThenRamElseFault) {
  machine::Reset ();
  auto Device = std::make_shared<Register> ();
  Current ().MapMmio (0xFED40000, 0x5000, Device);
  EXPECT_EQ (MmioRead8 (0xFED40000), 0x44) << "narrowed to the access width";
  MmioWrite32 (0xFED40018, 0xA5A5A5A5);
  EXPECT_EQ (Device->Value, 0xA5A5A5A5u);
  MmioWrite32 (0x806000, 0xCAFE);  // guest RAM by physical address
  EXPECT_EQ (Current ().Memory.Get<uint32_t> (0x806000), 0xCAFEu);
  auto *Host = static_cast<uint32_t *> (PhysicalAddressPointer (0x806000));
  EXPECT_EQ (MmioRead32 (reinterpret_cast<uintptr_t> (Host)), 0xCAFEu);
  // Two device accesses and two RAM accesses, one of them by host pointer, are logged. Memory.Get
  // bypasses the MMIO bus and adds no entry. Index 1 is the write to 0xFED40018.
  ASSERT_EQ (Current ().MmioLog.size (), 4u);
  EXPECT_TRUE (Current ().MmioLog[1].Write);
  EXPECT_EXIT (MmioRead32 (0xF0000000), testing::ExitedWithCode (135), "MMIO read of nothing");
}

// --- stacks

uint8_t *gStackSeen;
unsigned gDepthSeen;

// Runs on the second stack and ends through LeaveRun instead of returning. The address of Local is
// kept only to show which stack was in use; it must not be dereferenced later.
void EFIAPI SecondStackEntry (VOID *Context1, VOID *Context2) {
  uint8_t Local = 0;
  gStackSeen = &Local;
  *static_cast<int *> (Context1) += *static_cast<int *> (Context2);
  gDepthSeen = machine::RunDepth ();
  machine::LeaveRun ();
}

// Two lives in this frame on the first stack, which stays intact while the second entry reads it.
// Stacks grow down, so Top is the end of the 0x10000-byte area.
void FirstStackRoutine (void *Argument) {
  int Two = 2;
  uint8_t *Top = static_cast<uint8_t *> (PhysicalAddressPointer (0x1500000 + 0x10000));
  CpuSwitchStack (SecondStackEntry, Argument, &Two, Top);
  ADD_FAILURE () << "LeaveRun returned into the abandoned frame";
}

// Control goes from RunOnStack to FirstStackRoutine, switches to SecondStackEntry, and LeaveRun
// brings it back here past both frames. Value goes from 40 to 42 on the way. The depth of 1 seen
// inside shows that CpuSwitchStack adds no run level of its own.
TEST (Stacks, LeaveRunReturnsFromASwitchedStack) {
  machine::Reset ();
  int Value = 40;
  uint8_t *Top = static_cast<uint8_t *> (PhysicalAddressPointer (0x818000));
  machine::RunOnStack (FirstStackRoutine, &Value, Top);
  EXPECT_EQ (Value, 42);
  EXPECT_EQ (gDepthSeen, 1u);
  EXPECT_EQ (machine::RunDepth (), 0u);
  auto Seen = Current ().Memory.GuestAddress (gStackSeen);
  EXPECT_GT (Seen, 0x1500000u);
  EXPECT_LT (Seen, 0x1510000u);
}

int gReturned;
void EFIAPI ReturningEntry (VOID *Context1, VOID *) { gReturned = *static_cast<int *> (Context1); }

// Here CpuSwitchStack is used without RunOnStack, and an entry that returns normally resumes the
// caller after the call.
TEST (Stacks, SwitchStackComesBackWhenTheEntryReturns) {
  machine::Reset ();
  int Seven = 7;
  CpuSwitchStack (ReturningEntry, &Seven, nullptr, PhysicalAddressPointer (0x818000));
  EXPECT_EQ (gReturned, 7);
}

}  // namespace
