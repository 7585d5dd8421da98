/*
 * Sorts a command line into option values and positionals in one pass from left to right, checking
 * each option against the declared specs and throwing UsageError at the first mistake.
 */
#include "host/args.h"

namespace diskspace_tool {
namespace {

// The pointer leads into `specs` and is good only while that vector is unchanged.
const OptionSpec* FindSpec(const std::vector<OptionSpec>& specs, const std::string& name) {
  for (const OptionSpec& option : specs) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

}  // namespace

std::string ParsedArgs::Value(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? std::string() : it->second;
}

ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs) {
  ParsedArgs parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument are positionals too.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      parsed.positionals_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const OptionSpec* option = FindSpec(specs, name);
    // Single-dash names are refused even if declared.
    if (option == nullptr || name.compare(0, 2, "--") != 0) {
      throw UsageError("unknown option " + name);
    }
    if (parsed.Has(name)) throw UsageError(name + " given twice");
    std::string value;
    if (option->valueName.empty()) {
      if (equals != std::string::npos) throw UsageError(name + " takes no value");
    } else if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like: "--library --json" gives the value
      // "--json". ++i keeps the loop from reading it again.
      value = args[++i];
    } else {
      throw UsageError(name + " needs a value (" + option->valueName + ")");
    }
    parsed.values_[name] = value;
  }
  return parsed;
}

}  // namespace diskspace_tool
