# Installation and packages: `cpack -G DEB` (a package lintian passes),
# `cpack -G TGZ`, and on Windows `cpack -G ZIP`.
include(GNUInstallDirs)

# Who answers for the package: set it when configuring.
set(TOKLIST_MAINTAINER "toklist authors <toklist@users.noreply.github.com>" CACHE STRING
    "Maintainer and contact of the packages, as Name <address>")

if(WIN32)
  install(TARGETS toklist RUNTIME DESTINATION .)
else()
  install(TARGETS toklist RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

find_program(TOKLIST_GZIP gzip)
find_program(TOKLIST_MANDOC mandoc)
find_program(TOKLIST_COL col)
set(docs "${CMAKE_BINARY_DIR}/doc")
file(MAKE_DIRECTORY "${docs}")

if(WIN32)
  # The zip: toklist.exe, the licence, the README and the manual as text.
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES README.md DESTINATION .)
  if(TOKLIST_MANDOC AND TOKLIST_COL)
    # Plain text: col drops the overstrikes that make bold on a terminal.
    add_custom_command(OUTPUT "${docs}/toklist.txt"
      COMMAND sh -c "'${TOKLIST_MANDOC}' -T ascii '${PROJECT_SOURCE_DIR}/toklist.1' | '${TOKLIST_COL}' -bx > '${docs}/toklist.txt'"
      DEPENDS toklist.1 VERBATIM)
    add_custom_target(toklist-manual-text ALL DEPENDS "${docs}/toklist.txt")
    install(FILES "${docs}/toklist.txt" DESTINATION .)
  else()
    install(FILES toklist.1 DESTINATION . RENAME toklist.1.txt)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  # The manual, gzipped as distributions install it; the copyright in
  # Debian's machine-readable form, holding the licence; the changelog.
  configure_file(packaging/copyright "${docs}/copyright" @ONLY)
  configure_file(packaging/changelog.in "${docs}/changelog" @ONLY)
  configure_file(toklist.1 "${docs}/toklist.1" COPYONLY)
  if(TOKLIST_GZIP)
    foreach(f IN ITEMS toklist.1 changelog)
      add_custom_command(OUTPUT "${docs}/${f}.gz"
        COMMAND "${TOKLIST_GZIP}" -9 -n -c "${docs}/${f}" > "${docs}/${f}.gz"
        DEPENDS "${docs}/${f}" VERBATIM)
    endforeach()
    add_custom_target(toklist-docs ALL DEPENDS "${docs}/toklist.1.gz" "${docs}/changelog.gz")
    install(FILES "${docs}/toklist.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES "${docs}/changelog.gz" DESTINATION ${CMAKE_INSTALL_DOCDIR})
  else()
    install(FILES toklist.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES "${docs}/changelog" DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
  install(FILES "${docs}/copyright" README.md NEWS DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR DEB TGZ)
endif()

set(CPACK_PACKAGE_VENDOR "the toklist authors")
set(CPACK_PACKAGE_CONTACT "${TOKLIST_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "toklist reads the file test.txt in the current directory as raw bytes,
echoes every space-separated token as it splits it off, then lists every
distinct token once, in unsigned byte order, one per line. Only the space
byte separates tokens; a newline belongs to the token that ends its line.
It is exact on any input, binary data included, and far faster and leaner
than the obvious program or a pipeline of tr and sort.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies as dpkg-shlibdeps finds them in the binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
