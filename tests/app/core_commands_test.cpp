#include "app/core_commands.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/process_entry.h"
#include "support/rights_report.h"
#include "support/test_support.h"

namespace mv {
namespace {

using test::TempDir;

// A stand-in opener: records its arguments, then exits with the given status.
std::string fake_opener(const TempDir& dir, int status) {
  return dir
      .write("opener.sh",
             "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
             "[ " +
                 std::to_string(status) + " -eq 0 ] || { echo \"cannot open $1\" >&2; exit " +
                 std::to_string(status) + "; }\n",
             true)
      .string();
}

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(OpenExternalUrl, RefusesAnythingButHttpAndHttpsPrefixes) {
  TempDir dir;
  setenv("MIRAVANE_TEST_OPENER", fake_opener(dir, 0).c_str(), 1);
  for (const char* url : {" ftp://x ", "HTTPS://x", "", "  \n ", "javascript:alert(1)"}) {
    auto r = open_external_url(url);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error(), localized({"Invalid URL", "不正な URL です"})) << url;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "args"));
}

TEST(OpenExternalUrl, OpensTheTrimmedAddressAsOneArgument) {
  TempDir dir;
  setenv("MIRAVANE_TEST_OPENER", fake_opener(dir, 0).c_str(), 1);
  ASSERT_TRUE(open_external_url("\u3000 https://example.com/a b?q=1\n").ok());
  EXPECT_EQ(read(dir / "args"), "https://example.com/a b?q=1\n");
  ASSERT_TRUE(open_external_url("http://").ok());
}

TEST(OpenExternalUrl, ReportsTheOpenersFailureText) {
  TempDir dir;
  setenv("MIRAVANE_TEST_OPENER", fake_opener(dir, 3).c_str(), 1);
  auto r = open_external_url("https://x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            localized({"Couldn't open the browser: {}", "ブラウザを開けませんでした: {}"},
                      "cannot open https://x"));
  setenv("MIRAVANE_TEST_OPENER", (dir / "missing-opener").c_str(), 1);
  r = open_external_url("https://x");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("(os error 2)"), std::string::npos) << r.error();
}

// What the learner opens through the app starts with the rights the app was started with, as
// though started directly, though the app gave up real-time scheduling for itself. Where it may,
// the process starts with CAP_SYS_NICE ambient too (as a service manager may grant it), and its
// soft real-time limit raised to the hard one.
TEST(OpenExternalUrl, WhatItOpensKeepsTheRightsWeWereStartedWith) {
  TempDir dir;
  const std::string opener = test::write_rights_reporter(dir).string();
  const std::string direct = (dir / "direct").string(), opened = (dir / "opened").string();
  const int code = test::in_child([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, caps) == 0) {
      caps[CAP_TO_INDEX(CAP_SYS_NICE)].inheritable |= CAP_TO_MASK(CAP_SYS_NICE);
      ::syscall(SYS_capset, &header, caps);
      ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_SYS_NICE, 0, 0);
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_RTPRIO, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_RTPRIO, &limit);
    ::setenv("RIGHTS", direct.c_str(), 1);
    if (std::system(opener.c_str()) != 0) return 1;
    platform::refuse_realtime_threads();
    ::setenv("RIGHTS", opened.c_str(), 1);
    ::setenv("MIRAVANE_TEST_OPENER", opener.c_str(), 1);
    return open_external_url("https://example.com/").ok() ? 0 : 2;
  });
  ASSERT_EQ(code, 0);
  const std::string started = read(direct);
  ASSERT_NE(started.find("CapBnd:"), std::string::npos) << started;
  EXPECT_EQ(read(opened), started);
  if (started.find("real-time") == std::string::npos) {
    GTEST_SKIP() << "nothing started here may be real-time:\n" << started;
  }
}

TEST(InvokeTool, PrintsAnswersAndExitsByOutcome) {
  TempDir dir;
  auto run = test::run_invoke_tool({"open_external_url", R"({"url":null})"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out,
            "ERR invalid args `url` for command `open_external_url`: invalid type: null, "
            "expected a string\n");

  run = test::run_invoke_tool({"open_external_url", R"({"url":"  "})"}, {"LANGUAGE=ja"});
  EXPECT_EQ(run.out, "ERR 不正な URL です\n");

  run = test::run_invoke_tool({"no_such_command", "{}"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "ERR Command no_such_command not found\n");

  auto args = dir.write("args.json", R"({"url":"https://example.com"})");
  run = test::run_invoke_tool({"--json-file", args.string(), "open_external_url"},
                              {"MIRAVANE_TEST_OPENER=" + fake_opener(dir, 0), "LANGUAGE=en"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "OK null\n");

  auto body = dir.write("body.bin", "\x01\x02");
  run = test::run_invoke_tool({"--body-file", body.string(), "open_external_url"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out,
            "ERR invalid args `url` for command `open_external_url`: command open_external_url "
            "expected a value for key url but the IPC call used a bytes payload\n");
}

}  // namespace
}  // namespace mv
