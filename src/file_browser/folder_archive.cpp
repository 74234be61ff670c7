#include "file_browser/folder_archive.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/app.h"
#include "core/dispatcher.h"
#include "core/messages.h"
#include "core/path_parts.h"
#include "core/text.h"
#include "file_browser/file_ops.h"
#include "file_browser/media_kinds.h"
#include "platform/entry_replacement.h"
#include "platform/file_io.h"
#include "platform/fs_ops.h"

namespace mv {

namespace {

constexpr Msg kCreateFolderError{"Couldn't create a folder: {}", "フォルダ作成に失敗: {}"};
constexpr Msg kArchiveFolderNotFound{"Folder not found", "フォルダが見つかりません"};
constexpr Msg kArchiveReadFolderFailed{"Couldn't read the folder: {}", "フォルダを読めません: {}"};
constexpr Msg kReadInfoFailed{"Couldn't read file information: {}", "ファイル情報を読めません: {}"};
constexpr Msg kNotZip{"Not a ZIP file", "ZIP ファイルではありません"};
constexpr Msg kArchiveNoParent{"Couldn't determine the parent folder",
                               "親フォルダを特定できません"};
constexpr Msg kCreateExtractFolder{"Couldn't create the extract folder: {}",
                                   "解凍先フォルダを作成できません: {}"};
constexpr Msg kOpenZip{"Couldn't open the ZIP file: {}", "ZIP を開けません: {}"};
constexpr Msg kReadZip{"Couldn't read the ZIP file: {}", "ZIP を読めません: {}"};
constexpr Msg kReadEntry{"Couldn't read a ZIP entry: {}", "ZIP エントリを読めません: {}"};
constexpr Msg kCreateExtracted{"Couldn't create the extracted file: {}",
                               "展開先を作成できません: {}"};
constexpr Msg kEntryNotExtracted{"Extraction failed: {} (\"{}\" was not extracted)",
                                 "展開に失敗しました: {}（「{}」は展開していません）"};
constexpr Msg kEntryKept{
    "Extraction failed: {} (\"{}\" was not extracted; the file already there was kept)",
    "展開に失敗しました: {}（「{}」は展開していません。元のファイルはそのままです）"};
constexpr Msg kEntryLeadsOut{
    "Extraction incomplete: \"{}\" was not extracted, as its name leads outside the folder; "
    "everything else was extracted",
    "展開を完了できませんでした: 「{}」は名前が展開先フォルダの外を指すため展開していません。ほか"
    "はすべて展開しました"};
constexpr Msg kEntriesLeadOut{
    "Extraction incomplete: {} entries were not extracted, as their names lead outside the "
    "folder; everything else was extracted: {}",
    "展開を完了できませんでした: 名前が展開先フォルダの外を指すため {} 個のエントリを展開していま"
    "せん。ほかはすべて展開しました: {}"};
constexpr Msg kLeftOutEntry{"\"{}\"", "「{}」"};
constexpr Msg kLeftOutSeparator{", ", "、"};
constexpr Msg kMoreLeftOut{" and {} more", " ほか {} 個"};
// A message stays readable however many entries an archive holds.
constexpr std::size_t kMostLeftOutListed = 10;

std::string zip_code_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

struct ArchiveCloser {
  void operator()(zip_t* z) const {
    if (z) zip_discard(z);
  }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const {
    if (f) zip_fclose(f);
  }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

Result<Entry> open_entry(zip_t* archive, zip_uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0) return err(zip_strerror(archive));
  // Only stored and Deflate entries are read, whatever else this libzip was built with.
  if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE &&
      st.comp_method != ZIP_CM_DEFLATE) {
    return err(zip_code_text(ZIP_ER_COMPNOTSUPP));
  }
  Entry entry(zip_fopen_index(archive, index, 0));
  if (!entry) return err(zip_strerror(archive));
  return entry;
}

// Reads the entry to its end, where the reader checks its CRC and length.
Status stream_entry(zip_file_t* entry, int fd) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    const zip_int64_t n = zip_fread(entry, buf.data(), buf.size());
    if (n < 0) return err(zip_file_strerror(entry));
    if (n == 0) return ok_status();
    auto written = platform::write_all(fd, buf.data(), static_cast<std::size_t>(n));
    if (!written) return written;
  }
}

// Writes the entry beside its name and puts it in place only once it was read whole and passed
// its checks, so a damaged entry, a full disk or a kill leaves the file already there as it was.
// The hidden temporaries an earlier, killed extraction left in its folder go first.
Status extract_file(const platform::SafeFolder& root, const std::string& relative,
                    zip_file_t* entry, platform::TemporarySweep& sweep) {
  auto out = platform::EntryReplacement::begin(root, relative, &sweep);
  if (!out) return err(localized(kCreateExtracted, out.error()));
  auto written = stream_entry(entry, out->fd());
  if (written) written = out->commit();
  if (written) return ok_status();
  return err(localized(out->replaces() ? kEntryKept : kEntryNotExtracted, written.error(),
                       lossy_utf8(relative)));
}

std::string unmarked_name_text(const std::string& bytes, const char* code_page) {
  if (!code_page) return bytes;
  auto text = code_page_to_utf8(bytes, code_page);
  return text ? std::move(*text) : lossy_utf8(bytes);
}

// The entries' names as stored. Following the archive's mark strictly, libzip reads a marked name
// (or one of ASCII alone) as UTF-8 and every other one as CP437, which changes its bytes: a name
// whose strict reading is its own bytes is marked, or needs no choice of code page.
Result<std::vector<StoredZipName>> stored_names(zip_t* archive, zip_int64_t count) {
  std::vector<StoredZipName> names;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (!raw) return err(zip_strerror(archive));
    StoredZipName name{raw};
    const char* strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (!strict) return err(zip_strerror(archive));
    name.marked_utf8 = name.bytes == strict;
    names.push_back(std::move(name));
  }
  return names;
}

// Everything before the last "/" of a relative path ("" when there is none).
std::string parent_part(const std::string& relative) {
  const auto slash = relative.rfind('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// Names the entries left out for leading outside the destination, or none.
Status left_out_entries(const std::vector<std::string>& names) {
  if (names.empty()) return ok_status();
  if (names.size() == 1) return err(localized(kEntryLeadsOut, names.front()));
  std::string listed;
  const std::size_t shown = std::min(names.size(), kMostLeftOutListed);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) listed += localized(kLeftOutSeparator);
    listed += localized(kLeftOutEntry, names[i]);
  }
  if (shown < names.size()) listed += localized(kMoreLeftOut, names.size() - shown);
  return err(localized(kEntriesLeadOut, names.size(), listed));
}

}  // namespace

std::vector<std::string> decode_zip_names(const std::vector<StoredZipName>& names) {
  bool all_utf8 = true, all_cp932 = true, japanese = false;
  for (const auto& name : names) {
    if (name.marked_utf8) continue;
    all_utf8 = all_utf8 && is_valid_utf8(name.bytes);
    auto cp932 = code_page_to_utf8(name.bytes, "windows-31j");
    all_cp932 = all_cp932 && cp932;
    japanese = japanese || (cp932 && holds_japanese(*cp932));
  }
  const char* code_page = all_utf8 ? nullptr : all_cp932 && japanese ? "windows-31j" : "ibm-437";
  std::vector<std::string> texts;
  texts.reserve(names.size());
  for (const auto& name : names) {
    texts.push_back(name.marked_utf8 ? name.bytes : unmarked_name_text(name.bytes, code_page));
  }
  return texts;
}

std::string create_folder_error(const std::string& error_text) {
  return localized(kCreateFolderError, error_text);
}

Status folder_total_size(const std::string& folder, std::uint64_t& total) {
  auto failed = platform::add_folder_sizes(folder, total);
  if (!failed) return ok_status();
  if (failed->step == platform::WalkError::Step::ReadFolder) {
    return err(localized(kArchiveReadFolderFailed, failed->text));
  }
  return err(localized(kReadInfoFailed, failed->text));
}

Result<std::uint64_t> dir_total_size(const std::string& path) {
  if (platform::kind_following_links(path) != platform::FileKind::Folder) {
    return err(localized(kArchiveFolderNotFound));
  }
  std::uint64_t total = 0;
  auto walked = folder_total_size(path, total);
  if (!walked) return std::move(walked).take_error();
  return total;
}

std::optional<std::string> enclosed_name(const std::string& stored_name) {
  if (stored_name.find('\0') != std::string::npos) return std::nullopt;
  if (!stored_name.empty() && stored_name.front() == '/') return std::nullopt;
  long depth = 0;
  for (std::size_t i = 0; i <= stored_name.size();) {
    std::size_t end = stored_name.find('/', i);
    if (end == std::string::npos) end = stored_name.size();
    const std::string_view part(stored_name.data() + i, end - i);
    if (part == "..") {
      if (--depth < 0) return std::nullopt;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    i = end + 1;
  }
  return stored_name;
}

std::string extraction_folder_name(const std::string& archive_file_name) {
  const auto dot = archive_file_name.rfind('.');
  const std::string stem =
      dot == std::string::npos || dot == 0 ? archive_file_name : archive_file_name.substr(0, dot);
  if (lossy_utf8(stem) != stem) return "archive";
  std::string trimmed = trim_unicode_whitespace(stem);
  return trimmed.empty() ? "archive" : trimmed;
}

const ZipTexts& browser_zip_texts() {
  static const ZipTexts texts{kOpenZip, kReadZip, kReadEntry, kCreateExtractFolder};
  return texts;
}

Status extract_zip_to(const std::string& archive_path, const std::string& destination,
                      const std::optional<std::string>& temporary_notes) {
  std::vector<std::string> left_out;
  auto extracted =
      extract_zip_to(archive_path, destination, browser_zip_texts(), &left_out, temporary_notes);
  if (!extracted) return extracted;
  return left_out_entries(left_out);
}

Status extract_zip_to(const std::string& archive_path, const std::string& destination,
                      const ZipTexts& texts, std::vector<std::string>* left_out,
                      const std::optional<std::string>& temporary_notes) {
  auto opened = platform::open_regular_file(archive_path);
  if (!opened) return err(localized(texts.open_archive, opened.error()));
  int code = 0;
  Archive archive(zip_fdopen(opened->fd.get(), 0, &code));
  if (!archive) return err(localized(texts.read_archive, zip_code_text(code)));
  opened->fd.release();  // the archive owns it now

  // Links already in the destination are never followed: every creation below goes through
  // this handle.
  auto root = platform::SafeFolder::open(destination);
  if (!root) return err(localized(texts.open_destination, root.error()));

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  auto stored_list = stored_names(archive.get(), count);
  if (!stored_list) return err(localized(texts.read_entry, stored_list.error()));
  const std::vector<std::string> names = decode_zip_names(*stored_list);
  platform::TemporarySweep sweep(temporary_notes);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    auto entry = open_entry(archive.get(), index);
    if (!entry) return err(localized(texts.read_entry, entry.error()));
    const std::string& stored = names[index];
    auto relative = enclosed_name(stored);
    if (!relative) {
      if (left_out) left_out->push_back(lossy_utf8(stored));
      continue;
    }

    if (!stored.empty() && (stored.back() == '/' || stored.back() == '\\')) {
      auto made = root->make_folders(*relative);
      if (!made) return err(create_folder_error(made.error()));
      continue;
    }
    auto parent = root->make_folders(parent_part(*relative));
    if (!parent) return err(create_folder_error(parent.error()));
    if (auto extracted = extract_file(*root, *relative, entry->get(), sweep); !extracted) {
      return extracted;
    }
  }
  return ok_status();
}

Result<std::string> prepare_zip_extraction(const std::string& path,
                                           const std::optional<std::string>& temporary_notes) {
  const auto file_name = name_of(path);
  if (platform::kind_following_links(path) != platform::FileKind::Regular || !file_name ||
      !path_extension_is(*file_name, "zip")) {
    return err(localized(kNotZip));
  }
  const auto parent = parent_of(path);
  if (!parent || parent->empty()) return err(localized(kArchiveNoParent));
  const std::string destination = join_path(*parent, extraction_folder_name(*file_name));
  auto made = platform::make_folders(destination);
  if (!made) return err(localized(kCreateExtractFolder, made.error()));
  auto extracted = extract_zip_to(path, destination, temporary_notes);
  if (!extracted) return std::move(extracted).take_error();
  return lossy_utf8(destination);
}

std::optional<std::string> temporary_notes_folder(App& app) {
  auto data = app.app_data_dir();
  if (!data) return std::nullopt;
  return join_name(*data, "pending-temporaries");
}

void register_folder_archive_commands(CommandTable& table) {
  table.add("get_dir_total_size", [](Call& call) -> Result<Answer> {
    std::string path = call.args.text("path");
    auto total = call.blocking([=] { return dir_total_size(path); });
    if (!total) return std::move(total).take_error();
    return json_answer(json(*total));
  });
  table.add("extract_zip_archive", [](Call& call) -> Result<Answer> {
    std::string path = call.args.text("path");
    const auto notes = temporary_notes_folder(call.app());
    auto dest = call.blocking([=] { return prepare_zip_extraction(path, notes); });
    if (!dest) return std::move(dest).take_error();
    return json_answer(json(*dest));
  });
  table.refuse_nul_paths("get_dir_total_size", {{"path", kArchiveFolderNotFound}});
  table.refuse_nul_paths("extract_zip_archive", {{"path", kNotZip}});
}

}  // namespace mv
