#include "file_browser/file_ops.h"

#include <functional>
#include <vector>

#include "core/dispatcher.h"
#include "core/messages.h"
#include "core/text.h"
#include "file_browser/pending_copies.h"
#include "platform/answer_in_time.h"
#include "platform/drive_walk.h"
#include "platform/folder_inside.h"
#include "platform/fs_ops.h"
#include "platform/held_entry.h"
#include "platform/system_folders.h"

namespace mv {

namespace {

using platform::FileKind;

constexpr Msg kEnterName{"Enter a name", "名前を入力してください"};
constexpr Msg kNameUnusable{"This name can't be used", "この名前は使えません"};
constexpr Msg kNameSeparators{"Names can't contain path separators",
                              "名前にパス区切り文字は使えません"};
constexpr Msg kNameBadChars{"The name contains characters that aren't allowed",
                            "名前に使えない文字が含まれています"};
constexpr Msg kParentNotFound{"Parent folder not found", "親フォルダが見つかりません"};
constexpr Msg kSameNameExists{"An item with the same name already exists",
                              "同じ名前の項目がすでにあります"};
constexpr Msg kCreateFolderFailed{"Couldn't create the folder: {}", "フォルダを作成できません: {}"};
constexpr Msg kItemNotFound{"Item not found", "対象が見つかりません"};
constexpr Msg kNoParent{"Couldn't determine the parent folder", "親フォルダを特定できません"};
constexpr Msg kSourceNotFound{"Source not found", "移動元が見つかりません"};
constexpr Msg kDestNotFound{"Destination folder not found", "移動先フォルダが見つかりません"};
constexpr Msg kNoSourceName{"Couldn't get the source name", "移動元の名前を取得できません"};
constexpr Msg kAlreadyThere{"It's already in that location", "すでにその場所にあります"};
constexpr Msg kAlreadyInFolder{"It's already in that folder", "すでにそのフォルダにあります"};
constexpr Msg kIntoItself{"A folder can't be moved into itself",
                          "フォルダを自分自身の中へは移動できません"};
constexpr Msg kInsideUnknown{
    "The app can't tell whether \"{}\" lies inside the folder being moved; nothing was moved",
    "「{}」が移動するフォルダの中にあるかどうか判断できないため、何も移動していません"};
constexpr Msg kExistsInDest{"An item with the same name already exists in the destination",
                            "移動先に同名の項目があります"};
constexpr Msg kDeleteFolderFailed{"Couldn't delete the folder: {}", "フォルダを削除できません: {}"};
constexpr Msg kDeleteFileFailed{"Couldn't delete the file: {}", "ファイルを削除できません: {}"};
constexpr Msg kDeleteLinkFailed{"Couldn't delete the link: {}", "リンクを削除できません: {}"};
constexpr Msg kRemoveSourceFolder{"Couldn't remove the source folder: {}",
                                  "移動元フォルダを削除できません: {}"};
constexpr Msg kCopyFileFailed{"Couldn't copy the file: {}", "ファイルをコピーできません: {}"};
constexpr Msg kRemoveSourceFile{"Couldn't remove the source file: {}",
                                "移動元ファイルを削除できません: {}"};
constexpr Msg kMoveFailed{"Couldn't move the item: {}", "移動できません: {}"};
constexpr Msg kReadFolderFailed{"Couldn't read the folder: {}", "フォルダを読めません: {}"};
constexpr Msg kLinkNotCarried{
    "The destination can't hold links, and the link \"{}\" doesn't lead to a file inside the "
    "folder; nothing was moved",
    "移動先にはリンクを作れず、リンク「{}"
    "」はフォルダ内のファイルを指していないため、何も移動していません"};
constexpr Msg kLinkNotHeld{
    "The destination can't hold links, and \"{}\" is a link; nothing was moved",
    "移動先にはリンクを作れず、「{}」はリンクのため、何も移動していません"};
constexpr Msg kNameNotHeld{
    "The name \"{}\" has characters the destination's file system can't hold ({}); nothing was "
    "moved",
    "「{}」の名前には移動先のファイルシステムで使えない文字（{}）があるため、何も移動していません"};
constexpr Msg kNameNotText{
    "The name \"{}\" isn't UTF-8 text, which the destination's file system needs; nothing was "
    "moved",
    "「{}」の名前は UTF-8 の文字列ではなく、移動先のファイルシステムでは使えないため、何も移動して"
    "いません"};
constexpr Msg kNamesNotHeld{
    "{} names can't be held by the destination's file system; nothing was moved: {}",
    "移動先のファイルシステムで使えない名前が {} 個あるため、何も移動していません: {}"};
constexpr Msg kListedCharacters{"\"{}\" ({})", "「{}」（{}）"};
constexpr Msg kListedNotText{"\"{}\" (not UTF-8 text)", "「{}」（UTF-8 ではない名前）"};
constexpr Msg kListedCase{"\"{}\" and \"{}\" (differ only in case)",
                          "「{}」と「{}」（大文字と小文字だけの違い）"};
constexpr Msg kListSeparator{"; ", "、"};
constexpr Msg kDestGone{
    "The destination \"{}\" went away during the move (was the drive removed?); nothing was "
    "moved",
    "移動中に移動先「{}」が見つからなくなりました（ドライブが取り外されましたか？）。何も移動して"
    "いません"};
constexpr Msg kCaseClash{
    "\"{}\" and \"{}\" differ only in upper and lower case, which the destination's file "
    "system doesn't tell apart; nothing was moved",
    "「{}」と「{}」は大文字と小文字だけが違い、移動先のファイルシステムでは区別されないため、何"
    "も移動していません"};
constexpr Msg kDestReadOnly{"The destination \"{}\" is read-only; nothing was moved",
                            "移動先「{}」は読み取り専用のため、何も移動していません"};
constexpr Msg kDestNotPermitted{
    "You don't have permission to write in the destination \"{}\"; nothing was moved",
    "移動先「{}」に書き込む権限がないため、何も移動していません"};
constexpr Msg kSourceGone{
    "\"{}\" went away during the move (was the drive removed?); the copy in \"{}\" is "
    "complete, and what wasn't removed from the drive yet is still there",
    "移動中に「{}」が見つからなくなりました（ドライブが取り外されましたか？）。「{}」へのコピー"
    "は完了しており、ドライブからまだ削除していないものはそのまま残っています"};
constexpr Msg kChangedDuringMove{
    "\"{}\" was changed while it was being moved; it was left where it was",
    "「{}」は移動中に変更されたため、元の場所に残しました"};

constexpr Msg kIsRoot{"\"{}\" is the root of the file system; it can't be deleted or moved",
                      "「{}」はファイルシステムのルートのため、削除も移動もできません"};
constexpr Msg kIsHome{"\"{}\" is your home folder; it can't be deleted or moved",
                      "「{}」はホームフォルダのため、削除も移動もできません"};
constexpr Msg kHoldsHome{"\"{}\" holds your home folder; it can't be deleted or moved",
                         "「{}」にはホームフォルダがあるため、削除も移動もできません"};
constexpr Msg kIsMountRoot{
    "\"{}\" is where a drive or folder is mounted; it can't be deleted or moved",
    "「{}」にはドライブかフォルダがマウントされているため、削除も移動もできません"};
constexpr Msg kLeftOnDrives{
    "{} is where a drive or folder is mounted; it was left as it was, with everything in it, and "
    "so were the folders that hold it",
    "{}にはドライブかフォルダがマウントされているため中身ごとそのまま残し、それを含むフォルダも"
    "残しました"};
constexpr Msg kListedPath{"\"{}\"", "「{}」"};
constexpr Msg kHoldsMount{
    "\"{}\" holds \"{}\", where a drive or folder is mounted; it can't be deleted or moved",
    "「{}」にはドライブかフォルダがマウントされている「{}」があるため、削除も移動もできません"};
constexpr Msg kPathUnknown{
    "The app can't tell whether \"{}\" holds your home folder or a place where a drive or folder "
    "is mounted, as its full path can't be found; it was left as it was",
    "「{}」の完全なパスが分からないため、ホームフォルダや、ドライブかフォルダがマウントされている"
    "場所があるかどうか判断できません。そのまま残しました"};
constexpr Msg kTableUnknown{
    "The app can't tell whether \"{}\" holds a place where a drive or folder is mounted, as the "
    "list of mounts can't be read; it was left as it was",
    "マウントの一覧を読めないため、「{}」にドライブかフォルダがマウントされている場所があるかどう"
    "か判断できません。そのまま残しました"};
constexpr Msg kKeptMoving{
    "The app can't tell whether \"{}\" holds a place where a drive or folder is mounted, as "
    "folders kept moving while it looked; it was left as it was",
    "調べている間にフォルダが移動し続けたため、「{}」にドライブかフォルダがマウントされている場所"
    "があるかどうか判断できません。そのまま残しました"};
constexpr Msg kLeftReplaced{"\"{}\" was left as it was: {}", "「{}」はそのまま残しました: {}"};
constexpr Msg kNoAnswer{
    "The app can't tell whether \"{}\" holds your home folder, as the drive \"{}\" doesn't "
    "answer; it was left as it was",
    "「{}」にホームフォルダがあるかどうか、ドライブ「{}」が応答しないため判断できません。そのまま"
    "残しました"};
constexpr Msg kDriveSilent{
    "\"{}\" can't be reached, as the drive \"{}\" doesn't answer; it was left as it was",
    "「{}」に届きません。ドライブ「{}」が応答しないため、そのまま残しました"};
constexpr Msg kDestDriveSilent{
    "The destination \"{}\" can't be reached, as the drive \"{}\" doesn't answer; nothing was "
    "moved",
    "移動先「{}」に届きません。ドライブ「{}」が応答しないため、何も移動していません"};

// Refuses the file system's root, the home folder and a mounted drive, and what holds them,
// before anything is touched: removing or moving one would take the system's own files with it.
// What was opened is judged, and only that is acted on afterwards.
Status refuse_system_folder(const platform::HeldEntry& held, const std::string& path) {
  using Kind = platform::SystemFolder::Kind;
  const auto found = platform::system_folder(held);
  if (!found) return ok_status();
  const std::string shown = lossy_utf8(path);
  switch (found->kind) {
    case Kind::Root:
      return err(localized(kIsRoot, shown));
    case Kind::Home:
      return err(localized(kIsHome, shown));
    case Kind::HoldsHome:
      return err(localized(kHoldsHome, shown));
    case Kind::MountRoot:
      return err(localized(kIsMountRoot, shown));
    case Kind::PathUnknown:
      return err(localized(kPathUnknown, shown));
    case Kind::Replaced:
      return err(localized(kLeftReplaced, shown, localized(platform::kEntryReplaced)));
    case Kind::TableUnknown:
      return err(localized(kTableUnknown, shown));
    case Kind::KeptMoving:
      return err(localized(kKeptMoving, shown));
    case Kind::NoAnswer:
      return err(localized(kNoAnswer, shown, lossy_utf8(found->inside)));
    case Kind::HoldsMount:
      break;
  }
  return err(localized(kHoldsMount, shown, lossy_utf8(found->inside)));
}

bool exists(const std::string& path) {
  return platform::kind_following_links(path) != FileKind::Missing;
}

bool is_folder(const std::string& path) {
  return platform::kind_following_links(path) == FileKind::Folder;
}

// A path ending in "." or ".." names a folder by one of its own entries: acting on it would
// reach the folder or its parent, never an item the user picked.
bool ends_in_dot_entry(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last == "." || last == "..";
}

struct Span {
  std::size_t begin, end;
};

// Components as a path library reads them: a root, then names; empty and "." components after
// the first are dropped, ".." is kept.
struct Components {
  bool root = false;
  std::vector<Span> parts;
};

Components components_of(std::string_view p) {
  Components c;
  c.root = !p.empty() && p.front() == '/';
  for (std::size_t i = 0; i <= p.size();) {
    std::size_t end = p.find('/', i);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view part = p.substr(i, end - i);
    const bool leading_dot = part == "." && i == 0;
    if (!part.empty() && (part != "." || leading_dot)) c.parts.push_back({i, end});
    i = end + 1;
  }
  return c;
}

bool same_components(std::string_view a, std::string_view b) {
  const Components ca = components_of(a), cb = components_of(b);
  if (ca.root != cb.root || ca.parts.size() != cb.parts.size()) return false;
  for (std::size_t i = 0; i < ca.parts.size(); ++i) {
    const auto& x = ca.parts[i];
    const auto& y = cb.parts[i];
    if (a.substr(x.begin, x.end - x.begin) != b.substr(y.begin, y.end - y.begin)) return false;
  }
  return true;
}

bool is_within_text(const std::string& child, const std::string& ancestor) {
  if (ancestor.empty()) return false;
  if (child == ancestor) return true;
  return child.size() > ancestor.size() && child.compare(0, ancestor.size(), ancestor) == 0 &&
         child[ancestor.size()] == '/';
}

}  // namespace

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::optional<std::string> parent_of(std::string_view path) {
  const Components c = components_of(path);
  if (c.parts.empty()) return std::nullopt;
  std::string_view head = path.substr(0, c.parts.back().begin);
  while (!head.empty() && head.back() == '/') head.remove_suffix(1);
  if (head.empty() && c.root) return std::string("/");
  return std::string(head);
}

std::optional<std::string> name_of(std::string_view path) {
  const Components c = components_of(path);
  if (c.parts.empty()) return std::nullopt;
  const std::string_view last =
      path.substr(c.parts.back().begin, c.parts.back().end - c.parts.back().begin);
  if (last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

Result<std::string> validate_entry_name(const std::string& name) {
  std::string trimmed = trim_unicode_whitespace(name);
  if (trimmed.empty()) return err(localized(kEnterName));
  if (trimmed == "." || trimmed == "..") return err(localized(kNameUnusable));
  if (trimmed.find_first_of("/\\") != std::string::npos) return err(localized(kNameSeparators));
  if (trimmed.find_first_of(":*?\"<>|") != std::string::npos) {
    return err(localized(kNameBadChars));
  }
  return trimmed;
}

std::string path_compare_key(std::string_view path) {
  std::string key = lossy_utf8(path);
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

bool same_path(const std::string& a, const std::string& b) {
  if (same_components(a, b)) return true;
  const auto ia = platform::file_identity(a);
  const auto ib = platform::file_identity(b);
  if (ia && ib) return *ia == *ib;
  return path_compare_key(a) == path_compare_key(b);
}

bool path_is_within(const std::string& child, const std::string& ancestor) {
  if (is_within_text(path_compare_key(child), path_compare_key(ancestor))) return true;
  // Also by location, so a ".." or a link can't hide that the child lies inside.
  const auto c = platform::canonical_path(child);
  const auto a = platform::canonical_path(ancestor);
  if (!c || !a) return false;
  return *a == "/" || is_within_text(*c, *a);
}

namespace {

// A name the destination can't hold, alone in its message or one of a list.
std::string name_refusal_text(const platform::NameRefusal& name, bool alone) {
  using Rule = platform::NameRefusal::Rule;
  const std::string entry = lossy_utf8(name.entry), detail = lossy_utf8(name.detail);
  switch (name.rule) {
    case Rule::Characters:
      return localized(alone ? kNameNotHeld : kListedCharacters, entry, detail);
    case Rule::NotText:
      return localized(alone ? kNameNotText : kListedNotText, entry);
    case Rule::Case:
      break;
  }
  return localized(alone ? kCaseClash : kListedCase, entry, detail);
}

std::string names_refusal_text(const std::vector<platform::NameRefusal>& names) {
  if (names.size() == 1) return name_refusal_text(names.front(), true);
  std::string listed;
  for (const auto& name : names) {
    if (!listed.empty()) listed += localized(kListSeparator);
    listed += name_refusal_text(name, false);
  }
  return localized(kNamesNotHeld, names.size(), listed);
}

// The user's message for a copy that failed or was refused; `target` is where it was going.
Status copy_failure_message(const platform::CopyError& failed, const std::string& target) {
  using Step = platform::CopyError::Step;
  const auto shown = [](const std::string& path) { return lossy_utf8(path); };
  const std::string destination = shown(parent_of(target).value_or(target));
  switch (failed.step) {
    case Step::MakeFolder:
      return err(localized(kCreateFolderFailed, failed.text));
    case Step::ReadFolder:
      return err(localized(kReadFolderFailed, failed.text));
    case Step::TargetTaken:
      return err(localized(kExistsInDest));
    case Step::Name:
      return err(localized(kMoveFailed, failed.text));
    case Step::TargetGone:
      return err(localized(kDestGone, destination));
    case Step::ReadOnly:
      return err(localized(kDestReadOnly, destination));
    case Step::NotPermitted:
      return err(localized(kDestNotPermitted, destination));
    case Step::NamesNotHeld:
      return err(names_refusal_text(failed.names));
    case Step::LinkNotHeld:
      return err(localized(kLinkNotHeld, shown(failed.entry)));
    case Step::LinkNotCarried:
      return err(localized(kLinkNotCarried, shown(failed.entry)));
    case Step::Changed:
      return err(localized(kChangedDuringMove, shown(failed.entry)));
    case Step::IntoItself:
      return err(localized(kIntoItself));
    case Step::CopyFile:
      break;
  }
  return err(localized(kCopyFileFailed, failed.text));
}

// Whether the folder that held the source, `before` the move, is gone or another device's now: a
// drive pulled out while its source was removed.
bool went_away(const std::optional<platform::FileId>& before, const std::string& folder) {
  const auto now = platform::file_identity(folder);
  return before && (!now || now->dev != before->dev);
}

// Across file systems: a copy beside the target, noted while it runs, then the source goes.
// Only what was copied and is unchanged since is removed: what was added or changed meanwhile
// stays where it is (named in the report), and a single file that changed is not moved at all.
Status copy_and_remove(const platform::HeldEntry& held, const std::string& target,
                       const std::optional<std::string>& notes_folder, MoveReport* report) {
  const std::string& source = held.path();
  const auto staging = platform::copy_staging(target);
  auto note = PendingCopy::note(notes_folder, staging);
  const auto parent = parent_of(source);
  const std::string source_folder = parent && !parent->empty() ? *parent : ".";
  const auto source_drive = platform::file_identity(source_folder);
  platform::CopiedEntries copied;
  // The note goes once its copy is gone; where the destination went away it stays, so that the
  // copy goes once the destination is back.
  const auto failure = [&](const platform::CopyError& failed) {
    if (failed.step == platform::CopyError::Step::TargetGone) note.keep();
    return copy_failure_message(failed, target);
  };
  const auto gone = [&] {
    return err(
        localized(kSourceGone, lossy_utf8(source), lossy_utf8(parent_of(target).value_or(target))));
  };
  const auto removal_failure = [&](const Msg& message, const std::string& text) {
    if (!went_away(source_drive, source_folder)) {
      return err(localized(message, text));
    }
    return gone();
  };
  const auto taking = [&](const std::string& hidden, const std::string& name) {
    note.taking(hidden, name);
  };
  // A link moves as the link itself, as a rename on one file system would move it.
  if (held.is_folder()) {
    if (auto failed = platform::copy_tree(held, target, staging, copied)) {
      return failure(*failed);
    }
    // A drive pulled out meanwhile may still be reached through what was opened: what it holds
    // stays, as the user would find it once it is back.
    if (went_away(source_drive, source_folder)) return gone();
    auto left = platform::remove_copied(held, copied, taking);
    if (!left) return removal_failure(kRemoveSourceFolder, left.error());
    if (report) {
      report->links_as_files = std::move(copied.links_as_files);
      report->left_in_source = std::move(*left);
    }
    return ok_status();
  }
  if (auto failed = platform::copy_entry(held, target, staging, copied)) {
    return failure(*failed);
  }
  if (went_away(source_drive, source_folder)) return gone();
  auto removed = platform::remove_if_unchanged(held, copied, taking);
  if (!removed) return removal_failure(kRemoveSourceFile, removed.error());
  if (!removed->moved) {
    platform::remove_copy(target, copied);
    return err(localized(kChangedDuringMove, lossy_utf8(name_of(source).value_or(source))));
  }
  if (report) report->left_in_source = std::move(removed->left);
  return ok_status();
}

// Moves the held entry to `to` (a name in the open folder `to_dir`, or a path with
// platform::kToPath), which is `target`: by a rename, else across file systems by a copy and a
// removal.
Status move_held(const platform::HeldEntry& held, int to_dir, const std::string& to,
                 const std::string& target, const std::optional<std::string>& notes_folder,
                 MoveReport* report) {
  auto renamed = platform::rename_held(held, to_dir, to);
  if (!renamed) return ok_status();
  if (!renamed->cross_device) return err(localized(kMoveFailed, renamed->text));
  // What an earlier move killed midway left beside its destination goes first.
  remove_abandoned_copies(notes_folder);
  return copy_and_remove(held, target, notes_folder, report);
}

// Whether the link `path` leads to anything, looked for a limited time: one into a drive that
// doesn't answer is taken to.
bool leads_somewhere(const std::string& path) {
  const auto reached =
      platform::reach_in_time(path, platform::Last::Followed,
                              std::chrono::steady_clock::now() + platform::drive_answer_limit());
  return reached.silent || reached.fd.valid();
}

// The existing item a command acts on, opened once, or `missing` (a path ending in a dot entry, a
// link leading nowhere); `failed` formats any other error. Each drive on the way to it, and its
// own, is asked first for a limited time (a mount's root is not, as its own drive holds nothing
// of it): where one doesn't answer, nothing was done. Nothing but a link is looked up through its
// path before it is judged.
Result<platform::HeldEntry> open_source(
    const std::string& source, const Msg& missing,
    const std::function<std::string(const std::string&)>& failed) {
  if (ends_in_dot_entry(source)) return err(localized(missing));
  if (auto silent = platform::silent_drive(source, platform::Last::Asked)) {
    return err(localized(kDriveSilent, lossy_utf8(source), lossy_utf8(*silent)));
  }
  auto held = platform::HeldEntry::open(source);
  if (!held) {
    if (held.error() == os_error_text(ENOENT)) return err(localized(missing));
    return err(failed(held.error()));
  }
  if (held->is_link() && !leads_somewhere(source)) return err(localized(missing));
  return held;
}

// Refuses a destination inside the held folder, by its path or by identity through any name of it
// (a second mount of its drive): the copy across the mounts would copy into itself.
Status refuse_inside(const std::string& dest_dir, const platform::HeldEntry& held) {
  if (path_is_within(dest_dir, held.path())) return err(localized(kIntoItself));
  switch (platform::folder_inside(dest_dir, held)) {
    case platform::Inside::No:
      return ok_status();
    case platform::Inside::Yes:
      return err(localized(kIntoItself));
    case platform::Inside::Unknown:
      break;
  }
  return err(localized(kInsideUnknown, lossy_utf8(dest_dir)));
}

std::function<std::string(const std::string&)> formatted(const Msg& msg) {
  return [&msg](const std::string& text) { return localized(msg, text); };
}

// The paths a removal left whole below `folder`, as a message lists them.
std::string listed_paths(const std::string& folder, const std::vector<std::string>& below) {
  std::string listed;
  for (const auto& path : below) {
    if (!listed.empty()) listed += localized(kListSeparator);
    listed += localized(kListedPath, lossy_utf8(join_path(folder, path)));
  }
  return listed;
}

}  // namespace

Status move_entry(const std::string& source, const std::string& target,
                  const std::optional<std::string>& notes_folder, MoveReport* report) {
  auto held = platform::HeldEntry::open(source);
  if (!held) return err(localized(kMoveFailed, held.error()));
  return move_held(*held, platform::kToPath, target, target, notes_folder, report);
}

Result<std::string> make_browser_folder(const std::string& parent, const std::string& name) {
  if (!is_folder(parent)) return err(localized(kParentNotFound));
  auto valid = validate_entry_name(name);
  if (!valid) return std::move(valid).take_error();
  std::string target = join_path(parent, *valid);
  if (exists(target)) return err(localized(kSameNameExists));
  auto made = platform::make_folder(target);
  if (!made) return err(localized(kCreateFolderFailed, made.error()));
  return lossy_utf8(target);
}

Result<std::string> rename_browser_entry(const std::string& source, const std::string& new_name) {
  auto held = open_source(source, kItemNotFound, formatted(kMoveFailed));
  if (!held) return std::move(held).take_error();
  auto valid = validate_entry_name(new_name);
  if (!valid) return std::move(valid).take_error();
  auto parent = parent_of(source);
  if (!parent || parent->empty()) return err(localized(kNoParent));
  if (auto refused = refuse_system_folder(*held, source); !refused) {
    return std::move(refused).take_error();
  }
  std::string target = join_path(*parent, *valid);
  // Only the case changes: where the file system ignores case the new name finds the entry
  // itself, so neither "the same path" nor "already exists" holds.
  const auto old_name = name_of(source);
  if (old_name && *old_name != *valid && ascii_lower(*old_name) == ascii_lower(*valid)) {
    if (auto failed = platform::rename_held_changing_case(*held, *valid)) {
      if (failed->text == os_error_text(EEXIST)) return err(localized(kSameNameExists));
      return err(localized(kMoveFailed, failed->text));
    }
    return lossy_utf8(target);
  }
  if (same_path(source, target)) return lossy_utf8(source);
  if (exists(target)) return err(localized(kSameNameExists));
  // Within the folder that was opened, whatever its path names by now.
  auto moved = move_held(*held, held->folder(), *valid, target, std::nullopt, nullptr);
  if (!moved) return std::move(moved).take_error();
  return lossy_utf8(target);
}

Result<std::string> move_browser_entry(const std::string& source, const std::string& dest_dir,
                                       const std::optional<std::string>& notes_folder,
                                       MoveReport* report) {
  auto held = open_source(source, kSourceNotFound, formatted(kMoveFailed));
  if (!held) return std::move(held).take_error();
  if (auto refused = refuse_system_folder(*held, source); !refused) {
    return std::move(refused).take_error();
  }
  if (auto silent = platform::silent_drive(dest_dir, platform::Last::FolderAsked)) {
    return err(localized(kDestDriveSilent, lossy_utf8(dest_dir), lossy_utf8(*silent)));
  }
  if (!is_folder(dest_dir)) return err(localized(kDestNotFound));
  auto name = name_of(source);
  if (!name) return err(localized(kNoSourceName));
  std::string target = join_path(dest_dir, *name);
  if (same_path(source, target)) return err(localized(kAlreadyThere));
  auto parent = parent_of(source);
  if (parent && same_path(*parent, dest_dir)) return err(localized(kAlreadyInFolder));
  // A link moves alone, wherever it leads.
  if (held->is_folder()) {
    if (auto inside = refuse_inside(dest_dir, *held); !inside)
      return std::move(inside).take_error();
  }
  if (exists(target)) return err(localized(kExistsInDest));
  auto moved = move_held(*held, platform::kToPath, target, target, notes_folder, report);
  if (!moved) return std::move(moved).take_error();
  return lossy_utf8(target);
}

Status delete_browser_entry(const std::string& source) {
  auto held = open_source(source, kItemNotFound, [&](const std::string& text) {
    return localized(is_folder(source) ? kDeleteFolderFailed : kDeleteFileFailed, text);
  });
  if (!held) return std::move(held).take_error();
  if (auto refused = refuse_system_folder(*held, source); !refused) return refused;
  const Msg& failed = held->is_link()     ? kDeleteLinkFailed
                      : held->is_folder() ? kDeleteFolderFailed
                                          : kDeleteFileFailed;
  // The entry itself: a link goes as a link, whatever it leads to.
  if (held->is_folder()) {
    auto left = platform::remove_held_folder(*held);
    if (!left) return err(localized(kDeleteFolderFailed, left.error()));
    if (!left->empty()) {
      return err(localized(kDeleteFolderFailed,
                           localized(kLeftOnDrives, listed_paths(held->path(), *left))));
    }
    return ok_status();
  }
  auto removed = platform::remove_held_file(*held);
  if (!removed) return err(localized(failed, removed.error()));
  return ok_status();
}

namespace {

Result<Answer> text_answer(Result<std::string> r) {
  if (!r) return std::move(r).take_error();
  return json_answer(json(*r));
}

}  // namespace

void register_file_ops_commands(CommandTable& table) {
  table.add("create_fs_dir", [](Call& call) -> Result<Answer> {
    std::string parent = call.args.text("parent"), name = call.args.text("name");
    return text_answer(call.blocking([=] { return make_browser_folder(parent, name); }));
  });
  table.add("rename_fs_entry", [](Call& call) -> Result<Answer> {
    std::string source = call.args.text("source"), name = call.args.text("newName");
    return text_answer(call.blocking([=] { return rename_browser_entry(source, name); }));
  });
  table.add("move_fs_entry", [](Call& call) -> Result<Answer> {
    std::string source = call.args.text("source"), dest = call.args.text("destDir");
    const auto notes = pending_copies_folder(call.app());
    MoveReport report;
    auto moved = call.blocking([&] { return move_browser_entry(source, dest, notes, &report); });
    if (!moved || (report.links_as_files.empty() && report.left_in_source.empty())) {
      return text_answer(std::move(moved));
    }
    // Said, so the page can tell the user what the destination holds instead of the links, and
    // what stayed behind.
    ordered_json answer;
    answer["path"] = *moved;
    const auto add = [&](const char* key, const std::vector<std::string>& paths) {
      if (paths.empty()) return;
      answer[key] = json::array();
      for (const auto& path : paths) answer[key].push_back(lossy_utf8(path));
    };
    add("linksCopiedAsFiles", report.links_as_files);
    add("leftInSource", report.left_in_source);
    return json_answer(answer);
  });
  table.add("delete_fs_entry", [](Call& call) -> Result<Answer> {
    std::string source = call.args.text("source");
    auto r = call.blocking([=] { return delete_browser_entry(source); });
    if (!r) return std::move(r).take_error();
    return null_answer();
  });
  table.refuse_nul_paths("create_fs_dir", {{"parent", kParentNotFound}, {"name", kNameBadChars}});
  table.refuse_nul_paths("rename_fs_entry",
                         {{"source", kItemNotFound}, {"newName", kNameBadChars}});
  table.refuse_nul_paths("move_fs_entry",
                         {{"source", kSourceNotFound}, {"destDir", kDestNotFound}});
  table.refuse_nul_paths("delete_fs_entry", {{"source", kItemNotFound}});
}

}  // namespace mv
