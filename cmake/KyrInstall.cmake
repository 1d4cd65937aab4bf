# Install rules and the Debian packages (CPack) of the programs and the library.
#
# Layout under the prefix (GNUInstallDirs; <libdir> is lib/<multiarch triplet> on Debian):
#   bin/                       KYRDesktop_<version>, KYRDesktop_launcher, kyr-storage-server, kyr-seed-demo
#   <libdir>/                  libkyr3_api.so.<version> (SONAME libkyr3_api.so.<major>), the .so link,
#                              pkgconfig/kyr3_api.pc, cmake/kyr3_api/ (find_package(kyr3_api))
#   <libdir>/kyr/              private: kyr-hdf5-probe, libkyr_api-3.so, libkyr_gui.so
#   include/                   kyr3_api.h
#   share/applications/        kyr-desktop.desktop;  share/icons/hicolor/<size>/apps/kyr-desktop.png
#   share/man/man1/            a manual page for each program
# Every run path is relative to the file that holds it ($ORIGIN), so a moved prefix keeps working.
# The library finds its probe in kyr/ beside itself (kyr-parsers/src/hdf5/hdf5_guard.cpp).
#
# Components: "desktop" (the programs and the GUI library), "library" (the C library, the probe
# and the GUI's client library), "development" (the header, the .so link, the pkg-config file and
# the CMake package) and "server" (the stand-in and its demo seeder).
#
# The library goes into the multiarch folder, as Debian's own do (GNUInstallDirs picks it only for
# the prefix /usr, and the packages are made from a build of any prefix).
if(CMAKE_LIBRARY_ARCHITECTURE AND (NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR "$CACHE{CMAKE_INSTALL_LIBDIR}" STREQUAL "lib"))
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (lib/<multiarch triplet>)" FORCE)
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KYR_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/kyr)

# $ORIGIN-relative run path from the folder FROM (under the prefix) to each folder of the list.
function(kyr_origin_rpath out from)
  set(paths)
  foreach(to IN LISTS ARGN)
    file(RELATIVE_PATH rel /${from} /${to})
    if(rel STREQUAL "")
      list(APPEND paths "$ORIGIN")
    else()
      list(APPEND paths "$ORIGIN/${rel}")
    endif()
  endforeach()
  set(${out} "${paths}" PARENT_SCOPE)
endfunction()

kyr_origin_rpath(kyr_program_rpath ${CMAKE_INSTALL_BINDIR} ${KYR_PRIVATE_LIBDIR} ${CMAKE_INSTALL_LIBDIR})
kyr_origin_rpath(kyr_private_rpath ${KYR_PRIVATE_LIBDIR} ${KYR_PRIVATE_LIBDIR} ${CMAKE_INSTALL_LIBDIR})

set_target_properties(kyr3_api PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
set_target_properties(KYRDesktop KYRDesktop_launcher kyr-storage-server kyr-seed-demo PROPERTIES
  INSTALL_RPATH "${kyr_program_rpath}")
set_target_properties(kyr_gui kyr_api-3 PROPERTIES INSTALL_RPATH "${kyr_private_rpath}")

# The library and its header; the installed target reads its header from include/.
target_include_directories(kyr3_api INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS kyr3_api EXPORT kyr3_apiTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development)
install(FILES ${CMAKE_BINARY_DIR}/kyrr/kyr-api/generated/include/kyr3_api.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(TARGETS kyr_hdf5_probe RUNTIME DESTINATION ${KYR_PRIVATE_LIBDIR} COMPONENT library)
install(TARGETS kyr_api-3 LIBRARY DESTINATION ${KYR_PRIVATE_LIBDIR} COMPONENT library NAMELINK_SKIP)

install(EXPORT kyr3_apiTargets NAMESPACE kyr3_api:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kyr3_api
  COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kyr3_apiConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/kyr3_apiConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kyr3_api)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/kyr3_apiConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/kyr3_apiConfig.cmake ${CMAKE_BINARY_DIR}/packaging/kyr3_apiConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kyr3_api COMPONENT development)

# pkg-config: the prefix is found from the .pc file's own folder, so a moved prefix still serves.
file(RELATIVE_PATH kyr_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" kyr_pc_to_prefix "${kyr_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kyr3_api.pc.in ${CMAKE_BINARY_DIR}/packaging/kyr3_api.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/kyr3_api.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

# The desktop program, its launcher and the GUI library.
install(TARGETS KYRDesktop KYRDesktop_launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT desktop)
install(TARGETS kyr_gui LIBRARY DESTINATION ${KYR_PRIVATE_LIBDIR} COMPONENT desktop NAMELINK_SKIP)
install(FILES ${CMAKE_SOURCE_DIR}/desktop/kyr-desktop.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
foreach(size IN ITEMS 16 32 48 128)
  install(FILES ${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/kyr-desktop.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT desktop)
endforeach()

# The stand-in storage server and its demo seeder.
install(TARGETS kyr-storage-server kyr-seed-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)

set(KYR_PACKAGE_MAINTAINER "KYR Desktop developers <kyr-desktop@example.org>" CACHE STRING
    "The Maintainer of the Debian packages (name and mail address)")

# What Debian asks of every package: a copyright file and a compressed change log in its
# documentation folder. The change log is kept in the tree (scripts/packaging/changelog), its
# newest entry for this version: a new version adds its entry there.
set(kyr_deb_release 1)
file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/packaging/changelog kyr_changelog_top LIMIT_COUNT 1)
if(NOT kyr_changelog_top MATCHES "^kyr-desktop \\(${PROJECT_VERSION}-${kyr_deb_release}\\) ")
  message(FATAL_ERROR "scripts/packaging/changelog begins with \"${kyr_changelog_top}\": its newest entry must be "
                      "kyr-desktop (${PROJECT_VERSION}-${kyr_deb_release}), the version being built")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/packaging/changelog)
set(kyr_docs ${CMAKE_BINARY_DIR}/packaging/doc)
file(MAKE_DIRECTORY ${kyr_docs})
# gzip -9n: no name nor time in the compressed file, so that a rebuild gives the same bytes.
function(kyr_gzip from to)
  execute_process(COMMAND gzip -9n -c ${from} OUTPUT_FILE ${to} COMMAND_ERROR_IS_FATAL ANY)
endfunction()
kyr_gzip(${CMAKE_SOURCE_DIR}/scripts/packaging/changelog ${kyr_docs}/changelog.Debian.gz)
set(kyr_deb_names desktop kyr-desktop library libkyr3-api${PROJECT_VERSION_MAJOR} development libkyr3-api-dev
                  server kyr-storage-server)
while(kyr_deb_names)
  list(POP_FRONT kyr_deb_names component package)
  install(FILES ${CMAKE_SOURCE_DIR}/scripts/packaging/copyright ${kyr_docs}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endwhile()

# A manual page for each program, written from what its --help (or its command line) takes.
set(kyr_man ${CMAKE_BINARY_DIR}/packaging/man)
file(MAKE_DIRECTORY ${kyr_man})
set(kyr_man_pages desktop KYRDesktop KYRDesktop_${PROJECT_VERSION} desktop KYRDesktop_launcher KYRDesktop_launcher
                  server kyr-storage-server kyr-storage-server server kyr-seed-demo kyr-seed-demo)
while(kyr_man_pages)
  list(POP_FRONT kyr_man_pages component source program)
  set(page ${CMAKE_SOURCE_DIR}/scripts/packaging/man/${source}.1.in)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page})
  configure_file(${page} ${kyr_man}/${program}.1 @ONLY)
  kyr_gzip(${kyr_man}/${program}.1 ${kyr_man}/${program}.1.gz)
  install(FILES ${kyr_man}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endwhile()

# Debug information: each program and library of a package is stripped as it is installed (as
# dh_strip does), its debug information going into the package's -dbgsym package under its build
# id (lib/debug/.build-id/), so that a crash of an installed copy can be read. The -dbgsym
# package's documentation folder is a link to its package's.
set(kyr_debug_components desktop library server)
set(kyr_debug_packages kyr-desktop libkyr3-api${PROJECT_VERSION_MAJOR} kyr-storage-server)
function(kyr_split_debug component destination)
  foreach(target IN LISTS ARGN)
    get_target_property(type ${target} TYPE)
    set(strip --remove-section=.comment --remove-section=.note)
    if(type STREQUAL "SHARED_LIBRARY")
      list(APPEND strip --strip-unneeded)
    else()
      list(APPEND strip --strip-all)
    endif()
    install(CODE "
      execute_process(COMMAND ${CMAKE_STRIP} ${strip}
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\"
                      COMMAND_ERROR_IS_FATAL ANY)"
      COMPONENT ${component})
    install(CODE "
      execute_process(COMMAND readelf -n \"$<TARGET_FILE:${target}>\" OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
      if(NOT notes MATCHES \"Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)\")
        message(FATAL_ERROR \"$<TARGET_FILE_NAME:${target}> has no build id\")
      endif()
      set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/debug/.build-id/\${CMAKE_MATCH_1}\")
      file(MAKE_DIRECTORY \"\${dir}\")
      execute_process(COMMAND ${CMAKE_OBJCOPY} --only-keep-debug --compress-debug-sections \"$<TARGET_FILE:${target}>\"
                              \"\${dir}/\${CMAKE_MATCH_2}.debug\" COMMAND_ERROR_IS_FATAL ANY)
      file(CHMOD \"\${dir}/\${CMAKE_MATCH_2}.debug\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)"
      COMPONENT ${component}_dbgsym)
  endforeach()
endfunction()
kyr_split_debug(desktop ${CMAKE_INSTALL_BINDIR} KYRDesktop KYRDesktop_launcher)
kyr_split_debug(desktop ${KYR_PRIVATE_LIBDIR} kyr_gui)
kyr_split_debug(library ${CMAKE_INSTALL_LIBDIR} kyr3_api)
kyr_split_debug(library ${KYR_PRIVATE_LIBDIR} kyr_hdf5_probe kyr_api-3)
kyr_split_debug(server ${CMAKE_INSTALL_BINDIR} kyr-storage-server kyr-seed-demo)
foreach(component package IN ZIP_LISTS kyr_debug_components kyr_debug_packages)
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/doc\")
    file(CREATE_LINK ${package} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/doc/${package}-dbgsym\" SYMBOLIC)"
    COMPONENT ${component}_dbgsym)
endforeach()

# Debian packages: cpack -G DEB in the build folder (scripts/package).
set(CPACK_PACKAGE_NAME kyr-desktop)
set(CPACK_PACKAGE_VENDOR "KYR Desktop developers")
set(CPACK_PACKAGE_CONTACT "${KYR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KYR Desktop and its client library")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL desktop library development server desktop_dbgsym library_dbgsym server_dbgsym)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${kyr_deb_release})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# dpkg-shlibdeps finds the private libraries of the packages here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/kyrr/kyr-api ${CMAKE_BINARY_DIR}/platform/kyr_api-3 ${CMAKE_BINARY_DIR}/gui)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME kyr-desktop)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libkyr3-api${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkyr3-api-dev)
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME kyr-storage-server)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The library's package runs ldconfig through dpkg's trigger alone, and ships no maintainer
# scripts. CPack writes a postinst and a postrm that call ldconfig for a library in /usr/lib unless
# the control files name scripts of those names; it adds only the named files that exist. The two
# names point where no file is, so that neither script is made (CPack warns of each missing file).
file(WRITE ${CMAKE_BINARY_DIR}/packaging/triggers "activate-noawait ldconfig\n")
file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/packaging/no-scripts)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/triggers
    ${CMAKE_BINARY_DIR}/packaging/no-scripts/postinst ${CMAKE_BINARY_DIR}/packaging/no-scripts/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_DESKTOP_DEPENDS library)
set(CPACK_COMPONENT_SERVER_DEPENDS library)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
foreach(component package IN ZIP_LISTS kyr_debug_components kyr_debug_packages)
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_DBGSYM_PACKAGE_NAME ${package}-dbgsym)
  set(CPACK_DEBIAN_${c}_DBGSYM_PACKAGE_SECTION debug)
  set(CPACK_DEBIAN_${c}_DBGSYM_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_COMPONENT_${c}_DBGSYM_DEPENDS ${component})
  set(CPACK_COMPONENT_${c}_DBGSYM_DESCRIPTION "debug symbols for ${package}\nThe debug information of the programs and libraries of ${package}.")
endforeach()
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION
    "desktop client of a storage service for 3D geoscience data\n"
    "KYR Desktop browses and manages the feature classes and models of a\n"
    "storage server, uploads features from many exchange formats and downloads\n"
    "them into many formats.")
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
    "client library of a storage service for 3D geoscience data\n"
    "The C interface of the storage service's client, with the readers and\n"
    "writers of its exchange formats.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "client library of a storage service for 3D geoscience data (development)\n"
    "The C header of the storage service's client library, with its pkg-config\n"
    "file and CMake package (find_package(kyr3_api)).")
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "in-memory stand-in for the storage server of KYR Desktop\n"
    "A storage server that keeps everything in memory, for tests and local runs\n"
    "of KYR Desktop, with a tool that seeds it with demo data.")
include(CPack)

# The installed copy and the packages, tested in the optimised build (the sanitizer build's
# programs need the sanitizers' run-time settings and are not what a user installs). Debian's
# Python runs them, for its python3-netcdf4.
if(KYR_BUILD_TESTS AND NOT KYR_SANITIZE AND NOT KYR_FUZZ)
  find_program(KYR_XVFB_RUN xvfb-run REQUIRED)
  math(EXPR kyr_install_display "${KYR_XVFB_FIRST_DISPLAY} + 7")
  add_test(NAME kyr_install_test
           COMMAND ${KYR_XVFB_RUN} -a -n ${kyr_install_display} -s "-screen 0 1600x1000x24"
                   /usr/bin/python3 ${CMAKE_SOURCE_DIR}/scripts/tests/install_test.py
                   --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR} --cmake ${CMAKE_COMMAND}
                   --libdir ${CMAKE_INSTALL_LIBDIR} --version ${PROJECT_VERSION})
  set_tests_properties(kyr_install_test PROPERTIES TIMEOUT 600)
  add_test(NAME kyr_package_deb
           COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/scripts/tests/package_test.py
                   --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR} --cpack ${CMAKE_CPACK_COMMAND}
                   --libdir ${CMAKE_INSTALL_LIBDIR} --version ${PROJECT_VERSION})
  set_tests_properties(kyr_package_deb PROPERTIES TIMEOUT 900)
endif()
