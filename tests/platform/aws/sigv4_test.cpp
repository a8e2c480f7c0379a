/*
 * Checks request signing in three ways: against a directory of suite files, against fixed
 * signatures for two request shapes, and by signing one request twice. For the suite, raw request
 * files are parsed into Request values, signed at a fixed time and compared with the expected
 * files beside them. Sign returns its intermediate strings and also writes headers into the
 * request it is given, which is why the later tests read the headers back after the call. Clock
 * times and keys are constants because the expected signatures depend on both.
 */
#include "platform/aws/sigv4.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/peers/process.h"

namespace zt::aws {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The suite lies beside the source tree rather than in it, hence the step up from the configured
// source directory.
fs::path suiteDir() {
  return fs::path(peers::TestSetting("ZT_SOURCE_DIR")) / ".." / "shared" / "testdata" /
         "aws-sig-v4-test-suite";
}

std::string ReadFile(const fs::path& p) {
  // Binary mode keeps line ends as they are, since the expected strings are compared byte for
  // byte. A file that cannot be opened reads as an empty string, so a missing expectation shows up
  // as a failed comparison.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Trim(std::string s) {
  // For a string of blanks the search gives npos, which erases everything; the next line then gets
  // npos + 1 = 0 and erases nothing more.
  s.erase(0, s.find_first_not_of(" \t"));
  s.erase(s.find_last_not_of(" \t") + 1);
  return s;
}

// Reads a raw request of the suite: "METHOD URI HTTP/1.1", header lines (a line that starts with
// white space continues the previous value), a blank line and the body. The URI may hold blanks.
Request ParseRawRequest(const std::string& raw) {
  Request req;
  req.scheme = "https";
  std::istringstream in(raw);
  std::string line;
  std::getline(in, line);
  req.method = line.substr(0, line.find(' '));
  // The URI runs from the first blank to the last one, so blanks inside it survive: "GET /a b
  // HTTP/1.1" has its last blank at 8, and 8 - 3 - 1 = 4 characters from position 4 give "/a b".
  std::string uri = line.substr(req.method.size() + 1, line.rfind(' ') - req.method.size() - 1);
  size_t q = uri.find('?');
  req.path = uri.substr(0, q);
  if (q != std::string::npos) req.query = uri.substr(q + 1);
  // Reading the blank line ends the loop and also consumes it, which leaves the stream at the
  // first byte of the body.
  while (std::getline(in, line) && !line.empty()) {
    if (line[0] == ' ' || line[0] == '\t') {
      // A continuation needs a header before it, as back() on an empty list is undefined. The
      // pieces are joined by one blank.
      req.headers.back().second += " " + Trim(line);
      continue;
    }
    size_t colon = line.find(':');
    // Repeated names stay separate entries in their original order, so combining them is left to
    // Sign.
    req.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
    if (req.headers.back().first == "Host") req.host = req.headers.back().second;
  }
  // Stream buffer iterators keep white space and line ends, which a formatted read would drop and
  // so change the body's hash.
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  req.body = body;
  return req;
}

// Every case of the public test suite: canonical request, string to sign and Authorization.
TEST(SigV4Test, OfficialSuiteVectors) {
  const fs::path suite = suiteDir();
  if (!fs::is_directory(suite)) GTEST_SKIP() << "SigV4 test suite not found at " << suite;
  const Credentials creds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", {}, ""};
  const auto when = sys_days{2015y / August / 30} + 12h + 36min;
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(suite)) {
    if (entry.path().extension() != ".req") continue;
    fs::path base = entry.path();
    // Removing the extension leaves the common stem to which .creq, .sts and .authz are added.
    base.replace_extension();
    const std::string name = base.filename().string();
    Request req = ParseRawRequest(ReadFile(entry.path()));
    // A fresh copy for each case keeps a session token set below from reaching the next one.
    Credentials c = creds;
    // The session-token case signs a token that its raw request does not carry yet.
    std::string creq = ReadFile(base.string() + ".creq");
    // The leading newline ties the match to a header line, so the same name inside the
    // signed-headers list does not count. The pattern is 22 characters long, which is the offset
    // used to reach the token.
    size_t tok = creq.find("\nx-amz-security-token:");
    if (tok != std::string::npos && HeaderValue(req.headers, "X-Amz-Security-Token").empty()) {
      size_t start = tok + 22;
      c.sessionToken = creq.substr(start, creq.find('\n', start) - start);
    }
    SigningSteps steps = Sign(req, c, "us-east-1", "service", when);
    // Each later value is built from the earlier one, so the first of these three checks to fail
    // shows the stage that went wrong.
    EXPECT_EQ(steps.canonicalRequest, creq) << name;
    EXPECT_EQ(steps.stringToSign, ReadFile(base.string() + ".sts")) << name;
    EXPECT_EQ(steps.authorization, ReadFile(base.string() + ".authz")) << name;
    ++checked;
  }
  // The count makes an incomplete suite directory fail instead of passing with few or no
  // comparisons.
  EXPECT_EQ(checked, 34) << "cases found in " << suite;
}

// The two protocols the agent speaks, signed by botocore with the same inputs.
TEST(SigV4Test, MatchesBotocoreForQueryAndJsonRequests) {
  struct Row {
    const char* name;
    Request req;
    Credentials creds;
    const char* region;
    const char* service;
    // The expected list is in lower case and sorted, and includes host and x-amz-date, which the
    // rows do not supply as headers.
    const char* signedHeaders;
    const char* signature;
  };
  const Row rows[] = {
      {"query",
       {"POST",
        "https",
        "rds.eu-west-1.amazonaws.com",
        "/",
        "",
        {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}},
        "Action=DescribeDBClusters&DBClusterIdentifier=arn%3Aaws%3Ards%3Aeu-west-1%3A123456789012%"
        "3Acluster%3Adocdb-1&Version=2014-10-31"},
       {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", {}, ""},
       "eu-west-1",
       "rds",
       "content-type;host;x-amz-date",
       "008eeff9bd48f581470b5215f005bf0a78a1a1761306f0d6c3097a7d3927b443"},
      {"json with session token",
       {"POST",
        "https",
        "ssm.us-east-2.amazonaws.com",
        "/",
        "",
        {{"Content-Type", "application/x-amz-json-1.1"},
         {"X-Amz-Target", "AmazonSSM.GetParametersByPath"}},
        R"({"Path":"/zt/","WithDecryption":true})"},
       {"ASIAEXAMPLE", "secret/with+chars", "FQoGZXIvYXdzEXAMPLETOKEN//+==", {}, ""},
       "us-east-2",
       "ssm",
       "content-type;host;x-amz-date;x-amz-security-token;x-amz-target",
       "94c30d8cd00210568b0ccb16ad7546a3a0b69b0be1c5d90ec95d64fa09eba31d"},
  };
  const auto when = sys_days{2024y / February / 29} + 23h + 59min + 59s;
  for (const Row& r : rows) {
    // The rows are const and Sign adds headers, so it works on a copy.
    Request req = r.req;
    SigningSteps steps = Sign(req, r.creds, r.region, r.service, when);
    EXPECT_EQ(steps.authorization,
              std::string("AWS4-HMAC-SHA256 Credential=") + r.creds.accessKeyId + "/20240229/" +
                  r.region + "/" + r.service + "/aws4_request, SignedHeaders=" + r.signedHeaders +
                  ", Signature=" + r.signature)
        << r.name;
    EXPECT_EQ(HeaderValue(req.headers, "X-Amz-Date"), "20240229T235959Z") << r.name;
    // The first row has an empty token, so this also checks that the lookup yields an empty value
    // there.
    EXPECT_EQ(HeaderValue(req.headers, "X-Amz-Security-Token"), r.creds.sessionToken) << r.name;
    EXPECT_EQ(HeaderValue(req.headers, "Authorization"), steps.authorization) << r.name;
  }
}

// A retried request is signed again: the old date, token and signature are replaced, not doubled.
TEST(SigV4Test, SigningAgainReplacesTheSignature) {
  Request req{"POST", "https", "ssm.us-east-1.amazonaws.com", "/", "", {}, "{}"};
  const Credentials creds{"AKID", "SECRET", "TOKEN", {}, ""};
  const auto t0 = sys_days{2024y / January / 1} + 0s;
  SigningSteps first = Sign(req, creds, "us-east-1", "ssm", t0);
  // One second is enough to change the timestamp, and with it the signature.
  SigningSteps second = Sign(req, creds, "us-east-1", "ssm", t0 + 1s);
  EXPECT_NE(first.authorization, second.authorization);
  std::map<std::string, int> count;
  // Names are counted by exact spelling, so a second entry in another case would appear as an
  // extra key. The lookup below uses lower case and still has to find X-Amz-Date.
  for (const auto& h : req.headers) ++count[h.first];
  EXPECT_EQ(
      count,
      (std::map<std::string, int>{
          {"Authorization", 1}, {"Host", 1}, {"X-Amz-Date", 1}, {"X-Amz-Security-Token", 1}}));
  EXPECT_EQ(HeaderValue(req.headers, "x-amz-date"), "20240101T000001Z");
  EXPECT_EQ(second.authorization.find("SECRET"), std::string::npos);
}

}  // namespace
}  // namespace zt::aws
