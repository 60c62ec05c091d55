// fw_cfg access against the emulated machine's fw_cfg device: the probe
// under each interface and processor model, both transports, the directory
// lookup over well-formed and malformed directories, and the file parsers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pei/platform/fw_cfg.h"
#include "pei/platform/mem_encrypt_sev.h"
#include "platform/machine/fw_cfg.h"
#include "platform/machine/machine.h"

namespace {

// Drives the fw_cfg probe, transports, lookup and parsers against an emulated device and judges
// them by return values, output buffers, debug text and the device's logs. The usual order is
// Fresh, device setup, QemuFwCfgInitialize, then the routine under test: the probe settles the
// transport once, so changing the offered features later would not alter FwCfgSupported or
// FwCfgDmaSupported. Where an output must be cleared or stay untouched, it starts with a
// recognisable value. One lookup test supplies its own select and read routines and so needs
// neither the probe nor the ports.
machine::FwCfg &Device () { return *machine::Current ().Config; }
// The debug port's text with line ends as the messages wrote them.
std::string DebugText () {
  std::string Text;
  for (char C : machine::Current ().Debug->Output) {
    if (C != '\r') Text.push_back (C);
  }
  return Text;
}

// A fresh machine and image state: the probe has not run.
void Fresh () {
  machine::Reset ();
  // Rows of one test use different processor models, so a cached SEV answer must not carry over.
  // The two FwCfg flags are not touched here; QemuFwCfgInitialize sets them again.
  SevResetCachedState ();
}

enum class Cpu { NoSev, Sev, SevEs };

struct ProbeRow {
  const char *Note;
  uint32_t Signature;
  // Bit 1 (0x2) offers DMA: 0x3 has it, 0x1 does not, and 0 counts as no interface at all.
  uint32_t Revision;
  Cpu Model;
  bool Supported;
  bool Dma;
  const char *Message;
};

// The last row pairs a signature that is off by one with a good revision, so the signature alone
// must cause the rejection.
constexpr ProbeRow kProbeRows[] = {
  {"DMA offered", 0x554D4551, 0x3, Cpu::NoSev, true, true, "QemuFwCfg interface (DMA) is supported.\n"},
  {"ports only", 0x554D4551, 0x1, Cpu::NoSev, true, false, "QemuFwCfg interface (IO Port) is supported.\n"},
  {"DMA under SEV", 0x554D4551, 0x3, Cpu::Sev, true, false, "SEV: QemuFwCfg fallback to IO Port interface.\n"},
  {"DMA under SEV-ES", 0x554D4551, 0x3, Cpu::SevEs, true, false, "SEV: QemuFwCfg fallback to IO Port interface.\n"},
  {"revision 0", 0x554D4551, 0x0, Cpu::NoSev, false, false, "QemuFwCfg interface not supported.\n"},
  {"wrong signature", 0x554D4552, 0x3, Cpu::NoSev, false, false, "QemuFwCfg interface not supported.\n"},
};

TEST (QemuFwCfgInitialize, DecidesPresenceAndTransportFromSignatureRevisionAndSev) {
  for (const ProbeRow &R : kProbeRows) {
    SCOPED_TRACE (R.Note);
    Fresh ();
    if (R.Model == Cpu::Sev) machine::Current ().Cpu.SetSev ();
    if (R.Model == Cpu::SevEs) machine::Current ().Cpu.SetSevEs ();
    Device ().SetSignature (R.Signature);
    Device ().SetFeatures (R.Revision);
    QemuFwCfgInitialize ();
    EXPECT_EQ (FwCfgSupported, R.Supported);
    EXPECT_EQ (FwCfgDmaSupported, R.Dma);
    char Expected[128];
    // The debug output prints hex digits in upper case even for the probe's %x, so the expected
    // text is built with %X.
    std::snprintf (Expected, sizeof Expected, "FW CFG Signature: 0x%X\n", R.Signature);
    EXPECT_NE (DebugText ().find (Expected), std::string::npos);
    std::snprintf (Expected, sizeof Expected, "FW CFG Revision: 0x%X\n", R.Revision);
    EXPECT_NE (DebugText ().find (Expected), std::string::npos);
    EXPECT_NE (DebugText ().find (R.Message), std::string::npos) << DebugText ();
    // The probe reads through the data port, whatever the interface offers.
    EXPECT_TRUE (Device ().DmaLog.empty ());
  }
}

TEST (QemuFwCfgInitialize, WithoutAnInterfaceReadsGiveZerosAndLookupsAreUnsupported) {
  Fresh ();
  // With the device gone the signature reads as 0xFFFFFFFF instead of 0x554D4551, which makes the
  // probe clear FwCfgSupported.
  machine::Current ().UnmapPorts (machine::Current ().Config.get ());
  QemuFwCfgInitialize ();  // the bus answers all ones
  EXPECT_FALSE (FwCfgSupported);
  UINT8 Buffer[8];
  // The fill proves that the zeros found afterwards were written by the read.
  std::memset (Buffer, 0xAA, sizeof Buffer);
  QemuFwCfgReadData (sizeof Buffer, Buffer);
  EXPECT_EQ (std::vector<UINT8> (Buffer, Buffer + 8), std::vector<UINT8> (8, 0));
  UINT16 Key;
  UINTN Size;
  // The interface check comes before the directory is read, so the result is EFI_UNSUPPORTED and
  // not EFI_NOT_FOUND.
  EXPECT_EQ (QemuFwCfgLocateItem ("etc/e820", &Key, &Size), EFI_UNSUPPORTED);
  BOOLEAN Flag = TRUE;
  EXPECT_EQ (FwCfgParseBool ("opt/x", &Flag), EFI_UNSUPPORTED);
  UINT64 Number;
  EXPECT_EQ (FwCfgParseDecimal ("opt/x", &Number), EFI_UNSUPPORTED);
}

// The bytes repeat only after 256 positions, so a read from a wrong offset shows up. Byte 1000 is
// 7003 mod 256 = 91; a second read that restarted at the beginning would deliver 3 there.
std::vector<UINT8> Pattern (size_t Size) {
  std::vector<UINT8> Bytes (Size);
  for (size_t i = 0; i < Size; ++i) Bytes[i] = static_cast<UINT8> (i * 7 + 3);
  return Bytes;
}

TEST (QemuFwCfgPeiReadBytes, DmaReadsWholeItemsWithOneBigEndianDescriptor) {
  Fresh ();
  auto Data = Pattern (3000);
  UINT16 FileKey = Device ().AddFile ("opt/blob", Data);
  QemuFwCfgInitialize ();
  // The log entries indexed below exist only if the probe chose DMA.
  ASSERT_TRUE (FwCfgDmaSupported);
  std::vector<UINT8> Out (3000);
  QemuFwCfgSetSelector (FileKey);
  QemuFwCfgReadData (1000, Out.data ());
  QemuFwCfgReadData (2000, Out.data () + 1000);  // continues where the first stopped
  EXPECT_EQ (Out, Data);
  ASSERT_EQ (Device ().DmaLog.size (), 2u);
  // The log shows the descriptor as the device decodes it, so 2 here means the code stored the
  // control word byte-swapped. It is the read bit alone: the item was selected earlier through the
  // selector port.
  EXPECT_EQ (Device ().DmaLog[0].Control, 0x2u);
  EXPECT_EQ (Device ().DmaLog[0].Length, 1000u);
  EXPECT_EQ (Device ().DmaLog[0].Address, reinterpret_cast<uint64_t> (Out.data ()));
  EXPECT_EQ (Device ().DmaLog[1].Address, reinterpret_cast<uint64_t> (Out.data () + 1000));
  EXPECT_EQ (Device ().DataReads, 8u);  // the probe's two words only

  // A read of nothing starts no transfer.
  QemuFwCfgReadData (0, Out.data ());
  EXPECT_EQ (Device ().DmaLog.size (), 2u);
}

TEST (QemuFwCfgPeiReadBytes, PortTransportUsesOneStringReadOfTheDataPort) {
  Fresh ();
  auto Data = Pattern (300);
  UINT16 FileKey = Device ().AddFile ("opt/blob", Data);
  Device ().SetFeatures (0x1);
  QemuFwCfgInitialize ();
  std::vector<UINT8> Out (300);
  QemuFwCfgSetSelector (FileKey);
  // Clearing after the selection keeps the selector write out of the log, so the single entry
  // expected below is the data read itself.
  machine::Current ().PortLog.clear ();
  QemuFwCfgReadData (Out.size (), Out.data ());
  EXPECT_EQ (Out, Data);
  ASSERT_EQ (machine::Current ().PortLog.size (), 1u);
  EXPECT_TRUE (machine::Current ().PortLog[0].String);
  EXPECT_EQ (machine::Current ().PortLog[0].Port, 0x511);
  EXPECT_TRUE (Device ().DmaLog.empty ());
}

TEST (QemuFwCfgPeiReadBytes, ADmaErrorIsTheAssertionAndLeavesZeros) {
  Fresh ();
  // Continuing past the assertion is what lets the code reach the MemZero that follows it.
  machine::Current ().Asserts = machine::AssertMode::Continue;
  UINT16 FileKey = Device ().AddFile ("opt/blob", Pattern (64));
  QemuFwCfgInitialize ();
  Device ().FailDma = true;
  std::vector<UINT8> Out (64, 0xAA);
  QemuFwCfgSetSelector (FileKey);
  QemuFwCfgReadData (Out.size (), Out.data ());
  ASSERT_EQ (machine::Current ().Assertions.size (), 1u);
  // The expression text carries the error bit as a number, not as its macro name. Exactly one
  // assertion also shows that polling stops at the first failed status.
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "(Status & 0x00000001) == 0");
  EXPECT_EQ (Out, std::vector<UINT8> (64, 0));
}

// The directory lookup through both transports.
TEST (QemuFwCfgLocateItem, FindsFilesByExactNameWithKeyAndSize) {
  // 0x1 leads the probe to the data port and 0x3 to DMA; the lookup must give the same answers
  // through either.
  for (uint32_t Features : {0x1u, 0x3u}) {
    SCOPED_TRACE (Features == 0x3 ? "DMA" : "ports");
    Fresh ();
    Device ().SetFeatures (Features);
    // A file ahead of the wanted one makes the lookup step over a whole entry before it matches.
    Device ().AddFile ("etc/boot-fail-wait", std::vector<UINT8> (4));
    UINT16 E820 = Device ().AddFile ("etc/e820", std::vector<UINT8> (40));
    UINT16 Opt = Device ().AddFile ("opt/vantor/x", std::string ("yes\n"));
    QemuFwCfgInitialize ();
    UINT16 Key = 0;
    UINTN Size = 0;
    ASSERT_EQ (QemuFwCfgLocateItem ("etc/e820", &Key, &Size), EFI_SUCCESS);
    EXPECT_EQ (Key, E820);
    EXPECT_EQ (Size, 40u);
    // A caller must therefore select the returned key before reading the file, as
    // FwCfgReadFileAsString does.
    EXPECT_EQ (Device ().Selects.back (), 0x19);  // the directory stays selected
    ASSERT_EQ (QemuFwCfgLocateItem ("opt/vantor/x", &Key, &Size), EFI_SUCCESS);
    EXPECT_EQ (Key, Opt);
    EXPECT_EQ (Size, 4u);
    EXPECT_EQ (QemuFwCfgLocateItem ("ETC/E820", &Key, &Size), EFI_NOT_FOUND);
    // A shorter name fails where its NUL meets the entry's '0', and the longer one below fails
    // where its extra '0' meets the entry's NUL.
    EXPECT_EQ (QemuFwCfgLocateItem ("etc/e82", &Key, &Size), EFI_NOT_FOUND);
    EXPECT_EQ (QemuFwCfgLocateItem ("etc/e8200", &Key, &Size), EFI_NOT_FOUND);
    // An empty name matches only an entry whose name field begins with NUL.
    EXPECT_EQ (QemuFwCfgLocateItem ("", &Key, &Size), EFI_NOT_FOUND);
  }
}

// A raw directory: count, then {size, key, reserved, 56-byte name} rows.
std::vector<UINT8> Directory (uint32_t Count, const std::vector<std::vector<UINT8>> &Names) {
  std::vector<UINT8> Bytes = {UINT8 (Count >> 24), UINT8 (Count >> 16), UINT8 (Count >> 8), UINT8 (Count)};
  uint16_t Key = 0x20;
  for (auto &Name : Names) {
    // Numbers are big-endian: the size bytes 0, 0, 1, 0 give 0x100 for every entry, and keys count
    // up from 0x20.
    UINT8 Row[64] = {0, 0, 0x01, 0x00, UINT8 (Key >> 8), UINT8 (Key), 0, 0};
    // Shorter names are padded by the zeros of Row. A 56-byte name fills the field and leaves no
    // NUL in it.
    std::memcpy (Row + 8, Name.data (), std::min<size_t> (Name.size (), 56));
    Bytes.insert (Bytes.end (), Row, Row + 64);
    ++Key;
  }
  return Bytes;
}

// No NUL is appended, so a file or name holds one only where a row spells it out.
std::vector<UINT8> Bytes (const std::string &Text) { return {Text.begin (), Text.end ()}; }

TEST (QemuFwCfgLocateItem, TreatsTheDirectoryAsOutsideInput) {
  // With 56 equal bytes and no NUL the comparison runs off the end of the field and reports no
  // match. With 55 characters the NUL at index 55 completes the match.
  const std::string Long56 (56, 'a');
  struct Row {
    const char *Note;
    std::vector<UINT8> Dir;
    std::string Name;
    EFI_STATUS Expected;
  } Rows[] = {
    {"empty directory", Directory (0, {}), "etc/e820", EFI_NOT_FOUND},
    {"count larger than the entries present", Directory (3, {Bytes ("a")}), "b", EFI_NOT_FOUND},
    {"an entry past a short directory is zeros", Directory (3, {Bytes ("a")}), "", EFI_SUCCESS},
    {"unterminated 56-byte name matches no 56-character name", Directory (1, {Bytes (Long56)}), Long56,
     EFI_NOT_FOUND},
    {"nor a longer one", Directory (1, {Bytes (Long56)}), Long56 + "b", EFI_NOT_FOUND},
    {"a 55-character name fits with its NUL", Directory (1, {Bytes (std::string (55, 'a'))}),
     std::string (55, 'a'), EFI_SUCCESS},
    {"directory item missing entirely", {}, "a", EFI_NOT_FOUND},
    {"count of all ones is bounded", Directory (0xFFFFFFFF, {}), "a", EFI_NOT_FOUND},
  };
  // In the short directory with count 3, the second entry reads as zeros, which is why the empty
  // name is found there. The all-ones count is cut to 0x4000, so the search still ends after 16384
  // entries.
  for (auto &R : Rows) {
    SCOPED_TRACE (R.Note);
    Fresh ();
    // The bounded search makes four reads for each of its 16384 entries, too many to be worth
    // logging.
    machine::Current ().LogPorts = false;
    Device ().SetRawDirectory (R.Dir);
    QemuFwCfgInitialize ();
    UINT16 Key = 0;
    UINTN Size = 0;
    EXPECT_EQ (QemuFwCfgLocateItem (R.Name.c_str (), &Key, &Size), R.Expected);
  }
}

// A transport of the caller's own: the lookup reads only through it.
std::vector<UINT8> gOwnItem;
// Carries the position from one read to the next, as the transport contract demands; OwnSelect
// rewinds it.
size_t gOwnOffset;
std::vector<UINT16> gOwnSelects;

void OwnSelect (UINT16 Key) {
  gOwnSelects.push_back (Key);
  gOwnOffset = 0;
}

void OwnRead (UINTN Size, VOID *Buffer) {
  auto *Out = static_cast<UINT8 *> (Buffer);
  for (UINTN i = 0; i < Size; ++i, ++gOwnOffset) {
    // Past the end of the item the caller gets zeros, so a count that is too large cannot index
    // outside the vector.
    Out[i] = gOwnOffset < gOwnItem.size () ? gOwnItem[gOwnOffset] : 0;
  }
}

TEST (QemuFwCfgLocateItem, ReadsThroughTheCallersTransport) {
  Fresh ();
  gOwnItem = Directory (2, {Bytes ("etc/zorvik/https/cacerts"), Bytes ("etc/zorvik/https/ciphers")});
  gOwnSelects.clear ();
  const QEMU_FW_CFG_TRANSPORT Transport = {OwnSelect, OwnRead};
  UINT16 Key = 0;
  UINTN Size = 0;
  ASSERT_EQ (QemuFwCfgLocateItem (Transport, "etc/zorvik/https/ciphers", &Key, &Size), EFI_SUCCESS);
  // The second entry of Directory has key 0x20 + 1.
  EXPECT_EQ (Key, 0x21);
  EXPECT_EQ (Size, 0x100u);
  // One selection in total: the lookup returns the file's key without selecting it.
  EXPECT_EQ (gOwnSelects, std::vector<UINT16> ({0x19}));
  EXPECT_TRUE (machine::Current ().PortLog.empty ());
}

// File parsers.
struct ParseRow {
  const char *Note;
  std::vector<UINT8> File;
  EFI_STATUS Status;
  // What the output holds after the call. In failing rows it is the start value, 7 or 99, because
  // the parsers write only on success.
  UINT64 Value;
};

std::vector<UINT8> Text (const char *T) { return Bytes (T); }

TEST (FwCfgParseBool, AcceptsTheWordsInAnyCaseWithOneLineEnd) {
  // The limit is an 11-byte buffer: "disabled" with CR LF is 10 bytes and leaves room for the NUL,
  // while 11 bytes must already end in one. In the last row the comparison stops at the inner NUL
  // and sees just "y".
  const ParseRow Rows[] = {
    // valid
    {"true", Text ("true"), EFI_SUCCESS, 1},
    {"Enabled and a line feed", Text ("Enabled\n"), EFI_SUCCESS, 1},
    {"YES and CR LF", Text ("YES\r\n"), EFI_SUCCESS, 1},
    {"y", Text ("y"), EFI_SUCCESS, 1},
    {"1", Text ("1"), EFI_SUCCESS, 1},
    {"disabled", Text ("disabled"), EFI_SUCCESS, 0},
    {"N", Text ("N"), EFI_SUCCESS, 0},
    {"0 with its NUL", {'0', 0}, EFI_SUCCESS, 0},
    {"11 bytes ending in NUL", {'d', 'i', 's', 'a', 'b', 'l', 'e', 'd', '\r', '\n', 0}, EFI_SUCCESS, 0},
    {"10 characters", Text ("disabled\r\n"), EFI_SUCCESS, 0},
    // malformed
    {"on", Text ("on"), EFI_PROTOCOL_ERROR, 7},
    {"empty", {}, EFI_PROTOCOL_ERROR, 7},
    {"yes and two line feeds", Text ("yes\n\n"), EFI_PROTOCOL_ERROR, 7},
    {"11 bytes without NUL", Text ("enabled    "), EFI_PROTOCOL_ERROR, 7},
    {"12 bytes", Text ("enabled     "), EFI_PROTOCOL_ERROR, 7},
    {"a blank before the word", Text (" yes"), EFI_PROTOCOL_ERROR, 7},
    {"NUL inside the word", {'y', 0, 's'}, EFI_SUCCESS, 1},
  };
  for (const ParseRow &R : Rows) {
    SCOPED_TRACE (R.Note);
    Fresh ();
    Device ().AddFile ("opt/flag", R.File);
    QemuFwCfgInitialize ();
    // 7 is neither TRUE nor FALSE, so a failing parse that wrote either value would be noticed.
    BOOLEAN Value = 7;
    EXPECT_EQ (FwCfgParseBool ("opt/flag", &Value), R.Status);
    EXPECT_EQ (Value, R.Value);
  }
  // Without the file, the lookup's status comes back unchanged through the string reader and the
  // parser.
  Fresh ();
  QemuFwCfgInitialize ();
  BOOLEAN Value = 7;
  EXPECT_EQ (FwCfgParseBool ("opt/flag", &Value), EFI_NOT_FOUND);
  EXPECT_EQ (Value, 7);
}

TEST (FwCfgParseDecimal, ReadsBlanksZerosAndDigitsUpTo32Bits) {
  // The buffer holds 23 bytes, so 22 digits and a NUL fit but 23 digits do not. 4294967296
  // converts and then fails the 32-bit limit, whereas twenty nines exceed 64 bits and return the
  // conversion's own error. Blanks alone count as consumed text and give 0; an empty file consumes
  // nothing and is malformed.
  const ParseRow Rows[] = {
    // valid
    {"blanks, 0042 and a line feed", Text (" \t0042\n"), EFI_SUCCESS, 42},
    {"single 0", Text ("0"), EFI_SUCCESS, 0},
    {"only zeros", Text ("000"), EFI_SUCCESS, 0},
    {"only blanks", Text ("  "), EFI_SUCCESS, 0},
    {"largest 32-bit value", Text ("4294967295"), EFI_SUCCESS, 0xFFFFFFFF},
    {"22 characters", Text ("0000000000000000032768"), EFI_SUCCESS, 32768},
    {"CR LF", Text ("65536\r\n"), EFI_SUCCESS, 65536},
    // malformed
    {"empty", {}, EFI_PROTOCOL_ERROR, 99},
    {"digits then a letter", Text ("12k"), EFI_PROTOCOL_ERROR, 99},
    {"above 32 bits", Text ("4294967296"), EFI_PROTOCOL_ERROR, 99},
    {"twenty nines overflow", Text ("99999999999999999999"), EFI_UNSUPPORTED, 99},
    {"23 characters do not fit", Text ("00000000000000000032768"), EFI_PROTOCOL_ERROR, 99},
    {"two line feeds", Text ("5\n\n"), EFI_PROTOCOL_ERROR, 99},
    {"a sign", Text ("-5"), EFI_PROTOCOL_ERROR, 99},
    {"hexadecimal", Text ("0x10"), EFI_PROTOCOL_ERROR, 99},
  };
  for (const ParseRow &R : Rows) {
    SCOPED_TRACE (R.Note);
    Fresh ();
    Device ().AddFile ("opt/vantor/X-PciMmio64Mb", R.File);
    QemuFwCfgInitialize ();
    UINT64 Value = 99;
    EXPECT_EQ (FwCfgParseDecimal ("opt/vantor/X-PciMmio64Mb", &Value), R.Status);
    EXPECT_EQ (Value, R.Value);
  }
}

TEST (FwCfgReadFileAsString, NeverWritesPastTheCapacity) {
  struct Row {
    const char *Note;
    std::vector<UINT8> File;
    UINTN Capacity;
    EFI_STATUS Status;
    // The value of *Capacity after the call: the bytes used with the NUL on success, the unchanged
    // input on failure.
    UINTN Used;
  } Rows[] = {
    {"room for the NUL", Text ("abc"), 4, EFI_SUCCESS, 4},
    {"file ends in its own NUL", {'a', 'b', 0}, 3, EFI_SUCCESS, 3},
    {"no room for the NUL", Text ("abc"), 3, EFI_PROTOCOL_ERROR, 3},
    {"file larger than the buffer", Text ("abcd"), 3, EFI_PROTOCOL_ERROR, 3},
    {"empty file", {}, 1, EFI_SUCCESS, 1},
    {"empty file, no buffer", {}, 0, EFI_PROTOCOL_ERROR, 0},
  };
  for (auto &R : Rows) {
    SCOPED_TRACE (R.Note);
    Fresh ();
    Device ().AddFile ("opt/s", R.File);
    QemuFwCfgInitialize ();
    // Four guard bytes follow the stated capacity; they must survive failing calls too. "abc" with
    // capacity 3 is the close case: it is read in full and refused only because the NUL has no
    // place.
    std::vector<CHAR8> Buffer (R.Capacity + 4, '#');
    UINTN Capacity = R.Capacity;
    EXPECT_EQ (FwCfgReadFileAsString ("opt/s", &Capacity, Buffer.data ()), R.Status);
    EXPECT_EQ (Capacity, R.Used);
    for (size_t i = R.Capacity; i < Buffer.size (); ++i) EXPECT_EQ (Buffer[i], '#');
    if (R.Status == EFI_SUCCESS) {
      EXPECT_EQ (Buffer[R.Used - 1], '\0');
    }
  }
}

TEST (FwCfgTrimNewline, RemovesOneLineEndOnly) {
  struct Row {
    const char *In;
    const char *Out;
  } Rows[] = {
    {"a\r\n", "a"}, {"a\n", "a"}, {"a\n\n", "a\n"}, {"a\r", "a\r"}, {"\n", ""}, {"\r\n", ""}, {"", ""}, {"a", "a"},
  };
  for (auto &R : Rows) {
    SCOPED_TRACE (R.In);
    std::string Buffer (R.In);
    // The size includes the NUL. "\r\n" therefore enters as 3 and leaves as 1, and the empty
    // string enters as 1, too short for either line end check.
    UINTN Size = Buffer.size () + 1;
    FwCfgTrimNewline (&Size, Buffer.data ());
    // The trim writes a NUL into the characters but does not change the length of the std::string,
    // so the result is compared as a C string.
    EXPECT_STREQ (Buffer.c_str (), R.Out);
    EXPECT_EQ (Size, std::strlen (R.Out) + 1);
  }
}

}  // namespace
