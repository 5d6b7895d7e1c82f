# The Debian package made by `cpack -G DEB`: its control fields, with library dependencies found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velumo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velumo")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "straighten and crop photos of Torah scrolls, mezuzot and tefillin")
set(CPACK_PACKAGE_DESCRIPTION
    "Velumo prepares photos and scans of Torah scroll columns, mezuzot and tefillin
parshiyot for computer checking: it turns each image upright, straightens it,
cuts every text column out tightly, counts its lines, flags doubtful columns,
splits scans of several parchments, orders tefillin parshiyot and saves the
crops by naming and folder rules.

The package holds the desktop program velumo and the batch tool velumo-crop.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velumo developers <packages@velumo.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
