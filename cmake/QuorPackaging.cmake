# SPDX-License-Identifier: Apache-2.0
# The Debian package: `cpack -G DEB` in the build folder makes quorflash_<version>_<arch>.deb,
# which installs with `apt install ./quorflash_*.deb`.
set(CPACK_PACKAGE_NAME quorflash)
set(CPACK_PACKAGE_VENDOR quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "quorvane <support@quorvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware flash tool and log console for quorvane boards")
# Lines of at most 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
    "quorflash puts firmware containers (*.qfw) onto quorvane boards over a serial\nline, in a window or from the command line (quorflash-cli). The package also\nholds the log console logscope, the container tool qfwtool and the virtual\nboard quorsim.")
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
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, desktop-file-utils, qttranslations5-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
include(CPack)

include(GNUInstallDirs)
set(QUOR_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quorflash)

# The documents Debian expects of every package: the licence in machine-readable form and
# the changelog (from the git history, made at build time), with the README beside them.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QUOR_CHANGELOG ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_target(quorchangelog ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/debchangelog.py
          ${PROJECT_SOURCE_DIR} ${CPACK_PACKAGE_NAME} ${PROJECT_VERSION} ${QUOR_CHANGELOG}
  BYPRODUCTS ${QUOR_CHANGELOG}
  COMMENT "Writing the changelog from the git history"
  VERBATIM)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${QUOR_CHANGELOG}
              ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${QUOR_DOC_DIR})
# The JSON schema of quorflash-cli's events, where the tree has one.
file(GLOB quor_schemas ${PROJECT_SOURCE_DIR}/docs/*.schema.json
     ${PROJECT_SOURCE_DIR}/tools/quorflash-cli/*.schema.json)
list(FILTER quor_schemas EXCLUDE REGEX "/history\\.schema\\.json$")
if(quor_schemas)
  install(FILES ${quor_schemas} DESTINATION ${QUOR_DOC_DIR})
endif()

# bash completion, where bash-completion loads it on demand.
install(FILES packaging/completions/quorflash-cli packaging/completions/qfwtool
              packaging/completions/quorsim
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# Stripped as dh_strip does: without the .comment and .note sections either (cpack -G DEB
# sets CMAKE_INSTALL_DO_STRIP through CPACK_STRIP_FILES).
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(prog quorflash logscope quorflash-cli qfwtool quorsim)
      set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${prog}\")
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                              --remove-section=.note \"\${file}\" RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR \"strip \${file} failed\")
      endif()
    endforeach()
  endif()")
