/*
 * Stores header fields as one flat list of key and value pairs, where a repeated key has one pair
 * per value. Methods that take a key bring it to canonical form first and then compare exact
 * bytes, which makes token keys case-insensitive. Each lookup walks the list from the front.
 */
#include "platform/http/header.h"

#include <algorithm>
#include <array>

namespace zt::http {

namespace {

// The bytes of an HTTP token (RFC 9110): letters, digits and !#$%&'*+-.^_`|~.
constexpr std::array<bool, 256> kTokenByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
  }
  return t;
}();

// char may be signed, and a byte above 127 would then give a negative index.
bool isTokenByte(char c) { return kTokenByte[static_cast<unsigned char>(c)]; }

}  // namespace

std::string Header::CanonicalKey(std::string_view key) {
  if (!std::all_of(key.begin(), key.end(), isTokenByte)) return std::string(key);
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A letter is raised only at the start or right after "-": "x-REQUEST-id" becomes
    // "X-Request-Id".
    upper = c == '-';
  }
  return out;
}

void Header::Set(std::string_view key, std::string value) {
  std::string k = CanonicalKey(key);
  auto first = std::find_if(fields_.begin(), fields_.end(), [&](auto& f) { return f.first == k; });
  if (first == fields_.end()) {
    fields_.emplace_back(std::move(k), std::move(value));
    return;
  }
  // The first pair keeps its place and later ones go: with A:1, B:2, A:3, setting A to 9 leaves
  // A:9, B:2.
  first->second = std::move(value);
  fields_.erase(std::remove_if(first + 1, fields_.end(), [&](auto& f) { return f.first == k; }),
                fields_.end());
}

void Header::Add(std::string_view key, std::string value) {
  fields_.emplace_back(CanonicalKey(key), std::move(value));
}

void Header::Del(std::string_view key) {
  std::string k = CanonicalKey(key);
  std::erase_if(fields_, [&](auto& f) { return f.first == k; });
}

std::string Header::Get(std::string_view key) const {
  std::string k = CanonicalKey(key);
  for (const auto& f : fields_) {
    if (f.first == k) return f.second;
  }
  // A missing key and an empty value look the same here; Has tells them apart.
  return "";
}

bool Header::Has(std::string_view key) const {
  std::string k = CanonicalKey(key);
  return std::any_of(fields_.begin(), fields_.end(), [&](auto& f) { return f.first == k; });
}

std::vector<std::string> Header::Values(std::string_view key) const {
  std::string k = CanonicalKey(key);
  std::vector<std::string> out;
  for (const auto& f : fields_) {
    if (f.first == k) out.push_back(f.second);
  }
  return out;
}

}  // namespace zt::http
