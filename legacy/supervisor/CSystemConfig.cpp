#include "legacy/supervisor/CSystemConfig.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "legacy/platform/CFileList.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResource.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/supervisor/CSupervisor.h"
#include "legacy/supervisor/detail/OpenNode.h"
#include "legacy/supervisor/detail/Capabilities.h"
#include "legacy/supervisor/detail/TreeNodes.h"
#include "legacy/resourcetree/CServerResource.h"

namespace VREX {

std::atomic<bool> CSystemConfig::mbInitialized{false};
std::atomic<bool> CSystemConfig::mbDebug{false};
CFileList CSystemConfig::mConfigPaths;
CText CSystemConfig::mConcatConfName;
std::mutex CSystemConfig::mConfigMutex;

namespace {

namespace fs = std::filesystem;

using supervisor_detail::OpenNode;

// Configuration capabilities: levels read and write for the owner and read for the group;
// values owner read and write and synchronous while they are made, then read-only.
constexpr unsigned int kConfigLevelAttr = 0x13;
constexpr unsigned int kConfigValueAttr = 0x2003;
constexpr unsigned int kConfigReadAttr = 0x11;
constexpr unsigned int kConfigNameAttr = 0x111;

CResourceTree* localTree() {
    return CSupervisor().GetLocalResourceTree();
}

// The integrity hash a file must carry, from the folder's extra text.
CResourceTree::HASH_TYPE_T DemandedHash(const char* extra) {
    if (extra != nullptr) {
        if (std::strstr(extra, "CRC01") != nullptr) {
            return CResourceTree::HASH_TYPE_SECRET;
        }
        if (std::strstr(extra, "CRC03") != nullptr) {
            return CResourceTree::HASH_TYPE_CRC03;
        }
        if (std::strstr(extra, "CRC04") != nullptr) {
            return CResourceTree::HASH_TYPE_CRC04;
        }
    }
    return CResourceTree::HASH_TYPE_SECRET;
}

// The text of a node, empty when it cannot be read.
std::string ReadText(CResourceTree* tree, const char* path) {
    OpenNode node;
    if (tree->OpenResource(CResourcePath(path), node.out(), nullptr) != ERR_OK) {
        return std::string();
    }
    CResourceValue value;
    if (node.get()->Get(value, nullptr) != ERR_OK) {
        return std::string();
    }
    return value.GetAscii();
}

// Removes the folders above file that are empty, from the file's own folder upwards, never
// beyond limit (which is removed too when it has become empty). Nothing without a limit or
// when the file does not lie below it. The folders above the configuration folder are not the
// loader's (the temporary folder that holds the working copy, or the user's own): an
// unbounded walk would delete any of them that happens to be empty.
void RemoveEmptiedFolders(const fs::path& file, const char* limit) {
    if (limit == nullptr || *limit == '\0') {
        return;
    }
    std::error_code error;
    fs::path top = fs::absolute(fs::path(limit), error).lexically_normal();
    if (error) {
        return;
    }
    if (!top.has_filename()) {
        top = top.parent_path();  // "conf/" names the folder "conf"
    }
    fs::path folder = fs::absolute(file, error).lexically_normal().parent_path();
    if (error) {
        return;
    }
    const auto below = [&top](const fs::path& candidate) {
        const auto mismatch = std::mismatch(top.begin(), top.end(), candidate.begin(), candidate.end());
        return mismatch.first == top.end();
    };
    while (below(folder)) {
        if (!fs::is_directory(folder, error) || !fs::is_empty(folder, error) || !fs::remove(folder, error)) {
            return;
        }
        if (folder == top) {
            return;
        }
        folder = folder.parent_path();
    }
}

}  // namespace

unsigned int CSystemConfig::AddConfig(const CResourcePath& path, bool enabled) {
    if (!mbInitialized.load()) {
        return ERR_UNSUPPORTED;
    }
    return supervisor_detail::RegisterCapability("caps.config", path, enabled, kConfigLevelAttr, kConfigValueAttr,
                                                 kConfigReadAttr, false);
}

unsigned int CSystemConfig::AddConfigValue(const CResourcePath& path, const CResourceValue& value) {
    if (!mbInitialized.load()) {
        return ERR_UNSUPPORTED;
    }
    return supervisor_detail::RegisterCapabilityValue("caps.config", path, value, kConfigValueAttr, kConfigReadAttr);
}

void CSystemConfig::AddPath(const char* folder, const char* extra) {
    if (folder == nullptr) {
        return;
    }
    std::scoped_lock guard(mConfigMutex);
    mConfigPaths.Add(folder, false, extra);
}

void CSystemConfig::SetDebug(bool debug) {
    mbDebug.store(debug);
}

CText CSystemConfig::GetConcatConfName() {
    std::scoped_lock guard(mConfigMutex);
    return mConcatConfName;
}

void CSystemConfig::GetConfigPaths(CFileList& paths) {
    std::scoped_lock guard(mConfigMutex);
    paths.DeleteList();
    for (const CFileList::Filename* entry = mConfigPaths.Head(); entry != nullptr; entry = entry->next) {
        paths.Add(entry->name, false, entry->extra);
    }
}

unsigned int CSystemConfig::Init() {
    CFileList folders;
    GetConfigPaths(folders);
    if (folders.Head() == nullptr || mbInitialized.load()) {
        return ERR_OK;
    }
    CResourceTree* tree = localTree();
    OpenNode config;
    if (tree == nullptr || tree->OpenResource(CResourcePath("registry.caps.config"), config.out(), nullptr) != ERR_OK) {
        return ERR_UNINITIALIZED;
    }
    config.get()->SetAttr(CResource::RES_ATTR_OWNER_GET | CResource::RES_ATTR_OWNER_SET, CResource::RES_RECURSIVE,
                          CResource::RES_OP_ASSIGN, nullptr);
    mbInitialized.store(true);
    if (mbDebug.load()) {
        std::printf("\n");
    }
    for (const CFileList::Filename* entry = folders.Head(); entry != nullptr; entry = entry->next) {
        ReadFiles(entry->name, entry->extra[0] != '\0' ? entry->extra : nullptr);
    }
    config.get()->SetAttr(CResource::RES_ATTR_OWNER_GET, CResource::RES_RECURSIVE, CResource::RES_OP_ASSIGN, nullptr);
    OpenNode caps;
    const unsigned int opened = tree->OpenResource(CResourcePath("caps"), caps.out(), nullptr);
    if (opened != ERR_OK) {
        return opened;
    }
    if (dynamic_cast<CServerResource*>(caps.get()) == nullptr) {
        return ERR_UNSUPPORTED;
    }
    OpenNode configCaps;
    supervisor_detail::AddAndOpen(caps.get(), new CServerResource("config", CResource::RES_TYPE_ENTRY, kConfigLevelAttr),
                                  configCaps);
    supervisor_detail::AddNode(configCaps.get(), new CServerResource("name", CResourceValue(GetConcatConfName().AsChar()),
                                                                     kConfigNameAttr));
    return ERR_OK;
}

unsigned int CSystemConfig::ReadFiles(const char* folder, const char* extra) {
    if (folder == nullptr) {
        return ERR_BAD_DATA;
    }
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error)) {
            names.push_back(it->path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());  // byte-wise ascending
    const bool debug = mbDebug.load();
    if (debug) {
        std::printf("Conf loading configs from %s [", folder);
    }
    unsigned int status = ERR_OK;
    for (const std::string& name : names) {
        if (debug) {
            std::printf(" %s, addnl:%s\n", name.c_str(), extra != nullptr ? extra : "<no limitation>");
        }
        const std::string file = std::string(folder) + "/" + name;
        status = LoadFileWithin(file.c_str(), extra, folder);
        if (status != ERR_OK) {
            if (debug) {
                std::printf("!!!");
            }
            continue;
        }
        CResourceTree* tree = localTree();
        const std::string loadedName = tree != nullptr ? ReadText(tree, "registry.caps.config.name") : std::string();
        const std::string revision = tree != nullptr ? ReadText(tree, "registry.caps.config.revision") : std::string();
        std::scoped_lock guard(mConfigMutex);
        if (!mConcatConfName.IsEmpty()) {
            mConcatConfName += " + ";
        }
        mConcatConfName += loadedName.c_str();
        mConcatConfName += " ";
        mConcatConfName += revision.c_str();
    }
    if (debug) {
        std::printf(" ]\n");
    }
    return status;
}

// A file loaded on its own has no configuration folder to stop at, so it leaves every folder in
// place rather than walk up into folders that are not the loader's.
unsigned int CSystemConfig::LoadFile(const char* file, const char* extra) {
    return LoadFileWithin(file, extra, nullptr);
}

unsigned int CSystemConfig::LoadFileWithin(const char* file, const char* extra, const char* limit) {
    if (file == nullptr) {
        return ERR_BAD_DATA;
    }
    CResourceTree* tree = localTree();
    if (tree == nullptr) {
        return ERR_UNSUPPORTED;
    }
    OpenNode registry;
    unsigned int status = tree->OpenResource(CResourcePath("registry"), registry.out(), nullptr);
    if (status != ERR_OK) {
        return status;
    }
    status = tree->Reload(registry.get(), file, DemandedHash(extra), nullptr, CResourceTree::INFO_TYPE_SILENT,
                          nullptr);
    // Configuration folders are working copies: the file is consumed, loaded or not.
    std::error_code error;
    fs::remove(fs::path(file), error);
    RemoveEmptiedFolders(fs::path(file), limit);
    return status;
}

}  // namespace VREX
