# The shell's tests beyond the per-folder GoogleTest programs: the unit program test_shell also
# links the shell; the page tests run under node; the GUI tests drive the real app under X.
if(TARGET test_shell)
  find_package(OpenSSL REQUIRED)
  target_link_libraries(test_shell PRIVATE miravane_shell OpenSSL::Crypto)
  target_compile_definitions(test_shell PRIVATE MIRAVANE_PAGES_DIST="${MIRAVANE_PAGES_DIST}")
  # The replace question shows a real dialog on the display: one at a time with the GUI tests,
  # whose windows it could otherwise take the focus from.
  set(MIRAVANE_SHELL_GUI_LOCK ${CMAKE_CURRENT_BINARY_DIR}/test_shell_gui_lock.cmake)
  file(WRITE ${MIRAVANE_SHELL_GUI_LOCK}
    "foreach(t IN LISTS test_shell_TESTS)\n"
    "  if(t STREQUAL \"ReplaceQuestion.AsksInTheBackEndsLanguage\")\n"
    "    set_tests_properties(\"\${t}\" PROPERTIES RESOURCE_LOCK miravane_gui)\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR}/tests APPEND PROPERTY TEST_INCLUDE_FILES
    ${MIRAVANE_SHELL_GUI_LOCK})
endif()

# Page modules: type-checked as a whole, and the pure ones tested by node's runner on their
# compiled output (node cannot import TypeScript).
set(MIRAVANE_PAGE_TESTS_OUT ${CMAKE_BINARY_DIR}/pages-tests)
file(GLOB_RECURSE MIRAVANE_PAGE_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/pages/*.ts)
add_custom_command(
  OUTPUT ${MIRAVANE_PAGE_TESTS_OUT}/.stamp
  COMMAND ${NODE_EXECUTABLE} tools/build.mjs --tests ${PROJECT_SOURCE_DIR}/tests/pages
          --tests-out ${MIRAVANE_PAGE_TESTS_OUT}
  COMMAND ${CMAKE_COMMAND} -E touch ${MIRAVANE_PAGE_TESTS_OUT}/.stamp
  DEPENDS ${MIRAVANE_PAGE_TEST_SOURCES} ${MIRAVANE_PAGE_SOURCES} ${PROJECT_SOURCE_DIR}/pages/tools/build.mjs
          ${MIRAVANE_STUDY_SCRIPT_SOURCES}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/pages
  COMMENT "Compiling the page tests"
  VERBATIM)
add_custom_target(page_tests ALL DEPENDS ${MIRAVANE_PAGE_TESTS_OUT}/.stamp)
add_test(NAME pages.unit COMMAND ${NODE_EXECUTABLE} --test ${MIRAVANE_PAGE_TESTS_OUT})
add_test(NAME pages.typecheck
         COMMAND ${NODE_EXECUTABLE} node_modules/typescript/bin/tsc --noEmit -p .
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/pages)
set_tests_properties(pages.unit PROPERTIES ENVIRONMENT "MIRAVANE_PAGES_DIR=${PROJECT_SOURCE_DIR}/pages")
# Day keys once more under time zones with daylight saving, one node run per zone.
foreach(zone America/New_York Australia/Sydney)
  string(REPLACE "/" "_" zone_name ${zone})
  add_test(NAME pages.day_keys.${zone_name}
           COMMAND ${NODE_EXECUTABLE} --test ${MIRAVANE_PAGE_TESTS_OUT}/main/study-record/study-day-keys.test.mjs)
  set_tests_properties(pages.day_keys.${zone_name} PROPERTIES ENVIRONMENT "TZ=${zone}")
endforeach()
# The study goal's calendar rules under the same zones.
foreach(zone America/New_York Australia/Sydney)
  string(REPLACE "/" "_" zone_name ${zone})
  add_test(NAME pages.study_goal.${zone_name}
           COMMAND ${NODE_EXECUTABLE} --test ${MIRAVANE_PAGE_TESTS_OUT}/main/study-record/study-goal.test.mjs)
  set_tests_properties(pages.study_goal.${zone_name} PROPERTIES ENVIRONMENT "TZ=${zone}")
endforeach()

# The real application under X, one test at a time (each starts a WebKit web process).
find_package(GTest REQUIRED)
include(GoogleTest)
file(GLOB MIRAVANE_GUI_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/shell_gui/*_guitest.cpp)
add_executable(test_shell_gui ${MIRAVANE_GUI_TEST_SOURCES})
target_include_directories(test_shell_gui PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(test_shell_gui PRIVATE miravane_test_support miravane_core GTest::gtest GTest::gtest_main GTest::gmock CURL::libcurl)
# The clipboard check reads the X clipboard through GTK.
target_link_libraries(test_shell_gui PRIVATE PkgConfig::WEBKIT)
miravane_test_program(test_shell_gui)
target_compile_definitions(test_shell_gui PRIVATE MIRAVANE_APP_PATH="$<TARGET_FILE:miravane>")
# The install test installs this build into a folder of its own.
target_compile_definitions(test_shell_gui PRIVATE MIRAVANE_BUILD_DIR="${CMAKE_BINARY_DIR}"
  MIRAVANE_CMAKE_COMMAND="${CMAKE_COMMAND}")
add_dependencies(test_shell_gui miravane miravane-invoke)
# The resize dialog's AI method installs the upscaling engine's stand-in.
add_dependencies(test_shell_gui upscale-engine-standin vulkan-loader-standin)
target_compile_definitions(test_shell_gui PRIVATE
  MIRAVANE_UPSCALE_STANDIN_PATH="$<TARGET_FILE:upscale-engine-standin>"
  MIRAVANE_VULKAN_STANDIN_PATH="$<TARGET_FILE:vulkan-loader-standin>")
# Every launch has a cache folder of its own, where GStreamer would rebuild its plugin registry
# (seconds of plugin scanning per video, far more on a loaded machine): the launches share one.
set(MIRAVANE_GUI_TEST_GST_REGISTRY GST_REGISTRY=${CMAKE_BINARY_DIR}/gstreamer-registry.bin)
# The layout walk takes about 2 minutes on two cores and up to 5 on a busy machine; its app guard
# (14 minutes) ends a hung launch before this limit does.
gtest_discover_tests(test_shell_gui DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
  PROPERTIES TIMEOUT 900 RESOURCE_LOCK miravane_gui ENVIRONMENT ${MIRAVANE_GUI_TEST_GST_REGISTRY})

# GUI tests that run whisper.cpp: the GUI lock and the whisper lock, with idle OpenMP threads
# sleeping as in the other whisper tests.
file(GLOB MIRAVANE_GUI_WHISPER_TEST_SOURCES CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/tests/shell_gui_whisper/*_guitest.cpp)
add_executable(test_shell_gui_whisper ${MIRAVANE_GUI_WHISPER_TEST_SOURCES})
target_include_directories(test_shell_gui_whisper PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(test_shell_gui_whisper PRIVATE miravane_test_support miravane_core GTest::gtest GTest::gtest_main)
miravane_test_program(test_shell_gui_whisper)
target_compile_definitions(test_shell_gui_whisper PRIVATE MIRAVANE_APP_PATH="$<TARGET_FILE:miravane>")
add_dependencies(test_shell_gui_whisper miravane)
gtest_discover_tests(test_shell_gui_whisper DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
  PROPERTIES TIMEOUT 600)
# Discovery passes its properties on a command line, where a list's ";" is lost: both locks and
# both variables are set by a script that ctest reads after the discovered tests.
set(MIRAVANE_GUI_WHISPER_LOCKS ${CMAKE_CURRENT_BINARY_DIR}/test_shell_gui_whisper_locks.cmake)
file(WRITE ${MIRAVANE_GUI_WHISPER_LOCKS}
  "foreach(t IN LISTS test_shell_gui_whisper_TESTS)\n"
  "  set_tests_properties(\"\${t}\" PROPERTIES RESOURCE_LOCK \"miravane_gui;whisper\"\n"
  "    ENVIRONMENT \"OMP_WAIT_POLICY=passive;${MIRAVANE_GUI_TEST_GST_REGISTRY}\")\n"
  "endforeach()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${MIRAVANE_GUI_WHISPER_LOCKS})
