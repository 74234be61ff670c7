/*
 * Lists the keyframe times of a video and cuts a range out of one without re-encoding.
 * find_keyframes tries up to three commands in turn, two with ffprobe and one with ffmpeg, and
 * returns the first that yields any times; each has its own parser for its output format. The
 * parsers skip lines they can't use, and their times are then sorted and thinned of near
 * duplicates. trim_video_file checks its arguments first, lets ffmpeg write to a temporary file,
 * and replaces the output only after a successful run.
 */
#include "ffmpeg/keyframes.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "core/messages.h"
#include "core/text.h"
#include "ffmpeg/ffmpeg_tools.h"
#include "platform/fs_ops.h"
#include "platform/replace_file.h"

namespace mv {

namespace fs = std::filesystem;

namespace {

constexpr double kMinGap = 0.0005;

constexpr Msg kVideoNotFound = kKeyframeVideoNotFound;
constexpr Msg kKeyframesFfmpegNotFound{"ffmpeg not found", "ffmpeg が見つかりません"};
constexpr Msg kCannotStartKeyframes{"Couldn't start keyframe analysis: {}",
                                    "キーフレーム解析を開始できません: {}"};
constexpr Msg kNoKeyframes{"Couldn't read keyframes", "キーフレームを取得できませんでした"};
constexpr Msg kNoKeyframesWith{"Couldn't read keyframes: {}",
                               "キーフレームを取得できませんでした: {}"};
constexpr Msg kInputNotFound = kTrimInputNotFound;
constexpr Msg kInvalidRange{"Invalid trim range", "トリミング範囲が不正です"};
constexpr Msg kOutputFolderNotFound{"Output folder not found", "出力先フォルダが見つかりません"};
constexpr Msg kSameFile{"The output must be a different file from the input",
                        "出力先は入力と別のファイルにしてください"};
constexpr Msg kCannotStartTrim{"Couldn't start trimming: {}", "トリミングを開始できません: {}"};
constexpr Msg kTrimFailed{"Trimming failed: {}", "トリミングに失敗しました: {}"};
constexpr Msg kNoOutputFile = kTrimOutputNotCreated;

// Calls fn with each line (without its line feed).
template <class F>
void for_each_line(std::string_view text, F&& fn) {
  // Text ending in a line feed gives no extra empty line, but blank lines in between are passed
  // on: "a\n\nb" calls fn with "a", "" and "b".
  while (!text.empty()) {
    auto nl = text.find('\n');
    fn(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// The comma-separated field at index (0 or 1), up to the next comma or the end.
std::string_view field(std::string_view line, int index) {
  // The parsers call this only for lines that contain a comma. Without one, index 1 would wrap
  // around and return the first field.
  auto comma = line.find(',');
  if (index == 0) return line.substr(0, comma);
  auto rest = line.substr(comma + 1);
  return rest.substr(0, rest.find(','));
}

std::optional<double> checked_time(const std::string& text) {
  if (text.empty() || text == "N/A") return std::nullopt;
  return parse_time_text(text);
}

// The first run without Unicode white space, leading white space skipped.
std::string_view first_token(std::string_view s) {
  // Decodes whole UTF-8 characters so that wide blanks count as white space too. In "  12.5 x" the
  // token begins at 2 and ends at 6, giving "12.5". Malformed bytes decode to a negative value and
  // count as part of the token.
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t size = static_cast<int32_t>(s.size());
  int32_t i = 0, begin = -1;
  while (i < size) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, size, c);
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (begin < 0 && !space) begin = at;
    if (begin >= 0 && space) return s.substr(begin, at - begin);
  }
  return begin < 0 ? std::string_view() : s.substr(begin);
}

std::vector<double> run_strategy(const std::string& program, const std::vector<std::string>& args,
                                 std::vector<double> (*parse)(std::string_view)) {
  auto run = run_tool(program, args);
  // A run that couldn't start or that failed looks the same as one without keyframes, so
  // find_keyframes simply goes on to its next method.
  if (!run || !run->status.success()) return {};
  return sort_dedup_times(parse(lossy_utf8(run->out)));
}

// The last three lines of text, newest first, joined by single blanks.
std::string last_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty()) {
    for_each_line(text, [&](std::string_view line) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.push_back(line);
    });
  }
  std::string out;
  for (size_t n = 0; n < 3 && n < lines.size(); ++n) {
    if (n > 0) out += ' ';
    // Counts back from the end: of the lines a, b, c, d the result is "d c b".
    out += lines[lines.size() - 1 - n];
  }
  return out;
}

}  // namespace

// Checks the whole text against a plain decimal form before converting it. ".5", "5." and "1e3"
// pass; "1e", "0x10" and "1.5s" don't. A minus sign is allowed by the form, but a value below zero
// is refused at the end.
std::optional<double> parse_time_text(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < n && is_ascii_digit(text[i])) ++i, ++int_digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_ascii_digit(text[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;  // also infinity and NaN words
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < n && is_ascii_digit(text[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  std::string_view number = text;
  // std::from_chars doesn't accept a leading plus sign, although the form above does.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A number outside the range of a double, such as "1e999", is reported through ec and gives
  // none.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  if (!std::isfinite(value) || value < 0) return std::nullopt;
  return value + 0.0;  // negative zero becomes zero
}

std::vector<double> parse_packet_keyframes(std::string_view text) {
  std::vector<double> times;
  for_each_line(text, [&](std::string_view raw) {
    const std::string line = trim_unicode_whitespace(raw);
    if (line.empty() || line.find(',') == std::string::npos) return;
    // A line looks like "1.250000,K__": the second field holds the packet's flags, and only a
    // packet with K among them counts. This line gives 1.25.
    if (field(line, 1).find('K') == std::string_view::npos) return;
    if (auto t = checked_time(trim_unicode_whitespace(field(line, 0)))) times.push_back(*t);
  });
  return times;
}

std::vector<double> parse_frame_keyframes(std::string_view text) {
  std::vector<double> times;
  for_each_line(text, [&](std::string_view raw) {
    const std::string line = trim_unicode_whitespace(raw);
    if (line.empty() || line.find(',') == std::string::npos) return;
    const std::string a = trim_unicode_whitespace(field(line, 0));
    const std::string b = trim_unicode_whitespace(field(line, 1));
    std::string time_text;
    // The flag may stand in either field, and the second is tested first. "2.5,1" and "1,2.5" both
    // give 2.5, while "2.5,0" is dropped as not a keyframe.
    if (b == "0") return;
    if (b == "1") {
      time_text = a;
    } else if (a == "1") {
      time_text = b;
    } else {
      return;
    }
    if (auto t = checked_time(time_text)) times.push_back(*t);
  });
  return times;
}

std::vector<double> parse_showinfo_keyframes(std::string_view text) {
  static constexpr std::string_view kMarker = "pts_time:";
  std::vector<double> times;
  for_each_line(text, [&](std::string_view line) {
    auto at = line.find(kMarker);
    if (at == std::string_view::npos) return;
    // The value may be padded with blanks after the colon and have other characters around it.
    // "pts_time: [2.5] x" gives the token "[2.5]", trimmed to "2.5"; a token without digits, dots
    // or minus signs is trimmed to nothing and skipped.
    std::string_view token = first_token(line.substr(at + kMarker.size()));
    auto keep = [](char c) { return is_ascii_digit(c) || c == '-' || c == '.'; };
    while (!token.empty() && !keep(token.front())) token.remove_prefix(1);
    while (!token.empty() && !keep(token.back())) token.remove_suffix(1);
    if (token.empty()) return;
    if (auto t = parse_time_text(token)) times.push_back(*t);
  });
  return times;
}

std::vector<double> sort_dedup_times(std::vector<double> times) {
  std::stable_sort(times.begin(), times.end());
  std::vector<double> kept;
  for (double t : times) {
    // The gap is measured from the last time kept, not from the previous one. Of 1.0000, 1.0004
    // and 1.0008, the second is dropped and the third kept, being 0.0008 after the first.
    if (kept.empty() || t - kept.back() >= kMinGap) kept.push_back(t);
  }
  return kept;
}

Result<std::vector<double>> find_keyframes(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(path, ec))) return err(localized(kVideoNotFound));
  const std::string input = media_path_arg(path);

  const std::string ffprobe = resolve_ffprobe_program();
  // Without a working ffprobe both of its methods are skipped and ffmpeg alone is asked.
  if (tool_runs(ffprobe)) {
    // Reading packet flags needs no decoding, so this cheaper method goes first; the next one
    // decodes, but only key frames.
    auto times = run_strategy(ffprobe,
                              {"-v", "error", "-select_streams", "v:0", "-show_entries",
                               "packet=pts_time,flags", "-of", "csv=p=0", input},
                              parse_packet_keyframes);
    if (!times.empty()) return times;
    times = run_strategy(ffprobe,
                         {"-v", "error", "-select_streams", "v:0", "-skip_frame", "nokey",
                          "-show_entries", "frame=pts_time,key_frame", "-of", "csv=p=0", input},
                         parse_frame_keyframes);
    if (!times.empty()) return times;
  }

  const std::string ffmpeg = resolve_ffmpeg_program();
  if (!tool_runs(ffmpeg)) return err(localized(kKeyframesFfmpegNotFound));
  auto run = run_tool(ffmpeg, {"-hide_banner", "-skip_frame", "nokey", "-i", input, "-an", "-vf",
                               "showinfo", "-fps_mode", "vfr", "-f", "null", "-"});
  if (!run) return err(localized(kCannotStartKeyframes, run.error()));
  // showinfo writes its lines to the error output, so that stream is parsed here. The exit status
  // isn't consulted: times printed before a failure still count.
  const std::string errors = lossy_utf8(run->err);
  auto times = sort_dedup_times(parse_showinfo_keyframes(errors));
  if (!times.empty()) return times;
  // With no times found, the end of the same output is the best explanation at hand; if it is
  // blank, the message without a detail is used.
  const std::string tail = last_lines(errors);
  if (trim_unicode_whitespace(tail).empty()) return err(localized(kNoKeyframes));
  return err(localized(kNoKeyframesWith, tail));
}

Status trim_video_file(const std::string& input, const std::string& output, double start,
                       double end) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(input, ec))) return err(localized(kInputNotFound));
  if (!std::isfinite(start) || !std::isfinite(end) || !(start < end)) {
    return err(localized(kInvalidRange));
  }
  const fs::path folder = fs::path(output).parent_path();
  // An output given as a bare file name has no parent folder and goes to the current directory, so
  // there is nothing to check.
  if (!folder.empty() && !fs::exists(fs::status(folder, ec))) {
    return err(localized(kOutputFolderNotFound));
  }
  // ffmpeg would wait forever opening a pipe there, or write into a device.
  if (const auto kind = platform::kind_following_links(output);
      kind != platform::FileKind::Missing && kind != platform::FileKind::Regular) {
    return err(localized(kNoOutputFile));
  }
  // "-y" would otherwise overwrite the source while reading it.
  if (fs::equivalent(input, output, ec) && !ec) return err(localized(kSameFile));

  // ffmpeg writes a temporary beside the output, which replaces it only once complete.
  auto out = platform::ReplacementFile::create(output);
  if (!out) return err(localized(kTrimFailed, out.error()));
  // ffmpeg is given a start and a length, not an end: a trim from 12.5 to 20 passes "-ss 12.500"
  // and "-t 7.500".
  const std::string duration = fmt::format("{:.3f}", end - start);
  auto run = run_tool(
      resolve_ffmpeg_program(),
      {"-y", "-ss", fmt::format("{:.3f}", start), "-i", media_path_arg(input), "-t", duration, "-c",
       "copy", "-map", "0", "-avoid_negative_ts", "make_zero", media_path_arg(out->temp_path())});
  if (!run) return err(localized(kCannotStartTrim, run.error()));
  // Each return from here to the commit leaves an existing output file as it was.
  if (!run->status.success()) return err(localized(kTrimFailed, lossy_utf8(run->err)));
  // A successful exit status doesn't prove that anything was written, so an empty result is
  // reported instead of replacing the output.
  if (!out->holds_data()) return err(localized(kNoOutputFile));
  if (auto committed = out->commit(); !committed) {
    return err(localized(kTrimFailed, committed.error()));
  }
  return ok_status();
}

}  // namespace mv
