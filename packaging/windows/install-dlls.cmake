# Run at install time (packaging/windows.cmake): installs into the folder's top the DLLs that
# the programs and the Qt plugins load, read from their import tables, and the DLLs those load
# in turn. Only Qt's DLLs (Qt6*.dll) and the compiler's runtime (lib*.dll) are taken: every
# other DLL they name belongs to Windows.
#
# Set before it is included:
#   LUMENO_DLL_FILES  the installed programs and plugins whose DLLs are wanted
#   LUMENO_DLL_DIRS   the folders the DLLs are found in
#   LUMENO_DLL_STRIP  the toolchain's strip, for MinGW builds (empty: not stripped)
#
# CMake's own runtime-dependency resolution lowers the names of Windows DLLs and looks for
# "qt6core.dll"; where the build is not on Windows, the file system tells case apart and that
# finds nothing. So each name that CMake leaves unresolved is looked up here, its case ignored,
# and the lookup repeats with the DLLs found until no new one turns up.

set(wanted_dlls)
set(scan ${LUMENO_DLL_FILES})
foreach(round RANGE 8)
  file(GET_RUNTIME_DEPENDENCIES
    RESOLVED_DEPENDENCIES_VAR resolved
    UNRESOLVED_DEPENDENCIES_VAR unresolved
    LIBRARIES ${scan}
    DIRECTORIES ${LUMENO_DLL_DIRS}
    PRE_INCLUDE_REGEXES "^qt6[a-z]*\\.dll$" "^lib[^/\\\\]*\\.dll$"
    PRE_EXCLUDE_REGEXES ".*"
    POST_EXCLUDE_REGEXES ".*[/\\\\][Ss][Yy][Ss][Tt][Ee][Mm]32[/\\\\].*")
  foreach(name IN LISTS unresolved)
    set(found "")
    foreach(dir IN LISTS LUMENO_DLL_DIRS)
      file(GLOB candidates LIST_DIRECTORIES false "${dir}/*.dll" "${dir}/*.DLL")
      foreach(candidate IN LISTS candidates)
        get_filename_component(candidate_name "${candidate}" NAME)
        string(TOLOWER "${candidate_name}" candidate_name)
        if(candidate_name STREQUAL name)
          set(found "${candidate}")
          break()
        endif()
      endforeach()
      if(found)
        break()
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "${name}, which the programs load, is in none of: ${LUMENO_DLL_DIRS}")
    endif()
    list(APPEND resolved "${found}")
  endforeach()
  set(scan)
  foreach(dll IN LISTS resolved)
    get_filename_component(dll "${dll}" REALPATH)
    list(FIND wanted_dlls "${dll}" known)
    if(known EQUAL -1)
      list(APPEND wanted_dlls "${dll}")
      list(APPEND scan "${dll}")
    endif()
  endforeach()
  if(NOT scan)
    break()
  endif()
endforeach()
if(scan)
  message(FATAL_ERROR "The DLLs' dependencies did not settle in 8 rounds: ${scan}")
endif()

list(SORT wanted_dlls)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}" TYPE SHARED_LIBRARY FILES ${wanted_dlls})
# Stripped like the programs when the installation strips (cpack does): the compiler's runtime
# DLLs come with their debugging sections, twenty megabytes of them.
if(CMAKE_INSTALL_DO_STRIP AND LUMENO_DLL_STRIP)
  foreach(dll IN LISTS wanted_dlls)
    get_filename_component(name "${dll}" NAME)
    execute_process(COMMAND "${LUMENO_DLL_STRIP}" --strip-unneeded
                            "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${name}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()
