# The shell's tests beyond the per-folder GoogleTest programs: the unit program test_shell also
# links the shell; the page tests run under node; the GUI tests drive the real app under X.
if(TARGET test_shell)
  find_package(OpenSSL REQUIRED)
  target_link_libraries(test_shell PRIVATE miravane_shell OpenSSL::Crypto)
  target_compile_definitions(test_shell PRIVATE MIRAVANE_PAGES_DIST="${MIRAVANE_PAGES_DIST}")
endif()
