// The video site's URL rules: what the player opens for whatever the user typed, which hosts
// count as the site, and the subset of the URL Standard these need.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mv {

// An absolute URL as the URL Standard parses it. Only "http" and "https" are parsed in full;
// any other valid scheme answers its scheme alone (no host).
struct ParsedUrl {
  std::string scheme, username, password, host;
  std::optional<int> port;  // none for the scheme's default port
  std::string path;
  std::optional<std::string> query, fragment;
  bool special = false;

  // The serialisation ("href").
  std::string href() const;
};

std::optional<ParsedUrl> parse_absolute_url(std::string_view input);

// application/x-www-form-urlencoded serialisation of one value.
std::string form_urlencode(std::string_view text);

bool is_allowed_youtube_host(std::string_view host);

// Test builds: the port of MIRAVANE_TEST_YOUTUBE_ORIGIN (exactly "http://127.0.0.1:" and a port
// 1-65535), which then stands in for the video site; none otherwise and in release builds.
std::optional<int> test_youtube_origin_port();
// "https://www.youtube.com", or the test origin.
std::string video_site_origin();
// The URL is on the test origin (never in release builds).
bool is_test_video_site(const ParsedUrl& url);

std::string youtube_url_from_input(std::string_view input);

}  // namespace mv
