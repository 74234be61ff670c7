/*
 * Remembers which model files have passed, each known by five file attributes, in a small JSON
 * record. recorded_pass and record_pass both go through read_passes, which takes the record whole
 * or not at all, so a damaged or foreign one counts as no passes. A change to any of the five
 * attributes makes the file a new one here.
 */
#include "transcript/trial_record.h"

#include <whisper.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/fs_ops.h"
#include "platform/json_file.h"

namespace mv {

namespace {

using nlohmann::json;

constexpr int kRecordVersion = 1;
// Eight entries take under 1 KB; anything much larger was not written here.
constexpr std::uint64_t kRecordLimit = 16 * 1024;

std::optional<std::uint64_t> unsigned_member(const json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::optional<std::int64_t> signed_member(const json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
  // A number such as 2^63 is held as unsigned and would turn negative when read as int64, so
  // anything above the largest int64 is refused first.
  if (it->is_number_unsigned() &&
      it->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return it->get<std::int64_t>();
}

std::optional<platform::FileStamp> stamp_of(const json& entry) {
  // Exactly five members, and all five are then looked up by name, so an entry with an extra one
  // is refused.
  if (!entry.is_object() || entry.size() != 5) return std::nullopt;
  const auto dev = unsigned_member(entry, "dev");
  const auto ino = unsigned_member(entry, "ino");
  const auto size = unsigned_member(entry, "size");
  const auto mtime = signed_member(entry, "mtimeNs");
  const auto ctime = signed_member(entry, "ctimeNs");
  if (!dev || !ino || !size || !mtime || !ctime) return std::nullopt;
  return platform::FileStamp{*dev, *ino, *size, *mtime, *ctime};
}

json entry_of(const platform::FileStamp& s) {
  return {{"dev", s.dev},
          {"ino", s.ino},
          {"size", s.size},
          {"mtimeNs", s.mtime_ns},
          {"ctimeNs", s.ctime_ns}};
}

// The passes the record holds, oldest first; none unless the whole record is one this build
// wrote.
std::vector<platform::FileStamp> read_passes(const std::string& record) {
  if (platform::is_link(record)) return {};
  auto value = platform::read_strict_json_file(record, kRecordLimit);
  if (!value || !value->is_object() || value->size() != 3) return {};
  const auto version = value->find("version");
  const auto whisper = value->find("whisper");
  const auto passed = value->find("passed");
  if (version == value->end() || *version != kRecordVersion) return {};
  // Passes count only for the whisper version they were recorded under; once that changes, every
  // file has to be recorded anew.
  if (whisper == value->end() || *whisper != whisper_version()) return {};
  if (passed == value->end() || !passed->is_array() || passed->size() > kTrialRecordEntries) {
    return {};
  }
  std::vector<platform::FileStamp> passes;
  for (const auto& entry : *passed) {
    auto stamp = stamp_of(entry);
    if (!stamp) return {};
    passes.push_back(*stamp);
  }
  return passes;
}

}  // namespace

Result<std::string> trial_record_path() {
  auto data = platform::app_data_dir();
  if (!data) return std::move(data).take_error();
  return (std::filesystem::path(*data) / "whisper" / "model-checks.json").string();
}

bool recorded_pass(const std::string& record, const platform::FileStamp& stamp) {
  for (const auto& pass : read_passes(record)) {
    if (pass == stamp) return true;
  }
  return false;
}

Status record_pass(const std::string& record, const platform::FileStamp& stamp) {
  // A link in the record's place is not ours to write through: whatever it leads to stays.
  if (platform::is_link(record)) return err(platform::kNotRegularFileText);
  // A record that can't be read whole gives an empty list, so the write below replaces it with
  // this pass alone.
  std::vector<platform::FileStamp> passes = read_passes(record);
  // Dropping an equal stamp first keeps the entries unique and moves a repeated pass to the newest
  // end, the last to be dropped.
  std::erase(passes, stamp);
  passes.push_back(stamp);
  // With the limit at eight, eight old passes and a new one make 9, so drop is 1 and the oldest
  // goes. The comparison keeps the unsigned subtraction from wrapping on a shorter list.
  const std::size_t drop =
      passes.size() > kTrialRecordEntries ? passes.size() - kTrialRecordEntries : 0;
  json entries = json::array();
  for (std::size_t i = drop; i < passes.size(); ++i) entries.push_back(entry_of(passes[i]));
  const json value = {
      {"version", kRecordVersion}, {"whisper", whisper_version()}, {"passed", entries}};
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(record).parent_path(), ec);
  return platform::replace_file_contents(record, value.dump() + "\n");
}

}  // namespace mv
