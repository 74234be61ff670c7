#include "file_browser/text_files.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <mutex>

#include "core/dispatcher.h"
#include "core/download.h"
#include "core/messages.h"
#include "core/path_parts.h"
#include "core/text.h"
#include "file_browser/media_kinds.h"
#include "platform/file_io.h"
#include "platform/opener.h"
#include "platform/temp_folder.h"

namespace mv {

namespace {

constexpr Msg kTextNotFound{"Text file not found", "テキストファイルが見つかりません"};
constexpr Msg kCantReadText{"Couldn't read the text file: {}", "テキストファイルを読めません: {}"};
constexpr Msg kCantReadTextBare{"Couldn't read the text file", "テキストファイルを読めません"};
constexpr Msg kTextTooLarge{"Text file is too large", "テキストファイルが大きすぎます"};
constexpr Msg kCantSaveEncoding{"Can't save in this encoding", "この文字コードでは保存できません"};
constexpr Msg kCantSaveText{"Couldn't save the text file: {}",
                            "テキストファイルを保存できません: {}"};
constexpr Msg kCantSaveTextBare{"Couldn't save the text file", "テキストファイルを保存できません"};
constexpr Msg kNoDestFolder{"The destination folder does not exist",
                            "保存先のフォルダがありません"};
constexpr Msg kCantOpen{"Couldn't open the file: {}", "ファイルを開けませんでした: {}"};
constexpr Msg kCantMakeTempFolder{"Couldn't create a temporary folder: {}",
                                  "一時フォルダを作成できません: {}"};
constexpr Msg kCantWriteTemp{"Couldn't write the temporary file: {}",
                             "一時ファイルを書けません: {}"};
constexpr Msg kSaveAsCsv{"Save it as a CSV file", "CSV ファイルとして保存してください"};
constexpr Msg kCantSaveFile{"Couldn't save the file: {}", "ファイルを保存できません: {}"};

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool starts_with_bytes(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// FF FE 00 00 opens UTF-32 LE, which is not read as UTF-16.
bool has_utf16le_mark(std::string_view bytes) {
  return starts_with_bytes(bytes, "\xFF\xFE") &&
         !starts_with_bytes(bytes, std::string_view("\xFF\xFE\0\0", 4));
}

void append_utf8(std::string& out, UChar32 c) {
  char buf[4];
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, c, error);
  if (error) {
    out += "\xEF\xBF\xBD";
  } else {
    out.append(buf, static_cast<size_t>(len));
  }
}

void append_unit(std::string& out, uint16_t unit, bool little_endian) {
  const char lo = static_cast<char>(unit & 0xFF), hi = static_cast<char>(unit >> 8);
  if (little_endian) {
    out += lo;
    out += hi;
  } else {
    out += hi;
    out += lo;
  }
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  for (;;) {
    size_t hit = text.find(from, i);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(i, hit - i));
    out.append(to);
    i = hit + from.size();
  }
  out.append(text.substr(i));
  return out;
}

bool is_existing_txt(const std::string& path) {
  return is_regular_file_followed(path) && path_extension_is(path, "txt");
}

// Reads a text file within the limit and decodes it (line breaks as they are).
Result<std::string> read_limited_text(const std::string& path, std::string* raw_out = nullptr,
                                      platform::FileStamp* stamp = nullptr) {
  auto read = platform::read_file_limited(path, kTextFileLimit);
  if (!read) return err(localized(kCantReadText, read.error()));
  if (read->too_large) return err(localized(kTextTooLarge));
  std::string decoded = decode_text_bytes(read->bytes);
  if (raw_out) *raw_out = std::move(read->bytes);
  if (stamp) *stamp = read->stamp;
  return decoded;
}

// A sidecar as read_sidecar_text answers it, with what a rewrite of it needs: the file it was
// read from, its bytes and its encoding.
struct SidecarFound {
  SidecarText read;
  platform::FileStamp stamp;
  std::string bytes;
  std::string encoding = "utf-8";
};

// A subtitle file from a Japanese Windows source: no mark and not UTF-8, but CP932 holding kana.
// A few bytes CP932 lacks (a file cut inside a character, a stray byte) are shown replaced where
// the kana outnumber them: a Western code page's bytes hardly ever read as kana, and its accented
// letters and signs give bad sequences often. Its text; none for any other bytes.
std::optional<std::string> cp932_subtitles(std::string_view raw) {
  if (detect_text_encoding(raw) != "utf-8" || is_valid_utf8(raw)) return std::nullopt;
  auto decoded = code_page_to_utf8_lossy(raw, "windows-31j");
  if (!decoded || count_kana(decoded->text, decoded->replaced + 1) <= decoded->replaced) {
    return std::nullopt;
  }
  return std::move(decoded->text);
}

Result<SidecarFound> read_sidecar(const std::string& path, LineBreaks breaks) {
  if (!is_sidecar_extension(path)) return err(localized(kCantReadTextBare));
  SidecarFound out;
  if (!is_regular_file_followed(path)) return out;
  std::string raw;
  auto decoded = read_limited_text(path, &raw, &out.stamp);
  if (!decoded) return std::move(decoded).take_error();
  // Text holding U+0000 is another encoding read wrongly (UTF-32, UTF-16 without its mark).
  const bool exact = decodes_exactly(raw, *decoded) && decoded->find('\0') == std::string::npos;
  auto japanese = exact || !path_extension_is(path, "srt") ? std::nullopt : cp932_subtitles(raw);
  if (japanese) *decoded = std::move(*japanese);
  out.read = {true, breaks == LineBreaks::kLf ? to_lf(*decoded) : std::move(*decoded), exact,
              japanese.has_value()};
  out.encoding = detect_text_encoding(raw);
  out.bytes = std::move(raw);
  return out;
}

// Writes a sidecar's new bytes; with `expected`, only over that file (see replace_file_contents).
Status write_sidecar(const std::string& path, const std::string& bytes,
                     const std::optional<platform::ExpectedTarget>& expected) {
  if (!is_sidecar_extension(path)) return err(localized(kCantSaveTextBare));
  if (auto parent = path_parent(path); parent && !parent->empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(*parent, ec)) return err(localized(kNoDestFolder));
  }
  if (bytes.size() > kTextFileLimit) return err(localized(kTextTooLarge));
  if (auto w = platform::replace_file_contents(path, bytes, expected); !w) {
    if (expected && w.error() == platform::kChangedMeanwhileText) return w;
    return err(localized(kCantSaveText, w.error()));
  }
  return ok_status();
}

}  // namespace

std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  const size_t units = bytes.size() / 2;
  auto unit_at = [&](size_t k) -> uint16_t {
    const auto a = static_cast<uint8_t>(bytes[2 * k]), b = static_cast<uint8_t>(bytes[2 * k + 1]);
    return little_endian ? static_cast<uint16_t>(a | (b << 8))
                         : static_cast<uint16_t>((a << 8) | b);
  };
  for (size_t k = 0; k < units; ++k) {
    const uint16_t u = unit_at(k);
    if (U16_IS_LEAD(u) && k + 1 < units && U16_IS_TRAIL(unit_at(k + 1))) {
      append_utf8(out, U16_GET_SUPPLEMENTARY(u, unit_at(k + 1)));
      ++k;
    } else if (U16_IS_SURROGATE(u)) {
      out += "\xEF\xBF\xBD";
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::string decode_text_bytes(std::string_view bytes) {
  if (starts_with_bytes(bytes, kUtf8Bom)) return lossy_utf8(bytes.substr(3));
  if (has_utf16le_mark(bytes)) return decode_utf16(bytes.substr(2), true);
  if (starts_with_bytes(bytes, "\xFE\xFF")) return decode_utf16(bytes.substr(2), false);
  return lossy_utf8(bytes);
}

bool decodes_exactly(std::string_view bytes, std::string_view decoded) {
  if (starts_with_bytes(bytes, kUtf8Bom)) return bytes.substr(3) == decoded;
  if (has_utf16le_mark(bytes)) return encode_utf16_with_bom(decoded, true) == bytes;
  if (starts_with_bytes(bytes, "\xFE\xFF")) return encode_utf16_with_bom(decoded, false) == bytes;
  return bytes == decoded;
}

std::string encode_utf16_with_bom(std::string_view text, bool little_endian) {
  std::string out;
  out.reserve(2 + text.size() * 2);
  append_unit(out, 0xFEFF, little_endian);
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto size = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < size;) {
    UChar32 c;
    U8_NEXT(s, i, size, c);
    if (c < 0) c = 0xFFFD;
    if (c > 0xFFFF) {
      append_unit(out, U16_LEAD(c), little_endian);
      append_unit(out, U16_TRAIL(c), little_endian);
    } else {
      append_unit(out, static_cast<uint16_t>(c), little_endian);
    }
  }
  return out;
}

std::string detect_text_encoding(std::string_view bytes) {
  if (starts_with_bytes(bytes, kUtf8Bom)) return "utf-8-bom";
  if (has_utf16le_mark(bytes)) return "utf-16le";
  if (starts_with_bytes(bytes, "\xFE\xFF")) return "utf-16be";
  return "utf-8";
}

std::string encode_text(std::string_view text, std::string_view encoding) {
  if (encoding == "utf-16le" || encoding == "utf-16be") {
    return encode_utf16_with_bom(text, encoding == "utf-16le");
  }
  if (encoding == "utf-8-bom" || starts_with_bytes(text, kUtf8Bom)) {
    return std::string(kUtf8Bom) + std::string(text);
  }
  return std::string(text);
}

std::string detect_newline(std::string_view decoded) {
  return decoded.find('\r') != std::string_view::npos ? "crlf" : "lf";
}

std::string to_lf(std::string_view text) {
  return replace_all(replace_all(text, "\r\n", "\n"), "\r", "\n");
}

bool is_sidecar_extension(std::string_view path) {
  return path_extension_is(path, "srt") || path_extension_is(path, "txt");
}

Result<TextFileContent> read_text_file(const std::string& path) {
  if (!is_existing_txt(path)) return err(localized(kTextNotFound));
  std::string raw;
  auto decoded = read_limited_text(path, &raw);
  if (!decoded) return std::move(decoded).take_error();
  // The line-break style is judged on the decoded text: in UTF-16 a byte 0x0D may belong to
  // another character.
  TextFileContent out;
  out.encoding = detect_text_encoding(raw);
  out.newline = detect_newline(*decoded);
  out.text = to_lf(*decoded);
  return out;
}

Status save_text_file(const std::string& path, const std::string& contents,
                      const std::string& encoding, const std::string& newline) {
  if (!is_existing_txt(path)) return err(localized(kTextNotFound));
  std::string text = replace_all(contents, "\r\n", "\n");
  text = newline == "crlf" ? replace_all(text, "\n", "\r\n") : replace_all(text, "\r", "");
  if (encoding == "cp932") return err(localized(kCantSaveEncoding));
  const std::string bytes = encode_text(text, encoding);
  if (bytes.size() > kTextFileLimit) return err(localized(kTextTooLarge));
  if (auto w = platform::replace_file_contents(path, bytes); !w) {
    return err(localized(kCantSaveText, w.error()));
  }
  return ok_status();
}

Result<SidecarText> read_sidecar_text(const std::string& path, LineBreaks breaks) {
  auto found = read_sidecar(path, breaks);
  if (!found) return std::move(found).take_error();
  return std::move(found->read);
}

Status write_sidecar_text(const std::string& path, const std::string& contents) {
  return write_sidecar(path, encode_text(to_lf(contents), "utf-8"), std::nullopt);
}

namespace {

// The text with the span replaced by `contents`; none for a span that is not within the text or
// cuts a character.
std::optional<std::string> spliced_text(std::string_view text, const TextSpan& span,
                                        std::string_view contents) {
  const auto cuts = [&](std::uint64_t at) {
    return at < text.size() && U8_IS_TRAIL(static_cast<uint8_t>(text[at]));
  };
  if (span.from > span.to || span.to > text.size() || cuts(span.from) || cuts(span.to)) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(text.size() - (span.to - span.from) + contents.size());
  out.append(text.substr(0, span.from)).append(contents).append(text.substr(span.to));
  return out;
}

bool holds_expected(const std::string& text, const ExpectedText& expected, bool lf) {
  if (!expected.is_sha256) return text == (lf ? to_lf(expected.text) : expected.text);
  Sha256 digest;
  digest.update(text);
  return digest.hex() == lower_hex(expected.text);
}

}  // namespace

Result<std::optional<SidecarText>> write_sidecar_text_if_unchanged(
    const std::string& path, const std::string& contents, const ExpectedText& expected,
    LineBreaks breaks, const std::optional<TextSpan>& replaces) {
  if (!is_sidecar_extension(path)) return err(localized(kCantSaveTextBare));
  const bool lf = breaks == LineBreaks::kLf;
  if (replaces && lf) return err(localized(kCantSaveTextBare));
  // Another program may write between the read and the save: the save replaces only the file
  // read here, and a text that changed meanwhile is answered like one found changed now.
  for (int attempt = 0;; ++attempt) {
    auto now = read_sidecar(path, breaks);
    if (!now) return std::move(now).take_error();
    const SidecarText& read = now->read;
    // Nothing is lost by writing where no file is; any other difference is someone else's text.
    // A span of a file that is gone is no edit of anything.
    if (read.found ? !(read.exact && holds_expected(read.text, expected, lf))
                   : replaces.has_value()) {
      return std::optional<SidecarText>(std::move(now->read));
    }
    std::optional<std::string> spliced;
    if (replaces) {
      spliced = spliced_text(read.text, *replaces, contents);
      if (!spliced) return err(localized(kCantSaveTextBare));
    }
    const std::string& text = spliced ? *spliced : contents;
    const platform::ExpectedTarget target =
        read.found ? platform::ExpectedTarget{now->stamp, std::move(now->bytes)}
                   : platform::ExpectedTarget{};
    const std::string bytes = encode_text(lf ? to_lf(text) : text, lf ? "utf-8" : now->encoding);
    auto w = write_sidecar(path, bytes, target);
    if (w) return std::optional<SidecarText>();
    if (w.error() != platform::kChangedMeanwhileText) return std::move(w).take_error();
    // Read again: what is there now is answered, or written over when it is still the expected
    // text (a rewrite of the same text); a file that keeps changing is answered as changed.
    if (attempt == 2) {
      auto changed = read_sidecar(path, breaks);
      if (!changed) return std::move(changed).take_error();
      return std::optional<SidecarText>(std::move(changed->read));
    }
  }
}

Status open_text_file(const std::string& path) {
  if (!is_existing_txt(path)) return err(localized(kTextNotFound));
  if (auto opened = platform::open_with_default_app(path); !opened) {
    return err(localized(kCantOpen, opened.error()));
  }
  return ok_status();
}

std::string temp_text_file_name(const std::string& filename) {
  std::string name = trim_unicode_whitespace(filename);
  for (char& c : name) {
    switch (c) {
      case '/':
      case '\\':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        c = '_';
        break;
      default:
        break;
    }
  }
  return name.empty() ? "note.txt" : name;
}

Status open_temp_text_file(const std::string& contents, const std::string& filename) {
  const std::string name = temp_text_file_name(filename);
  auto folder = platform::private_temp_folder();
  if (!folder) return err(localized(kCantMakeTempFolder, folder.error()));
  if (auto w = platform::write_private_file(*folder, name, contents); !w) {
    return err(localized(kCantWriteTemp, w.error()));
  }
  if (auto opened = platform::open_with_default_app(join_name(*folder, name)); !opened) {
    return err(localized(kCantOpen, opened.error()));
  }
  return ok_status();
}

Status write_csv_file(const std::string& path, const std::string& contents) {
  if (!path_extension_is(path, "csv")) return err(localized(kSaveAsCsv));
  const std::string text = replace_all(replace_all(contents, "\r\n", "\n"), "\n", "\r\n");
  if (auto w = platform::replace_file_contents(path, std::string(kUtf8Bom) + text); !w) {
    return err(localized(kCantSaveFile, w.error()));
  }
  return ok_status();
}

namespace {

Result<Answer> answer_status(Status s) {
  if (!s) return std::move(s).take_error();
  return null_answer();
}

// "keepLineBreaks": the text as the file has it (a subtitle file edited in place).
LineBreaks line_breaks_of(const Call& call) {
  return call.args.opt_bool("keepLineBreaks").value_or(false) ? LineBreaks::kAsInFile
                                                              : LineBreaks::kLf;
}

// "replaces": {"from", "to"}, the span of the file's text a write's contents take the place of.
Result<std::optional<TextSpan>> text_span_of(const std::optional<json>& record) {
  if (!record) return std::optional<TextSpan>();
  const auto from = record->find("from"), to = record->find("to");
  if (from == record->end() || to == record->end() || !from->is_number_unsigned() ||
      !to->is_number_unsigned()) {
    return err(localized(kCantSaveTextBare));
  }
  return std::optional<TextSpan>(TextSpan{from->get<std::uint64_t>(), to->get<std::uint64_t>()});
}

ordered_json sidecar_json(const SidecarText& read, bool with_text = true) {
  ordered_json j;
  j["found"] = read.found;
  if (with_text) j["text"] = read.text;
  j["exact"] = read.exact;
  if (read.cp932) j["encoding"] = "cp932";
  return j;
}

// The web view hands an answer to the page in 8 KiB messages, one turn of the page's thread each,
// back to back: a long text goes in pieces the page asks for one after another, drawing between.
constexpr std::size_t kSidecarPiece = 512 * 1024;

// Texts answered in pieces, kept until their last piece is taken; only the latest few, so the
// reads of windows closed meanwhile take no more room.
class PendingReads {
 public:
  std::uint64_t keep(const std::string& path, std::string text) {
    std::lock_guard lock(mutex_);
    if (reads_.size() == kKept) reads_.pop_front();
    reads_.push_back({next_, path, std::move(text)});
    return next_++;
  }

  // The text's piece from byte `from` of the read kept under `token` for `path`; none for a
  // read not kept.
  std::optional<Bytes> piece(std::uint64_t token, const std::string& path, std::uint64_t from) {
    std::lock_guard lock(mutex_);
    auto read = std::find_if(reads_.begin(), reads_.end(),
                             [&](const Pending& p) { return p.token == token && p.path == path; });
    if (read == reads_.end() || from >= read->text.size()) return std::nullopt;
    const std::size_t size = std::min<std::size_t>(kSidecarPiece, read->text.size() - from);
    Bytes out(read->text.begin() + static_cast<std::ptrdiff_t>(from),
              read->text.begin() + static_cast<std::ptrdiff_t>(from + size));
    if (from + size == read->text.size()) reads_.erase(read);
    return out;
  }

 private:
  static constexpr std::size_t kKept = 16;
  struct Pending {
    std::uint64_t token;
    std::string path;
    std::string text;
  };
  std::mutex mutex_;
  std::deque<Pending> reads_;
  std::uint64_t next_ = 1;
};

PendingReads& pending_reads() {
  static PendingReads reads;
  return reads;
}

// The read as bytes: the JSON answer without its text, a line break, then the text in UTF-8. A
// page takes a long text this way without parsing it as JSON on its thread. A long text comes
// with its first piece only; the JSON then tells the text's "size" in bytes and the "token" its
// further pieces are asked for with.
Bytes sidecar_bytes(const std::string& path, SidecarText read) {
  ordered_json head = sidecar_json(read, false);
  std::string first = std::move(read.text);
  if (first.size() > kSidecarPiece) {
    head["size"] = first.size();
    std::string whole = std::move(first);
    first = whole.substr(0, kSidecarPiece);
    head["token"] = pending_reads().keep(path, std::move(whole));
  }
  const std::string line = head.dump() + "\n";
  Bytes out;
  out.reserve(line.size() + first.size());
  out.insert(out.end(), line.begin(), line.end());
  out.insert(out.end(), first.begin(), first.end());
  return out;
}

// "piece": {"token", "from"}, a further piece of a text answered in pieces.
Result<Answer> sidecar_piece(const std::string& path, const json& piece) {
  const auto token = piece.find("token"), from = piece.find("from");
  if (token != piece.end() && from != piece.end() && token->is_number_unsigned() &&
      from->is_number_unsigned()) {
    if (auto bytes =
            pending_reads().piece(token->get<std::uint64_t>(), path, from->get<std::uint64_t>())) {
      return Answer{std::move(*bytes)};
    }
  }
  return err(localized(kCantReadTextBare));
}

}  // namespace

void register_text_file_commands(CommandTable& table) {
  table.add("read_text_file", [](Call& call) -> Result<Answer> {
    auto r = read_text_file(call.args.text("path"));
    if (!r) return std::move(r).take_error();
    ordered_json j;
    j["text"] = r->text;
    j["encoding"] = r->encoding;
    j["newline"] = r->newline;
    return json_answer(j);
  });
  table.add("write_text_file", [](Call& call) {
    return answer_status(save_text_file(call.args.text("path"), call.args.text("contents"),
                                        call.args.text("encoding"), call.args.text("newline")));
  });
  table.add("read_sidecar_text", [](Call& call) -> Result<Answer> {
    const std::string path = call.args.text("path");
    if (auto piece = call.args.opt_record("piece")) return sidecar_piece(path, *piece);
    auto r = read_sidecar_text(path, line_breaks_of(call));
    if (!r) return std::move(r).take_error();
    if (call.args.opt_bool("asBytes").value_or(false)) {
      return Answer{sidecar_bytes(path, std::move(*r))};
    }
    return json_answer(sidecar_json(*r));
  });
  table.add("write_sidecar_text", [](Call& call) -> Result<Answer> {
    const auto text = call.args.opt_text("expected");
    const auto sha256 = call.args.opt_text("expectedSha256");
    auto replaces = text_span_of(call.args.opt_record("replaces"));
    if (!replaces) return std::move(replaces).take_error();
    if (!text && !sha256) {
      // A span names no place in a file whose text is not given: never written as the file.
      if (*replaces) return err(localized(kCantSaveTextBare));
      return answer_status(write_sidecar_text(call.args.text("path"), call.args.text("contents")));
    }
    const ExpectedText expected = sha256 ? ExpectedText{*sha256, true} : ExpectedText{*text, false};
    auto r = write_sidecar_text_if_unchanged(call.args.text("path"), call.args.text("contents"),
                                             expected, line_breaks_of(call), *replaces);
    if (!r) return std::move(r).take_error();
    if (!r->has_value()) return null_answer();
    ordered_json j{{"written", false}};
    j.update(sidecar_json(**r));
    return json_answer(j);
  });
  table.add("open_text_file",
            [](Call& call) { return answer_status(open_text_file(call.args.text("path"))); });
  table.add("open_temp_text_file", [](Call& call) {
    return answer_status(
        open_temp_text_file(call.args.text("contents"), call.args.text("filename")));
  });
  table.add("write_csv_file", [](Call& call) {
    return answer_status(write_csv_file(call.args.text("path"), call.args.text("contents")));
  });
  table.refuse_nul_paths("read_text_file", {{"path", kTextNotFound}});
  table.refuse_nul_paths("write_text_file", {{"path", kTextNotFound}});
  table.refuse_nul_paths("read_sidecar_text", {{"path", kCantReadTextBare}});
  table.refuse_nul_paths("write_sidecar_text", {{"path", kCantSaveTextBare}});
  table.refuse_nul_paths("open_text_file", {{"path", kTextNotFound}});
  table.refuse_nul_paths("open_temp_text_file", {{"filename", kCantWriteTemp}});
  table.refuse_nul_paths("write_csv_file", {{"path", kCantSaveFile}});
}

}  // namespace mv
