// Port FIFO I/O under each processor model: one string access, or single
// accesses in an SEV guest without SEV-ES.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/base/io_fifo.h"
#include "platform/machine/machine.h"

namespace {

// Drives the FIFO routines against the simulated machine and reads back what reached the ports.
// Each test starts with machine::Reset, sets the processor model or its CPUID leaves and status
// MSR through machine::Current, then makes the call. The first tests judge the form of a transfer
// from PortLog, where a string transfer is one entry and an unrolled one has an entry per unit.
// The later tests call SevStringIoMustUnroll directly and use the processor's read logs to show
// how far the probe went.
enum class Model { NoSev, Sev, SevEs, BareMetal };

void Apply (Model M) {
  auto &Cpu = machine::Current ().Cpu;
  switch (M) {
    case Model::NoSev: Cpu.SetNoSev (); break;
    case Model::Sev: Cpu.SetSev (); break;
    case Model::SevEs: Cpu.SetSevEs (); break;
    case Model::BareMetal: Cpu.SetBareMetal (); break;
  }
}

struct Row {
  const char *Note;
  Model Cpu;
  // Expected form: true means Count log entries with String false, false means one entry with
  // String true.
  bool Unrolled;
};

constexpr Row kRows[] = {
  {"no SEV", Model::NoSev, false},
  {"SEV without SEV-ES unrolls", Model::Sev, true},
  {"SEV-ES keeps the string form", Model::SevEs, false},
  {"bare metal", Model::BareMetal, false},
};

TEST (IoFifo, WritesUseOneStringAccessUnlessSevForbidsIt) {
  const UINT8 Data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (const Row &R : kRows) {
    for (unsigned Width : {1u, 2u, 4u}) {
      SCOPED_TRACE (std::string (R.Note) + " width " + std::to_string (Width));
      machine::Reset ();
      Apply (R.Cpu);
      // Twelve bytes divide evenly by each width, giving 12, 6 or 3 units, so the same data serves
      // all three routines.
      UINTN Count = sizeof Data / Width;
      if (Width == 1) IoFifoWrite8 (0x80, Count, Data);
      if (Width == 2) IoFifoWrite16 (0x80, Count, Data);
      if (Width == 4) IoFifoWrite32 (0x80, Count, Data);
      auto &Log = machine::Current ().PortLog;
      std::vector<UINT8> Seen;
      for (auto &A : Log) {
        EXPECT_TRUE (A.Write);
        EXPECT_EQ (A.Port, 0x80);
        EXPECT_EQ (A.Width, Width);
        EXPECT_EQ (A.String, !R.Unrolled);
        // Joining the bytes in log order makes the two forms comparable: one entry of 12 bytes and
        // six entries of 2 must give the same sequence.
        Seen.insert (Seen.end (), A.Bytes.begin (), A.Bytes.end ());
      }
      EXPECT_EQ (Log.size (), R.Unrolled ? Count : 1u);
      EXPECT_EQ (Seen, std::vector<UINT8> (Data, Data + sizeof Data));
    }
  }
}

// Reads come from the debug console port, which answers its probe byte to
// every unit read, whatever the width.
TEST (IoFifo, ReadsFillTheBufferInEitherForm) {
  for (const Row &R : kRows) {
    for (unsigned Width : {1u, 2u, 4u}) {
      SCOPED_TRACE (std::string (R.Note) + " width " + std::to_string (Width));
      machine::Reset ();
      Apply (R.Cpu);
      machine::Current ().Debug->ProbeByte = 0x5A;
      // Twelve bytes to fill and a thirteenth that must keep its 0xCC. That filler differs from
      // both 0x5A and 0x00, so a byte the read skipped is noticed too.
      UINT8 Buffer[13];
      memset (Buffer, 0xCC, sizeof Buffer);
      UINTN Count = 12 / Width;
      if (Width == 1) IoFifoRead8 (0x402, Count, Buffer);
      if (Width == 2) IoFifoRead16 (0x402, Count, Buffer);
      if (Width == 4) IoFifoRead32 (0x402, Count, Buffer);
      // The probe byte arrives in the low byte of each unit with zeros above it. At width 4, bytes
      // 0, 4 and 8 hold 0x5A and the rest are 0.
      for (unsigned I = 0; I < 12; ++I) EXPECT_EQ (Buffer[I], (I % Width == 0) ? 0x5A : 0x00) << I;
      EXPECT_EQ (Buffer[12], 0xCC);
      // ProbeReads counts units, so it equals Count in both forms, while the log size below counts
      // accesses.
      EXPECT_EQ (machine::Current ().Debug->ProbeReads, Count);
      EXPECT_EQ (machine::Current ().PortLog.size (), R.Unrolled ? Count : 1u);
    }
  }
}

TEST (IoFifo, ZeroCountMovesNothing) {
  machine::Reset ();
  IoFifoWrite8 (0x80, 0, nullptr);
  IoFifoRead32 (0x80, 0, nullptr);
  EXPECT_TRUE (machine::Current ().PortLog.empty ());
}

TEST (IoFifo, SevStatusIsCheckedOnEveryCall) {
  machine::Reset ();
  const UINT8 Byte = 7;
  // No model is set here: the state after Reset must already select the string form. An answer
  // remembered from this call would make the second write a string access as well.
  IoFifoWrite8 (0x80, 1, &Byte);
  machine::Current ().Cpu.SetSev ();
  IoFifoWrite8 (0x80, 1, &Byte);
  auto &Log = machine::Current ().PortLog;
  ASSERT_EQ (Log.size (), 2u);
  EXPECT_TRUE (Log[0].String);
  EXPECT_FALSE (Log[1].String);
}

TEST (SevStringIoMustUnroll, LowMaximumExtendedLeafStopsTheProbe) {
  // A hypervisor reporting a maximum extended leaf below 0x80000000: read as
  // a signed number it would pass; the probe must stop before leaf
  // 0x8000001F and the status MSR (which this processor lacks: reading it
  // would fault).
  machine::Reset ();
  auto &Cpu = machine::Current ().Cpu;
  // Starts from the model that unrolls, so the FALSE below has to come from the changes that
  // follow.
  Cpu.SetSev ();
  Cpu.SetLeaf (0x80000000, 0, {0x0000000F, 0, 0, 0});
  Cpu.RemoveMsr (MSR_SEV_STATUS);
  EXPECT_FALSE (SevStringIoMustUnroll ());
  // The return value alone would not show where the probe stopped; the two logs do.
  EXPECT_TRUE (Cpu.MsrReadLog.empty ());
  for (uint32_t Leaf : Cpu.CpuIdLog) EXPECT_NE (Leaf, CPUID_MEMORY_ENCRYPTION);
}

TEST (SevStringIoMustUnroll, AnswersPerStatusBits) {
  struct StatusRow {
    const char *Note;
    uint64_t Status;
    bool Unroll;
  };
  // TRUE needs bit 0 set and bit 1 clear. Status 5 is binary 101, so it still unrolls: bit 2 has
  // no say.
  constexpr StatusRow kStatus[] = {
    {"off", 0, false}, {"SEV", 1, true}, {"SEV-ES", 3, false}, {"SEV-ES bit alone", 2, false}, {"SEV and SNP", 5, true},
  };
  for (const StatusRow &R : kStatus) {
    SCOPED_TRACE (R.Note);
    machine::Reset ();
    machine::Current ().Cpu.SetSev ();
    machine::Current ().Cpu.SetMsr (MSR_SEV_STATUS, R.Status);
    EXPECT_EQ (SevStringIoMustUnroll (), R.Unroll);
  }
}

TEST (SevStringIoMustUnroll, NoSevSupportBitMeansNo) {
  machine::Reset ();
  auto &Cpu = machine::Current ().Cpu;
  Cpu.SetSev ();
  // EAX bit 1 announces SEV. With only bit 0 set, the probe must answer without reading the status
  // MSR.
  Cpu.SetLeaf (0x8000001F, 0, {0x1, 0, 0, 0});  // SME only
  EXPECT_FALSE (SevStringIoMustUnroll ());
  EXPECT_TRUE (Cpu.MsrReadLog.empty ());
}

}  // namespace
