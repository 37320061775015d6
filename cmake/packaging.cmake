# SPDX-License-Identifier: MIT
# The Debian packages: `cpack -G DEB` in a build folder (or `cpack` alone)
# makes three, split as Debian splits a library and its programs, from the
# install components:
#
#   libwlpack2     the shared library (component library)
#   libwlpack-dev  headers, static library, the .so link, the CMake package,
#                  the .pc file and format.md (component development);
#                  depends on libwlpack2 of the same version
#   wlpack         the programs and their man pages (component programs); they
#                  link the library's objects statically, each only what it
#                  uses, so they need no libwlpack2
#   python3-wlpack the Python module, where it is built (python/packaging.cmake)
#
# Each under /usr, with a copyright file and a changelog in its
# /usr/share/doc folder, compressed man pages, and the dependencies that
# dpkg-shlibdeps finds. `cmake --install` keeps its own prefix; only the
# packages are laid out under /usr.
#
# Needs dpkg-dev (dpkg-shlibdeps computes the dependencies) and file.

set(CPACK_PACKAGE_NAME wlpack)
set(CPACK_PACKAGE_VENDOR "wlpack")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Each package's description below starts with its own synopsis line; a
# package-wide summary would be put before every one of them.
set(CPACK_PACKAGE_CONTACT "wlpack maintainers <wlpack@example.org>" CACHE STRING
  "Maintainer of the Debian packages, as \"Name <address>\"")

# The values reach CPack as they are written here.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development programs)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libwlpack${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The library's package tells dpkg that it provides libwlpack.so.N, with a
# shlibs file of its own (the one CPack would generate, "(>=" the version:
# CPack's own looks for a soname in every package's libraries, the Python
# module's too, and warns where there is none) and a symbols file that lists
# every exported symbol with the version that brought it (tests/abi_check.sh
# keeps it true to the library). ldconfig runs from dpkg's trigger, as Debian
# asks of a library now. CPack would also write postinst and postrm scripts
# calling it, unless the package brings its own; it must bring none (a
# postrm keeps a removed package known as "rc" until it is purged), and
# CPack has no setting for that: the two are named where no file is, which
# CPack skips, saying that they are missing.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/shlibs.in ${PROJECT_BINARY_DIR}/debian/shlibs @ONLY)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/triggers ${CMAKE_CURRENT_LIST_DIR}/debian/symbols
  ${PROJECT_BINARY_DIR}/debian/shlibs ${CMAKE_CURRENT_LIST_DIR}/debian/none/postinst
  ${CMAKE_CURRENT_LIST_DIR}/debian/none/postrm)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION [=[library to pack word lists into a front-coded file
wlpack packs a plain word list into a compact front-coded file: each word of
up to 8 bytes is stored as the number of leading bytes it shares with the word
before it, then the bytes that differ. The library packs, unpacks and reads
such lists in memory, from C++ and from C, without any I/O of its own.
.
This package holds the shared library.]=])

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libwlpack-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION [=[library to pack word lists into a front-coded file (development files)
wlpack packs a plain word list into a compact front-coded file: each word of
up to 8 bytes is stored as the number of leading bytes it shares with the word
before it, then the bytes that differ. The library packs, unpacks and reads
such lists in memory, from C++ and from C, without any I/O of its own.
.
This package holds the headers, the static library, a CMake package
(find_package(wlpack)), a pkg-config file and the format's description.]=])

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME wlpack)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION [=[pack word lists into a compact front-coded file, unpack and search them
wlpack packs a plain word list into a compact front-coded file: each word of
up to 8 bytes is stored as the number of leading bytes it shares with the word
before it, then the bytes that differ. wlunpack restores the words, one per
line, in the same order. wllook prints the words of a packed list that begin
with a string, as look(1) does with a sorted text file. wlmerge gives the
union, intersection or difference of sorted packed lists.]=])

# Every package carries its copyright file and a changelog in its doc folder.
string(TIMESTAMP WL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
foreach(component library development programs)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_BINARY_DIR}/debian/changelog DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(${PROJECT_SOURCE_DIR}/python/packaging.cmake)

# Read by CPack for each generator it runs: the Debian packages are laid out
# under /usr; a source package keeps the tree as it is.
set(WL_CPACK_OPTIONS ${PROJECT_BINARY_DIR}/wlpack_cpack_options.cmake)
file(CONFIGURE OUTPUT ${WL_CPACK_OPTIONS} @ONLY CONTENT [=[
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
]=])
set(CPACK_PROJECT_CONFIG_FILE ${WL_CPACK_OPTIONS})

# What dh_compress and dh_strip do to Debian's own packages, done by CPack
# on the staged files before it builds them: man pages and changelogs
# compressed with gzip -9n (no name, no time stamp, so that a package is the
# same from one build to the next), and the binaries rid of the compiler's
# .comment and .note sections, which the install's strip leaves, and the
# archive of its debug information (dpkg-buildflags asks for -g).
set(WL_DEBIANIZE ${PROJECT_BINARY_DIR}/wlpack_debianize.cmake)
file(CONFIGURE OUTPUT ${WL_DEBIANIZE} @ONLY CONTENT [=[
if(CPACK_GENERATOR STREQUAL "DEB")
  file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
  foreach(file IN LISTS staged)
    if(IS_SYMLINK "${file}")
      continue()
    endif()
    if(IS_DIRECTORY "${file}")
      # Folders staged under a umask such as 027 get the usual mode, as
      # dh_fixperms gives them.
      file(CHMOD "${file}" DIRECTORY_PERMISSIONS
        OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
      continue()
    endif()
    if(file MATCHES "/share/man/man[1-9]/[^/]*\\.[1-9]$|/share/doc/[^/]*/changelog$")
      set(command gzip -9nf "${file}")
    elseif(file MATCHES "/bin/[^/]*$|\\.so\\.[0-9.]+$|\\.a$")
      set(command "@CMAKE_STRIP@" --remove-section=.comment --remove-section=.note)
      if(file MATCHES "\\.a$")
        list(APPEND command --strip-debug --enable-deterministic-archives)
      endif()
      list(APPEND command "${file}")
    else()
      continue()
    endif()
    execute_process(COMMAND ${command} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${command} failed")
    endif()
  endforeach()
endif()
]=])
set(CPACK_PRE_BUILD_SCRIPTS ${WL_DEBIANIZE})

# `cpack --config CPackSourceConfig.cmake`: the sources, without build folders.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/" "/CMakeUserPresets\\.json$")

include(CPack)
