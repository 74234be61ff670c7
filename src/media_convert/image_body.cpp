/*
 * Parses command bodies in two ways: a SAX pass that builds one flat object, and an ordinary DOM
 * parse. A save_image_file body tries the SAX pass first; its callbacks return false to stop the
 * parser, and flags record whether the text was bad JSON or just had an unexpected shape. Bad JSON
 * yields a discarded value at once, while an unexpected shape falls through to the DOM parse of
 * the same text. A live_translate_start object is also searched for repeated members after its
 * parse.
 */
#include "media_convert/image_body.h"

#include <cstdint>
#include <vector>

#include "core/strict_json.h"

namespace mv {

namespace {

using json = nlohmann::json;

// Keeps the top-level object's scalars and reads its "data" array into bytes; anything it
// does not expect gives up, and the caller parses the text whole.
class SaveImageBodyReader : public nlohmann::json_sax<json> {
 public:
  bool null() override { return scalar(nullptr); }
  bool boolean(bool v) override { return scalar(v); }
  bool number_integer(number_integer_t v) override {
    if (in_data_) return give_up();
    return scalar(v);
  }
  bool number_unsigned(number_unsigned_t v) override {
    // Negative integers arrive through number_integer instead, so within "data" 255 is stored
    // while 256 and -1 both give up.
    if (in_data_) {
      if (v > 255) return give_up();
      bytes_.push_back(static_cast<std::uint8_t>(v));
      return true;
    }
    return scalar(v);
  }
  bool number_float(number_float_t v, const string_t&) override {
    if (in_data_) return give_up();
    return scalar(v);
  }
  bool string(string_t& v) override {
    if (in_data_) return give_up();
    return scalar(v);
  }
  bool binary(binary_t&) override { return give_up(); }
  bool start_object(std::size_t) override {
    if (in_data_) return give_up();
    ++depth_;
    return depth_ == 1 || skip();
  }
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = k;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (in_data_ || depth_ == 0) return give_up();
    ++depth_;
    if (depth_ == 2 && key_ == "data") {
      in_data_ = true;
      saw_data_ = true;
      return true;
    }
    return skip();
  }
  bool end_array() override {
    --depth_;
    if (in_data_) {
      in_data_ = false;
      // The reset leaves an empty vector after the move, so a second "data" array starts afresh
      // and replaces the first.
      out_["data"] = json::binary(std::move(bytes_));
      bytes_ = {};
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    syntax_error_ = true;
    return false;
  }

  bool usable() const { return !gave_up_ && !syntax_error_ && saw_data_; }
  bool syntax_error() const { return syntax_error_; }
  json take() { return std::move(out_); }

 private:
  template <class V>
  bool scalar(V&& v) {
    if (depth_ == 0) return give_up();
    if (depth_ == 1) out_[key_] = std::forward<V>(v);
    return true;
  }
  // Nested values other than the byte array are not expected here.
  bool skip() { return give_up(); }
  // Stopping this way raises no parse_error, so syntax_error_ stays false and the caller goes on
  // to the DOM parse.
  bool give_up() {
    gave_up_ = true;
    return false;
  }

  json out_ = json::object();
  std::vector<std::uint8_t> bytes_;
  std::string key_;
  int depth_ = 0;
  bool in_data_ = false, saw_data_ = false, gave_up_ = false, syntax_error_ = false;
};

}  // namespace

json parse_command_json(std::string_view command, std::string_view text) {
  if (command == "save_image_file") {
    SaveImageBodyReader reader;
    // The final true makes the parse strict: text left over after the object is a syntax error.
    json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true);
    if (reader.usable()) return reader.take();
    if (reader.syntax_error()) return json(json::value_t::discarded);
  }
  json parsed = json::parse(text, nullptr, false);
  // These commands refuse a member given twice, under the member it sits in.
  if (command == "live_translate_start" && parsed.is_object()) {
    if (auto repeat = find_duplicate_member(text)) {
      parsed[repeat->top] = json{{std::string(DUPLICATE_MEMBER_MARK), repeat->name}};
    }
  }
  return parsed;
}

}  // namespace mv
