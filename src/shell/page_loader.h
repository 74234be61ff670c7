// Answers a request of a web view under the application's scheme from the embedded table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mv::shell {

struct ServedPage {
  int status = 404;
  std::string key;  // the table key that answered
  std::string content_type;
  std::string body;
  std::optional<std::string> policy;  // the Content-Security-Policy header, HTML only
};

// The lookup chain: the path, the path + ".html", the path + "/index.html", then "index.html".
// `asset_origin` fills the policy's asset sources.
ServedPage serve_embedded_page(std::string_view request_path, std::string_view asset_origin);

}  // namespace mv::shell
