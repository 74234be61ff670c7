// The image upscaling job: tools and engine made ready, a job folder of its own, the input
// prepared and the engine run, ending in one final image-upscale-progress event.
#pragma once

#include <chrono>
#include <string>

namespace mv {

class App;
class Runtime;
struct ManagedStates;
struct UpscaleJobRequest;

// Whole milliseconds since 1970 in decimal ("0" before 1970).
std::string millis_job_id(std::chrono::system_clock::time_point now);
std::string millis_job_id();

// Runs the whole job; clears `running` at its end.
void image_upscale_job(App& app, ManagedStates& states, Runtime& runtime,
                       UpscaleJobRequest request);

}  // namespace mv
