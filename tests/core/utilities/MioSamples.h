#pragma once
// Bytes of "mio" files written by hand from the format (a 20-byte little-endian header of
// type code and four dimensions, then the elements), independently of the reader and writer
// under test. The tests compare with them; the fuzz target's seed corpus is made from them.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace quarn::testing {

// 32-bit little-endian words.
inline std::vector<std::uint8_t> le32(std::initializer_list<std::int32_t> values) {
    std::vector<std::uint8_t> bytes;
    for (auto v : values) {
        auto const u = static_cast<std::uint32_t>(v);
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<std::uint8_t>(u >> shift));
        }
    }
    return bytes;
}

// numpy.array([[1, 2, 3], [4, 5, 6]], dtype='<f4').tobytes() behind the header of type 11 and
// shape (1, 1, 2, 3), worked out by hand.
inline std::vector<std::uint8_t> const& mioFloat32Fixture() {
    static std::vector<std::uint8_t> const bytes = {
        0x0b, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
        0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40,
        0x00, 0x00, 0x80, 0x40, 0x00, 0x00, 0xa0, 0x40, 0x00, 0x00, 0xc0, 0x40,
    };
    return bytes;
}

// Valid files of several element types and shapes, the empty array among them.
inline std::vector<std::vector<std::uint8_t>> validMioSamples() {
    std::vector<std::vector<std::uint8_t>> samples = {mioFloat32Fixture()};
    auto withElements = [](std::vector<std::uint8_t> header, std::initializer_list<std::uint8_t> elements) {
        header.insert(header.end(), elements.begin(), elements.end());
        return header;
    };
    samples.push_back(withElements(le32({0, 1, 1, 2, 2}), {1, 2, 3, 4}));                        // uint8 2 x 2
    samples.push_back(withElements(le32({3, 2, 1, 1, 1}), {0xFF, 0x7F, 0x00, 0x80}));            // int16 2 x 1
    samples.push_back(withElements(le32({12, 1, 1, 1, 1}), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));      // float64 1.0
    samples.push_back(le32({7, 0, 1, 1, 1}));                                                     // no elements
    return samples;
}

}  // namespace quarn::testing
