# Debian packages by CPack, one per program: tavorin (the Qt app, its menu entry and icon),
# tavorin-cli and tavorin-server (the service). Each package's dependencies come from the
# libraries its programs link (dpkg-shlibdeps), not from a list kept by hand.
# scripts/package-linux configures a build for /usr and runs cpack.

# The deployment file (default server, update service) to ship with tavorin-cli, which the app
# depends on: /usr/share/tavorin/deployment.json. Empty: none, the programs start unset.
set(TAVORIN_DEPLOYMENT_FILE "" CACHE FILEPATH "deployment.json to ship in the packages")
if(TAVORIN_DEPLOYMENT_FILE)
  install(FILES ${TAVORIN_DEPLOYMENT_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/tavorin
          RENAME deployment.json COMPONENT tavorin-cli)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavorin)
set(CPACK_PACKAGE_VENDOR "Tavorin")
set(CPACK_PACKAGE_CONTACT "Tavorin maintainers <tavorin@localhost>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://localhost/tavorin")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_COMPONENTS_ALL tavorin-cli)
if(TAVORIN_FRONTEND STREQUAL "qt")
  list(APPEND CPACK_COMPONENTS_ALL tavorin)
endif()
if(TAVORIN_BUILD_SERVER)
  list(APPEND CPACK_COMPONENTS_ALL tavorin-server)
endif()

set(CPACK_DEBIAN_TAVORIN_PACKAGE_NAME tavorin)
set(CPACK_COMPONENT_TAVORIN_DESCRIPTION
    "Keeps project folders and their Claude Code conversations in step between PCs\n"
    "The desktop application: a project list, sync on demand and in the background, a tray icon.")
set(CPACK_COMPONENT_TAVORIN_DEPENDS tavorin-cli)
set(CPACK_DEBIAN_TAVORIN_PACKAGE_SECTION x11)
# Qt's own Italian texts (its dialogs' buttons); the app runs without them.
set(CPACK_DEBIAN_TAVORIN_PACKAGE_RECOMMENDS qt6-translations-l10n)

set(CPACK_DEBIAN_TAVORIN-CLI_PACKAGE_NAME tavorin-cli)
set(CPACK_COMPONENT_TAVORIN-CLI_DESCRIPTION
    "Tavorin on the command line\n"
    "Adds, syncs and imports projects through a Tavorin sync server, without a window.")

set(CPACK_DEBIAN_TAVORIN-SERVER_PACKAGE_NAME tavorin-server)
set(CPACK_COMPONENT_TAVORIN-SERVER_DESCRIPTION
    "Tavorin's sync and update server\n"
    "Holds one user's projects for every PC in one SQLite database, as a systemd service\n"
    "with its own user and data folder /var/lib/tavorin-server.")
set(CPACK_DEBIAN_TAVORIN-SERVER_PACKAGE_SECTION net)
# adduser makes the service's user; the rest is found from the program.
set(CPACK_DEBIAN_TAVORIN-SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_TAVORIN-SERVER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/deploy/server/debian/postinst
    ${PROJECT_SOURCE_DIR}/deploy/server/debian/prerm
    ${PROJECT_SOURCE_DIR}/deploy/server/debian/postrm
    ${PROJECT_SOURCE_DIR}/deploy/server/debian/conffiles)
set(CPACK_DEBIAN_TAVORIN-SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
