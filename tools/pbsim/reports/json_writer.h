// A small JSON writer for the reports: keys in the order written, integers
// only, and the lists the reports share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/pbsim/plant/warnings.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim {

// A small JSON writer: keys in the order written, integers only.
class Json {
 public:
  std::string Take() { return std::move(out_) + "\n"; }

  Json& Open(char bracket) {
    Comma();
    out_ += bracket;
    first_ = true;
    ++depth_;
    return *this;
  }
  Json& Close(char bracket) {
    --depth_;
    if (!first_) Newline();
    out_ += bracket;
    first_ = false;
    return *this;
  }
  Json& Key(const std::string& key) {
    Comma();
    String(key);
    out_ += ": ";
    pending_value_ = true;
    return *this;
  }
  Json& Value(const std::string& text) {
    Comma();
    String(text);
    return *this;
  }
  Json& Value(const char* text) { return Value(std::string(text)); }
  Json& Value(int64_t number) {
    Comma();
    out_ += std::to_string(number);
    return *this;
  }
  Json& Value(uint64_t number) {
    Comma();
    out_ += std::to_string(number);
    return *this;
  }
  Json& Value(double number) {
    Comma();
    out_ += Format("%.1f", number);
    return *this;
  }
  Json& Value(bool flag) {
    Comma();
    out_ += flag ? "true" : "false";
    return *this;
  }
  Json& Null() {
    Comma();
    out_ += "null";
    return *this;
  }
  // A number, or null where there is none.
  Json& Number(std::optional<int64_t> number) { return number ? Value(*number) : Null(); }
  template <typename T>
  Json& Field(const std::string& key, T value) {
    Key(key);
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, const char*> || std::is_same_v<T, std::string> ||
                  std::is_same_v<T, uint64_t>)
      return Value(value);
    else
      return Value(static_cast<int64_t>(value));
  }

 private:
  void Comma() {
    if (pending_value_) {
      pending_value_ = false;
      return;
    }
    if (!first_) out_ += ',';
    if (depth_ > 0) Newline();
    first_ = false;
  }
  void Newline() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(2 * depth_), ' ');
  }
  void String(const std::string& text) { out_ += JsonQuote(text); }

  std::string out_;
  bool first_ = true;
  bool pending_value_ = false;
  int depth_ = 0;
};

inline std::optional<int64_t> LineOrNone(int line) { return line > 0 ? std::optional<int64_t>(line) : std::nullopt; }

template <typename T>
void NumberList(Json& j, const char* key, const std::vector<T>& numbers) {
  j.Key(key).Open('[');
  for (T n : numbers) j.Value(static_cast<int64_t>(n));
  j.Close(']');
}

inline void WarningList(Json& j, const std::vector<Warning>& warnings) {
  j.Key("warnings").Open('[');
  for (const Warning& w : warnings)
    j.Open('{').Field("file", w.file).Field("line", w.line).Field("message", w.message).Close('}');
  j.Close(']');
}

}  // namespace pbsim
