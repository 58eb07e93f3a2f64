# What `cmake --install` and the Debian package hold: the executable, its font with the
# font's licence, the manual page, the README and the server's systemd unit. Tests,
# benchmarks, the load tool and the demo stay in the build folder.
# Installing (and packaging, which installs) never builds: it takes what the build made.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
install(TARGETS yarv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET yv_font)
  install(FILES ${YV_FONT} DESTINATION ${YV_INSTALL_DATA_DIR})
  install(FILES ${CMAKE_SOURCE_DIR}/fonts/README DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README.font)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The manual page carries the project version and is installed gzip-compressed, as
# Debian's are.
configure_file(${CMAKE_SOURCE_DIR}/docs/yarv.6.in ${CMAKE_BINARY_DIR}/yarv.6 @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/yarv.6.gz
  COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/yarv.6 > ${CMAKE_BINARY_DIR}/yarv.6.gz
  DEPENDS ${CMAKE_BINARY_DIR}/yarv.6
  COMMENT "Compressing the manual page")
add_custom_target(yv_man ALL DEPENDS ${CMAKE_BINARY_DIR}/yarv.6.gz)
# Whatever builds the executable can install it.
add_dependencies(yarv yv_man)
install(FILES ${CMAKE_BINARY_DIR}/yarv.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

# The unit names the executable by its installed path, known only at install time (the
# prefix may be given to `cmake --install --prefix`, and the package uses its own).
set(YV_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING "Where the systemd unit goes, under the install prefix")
install(CODE "set(YV_UNIT_SOURCE \"${CMAKE_SOURCE_DIR}/contrib/yarv.service\")
set(YV_UNIT_DIR \"${YV_SYSTEMD_UNIT_DIR}\")
set(YV_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/InstallUnit.cmake)

# `cpack -G DEB` in the build folder: yarv_<version>_<arch>.deb under /usr. The unit is
# shipped but not enabled: the package has no maintainer scripts.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME yarv)
set(CPACK_PACKAGE_VENDOR yarv)
set(CPACK_PACKAGE_CONTACT "yarv developers <yarv@example.org>" CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "multiplayer Minesweeper on an endless board, in a terminal")
set(CPACK_PACKAGE_DESCRIPTION "One executable is either the server, which holds one shared, unbounded board, serves
it over TCP and keeps it in a save file, or a full-screen curses client that shows the
board and the other players' cursors. Includes a systemd unit for the server.")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps works out the run-time library packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Install with DESTDIR and the real prefix, so what is computed at install time (the
# unit's path to the executable) names the packaged location.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
