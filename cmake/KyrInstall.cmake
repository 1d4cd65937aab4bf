# Install rules and the Debian packages (CPack) of the programs and the library.
#
# Layout under the prefix (GNUInstallDirs):
#   bin/                       KYRDesktop_<version>, KYRDesktop_launcher, kyr-storage-server, kyr-seed-demo
#   <libdir>/                  libkyr3_api.so.<version> (SONAME libkyr3_api.so.<major>), the .so link,
#                              pkgconfig/kyr3_api.pc, cmake/kyr3_api/ (find_package(kyr3_api))
#   <libdir>/kyr/              private: kyr-hdf5-probe, libkyr_api-3.so, libkyr_gui.so
#   include/                   kyr3_api.h
#   share/applications/        kyr-desktop.desktop;  share/icons/hicolor/<size>/apps/kyr-desktop.png
# Every run path is relative to the file that holds it ($ORIGIN), so a moved prefix keeps working.
# The library finds its probe in kyr/ beside itself (kyr-parsers/src/hdf5/hdf5_guard.cpp).
#
# Components: "desktop" (the programs and the GUI library), "library" (the C library with its
# header, the probe and the GUI's client library) and "server" (the stand-in and its demo seeder).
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
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT library)
install(FILES ${CMAKE_BINARY_DIR}/kyrr/kyr-api/generated/include/kyr3_api.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT library)
install(TARGETS kyr_hdf5_probe RUNTIME DESTINATION ${KYR_PRIVATE_LIBDIR} COMPONENT library)
install(TARGETS kyr_api-3 LIBRARY DESTINATION ${KYR_PRIVATE_LIBDIR} COMPONENT library NAMELINK_SKIP)

install(EXPORT kyr3_apiTargets NAMESPACE kyr3_api:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kyr3_api
  COMPONENT library)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kyr3_apiConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/kyr3_apiConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kyr3_api)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/kyr3_apiConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/kyr3_apiConfig.cmake ${CMAKE_BINARY_DIR}/packaging/kyr3_apiConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kyr3_api COMPONENT library)

# pkg-config: the prefix is found from the .pc file's own folder, so a moved prefix still serves.
file(RELATIVE_PATH kyr_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" kyr_pc_to_prefix "${kyr_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kyr3_api.pc.in ${CMAKE_BINARY_DIR}/packaging/kyr3_api.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/kyr3_api.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT library)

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
# documentation folder.
set(kyr_deb_names desktop kyr-desktop library libkyr3-api${PROJECT_VERSION_MAJOR} server kyr-storage-server)
set(kyr_docs ${CMAKE_BINARY_DIR}/packaging/doc)
string(TIMESTAMP kyr_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
while(kyr_deb_names)
  list(POP_FRONT kyr_deb_names component package)
  file(MAKE_DIRECTORY ${kyr_docs}/${package})
  configure_file(${CMAKE_SOURCE_DIR}/scripts/packaging/copyright ${kyr_docs}/${package}/copyright COPYONLY)
  file(WRITE ${kyr_docs}/${package}/changelog.Debian
       "${package} (${PROJECT_VERSION}-1) unstable; urgency=medium\n\n  * Release ${PROJECT_VERSION}.\n\n"
       " -- ${KYR_PACKAGE_MAINTAINER}  ${kyr_changelog_date}\n")
  install(FILES ${kyr_docs}/${package}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
    COMPONENT ${component})
  install(CODE "
    set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/doc/${package}\")
    file(MAKE_DIRECTORY \"\${dir}\")
    execute_process(COMMAND gzip -9n -c \"${kyr_docs}/${package}/changelog.Debian\"
                    OUTPUT_FILE \"\${dir}/changelog.Debian.gz\" COMMAND_ERROR_IS_FATAL ANY)"
    COMPONENT ${component})
endwhile()

# Debian packages: cpack -G DEB in the build folder (scripts/package).
set(CPACK_PACKAGE_NAME kyr-desktop)
set(CPACK_PACKAGE_VENDOR "KYR Desktop developers")
set(CPACK_PACKAGE_CONTACT "${KYR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KYR Desktop and its client library")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL desktop library server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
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
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME kyr-storage-server)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The library's package runs ldconfig through dpkg's trigger.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_DESKTOP_DEPENDS library)
set(CPACK_COMPONENT_SERVER_DEPENDS library)
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION
    "desktop client of a storage service for 3D geoscience data\n"
    "KYR Desktop browses and manages the feature classes and models of a\n"
    "storage server, uploads features from many exchange formats and downloads\n"
    "them into many formats.")
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
    "client library of a storage service for 3D geoscience data\n"
    "The C interface of the storage service's client, with the readers and\n"
    "writers of its exchange formats, its C header, pkg-config and CMake files.")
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
                   --build ${CMAKE_BINARY_DIR} --cpack ${CMAKE_CPACK_COMMAND})
  set_tests_properties(kyr_package_deb PROPERTIES TIMEOUT 900)
endif()
