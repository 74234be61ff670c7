// Plain HTTP calls to a WebDriver server (JSON in and out), and a driver started with a session
// of the app.
#pragma once

#include <curl/curl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "support/engine_fixture.h"

namespace mv::test {

struct Reply {
  long status = 0;
  nlohmann::json body;
};

inline Reply http(const std::string& method, const std::string& url,
                  const nlohmann::json* payload = nullptr) {
  Reply reply;
  CURL* curl = curl_easy_init();
  std::string out, text = payload ? payload->dump() : "";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  if (payload) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* sink) {
        static_cast<std::string*>(sink)->append(data, size * n);
        return size * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = nlohmann::json::parse(out, nullptr, false);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

// WebKitWebDriver on a free loopback port and one session of the app in it, the app's data, cache
// and runtime folders under `dir`; `env` adds to its environment. `session` is the session's
// address ("http://127.0.0.1:PORT/session/ID"); empty, with `failure` saying why, when the driver
// or the session did not start. The caller ends both.
struct DrivenApp {
  std::optional<platform::ChildProcess> driver;
  std::string session;
  std::string failure;
};

inline DrivenApp start_driven_app(const std::filesystem::path& dir,
                                  std::vector<std::pair<std::string, std::string>> env) {
  DrivenApp app;
  for (const char* d : {"data", "cache", "runtime"}) std::filesystem::create_directories(dir / d);
  chmod((dir / "runtime").c_str(), 0700);
  env.insert(env.begin(), {{"XDG_DATA_HOME", (dir / "data").string()},
                           {"XDG_CACHE_HOME", (dir / "cache").string()},
                           {"XDG_RUNTIME_DIR", (dir / "runtime").string()}});
  const int port = free_loopback_port();
  auto driver = platform::ChildProcess::spawn(
      {.argv = {"timeout", "-k", "10", "300", "/usr/bin/WebKitWebDriver", "--host=127.0.0.1",
                "--port=" + std::to_string(port)},
       .err_file = (dir / "driver.log").string(),
       .env = std::move(env)});
  if (!driver) {
    app.failure = driver.error();
    return app;
  }
  app.driver.emplace(std::move(*driver));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  bool up = false;
  for (int i = 0; i < 300 && !up; ++i) {
    up = http("GET", base + "/status").status == 200;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!up) {
    app.failure = "the driver did not start";
    return app;
  }
  nlohmann::json caps = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions",
           {{"binary", MIRAVANE_APP_PATH}, {"args", nlohmann::json::array({"--automation"})}}}}}}}};
  Reply session = http("POST", base + "/session", &caps);
  if (session.status != 200) {
    app.failure = session.body.dump();
    return app;
  }
  app.session = base + "/session/" + session.body["value"]["sessionId"].get<std::string>();
  return app;
}

}  // namespace mv::test
