# Firmware build: clang for the x86-64 Windows (PE/COFF) target, linked by
# lld-link with no default libraries.  Product code only.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FW_FIRMWARE ON CACHE BOOL "" FORCE)
include(${CMAKE_CURRENT_LIST_DIR}/Codegen.cmake)

find_program(FW_CLANG NAMES clang-14 clang REQUIRED)
find_program(FW_CLANGXX NAMES clang++-14 clang++ REQUIRED)
find_program(FW_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
find_program(FW_LLVM_AR NAMES llvm-ar-14 llvm-ar REQUIRED)
find_program(FW_LLVM_RANLIB NAMES llvm-ranlib-14 llvm-ranlib REQUIRED)

set(CMAKE_C_COMPILER ${FW_CLANG})
set(CMAKE_CXX_COMPILER ${FW_CLANGXX})
set(CMAKE_C_COMPILER_TARGET x86_64-unknown-windows)
set(CMAKE_CXX_COMPILER_TARGET x86_64-unknown-windows)
set(CMAKE_AR ${FW_LLVM_AR} CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${FW_LLVM_RANLIB} CACHE FILEPATH "" FORCE)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# For this target clang reports itself as simulating MSVC, and CMake's clang
# rules then add neither the target option nor header dependency tracking
# (they expect a Windows system).  Both are spelled out here: without the
# first every object silently comes out as ELF; without the second an edited
# header rebuilds nothing.
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_INIT "--target=x86_64-unknown-windows")
  set(CMAKE_${lang}_FLAGS_DEBUG_INIT "-O1")
  set(CMAKE_${lang}_FLAGS_RELEASE_INIT "${FW_SHIPPED_OPTIMISATION}")
  set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO_INIT "${FW_SHIPPED_OPTIMISATION}")
  set(CMAKE_${lang}_FLAGS_MINSIZEREL_INIT "-Os")
  set(CMAKE_DEPFILE_FLAGS_${lang} "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
  set(CMAKE_${lang}_DEPFILE_FORMAT gcc)
  set(CMAKE_${lang}_DEPENDS_USE_COMPILER TRUE)
endforeach()

set(CMAKE_CXX_LINK_EXECUTABLE
    "${FW_LLD_LINK} /nologo /nodefaultlib /machine:x64 <LINK_FLAGS> /out:<TARGET> <OBJECTS> <LINK_LIBRARIES>")
set(CMAKE_C_LINK_EXECUTABLE ${CMAKE_CXX_LINK_EXECUTABLE})
