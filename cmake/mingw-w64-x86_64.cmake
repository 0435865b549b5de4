# Cross toolchain for 64-bit Windows (x86_64-w64-mingw32, posix threads) on Debian.
#
#   cmake -S . -B build-win -G Ninja \
#       -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#       -DLUMENO_QT_WINDOWS_PREFIX="$(tools/windows/build-qt.sh)"
#
# Settings (cache variable first, then the environment variable of the same name):
#   LUMENO_QT_WINDOWS_PREFIX  install prefix of the Qt for Windows that tools/windows/build-qt.sh
#                             builds; searched for Qt's packages, libraries and headers, through
#                             the link qt-windows in the build folder. Optional: without it only
#                             the mingw-w64 sysroot is searched.
#   LUMENO_ASIO_INCLUDE_DIR   a directory holding asio.hpp and asio/ (standalone Asio is header
#                             only, so the host's copy serves Windows as well). Default: a
#                             directory in the build tree with links to /usr/include/asio.hpp
#                             and /usr/include/asio, nothing else, so that none of the host's C
#                             library headers can shadow the mingw-w64 ones. Set it to OFF to
#                             add no Asio directory at all.
#
# Qt's host tools (moc, uic, rcc) are the host's own Qt 6 of the same version, through
# QT_HOST_PATH. Programs found by find_program() come from the host; libraries, headers and
# packages only from the mingw-w64 sysroot and the Qt prefix.
#
# CMAKE_CROSSCOMPILING_EMULATOR is left to the caller: pass it to run the test programs under
# Wine, e.g. -DCMAKE_CROSSCOMPILING_EMULATOR=/path/to/a/wine/wrapper.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_lumeno_mingw_triplet x86_64-w64-mingw32)
# The -posix compilers: std::thread, std::mutex and friends need the posix thread model
# (winpthreads); the -win32 ones lack them in GCC 12.
set(CMAKE_C_COMPILER ${_lumeno_mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_lumeno_mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_lumeno_mingw_triplet}-windres)

# This file is read again for every try_compile project: hand it the settings there as well.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMENO_QT_WINDOWS_PREFIX LUMENO_ASIO_INCLUDE_DIR)

if(NOT DEFINED LUMENO_QT_WINDOWS_PREFIX AND DEFINED ENV{LUMENO_QT_WINDOWS_PREFIX})
  set(LUMENO_QT_WINDOWS_PREFIX "$ENV{LUMENO_QT_WINDOWS_PREFIX}")
endif()
set(LUMENO_QT_WINDOWS_PREFIX "${LUMENO_QT_WINDOWS_PREFIX}" CACHE PATH
    "Install prefix of the Qt for Windows built by tools/windows/build-qt.sh")

set(CMAKE_FIND_ROOT_PATH /usr/${_lumeno_mingw_triplet})
if(LUMENO_QT_WINDOWS_PREFIX)
  # Qt is found through a link in the build folder, qt-windows, not at its own path, so that the
  # link lines name Qt's import libraries relative to the build folder. ld orders a program's
  # import tables by the names of the archives it takes them from (Qt's beside the system's
  # under /usr), so with Qt's own path the program's bytes would depend on where Qt lies.
  get_filename_component(_lumeno_qt_prefix "${LUMENO_QT_WINDOWS_PREFIX}" ABSOLUTE)
  set(_lumeno_qt_link "${CMAKE_BINARY_DIR}/qt-windows")
  if(IS_SYMLINK "${_lumeno_qt_link}")
    file(READ_SYMLINK "${_lumeno_qt_link}" _lumeno_qt_target)
    if(NOT _lumeno_qt_target STREQUAL _lumeno_qt_prefix)
      file(REMOVE "${_lumeno_qt_link}")
    endif()
  elseif(EXISTS "${_lumeno_qt_link}")
    message(FATAL_ERROR "${_lumeno_qt_link} is in the way of the link to Qt for Windows")
  endif()
  if(NOT EXISTS "${_lumeno_qt_link}")
    file(CREATE_LINK "${_lumeno_qt_prefix}" "${_lumeno_qt_link}" SYMBOLIC)
  endif()
  # A root of its own: find_package(Qt6) finds <prefix>/lib/cmake/Qt6 as it would on a target.
  list(PREPEND CMAKE_FIND_ROOT_PATH "${_lumeno_qt_link}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host's Qt of the same version provides moc, uic and rcc. Qt's packages add this path to
# the roots themselves where they look for the tools' packages.
set(QT_HOST_PATH /usr CACHE PATH "Prefix of the host Qt whose tools the cross build runs")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH
    "CMake package directory of the host Qt")

# Standalone Asio from the host (libasio-dev), in a directory of its own.
if(NOT DEFINED LUMENO_ASIO_INCLUDE_DIR AND DEFINED ENV{LUMENO_ASIO_INCLUDE_DIR})
  set(LUMENO_ASIO_INCLUDE_DIR "$ENV{LUMENO_ASIO_INCLUDE_DIR}")
endif()
if(NOT DEFINED LUMENO_ASIO_INCLUDE_DIR AND EXISTS /usr/include/asio.hpp)
  set(LUMENO_ASIO_INCLUDE_DIR "${CMAKE_BINARY_DIR}/mingw-asio-include")
  file(MAKE_DIRECTORY "${LUMENO_ASIO_INCLUDE_DIR}")
  foreach(_lumeno_entry asio.hpp asio)
    if(NOT EXISTS "${LUMENO_ASIO_INCLUDE_DIR}/${_lumeno_entry}")
      file(CREATE_LINK /usr/include/${_lumeno_entry} "${LUMENO_ASIO_INCLUDE_DIR}/${_lumeno_entry}"
           SYMBOLIC)
    endif()
  endforeach()
endif()
if(LUMENO_ASIO_INCLUDE_DIR)
  # Searched after everything else, like the compiler's own directories.
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES "${LUMENO_ASIO_INCLUDE_DIR}")
endif()
