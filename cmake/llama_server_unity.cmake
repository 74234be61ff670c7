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

function(miravane_llama_unity_all)
  foreach(target IN LISTS MIRAVANE_LLAMA_UNITY_TARGETS)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "llama.cpp has no target ${target}: update ${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    endif()
    miravane_unity_batches(${target} ${MIRAVANE_LLAMA_UNITY_BATCH} ALONE ${MIRAVANE_LLAMA_UNITY_ALONE})
  endforeach()
endfunction()
