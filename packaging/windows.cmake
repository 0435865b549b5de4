# The folder a Windows operator unpacks and runs from, and its zip (`cpack -G ZIP`):
#
#   Lumeno_Opener_HTTP.exe, lumeno-controller-sim.exe, lumeno-opener.exe
#   Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll       the Qt DLLs the programs load
#   libstdc++-6.dll, libgcc_s_seh-1.dll,          the MinGW C++ runtime (MinGW builds), with
#   libssp-0.dll, libwinpthread-1.dll             the stack protector's and the threads'
#   platforms/qwindows.dll                        Qt's Windows platform plugin
#   styles/qwindowsvistastyle.dll                 Qt's native Windows style
#   fonts/LiberationSansNarrow-Regular.ttf        the window's font (ui/CMakeLists.txt)
#   README.txt                                    for Windows users: what is here, how to start
#   README.md, docs/*.md, docs/*.png              the full documentation
#   LICENSE.txt, licenses/                        the licences; licenses/THIRD-PARTY.txt lists
#                                                 every other component and its licence text
#
# Qt finds its plugins in the subfolders of the program's own folder, so no qt.conf is needed.
# Which DLLs go in is read from the programs and the plugins themselves (their import tables:
# objdump for MinGW, dumpbin for MSVC), so a DLL that Qt or the compiler adds comes along.

# Qt's plugins, each in the subfolder Qt looks in. The program sets the Fusion style, built
# into Qt6Widgets; the native Windows style is Qt's default there and comes along so that
# nothing falls back to Qt's plain style.
install(IMPORTED_RUNTIME_ARTIFACTS Qt6::QWindowsIntegrationPlugin
        LIBRARY DESTINATION platforms RUNTIME DESTINATION platforms)
install(IMPORTED_RUNTIME_ARTIFACTS Qt6::QWindowsVistaStylePlugin
        LIBRARY DESTINATION styles RUNTIME DESTINATION styles)
# Stripped like the programs when the installation strips (cpack does): Qt's plugins come
# with their symbol tables, half of each file.
if(MINGW)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(plugin platforms/$<TARGET_FILE_NAME:Qt6::QWindowsIntegrationPlugin>
                     styles/$<TARGET_FILE_NAME:Qt6::QWindowsVistaStylePlugin>)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${plugin}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
endif()

# Where the DLLs are found: Qt's bin folder, and for MinGW the folders of its runtime DLLs
# (beside the compiler in the Qt installer's MinGW kit; in the compiler's library folders on a
# Debian cross build).
set(lumeno_dll_dirs "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
if(MINGW)
  get_filename_component(compiler_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
  list(APPEND lumeno_dll_dirs "${compiler_dir}")
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll libssp-0.dll)
    execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${dll}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${found}" AND EXISTS "${found}")
      get_filename_component(found_dir "${found}" DIRECTORY)
      get_filename_component(found_dir "${found_dir}" REALPATH)
      list(APPEND lumeno_dll_dirs "${found_dir}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES lumeno_dll_dirs)
endif()

# The DLLs the programs and the plugins load (packaging/windows/install-dlls.cmake).
set(lumeno_dll_files
    "$<TARGET_FILE:Lumeno_Opener_HTTP>" "$<TARGET_FILE:lumeno-controller-sim>"
    "$<TARGET_FILE:lumeno-opener>"
    "$<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>" "$<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>")
set(lumeno_dll_platform "")
if(CMAKE_CROSSCOMPILING)
  # Built elsewhere than on Windows, the import tables are read as Windows files, by the
  # toolchain's objdump.
  set(lumeno_dll_platform "
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND \"${CMAKE_OBJDUMP}\")")
endif()
install(CODE "
  set(LUMENO_DLL_FILES \"${lumeno_dll_files}\")
  set(LUMENO_DLL_DIRS \"${lumeno_dll_dirs}\")
  set(LUMENO_DLL_STRIP \"$<$<BOOL:${MINGW}>:${CMAKE_STRIP}>\")
  ${lumeno_dll_platform}
  include(\"${CMAKE_CURRENT_SOURCE_DIR}/windows/install-dlls.cmake\")")

if(MSVC)
  # The Visual C++ runtime DLLs beside the programs, so that no redistributable is needed.
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ".")
  include(InstallRequiredSystemLibraries)
endif()

# The documents: the README and its pictures are installed by the top level; here the README
# for Windows users (in Windows' line ends), and the licences, named so that Windows opens them
# as text: the programs' own, the font's, and in licenses/ THIRD-PARTY.txt, written from the
# component table at build time, with the texts it names (packaging/windows/licenses/, taken
# from the sources of the components).
configure_file(windows/README.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/README.txt" DESTINATION ".")
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "." RENAME LICENSE.txt)
add_custom_command(
  OUTPUT THIRD-PARTY.txt
  COMMAND "${Python3_EXECUTABLE}" "${lumeno_make_notices}" windows "${lumeno_component_table}"
          THIRD-PARTY.txt
  DEPENDS "${lumeno_component_table}" "${lumeno_make_notices}"
  COMMENT "Writing the Windows folder's notices from the component table")
add_custom_target(lumeno_third_party_notices ALL DEPENDS THIRD-PARTY.txt)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY.txt" DESTINATION licenses)
install(FILES "${PROJECT_SOURCE_DIR}/ui/fonts/LICENSE" DESTINATION licenses
        RENAME LiberationSansNarrow-LICENSE.txt)
install(FILES "${PROJECT_SOURCE_DIR}/ui/fonts/GPL-2" DESTINATION licenses RENAME GPL-2.txt)
install(DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/windows/licenses/" DESTINATION licenses)

# The zip of `cpack -G ZIP`: Lumeno_Opener_HTTP-<version>-windows-x86_64.zip, holding one folder
# of that name. The release files (this zip reproducibly, the MSI installer, the debug files)
# are made from the same installation by tools/windows/package.sh.
set(CPACK_GENERATOR ZIP)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(lumeno_arch x86_64)
else()
  set(lumeno_arch x86)
endif()
set(CPACK_PACKAGE_FILE_NAME "Lumeno_Opener_HTTP-${PROJECT_VERSION}-windows-${lumeno_arch}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
