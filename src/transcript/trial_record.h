// Model files that passed their trial, kept in the app's data folder across runs, so an
// unchanged file is not tried again at every start. A file is known by its stamp (device, inode,
// size, modification and change time): a file rewritten, touched or replaced has another one.
// Only passes are kept, and only for the whisper.cpp that tried them.
#pragma once

#include <cstddef>
#include <string>

#include "core/result.h"
#include "platform/file_access.h"

namespace mv {

// The newest passes kept; older ones are tried again.
inline constexpr std::size_t kTrialRecordEntries = 8;

// "<app data>/whisper/model-checks.json".
Result<std::string> trial_record_path();

// Whether the record at `record` holds a pass for `stamp`. A record that is missing, a link,
// can't be read, is damaged, too large or written for another whisper.cpp holds none.
bool recorded_pass(const std::string& record, const platform::FileStamp& stamp);

// Adds a pass for `stamp` through the safe writer, keeping the newest kTrialRecordEntries; a
// record that can't be read is started anew, a link in its place is left as it is (an error). A
// failed write loses only the pass: the file is then tried again at the next start.
Status record_pass(const std::string& record, const platform::FileStamp& stamp);

}  // namespace mv
