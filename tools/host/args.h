// Command-line parsing shared by every sub-command: options ("--name VALUE", "--name=VALUE"
// or a plain "--flag"), positional arguments, "--" to end the options. Anything the
// sub-command did not declare is a usage error.
#ifndef DISKSPACE_TOOLS_HOST_ARGS_H_
#define DISKSPACE_TOOLS_HOST_ARGS_H_

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace diskspace_tool {

// A bad command line. The message is one line; the tool prints it and exits with 2.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

struct OptionSpec {
  std::string name;       // "--cleanup"
  std::string valueName;  // "MB"; empty for a flag that takes no value
};

class ParsedArgs {
 public:
  bool Has(const std::string& name) const { return values_.count(name) != 0; }
  // The value of an option that was given; "" for a flag or an option not given.
  std::string Value(const std::string& name) const;
  const std::vector<std::string>& positionals() const { return positionals_; }

 private:
  friend ParsedArgs ParseArgs(const std::vector<std::string>&, const std::vector<OptionSpec>&);
  std::map<std::string, std::string> values_;
  std::vector<std::string> positionals_;
};

// Throws UsageError for an unknown option, an option given twice, a missing value, or a
// value given to a flag.
ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs);

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_HOST_ARGS_H_
