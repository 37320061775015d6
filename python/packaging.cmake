# SPDX-License-Identifier: MIT
# python3-wlpack, the Python module (component python), added to the Debian
# packages by cmake/packaging.cmake where the module is built. The module
# carries the library's code (the archive is linked in), so it needs no
# libwlpack2: it depends on the Python minor version it was built for, as
# Debian's policy asks of an extension, and on what dpkg-shlibdeps finds.
if(NOT TARGET wlpack_python)
  return()
endif()

list(APPEND CPACK_COMPONENTS_ALL python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-wlpack)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${WL_PYTHON_DEPENDS}")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION [=[Python module to pack word lists into a front-coded file and look words up
wlpack packs a plain word list into a compact front-coded file: each word of
up to 8 bytes is stored as the number of leading bytes it shares with the word
before it, then the bytes that differ. The module packs, unpacks and reads
such lists from Python, and looks words up in a packed list mapped from a
file without unpacking it.]=])

install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_PYTHON_PACKAGE_NAME} COMPONENT python EXCLUDE_FROM_ALL)
