# Functions shared by the project's CMakeLists.txt files.

# lumeno_place_font(TARGET): the narrow font file in fonts/ beside TARGET's executable before
# it is linked, so that a program or test run from the build tree finds it as an installed one
# does (ui/CMakeLists.txt installs it). Each output folder gets one copying target that all of
# its executables depend on: a copy per executable would have several copies writing the same
# file at once in a parallel build, and one of them fails.
function(lumeno_place_font target)
  set(font "${PROJECT_SOURCE_DIR}/ui/fonts/LiberationSansNarrow-Regular.ttf")
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dir)
    set(dir "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  file(RELATIVE_PATH name "${PROJECT_BINARY_DIR}" "${dir}")
  string(MAKE_C_IDENTIFIER "lumeno_font_${name}" copier)
  if(NOT TARGET ${copier})
    set(placed "${dir}/fonts/LiberationSansNarrow-Regular.ttf")
    add_custom_command(OUTPUT "${placed}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}/fonts"
      COMMAND "${CMAKE_COMMAND}" -E copy "${font}" "${placed}"
      DEPENDS "${font}" VERBATIM)
    add_custom_target(${copier} DEPENDS "${placed}")
  endif()
  add_dependencies(${target} ${copier})
endfunction()

# lumeno_c_string(OUT VALUE): VALUE as a C string literal, quotes included, with its
# backslashes and quotes escaped, so that any text of a build setting reaches the code as set.
function(lumeno_c_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# lumeno_find_qt_private_header(VAR HEADER): the path of Qt's private header HEADER (for
# instance qpa/qwindowsysteminterface.h) in VAR, or VAR-NOTFOUND. Debian's Qt declares the
# private target Qt6::GuiPrivate also when its headers (qt6-base-private-dev) are not
# installed, so the target alone does not tell. Qt 6.4 lists the target's include folders as
# they are; Qt 6.8 wraps each in a generator expression ($<$<BOOL:...>:FOLDER>) that only the
# build's generation evaluates, so the folder is read from the expression's end.
function(lumeno_find_qt_private_header var header)
  set(dirs)
  if(TARGET Qt6::GuiPrivate)
    get_target_property(private_dirs Qt6::GuiPrivate INTERFACE_INCLUDE_DIRECTORIES)
    foreach(dir IN LISTS private_dirs)
      if(dir MATCHES "^\\$<.*>:([^<>]+)>$")
        list(APPEND dirs "${CMAKE_MATCH_1}")
      elseif(NOT dir MATCHES "\\$<")
        list(APPEND dirs "${dir}")
      endif()
    endforeach()
  endif()
  find_file(${var} "${header}" PATHS ${dirs} NO_DEFAULT_PATH)
endfunction()

# lumeno_test_left_out(TEXT): says at configure time that a test, or a part of one, is not
# built because a tool or package is missing, TEXT naming both. With CI=true in the environment
# that fails the configure instead: there every test is built, and none drops out unseen.
function(lumeno_test_left_out)
  string(JOIN "" text ${ARGV})
  if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "${text} (with CI=true every test must be built)")
  endif()
  message(STATUS "${text}")
endfunction()
