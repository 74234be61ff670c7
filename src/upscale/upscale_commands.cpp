/*
 * Answers the upscaling commands and holds what the image and video jobs share: the support check,
 * the model tables, the progress event and the cancel. Both start commands go through one guarded
 * function, which checks the request, claims the `running` flag and spawns the job's body as a
 * task. The job state ties the parts together: `running` admits one job at a time,
 * `cancel_requested` carries a cancel to the job, and the child slot holds the process that a
 * cancel kills.
 */
#include "upscale/upscale_commands.h"

#include <csignal>
#include <nlohmann/json.hpp>

#include "core/dispatcher.h"
#include "core/messages.h"
#include "platform/managed_states.h"
#include "platform/vulkan_loader.h"
#include "upscale/engine_install.h"
#include "upscale/image_upscale_job.h"
#include "upscale/video_upscale_job.h"

namespace mv {

namespace {

constexpr Msg kNoVulkan{"Upscaling needs Vulkan, which couldn't be loaded: {}",
                        "高画質化には Vulkan が必要ですが、読み込めませんでした: {}"};
constexpr Msg kNoVulkanDevice{"Upscaling isn't supported on this computer: {}",
                              "このコンピューターでは高画質化に対応していません: {}"};
constexpr Msg kNoDeviceFound{"no Vulkan device was found", "Vulkan のデバイスが見つかりません"};
constexpr Msg kTranscriptionBusy{"You can't upscale while a transcription is running",
                                 "文字起こしの実行中は高画質化できません"};
constexpr Msg kUnsupportedModel{"Unsupported model", "未対応のモデルです"};
constexpr Msg kAnimeScale{"animevideov3 supports only 2×, 3×, or 4× scale",
                          "animevideov3 の倍率は 2 / 3 / 4 のみです"};
constexpr Msg kX4plusScale{"x4plus supports only 4× scale", "x4plus の倍率は 4 のみです"};
constexpr Msg kAlreadyRunning{"Upscaling is already running", "すでに高画質化を実行中です"};

// An empty name is refused, and so is any character outside ASCII letters, digits, "-", "/", ":"
// and "_". The unsigned char keeps the bytes of non-ASCII text above 127, where none of the ranges
// match.
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

UpscaleSupport upscale_support() {
  const platform::VulkanDevices devices = platform::count_vulkan_devices();
  if (devices.load_error) return {false, "linux", localized(kNoVulkan, *devices.load_error)};
  if (devices.device_error) {
    return {false, "linux", localized(kNoVulkanDevice, *devices.device_error)};
  }
  if (devices.count == 0) {
    // The inner text is localized first and fills the outer placeholder, giving "Upscaling isn't
    // supported on this computer: no Vulkan device was found".
    return {false, "linux", localized(kNoVulkanDevice, localized(kNoDeviceFound))};
  }
  return {true, "linux", ""};
}

std::string upscale_support_json(const UpscaleSupport& support) {
  // ordered_json writes the keys in the order they are added here, where the plain json type would
  // sort them by name.
  nlohmann::ordered_json out;
  out["supported"] = support.supported;
  out["os"] = support.os;
  out["message"] = support.message;
  // The messages can carry text from outside the program; with `replace`, invalid UTF-8 becomes a
  // replacement character instead of making dump throw.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::string> upscale_model_name(const std::string& model) {
  if (model == "animevideov3") return std::string("realesr-animevideov3");
  if (model == "x4plus") return std::string("realesrgan-x4plus");
  return err(localized(kUnsupportedModel));
}

// The scale is part of the animevideov3 file names, so scale 3 gives
// "realesr-animevideov3-x3.param" and its ".bin". x4plus has a single pair of files and accepts 4
// alone.
Result<std::pair<std::string, std::string>> upscale_model_files(const std::string& model,
                                                                std::uint32_t scale) {
  if (model == "animevideov3") {
    if (scale < 2 || scale > 4) return err(localized(kAnimeScale));
    return std::pair{fmt::format("realesr-animevideov3-x{}.param", scale),
                     fmt::format("realesr-animevideov3-x{}.bin", scale)};
  }
  if (model == "x4plus") {
    if (scale != 4) return err(localized(kX4plusScale));
    return std::pair<std::string, std::string>{"realesrgan-x4plus.param", "realesrgan-x4plus.bin"};
  }
  return err(localized(kUnsupportedModel));
}

void kill_upscale_process(UpscaleJobState& state) {
  // The lock is held through the kill and the reap: a step polling the slot then finds it empty.
  state.child.with([](std::optional<platform::ChildProcess>& slot) {
    if (!slot) return;
    // The child is moved out and the slot emptied before the kill, so the slot is already clear
    // whatever the kill and the wait return.
    platform::ChildProcess child = std::move(*slot);
    slot.reset();
    // A reaped child's process id may already belong to another process, so neither the signal nor
    // the wait is tried on one.
    if (!child.reaped()) (void)child.kill(SIGKILL);
    child.stdin_pipe().reset();
    if (!child.reaped()) (void)child.wait();
    child.stdout_pipe().reset();
    child.stderr_pipe().reset();
  });
}

void cancel_upscale(UpscaleJobState& state) {
  // The flag goes up before the kill, so whoever notices the child's end can already tell a cancel
  // from a failure. With no child running, the flag alone carries the cancel to the job's next
  // check.
  state.cancel_requested.exchange(true);
  kill_upscale_process(state);
}

void raise_upscale_cancel_at_exit(UpscaleJobState& state) {
  state.cancel_requested.exchange(true);
}

std::string upscale_progress_json(const UpscaleProgressPayload& payload) {
  nlohmann::ordered_json out;
  out["phase"] = payload.phase;
  out["message"] = payload.message;
  out["percent"] = payload.percent;
  out["done"] = payload.done;
  // A missing error is written as null, so the key is present in every payload.
  out["error"] = payload.error ? nlohmann::ordered_json(*payload.error) : nullptr;
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Status emit_upscale_progress(App& app, const std::string& event,
                             const UpscaleProgressPayload& payload) {
  if (!valid_event_name(event)) return err("invalid event name: " + event);
  app.emit_all(event, upscale_progress_json(payload));
  return ok_status();
}

// The refusals that depend on the machine or the arguments come before the `running` flag is
// taken, so those returns have nothing to undo. An ok status means the job was spawned, not that
// it succeeded; later failures have to reach the user through the job itself.
Status start_upscale_job(Call& call, const UpscaleJobBody& job) {
  const UpscaleSupport support = upscale_support();
  if (!support.supported) return err(support.message);
  ManagedStates& states = call.states();
  if (states.transcript.running.load()) return err(localized(kTranscriptionBusy));
  UpscaleJobRequest request{call.args.text("input"), call.args.text("output"),
                            call.args.text("model"), call.args.u32("scale"), ""};
  auto engine_model = upscale_model_name(request.model);
  if (!engine_model) return std::move(engine_model).take_error();
  request.engine_model = std::move(*engine_model);
  auto files = upscale_model_files(request.model, request.scale);
  if (!files) return std::move(files).take_error();

  UpscaleJobState& state = states.upscale;
  // The exchange tests and claims in one step: of two starts arriving together, one reads false
  // and goes on, and the other reads true and is refused.
  if (state.running.exchange(true)) return err(localized(kAlreadyRunning));
  // A transcription may have started between the first look and the swap; it checks this
  // flag after its own swap, so one of the two always sees the other.
  if (states.transcript.running.load()) {
    // This start owns the flag by now and has to give it back, or later starts would be refused as
    // already running.
    state.running.exchange(false);
    return err(localized(kTranscriptionBusy));
  }
  // The old cancel is cleared only after `running` is won; done earlier, a refused start could
  // wipe out the cancel meant for the job in progress.
  state.cancel_requested.exchange(false);
  kill_upscale_process(state);

  App& app = call.app();
  Runtime& runtime = call.ctx.runtime;
  // The task can outlive this call, so `job` and the request are captured by value, while the app,
  // the states and the runtime are references that must outlast the job. The lambda is mutable so
  // that the request can be moved on into the body.
  runtime.spawn([job, &app, &states, &runtime, request = std::move(request)]() mutable {
    job(app, states, runtime, std::move(request));
  });
  return ok_status();
}

void register_upscale_commands(CommandTable& table) {
  table.add("check_upscale_support", [](Call&) -> Result<Answer> {
    return Answer(JsonAnswer{upscale_support_json(upscale_support())});
  });
  table.add("cancel_upscale", [](Call& call) -> Result<Answer> {
    cancel_upscale(call.states().upscale);
    return null_answer();
  });
  table.add("start_image_upscale", [](Call& call) -> Result<Answer> {
    auto started = start_upscale_job(call, image_upscale_job);
    if (!started) return std::move(started).take_error();
    return null_answer();
  });
  table.add("start_upscale", [](Call& call) -> Result<Answer> {
    // video_upscale_job has a fifth parameter for its seams, so this lambda fits it to the four
    // that a job body takes.
    auto started = start_upscale_job(
        call, [](App& app, ManagedStates& states, Runtime& runtime, UpscaleJobRequest request) {
          video_upscale_job(app, states, runtime, std::move(request));
        });
    if (!started) return std::move(started).take_error();
    return null_answer();
  });
  table.add("prepare_upscale_runtime", [](Call& call) -> Result<Answer> {
    auto prepared = prepare_upscale_runtime(call.app(), call.states());
    if (!prepared) return std::move(prepared).take_error();
    return null_answer();
  });
}

}  // namespace mv
