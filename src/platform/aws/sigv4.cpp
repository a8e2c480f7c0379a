#include "platform/aws/sigv4.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include "platform/aws/uri_encode.h"
#include "platform/digest/digest.h"
#include "platform/error/error.h"
#include "platform/text/text.h"

namespace zt::aws {
namespace {

constexpr char kAlgorithm[] = "AWS4-HMAC-SHA256";

// OpenSSL 3 looks an algorithm up by name on every use of the one-shot HMAC, which costs more
// than the MAC of a request: HMAC is fetched once, and each thread keeps a context set to SHA-256
// to copy for every MAC.
std::string Hmac(std::string_view key, std::string_view data) {
  using MacCtx = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;
  thread_local const MacCtx hmacSha256 = [] {
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    MacCtx ctx(mac ? EVP_MAC_CTX_new(mac) : nullptr, &EVP_MAC_CTX_free);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (!ctx || !EVP_MAC_CTX_set_params(ctx.get(), params)) Panic("HMAC-SHA256 is not available");
    return ctx;
  }();
  MacCtx ctx(EVP_MAC_CTX_dup(hmacSha256.get()), &EVP_MAC_CTX_free);
  unsigned char out[EVP_MAX_MD_SIZE];
  std::size_t n = 0;
  if (!ctx ||
      !EVP_MAC_init(ctx.get(), reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                    nullptr) ||
      !EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()),
                      data.size()) ||
      !EVP_MAC_final(ctx.get(), out, &n, sizeof out)) {
    Panic("HMAC-SHA256 failed");
  }
  return std::string(reinterpret_cast<char*>(out), n);
}

// The signing key of a secret for one day, region and service. The last one is kept per thread:
// a task signs for one region and service, so it is derived once a day instead of four MACs a
// request.
const std::string& SigningKey(const std::string& secret, const std::string& date,
                              const std::string& region, const std::string& service) {
  struct Derived {
    std::string secret, date, region, service, key;
  };
  thread_local Derived last;
  if (last.key.empty() || last.secret != secret || last.date != date || last.region != region ||
      last.service != service) {
    std::string key = Hmac("AWS4" + secret, date);
    key = Hmac(key, region);
    key = Hmac(key, service);
    last = Derived{secret, date, region, service, Hmac(key, "aws4_request")};
  }
  return last.key;
}

// Trims the value and turns every run of white space inside it into one blank.
std::string CanonicalValue(std::string_view v) {
  std::string out;
  bool space = false;
  for (char c : v) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      space = !out.empty();
    } else {
      if (space) out += ' ';
      space = false;
      out += c;
    }
  }
  return out;
}

// Removes empty and "." segments, resolves "..", keeps a trailing "/", then encodes.
std::string CanonicalPath(std::string_view path) {
  std::vector<std::string_view> segments;
  bool trailingSlash = false;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = std::min(path.find('/', pos), path.size());
    std::string_view seg = path.substr(pos, end - pos);
    bool last = end == path.size();
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    if (last) trailingSlash = seg.empty() || seg == "." || seg == "..";
    pos = end + 1;
  }
  std::string out = "/";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '/';
    out += UriEncode(segments[i]);
  }
  if (trailingSlash && !segments.empty()) out += '/';
  return out;
}

// Decodes each name and value, encodes them strictly, sorts by name and then value.
std::string CanonicalQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> params;
  size_t pos = 0;
  while (pos < query.size()) {
    size_t end = std::min(query.find('&', pos), query.size());
    std::string_view item = query.substr(pos, end - pos);
    if (!item.empty()) {
      size_t eq = item.find('=');
      std::string_view name = item.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? "" : item.substr(eq + 1);
      params.emplace_back(UriEncode(UriDecode(name)), UriEncode(UriDecode(value)));
    }
    pos = end + 1;
  }
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += name + "=" + value;
  }
  return out;
}

}  // namespace

std::string Sha256Hex(std::string_view data) { return digest::Hex(digest::Sha256(data)); }

SigningSteps Sign(Request& req, const Credentials& creds, const std::string& region,
                  const std::string& service, std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char amzDate[17];
  std::strftime(amzDate, sizeof amzDate, "%Y%m%dT%H%M%SZ", &tm);
  const std::string date(amzDate, 8);

  RemoveHeader(req.headers, "Authorization");
  if (HeaderValue(req.headers, "Host").empty()) SetHeader(req.headers, "Host", req.host);
  SetHeader(req.headers, "X-Amz-Date", amzDate);
  if (!creds.sessionToken.empty())
    SetHeader(req.headers, "X-Amz-Security-Token", creds.sessionToken);

  // Values of repeated headers are joined with "," in the order they appear.
  std::map<std::string, std::string> canonicalHeaders;
  for (const auto& [name, value] : req.headers) {
    std::string& joined = canonicalHeaders[text::AsciiLower(name)];
    if (!joined.empty()) joined += ',';
    joined += CanonicalValue(value);
  }
  std::string headerBlock, signedHeaders;
  for (const auto& [name, value] : canonicalHeaders) {
    headerBlock += name + ":" + value + "\n";
    if (!signedHeaders.empty()) signedHeaders += ';';
    signedHeaders += name;
  }

  SigningSteps steps;
  steps.canonicalRequest = req.method + "\n" + CanonicalPath(req.path) + "\n" +
                           CanonicalQuery(req.query) + "\n" + headerBlock + "\n" + signedHeaders +
                           "\n" + Sha256Hex(req.body);
  const std::string scope = date + "/" + region + "/" + service + "/aws4_request";
  steps.stringToSign = std::string(kAlgorithm) + "\n" + amzDate + "\n" + scope + "\n" +
                       Sha256Hex(steps.canonicalRequest);

  const std::string mac =
      Hmac(SigningKey(creds.secretAccessKey, date, region, service), steps.stringToSign);
  const std::string signature = digest::Hex(mac);

  steps.authorization = std::string(kAlgorithm) + " Credential=" + creds.accessKeyId + "/" + scope +
                        ", SignedHeaders=" + signedHeaders + ", Signature=" + signature;
  req.headers.emplace_back("Authorization", steps.authorization);
  return steps;
}

}  // namespace zt::aws
