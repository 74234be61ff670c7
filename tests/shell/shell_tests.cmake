# The shell's tests beyond the per-folder GoogleTest programs: the unit program test_shell also
# links the shell; the page tests run under node; the GUI tests drive the real app under X.
if(TARGET test_shell)
  find_package(OpenSSL REQUIRED)
  target_link_libraries(test_shell PRIVATE miravane_shell OpenSSL::Crypto)
  target_compile_definitions(test_shell PRIVATE MIRAVANE_PAGES_DIST="${MIRAVANE_PAGES_DIST}")
endif()

# Page modules: type-checked as a whole, and the pure ones tested by node's runner on their
# compiled output (node cannot import TypeScript).
set(MIRAVANE_PAGE_TESTS_OUT ${CMAKE_BINARY_DIR}/pages-tests)
file(GLOB MIRAVANE_PAGE_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/pages/*.test.ts)
add_custom_command(
  OUTPUT ${MIRAVANE_PAGE_TESTS_OUT}/.stamp
  COMMAND ${NODE_EXECUTABLE} tools/build.mjs --tests ${PROJECT_SOURCE_DIR}/tests/pages
          --tests-out ${MIRAVANE_PAGE_TESTS_OUT}
  COMMAND ${CMAKE_COMMAND} -E touch ${MIRAVANE_PAGE_TESTS_OUT}/.stamp
  DEPENDS ${MIRAVANE_PAGE_TEST_SOURCES} ${MIRAVANE_PAGE_SOURCES} ${PROJECT_SOURCE_DIR}/pages/tools/build.mjs
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/pages
  COMMENT "Compiling the page tests"
  VERBATIM)
add_custom_target(page_tests ALL DEPENDS ${MIRAVANE_PAGE_TESTS_OUT}/.stamp)
add_test(NAME pages.unit COMMAND ${NODE_EXECUTABLE} --test ${MIRAVANE_PAGE_TESTS_OUT})
add_test(NAME pages.typecheck
         COMMAND ${NODE_EXECUTABLE} node_modules/typescript/bin/tsc --noEmit -p .
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/pages)
set_tests_properties(pages.unit PROPERTIES ENVIRONMENT "MIRAVANE_PAGES_DIR=${PROJECT_SOURCE_DIR}/pages")
