/*
 * Binds the page's media commands to the functions of mv::media. Each handler reads its arguments,
 * runs the file work through call.blocking and turns the result into an answer or passes its error
 * on; the cancel command alone does no blocking work. Commands that save or convert images answer
 * null, the others a JSON value. After the handlers, the path arguments are registered with the
 * error that a path containing a NUL gets.
 */
#include "media_convert/convert_commands.h"

#include "core/dispatcher.h"
#include "core/messages.h"
#include "media_convert/image_save.h"
#include "media_convert/image_thumbs.h"
#include "media_convert/playable.h"
#include "media_convert/video_thumbs.h"

namespace mv {

namespace {

// For results whose value converts straight to JSON; the error passes through unchanged.
template <class T>
Result<Answer> to_answer(Result<T> r) {
  if (!r) return std::move(r).take_error();
  return json_answer(json(*r));
}

}  // namespace

void register_convert_commands(CommandTable& table) {
  table.add("prepare_playable_media", [](Call& call) -> Result<Answer> {
    const std::string path = call.args.text("path");
    const bool audio_only = call.args.opt_bool("audioOnly").value_or(false);
    App& app = call.app();
    // The flag is made before the blocking work starts and is shared with it, so the cancel
    // command has a request to act on while the conversion runs.
    const media::CancelFlag flag = media::begin_playable_request();
    auto r = call.blocking([&app, path, audio_only, flag] {
      return media::convert_to_playable(app, path, audio_only, flag);
    });
    // Ends the request before the result is examined, so a failed conversion is closed as well as
    // a successful one.
    media::end_playable_request(flag);
    if (!r) return std::move(r).take_error();
    // ordered_json keeps insertion order, so path is written before encoded.
    ordered_json answer;
    answer["path"] = r->path;
    answer["encoded"] = r->encoded;
    return json_answer(answer);
  });
  table.add("prepare_playable_media_cancel", [](Call&) -> Result<Answer> {
    media::cancel_playable_request();
    return null_answer();
  });
  table.add("get_video_thumbnail", [](Call& call) -> Result<Answer> {
    const std::string path = call.args.text("path");
    App& app = call.app();
    return to_answer(call.blocking([&app, path] { return media::get_video_thumbnail(app, path); }));
  });
  table.add("convert_image_file", [](Call& call) -> Result<Answer> {
    // The captures are evaluated before blocking is called, so the arguments are already read when
    // the work starts and the closure itself doesn't touch call.
    auto r = call.blocking([input = call.args.text("input"), output = call.args.text("output"),
                            format = call.args.text("format"), quality = call.args.u32("quality")] {
      return media::convert_image_file(input, output, format, quality);
    });
    if (!r) return std::move(r).take_error();
    return null_answer();
  });
  table.add("save_image_file", [](Call& call) -> Result<Answer> {
    auto r = call.blocking([path = call.args.text("path"), bytes = call.args.bytes("data")] {
      return media::save_image_to_path(path, bytes);
    });
    if (!r) return std::move(r).take_error();
    return null_answer();
  });
  table.add("save_image_bytes", [](Call& call) -> Result<Answer> {
    // This command takes the image as the raw request body and its path from the x-path header,
    // not from named arguments. That is why the path is checked here by hand and why the command
    // isn't in the refuse_nul_paths list below.
    auto* body = std::get_if<Bytes>(&call.request.body);
    if (!body) return err(localized({"Invalid image data format", "画像データの形式が不正です"}));
    auto path = media::decode_save_path_header(call.request.header("x-path"));
    if (!path) return err(localized({"No save location specified", "保存先が指定されていません"}));
    // Refused as the path arguments of every other command are.
    if (call.path_has_lossy_twin(*path)) return err(localized(kNameNotText));
    // The image bytes are moved out of the request to spare a copy, so the request's body must not
    // be read after this.
    auto r = call.blocking([path = std::move(*path), bytes = std::move(*body)] {
      return media::save_image_to_path(path, bytes);
    });
    if (!r) return std::move(r).take_error();
    return null_answer();
  });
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
  table.refuse_nul_paths("prepare_playable_media", {{"path", media::kPlayableFileNotFound}});
  table.refuse_nul_paths("get_video_thumbnail", {{"path", media::kThumbnailVideoNotFound}});
  // Each of the two paths has its own message, so the user can tell whether the source or the
  // destination was refused.
  table.refuse_nul_paths("convert_image_file", {{"input", media::kSourceImageNotFound},
                                                {"output", media::kInvalidImagePath}});
  table.refuse_nul_paths("save_image_file", {{"path", media::kImageSaveFailed}});
  table.refuse_nul_paths("get_image_thumbnail", {{"path", media::kImageFileNotFound}});
  // A folder that isn't there has no preview either.
  table.refuse_nul_paths("get_folder_preview_image", {{"path", std::nullopt}});
}

}  // namespace mv
