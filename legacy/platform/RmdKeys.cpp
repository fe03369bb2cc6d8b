#include "legacy/platform/RmdKeys.h"

#include <mutex>

namespace VREX {

namespace {

// The texts are assembled at run time from masked bytes, so that they do not
// stand in the binary as plain strings.
constexpr unsigned char kTextMask = 0x5Au;
constexpr std::array<unsigned char, 7> kMaskedType3Text = {0x11, 0x2B, 0x6D, 0x79, 0x2C, 0x08, 0x68};
constexpr std::array<unsigned char, 7> kMaskedType4Text = {0x37, 0x63, 0x0E, 0x20, 0x7B, 0x2A, 0x0D};

std::array<char, 7> unmask(const std::array<unsigned char, 7>& masked) {
    std::array<char, 7> text{};
    for (size_t i = 0; i < masked.size(); ++i) {
        text[i] = static_cast<char>(masked[i] ^ kTextMask);
    }
    return text;
}

struct KeyStore {
    std::mutex mutex;
    RMD_KEYS_T keys = DefaultRmdKeys();  // guarded by mutex
};

KeyStore& keyStore() {
    static KeyStore store;
    return store;
}

}  // namespace

RMD_KEYS_T DefaultRmdKeys() {
    RMD_KEYS_T keys{};
    keys.sharedWords = {0x3A5C9E17u, 0xD1F04B62u, 0x7E28C5A9u, 0x0B96E3D4u, 0xC4718F2Eu};
    keys.type2Words = {0x9D2E6B15u, 0x52C8A0F7u, 0xE63B1D48u, 0x1F7A94C3u, 0xA85D2F60u};
    keys.type3Text = unmask(kMaskedType3Text);
    keys.type4Text = unmask(kMaskedType4Text);
    return keys;
}

RMD_KEYS_T GetRmdKeys() {
    KeyStore& store = keyStore();
    std::scoped_lock lock(store.mutex);
    return store.keys;
}

void SetRmdKeys(const RMD_KEYS_T& keys) {
    KeyStore& store = keyStore();
    std::scoped_lock lock(store.mutex);
    store.keys = keys;
}

}  // namespace VREX
