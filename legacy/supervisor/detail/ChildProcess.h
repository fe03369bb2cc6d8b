#pragma once
// Programs run by the supervisor: spawned without a shell, and reaped when they end.

#include <string>
#include <sys/types.h>
#include <vector>

#include "legacy/platform/Events.h"

namespace VREX::supervisor_detail {

// Spawns the program at path with the argument vector (element 0 first) and a copy of the
// environment, both built before the child exists; the child only replaces itself with the
// program. The child's id, or -1 with errno set when it could not be run. A thread of the
// supervisor's waits for the child, so that it never stays as a zombie, and then sets the
// child-died event.
pid_t SpawnProgram(const std::string& path, const std::vector<std::string>& argv);

// The event set whenever a spawned child ends (0: none).
void SetChildDiedEvent(HANDLE event);

// Splits at white space (spaces, tabs, line breaks); runs of it separate one pair of words.
std::vector<std::string> SplitAtWhiteSpace(const std::string& text);

// True when path (resolved, links followed) lies below the binary folder or one of the code
// folders of the settings; resolved receives the resolved path. Refusals are logged.
bool IsInCodeFolder(const std::string& path, std::string& resolved);

}  // namespace VREX::supervisor_detail
