#pragma once
// The path cache of a server resource tree: a table from absolute paths to nodes.
//
// The table is direct-mapped: it has 2^bits buckets, the hash of a path selects one, and each
// bucket holds at most one node. A new node whose path falls into an occupied bucket evicts the
// old one.
//
// A bucket holds the node, a copy of its key and the key's hash, and is all zero when free.
//
// The table neither owns nor opens the nodes it holds; it tells every node whether it is cached
// (CResource::SetCached), so that the tree can drop a node from the table when the node is
// renamed or deleted. A lookup that misses, or that the identity may not read, gives null and
// the caller walks the tree instead.
//
// The key of a path is its text without the leading "."; ".a.b" and "a.b" are one key. Every
// operation holds the table's own recursive mutex, which is the innermost lock of the resource
// tree: the table calls only SetCached, IsGetAllowed and Open on nodes while holding it, and
// those take no lock. Remove, Flush and a lookup that meets an entry without its key evict
// through Evict, which takes the mutex a second time.

#include <memory>

#include "legacy/platform/CMutex.h"
#include "legacy/resourcetree/CResource.h"

namespace VREX {

class CResHashTable {
public:
    // A bucket: the cached node, the key it is cached under and the key's hash; all zero when
    // free.
    struct HashEntry {
        CResource* node = nullptr;     // not owned, not opened; null when free
        std::unique_ptr<char[]> path;  // the key (absolute path without its leading "."); null when free
        unsigned int hash = 0;         // of the key
    };

    // A table of 2^bits buckets (bits at most 24), all free, with a new nameless mutex.
    explicit CResHashTable(unsigned int bits);
    // Frees the buckets, the key copies and the mutex without telling the nodes; the owner
    // calls Flush() first.
    ~CResHashTable();
    CResHashTable(const CResHashTable&) = delete;
    CResHashTable& operator=(const CResHashTable&) = delete;

    // The lookup2 hash of the key's bytes, each read as a signed byte. Callers pass 0 as
    // initial value.
    static unsigned int Hash(const char* key, unsigned int length, unsigned int initial);

    // Stores node under its absolute path in the bucket the path selects. A bucket that holds
    // this node already keeps it with its first path; another node there is evicted. A null
    // node: ERR_BAD_DATA.
    unsigned int Insert(CResource* node, const CResourcePath& path);
    // Evicts whatever node the path's bucket holds. A null node: ERR_BAD_DATA; a free bucket:
    // ERR_NOT_FOUND.
    unsigned int Remove(CResource* node, const CResourcePath& path);
    // The node cached under the path when ident may read it, else null; not opened.
    CResource* Find(const CResourcePath& path, const CResource::USER_IDENT_T* ident);
    // As Find, but the node found is opened before the table's lock is released, so that a
    // deletion (which removes the node from the table first) cannot take it away meanwhile.
    CResource* FindAndOpen(const CResourcePath& path, const CResource::USER_IDENT_T* ident);

    // A path's key (its text without the leading "."; null for the empty path, which finds
    // nothing), the key's length and its hash. It points into the path, which must outlive it.
    struct Key {
        const char* text;
        unsigned int length;
        unsigned int hash;
    };
    // The key of a path. The table starts fetching the key's bucket, so that the caller can do
    // other work before it looks the key up.
    Key Prepare(const CResourcePath& path) const;
    CResource* FindAndOpen(const Key& key, const CResource::USER_IDENT_T* ident);
    // Evicts the node wherever it is cached (a search of every bucket, for a node whose path
    // changed since it was cached).
    void EvictNode(CResource* node);
    // Tells the entry's node (when there is one) it is no longer cached and frees the entry.
    void Evict(HashEntry* entry);
    // Evicts every entry. Returns 0.
    unsigned int Flush();
    // Writes one line per bucket to standard output. Returns 0.
    unsigned int Print();
    // Rebuilds the table with 2^bits buckets (bits at most 24); every entry moves to the bucket
    // its hash selects under the new size, or is evicted when an earlier entry took that bucket.
    // Returns 0. Runs while no other thread uses the table: a lookup reads the size and buckets
    // before it locks.
    unsigned int Resize(unsigned int bits);

    // Occupied buckets.
    unsigned int Count() const;

private:
    class Hold;

    // The caller holds the mutex.
    HashEntry* BucketOf(unsigned int hash) const;
    // The entry cached under the key: null when its bucket is free or holds another key; an
    // entry without its key is evicted.
    HashEntry* FindLocked(const Key& key);

    unsigned int mBits;
    unsigned int mCount = 0;                // guarded by mpLock
    std::unique_ptr<HashEntry[]> mBuckets;  // 2^mBits; guarded by mpLock
    std::unique_ptr<CMutex> mpLock;         // nameless, recursive

    friend struct CResHashTableTestAccess;
};

}  // namespace VREX
