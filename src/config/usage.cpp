/*
 * Renders the option table as a text page or as JSON. Both forms gather their options through
 * visitShown, which drops the hidden ones unless all are asked for. usagePage and usageJSONText
 * return the text, so that the configuration set can print it and exit, while Usage and UsageJSON
 * write it to standard output.
 */
#include "config/usage.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/text/text.h"

namespace zt::config {
namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr size_t kDefaultColumn = 30;  // width of "  -name=default" before the help text

// One option as the JSON description shows it.
struct flagSpec {
  const flag::Flag* flag;
  bool hidden;
  bool addScope;

  OrderedJson MarshalJSON() const {
    OrderedJson j = {
        {"name", flag->name}, {"description", flag->usage}, {"default", flag->def_value}};
    // Without the request for all options the hidden ones are left out, so the scope would say
    // nothing new.
    if (addScope) j["scope"] = hidden ? "hidden" : "public";
    return j;
  }
};

// Calls fn(flag, hidden) for the options to show, in name order.
template <class Fn>
void visitShown(Config& c, bool all, Fn fn) {
  // Makes sure the table exists, also when usage is asked for before Parse.
  c.Init();
  const auto& hidden = c.hidden;
  c.Flags().VisitAll([&](const flag::Flag& f) {
    const bool isHidden = std::find(hidden.begin(), hidden.end(), f.name) != hidden.end();
    if (!isHidden || all) fn(f, isHidden);
  });
}

// Characters (UTF-8 code points) of a text.
size_t width(const std::string& s) {
  // Bytes of the form 10xxxxxx continue a character and are not counted, so a two-byte "é" has
  // width 1.
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

void print(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string usagePage(Config& c, bool all) {
  std::string out = fmt::format("{} is {}\n\n", c.Name, c.Synopsis);
  std::vector<const flag::Flag*> shown;
  visitShown(c, all, [&](const flag::Flag& f, bool) { shown.push_back(&f); });

  for (const flag::Flag* f : shown) {
    const std::string entry = fmt::format("  -{}={}", f->name, text::Quote(f->def_value));
    out += entry;
    // A 12-character entry gets 18 spaces and one of exactly 30 gets none; the space ahead of the
    // help text still parts them. A longer entry moves its help to the next line, at the same
    // column.
    if (const size_t w = width(entry); w <= kDefaultColumn) {
      out.append(kDefaultColumn - w, ' ');
    } else {
      out += '\n';
      out.append(kDefaultColumn, ' ');
    }
    out += fmt::format(" {}\n", f->usage);
  }

  out += "\n  Flag                         Current value\n";
  out += "--------------------------------------------\n";
  for (const flag::Flag* f : shown) {
    const std::string value = c.IsSensitive(f->name) ? "<sensitive>" : f->value->String();
    out += fmt::format("  -{:<27} {}\n", f->name, text::Quote(value));
  }
  return out;
}

void Usage(Config& c, bool all) { print(usagePage(c, all)); }

std::string marshal(Config& c, bool all) {
  OrderedJson options = OrderedJson::array();
  visitShown(c, all, [&](const flag::Flag& f, bool hidden) {
    options.push_back(flagSpec{&f, hidden, all}.MarshalJSON());
  });
  OrderedJson doc = {{"name", c.Name}, {"version", c.Version}};
  if (!c.Synopsis.empty()) doc["synopsis"] = c.Synopsis;
  doc["buildVersion"] = c.BuildVersion;
  doc["options"] = std::move(options);
  // Bytes that are not valid UTF-8 are replaced here; the library's default handler would throw on
  // them.
  return doc.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string usageJSONText(Config& c, bool all, bool indent) {
  std::string compact = marshal(c, all);
  if (!indent) return compact + "\n";
  // Parsing into the ordered type keeps the members in the order marshal wrote them; the plain
  // type would sort them by name.
  return OrderedJson::parse(compact).dump(2, ' ', false, OrderedJson::error_handler_t::replace) +
         "\n";
}

void UsageJSON(Config& c, bool all, bool indent) { print(usageJSONText(c, all, indent)); }

}  // namespace zt::config
