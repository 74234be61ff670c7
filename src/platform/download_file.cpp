#include "platform/download_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/messages.h"
#include "platform/c_file.h"
#include "platform/file_io.h"

namespace mv::platform {

namespace fs = std::filesystem;

namespace {

// A C stream opened when the download asks for it; closed by close() or on destruction.
class FileSink final : public DownloadSink {
 public:
  explicit FileSink(const fs::path& file) : file_(file) {}

  Status create() override {
    out_.reset(std::fopen(file_.c_str(), "wbe"));
    if (!out_) return err(os_error_text(errno));
    return ok_status();
  }
  bool created() const override { return static_cast<bool>(out_); }
  Status write(std::string_view piece) override {
    if (std::fwrite(piece.data(), 1, piece.size(), out_.get()) != piece.size()) {
      return err(os_error_text(errno));
    }
    return ok_status();
  }
  Status close() override {
    if (std::fclose(out_.release()) != 0) return err(os_error_text(errno));
    return ok_status();
  }

 private:
  const fs::path& file_;
  CFile out_;
};

}  // namespace

Result<std::string> sha256_of_file(const fs::path& path, std::size_t buffer_size) {
  // Only a regular file is digested; a pipe or device in its place is refused, never read.
  auto in = open_regular_file(path.string());
  if (!in) return std::move(in).take_error();
  std::vector<char> buffer(buffer_size == 0 ? 1 : buffer_size);
  Sha256 digest;
  for (;;) {
    const ssize_t n = ::read(in->fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (n == 0) break;
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return digest.hex();
}

DownloadOutcome download_checked(const http::Request& request, const fs::path& file,
                                 const DownloadCheck& check, DownloadHooks hooks) {
  FileSink sink(file);
  return download_into(request, sink, check, std::move(hooks));
}

}  // namespace mv::platform
