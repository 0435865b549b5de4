# Hardened programs on Linux: the compile and link flags of Debian's packages built with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all (see `dpkg-buildflags`), and stack-clash and
# control-flow protection as well:
#   -fstack-protector-strong          canaries in every function with arrays or address-taken locals
#   -fstack-clash-protection          stack probes, so that a large frame cannot jump a guard page
#   -fcf-protection                   CET branch and return tracking on x86
#   -D_FORTIFY_SOURCE=2               checked variants of memcpy, sprintf, ...; it needs the
#                                     optimiser, so only the optimised build types get it
#   -Wformat -Werror=format-security  no printf-style call with a format that is not a literal
#   -Wl,-z,relro -Wl,-z,now           relocations resolved at start-up, then made read-only
#   PIE                               every program position independent (Qt's targets already
#                                     compile their users with -fPIC; PIE makes the link agree)
# `hardening-check` checks the packaged programs (tests/package).
#
# LUMENO_HARDENING (cmake/options.cmake) switches it off. The sanitiser and fuzz builds go without:
# AddressSanitizer intercepts the very functions that _FORTIFY_SOURCE replaces, and those
# builds are no product. Windows builds take their hardening from the toolchain setup of the
# Windows packaging.
if(NOT LUMENO_HARDENING OR LUMENO_SANITIZE OR LUMENO_FUZZ OR WIN32 OR MSVC
   OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  return()
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)

add_compile_options(-fstack-protector-strong -fstack-clash-protection -Wformat
                    -Werror=format-security)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
  add_compile_options(-fcf-protection)
endif()
# A _FORTIFY_SOURCE level that the caller chose in CXXFLAGS stays; a second definition would be
# a redefinition warning.
if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_RELEASE}" MATCHES "_FORTIFY_SOURCE")
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)
