# LUMENO_DEBUG_DATA: whether the build compiles the programs with debugging information, as
# the build type's flags and CMAKE_CXX_FLAGS give it (RelWithDebInfo and Debug do, Release and
# MinSizeRel and no build type do not; -g in CMAKE_CXX_FLAGS adds it to any). The Debian
# package gets a -dbgsym package only then: without debug information there is nothing to put
# into one, and the package's programs are stripped by cpack instead.
#
# The last -g option on the command line decides: -g, -g1 to -g3, -ggdb and -gdwarf-N turn it
# on, -g0 and -ggdb0 off; -gz, -gsplit-dwarf and the like leave it as it is.
string(TOUPPER "${CMAKE_BUILD_TYPE}" lumeno_config)
separate_arguments(lumeno_flags UNIX_COMMAND
                   "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${lumeno_config}}")
set(LUMENO_DEBUG_DATA OFF)
foreach(lumeno_flag IN LISTS lumeno_flags)
  if(lumeno_flag MATCHES "^-g(gdb)?0$")
    set(LUMENO_DEBUG_DATA OFF)
  elseif(lumeno_flag MATCHES "^-g(gdb)?[1-3]?$|^-gdwarf(-[2-5])?$")
    set(LUMENO_DEBUG_DATA ON)
  endif()
endforeach()
message(STATUS "Debugging information: ${LUMENO_DEBUG_DATA} (build type '${CMAKE_BUILD_TYPE}')")
