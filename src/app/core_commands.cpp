/*
 * Checks an address from a page and hands it to the system's default application, turning a
 * failure into a message in two languages.
 */
#include "app/core_commands.h"

#include "core/text.h"
#include "platform/opener.h"

namespace mv {

Status open_external_url(const std::string& url) {
  const std::string trimmed = trim_unicode_whitespace(url);
  if (!trimmed.starts_with("https://") && !trimmed.starts_with("http://")) {
    return err(localized({"Invalid URL", "不正な URL です"}));
  }
  auto opened = platform::open_with_default_app(trimmed);
  if (!opened) {
    return err(localized({"Couldn't open the browser: {}", "ブラウザを開けませんでした: {}"},
                         opened.error()));
  }
  return ok_status();
}

void register_core_commands(CommandTable& table) {
  table.add("open_external_url", [](Call& call) -> Result<Answer> {
    auto r = open_external_url(call.args.text("url"));
    if (!r) return std::move(r).take_error();
    return null_answer();
  });
}

}  // namespace mv
