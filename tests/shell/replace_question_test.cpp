// The save dialog's own question, for a name the chooser never saw (its extension added after
// the chooser closed), in the language of the back end's other texts, with Cancel as the button
// that Enter presses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "shell/shell_impl.h"
#include "support/test_support.h"

namespace {

using nlohmann::json;

// An answer given as Enter gives it: the window's default button is pressed.
constexpr gint kEnter = 1;

// What the question showed, and the answers to give it, one per question.
struct ReplaceQuestionSeen {
  std::vector<gint> answers;
  json shown = json::array();
};

std::string button_label(GtkWidget* button) {
  return GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : "";
}

gboolean answer_replace_question(gpointer data) {
  auto* seen = static_cast<ReplaceQuestionSeen*>(data);
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) {
    if (!GTK_IS_MESSAGE_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
    // A button pressed by Enter answers a moment later, once its press is drawn.
    if (g_object_get_data(G_OBJECT(it->data), "answered")) break;
    g_object_set_data(G_OBJECT(it->data), "answered", it->data);
    GtkDialog* dialog = GTK_DIALOG(it->data);
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    seen->shown.push_back(
        {{"text", text ? text : ""},
         {"replace", button_label(gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_YES))},
         {"keep", button_label(gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_NO))},
         {"default", button_label(gtk_window_get_default_widget(GTK_WINDOW(dialog)))}});
    g_free(text);
    const gint answer = seen->answers.at(seen->shown.size() - 1);
    if (answer == kEnter) {
      gtk_window_activate_default(GTK_WINDOW(dialog));
    } else {
      gtk_dialog_response(dialog, answer);
    }
    break;
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

// Runs only when the test below starts it, in the language it was given.
TEST(ReplaceQuestionChild, AskTwice) {
  const char* out = std::getenv("MV_REPLACE_QUESTION_OUT");
  if (!out) GTEST_SKIP() << "started only by ReplaceQuestion";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  mv::test::TempDir dir;
  dir.write("pic2.png", "an earlier picture");
  const std::string typed = (dir / "pic2").string();
  const std::vector<mv::FileFilter> png = {{"PNG", {"png"}}};
  ReplaceQuestionSeen seen{{kEnter, GTK_RESPONSE_YES}};
  const guint timer = g_timeout_add(20, answer_replace_question, &seen);
  const auto kept = mv::shell::finish_save_name(nullptr, typed, png, 0, std::nullopt);
  const auto replaced = mv::shell::finish_save_name(nullptr, typed, png, 0, std::nullopt);
  g_source_remove(timer);
  std::ofstream(out) << json{{"shown", seen.shown},
                             {"kept", kept ? json(*kept) : json(nullptr)},
                             {"replaced", replaced ? json(*replaced) : json(nullptr)}}
                            .dump();
}

TEST(ReplaceQuestion, AsksInTheBackEndsLanguage) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
  mv::test::TempDir dir;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::pair<const char*, json> cases[] = {
      {"ja",
       {{"text", "「pic2.png」はすでにあります。置き換えますか？"},
        {"replace", "置き換える(_R)"},
        {"keep", "キャンセル(_C)"},
        {"default", "キャンセル(_C)"}}},
      {"en",
       {{"text", "\"pic2.png\" already exists. Replace it?"},
        {"replace", "_Replace"},
        {"keep", "_Cancel"},
        {"default", "_Cancel"}}},
  };
  for (const auto& [language, question] : cases) {
    const std::string out = (dir / (std::string(language) + ".json")).string();
    auto child = mv::platform::ChildProcess::spawn(
        {.argv = {exe, "--gtest_filter=ReplaceQuestionChild.AskTwice"},
         .err = mv::platform::Stdio::Inherit,
         .env = {{"MV_REPLACE_QUESTION_OUT", out}, {"LANGUAGE", language}}});
    ASSERT_TRUE(child.ok()) << child.error();
    auto status = child->wait();
    ASSERT_TRUE(status.ok() && status->success()) << language;
    const json seen = json::parse(mv::test::read_file(out), nullptr, false);
    ASSERT_TRUE(seen.is_object()) << language;
    EXPECT_EQ(seen["shown"], json::array({question, question})) << language;
    EXPECT_EQ(seen["kept"], nullptr) << language;
    EXPECT_TRUE(seen["replaced"].get<std::string>().ends_with("/pic2.png")) << seen;
  }
}

}  // namespace
