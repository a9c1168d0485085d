// Reading one command message's JSON text, for the bridge and the harness.
//
// Every fault comes back as a description with its line and column, never as
// an exception: malformed text, a number beyond the double range (which the
// library reports as out_of_range rather than as a parse error), and nesting
// deeper than kMaxJsonDepth. The reader builds nothing recursively, but those
// who take the value do: copying or writing out a value recurses once per
// level, and an ordered object that grows copies its values, so a line of
// 100,000 brackets would overflow the stack of whoever handles it next. Pages
// never nest their messages more than a few levels.
//
// The time grows with the text's length, whatever its keys (MessageBuilder).
#pragma once

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/command.hpp"

namespace glimbra::protocol {

inline constexpr std::size_t kMaxJsonDepth = 128;

// " at line L, column C" for the end of `text`, counted as the library
// counts in its own descriptions.
inline std::string line_and_column_at_end(std::string_view text) {
  const auto lines = std::count(text.begin(), text.end(), '\n');
  const auto last_break = text.rfind('\n');
  const std::size_t column = last_break == std::string_view::npos ? text.size() : text.size() - last_break - 1;
  return " at line " + std::to_string(lines + 1) + ", column " + std::to_string(column);
}

namespace json_text_detail {

// The library's description without its "[json.exception.parse_error.101] " tag.
inline std::string without_tag(std::string what) {
  if (const auto tag_end = what.find("] "); what.starts_with("[json.exception") && tag_end != std::string::npos) {
    what.erase(0, tag_end + 2);
  }
  return what;
}

// The offset just past the bracket that opens level kMaxJsonDepth + 1, or
// npos. Brackets inside strings do not count; text that is malformed in other
// ways is left to the reader.
inline std::size_t too_deep_at(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return i + 1;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

// Builds the value that the library's own reader builds, in time that grows
// with the text. The ordered object looks for a key among all its members on
// every insertion, so the library's reader spent n²/2 comparisons on an
// object of n keys (100,000 keys: 15 s). Here an object's members are
// gathered as they come, repeats and all, and settled once at its end: a
// repeated key keeps the place where it first stood and takes the value it
// was given last, as the library's reader leaves it. Repeats are found by
// sorting the keys, not by hashing them, so that no choice of keys can make
// the work quadratic again. Every value is moved into place, never copied.
class MessageBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit MessageBuilder(std::string_view text) : text_(text) {}

  // The value, once the reader has accepted the text.
  Json value;
  // The description, once the reader has given up.
  std::string fault;

  bool null() override { return put(nullptr); }
  bool boolean(bool b) override { return put(b); }
  bool number_integer(number_integer_t n) override { return put(n); }
  bool number_unsigned(number_unsigned_t n) override { return put(n); }
  bool number_float(number_float_t n, const string_t&) override { return put(n); }
  // The reader fills its token buffer anew for every token, so a string or a
  // key may be taken out of it.
  bool string(string_t& s) override { return put(std::move(s)); }
  bool binary(binary_t& b) override { return put(std::move(b)); }
  bool start_object(std::size_t) override {
    open_.push_back({true, {}, {}});
    return true;
  }
  bool key(string_t& k) override {
    open_.back().members.emplace_back(std::move(k), nullptr);
    return true;
  }
  bool end_object() override {
    Json object = settled(open_.back().members);
    open_.pop_back();
    return put(std::move(object));
  }
  bool start_array(std::size_t) override {
    open_.push_back({false, {}, {}});
    return true;
  }
  bool end_array() override {
    Json array(std::move(open_.back().elements));
    open_.pop_back();
    return put(std::move(array));
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    fault = without_tag(e.what());
    // A parse error names its place itself; a number beyond the double range
    // (out_of_range) does not, and gets the place where the reader stopped.
    if (dynamic_cast<const nlohmann::detail::parse_error*>(&e) == nullptr) {
      fault += line_and_column_at_end(text_.substr(0, std::min(position, text_.size())));
    }
    return false;
  }

 private:
  struct Open {
    bool is_object;
    std::vector<std::pair<std::string, Json>> members;  // in the order read, repeats and all
    Json::array_t elements;
  };

  bool put(Json v) {
    if (open_.empty()) {
      value = std::move(v);
    } else if (open_.back().is_object) {
      open_.back().members.back().second = std::move(v);
    } else {
      open_.back().elements.push_back(std::move(v));
    }
    return true;
  }

  static Json settled(std::vector<std::pair<std::string, Json>>& members) {
    // The places sorted by key and, for one key, by place: each run of one
    // key starts at its first place and ends at its last value.
    std::vector<std::size_t> order(members.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const int c = members[a].first.compare(members[b].first);
      return c < 0 || (c == 0 && a < b);
    });
    std::vector<bool> kept(members.size(), true);
    std::size_t count = 0;
    for (std::size_t run = 0; run < order.size(); ++count) {
      std::size_t end = run + 1;
      while (end < order.size() && members[order[end]].first == members[order[run]].first) ++end;
      if (end - run > 1) members[order[run]].second = std::move(members[order[end - 1]].second);
      for (std::size_t i = run + 1; i < end; ++i) kept[order[i]] = false;
      run = end;
    }
    // The keys are unique now, so the members go straight into the ordered
    // object's vector: its own insertion would search them again.
    Json::object_t object;
    object.reserve(count);
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (kept[i]) object.emplace_back(std::move(members[i].first), std::move(members[i].second));
    }
    return Json(std::move(object));
  }

  std::string_view text_;
  std::vector<Open> open_;  // the arrays and objects not yet closed, innermost last
};

}  // namespace json_text_detail

struct JsonTextFault {
  std::string description;  // with its line and column
};

// The value of `text`, or the description of its fault.
inline std::variant<Json, JsonTextFault> read_json_text(std::string_view text) {
  using namespace json_text_detail;
  if (const std::size_t at = too_deep_at(text); at != std::string_view::npos) {
    return JsonTextFault{"recursion limit exceeded" + line_and_column_at_end(text.substr(0, at))};
  }
  MessageBuilder builder(text);
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return JsonTextFault{std::move(builder.fault)};
  return std::move(builder.value);
}

}  // namespace glimbra::protocol
