#pragma once
// A library container that runs a separate program as a child process.
//
// The container's name is the program's path. Start() spawns the program without a shell:
// the argument vector and the environment are built before the child exists, and the child
// only replaces itself with the program (posix_spawn), so nothing that is unsafe after a fork
// in this threaded process runs in it. Every child is reaped when it ends (no zombie stays),
// and the supervisor's event loop is woken. The program must lie below the binary folder or a
// folder the application adds (SupervisorSettings::codeFolders).
//
// Stopping an application does nothing; destroying the container does not signal the child.

#include <string>

#include "legacy/supervisor/CLibContainer.h"

namespace VREX {

class CAppContainer : public CLibContainer {
public:
    // The most characters of arguments kept.
    static constexpr std::size_t kMaxArguments = 254;

    CAppContainer();
    ~CAppContainer() override;

    using CLibContainer::Init;
    // Spawns the program with the stored arguments: 0; 0x6401000A when the program cannot be
    // read (nothing is spawned); 0x640C0000 when it lies outside the code folders; 0x64090004
    // when the program cannot be run.
    unsigned Start() override;
    // Does nothing; 0.
    unsigned Stop() override;
    // Names the container after path and keeps the arguments (at most 254 characters; " -d"
    // and " -m" are added for programs below "/VREX/" when the supervisor runs as a daemon or
    // measures its start-up) and the priority (255 - priority for 1 to 254, else 0). Returns 0.
    virtual unsigned Init(const char* path, const char* args, unsigned priority);
    // Does nothing; 0.
    virtual unsigned Delete();

    // The child's process id after Start; 0 before.
    int GetProcessId() const { return mProcessId; }
    const std::wstring& GetArguments() const { return mArguments; }
    unsigned GetPriority() const { return mPriority; }

private:
    int mProcessId = 0;
    std::wstring mArguments;
    unsigned mPriority = 0;
};

}  // namespace VREX
