# Reproducible bytes: the same commit builds the same programs, Debian package and Windows zip
# whatever the build folder, the checkout's folder and the clock (tools/check-reproducible.sh
# proves it).
#
# LUMENO_SOURCE_DATE_EPOCH is the one time that the tools of the build record: the environment's
# SOURCE_DATE_EPOCH when set; else the time of the checkout's commit (git log -1 --format=%ct);
# else, in a source archive made by git archive, the commit's time that it wrote into
# cmake/source-date-epoch.txt; else (a copy without either) midnight UTC of the release day of
# the project's version (LUMENO_RELEASE_DATE), which the source itself fixes. The custom commands (rcc, which
# embeds file times otherwise), the links (the time stamp in a Windows PE header) and cpack (the
# times of the package's and the zip's entries) all run with it as SOURCE_DATE_EPOCH.
#
# The source and build folders are mapped out of __FILE__ and the debug data: the source folder
# to ".", the build folder to "build", and in the cross build Qt for Windows' prefix to
# "qt-windows".

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(lumeno_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(lumeno_epoch_from "the environment")
else()
  set(lumeno_epoch "")
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE lumeno_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE lumeno_git_status ERROR_QUIET)
    if(NOT lumeno_git_status EQUAL 0)
      set(lumeno_epoch "")
    endif()
    set(lumeno_epoch_from "the commit")
  endif()
  if(lumeno_epoch STREQUAL "")
    # git archive has written the commit's time into this file (export-subst, .gitattributes);
    # in a checkout it holds the placeholder.
    file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/source-date-epoch.txt" lumeno_archived LIMIT_COUNT 1)
    if(lumeno_archived MATCHES "^[0-9]+$")
      set(lumeno_epoch "${lumeno_archived}")
      set(lumeno_epoch_from "the commit, as the source archive has it")
    endif()
  endif()
  if(lumeno_epoch STREQUAL "")
    execute_process(COMMAND date -u -d "${LUMENO_RELEASE_DATE}" +%s
                    OUTPUT_VARIABLE lumeno_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    set(lumeno_epoch_from "the release day ${LUMENO_RELEASE_DATE}")
  endif()
endif()
if(NOT lumeno_epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH '${lumeno_epoch}' (from ${lumeno_epoch_from}) is no "
                      "number of seconds")
endif()
set(LUMENO_SOURCE_DATE_EPOCH "${lumeno_epoch}" CACHE INTERNAL
    "The time the build's tools record, as SOURCE_DATE_EPOCH" FORCE)
message(STATUS "SOURCE_DATE_EPOCH=${LUMENO_SOURCE_DATE_EPOCH} (from ${lumeno_epoch_from})")

# Every custom command and every link of the build sees it (Ninja and Makefile generators).
set(lumeno_epoch_env "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${LUMENO_SOURCE_DATE_EPOCH}")
list(JOIN lumeno_epoch_env " " lumeno_epoch_env)
set_property(GLOBAL PROPERTY RULE_LAUNCH_CUSTOM "${lumeno_epoch_env}")
set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK "${lumeno_epoch_env}")

# cpack reads this file before it packs (packaging/CMakeLists.txt includes CPack). A
# SOURCE_DATE_EPOCH in cpack's own environment wins. Zip entries hold local times: UTC, so
# that the zip does not depend on the time zone of the machine either.
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/CPackReproducible.cmake")
file(CONFIGURE OUTPUT "${CPACK_PROJECT_CONFIG_FILE}" @ONLY CONTENT [[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "@LUMENO_SOURCE_DATE_EPOCH@")
endif()
set(ENV{TZ} "UTC")
# The .deb's outer members (debian-binary, control.tar, data.tar) take their modes from the
# umask: only 022 gives the modes of dpkg-deb's packages, whatever the machine's default.
execute_process(COMMAND sh -c umask OUTPUT_VARIABLE lumeno_umask OUTPUT_STRIP_TRAILING_WHITESPACE)
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT lumeno_umask MATCHES "^0*22$")
  message(WARNING "umask ${lumeno_umask}: the package's bytes differ from a package made with "
                  "umask 022; run cpack as (umask 022; cpack ...)")
endif()
]])

if(NOT MSVC)
  # C and C++ only: the Windows resource compiler takes no such option.
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>")
  if(NOT PROJECT_BINARY_DIR STREQUAL PROJECT_SOURCE_DIR)
    # Given last, so tried first: a build folder inside the source folder maps as a whole.
    add_compile_options(
      "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
  endif()
  # Qt for Windows lies wherever its builder put it (by default a cache under $HOME). Its
  # headers' folders reach the debug data, and through the debug file's checksum, which the
  # stripped program carries in .gnu_debuglink, the program and its PE checksum too: the
  # prefix is mapped to "qt-windows", as given and with links resolved. Given after the
  # source and build folders, so tried before them, should it lie inside either.
  if(LUMENO_QT_WINDOWS_PREFIX)
    file(REAL_PATH "${LUMENO_QT_WINDOWS_PREFIX}" lumeno_qt_real)
    cmake_path(SET lumeno_qt_given NORMALIZE "${LUMENO_QT_WINDOWS_PREFIX}")
    string(REGEX REPLACE "(.)/+$" "\\1" lumeno_qt_given "${lumeno_qt_given}")
    set(lumeno_qt_paths "${lumeno_qt_real}" "${lumeno_qt_given}")
    # The cross toolchain reaches Qt through the link qt-windows in the build folder. GCC
    # records a system header by the shorter of its path through the link and its resolved
    # one, so which of the two the debug data hold would depend on the lengths of the build
    # and Qt folders: the link is mapped as well.
    if(IS_SYMLINK "${CMAKE_BINARY_DIR}/qt-windows")
      list(APPEND lumeno_qt_paths "${CMAKE_BINARY_DIR}/qt-windows")
    endif()
    list(REMOVE_DUPLICATES lumeno_qt_paths)
    foreach(lumeno_qt_path IN LISTS lumeno_qt_paths)
      add_compile_options(
        "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${lumeno_qt_path}=qt-windows>")
    endforeach()
  endif()
endif()
