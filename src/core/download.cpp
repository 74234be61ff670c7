/*
 * Streams an HTTP response into a sink while counting and hashing it, then verifies the result.
 * The handlers run during http::perform and share the announced length, the running digest and
 * `stopped`, which separates failures raised here from those of the transport. Afterwards the sink
 * is closed, then length and digest are checked.
 */
#include "core/download.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cctype>

#include "core/messages.h"

namespace mv {

struct Sha256::Context {
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> md{EVP_MD_CTX_new()};
};

Sha256::Sha256() : ctx_(std::make_unique<Context>()) {
  EVP_DigestInit_ex(ctx_->md.get(), EVP_sha256(), nullptr);
}
// Defined here, where Context is complete, as unique_ptr needs for deleting it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view data) {
  EVP_DigestUpdate(ctx_->md.get(), data.data(), data.size());
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Finalising ends the context, so hex may be called once and no update may follow.
  EVP_DigestFinal_ex(ctx_->md.get(), digest, &len);
  std::string out;
  // Two digits per byte, so 10 becomes "0a" and SHA-256 gives 64 characters.
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

DownloadOutcome download_into(const http::Request& request, DownloadSink& sink,
                              const DownloadCheck& check, DownloadHooks hooks) {
  DownloadOutcome result;
  std::optional<std::uint64_t> announced;
  std::optional<DownloadFailure> stopped;  // a failure of our own that ended the exchange
  Sha256 digest;

  auto create = [&]() -> Status {
    if (auto made = sink.create(); !made) {
      stopped = DownloadFailure{DownloadFailureKind::Create, made.error()};
      return err(stopped->message);
    }
    return ok_status();
  };

  http::Handlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) -> Status {
    // Refused before the sink is created, so an error page is never written to it.
    if (head.status >= 400 && head.status <= 599) {
      stopped =
          DownloadFailure{DownloadFailureKind::Status, http::status_text(head.status, head.reason)};
      return err(stopped->message);
    }
    announced = head.content_length;
    // An announced length over the limit fails before anything is created; without one, on_data
    // enforces the limit piece by piece.
    if (check.max_size && announced && *announced > *check.max_size) {
      stopped = DownloadFailure{DownloadFailureKind::Length, "larger than allowed"};
      return err(stopped->message);
    }
    if (hooks.on_start) hooks.on_start(announced);
    return create();
  };
  handlers.on_data = [&](std::string_view piece) -> Status {
    if (hooks.before_piece) {
      if (auto go = hooks.before_piece(); !go) {
        stopped = DownloadFailure{DownloadFailureKind::Refused, go.error()};
        return err(stopped->message);
      }
    }
    // More than expected can never pass: stop instead of filling the disk.
    if (check.size && result.received + piece.size() > *check.size) {
      // With size 100 and 90 received, a piece of 20 stops here and none of it is written.
      stopped = DownloadFailure{DownloadFailureKind::Length, ""};
      return err("longer than expected");
    }
    if (check.max_size && result.received + piece.size() > *check.max_size) {
      stopped = DownloadFailure{DownloadFailureKind::Length, "larger than allowed"};
      return err(stopped->message);
    }
    if (auto written = sink.write(piece); !written) {
      stopped = DownloadFailure{DownloadFailureKind::Write, written.error()};
      return err(stopped->message);
    }
    // Follows the write, so digest and count cover only pieces the sink accepted.
    digest.update(piece);
    result.received += piece.size();
    if (hooks.on_received) hooks.on_received(result.received);
    return ok_status();
  };

  if (hooks.while_waiting) {
    handlers.on_progress = [&](const http::Progress&) {
      // Keeps the first failure: the hook can't replace one already recorded.
      if (stopped) return false;
      if (auto go = hooks.while_waiting(); !go) {
        stopped = DownloadFailure{DownloadFailureKind::Refused, go.error()};
        return false;
      }
      return true;
    };
  }
  const http::Outcome outcome = http::perform(request, std::move(handlers));
  if (!outcome.ok()) {
    // A handler's own failure takes precedence over the transport's report of the aborted
    // exchange.
    if (stopped) {
      result.failure = std::move(stopped);
      return result;
    }
    const auto& failure = *outcome.failure;
    DownloadFailureKind kind = DownloadFailureKind::Partway;
    if (failure.kind == http::FailureKind::Setup) {
      kind = DownloadFailureKind::Client;
    } else if (failure.kind == http::FailureKind::Partial) {
      kind = DownloadFailureKind::Short;
    } else if (!outcome.head) {
      kind = DownloadFailureKind::Request;
    }
    result.failure = DownloadFailure{kind, failure.message};
    return result;
  }
  // The exchange succeeded without the sink being created, so the start hook and creation happen
  // now.
  if (!sink.created()) {
    if (hooks.on_start) hooks.on_start(announced);
    if (auto created = create(); !created) {
      result.failure = std::move(stopped);
      return result;
    }
  }
  // Closed before the checks, so a failing close is reported as a write failure.
  if (auto closed = sink.close(); !closed) {
    result.failure = DownloadFailure{DownloadFailureKind::Write, closed.error()};
    return result;
  }
  // Precedes the exact size check, so 80 of 100 announced bytes count as Short, not Length.
  if (announced && result.received < *announced) {
    result.failure = DownloadFailure{DownloadFailureKind::Short, ""};
    return result;
  }
  if (check.size && result.received != *check.size) {
    result.failure = DownloadFailure{DownloadFailureKind::Length, ""};
    return result;
  }
  // The comparison is case-sensitive and hex() gives lower case, so the expected digest must be
  // lower case too.
  if (check.sha256 && digest.hex() != *check.sha256) {
    result.failure = DownloadFailure{DownloadFailureKind::Digest, ""};
  }
  return result;
}

std::string lower_hex(std::string hex) {
  // The unsigned cast matters because tolower is undefined for negative values other than EOF.
  for (auto& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

}  // namespace mv
