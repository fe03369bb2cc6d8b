#include "legacy/resourcetree/CResHashTable.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "legacy/platform/ErrList.h"

namespace VREX {

namespace {

constexpr unsigned int kMaxBits = 24;

// A key byte read as a signed byte and sign-extended, as the stored hashes expect.
std::uint32_t SignedByte(const char* key, unsigned int i) {
    const auto byte = static_cast<signed char>(key[i]);
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(byte));
}

[[gnu::always_inline]] inline void Mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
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

// The lookup2 hash of 1996, every key byte read as a signed byte, one byte at a time.
[[gnu::cold]] std::uint32_t Lookup2Bytewise(const char* key, unsigned int length, unsigned int initial) {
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

// Key bytes as one word in the host's order: on a little-endian host the first byte is the
// lowest, as the hash reads a word.
template <typename Word>
[[gnu::always_inline]] inline Word KeyWord(const char* bytes) {
    Word word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kHashReadsHostWords = false;
#else
constexpr bool kHashReadsHostWords = true;
#endif

// The last count (1 to 4) of the four bytes before end, as the low bytes of a word.
[[gnu::always_inline]] inline std::uint32_t KeyTailWord(const char* end, unsigned int count) {
    return KeyWord<std::uint32_t>(end - 4) >> (8 * (4 - count));
}

// Bytes below 0x80 read the same signed and unsigned.
constexpr std::uint32_t kKeyHighBits = 0x80808080u;

// lookup2 as Lookup2Bytewise gives it, reading whole words: a byte below 0x80 read as a signed
// byte is the byte itself, so a word of such bytes is the sum the byte-wise reading makes. A key
// with a byte from 0x80 up, or of fewer than four bytes, is hashed byte-wise (and every key on a
// big-endian host).
[[gnu::always_inline]] inline std::uint32_t Lookup2(const char* key, unsigned int length, unsigned int initial) {
    if (length < 4 || !kHashReadsHostWords) {
        return Lookup2Bytewise(key, length, initial);
    }
    std::uint32_t a = 0x9e3779b9u;
    std::uint32_t b = 0x9e3779b9u;
    std::uint32_t c = initial;
    const char* block = key;
    unsigned int n = length;
    while (n >= 12) {
        const std::uint32_t wordA = KeyWord<std::uint32_t>(block);
        const std::uint32_t wordB = KeyWord<std::uint32_t>(block + 4);
        const std::uint32_t wordC = KeyWord<std::uint32_t>(block + 8);
        if (((wordA | wordB | wordC) & kKeyHighBits) != 0) {
            return Lookup2Bytewise(key, length, initial);
        }
        a += wordA;
        b += wordB;
        c += wordC;
        Mix(a, b, c);
        block += 12;
        n -= 12;
    }
    // The rest: n bytes (0 to 11), at least four bytes of the key before its end.
    const char* const end = block + n;
    std::uint32_t restA = 0;
    std::uint32_t restB = 0;
    std::uint32_t restC = 0;
    if (n >= 8) {
        restA = KeyWord<std::uint32_t>(block);
        restB = KeyWord<std::uint32_t>(block + 4);
        restC = n > 8 ? KeyTailWord(end, n - 8) << 8 : 0;
    } else if (n >= 4) {
        restA = KeyWord<std::uint32_t>(block);
        restB = n > 4 ? KeyTailWord(end, n - 4) : 0;
    } else if (n > 0) {
        restA = KeyTailWord(end, n);
    }
    if (((restA | restB | (restC >> 8)) & kKeyHighBits) != 0) {
        return Lookup2Bytewise(key, length, initial);
    }
    a += restA;
    b += restB;
    c += length + restC;
    Mix(a, b, c);
    return c;
}

// Key copies are allocated in blocks of whole steps of this many bytes.
constexpr std::size_t kKeyBlock = 16;

// The bytes of the block that holds a key of length bytes and its terminating zero.
std::size_t KeyBlockSize(std::size_t length) {
    return (length + kKeyBlock) & ~(kKeyBlock - 1);
}

[[gnu::always_inline]] inline CResHashTable::Key KeyOf(const CResourcePath& path) {
    const char* text = path.AsChar();
    if (text[0] == '.') {
        ++text;
    }
    const auto length = static_cast<unsigned int>(std::strlen(text));
    return {text, length, Lookup2(text, length, 0)};
}

}  // namespace

// Holds the table's mutex for one scope.
class CResHashTable::Hold {
public:
    explicit Hold(CMutex& mutex) : mMutex(mutex) { mMutex.Lock(); }
    ~Hold() { mMutex.Unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    CMutex& mMutex;
};

CResHashTable::CResHashTable(unsigned int bits)
    : mBits(bits > kMaxBits ? kMaxBits : bits),
      mBuckets(new HashEntry[std::size_t{1} << mBits]()),
      mpLock(std::make_unique<CMutex>()) {
    mpLock->Init(nullptr);
}

// The nodes are not told (the owner flushes first); the key copies go with the buckets.
CResHashTable::~CResHashTable() = default;

unsigned int CResHashTable::Hash(const char* key, unsigned int length, unsigned int initial) {
    return Lookup2(key, length, initial);
}

// The helpers of a lookup are inline, so that a lookup makes no calls but those to the nodes
// and the mutex.

inline CResHashTable::HashEntry* CResHashTable::BucketOf(unsigned int hash) const {
    return &mBuckets[hash & ((std::size_t{1} << mBits) - 1u)];
}

inline CResHashTable::HashEntry* CResHashTable::FindLocked(const Key& key) {
    HashEntry* entry = BucketOf(key.hash);
    CResource* node = entry->node;
    if (node == nullptr) {
        return nullptr;
    }
    // The node is fetched while the key is compared: a hit reads it next, and a miss that the
    // caller fills evicts it.
    __builtin_prefetch(node);
    if (!entry->path) {
        Evict(entry);
        return nullptr;
    }
    if (entry->hash != key.hash || std::strcmp(entry->path.get(), key.text) != 0) {
        return nullptr;
    }
    return entry;
}

unsigned int CResHashTable::Insert(CResource* node, const CResourcePath& path) {
    if (node == nullptr) {
        return ERR_BAD_DATA;
    }
    const Key key = KeyOf(path);
    Hold hold(*mpLock);
    HashEntry* entry = BucketOf(key.hash);
    if (entry->node == node) {
        return ERR_OK;
    }
    // The key copy of the node evicted here takes the new key when its block is large enough
    // (blocks come in steps of kKeyBlock bytes): two paths that take turns in one bucket then
    // cost no allocation.
    std::unique_ptr<char[]> copy;
    if (entry->path && KeyBlockSize(std::strlen(entry->path.get())) >= key.length + 1) {
        copy = std::move(entry->path);
    } else {
        copy.reset(new char[KeyBlockSize(key.length)]);
    }
    std::memcpy(copy.get(), key.text, key.length + 1);
    if (entry->node != nullptr) {
        entry->node->SetCached(false);
    } else {
        ++mCount;
    }
    entry->node = node;
    entry->path = std::move(copy);
    entry->hash = key.hash;
    node->SetCached(true);
    return ERR_OK;
}

unsigned int CResHashTable::Remove(CResource* node, const CResourcePath& path) {
    if (node == nullptr) {
        return ERR_BAD_DATA;
    }
    const Key key = KeyOf(path);
    Hold hold(*mpLock);
    HashEntry* entry = BucketOf(key.hash);
    if (entry->node == nullptr) {
        return ERR_NOT_FOUND;
    }
    Evict(entry);
    return ERR_OK;
}

CResource* CResHashTable::Find(const CResourcePath& path, const CResource::USER_IDENT_T* ident) {
    if (path.AsChar()[0] == '\0') {
        return nullptr;
    }
    const Key key = KeyOf(path);
    Hold hold(*mpLock);
    const HashEntry* entry = FindLocked(key);
    if (entry == nullptr) {
        return nullptr;
    }
    return entry->node->IsGetAllowed(ident) ? entry->node : nullptr;
}

CResource* CResHashTable::FindAndOpen(const CResourcePath& path, const CResource::USER_IDENT_T* ident) {
    return FindAndOpen(Prepare(path), ident);
}

CResHashTable::Key CResHashTable::Prepare(const CResourcePath& path) const {
    if (path.AsChar()[0] == '\0') {
        return {nullptr, 0, 0};
    }
    const Key key = KeyOf(path);
    __builtin_prefetch(BucketOf(key.hash));
    return key;
}

CResource* CResHashTable::FindAndOpen(const Key& key, const CResource::USER_IDENT_T* ident) {
    if (key.text == nullptr) {
        return nullptr;
    }
    Hold hold(*mpLock);
    const HashEntry* entry = FindLocked(key);
    if (entry == nullptr) {
        return nullptr;
    }
    CResource* node = entry->node;
    if (!node->IsGetAllowed(ident)) {
        return nullptr;
    }
    node->Open();
    return node;
}

void CResHashTable::EvictNode(CResource* node) {
    Hold hold(*mpLock);
    const std::size_t buckets = std::size_t{1} << mBits;
    for (std::size_t i = 0; i < buckets; ++i) {
        if (mBuckets[i].node != nullptr && mBuckets[i].node == node) {
            Evict(&mBuckets[i]);
        }
    }
}

void CResHashTable::Evict(HashEntry* entry) {
    Hold hold(*mpLock);
    if (entry->node != nullptr) {
        entry->node->SetCached(false);
        --mCount;
    }
    *entry = HashEntry{};
}

unsigned int CResHashTable::Flush() {
    Hold hold(*mpLock);
    const std::size_t buckets = std::size_t{1} << mBits;
    for (std::size_t i = 0; i < buckets; ++i) {
        if (mBuckets[i].node != nullptr) {
            Evict(&mBuckets[i]);
        }
    }
    return ERR_OK;
}

unsigned int CResHashTable::Print() {
    Hold hold(*mpLock);
    const std::size_t buckets = std::size_t{1} << mBits;
    for (std::size_t i = 0; i < buckets; ++i) {
        std::printf("%u", static_cast<unsigned int>(i));
        if (mBuckets[i].node != nullptr) {
            std::printf(" -> %s", mBuckets[i].path.get());
        }
        std::printf("\n");
    }
    return ERR_OK;
}

unsigned int CResHashTable::Resize(unsigned int bits) {
    if (bits > kMaxBits) {
        bits = kMaxBits;
    }
    Hold hold(*mpLock);
    const std::size_t oldBuckets = std::size_t{1} << mBits;
    std::unique_ptr<HashEntry[]> old = std::move(mBuckets);
    mBits = bits;
    mBuckets.reset(new HashEntry[std::size_t{1} << bits]());
    for (std::size_t i = 0; i < oldBuckets; ++i) {
        HashEntry& moving = old[i];
        if (moving.node == nullptr) {
            continue;
        }
        HashEntry* target = BucketOf(moving.hash);
        if (target->node != nullptr || !moving.path) {
            Evict(&moving);
        } else {
            *target = std::move(moving);
        }
    }
    return ERR_OK;
}

unsigned int CResHashTable::Count() const {
    Hold hold(*mpLock);
    return mCount;
}

}  // namespace VREX
