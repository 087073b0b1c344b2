# The Debian package: `cpack -G DEB` in the build folder makes quorflash_<version>_<arch>.deb,
# which installs with `apt install ./quorflash_*.deb`.
set(CPACK_PACKAGE_NAME quorflash)
set(CPACK_PACKAGE_VENDOR quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "quorvane <support@quorvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware flash tool and log console for quorvane boards")
set(CPACK_PACKAGE_DESCRIPTION
    "quorflash puts firmware containers (*.qfw) onto quorvane boards over a serial line, in a window or from the command line (quorflash-cli). The package also holds the log console logscope, the container tool qfwtool and the virtual board quorsim.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr) # the prefix used with CPACK_SET_DESTDIR
# With DESTDIR set the install step leaves the MIME and desktop caches alone; dpkg's triggers
# of shared-mime-info and desktop-file-utils refresh them on the target machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries come from dpkg-shlibdeps; the Qt plugins loaded at run time are not linked and
# are named here: sound output, and SQLite for the run history.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt5multimedia5-plugins, libqt5sql5-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, desktop-file-utils")
include(CPack)
