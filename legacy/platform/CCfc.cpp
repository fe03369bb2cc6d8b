#include "legacy/platform/CCfc.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr unsigned char kMagic[4] = {0x43, 0x46, 0x43, 0x00};
// The built-in key texts (17 and 37 characters).
constexpr char kDefaultKeyA[] = "Calvora-CFC-key-A";
constexpr char kDefaultKeyB[] = "Calvora configuration container key B";
static_assert(sizeof kDefaultKeyA - 1 == 17 && sizeof kDefaultKeyB - 1 == 37, "key lengths");
constexpr std::size_t kCopyBlock = 1024;

unsigned short Le16(const unsigned char* p) {
    return static_cast<unsigned short>(p[0] | (p[1] << 8));
}

std::uint32_t Le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

long ErrorNumber() {
    return errno != 0 ? errno : EIO;
}

// Wipes a key from memory in a way the compiler keeps.
void Wipe(std::vector<unsigned char>& bytes) {
    volatile unsigned char* data = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        data[i] = 0;
    }
    bytes.clear();
}

}  // namespace

CCfc::CCfc() : mKeyA(kDefaultKeyA), mKeyB(kDefaultKeyB) {}

CCfc::~CCfc() {
    Wipe(mLastKey);
}

void CCfc::setKeys(const char* keyA, const char* keyB) {
    if (keyA != nullptr) {
        mKeyA = keyA;
    }
    if (keyB != nullptr) {
        mKeyB = keyB;
    }
}

void CCfc::setExpectedSignature(const unsigned char* data, std::size_t size) {
    mExpectedSignature.assign(data, data + (data != nullptr ? size : 0));
}

bool CCfc::readTrailer(FILE* file, Trailer& trailer) {
    if (file == nullptr || std::fseek(file, 0, SEEK_END) != 0) {
        return false;
    }
    const long size = std::ftell(file);
    unsigned char bytes[kTrailerSize];
    if (size < static_cast<long>(kTrailerSize) || std::fseek(file, size - static_cast<long>(kTrailerSize), SEEK_SET) != 0 ||
        std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
        return false;
    }
    trailer.signType = Le16(bytes + 4);
    trailer.signLength = Le16(bytes + 6);
    trailer.payloadLength = Le32(bytes + 8);
    trailer.payloadType = Le16(bytes + 12);
    // The payload and the signature must both lie in front of the trailer: a cut container would
    // otherwise unpack up to the end of the file, trailer included, and pass for a whole one.
    const std::uint64_t room = static_cast<std::uint64_t>(size) - kTrailerSize;
    if (trailer.payloadLength > room || trailer.signLength > room ||
        std::uint64_t{trailer.payloadLength} + trailer.signLength > room) {
        return false;
    }
    mTrailer.assign(bytes, bytes + sizeof bytes);
    return std::fseek(file, 0, SEEK_SET) == 0;
}

int CCfc::cfcheader(FILE* file, CFC_SIGNTYPE_T* signType, CFC_PLTYPE_T* payloadType, CFC_HT_T* headerType) {
    Trailer trailer;
    if (!readTrailer(file, trailer)) {
        return 0;
    }
    if (signType != nullptr) {
        *signType = static_cast<CFC_SIGNTYPE_T>(trailer.signType);
    }
    if (payloadType != nullptr) {
        *payloadType = static_cast<CFC_PLTYPE_T>(trailer.payloadType);
    }
    mHeaderType = CFC_HT_TRAILER;
    if (headerType != nullptr) {
        *headerType = CFC_HT_TRAILER;
    }
    return 1;
}

long CCfc::cfcunpack(FILE* in, FILE* out, bool& verified) {
    verified = false;
    Trailer trailer;
    if (out == nullptr || !readTrailer(in, trailer)) {
        return kNotAContainer;
    }
    mHeaderType = CFC_HT_TRAILER;
    if (trailer.payloadType > 5) {
        return kUnsupportedPayload;
    }
    mPayloadType = trailer.payloadType;
    mSignType = trailer.signType;
    Wipe(mLastKey);
    const std::string* key = nullptr;
    if (trailer.payloadType == CFC_PL_KEY_A || trailer.payloadType == CFC_PL_KEY_A_UNIT) {
        key = &mKeyA;
    } else if (trailer.payloadType == CFC_PL_KEY_B_UNIT) {
        key = &mKeyB;
    }
    switch (trailer.payloadType) {
    case CFC_PL_KEY_A:
    case CFC_PL_KEY_A_UNIT:
    case CFC_PL_KEY_B_UNIT: {
        mLastKey.assign(key->begin(), key->end());
        if (trailer.payloadType != CFC_PL_KEY_A) {
            for (std::size_t i = 0; i < mLastKey.size(); ++i) {
                mLastKey[i] = static_cast<unsigned char>(mLastKey[i] + ((mUnitId >> (8 * (i % 8))) & 0xFFu));
            }
        }
        mLastKey.push_back(0);
        // A payload of length 0 is empty; xorToOut's limit 0 would mean "all of it".
        if (trailer.payloadLength > 0) {
            const long written = xorToOut(in, out, mLastKey.data(), false, static_cast<long>(trailer.payloadLength));
            if (written < 0) {
                return -written;
            }
        }
        break;
    }
    case CFC_PL_PLAIN: {
        unsigned char block[kCopyBlock];
        std::uint32_t left = trailer.payloadLength;
        while (left > 0) {
            const std::size_t want = left < kCopyBlock ? left : kCopyBlock;
            errno = 0;
            const std::size_t got = std::fread(block, 1, want, in);
            if (got != want) {
                return ErrorNumber();
            }
            if (std::fwrite(block, 1, got, out) != got) {
                return ErrorNumber();
            }
            left -= static_cast<std::uint32_t>(got);
        }
        break;
    }
    default:
        return kUnsupportedPayload;
    }
    if (trailer.signType == CFC_SIGN_NONE) {
        // Nothing was checked: the container is not verified.
        return 0;
    }
    // A signed container, even one whose signature is empty: read the signature and
    // move the output back to its start.
    errno = 0;
    if (std::fseek(in, -static_cast<long>(kTrailerSize + trailer.signLength), SEEK_END) != 0) {
        return ErrorNumber();
    }
    std::vector<unsigned char> signature(trailer.signLength);
    if (!signature.empty() && std::fread(signature.data(), 1, signature.size(), in) != signature.size()) {
        return 0;
    }
    std::fseek(out, 0, SEEK_SET);
    // Signature type 4 names a signature this reader cannot check.
    verified = trailer.signType >= 1 && trailer.signType <= 3 && !mExpectedSignature.empty() &&
               signature == mExpectedSignature;
    return 0;
}

long CCfc::xorToOut(FILE* in, FILE* out, unsigned char* key, bool pad, long limit) {
    if (in == nullptr || out == nullptr || key == nullptr) {
        return -EINVAL;
    }
    std::size_t length = 0;
    while (length < kMaxKeyLength && key[length] != 0) {
        ++length;
    }
    if (length == 0) {
        return -EINVAL;  // no key bytes: the transform could never move forward
    }
    unsigned char block[kMaxKeyLength];
    unsigned char blockKey[kMaxKeyLength];
    long written = 0;
    for (std::size_t k = 0;; ++k) {
        for (std::size_t j = 0; j < length; ++j) {
            blockKey[j] = static_cast<unsigned char>(key[j] + key[k % length]);
        }
        std::size_t want = length;
        if (limit != 0) {
            // Never more than limit bytes in all: a negative limit leaves nothing to read, and the
            // block is never asked for more than it holds.
            long const remaining = limit - written;
            if (remaining <= 0) {
                want = 0;
            } else if (static_cast<long>(want) > remaining) {
                want = static_cast<std::size_t>(remaining);
            }
        }
        errno = 0;
        const std::size_t got = std::fread(block, 1, want, in);
        if (got < want && std::ferror(in)) {
            return -ErrorNumber();
        }
        for (std::size_t j = 0; j < got; ++j) {
            block[j] ^= blockKey[j];
        }
        if (got > 0 && std::fwrite(block, 1, got, out) != got) {
            return -ErrorNumber();
        }
        written += static_cast<long>(got);
        if ((limit != 0 && written >= limit) || got < want || got == 0) {
            break;
        }
    }
    if (pad && written % 16 != 0) {
        const std::size_t fill = 16 - static_cast<std::size_t>(written % 16);
        // The last block key, repeated where the key is shorter than the fill: it holds only
        // `length` bytes, and reading on would take bytes that are no key.
        for (std::size_t i = 0; i < fill; ++i) {
            if (std::fputc(blockKey[i % length], out) == EOF) {
                return -ErrorNumber();
            }
        }
        written += static_cast<long>(fill);
    }
    return written;
}
