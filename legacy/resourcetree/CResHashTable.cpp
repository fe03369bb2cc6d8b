#include "legacy/resourcetree/CResHashTable.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "legacy/platform/ErrList.h"

namespace VREX {

namespace {

constexpr unsigned int kMaxBits = 24;

// A key byte read as a signed byte and sign-extended, as the stored hashes expect.
std::uint32_t SignedByte(const char* key, unsigned int i) {
    const auto byte = static_cast<signed char>(key[i]);
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(byte));
}

void Mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
    a -= b; a -= c; a ^= c >> 13;
    b -= c; b -= a; b ^= a << 8;
    c -= a; c -= b; c ^= b >> 13;
    a -= b; a -= c; a ^= c >> 12;
    b -= c; b -= a; b ^= a << 16;
    c -= a; c -= b; c ^= b >> 5;
    a -= b; a -= c; a ^= c >> 3;
    b -= c; b -= a; b ^= a << 10;
    c -= a; c -= b; c ^= b >> 15;
}

// The word of four key bytes from i on, lowest first.
std::uint32_t Word(const char* key, unsigned int i) {
    return SignedByte(key, i) + (SignedByte(key, i + 1) << 8) + (SignedByte(key, i + 2) << 16) +
           (SignedByte(key, i + 3) << 24);
}

// The path's text without its leading dot.
const char* KeyOf(const CResourcePath& path) {
    const char* text = path.AsChar();
    return text[0] == '.' ? text + 1 : text;
}

char* CopyOf(const char* key) {
    const std::size_t length = std::strlen(key);
    char* copy = new char[length + 1];
    std::memcpy(copy, key, length + 1);
    return copy;
}

}  // namespace

CResHashTable::CResHashTable(unsigned int bits)
    : mBits(bits > kMaxBits ? kMaxBits : bits),
      mBuckets(new HashEntry[std::size_t{1} << mBits]()) {}

CResHashTable::~CResHashTable() {
    // The nodes are not told (the owner flushes first), but the path copies are the table's.
    const std::size_t buckets = std::size_t{1} << mBits;
    for (std::size_t i = 0; i < buckets; ++i) {
        delete[] mBuckets[i].path;
    }
}

unsigned int CResHashTable::Hash(const char* key, unsigned int length, unsigned int initial) {
    std::uint32_t a = 0x9e3779b9u;
    std::uint32_t b = 0x9e3779b9u;
    std::uint32_t c = initial;
    unsigned int i = 0;
    unsigned int n = length;
    while (n >= 12) {
        a += Word(key, i);
        b += Word(key, i + 4);
        c += Word(key, i + 8);
        Mix(a, b, c);
        i += 12;
        n -= 12;
    }
    c += length;
    switch (n) {
    case 11: c += SignedByte(key, i + 10) << 24; [[fallthrough]];
    case 10: c += SignedByte(key, i + 9) << 16; [[fallthrough]];
    case 9: c += SignedByte(key, i + 8) << 8; [[fallthrough]];
    case 8: b += SignedByte(key, i + 7) << 24; [[fallthrough]];
    case 7: b += SignedByte(key, i + 6) << 16; [[fallthrough]];
    case 6: b += SignedByte(key, i + 5) << 8; [[fallthrough]];
    case 5: b += SignedByte(key, i + 4); [[fallthrough]];
    case 4: a += SignedByte(key, i + 3) << 24; [[fallthrough]];
    case 3: a += SignedByte(key, i + 2) << 16; [[fallthrough]];
    case 2: a += SignedByte(key, i + 1) << 8; [[fallthrough]];
    case 1: a += SignedByte(key, i); break;
    default: break;
    }
    Mix(a, b, c);
    return c;
}

CResHashTable::HashEntry* CResHashTable::BucketOf(const CResourcePath& path, const char** key,
                                                  unsigned int* hash) {
    *key = KeyOf(path);
    *hash = Hash(*key, static_cast<unsigned int>(std::strlen(*key)), 0);
    return &mBuckets[*hash & ((1u << mBits) - 1u)];
}

unsigned int CResHashTable::Insert(CResource* node, const CResourcePath& path) {
    if (node == nullptr) {
        return ERR_BAD_DATA;
    }
    std::scoped_lock lock(mLock);
    const char* key = nullptr;
    unsigned int hash = 0;
    HashEntry* entry = BucketOf(path, &key, &hash);
    if (entry->node == node && entry->path != nullptr) {
        return ERR_OK;
    }
    if (entry->node != nullptr || entry->path != nullptr) {
        EvictLocked(entry);
    }
    entry->node = node;
    entry->hash = hash;
    entry->path = CopyOf(key);
    ++mCount;
    node->SetCached(true);
    return ERR_OK;
}

unsigned int CResHashTable::Remove(CResource* node, const CResourcePath& path) {
    if (node == nullptr) {
        return ERR_BAD_DATA;
    }
    std::scoped_lock lock(mLock);
    const char* key = nullptr;
    unsigned int hash = 0;
    HashEntry* entry = BucketOf(path, &key, &hash);
    if (entry->node == nullptr && entry->path == nullptr) {
        return ERR_NOT_FOUND;
    }
    EvictLocked(entry);
    return ERR_OK;
}

CResource* CResHashTable::FindLocked(const CResourcePath& path, const CResource::USER_IDENT_T* ident) {
    if (path.IsEmpty()) {
        return nullptr;
    }
    const char* key = nullptr;
    unsigned int hash = 0;
    HashEntry* entry = BucketOf(path, &key, &hash);
    if (entry->node == nullptr) {
        return nullptr;
    }
    if (entry->path == nullptr) {
        EvictLocked(entry);
        return nullptr;
    }
    if (entry->hash != hash || std::strcmp(entry->path, key) != 0 || !entry->node->IsGetAllowed(ident)) {
        return nullptr;
    }
    return entry->node;
}

CResource* CResHashTable::Find(const CResourcePath& path, const CResource::USER_IDENT_T* ident) {
    std::scoped_lock lock(mLock);
    return FindLocked(path, ident);
}

CResource* CResHashTable::FindAndOpen(const CResourcePath& path, const CResource::USER_IDENT_T* ident) {
    std::scoped_lock lock(mLock);
    CResource* node = FindLocked(path, ident);
    if (node != nullptr) {
        node->Open();
    }
    return node;
}

void CResHashTable::EvictNode(CResource* node) {
    std::scoped_lock lock(mLock);
    const std::size_t buckets = std::size_t{1} << mBits;
    for (std::size_t i = 0; i < buckets; ++i) {
        if (mBuckets[i].node == node) {
            EvictLocked(&mBuckets[i]);
        }
    }
}

void CResHashTable::Evict(HashEntry* entry) {
    std::scoped_lock lock(mLock);
    EvictLocked(entry);
}

void CResHashTable::EvictLocked(HashEntry* entry) {
    if (entry->node != nullptr) {
        entry->node->SetCached(false);
    }
    const bool occupied = entry->node != nullptr || entry->path != nullptr;
    delete[] entry->path;
    entry->path = nullptr;
    entry->node = nullptr;
    entry->hash = 0;
    if (occupied && mCount > 0) {
        --mCount;
    }
}

unsigned int CResHashTable::Flush() {
    std::scoped_lock lock(mLock);
    const std::size_t buckets = std::size_t{1} << mBits;
    for (std::size_t i = 0; i < buckets; ++i) {
        if (mBuckets[i].node != nullptr || mBuckets[i].path != nullptr) {
            EvictLocked(&mBuckets[i]);
        }
    }
    return ERR_OK;
}

unsigned int CResHashTable::Print() {
    std::scoped_lock lock(mLock);
    const std::size_t buckets = std::size_t{1} << mBits;
    for (std::size_t i = 0; i < buckets; ++i) {
        std::printf("%u", static_cast<unsigned int>(i));
        if (mBuckets[i].path != nullptr) {
            std::printf(" -> %s", mBuckets[i].path);
        }
        std::printf("\n");
    }
    return ERR_OK;
}

unsigned int CResHashTable::Resize(unsigned int bits) {
    if (bits > kMaxBits) {
        bits = kMaxBits;
    }
    std::scoped_lock lock(mLock);
    const std::size_t oldBuckets = std::size_t{1} << mBits;
    std::unique_ptr<HashEntry[]> old = std::move(mBuckets);
    mBuckets.reset(new HashEntry[std::size_t{1} << bits]());
    mBits = bits;
    mCount = 0;
    for (std::size_t i = 0; i < oldBuckets; ++i) {
        HashEntry& from = old[i];
        if (from.node == nullptr && from.path == nullptr) {
            continue;
        }
        HashEntry& to = mBuckets[from.hash & ((1u << mBits) - 1u)];
        if (to.node == nullptr && to.path == nullptr && from.node != nullptr && from.path != nullptr) {
            to = from;
            ++mCount;
        } else {
            if (from.node != nullptr) {
                from.node->SetCached(false);
            }
            delete[] from.path;
        }
    }
    return ERR_OK;
}

unsigned int CResHashTable::Count() const {
    std::scoped_lock lock(mLock);
    return mCount;
}

}  // namespace VREX
