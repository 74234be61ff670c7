#include "engine_setup/engine_progress.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "engine_setup/install_job.h"
#include "lib/app.h"
#include "lib/messages.h"

namespace mv {

namespace fs = std::filesystem;

namespace {

const Msg kDiskWrite{"Couldn't write the file (the disk may be full): {}",
                     "ファイルを書き込めません（ディスクの空きが足りない可能性があります）: {}"};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::uint64_t length_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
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
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void emit_engine_progress(EngineProgressReporter& reporter, std::uint64_t done,
                          std::uint64_t total) {
  reporter.last_emit = std::chrono::steady_clock::now();
  reporter.app.emit_all(kEngineProgressEvent, engine_progress_payload(reporter, done, total));
}

void emit_engine_progress_throttled(EngineProgressReporter& reporter, std::uint64_t done,
                                    std::uint64_t total) {
  if (done >= total ||
      std::chrono::steady_clock::now() - reporter.last_emit >= ENGINE_PROGRESS_INTERVAL) {
    emit_engine_progress(reporter, done, total);
  }
}

std::string engine_error_text(const std::error_code& ec) {
  const bool os =
      ec.category() == std::system_category() || ec.category() == std::generic_category();
  return os ? os_error_text(ec.value()) : ec.message();
}

Status list_files_recursive(const fs::path& folder, std::vector<fs::path>& files) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return err(engine_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return err(engine_error_text(ec));
    const fs::path path = folder / it->path().filename();
    std::error_code status_ec;
    if (fs::is_directory(fs::status(path, status_ec))) {
      if (auto listed = list_files_recursive(path, files); !listed) return listed;
    } else {
      files.push_back(path);
    }
  }
  if (ec) return err(engine_error_text(ec));
  return ok_status();
}

fs::path partial_path(const fs::path& path) {
  std::string name = path.filename().string();
  if (name == "." || name == "..") name.clear();
  return fs::path(path).replace_filename(name + ".part");
}

std::string disk_write_error(const std::string& system_error) {
  return localized(kDiskWrite, system_error);
}

Status copy_file_with_progress(EngineProgressReporter& reporter, const fs::path& source,
                               const fs::path& destination, std::uint64_t& done,
                               std::uint64_t total) {
  const std::uint64_t size = length_or_zero(source);
  std::error_code ec;
  const auto existing = fs::file_size(destination, ec);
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
  const fs::path part = partial_path(destination);
  File in(std::fopen(source.c_str(), "rbe"));
  if (!in) return err(fmt::format("{}: {}", source.string(), os_error_text(errno)));
  File out(std::fopen(part.c_str(), "wbe"));
  if (!out) return err(fmt::format("{}: {}", part.string(), os_error_text(errno)));

  std::vector<char> buffer(ENGINE_IO_BUFFER, 0);
  for (;;) {
    if (INSTALL_CANCEL.load()) {
      out.reset();
      fs::remove(part, ec);
      return err(localized(kInstallCancelled));
    }
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (n == 0) {
      if (std::ferror(in.get())) return err(os_error_text(errno));
      if (std::fclose(out.release()) != 0) return err(disk_write_error(os_error_text(errno)));
      copy_mode(source, part);
      fs::rename(part, destination, ec);
      if (ec) return err(engine_error_text(ec));
      return ok_status();
    }
    if (std::fwrite(buffer.data(), 1, n, out.get()) != n) {
      return err(disk_write_error(os_error_text(errno)));
    }
    done += n;
    emit_engine_progress_throttled(reporter, done, total);
  }
}

Status copy_file_step(EngineProgressReporter& reporter, std::string label, const fs::path& source,
                      const fs::path& destination) {
  const std::uint64_t size = length_or_zero(source);
  reporter.step += 1;
  reporter.label = std::move(label);
  emit_engine_progress(reporter, 0, size);
  std::uint64_t done = 0;
  return copy_file_with_progress(reporter, source, destination, done, size);
}

}  // namespace mv
