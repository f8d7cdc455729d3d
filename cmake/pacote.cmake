# The documents beside the programs, and the Debian package of the whole install
# (scripts/empacotar.sh). The README's links into docs/ hold in the installed copy too.
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/protocolo.md docs/instalacao.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
# The firewall example that docs/instalacao.md loads with nft -f.
install(FILES dist/zarvo.nft DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES dist/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Who makes the package, as Debian's own tools (dch) take it: DEBFULLNAME and DEBEMAIL,
# which scripts/empacotar.sh requires and passes in.
set(ZARVO_MANTENEDOR "" CACHE STRING "The Debian package's Maintainer field (Name <e-mail>)")
# The changelog entry's date (RFC 5322); scripts/empacotar.sh gives the last commit's.
set(ZARVO_DATA_CHANGELOG "" CACHE STRING "The date of the changelog's entry, as date -R gives it")
if(ZARVO_DATA_CHANGELOG STREQUAL "")
  string(TIMESTAMP _zarvo_data "%a, %d %b %Y %H:%M:%S +0000" UTC)
else()
  set(_zarvo_data "${ZARVO_DATA_CHANGELOG}")
endif()
if(ZARVO_MANTENEDOR STREQUAL "")
  set(_zarvo_mantenedor "Zarvo developers <nobody@invalid>")
else()
  set(_zarvo_mantenedor "${ZARVO_MANTENEDOR}")
endif()

# The changelog and the manual pages, compressed as Debian's policy asks (gzip -9n: no
# name or time inside, so the same tree gives the same bytes).
configure_file(dist/changelog.in ${CMAKE_BINARY_DIR}/pacote/changelog @ONLY)
set(_zarvo_gz ${CMAKE_BINARY_DIR}/pacote/changelog.gz)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/pacote/changelog.gz
                   COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/pacote/changelog > ${CMAKE_BINARY_DIR}/pacote/changelog.gz
                   DEPENDS ${CMAKE_BINARY_DIR}/pacote/changelog VERBATIM)
foreach(_pagina zarvo-agente.1 zarvo-canal.1)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/pacote/${_pagina}.gz
                     COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/docs/man/${_pagina} > ${CMAKE_BINARY_DIR}/pacote/${_pagina}.gz
                     DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/${_pagina} VERBATIM)
  list(APPEND _zarvo_gz ${CMAKE_BINARY_DIR}/pacote/${_pagina}.gz)
  install(FILES ${CMAKE_BINARY_DIR}/pacote/${_pagina}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(zarvo_pacote_docs ALL DEPENDS ${_zarvo_gz})
install(FILES ${CMAKE_BINARY_DIR}/pacote/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${_zarvo_mantenedor}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remote access to an X11 desktop, only while an access is open and in view")
# Each line of at most 80 columns, as Debian's policy asks (CPack puts a space before each).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "zarvo-agente serves the user's X11 desktop over RDP (TLS and NLA) to one
client at a time, only while an access opened through zarvo-canal is active,
with a notice and an Encerrar button on screen and, in the mode suporte, the
user's consent first. zarvo-canal is the control channel that the PC's SSH
server runs as a forced command.")
# Depends come from the programs' shared libraries, so they follow the build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The windows ask for DejaVu Sans but draw with any sans-serif face that fontconfig has.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-dejavu-core)

# The autostart entry is where an administrator puts --escutar: a conffile, kept on
# upgrade and on remove, gone on purge.
if(IS_ABSOLUTE "${ZARVO_AUTOSTART_DIR}")
  set(_zarvo_autostart "${ZARVO_AUTOSTART_DIR}")
else()
  set(_zarvo_autostart "${CMAKE_INSTALL_PREFIX}/${ZARVO_AUTOSTART_DIR}")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/pacote/conffiles "${_zarvo_autostart}/zarvo-agente.desktop\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/pacote/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
