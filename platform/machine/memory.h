// Guest physical memory: one host mapping that holds the guest's RAM at
// [0, Size).  Product code never uses a fixed address as a host pointer; it
// reaches fixed areas through PhysicalAddressPointer and receives every other
// address (temporary RAM, volumes, permanent memory) as a host pointer into
// this mapping, handed over by the SEC.  Tests translate both ways.
#pragma once

#include <cstdint>
#include <cstring>

namespace machine {

// Fixed areas of the guest's memory map that the PEI modules share with the
// reset-time code.
namespace layout {
constexpr uint64_t kLockBoxPage = 0x806000;
constexpr uint64_t kSevWorkArea = 0x80B000;
constexpr uint64_t kTemporaryRamBase = 0x810000;
constexpr uint64_t kTemporaryRamSize = 0x10000;
constexpr uint64_t kPeiFvBase = 0x820000;
constexpr uint64_t kPeiFvSize = 0xE0000;
constexpr uint64_t kDxeFvBase = 0x900000;
constexpr uint64_t kDxeFvSize = 0xC00000;
constexpr uint64_t kPeiMemoryBase = 0x1500000;
constexpr uint64_t kDefaultRamSize = 256ull << 20;
}  // namespace layout

class GuestMemory {
 public:
  // Bytes written over released memory: a pointer read from there is not
  // canonical, so a stale dereference faults at once.
  static constexpr uint8_t kPoisonByte = 0xDE;

  GuestMemory () = default;
  GuestMemory (const GuestMemory &) = delete;
  GuestMemory &operator= (const GuestMemory &) = delete;
  ~GuestMemory ();

  // RAM size; only before the first access.
  void Configure (uint64_t Size);
  uint64_t Size () const { return RamSize; }

  // Host address of guest address 0 (the mapping is made on first use).
  uint8_t *Base ();

  // Host pointer of [Address, Address + Length); faults outside RAM.
  void *HostPointer (uint64_t Address, uint64_t Length = 1);
  template <typename T>
  T *At (uint64_t Address) {
    return static_cast<T *> (HostPointer (Address, sizeof (T)));
  }

  // Whether a host range lies in guest RAM, and its guest address (faults
  // when it does not).
  bool Contains (const void *Host, uint64_t Length = 1) const;
  uint64_t GuestAddress (const void *Host) const;
  // A value that is a host pointer into RAM becomes its guest address; any
  // other value is returned unchanged (for readable dumps).
  uint64_t ToGuestIfInside (uint64_t Value) const;

  void Read (uint64_t Address, void *Out, uint64_t Length);
  void Write (uint64_t Address, const void *In, uint64_t Length);
  template <typename T>
  T Get (uint64_t Address) {
    T Value;
    Read (Address, &Value, sizeof Value);
    return Value;
  }
  template <typename T>
  void Put (uint64_t Address, T Value) {
    Write (Address, &Value, sizeof Value);
  }
  void Fill (uint64_t Address, uint64_t Length, uint8_t Byte);

  // Released memory: filled with kPoisonByte, or made inaccessible so that
  // any access faults (page granular; Unprotect gives it back).
  void Poison (uint64_t Address, uint64_t Length);
  void Protect (uint64_t Address, uint64_t Length);
  void Unprotect (uint64_t Address, uint64_t Length);

 private:
  void Check (uint64_t Address, uint64_t Length) const;
  uint64_t RamSize = layout::kDefaultRamSize;
  uint8_t *Mapping = nullptr;
};

}  // namespace machine
