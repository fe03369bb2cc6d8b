#include "legacy/platform/CRMD160.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/RmdKeys.h"

namespace {

using VREX::CRMD160;

// The first chaining word of a fresh object after compressing the message padded
// by hand as RIPEMD-160 pads it (0x80, zeros, the bit length in 64 bits, little
// endian). Words are built the standard way, so this runs the plain compression.
unsigned paddedFirstWord(const std::string& message) {
    std::vector<unsigned char> bytes(message.begin(), message.end());
    const std::uint64_t bitLength = static_cast<std::uint64_t>(message.size()) * 8u;
    bytes.push_back(0x80);
    while (bytes.size() % 64 != 56) {
        bytes.push_back(0);
    }
    for (int i = 0; i < 8; ++i) {
        bytes.push_back(static_cast<unsigned char>(bitLength >> (8 * i)));
    }
    CRMD160 hash(CRMD160::RMD_PLAIN);
    for (size_t block = 0; block < bytes.size(); block += 64) {
        unsigned words[16];
        for (size_t i = 0; i < 16; ++i) {
            const unsigned char* p = &bytes[block + 4 * i];
            words[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned>(p[3]) << 24);
        }
        hash.compress(words);
    }
    return hash.Calc("", 0);  // folds nothing, returns the first chaining word
}

// The first four bytes of a published digest, as a little-endian word.
unsigned firstWordOf(const char* digestHex) {
    unsigned word = 0;
    for (int i = 0; i < 4; ++i) {
        word |= static_cast<unsigned>(std::stoul(std::string(digestHex + 2 * i, 2), nullptr, 16)) << (8 * i);
    }
    return word;
}

TEST(CRMD160, CompressionMatchesPublishedDigests) {
    struct Case { const char* message; const char* digest; };
    const Case cases[] = {
        {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
        {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        // Two and more blocks: the first word depends on every word chained before.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "b0e20b6e3116640286ed3a87a5713079b21f5189"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(paddedFirstWord(c.message), firstWordOf(c.digest));
    }
}

TEST(CRMD160, PlainTypeHashesWithoutPadding) {
    struct Case { std::string data; unsigned expected; };
    std::string counting(64, '\0');
    for (int i = 0; i < 64; ++i) {
        counting[i] = static_cast<char>(i);
    }
    const Case cases[] = {
        {"", 0x67452301u},  // nothing compressed
        {"abc", 0xFF235609u},
        {"\x80", 0x949200DFu},
        {counting, 0xD6E08676u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.size());
        CRMD160 hash(CRMD160::RMD_PLAIN);
        EXPECT_EQ(hash.Calc(c.data.data(), c.data.size()), c.expected);
    }
    // A whole block of ordinary bytes is the standard little-endian block.
    std::string padded("abc\x80", 4);
    padded.resize(64, '\0');
    padded[56] = 24;
    CRMD160 hash(CRMD160::RMD_PLAIN);
    EXPECT_EQ(hash.Calc(padded.data(), padded.size()), firstWordOf("8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"));
}

TEST(CRMD160, HighBytesAreWidenedAsSignedValues) {
    struct Case { std::vector<unsigned char> bytes; unsigned word0; };
    const Case cases[] = {
        // Whole blocks: the first three bytes of a word are OR-ed in sign-extended.
        {{0x80, 0x00, 0x00, 0x00}, 0xFFFFFF80u},
        {{0x00, 0x80, 0x00, 0x00}, 0xFFFF8000u},
        {{0x00, 0x00, 0x80, 0x00}, 0xFF800000u},
        {{0x00, 0x00, 0x00, 0x80}, 0x80000000u},
        {{0x41, 0x42, 0x43, 0x44}, 0x44434241u},
        {{0x80, 0x01, 0x00, 0x00}, 0xFFFFFF80u},  // OR: the low byte's fill hides the next
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word0);
        std::string block(64, '\0');
        std::memcpy(&block[0], c.bytes.data(), 4);
        CRMD160 viaCalc(CRMD160::RMD_PLAIN);
        CRMD160 viaWords(CRMD160::RMD_PLAIN);
        unsigned words[16] = {c.word0};
        viaWords.compress(words);
        EXPECT_EQ(viaCalc.Calc(block.data(), block.size()), viaWords.Calc("", 0));
    }
    // A tail XORs its sign-extended bytes in: 0x80 then 0x01 gives 0xFFFFFE80.
    CRMD160 tail(CRMD160::RMD_PLAIN);
    CRMD160 expected(CRMD160::RMD_PLAIN);
    unsigned words[16] = {0xFFFFFE80u};
    expected.compress(words);
    EXPECT_EQ(tail.Calc("\x80\x01", 2), expected.Calc("", 0));
}

TEST(CRMD160, EachCallCompressesItsOwnTail) {
    std::string data(200, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 7 + 3);
    }
    CRMD160 whole(CRMD160::RMD_PLAIN);
    const unsigned oneCall = whole.Calc(data.data(), data.size());

    CRMD160 blocks(CRMD160::RMD_PLAIN);  // pieces of whole blocks chain like one call
    blocks.Calc(data.data(), 128);
    EXPECT_EQ(blocks.Calc(data.data() + 128, 72), oneCall);

    CRMD160 ragged(CRMD160::RMD_PLAIN);  // a ragged piece compresses its own tail
    ragged.Calc(data.data(), 100);
    EXPECT_NE(ragged.Calc(data.data() + 100, 100), oneCall);

    CRMD160 tail(CRMD160::RMD_PLAIN);  // finish alone is the tail step
    CRMD160 viaFinish(CRMD160::RMD_PLAIN);
    tail.Calc(data.data(), 5);
    viaFinish.finish(data.data(), 64 + 5, 1234);  // only the low 6 bits count
    EXPECT_EQ(viaFinish.Calc("", 0), tail.Calc("", 0));
    viaFinish.finish(data.data(), 64, 0);  // no tail: nothing compressed
    EXPECT_EQ(viaFinish.Calc("", 0), tail.Calc("", 0));

    whole.Reset();
    EXPECT_EQ(whole.Calc(data.data(), data.size()), oneCall);
}

TEST(CRMD160, KeyedTypesAreSecretAndDistinct) {
    const std::string data = "resource text";
    unsigned values[5];
    for (int type = 0; type <= 4; ++type) {
        SCOPED_TRACE(type);
        CRMD160 hash(static_cast<CRMD160::RMD_T>(type));
        EXPECT_EQ(hash.IsSecret(), type != 0);
        char* id = nullptr;
        hash.GetID(&id);
        EXPECT_EQ(std::string(id), "CRC0" + std::to_string(type));
        delete[] id;
        values[type] = hash.Calc(data.data(), data.size());
        hash.Reset();
        EXPECT_EQ(hash.Calc(data.data(), data.size()), values[type]);  // Reset starts over
    }
    for (int a = 0; a <= 4; ++a) {
        for (int b = a + 1; b <= 4; ++b) {
            EXPECT_NE(values[a], values[b]) << a << " vs " << b;
        }
    }
}

TEST(CRMD160, DefaultKeysGiveStableValues) {
    // Files checked with keyed values outlive a build: the defaults must not drift.
    const unsigned expected[5] = {0xFF235609u, 0x57D203E8u, 0x4C0A992Fu, 0x2339ED14u, 0x1DE8AC81u};
    for (int type = 0; type <= 4; ++type) {
        CRMD160 hash(static_cast<CRMD160::RMD_T>(type));
        EXPECT_EQ(hash.Calc("abc"), expected[type]) << "type " << type;
    }
}

TEST(CRMD160, KeysComeFromTheSettings) {
    const VREX::RMD_KEYS_T defaults = VREX::GetRmdKeys();
    VREX::RMD_KEYS_T keys = defaults;
    keys.sharedWords = {1, 2, 3, 4, 5};
    keys.type2Words = {6, 7, 8, 9, 10};
    keys.type3Text = {'s', 'e', 't', 't', 'i', 'n', 'g'};
    keys.type4Text = {'o', 't', 'h', 'e', 'r', 's', '!'};
    VREX::SetRmdKeys(keys);

    const std::string data(70, 'x');
    CRMD160 type1(CRMD160::RMD_KEYED_1);
    CRMD160 type3(CRMD160::RMD_KEYED_3);
    CRMD160 type4(CRMD160::RMD_KEYED_4);
    // Types 3 and 4 are type 1's start followed by their texts.
    CRMD160 manual3(CRMD160::RMD_KEYED_1);
    manual3.Calc(keys.type3Text.data(), keys.type3Text.size());
    EXPECT_EQ(type3.Calc(data.data(), data.size()), manual3.Calc(data.data(), data.size()));
    CRMD160 manual4(CRMD160::RMD_KEYED_1);
    manual4.Calc(keys.type4Text.data(), keys.type4Text.size());
    EXPECT_EQ(type4.Calc(data.data(), data.size()), manual4.Calc(data.data(), data.size()));
    // Type 1 starts from the shared words as given, type 2 from its own.
    EXPECT_EQ(type1.Calc("", 0), 1u);
    EXPECT_EQ(CRMD160(CRMD160::RMD_KEYED_2).Calc("", 0), 6u);

    VREX::SetRmdKeys(defaults);
    CRMD160 restored(CRMD160::RMD_KEYED_1);
    EXPECT_EQ(restored.Calc("", 0), VREX::DefaultRmdKeys().sharedWords[0]);
}

TEST(CRMD160, TypeOutsideTheRangeActsAsThePlainType) {
    CRMD160 odd(static_cast<CRMD160::RMD_T>(7));
    CRMD160 plain(CRMD160::RMD_PLAIN);
    EXPECT_EQ(odd.Calc("abc"), plain.Calc("abc"));
    EXPECT_FALSE(odd.IsSecret());
    char* id = nullptr;
    odd.GetID(&id);
    EXPECT_STREQ(id, "CRC00");
    delete[] id;
}

}  // namespace
