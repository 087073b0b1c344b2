# SPDX-License-Identifier: Apache-2.0
# Read by cpack (CPACK_PROJECT_CONFIG_FILE): the package takes the version of the build it
# packs, from the file the build writes, not the one known when it was configured.
if(DEFINED CPACK_QUOR_VERSION_FILE AND EXISTS "${CPACK_QUOR_VERSION_FILE}")
  file(STRINGS "${CPACK_QUOR_VERSION_FILE}" quor_version LIMIT_COUNT 1)
  if(quor_version)
    set(CPACK_PACKAGE_VERSION "${quor_version}")
    set(CPACK_DEBIAN_PACKAGE_VERSION "${quor_version}")
  endif()
endif()
