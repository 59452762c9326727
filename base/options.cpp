/*
 * Implements Options. The Add methods fill a map from name to Option, and Parse walks the
 * arguments, updating each option's value in place and storing what follows in rest_. String, Bool
 * and Usage read that map. Every parse error goes through Reject, which prints the message and the
 * usage and returns false.
 */
#include "base/options.h"

#include <cstdio>

namespace qb {

void Options::AddString(std::string name, std::string help, std::string default_value) {
  // value starts at the default, so String() returns it until Parse writes over it; adding a name
  // again replaces the earlier option.
  options_[std::move(name)] = Option{false, std::move(help), default_value, default_value};
}

void Options::AddBool(std::string name, std::string help) {
  // A bool starts as "false" with an empty default_value, so Usage shows no default for it.
  options_[std::move(name)] = Option{true, std::move(help), "false", {}};
}

bool Options::Reject(const std::string& message) const {
  std::string text = message.empty() ? Usage() : message + "\n" + Usage();
  std::fputs(text.c_str(), stderr);
  return false;
}

bool Options::Parse(const std::vector<std::string>& args) {
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" or any argument not starting with '-' ends option parsing; that argument and all
    // after it go to rest_.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    // "--" ends the options and is itself skipped, not put in rest_.
    if (dashes == 2 && arg.size() == 2) {
      ++i;
      break;
    }
    std::string name = arg.substr(dashes);
    // Refuses "---x", whose name would begin with '-', and "-=v", whose name would be empty.
    if (name.empty() || name[0] == '-' || name[0] == '=') return Reject("bad flag syntax: " + arg);
    std::string value;
    bool has_value = false;
    // Splits at the first '=', so "-client=a=b" gives the value "a=b".
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    // -h and --help are handled before the lookup, so they are refused even if an option of that
    // name was added.
    if (name == "help" || name == "h") return Reject("");
    auto it = options_.find(name);
    if (it == options_.end()) return Reject("flag provided but not defined: -" + name);
    Option& option = it->second;
    if (option.is_bool) {
      // A bool written without "=value" becomes true and never takes the next argument, so in
      // "-reset mcp" the word "mcp" stays positional.
      if (!has_value) value = "true";
      if (value == "1" || value == "t" || value == "T" || value == "true" || value == "TRUE" || value == "True") {
        option.value = "true";
      } else if (value == "0" || value == "f" || value == "F" || value == "false" || value == "FALSE" ||
                 value == "False") {
        option.value = "false";
      } else {
        return Reject("invalid boolean value \"" + value + "\" for -" + name);
      }
      continue;
    }
    if (!has_value) {
      // Without '=' the next argument is the value whatever it looks like; "--vault-dir -x" sets
      // "-x".
      if (i + 1 >= args.size()) return Reject("flag needs an argument: -" + name);
      value = args[++i];
    }
    option.value = value;
  }
  // i is now the first argument not consumed as an option, already past "--" when one was given.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return true;
}

// at() throws std::out_of_range for a name never added.
const std::string& Options::String(const std::string& name) const { return options_.at(name).value; }

bool Options::Bool(const std::string& name) const { return options_.at(name).value == "true"; }

std::string Options::Usage() const {
  std::string out = "Usage of " + program_ + ":\n";
  for (const auto& [name, option] : options_) {
    out += "  -" + name;
    if (!option.is_bool) out += " string";
    out += "\n    \t" + option.help;
    // An empty default is left out of the summary.
    if (!option.default_value.empty()) out += " (default \"" + option.default_value + "\")";
    out += "\n";
  }
  return out;
}

}  // namespace qb
