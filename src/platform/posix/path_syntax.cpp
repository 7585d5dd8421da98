/*
 * Always answers with POSIX path syntax, a constant that needs no setup.
 */
#include "platform/path_syntax.h"

namespace diskspace {

PathSyntax SystemPathSyntax() { return PathSyntax::kPosix; }

}  // namespace diskspace
