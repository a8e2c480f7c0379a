// Request and Response: one HTTP exchange as the AWS layer builds, signs, sends and reads it.
// Plain values; not synchronised.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace zt::aws {

// Header lines in the order they are sent; names compare without regard to case.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of that name, or empty text.
std::string HeaderValue(const Headers& headers, const std::string& name);
// Replaces every header of that name by one with this value, placed last.
void SetHeader(Headers& headers, const std::string& name, std::string value);
// Removes every header of that name.
void RemoveHeader(Headers& headers, const std::string& name);

struct Request {
  std::string method;  // "GET", "POST", "PUT"
  std::string scheme;  // "https" or "http"
  std::string host;    // host[:port], as in the Host header
  std::string path;    // as sent: "/" or a percent-encoded path
  std::string query;   // as sent, without "?"; empty for none
  Headers headers;
  std::string body;
  // Time limit of the whole exchange; zero: the sender's own limit.
  std::chrono::milliseconds timeout{0};

  // scheme "://" host path ["?" query]
  std::string Url() const;
};

struct Response {
  int status = 0;  // HTTP status code
  Headers headers;
  std::string body;
};

}  // namespace zt::aws
