#include "media_convert/convert_commands.h"

#include "lib/dispatcher.h"
#include "media_convert/image_thumbs.h"

namespace mv {

namespace {

template <class T>
Result<Answer> to_answer(Result<T> r) {
  if (!r) return std::move(r).take_error();
  return json_answer(json(*r));
}

}  // namespace

void register_convert_commands(CommandTable& table) {
  table.add("get_image_thumbnail", [](Call& call) -> Result<Answer> {
    const std::string path = call.args.text("path");
    App& app = call.app();
    return to_answer(call.blocking([&app, path] { return media::image_thumbnail(app, path); }));
  });
  table.add("get_folder_preview_image", [](Call& call) -> Result<Answer> {
    const std::string path = call.args.text("path");
    App& app = call.app();
    auto r = call.blocking([&app, path] { return media::get_folder_preview_image(app, path); });
    if (!r) return std::move(r).take_error();
    return json_answer(*r);
  });
}

}  // namespace mv
