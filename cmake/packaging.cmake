# Installation and packages. `cpack` makes a .tar.gz everywhere, and
# beside it a .deb where dpkg is found and an .rpm where rpmbuild is;
# `cpack -G DEB` or `-G RPM` asks for one alone. On Windows it makes the
# zip. The version is TOKLIST_VERSION_FULL (cmake/version.cmake).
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

# The manual as installed: the source's release number where it names
# the version (its footer and its history) made the build's own.
configure_file(toklist.1 "${docs}/toklist.1.source" COPYONLY)
file(READ "${docs}/toklist.1.source" manual)
string(REPLACE ".Os toklist ${PROJECT_VERSION}\n" ".Os toklist ${TOKLIST_VERSION_FULL}\n" manual "${manual}")
string(REPLACE "\n${PROJECT_VERSION}.\n" "\n${TOKLIST_VERSION_FULL}.\n" manual "${manual}")
file(WRITE "${docs}/toklist.1.new" "${manual}")
configure_file("${docs}/toklist.1.new" "${docs}/toklist.1" COPYONLY)

if(WIN32)
  # The zip: toklist.exe, the licence, the README and the manual as text.
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES README.md DESTINATION .)
  if(TOKLIST_MANDOC AND TOKLIST_COL)
    # Plain text: col drops the overstrikes that make bold on a terminal.
    add_custom_command(OUTPUT "${docs}/toklist.txt"
      COMMAND sh -c "'${TOKLIST_MANDOC}' -T ascii '${docs}/toklist.1' | '${TOKLIST_COL}' -bx > '${docs}/toklist.txt'"
      DEPENDS "${docs}/toklist.1" VERBATIM)
    add_custom_target(toklist-manual-text ALL DEPENDS "${docs}/toklist.txt")
    install(FILES "${docs}/toklist.txt" DESTINATION .)
  else()
    message(WARNING "mandoc or col was not found (Debian: apt-get install mandoc bsdextrautils): "
      "the zip will hold the manual's mdoc source as toklist.1.txt, not the text toklist.txt")
    install(FILES "${docs}/toklist.1" DESTINATION . RENAME toklist.1.txt)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  # The manual, gzipped as distributions install it; the licence, the
  # README and NEWS on every system. The copyright in Debian's
  # machine-readable form and the Debian changelog go into the .deb alone
  # (the component "debian", which a plain install leaves out).
  configure_file(packaging/copyright "${docs}/copyright" @ONLY)
  configure_file(packaging/changelog.in "${docs}/changelog" @ONLY)
  if(TOKLIST_GZIP)
    foreach(f IN ITEMS toklist.1 changelog)
      add_custom_command(OUTPUT "${docs}/${f}.gz"
        COMMAND "${TOKLIST_GZIP}" -9 -n -c "${docs}/${f}" > "${docs}/${f}.gz"
        DEPENDS "${docs}/${f}" VERBATIM)
    endforeach()
    add_custom_target(toklist-docs ALL DEPENDS "${docs}/toklist.1.gz" "${docs}/changelog.gz")
    install(FILES "${docs}/toklist.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES "${docs}/changelog.gz" DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
  else()
    install(FILES "${docs}/toklist.1" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES "${docs}/changelog" DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
  endif()
  install(FILES README.md NEWS DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The licence itself everywhere but in the .deb, whose copyright holds it
  # (Debian's policy wants no second copy); in the .rpm where rpm keeps
  # licences, /usr/share/licenses/toklist, marked %license (Fedora's rule).
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/${PROJECT_NAME}
    COMPONENT rpm-license EXCLUDE_FROM_ALL)
  install(FILES "${docs}/copyright" DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

  find_program(TOKLIST_DPKG dpkg)
  find_program(TOKLIST_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(TOKLIST_RPMBUILD rpmbuild)
  set(CPACK_GENERATOR TGZ)
  if(TOKLIST_DPKG AND TOKLIST_DPKG_SHLIBDEPS)
    list(APPEND CPACK_GENERATOR DEB)
  endif()
  if(TOKLIST_RPMBUILD)
    list(APPEND CPACK_GENERATOR RPM)
  endif()
endif()

set(CPACK_PACKAGE_VERSION "${TOKLIST_VERSION_FULL}")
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
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
# rpm wants a summary that starts with a capital, as Fedora's rpmlint does.
string(SUBSTRING "${PROJECT_DESCRIPTION}" 0 1 first)
string(SUBSTRING "${PROJECT_DESCRIPTION}" 1 -1 rest)
string(TOUPPER "${first}" first)
set(CPACK_RPM_PACKAGE_SUMMARY "${first}${rest}")
# Who made the package (rpm's Packager tag, which cpack does not write).
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${TOKLIST_MAINTAINER}")
set(CPACK_RPM_USER_FILELIST
  "%license /usr/${CMAKE_INSTALL_DATAROOTDIR}/licenses/${PROJECT_NAME}/LICENSE")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/Text")
# The system's own directories are not the package's.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/share/man /usr/share/man/man1 /usr/share/doc /usr/share/licenses)
# The source package: the tracked tree, no build trees, no VCS files.
# Editors' files here; the paths it leaves out, each anchored at the
# source tree (a pattern such as /build[^/]*/ left out every file of a
# tree that lies under a directory of that name), in the file below.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "\\\\.swp$" "~$")
# What differs by package (cmake/cpack-generator.cmake): the Debian files
# in the .deb alone, the licence's place in the .rpm, what the source
# package leaves out, and a clear error for a package whose tools are
# missing.
find_package(Git QUIET)
set(TOKLIST_CPACK_BINARY_DIR "${CMAKE_BINARY_DIR}")
configure_file(cmake/cpack-generator.cmake.in "${CMAKE_BINARY_DIR}/cpack-generator.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/cpack-generator.cmake")
include(CPack)
