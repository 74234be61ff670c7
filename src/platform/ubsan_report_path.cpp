// Built into every program only when the address and undefined-behaviour checkers are on
// together. GCC then loads two runtimes that both export __sanitizer_set_report_path, and the
// undefined-behaviour runtime's own call to it binds to the address checker's copy: its log_path
// never applies and its reports go to standard error alone, where a child's report is lost. At
// start-up this hands that log_path to the runtime's own copy, found through its own library.
#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// As the checkers' option parser splits them.
bool separates(char c) {
  return c == ' ' || c == ',' || c == ':' || c == '\n' || c == '\t' || c == '\r';
}

// The last log_path in `options` (quoted or not), or empty.
std::string log_path_of(std::string_view options) {
  std::string found;
  std::size_t at = 0;
  while (at < options.size()) {
    if (separates(options[at])) {
      ++at;
      continue;
    }
    const std::size_t name_end = options.find('=', at);
    if (name_end == std::string_view::npos) break;
    const std::string_view name = options.substr(at, name_end - at);
    std::size_t value_end = name_end + 1;
    std::string_view value;
    if (value_end < options.size() && (options[value_end] == '\'' || options[value_end] == '"')) {
      const std::size_t close = options.find(options[value_end], value_end + 1);
      if (close == std::string_view::npos) break;
      value = options.substr(value_end + 1, close - value_end - 1);
      value_end = close + 1;
    } else {
      while (value_end < options.size() && !separates(options[value_end])) ++value_end;
      value = options.substr(name_end + 1, value_end - name_end - 1);
    }
    if (name == "log_path") found = value;
    at = value_end;
  }
  return found;
}

[[gnu::constructor]] void send_ubsan_reports_to_log_path() {
  const char* options = std::getenv("UBSAN_OPTIONS");
  if (options == nullptr) return;
  const std::string path = log_path_of(options);
  if (path.empty()) return;
  void* runtime = ::dlopen("libubsan.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (runtime == nullptr) return;
  using SetReportPath = void (*)(const char*);
  if (auto set = reinterpret_cast<SetReportPath>(::dlsym(runtime, "__sanitizer_set_report_path")))
    set(path.c_str());
  ::dlclose(runtime);
}

}  // namespace
