# Install layout and packages.
#
#   cmake --install build/<preset> [--prefix DIR]
#     bin/                 torvex-cli, torvex-sim; torvex.dll and zlib.dll (Windows)
#     lib/                 libtorvex.so.* (Linux); torvex.lib, libtorvex.dll.a (Windows)
#     include/             torvex.h, torvex.def
#     share/doc/torvex/    README.md, licence texts
#     lib/udev/rules.d/    60-torvex.rules (Linux)
#   cpack --config build/<preset>/CPackConfig.cmake  (./dev package does this)
#     Windows: torvex-<version>-win32.zip / -win64.zip, and -debug.zip
#     Linux:   libtorvex1, libtorvex-dev, torvex-tools and torvex-dbg .deb
#
# Installed binaries are stripped copies from <build>/release/; the debug
# information of each is in <its folder>/.debug/<name>.debug (component debug),
# which its debug link names.
include(GNUInstallDirs)

set(release_dir ${PROJECT_BINARY_DIR}/release)
set(release_outputs "")

# torvex_install_binary(TARGET FILE_NAME DESTINATION COMPONENT): the stripped
# copy of TARGET's file, and its debug file in the debug component.
function(torvex_install_binary target file_name destination component)
  set(out ${release_dir}/${file_name})
  add_custom_command(OUTPUT ${out} ${out}.debug
    COMMAND ${CMAKE_COMMAND} -DOBJCOPY=${CMAKE_OBJCOPY} -DINPUT=$<TARGET_FILE:${target}>
            -DOUTPUT=${out} -P ${PROJECT_SOURCE_DIR}/cmake/strip_binary.cmake
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/strip_binary.cmake
    COMMENT "Stripped ${file_name} and ${file_name}.debug"
    VERBATIM)
  set(release_outputs ${release_outputs} ${out} PARENT_SCOPE)
  install(PROGRAMS ${out} DESTINATION ${destination} COMPONENT ${component})
  install(FILES ${out}.debug DESTINATION ${destination}/.debug COMPONENT debug)
endfunction()

if(WIN32)
  torvex_install_binary(torvex torvex.dll ${CMAKE_INSTALL_BINDIR} runtime)
  torvex_install_binary(zlib_stdcall zlib.dll ${CMAKE_INSTALL_BINDIR} runtime)
  if(TARGET torvex-cli)
    torvex_version_resource(torvex-cli torvex-cli.exe "torvex command-line client")
    torvex_install_binary(torvex-cli torvex-cli.exe ${CMAKE_INSTALL_BINDIR} tools)
  endif()
  if(TARGET torvex-sim)
    torvex_version_resource(torvex-sim torvex-sim.exe "torvex SAT device simulator")
    torvex_install_binary(torvex-sim torvex-sim.exe ${CMAKE_INSTALL_BINDIR} tools)
    # pugixml is built into torvex-sim.exe: its MIT licence goes with it.
    install(FILES ${TORVEX_PUGIXML_LICENCE}
      DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME LICENCE-pugixml.txt COMPONENT tools)
  endif()
  get_property(import_libraries GLOBAL PROPERTY TORVEX_IMPORT_LIBRARIES)
  install(FILES ${import_libraries} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  # The licences of what is linked into the DLLs: zlib's, from the very zlib.h
  # built against, and the MinGW-w64 runtime's (the static start-up code).
  file(READ ${TORVEX_ZLIB_INCLUDE}/zlib.h zlib_header)
  string(REGEX MATCH "Copyright \\(C\\)[^*]*madler@[^\n]*" zlib_licence "${zlib_header}")
  if(NOT zlib_licence)
    message(FATAL_ERROR "no licence text in ${TORVEX_ZLIB_INCLUDE}/zlib.h")
  endif()
  file(WRITE ${PROJECT_BINARY_DIR}/LICENCE-zlib.txt "zlib, built into zlib.dll\n\n  ${zlib_licence}\n")
  install(FILES ${PROJECT_BINARY_DIR}/LICENCE-zlib.txt DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT runtime)
  set(mingw_copyright /usr/share/doc/mingw-w64-common/copyright)
  if(EXISTS ${mingw_copyright})
    install(FILES ${mingw_copyright} DESTINATION ${CMAKE_INSTALL_DOCDIR}
      RENAME LICENCE-mingw-w64-runtime.txt COMPONENT runtime)
  endif()
else()
  set(so libtorvex.so.${PROJECT_VERSION})
  torvex_install_binary(torvex ${so} ${CMAKE_INSTALL_LIBDIR} runtime)
  # The SONAME link with the library, the development link with the header.
  add_custom_command(OUTPUT ${release_dir}/libtorvex.so.${PROJECT_VERSION_MAJOR} ${release_dir}/libtorvex.so
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${so} libtorvex.so.${PROJECT_VERSION_MAJOR}
    COMMAND ${CMAKE_COMMAND} -E create_symlink libtorvex.so.${PROJECT_VERSION_MAJOR} libtorvex.so
    DEPENDS ${release_dir}/${so}
    WORKING_DIRECTORY ${release_dir}
    VERBATIM)
  list(APPEND release_outputs ${release_dir}/libtorvex.so.${PROJECT_VERSION_MAJOR} ${release_dir}/libtorvex.so)
  install(FILES ${release_dir}/libtorvex.so.${PROJECT_VERSION_MAJOR}
    DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
  install(FILES ${release_dir}/libtorvex.so DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  if(TARGET torvex-cli)
    torvex_install_binary(torvex-cli torvex-cli ${CMAKE_INSTALL_BINDIR} tools)
  endif()
  if(TARGET torvex-sim)
    torvex_install_binary(torvex-sim torvex-sim ${CMAKE_INSTALL_BINDIR} tools)
  endif()
  # udev reads lib/udev/rules.d under /usr; with another prefix, copy the rule
  # to /etc/udev/rules.d.
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/60-torvex.rules
    DESTINATION lib/udev/rules.d COMPONENT tools)
endif()
add_custom_target(torvex_release_binaries ALL DEPENDS ${release_outputs})

install(FILES ${PROJECT_SOURCE_DIR}/include/torvex.h ${PROJECT_SOURCE_DIR}/include/torvex.def
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# ---------------------------------------------------------------- CPack
set(CPACK_PACKAGE_NAME torvex)
set(CPACK_PACKAGE_VENDOR "the torvex developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Library for SAT-CF-e fiscal devices on a USB serial port")
set(CPACK_PACKAGE_CONTACT "torvex developers <torvex@localhost.invalid>")
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_SOURCE_DIR}/build/dist)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_COMPONENTS_ALL runtime dev tools debug)

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(windows_arch win64)
  else()
    set(windows_arch win32)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
  set(CPACK_COMPONENT_RUNTIME_GROUP bundle)
  set(CPACK_COMPONENT_DEV_GROUP bundle)
  set(CPACK_COMPONENT_TOOLS_GROUP bundle)
  set(CPACK_COMPONENT_DEBUG_GROUP debug)
  set(CPACK_ARCHIVE_BUNDLE_FILE_NAME torvex-${PROJECT_VERSION}-${windows_arch})
  set(CPACK_ARCHIVE_DEBUG_FILE_NAME torvex-${PROJECT_VERSION}-${windows_arch}-debug)
  # Everything in one top folder of the zip's own name.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME torvex-${PROJECT_VERSION}-${windows_arch})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
  # libc6 and the C++ runtime from the binaries themselves.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(exact "(= ${PROJECT_VERSION})")

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtorvex${PROJECT_VERSION_MAJOR})
  # The library loads libz.so.1 at run time rather than linking it.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "zlib1g")
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Library for SAT-CF-e fiscal devices\n The 24 functions a point-of-sale program calls to drive a SAT-CF-e\n fiscal device attached over USB as a serial port.")

  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtorvex-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libtorvex${PROJECT_VERSION_MAJOR} ${exact}")
  set(CPACK_COMPONENT_DEV_DESCRIPTION
    "Development files of torvex\n The header torvex.h, the export list torvex.def and the link\n libtorvex.so.")

  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME torvex-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
  # The client loads the library at run time; shlibdeps adds the rest.
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libtorvex${PROJECT_VERSION_MAJOR} ${exact}")
  set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "Command-line client, device simulator and udev rule of torvex\n torvex-cli calls the library's functions; torvex-sim plays a SAT on a\n pseudo-terminal or a serial port.  The udev rule 60-torvex.rules gives the SAT's serial port\n to group dialout (mode 0660) and keeps ModemManager away from it.")

  set(CPACK_DEBIAN_DEBUG_PACKAGE_NAME torvex-dbg)
  set(CPACK_DEBIAN_DEBUG_PACKAGE_SECTION debug)
  set(CPACK_DEBIAN_DEBUG_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_DEBUG_PACKAGE_DEPENDS "libtorvex${PROJECT_VERSION_MAJOR} ${exact}")
  set(CPACK_COMPONENT_DEBUG_DESCRIPTION
    "Debug information of torvex\n The debug information of the library and the tools, in the .debug\n folders their debug links name.")
endif()
include(CPack)
