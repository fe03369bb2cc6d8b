#pragma once
// The path cache of a server resource tree: a direct-mapped table from absolute paths to nodes.
//
// Each bucket holds at most one node; a new node whose path falls into an occupied bucket evicts
// the old one. The table neither owns nor opens the nodes it holds; it tells every node whether
// it is cached (CResource::SetCached), so that the tree can drop a node from the table when the
// node is renamed or deleted. A lookup that misses, or that the identity may not read, gives null
// and the caller walks the tree instead.
//
// The key of a path is its text without the leading "."; ".a.b" and "a.b" are one key. Every
// operation holds the table's own mutex, which is the innermost lock of the resource tree: the
// table calls only SetCached, IsGetAllowed and Open on nodes while holding it, and those take
// no lock.

#include <memory>
#include <mutex>

#include "legacy/resourcetree/CResource.h"

namespace VREX {

class CResHashTable {
public:
    struct HashEntry {
        CResource* node = nullptr;  // not owned, not opened
        char* path = nullptr;       // owned copy of the key; null when free
        unsigned int hash = 0;
    };

    // A table of 2^bits buckets (bits at most 24), all free.
    explicit CResHashTable(unsigned int bits);
    // Frees the buckets without telling the nodes; the owner calls Flush() first.
    ~CResHashTable();
    CResHashTable(const CResHashTable&) = delete;
    CResHashTable& operator=(const CResHashTable&) = delete;

    // The lookup2 hash of the key's bytes, each read as a signed byte. Callers pass 0 as
    // initial value.
    static unsigned int Hash(const char* key, unsigned int length, unsigned int initial);

    // Stores node under its absolute path. A bucket that holds this node already keeps its
    // path; another node there is evicted. A null node: ERR_BAD_DATA.
    unsigned int Insert(CResource* node, const CResourcePath& path);
    // Evicts whatever node the path's bucket holds. A null node: ERR_BAD_DATA; a free bucket:
    // ERR_NOT_FOUND.
    unsigned int Remove(CResource* node, const CResourcePath& path);
    // The node cached under the path when ident may read it, else null; not opened.
    CResource* Find(const CResourcePath& path, const CResource::USER_IDENT_T* ident);
    // As Find, but the node found is opened before the table's lock is released, so that a
    // deletion (which removes the node from the table first) cannot take it away meanwhile.
    CResource* FindAndOpen(const CResourcePath& path, const CResource::USER_IDENT_T* ident);
    // Evicts the node wherever it is cached (a search of every bucket, for a node whose path
    // changed since it was cached).
    void EvictNode(CResource* node);
    // Tells the entry's node it is no longer cached and frees the entry.
    void Evict(HashEntry* entry);
    // Evicts every entry. Returns 0.
    unsigned int Flush();
    // Writes one line per bucket to standard output. Returns 0.
    unsigned int Print();
    // Rebuilds the table with 2^bits buckets (bits at most 24); every entry moves to the
    // bucket its hash selects under the new size, or is evicted when another entry took that
    // bucket first. Returns 0.
    unsigned int Resize(unsigned int bits);

    // Occupied buckets.
    unsigned int Count() const;

private:
    // The caller holds mLock.
    HashEntry* BucketOf(const CResourcePath& path, const char** key, unsigned int* hash);
    CResource* FindLocked(const CResourcePath& path, const CResource::USER_IDENT_T* ident);
    void EvictLocked(HashEntry* entry);

    unsigned int mBits;
    unsigned int mCount = 0;                    // guarded by mLock
    std::unique_ptr<HashEntry[]> mBuckets;      // guarded by mLock
    mutable std::mutex mLock;
};

}  // namespace VREX
