# SPDX-License-Identifier: MIT
# Install layout and packages.
#
#   cmake --install build/<preset> [--prefix DIR]
#     bin/                 torvex-cli, torvex-sim; torvex.dll and zlib.dll (Windows)
#     lib/                 libtorvex.so.* (Linux); torvex.lib, libtorvex.dll.a (Windows)
#     include/             torvex.h, torvex.def
#     share/doc/torvex/    README.md (Linux); on Windows LICENSE, LICENCE-zlib.txt,
#                          LICENCE-mingw-w64-runtime.txt and copyright (which licence covers what)
#     share/doc/PACKAGE/   copyright (Linux: each Debian package's, machine-readable)
#     lib/udev/rules.d/    60-torvex.rules (Linux)
#     lib/udev/            torvex-closing-wait, the rule's helper (Linux)
#     README.txt, CHANGELOG.md, docs/, examples/   (Windows: the developer's kit;
#                          README.txt from cmake/bundle-README.txt.in)
#   On Windows every text file goes in with CRLF line ends (cmake/bundle-crlf.cmake).
#   cpack --config build/<preset>/CPackConfig.cmake  (./dev package does this)
#     Windows: torvex-<version>-win32.zip / -win64.zip, and -debug.zip
#     Linux:   libtorvex1, libtorvex-dev, torvex-tools and torvex-dbg .deb
#
# Installed binaries are stripped copies from <build>/release/; the debug
# information of each is in <its folder>/.debug/<name>.debug (component debug),
# which its debug link names.  The packages come out the same bytes from the same
# commit: cmake/reproducible.cmake, cmake/package_time.cmake.
include(GNUInstallDirs)

set(release_dir ${PROJECT_BINARY_DIR}/release)
set(release_outputs "")
# Folders in the packages are 0755 whatever the umask of the one who packs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# torvex_licence_text(NAME TITLE DEBIAN_COPYRIGHT FALLBACK): NAME in the build
# folder, TITLE over the licence text of the Debian package's copyright file,
# or over FALLBACK (a file that states it) where that file is missing.
function(torvex_licence_text name title debian_copyright fallback)
  if(EXISTS ${debian_copyright})
    set(source ${debian_copyright})
  elseif(fallback AND EXISTS ${fallback})
    set(source ${fallback})
  else()
    message(FATAL_ERROR "${name}: neither ${debian_copyright} nor a fallback to take its text from")
  endif()
  file(READ ${source} text)
  file(WRITE ${PROJECT_BINARY_DIR}/${name} "${title}.\nThe text below is ${source} of the build machine.\n\n${text}")
endfunction()

# LICENSE as a license paragraph of Debian's machine-readable copyright format
# (cmake/debian-copyright.in and cmake/bundle-copyright.in take it).
file(READ ${PROJECT_SOURCE_DIR}/LICENSE TORVEX_MIT_TEXT)
string(REGEX REPLACE "\n+$" "" TORVEX_MIT_TEXT "${TORVEX_MIT_TEXT}")
string(REPLACE "\n" "\n " TORVEX_MIT_TEXT " ${TORVEX_MIT_TEXT}")
string(REPLACE "\n \n" "\n .\n" TORVEX_MIT_TEXT "${TORVEX_MIT_TEXT}")

# torvex_bundle_text(SOURCE DESTINATION [NAME]): a text file of the zip at
# DESTINATION/NAME (NAME: SOURCE's own by default), with Windows line ends.
function(torvex_bundle_text source destination)
  get_filename_component(name ${source} NAME)
  if(ARGC GREATER 2)
    set(name ${ARGV2})
  endif()
  if(destination STREQUAL ".")
    set(out ${PROJECT_BINARY_DIR}/bundle/${name})
  else()
    set(out ${PROJECT_BINARY_DIR}/bundle/${destination}/${name})
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${source} -DOUTPUT=${out} -P ${PROJECT_SOURCE_DIR}/cmake/bundle-crlf.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/bundle-crlf.cmake
    VERBATIM)
  set(release_outputs ${release_outputs} ${out} PARENT_SCOPE)
  install(FILES ${out} DESTINATION ${destination} COMPONENT bundle)
endfunction()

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
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(windows_arch win64)
  else()
    set(windows_arch win32)
  endif()
  # One component for the zip (debug aside): components packed into one zip
  # would each bring its own entries for the folders they share.
  torvex_install_binary(torvex torvex.dll ${CMAKE_INSTALL_BINDIR} bundle)
  torvex_install_binary(zlib_stdcall zlib.dll ${CMAKE_INSTALL_BINDIR} bundle)
  if(TARGET torvex-cli)
    torvex_version_resource(torvex-cli torvex-cli.exe "torvex command-line client")
    torvex_install_binary(torvex-cli torvex-cli.exe ${CMAKE_INSTALL_BINDIR} bundle)
  endif()
  if(TARGET torvex-sim)
    torvex_version_resource(torvex-sim torvex-sim.exe "torvex SAT device simulator")
    torvex_install_binary(torvex-sim torvex-sim.exe ${CMAKE_INSTALL_BINDIR} bundle)
    # pugixml is built into torvex-sim.exe: its MIT licence goes with it.
    torvex_bundle_text(${TORVEX_PUGIXML_LICENCE} ${CMAKE_INSTALL_DOCDIR} LICENCE-pugixml.txt)
  endif()
  get_property(import_libraries GLOBAL PROPERTY TORVEX_IMPORT_LIBRARIES)
  install(FILES ${import_libraries} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT bundle)
  # The licences, beside README.md: torvex's own, zlib's (built into zlib.dll)
  # and the MinGW-w64 runtime's (its start-up code is in every binary), the last
  # two as the Debian packages built against state them; and a machine-readable
  # summary of which licence covers which file of the bundle.
  torvex_bundle_text(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_INSTALL_DOCDIR})
  file(READ ${TORVEX_ZLIB_INCLUDE}/zlib.h zlib_header)
  string(REGEX MATCH "Copyright \\(C\\) ([0-9-]+ Jean-loup Gailly and Mark Adler)" _ "${zlib_header}")
  set(zlib_holders "${CMAKE_MATCH_1}")
  string(REGEX MATCH "#define ZLIB_VERSION \"([0-9.]+)\"" _ "${zlib_header}")
  set(zlib_version "${CMAKE_MATCH_1}")
  if(NOT zlib_holders OR NOT zlib_version)
    message(FATAL_ERROR "no copyright line or version in ${TORVEX_ZLIB_INCLUDE}/zlib.h")
  endif()
  torvex_licence_text(LICENCE-zlib.txt "zlib, built into zlib.dll"
    /usr/share/doc/libz-mingw-w64-dev/copyright ${TORVEX_ZLIB_INCLUDE}/zlib.h)
  torvex_licence_text(LICENCE-mingw-w64-runtime.txt
    "The MinGW-w64 runtime, whose start-up code is linked into every .dll and .exe of this bundle"
    /usr/share/doc/mingw-w64-common/copyright "")
  # zlib's license paragraph as Debian's copyright file has it.
  file(READ ${PROJECT_BINARY_DIR}/LICENCE-zlib.txt zlib_text)
  string(REGEX MATCH "\nLicense: Zlib\n( [^\n]*\n)+" zlib_paragraph "${zlib_text}")
  string(STRIP "${zlib_paragraph}" zlib_paragraph)
  if(NOT zlib_paragraph)
    set(zlib_paragraph "License: Zlib\n The full text is in LICENCE-zlib.txt.")
  endif()
  # The simulator's paragraph, with pugixml's holder from its own licence.
  set(sim_paragraph "")
  if(TARGET torvex-sim AND TORVEX_PUGIXML_LICENCE)
    file(STRINGS ${TORVEX_PUGIXML_LICENCE} pugixml_holders REGEX "^Copyright \\([cC]\\) " LIMIT_COUNT 1)
    string(REGEX REPLACE "^Copyright \\([cC]\\) " "" pugixml_holders "${pugixml_holders}")
    set(sim_paragraph "Files: bin/torvex-sim.exe bin/.debug/torvex-sim.exe.debug
Copyright: 2026 the torvex developers
 ${pugixml_holders}
License: MIT
Comment: pugixml is built in, under its own MIT licence
 (LICENCE-pugixml.txt), beside the MinGW-w64 runtime and GCC's runtime as above.

")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/bundle-copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
  foreach(text LICENCE-zlib.txt LICENCE-mingw-w64-runtime.txt copyright)
    torvex_bundle_text(${PROJECT_BINARY_DIR}/${text} ${CMAKE_INSTALL_DOCDIR})
  endforeach()

  # The developer's kit: the header and the export list, the zip's own README
  # (it names only what the zip holds), the changes, the documents, and each
  # example's source with the sample sale and the shop's day.
  foreach(header torvex.h torvex.def)
    torvex_bundle_text(${PROJECT_SOURCE_DIR}/include/${header} ${CMAKE_INSTALL_INCLUDEDIR})
  endforeach()
  if(windows_arch STREQUAL win64)
    set(bundle_bits 64)
    set(csc_platform x64)
    set(fpc_cpu x86_64)
    set(python_launcher "py -3-64")
  else()
    set(bundle_bits 32)
    set(csc_platform x86)
    set(fpc_cpu i386)
    set(python_launcher "py -3-32")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/bundle-README.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY)
  torvex_bundle_text(${PROJECT_BINARY_DIR}/README.txt .)
  torvex_bundle_text(${PROJECT_SOURCE_DIR}/CHANGELOG.md .)
  foreach(doc compatibility reliability performance)
    torvex_bundle_text(${PROJECT_SOURCE_DIR}/docs/${doc}.md docs)
  endforeach()
  foreach(example venda.xml cancelamento.xml day.txt c/sell.c python/sale.py
                  csharp/Torvex.cs csharp/Sale.cs pascal/torvex.pas pascal/sale.pas)
    get_filename_component(folder examples/${example} DIRECTORY)
    torvex_bundle_text(${PROJECT_SOURCE_DIR}/examples/${example} ${folder})
  endforeach()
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
  # The rule's helper, where udev looks for a RUN program named without a path.
  torvex_install_binary(torvex-closing-wait torvex-closing-wait lib/udev tools)
  # Each package's licence where Debian looks for it: /usr/share/doc/PACKAGE/copyright.
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian-copyright.in ${PROJECT_BINARY_DIR}/debian-copyright @ONLY)
  foreach(component_package runtime:libtorvex${PROJECT_VERSION_MAJOR} dev:libtorvex-dev
                            tools:torvex-tools debug:torvex-dbg)
    string(REPLACE ":" ";" pair ${component_package})
    list(GET pair 0 component)
    list(GET pair 1 package)
    install(FILES ${PROJECT_BINARY_DIR}/debian-copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
      RENAME copyright COMPONENT ${component})
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/include/torvex.h ${PROJECT_SOURCE_DIR}/include/torvex.def
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
endif()
add_custom_target(torvex_release_binaries ALL DEPENDS ${release_outputs})

# ---------------------------------------------------------------- CPack
set(CPACK_PACKAGE_NAME torvex)
set(CPACK_PACKAGE_VENDOR "the torvex developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Library for SAT-CF-e fiscal devices on a USB serial port")
set(CPACK_PACKAGE_CONTACT "torvex developers <torvex@localhost.invalid>")
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_SOURCE_DIR}/build/dist)
set(CPACK_PACKAGE_CHECKSUM SHA256)
# Every entry of the zips and .debs carries one time: SOURCE_DATE_EPOCH, the
# packer's or else the time of the commit packed (cmake/package_time.cmake).
set(CPACK_TORVEX_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_time.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_COMPONENTS_ALL bundle debug)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_ARCHIVE_BUNDLE_FILE_NAME torvex-${PROJECT_VERSION}-${windows_arch})
  set(CPACK_ARCHIVE_DEBUG_FILE_NAME torvex-${PROJECT_VERSION}-${windows_arch}-debug)
  # Everything in one top folder of the zip's own name.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME torvex-${PROJECT_VERSION}-${windows_arch})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_COMPONENTS_ALL runtime dev tools debug)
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
    "Command-line client, device simulator and udev rule of torvex\n torvex-cli calls the library's functions; torvex-sim plays a SAT on a\n pseudo-terminal or a serial port.  The udev rule 60-torvex.rules gives the SAT's serial port\n to group dialout (mode 0660), keeps ModemManager away from it, and sets\n its closing wait to none (torvex-closing-wait).")

  set(CPACK_DEBIAN_DEBUG_PACKAGE_NAME torvex-dbg)
  set(CPACK_DEBIAN_DEBUG_PACKAGE_SECTION debug)
  set(CPACK_DEBIAN_DEBUG_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_DEBUG_PACKAGE_DEPENDS "libtorvex${PROJECT_VERSION_MAJOR} ${exact}")
  set(CPACK_COMPONENT_DEBUG_DESCRIPTION
    "Debug information of torvex\n The debug information of the library and the tools, in the .debug\n folders their debug links name.")
endif()
include(CPack)
