// Plain-text files of the pages: the .txt editor, sidecar files beside media, CSV exports and
// temporary files handed to the default application.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mv {

class CommandTable;

// The largest text file read or written: 8 MiB.
inline constexpr std::uint64_t kTextFileLimit = 8u * 1024 * 1024;

struct TextFileContent {
  std::string text;      // LF line breaks only
  std::string encoding;  // "utf-8", "utf-8-bom", "utf-16le" or "utf-16be"
  std::string newline;   // "crlf" or "lf"
};

// How a sidecar's text travels between the file and a page: with every line break made LF (the
// memo), or as the file has it (a subtitle file edited in place, whose line breaks and encoding
// must stay as they are).
enum class LineBreaks { kLf, kAsInFile };

struct SidecarText {
  bool found = false;
  std::string text;
  // The text is the file's whole content: nothing was replaced in decoding (true when not
  // found). A page rewrites only a sidecar that was absent or read exactly.
  bool exact = true;
  // A subtitle file from a Japanese Windows source, read from CP932 (never exactly: it is not
  // written back).
  bool cp932 = false;
};

// Decodes by byte-order mark (UTF-8, UTF-16 LE/BE), else as lossy UTF-8.
std::string decode_text_bytes(std::string_view bytes);
// Whether decode_text_bytes keeps every character of the bytes: encoding its text again, with
// the same mark, gives the bytes back.
bool decodes_exactly(std::string_view bytes, std::string_view decoded);
// UTF-16 code units in the given byte order; an odd last byte is ignored and unpaired
// surrogates become U+FFFD.
std::string decode_utf16(std::string_view bytes, bool little_endian);
// The byte-order mark, then the text as UTF-16 in that byte order.
std::string encode_utf16_with_bom(std::string_view text, bool little_endian);
// The encoding name the first bytes announce ("utf-8" without a mark).
std::string detect_text_encoding(std::string_view bytes);
// The text in the named encoding, with its mark ("utf-8-bom", "utf-16le", "utf-16be"); any other
// name gives UTF-8 without a mark, unless the text itself begins with U+FEFF: a reader would drop
// that as the mark, so it gets one in front and reads back as written.
std::string encode_text(std::string_view text, std::string_view encoding);
// "crlf" when the decoded text holds any CR, else "lf".
std::string detect_newline(std::string_view decoded);
// CR LF, then any lone CR, become LF.
std::string to_lf(std::string_view text);
bool is_sidecar_extension(std::string_view path);

Result<TextFileContent> read_text_file(const std::string& path);
Status save_text_file(const std::string& path, const std::string& contents,
                      const std::string& encoding, const std::string& newline);
Result<SidecarText> read_sidecar_text(const std::string& path, LineBreaks breaks = LineBreaks::kLf);
Status write_sidecar_text(const std::string& path, const std::string& contents);
// Writes only when the file is absent or still reads exactly as `expected` (the text the caller
// last read or wrote), so a file another program changed meanwhile is not overwritten. Answers
// nothing when written, else what the file holds now. With kAsInFile the texts keep their line
// breaks, and the contents are written in the encoding and mark of the file found (UTF-8 without
// a mark where there is none).
// The text expected in the file, or its SHA-256 (lower-case hex of its UTF-8): a long file need
// not travel through the call twice.
struct ExpectedText {
  ExpectedText(std::string expected, bool sha256 = false)  // NOLINT: a text converts
      : text(std::move(expected)), is_sha256(sha256) {}
  ExpectedText(const char* expected) : text(expected) {}  // NOLINT: a text converts
  std::string text;
  bool is_sha256 = false;
};
// With `replaces` (only with kAsInFile), the contents take the place of that span of the file's
// text (its UTF-8 bytes, from `from` up to `to`) and the rest stays: an edit of a long file need
// not send the file.
struct TextSpan {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};
Result<std::optional<SidecarText>> write_sidecar_text_if_unchanged(
    const std::string& path, const std::string& contents, const ExpectedText& expected,
    LineBreaks breaks = LineBreaks::kLf, const std::optional<TextSpan>& replaces = std::nullopt);
Status open_text_file(const std::string& path);
Status open_temp_text_file(const std::string& contents, const std::string& filename);
Status write_csv_file(const std::string& path, const std::string& contents);

// The file name open_temp_text_file writes: trimmed, the nine characters that cannot stand in
// a file name replaced by "_", "note.txt" when nothing is left.
std::string temp_text_file_name(const std::string& filename);

void register_text_file_commands(CommandTable& table);

}  // namespace mv
