/*
 * Forwards appearance requests, from back-end callers and from the page command, to the App, with
 * glass masked off because glass_supported answers false.
 */
#include "app/window_appearance.h"

namespace mv {

Rgba window_background(const std::string& theme, bool glass) {
  // Tested first, so the theme has no effect with glass.
  if (glass) return {0, 0, 0, 0};
  if (theme == "light") return {255, 255, 255, 255};
  return {0, 0, 0, 255};
}

bool glass_supported() {
  return false;
}

void apply_window_appearance(App& app, const std::string& label, const std::string& theme,
                             bool glass) {
  app.apply_window_appearance(label, theme, glass && glass_supported());
}

void register_window_appearance_commands(CommandTable& table) {
  table.add("sync_titlebar_color_command", [](Call& call) -> Result<Answer> {
    apply_window_appearance(call.app(), call.request.window_label, call.args.text("theme"),
                            call.args.boolean("glass"));
    return null_answer();
  });
}

}  // namespace mv
