# The list of fuzz targets; shared with the regression test that replays kept inputs.
fuzz_add(fuzz_container SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_container.cpp LIBS quorfirmware)
fuzz_add(fuzz_srecords SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_srecords.cpp LIBS quorfirmware)
