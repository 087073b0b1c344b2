# SPDX-License-Identifier: Apache-2.0
# Writes a help2man include file with the --help of each verb of a program, so that its
# manual page lists every verb's options too.
# cmake -DPROG=path -DNAME=name -DVERBS=a,b -DOUT=file -P QuorManVerbs.cmake
string(REPLACE "," ";" VERBS "${VERBS}")
set(text "[VERBS]\n")
foreach(verb IN LISTS VERBS)
  execute_process(COMMAND ${PROG} ${verb} --help
    OUTPUT_VARIABLE help RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NAME} ${verb} --help failed (${rc})")
  endif()
  # roff: backslashes doubled, a line starting with a dot or quote is no request.
  string(REPLACE "\\" "\\\\" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND text ".SS \"${NAME} ${verb}\"\n.nf\n${help}.fi\n")
endforeach()
file(WRITE ${OUT} "${text}")
