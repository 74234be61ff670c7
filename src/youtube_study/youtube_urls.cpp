/*
 * Turns typed text into an address for the player and decides which hosts belong to the video
 * site. parse_absolute_url strips and splits the text, hands the pieces to the host, path and
 * percent-encoding helpers, and href joins the normalised parts again. Host checks work on the
 * parsed result, so escapes, letter case and different spellings of an IP address are settled
 * before any comparison. The ICU handle for domain names is the one object kept between calls.
 */
#include "youtube_study/youtube_urls.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/text.h"

namespace mv {

namespace {

constexpr std::string_view kSiteDomain = "youtube.com";
constexpr std::string_view kShortLinkDomain = "youtu.be";
constexpr std::string_view kSignInDomain = "google.com";
constexpr std::string_view kUserContentDomain = "googleusercontent.com";
constexpr std::string_view kSiteOrigin = "https://www.youtube.com";

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The URL Standard's percent-encode sets, by byte.
enum class EncodeSet { Fragment, Query, SpecialQuery, Path, Userinfo };

// SpecialQuery adds the apostrophe to Query, Path adds ? ` { } to Query, and Userinfo adds the
// authority's delimiters to Path. Fragment stands apart: it leaves # alone but encodes the
// backtick. The order of the returns carries this nesting, so moving one changes the sets below
// it.
bool in_set(unsigned char c, EncodeSet set) {
  // This also takes in each byte of a multi-byte UTF-8 character, so é goes out as %C3%A9.
  if (c < 0x20 || c > 0x7E) return true;
  const auto any = [c](std::string_view chars) { return chars.find(char(c)) != chars.npos; };
  if (set == EncodeSet::Fragment) return any(" \"<>`");
  if (any(" \"#<>")) return true;
  if (set == EncodeSet::Query) return false;
  if (set == EncodeSet::SpecialQuery) return c == '\'';
  if (any("?`{}")) return true;
  return set == EncodeSet::Userinfo && any("/:;=@[\\]^|");
}

// The percent sign is in none of the sets, so escapes already present are not encoded twice:
// "a%20b c" becomes "a%20b%20c".
std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  for (unsigned char c : text) {
    if (in_set(c, set)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += char(c);
    }
  }
  return out;
}

// A percent sign without two hex digits after it is copied as it stands: "%41" becomes "A", while
// "50%" stays "50%".
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_digit_value(s[i + 1]) >= 0 &&
        hex_digit_value(s[i + 2]) >= 0) {
      out += char(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// UTS #46 non-transitional, without the hyphen, STD3 and DNS length checks (as the URL Standard
// asks); none when it reports an error.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  // Opened on the first call and kept for the life of the process. A failed opening is kept as
  // null too, so later calls also return none.
  static UIDNA* idna = uidna_openUTS46(
      UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
  if (!idna) return std::nullopt;
  // The ASCII form can be longer than the input, hence the headroom. If it still doesn't fit, ICU
  // reports a failure status and the name is refused, not cut short.
  std::vector<char> out(domain.size() * 4 + 256);
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  status = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), int32_t(domain.size()), out.data(),
                                     int32_t(out.size()), &info, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // The options given at opening don't switch these checks off, so their bits are masked here; any
  // other bit rejects the name.
  const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                           UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                           UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (info.errors & ~ignored) return std::nullopt;
  return std::string(out.data(), std::size_t(n));
}

// Needed after decoding, which can bring in a delimiter: "a%2Fb" turns into "a/b" and is refused.
bool forbidden_domain_char(unsigned char c) {
  return c <= 0x20 || c == 0x7F ||
         std::string_view("#%/:<>?@[\\]^|").find(char(c)) != std::string_view::npos;
}

// Empty parts are kept and there is at least one part even for empty text, so callers may use
// back() without a check. "a.b." gives "a", "b" and "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Chooses the route in parse_host: a host whose last label looks numeric must be a valid IPv4
// address or is refused. One trailing dot is ignored, so "1.2.3.4." counts. "example.0x1f" counts
// as well and then fails in parse_ipv4.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  if (last.size() >= 2 && last[0] == '0' && ascii_lower(last[1]) == 'x') {
    return last.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  }
  return false;
}

// The prefix sets the base: "0x7f" is 127, "010" is 8, and "08" fails because 8 is no octal digit.
// A bare "0x" counts as zero.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && ascii_lower(part[1]) == 'x') {
    part.remove_prefix(2), base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1), base = 8;
  }
  if (part.empty()) return 0;
  uint64_t value = 0;
  for (char c : part) {
    int d = hex_digit_value(c);
    if (d < 0 || d >= base) return std::nullopt;
    value = value * base + d;
    // The clamp keeps the next multiplication within 64 bits however long the part is, and 2^40
    // still exceeds the largest bound in parse_ipv4, 2^32.
    if (value > (uint64_t(1) << 40)) value = uint64_t(1) << 40;  // already too large
  }
  return value;
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all the bytes the others leave: under 256 with four parts, under 2^24
  // with two, under 2^32 alone. So "127.1" is 127 << 24 plus 1, written 127.0.0.1.
  if (numbers.back() >= (uint64_t(1) << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255,
                     (address >> 8) & 255, address & 255);
}

// Goes through the 16 bytes and writes them afresh, so different spellings of one address compare
// equal: "0:0:0:0:0:0:0:1" and "::1" both give "[::1]".
std::optional<std::string> parse_ipv6(std::string_view inner) {
  std::string text(inner);
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return std::nullopt;
  std::array<unsigned, 8> pieces{};
  for (int i = 0; i < 8; ++i) pieces[i] = bytes[2 * i] << 8 | bytes[2 * i + 1];
  // The longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // Strictly greater keeps the first of two equal runs, and the starting length of 1 leaves a
    // lone zero piece written out.
    if (j - i > best_len) best = i, best_len = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before the run has already written one colon, so a second is enough unless the
      // run opens the address.
      out += i == 0 ? "::" : ":";
      // The loop's own increment takes the final step past the run.
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i < 7) out += ":";
  }
  return out + "]";
}

// Escapes are decoded before the name is mapped to ASCII and checked, so "%79outube.com" compares
// as youtube.com. Bracketed text skips all that and has to be an IPv6 address.
std::optional<std::string> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii || ascii->empty()) return std::nullopt;
  for (unsigned char c : *ascii) {
    if (forbidden_domain_char(c)) return std::nullopt;
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// Dots may arrive escaped in either letter case, so these spellings are compared after
// lower-casing.
bool is_double_dot(std::string_view s) {
  const std::string l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}
bool is_single_dot(std::string_view s) {
  const std::string l = ascii_lower(s);
  return l == "." || l == "%2e";
}

// Resolves dot segments while collecting, so "/a/b/../c" gives "/a/c". A backslash separates just
// as a slash does.
std::string parse_special_path(std::string_view path) {
  std::vector<std::string> segments;
  if (path.empty()) return "/";
  path.remove_prefix(1);  // the leading '/' or '\'
  std::size_t start = 0;
  for (;;) {
    auto sep = path.find_first_of("/\\", start);
    std::string_view token = path.substr(start, sep - start);
    const bool last = sep == std::string_view::npos;
    if (is_double_dot(token)) {
      // At the root there is nothing to remove, so an extra ".." has no effect.
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty one behind to keep the trailing slash: "/a/.."
      // becomes "/", not an empty path.
      if (last) segments.emplace_back();
    } else if (is_single_dot(token)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(token, EncodeSet::Path));
    }
    if (last) break;
    start = sep + 1;
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out;
}

int default_port(std::string_view scheme) {
  return scheme == "https" ? 443 : 80;
}

}  // namespace

// The parts are stored already encoded and are joined as they are. A query or fragment that is
// present but empty still writes its ? or #.
std::string ParsedUrl::href() const {
  if (!special) return scheme + ":";
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on ":" + std::to_string(...).
  if (port) out.append(":").append(std::to_string(*port));
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<ParsedUrl> parse_absolute_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }
  std::string_view s = input;
  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < s.size() && (is_alpha(s[colon]) || is_ascii_digit(s[colon]) || s[colon] == '+' ||
                              s[colon] == '-' || s[colon] == '.')) {
    ++colon;
  }
  if (colon >= s.size() || s[colon] != ':') return std::nullopt;
  ParsedUrl url;
  url.scheme = ascii_lower(s.substr(0, colon));
  // Other schemes return here with special false and an empty host, so a caller has to look at the
  // scheme before relying on the host.
  if (url.scheme != "http" && url.scheme != "https") return url;
  url.special = true;
  s.remove_prefix(colon + 1);
  while (!s.empty() && (s.front() == '/' || s.front() == '\\')) s.remove_prefix(1);

  const auto authority_end = s.find_first_of("/\\?#");
  std::string_view authority = s.substr(0, authority_end);
  std::string_view rest = authority_end == std::string_view::npos ? "" : s.substr(authority_end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
    auto pc = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, pc), EncodeSet::Userinfo);
    if (pc != std::string_view::npos) {
      url.password = percent_encode(userinfo.substr(pc + 1), EncodeSet::Userinfo);
    }
  }
  // The port starts at the first ':' outside brackets.
  std::size_t port_at = std::string_view::npos;
  // Colons inside brackets belong to an IPv6 address: in "[::1]:8080" only the last one starts the
  // port.
  bool brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') brackets = true;
    if (authority[i] == ']') brackets = false;
    if (authority[i] == ':' && !brackets) {
      port_at = i;
      break;
    }
  }
  std::string_view host_text = authority.substr(0, port_at);
  if (host_text.empty()) return std::nullopt;
  if (port_at != std::string_view::npos) {
    std::string_view port = authority.substr(port_at + 1);
    if (port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    if (!port.empty()) {
      // Leading zeros are allowed; only the value counts.
      while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
      // Checked before the conversion so the value fits an int; 65536 to 99999 are left for the
      // range test.
      if (port.size() > 5) return std::nullopt;
      int value = 0;
      std::from_chars(port.data(), port.data() + port.size(), value);
      if (value > 65535) return std::nullopt;
      // The scheme's default port is stored as none, so an address with ":443" on https serialises
      // like one without it.
      if (value != default_port(url.scheme)) url.port = value;
    }
  }
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host = *host;

  // The fragment is cut off first because it may hold a ? of its own: "/a#b?c" has the fragment
  // "b?c" and no query.
  const auto fragment_at = rest.find('#');
  if (fragment_at != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(fragment_at + 1), EncodeSet::Fragment);
    rest = rest.substr(0, fragment_at);
  }
  const auto query_at = rest.find('?');
  if (query_at != std::string_view::npos) {
    url.query = percent_encode(rest.substr(query_at + 1), EncodeSet::SpecialQuery);
    rest = rest.substr(0, query_at);
  }
  url.path = parse_special_path(rest);
  return url;
}

// A space becomes + and a literal + becomes %2B, so the two stay distinct: "c++ a&b" gives
// "c%2B%2B+a%26b".
std::string form_urlencode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (is_alpha(char(c)) || is_ascii_digit(char(c)) || c == '*' || c == '-' || c == '.' ||
        c == '_') {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

bool is_allowed_youtube_host(std::string_view host) {
  if (host.empty()) return false;
  const std::string h = ascii_lower(host);
  const auto under = [&h](std::string_view domain) {
    // The size test comes first because the index below would wrap around for a host no longer
    // than the domain. The required dot lets "m.youtube.com" through but not "notyoutube.com".
    return h.size() >= domain.size() + 1 && h.ends_with(domain) &&
           h[h.size() - domain.size() - 1] == '.';
  };
  return h == kSiteDomain || h == kShortLinkDomain || under(kSiteDomain) || under(kSignInDomain) ||
         under(kUserContentDomain);
}

std::optional<int> test_youtube_origin_port() {
#ifdef MIRAVANE_TEST_HOOKS
  const char* value = std::getenv("MIRAVANE_TEST_YOUTUBE_ORIGIN");
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (!value || !std::string_view(value).starts_with(kPrefix)) return std::nullopt;
  std::string_view port = std::string_view(value).substr(kPrefix.size());
  // With at most five digits atoi can't overflow.
  if (port.empty() || port.size() > 5 || port.front() == '0' ||
      port.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const int n = std::atoi(std::string(port).c_str());
  if (n < 1 || n > 65535) return std::nullopt;
  return n;
#else
  return std::nullopt;
#endif
}

std::string video_site_origin() {
  if (auto port = test_youtube_origin_port()) return fmt::format("http://127.0.0.1:{}", *port);
  return std::string(kSiteOrigin);
}

// Compares the parsed parts, not the text; a user name or password rules the URL out.
bool is_test_video_site(const ParsedUrl& url) {
  auto port = test_youtube_origin_port();
  return port && url.scheme == "http" && url.host == "127.0.0.1" && url.port == *port &&
         url.username.empty() && url.password.empty();
}

// Tries the strictest reading first: a full address, one without its scheme, a video ID, and
// lastly a search, so any text yields a URL. An accepted address is returned in its normalised
// form, not as typed.
std::string youtube_url_from_input(std::string_view input) {
  const std::string t = trim_unicode_whitespace(input);
  const std::string origin = video_site_origin();
  if (t.empty()) return origin + "/";
  if (auto url = parse_absolute_url(t)) {
    if ((url->scheme == "https" && is_allowed_youtube_host(url->host)) ||
        is_test_video_site(*url)) {
      return url->href();
    }
  }
  // The slash is required, so "youtu.be/abc" opens as a link while a bare "youtube.com" becomes a
  // search.
  if (auto url = parse_absolute_url("https://" + t);
      url && is_allowed_youtube_host(url->host) && t.find('/') != std::string::npos) {
    return url->href();
  }
  // Length and alphabet are the whole test, so an eleven-letter word is read as an ID too. These
  // characters need no escaping in the query.
  if (t.size() == 11 && std::all_of(t.begin(), t.end(), [](char c) {
        return is_alpha(c) || is_ascii_digit(c) || c == '-' || c == '_';
      })) {
    return origin + "/watch?v=" + t;
  }
  return origin + "/results?search_query=" + form_urlencode(t);
}

}  // namespace mv
