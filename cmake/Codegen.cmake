# How product code is compiled for an image, shared by the firmware toolchain
# and by the host build that benchmarks the same code (FW_BENCH_CODEGEN).
#
# The optimisation a shipped image is built with: the firmware-release
# preset's, and the one the benchmarks measure.
set(FW_SHIPPED_OPTIMISATION -O2)
# Code generation of an image that does not depend on the PE/COFF target:
# no vector or floating-point registers (firmware runs with them unset up),
# no red zone (interrupts arrive on the same stack).
set(FW_CODEGEN_FLAGS -mno-red-zone -mgeneral-regs-only -fno-asynchronous-unwind-tables
  -ffunction-sections -fdata-sections)
