// The hypervisor's configuration interface (fw_cfg) behind ports 0x510
// (16-bit selector), 0x511 (data bytes), 0x514 and 0x518 (DMA descriptor
// address, high and low halves, big-endian; the low write starts the
// transfer).  Items are byte strings by key; named files get keys from 0x20
// on and a row in the file directory (key 0x19), as QEMU lays them out.
//
// Tests inject through the Set*/Add* members and the fault switches, and
// observe the selects and DMA transfers in the logs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

namespace machine {

class FwCfg : public PortDevice {
 public:
  static constexpr uint16_t kSelectorPort = 0x510;
  static constexpr uint16_t kDataPort = 0x511;
  static constexpr uint16_t kDmaHighPort = 0x514;
  static constexpr uint16_t kDmaLowPort = 0x518;
  static constexpr uint16_t kLastPort = 0x51B;

  static constexpr uint16_t kSignatureKey = 0x00;
  static constexpr uint16_t kIdKey = 0x01;
  static constexpr uint16_t kRamSizeKey = 0x03;
  static constexpr uint16_t kCpuCountKey = 0x05;
  static constexpr uint16_t kMaxCpusKey = 0x0F;
  static constexpr uint16_t kFileDirectoryKey = 0x19;
  static constexpr uint16_t kFirstFileKey = 0x20;

  // Feature bits of the id item: 0x1 the port transport, 0x2 DMA.
  static constexpr uint32_t kFeaturePorts = 0x1;
  static constexpr uint32_t kFeatureDma = 0x2;

  // A QEMU machine with DMA and nothing but its numbered items.
  FwCfg ();

  // Raw items and files.  A file added again under the same name replaces
  // its contents and keeps its key.
  void SetItem (uint16_t Key, std::vector<uint8_t> Bytes);
  uint16_t AddFile (const std::string &Name, std::vector<uint8_t> Bytes);
  uint16_t AddFile (const std::string &Name, const std::string &Text);
  void SetFeatures (uint32_t Features);
  void SetSignature (uint32_t Signature);

  // Items QEMU presents for a machine: "etc/e820" (records of 20 bytes:
  // base, length, type), the boot and possible CPU counts.
  struct E820Entry {
    uint64_t Base, Length;
    uint32_t Type;
  };
  void SetE820 (const std::vector<E820Entry> &Entries);
  void SetCpuCounts (uint16_t Boot, uint16_t Possible);

  // Replaces the file directory by raw bytes (malformed directories).
  void SetRawDirectory (std::vector<uint8_t> Bytes);

  // Fault switches: every DMA transfer ends with the error bit; a DMA write
  // of the descriptor address is ignored (the control word never clears).
  bool FailDma = false;

  // Observation; Logging off keeps long runs (fuzzing) from growing the logs.
  bool Logging = true;
  std::vector<uint16_t> Selects;  // every key written to the selector
  struct DmaTransfer {
    uint32_t Control;  // as the guest wrote it
    uint32_t Length;
    uint64_t Address;
  };
  std::vector<DmaTransfer> DmaLog;
  uint64_t DataReads = 0;  // bytes read through port 0x511

  uint32_t Read (uint16_t Port, unsigned Width) override;
  void Write (uint16_t Port, unsigned Width, uint32_t Value) override;

 private:
  void RebuildDirectory ();
  void RunDma (uint64_t Address);
  const std::vector<uint8_t> *Selected () const;

  std::map<uint16_t, std::vector<uint8_t>> Items;
  std::vector<std::pair<std::string, uint16_t>> Files;  // in key order
  bool RawDirectory = false;
  uint16_t Key = 0;
  uint64_t Offset = 0;
  uint32_t DmaHigh = 0;
};

}  // namespace machine
