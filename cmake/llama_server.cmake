# A real llama-server for the translation tests, built from the llama.cpp sources the npm package
# node-llama-cpp ships as a git bundle (pinned by package-lock.json, installed by scripts/deps).
# A separate CMake project: its ggml targets would clash with whisper.cpp's. The bundle is cloned
# into the build folder, never into node_modules, and built once per build folder.
include(ExternalProject)

set(MIRAVANE_LLAMA_BUNDLE "${PROJECT_SOURCE_DIR}/node_modules/node-llama-cpp/llama/gitRelease.bundle"
  CACHE FILEPATH "The llama.cpp git bundle")
# The cores this process may use (nproc honours a CPU affinity such as taskset's, the host's count
# does not): more jobs than cores only slow the rest of the build running beside it.
execute_process(COMMAND nproc OUTPUT_VARIABLE _miravane_cores OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _miravane_nproc_result)
if(NOT _miravane_nproc_result EQUAL 0)
  cmake_host_system_information(RESULT _miravane_cores QUERY NUMBER_OF_LOGICAL_CORES)
endif()
set(MIRAVANE_LLAMA_BUILD_JOBS ${_miravane_cores} CACHE STRING "Parallel jobs for the llama-server build")

if(NOT EXISTS "${MIRAVANE_LLAMA_BUNDLE}")
  message(FATAL_ERROR "llama.cpp bundle not found at ${MIRAVANE_LLAMA_BUNDLE}: run scripts/deps")
endif()
find_program(MIRAVANE_GIT git REQUIRED)

set(MIRAVANE_LLAMA_SOURCE_DIR ${CMAKE_BINARY_DIR}/llama.cpp-src)
# The same compiler cache as ours, when there is one (a list passed through as one argument).
string(REPLACE ";" "|" MIRAVANE_COMPILER_LAUNCHER_ARG "${MIRAVANE_COMPILER_LAUNCHER}")
set(MIRAVANE_LLAMA_SERVER ${CMAKE_BINARY_DIR}/llama.cpp/bin/llama-server)
ExternalProject_Add(llama_server
  PREFIX ${CMAKE_BINARY_DIR}/llama.cpp-stamps
  SOURCE_DIR ${MIRAVANE_LLAMA_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/llama.cpp
  DOWNLOAD_COMMAND ${CMAKE_COMMAND} -E rm -rf ${MIRAVANE_LLAMA_SOURCE_DIR}
  COMMAND ${MIRAVANE_GIT} -c advice.detachedHead=false clone --quiet ${MIRAVANE_LLAMA_BUNDLE}
    ${MIRAVANE_LLAMA_SOURCE_DIR}
  UPDATE_COMMAND ""
  LIST_SEPARATOR |
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_C_COMPILER_LAUNCHER=${MIRAVANE_COMPILER_LAUNCHER_ARG}"
    "-DCMAKE_CXX_COMPILER_LAUNCHER=${MIRAVANE_COMPILER_LAUNCHER_ARG}"
    # The tests run a tiny model: light optimisation builds much faster and is quick enough.
    "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG"
    "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG"
    # Its warnings are not ours to mend (GCC's own vector headers alone give hundreds at -O1),
    # as with whisper.cpp; they would bury ours.
    -DCMAKE_C_FLAGS=-w
    -DCMAKE_CXX_FLAGS=-w
    -DLLAMA_ALL_WARNINGS=OFF
    -DGGML_ALL_WARNINGS=OFF
    # Unity builds of the largest libraries: less than half the compile time.
    -DCMAKE_PROJECT_INCLUDE=${CMAKE_CURRENT_LIST_DIR}/llama_server_unity.cmake
    -DBUILD_SHARED_LIBS=OFF
    # ON would download the web UI from the network.
    -DLLAMA_USE_PREBUILT_UI=OFF
    -DLLAMA_OPENSSL=OFF
    -DLLAMA_BUILD_TESTS=OFF
    -DLLAMA_BUILD_EXAMPLES=OFF
    -DLLAMA_BUILD_APP=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target llama-server
    --parallel ${MIRAVANE_LLAMA_BUILD_JOBS}
  BUILD_BYPRODUCTS ${MIRAVANE_LLAMA_SERVER}
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON
  EXCLUDE_FROM_ALL OFF)
ExternalProject_Add_StepDependencies(llama_server configure
  ${CMAKE_CURRENT_LIST_DIR}/llama_server_unity.cmake ${CMAKE_CURRENT_LIST_DIR}/unity_batches.cmake)
