# Read by the llama.cpp project (CMAKE_PROJECT_INCLUDE): its largest libraries are compiled as
# unity builds, since most of their compile time is the same large headers parsed again for each of
# some two hundred small model files. CMake's own unity builds include each source by its absolute
# path, which ends up in the compiler cache's key: these batches include them by a relative path,
# so another clone of the project still hits the cache. The few sources that clash with a neighbour
# (a static helper of the same name, a template specialised after use, a check against internal
# headers) stay on their own.
include_guard(GLOBAL)

set(MIRAVANE_LLAMA_UNITY_BATCH 8)
set(MIRAVANE_LLAMA_UNITY_TARGETS llama mtmd llama-common server-context llama-server-impl)
set(MIRAVANE_LLAMA_UNITY_ALONE
  src/models/gemma4.cpp
  common/chat.cpp
  common/json.cpp
  tools/mtmd/mtmd-helper.cpp
  tools/mtmd/mtmd-helper-gen.cpp)

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL miravane_llama_unity_all)

function(miravane_llama_unity_all)
  foreach(target IN LISTS MIRAVANE_LLAMA_UNITY_TARGETS)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "llama.cpp has no target ${target}: update ${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    endif()
    miravane_llama_unity(${target})
  endforeach()
endfunction()

# Replaces the target's C++ sources from the source tree by batches that include them.
function(miravane_llama_unity target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(unity_dir ${CMAKE_BINARY_DIR}/miravane-unity/${target})
  set(kept)
  set(batches)
  set(content)
  set(count 0)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE in_tree)
    if(NOT path MATCHES "\\.cpp$" OR NOT EXISTS ${path} OR in_tree MATCHES "^\\.\\./"
       OR in_tree IN_LIST MIRAVANE_LLAMA_UNITY_ALONE)
      list(APPEND kept ${source})
      continue()
    endif()
    file(RELATIVE_PATH include ${unity_dir} ${path})
    string(APPEND content "#include \"${include}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL MIRAVANE_LLAMA_UNITY_BATCH)
      miravane_llama_unity_batch()
    endif()
  endforeach()
  if(count GREATER 0)
    miravane_llama_unity_batch()
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batches})
endfunction()

# Writes the batch gathered so far (only when its text changed, so a new configure rebuilds nothing).
macro(miravane_llama_unity_batch)
  list(LENGTH batches _index)
  set(_batch ${unity_dir}/unity_${_index}.cpp)
  file(CONFIGURE OUTPUT ${_batch} CONTENT "${content}" @ONLY)
  list(APPEND batches ${_batch})
  set(content)
  set(count 0)
endmacro()
