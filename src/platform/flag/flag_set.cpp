/*
 * Keeps a table of named options and fills their variables from command-line arguments. The typed
 * registration calls wrap a variable in an owned holder and end in Var, as caller-made holders do.
 * Parse then consumes the argument list from the front, one option per parseOne call, and passes
 * each value text to the holder's Set. Options given a value are marked by name, which Visit and
 * IsSet rely on.
 */
#include "platform/flag/flag_set.h"

#include <fmt/format.h>

#include "platform/text/text.h"

namespace zt::flag {

void FlagSet::Var(Value& value, const std::string& name, const std::string& usage) {
  if (formal_.contains(name)) Panic(fmt::format("{} flag redefined: {}", name_, name));
  formal_.emplace(name, Flag{name, usage, &value, value.String()});
}

// The variable gets its default before Var runs, because Var records the holder's current text as
// the option's default text.
template <class Holder, class T>
void FlagSet::own(T* p, T value, const std::string& name, const std::string& usage) {
  *p = std::move(value);
  owned_.push_back(std::make_unique<Holder>(p));
  Var(*owned_.back(), name, usage);
}

void FlagSet::StringVar(std::string* p, const std::string& name, std::string value,
                        const std::string& usage) {
  own<StringValue>(p, std::move(value), name, usage);
}

void FlagSet::BoolVar(bool* p, const std::string& name, bool value, const std::string& usage) {
  own<BoolValue>(p, value, name, usage);
}

void FlagSet::IntVar(int64_t* p, const std::string& name, int64_t value, const std::string& usage) {
  own<IntValue>(p, value, name, usage);
}

void FlagSet::UintVar(uint64_t* p, const std::string& name, uint64_t value,
                      const std::string& usage) {
  own<UintValue>(p, value, name, usage);
}

void FlagSet::DurationVar(text::Duration* p, const std::string& name, text::Duration value,
                          const std::string& usage) {
  own<DurationValue>(p, value, name, usage);
}

Error FlagSet::Parse(std::vector<std::string> arguments) {
  parsed_ = true;
  args_ = std::move(arguments);
  for (;;) {
    auto [more, err] = parseOne();
    if (err) return err;
    if (!more) return {};
  }
}

Result<bool> FlagSet::parseOne() {
  if (args_.empty()) return {false, {}};
  // A copy, since the front argument is erased below while its text is still needed for messages.
  const std::string s = args_.front();
  if (s.size() < 2 || s[0] != '-') return {false, {}};
  size_t dashes = 1;
  if (s[1] == '-') {
    dashes = 2;
    if (s.size() == 2) {  // "--" ends the options
      args_.erase(args_.begin());
      return {false, {}};
    }
  }
  std::string name = s.substr(dashes);
  // "---x" and "-=v" are rejected here, before the erase, so a malformed argument stays at the
  // front of Args(). An undefined option has already been removed when its error is returned.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return {false, Error(fmt::format("bad flag syntax: {}", s))};
  }
  args_.erase(args_.begin());

  bool has_value = false;
  std::string value;
  // Only the first '=' splits: "-a=b=c" gives name "a" and value "b=c". "-a=" counts as having a
  // value, the empty one, so the next argument is left alone.
  if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
    has_value = true;
  }

  const auto it = formal_.find(name);
  if (it == formal_.end()) {
    return {false, Error(fmt::format("flag provided but not defined: -{}", name))};
  }
  Value& holder = *it->second.value;
  // A bare bool option must not take the next argument: in "-v file", "file" ends the options and
  // stays in Args().
  if (holder.IsBoolFlag()) {
    if (has_value) {
      if (Error err = holder.Set(value)) {
        return {false, Error(fmt::format("invalid boolean value {} for -{}: {}", text::Quote(value),
                                         name, err.message()))};
      }
    } else if (Error err = holder.Set("true")) {
      return {false, Error(fmt::format("invalid boolean flag {}: {}", name, err.message()))};
    }
  } else {
    // The next argument is taken as it stands, even with a leading dash, so "-n -5" sets n to
    // "-5".
    if (!has_value && !args_.empty()) {
      value = args_.front();
      args_.erase(args_.begin());
      has_value = true;
    }
    if (!has_value) return {false, Error(fmt::format("flag needs an argument: -{}", name))};
    if (Error err = holder.Set(value)) {
      return {false, Error(fmt::format("invalid value {} for flag -{}: {}", text::Quote(value),
                                       name, err.message()))};
    }
  }
  // Reached only after the holder accepted the text, so a rejected value does not mark the option.
  actual_.insert(name);
  return {true, {}};
}

Error FlagSet::Set(const std::string& name, std::string_view value) {
  const auto it = formal_.find(name);
  if (it == formal_.end()) return Error(fmt::format("no such flag -{}", name));
  if (Error err = it->second.value->Set(value)) return err;
  actual_.insert(name);
  return {};
}

const Flag* FlagSet::Lookup(const std::string& name) const {
  const auto it = formal_.find(name);
  return it == formal_.end() ? nullptr : &it->second;
}

void FlagSet::VisitAll(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, f] : formal_) fn(f);
}

void FlagSet::Visit(const std::function<void(const Flag&)>& fn) const {
  // Names are marked only after being found in formal_, and options are not removed, so at()
  // succeeds provided that a restored state was saved from this set.
  for (const auto& name : actual_) fn(formal_.at(name));
}

// Only the marks, the parsed state and the leftover arguments go back; the option variables keep
// their current values.
void FlagSet::RestoreState(State state) {
  actual_ = std::move(state.actual);
  parsed_ = state.parsed;
  args_ = std::move(state.args);
}

}  // namespace zt::flag
