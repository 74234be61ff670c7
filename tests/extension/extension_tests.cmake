# The browser extension's tests: compiled by the extension's build script and run by node's
# runner against the built extension folder and the real caption bridge tool.
set(MIRAVANE_EXTENSION_TESTS_OUT ${CMAKE_BINARY_DIR}/extension-tests)
file(GLOB MIRAVANE_EXTENSION_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/extension/*.ts)
add_custom_command(
  OUTPUT ${MIRAVANE_EXTENSION_TESTS_OUT}/.stamp
  COMMAND ${NODE_EXECUTABLE} ${PROJECT_SOURCE_DIR}/extension/build.mjs
          --tests ${PROJECT_SOURCE_DIR}/tests/extension --tests-out ${MIRAVANE_EXTENSION_TESTS_OUT}
  COMMAND ${CMAKE_COMMAND} -E touch ${MIRAVANE_EXTENSION_TESTS_OUT}/.stamp
  DEPENDS ${MIRAVANE_EXTENSION_TEST_SOURCES} ${MIRAVANE_EXTENSION_SOURCES}
          ${PROJECT_SOURCE_DIR}/extension/build.mjs
  COMMENT "Compiling the extension tests"
  VERBATIM)
add_custom_target(extension_tests ALL DEPENDS ${MIRAVANE_EXTENSION_TESTS_OUT}/.stamp)
add_test(NAME extension.unit COMMAND ${NODE_EXECUTABLE} --test ${MIRAVANE_EXTENSION_TESTS_OUT})
set_tests_properties(extension.unit PROPERTIES ENVIRONMENT
  "MIRAVANE_CAPTION_BRIDGE=$<TARGET_FILE:miravane-caption-bridge>;MIRAVANE_EXTENSION_BUILD=${MIRAVANE_EXTENSION_OUT};MIRAVANE_EXTENSION_FIXTURES=${PROJECT_SOURCE_DIR}/tests/extension/fixtures")
add_test(NAME extension.typecheck
         COMMAND ${NODE_EXECUTABLE} ${PROJECT_SOURCE_DIR}/pages/node_modules/typescript/bin/tsc --noEmit -p .
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/extension)
