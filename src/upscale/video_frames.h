// The video job's three child-running steps: ffmpeg cuts the source into numbered JPEG frames,
// the engine enlarges the whole folder once, and ffmpeg joins the enlarged frames with the
// source's sound at the source's frame rate. Each reports on upscale-progress.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/messages.h"
#include "core/result.h"
#include "upscale/upscale_commands.h"

namespace mv {

class App;
struct UpscaleJobState;

// The rate of the first "fps" piece of a "Video:" line in ffmpeg's stream description that
// reads as a finite number above 0; 30 when none does.
double fps_from_stream_description(std::string_view description);
// ffmpeg's stream description of the source read for its rate; 30 when ffmpeg can't run.
double probe_video_fps(const std::string& source);

// An ffmpeg frame pattern: `name` inside `folder` (made absolute), every "%" of the folder
// doubled so that only the name's own placeholder counts.
std::string frame_pattern(const std::string& folder, std::string_view name = "%08d.jpg");

// The progress events of the three steps, in the language `english` selects.
UpscaleProgressPayload extraction_progress(std::uint64_t frames, bool english = english_ui());
UpscaleProgressPayload frame_upscale_progress(std::uint64_t done, std::uint64_t total,
                                              bool english = english_ui());
UpscaleProgressPayload join_progress(double percent, bool english = english_ui());

// Every frame of the source written into the extract folder; the number of frames, or a
// message ("Couldn't extract frames" when ffmpeg wrote none).
Result<std::uint64_t> extract_video_frames(App& app, UpscaleJobState& state,
                                           const std::string& source,
                                           const std::string& extract_folder);

struct VideoFramesRun {
  std::string engine;        // the engine program
  std::string engine_model;  // the engine's model name
  std::string extract_folder;
  std::string upscaled_folder;
  std::uint64_t total = 0;  // the frames extracted, for the percent
  std::uint32_t scale = 2;
};
// The engine run once over the extract folder into the upscaled folder; fails with "The
// upscaling result is empty" when it wrote no JPEG.
Status upscale_video_frames(App& app, UpscaleJobState& state, const VideoFramesRun& run);

// ffmpeg's arguments for the join: the frames at `fps` (three decimals), the source's audio
// copied when it has any, H.264 into the output.
std::vector<std::string> join_arguments(const std::string& source,
                                        const std::string& upscaled_folder,
                                        const std::string& output, double fps);
// The enlarged frames joined into the output; fails with "Couldn't create the output file"
// when ffmpeg ends well without leaving a regular file there.
Status join_upscaled_frames(App& app, UpscaleJobState& state, const std::string& source,
                            const std::string& upscaled_folder, const std::string& output,
                            double fps);

}  // namespace mv
