/*
 * Turns a path and an argument text into a running child process. Init only stores the name,
 * arguments and priority; Start reads them back, checks the program and spawns it. Init therefore
 * has to come first, and its result says nothing about whether the program exists.
 */
#include "legacy/supervisor/CAppContainer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "legacy/platform/CText.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/supervisor/CSupervisor.h"
#include "legacy/supervisor/detail/ChildProcess.h"

namespace VREX {

namespace {

constexpr const char kFnStart[] = "virtual ULONG VREX::CAppContainer::Start()";
constexpr const char kSystemProgramPrefix[] = "/VREX/";

// Tries a real open, which tests reading only; a file without execute permission passes here and
// can still fail at the spawn.
bool readable(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

}  // namespace

CAppContainer::CAppContainer() = default;

CAppContainer::~CAppContainer() = default;

unsigned CAppContainer::Init(const char* path, const char* args, unsigned priority) {
    // Reverses the scale: 1 becomes 254 and 254 becomes 1, while 0 and anything from 255 up give
    // 0.
    mPriority = priority >= 1 && priority <= 254 ? static_cast<unsigned>(255 - priority) : 0;
    SetName(path);
    std::string arguments = args != nullptr ? args : "";
    if (path != nullptr && std::strncmp(path, kSystemProgramPrefix, std::strlen(kSystemProgramPrefix)) == 0) {
        CSupervisor supervisor;  // makes sure the list lock exists
        if (supervisor.GetRunAsDaemon())
            arguments += " -d";
        if (supervisor.GetMeasureInitTime())
            arguments += " -m";
    }
    if (!arguments.empty()) {
        CText wide(arguments.c_str());
        mArguments.assign(wide.AsWChar());
        // The cut comes after the switches are added, so " -d" and " -m" count towards the limit.
        if (mArguments.size() > kMaxArguments)
            mArguments.resize(kMaxArguments);
    }
    return ERR_OK;
}

unsigned CAppContainer::Start() {
    char* raw = nullptr;
    if (GetName(&raw) != ERR_OK)
        return ERR_CANT_READ_FILE;
    // GetName hands over an array that the caller must free; the unique_ptr does so on each return
    // below.
    const std::unique_ptr<char[]> name(raw);
    if (!readable(name.get()))
        return ERR_CANT_READ_FILE;
    std::string resolved;
    // Checked after readability, so a missing file reports ERR_CANT_READ_FILE wherever it would
    // lie.
    if (!supervisor_detail::IsInCodeFolder(name.get(), resolved))
        return ERR_PERMISSION;

    // Element 0 is the part of the name after its first space (the whole name without one),
    // then the arguments, split at white space.
    const std::string program = name.get();
    // For "/VREX/bin/a b" the program path stays whole, while element 0 becomes "b".
    const std::size_t space = program.find(' ');
    std::vector<std::string> argv{space == std::string::npos ? program : program.substr(space + 1)};
    CText narrowArguments(mArguments.c_str());
    for (std::string& word : supervisor_detail::SplitAtWhiteSpace(narrowArguments.AsChar() != nullptr
                                                                      ? narrowArguments.AsChar()
                                                                      : ""))
        argv.push_back(std::move(word));
    const pid_t child = supervisor_detail::SpawnProgram(program, argv);
    if (child < 0) {
        SysLogExt::PrintF(2, "%s: cannot run %s, errno=%d", kFnStart, program.c_str(), errno);
        return ERR_EXECUTION_FAILED;
    }
    // Set only after a successful spawn; a failed Start leaves the previous id in place.
    mProcessId = static_cast<int>(child);
    return ERR_OK;
}

unsigned CAppContainer::Stop() {
    return ERR_OK;
}

unsigned CAppContainer::Delete() {
    return ERR_OK;
}

}  // namespace VREX
