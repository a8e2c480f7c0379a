/*
 * Checks a command-line option parser that writes into variables owned by the caller. A shared
 * table registers one option of each kind, and its state is rendered as one string showing both
 * values and set marks. Parsing cases are driven from a list, each on a new table, while the
 * fixture tests cover setting by name, defaults, visiting order, saved marks and shared variables.
 * Registration has to come before parsing, since unknown names are errors.
 */
#include "platform/flag/flag_set.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/text/text.h"

namespace zt::flag {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// A bool-like holder whose every set fails, as a custom holder may.
class Stubborn : public Value {
 public:
  // Fails for whatever text it gets, to show how a holder's own error is reported.
  Error Set(std::string_view) override { return Error("read-only"); }
  std::string String() const override { return "false"; }
  // Being bool-like lets "-ro" stand without a value, so parsing reaches Set instead of asking for
  // an argument.
  bool IsBoolFlag() const override { return true; }
};

// A table with one option of each kind, and its variables.
struct Table {
  // Registration writes the defaults into the variables. The constructor body runs after the
  // member initialisers, so the defaults win: c starts as false and ends up true.
  Table() {
    fs.StringVar(&s, "s", "def", "a string");
    fs.BoolVar(&b, "b", false, "a bool");
    fs.BoolVar(&c, "c", true, "another bool");
    fs.IntVar(&i, "i", 7, "an int");
    fs.UintVar(&u, "u", 0, "an unsigned");
    fs.DurationVar(&d, "d", 1s, "a duration");
    fs.Var(stubborn, "ro", "a holder that refuses");
  }

  // "name=value" of every option in name order, a "*" after the names marked set.
  std::string State() const {
    std::string out;
    fs.VisitAll([&](const Flag& f) {
      if (!out.empty()) out += ' ';
      out += f.name + (fs.IsSet(f.name) ? "*" : "") + "=" + f.value->String();
    });
    return out;
  }

  // Holds on to the variables below by address, so a Table must stay where it was built.
  FlagSet fs{"prog"};
  std::string s;
  bool b = false, c = false;
  int64_t i = 0;
  uint64_t u = 0;
  text::Duration d{};
  Stubborn stubborn;
};

// The state right after construction; the failing cases compare with it to show that a refused
// option changes neither value nor mark.
const std::string kUntouched = "b=false c=true d=1s i=7 ro=false s=def u=0";

// Inheriting the table lets the tests use its members directly, with a new one built for each
// test.
class FlagSetTest : public ::testing::Test, protected Table {};

TEST(FlagSetParseTest, Table) {
  struct Case {
    Args args;
    std::string error;
    std::string state;
    Args rest;
  };
  // A non-bool option without "=" takes the next argument even if it starts with a dash, so "-s",
  // "-b" sets s to "-b". "--" ends the options and is dropped, whereas "-", an empty string or a
  // plain word ends them and stays in the rest. An argument with bad syntax also stays in the
  // rest, but an unknown option is consumed. Integer prefixes are read, so 0x10 gives 16.
  const std::vector<Case> cases = {
      {{}, "", kUntouched, {}},
      {{"-s", "x", "--i=0x10", "-u", "3", "--d", "2m"},
       "",
       "b=false c=true d*=2m0s i*=16 ro=false s*=x u*=3",
       {}},
      {{"-s=a=b"}, "", "b=false c=true d=1s i=7 ro=false s*=a=b u=0", {}},
      {{"-s="}, "", "b=false c=true d=1s i=7 ro=false s*= u=0", {}},
      {{"-s", "-b"}, "", "b=false c=true d=1s i=7 ro=false s*=-b u=0", {}},
      // A bool never takes the next argument; that argument ends the options.
      {{"-b", "false", "-i", "1"},
       "",
       "b*=true c=true d=1s i=7 ro=false s=def u=0",
       {"false", "-i", "1"}},
      {{"--c=false", "-b=T"}, "", "b*=true c*=false d=1s i=7 ro=false s=def u=0", {}},
      {{"-i", "1", "file", "-s", "x"},
       "",
       "b=false c=true d=1s i*=1 ro=false s=def u=0",
       {"file", "-s", "x"}},
      {{"-i", "1", "-", "-s", "x"},
       "",
       "b=false c=true d=1s i*=1 ro=false s=def u=0",
       {"-", "-s", "x"}},
      {{"-i", "1", "--", "-s", "x"},
       "",
       "b=false c=true d=1s i*=1 ro=false s=def u=0",
       {"-s", "x"}},
      {{"-i", "1", "", "-s", "x"},
       "",
       "b=false c=true d=1s i*=1 ro=false s=def u=0",
       {"", "-s", "x"}},
      // The last of repeated options wins.
      {{"-i=1", "-i=2"}, "", "b=false c=true d=1s i*=2 ro=false s=def u=0", {}},
      {{"-x"}, "flag provided but not defined: -x", kUntouched, {}},
      {{"--nope=1"}, "flag provided but not defined: -nope", kUntouched, {}},
      {{"-S"}, "flag provided but not defined: -S", kUntouched, {}},
      {{"---s"}, "bad flag syntax: ---s", kUntouched, {"---s"}},
      {{"-=x"}, "bad flag syntax: -=x", kUntouched, {"-=x"}},
      {{"--=x"}, "bad flag syntax: --=x", kUntouched, {"--=x"}},
      {{"-i"}, "flag needs an argument: -i", kUntouched, {}},
      {{"-b=maybe"}, "invalid boolean value \"maybe\" for -b: parse error", kUntouched, {}},
      {{"-b="}, "invalid boolean value \"\" for -b: parse error", kUntouched, {}},
      {{"-ro"}, "invalid boolean flag ro: read-only", kUntouched, {}},
      {{"-i", "ten"}, "invalid value \"ten\" for flag -i: parse error", kUntouched, {}},
      {{"-u=-1"}, "invalid value \"-1\" for flag -u: parse error", kUntouched, {}},
      {{"-i=9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -i: value out of range",
       kUntouched,
       {}},
      {{"-d", "5"}, "invalid value \"5\" for flag -d: parse error", kUntouched, {}},
      // Values are quoted with escapes in the messages.
      {{"-i=\"a\"\n\xff"},
       "invalid value \"\\\"a\\\"\\n\\xff\" for flag -i: parse error",
       kUntouched,
       {}},
      // Options before the error keep what they got.
      {{"-s", "x", "-y"},
       "flag provided but not defined: -y",
       "b=false c=true d=1s i=7 ro=false s*=x u=0",
       {}},
  };
  for (const auto& c : cases) {
    // A new table for each case keeps values and marks from carrying over.
    Table t;
    const Error err = t.fs.Parse(c.args);
    const std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(err.message(), c.error) << where;
    EXPECT_EQ(t.State(), c.state) << where;
    EXPECT_EQ(t.fs.Args(), c.rest) << where;
    // Holds after a failed parse too.
    EXPECT_TRUE(t.fs.Parsed());
  }
}

TEST_F(FlagSetTest, SetByName) {
  EXPECT_FALSE(fs.Set("i", "0b11"));
  EXPECT_EQ(i, 3);
  EXPECT_TRUE(fs.IsSet("i"));
  // Set returns the holder's bare message; the option name and the quoted value are added by
  // Parse.
  EXPECT_EQ(fs.Set("i", "x").message(), "parse error");
  // The failed call leaves the 3 from "0b11" in place.
  EXPECT_EQ(i, 3);
  EXPECT_EQ(fs.Set("nope", "1").message(), "no such flag -nope");
  EXPECT_EQ(fs.Set("b", "yes").message(), "parse error");
  EXPECT_FALSE(fs.IsSet("b"));
}

TEST_F(FlagSetTest, DefaultsAndLookup) {
  EXPECT_EQ(s, "def");
  EXPECT_TRUE(c);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(d, 1s);
  ASSERT_TRUE(fs.Parse({"-s", "x", "-d", "1h"}).message().empty());
  const Flag* f = fs.Lookup("d");
  ASSERT_NE(f, nullptr);
  // The default is kept as text from registration, so it still reads "1s" after the value has
  // become one hour.
  EXPECT_EQ(f->def_value, "1s");
  EXPECT_EQ(f->usage, "a duration");
  EXPECT_EQ(f->value->String(), "1h0m0s");
  EXPECT_EQ(fs.Lookup("s")->def_value, "def");
  EXPECT_EQ(fs.Lookup("x"), nullptr);
}

TEST_F(FlagSetTest, VisitGoesInByteOrder) {
  int64_t upper = 0, dashed = 0;
  fs.IntVar(&upper, "Z", 0, "");
  fs.IntVar(&dashed, "b-x", 0, "");
  std::string all, set;
  fs.VisitAll([&](const Flag& f) { all += f.name + ","; });
  // Upper case sorts before lower case, and a name before its longer forms, so Z comes first and b
  // before b-x. The late registration of these two has no effect on the order.
  EXPECT_EQ(all, "Z,b,b-x,c,d,i,ro,s,u,");
  ASSERT_FALSE(fs.Parse({"-u=1", "-Z=1", "-b"}));
  fs.Visit([&](const Flag& f) { set += f.name + ","; });
  EXPECT_EQ(set, "Z,b,u,");
}

TEST_F(FlagSetTest, SaveAndRestoreMarks) {
  // Taken before parsing, so that restoring it also clears the parsed state and the remaining
  // arguments.
  const FlagSet::State before = fs.SaveState();
  ASSERT_FALSE(fs.Parse({"-i=1", "rest"}));
  fs.RestoreState(before);
  EXPECT_FALSE(fs.IsSet("i"));
  EXPECT_FALSE(fs.Parsed());
  EXPECT_TRUE(fs.Args().empty());
  EXPECT_EQ(i, 1);  // values stay; only the marks go back
}

TEST_F(FlagSetTest, SharedHolderAndRedefinition) {
  bool help = false;
  fs.BoolVar(&help, "help", false, "usage");
  fs.BoolVar(&help, "h", false, "usage");
  ASSERT_FALSE(fs.Parse({"-h"}));
  EXPECT_TRUE(help);
  // Both names share one variable, so setting "h" is visible through "help", though only "h" was
  // given.
  EXPECT_EQ(fs.Lookup("help")->value->String(), "true");
  // A name can be registered once; a second attempt throws even with the same variable.
  EXPECT_THROW(fs.BoolVar(&help, "h", false, "again"), RuntimeFailure);
}

}  // namespace
}  // namespace zt::flag
