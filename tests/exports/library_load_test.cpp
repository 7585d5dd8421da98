// Loading the library the way a host does: nothing happens at load (no thread starts), and
// every export of the export table resolves by its exact name: the decorated one on
// Windows, where the plain one must not be exported, and the plain one elsewhere.
#include <gtest/gtest.h>

#include "support/loaded_library.h"
#include "support/process_threads.h"

namespace {

using diskspace::testing::LoadedLibrary;
using diskspace::testing::ProcessThreadCount;
using diskspace_tool::ExportName;
using diskspace_tool::FindSymbol;

TEST(LibraryLoad, NothingHappensAtLoadAndEveryExportResolves) {
  const int before = ProcessThreadCount();
  LoadedLibrary library(DISKSPACE_LIBRARY_NAME);
  ASSERT_TRUE(library.ok()) << library.error();
  EXPECT_EQ(ProcessThreadCount(), before) << "loading starts no thread";

  for (const ExportName& name : diskspace_tool::ExportNames()) {
    EXPECT_NE(FindSymbol(library.module(), name.exported()), nullptr) << name.exported();
#ifdef _WIN32
    EXPECT_EQ(FindSymbol(library.module(), name.plain), nullptr)
        << name.plain << " must not be exported";
#endif
  }
  EXPECT_TRUE(library.Unload());
  EXPECT_EQ(ProcessThreadCount(), before);
}

}  // namespace
