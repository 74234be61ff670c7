# Unity builds whose batches include their sources by a path relative to the batch. Most of a
# small source's compile time is the same large headers and template instances again; a batch
# pays for them once. CMake's own unity builds include each source by its absolute path, which
# ends up in the compiler cache's key, so another clone of the project would miss the cache.
include_guard(GLOBAL)

# Replaces the target's C++ sources under the project's source tree by batches of `batch_size`;
# the sources named after ALONE (relative to the source tree) stay on their own.
function(miravane_unity_batches target batch_size)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ALONE")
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
       OR in_tree IN_LIST arg_ALONE)
      list(APPEND kept ${source})
      continue()
    endif()
    file(RELATIVE_PATH include ${unity_dir} ${path})
    string(APPEND content "#include \"${include}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL batch_size)
      miravane_unity_batch()
    endif()
  endforeach()
  if(count GREATER 0)
    miravane_unity_batch()
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batches})
endfunction()

# Writes the batch gathered so far (only when its text changed, so a new configure rebuilds nothing).
macro(miravane_unity_batch)
  list(LENGTH batches _index)
  set(_batch ${unity_dir}/unity_${_index}.cpp)
  file(CONFIGURE OUTPUT ${_batch} CONTENT "${content}" @ONLY)
  list(APPEND batches ${_batch})
  set(content)
  set(count 0)
endmacro()
