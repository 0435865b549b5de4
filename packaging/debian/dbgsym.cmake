# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS): puts the -dbgsym
# package into the shape Debian's own debug packages have, which cpack's Debian generator does
# not give it:
#   - its md5sums name the files by their paths in the package, not by the paths they had in
#     cpack's staging folder;
#   - its documentation folder is a link to the main package's, which holds the copyright and
#     the changelog (the package depends on exactly that version of it);
#   - the debug files are plain data, not executables.
# The package is then built again by dpkg-deb, which takes its times from SOURCE_DATE_EPOCH
# when that is set.

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "-dbgsym_[^/]*\\.ddeb$")
    continue()
  endif()
  get_filename_component(dir "${package}" DIRECTORY)
  set(tree "${dir}/dbgsym-tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb -f "${package}" Package Depends
                  OUTPUT_VARIABLE fields COMMAND_ERROR_IS_FATAL ANY)
  if(NOT fields MATCHES "Package: ([^\n]+)-dbgsym\nDepends: ([^ \n]+) \\(=")
    message(FATAL_ERROR "${package}: no debug package of one main package:\n${fields}")
  endif()
  set(main "${CMAKE_MATCH_1}")

  file(GLOB_RECURSE debug_files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
  list(SORT debug_files)
  set(md5sums "")
  foreach(file IN LISTS debug_files)
    file(CHMOD "${tree}/${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 "${tree}/${file}" md5)
    string(APPEND md5sums "${md5}  ${file}\n")
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${md5sums}")
  file(CHMOD "${tree}/DEBIAN/md5sums" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

  file(MAKE_DIRECTORY "${tree}/usr/share/doc")
  file(CHMOD "${tree}/usr/share" "${tree}/usr/share/doc" PERMISSIONS
       OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(CREATE_LINK "${main}" "${tree}/usr/share/doc/${main}-dbgsym" SYMBOLIC)

  file(REMOVE "${package}")
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${package}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
