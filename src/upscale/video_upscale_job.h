// The video upscaling job: tools and engine made ready, a job folder of its own, the source cut
// into frames, the frames enlarged and joined again, ending in one final upscale-progress event.
#pragma once

#include <functional>
#include <string_view>

namespace mv {

class App;
class Runtime;
struct ManagedStates;
struct UpscaleJobRequest;

// Test seam: called with "extract", "upscale" and "join" after each step succeeded.
struct VideoJobSeams {
  std::function<void(std::string_view step)> after_step;
};

// Runs the whole job; clears `running` at its end.
void video_upscale_job(App& app, ManagedStates& states, Runtime& runtime, UpscaleJobRequest request,
                       const VideoJobSeams& seams = {});

}  // namespace mv
