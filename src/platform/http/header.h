// HTTP header fields under their canonical names ("content-type" is kept as "Content-Type").
// Keys keep their first-set order. Not thread-safe; a value type.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zt::http {

class Header {
 public:
  // The canonical form of a key: first letter and every letter after "-" upper case, the rest
  // lower case. Keys holding a space or other non-token byte are kept as they are.
  static std::string CanonicalKey(std::string_view key);

  // Replaces every value of key with value.
  void Set(std::string_view key, std::string value);
  // Appends a value to key.
  void Add(std::string_view key, std::string value);
  void Del(std::string_view key);
  // The first value of key, or empty.
  std::string Get(std::string_view key) const;
  bool Has(std::string_view key) const;
  std::vector<std::string> Values(std::string_view key) const;

  // Every field in order, one pair per value.
  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace zt::http
