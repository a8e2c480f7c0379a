#include "testing/profread/profile_reader.h"

#include "platform/os/os.h"
#include "testing/peers/process.h"

namespace zt::profread {

Result<std::string> Pprof(const std::string& profile, const std::string& mode) {
  peers::TempDir dir;
  const std::string file = dir.Write("profile.pb.gz", profile);
  const std::string out = dir.File("out.txt");
  // The reader keeps its state under the home directory: a fresh one, so tests leave nothing.
  const bool ok = peers::RunCommand({"/usr/bin/env", "HOME=" + dir.Path(), "GOCACHE=off", "go",
                                     "tool", "pprof", mode, "-symbolize=none", file},
                                    out);
  auto [text, err] = os::ReadFile(out);
  if (err) return {{}, err};
  if (!ok) return {{}, Error("go tool pprof " + mode + " failed: " + text)};
  return {text, {}};
}

}  // namespace zt::profread
