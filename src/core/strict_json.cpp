#include "core/strict_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"

namespace mv {

namespace {

using json = nlohmann::json;

std::string too_deep_text(std::size_t max_depth) {
  return fmt::format("nested deeper than {} levels", max_depth);
}

// nlohmann's description without its "[json.exception.…] " tag and, for a syntax error, the
// position it puts in front; the position follows instead, counted over the bytes read. The
// description may quote a whole token of the text, so only its start is kept.
std::string reader_error_text(const nlohmann::detail::exception& error, std::string_view text) {
  std::string message = error.what();
  if (message.rfind("[json.exception.", 0) == 0) {
    if (auto close = message.find("] "); close != std::string::npos) message.erase(0, close + 2);
  }
  const auto* parse = dynamic_cast<const json::parse_error*>(&error);
  if (parse && message.rfind("parse error", 0) == 0) {
    if (auto colon = message.find(": "); colon != std::string::npos) message.erase(0, colon + 2);
  }
  message = truncate_chars(lossy_utf8(message), kPeerTextQuote);
  if (!parse || parse->byte == 0) return message;
  const std::string_view read = text.substr(0, std::min<std::size_t>(parse->byte, text.size()));
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
  const auto last_newline = read.rfind('\n');
  const std::size_t column =
      last_newline == std::string_view::npos ? read.size() : read.size() - last_newline - 1;
  return fmt::format("{} at line {} column {}", message, line, column);
}

// Builds the DOM from parser events, refusing a repeated member name at any depth and
// containers nested deeper than the limit.
class StrictBuilder : public json::json_sax_t {
 public:
  StrictBuilder(std::string_view text, std::size_t max_depth)
      : text_(text), max_depth_(max_depth) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (!frames_.back().names.insert(name).second) {
      return fail(fmt::format("duplicate member \"{}\"", truncate_chars(name, kPeerTextQuote)));
    }
    key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return fail(reader_error_text(e, text_));
  }

  json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    json* value;
    std::set<std::string> names;
  };

  bool fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }

  // Places a value at the current position and answers where it now lives.
  json* place(json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *frames_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  bool put(json value) {
    place(std::move(value));
    return true;
  }

  bool open(json container) {
    if (frames_.size() >= max_depth_) {
      return fail(too_deep_text(max_depth_));
    }
    frames_.push_back(Frame{place(std::move(container)), {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  std::string_view text_;
  std::size_t max_depth_;
  json root_;
  std::vector<Frame> frames_;
  std::string key_;
  std::string error_;
};

// Follows the member names of every open object, stopping at the first repeat.
class DuplicateFinder : public json::json_sax_t {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    objects_.push_back(Names{true, {}});
    return true;
  }
  bool end_object() override {
    objects_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    objects_.push_back(Names{false, {}});
    return true;
  }
  bool end_array() override {
    objects_.pop_back();
    return true;
  }
  bool key(string_t& name) override {
    if (objects_.size() == 1) top_ = name;
    if (!objects_.back().names.insert(name).second) {
      found_ = DuplicateMember{top_, name};
      return false;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  std::optional<DuplicateMember> found_;

 private:
  struct Names {
    bool object;
    std::set<std::string> names;
  };
  std::vector<Names> objects_;
  std::string top_;
};

}  // namespace

std::optional<DuplicateMember> find_duplicate_member(std::string_view text) {
  DuplicateFinder finder;
  json::sax_parse(text.begin(), text.end(), &finder, json::input_format_t::json,
                  /*strict=*/true, /*ignore_comments=*/false);
  // A repeat inside the top level of a non-object has no member to name.
  if (finder.found_ && finder.found_->top.empty()) return std::nullopt;
  return finder.found_;
}

Result<nlohmann::json> read_strict_json(std::string_view text, std::size_t max_depth) {
  // The parser skips a byte-order mark silently; JSON text never starts with one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return err("a byte-order mark before the JSON text");
  StrictBuilder builder(text, max_depth);
  bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return err(builder.error().empty() ? "invalid JSON" : builder.error());
  return builder.take();
}

Status check_json_depth(const nlohmann::json& value, std::size_t max_depth) {
  // Containers still to look into, with their depth; leaves are never stacked.
  std::vector<std::pair<const json*, std::size_t>> open;
  if (value.is_structured()) open.emplace_back(&value, 1);
  while (!open.empty()) {
    const auto [container, depth] = open.back();
    open.pop_back();
    if (depth > max_depth) return err(too_deep_text(max_depth));
    for (const json& item : *container) {
      if (item.is_structured()) open.emplace_back(&item, depth + 1);
    }
  }
  return ok_status();
}

const std::string* string_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace mv
