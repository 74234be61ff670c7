/*
 * Maps a request path to a file of the embedded table, unpacks it and returns it with its content
 * type and, for HTML, the security policy for the key that answered.
 */
#include "shell/page_loader.h"

#include "config/embedded_pages.h"
#include "config/security_policy.h"

namespace mv::shell {

namespace {

std::string content_type_for(std::string_view key) {
  if (key.ends_with(".html")) return "text/html";
  if (key.ends_with(".js")) return "text/javascript";
  if (key.ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

}  // namespace

ServedPage serve_embedded_page(std::string_view request_path, std::string_view asset_origin) {
  std::string path(request_path);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  const config::EmbeddedFile* file = nullptr;
  for (const std::string& candidate :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    // The index page comes last, so an unknown "/foo" answers it with status 200; 404 is left for
    // a table without that page.
    if ((file = config::find_embedded(candidate))) break;
  }
  ServedPage page;
  if (!file) return page;
  auto bytes = config::decompress(*file);
  if (!bytes) {
    page.status = 500;
    return page;
  }
  page.status = 200;
  page.key = file->key;
  page.content_type = content_type_for(page.key);
  page.body = std::move(*bytes);
  if (page.key.ends_with(".html")) page.policy = config::delivered_policy(page.key, asset_origin);
  return page;
}

}  // namespace mv::shell
