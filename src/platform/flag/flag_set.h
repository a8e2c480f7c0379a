// FlagSet: a named table of options with the classic single- or double-dash command-line syntax.
//
// Options are registered with a name, a help text and a value holder; the holder's text form at
// registration is kept as the option's default text. Parse reads an argument list:
//   -name=value  --name=value  -name value  --name value  -boolname  (a bool never takes the next
//   argument; "-boolname=false" sets it false)
// and stops at the first argument that is not an option ("-" alone included) or right after "--";
// what remains is available from Args(). Every option that Parse or Set gives a value is marked
// set. Errors are returned, never printed:
//   "flag provided but not defined: -%s", "bad flag syntax: %s", "flag needs an argument: -%s",
//   "invalid boolean value %q for -%s: %v", "invalid boolean flag %s: %v",
//   "invalid value %q for flag -%s: %v", and from Set "no such flag -%v".
//
// The set owns the holders made by the typed registration calls; holders passed to Var and every
// variable that a holder refers to are owned by the caller and must outlive the set.
// Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.h"
#include "platform/flag/value.h"

namespace zt::flag {

// One registered option.
struct Flag {
  std::string name;
  std::string usage;      // help text
  Value* value;           // never null
  std::string def_value;  // the holder's text form at registration
};

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  const std::string& name() const { return name_; }

  // Registers an option on a caller-owned holder. Registering a name twice is a runtime failure.
  void Var(Value& value, const std::string& name, const std::string& usage);
  // Register an option on a caller-owned variable, which is first set to `value`.
  void StringVar(std::string* p, const std::string& name, std::string value,
                 const std::string& usage);
  void BoolVar(bool* p, const std::string& name, bool value, const std::string& usage);
  void IntVar(int64_t* p, const std::string& name, int64_t value, const std::string& usage);
  void UintVar(uint64_t* p, const std::string& name, uint64_t value, const std::string& usage);
  void DurationVar(text::Duration* p, const std::string& name, text::Duration value,
                   const std::string& usage);

  // Parses an argument list (without the program name); returns the first error.
  Error Parse(std::vector<std::string> arguments);
  // Whether Parse has been called.
  bool Parsed() const { return parsed_; }
  // The arguments left after the options.
  const std::vector<std::string>& Args() const { return args_; }

  // Sets an option by name and marks it set.
  Error Set(const std::string& name, std::string_view value);
  // The option of that name, or null.
  const Flag* Lookup(const std::string& name) const;
  // Whether the option has been marked set.
  bool IsSet(const std::string& name) const { return actual_.contains(name); }

  // Call fn for every option, in ascending byte order of the names.
  void VisitAll(const std::function<void(const Flag&)>& fn) const;
  // Call fn for every option marked set, in ascending byte order of the names.
  void Visit(const std::function<void(const Flag&)>& fn) const;

  // The record of which options are marked set, with the parsed state and leftover arguments.
  struct State {
    std::set<std::string> actual;
    bool parsed = false;
    std::vector<std::string> args;
  };
  State SaveState() const { return {actual_, parsed_, args_}; }
  void RestoreState(State state);

 private:
  // Parses the option at the front of args_; false when the options have ended.
  Result<bool> parseOne();
  // Takes ownership of a holder and registers it.
  template <class Holder, class T>
  void own(T* p, T value, const std::string& name, const std::string& usage);

  std::string name_;
  std::map<std::string, Flag> formal_;
  std::set<std::string> actual_;
  bool parsed_ = false;
  std::vector<std::string> args_;
  std::vector<std::unique_ptr<Value>> owned_;  // holders made by the typed registration calls
};

}  // namespace zt::flag
