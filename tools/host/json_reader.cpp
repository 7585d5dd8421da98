/*
 * Parses JSON by recursive descent over a string, with a single position that moves forward as
 * text is accepted. ParseJson makes a Reader for one call; its Document method reads one value and
 * then insists that only white space is left. Value looks at the first character and hands over to
 * the string, literal or number routine, or calls itself for nested items. A failure anywhere
 * returns false up the whole chain, leaving the position near the fault for the message and the
 * result possibly half filled.
 */
#include "host/json_reader.h"

#include <cstdlib>

namespace diskspace_tool {
namespace {

class Reader {
 public:
  // Keeps a reference, so the text must outlive the reader.
  explicit Reader(const std::string& text) : text_(text) {}

  bool Document(Json* value, std::string* error) {
    // SkipSpace runs through the comma operator only after a value was read. For "1 x" the error
    // names offset 2, where the leftover begins.
    if (!Value(value, 0) || (SkipSpace(), pos_ != text_.size())) {
      *error = "not JSON at offset " + std::to_string(pos_);
      return false;
    }
    return true;
  }

 private:
  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }

  // Moves the position only on a match, so the next candidate can be tried from the same place.
  // Text after the word is left for the caller to refuse, as in "truex".
  bool Literal(const char* word) {
    const std::string expected(word);
    if (text_.compare(pos_, expected.size(), expected) != 0) return false;
    pos_ += expected.size();
    return true;
  }

  // Appends to `out` and leaves the position just past the closing quote; reaching the end of the
  // text without that quote is a failure.
  bool String(std::string* out) {
    if (pos_ >= text_.size() || text_[pos_] != '"') return false;
    ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char e = text_[pos_++];
      switch (e) {
        case '"': case '\\': case '/': *out += e; break;
        case 'n': *out += '\n'; break;
        case 't': *out += '\t'; break;
        case 'r': *out += '\r'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        // ASCII codes are kept and higher ones become '?'. A byte that JsonWriter escaped as
        // U+DCFF therefore reads back as '?', not as the byte.
        case 'u': {
          if (pos_ + 4 > text_.size()) return false;
          const long code = std::strtol(text_.substr(pos_, 4).c_str(), nullptr, 16);
          pos_ += 4;
          *out += code < 0x80 ? static_cast<char>(code) : '?';
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  bool Number(double* out) {
    const std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    // Skips a run of digits and tells whether there was at least one, which is what refuses "-",
    // "1." and "1e".
    auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ > from;
    };
    if (!digits()) return false;
    if (pos_ < text_.size() && text_[pos_] == '.' && (++pos_, !digits())) return false;
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digits()) return false;
    }
    *out = std::strtod(text_.substr(start, pos_ - start).c_str(), nullptr);
    return true;
  }

  bool Value(Json* value, int depth) {
    // Bounds the recursion, so deeply nested input fails instead of exhausting the stack. The
    // outermost value has depth 0.
    if (depth > 64) return false;
    SkipSpace();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '{') {
      value->type = Json::Type::kObject;
      ++pos_;
      SkipSpace();
      if (pos_ < text_.size() && text_[pos_] == '}') return ++pos_, true;
      for (;;) {
        // After a comma the loop demands another name, so a trailing comma in an object fails
        // here.
        SkipSpace();
        std::string name;
        if (!String(&name)) return false;
        SkipSpace();
        if (pos_ >= text_.size() || text_[pos_++] != ':') return false;
        // Has to come before members[name] below, which creates the entry.
        if (value->members.count(name) != 0) return false;  // a name given twice
        if (!Value(&value->members[name], depth + 1)) return false;
        SkipSpace();
        if (pos_ < text_.size() && text_[pos_] == ',') { ++pos_; continue; }
        return pos_ < text_.size() && text_[pos_++] == '}';
      }
    }
    if (c == '[') {
      value->type = Json::Type::kArray;
      ++pos_;
      SkipSpace();
      if (pos_ < text_.size() && text_[pos_] == ']') return ++pos_, true;
      for (;;) {
        // The item is parsed in place. The reference from back() stays valid because the nested
        // call adds to that item's own containers, not to this vector.
        value->items.emplace_back();
        if (!Value(&value->items.back(), depth + 1)) return false;
        SkipSpace();
        if (pos_ < text_.size() && text_[pos_] == ',') { ++pos_; continue; }
        return pos_ < text_.size() && text_[pos_++] == ']';
      }
    }
    if (c == '"') return value->type = Json::Type::kString, String(&value->text);
    if (Literal("true")) return value->type = Json::Type::kBool, value->boolean = true, true;
    // The boolean is left at its default of false, so `value` is expected to be freshly made.
    if (Literal("false")) return value->type = Json::Type::kBool, true;
    if (Literal("null")) return value->type = Json::Type::kNull, true;
    // Whatever matched nothing above is tried as a number, which also turns away stray characters
    // such as a ']' after a comma.
    value->type = Json::Type::kNumber;
    return Number(&value->number);
  }

  const std::string& text_;
  std::size_t pos_ = 0;
};

}  // namespace

const Json& Json::operator[](const std::string& name) const {
  // One shared null outlives the call, so the returned reference stays valid. Its members are
  // empty, so a chained lookup through a missing name yields null again.
  static const Json kNull;
  auto it = members.find(name);
  return it == members.end() ? kNull : it->second;
}

bool ParseJson(const std::string& text, Json* value, std::string* error) {
  return Reader(text).Document(value, error);
}

}  // namespace diskspace_tool
