#pragma once
// Small library containers that the supervisor factory makes by name and that startup items
// of type LIB initialise. Each does its work in Init() and keeps the container's defaults for
// Start, Stop and (except the chroot tree) Unload.

#include <memory>

#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/supervisor/CLibContainer.h"

namespace VREX {

class ChRootResourceTree;
class CResourceTree;

// Switches the path cache of the supervisor's local tree on.
class CLibActivateServerResourceCache : public CLibContainer {
public:
    // 0x64070000 without a local tree; else the status of switching the cache on.
    unsigned Init() override;
};

// Seeds the process's random generator, which also draws the keys of message queues.
class CLibInitRandomizer : public CLibContainer {
public:
    // Seeds with the time, the tick count, "version.product.serial" and the CRC-32 of
    // "version.product.article" when they can be read (from the global tree, else the local
    // one), and bytes of the system's random source. 0x64070000 without any tree (the generator
    // stays as it was).
    unsigned Init() override;
};

// Publishes chosen nodes below the root's "public" entry as shadows of their sources, as
// configured below "appl.public".
class CLibInitPublicTree : public CLibContainer {
public:
    unsigned Init() override;
};

// Keeps a chroot view of a resource tree for the supervisor's "ChRoot_" libraries.
class CLibChRootTree : public CLibContainer {
public:
    CLibChRootTree();
    ~CLibChRootTree() override;

    using CLibContainer::Init;
    // A view of the whole local tree. Returns 0.
    unsigned Init() override;
    // A view of tree rooted at path. Returns 0.
    unsigned Init(const CResourcePath& path, CResourceTree* tree);
    // Destroys the view. Returns 0.
    unsigned Unload() override;
    // The view; null before Init and after Unload.
    CResourceTree* GetTree();

private:
    std::unique_ptr<ChRootResourceTree> mTree;
};

}  // namespace VREX
