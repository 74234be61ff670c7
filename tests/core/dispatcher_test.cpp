#include "core/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <stdexcept>

#include "support/test_support.h"

namespace mv {
namespace {

using test::Harness;

TEST(Catalogue, HoldsEveryCommandOnceWithItsRunMode) {
  const auto& all = command_catalogue();
  std::set<std::string_view> names;
  int async = 0;
  for (const auto& c : all) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    async += c.runs == Runs::Async;
  }
  EXPECT_EQ(all.size(), 68u);
  EXPECT_EQ(async, 40);
  const auto* peaks = find_command_spec("get_audio_peaks");
  ASSERT_NE(peaks, nullptr);
  ASSERT_EQ(peaks->args.size(), 2u);
  EXPECT_STREQ(peaks->args[1].key, "peakCount");
}

TEST(DispatchCommand, MatchesOnlyTheExactName) {
  Harness h;
  for (const char* name : {"Open_external_url", "open_external_url ", "open-external-url"}) {
    auto answer = h.invoke(name, {{"url", "x"}});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), std::string("Command ") + name + " not found");
  }
  // An unknown extra key is ignored.
  auto found = h.invoke("open_external_url", {{"url", "ftp://x"}, {"extra", 1}});
  ASSERT_FALSE(found.ok());
  EXPECT_NE(found.error().find("URL"), std::string::npos);
}

// A table whose async command's blocking work throws, whose other command ignores its answer.
CommandTable failing_table() {
  CommandTable table;
  table.add("get_audio_peaks", [](Call& call) -> Result<Answer> {
    auto r = call.blocking([]() -> int { throw std::runtime_error("boom"); });
    if (!r) return std::move(r).take_error();
    return null_answer();
  });
  table.add("get_keyframes", [](Call& call) -> Result<Answer> {
    // Moving the resolver away and dropping it leaves the request unanswered.
    Resolver taken = std::move(call.request.resolver);
    return null_answer();
  });
  table.add("take_open_paths",
            [](Call&) -> Result<Answer> { throw std::runtime_error("handler fault"); });
  return table;
}

TEST(DispatchCommand, AFailedBlockingTaskAnswersItsJoinMessage) {
  Harness h(failing_table());
  auto answer = h.invoke("get_audio_peaks", {{"path", "/x"}, {"peakCount", 10}});
  ASSERT_FALSE(answer.ok());
  const auto& join = find_command_spec("get_audio_peaks")->join;
  EXPECT_EQ(answer.error(), join_failure_message(join, "task panicked: boom", english_ui()));
  EXPECT_EQ(join_failure_message(join, "boom", true), "Waveform analysis task failed: boom");
  EXPECT_EQ(join_failure_message(join, "boom", false), "波形解析タスクに失敗しました: boom");
  const auto& alone = find_command_spec("prepare_playable_media")->join;
  EXPECT_EQ(join_failure_message(alone, "boom", false), "boom");
}

TEST(DispatchCommand, ArgumentsFailBeforeTheWorkStarts) {
  Harness h(failing_table());
  auto answer = h.invoke("get_audio_peaks", {{"path", "/x"}, {"peakCount", -1}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(),
            "invalid args `peakCount` for command `get_audio_peaks`: invalid value: integer "
            "`-1`, expected u64");
  // The first failing key in catalogue order answers.
  answer = h.invoke("get_audio_peaks", {{"peakCount", 1.5}});
  EXPECT_EQ(answer.error(),
            "invalid args `path` for command `get_audio_peaks`: command get_audio_peaks missing "
            "required key path");
}

// Arrays nested `levels` deep around a number.
json nested(std::size_t levels) {
  json value = 1;
  for (std::size_t i = 0; i < levels; ++i) value = json::array({std::move(value)});
  return value;
}

TEST(DispatchCommand, EveryCommandRefusesArgumentsNestedTooDeep) {
  Harness h;
  for (const auto& name : h.table.names()) {
    SCOPED_TRACE(name);
    // The body is the first level: 32 in all is the limit.
    auto answer = h.invoke(name, {{"deep", nested(32)}});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(),
              "invalid args `deep` for command `" + name + "`: nested deeper than 32 levels");
  }
  // A body that is itself too deep names no key; one just within the limit is read as usual.
  auto whole = h.invoke("youtube_study_event", nested(40));
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error(),
            "invalid args for command `youtube_study_event`: nested deeper than 32 levels");
  auto within = h.invoke("open_external_url", {{"url", "ftp://x"}, {"extra", nested(31)}});
  ASSERT_FALSE(within.ok());
  EXPECT_NE(within.error().find("URL"), std::string::npos);
}

TEST(DispatchCommand, NoRequestIsLeftPending) {
  Harness h(failing_table());
  auto dropped = h.invoke("get_keyframes", {{"path", "/x"}});
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.error(), kDroppedRequestMessage);
  auto thrown = h.invoke("take_open_paths");
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error(), "task panicked: handler fault");
}

// Both ways: a catalogued command without a handler would answer "not found" to the page, and a
// handler outside the catalogue could never be granted to one.
TEST(CommandTableTest, HandlesExactlyTheCataloguedCommands) {
  std::set<std::string> catalogued, handled;
  for (const auto& c : command_catalogue()) catalogued.emplace(c.name);
  for (const auto& name : build_command_table().names()) handled.insert(name);
  std::vector<std::string> without_handler, outside_catalogue;
  std::set_difference(catalogued.begin(), catalogued.end(), handled.begin(), handled.end(),
                      std::back_inserter(without_handler));
  std::set_difference(handled.begin(), handled.end(), catalogued.begin(), catalogued.end(),
                      std::back_inserter(outside_catalogue));
  EXPECT_TRUE(without_handler.empty()) << testing::PrintToString(without_handler);
  EXPECT_TRUE(outside_catalogue.empty()) << testing::PrintToString(outside_catalogue);
}

// Names joined to a folder are new names, not checked, whatever storage the key's text is in;
// paths that may stand for a name that isn't valid text are refused.
TEST(LossyTwinRefusal, PassesOverNewNamesByTheirKeysText) {
  const std::pair<std::string, bool> cases[] = {
      {"name", false}, {"newName", false}, {"filename", false}, {"path", true}, {"destDir", true}};
  for (const auto& [key, refused] : cases) {
    const std::string own_copy = key;  // never the address of a literal of the same text
    CommandSpec spec{};
    spec.name = "lossy_twin_probe";
    spec.args = {{own_copy.c_str(), ArgKind::Text}};
    CommandTable::Entry entry{&spec, nullptr, {}, [](const std::string&) { return true; }, {}};
    Args args;
    args.add(key, std::string("caf\xc3\xa9"));
    EXPECT_EQ(lossy_twin_refusal(entry, args).has_value(), refused) << key;
  }
}

TEST(CommandTableTest, RefusesNamesOutsideTheCatalogue) {
  CommandTable table;
  EXPECT_THROW(table.add("notion_check", nullptr), std::logic_error);
}

}  // namespace
}  // namespace mv
