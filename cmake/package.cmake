# `make deb`: haldrun-pack, its man pages and the bare installers as one
# Debian package, built by CPack from the install rules.
# One version, project()'s, for the package, its changelog and --version.
set(HALDRUN_PACKAGE_VERSION ${PROJECT_VERSION})

# What Debian wants beside the files: the copyright and the changelog,
# gzipped as its tools do (-n: no name or time inside, the same bytes at
# every build).
set(HALDRUN_PACKAGE_MAINTAINER "L'équipe de HALDRUN <haldrun@example.org>")
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9 -n -f -k ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
# The bare Linux installer is static on purpose, to run on any Linux.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME haldrun)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  ${CMAKE_SOURCE_DIR}/docs/payload_format.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME haldrun)
set(CPACK_PACKAGE_VERSION ${HALDRUN_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT ${HALDRUN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tool that makes the installers of the AVELIN add-on HALDRUN")
# CPack puts the summary first and indents these lines itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "haldrun-pack compares two trees of the game AVELIN, the one players have
and the one with HALDRUN, and makes the payload that turns the first into
the second; it attaches the payload to a bare installer, lists, verifies
and applies it. The package holds the bare text-mode installers it
attaches to, for Linux and, where it was built, for Windows.")
# An authors' tool: it holds no game to play.
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Strips what install(TARGETS) installs, haldrun-pack; the bare installers
# are installed as files, their end marker kept.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
