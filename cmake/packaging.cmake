# The Debian package: `cpack -G DEB` in a build folder (or `cpack` alone)
# makes wlpack_<version>_<arch>.deb holding what `cmake --install` installs,
# under /usr: the programs and their man pages, the library, its headers, the
# CMake package and the pkg-config file. `cmake --install` keeps its own
# prefix; only the package is laid out under /usr.
#
# Needs dpkg-dev (dpkg-shlibdeps computes the dependencies) and file.

set(CPACK_PACKAGE_NAME wlpack)
set(CPACK_PACKAGE_VENDOR "wlpack")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pack word lists into a compact front-coded file, and unpack them")
set(CPACK_PACKAGE_DESCRIPTION [=[
wlpack packs a plain word list into a compact front-coded file: each word of
up to 8 bytes is stored as the number of leading bytes it shares with the word
before it, then the bytes that differ. wlunpack restores the words, one per
line, in the same order.

The package also holds the library that both programs are built on
(libwlpack, C++ and C interfaces, no I/O), with its headers, a CMake package
(find_package(wlpack)) and a pkg-config file.]=])
set(CPACK_PACKAGE_CONTACT "wlpack maintainers <wlpack@example.org>" CACHE STRING
  "Maintainer of the Debian package, as \"Name <address>\"")

# The values reach CPack as they are written here.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)

# Read by CPack for each generator it runs: the Debian package is laid out
# under /usr; a source package keeps the tree as it is.
set(WL_CPACK_OPTIONS ${PROJECT_BINARY_DIR}/wlpack_cpack_options.cmake)
file(CONFIGURE OUTPUT ${WL_CPACK_OPTIONS} @ONLY CONTENT [=[
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
]=])
set(CPACK_PROJECT_CONFIG_FILE ${WL_CPACK_OPTIONS})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shared build (BUILD_SHARED_LIBS=ON) ships libwlpack.so.N: tell dpkg
# which package provides it, and run ldconfig on install and removal.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# Debian keeps man pages compressed with gzip -9n (no name, no time stamp, so
# that the package is the same from one build to the next). The install rules
# put them in plain; the package gets them compressed.
set(WL_COMPRESS_MAN_PAGES ${PROJECT_BINARY_DIR}/wlpack_compress_man_pages.cmake)
file(CONFIGURE OUTPUT ${WL_COMPRESS_MAN_PAGES} @ONLY CONTENT [=[
# Run by CPack on the staged files before it builds the package.
if(CPACK_GENERATOR STREQUAL "DEB")
  file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man[1-9]/*.[1-9]")
  foreach(page IN LISTS pages)
    execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "gzip could not compress ${page}")
    endif()
  endforeach()
endif()
]=])
set(CPACK_PRE_BUILD_SCRIPTS ${WL_COMPRESS_MAN_PAGES})

# `cpack --config CPackSourceConfig.cmake`: the sources, without build folders.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/" "/CMakeUserPresets\\.json$")

include(CPack)
