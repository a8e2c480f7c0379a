/*
 * Runs the command under limits on output and time, then hands what it printed to the JSON parser;
 * the first step that fails ends the fetch, and its error is returned with the source's name in
 * front.
 */
#include "platform/aws/process_credentials.h"

#include "platform/aws/credentials_json.h"
#include "platform/os/program.h"

namespace zt::aws {

ProcessCredentials::ProcessCredentials(std::string command, std::string source,
                                       std::chrono::milliseconds timeout)
    : command_(std::move(command)), source_(std::move(source)), timeout_(timeout) {}

Result<Credentials> ProcessCredentials::Retrieve() {
  auto [output, err] = os::RunProgram({"/bin/sh", "-c", command_}, {kMaxProcessOutput, timeout_});
  if (err) return {{}, Error(source_ + ": " + err.message())};
  auto [creds, parseErr] = ParseProcessCredentialsJson(output, source_);
  if (parseErr) return {{}, Error(source_ + ": " + parseErr.message())};
  return {std::move(creds), {}};
}

}  // namespace zt::aws
