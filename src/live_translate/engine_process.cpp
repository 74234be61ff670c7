#include "live_translate/engine_process.h"

#include <chrono>
#include <thread>

#include "core/dispatcher.h"
#include "core/http_client.h"
#include "core/messages.h"
#include "core/text.h"
#include "integrations/http_target.h"
#include "live_translate/engine_slots.h"
#include "platform/folders.h"
#include "platform/fs_ops.h"
#include "platform/process.h"

namespace mv {

namespace fs = std::filesystem;

namespace {

const Msg kNoEngineRoot{
    "The translation engine isn't set up. Press \"Translate to Japanese\" on the audio screen to "
    "set it up.",
    "翻訳エンジンが準備されていません。音声の画面で「日本語に訳す」を押すと、翻訳エンジンを準備でき"
    "ます。"};
const Msg kStartFailed{"Couldn't start the engine ({}): {}",
                       "翻訳エンジンを起動できません（{}）: {}"};
const Msg kStartTimedOut{"The engines didn't finish starting in time",
                         "翻訳エンジンの起動が時間内に終わりませんでした"};
const Msg kExitedEarly{"An engine exited right after starting. Logs: {}",
                       "翻訳エンジンが起動直後に終了しました。ログ: {}"};

constexpr long kProbeTimeoutMs = 2000;
constexpr long kStartLimitMs = 240000;
constexpr long kPollIntervalMs = 300;

// One start lock per engine, for the whole process.
FifoLock& engine_start_lock(EngineSlot slot) {
  static FifoLock locks[2];
  return locks[slot == EngineSlot::Translation ? 0 : 1];
}

const char* log_file_name(EngineSlot slot) {
  return slot == EngineSlot::Translation ? "translation.log" : "speech.log";
}

std::string log_folder_text() {
  auto folder = engine_log_folder();
  return folder ? folder->string() : std::string();
}

// The slot's log file, emptied for this launch; invalid when it can't be made. Opened as every
// writer opens: without waiting and without following a link, so a pipe or a link put there
// means no log, never a hang or another file cut.
platform::UniqueFd open_engine_log(EngineSlot slot) {
  auto folder = engine_log_folder();
  if (!folder) return {};
  auto opened = platform::SafeFolder::open(folder->string());
  if (!opened) return {};
  auto log = opened->create_file(log_file_name(slot));
  return log ? std::move(*log) : platform::UniqueFd();
}

// The program to start is the file the record names, which was checked relative to our own
// working folder: a bare name is never looked up on the search path, and a relative path does
// not move with the child's working folder.
std::string program_by_path(const fs::path& program) {
  if (program.is_absolute()) return program.string();
  std::error_code ec;
  const fs::path absolute = fs::absolute(program, ec);
  return ec ? (fs::path(".") / program).string() : absolute.string();
}

// Ended when the slot is empty, its status is known, or a non-blocking wait reports it.
bool slot_child_ended(LiveTranslateState& state, EngineSlot slot) {
  return state.engine_slot(slot)
      .with([](std::optional<platform::ChildProcess>& held) {
        if (!held) return true;
        if (held->reaped()) return true;
        auto status = held->try_wait();
        return status.ok() && status->has_value();
      })
      .value_or(true);
}

}  // namespace

void FifoLock::lock() {
  std::unique_lock held(mutex_);
  const std::uint64_t ticket = next_++;
  turn_.wait(held, [&] { return serving_ == ticket; });
}

void FifoLock::unlock() {
  {
    std::lock_guard held(mutex_);
    ++serving_;
  }
  turn_.notify_all();
}

std::size_t FifoLock::waiting() {
  std::lock_guard held(mutex_);
  return static_cast<std::size_t>(next_ - serving_);
}

Result<ResolvedEngine> resolve_engine(const std::optional<std::string>& root) {
  std::vector<fs::path> candidates;
  if (auto own = engine_root()) candidates.push_back(*own);
  if (root) {
    const std::string trimmed = trim_unicode_whitespace(*root);
    if (!trimmed.empty()) candidates.emplace_back(trimmed);
  }
  if (candidates.empty()) return err(localized(kNoEngineRoot));
  // When none reads, the reason given is the chosen folder's (the last tried): the learner picked
  // it, and the own root's "not set up" would hide what is wrong with it.
  std::string reason;
  for (const auto& candidate : candidates) {
    auto installation = read_engine_installation(candidate);
    if (installation) return ResolvedEngine{candidate, std::move(*installation)};
    reason = installation.error();
  }
  return err(reason);
}

std::uint16_t engine_port(EngineSlot slot) {
  // A test build reads a free port from the environment; ctest runs programs side by side.
  const bool translation = slot == EngineSlot::Translation;
  const long port = integrations::time_limit_ms(
      translation ? kTranslationPort : kSpeechPort,
      translation ? "MIRAVANE_TEST_TRANSLATION_PORT" : "MIRAVANE_TEST_SPEECH_PORT");
  return static_cast<std::uint16_t>(port);
}

std::string engine_health_url(EngineSlot slot) {
  return "http://127.0.0.1:" + std::to_string(engine_port(slot)) +
         (slot == EngineSlot::Translation ? "/health" : "/ready");
}

bool probe_engine_url(http::Session& client, const std::string& url) {
  http::Request request;
  request.url = url;
  request.user_agent = std::nullopt;
  request.allow_loopback_http = true;
  request.connect_timeout_ms = kProbeTimeoutMs;
  request.read_timeout_ms = kProbeTimeoutMs;
  request.total_timeout_ms = kProbeTimeoutMs;
  std::optional<long> status;
  http::Handlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) -> Status {
    status = head.status;
    return err("head seen");  // the body is not read
  };
  (void)client.perform(request, std::move(handlers));
  return status && *status >= 200 && *status <= 299;
}

std::optional<fs::path> engine_log_folder() {
  auto cache = platform::app_cache_dir();
  if (!cache) return std::nullopt;
  const fs::path folder = fs::path(*cache) / "live-translate";
  if (!platform::make_folders(folder.string())) return std::nullopt;
  return folder;
}

std::vector<std::string> engine_command_line(const EngineInstallation& installation,
                                             EngineSlot slot) {
  auto text = [](const fs::path& path) { return lossy_utf8(path.string()); };
  if (slot == EngineSlot::Translation) {
    std::vector<std::string> argv = {installation.llama_server.string(),
                                     "-m",
                                     text(installation.model_path),
                                     "--jinja",
                                     "--chat-template-file",
                                     text(installation.template_path),
                                     "--host",
                                     "127.0.0.1",
                                     "--port",
                                     std::to_string(engine_port(slot)),
                                     "-c",
                                     "4096",
                                     "-np",
                                     "1",
                                     "--no-ui"};
    if (installation.gpu) {
      argv.push_back("-ngl");
      argv.push_back("99");
    }
    return argv;
  }
  return {installation.speech_executable.string(),
          "serve",
          "--asr-model",
          text(installation.speech_model),
          "--port",
          std::to_string(engine_port(slot)),
          "--no-ui",
          "--endpointing",
          "--stop-history-eou-ms",
          "600",
          "--asr.batching.enabled=false",
          "--gpu",
          "-1"};
}

Status ensure_engine_running(LiveTranslateState& state, const EngineInstallation& installation,
                             EngineSlot slot) {
  std::lock_guard start_lock(engine_start_lock(slot));
  // One client serves every probe of this call.
  auto client = http::Session::open();
  if (!client) return std::move(client).take_error();
  const std::string url = engine_health_url(slot);
  // Whatever answers on the port is used, whether or not this process started it.
  if (probe_engine_url(*client, url)) return ok_status();
  kill_engine_process(state, slot);

  platform::SpawnOptions options;
  options.argv = engine_command_line(installation, slot);
  const fs::path program(options.argv.front());
  if (program.has_parent_path()) options.cwd = program.parent_path().string();
  options.argv.front() = program_by_path(program);
  platform::UniqueFd log = open_engine_log(slot);
  if (log.valid()) options.output_fd = log.get();
  auto child = platform::ChildProcess::spawn(options);
  log.reset();
  if (!child) return err(localized(kStartFailed, program.string(), child.error()));
  state.engine_slot(slot).with(
      [&](std::optional<platform::ChildProcess>& held) { held = std::move(*child); });

  const long limit_ms =
      integrations::time_limit_ms(kStartLimitMs, "MIRAVANE_TEST_ENGINE_START_LIMIT_MS");
  const long poll_ms = integrations::time_limit_ms(kPollIntervalMs, "MIRAVANE_TEST_ENGINE_POLL_MS");
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    if (probe_engine_url(*client, url)) return ok_status();
    if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(limit_ms)) {
      kill_engine_process(state, slot);
      return err(localized(kStartTimedOut));
    }
    if (slot_child_ended(state, slot)) {
      kill_engine_process(state, slot);
      return err(localized(kExitedEarly, log_folder_text()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
  }
}

void register_engine_commands(CommandTable& table) {
  table.add("translate_engine_warmup", [](Call& call) -> Result<Answer> {
    auto resolved = resolve_engine(call.args.opt_text("root"));
    if (!resolved) return std::move(resolved).take_error();
    auto running = ensure_engine_running(call.states().live_translate, resolved->installation,
                                         EngineSlot::Translation);
    if (!running) return std::move(running).take_error();
    return null_answer();
  });
  table.refuse_nul_paths("translate_engine_warmup", {{"root", kEngineNotSetUp}});
}

}  // namespace mv
