#pragma once
// The path cache of a server resource tree: a table from absolute paths to nodes.
//
// The table has 2^bits buckets, grouped in sets of `ways` neighbouring buckets; the hash of a
// path selects its set. Each bucket holds at most one node. A new node enters its set in front
// of the nodes there; when the set is full, its oldest node is evicted. With one way the table
// is direct-mapped: a new node whose path falls into an occupied bucket evicts the old one. More
// ways let paths whose hashes meet share a set instead of evicting each other on every open.
//
// A bucket holds the node, a copy of its key and the key's hash, and is all zero when free.
//
// The table neither owns nor opens the nodes it holds; it tells every node whether it is cached
// (CResource::SetCached), so that the tree can drop a node from the table when the node is
// renamed or deleted. A lookup that misses, or that the identity may not read, gives null and
// the caller walks the tree instead.
//
// The key of a path is its text without the leading "."; ".a.b" and "a.b" are one key. Every
// operation holds the table's own lock, which is the innermost lock of the resource tree: the
// table calls only SetCached, IsGetAllowed and Open on nodes while holding it, and those take
// no lock.

#include <atomic>
#include <memory>
#include <thread>

#include "legacy/resourcetree/CResource.h"

namespace VREX {

namespace detail {

// A lock for critical sections of a few dozen instructions that are taken far more often than
// they are contended: taking it is one atomic exchange and releasing it one release store,
// where a mutex makes both an atomic read-modify-write. A thread that finds it held spins
// briefly and then yields its time slice, so that a holder that was preempted (or a long
// section such as a walk over a whole table) does not keep waiters burning a core.
// BasicLockable, for std::scoped_lock and std::unique_lock.
class SpinLock {
public:
    SpinLock() = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    void lock() noexcept {
        while (mHeld.exchange(true, std::memory_order_acquire)) {
            WaitUntilFree();
        }
    }

    bool try_lock() noexcept {
        return !mHeld.load(std::memory_order_relaxed) && !mHeld.exchange(true, std::memory_order_acquire);
    }

    void unlock() noexcept { mHeld.store(false, std::memory_order_release); }

private:
    // Reads only (no exchange) until the lock looks free, so that waiters do not pull its
    // cache line away from the holder.
    void WaitUntilFree() const noexcept {
        constexpr int kSpinsBeforeYield = 64;
        for (int spins = 0; mHeld.load(std::memory_order_relaxed); ++spins) {
            if (spins < kSpinsBeforeYield) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            } else {
                std::this_thread::yield();
            }
        }
    }

    std::atomic<bool> mHeld{false};
};

}  // namespace detail

class CResHashTable {
public:
    // A bucket: the cached node, the key it is cached under and the key's hash; all zero when
    // free.
    struct HashEntry {
        CResource* node = nullptr;     // not owned, not opened; null when free
        std::unique_ptr<char[]> path;  // the key (absolute path without its leading "."); null when free
        unsigned int hash = 0;         // of the key
    };

    // A table of 2^bits buckets (bits at most 24), all free, in sets of ways buckets (a power
    // of two, at most 2^bits; 1 makes the table direct-mapped).
    explicit CResHashTable(unsigned int bits, unsigned int ways = 1);
    // Frees the buckets and the key copies without telling the nodes; the owner calls Flush()
    // first.
    ~CResHashTable();
    CResHashTable(const CResHashTable&) = delete;
    CResHashTable& operator=(const CResHashTable&) = delete;

    // The lookup2 hash of the key's bytes, each read as a signed byte. Callers pass 0 as
    // initial value.
    static unsigned int Hash(const char* key, unsigned int length, unsigned int initial);

    // Stores node under its absolute path, in front of its set. A set that holds this node
    // already keeps it with its path; another node under the same key is evicted, and so is the
    // oldest node of a full set. A null node: ERR_BAD_DATA.
    unsigned int Insert(CResource* node, const CResourcePath& path);
    // Evicts whatever nodes the path's set holds. A null node: ERR_BAD_DATA; a free set:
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
    // The key of a path. The table starts fetching the key's set, so that the caller can do
    // other work before it looks the key up.
    Key Prepare(const CResourcePath& path) const;
    CResource* FindAndOpen(const Key& key, const CResource::USER_IDENT_T* ident);
    // Evicts the node wherever it is cached (a search of every bucket, for a node whose path
    // changed since it was cached).
    void EvictNode(CResource* node);
    // Tells the entry's node it is no longer cached and frees the entry; the entries behind it
    // in its set move up.
    void Evict(HashEntry* entry);
    // Evicts every entry. Returns 0.
    unsigned int Flush();
    // Writes one line per bucket to standard output. Returns 0.
    unsigned int Print();
    // Rebuilds the table with 2^bits buckets (bits at most 24, ways as before, fewer when the
    // table becomes smaller than one set); every entry moves to the set its hash selects under
    // the new size, newest first, or is evicted when that set is full. Returns 0. Runs while
    // no other thread uses the table: a lookup reads the size and buckets before it locks.
    unsigned int Resize(unsigned int bits);

    // Occupied buckets.
    unsigned int Count() const;

private:
    // The caller holds mLock.
    HashEntry* SetOf(unsigned int hash) const;
    HashEntry* FindLocked(const Key& key) const;
    // Frees the entry, telling the node; the set is left as it is.
    void ClearLocked(HashEntry* entry);
    // As ClearLocked; then the entries behind it in its set move up, so that the occupied ones
    // stay in front.
    void EvictLocked(HashEntry* entry);
    // Puts an entry in front of its set; the oldest entry of a full set is evicted.
    void PlaceLocked(HashEntry&& entry);

    unsigned int mBits;
    unsigned int mCount = 0;                // guarded by mLock
    std::unique_ptr<HashEntry[]> mBuckets;  // 2^mBits; guarded by mLock
    // Held for a lookup's few instructions on every cached open: a spin lock (detail::SpinLock).
    mutable detail::SpinLock mLock;
    unsigned int mWayBits;  // the ways of a set: 2^mWayBits
    unsigned int mWays;

    friend struct CResHashTableTestAccess;
};

}  // namespace VREX
