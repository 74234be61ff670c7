/*
 * Reports installation progress to the application and copies or lists engine files for the
 * installer. A copy goes from an opened source through a buffer into a part file, which is renamed
 * to the destination at the end and removed on failure. The reporter holds the step, the label and
 * the time of the last event, and both the copies and the emitting functions update it.
 * INSTALL_CANCEL ends a listing or a copy with an error.
 */
#include "engine_setup/engine_progress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/app.h"
#include "core/messages.h"
#include "engine_setup/install_job.h"
#include "platform/file_io.h"
#include "platform/folder_walk.h"
#include "platform/fs_ops.h"

namespace mv {

namespace fs = std::filesystem;

namespace {

const Msg kFileChanged{"The file changed after it was listed: {}",
                       "一覧の作成後にファイルが変わりました: {}"};
const Msg kDiskWrite{"Couldn't write the file (the disk may be full): {}",
                     "ファイルを書き込めません（ディスクの空きが足りない可能性があります）: {}"};

// The temporary file of one copy, removed on every way out but the rename into place.
struct PartFile {
  fs::path path;
  platform::UniqueFd fd;
  ~PartFile() {
    // Closes the file before its name is removed. An empty path means there is nothing to remove,
    // which is how the copy keeps this destructor from acting after a failed open or a finished
    // rename.
    fd.reset();
    if (!path.empty()) ::unlink(path.c_str());
  }
};

std::uint64_t length_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // An unreadable size counts as 0; the error itself comes up when the copy opens the source.
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

// The source's permission bits without setuid, setgid or sticky, so a copied server still runs.
void copy_mode(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  const auto status = fs::status(source, ec);
  if (ec) return;
  fs::permissions(target, status.permissions() & fs::perms::all, fs::perm_options::replace, ec);
}

}  // namespace

std::string engine_progress_payload(const EngineProgressReporter& reporter, std::uint64_t done,
                                    std::uint64_t total) {
  nlohmann::ordered_json payload;
  payload["step"] = reporter.step;
  payload["steps"] = reporter.steps;
  payload["label"] = reporter.label;
  payload["done"] = done;
  payload["total"] = total;
  // The replace handler turns invalid UTF-8 in the label into U+FFFD; the default handler would
  // throw out of a mere progress report.
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void emit_engine_progress(EngineProgressReporter& reporter, std::uint64_t done,
                          std::uint64_t total) {
  // Also set by unthrottled events, so the next throttled one is timed from whichever was sent
  // last.
  reporter.last_emit = std::chrono::steady_clock::now();
  reporter.app.emit_all(kEngineProgressEvent, engine_progress_payload(reporter, done, total));
}

void emit_engine_progress_throttled(EngineProgressReporter& reporter, std::uint64_t done,
                                    std::uint64_t total) {
  // The last report always goes out, however soon after the one before, so the bar doesn't stop
  // short of its end.
  if (done >= total ||
      std::chrono::steady_clock::now() - reporter.last_emit >= ENGINE_PROGRESS_INTERVAL) {
    emit_engine_progress(reporter, done, total);
  }
}

std::string engine_error_text(const std::error_code& ec) {
  // In these two categories the value is an errno number, which os_error_text can word; codes of
  // other categories bring their own text.
  const bool os =
      ec.category() == std::system_category() || ec.category() == std::generic_category();
  return os ? os_error_text(ec.value()) : ec.message();
}

Status list_files_recursive(const fs::path& folder, std::vector<ListedFile>& files) {
  platform::WalkOptions options;
  options.follow_links = true;
  // A link out of the folder could pull in the whole disk, or files that aren't the engine's.
  options.links_inside_root = true;
  options.cancel = &INSTALL_CANCEL;
  auto walked = platform::walk_folder(folder.string(), options, [&](const platform::WalkEntry& e) {
    // Device and inode are kept with each file, so that a later copy can tell whether the path
    // still leads to the file that was listed.
    if (!e.folder) files.push_back({e.path, e.size, std::pair(e.dev, e.ino)});
    return platform::WalkStep::Continue;
  });
  if (!walked) return std::move(walked).take_error();
  // A cancelled walk stops early without an error of its own; without this check its partial list
  // would pass for a complete one.
  if (*walked == platform::WalkEnd::Cancelled) return err(localized(kInstallCancelled));
  return ok_status();
}

fs::path partial_path(const fs::path& path) {
  // "model.gguf" becomes "model.gguf.part" in the same folder, so the final rename needn't cross
  // file systems.
  std::string name = path.filename().string();
  if (name == "." || name == "..") name.clear();
  return fs::path(path).replace_filename(name + ".part");
}

std::string disk_write_error(const std::string& system_error) {
  return localized(kDiskWrite, system_error);
}

Status copy_file_with_progress(EngineProgressReporter& reporter, const fs::path& source,
                               const fs::path& destination, std::uint64_t& done,
                               std::uint64_t total, std::optional<std::uint64_t> listed_size,
                               const ListedFile* listed) {
  const std::uint64_t size = listed_size ? *listed_size : length_or_zero(source);
  std::error_code ec;
  const auto existing = fs::file_size(destination, ec);
  // A destination of the expected length counts as already copied. Its mode is still brought up to
  // date, and its bytes are added to done so that the total over several files comes out right.
  if (!ec && existing == size) {
    copy_mode(source, destination);
    done += size;
    emit_engine_progress_throttled(reporter, done, total);
    return ok_status();
  }
  if (destination.has_parent_path()) {
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return err(engine_error_text(ec));
  }
  auto in = platform::open_regular_file(source.string());
  if (!in) return err(fmt::format("{}: {}", source.string(), in.error()));
  if (listed && listed->identity) {
    // Asks the open descriptor, not the path, so the file compared is the very one read below,
    // even if the path is replaced in between.
    const auto opened = platform::file_stamp(in->fd.get());
    if (!opened || std::pair(opened->dev, opened->ino) != *listed->identity) {
      return err(localized(kFileChanged, source.string()));
    }
  }
  PartFile part{partial_path(destination), {}};
  part.fd.reset(
      ::open(part.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666));
  if (!part.fd.valid()) {
    const std::string failed = fmt::format("{}: {}", part.path.string(), os_error_text(errno));
    part.path.clear();  // not made here, so not ours to remove
    return err(failed);
  }

  std::vector<char> buffer(ENGINE_IO_BUFFER, 0);
  // A file that grew since it was listed is copied only as far as its listed length.
  for (std::uint64_t copied = 0;;) {
    // Checked before every read, so a cancellation waits for one buffer at most; the part file is
    // removed on return.
    if (INSTALL_CANCEL.load()) return err(localized(kInstallCancelled));
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - copied));
    // Reached at once for an empty source, which still gives an empty destination through the
    // rename below.
    if (want == 0) break;
    const ssize_t n = ::read(in->fd.get(), buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (n == 0) break;
    if (auto written =
            platform::write_all(part.fd.get(), buffer.data(), static_cast<std::size_t>(n));
        !written) {
      return err(disk_write_error(written.error()));
    }
    copied += static_cast<std::uint64_t>(n);
    done += static_cast<std::uint64_t>(n);
    emit_engine_progress_throttled(reporter, done, total);
  }
  struct stat st {};
  // open's mode was narrowed by the umask and has no execute bits, so the source's permission bits
  // are set here, or a copied server couldn't be started.
  if (::fstat(in->fd.get(), &st) == 0) ::fchmod(part.fd.get(), st.st_mode & 0777);
  // Some write errors appear only on close, so it is done by hand and checked before the rename.
  // release gives up the descriptor, which keeps the destructor from closing it twice.
  if (::close(part.fd.release()) != 0) return err(disk_write_error(os_error_text(errno)));
  fs::rename(part.path, destination, ec);
  if (ec) return err(engine_error_text(ec));
  part.path.clear();
  return ok_status();
}

Status copy_file_step(EngineProgressReporter& reporter, std::string label, const fs::path& source,
                      const fs::path& destination) {
  const std::uint64_t size = length_or_zero(source);
  reporter.step += 1;
  reporter.label = std::move(label);
  emit_engine_progress(reporter, 0, size);
  std::uint64_t done = 0;
  // done starts at 0 and the total is this file's size, so the bar covers one file per step; a
  // caller copying a whole folder passes its own running count instead.
  return copy_file_with_progress(reporter, source, destination, done, size);
}

}  // namespace mv
