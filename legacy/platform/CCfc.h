#pragma once
// Reader of the scrambled configuration container: a payload, optionally scrambled, followed
// by an optional signature and a 16-byte trailer ("CFC\0", signature type and length, payload
// length and type, little-endian) at the very end of the file.
//
// The scrambling is an XOR with keys derived from two key texts (and, for some payload types,
// the unit id). It hides a configuration from casual reading; it is not encryption and gives
// no protection against anyone who has the keys, which travel with every reader.
//
// The keys are settings: each reader starts with the built-in defaults, an application that
// produces containers with its own keys sets them with setKeys. They are never logged.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CCfc {
public:
    enum CFC_SIGNTYPE_T : unsigned short { CFC_SIGN_NONE = 0 };
    enum CFC_PLTYPE_T : unsigned short {
        CFC_PL_PLAIN = 0,
        CFC_PL_KEY_A = 1,       // scrambled with key A
        CFC_PL_KEY_A_UNIT = 2,  // key A combined with the unit id
        CFC_PL_KEY_B_UNIT = 3,  // key B combined with the unit id
    };
    enum CFC_HT_T : unsigned short { CFC_HT_TRAILER = 1 };

    static constexpr std::size_t kTrailerSize = 16;
    static constexpr long kNotAContainer = -1;
    static constexpr long kUnsupportedPayload = 87;
    static constexpr std::size_t kMaxKeyLength = 80;

    CCfc();
    ~CCfc();
    CCfc(const CCfc&) = delete;
    CCfc& operator=(const CCfc&) = delete;

    void setSuid(unsigned long long id) { mUnitId = id; }
    // Replaces the key texts (null keeps one). Key A serves payload types 1 and 2, key B type 3.
    void setKeys(const char* keyA, const char* keyB);

    // 1 when the file ends in a container trailer whose lengths fit the file (the file is then
    // at its start and the types are stored through the pointers that are not null), else 0.
    int cfcheader(FILE* file, CFC_SIGNTYPE_T* signType, CFC_PLTYPE_T* payloadType, CFC_HT_T* headerType);
    // Writes the payload of in, unscrambled, to out. 0 when written; -1 without a valid trailer;
    // 87 for payload types other than 0 to 3; an error number when reading, writing or seeking
    // fails, or (EINVAL) when the key the payload needs is empty. verified is true only when
    // the container's signature was compared with the expected one and matched. A signed
    // container (signature type not 0) leaves out at its start, an unsigned one after the payload.
    long cfcunpack(FILE* in, FILE* out, bool& verified);
    // The scrambling transform (its own inverse) from the current position of in to out, at
    // most limit bytes when limit is not 0; with pad, the output is filled up to a multiple of
    // 16 from the last block key. The count written, or a negated error number (-EINVAL for a
    // key of length 0, which could transform nothing).
    long xorToOut(FILE* in, FILE* out, unsigned char* key, bool pad, long limit);

private:
    struct Trailer {
        unsigned short signType = 0;
        unsigned short signLength = 0;
        std::uint32_t payloadLength = 0;
        unsigned short payloadType = 0;
    };
    bool readTrailer(FILE* file, Trailer& trailer);
    // The signature a container must carry to count as verified. Nothing in the system holds
    // one, so a signed container reads unverified; only the tests set it, to exercise the
    // comparison. It stays for every later unpack and is compared with each container's own
    // signature, so a container reads verified only when it carries exactly these bytes.
    void setExpectedSignature(const unsigned char* data, std::size_t size);

    std::vector<unsigned char> mLastKey;    // the key of the last unpack
    unsigned short mSignType = 0;
    unsigned short mPayloadType = 0;
    unsigned short mHeaderType = 0;
    unsigned long long mUnitId = 0;
    std::vector<unsigned char> mExpectedSignature;  // empty: none
    std::vector<unsigned char> mTrailer;            // a copy of the last trailer read
    std::string mKeyA;
    std::string mKeyB;

    friend struct CCfcTestAccess;
};
