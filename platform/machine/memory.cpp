// Guest physical memory backed by one anonymous host mapping.
#include "platform/machine/memory.h"

#include <sys/mman.h>

#include <cstdio>
#include <string>

// g++ says so with __SANITIZE_ADDRESS__, clang (the fuzz build) only
// through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define FW_MACHINE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The nested test is needed because a compiler without __has_feature could not parse the call if
// it stood in the #elif itself.
#define FW_MACHINE_ASAN 1
#endif
#endif
#if defined(FW_MACHINE_ASAN)
#include <sanitizer/asan_interface.h>
#endif

#include "platform/machine/machine.h"

namespace machine {

namespace {
constexpr uint64_t kPage = 4096;

// Guest memory holds guest stacks; the address sanitizer's marks of their
// frames do not survive a rewrite of the memory by the machine.
void ForgetSanitizerMarks (void *Host, uint64_t Length) {
#if defined(FW_MACHINE_ASAN)
  __asan_unpoison_memory_region (Host, Length);
#else
  (void) Host;
  (void) Length;
#endif
}

std::string Hex (uint64_t Value) {
  char Text[32];
  std::snprintf (Text, sizeof Text, "0x%llX", (unsigned long long) Value);
  return Text;
}
}  // namespace

GuestMemory::~GuestMemory () {
  // RamSize is still the length that was mapped, since Configure faults once Mapping is set.
  if (Mapping != nullptr) {
    munmap (Mapping, RamSize);
  }
}

void GuestMemory::Configure (uint64_t Size) {
  // Host pointers into the mapping may already be in use, and the destructor unmaps by RamSize, so
  // the size is frozen from the first call of Base.
  if (Mapping != nullptr) {
    Current ().Fault ("guest memory resized after first use");
  }
  // Rounds up to whole pages: 0x1001 becomes 0x2000, while 0x2000 stays as it is.
  RamSize = (Size + kPage - 1) & ~(kPage - 1);
}

uint8_t *GuestMemory::Base () {
  if (Mapping == nullptr) {
    // Reserved, not committed: pages cost host memory only once touched.
    void *Host = mmap (nullptr, RamSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (Host == MAP_FAILED) {
      Current ().Fault ("cannot map " + Hex (RamSize) + " bytes of guest memory");
    }
    Mapping = static_cast<uint8_t *> (Host);
    // The host may place this mapping where an earlier one stood, so marks left from that one are
    // cleared before first use.
    ForgetSanitizerMarks (Mapping, RamSize);
  }
  return Mapping;
}

void GuestMemory::Check (uint64_t Address, uint64_t Length) const {
  // Comparing Length with the room left avoids Address + Length, which could wrap past zero and
  // pass. With 0x10000000 bytes of RAM, address 0xFFFFFFC leaves room for 4, so a length of 8
  // faults. An empty range exactly at the end of RAM is accepted.
  if (Address > RamSize || Length > RamSize - Address) {
    Current ().Fault ("guest memory access outside RAM at " + Hex (Address) + " length " + Hex (Length));
  }
}

void *GuestMemory::HostPointer (uint64_t Address, uint64_t Length) {
  // Checked first, so a bad address faults without creating the mapping.
  Check (Address, Length);
  return Base () + Address;
}

bool GuestMemory::Contains (const void *Host, uint64_t Length) const {
  if (Mapping == nullptr) {
    return false;
  }
  auto Value = reinterpret_cast<uintptr_t> (Host);
  auto First = reinterpret_cast<uintptr_t> (Mapping);
  // The first comparison keeps the subtractions from wrapping below zero. A pointer just past the
  // end passes only with Length 0, so the default Length of 1 rejects it.
  return Value >= First && Value - First <= RamSize && Length <= RamSize - (Value - First);
}

uint64_t GuestMemory::GuestAddress (const void *Host) const {
  if (!Contains (Host)) {
    Current ().Fault ("host pointer " + Hex (reinterpret_cast<uintptr_t> (Host)) + " is not guest memory");
  }
  return reinterpret_cast<uintptr_t> (Host) - reinterpret_cast<uintptr_t> (Mapping);
}

uint64_t GuestMemory::ToGuestIfInside (uint64_t Value) const {
  const void *Host = reinterpret_cast<const void *> (static_cast<uintptr_t> (Value));
  return Contains (Host) ? GuestAddress (Host) : Value;
}

void GuestMemory::Read (uint64_t Address, void *Out, uint64_t Length) {
  std::memcpy (Out, HostPointer (Address, Length), Length);
}

void GuestMemory::Write (uint64_t Address, const void *In, uint64_t Length) {
  std::memcpy (HostPointer (Address, Length), In, Length);
}

void GuestMemory::Fill (uint64_t Address, uint64_t Length, uint8_t Byte) {
  void *Host = HostPointer (Address, Length);
  // The sanitizer also checks memset, so marks left by dead stack frames in this range would be
  // reported as errors unless cleared first.
  ForgetSanitizerMarks (Host, Length);
  std::memset (Host, Byte, Length);
}

void GuestMemory::Poison (uint64_t Address, uint64_t Length) { Fill (Address, Length, kPoisonByte); }

void GuestMemory::Protect (uint64_t Address, uint64_t Length) {
  Check (Address, Length);
  // The OR tests both values at once: a bit below 4096 in either one survives the mask. 0x810000
  // with 0x10000 passes; a length of 0x800 faults.
  if ((Address | Length) & (kPage - 1)) {
    Current ().Fault ("guest memory protection needs whole pages");
  }
  // Only the access rights change. The bytes stay in place and can be read again after Unprotect.
  mprotect (Base () + Address, Length, PROT_NONE);
}

void GuestMemory::Unprotect (uint64_t Address, uint64_t Length) {
  Check (Address, Length);
  if ((Address | Length) & (kPage - 1)) {
    Current ().Fault ("guest memory protection needs whole pages");
  }
  mprotect (Base () + Address, Length, PROT_READ | PROT_WRITE);
}

}  // namespace machine
