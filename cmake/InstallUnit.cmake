# Run by `cmake --install` and CPack: installs contrib/yarv.service with ExecStart naming
# the executable under the prefix of this install.
file(READ "${YV_UNIT_SOURCE}" unit)
string(REPLACE "ExecStart=/usr/bin/yarv" "ExecStart=${CMAKE_INSTALL_PREFIX}/${YV_BINDIR}/yarv" unit "${unit}")
if(IS_ABSOLUTE "${YV_UNIT_DIR}")
  set(dir "$ENV{DESTDIR}${YV_UNIT_DIR}")
else()
  set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${YV_UNIT_DIR}")
endif()
message(STATUS "Installing: ${dir}/yarv.service")
file(MAKE_DIRECTORY "${dir}")
# Written in place rather than staged in the build folder: installs into several
# prefixes may run at once.
file(WRITE "${dir}/yarv.service" "${unit}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dir}/yarv.service")
