# SPDX-License-Identifier: Apache-2.0
# The layers of the tree, lowest first; folders on one line share a layer. A target may link
# targets of its own folder and of lower layers only; linking upwards or sideways (boardlink
# and mcu know nothing of each other) fails the configure. Folders not listed (tests, bench,
# fuzz) sit above everything and are not checked.
set(QUOR_LAYERS
  "diagnostics"
  "core"
  "serial firmware"
  "boardlink mcu store"
  "history"
  "flashrun"
  "line"
  "app"
  "logscope tools"
)
# QtWidgets is for the programs' windows: below this layer only the creator's dialogs link it.
set(QUOR_WIDGETS_LAYER "app")
set(QUOR_WIDGETS_EXCEPTIONS quorcreator)
set(QUOR_WIDGETS_TARGET Qt5::Widgets)

# Folder of a source directory in the table (the longest listed prefix) and its layer index;
# for a folder outside the table its top folder and 1000.
function(quor_layer_of dir out_folder out_rank)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  string(REGEX REPLACE "/.*" "" best "${rel}")
  set(best_len 0)
  set(rank 1000)
  set(index 0)
  foreach(line IN LISTS QUOR_LAYERS)
    string(REPLACE " " ";" folders "${line}")
    foreach(folder IN LISTS folders)
      string(LENGTH "${folder}" len)
      if((rel STREQUAL folder OR rel MATCHES "^${folder}/") AND len GREATER best_len)
        set(best ${folder})
        set(best_len ${len})
        set(rank ${index})
      endif()
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out_folder} "${best}" PARENT_SCOPE)
  set(${out_rank} ${rank} PARENT_SCOPE)
endfunction()

# Every target defined below dir.
function(quor_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    quor_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The targets a target links directly, with generator-expression wrappers taken off.
function(quor_direct_links target out)
  get_target_property(type ${target} TYPE)
  set(items "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(own ${target} LINK_LIBRARIES)
    if(own)
      list(APPEND items ${own})
    endif()
  endif()
  get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
  if(iface)
    list(APPEND items ${iface})
  endif()
  set(links "")
  foreach(item IN LISTS items)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(TARGET "${item}")
      list(APPEND links "${item}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES links)
  set(${out} ${links} PARENT_SCOPE)
endfunction()

# Whether target pulls in QtWidgets, directly or through what it links; the chain in `path`.
function(quor_widgets_path target visited out)
  if(target STREQUAL QUOR_WIDGETS_TARGET)
    set(${out} "${target}" PARENT_SCOPE)
    return()
  endif()
  list(APPEND visited ${target})
  quor_direct_links(${target} links)
  foreach(dep IN LISTS links)
    if(NOT dep IN_LIST visited)
      quor_widgets_path(${dep} "${visited}" sub)
      if(sub)
        set(${out} "${target} -> ${sub}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

function(quor_check_layers)
  list(FIND QUOR_LAYERS "${QUOR_WIDGETS_LAYER}" widgets_rank)
  quor_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(errors "")
  foreach(target IN LISTS targets)
    get_target_property(dir ${target} SOURCE_DIR)
    quor_layer_of(${dir} folder rank)
    if(rank EQUAL 1000)
      continue()
    endif()
    quor_direct_links(${target} links)
    foreach(dep IN LISTS links)
      get_target_property(imported ${dep} IMPORTED)
      if(imported)
        continue()
      endif()
      get_target_property(dep_dir ${dep} SOURCE_DIR)
      quor_layer_of(${dep_dir} dep_folder dep_rank)
      if(NOT dep_folder STREQUAL folder AND NOT dep_rank LESS rank)
        string(APPEND errors "\n  ${target} (${folder}) links ${dep} (${dep_folder})")
      endif()
    endforeach()
    if(rank LESS widgets_rank AND NOT target IN_LIST QUOR_WIDGETS_EXCEPTIONS)
      quor_widgets_path(${target} "" path)
      if(path)
        string(APPEND errors "\n  ${target} (${folder}) pulls in QtWidgets: ${path}")
      endif()
    endif()
  endforeach()
  if(errors)
    message(FATAL_ERROR "Layer violation (a library may only link its own folder and the "
                        "layers below it):${errors}")
  endif()
endfunction()
