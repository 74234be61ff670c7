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

# The real-browser test loads a second build of the extension that posts to a test port, so it
# never reaches an app running here and the installed extension keeps the bridge's own port.
# The default port comes from the build folder's path: checkouts testing side by side differ.
string(SHA1 MIRAVANE_BUILD_DIR_HASH "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${MIRAVANE_BUILD_DIR_HASH}" 0 4 MIRAVANE_BUILD_DIR_HASH)
math(EXPR MIRAVANE_EXTENSION_TEST_PORT_DEFAULT "20000 + 0x${MIRAVANE_BUILD_DIR_HASH} % 10000")
set(MIRAVANE_EXTENSION_TEST_PORT ${MIRAVANE_EXTENSION_TEST_PORT_DEFAULT} CACHE STRING
    "Bridge port of the extension build that the real-browser test loads")
set(MIRAVANE_EXTENSION_TEST_OUT ${CMAKE_BINARY_DIR}/extension-test-port)
add_custom_command(
  OUTPUT ${MIRAVANE_EXTENSION_TEST_OUT}/manifest.json
  COMMAND ${NODE_EXECUTABLE} ${PROJECT_SOURCE_DIR}/extension/build.mjs --out ${MIRAVANE_EXTENSION_TEST_OUT}
          --port ${MIRAVANE_EXTENSION_TEST_PORT}
  DEPENDS ${MIRAVANE_EXTENSION_SOURCES} ${PROJECT_SOURCE_DIR}/extension/build.mjs
          ${PROJECT_SOURCE_DIR}/pages/package-lock.json
  COMMENT "Building the browser extension for the test port"
  VERBATIM)
set(MIRAVANE_BROWSER_TESTS_OUT ${CMAKE_BINARY_DIR}/extension-browser-tests)
file(GLOB MIRAVANE_BROWSER_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/extension/browser/*.ts)
add_custom_command(
  OUTPUT ${MIRAVANE_BROWSER_TESTS_OUT}/.stamp
  COMMAND ${NODE_EXECUTABLE} ${PROJECT_SOURCE_DIR}/extension/build.mjs
          --tests ${PROJECT_SOURCE_DIR}/tests/extension/browser --tests-out ${MIRAVANE_BROWSER_TESTS_OUT}
  COMMAND ${CMAKE_COMMAND} -E touch ${MIRAVANE_BROWSER_TESTS_OUT}/.stamp
  DEPENDS ${MIRAVANE_BROWSER_TEST_SOURCES} ${MIRAVANE_EXTENSION_TEST_SOURCES} ${MIRAVANE_EXTENSION_SOURCES}
          ${PROJECT_SOURCE_DIR}/extension/build.mjs
  COMMENT "Compiling the real-browser test"
  VERBATIM)
add_custom_target(extension_browser_tests ALL
                  DEPENDS ${MIRAVANE_EXTENSION_TEST_OUT}/manifest.json ${MIRAVANE_BROWSER_TESTS_OUT}/.stamp)
add_test(NAME extension.browser COMMAND ${NODE_EXECUTABLE} --test ${MIRAVANE_BROWSER_TESTS_OUT})
set_tests_properties(extension.browser PROPERTIES TIMEOUT 320 PROCESSORS 2 ENVIRONMENT
  "MIRAVANE_CAPTION_BRIDGE=$<TARGET_FILE:miravane-caption-bridge>;MIRAVANE_EXTENSION_TEST_BUILD=${MIRAVANE_EXTENSION_TEST_OUT};MIRAVANE_EXTENSION_TEST_PORT=${MIRAVANE_EXTENSION_TEST_PORT};MIRAVANE_EXTENSION_FIXTURES=${PROJECT_SOURCE_DIR}/tests/extension/fixtures;MIRAVANE_PAGES_DIR=${PROJECT_SOURCE_DIR}/pages")
