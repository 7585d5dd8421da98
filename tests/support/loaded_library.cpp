/*
 * Opens the library and then resolves its exports, both steps reporting into one error text; the
 * module closes at most once, and a repeated Unload returns false.
 */
#include "support/loaded_library.h"

namespace diskspace {
namespace testing {

LoadedLibrary::LoadedLibrary(const std::string& name) {
  module_ = diskspace_tool::OpenLibrary(name, &error_);
  if (module_ != nullptr) diskspace_tool::ResolveExports(module_, &exports_, &error_);
}

bool LoadedLibrary::Unload() {
  if (module_ == nullptr || unloaded_) return false;
  unloaded_ = true;
  return diskspace_tool::CloseLibrary(module_);
}

}  // namespace testing
}  // namespace diskspace
