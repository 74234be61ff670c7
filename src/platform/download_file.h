// Downloads into files on disk, and digests of files: the file half of the HTTP client and
// of core/download.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "core/download.h"
#include "core/result.h"

namespace mv::platform {

// The file's SHA-256 in lower-case hex, read `buffer_size` bytes at a time; a failure answers
// the system's error text.
Result<std::string> sha256_of_file(const std::filesystem::path& path,
                                   std::size_t buffer_size = 1 << 20);

// Streams a successful (2xx) answer into `path`, created or emptied when the head arrives.
// Any other status is a Status failure naming it, and the file is left alone. on_progress
// is called after every written chunk (return false to cancel).
http::Outcome download_to_file(const http::Request& request, const std::string& path,
                               std::function<bool(const http::Progress&)> on_progress = {});

// GETs request.url into `file` (created or emptied when a successful head arrives; created
// empty for an answer without a body) and checks the result. The file is closed on every
// outcome; removing or renaming it is the caller's business.
DownloadOutcome download_checked(const http::Request& request, const std::filesystem::path& file,
                                 const DownloadCheck& check, DownloadHooks hooks = {});

}  // namespace mv::platform
