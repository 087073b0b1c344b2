# SPDX-License-Identifier: Apache-2.0
# Debian's hardening flags (dpkg-buildflags: fortify, stack protector, format checks, relro,
# bindnow, PIE), so the installed programs and the package are built the way Debian builds
# its own. Optimisation and debug information stay with CMAKE_BUILD_TYPE. Sanitizer builds
# (scripts/asan, scripts/fuzz) keep their own flags.
option(QUOR_HARDENING "Build with the hardening flags of dpkg-buildflags" ON)
find_program(QUOR_DPKG_BUILDFLAGS dpkg-buildflags)
if(QUOR_HARDENING AND QUOR_DPKG_BUILDFLAGS AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(quor_flags "")
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${QUOR_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    separate_arguments(value UNIX_COMMAND "${value}")
    set(kept "")
    foreach(flag IN LISTS value)
      # -O2 and -g belong to the build type; the prefix map names the build machine's folder.
      if(NOT flag MATCHES "^-(O[0-9s]?|g|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
        list(APPEND kept "${flag}")
      endif()
    endforeach()
    set(quor_${kind} ${kept})
  endforeach()
  # Fortify needs optimisation; a Debug build would only warn about it.
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    list(FILTER quor_CPPFLAGS EXCLUDE REGEX "_FORTIFY_SOURCE")
  endif()
  add_compile_options(${quor_CPPFLAGS} ${quor_CXXFLAGS})
  add_link_options(${quor_LDFLAGS})
  message(STATUS "Hardening flags: ${quor_CPPFLAGS} ${quor_CXXFLAGS} ${quor_LDFLAGS}")
endif()

# CI builds with every warning an error, so that the build stays free of them (.ci/run sets
# QUOR_WERROR through scripts/build). Sanitizer builds keep their own flags.
option(QUOR_WERROR "Fail the build on any compiler warning" OFF)
if(QUOR_WERROR AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_compile_options(-Werror)
endif()
