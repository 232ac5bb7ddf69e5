# Each subsystem folder is one static library that links only the folders below
# it. assay_layer() also reads every #include "folder/..." of the folder's files
# at configure time and stops with an error when one reaches a folder that is
# not below, so the layer order cannot erode unnoticed.
#
#   assay_layer(NAME atomic SOURCES a.cpp b.cpp DEPENDS numeric base)
#
# ASSAY_LAYER_FOLDERS (CMakeLists.txt) lists every folder of the tree that is a
# layer or an adapter, bottom up: base numeric atomic formats instrument model
# spectrum quant simulation engine, then the adapters interface capi cli;
# includes of other folders (the public headers) are not checked.
# Stops the configuration when a file of the calling folder, or of any folder
# inside it, includes a layer folder outside `allowed`.
function(assay_check_includes name allowed)
  file(GLOB_RECURSE layer_files ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # Editing a file reruns this check before the next build.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${layer_files})
  foreach(file IN LISTS layer_files)
    file(STRINGS ${file} includes REGEX "^#include \"[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "^#include \"([a-z_]+)/" _ "${line}")
      if(CMAKE_MATCH_1 IN_LIST ASSAY_LAYER_FOLDERS AND NOT CMAKE_MATCH_1 IN_LIST allowed)
        message(FATAL_ERROR "${file}: ${line} reaches up; layer ${name} may include only: ${allowed}")
      endif()
    endforeach()
  endforeach()
endfunction()

# An adapter above the layers (the assay program): its files, subfolders
# included, may reach the layers below those it DEPENDS on and itself only.
function(assay_adapter)
  cmake_parse_arguments(ADAPTER "" "NAME" "DEPENDS" ${ARGN})
  set(allowed ${ADAPTER_NAME})
  foreach(dep IN LISTS ADAPTER_DEPENDS)
    get_property(below GLOBAL PROPERTY ASSAY_LAYER_REACH_${dep})
    list(APPEND allowed ${below})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  assay_check_includes(${ADAPTER_NAME} "${allowed}")
endfunction()

function(assay_layer)
  cmake_parse_arguments(LAYER "" "NAME" "SOURCES;DEPENDS" ${ARGN})
  set(target assay_${LAYER_NAME})
  set(allowed ${LAYER_NAME})
  foreach(dep IN LISTS LAYER_DEPENDS)
    get_property(below GLOBAL PROPERTY ASSAY_LAYER_REACH_${dep})
    if(NOT DEFINED below OR below STREQUAL "")
      message(FATAL_ERROR "layer ${LAYER_NAME}: ${dep} is not a layer defined before it")
    endif()
    list(APPEND allowed ${below})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set_property(GLOBAL PROPERTY ASSAY_LAYER_REACH_${LAYER_NAME} "${allowed}")

  assay_check_includes(${LAYER_NAME} "${allowed}")

  if(LAYER_SOURCES)
    add_library(${target} STATIC ${LAYER_SOURCES})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  foreach(dep IN LISTS LAYER_DEPENDS)
    target_link_libraries(${target} ${scope} assay_${dep})
  endforeach()
endfunction()
