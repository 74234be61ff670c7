// Capture upload: one PNG to the temporary file host, answered with its public link.
#pragma once

#include <cstddef>
#include <string>

#include "core/ipc.h"
#include "core/result.h"

namespace mv {

class CommandTable;

inline constexpr std::size_t kMaxUploadBytes = 12u * 1024 * 1024;

// The file name sent for the "X-Filename" header value (absent: null).
std::string upload_file_name(const std::string* header);

// Sends the body (raw PNG bytes) and answers the link the host returns.
Result<std::string> upload_litterbox(const Body& body, const std::string* filename_header);

void register_upload_commands(CommandTable& table);

}  // namespace mv
