# SPDX-License-Identifier: Apache-2.0
# What help2man needs beyond a program's --help, so that each table stands once on the page:
#  OUT      the include file: the verbs' own help (without the verb list and the exit codes
#           every verb's help repeats), the exit codes as EXIT STATUS, and the hand-written
#           sections of packaging/man (ENVIRONMENT, FILES, SEE ALSO).
#  WRAPPER  a script help2man runs in the program's place: its --help without the exit codes,
#           which stand in EXIT STATUS instead.
# cmake -DPROG=path -DNAME=name -DVERBS=a,b -DSECTIONS=a.h2m,b.h2m -DOUT=file -DWRAPPER=file
#       -P QuorManPage.cmake
string(REPLACE "," ";" VERBS "${VERBS}")
string(REPLACE "," ";" SECTIONS "${SECTIONS}")

# Cuts the paragraph that starts with a line beginning `heading` out of `text`: the text
# without it in out_rest, the paragraph's lines after the heading's colon in out_block.
function(quor_cut_paragraph text heading out_rest out_block)
  set(block "")
  set(whole "\n${text}")
  string(FIND "${whole}" "\n${heading}" start)
  if(start GREATER -1)
    math(EXPR from "${start} + 1")
    string(SUBSTRING "${whole}" ${from} -1 tail)
    string(FIND "${tail}" "\n\n" end)
    if(end GREATER -1)
      string(SUBSTRING "${tail}" 0 ${end} block)
      math(EXPR after "${end} + 1")
      string(SUBSTRING "${tail}" ${after} -1 tail)
    else()
      set(block "${tail}")
      set(tail "")
    endif()
    string(SUBSTRING "${whole}" 1 ${start} head)
    set(whole "\n${head}${tail}")
    # Without the heading (REGEX REPLACE would cut at every colon of the paragraph).
    string(FIND "${block}" ":" colon)
    math(EXPR colon "${colon} + 1")
    string(SUBSTRING "${block}" ${colon} -1 block)
    # A table starts on the next line, its indentation kept; a sentence follows the colon.
    if(block MATCHES "^ *\n")
      string(REGEX REPLACE "^ *\n" "" block "${block}")
    else()
      string(STRIP "${block}" block)
    endif()
  endif()
  string(SUBSTRING "${whole}" 1 -1 whole)
  set(${out_rest} "${whole}" PARENT_SCOPE)
  set(${out_block} "${block}" PARENT_SCOPE)
endfunction()

# roff: backslashes doubled, a line starting with a dot or quote is no request.
function(quor_roff text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${PROG} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NAME} --help failed (${rc})")
endif()
quor_cut_paragraph("${help}" "Exit status:" help exits)

set(text "")
if(VERBS)
  string(APPEND text "[VERBS]\n")
  foreach(verb IN LISTS VERBS)
    execute_process(COMMAND ${PROG} ${verb} --help
      OUTPUT_VARIABLE verb_help RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${NAME} ${verb} --help failed (${rc})")
    endif()
    # The tables stand once: in the program's own help and under EXIT STATUS.
    quor_cut_paragraph("${verb_help}" "Exit status:" verb_help unused)
    quor_cut_paragraph("${verb_help}" "Verbs (" verb_help unused)
    string(REGEX REPLACE "\n+$" "\n" verb_help "${verb_help}")
    quor_roff("${verb_help}" verb_help)
    string(APPEND text ".SS \"${NAME} ${verb}\"\n.nf\n${verb_help}.fi\n")
  endforeach()
endif()
if(exits)
  quor_roff("${exits}" exits)
  string(REGEX REPLACE "\n+$" "" exits "${exits}")
  if(exits MATCHES "\n")
    string(APPEND text "[EXIT STATUS]\n.nf\n${exits}\n.fi\n")
  else()
    string(APPEND text "[EXIT STATUS]\n${exits}\n")
  endif()
endif()
foreach(file IN LISTS SECTIONS)
  if(EXISTS ${file})
    file(READ ${file} part)
    string(APPEND text "${part}")
  endif()
endforeach()
file(WRITE ${OUT} "${text}")

# The program as help2man sees it: the same output, less the exit codes.
# The paragraph's lines go, the blank line after it stays.
set(filter [=[sed '/^Exit status:/,/^$/{/^$/!d;}']=])
file(WRITE ${WRAPPER}
  "#!/bin/sh\n# Written by QuorManPage.cmake: ${NAME}'s help without its exit codes.\n"
  "\"${PROG}\" \"$@\" | ${filter}\n")
file(CHMOD ${WRAPPER} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
