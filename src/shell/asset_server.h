// The loopback HTTP endpoint that serves granted local files to the pages (the web view cannot
// play media from a custom scheme): 127.0.0.1 on a random port, a per-run token as the first path
// segment, the file's full path as the second (one encoded component), Range requests, and CORS
// for the application's origin. Grants are checked on the path with its links resolved.
#pragma once

#include <memory>
#include <string>

#include "core/result.h"

namespace mv::shell {

class AssetServer {
 public:
  AssetServer();
  ~AssetServer();
  AssetServer(const AssetServer&) = delete;
  AssetServer& operator=(const AssetServer&) = delete;

  // Listens and serves on a thread of its own until destroyed.
  Status start();

  // "http://127.0.0.1:PORT"
  std::string origin() const;
  // origin + "/" + token + "/": the prefix of every asset URL.
  std::string base_url() const;

  // One existing file, or a folder with the entries directly inside it. Safe from any thread.
  Status allow_file(const std::string& path);
  Status allow_folder(const std::string& path);

  // Whether a path (as received, before resolving links) may be served; answers the resolved
  // file. Used by the request handler and the tests.
  Result<std::string> resolve_granted(const std::string& path) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace mv::shell
