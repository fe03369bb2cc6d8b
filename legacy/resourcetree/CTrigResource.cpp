/*
 * Provides a node that reads as false and, built on it, a trigger whose write dumps part of the
 * tree to a file. The written value is ignored; the settings come from other nodes bound at
 * construction and are read afresh for each write. SetImpl resolves the file name against the dump
 * directory, opens the root node, turns the filter and group texts into a filter value and a bit
 * mask, and hands all of it to the tree's Dump. A dump directory must have been set beforehand,
 * and the node must be in a tree.
 */
#include "legacy/resourcetree/CTrigResource.h"

#include <cctype>
#include <cstring>
#include <string>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/resourcetree/detail/OpenedNode.h"
#include "legacy/resourcetree/detail/RscFiles.h"

namespace VREX {

namespace {

constexpr char kFnDumpSetImpl[] = "virtual ULONG VREX::CDumpResource::SetImpl(VREX::CResourceValue &, bool &)";
constexpr char kGroupSeparators[] = " ,;";

// The value of a bound node; the status of the read.
unsigned int ReadBound(CResource* node, CResourceValue& value) {
    // An unbound node gives an error status and leaves value as the caller built it. SetImpl stops
    // on that for the file name and root path but carries on for the other settings.
    if (node == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    node->Open();
    // The status is kept in a variable so that Close follows Open even when the read fails.
    const unsigned int status = node->Get(value, nullptr);
    node->Close();
    return status;
}

// A value's text: narrow text as it is, wide text as UTF-8, other values as they print.
std::string TextOf(const CResourceValue& value) {
    switch (value.Type()) {
    case CResourceValue::VALUE_TYPE_ASCII: return value.GetAscii();
    case CResourceValue::VALUE_TYPE_UNICODE: return CText(value.GetUnicode()).AsChar();
    default: return value.GetAsAscii(false).AsChar();
    }
}

std::string Lower(std::string text) {
    for (char& c : text) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which bytes above 0x7F have where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The group filter named by text; false for an unknown name.
bool FilterNamed(const std::string& text, CResourceTree::GID_FILTER_T& filter) {
    // Case doesn't matter, but the whole text must match: "Include" selects GID_FILTER_ONLY, while
    // "include " with a trailing space is unknown. On false, filter keeps its earlier value.
    const std::string name = Lower(text);
    if (name == "include_all") {
        filter = CResourceTree::GID_FILTER_NONE;
    } else if (name == "include") {
        filter = CResourceTree::GID_FILTER_ONLY;
    } else if (name == "exclude") {
        filter = CResourceTree::GID_FILTER_EXCLUDE;
    } else {
        return false;
    }
    return true;
}

// The mask of the groups in a list of names; false (and logged) for an unknown name.
bool GroupMask(const std::string& text, unsigned int& mask) {
    const std::string list = Lower(text);
    // An empty list leaves the mask at 0 and counts as success.
    mask = 0;
    std::size_t start = 0;
    while (start < list.size()) {
        const std::size_t end = list.find_first_of(kGroupSeparators, start);
        const std::string name = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (name.empty()) {
            break;
        }
        unsigned short id = 0;
        if (get_group_id_from_name(name.c_str(), &id) == 0) {
            // Logs the list from the unknown name onwards, in lower case: if "foo" is unknown in
            // "a,Foo,b", the message shows "foo,b".
            SysLogExt::PrintF(2, "%s: Unknown group id '%s'", kFnDumpSetImpl, list.c_str() + start);
            return false;
        }
        // The remainder keeps the shift below 32, since a wider one is undefined for a 32-bit
        // value. Groups with ids 1 and 3 together give 0x2 | 0x8 = 0xA.
        mask |= 1u << (id % 32u);
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

CTrigResource::CTrigResource(const CResourcePath& name, bool initial, unsigned int attr)
    : CServerResource(name, CResourceValue(initial), attr) {}

unsigned int CTrigResource::GetImpl(CResourceValue& value) const {
    // The stored value isn't consulted, so neither the initial value nor a later write shows up in
    // a read.
    value = false;
    return ERR_OK;
}

CDumpResource::CDumpResource(const CResourcePath& name, unsigned int attr, CResource* fileName,
                             CResource* rootPath, CResource* pathType, CResource* persistence, CResource* defaults,
                             CResource* filter, CResource* groups)
    : CTrigResource(name, false, attr | RES_ATTR_NO_LOCK),
      mFileName(fileName),
      mRootPath(rootPath),
      mPathType(pathType),
      mPersistence(persistence),
      mDefaults(defaults),
      mFilter(filter),
      mGroups(groups) {}

void CDumpResource::SetDumpDirectory(const std::string& directory) {
    // The directory has its own mutex, apart from the one held for a whole dump, so it can be
    // changed while a dump runs; that dump goes on with the copy it took.
    std::scoped_lock guard(mDirectoryMutex);
    mDirectory = directory;
}

std::string CDumpResource::GetDumpDirectory() const {
    std::scoped_lock guard(mDirectoryMutex);
    return mDirectory;
}

unsigned int CDumpResource::PrepareTearDownImpl() {
    // Goes through the same BoundNodes set as TearDownReleases, so what is released here matches
    // what is named there.
    for (HeldNode<CResource>* bound : BoundNodes(*this)) {
        bound->Release();
    }
    return ERR_OK;
}

void CDumpResource::TearDownReleases(std::vector<const CServerResource*>& held) const {
    for (const HeldNode<CResource>* bound : BoundNodes(*this)) {
        bound->NameIn(held);
    }
}

unsigned int CDumpResource::SetImpl(CResourceValue& /*value*/, bool& /*changed*/) {
    // The trigger runs without its node lock, so the dump's walk through the tree never waits
    // under it; writes to one trigger dump one after another.
    std::scoped_lock dumping(mDumpMutex);
    CResourceValue fileName;
    CResourceValue rootPath;
    // The file name and root path are required: a failed read of either ends the write with that
    // read's status, before anything is opened or dumped.
    if (const unsigned int status = ReadBound(mFileName.get(), fileName); status != ERR_OK) {
        return status;
    }
    if (const unsigned int status = ReadBound(mRootPath.get(), rootPath); status != ERR_OK) {
        return status;
    }
    const std::string directory = GetDumpDirectory();
    if (directory.empty()) {
        SysLogExt::PrintF(2, "%s: no dump directory set", kFnDumpSetImpl);
        return ERR_UNSUPPORTED;
    }
    std::string file;
    const std::string name = TextOf(fileName);
    // The name comes from a node's value, so it is resolved against the dump directory, and one
    // that leads outside is refused with ERR_PERMISSION. Only the resolved path in file is passed
    // on to Dump.
    if (!detail::FileBelowDirectory(directory, name.c_str(), file)) {
        SysLogExt::PrintF(2, "%s: file name '%s' leads out of the dump directory", kFnDumpSetImpl, name.c_str());
        return ERR_PERMISSION;
    }
    CResourceTree* tree = GetTree();
    if (tree == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    detail::OpenedNode root;
    if (const unsigned int status = tree->OpenResource(CResourcePath(TextOf(rootPath).c_str()), root.out(), nullptr);
        status != ERR_OK) {
        return status;
    }
    CResourceValue pathType;
    CResourceValue persistence;
    CResourceValue defaults;
    CResourceValue filterText;
    CResourceValue groupsText;
    // The statuses of these five reads are dropped on purpose of the flow below: an unbound
    // setting doesn't end the write here, and its value stays as constructed. The filter and group
    // texts are still checked afterwards.
    ReadBound(mPathType.get(), pathType);
    ReadBound(mPersistence.get(), persistence);
    ReadBound(mDefaults.get(), defaults);
    ReadBound(mFilter.get(), filterText);
    ReadBound(mGroups.get(), groupsText);

    CResourceTree::GID_FILTER_T filter = CResourceTree::GID_FILTER_NONE;
    const std::string filterName = TextOf(filterText);
    if (!FilterNamed(filterName, filter)) {
        SysLogExt::PrintF(2, "%s: Unknown group id filter option '%s'", kFnDumpSetImpl, filterName.c_str());
        return ERR_UNSUPPORTED;
    }
    unsigned int mask = 0;
    // An unknown group ends the write, so a mask built from only the names before it never reaches
    // Dump.
    if (!GroupMask(TextOf(groupsText), mask)) {
        return ERR_UNSUPPORTED;
    }
    // Each flag picks one of two modes: all three true give PATH_TYPE_NODE, PERSISTENCE_ALL and
    // DEFAULT_WRITE. The dump's status becomes the status of the write.
    return tree->Dump(root.get(), file.c_str(), nullptr,
                      pathType.GetBool() ? CResourceTree::PATH_TYPE_NODE : CResourceTree::PATH_TYPE_BASE, "CRC32",
                      nullptr, persistence.GetBool() ? CResourceTree::PERSISTENCE_ALL : CResourceTree::PERSISTENCE_PERSISTENT,
                      defaults.GetBool() ? CResourceTree::DEFAULT_WRITE : CResourceTree::DEFAULT_SKIP, nullptr, filter,
                      mask);
}

}  // namespace VREX
