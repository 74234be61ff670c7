// Streaming a download over HTTP into a sink, checking its length and SHA-256 as it arrives
// (platform/download_file puts it in a file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.h"
#include "core/result.h"

namespace mv {

// A SHA-256 digest fed piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view data);
  // Lower-case hex; ends the digest.
  std::string hex();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

// A SHA-256 as configured, in the lower case the check compares.
std::string lower_hex(std::string hex);

// What the finished file must be; unset members are not checked.
struct DownloadCheck {
  std::optional<std::uint64_t> size;
  std::optional<std::string> sha256;  // lower-case hex
  // A limit on an answer of unknown size: more ends the download
  // as Length, with the message "larger than allowed".
  std::optional<std::uint64_t> max_size = std::nullopt;
};

struct DownloadHooks {
  // The head of a successful answer arrived (before the file is created): its announced length.
  std::function<void(std::optional<std::uint64_t> length)> on_start;
  // Before each piece is written; a refusal ends the download with its text (a cancel).
  std::function<Status()> before_piece;
  // After each piece is written and digested: the bytes received so far.
  std::function<void(std::uint64_t received)> on_received;
  // Polled while the exchange runs, also while no data arrives; a refusal ends the download
  // as before_piece's does.
  std::function<Status()> while_waiting;
};

enum class DownloadFailureKind {
  Client,   // the client could not be built, or the URL is refused
  Status,   // a 4xx/5xx answer
  Request,  // no answer: connecting, sending, waiting for the head
  Create,   // the file could not be created
  Write,    // a piece could not be written, or the file not closed
  Refused,  // before_piece refused
  Partway,  // the body broke off or a read timed out
  Short,    // the body ended before the length the answer announced
  Length,   // not the expected size
  Digest,   // not the expected SHA-256
};

struct DownloadFailure {
  DownloadFailureKind kind;
  std::string message;  // the client's or the system's text; empty for Length (but the
                        // max_size case) and Digest
};

struct DownloadOutcome {
  std::uint64_t received = 0;
  std::optional<DownloadFailure> failure;
  bool ok() const { return !failure; }
};

// Where a download's bytes go; each failure answers the system's text.
class DownloadSink {
 public:
  virtual ~DownloadSink() = default;
  // Made (or emptied) when a successful head arrives, or at the end for an answer without a body.
  virtual Status create() = 0;
  virtual bool created() const = 0;
  virtual Status write(std::string_view piece) = 0;
  // After the last piece; closing on other outcomes is the sink's own business.
  virtual Status close() = 0;
};

// GETs request.url into the sink and checks the result.
DownloadOutcome download_into(const http::Request& request, DownloadSink& sink,
                              const DownloadCheck& check, DownloadHooks hooks = {});

}  // namespace mv
