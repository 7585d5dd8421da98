// The commands of diskspace; main() picks one by its name.
#ifndef DISKSPACE_TOOLS_DISKSPACE_COMMANDS_H_
#define DISKSPACE_TOOLS_DISKSPACE_COMMANDS_H_

#include "host/command.h"

namespace diskspace_tool {

const Command& DrivesCommand();
const Command& RmtreeCommand();
const Command& MkdirCommand();
const Command& IsdirCommand();
const Command& EmptyCommand();
const Command& PlanCommand();
const Command& StatusCommand();
const Command& ReportCommand();
const Command& WatchCommand();

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_DISKSPACE_COMMANDS_H_
