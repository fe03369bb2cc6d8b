// The scrambled configuration container: containers written here from the format's table,
// scrambled by a naive transform written from the format's description, read back by CCfc.

#include "legacy/platform/CCfc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The expected signature is not part of the reader's interface: nothing in the system sets one.
struct CCfcTestAccess {
    static void SetExpectedSignature(CCfc& cfc, const std::vector<unsigned char>& signature) {
        cfc.setExpectedSignature(signature.data(), signature.size());
    }
};

namespace {

using Bytes = std::vector<unsigned char>;

constexpr char kKeyA[] = "Calvora-CFC-key-A";
constexpr char kKeyB[] = "Calvora configuration container key B";

// The transform as the format describes it: block k XORs byte j with key[j] + key[k mod L].
Bytes Scramble(const Bytes& data, const Bytes& key) {
    std::size_t length = 0;
    while (length < key.size() && key[length] != 0) {
        ++length;
    }
    Bytes out(data);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t k = i / length;
        const std::size_t j = i % length;
        out[i] ^= static_cast<unsigned char>(key[j] + key[k % length]);
    }
    return out;
}

Bytes UnitKey(const char* text, unsigned long long unit) {
    Bytes key(text, text + std::strlen(text));
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<unsigned char>(key[i] + ((unit >> (8 * (i % 8))) & 0xFF));
    }
    return key;
}

Bytes Container(const Bytes& payload, unsigned short payloadType, const Bytes& signature = {},
                unsigned short signType = 0, const Bytes& filler = {}) {
    Bytes file(payload);
    file.insert(file.end(), filler.begin(), filler.end());
    file.insert(file.end(), signature.begin(), signature.end());
    const auto le16 = [&](unsigned v) { file.push_back(v & 0xFF); file.push_back((v >> 8) & 0xFF); };
    file.insert(file.end(), {0x43, 0x46, 0x43, 0x00});
    le16(signType);
    le16(static_cast<unsigned>(signature.size()));
    const auto n = static_cast<std::uint32_t>(payload.size());
    file.insert(file.end(), {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                             static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)});
    le16(payloadType);
    le16(0);
    return file;
}

struct File {
    explicit File(const Bytes& bytes = {}) : f(std::tmpfile()) {
        if (!bytes.empty()) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
        }
        std::rewind(f);
    }
    ~File() { std::fclose(f); }
    Bytes Contents() {
        std::fflush(f);
        std::rewind(f);
        Bytes bytes;
        int c = 0;
        while ((c = std::fgetc(f)) != EOF) {
            bytes.push_back(static_cast<unsigned char>(c));
        }
        return bytes;
    }
    FILE* f;
};

struct Unpacked {
    long result;
    bool verified;
    Bytes output;
    long outPosition;  // where the unpack left the output file
};

Unpacked Unpack(CCfc& cfc, const Bytes& container) {
    File in(container);
    File out;
    Unpacked u{0, true, {}, -1};
    u.result = cfc.cfcunpack(in.f, out.f, u.verified);
    u.outPosition = std::ftell(out.f);
    u.output = out.Contents();
    return u;
}

const Bytes kPayload = [] {
    Bytes p;
    for (int i = 0; i < 300; ++i) {
        p.push_back(static_cast<unsigned char>(i * 13 + 1));
    }
    return p;
}();

TEST(CCfc, RecognisesOnlyWellFormedTrailers) {
    struct Case {
        const char* name;
        Bytes file;
    };
    Bytes badMagic = Container(kPayload, 0);
    badMagic[kPayload.size()] = 'X';
    Bytes lyingPayload = Container(kPayload, 0);
    lyingPayload[kPayload.size() + 10] = 0x10;  // a payload length past the file
    const Case cases[] = {{"empty", {}},
                          {"shorter than a trailer", Bytes(15, 0)},
                          {"wrong magic", badMagic},
                          {"payload longer than the file", lyingPayload},
                          {"signature longer than the file", Container({1, 2}, 0, {}, 1, {}) /* patched below */}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.file;
        if (std::string(c.name) == "signature longer than the file") {
            file[2 + 6] = 0xFF;
        }
        CCfc cfc;
        File in(file);
        EXPECT_EQ(cfc.cfcheader(in.f, nullptr, nullptr, nullptr), 0);
        const Unpacked u = Unpack(cfc, file);
        EXPECT_EQ(u.result, CCfc::kNotAContainer);
        EXPECT_FALSE(u.verified);
        EXPECT_TRUE(u.output.empty());
    }
    CCfc cfc;
    File in(Container(kPayload, 2, {9, 9}, 3));
    CCfc::CFC_SIGNTYPE_T sign{};
    CCfc::CFC_PLTYPE_T payload{};
    CCfc::CFC_HT_T header{};
    ASSERT_EQ(cfc.cfcheader(in.f, &sign, &payload, &header), 1);
    EXPECT_EQ(sign, 3);
    EXPECT_EQ(payload, 2);
    EXPECT_EQ(header, CCfc::CFC_HT_TRAILER);
    EXPECT_EQ(std::ftell(in.f), 0);
}

TEST(CCfc, UnpacksEachPayloadType) {
    const unsigned long long unit = 0x1122334455667788ull;
    struct Case {
        const char* name;
        unsigned short type;
        Bytes stored;
    };
    const Bytes keyA(kKeyA, kKeyA + 17);
    const Case cases[] = {
        {"plain", 0, kPayload},
        {"key A", 1, Scramble(kPayload, keyA)},
        {"key A and unit", 2, Scramble(kPayload, UnitKey(kKeyA, unit))},
        {"key B and unit", 3, Scramble(kPayload, UnitKey(kKeyB, unit))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCfc cfc;
        cfc.setSuid(unit);
        // Whatever lies between the payload and the trailer is not read.
        const Unpacked u = Unpack(cfc, Container(c.stored, c.type, {}, 0, {7, 7, 7}));
        EXPECT_EQ(u.result, 0);
        EXPECT_EQ(u.output, kPayload);
        EXPECT_FALSE(u.verified);  // nothing was checked
        EXPECT_EQ(u.outPosition, static_cast<long>(kPayload.size()));  // unsigned: not moved back
    }
    // The unit id changes what types 2 and 3 give, not type 1.
    for (unsigned short type : {1, 2, 3}) {
        SCOPED_TRACE(type);
        CCfc other;
        other.setSuid(unit + 1);
        const Bytes stored = type == 1 ? Scramble(kPayload, keyA) : Scramble(kPayload, UnitKey(type == 2 ? kKeyA : kKeyB, unit));
        EXPECT_EQ(Unpack(other, Container(stored, type)).output == kPayload, type == 1);
    }
}

TEST(CCfc, RefusesWhatItCannotUnpackWithoutLoopingOrWriting) {
    CCfc cfc;
    const Unpacked unsupported = Unpack(cfc, Container(kPayload, 4));
    EXPECT_EQ(unsupported.result, CCfc::kUnsupportedPayload);
    EXPECT_TRUE(unsupported.output.empty());
    EXPECT_FALSE(unsupported.verified);
    // A payload length of 0 is an empty payload, not "everything".
    const Unpacked empty = Unpack(cfc, Container({}, 1, {}, 0, kPayload));
    EXPECT_EQ(empty.result, 0);
    EXPECT_TRUE(empty.output.empty());
    // A unit id that turns the key's first byte into 0 leaves no key: refused, not an endless loop.
    CCfc zeroKey;
    zeroKey.setSuid(static_cast<unsigned char>(0x100 - static_cast<unsigned char>(kKeyA[0])));
    const Unpacked noKey = Unpack(zeroKey, Container(kPayload, 2));
    EXPECT_EQ(noKey.result, EINVAL);
    EXPECT_TRUE(noKey.output.empty());
}

TEST(CCfc, VerifiedOnlyWhenTheSignatureMatchesTheExpectedOne) {
    const Bytes signature{1, 2, 3, 4};
    struct Case {
        const char* name;
        unsigned short signType;
        Bytes carried;
        Bytes expected;
        bool verified;
    };
    const Case cases[] = {{"no expected signature", 1, signature, {}, false},
                          {"matching", 2, signature, signature, true},
                          {"different", 1, signature, {1, 2, 3, 5}, false},
                          {"type 4 cannot be checked", 4, signature, signature, false},
                          {"signed with an empty signature", 1, {}, signature, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCfc cfc;
        CCfcTestAccess::SetExpectedSignature(cfc, c.expected);
        const Unpacked u = Unpack(cfc, Container(kPayload, 0, c.carried, c.signType));
        EXPECT_EQ(u.result, 0);
        EXPECT_EQ(u.output, kPayload);
        EXPECT_EQ(u.verified, c.verified);
        EXPECT_EQ(u.outPosition, 0);  // a signed container moves the output back to its start
    }
    // The expected signature stays with the reader, but each container is judged by its own:
    // after a matching one, a container carrying other bytes (or none) reads unverified.
    CCfc cfc;
    CCfcTestAccess::SetExpectedSignature(cfc, signature);
    EXPECT_TRUE(Unpack(cfc, Container(kPayload, 0, signature, 1)).verified);
    EXPECT_FALSE(Unpack(cfc, Container(kPayload, 0, {9, 9, 9, 9}, 1)).verified);
    EXPECT_FALSE(Unpack(cfc, Container(kPayload, 0)).verified);
}

TEST(CCfc, TransformUsesOneBlockKeyPerBlockAndIsItsOwnInverse) {
    unsigned char key[] = "abc";
    const Bytes input{10, 20, 30, 40, 50, 60, 70};
    File in(input);
    File scrambled;
    CCfc cfc;
    ASSERT_EQ(cfc.xorToOut(in.f, scrambled.f, key, false, 0), 7);
    const Bytes once = scrambled.Contents();
    EXPECT_EQ(once, Scramble(input, Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(once[0], static_cast<unsigned char>(10 ^ ('a' + 'a')));
    EXPECT_EQ(once[3], static_cast<unsigned char>(40 ^ ('a' + 'b')));
    EXPECT_EQ(once[6], static_cast<unsigned char>(70 ^ ('a' + 'c')));
    File again(once);
    File back;
    ASSERT_EQ(cfc.xorToOut(again.f, back.f, key, false, 0), 7);
    EXPECT_EQ(back.Contents(), input);
    // Padding fills up to 16 bytes; a limit stops early; an empty key is refused.
    File padIn(input);
    File padded;
    EXPECT_EQ(cfc.xorToOut(padIn.f, padded.f, key, true, 0), 16);
    File limitIn(input);
    File limited;
    EXPECT_EQ(cfc.xorToOut(limitIn.f, limited.f, key, false, 4), 4);
    unsigned char empty[] = "";
    EXPECT_EQ(cfc.xorToOut(limitIn.f, limited.f, empty, false, 0), -EINVAL);
}

// Padding up to a multiple of 16 takes the bytes of the last block key made, from its first on,
// over again where the key is shorter than the fill.
TEST(CCfc, PaddingIsTheLastBlockKeyRepeatedWhereTheKeyIsShorterThanTheFill) {
    struct Case {
        const char* key;
        std::size_t inputSize;
        std::size_t lastBlock;  // the block whose key was made last (the read that ended short)
    };
    const Case cases[] = {
        {"abc", 7, 2},            // 9 bytes of fill from a 3-byte block key
        {"abcdefghijkl", 7, 0},   // 9 bytes of fill from a 12-byte block key
        {"abc", 6, 2},            // the block after the last whole one read nothing, its key is the last
        {"abc", 16, 5},           // a multiple of 16: no fill
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.inputSize));
        const Bytes key(c.key, c.key + std::strlen(c.key));
        Bytes input(c.inputSize);
        for (std::size_t i = 0; i < input.size(); ++i) {
            input[i] = static_cast<unsigned char>(i * 37 + 5);
        }
        Bytes expected = Scramble(input, key);
        const std::size_t fill = (16 - c.inputSize % 16) % 16;
        for (std::size_t i = 0; i < fill; ++i) {
            expected.push_back(static_cast<unsigned char>(key[i % key.size()] + key[c.lastBlock % key.size()]));
        }
        File in(input);
        File out;
        Bytes keyText(key);
        keyText.push_back(0);
        CCfc cfc;
        EXPECT_EQ(cfc.xorToOut(in.f, out.f, keyText.data(), true, 0), static_cast<long>(expected.size()));
        EXPECT_EQ(out.Contents(), expected);
    }
}

TEST(CCfc, ANegativeLimitTransformsNothing) {
    // "Never more than limit bytes": a negative limit writes none, however long the input.
    unsigned char key[] = "abc";
    const Bytes input(200, 7);
    for (long const limit : {-1L, -5L, -1000L}) {
        SCOPED_TRACE(limit);
        File in(input);
        File out;
        CCfc cfc;
        EXPECT_EQ(cfc.xorToOut(in.f, out.f, key, true, limit), 0);
        EXPECT_TRUE(out.Contents().empty());
    }
}

}  // namespace
