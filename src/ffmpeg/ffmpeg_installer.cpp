/*
 * Downloads an ffmpeg archive, unpacks it in a scratch folder and moves the programs into the
 * tools folder. A caller enters through ensure_ffmpeg_installed, which returns at once if ffmpeg
 * already runs and otherwise takes a process-wide lock around the whole installation. Under that
 * lock the archive is fetched with a few retries, unpacked entry by entry with checks on names and
 * modes, and the result is started once to prove that it works. Progress goes to the shared sink
 * along the way, ending in "done" or "error".
 */
#include "ffmpeg/ffmpeg_installer.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "core/http_client.h"
#include "core/messages.h"
#include "ffmpeg/ffmpeg_progress.h"
#include "ffmpeg/ffmpeg_tools.h"
#include "platform/c_file.h"
#include "platform/download_file.h"

#ifndef MIRAVANE_FFMPEG_URL
#define MIRAVANE_FFMPEG_URL ""
#endif
#ifndef MIRAVANE_FFMPEG_SHA256
#define MIRAVANE_FFMPEG_SHA256 ""
#endif

namespace mv {

namespace fs = std::filesystem;

namespace {

// Three attempts mean at most two pauses, so waiting between failures adds no more than four
// seconds.
constexpr int kAttempts = 3;
constexpr auto kRetryPause = std::chrono::seconds(2);
constexpr auto kEventInterval = std::chrono::milliseconds(250);
constexpr const char* kExtractionFolder = "ffmpeg_release_temp";

// ffmpeg_install_lock: one installation at a time in the process.
std::mutex g_install_lock;

void send_progress(const char* phase, std::uint64_t downloaded, std::uint64_t total) {
  report_ffmpeg_progress({phase, downloaded, total});
}

std::string ec_text(const std::error_code& ec) {
  // Codes of these two categories are errno values, so they get the same wording as failures
  // reported straight from errno; other categories supply their own text.
  const bool os =
      ec.category() == std::system_category() || ec.category() == std::generic_category();
  return os ? os_error_text(ec.value()) : ec.message();
}

// The last segment of the URL's path; none when the path ends without one.
std::optional<std::string> archive_name(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return std::nullopt;
  auto path_start = url.find('/', scheme_end + 3);
  if (path_start == std::string::npos) return std::nullopt;
  std::string path = url.substr(path_start);
  // Query and fragment are cut before the last slash is sought, so "/builds/ffmpeg.zip?from=a/b"
  // gives "ffmpeg.zip" and not "b".
  path = path.substr(0, path.find_first_of("?#"));
  auto slash = path.rfind('/');
  std::string last = path.substr(slash + 1);
  // The result is joined to the tools folder and later deleted, so it has to name a file in that
  // folder and not the folder itself or its parent.
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

struct ZipCloser {
  // Discarding closes the archive without writing anything back, which fits one opened read-only.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The entry's path below the extraction folder, or the reason it is refused.
Result<fs::path> entry_target(const std::string& name) {
  if (name.empty() || name.front() == '/') {
    return err(fmt::format("entry \"{}\" would leave the extraction folder", name));
  }
  fs::path rel;
  size_t start = 0;
  // Walks the name between slashes. "a//./b" becomes "a/b", "a/../b" is refused even though it
  // would stay inside, and "./" ends up empty, which extract_entry treats as nothing to do.
  while (start <= name.size()) {
    auto end = name.find('/', start);
    std::string part = name.substr(start, end == std::string::npos ? end : end - start);
    if (part == "..") {
      return err(fmt::format("entry \"{}\" would leave the extraction folder", name));
    }
    if (!part.empty() && part != ".") rel /= part;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return rel;
}

// Checks an entry's name and mode before anything is created on disk, then writes it as a folder
// or a file. A refusal or failure stops the whole unpacking in unpack_archive.
Status extract_entry(zip_t* zip, zip_uint64_t index, const fs::path& folder) {
  const char* raw_name = zip_get_name(zip, index, ZIP_FL_ENC_RAW);
  if (!raw_name) return err(zip_strerror(zip));
  const std::string name = raw_name;
  auto rel = entry_target(name);
  if (!rel) return std::move(rel).take_error();

  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  std::optional<mode_t> mode;
  if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) == 0 &&
      opsys == ZIP_OPSYS_UNIX) {
    // Unix archives keep the file mode in the upper 16 bits: 0x81ED0000 shifts down to octal
    // 100755, a regular file with permissions 755. Entries made on other systems leave `mode`
    // empty.
    mode = static_cast<mode_t>(attributes >> 16);
  }
  if (mode && S_ISLNK(*mode)) {
    // A link written early could redirect a later entry outside the extraction folder, so links
    // are refused instead of created.
    return err(fmt::format("entry \"{}\" is a symbolic link", name));
  }
  if (mode && (*mode & (S_ISUID | S_ISGID))) {
    return err(fmt::format("entry \"{}\" asks for setuid or setgid", name));
  }
  const fs::path target = folder / *rel;
  std::error_code ec;
  // name.back() is valid because entry_target has already refused an empty name.
  const bool is_dir = name.back() == '/' || (mode && S_ISDIR(*mode));
  if (rel->empty()) return ok_status();
  if (is_dir) {
    fs::create_directories(target, ec);
    if (ec) return err(ec_text(ec));
    return ok_status();
  }
  // An archive need not list a folder before the files in it, so missing parents are made here.
  fs::create_directories(target.parent_path(), ec);
  if (ec) return err(ec_text(ec));

  std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(zip, index, 0));
  if (!in) return err(fmt::format("{}: {}", name, zip_strerror(zip)));
  CFile out(std::fopen(target.c_str(), "wb"));
  if (!out) return err(fmt::format("{}: {}", target.string(), os_error_text(errno)));
  char buf[65536];
  for (;;) {
    zip_int64_t n = zip_fread(in.get(), buf, sizeof buf);
    if (n < 0) return err(fmt::format("{}: {}", name, zip_file_strerror(in.get())));
    if (n == 0) break;
    if (std::fwrite(buf, 1, static_cast<size_t>(n), out.get()) != static_cast<size_t>(n)) {
      return err(fmt::format("{}: {}", target.string(), os_error_text(errno)));
    }
  }
  // Buffered data may only reach the disk on closing, so a full disk can show up here. release()
  // gives up ownership first, so the handle isn't closed a second time.
  if (std::fclose(out.release()) != 0) {
    return err(fmt::format("{}: {}", target.string(), os_error_text(errno)));
  }
  if (mode) {
    // Only the nine permission bits are applied, and only when the archive supplied a mode; this
    // is what makes the unpacked programs executable.
    fs::permissions(target, static_cast<fs::perms>(*mode & 0777), fs::perm_options::replace, ec);
    if (ec) return err(ec_text(ec));
  }
  return ok_status();
}

Status unpack_archive(const fs::path& archive, const fs::path& folder) {
  // Opening the file plainly first separates a file the system won't open, reported with its errno
  // text, from one that opens but isn't a valid ZIP.
  CFile probe(std::fopen(archive.c_str(), "rb"));
  if (!probe) return err("Failed to open archive file: " + os_error_text(errno));
  probe.reset();
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open(archive.c_str(), ZIP_RDONLY, &code));
  if (!zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text is copied into a std::string because the error object owns it and is released on
    // the next line.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return err("Failed to read ZIP archive: " + text);
  }
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto done = extract_entry(zip.get(), static_cast<zip_uint64_t>(i), folder);
    if (!done) return err("Failed to unpack ffmpeg: " + done.error());
  }
  return ok_status();
}

// The caller must hold g_install_lock: the archive and the extraction folder have fixed names, so
// two runs at once would overwrite each other's files.
Status ensure_installed_locked() {
  auto folder = ffmpeg_tools_folder();
  if (!folder) return err("LocalAppData not found");
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return err(ec_text(ec));

  const FfmpegDownloadSource source = ffmpeg_download_source();
  auto name = archive_name(source.url);
  if (!name) return err("Invalid FFmpeg URL");
  const fs::path archive = *folder / *name;

  for (int attempt = 1;; ++attempt) {
    auto downloaded = download_ffmpeg_archive(source, archive);
    if (downloaded) break;
    if (attempt == kAttempts) {
      // The outcome of this removal is ignored, so the caller gets the download error and not a
      // cleanup error.
      fs::remove(archive, ec);
      return downloaded;
    }
    std::this_thread::sleep_for(kRetryPause);
  }

  send_progress("unpack", 0, 0);
  auto installed = install_ffmpeg_archive(archive, *folder);
  // The archive goes whether or not the installation worked; `installed` is examined only
  // afterwards.
  fs::remove(archive, ec);
  if (!installed) return installed;
  // Unpacking can succeed for a program that won't start here, for example one built for another
  // processor, so it is run before "done" is sent.
  if (!ffmpeg_is_available()) return err("FFmpeg was downloaded but could not be started");
  send_progress("done", 0, 0);
  return ok_status();
}

}  // namespace

FfmpegDownloadSource ffmpeg_download_source() {
  FfmpegDownloadSource source{MIRAVANE_FFMPEG_URL, std::nullopt, false};
  if (std::string(MIRAVANE_FFMPEG_SHA256).size() > 0) source.sha256 = MIRAVANE_FFMPEG_SHA256;
#ifdef MIRAVANE_TEST_HOOKS
  if (const char* url = std::getenv("MIRAVANE_TEST_FFMPEG_URL"); url && *url) {
    source.url = url;
    source.loopback_http = true;
    // The built-in checksum belongs to the built-in address, so a test address drops it. The
    // checksum variable is read afterwards and can set a new one.
    source.sha256.reset();
  }
  if (const char* sha = std::getenv("MIRAVANE_TEST_FFMPEG_SHA256"); sha && *sha) {
    source.sha256 = sha;
  }
#endif
  if (source.sha256) source.sha256 = lower_hex(*source.sha256);
  return source;
}

Status download_ffmpeg_archive(const FfmpegDownloadSource& source, const fs::path& archive) {
  http::Request request;
  request.url = source.url;
  request.user_agent = "Miravane";
  request.connect_timeout_ms = 30000;
  request.read_timeout_ms = 60000;
  request.allow_loopback_http = source.loopback_http;

  using Clock = std::chrono::steady_clock;
  std::uint64_t total = 0;
  Clock::time_point last_event;
  DownloadHooks hooks;
  hooks.on_start = [&](std::optional<std::uint64_t> length) {
    // A total of 0 stands for an unknown length.
    total = length.value_or(0);
    // Dating the last event one second back lets the first received block be reported at once
    // instead of after the 250 ms interval.
    last_event = Clock::now() - std::chrono::seconds(1);
    send_progress("download", 0, total);
  };
  hooks.on_received = [&](std::uint64_t written) {
    const auto now = Clock::now();
    // Blocks that arrive 100 ms and 200 ms after the last event are passed over; one at 260 ms is
    // reported and restarts the interval.
    if (now >= last_event && now - last_event >= kEventInterval) {
      last_event = now;
      send_progress("download", written, total);
    }
  };

  const DownloadOutcome outcome = platform::download_checked(
      request, archive, DownloadCheck{std::nullopt, source.sha256}, hooks);
  if (!outcome.ok()) {
    const auto& failure = *outcome.failure;
    switch (failure.kind) {
      case DownloadFailureKind::Status:
      case DownloadFailureKind::Request:
        return err("Failed to download FFmpeg: " + failure.message);
      case DownloadFailureKind::Short:
      case DownloadFailureKind::Length:
        return err("FFmpeg download ended early");
      case DownloadFailureKind::Partway:
        return err("FFmpeg download failed partway: " + failure.message);
      case DownloadFailureKind::Digest:
        return err("The downloaded file is corrupted");
      default:
        return err(failure.message);
    }
  }
  // The last block may have fallen inside a quiet interval, so the final byte count is sent in any
  // case.
  send_progress("download", outcome.received, total);
  return ok_status();
}

// Expects the programs at the top level of the archive; one packed below a subfolder is unpacked
// but not found here. After a failure the extraction folder may remain, and the next run empties
// it first.
Status install_ffmpeg_archive(const fs::path& archive, const fs::path& tools_folder) {
  const fs::path extraction = tools_folder / kExtractionFolder;
  std::error_code ec;
  // Emptied first, so nothing left by an earlier run is followed or shipped.
  fs::remove_all(extraction, ec);
  if (ec) return err(ec_text(ec));
  fs::create_directories(extraction, ec);
  if (ec) return err(ec_text(ec));

  auto unpacked = unpack_archive(archive, extraction);
  if (!unpacked) return unpacked;

  for (const char* tool : {"ffmpeg", "ffprobe", "ffplay"}) {
    const fs::path from = extraction / tool;
    const bool required = std::string(tool) == "ffmpeg";
    // A missing ffprobe or ffplay is skipped, while a missing ffmpeg goes on to the rename and
    // fails there with the system's error.
    if (!required && !fs::exists(fs::symlink_status(from, ec))) continue;
    // The extraction folder lies inside the tools folder, so this is a move within it that
    // replaces an older copy in one step.
    fs::rename(from, tools_folder / tool, ec);
    if (ec) return err(ec_text(ec));
  }

  if (fs::is_directory(fs::symlink_status(extraction, ec))) {
    fs::remove_all(extraction, ec);
    if (ec) return err(ec_text(ec));
  }
  if (fs::exists(fs::symlink_status(archive, ec))) {
    fs::remove(archive, ec);
    if (ec) return err(ec_text(ec));
  }
  return ok_status();
}

Status ensure_ffmpeg_installed() {
  if (ffmpeg_is_available()) return ok_status();
  std::lock_guard lock(g_install_lock);
  // Another thread may have finished an installation while this one waited for the lock, so the
  // question is asked again before downloading.
  if (ffmpeg_is_available()) return ok_status();
  auto result = ensure_installed_locked();
  // Failures below this point return from many places; sending the event here gives one "error"
  // for each failed installation.
  if (!result) send_progress("error", 0, 0);
  return result;
}

Status ensure_ffmpeg_task() {
  auto installed = ensure_ffmpeg_installed();
  if (!installed) {
    return err(localized({"Couldn't set up FFmpeg: {}", "FFmpeg の準備に失敗しました: {}"},
                         installed.error()));
  }
  return ok_status();
}

}  // namespace mv
