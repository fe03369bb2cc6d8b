#pragma once
// A view of one subtree of another resource tree as a tree of its own.
//
// The node at the view's root path is the view's root: paths given to the view are taken below
// it, and paths the view hands out leave the root path out. The registry branch (top-level name
// "registry", which holds the master templates) is mapped the same way: a path whose text agrees
// with "registry" over the shorter of the two lengths reaches the registry's own copy of the root
// path, with the path's first "registry" taken out. The test compares characters, so a leading
// part of the name ("reg", and the empty path) leads into the registry branch too, while a path
// with a leading dot (".registry.x") stays below the root. Every node handed out is a node of
// the underlying tree; the view owns none and takes no lock of its own.
//
//     ChRootResourceTree view("lib", &serverTree);   // builds .lib (and .registry.lib) when missing
//     view.OpenResource(".image.x", &node, ident);    // opens .lib.image.x
//     view.OpenResource("registry.image", &node, ident);  // opens .registry.lib.image
//
// The underlying tree must outlive the view. A view without a tree opens, writes and reloads
// nothing (ERR_UNINITIALIZED); its Dump answers 0x64070001, Authenticate 0x64060000, OpenRoot
// null and GetLevelsDown 0.

#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceTree.h"

namespace VREX {

class CServerResource;

class ChRootResourceTree : public CResourceTree {
public:
    // The whole of the supervisor's local tree (root path ".").
    ChRootResourceTree();
    // The subtree at root (a name or a dotted path, relative or absolute) of tree; with a server
    // tree the path is built (below the root and below "registry") when it does not exist.
    ChRootResourceTree(const CResourcePath& root, CResourceTree* tree);
    ~ChRootResourceTree() override;

    // Not offered by a view: ERR_UNSUPPORTED.
    unsigned int Authenticate(const char* user, const char* password) override;
    CResource* OpenRoot() override;
    unsigned int OpenResource(const CResourcePath& path, CResource** node, const USER_IDENT_T* ident) override;
    unsigned int OpenResource(CResource* base, const CResourcePath& path, CResource** node,
                              const USER_IDENT_T* ident) override;
    unsigned int OpenResource(CResource* parent, CHILD_INDEX_T position, CResource** node,
                              const USER_IDENT_T* ident) override;
    unsigned int OpenResource(CResource* parent, unsigned int index, CResource** node,
                              const USER_IDENT_T* ident) override;
    // The paths are taken below the root path (the registry mapping does not apply here).
    unsigned int OpenResources(const CResourceValueSet& paths, CResourceSet** nodes,
                               const USER_IDENT_T* ident) override;
    unsigned int GetResources(const CResourceSet& nodes, CResourceValueSet& values, CResourceValueSet& results,
                              const USER_IDENT_T* ident) override;
    unsigned int AddResourceSubscrs(const CResourceSet& nodes, RES_SUBSCR_T sendType, unsigned long sendId,
                                    unsigned short sendId2, const CResourceValueSet& params, unsigned long subscrId,
                                    CResourceValueSet& results, RES_SUBSCR_T replyType, unsigned int replyParam,
                                    const USER_IDENT_T* ident) override;
    unsigned int RemoveResourceSubscrs(const CResourceSet& nodes, RES_SUBSCR_T sendType, unsigned long sendId,
                                       unsigned short sendId2, const CResourceValueSet& params,
                                       CResourceValueSet& results, const USER_IDENT_T* ident) override;
    // The node's path in the view: ".lib.x" through a view on "lib" is ".x", the view's root ".".
    unsigned int GetAbsolutePath(const CResource* node, CResourcePath& path, const USER_IDENT_T* ident) override;
    unsigned int GetRelativePath(const CResource* node, const CResource* base, CResourcePath& path,
                                 const USER_IDENT_T* ident) override;
    // Levels below the view's root (the root: 0).
    unsigned int GetLevelsDown(CResource* node) override;
    // Dumps relative to the view's root; ERR_BAD_PARAMETER when the root cannot be opened.
    unsigned int Dump(CResource* node, const char* fileName, CResourceSet* nodes, PATH_TYPE_T pathType,
                      const char* hashId, const char* id, PERSISTENCE_T persistence, DEFAULT_T defaults,
                      const USER_IDENT_T* ident, GID_FILTER_T gidFilter, unsigned int gidMask) override;
    using CResourceTree::Dump;
    // Reloading into the registry node reloads into the registry's copy of the root path,
    // building it when missing. A node counts as the registry when its name without a leading
    // dot agrees with "registry" as a path does (so the underlying root, named ".", counts too).
    unsigned int Reload(CResource* node, const wchar_t* fileName, unsigned int flags, HASH_TYPE_T hashType,
                        const char* prefix, INFO_TYPE_T info, const USER_IDENT_T* ident) override;
    unsigned int Reload(CResource* node, const char* fileName, unsigned int flags, HASH_TYPE_T hashType,
                        const char* prefix, INFO_TYPE_T info, const USER_IDENT_T* ident) override;
    unsigned int Reload(CResource* node, const char* fileName, HASH_TYPE_T hashType, const char* prefix,
                        INFO_TYPE_T info, const USER_IDENT_T* ident) override;
    unsigned int Reload(CResource* node, const wchar_t* fileName, HASH_TYPE_T hashType, const char* prefix,
                        INFO_TYPE_T info, const USER_IDENT_T* ident) override;
    // The underlying subscription, with restore address 0 and the calling thread's identity.
    unsigned int AddSubscr(unsigned int eventMask, RES_SUBSCR_T sendType, unsigned long sendId,
                           unsigned short sendId2, unsigned long param, unsigned int restoreAddress,
                           const USER_IDENT_T* ident) override;
    unsigned int RemoveSubscr(unsigned int eventMask, RES_SUBSCR_T sendType, unsigned long sendId,
                              unsigned short sendId2, const USER_IDENT_T* ident) override;
    unsigned int DumpAggregates() override;

    // For each path text of in, root path + text is added to out (text values, hint 0).
    unsigned int InsertRootPath(const CResourceValueSet& in, CResourceValueSet& out) const;
    // Walks path's names down from start, making each missing name an entry with the default
    // attributes. The result of the last open, or 0.
    unsigned int BuildPath(CServerResource* start, const CResourcePath& path);

    const CResourcePath& GetRootPath() const { return mRootPath; }
    CResourceTree* GetUnderlyingTree() const { return mpTree; }

private:
    // A path of the view as a path of the underlying tree.
    CResourcePath MapPath(const CResourcePath& path, bool registry) const;

    CResourceTree* mpTree = nullptr;
    CResourcePath mRootPath;   // as given
    CResourcePath mRootAbs;    // absolute: ".lib", or "." for the whole tree
};

}  // namespace VREX
