// The emulated machine's SMBIOS tables, from a capture file.
#include "platform/runner/smbios_tables.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/dxe/firmware.h"
#include "uefi/guids.h"

namespace runner {
namespace {

uint64_t Get (const std::vector<uint8_t> &Bytes, size_t At, size_t Width) {
  uint64_t Value = 0;
  for (size_t I = 0; I < Width; I++) Value |= static_cast<uint64_t> (Bytes[At + I]) << (8 * I);
  return Value;
}

void Put (std::vector<uint8_t> &Bytes, size_t At, uint64_t Value, size_t Width) {
  for (size_t I = 0; I < Width; I++) Bytes[At + I] = static_cast<uint8_t> (Value >> (8 * I));
}

uint8_t Sum (const std::vector<uint8_t> &Bytes, size_t From, size_t To) {
  uint8_t Total = 0;
  for (size_t I = From; I < To; I++) Total = static_cast<uint8_t> (Total + Bytes[I]);
  return Total;
}

// Sets the checksum byte at At so Bytes[From, To) sums to zero.
void Seal (std::vector<uint8_t> &Bytes, size_t At, size_t From, size_t To) {
  Bytes[At] = 0;
  Bytes[At] = static_cast<uint8_t> (-Sum (Bytes, From, To));
}

bool ReadAll (const std::string &Path, std::vector<uint8_t> &Bytes) {
  std::ifstream In (Path, std::ios::binary);
  if (!In) return false;
  Bytes.assign (std::istreambuf_iterator<char> (In), std::istreambuf_iterator<char> ());
  return !In.bad ();
}

// A table larger than this is not a capture of a real machine.
constexpr uint64_t kMaxTable = 1u << 20;

}  // namespace

std::string SmbiosEntryPointCheck (const std::vector<uint8_t> &Bytes, bool &Is3, uint64_t &Address,
                                   uint64_t &Length) {
  if (Bytes.size () >= 0x18 && std::memcmp (Bytes.data (), "_SM3_", 5) == 0) {
    Is3 = true;
    size_t Size = Bytes[6];
    if (Size < 0x18 || Size > 0x20 || Size > Bytes.size ()) return "its 3.x entry point gives a length of " + std::to_string (Size);
    if (Sum (Bytes, 0, Size) != 0) return "its 3.x entry point's checksum is wrong";
    Length = Get (Bytes, 12, 4);
    Address = Get (Bytes, 16, 8);
    return {};
  }
  if (Bytes.size () >= 0x1F && std::memcmp (Bytes.data (), "_SM_", 4) == 0) {
    Is3 = false;
    size_t Size = Bytes[5];
    if (Size < 0x1F || Size > 0x20 || Size > Bytes.size ()) return "its 2.x entry point gives a length of " + std::to_string (Size);
    if (Sum (Bytes, 0, Size) != 0) return "its 2.x entry point's checksum is wrong";
    if (std::memcmp (Bytes.data () + 16, "_DMI_", 5) != 0) return "its 2.x entry point has no \"_DMI_\" anchor";
    if (Sum (Bytes, 16, 31) != 0) return "its 2.x entry point's intermediate checksum is wrong";
    Length = Get (Bytes, 22, 2);
    Address = Get (Bytes, 24, 4);
    return {};
  }
  return "it starts with no \"_SM_\" or \"_SM3_\" entry point";
}

std::string SmbiosRead (const std::string &Path, SmbiosCapture &Capture) {
  std::vector<uint8_t> Bytes;
  if (!ReadAll (Path, Bytes)) return "it cannot be read";
  uint64_t Address = 0, Length = 0;
  bool Is3 = false;
  if (std::string Fault = SmbiosEntryPointCheck (Bytes, Is3, Address, Length); !Fault.empty ()) return Fault;
  if (Length == 0 || Length > kMaxTable) return "its entry point gives a table of " + std::to_string (Length) + " bytes";
  size_t EpSize = Is3 ? Bytes[6] : Bytes[5];
  std::vector<uint8_t> Table;
  const std::string Suffix = ".ep";
  if (Path.size () > Suffix.size () && Path.compare (Path.size () - Suffix.size (), Suffix.size (), Suffix) == 0) {
    std::string TablePath = Path.substr (0, Path.size () - Suffix.size ()) + ".table";
    if (!ReadAll (TablePath, Table)) return "its table " + TablePath + " cannot be read";
  } else {
    // A dump: the table lies in the file at the entry point's address.
    if (Address < EpSize || Address > Bytes.size ()) return "its table is not inside the file";
    Table.assign (Bytes.begin () + static_cast<long> (Address), Bytes.end ());
  }
  if (Table.size () < Length) {
    return "its table has " + std::to_string (Table.size ()) + " bytes where the entry point gives " +
           std::to_string (Length);
  }
  Table.resize (Length);
  // The first structure at least must be one: a header of four bytes or more.
  if (Table.size () < 4 || Table[1] < 4) return "its table does not start with a structure";
  Capture.EntryPoint.assign (Bytes.begin (), Bytes.begin () + static_cast<long> (EpSize));
  Capture.Table = std::move (Table);
  Capture.Is3 = Is3;
  return {};
}

std::vector<uint8_t> SmbiosOtherEntryPoint (const SmbiosCapture &Capture, uint64_t Address) {
  const std::vector<uint8_t> &Ep = Capture.EntryPoint;
  if (!Capture.Is3) {
    std::vector<uint8_t> Out (0x18, 0);
    std::memcpy (Out.data (), "_SM3_", 5);
    Out[6] = 0x18;
    Out[7] = Ep[6];  // major
    Out[8] = Ep[7];  // minor
    Out[10] = 1;     // entry point revision 3.0
    Put (Out, 12, Capture.Table.size (), 4);
    Put (Out, 16, Address, 8);
    Seal (Out, 5, 0, Out.size ());
    return Out;
  }
  const std::vector<uint8_t> &T = Capture.Table;
  if (T.size () > 0xFFFF) return {};
  // Count the structures and find the largest, up to the end structure.
  size_t At = 0, Count = 0, Largest = 0;
  while (At + 4 <= T.size () && T[At + 1] >= 4) {
    size_t End = At + T[At + 1];
    while (End + 1 < T.size () && (T[End] != 0 || T[End + 1] != 0)) End++;
    if (End + 1 >= T.size ()) break;
    End += 2;
    Count++;
    Largest = std::max (Largest, End - At);
    bool Last = T[At] == 127;
    At = End;
    if (Last) break;
  }
  std::vector<uint8_t> Out (0x1F, 0);
  std::memcpy (Out.data (), "_SM_", 4);
  Out[5] = 0x1F;
  Out[6] = Ep[7];
  Out[7] = Ep[8];
  Put (Out, 8, Largest, 2);
  std::memcpy (Out.data () + 16, "_DMI_", 5);
  Put (Out, 22, T.size (), 2);
  Put (Out, 24, Address, 4);
  Put (Out, 28, Count, 2);
  Out[30] = static_cast<uint8_t> ((Ep[7] & 0xF) << 4 | (Ep[8] & 0xF));
  Seal (Out, 21, 16, 31);
  Seal (Out, 4, 0, 31);
  return Out;
}

std::string SmbiosInstall (dxe::Firmware &Fw, const SmbiosCapture &Capture) {
  // The 2.x entry point holds a 32-bit address: everything goes below 4 GiB,
  // for the life of the run.
  size_t Page = static_cast<size_t> (sysconf (_SC_PAGESIZE));
  size_t Size = (0x40 + Capture.Table.size () + Page - 1) / Page * Page;
  auto *Base = static_cast<uint8_t *> (
      mmap (nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
  if (Base == MAP_FAILED) return "no memory below 4 GiB for it";
  uint8_t *Table = Base + 0x40;
  std::memcpy (Table, Capture.Table.data (), Capture.Table.size ());
  uint64_t Address = reinterpret_cast<uintptr_t> (Table);
  std::vector<uint8_t> Ep = Capture.EntryPoint;
  if (Capture.Is3) {
    Put (Ep, 16, Address, 8);
    Seal (Ep, 5, 0, Ep.size ());
  } else {
    Put (Ep, 24, Address, 4);
    Seal (Ep, 21, 16, 31);
    Seal (Ep, 4, 0, Ep.size ());
  }
  std::vector<uint8_t> Other = SmbiosOtherEntryPoint (Capture, Address);
  std::memcpy (Base, Ep.data (), Ep.size ());
  std::memcpy (Base + 0x20, Other.data (), Other.size ());
  const EFI_GUID &Mine = Capture.Is3 ? gEfiSmbios3TableGuid : gEfiSmbiosTableGuid;
  const EFI_GUID &Theirs = Capture.Is3 ? gEfiSmbiosTableGuid : gEfiSmbios3TableGuid;
  if (EFI_ERROR (Fw.InstallConfigurationTable (Mine, Base)) ||
      (!Other.empty () && EFI_ERROR (Fw.InstallConfigurationTable (Theirs, Base + 0x20)))) {
    return "the configuration table refused it";
  }
  return {};
}

}  // namespace runner
