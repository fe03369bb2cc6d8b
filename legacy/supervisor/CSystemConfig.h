#pragma once
// Configuration capabilities: parts register what they can be configured for, with defaults
// ("caps.config" of the supervisor's local tree), and the configuration library loads the
// configuration files of its folders into the tree's "registry" branch. The configuration
// folders are working copies: every file is consumed (deleted) by loading, whether it loaded
// or not, and folders that loading leaves empty are removed up to the configuration folder
// being read, never above it.
//
// The class keeps only process-wide state (safe from any thread), so code makes one on the
// stack. Registrations answer 0x64060000 and change nothing until the configuration files were
// loaded (Init); then they add nodes to the supervisor's local tree, never overriding a flag or
// value set before.

#include <atomic>
#include <mutex>

#include "legacy/platform/CFileList.h"
#include "legacy/platform/CText.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/supervisor/CLibContainer.h"

namespace VREX {

class CFileList;

class CSystemConfig : public CLibContainer {
public:
    CSystemConfig() = default;

    // 0x64060000 before Init or without a local tree, the status of opening "caps.config" or a
    // level that cannot be opened (nothing is made below it), else 0; a capability already
    // registered keeps its flag.
    unsigned int AddConfig(const CResourcePath& path, bool enabled);
    // A value below a registered capability; one already there keeps its value but becomes
    // read-only like a new one. The statuses of the add, the open and the attribute change.
    unsigned int AddConfigValue(const CResourcePath& path, const CResourceValue& value);
    // Adds a configuration folder (up to 254 characters) with an extra text (up to 39) that
    // names the integrity hash its files must carry.
    static void AddPath(const char* folder, const char* extra);
    // Loads every configuration folder once and publishes the loaded names at
    // "caps.config.name": 0 when none was added or when done before; 0x64090003 when the tree
    // has no "registry.caps.config"; the status of opening "caps".
    unsigned int Init() override;
    // Loads the plain files of a folder in byte-wise name order; the status of the last file
    // (0 for an empty folder). Each loaded file's name and revision join the concatenated name.
    unsigned int ReadFiles(const char* folder, const char* extra);
    // Reloads one file into the "registry" node, then deletes the file (folders are left).
    unsigned int LoadFile(const char* file, const char* extra);
    static void SetDebug(bool debug);

    // The names and revisions of the loaded files, " + " between files.
    static CText GetConcatConfName();
    // A copy of the configuration folders, in the order added.
    static void GetConfigPaths(CFileList& paths);

    static std::atomic<bool> mbInitialized;
    static std::atomic<bool> mbDebug;

private:
    // The configuration folders, in the order added, and the names and revisions of the
    // loaded files; both guarded by mConfigMutex, as AddPath may run while Init walks the list
    // (a list edited under a walk is read after it is freed). The flags are atomic, as they are
    // set and read by more than one thread.
    static CFileList mConfigPaths;
    static CText mConcatConfName;
    static std::mutex mConfigMutex;

    // LoadFile, removing the folders it leaves empty up to `limit` (none when empty).
    unsigned int LoadFileWithin(const char* file, const char* extra, const char* limit);

    friend struct CSystemConfigTestAccess;
};

}  // namespace VREX
