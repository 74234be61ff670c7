// The system's file dialogs and the dialog and notification plugins.
#include <filesystem>

#include "core/messages.h"
#include "core/text.h"
#include "platform/process_entry.h"
#include "shell/save_name.h"
#include "shell/shell_impl.h"

namespace mv::shell {

namespace {

// The question for a name the chooser didn't see (the filter's extension was added after it
// closed), in the back end's language like its other texts.
constexpr Msg kReplaceQuestion{"\"{}\" already exists. Replace it?",
                               "「{}」はすでにあります。置き換えますか？"};
// The underscore makes the next letter the button's keyboard mnemonic; the Japanese text has no
// Latin letter of its own, so it adds one in parentheses.
constexpr Msg kReplace{"_Replace", "置き換える(_R)"};
constexpr Msg kKeep{"_Cancel", "キャンセル(_C)"};

// Filters go in by the order of the vector, so a filter's position in the chooser equals its index
// in `filters`; run_save_dialog relies on this to turn the selected filter back into an index. The
// chooser takes over the floating reference of the new filter.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // Through the general path this would become "*.*", which misses names without a dot.
      if (ext == "*") {
        gtk_file_filter_add_pattern(filter, "*");
        continue;
      }
      // Extensions match in either letter case.
      std::string pattern = "*.";
      // Letters become two-letter classes and other bytes are copied: "mp4" gives "*.[mM][pP]4".
      for (char c : ext) {
        if (g_ascii_isalpha(c)) {
          pattern += '[';
          pattern += g_ascii_tolower(c);
          pattern += g_ascii_toupper(c);
          pattern += ']';
        } else {
          pattern += c;
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

}  // namespace

// Runs a nested main loop until the dialog closes. Cancelling gives nullopt, while an accepted
// dialog gives a list with one path for each choice.
std::optional<std::vector<std::string>> run_open_dialog(GtkWindow* parent, const std::string& title,
                                                        const std::vector<FileFilter>& filters,
                                                        bool multiple, bool directory,
                                                        const std::string& default_path) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), parent,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (!directory) add_filters(chooser, filters);
  if (!default_path.empty()) gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
  std::optional<std::vector<std::string>> out;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    out.emplace();
    // GTK hands over both the list and its strings: the loop frees each string once copied, and
    // g_slist_free then frees the nodes.
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = files; it; it = it->next) {
      out->emplace_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
  }
  g_object_unref(dialog);
  return out;
}

std::optional<std::string> run_save_dialog(GtkWindow* parent, const std::string& title,
                                           const std::vector<FileFilter>& filters,
                                           const std::string& default_path) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // GTK asks about the name as typed; finish_save_name asks again if the name it settles on is a
  // different one that exists.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, filters);
  const SaveDialogStart start = save_dialog_start(default_path, filters);
  gtk_file_chooser_set_current_folder(chooser, start.folder.c_str());
  if (!start.name.empty()) gtk_file_chooser_set_current_name(chooser, start.name.c_str());
  GSList* added = gtk_file_chooser_list_filters(chooser);
  // An index past the end yields null, so without filters nothing is preselected. The list borrows
  // its filters from the chooser, so only its nodes are freed.
  if (auto* first = g_slist_nth_data(added, static_cast<guint>(start.filter))) {
    gtk_file_chooser_set_filter(chooser, GTK_FILE_FILTER(first));
  }
  g_slist_free(added);
  std::optional<std::string> out;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      out = name;
      g_free(name);
    }
    // The selected filter's position among those added.
    int selected = -1;
    if (GtkFileFilter* chosen = gtk_file_chooser_get_filter(chooser)) {
      GSList* list = gtk_file_chooser_list_filters(chooser);
      selected = g_slist_index(list, chosen);
      g_slist_free(list);
    }
    if (out) out = finish_save_name(parent, *out, filters, selected, std::nullopt);
  }
  g_object_unref(dialog);
  return out;
}

// Settles the final name after a save dialog or a preset answer. If save_name_for_filter turns
// "/a/clip" into "/a/clip.mp4" and that file exists, the user is asked, since GTK asked about
// "/a/clip" alone; nullopt means the file is not to be replaced.
std::optional<std::string> finish_save_name(GtkWindow* parent, const std::string& typed,
                                            const std::vector<FileFilter>& filters, int selected,
                                            std::optional<bool> overwrite) {
  const std::string name = save_name_for_filter(typed, filters, selected);
  std::error_code ec;
  const bool exists = std::filesystem::exists(name, ec);
  // GTK's own question saw only the typed name; a preset answer stands for every question.
  if (!exists || (name == typed && !overwrite)) return name;
  if (overwrite) return *overwrite ? std::optional(name) : std::nullopt;
  gchar* base = g_path_get_basename(name.c_str());
  const std::string question = localized(kReplaceQuestion, lossy_utf8(base));
  g_free(base);
  // The text goes in as an argument of "%s", so a percent sign in a file name isn't read as a
  // format.
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_NONE, "%s", question.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(box), localized(kKeep).c_str(), GTK_RESPONSE_NO,
                         localized(kReplace).c_str(), GTK_RESPONSE_YES, nullptr);
  // Enter keeps the old file, and closing the box by other means counts as no too, because the
  // code compares with GTK_RESPONSE_YES.
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_NO);
  const bool replace = gtk_dialog_run(GTK_DIALOG(box)) == GTK_RESPONSE_YES;
  gtk_widget_destroy(box);
  return replace ? std::optional(name) : std::nullopt;
}

Plugin dialog_plugin() {
  return Plugin{"dialog", nullptr, nullptr};
}

Plugin notification_plugin() {
  Plugin p;
  p.name = "notification";
  p.on_ready = [](Application& app) {
    // Notifications go through the desktop's service; without a session bus they are dropped.
    if (!platform::has_session_bus()) return;
    GApplication* gapp =
        g_application_new(app.context().identifier.c_str(), G_APPLICATION_NON_UNIQUE);
    if (!g_application_register(gapp, nullptr, nullptr)) {
      g_object_unref(gapp);
      return;
    }
    // g_application_set_default takes no reference of its own, so the one from g_application_new
    // is kept to hold the object alive.
    g_application_set_default(gapp);
  };
  return p;
}

}  // namespace mv::shell
