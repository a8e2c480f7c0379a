// Configuration files and option values: the input is read as a JSON configuration file by a
// configuration set with options of every kind, and as the text of each kind of option value.
// Invariant: every value an option holds, from a file or from text, reads back unchanged from
// its own text form.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <tuple>

#include "check.h"
#include "config/bundle.h"
#include "config/config.h"
#include "config/string_slice.h"
#include "platform/os/os.h"

namespace {

using namespace zt;
using namespace std::chrono_literals;
using fuzz::Check;

void CheckReadsBack(flag::Value& v) {
  const std::string text = v.String();
  Check(!v.Set(text), "an option value reads back from its text form");
  Check(v.String() == text, "an option value's text form reads back unchanged");
}

config::bundle Presets() {
  return config::bundle(
      {{"quiet", {"level=1", "dry-run"}}, {"loud", {"level=6", "proxy=http://p:1"}}});
}

// A configuration set with an option of every kind, reading one configuration file.
struct Options {
  config::Config c;
  std::int64_t level = 0;
  std::uint64_t hostId = 0;
  std::string proxy;
  bool dryRun = false;
  text::Duration interval{};
  config::StringSlice uris{{"a", "b"}};
  config::bundle preset = Presets();

  explicit Options(const std::string& file) {
    c.Name = "fuzz";
    c.EnvPrefix = "ZT_FUZZ_CONFIG";
    c.Init();
    flag::FlagSet& f = c.Flags();
    f.IntVar(&level, "level", 4, "level");
    f.UintVar(&hostId, "host-id", 0, "host");
    f.StringVar(&proxy, "proxy", "", "proxy");
    f.BoolVar(&dryRun, "dry-run", false, "dry run");
    f.DurationVar(&interval, "interval", 60s, "interval");
    f.Var(uris, "uris", "uris");
    f.Var(preset, "preset", "preset");
    // Set on the command line, so that no file can ask for an output and exit, read other
    // files or reach the Parameter Store.
    parseErr = c.Parse({"-config-file=" + file, "-parameter-store-prefix=", "-help=false",
                        "-h=false", "-help-json=false", "-version=false", "-build-version=false"});
  }
  Error parseErr;
};

// The configuration file: an in-memory file, rewritten for each input.
const std::string& WriteConfigFile(std::string_view content) {
  static const os::FileDescriptor file(memfd_create("config.json", MFD_CLOEXEC));
  static const std::string path = "/proc/self/fd/" + std::to_string(file.get());
  Check(file.valid() && ftruncate(file.get(), 0) == 0 && lseek(file.get(), 0, SEEK_SET) == 0,
        "the configuration file can be rewritten");
  Check(!os::WriteAll(file.get(), content).err, "the configuration file is written");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Text(data, size);

  Options o(WriteConfigFile(text));
  if (!o.parseErr) {
    o.c.Flags().VisitAll([](const flag::Flag& f) {
      if (!f.value->String().empty() || f.name != "preset") CheckReadsBack(*f.value);
    });
  }

  std::int64_t i = 0;
  std::uint64_t u = 0;
  bool b = false;
  text::Duration d{};
  flag::IntValue iv(&i);
  flag::UintValue uv(&u);
  flag::BoolValue bv(&b);
  flag::DurationValue dv(&d);
  config::StringSlice slice;
  config::bundle preset = Presets();
  for (flag::Value* v : std::initializer_list<flag::Value*>{&iv, &uv, &bv, &dv, &slice, &preset}) {
    if (!v->Set(text)) CheckReadsBack(*v);
  }
  return 0;
}
