// The speech model download against the loopback server with a generated model file.
#include "transcript/model_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/managed_states.h"
#include "support/http_fixture.h"
#include "support/media_fixture.h"
#include "support/test_support.h"
#include "support/whisper_test_model.h"
#include "transcript/model_file.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FixtureResponse;
using test::HttpFixture;
using test::TempDir;

// Checks the figures, the source address and the whole transfer of the speech model download,
// using a generated model served over loopback. The first three tests call helpers that need no
// server; the others share a fixture that serves responses, runs the download and keeps its
// reports. A transfer goes to a partial file beside the model path and is moved into place once it
// has ended and looks like a model. The failure tests pin down which endings remove the partial
// file (a cancel, a 404, a refused body) and which leave it (a dropped connection, a failed
// install).
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ModelDownloadFigures, PercentAndMegabytes) {
  struct Case {
    std::uint64_t received, total;
    double percent;
  };
  // A total of 0 stands for an unknown length and gives a flat 5. Otherwise the share received is
  // scaled to 35: 100 of 200 gives 17.5, and 300 of 200 is held at 35.
  for (const Case& c : std::vector<Case>{{0, 0, 5},
                                         {123'456'789, 0, 5},
                                         {0, 200, 0},
                                         {100, 200, 17.5},
                                         {200, 200, 35},
                                         {300, 200, 35}}) {
    EXPECT_DOUBLE_EQ(model_download_percent(c.received, c.total), c.percent)
        << c.received << " of " << c.total;
  }
  // A megabyte is 1,048,576 bytes here and the figure is rounded: 734,003,200 bytes are exactly
  // 700, and one byte short of a megabyte still shows as 1.
  EXPECT_EQ(model_download_message(true, 734'003'200), "Downloading the AI model… (700 MB)");
  EXPECT_EQ(model_download_message(true, 1'048'575), "Downloading the AI model… (1 MB)");
  EXPECT_EQ(model_download_message(true, 0), "Downloading the AI model… (0 MB)");
  EXPECT_EQ(model_download_message(false, 734'003'200), "AIモデルをダウンロード中… (700 MB)");
}

TEST(ModelDownloadFigures, ThrottleLetsOneReportThroughPerInterval) {
  ProgressThrottle throttle(250ms);
  const auto t0 = std::chrono::steady_clock::time_point{} + 10s;
  EXPECT_TRUE(throttle.due(t0));           // the first piece always reports
  EXPECT_FALSE(throttle.due(t0 + 249ms));  // too soon
  EXPECT_TRUE(throttle.due(t0 + 250ms));   // a full interval later
  EXPECT_FALSE(throttle.due(t0 + 100ms));  // a clock reading earlier than the last report
  // This is 350 ms after the last report let through, the one at 250 ms.
  EXPECT_TRUE(throttle.due(t0 + 600ms));
}

TEST(ModelDownloadFigures, PartialPathAndSource) {
  EXPECT_EQ(partial_model_path("/d/whisper/ggml-large-v3-turbo.bin"),
            "/d/whisper/ggml-large-v3-turbo.bin.partial");
  {
    test::ScopedEnv env({{"MIRAVANE_TEST_WHISPER_MODEL_URL", std::nullopt}});
    const auto source = whisper_model_source();
    EXPECT_EQ(source.url, WHISPER_MODEL_URL);
    EXPECT_EQ(source.url.size(), 81u);
    EXPECT_TRUE(source.url.starts_with("https://"));
    EXPECT_TRUE(source.url.ends_with("/ggml-large-v3-turbo.bin"));
    EXPECT_FALSE(source.loopback_http);
  }
  struct Case {
    const char* url;
    bool loopback_http;
  };
  for (const Case& c : std::vector<Case>{{"http://127.0.0.1:8000/m.bin", true},
                                         {"http://localhost:8000/m.bin", false},
                                         {"http://127.0.0.1.example.com/m.bin", false},
                                         {"https://127.0.0.1:8000/m.bin", false}}) {
    test::ScopedEnv env({{"MIRAVANE_TEST_WHISPER_MODEL_URL", std::string(c.url)}});
    const auto source = whisper_model_source();
    EXPECT_EQ(source.url, c.url);
    EXPECT_EQ(source.loopback_http, c.loopback_http) << c.url;
  }
}

// A model folder in a temp dir, a generated model served over loopback, and the reports.
class ModelDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folders above the model path are not created here, so a download into a fresh directory
    // has to make them.
    model_path = (dir / "data" / "whisper" / kWhisperModelFileName).string();
    partial = partial_model_path(model_path);
    const fs::path model_file = dir / "served.bin";
    ASSERT_TRUE(test::write_scripted_whisper_model(model_file, "<0>| Hello| world.|<150>", 3));
    model = read_bytes(model_file);
    // Proves the served file passes the same check the tests rely on, so a refusal later comes
    // from what the test did to the body.
    ASSERT_TRUE(is_usable_model_file(model_file));
  }

  Status download(const std::string& path) {
    return download_whisper_model(
        job, model_path,
        [this](const ModelDownloadReport& r) {
          // Stored before the hook runs, so the report on which a test cancels is counted too.
          reports.push_back(r);
          // Most tests set no hook, and calling an empty std::function would throw.
          if (on_report) on_report(r);
        },
        WhisperModelSource{server.url(path), true});
  }

  std::vector<double> percents() const {
    std::vector<double> out;
    for (const auto& r : reports) out.push_back(r.percent);
    return out;
  }

  TempDir dir;
  HttpFixture server;
  // Shared by every download in a test: a cancel request stays raised until the test clears it.
  TranscriptJobState job;
  std::string model_path, partial, model;
  std::vector<ModelDownloadReport> reports;
  std::function<void(const ModelDownloadReport&)> on_report;
};

TEST_F(ModelDownload, CompleteTransferIsMovedIntoPlace) {
  server.serve("/m.bin", FixtureResponse::trickle(model, 512 * 1024, 20ms));
  ASSERT_TRUE(download("/m.bin"));
  EXPECT_EQ(read_bytes(model_path), model);
  EXPECT_FALSE(fs::exists(partial));

  ASSERT_GE(reports.size(), 2u);
  // The opening report is a fixed 2 without a size; figures from the transfer start at index 1.
  EXPECT_EQ(reports[0].percent, 2);
  EXPECT_EQ(reports[0].message, "Downloading the AI model…");
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GT(reports[i].percent, 0);
    EXPECT_LE(reports[i].percent, 35);
    // The first transfer figure is not compared with the opening 2, since it may be lower: 5
    // percent received gives 35 * 0.05 = 1.75.
    if (i > 1) EXPECT_GE(reports[i].percent, reports[i - 1].percent);
    EXPECT_TRUE(reports[i].message.starts_with("Downloading the AI model… ("))
        << reports[i].message;
  }

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("user-agent"), "Miravane/0.1");
}

TEST_F(ModelDownload, RedirectsAreFollowedAndAnExistingBadFileIsReplaced) {
  fs::create_directories(fs::path(model_path).parent_path());
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // download starts.
  std::ofstream(model_path) << "not a model";
  server.serve("/old", FixtureResponse::redirect("/m.bin"));
  server.serve("/m.bin", FixtureResponse::file((dir / "served.bin").string()));
  ASSERT_TRUE(download("/old"));
  EXPECT_EQ(read_bytes(model_path), model);
}

TEST_F(ModelDownload, WithoutALengthEveryReportSaysFive) {
  FixtureResponse r = FixtureResponse::trickle(model, 1024 * 1024, 20ms);
  // With no length to divide by, the percentage stays at 5 although the megabytes can still be
  // counted.
  r.omit_length = true;
  server.serve("/m.bin", r);
  ASSERT_TRUE(download("/m.bin"));
  EXPECT_EQ(read_bytes(model_path), model);
  ASSERT_GE(reports.size(), 2u);
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_EQ(reports[i].percent, 5);
}

TEST_F(ModelDownload, NotFoundLeavesNoPartialAndRemovesALeftover) {
  fs::create_directories(fs::path(model_path).parent_path());
  std::ofstream(partial) << "left from an earlier attempt";
  server.serve("/m.bin", FixtureResponse::not_found());
  auto done = download("/m.bin");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Download failed: HTTP status 404 Not Found");
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(model_path));
  // Only the opening report is made: the body of an error answer does not count as progress.
  EXPECT_EQ(percents(), std::vector<double>{2});
}

TEST_F(ModelDownload, DroppedConnectionLeavesThePartial) {
  // The head announces the full model but only 100,000 bytes follow, so the client can tell that
  // the body is incomplete.
  server.serve("/m.bin", FixtureResponse::short_body(model.substr(0, 100'000), model.size()));
  auto done = download("/m.bin");
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("Download failed partway: ")) << done.error();
  // What did arrive is kept byte for byte, unlike after a cancel or a 404.
  EXPECT_EQ(read_bytes(partial), model.substr(0, 100'000));
  EXPECT_FALSE(fs::exists(model_path));
}

TEST_F(ModelDownload, UnreachableServerFailsBeforeAnyFile) {
  // Called directly because the address is not one of the fixture server's; nothing is expected to
  // listen on port 1, so the connection itself fails.
  auto done = download_whisper_model(
      job, model_path, [](const ModelDownloadReport&) {},
      WhisperModelSource{"http://127.0.0.1:1/m.bin", true});
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("Download failed: ")) << done.error();
  EXPECT_FALSE(fs::exists(partial));
}

TEST_F(ModelDownload, CancelStopsAtTheNextPieceAndRemovesThePartial) {
  fs::create_directories(fs::path(model_path).parent_path());
  std::ofstream(model_path) << "the model path is left alone";
  server.serve("/m.bin", FixtureResponse::trickle(model, 4096, 50ms));
  on_report = [this](const ModelDownloadReport& r) {
    // Skips the opening report, so the cancel is raised from within the transfer. The first 4,096
    // bytes of a model of over a million give less than 0.15 percent, which cannot be mistaken for
    // 2.
    if (r.percent != 2) job.cancel_requested.store(true);
  };
  auto done = download("/m.bin");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Canceled");
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(read_bytes(model_path), "the model path is left alone");
  // The opening report and the one that raised the cancel; no further piece is reported.
  EXPECT_EQ(reports.size(), 2u);
}

// A server that sends its head (and maybe a little) and then nothing: the cancel is answered
// within a fraction of a second, wherever it falls between the client's once-a-second looks at
// an idle transfer.
TEST_F(ModelDownload, CancelDuringAStalledTransferIsAnsweredPromptly) {
  struct Case {
    const char* name;
    std::string sent;
  };
  for (const Case& c : std::vector<Case>{{"nothing after the head", ""},
                                         {"some bytes, then nothing", model.substr(0, 50'000)}}) {
    for (const auto idle : {200ms, 500ms}) {
      SCOPED_TRACE(testing::Message() << c.name << ", idle " << idle.count() << " ms");
      // The previous round left the flag raised, which would cancel this download before it
      // stalls.
      job.cancel_requested.store(false);
      server.serve("/m.bin", FixtureResponse::stall_after_head(c.sent, model.size()));
      std::chrono::steady_clock::time_point raised{};
      std::thread canceller([&] {
        // The head has been taken once the partial file exists; then the transfer sits idle.
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        // The deadline keeps a download that never creates the file from hanging the test: the
        // cancel is then raised anyway.
        while (!fs::exists(partial) && std::chrono::steady_clock::now() < give_up) {
          std::this_thread::sleep_for(5ms);
        }
        std::this_thread::sleep_for(idle);
        raised = std::chrono::steady_clock::now();
        job.cancel_requested.store(true);
      });
      auto done = download("/m.bin");
      // Read before the join, so the time spent waiting for the thread is not counted.
      const auto answered = std::chrono::steady_clock::now();
      // Must come before the first ASSERT, which returns early: destroying a thread that is still
      // joinable ends the program. It also makes `raised` readable here without a race.
      canceller.join();
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), "Canceled");
      EXPECT_LT(answered - raised, 250ms);
      // The next round depends on this too, as its thread takes the file's appearance as the sign
      // that the head has arrived.
      EXPECT_FALSE(fs::exists(partial));
      EXPECT_FALSE(fs::exists(model_path));
    }
  }
}

TEST_F(ModelDownload, FolderAtTheModelPathFailsTheInstall) {
  // The folder stands at the model path itself, so the transfer succeeds and only the final move
  // into place fails.
  fs::create_directories(model_path);
  server.serve("/m.bin", FixtureResponse::file((dir / "served.bin").string()));
  auto done = download("/m.bin");
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("Couldn't install the model: ")) << done.error();
  EXPECT_TRUE(done.error().ends_with(")")) << done.error();
  EXPECT_TRUE(fs::is_directory(model_path));
  // The finished download is kept when only the install failed.
  EXPECT_TRUE(fs::exists(partial));
}

// A body that ends cleanly but cannot be a model (an error page, a short file served without
// a length) never reaches the model path.
TEST_F(ModelDownload, FinishedBodyThatIsNoModelIsRefused) {
  struct Case {
    const char* name;
    FixtureResponse response;
  };
  FixtureResponse empty = FixtureResponse::ok("", "application/octet-stream");
  // Announces a length of zero, so the transfer is complete by its own count and only the model
  // check can refuse it.
  empty.declared_length = 0;
  // The start is a genuine model, but 900,000 bytes are under the size a usable file must exceed;
  // without a length nothing else shows the cut.
  FixtureResponse cut = FixtureResponse::no_length(model.substr(0, 900'000));
  for (const Case& c : std::vector<Case>{{"small html page", FixtureResponse::small_html()},
                                         {"announced zero bytes", empty},
                                         {"model cut short, no length", cut}}) {
    SCOPED_TRACE(c.name);
    server.serve("/m.bin", c.response);
    auto done = download("/m.bin");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "The download was cut off. Please try again");
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(model_path));
  }
}

}  // namespace
}  // namespace mv
