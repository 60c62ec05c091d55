# Rules shared by every folder: how product code, images and tests are built.
#
#   product_library(NAME SOURCES... [HOST_SOURCES ...] [FIRMWARE_SOURCES ...] [LIBS ...]
#                   [IMAGE_SYMBOLS ...])
#       A static library of freestanding product code.  The firmware build
#       also links it whole into a throw-away image (NAME.linkcheck), so an
#       unresolved symbol anywhere in it fails the build.  IMAGE_SYMBOLS (and
#       FW_IMAGE_PROVIDED_SYMBOLS below) name the extern "C" symbols that
#       each image defines for the library; the check does not ask for them.
#   product_test(NAME SOURCES... LIBS ...)
#       A GoogleTest executable (host build only), registered with CTest.
#   efi_image(NAME ENTRY sym SUBSYSTEM application|driver|runtime|peim SOURCES ... LIBS ...)
#       A deliverable image: a PE32+ file in the firmware build, a shared
#       object with hidden visibility on the host.

# extern "C" symbols every image of a kind defines for the libraries it
# links: its caller identity, for instance.
set(FW_IMAGE_PROVIDED_SYMBOLS gPeiCallerId gImageFileGuid)

set(FW_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
cmake_path(NORMAL_PATH FW_ROOT)
# NORMAL_PATH leaves a trailing slash; the prefix map below needs the bare root.
string(REGEX REPLACE "/$" "" FW_ROOT "${FW_ROOT}")

add_library(fw_product_flags INTERFACE)
target_include_directories(fw_product_flags INTERFACE ${FW_ROOT} ${FW_ROOT}/include)
target_compile_options(fw_product_flags INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
  -ffreestanding -fno-stack-protector -fno-strict-aliasing
  -Wall -Wextra -Werror -Wno-unused-parameter
  -fmacro-prefix-map=${FW_ROOT}/=)

include(${CMAKE_CURRENT_LIST_DIR}/Codegen.cmake)
if(FW_FIRMWARE)
  target_compile_definitions(fw_product_flags INTERFACE FW_FIRMWARE=1)
  target_compile_options(fw_product_flags INTERFACE
    ${FW_CODEGEN_FLAGS} -nostdlibinc -mno-stack-arg-probe -fms-extensions
    # Nothing runs constructors or destructors of globals in an image.
    -Wglobal-constructors -Wexit-time-destructors)
else()
  target_compile_definitions(fw_product_flags INTERFACE FW_HOST=1)
  target_compile_options(fw_product_flags INTERFACE -fPIC -fvisibility=hidden)
endif()

# The release preset: product code on the host compiled as an image's is
# (the firmware compiler, its code generation, the shipped optimisation), so
# a benchmark times the loops an image contains and not vectorised ones.
# Hosted code (drivers, peers, the emulated machine) stays as it is.
option(FW_BENCH_CODEGEN "Compile host product code with the firmware code generation" OFF)
if(FW_BENCH_CODEGEN AND NOT FW_FIRMWARE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "FW_BENCH_CODEGEN needs clang, the firmware build's compiler")
  endif()
  target_compile_options(fw_product_flags INTERFACE ${FW_CODEGEN_FLAGS} ${FW_SHIPPED_OPTIMISATION})
endif()

# What every user of a product library sees: the shared headers and the
# definition naming the build.
add_library(fw_common_flags INTERFACE)
target_include_directories(fw_common_flags INTERFACE ${FW_ROOT} ${FW_ROOT}/include)
if(FW_FIRMWARE)
  target_compile_definitions(fw_common_flags INTERFACE FW_FIRMWARE=1)
else()
  target_compile_definitions(fw_common_flags INTERFACE FW_HOST=1)
endif()

# Hosted code (the emulated machine, tools, tests) sees the same headers.
add_library(fw_host_flags INTERFACE)
target_include_directories(fw_host_flags INTERFACE ${FW_ROOT} ${FW_ROOT}/include)
target_compile_definitions(fw_host_flags INTERFACE FW_HOST=1)
target_compile_options(fw_host_flags INTERFACE -Wall -Wextra -Wno-unused-parameter)

if(FW_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/Fuzz.cmake)

function(product_library NAME)
  cmake_parse_arguments(PL "" "" "SOURCES;HOST_SOURCES;FIRMWARE_SOURCES;LIBS;IMAGE_SYMBOLS" ${ARGN})
  set(srcs ${PL_SOURCES} ${PL_UNPARSED_ARGUMENTS})
  if(FW_FIRMWARE)
    list(APPEND srcs ${PL_FIRMWARE_SOURCES})
  else()
    list(APPEND srcs ${PL_HOST_SOURCES})
  endif()
  add_library(${NAME} STATIC ${srcs})
  # The product flags stay with the library's own sources: a unit test that
  # links it is hosted code (RTTI, exceptions, the standard library), and
  # objects built without RTTI there break the sanitizer's type checks on the
  # machine devices a test defines.  Consumers get the shared headers.
  target_link_libraries(${NAME} PRIVATE fw_product_flags PUBLIC fw_common_flags ${PL_LIBS})
  if(FW_FIRMWARE)
    # Links every object of the library with its declared dependencies.  The
    # symbols each image defines for its libraries resolve to a placeholder.
    set(provided)
    foreach(symbol IN LISTS FW_IMAGE_PROVIDED_SYMBOLS PL_IMAGE_SYMBOLS)
      list(APPEND provided /alternatename:${symbol}=LinkCheckPlaceholder)
    endforeach()
    add_executable(${NAME}.linkcheck ${FW_ROOT}/cmake/link_check_entry.cpp)
    target_link_libraries(${NAME}.linkcheck PRIVATE fw_product_flags ${PL_LIBS})
    target_link_options(${NAME}.linkcheck PRIVATE
      /subsystem:efi_application /entry:LinkCheckEntry /debug:none /opt:ref
      /wholearchive:$<TARGET_FILE:${NAME}> ${provided})
    set_target_properties(${NAME}.linkcheck PROPERTIES SUFFIX ".efi"
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      LINK_DEPENDS $<TARGET_FILE:${NAME}>)
    add_dependencies(${NAME}.linkcheck ${NAME})
  endif()
endfunction()

function(product_test NAME)
  if(FW_FIRMWARE)
    return()
  endif()
  cmake_parse_arguments(PT "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${NAME} ${PT_SOURCES} ${PT_UNPARSED_ARGUMENTS})
  target_link_libraries(${NAME} PRIVATE fw_host_flags ${PT_LIBS} fw_test_support GTest::gtest GTest::gmock)
  # The fuzz build runs the fuzz targets only; the unit tests stay defined
  # for the folders that add to them, and are not built.
  if(FW_FUZZ)
    set_target_properties(${NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  include(GoogleTest)
  gtest_discover_tests(${NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# Deliverable images.  In firmware each is linked by lld-link into a PE32+
# file with no default libraries, relocatable, entered at ENTRY; a test checks
# the headers of the result.  On the host each is a shared object whose own
# symbols are all hidden: what it leaves undefined (the hardware seam, and the
# block copies the compiler may emit) is resolved against the program that
# loads it, and a test checks it leaves nothing else.  The ELF entry address
# is the image entry point, so a loader needs no exported symbol to start it.
set(FW_IMAGE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

function(efi_image NAME)
  cmake_parse_arguments(EI "" "ENTRY;SUBSYSTEM" "SOURCES;LIBS" ${ARGN})
  set(phase 0)
  if(NOT EI_ENTRY)
    message(FATAL_ERROR "efi_image(${NAME}): ENTRY is required")
  endif()
  # PEI modules carry the boot-service-driver subsystem; the PEI foundation
  # does not look at it.
  if(EI_SUBSYSTEM STREQUAL "application")
    set(sub efi_application)
    set(code 10)
  elseif(EI_SUBSYSTEM STREQUAL "driver" OR EI_SUBSYSTEM STREQUAL "peim")
    set(sub efi_boot_service_driver)
    set(code 11)
    if(EI_SUBSYSTEM STREQUAL "peim")
      set(phase 1)
    endif()
  elseif(EI_SUBSYSTEM STREQUAL "runtime")
    set(sub efi_runtime_driver)
    set(code 12)
  else()
    message(FATAL_ERROR "efi_image(${NAME}): SUBSYSTEM must be application, driver, runtime or peim")
  endif()
  set(checks ${FW_ROOT}/tests/checks)
  if(FW_FIRMWARE)
    add_executable(${NAME} ${EI_SOURCES} ${EI_UNPARSED_ARGUMENTS})
    target_link_libraries(${NAME} PRIVATE fw_product_flags ${EI_LIBS})
    # /dynamicbase keeps the base relocations: the platform loads an image
    # wherever it found pages.  A zero time stamp makes the same sources give
    # the same file.
    target_link_options(${NAME} PRIVATE
      /subsystem:${sub} /entry:${EI_ENTRY} /dynamicbase /debug:none /opt:ref /timestamp:0)
    set_target_properties(${NAME} PROPERTIES SUFFIX ".efi"
      RUNTIME_OUTPUT_DIRECTORY ${FW_IMAGE_OUTPUT_DIRECTORY})
    add_test(NAME image.${NAME}.pe
      COMMAND ${Python3_EXECUTABLE} ${checks}/pe_image_check.py
        --objdump ${FW_OBJDUMP} --nm ${FW_LLVM_NM} --subsystem ${code} $<TARGET_FILE:${NAME}>)
  else()
    # The subsystem travels in an ELF note, so the platform's LoadImage
    # can give the image its code and data memory types; the phase (1 for a
    # PEI module) lets the DXE side refuse an image it cannot start.
    set(note ${CMAKE_CURRENT_BINARY_DIR}/${NAME}_subsystem_note.cpp)
    file(WRITE ${note}.in
      "// Generated: the image's subsystem for the host loader.\n"
      "struct SUBSYSTEM_NOTE { unsigned NameSize, DescriptionSize, Type; char Name[4]; unsigned short Subsystem, Phase; };\n"
      "__attribute__ ((section (\".note.efi.subsystem\"), used, aligned (4)))\n"
      "static const SUBSYSTEM_NOTE mSubsystemNote = {4, 4, 1, {'E', 'F', 'I', 0}, ${code}, ${phase}};\n")
    configure_file(${note}.in ${note} COPYONLY)
    add_library(${NAME} MODULE ${EI_SOURCES} ${EI_UNPARSED_ARGUMENTS} ${note})
    target_link_libraries(${NAME} PRIVATE fw_product_flags ${EI_LIBS})
    set_target_properties(${NAME} PROPERTIES PREFIX "" SUFFIX ".so"
      LIBRARY_OUTPUT_DIRECTORY ${FW_IMAGE_OUTPUT_DIRECTORY})
    target_link_options(${NAME} PRIVATE -nostdlib -Wl,-e,${EI_ENTRY} -Wl,-u,${EI_ENTRY} -Wl,-z,now)
    # Sanitizer runtimes add imports of their own.
    if(NOT FW_SANITIZE AND NOT FW_FUZZ)
      add_test(NAME image.${NAME}.imports
        COMMAND ${Python3_EXECUTABLE} ${checks}/host_image_check.py
          --nm ${CMAKE_NM} --seam ${FW_ROOT}/include/base/hw.h --entry ${EI_ENTRY}
          $<TARGET_FILE:${NAME}>)
    endif()
  endif()
endfunction()

# Firmware build: starts image NAME on an independent UEFI platform (u-boot
# for QEMU's x86-64 machine); the test passes when the image's debug-port
# output matches every EXPECT pattern and u-boot saw it return without an
# error status.  Fails with a clear message when QEMU, the u-boot image or
# mtools are missing, and when the time runs out.
function(efi_platform_test NAME)
  cmake_parse_arguments(EP "" "TIMEOUT" "EXPECT" ${ARGN})
  if(NOT FW_FIRMWARE)
    return()
  endif()
  if(NOT EP_TIMEOUT)
    set(EP_TIMEOUT 120)
  endif()
  set(expects)
  foreach(pattern IN LISTS EP_EXPECT)
    list(APPEND expects --expect ${pattern})
  endforeach()
  add_test(NAME image.${NAME}.uboot
    COMMAND ${Python3_EXECUTABLE} ${FW_ROOT}/tests/checks/uboot_run.py
      --qemu ${FW_QEMU} --rom ${FW_UBOOT_ROM} --mtools ${FW_MTOOLS_DIR}
      ${expects} --timeout ${EP_TIMEOUT} $<TARGET_FILE:${NAME}>)
  set_tests_properties(image.${NAME}.uboot PROPERTIES TIMEOUT 300)
endfunction()

# Adds every child folder that has a CMakeLists.txt, in name order, so a new
# folder joins the build without an edit to its parent.
function(add_child_directories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
