// ApiError: an error reply of an AWS service, read from the XML of the query protocol or the JSON
// of the JSON 1.1 protocol, with the request id the service gave it. Pure; thread-safe.
#pragma once

#include <string>

#include "platform/aws/request.h"

namespace zt::aws {

struct ApiError {
  int status = 0;         // HTTP status code
  std::string code;       // such as "ThrottlingException"; empty when the reply named none
  std::string message;    // the service's explanation; may be empty
  std::string requestId;  // may be empty

  // "<code>: <message> (status code: <status>, request id: <id>)", leaving out what is empty;
  // with neither code nor message it begins "HTTP <status>".
  std::string Text() const;
};

// An error reply of the query protocol: <ErrorResponse><Error><Code/><Message/></Error>
// <RequestId/></ErrorResponse>, or the <Response><Errors><Error> form. A body that is no such XML
// leaves code and message empty.
ApiError ParseXmlError(const Response& resp);

// An error reply of the JSON 1.1 protocol: {"__type": "...#Code", "message": "..."}; the code may
// also come in the X-Amzn-ErrorType header.
ApiError ParseJsonError(const Response& resp);

}  // namespace zt::aws
