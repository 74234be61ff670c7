/*
 * Writes HTTP response bodies to files and computes digests of files. The plain download gives
 * http::perform two callbacks, one that opens the file once the head is accepted and one that
 * appends the data; flags they set decide afterwards which kind of failure is reported. The
 * checked download only supplies a sink over a C stream and leaves the transfer and the checks to
 * download_into. System errors are passed on as their text.
 */
#include "platform/download_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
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
  explicit FileSink(fs::path file) : file_(std::move(file)) {}

  Status create() override {
    // "w" empties an existing file, and "e" sets close-on-exec so that child processes don't
    // inherit the descriptor.
    out_.reset(std::fopen(file_.c_str(), "wbe"));
    if (!out_) return err(os_error_text(errno));
    return ok_status();
  }
  // False again after close(), because release() empties the handle.
  bool created() const override { return static_cast<bool>(out_); }
  // Needs a successful create() first. The stream buffers, so a full disk may show up only in
  // close().
  Status write(std::string_view piece) override {
    if (std::fwrite(piece.data(), 1, piece.size(), out_.get()) != piece.size()) {
      return err(os_error_text(errno));
    }
    return ok_status();
  }
  Status close() override {
    // The handle is released before closing, so the destructor can't close the stream a second
    // time even when fclose fails.
    if (std::fclose(out_.release()) != 0) return err(os_error_text(errno));
    return ok_status();
  }

 private:
  fs::path file_;
  CFile out_;
};

}  // namespace

Result<std::string> sha256_of_file(const fs::path& path, std::size_t buffer_size) {
  // Only a regular file is digested; a pipe or device in its place is refused, never read.
  auto in = open_regular_file(path.string());
  if (!in) return std::move(in).take_error();
  // At least one byte: a read into an empty buffer returns 0, which the loop would take for the
  // end of the file.
  std::vector<char> buffer(buffer_size == 0 ? 1 : buffer_size);
  Sha256 digest;
  for (;;) {
    const ssize_t n = ::read(in->fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the read before any data arrived; the same read is tried again.
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (n == 0) break;
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return digest.hex();
}

http::Outcome download_to_file(const http::Request& request, const std::string& path,
                               std::function<bool(const http::Progress&)> on_progress) {
  CFile file;
  std::uint64_t total = 0, written = 0;
  bool bad_status = false, cancelled = false;
  http::Handlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) -> Status {
    if (head.status < 200 || head.status > 299) {
      bad_status = true;
      return err(http::status_text(head.status, head.reason));
    }
    // Without a Content-Length the total stays 0, so on_progress must not divide by it unchecked.
    total = head.content_length.value_or(0);
    file.reset(std::fopen(path.c_str(), "wb"));
    if (!file) return err(os_error_text(errno));
    return ok_status();
  };
  handlers.on_data = [&](std::string_view chunk) -> Status {
    if (!file) return err("no file to write to");
    if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
      return err(os_error_text(errno));
    }
    // Counts body bytes handed to the stream, which may still be in its buffer: chunks of 4096 and
    // 1000 bytes report 4096, then 5096.
    written += chunk.size();
    if (on_progress && !on_progress(http::Progress{written, total, 0, 0})) {
      cancelled = true;
      return err("cancelled");
    }
    return ok_status();
  };
  http::Outcome out = http::perform(request, std::move(handlers));
  // A handler can only return an error text, so the flags set in the callbacks give the failure
  // its proper kind here.
  if (out.failure && bad_status) out.failure->kind = http::FailureKind::Status;
  if (out.failure && cancelled) out.failure->kind = http::FailureKind::Cancelled;
  if (out.ok()) {
    if (!file) {
      // A body-less success still leaves an (empty) file.
      file.reset(std::fopen(path.c_str(), "wb"));
      if (!file) out.failure = http::Failure{http::FailureKind::Handler, os_error_text(errno)};
    }
    // Flushing brings out write errors that buffering held back while the outcome can still be
    // turned into a failure.
    if (file && std::fflush(file.get()) != 0) {
      out.failure = http::Failure{http::FailureKind::Handler, os_error_text(errno)};
    }
  }
  // fclose stands before out.ok() so that the file is closed after a failed transfer too; a close
  // error is recorded only if nothing failed earlier.
  if (file && std::fclose(file.release()) != 0 && out.ok()) {
    out.failure = http::Failure{http::FailureKind::Handler, os_error_text(errno)};
  }
  return out;
}

DownloadOutcome download_checked(const http::Request& request, const fs::path& file,
                                 const DownloadCheck& check, DownloadHooks hooks) {
  // The sink lives until download_into returns, and its destructor closes a stream that was left
  // open on a failure.
  FileSink sink(file);
  return download_into(request, sink, check, std::move(hooks));
}

}  // namespace mv::platform
