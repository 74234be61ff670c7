# Our own patches to whisper.cpp, applied to a copy of the npm-provided tree in the build folder:
# `npm ci` replaces node_modules, so nothing there is ever changed in place. The copy is redone
# when a patch or the source tree changes (a stamp records what it was made from).
#
# Sets MIRAVANE_WHISPER_BUILD_TREE to the patched copy.

set(MIRAVANE_WHISPER_PATCHES
  # The CPU backend polls the abort callback between graph nodes, so a cancel is seen within
  # one node instead of after a whole encoder pass.
  "${PROJECT_SOURCE_DIR}/cmake/patches/whisper-abort-between-graph-nodes.patch"
  # A tensor name of length 0 (a model file cut short or zeroed) read through &tmp[0] of an
  # empty buffer, which is undefined; it now fails the load as an unknown tensor.
  "${PROJECT_SOURCE_DIR}/cmake/patches/whisper-empty-tensor-name.patch")

find_program(MIRAVANE_PATCH_PROGRAM patch REQUIRED)

set(MIRAVANE_WHISPER_BUILD_TREE "${CMAKE_BINARY_DIR}/whisper.cpp-patched")
set(_mv_stamp_file "${MIRAVANE_WHISPER_BUILD_TREE}/.miravane-patch-stamp")

# What the copy is made from: the package's manifest, the patched source file, the patches.
set(_mv_inputs "${MIRAVANE_WHISPER_SOURCE_DIR}/src/whisper.cpp" ${MIRAVANE_WHISPER_PATCHES})
if(EXISTS "${MIRAVANE_WHISPER_SOURCE_DIR}/../../package.json")
  list(APPEND _mv_inputs "${MIRAVANE_WHISPER_SOURCE_DIR}/../../package.json")
endif()
set(_mv_stamp "${MIRAVANE_WHISPER_SOURCE_DIR}")
foreach(_mv_input IN LISTS _mv_inputs)
  file(SHA256 "${_mv_input}" _mv_hash)
  string(APPEND _mv_stamp "\n${_mv_hash}")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_mv_inputs})

set(_mv_old_stamp "")
if(EXISTS "${_mv_stamp_file}")
  file(READ "${_mv_stamp_file}" _mv_old_stamp)
endif()

if(NOT _mv_old_stamp STREQUAL _mv_stamp)
  message(STATUS "whisper.cpp: copying the source tree and applying our patches")
  set(_mv_tmp "${MIRAVANE_WHISPER_BUILD_TREE}.tmp")
  file(REMOVE_RECURSE "${_mv_tmp}")
  file(COPY "${MIRAVANE_WHISPER_SOURCE_DIR}/" DESTINATION "${_mv_tmp}"
    PATTERN ".git" EXCLUDE)
  foreach(_mv_patch IN LISTS MIRAVANE_WHISPER_PATCHES)
    execute_process(
      COMMAND "${MIRAVANE_PATCH_PROGRAM}" -p1 --forward --batch --input "${_mv_patch}"
      WORKING_DIRECTORY "${_mv_tmp}"
      RESULT_VARIABLE _mv_rc OUTPUT_VARIABLE _mv_out ERROR_VARIABLE _mv_out)
    if(NOT _mv_rc EQUAL 0)
      message(FATAL_ERROR "whisper.cpp: ${_mv_patch} does not apply:\n${_mv_out}")
    endif()
  endforeach()
  file(WRITE "${_mv_tmp}/.miravane-patch-stamp" "${_mv_stamp}")
  file(REMOVE_RECURSE "${MIRAVANE_WHISPER_BUILD_TREE}")
  file(RENAME "${_mv_tmp}" "${MIRAVANE_WHISPER_BUILD_TREE}")
endif()
