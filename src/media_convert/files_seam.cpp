/*
 * Decides which names and files a folder listing shows and in what order. Extensions and names are
 * compared in lower case, and name_order sorts runs of digits by their numeric value.
 */
#include "media_convert/files_seam.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "lib/media_kinds.h"

namespace mv::media {

namespace {

std::string ascii_lower(std::string s) {
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the cast.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

template <std::size_t N>
bool in_list(const std::string& ext, const std::array<const char*, N>& list) {
  const std::string lower = ascii_lower(ext);
  return std::any_of(list.begin(), list.end(), [&](const char* m) { return lower == m; });
}

}  // namespace

bool hidden_name(const std::string& name) {
  if (name.empty()) return false;
  if (name[0] == '.') return true;
  const std::string lower = ascii_lower(name);
  return lower == "desktop.ini" || lower == "thumbs.db";
}

bool browser_file(const std::filesystem::path& path) {
  if (is_media_file(path)) return true;
  // The extensions below count just for regular files, so a folder called "a.zip" isn't accepted
  // by its name.
  if (!is_regular_file_followed(path)) return false;
  auto ext = path_extension(path.string());
  static constexpr std::array<const char*, 3> kOther = {"zip", "txt", "cur"};
  return ext && in_list(*ext, kOther);
}

int name_order(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      std::size_t is = i, js = j;
      while (is < ie && a[is] == '0') ++is;
      while (js < je && b[js] == '0') ++js;
      // With leading zeros skipped, the longer run is the larger number, so "a2" sorts before
      // "a10". Nothing is converted to an integer, so long runs can't overflow.
      if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
      if (int c = a.compare(is, ie - is, b, js, je - js); c != 0) return c;
      i = ie;
      j = je;
      continue;
    }
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[j]));
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  // Reached when the names differ at most in case or leading zeros. The byte comparison then puts
  // "a01" before "a1" and gives 0 just for identical names.
  return a.compare(b);
}

}  // namespace mv::media
