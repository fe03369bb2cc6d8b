// Packet framing of the three kinds: the CRC, the bytes the writers put on the wire (checked
// against packets built here by hand, with zlib's crc32), and the parser's handling of byte runs
// cut anywhere and of malformed input.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolConfigPacketParser.h"
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolFileIOPacketParser.h"
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolFramePacketParser.h"
#include "tests/modules/kestrodevicewrapper/twp/TWProtocol/TwpLogCapture.h"
#include "tests/modules/kestrodevicewrapper/twp/TWProtocol/TwpPeers.h"

namespace {

using twptest::Bytes;
using twptest::LogCapture;
using twptest::Pairs;

uint32_t zlibCrc(const void* bytes, size_t length) {
    return static_cast<uint32_t>(crc32(0, static_cast<const Bytef*>(bytes), static_cast<uInt>(length)));
}

void putWord(Bytes& bytes, uint32_t word) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

// A packet as the format describes it: the header words, a CRC-32 of them, then the payload.
Bytes packet(const std::vector<uint32_t>& words, const Bytes& payload) {
    Bytes bytes;
    for (uint32_t word : words) putWord(bytes, word);
    putWord(bytes, zlibCrc(bytes.data(), bytes.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

Bytes configPacket(const std::string& json, uint32_t version = 1, bool withNul = true) {
    Bytes payload(json.begin(), json.end());
    if (withNul) payload.push_back(0);
    return packet({460, version, static_cast<uint32_t>(payload.size())}, payload);
}

Bytes fileIOPacket(uint32_t descriptor, const Bytes& payload) {
    return packet({0x5510, 1, static_cast<uint32_t>(payload.size()), descriptor, zlibCrc(payload.data(), payload.size())},
                  payload);
}

Bytes framePacket(uint32_t thermal, uint32_t visual, const std::string& metadata, int32_t totalDelta = 0,
                  bool metadataNul = true) {
    Bytes payload(thermal + visual, 0x5A);
    payload.insert(payload.end(), metadata.begin(), metadata.end());
    if (metadataNul) payload.push_back(0);
    const auto metadataLength = static_cast<uint32_t>(payload.size() - thermal - visual);
    // A total above the parts' sum still announces the bytes that follow on the wire.
    payload.resize(payload.size() + totalDelta, 0);
    return packet({0xBEEF, 1, static_cast<uint32_t>(payload.size()), thermal, visual, metadataLength}, payload);
}

// An aggregate parser state with recording handlers, fed through the routing function.
class Channels {
public:
    Channels() {
        std::memset(&state_, 0, sizeof state_);
        TWProtocolParserResetState(&state_);
        state_.communicationLinkStatus = 1;
    }
    ~Channels() { TWProtocolParserResetState(&state_); }

    int32_t feed(const Bytes& bytes, TWProtocolPacketProtocolType channel) { return feed(bytes.data(), bytes.size(), channel); }
    int32_t feed(const uint8_t* bytes, size_t length, TWProtocolPacketProtocolType channel) {
        return TWProtocolParserParseIncomingBuffer(this, bytes, length, channel, &state_, &Channels::config, &Channels::fileIO,
                                                   &Channels::frame, &Channels::mismatch);
    }

    TWProtocolAggregateParserState state_;
    std::vector<std::pair<std::string, Pairs>> configs_;
    std::vector<std::pair<uint32_t, Bytes>> files_;
    std::vector<twptest::PhonePeer::Frame> frames_;
    std::vector<uint32_t> mismatches_;
    size_t configsWhenMismatched_ = 0;
    // Take the link down (as a link status change does: every parser restarts) from inside the
    // configuration handler or the mismatch handler.
    bool linkDownInHandler_ = false;
    bool linkDownInMismatch_ = false;

private:
    static Channels& self(void* owner) { return *static_cast<Channels*>(owner); }
    static void config(void* owner, const TWProtocolParsedConfigPacket* packet) {
        self(owner).configs_.emplace_back(packet->packetTypeString, twptest::pairsOf(packet->dataList, packet->dataListLength));
        if (self(owner).linkDownInHandler_) TWProtocolParserResetState(&self(owner).state_);
    }
    static void fileIO(void* owner, const TWProtocolParsedFileIOPacket* packet) {
        self(owner).files_.emplace_back(packet->descriptor, Bytes(packet->payload, packet->payload + packet->payloadLength));
    }
    static void frame(void* owner, const TWProtocolParsedFramePacket* packet) {
        EXPECT_NE(packet->visualImagePayload, nullptr);
        self(owner).frames_.push_back(
            {Bytes(packet->thermalImagePayload, packet->thermalImagePayload + packet->thermalImagePayloadLength),
             Bytes(packet->visualImagePayload, packet->visualImagePayload + packet->visualImagePayloadLength),
             twptest::pairsOf(packet->metadataKeyValuePairs, packet->numberOfMetadataKeyValuePairs)});
    }
    static void mismatch(void* owner, uint32_t version, TWProtocolAggregateParserState* state) {
        Channels& channels = self(owner);
        channels.mismatches_.push_back(version);
        channels.configsWhenMismatched_ = channels.configs_.size();
        state->configParserState.protocolVersion = version;
        if (channels.linkDownInMismatch_) TWProtocolParserResetState(state);
    }
};

// Collects what a writer hands to the outgoing-buffer callback, one entry per call.
struct WireRecorder {
    TWProtocolAggregateParserState state{};
    std::vector<Bytes> calls;
    std::vector<const uint8_t*> pointers;
    int failAtCall = -1;

    WireRecorder() {
        TWProtocolParserResetState(&state);
        TWProtocolParserSetOutgoingBufferCallback(&WireRecorder::record, &state);
    }
    Bytes all() const {
        Bytes bytes;
        for (const Bytes& call : calls) bytes.insert(bytes.end(), call.begin(), call.end());
        return bytes;
    }
    // A callback may copy from the pointer whatever the length, so no writer may hand it null.
    static int32_t record(void* owner, const uint8_t* bytes, size_t length, TWProtocolPacketProtocolType) {
        auto& recorder = *static_cast<WireRecorder*>(owner);
        EXPECT_NE(bytes, nullptr) << "call " << recorder.calls.size() << " of " << length << " bytes";
        if (static_cast<int>(recorder.calls.size()) == recorder.failAtCall) return -1;
        recorder.calls.emplace_back(bytes, bytes + length);
        recorder.pointers.push_back(bytes);
        return static_cast<int32_t>(length);
    }
};

TEST(TwpCrc, MatchesZlibAndTheCheckValue) {
    EXPECT_EQ(zcrc32(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(zcrc32(0, "", 0), 0u);
    std::mt19937 random(7);
    Bytes bytes(1 << 20);
    for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
    for (size_t length : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{1000}, bytes.size()}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(zcrc32(0, bytes.data() + 3, length - 3 * (length == bytes.size())),
                  zlibCrc(bytes.data() + 3, length - 3 * (length == bytes.size())));
    }
}

TEST(TwpWireBytes, ConfigPacketsMatchHandBuiltOnes) {
    struct Case {
        const char* type;
        TWProtocolMixedTypeKeyValuePair pair;
        const char* json;
        size_t payloadLength;
    };
    const Case cases[] = {{"closeFile", TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("streamIdentifier", 3),
                           "{\"type\":\"closeFile\",\"data\":{\"streamIdentifier\":3}}", 51},
                          {"reboot", TWProtocol_GetMixedTypeKeyValuePairWithStringValue("bootMode", "updater"),
                           "{\"type\":\"reboot\",\"data\":{\"bootMode\":\"updater\"}}", 48}};
    for (Case c : cases) {
        SCOPED_TRACE(c.type);
        WireRecorder wire;
        TWProtocolMixedTypeKeyValuePair* list[] = {&c.pair, nullptr};
        EXPECT_EQ(TWProtocol_configPacketParser_writePacketToOutputBuffer(&wire, c.type, list, &wire.state),
                  static_cast<int32_t>(16 + c.payloadLength));
        ASSERT_EQ(wire.calls.size(), 2u);
        EXPECT_EQ(wire.calls[1].size(), c.payloadLength);
        EXPECT_EQ(wire.all(), configPacket(c.json));
    }
    // A protocolMismatch packet is a header alone, with a payload length of 0.
    WireRecorder wire;
    EXPECT_EQ(TWProtocol_configPacketParser_writePacketToOutputBuffer(&wire, "protocolMismatch", nullptr, &wire.state), 16);
    EXPECT_EQ(wire.all(), packet({460, 1, 0}, {}));
}

// An empty type name breaks the writer's check, which is reported; the packet is still written
// (the receiver drops it by its own check). A missing name has nothing to compare and stops.
TEST(TwpWireBytes, AnEmptyConfigTypeNameIsReportedAndStillWritten) {
    LogCapture log;
    WireRecorder wire;
    TWProtocolMixedTypeKeyValuePair stream = TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("streamIdentifier", 3);
    TWProtocolMixedTypeKeyValuePair* list[] = {&stream, nullptr};
    const Bytes expected = configPacket("{\"type\":\"\",\"data\":{\"streamIdentifier\":3}}");
    EXPECT_EQ(TWProtocol_configPacketParser_writePacketToOutputBuffer(&wire, "", list, &wire.state),
              static_cast<int32_t>(expected.size()));
    EXPECT_EQ(wire.all(), expected);
    EXPECT_EQ(log.count("ASSERTION FAILED: strlen(packetType) > 0"), 1u);

    WireRecorder none;
    EXPECT_EQ(TWProtocol_configPacketParser_writePacketToOutputBuffer(&none, nullptr, list, &none.state), -1);
    EXPECT_TRUE(none.calls.empty());
}

TEST(TwpWireBytes, FileIOPacketCarriesPayloadCrcAndHeaderCrcOfTwentyBytes) {
    WireRecorder wire;
    const Bytes abc = {0x41, 0x42, 0x43};
    EXPECT_GE(TWProtocol_fileIOPacketParser_writePacketToOutputBuffer(&wire, 7, abc.data(), 3, &wire.state), 0);
    const Bytes bytes = wire.all();
    ASSERT_EQ(bytes.size(), 27u);
    EXPECT_EQ(bytes, fileIOPacket(7, abc));
    uint32_t payloadCrc = 0;
    std::memcpy(&payloadCrc, bytes.data() + 16, 4);
    EXPECT_EQ(payloadCrc, 0xA3830348u);
    // An empty packet carries CRC 0, and its empty payload still goes to the callback, with a
    // pointer the callback can use although the caller gave none.
    WireRecorder empty;
    EXPECT_GE(TWProtocol_fileIOPacketParser_writePacketToOutputBuffer(&empty, 7, nullptr, 0, &empty.state), 0);
    ASSERT_EQ(empty.calls.size(), 2u);
    EXPECT_TRUE(empty.calls[1].empty());
    EXPECT_NE(empty.pointers[1], nullptr);
    EXPECT_EQ(empty.all(), packet({0x5510, 1, 0, 7, 0}, {}));
}

TEST(TwpWireBytes, FrameOfMinimumThermalPartIs9888Bytes) {
    WireRecorder wire;
    const Bytes thermal(9840, 0x5A);
    TWProtocolMixedTypeKeyValuePair width = TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("thermalWidth", 80);
    TWProtocolMixedTypeKeyValuePair* metadata[] = {&width, nullptr};
    const uint8_t* noVisual = thermal.data();
    EXPECT_EQ(TWProtocol_framePacketParser_writeFrameToOutputBuffer(&wire, thermal.data(), thermal.size(), noVisual, 0,
                                                                    metadata, &wire.state),
              9888);
    ASSERT_EQ(wire.calls.size(), 3u);  // header, thermal, metadata: the empty visual part is skipped
    EXPECT_EQ(wire.pointers[1], thermal.data());  // the image goes out without a copy
    EXPECT_EQ(wire.all(), framePacket(9840, 0, "{\"thermalWidth\":80}"));
    EXPECT_EQ(wire.calls[2].size(), 20u);
}

TEST(TwpWireBytes, FrameWriterStopsAtAFailedPartAndReportsShortImages) {
    const Bytes thermal(9839, 1), visual(100, 2);
    TWProtocolMixedTypeKeyValuePair width = TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("thermalWidth", 80);
    TWProtocolMixedTypeKeyValuePair* metadata[] = {&width, nullptr};
    for (int failAt = 0; failAt < 4; ++failAt) {
        SCOPED_TRACE(failAt);
        LogCapture log;
        WireRecorder wire;
        wire.failAtCall = failAt;
        EXPECT_EQ(TWProtocol_framePacketParser_writeFrameToOutputBuffer(&wire, thermal.data(), thermal.size(),
                                                                        visual.data(), visual.size(), metadata, &wire.state),
                  -1);
        EXPECT_EQ(wire.calls.size(), static_cast<size_t>(failAt));
        EXPECT_EQ(log.count("ASSERTION FAILED: thermalImageLength >= MIN_THERMAL_IMAGE_LENGTH"), 1u);
    }
    // Config and file writers give -1 when a call fails, and send no payload after a failed header.
    WireRecorder wire;
    wire.failAtCall = 0;
    TWProtocolMixedTypeKeyValuePair stream = TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("streamIdentifier", 3);
    TWProtocolMixedTypeKeyValuePair* list[] = {&stream, nullptr};
    EXPECT_EQ(TWProtocol_configPacketParser_writePacketToOutputBuffer(&wire, "readFile", list, &wire.state), -1);
    EXPECT_EQ(TWProtocol_fileIOPacketParser_writePacketToOutputBuffer(&wire, 3, thermal.data(), 10, &wire.state), -1);
    EXPECT_TRUE(wire.calls.empty());
}

// A writer refuses a payload above its channel's limit, which the receiving parser would refuse
// (blocking every channel): nothing is sent. The file channel's limit is the largest file write.
TEST(TwpWireBytes, WritersRefusePayloadsTheReaderWouldRefuse) {
    const std::string text(1u << 20, 'a');
    TWProtocolMixedTypeKeyValuePair value = TWProtocol_GetMixedTypeKeyValuePairWithStringValue("value", text.c_str());
    TWProtocolMixedTypeKeyValuePair* list[] = {&value, nullptr};
    WireRecorder config;
    EXPECT_EQ(TWProtocol_configPacketParser_writePacketToOutputBuffer(&config, "setOption", list, &config.state), -1);
    EXPECT_TRUE(config.calls.empty());

    const Bytes bytes((16u << 20) + 1, 0);
    WireRecorder file;
    EXPECT_EQ(TWProtocol_fileIOPacketParser_writePacketToOutputBuffer(&file, 3, bytes.data(), (1u << 20) + 1, &file.state), -1);
    EXPECT_TRUE(file.calls.empty());
    EXPECT_EQ(TWProtocol_fileIOPacketParser_writePacketToOutputBuffer(&file, 3, bytes.data(), 1u << 20, &file.state),
              static_cast<int32_t>(24 + (1u << 20)));

    TWProtocolMixedTypeKeyValuePair width = TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("thermalWidth", 80);
    TWProtocolMixedTypeKeyValuePair* metadata[] = {&width, nullptr};
    WireRecorder frame;
    EXPECT_EQ(TWProtocol_framePacketParser_writeFrameToOutputBuffer(&frame, bytes.data(), 16u << 20, bytes.data(), 0,
                                                                    metadata, &frame.state),
              -1);
    EXPECT_TRUE(frame.calls.empty());
}

// A pair without a side handler is reported when the buffer arrives, not only when a packet
// completes.
TEST(TwpParser, APairWithoutASideHandlerIsReportedAtOnce) {
    TWProtocolAggregateParserState state{};
    TWProtocolParserResetState(&state);
    state.communicationLinkStatus = 1;
    TWProtocolSpecializedPacketStateWithHandler pair{};
    pair.specializedParserStatePointer = &state.fileIOParserState;
    const TWProtocolProtocolMismatchHandlerFunction mismatch = [](void*, uint32_t, TWProtocolAggregateParserState*) {};
    LogCapture log;
    const Bytes bytes = fileIOPacket(3, {1, 2});
    EXPECT_EQ(TWProtocol_genericPacketParser_consumeBuffer(nullptr, bytes.data(), 4,
                                                           &TWProtocol_fileIOPacketParser_handleParsedGenericPacket, &pair,
                                                           mismatch, &state),
              4);
    EXPECT_EQ(log.count("ASSERTION FAILED: twpPairHasSideHandler"), 1u);
    TWProtocolParserResetState(&state);
}

TEST(TwpParser, RebuildsPacketsCutAnywhere) {
    const Bytes one = configPacket("{\"type\":\"readFile\",\"data\":{\"streamIdentifier\":3}}");
    {
        // One byte per call: each call takes its byte; the handler runs on the last one.
        Channels channels;
        for (size_t i = 0; i < one.size(); ++i) {
            EXPECT_EQ(channels.feed(&one[i], 1, 0), 1);
            EXPECT_EQ(channels.configs_.size(), i + 1 == one.size() ? 1u : 0u);
        }
        ASSERT_EQ(channels.configs_.size(), 1u);
        EXPECT_EQ(channels.configs_[0].first, "readFile");
        EXPECT_EQ(channels.configs_[0].second[0].second.number, 3);
    }
    {
        // Two packets in one buffer, then a file packet and a frame cut at random points.
        Channels channels;
        Bytes two = one;
        const Bytes second = configPacket("{\"data\":{\"bootMode\":\"factory\"},\"type\":\"reboot\"}");
        two.insert(two.end(), second.begin(), second.end());
        EXPECT_EQ(channels.feed(two, 0), static_cast<int32_t>(two.size()));
        ASSERT_EQ(channels.configs_.size(), 2u);
        EXPECT_EQ(channels.configs_[1].first, "reboot");  // "data" before "type" is accepted
        EXPECT_EQ(channels.configs_[1].second[0].first, "bootMode");

        Bytes file(300000);
        std::mt19937 random(3);
        for (auto& byte : file) byte = static_cast<uint8_t>(random());
        const Bytes wire = fileIOPacket(9, file);
        for (size_t at = 0; at < wire.size();) {
            const size_t n = std::min<size_t>(1 + random() % 70000, wire.size() - at);
            EXPECT_EQ(channels.feed(wire.data() + at, n, 1), static_cast<int32_t>(n));
            at += n;
        }
        ASSERT_EQ(channels.files_.size(), 1u);
        EXPECT_EQ(channels.files_[0].first, 9u);
        EXPECT_EQ(channels.files_[0].second, file);
    }
    {
        // An empty payload completes with its header.
        Channels channels;
        EXPECT_EQ(channels.feed(packet({0x5510, 1, 0, 4, 0}, {}), 1), 24);
        ASSERT_EQ(channels.files_.size(), 1u);
        EXPECT_TRUE(channels.files_[0].second.empty());
    }
}

TEST(TwpParser, VersionMismatchIsReportedBeforeThePayloadIsRead) {
    Channels channels;
    LogCapture log;
    const Bytes zero = configPacket("{\"type\":\"readFile\",\"data\":{\"streamIdentifier\":3}}", 0);
    EXPECT_EQ(channels.feed(zero.data(), 16, 0), 16);
    EXPECT_EQ(channels.mismatches_, std::vector<uint32_t>{0});
    EXPECT_TRUE(channels.configs_.empty());
    EXPECT_EQ(log.count("Protocol mismatch! Expected protocol 1, received 0 instead"), 1u);
    // The mismatch handler adopted 0, so the packet is read to its end and handed on.
    EXPECT_EQ(channels.feed(zero.data() + 16, zero.size() - 16, 0), static_cast<int32_t>(zero.size() - 16));
    EXPECT_EQ(channels.configs_.size(), 1u);

    // A header of another version that is also too long is refused, after the mismatch was heard.
    Channels oversized;
    EXPECT_EQ(oversized.feed(packet({460, 2, (1u << 20) + 1}, {}), 0), -1);
    EXPECT_EQ(oversized.mismatches_, std::vector<uint32_t>{2});
    EXPECT_EQ(log.count("Protocol mismatch! Expected protocol 1, received 2 instead"), 1u);
    EXPECT_EQ(log.count("Payload length 1048577 exceeds the limit of 1048576 bytes for this channel"), 1u);
}

// A handler that takes the link down ends the buffer: the packet it was handed stays whole until
// it returns, and the bytes after it belonged to the lost link (-1, nothing more handed on). The
// next link reads from the first byte of its first buffer. With no bytes after it, the call
// gives the buffer's count.
TEST(TwpParser, AHandlerThatTakesTheLinkDownEndsTheBuffer) {
    const Bytes first = configPacket("{\"type\":\"readFile\",\"data\":{\"streamIdentifier\":3}}");
    const Bytes second = configPacket("{\"type\":\"reboot\",\"data\":{\"bootMode\":\"factory\"}}");
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    for (const bool inMismatch : {false, true}) {
        SCOPED_TRACE(inMismatch ? "mismatch handler" : "packet handler");
        Channels channels;
        channels.linkDownInHandler_ = !inMismatch;
        channels.linkDownInMismatch_ = inMismatch;
        Bytes wire = inMismatch ? configPacket("{\"type\":\"readFile\",\"data\":{\"streamIdentifier\":3}}", 0) : first;
        wire.insert(wire.end(), second.begin(), second.end());
        EXPECT_EQ(channels.feed(wire, 0), -1);
        EXPECT_EQ(channels.configs_.size(), inMismatch ? 0u : 1u);
        EXPECT_EQ(channels.state_.communicationLinkStatus, 0);
        EXPECT_EQ(channels.state_.configParserState.state, TWPROTOCOL_GENERIC_PACKET_PARSER_STATE_HEADER);
        EXPECT_EQ(channels.state_.configParserState.receivedByteCount, 0u);

        channels.linkDownInHandler_ = channels.linkDownInMismatch_ = false;
        channels.state_.communicationLinkStatus = 1;
        EXPECT_EQ(channels.feed(both, 0), static_cast<int32_t>(both.size()));
        ASSERT_EQ(channels.configs_.size(), inMismatch ? 2u : 3u);
        EXPECT_EQ(channels.configs_.back().first, "reboot");
    }
    // Taken down by the buffer's last packet: the whole buffer was read, so its count is returned.
    Channels channels;
    channels.linkDownInHandler_ = true;
    EXPECT_EQ(channels.feed(first, 0), static_cast<int32_t>(first.size()));
    EXPECT_EQ(channels.configs_.size(), 1u);
    EXPECT_EQ(channels.state_.communicationLinkStatus, 0);
}

// A buffer fed straight to a channel's parser: an empty or missing one is reported and the call
// ends as any call ends, 0 for a sound channel and -1 for one in ERROR; a missing buffer that
// should hold bytes stops the call with -1.
TEST(TwpParser, AnEmptyBufferIsReportedAndEndsAsAnyCall) {
    TWProtocolAggregateParserState state{};
    TWProtocolParserResetState(&state);
    state.communicationLinkStatus = 1;
    TWProtocolSpecializedPacketStateWithHandler pair{};
    pair.specializedParserStatePointer = &state.configParserState;
    pair.specializedPacketHandlerFunction.config = [](void*, const TWProtocolParsedConfigPacket*) {};
    const TWProtocolProtocolMismatchHandlerFunction mismatch = [](void*, uint32_t, TWProtocolAggregateParserState*) {};
    auto consume = [&](const uint8_t* bytes, size_t length) {
        return TWProtocol_genericPacketParser_consumeBuffer(nullptr, bytes, length,
                                                            &TWProtocol_configPacketParser_handleParsedGenericPacket,
                                                            &pair, mismatch, &state);
    };
    const uint8_t byte = 0;
    struct Case {
        const char* name;
        const uint8_t* bytes;
        size_t length;
        int32_t parserState;
        int32_t result;
        const char* report;
        const char* ending;
    };
    const Case cases[] = {
        {"empty buffer", &byte, 0, TWPROTOCOL_GENERIC_PACKET_PARSER_STATE_HEADER, 0, "ASSERTION FAILED: length > 0",
         "Generic packet parser processed 0 bytes"},
        {"no buffer and no bytes", nullptr, 0, TWPROTOCOL_GENERIC_PACKET_PARSER_STATE_HEADER, 0,
         "ASSERTION FAILED: buffer != NULL", "Generic packet parser processed 0 bytes"},
        {"empty buffer on a channel in ERROR", &byte, 0, TWPROTOCOL_GENERIC_PACKET_PARSER_STATE_ERROR, -1,
         "ASSERTION FAILED: length > 0", "Generic packet parser encountered an error while trying to parse buffer"},
        {"no buffer but bytes", nullptr, 5, TWPROTOCOL_GENERIC_PACKET_PARSER_STATE_HEADER, -1,
         "ASSERTION FAILED: buffer != NULL", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        state.configParserState.state = c.parserState;
        EXPECT_EQ(consume(c.bytes, c.length), c.result);
        EXPECT_EQ(log.count(c.report), 1u);
        if (c.ending != nullptr) {
            EXPECT_EQ(log.count(c.ending), 1u);
        }
        EXPECT_EQ(state.configParserState.receivedByteCount, 0u);
    }
    TWProtocolParserResetState(&state);
}

// Each report names the function whose step it reports, as the logging callback receives it and
// as a check's report writes it.
TEST(TwpParser, ReportsNameTheFunctionOfTheirStep) {
    struct Case {
        const char* name;
        TWProtocolPacketProtocolType channel;
        Bytes bytes;
        const char* report;
        const char* function;
    };
    Bytes badMagic = fileIOPacket(3, {1});
    badMagic[0] = 0;
    const std::vector<Case> cases = {
        {"bad magic", 1, badMagic, "Received magic number", "TWProtocol_genericPacketParser_consumeBuffer"},
        {"header CRC", 0, configPacket("{\"type\":\"x\",\"data\":{\"a\":1}}"), "Header CRC matches!",
         "TWProtocol_genericPacketParser_consumeBuffer"},
        {"version", 0, configPacket("{\"type\":\"x\",\"data\":{\"a\":1}}", 0), "Protocol mismatch!",
         "TWProtocol_genericPacketParser_consumeBuffer"},
        {"payload preview", 0, configPacket("{\"type\":\"x\",\"data\":{\"a\":1}}"), "Config packet payload bytes: [{(123), \"(34), t(116), ...]",
         "TWProtocol_configPacketParser_handleParsedGenericPacket"},
        {"break check", 0, configPacket("{\"type\":1,\"data\":{\"a\":1}}"), "BREAK ASSERTION FAILED:",
         "TWProtocol_configPacketParser_handleParsedGenericPacket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Channels channels;
        channels.feed(c.bytes, c.channel);
        const auto entries = log.with(c.report);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].function, c.function);
        if (entries[0].message.rfind("BREAK", 0) == 0) {
            const std::string ending = std::string(" of TWProtocolConfigPacketParser in ") + c.function;
            EXPECT_EQ(entries[0].message.substr(entries[0].message.size() - ending.size()), ending);
        }
    }
}

// Malformed input: each case fails cleanly (under ASan nothing is read or written out of bounds)
// with its report, and what should still reach a handler does.
TEST(TwpParser, MalformedInputTable) {
    struct Case {
        const char* name;
        TWProtocolPacketProtocolType channel;
        Bytes bytes;
        int32_t result;           // of feeding the bytes
        const char* report;       // a message that must be logged ("" for none)
        size_t handled;           // packets that reached a handler of the channel
    };
    Bytes badMagic = configPacket("{\"type\":\"x\",\"data\":{\"a\":1}}");
    badMagic[0] = 0xCD;  // with a header CRC that fits it
    {
        const uint32_t crc = zlibCrc(badMagic.data(), 12);
        std::memcpy(badMagic.data() + 12, &crc, 4);
    }
    Bytes badCrc = configPacket("{\"type\":\"x\",\"data\":{\"a\":1}}");
    badCrc[13] ^= 0x01;
    const std::string config3 = "{\"type\":\"x\",\"data\":{\"a\":1},\"more\":2}";
    const std::vector<Case> cases = {
        {"bad magic", 0, badMagic, -1, "Received magic number 0x1CD, expected 0x1CC", 0},
        {"header CRC one bit off", 0, badCrc, -1, "Header CRC mismatch!", 0},
        {"config payload over 1 MiB", 0, packet({460, 1, (1u << 20) + 1}, {}), -1,
         "Payload length 1048577 exceeds the limit of 1048576 bytes for this channel", 0},
        {"file payload over 1 MiB", 1, packet({0x5510, 1, (1u << 20) + 1, 3, 0}, {}), -1,
         "Payload length 1048577 exceeds the limit of 1048576 bytes for this channel", 0},
        {"frame payload over 16 MiB", 2, packet({0xBEEF, 1, (16u << 20) + 1, 9840, 0, (16u << 20) - 9839}, {}), -1,
         "Payload length 16777217 exceeds the limit of 16777216 bytes for this channel", 0},
        {"file packet with descriptor 0", 1, fileIOPacket(0, {1, 2}), 26,
         "ERROR: Received file IO packet with illegal descriptor 0! Ignoring!", 0},
        {"frame total one above its parts", 2, framePacket(9840, 4, "{\"a\":1}", 1), 0,
         "ERROR: Frame payloads don't add up! Thermal: 9840, Visual: 4, Metadata: 8, Total: 9853", 0},
        {"frame thermal part of 9839 bytes", 2, framePacket(9839, 0, "{\"a\":1}"), 0,
         "ERROR: Frame payload(s) did not meet minimums! Thermal: 9839 (MIN: 9840), Visual: 0 (MIN: 0), Metadata: 8 (MIN: 0)",
         0},
        {"frame without metadata", 2, framePacket(9840, 3, "", 0, false), 0, "WARNING: no metadata key value pairs received!",
         1},
        {"frame metadata not JSON", 2, framePacket(9840, 0, "thermalWidth=80"), 0,
         "WARNING: no metadata key value pairs received!", 1},
        {"frame metadata of an empty text", 2, framePacket(9840, 0, ""), 0, "ASSERTION FAILED: textLength > 0", 1},
        {"frame metadata with an early NUL", 2, framePacket(9840, 0, std::string("{\"a\":1}\0xx", 10)), 0,
         "ASSERTION FAILED: strlen(metadataString) == (framePacketHeader->metadataLength - 1)", 1},
        {"config with three top-level pairs", 0, configPacket(config3), 0, "", 0},
        {"config payload without NUL", 0, configPacket("{\"type\":\"x\",\"data\":{\"a\":1}} ", 1, false), 0,
         "WARNING: expected NULL terminator at end of string, but found 32 ( ) instead! Replacing...", 1},
        {"config payload not JSON", 0, configPacket("type=x"), 0,
         "An error occurred while attempting to parse 'type=x' for the config protocol!", 0},
        {"config type not a string", 0, configPacket("{\"type\":1,\"data\":{\"a\":1}}"), 0,
         "BREAK ASSERTION FAILED: topLevelKeyValuePairs[packetTypeStringIndex].valueContainer.valueType == "
         "TWPROTOCOL_MIXED_VALUE_TYPE_STRING",
         0},
        {"config data not an object", 0, configPacket("{\"type\":\"x\",\"data\":\"a\"}"), 0,
         "BREAK ASSERTION FAILED: topLevelKeyValuePairs[packetDataObjectIndex].valueContainer.valueType == "
         "TWPROTOCOL_MIXED_VALUE_TYPE_OBJECT",
         0},
        {"config data empty", 0, configPacket("{\"type\":\"x\",\"data\":{}}"), 0, "not enough tokens", 0},
        {"protocolMismatch in the receiver's own version", 0, packet({460, 1, 0}, {}), 16,
         "Received a protocolMismatch packet (zero length payload) with the same protocol version! Ignoring", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Channels channels;
        const int32_t expected = c.result == 0 ? static_cast<int32_t>(c.bytes.size()) : c.result;
        EXPECT_EQ(channels.feed(c.bytes, c.channel), expected);
        if (*c.report != '\0') {
            EXPECT_GE(log.count(c.report), 1u);
        }
        const size_t handled = c.channel == 0 ? channels.configs_.size()
                               : c.channel == 1 ? channels.files_.size()
                                                : channels.frames_.size();
        EXPECT_EQ(handled, c.handled);
        if (c.result == -1) {
            EXPECT_EQ(log.count("generic packet parser is in an error state!"), 1u);
            EXPECT_EQ(channels.state_.errorFlag, 1);
        } else {
            // The channel stays in step: a sound packet right after is read.
            const Bytes next = c.channel == 0   ? configPacket("{\"type\":\"y\",\"data\":{\"b\":2}}")
                               : c.channel == 1 ? fileIOPacket(5, {7})
                                                : framePacket(9840, 0, "{\"b\":2}");
            EXPECT_EQ(channels.feed(next, c.channel), static_cast<int32_t>(next.size()));
            const size_t after = c.channel == 0   ? channels.configs_.size()
                                 : c.channel == 1 ? channels.files_.size()
                                                  : channels.frames_.size();
            EXPECT_EQ(after, c.handled + 1);
        }
    }
}

TEST(TwpParser, FrameMetadataArrivesAsPairsAndEmptyVisualPointsAtMetadata) {
    Channels channels;
    const Bytes frame = framePacket(9840, 0, "{\"thermalWidth\":80,\"bigEndianThermal\":true}");
    ASSERT_EQ(channels.feed(frame, 2), static_cast<int32_t>(frame.size()));
    ASSERT_EQ(channels.frames_.size(), 1u);
    EXPECT_EQ(channels.frames_[0].thermal.size(), 9840u);
    EXPECT_TRUE(channels.frames_[0].visual.empty());
    ASSERT_EQ(channels.frames_[0].metadata.size(), 2u);
    EXPECT_EQ(channels.frames_[0].metadata[0].second.number, 80);
    EXPECT_TRUE(channels.frames_[0].metadata[1].second.boolean);
}

// The configuration parser's reset takes that parser's own state, where the aggregate begins;
// the other two take the aggregate.
static_assert(std::is_same_v<decltype(&TWProtocol_configPacketParser_resetParserState),
                             void (*)(TWProtocolGenericPacketParserState*) noexcept>);
static_assert(std::is_same_v<decltype(&TWProtocol_fileIOPacketParser_resetParserState),
                             void (*)(TWProtocolAggregateParserState*) noexcept>);

TEST(TwpParser, ErrorFlagBlocksEveryChannelUntilAReset) {
    Channels channels;
    Bytes bad = fileIOPacket(3, {1});
    bad[0] = 0;
    const Bytes config = configPacket("{\"type\":\"y\",\"data\":{\"b\":2}}");
    EXPECT_EQ(channels.feed(bad, 1), -1);
    EXPECT_EQ(channels.feed(config, 0), -1);  // the flag blocks the other channels
    EXPECT_EQ(channels.feed(fileIOPacket(3, {1}), 1), -1);
    EXPECT_TRUE(channels.configs_.empty());

    // Resetting another channel's parser clears the flag, but the failed channel stays in ERROR
    // and sets it again.
    TWProtocol_configPacketParser_resetParserState(&channels.state_.configParserState);
    {
        LogCapture log;
        EXPECT_EQ(channels.feed(fileIOPacket(3, {1}), 1), -1);
        EXPECT_EQ(log.count("ASSERTION FAILED: state->state != TWPROTOCOL_GENERIC_PACKET_PARSER_STATE_ERROR"), 1u);
    }
    EXPECT_EQ(channels.state_.errorFlag, 1);
    // The failed parser's own reset: the next packet from its first byte is read normally.
    TWProtocol_fileIOPacketParser_resetParserState(&channels.state_);
    EXPECT_EQ(channels.feed(fileIOPacket(3, {1}), 1), 25);
    EXPECT_EQ(channels.feed(config, 0), static_cast<int32_t>(config.size()));
    EXPECT_EQ(channels.files_.size(), 1u);
    EXPECT_EQ(channels.configs_.size(), 1u);
}

TEST(TwpParser, RefusesUnknownChannelsLinkDownAndEmptyBuffers) {
    TWProtocolAggregateParserState state{};
    const Bytes config = configPacket("{\"type\":\"y\",\"data\":{\"b\":2}}");
    auto feed = [&](const uint8_t* bytes, size_t length, TWProtocolPacketProtocolType channel) {
        return TWProtocolParserParseIncomingBuffer(
            nullptr, bytes, length, channel, &state, [](void*, const TWProtocolParsedConfigPacket*) {},
            [](void*, const TWProtocolParsedFileIOPacket*) {}, [](void*, const TWProtocolParsedFramePacket*) {},
            [](void*, uint32_t, TWProtocolAggregateParserState*) {});
    };
    LogCapture log;
    EXPECT_EQ(feed(config.data(), config.size(), 3), -1);
    EXPECT_EQ(state.initialized, 0);  // nothing changed
    EXPECT_EQ(feed(config.data(), config.size(), 0), -1);  // link down
    EXPECT_EQ(state.initialized, 1);
    state.communicationLinkStatus = 1;
    EXPECT_EQ(feed(config.data(), 0, 0), 0);
    EXPECT_EQ(feed(nullptr, 5, 0), -1);
    EXPECT_EQ(state.errorFlag, 0);
    EXPECT_EQ(feed(config.data(), config.size(), 0), static_cast<int32_t>(config.size()));
    TWProtocolParserResetState(&state);
}

}  // namespace
