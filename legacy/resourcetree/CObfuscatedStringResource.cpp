#include "legacy/resourcetree/CObfuscatedStringResource.h"

#include <cstring>
#include <string>
#include <utility>

#include "legacy/platform/ErrList.h"

namespace VREX {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kFormPrefix[] = "01";

// Takes both letter cases, though the encoder writes lower case; -1 marks a character that is no
// hex digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

CObfuscatedStringResource::CObfuscatedStringResource(const CResourcePath& name, unsigned int attr, const CText& key)
    : CServerResource(name, CResourceValue::VALUE_TYPE_ASCII, attr | RES_ATTR_STORE_READBACK), mKey(key) {
    std::memset(mState, 0, sizeof mState);
}

void CObfuscatedStringResource::SetKey(const CText& key) {
    std::scoped_lock guard(mCipherMutex);
    mKey = key;
}

// The caller must hold mCipherMutex, as for output.
void CObfuscatedStringResource::init(unsigned char* key, unsigned int length) {
    if (key == nullptr || length == 0) {
        return;  // no key schedule without a key byte
    }
    for (unsigned int k = 0; k < 256; ++k) {
        mState[k] = static_cast<unsigned char>(k);
    }
    unsigned int j = 0;
    for (unsigned int k = 0; k < 256; ++k) {
        // A key shorter than 256 bytes is repeated by the modulo.
        j = (j + mState[k] + key[k % length]) % 256;
        std::swap(mState[k], mState[j]);
    }
    mI = 0;
    mJ = 0;
}

unsigned char CObfuscatedStringResource::output() {
    mI = (mI + 1) % 256;
    mJ = (mJ + mState[mI]) % 256;
    std::swap(mState[mI], mState[mJ]);
    return mState[(mState[mI] + mState[mJ]) % 256];
}

unsigned int CObfuscatedStringResource::Obfuscate(const CResourceValue& in, CResourceValue& out,
                                                  OBFUSCATE_MODE_T mode) {
    std::scoped_lock guard(mCipherMutex);
    const std::size_t keyLength = mKey.GetLength();
    if (keyLength == 0) {
        return ERR_BAD_PARAMETER;
    }
    std::string key(mKey.AsChar(), keyLength);
    // Starting afresh for each text makes decoding see the same byte stream as encoding did.
    init(reinterpret_cast<unsigned char*>(key.data()), static_cast<unsigned int>(keyLength));
    const char* text = in.GetAscii();
    const std::size_t length = std::strlen(text);
    std::string result;
    if (mode == OBFUSCATE_ENCODE) {
        result.reserve(2 + 2 * length);
        result = kFormPrefix;
        for (std::size_t k = 0; k < length; ++k) {
            const unsigned int scrambled = static_cast<unsigned char>(text[k]) ^ output();
            // Two digits per byte, high half first: 0x4F becomes "4f", and a text of three
            // characters becomes eight with the prefix.
            result += kHexDigits[scrambled >> 4];
            result += kHexDigits[scrambled & 0x0F];
        }
    } else {
        // After the two prefix characters only whole digit pairs are valid; the prefix alone
        // decodes to an empty text.
        if (length < 2 || (length - 2) % 2 != 0) {
            return ERR_BAD_DATA;
        }
        for (std::size_t k = 2; k < length; k += 2) {
            const int high = HexValue(text[k]);
            const int low = HexValue(text[k + 1]);
            if (high < 0 || low < 0) {
                return ERR_BAD_DATA;
            }
            result += static_cast<char>(static_cast<unsigned int>(high * 16 + low) ^ output());
        }
    }
    out.SetType(CResourceValue::VALUE_TYPE_ASCII);
    return out.Set(result.c_str());
}

unsigned int CObfuscatedStringResource::SetImpl(CResourceValue& value, bool& changed) {
    CResourceValue scrambled;
    // Without a key this fails, and nothing is stored.
    if (const unsigned int status = Obfuscate(value, scrambled, OBFUSCATE_ENCODE); status != ERR_OK) {
        return status;
    }
    // Subscribers hear of the form that is stored, never of the text itself.
    value = scrambled.GetAscii();
    return CServerResource::SetImpl(value, changed);
}

}  // namespace VREX
