/*
 * Builds JSON text by appending to one string as the calls arrive, so nothing can be taken back or
 * reordered. Values pass through BeforeValue, which decides on a comma from two pieces of shared
 * state: a stack with one flag per open container, and a flag saying that a key has just been
 * written. Begin and End calls push and pop that stack and have to be paired by the caller.
 * Strings are escaped on the way out, with bytes that are not UTF-8 kept recoverable.
 */
#include "host/json.h"

#include <cmath>
#include <cstdio>

namespace diskspace_tool {

// A value right after its key takes no comma, since the key already placed it. With no container
// open nothing is written, so successive top-level values run together without a separator.
void JsonWriter::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

// Needs an open container: pop_back on an empty stack is undefined. The parent's flag was already
// cleared by the matching Begin, so the next sibling gets its comma.
JsonWriter& JsonWriter::EndObject() {
  out_ += '}';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

// String places the comma before the name. The flag must be set after that call, or String would
// consume it and the value would be preceded by a comma.
JsonWriter& JsonWriter::Key(const std::string& name) {
  String(name);
  out_ += ':';
  afterKey_ = true;
  return *this;
}

namespace {


void AppendEscaped(std::string* out, unsigned value) {
  // Backslash, u, four digits and the terminator take 7 bytes; the callers pass at most 0xDCFF.
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", value);
  *out += escaped;
}

}  // namespace

// Reads text[0] unconditionally, so `left` must be at least 1. An ASCII byte also gives 0, which
// is why String handles those before calling.
std::size_t Utf8SequenceAt(const unsigned char* text, std::size_t left) {
  const unsigned char lead = text[0];
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The second byte's range carries the special cases: E0 and F0 raise its lower bound against
    // overlong forms, ED lowers the upper bound against surrogates, and F4 does so to stay within
    // U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length test comes first, so a sequence cut off by the end of the text is refused before
  // text[1] is read.
  if (left < length || text[1] < low || text[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (text[i] < 0x80 || text[i] > 0xBF) return 0;
  }
  return length;
}

// Names are 8-bit strings of the file system's own. What is UTF-8 goes as it is; a byte
// that begins no UTF-8 sequence goes as the lone surrogate U+DC80..U+DCFF, the way Python's
// surrogateescape carries such a byte, so that the line stays valid JSON and a reader can
// get the very bytes back.
JsonWriter& JsonWriter::String(const std::string& value) {
  BeforeValue();
  out_ += '"';
  const unsigned char* text = reinterpret_cast<const unsigned char*>(value.data());
  for (std::size_t i = 0; i < value.size();) {
    const unsigned char c = text[i];
    if (c >= 0x80) {
      const std::size_t length = Utf8SequenceAt(text + i, value.size() - i);
      if (length == 0) {
        // Byte 0xFF becomes U+DCFF. One byte is consumed, so the following byte is judged afresh
        // as a possible lead.
        AppendEscaped(&out_, 0xDC00u + c);
        ++i;
      } else {
        out_.append(value, i, length);
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        if (c < 0x20) {
          AppendEscaped(&out_, c);
        } else {
          out_ += static_cast<char>(c);
        }
    }
    ++i;
  }
  out_ += '"';
  return *this;
}

JsonWriter& JsonWriter::Number(double value) {
  // JSON has no NaN or infinity. Null calls BeforeValue itself, so this test has to precede the
  // call below, or the separator would be handled twice.
  if (!std::isfinite(value)) return Null();
  BeforeValue();
  char text[32];
  // Six significant digits: 1234567 comes out as 1.23457e+06, so counts that must stay exact go
  // through Integer.
  std::snprintf(text, sizeof text, "%.6g", value);
  out_ += text;
  return *this;
}

JsonWriter& JsonWriter::Integer(int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::Field(const std::string& name, const std::string& value) {
  return Key(name).String(value);
}
// Without this overload a string literal would pick the bool one, because pointer to bool is a
// built-in conversion and std::string is not.
JsonWriter& JsonWriter::Field(const std::string& name, const char* value) {
  return Key(name).String(value);
}
JsonWriter& JsonWriter::Field(const std::string& name, int64_t value) {
  return Key(name).Integer(value);
}
JsonWriter& JsonWriter::Field(const std::string& name, uint32_t value) {
  return Key(name).Integer(value);
}
JsonWriter& JsonWriter::Field(const std::string& name, double value) {
  return Key(name).Number(value);
}
JsonWriter& JsonWriter::Field(const std::string& name, bool value) {
  return Key(name).Bool(value);
}

void LetterValue(JsonWriter& json, char letter) {
  if (letter == 0) {
    json.Null();
  } else {
    json.String(std::string(1, letter));
  }
}

}  // namespace diskspace_tool
