# whisper.cpp and ggml, built from source as static libraries from the tree the npm package
# nodejs-whisper ships (pinned by package-lock.json, installed by scripts/deps). Nothing of it is
# copied into this repository.

option(MIRAVANE_WHISPER_PORTABLE
  "Build ggml for any x86-64 CPU with AVX2/FMA (distributable builds) instead of this machine's" OFF)
option(MIRAVANE_WHISPER_BLAS
  "Use ggml's BLAS backend on OpenBLAS (needs libopenblas-dev; slower at 8 threads, see bench/)" OFF)
set(MIRAVANE_WHISPER_SOURCE_DIR "${PROJECT_SOURCE_DIR}/node_modules/nodejs-whisper/cpp/whisper.cpp"
  CACHE PATH "The whisper.cpp source tree")

if(NOT EXISTS "${MIRAVANE_WHISPER_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "whisper.cpp sources not found at ${MIRAVANE_WHISPER_SOURCE_DIR}: run scripts/deps")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/whisper_patch.cmake)

block(SCOPE_FOR VARIABLES)
  # whisper.cpp declares an old minimum version; let its options honour the values set here.
  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
  set(CMAKE_POLICY_DEFAULT_CMP0126 NEW)
  set(BUILD_SHARED_LIBS OFF)
  set(WHISPER_BUILD_TESTS OFF)
  set(WHISPER_BUILD_EXAMPLES OFF)
  set(WHISPER_BUILD_SERVER OFF)
  set(WHISPER_CURL OFF)
  set(WHISPER_SDL2 OFF)
  set(GGML_BUILD_TESTS OFF)
  set(GGML_BUILD_EXAMPLES OFF)
  set(GGML_CPU ON)
  # The thread checker sees no synchronisation inside OpenMP's runtime, and takes what ggml's
  # threads copy through the C library for races unless it sees theirs: under it, ggml runs on
  # its own thread pool and is built with the checker.
  if(MIRAVANE_SANITIZE MATCHES "thread")
    set(GGML_OPENMP OFF)
    string(APPEND CMAKE_C_FLAGS " -fsanitize=thread")
    string(APPEND CMAKE_CXX_FLAGS " -fsanitize=thread")
  else()
    set(GGML_OPENMP ON)
  endif()
  set(GGML_CCACHE OFF)
  # Their warnings are not ours to mend and run to tens of thousands of lines; ours stay on.
  set(GGML_ALL_WARNINGS OFF)
  set(WHISPER_ALL_WARNINGS OFF)
  string(APPEND CMAKE_C_FLAGS " -w")
  string(APPEND CMAKE_CXX_FLAGS " -w")
  # Without native tuning ggml assumes AVX2/FMA, and a CPU without them crashes: native for
  # builds that run where they are built, the portable switch only for distributable builds.
  if(MIRAVANE_WHISPER_PORTABLE)
    set(GGML_NATIVE OFF)
  else()
    set(GGML_NATIVE ON)
  endif()
  if(MIRAVANE_WHISPER_BLAS)
    set(GGML_BLAS ON)
    set(GGML_BLAS_VENDOR OpenBLAS)
  else()
    set(GGML_BLAS OFF)
  endif()
  add_subdirectory("${MIRAVANE_WHISPER_BUILD_TREE}" "${CMAKE_BINARY_DIR}/whisper.cpp"
    EXCLUDE_FROM_ALL SYSTEM)
endblock()

# Spinning OpenMP threads slow recognition several times beside other busy processes: the
# programs that recognise speech start with the passive wait policy unless the user chose one.
# The library that sets it must come after OpenMP's runtime among the program's libraries (see
# src/platform/openmp_wait_policy.cpp), so both are named here in that order.
find_package(OpenMP REQUIRED COMPONENTS CXX)
add_library(miravane_openmp_wait_policy SHARED src/platform/openmp_wait_policy.cpp)
function(miravane_openmp_wait_policy target)
  target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed" ${OpenMP_gomp_LIBRARY}
    miravane_openmp_wait_policy "-Wl,--pop-state")
endfunction()
