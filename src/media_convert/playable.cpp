/*
 * Turns a video or audio file into an MP4 or M4A meant for the web view and caches the result.
 * convert_to_playable reads the source's streams from ffmpeg's error output, decides which to copy
 * and which to re-encode, and returns a cached file if one exists. Otherwise ffmpeg writes a
 * locked temporary copy while its progress lines become events, and the finished copy is renamed
 * into the cache, which is then pruned. Cancelling works through a shared flag:
 * begin_playable_request puts it in the single slot, the conversion polls it, and
 * end_playable_request clears the slot if it still holds that flag.
 */
#include "media_convert/playable.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/messages.h"
#include "core/text.h"
#include "ffmpeg/ffmpeg_installer.h"
#include "ffmpeg/ffmpeg_tools.h"
#include "media_convert/cache_keys.h"
#include "platform/file_lock.h"
#include "platform/line_reader.h"
#include "platform/media_decoders.h"
#include "platform/process.h"
#include "platform/temp_names.h"

namespace mv::media {

namespace fs = std::filesystem;

namespace {

constexpr Msg kFileNotFound = kPlayableFileNotFound;
constexpr Msg kSetupFailed{"Couldn't set up FFmpeg: {}", "FFmpeg の準備に失敗しました: {}"};
constexpr Msg kStartFailed{"Couldn't start FFmpeg: {}", "FFmpeg を起動できません: {}"};
constexpr Msg kNothingPlayable{"No playable video or audio was found in this file",
                               "このファイルには再生できる映像や音声が見つかりません"};
constexpr Msg kCancelled{"Conversion was cancelled", "変換を中止しました"};
constexpr Msg kConvertFailedDetail{"Couldn't convert to a playable format: {}",
                                   "再生できる形式に変換できませんでした: {}"};
constexpr Msg kConvertFailed{"Couldn't convert to a playable format",
                             "再生できる形式に変換できませんでした"};

std::string ffmpeg_start_error(const std::string& cause) {
  return localized(kStartFailed, cause);
}

// The slot of the newest request that has not ended.
std::mutex playable_cancel_mutex;
// Touched only while playable_cancel_mutex is held. It is also empty after a cancellation, even
// while the cancelled conversion is still winding down.
CancelFlag playable_cancel_slot;

std::string trim_ascii(std::string_view s) {
  const auto* ws = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// The whole text must be a number: "05.50" gives 5.5, while "N/A", "12x" and an empty string give
// none. from_chars ignores the locale, so the decimal point stays a point.
std::optional<double> parse_number(std::string_view s) {
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// The lines are views into text, which must outlive them. A final newline adds no empty line, but
// blank lines inside are kept: "a\r\n\nb" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// The marker must occur in the line; both callers have searched for it first. "Video: h264 (High),
// yuv420p" yields "h264", cut at the first space, bracket or comma.
std::string codec_after(std::string_view line, std::string_view marker) {
  auto at = line.find(marker);
  std::string_view rest = line.substr(at + marker.size());
  auto end = rest.find_first_of(" (,");
  std::string codec(rest.substr(0, end));
  for (auto& c : codec) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return codec;
}

// A percent of -1 means the length is unknown. Exceptions are swallowed, including the one dump()
// throws for a path that is not valid UTF-8, so a lost event can't end the conversion.
void emit_playable_progress(App& app, const std::string& source, const char* mode, double percent) {
  nlohmann::ordered_json payload;
  payload["path"] = source;
  payload["percent"] = percent;
  payload["mode"] = mode;
  try {
    app.emit_all("playable-media://progress", payload.dump());
  } catch (...) {
  }
}

}  // namespace

MediaProbe parse_media_probe(std::string_view ffmpeg_stderr) {
  MediaProbe probe;
  // This copy has to live through the loop, since split_lines returns views into it.
  const std::string text = lossy_utf8(ffmpeg_stderr);
  for (std::string_view raw : split_lines(text)) {
    const std::string line = trim_unicode_whitespace(raw);
    std::string_view l(line);
    if (l.starts_with("Duration:")) {
      // Nine is the length of "Duration:". For "Duration: 00:01:30.50, start: 0.0" the clock is
      // "00:01:30.50", which comes to 0 * 3600 + 1 * 60 + 30.5 = 90.5 seconds.
      std::string_view rest = l.substr(9);
      rest = rest.substr(0, rest.find(','));
      const std::string clock = trim_unicode_whitespace(rest);
      std::vector<std::string_view> parts;
      std::string_view c(clock);
      for (std::size_t s = 0;;) {
        auto colon = c.find(':', s);
        parts.push_back(c.substr(s, colon == std::string_view::npos ? colon : colon - s));
        if (colon == std::string_view::npos) break;
        s = colon + 1;
      }
      // A later Duration line replaces an earlier one, and "N/A", having no three parts, leaves
      // the length unknown.
      probe.duration.reset();
      if (parts.size() >= 3) {
        auto h = parse_number(parts[0]), m = parse_number(parts[1]), s = parse_number(parts[2]);
        if (h && m && s) probe.duration = *h * 3600 + *m * 60 + *s;
      }
    } else if (l.starts_with("Stream #")) {
      if (l.find(": Video: ") != std::string_view::npos) {
        // Cover art is listed as a video stream too; skipping it lets a song with a cover count as
        // audio only.
        if (!probe.video_codec && l.find("(attached pic)") == std::string_view::npos) {
          probe.video_codec = codec_after(l, ": Video: ");
        }
      } else if (l.find(": Audio: ") != std::string_view::npos) {
        // The first audio stream wins, the same one that "0:a:0" selects for the conversion.
        if (!probe.audio_codec) probe.audio_codec = codec_after(l, ": Audio: ");
      }
    }
  }
  return probe;
}

Result<MediaProbe> probe_media(const std::string& program, const std::string& source) {
  // Given no output file, ffmpeg describes the input and exits with an error even for a good file.
  // The exit status is therefore not examined, only whether the program started.
  auto run = platform::run_captured({program, "-hide_banner", "-i", media_path_arg(source)});
  note_tool_run(program, run);
  if (!run) return err(ffmpeg_start_error(run.error()));
  return parse_media_probe(run->err);
}

// Builds just the options between input and output. An empty decodes function counts as "can
// play", so the listed codecs are then copied.
ConversionArgs playable_conversion_args(const MediaProbe& probe, bool audio_only,
                                        const VideoDecodes& decodes) {
  ConversionArgs out;
  auto& a = out.args;
  // Capital V: the first video stream that is not an attached picture, as the probe judged.
  if (!audio_only) a.insert(a.end(), {"-map", "0:V:0"});
  // The question mark makes the audio stream optional, so a silent video doesn't fail.
  a.insert(a.end(), {"-map", "0:a:0?", "-sn", "-dn"});
  if (audio_only) {
    a.push_back("-vn");
  } else if ((probe.video_codec == "h264" || probe.video_codec == "vp9" ||
              probe.video_codec == "av1") &&
             (!decodes || decodes(*probe.video_codec))) {
    // Copied packets keep their quality and need no encoding time, but this only helps when the
    // player can decode the codec.
    a.insert(a.end(), {"-c:v", "copy"});
  } else {
    // 4:2:0 video needs even sides, so 1279x719 is scaled to 1278x718.
    a.insert(a.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "21", "-pix_fmt",
                       "yuv420p", "-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2"});
    // Reports the video alone; re-encoded audio beside copied video still counts as a remux.
    out.encoded = true;
  }
  // A missing audio codec compares unequal to both names.
  const bool copy_audio = probe.audio_codec == "aac" || probe.audio_codec == "mp3";
  if (copy_audio) {
    a.insert(a.end(), {"-c:a", "copy"});
  } else {
    a.insert(a.end(), {"-c:a", "aac", "-b:a", "192k"});
  }
  // Moves the index to the front of the file so playback can start before the rest is read.
  a.insert(a.end(), {"-movflags", "+faststart"});
  // The ".m4a" muxer takes no MP3; the MP4 muxer writes the same container and does.
  if (audio_only && probe.audio_codec == "mp3") a.insert(a.end(), {"-f", "mp4"});
  return out;
}

// 30000000 microseconds of a 90 second file give 33.3. The cap of 99 leaves 100 for the moment the
// file is in place, and the negated comparison turns away a NaN duration as well as zero.
std::optional<double> progress_percent(std::string_view line, double duration) {
  if (!line.starts_with("out_time_us=")) return std::nullopt;
  auto v = parse_number(trim_ascii(line.substr(12)));
  if (!v || !(duration > 0)) return std::nullopt;
  return std::min(99.0, std::max(0.0, *v / 1'000'000.0 / duration * 100.0));
}

// An empty answer makes the caller use the failure message without a detail.
std::string last_error_line(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.empty()) return {};
  return trim_unicode_whitespace(lines.back());
}

// Keeps the file just made plus the three newest others. Errors are ignored, since a failed
// clean-up costs only disk space.
void prune_playable_cache(const fs::path& folder, const fs::path& keep) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  struct Candidate {
    fs::path path;
    fs::file_time_type time;
  };
  std::vector<Candidate> candidates;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    // symlink_status doesn't follow links, so a link in the folder is neither counted nor removed.
    if (it->symlink_status(e2).type() != fs::file_type::regular) continue;
    const fs::path& p = it->path();
    if (p == keep) continue;
    auto t = fs::last_write_time(p, e2);
    candidates.push_back({p, e2 ? fs::file_time_type{} : t});
  }
  // Newest first. Cache hits refresh a file's time, so this order reflects last use and not only
  // creation.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.time > b.time; });
  // A conversion holds the lock of its temporary copy until it is renamed into place, in
  // this process or another one sharing the cache; those copies are left alone.
  for (std::size_t i = 3; i < candidates.size(); ++i) {
    // With five candidates, those at index 3 and 4 are tried. A file that is locked elsewhere, or
    // whose lock can't be taken, simply stays.
    auto lock = platform::FileLock::try_lock(candidates[i].path);
    if (lock && *lock) (void)(*lock)->remove();
  }
}

Result<PlayableMedia> convert_to_playable(App& app, const std::string& source, bool audio_only,
                                          const CancelFlag& cancel) {
  const fs::path src(source);
  std::error_code ec;
  if (!fs::is_regular_file(src, ec)) return err(localized(kFileNotFound));

  std::string program = resolve_ffmpeg_program();
  // The probe starts beside the usability check (each costs an ffmpeg start-up); its answer
  // counts only when ffmpeg turns out to run.
  auto early_probe =
      std::async(std::launch::async, [program, source] { return probe_media(program, source); });
  // On any return before get(), the future's destructor waits for the probe to finish, as
  // std::async prescribes.
  const bool runs = tool_runs(program);
  if (!runs) {
    // The useless probe is let finish first, so it isn't still running while the installer works.
    early_probe.wait();
    if (auto installed = ensure_ffmpeg_installed(); !installed) {
      return err(localized(kSetupFailed, installed.error()));
    }
    // Resolved anew because the installation can change which program is found.
    program = resolve_ffmpeg_program();
  }

  auto cache = app.app_cache_dir();
  if (!cache) return std::move(cache).take_error();
  const fs::path folder = fs::path(*cache) / "playable";
  fs::create_directories(folder, ec);
  if (ec) return err(os_error_text(ec.value()));

  const auto size = fs::file_size(src, ec);
  if (ec) return err(os_error_text(ec.value()));
  // A source whose size or time has changed gets another key, so its old conversion is not served.
  const std::string key = playable_cache_key(source, size, modified_millis(src));
  const std::string ext = audio_only ? "m4a" : "mp4";
  const fs::path cache_file = folder / (key + "." + ext);

  // The early answer came from a program that didn't run, so after an installation the probe is
  // repeated.
  auto probe = runs ? early_probe.get() : probe_media(program, source);
  if (!probe) return std::move(probe).take_error();
  if (!probe->video_codec && !probe->audio_codec) return err(localized(kNothingPlayable));
  // A file without real video is converted as audio even when the caller didn't ask for that; its
  // name keeps the .mp4 chosen above. The choice comes before the cache lookup because a hit must
  // report the encoded flag as well.
  const ConversionArgs conversion = playable_conversion_args(
      *probe, audio_only || !probe->video_codec, platform::web_view_decodes);

  // An empty file is no hit. On failure file_size returns the largest value, which passes the > 0
  // test, so ec has to be checked too.
  if (fs::is_regular_file(cache_file, ec) && fs::file_size(cache_file, ec) > 0 && !ec) {
    // Marks the file as recently used, which protects it in prune_playable_cache.
    fs::last_write_time(cache_file, fs::file_time_type::clock::now(), ec);
    return PlayableMedia{lossy_utf8(cache_file.string()), conversion.encoded};
  }

  // Each conversion writes a name of its own, so an overlapping one never removes it.
  const fs::path temp = platform::unique_temp_path(folder, key, "part", ext);
  // Taken before ffmpeg starts, so pruning by an overlapping conversion finds the copy already
  // locked.
  auto writing = platform::FileLock::create_locked(temp);
  if (!writing) return err(writing.error());
  // Until it is renamed into place, every way out removes the temporary copy.
  struct TempRemover {
    const fs::path& path;
    bool keep = false;
    // Locals are destroyed in reverse order, so the copy is removed before writing goes out of
    // scope.
    ~TempRemover() {
      std::error_code ignored;
      if (!keep) fs::remove(path, ignored);
    }
  } remover{temp};
  const char* mode = conversion.encoded ? "encode" : "remux";
  emit_playable_progress(app, source, mode, probe->duration ? 0.0 : -1.0);

  // With only errors logged and the statistics off, the last line of the error output can serve as
  // the failure's detail.
  std::vector<std::string> argv = {program,    "-hide_banner", "-loglevel", "error",
                                   "-nostats", "-y",           "-i",        media_path_arg(source)};
  argv.insert(argv.end(), conversion.args.begin(), conversion.args.end());
  // Sends the progress report to standard output as key=value lines, which the loop below reads.
  argv.insert(argv.end(), {"-progress", "pipe:1", media_path_arg(temp.string())});
  auto child = platform::ChildProcess::spawn(
      {.argv = argv, .out = platform::Stdio::Pipe, .err = platform::Stdio::Pipe});
  if (!child) {
    note_tool_not_started(program);
    return err(ffmpeg_start_error(child.error()));
  }

  // playable_stderr_reader: drains the error pipe so ffmpeg never blocks on it.
  auto err_text = std::make_shared<std::promise<std::string>>();
  auto err_future = err_text->get_future();
  // The thread owns the descriptor and shares the promise because it may be detached below and
  // outlive this function.
  std::thread reader([fd = std::move(child->stderr_pipe()), err_text]() mutable {
    auto read = platform::read_until_end(fd.get());
    // Text that isn't valid UTF-8 is dropped whole, which leads to the message without a detail.
    const bool valid = lossy_utf8(read.text) == read.text;
    err_text->set_value(valid ? std::move(read.text) : std::string());
  });

  bool cancelled = false;
  platform::FdLineReader lines(child->stdout_pipe().get());
  for (;;) {
    auto line = lines.next_line();
    // An empty optional marks the end of ffmpeg's output; a failed read goes on to the cancel
    // check before it ends the loop.
    if (line && !*line) break;
    // Polled once per line, so a cancellation takes hold when ffmpeg next reports something or the
    // read fails.
    if (cancel->load()) {
      (void)child->kill(SIGKILL);
      cancelled = true;
      break;
    }
    if (!line) break;
    if (probe->duration) {
      if (auto pct = progress_percent(**line, *probe->duration)) {
        emit_playable_progress(app, source, mode, *pct);
      }
    }
  }

  auto status = child->wait();
  if (!status) {
    // Joining could block while the pipe is still open, and destroying a joinable thread would end
    // the program.
    reader.detach();
    return err(status.error());
  }
  reader.join();
  const std::string stderr_text = err_future.get();

  // The flag is read again because a cancellation may arrive after the last line; even a finished
  // conversion is then discarded.
  if (cancelled || cancel->load()) {
    fs::remove(temp, ec);
    return err(localized(kCancelled));
  }
  // Comes after the cancel check, so a deliberate kill is not noted as a run of the tool.
  note_tool_run(program, status);
  if (!status->success()) {
    fs::remove(temp, ec);
    const std::string detail = last_error_line(stderr_text);
    if (detail.empty()) return err(localized(kConvertFailed));
    return err(localized(kConvertFailedDetail, detail));
  }
  // Overlapping conversions of one source share this name; the later rename replaces the earlier
  // result.
  fs::rename(temp, cache_file, ec);
  if (ec) return err(os_error_text(ec.value()));
  // Set only after the rename, so a failed one still has its temporary copy removed.
  remover.keep = true;
  emit_playable_progress(app, source, mode, 100.0);
  prune_playable_cache(folder, cache_file);
  return PlayableMedia{lossy_utf8(cache_file.string()), conversion.encoded};
}

// A new request cancels the one before it. Both steps happen under one lock, so two simultaneous
// calls can't leave an older flag uncancelled.
CancelFlag begin_playable_request() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(playable_cancel_mutex);
  if (playable_cancel_slot) playable_cancel_slot->store(true);
  playable_cancel_slot = flag;
  return flag;
}

// If A begins, then B, and A ends afterwards, the slot holds B's flag and stays as it is; B can
// still be cancelled.
void end_playable_request(const CancelFlag& flag) {
  std::lock_guard lock(playable_cancel_mutex);
  if (playable_cancel_slot == flag) playable_cancel_slot.reset();
}

// Empties the slot as well, so a later end_playable_request for this flag changes nothing, and a
// second cancel finds no request to stop.
void cancel_playable_request() {
  CancelFlag flag;
  {
    std::lock_guard lock(playable_cancel_mutex);
    flag = std::move(playable_cancel_slot);
    playable_cancel_slot.reset();
  }
  if (flag) flag->store(true);
}

}  // namespace mv::media
