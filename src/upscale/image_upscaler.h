// One image through the upscaling engine: the input made readable for it, the run itself with
// its log and progress, and the result's check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mv {

class App;
struct UpscaleJobState;

// The engine's format argument for an output path: "jpg" for jpg/jpeg, "webp", else "png".
std::string upscale_output_format(const std::string& output);
// "{stem}.upscale.log" in the output's folder ("image" when the output has no usable stem).
std::string upscale_log_path(const std::string& output);

// The last line of a log that reads as a number from 0 to 100, "%" signs after it allowed.
std::optional<double> log_progress_value(std::string_view log_text);
// value × 0.85 + 10, or 27 without one, kept within 10..95.
double upscale_percent(std::optional<double> value);

// JPEG, PNG and WebP inputs as they are; anything else converted by ffmpeg to the first frame
// as job_folder/"input.png".
Result<std::string> prepare_upscale_input(const std::string& input, const std::string& job_folder);

// The output's folder, made with any missing parents; "Couldn't create the save folder" when it
// can't be.
Status make_save_folder(const std::string& output);
// make_save_folder, then a file made there and dropped at once: a folder the job could not
// write its result in fails with the same message before any work is done.
Status check_save_folder(const std::string& output);

struct ImageUpscaleRun {
  std::string engine;        // the engine program
  std::string output;        // where the result goes
  std::string engine_model;  // the engine's model name
  std::uint32_t scale = 4;
  std::string input;  // the prepared input
};

// Runs the engine once under supervision, reporting "upscale" progress on
// image-upscale-progress; succeeds only when the result file exists, and then removes the log.
Status run_image_upscaler(App& app, UpscaleJobState& state, const ImageUpscaleRun& run);

}  // namespace mv
