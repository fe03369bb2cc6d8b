#pragma once
// The abstract tree of resource nodes through which all code reaches nodes: an in-process
// server tree, a client tree that forwards every operation over the wire, or a view of a
// subtree of another tree. The base class has no fields; it implements the operations that
// need nothing but the interface itself (closing a set, finding nodes by name, creating
// instances from a master subtree, deleting instances, checking persistence up to the root,
// choosing the hash function of a ".rsc" file). Everything else is pure virtual.
//
// Every node handed out has been opened for the caller, who closes it when done. A null
// identity stands for the calling thread. The base operations take no lock of their own.

#include "legacy/resourcetree/CResource.h"

namespace VREX {

class CHashFunc;
class CResourceSet;
class CResourceValueSet;

class CResourceTree {
public:
    using USER_IDENT_T = CResource::USER_IDENT_T;
    using RES_SUBSCR_T = CResource::RES_SUBSCR_T;
    using CHILD_INDEX_T = CResource::CHILD_INDEX_T;

    // FindResources: what a pattern is compared with.
    enum MATCH_TYPE_T : unsigned int {
        MATCH_NAME = 0,  // the node's own name (so is any value but 1)
        MATCH_PATH = 1,  // the node's absolute path
    };
    // FindResources: whether case counts.
    enum CASE_TYPE_T : unsigned int {
        CASE_SENSITIVE = 0,    // (so is any value but 1)
        CASE_INSENSITIVE = 1,
    };
    // FindResources: equal to the pattern, or containing it.
    enum EXACT_TYPE_T : unsigned int {
        EXACT_EQUAL = 0,
        EXACT_CONTAINS = 1,  // (so is any value but 0)
    };
    // Dump: what written paths are relative to.
    enum PATH_TYPE_T : unsigned int {
        PATH_TYPE_BASE = 0,  // the base node (this tree's root in the form without a base)
        PATH_TYPE_NODE = 1,  // the dumped node itself
    };
    // Dump: which nodes are written.
    enum PERSISTENCE_T : unsigned int {
        PERSISTENCE_PERSISTENT = 0,  // persistent nodes only (so is any value but 1)
        PERSISTENCE_ALL = 1,
    };
    // Dump: whether nodes that hold their default are written.
    enum DEFAULT_T : unsigned int {
        DEFAULT_SKIP = 0,  // (so is any value but 1)
        DEFAULT_WRITE = 1,
    };
    // Dump: selection by owner group.
    enum GID_FILTER_T : unsigned int {
        GID_FILTER_NONE = 0,     // every group
        GID_FILTER_EXCLUDE = 1,  // leave out the groups in the mask
        GID_FILTER_ONLY = 2,     // only the groups in the mask
    };
    // Reload: the check of the file's hash line.
    enum HASH_TYPE_T : unsigned int {
        HASH_TYPE_NONE = 0,    // no check
        HASH_TYPE_ANY = 1,     // whatever hash the line names (so is any value above 4)
        HASH_TYPE_SECRET = 2,  // a keyed hash
        HASH_TYPE_CRC03 = 3,   // the keyed hash "CRC03"
        HASH_TYPE_CRC04 = 4,   // the keyed hash "CRC04"
    };
    // Reload: progress lines on standard output.
    enum INFO_TYPE_T : unsigned int {
        INFO_TYPE_SILENT = 0,
        INFO_TYPE_PROGRESS = 1,  // (so is any larger value)
    };
    // Reload's flags. RELOAD_MARK_DELETED keeps "delete" lines as markers of nodes deleted and
    // made again. RELOAD_FOR_PEER loads a file on behalf of a network peer (the identity): every
    // node the reload touches needs that identity's rights; a node that exists is set (its
    // rights stay as they are) only where the identity may set it, a new node is made only
    // where it may create it, a new value node belongs to the application (user and group 0)
    // and is readable by it alone, "delete" lines need the right to delete, and "chainload"
    // lines are not followed. A value the peer could not read in the file never becomes one it
    // can read in the tree. RELOAD_WHOLE_LINES does not read a last line without its line end:
    // in a file that is only ever appended to line by line (a journal), such a line was cut
    // short by a power loss while it was written, and read as a line it would load a value
    // nobody wrote (a number cut after its first digits).
    static constexpr unsigned int RELOAD_MARK_DELETED = 0x1u;
    static constexpr unsigned int RELOAD_FOR_PEER = 0x2u;
    static constexpr unsigned int RELOAD_WHOLE_LINES = 0x4u;

    CResourceTree() = default;
    CResourceTree(const CResourceTree&) = delete;
    CResourceTree& operator=(const CResourceTree&) = delete;
    virtual ~CResourceTree();

    virtual unsigned int Authenticate(const char* user, const char* password) = 0;
    // The root node, opened; null when it cannot be opened.
    virtual CResource* OpenRoot() = 0;
    virtual unsigned int OpenResource(const CResourcePath& path, CResource** node,
                                      const USER_IDENT_T* ident) = 0;
    virtual unsigned int OpenResource(CResource* base, const CResourcePath& path, CResource** node,
                                      const USER_IDENT_T* ident) = 0;
    virtual unsigned int OpenResource(CResource* parent, CHILD_INDEX_T position, CResource** node,
                                      const USER_IDENT_T* ident) = 0;
    virtual unsigned int OpenResource(CResource* parent, unsigned int index, CResource** node,
                                      const USER_IDENT_T* ident) = 0;
    virtual unsigned int OpenResources(const CResourceValueSet& paths, CResourceSet** nodes,
                                       const USER_IDENT_T* ident) = 0;
    // Closes each node of the set once; the set keeps its entries. Returns 0.
    virtual unsigned int CloseResources(CResourceSet& nodes);
    // Finds the nodes below start (never start itself) whose name or absolute path equals or
    // contains the pattern, depth first, descending into entries, indexes and mount points.
    // A new set (the caller owns it) is handed out even when nothing matched. A null start
    // node or out-argument: ERR_BAD_DATA; a start node of another tree: ERR_RES_NOT_IN_TREE.
    virtual unsigned int FindResources(const CResourcePath& pattern, CResource* start,
                                       MATCH_TYPE_T match, CASE_TYPE_T caseType,
                                       EXACT_TYPE_T exact, CResourceSet** found,
                                       const USER_IDENT_T* ident);
    virtual unsigned int GetResources(const CResourceSet& nodes, CResourceValueSet& values,
                                      CResourceValueSet& results, const USER_IDENT_T* ident) = 0;
    virtual unsigned int AddResourceSubscrs(const CResourceSet& nodes, RES_SUBSCR_T sendType,
                                            unsigned long sendId, unsigned short sendId2,
                                            const CResourceValueSet& params, unsigned long subscrId,
                                            CResourceValueSet& results, RES_SUBSCR_T replyType,
                                            unsigned int replyParam,
                                            const USER_IDENT_T* ident) = 0;
    virtual unsigned int RemoveResourceSubscrs(const CResourceSet& nodes, RES_SUBSCR_T sendType,
                                               unsigned long sendId, unsigned short sendId2,
                                               const CResourceValueSet& params,
                                               CResourceValueSet& results,
                                               const USER_IDENT_T* ident) = 0;
    virtual unsigned int GetAbsolutePath(const CResource* node, CResourcePath& path,
                                         const USER_IDENT_T* ident) = 0;
    virtual unsigned int GetRelativePath(const CResource* node, const CResource* base,
                                         CResourcePath& path, const USER_IDENT_T* ident) = 0;
    virtual unsigned int GetLevelsDown(CResource* node) = 0;
    // Fills target from a master subtree: the master's index children become instances
    // created below a target that supports creation; values are copied into existing value
    // nodes of the same name. Null arguments: ERR_BAD_DATA; a master without children: the
    // status of opening its first child.
    virtual unsigned int CreateFromMaster(CResource* target, CResource* master,
                                          const USER_IDENT_T* ident);
    // CreateFromMaster with the master at the target's absolute path below registry.
    virtual unsigned int CreateFromRegistry(CResource* target, CResource* registry,
                                            const USER_IDENT_T* ident);
    // Deletes the instances (children that support deletion) below the node, descending into
    // entries and indexes. The first failure ends the walk and is returned.
    virtual unsigned int DeleteInstances(CResource* node, const USER_IDENT_T* ident);
    virtual unsigned int Dump(CResource* node, const char* fileName, CResourceSet* nodes,
                              PATH_TYPE_T pathType, const char* hashId, const char* id,
                              PERSISTENCE_T persistence, DEFAULT_T defaults,
                              const USER_IDENT_T* ident, GID_FILTER_T gidFilter,
                              unsigned int gidMask) = 0;
    // The base answers ERR_UNSUPPORTED.
    virtual unsigned int Dump(CResource* base, CResource* node, const char* fileName,
                              CResourceSet* nodes, PATH_TYPE_T pathType, const char* hashId,
                              const char* id, PERSISTENCE_T persistence, DEFAULT_T defaults,
                              const USER_IDENT_T* ident, GID_FILTER_T gidFilter,
                              unsigned int gidMask);
    virtual unsigned int Reload(CResource* node, const char* fileName, unsigned int flags,
                                HASH_TYPE_T hashType, const char* prefix, INFO_TYPE_T info,
                                const USER_IDENT_T* ident) = 0;
    virtual unsigned int Reload(CResource* node, const wchar_t* fileName, unsigned int flags,
                                HASH_TYPE_T hashType, const char* prefix, INFO_TYPE_T info,
                                const USER_IDENT_T* ident) = 0;
    virtual unsigned int Reload(CResource* node, const char* fileName, HASH_TYPE_T hashType,
                                const char* prefix, INFO_TYPE_T info,
                                const USER_IDENT_T* ident) = 0;
    virtual unsigned int Reload(CResource* node, const wchar_t* fileName, HASH_TYPE_T hashType,
                                const char* prefix, INFO_TYPE_T info,
                                const USER_IDENT_T* ident) = 0;
    // Tree-wide events: event mask, kind, receiver (64-bit and 16-bit), parameter, a further
    // number.
    virtual unsigned int AddSubscr(unsigned int eventMask, RES_SUBSCR_T sendType,
                                   unsigned long sendId, unsigned short sendId2,
                                   unsigned long param, unsigned int number,
                                   const USER_IDENT_T* ident) = 0;
    virtual unsigned int RemoveSubscr(unsigned int eventMask, RES_SUBSCR_T sendType,
                                      unsigned long sendId, unsigned short sendId2,
                                      const USER_IDENT_T* ident) = 0;
    // Prints the pending aggregated notifications (a diagnostic).
    virtual unsigned int DumpAggregates() = 0;

    // Adds the matches below start to the set (see FindResources). Returns 0.
    unsigned int FindAndAdd(const CResourcePath& pattern, CResource* start, MATCH_TYPE_T match,
                            CASE_TYPE_T caseType, EXACT_TYPE_T exact, CResourceSet* found,
                            const USER_IDENT_T* ident);
    // Fills the children of target from those of master (the body of an instance created
    // from a master index). Null arguments: ERR_BAD_DATA.
    unsigned int CopyChildrenFromMaster(CResource* target, CResource* master,
                                        const USER_IDENT_T* ident);
    // 1 when the node and every node above it are persistent, else 0.
    unsigned int IsPersistentToRoot(CResource* node);

    // The hash function that checks a ".rsc" file: the one its "# CRC..." line near the end
    // names, else CRC-32. Null when the file cannot be opened (or names an unknown hash).
    // The caller owns the result.
    static CHashFunc* GetHashFunc(const wchar_t* fileName);
};

}  // namespace VREX
