/*
 * Checks how failed AWS replies become an ApiError and its one-line text, for the XML and the JSON
 * form of errors. Each table row pairs a status, headers and body with the expected result,
 * including bodies that are not in the expected format.
 */
#include "platform/aws/api_error.h"

#include <gtest/gtest.h>

namespace zt::aws {
namespace {

TEST(ApiErrorTest, ReadsQueryProtocolErrors) {
  struct Row {
    Response resp;
    const char* text;
  };
  // A request id in the body wins over the header, spelled RequestId or RequestID; the header is
  // the fallback, whatever the case of its name. A body without an error code gives "HTTP 502",
  // and a missing id is left out of the text.
  const Row rows[] = {
      {{404,
        {{"x-amzn-RequestId", "header-id"}},
        R"(<ErrorResponse xmlns="http://rds.amazonaws.com/doc/2014-10-31/">
             <Error><Type>Sender</Type><Code>DBClusterNotFoundFault</Code>
               <Message>DBCluster docdb-9 not found.</Message></Error>
             <RequestId>5f2c-11</RequestId></ErrorResponse>)"},
       "DBClusterNotFoundFault: DBCluster docdb-9 not found. (status code: 404, request id: "
       "5f2c-11)"},
      {{400,
        {},
        "<Response><Errors><Error><Code>Throttling</Code><Message>Rate exceeded</Message></Error>"
        "</Errors><RequestID>ab-1</RequestID></Response>"},
       "Throttling: Rate exceeded (status code: 400, request id: ab-1)"},
      {{403,
        {{"X-Amzn-RequestId", "h-2"}},
        "<ErrorResponse><Error><Code>SignatureDoesNotMatch</Code></Error></ErrorResponse>"},
       "SignatureDoesNotMatch (status code: 403, request id: h-2)"},
      {{502, {}, "<html><body>Bad Gateway</body></html>"}, "HTTP 502 (status code: 502)"},
      {{500, {}, ""}, "HTTP 500 (status code: 500)"},
  };
  for (const Row& r : rows) EXPECT_EQ(ParseXmlError(r.resp).Text(), r.text) << r.resp.body;
}

TEST(ApiErrorTest, ReadsJsonProtocolErrors) {
  struct Row {
    Response resp;
    const char* code;
    const char* text;
  };
  // The code is what follows "#" in "__type", or what precedes ":" in the error type header. The
  // list "[]" is valid JSON but no object, so the code stays empty.
  const Row rows[] = {
      {{400,
        {{"x-amzn-RequestId", "r-1"}},
        R"({"__type":"com.amazonaws.ssm#ParameterNotFound","message":"no such path"})"},
       "ParameterNotFound",
       "ParameterNotFound: no such path (status code: 400, request id: r-1)"},
      {{400, {}, R"({"__type":"ThrottlingException","Message":"Rate exceeded"})"},
       "ThrottlingException",
       "ThrottlingException: Rate exceeded (status code: 400)"},
      {{403,
        {{"X-Amzn-ErrorType", "UnrecognizedClientException:http://internal.amazon.com/"}},
        "not json"},
       "UnrecognizedClientException",
       "UnrecognizedClientException (status code: 403)"},
      {{503, {}, "[]"}, "", "HTTP 503 (status code: 503)"},
  };
  for (const Row& r : rows) {
    ApiError e = ParseJsonError(r.resp);
    EXPECT_EQ(e.code, r.code) << r.resp.body;
    EXPECT_EQ(e.Text(), r.text) << r.resp.body;
  }
}

}  // namespace
}  // namespace zt::aws
