/*
 * Runs the desktop's opener on a target and turns its result into a status. Text that starts with
 * a URL scheme is passed on unchanged; anything else becomes an absolute path first.
 */
#include "platform/opener.h"

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "platform/process.h"

namespace mv::platform {

namespace {

bool has_url_scheme(const std::string& target) {
  static const std::regex scheme("^[A-Za-z][A-Za-z0-9+.-]*:");
  return std::regex_search(target, scheme);
}

std::vector<std::string> opener_argv(const std::string& target) {
#ifdef MIRAVANE_TEST_HOOKS
  if (const char* fake = std::getenv("MIRAVANE_TEST_OPENER"); fake && *fake) return {fake, target};
#endif
  return {"gio", "open", target};
}

// Strips the end only. The cast matters: isspace is undefined for negative values, which a plain
// char can hold.
std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

}  // namespace

Status open_with_default_app(const std::string& target) {
  std::string absolute = target;
  if (!has_url_scheme(target)) {
    std::error_code ec;
    absolute = std::filesystem::absolute(target, ec).string();
    if (ec) return err(ec.message());
  }
  auto run = run_captured(opener_argv(absolute));
  if (!run) return std::move(run).take_error();
  if (run->status.success()) return ok_status();
  std::string text = trimmed(run->err);
  // Falls back step by step, ending with a text such as "exit status: 2", so the error is never
  // empty.
  if (text.empty()) text = trimmed(run->out);
  if (text.empty()) text = run->status.describe();
  return err(text);
}

}  // namespace mv::platform
