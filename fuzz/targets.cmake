# SPDX-License-Identifier: Apache-2.0
# The list of fuzz targets; shared with the regression test that replays kept inputs.
# RSS_MB: the memory limit scripts/fuzz gives a target (default 2048). The container path
# decodes within a budget of 4 MiB there; the rest is ASan's own (shadow, quarantine).
fuzz_add(fuzz_container SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_container.cpp LIBS quormcu quorfirmware RSS_MB 512)
fuzz_add(fuzz_srecords SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_srecords.cpp LIBS quorfirmware)
fuzz_add(fuzz_boardlink SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_boardlink.cpp LIBS quorboardlink)
fuzz_add(fuzz_blmaster SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_blmaster.cpp LIBS quorboardlink)
fuzz_add(fuzz_logdecoder SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_logdecoder.cpp LIBS quorlogdecoder)
