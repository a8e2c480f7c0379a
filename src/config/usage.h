// The configuration set's two descriptions of its options: a text usage page and a JSON document.
//
// Both call Init first, so they work before Parse, and show the options in ascending byte order of
// their names, leaving out the set's hidden options unless `all` is true. The secret options'
// current values show as "<sensitive>". Not thread-safe (they use the set).
#pragma once

#include <string>

#include "config/config.h"

namespace zt::config {

// The usage page: "<Name> is <Synopsis>", a blank line, one line per option with its default and
// help text (help texts start in column 32), then a table of the options' current values.
std::string usagePage(Config& c, bool all);
// Prints the usage page on standard output.
void Usage(Config& c, bool all);

// The JSON description as one line of compact JSON without a closing newline: the program's name,
// version, synopsis (left out when empty), build version and its options; with `all` every option
// also tells its scope, "hidden" or "public". "<", ">" and "&" are written as they are.
std::string marshal(Config& c, bool all);
// What UsageJSON prints: the description and a newline, indented by two spaces per level if asked.
std::string usageJSONText(Config& c, bool all, bool indent);
// Prints the JSON description on standard output.
void UsageJSON(Config& c, bool all, bool indent);

}  // namespace zt::config
