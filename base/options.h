#pragma once

#include <map>
#include <string>
#include <vector>

namespace qb {

// Command-line options: "-name value", "--name value", "-name=value",
// bool options as "-name" or "-name=false". Parsing stops at the first
// argument that is not an option, or after "--".
// Thread contract: single-threaded use at program start.
class Options {
 public:
  explicit Options(std::string program) : program_(std::move(program)) {}

  // `default_value` is what String() gives when the option is not written.
  void AddString(std::string name, std::string help, std::string default_value = {});
  void AddBool(std::string name, std::string help);

  // Parses the arguments after the program name. On an unknown option, a
  // missing value, a bad bool or a help request it writes the error and the
  // option summary to standard error and returns false (exit with status 2).
  bool Parse(const std::vector<std::string>& args);

  const std::string& String(const std::string& name) const;
  bool Bool(const std::string& name) const;
  const std::vector<std::string>& Rest() const { return rest_; }
  // The option summary as printed on standard error.
  std::string Usage() const;

 private:
  struct Option {
    bool is_bool;
    std::string help;
    std::string value;
    std::string default_value;
  };
  bool Reject(const std::string& message) const;

  std::string program_;
  std::map<std::string, Option> options_;
  std::vector<std::string> rest_;
};

}  // namespace qb
