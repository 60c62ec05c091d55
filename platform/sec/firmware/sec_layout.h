// Where the firmware SEC puts things in low RAM (QEMU gives RAM from
// reset), and the status codes it and the DXE IPL stand-in hand QEMU's
// isa-debug-exit device.  Plain macros: the reset path's assembly uses them
// too.  The temporary RAM matches the emulated SEC's layout, so a run under
// QEMU and a run on the emulated machine can be compared.
#pragma once

// Scratch for the real-mode code: the lgdt operand is built here; the
// built-in self-test result is kept behind it for the SEC's PPI.
#define SEC_REAL_MODE_SCRATCH 0x7000
#define SEC_BIST_RECORD       0x7010
// Where the local APIC's registers appear after reset.
#define SEC_LOCAL_APIC_BASE   0xFEE00000u
#define SEC_REAL_MODE_STACK   0x7C00

// Identity page tables for the first 4 GiB in 2 MiB pages: PML4, one
// page-directory-pointer table and four page directories.
#define SEC_PAGE_TABLES       0x800000
#define SEC_PAGE_TABLES_SIZE  0x6000

// Temporary RAM: the stack below, the PEI heap above.  The stack is filled
// with the pattern the foundation counts as never used; the IDT sits at its
// top with the services cell below it.
#define SEC_TEMP_RAM_BASE     0x810000
#define SEC_TEMP_RAM_SIZE     0x10000
#define SEC_STACK_BASE        0x810000
#define SEC_STACK_SIZE        0x8000
#define SEC_HEAP_BASE         0x818000
#define SEC_HEAP_SIZE         0x8000
#define SEC_STACK_FILL        0x5AA55AA5
#define SEC_IDT_VECTORS       32
#define SEC_IDT_BASE          (SEC_STACK_BASE + SEC_STACK_SIZE - SEC_IDT_VECTORS * 16)
#define SEC_STACK_TOP         (SEC_IDT_BASE - 16)

// Where the DXE volume is left for the platform module.
#define SEC_DXE_FV_BASE       0x900000
#define SEC_DXE_FV_SIZE       0xC00000

// GDT selectors of the SEC's flat segments.
#define SEC_DATA_SELECTOR     0x08
#define SEC_CODE32_SELECTOR   0x10
#define SEC_CODE64_SELECTOR   0x18

// Flash is searched for the boot volume from 4 GiB down to here.
#define SEC_FLASH_SEARCH_LOW  0xFF000000u
#define SEC_FLASH_SEARCH_STEP 0x1000u

// isa-debug-exit, as the boot test and the run command configure it: QEMU
// exits with (value << 1) | 1.
#define SEC_DEBUG_EXIT_PORT   0xF4
#define SEC_EXIT_DXE_IPL      0x10  // the DXE IPL stand-in was reached: status 33
#define SEC_EXIT_NO_PEI_CORE  0x20  // no volume in flash holds a usable PEI core: status 65
#define SEC_EXIT_EXCEPTION    0x21  // a processor exception: status 67
#define SEC_EXIT_RETURNED     0x22  // the PEI foundation returned: status 69
