# Read by the llama.cpp project (CMAKE_PROJECT_INCLUDE): its largest libraries are compiled as
# unity builds, since most of their compile time is the same large headers parsed again for each of
# some two hundred small model files. The few sources that clash with a neighbour (a static helper
# of the same name, a template specialised after use, a check against internal headers) stay on
# their own.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/unity_batches.cmake)

set(MIRAVANE_LLAMA_UNITY_BATCH 8)
set(MIRAVANE_LLAMA_UNITY_TARGETS llama mtmd llama-common server-context llama-server-impl)
set(MIRAVANE_LLAMA_UNITY_ALONE
  src/models/gemma4.cpp
  common/chat.cpp
  common/json.cpp
  tools/mtmd/mtmd-helper.cpp
  tools/mtmd/mtmd-helper-gen.cpp)

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL miravane_llama_unity_all)

# The tests' tiny model is a llama one: the other architectures' model files (about half of the
# server's compile time) stay out of the build, and the model table answers them as unsupported.
# Each name is a source under src/models/.
set(MIRAVANE_LLAMA_ARCHITECTURES llama)

function(miravane_llama_only_architectures)
  get_target_property(sources llama SOURCES)
  get_target_property(source_dir llama SOURCE_DIR)
  set(kept)
  set(classes)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(GET path PARENT_PATH folder)
    cmake_path(GET path STEM LAST_ONLY name)
    if(folder STREQUAL "${source_dir}/models" AND path MATCHES "\\.cpp$")
      if(NOT name IN_LIST MIRAVANE_LLAMA_ARCHITECTURES)
        continue()
      endif()
      file(STRINGS ${path} defined REGEX "llama_model_[a-z0-9_]+::")
      string(REGEX MATCHALL "llama_model_[a-z0-9_]+::" defined "${defined}")
      list(APPEND classes ${defined})
    endif()
    list(APPEND kept ${source})
  endforeach()
  list(TRANSFORM classes REPLACE "::$" "")
  if(NOT classes)
    message(FATAL_ERROR "llama.cpp's model files have moved: update ${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
  endif()
  set_property(TARGET llama PROPERTY SOURCES ${kept})

  # The model table (the one place that names each model class) throws for the others. The clone
  # is ours, so it is changed in place, always from the table as cloned.
  set(table ${source_dir}/llama-model.cpp)
  if(NOT EXISTS ${table}.cloned)
    file(COPY_FILE ${table} ${table}.cloned)
  endif()
  file(READ ${table}.cloned text)
  file(READ ${table} current)
  string(REGEX MATCHALL "return new llama_model_[a-z0-9_]+\\(params\\);" creations "${text}")
  list(REMOVE_DUPLICATES creations)
  set(changed "${text}")
  foreach(creation IN LISTS creations)
    string(REGEX REPLACE "^return new (llama_model_[a-z0-9_]+).*" "\\1" class "${creation}")
    if(NOT class IN_LIST classes)
      string(REPLACE "${creation}"
        "throw std::runtime_error(\"architecture left out of this test build\");" changed "${changed}")
    endif()
  endforeach()
  if(NOT changed STREQUAL current)
    file(WRITE ${table} "${changed}")
  endif()
endfunction()

function(miravane_llama_unity_all)
  miravane_llama_only_architectures()
  foreach(target IN LISTS MIRAVANE_LLAMA_UNITY_TARGETS)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "llama.cpp has no target ${target}: update ${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    endif()
    miravane_unity_batches(${target} ${MIRAVANE_LLAMA_UNITY_BATCH} ALONE ${MIRAVANE_LLAMA_UNITY_ALONE})
  endforeach()
endfunction()
