# Rules shared by every folder: how product code, images and tests are built.
#
#   product_library(NAME SOURCES... [HOST_SOURCES ...] [FIRMWARE_SOURCES ...])
#       A static library of freestanding product code.
#   product_test(NAME SOURCES... LIBS ...)
#       A GoogleTest executable (host build only), registered with CTest.
#   efi_image(NAME ENTRY sym SUBSYSTEM application|driver|peim SOURCES ... LIBS ...)
#       A deliverable image: a PE32+ file in the firmware build, a shared
#       object with hidden visibility on the host.

set(FW_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
cmake_path(NORMAL_PATH FW_ROOT)

add_library(fw_product_flags INTERFACE)
target_include_directories(fw_product_flags INTERFACE ${FW_ROOT} ${FW_ROOT}/include)
target_compile_options(fw_product_flags INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
  -ffreestanding -fno-stack-protector -fno-strict-aliasing
  -Wall -Wextra -Werror -Wno-unused-parameter
  -fmacro-prefix-map=${FW_ROOT}/=)

if(FW_FIRMWARE)
  target_compile_definitions(fw_product_flags INTERFACE FW_FIRMWARE=1)
  target_compile_options(fw_product_flags INTERFACE
    -nostdlibinc -mno-red-zone -mno-stack-arg-probe -mgeneral-regs-only
    -fno-asynchronous-unwind-tables -fms-extensions)
else()
  target_compile_definitions(fw_product_flags INTERFACE FW_HOST=1)
  target_compile_options(fw_product_flags INTERFACE -fPIC -fvisibility=hidden)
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

function(product_library NAME)
  cmake_parse_arguments(PL "" "" "SOURCES;HOST_SOURCES;FIRMWARE_SOURCES;LIBS" ${ARGN})
  set(srcs ${PL_SOURCES} ${PL_UNPARSED_ARGUMENTS})
  if(FW_FIRMWARE)
    list(APPEND srcs ${PL_FIRMWARE_SOURCES})
  else()
    list(APPEND srcs ${PL_HOST_SOURCES})
  endif()
  add_library(${NAME} STATIC ${srcs})
  target_link_libraries(${NAME} PUBLIC fw_product_flags ${PL_LIBS})
endfunction()

function(product_test NAME)
  if(FW_FIRMWARE)
    return()
  endif()
  cmake_parse_arguments(PT "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${NAME} ${PT_SOURCES} ${PT_UNPARSED_ARGUMENTS})
  target_link_libraries(${NAME} PRIVATE fw_host_flags ${PT_LIBS} fw_test_support GTest::gtest GTest::gmock)
  include(GoogleTest)
  gtest_discover_tests(${NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

function(efi_image NAME)
  cmake_parse_arguments(EI "" "ENTRY;SUBSYSTEM" "SOURCES;LIBS" ${ARGN})
  if(FW_FIRMWARE)
    if(EI_SUBSYSTEM STREQUAL "application")
      set(sub efi_application)
    elseif(EI_SUBSYSTEM STREQUAL "driver")
      set(sub efi_boot_service_driver)
    elseif(EI_SUBSYSTEM STREQUAL "runtime")
      set(sub efi_runtime_driver)
    else()
      set(sub efi_boot_service_driver)
    endif()
    add_executable(${NAME} ${EI_SOURCES})
    target_link_libraries(${NAME} PRIVATE ${EI_LIBS})
    set_target_properties(${NAME} PROPERTIES LINK_FLAGS
      "/subsystem:${sub} /entry:${EI_ENTRY} /debug:none /opt:ref")
  else()
    add_library(${NAME} MODULE ${EI_SOURCES})
    target_link_libraries(${NAME} PRIVATE ${EI_LIBS})
    set_target_properties(${NAME} PROPERTIES PREFIX "" SUFFIX ".so")
    target_link_options(${NAME} PRIVATE -nostdlib -Wl,--no-undefined-version)
  endif()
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
