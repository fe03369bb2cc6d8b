#pragma once
// Trigger nodes: boolean nodes whose writes are actions.
//
// CTrigResource stores and notifies every write as any node does, but always reads as false.
//
// CDumpResource writes a ".rsc" dump of a subtree at every write (true or false alike). What to
// dump is read anew at each write from seven nodes bound at construction, which the trigger holds
// open (HeldNode.h) from its construction until its subtree is torn down or it is destroyed, so
// that none of them can be deleted under it: the file name (text), the root path of the subtree
// (text), the path type, persistence and defaults (bools: PATH_TYPE_NODE, PERSISTENCE_ALL and
// DEFAULT_WRITE when true), the group filter ("include_all", "include" or "exclude", any case) and
// the groups (a list of group names separated by one of " ,;"; an empty name ends it). The dump is
// written with a CRC-32 hash line. The trigger stores nothing and its subscribers are told of each
// write.
//
// The trigger stores no value: its writes run without its node lock (RES_ATTR_NO_LOCK, set by
// the constructor), so that the dump, which opens nodes all over the tree, never holds that
// lock while it takes theirs. Writes to one trigger dump one after another.
//
// Dumps are written only below the dump directory that the application sets: the file name
// must be a relative name below it (no "..", "." or empty component, no "\"). Until a
// directory is set every write is refused with ERR_UNSUPPORTED; a file name that would lead
// elsewhere is refused with ERR_PERMISSION.

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/HeldNode.h"

namespace VREX {

class CTrigResource : public CServerResource {
public:
    CTrigResource(const CResourcePath& name, bool initial, unsigned int attr);

    // Always false.
    unsigned int GetImpl(CResourceValue& value) const override;
};

class CDumpResource : public CTrigResource {
public:
    CDumpResource(const CResourcePath& name, unsigned int attr, CResource* fileName, CResource* rootPath,
                  CResource* pathType, CResource* persistence, CResource* defaults, CResource* filter,
                  CResource* groups);

    // The directory the dumps are written below.
    void SetDumpDirectory(const std::string& directory);
    std::string GetDumpDirectory() const;

    // Reads the bound nodes and writes the dump; the first failure of reading the file name or
    // root path, of opening the root, of the options (ERR_UNSUPPORTED, logged), of the
    // directory check, or of the dump itself. A bound node given back at the tear-down of the
    // trigger's subtree reads as missing.
    unsigned int SetImpl(CResourceValue& value, bool& changed) override;
    // Gives the bound nodes back; TearDownReleases names them.
    unsigned int PrepareTearDownImpl() override;
    void TearDownReleases(std::vector<const CServerResource*>& held) const override;

private:
    // The seven bound nodes, for the steps that treat them alike (self is this trigger, const or
    // not).
    template <class Self>
    static auto BoundNodes(Self& self) {
        return std::array{&self.mFileName, &self.mRootPath, &self.mPathType, &self.mPersistence,
                          &self.mDefaults, &self.mFilter,   &self.mGroups};
    }

    HeldNode<CResource> mFileName;
    HeldNode<CResource> mRootPath;
    HeldNode<CResource> mPathType;
    HeldNode<CResource> mPersistence;
    HeldNode<CResource> mDefaults;
    HeldNode<CResource> mFilter;
    HeldNode<CResource> mGroups;
    mutable std::mutex mDirectoryMutex;
    std::string mDirectory;  // guarded by mDirectoryMutex
    std::mutex mDumpMutex;   // held while a write dumps
};

}  // namespace VREX
