#pragma once
// The input of the accessory frame decoding fuzz target, shared with the seed corpus writer:
//   bytes 0-1, 2-3  the sled's frame settings: thermal width and height (little-endian);
//   byte 4          bit 0: the settings' big-endian flag;
//   byte 5          the number of metadata pairs (modulo 9), then each pair:
//                     a key byte (modulo the key table below), a type byte (modulo 4: number,
//                     boolean, text, a text without value) and the value: 8 bytes of a double,
//                     1 byte of a boolean, or a length byte and that many bytes of text;
//   then            the visual part's length (2 bytes, cut to what remains) and its bytes;
//   the rest        the thermal part.
// Input that ends early leaves the pairs read so far and empty parts.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolParserFunctions.h"

namespace fuzzing {

// The metadata names the device reads, one that only begins with a name, and one it ignores.
inline constexpr const char* kFrameDecodeKeys[] = {"shutterTemperature", "thermalWidth", "thermalHeight",
                                                   "fpaTemp",            "coreletUptime", "bigEndianThermal",
                                                   "ffcState",           "shutterState",  "thermalWidthOfTheSensor",
                                                   "visualWidth"};
inline constexpr size_t kFrameDecodeKeyCount = sizeof kFrameDecodeKeys / sizeof kFrameDecodeKeys[0];

enum class FrameDecodeValueType : uint8_t { number = 0, boolean = 1, text = 2, absentText = 3 };

struct FrameDecodePair {
    size_t key;
    FrameDecodeValueType type;
    double number = 0;
    bool boolean = false;
    std::string text;
};

struct FrameDecodeInput {
    uint16_t settingsWidth = 0;
    uint16_t settingsHeight = 0;
    bool settingsBigEndian = false;
    std::vector<FrameDecodePair> pairs;
    const uint8_t* visual = nullptr;
    size_t visualLength = 0;
    const uint8_t* thermal = nullptr;
    size_t thermalLength = 0;

    // The pairs as the packet library hands them over; the texts stay owned by `pairs`.
    std::vector<TWProtocolMixedTypeKeyValuePair> packetPairs() const {
        std::vector<TWProtocolMixedTypeKeyValuePair> out;
        for (const FrameDecodePair& pair : pairs) {
            TWProtocolMixedTypeKeyValuePair made{};
            made.key = kFrameDecodeKeys[pair.key];
            switch (pair.type) {
                case FrameDecodeValueType::number:
                    made.valueContainer.valueType = TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER;
                    made.valueContainer.value.asNumber = pair.number;
                    break;
                case FrameDecodeValueType::boolean:
                    made.valueContainer.valueType = TWPROTOCOL_MIXED_VALUE_TYPE_BOOLEAN;
                    made.valueContainer.value.asBoolean = pair.boolean ? 1 : 0;
                    break;
                case FrameDecodeValueType::text:
                    made.valueContainer.valueType = TWPROTOCOL_MIXED_VALUE_TYPE_STRING;
                    made.valueContainer.value.asString = pair.text.c_str();
                    break;
                case FrameDecodeValueType::absentText:
                    made.valueContainer.valueType = TWPROTOCOL_MIXED_VALUE_TYPE_STRING;
                    made.valueContainer.value.asString = nullptr;
                    break;
            }
            out.push_back(made);
        }
        return out;
    }
};

class FrameDecodeInputReader {
public:
    FrameDecodeInputReader(const uint8_t* data, size_t size) : at_(data), end_(data + size) {}

    FrameDecodeInput read() {
        FrameDecodeInput input;
        input.settingsWidth = word();
        input.settingsHeight = word();
        input.settingsBigEndian = (byte() & 1) != 0;
        const size_t count = byte() % 9;
        for (size_t i = 0; i < count && at_ < end_; ++i) {
            FrameDecodePair pair{byte() % kFrameDecodeKeyCount, static_cast<FrameDecodeValueType>(byte() % 4)};
            if (pair.type == FrameDecodeValueType::number) {
                uint8_t bytes[sizeof(double)] = {};
                for (uint8_t& b : bytes) b = byte();
                std::memcpy(&pair.number, bytes, sizeof bytes);
            } else if (pair.type == FrameDecodeValueType::boolean) {
                pair.boolean = (byte() & 1) != 0;
            } else if (pair.type == FrameDecodeValueType::text) {
                const size_t length = byte();
                for (size_t j = 0; j < length && at_ < end_; ++j) pair.text.push_back(static_cast<char>(byte()));
                pair.text = pair.text.c_str();  // a text ends at its first NUL on the wire
            }
            input.pairs.push_back(std::move(pair));
        }
        const size_t visual = word();
        input.visual = at_;
        input.visualLength = visual < remaining() ? visual : remaining();
        at_ += input.visualLength;
        input.thermal = at_;
        input.thermalLength = remaining();
        return input;
    }

private:
    size_t remaining() const { return static_cast<size_t>(end_ - at_); }
    uint8_t byte() { return at_ < end_ ? *at_++ : 0; }
    uint16_t word() {
        const uint8_t low = byte();
        return static_cast<uint16_t>(low | byte() << 8);
    }

    const uint8_t* at_;
    const uint8_t* end_;
};

// The input for a sled at the given settings, a frame with text, number and boolean pairs
// (each key an index into kFrameDecodeKeys), and its two parts.
struct FrameDecodeSeedPair {
    size_t key;
    FrameDecodeValueType type;
    double number;
    const char* text;
};

inline std::vector<uint8_t> encodeFrameDecodeInput(uint16_t width, uint16_t height, bool bigEndian,
                                                   const std::vector<FrameDecodeSeedPair>& pairs, const uint8_t* visual,
                                                   uint16_t visualLength, const uint8_t* thermal, size_t thermalLength) {
    std::vector<uint8_t> out;
    auto word = [&out](uint16_t value) {
        out.push_back(static_cast<uint8_t>(value));
        out.push_back(static_cast<uint8_t>(value >> 8));
    };
    word(width);
    word(height);
    out.push_back(bigEndian ? 1 : 0);
    out.push_back(static_cast<uint8_t>(pairs.size()));
    for (const FrameDecodeSeedPair& pair : pairs) {
        out.push_back(static_cast<uint8_t>(pair.key));
        out.push_back(static_cast<uint8_t>(pair.type));
        if (pair.type == FrameDecodeValueType::number) {
            uint8_t bytes[sizeof(double)];
            std::memcpy(bytes, &pair.number, sizeof bytes);
            out.insert(out.end(), bytes, bytes + sizeof bytes);
        } else if (pair.type == FrameDecodeValueType::boolean) {
            out.push_back(pair.number != 0 ? 1 : 0);
        } else if (pair.type == FrameDecodeValueType::text) {
            const size_t length = std::strlen(pair.text);
            out.push_back(static_cast<uint8_t>(length));
            out.insert(out.end(), pair.text, pair.text + length);
        }
    }
    word(visualLength);
    out.insert(out.end(), visual, visual + visualLength);
    out.insert(out.end(), thermal, thermal + thermalLength);
    return out;
}

}  // namespace fuzzing
