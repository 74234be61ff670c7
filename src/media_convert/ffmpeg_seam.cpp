/*
 * Finds out whether ffmpeg can be run by starting it with "-version", and prepares file paths for
 * its command line.
 */
#include "media_convert/ffmpeg_seam.h"

#include <filesystem>

#include "lib/messages.h"
#include "platform/process.h"

namespace mv::media {

std::string ffmpeg_program() {
  return "ffmpeg";
}

bool ffmpeg_runs(const std::string& program) {
  auto run = platform::run_captured({program, "-version"});
  return run && run->status.success();
}

Status ensure_ffmpeg_for(App&) {
  if (ffmpeg_runs(ffmpeg_program())) return ok_status();
  return err("ffmpeg is not installed");
}

std::string ffmpeg_file_arg(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  // If no absolute path can be made, the given one is used, still prefixed. In /tmp, "a.png"
  // becomes "file:/tmp/a.png".
  return "file:" + (ec ? path : abs.string());
}

}  // namespace mv::media
