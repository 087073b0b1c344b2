# SPDX-License-Identifier: Apache-2.0
# The build's version: the program's version (project(VERSION), whose major containers check)
# and a build part that names the commit and grows with every one, in one form for --version,
# the records, the log console's title, the package and the changelog:
#   2.33.0+git20261217.247.bbaf79e   (commit date in UTC, commits in the history, short hash)
# The date comes first so a person can read it; the count orders two commits of one day.
# Without git (a source tarball) the VERSION file is read: `git archive` fills it in
# (.gitattributes), giving a count of 0; a file holding a whole version is taken as it is.
# Failing both, "+0unknown", which sorts below every real build of the same version.
#
# Included at configure time: quor_build_version(OUT_VAR) sets the version. Run as a script at
# build time (cmake -DSOURCE=.. -DBASE=.. -DOUT_DIR=.. -P QuorVersion.cmake) it rewrites
# buildversion.txt and buildversion.cpp in OUT_DIR when, and only when, the version changed.

# At file scope: inside a function CMAKE_CURRENT_LIST_DIR is the caller's folder.
set(QUOR_VERSION_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/../core/buildversion.cpp.in)

function(quor_compute_build_version source base out_var)
  set(version "")
  find_program(QUOR_GIT git)
  if(QUOR_GIT)
    # Only the source's own checkout counts, not one it was unpacked inside.
    execute_process(COMMAND ${QUOR_GIT} -C ${source} rev-parse --show-toplevel
      OUTPUT_VARIABLE top RESULT_VARIABLE rc0 OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    get_filename_component(top "${top}" REALPATH)
    get_filename_component(real_source "${source}" REALPATH)
  endif()
  if(QUOR_GIT AND rc0 EQUAL 0 AND top STREQUAL real_source)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
                            ${QUOR_GIT} -C ${source} log -1 --format=%cd.%h
                            --date=format-local:%Y%m%d
      OUTPUT_VARIABLE stamp RESULT_VARIABLE rc1 OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${QUOR_GIT} -C ${source} rev-list --count HEAD
      OUTPUT_VARIABLE count RESULT_VARIABLE rc2 OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc1 EQUAL 0 AND rc2 EQUAL 0 AND stamp MATCHES "^([0-9]+)\\.([0-9a-f]+)$")
      set(version "${base}+git${CMAKE_MATCH_1}.${count}.${CMAKE_MATCH_2}")
    endif()
  endif()
  if(NOT version AND EXISTS ${source}/VERSION)
    file(STRINGS ${source}/VERSION line LIMIT_COUNT 1)
    if(line MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9]) ([0-9a-f]+)$")
      set(version "${base}+git${CMAKE_MATCH_1}${CMAKE_MATCH_2}${CMAKE_MATCH_3}.0.${CMAKE_MATCH_4}")
    elseif(line MATCHES "^[0-9][0-9A-Za-z.+~]*$")
      set(version "${line}")
    endif()
  endif()
  if(NOT version)
    set(version "${base}+0unknown")
  endif()
  set(${out_var} "${version}" PARENT_SCOPE)
endfunction()

# "2.33" -> "2.33.0": the build part needs a three-part program version before it.
function(quor_version_base project_version out_var)
  string(REGEX MATCHALL "[0-9]+" parts "${project_version}")
  list(LENGTH parts n)
  while(n LESS 3)
    list(APPEND parts 0)
    math(EXPR n "${n} + 1")
  endwhile()
  string(REPLACE ";" "." base "${parts}")
  set(${out_var} "${base}" PARENT_SCOPE)
endfunction()

function(quor_write_build_version source base out_dir)
  quor_compute_build_version(${source} ${base} version)
  set(QUOR_BUILD_VERSION "${version}")
  # configure_file leaves a file whose text is unchanged alone: nothing rebuilds then.
  configure_file(${QUOR_VERSION_TEMPLATE}
                 ${out_dir}/buildversion.cpp @ONLY)
  file(WRITE ${out_dir}/buildversion.txt.new "${version}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${out_dir}/buildversion.txt.new
                          ${out_dir}/buildversion.txt)
  file(REMOVE ${out_dir}/buildversion.txt.new)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  quor_write_build_version(${SOURCE} ${BASE} ${OUT_DIR})
endif()
