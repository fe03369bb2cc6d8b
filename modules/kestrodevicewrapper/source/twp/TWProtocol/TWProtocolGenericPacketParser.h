#pragma once
// Packet framing shared by the three packet kinds of the accessory protocol, one kind per
// channel: configuration (0), file input/output (1) and frame (2).
//
// Every packet is a header of little-endian 32-bit words (magic, sender's protocol version,
// payload length, the kind's own words, and last a CRC-32 of the header bytes before it)
// followed by the payload. The incremental parser of each channel rebuilds packets from byte
// buffers cut anywhere and hands each complete one to the handler of its kind. It never scans
// for a magic number: after a bad magic number, a bad header CRC or a payload over the
// channel's limit, the channel stays in ERROR until it is reset, and the aggregate error flag
// blocks every channel until a reset clears it.
//
// An aggregate state belongs to one owner, which calls every function on it from one thread at
// a time; a channel's parser is not re-entered from its own handlers. Handlers, the mismatch
// handler and the outgoing-buffer callback run synchronously on the caller's thread.

#include <cstddef>
#include <cstdint>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocol.h"

constexpr uint32_t TWPROTOCOL_PROTOCOL_VERSION = 1;

typedef uint32_t TWProtocolPacketProtocolType;
enum : uint32_t {
    TWPROTOCOL_PACKET_PROTOCOL_TYPE_CONFIG = 0,
    TWPROTOCOL_PACKET_PROTOCOL_TYPE_FILEIO = 1,
    TWPROTOCOL_PACKET_PROTOCOL_TYPE_FRAME = 2,
};

enum : int32_t {
    TWPROTOCOL_GENERIC_PACKET_PARSER_STATE_HEADER = 0,
    TWPROTOCOL_GENERIC_PACKET_PARSER_STATE_PAYLOAD = 1,
    TWPROTOCOL_GENERIC_PACKET_PARSER_STATE_ERROR = 2,
};

// Header lengths and magic numbers by kind.
constexpr uint32_t TWPROTOCOL_CONFIG_PACKET_HEADER_LENGTH = 16;
constexpr uint32_t TWPROTOCOL_FILEIO_PACKET_HEADER_LENGTH = 24;
constexpr uint32_t TWPROTOCOL_FRAME_PACKET_HEADER_LENGTH = 28;
constexpr uint32_t TWPROTOCOL_MAX_PACKET_HEADER_LENGTH = 28;
constexpr uint32_t TWPROTOCOL_CONFIG_PACKET_MAGIC = 460;
constexpr uint32_t TWPROTOCOL_FILEIO_PACKET_MAGIC = 0x5510;
constexpr uint32_t TWPROTOCOL_FRAME_PACKET_MAGIC = 0xBEEF;

// The largest payload a header may announce: 1 MiB on the configuration and file input/output
// channels, 16 MiB on the frame channel. A larger announcement puts the channel into ERROR before
// anything is allocated, so that a peer's header word cannot make this side allocate (and wait
// for) up to 4 GiB. The writers refuse the same sizes, so nothing this library writes is refused
// by its own reader.
constexpr uint32_t TWPROTOCOL_MAX_CONFIG_PAYLOAD_LENGTH = 1u << 20;
constexpr uint32_t TWPROTOCOL_MAX_FILEIO_PAYLOAD_LENGTH = 1u << 20;
constexpr uint32_t TWPROTOCOL_MAX_FRAME_PAYLOAD_LENGTH = 16u << 20;

enum TWProtocolSledOperatingMode : uint32_t;

struct TWProtocolParsedConfigPacket;
struct TWProtocolParsedFileIOPacket;
struct TWProtocolParsedFramePacket;
struct TWProtocolAggregateParserState;

// The standard CRC-32 (reflected polynomial 0xEDB88320, as zlib's crc32); callers pass 0 as
// the start value. No bytes give 0.
uint32_t zcrc32(uint32_t crc, const void* bytes, uint64_t length) noexcept;

// One channel's parser.
struct TWProtocolGenericPacketParserState {
    uint64_t receivedByteCount;  // bytes of the current packet so far, header and payload
    TWProtocolPacketProtocolType packetType;
    uint8_t header[TWPROTOCOL_MAX_PACKET_HEADER_LENGTH];  // the header bytes so far, in wire order
    uint8_t* payload;                                      // exactly the payload length; null in HEADER
    int32_t state;                                         // TWPROTOCOL_GENERIC_PACKET_PARSER_STATE_*
    uint32_t protocolVersion;                              // the version this channel expects and writes
};

// A complete packet as handed to its kind's handler. The payload belongs to the parser and is
// freed when the handler returns.
struct TWProtocolParsedGenericPacket {
    TWProtocolPacketProtocolType packetType;
    uint32_t header[7];  // the header words as received; unused words 0
    uint8_t* payload;
};

// The side's handlers of parsed packets, called with the owner (the side's device record).
typedef void (*TWProtocolParsedConfigPacketHandlerFunction)(void* device,
                                                           const TWProtocolParsedConfigPacket* parsedConfigPacket);
typedef void (*TWProtocolParsedFileIOPacketHandlerFunction)(void* device,
                                                           const TWProtocolParsedFileIOPacket* parsedFileIOPacket);
typedef void (*TWProtocolParsedFramePacketHandlerFunction)(void* device,
                                                          const TWProtocolParsedFramePacket* parsedFramePacket);

// Called when a header announces a version other than the one its channel expects, before the
// payload is read; it may change the versions the parsers expect.
typedef void (*TWProtocolProtocolMismatchHandlerFunction)(void* owner, uint32_t receivedProtocolVersion,
                                                          TWProtocolAggregateParserState* aggregateParserState);

// The channel's parser state with the side's handler of that kind.
struct TWProtocolSpecializedPacketStateWithHandler {
    TWProtocolGenericPacketParserState* specializedParserStatePointer;
    union {
        TWProtocolParsedConfigPacketHandlerFunction config;
        TWProtocolParsedFileIOPacketHandlerFunction fileIO;
        TWProtocolParsedFramePacketHandlerFunction frame;
    } specializedPacketHandlerFunction;
};

// A kind's handler of complete packets (the configuration, file input/output and frame ones).
typedef void (*TWProtocolKindPacketHandlerFunction)(void* device, TWProtocolParsedGenericPacket* parsedGenericPacket,
                                                    TWProtocolSpecializedPacketStateWithHandler* specializedPacketStateWithHandler);

// Every packet leaves through this callback: once for the header and once for each payload part,
// in wire order, always with the channel the bytes must go out on. It returns the number of
// bytes taken, or -1. A call with a length of 0 can occur.
typedef int32_t (*TWProtocolOutgoingBufferCallback)(void* owner, const uint8_t* bytes, size_t length,
                                                    TWProtocolPacketProtocolType packetType);

// A debugging hook: the header (null for incoming packets; for outgoing ones before its CRC is
// filled in), the parsed packet of the kind, the kind, and 1 for outgoing or 0 for incoming.
typedef void (*TWProtocolPacketSnifferCallback)(const uint8_t* header, const void* packetDescription,
                                                TWProtocolPacketProtocolType packetType, int32_t direction);

// The three channels' parsers with the link and protocol state; the phone and sled device
// records begin with it.
struct TWProtocolAggregateParserState {
    TWProtocolGenericPacketParserState configParserState;
    TWProtocolGenericPacketParserState fileIOParserState;
    TWProtocolGenericPacketParserState frameParserState;
    int32_t initialized;
    int32_t communicationLinkStatus;  // 0 down, 1 up
    int32_t errorFlag;
    int32_t firmwareUpgradeInProgress;
    int32_t rebootInProgress;
    int32_t sledInformationReceived;
    TWProtocolSledOperatingMode sledOperatingMode;
    TWProtocolOutgoingBufferCallback outgoingBufferWriteCallbackFunction;
    TWProtocolPacketSnifferCallback packetSnifferCallback;
};

void TWProtocol_genericPacketParser_initializeNewParserState(TWProtocolGenericPacketParserState* state,
                                                             TWProtocolPacketProtocolType packetType) noexcept;

// Frees a partly filled payload and starts over in HEADER with version 1, keeping the kind.
void TWProtocol_genericPacketParser_resetParserState(TWProtocolGenericPacketParserState* state) noexcept;

// Feeds one buffer to the channel's parser. Returns the bytes consumed: the whole length, or fewer
// when a handler or the mismatch handler took the link down (the rest belonged to the lost link).
// Returns -1 when the channel is or goes into ERROR, or when an argument is refused.
int32_t TWProtocol_genericPacketParser_consumeBuffer(void* owner, const uint8_t* buffer, size_t length,
                                                     TWProtocolKindPacketHandlerFunction handler,
                                                     TWProtocolSpecializedPacketStateWithHandler* specializedPacketStateWithHandler,
                                                     TWProtocolProtocolMismatchHandlerFunction protocolMismatchHandlerFunction,
                                                     TWProtocolAggregateParserState* aggregateParserState) noexcept;

// Routes a buffer to the parser of its channel (0, 1 or 2). Returns the bytes consumed, 0 for
// an empty buffer, or -1: link down, error flag set, unknown channel, or a parser failure (which
// sets the error flag).
int32_t TWProtocolParserParseIncomingBuffer(void* owner, const uint8_t* buffer, size_t length,
                                            TWProtocolPacketProtocolType packetType,
                                            TWProtocolAggregateParserState* aggregateParserState,
                                            TWProtocolParsedConfigPacketHandlerFunction parsedConfigPacketHandler,
                                            TWProtocolParsedFileIOPacketHandlerFunction parsedFileIOPacketHandler,
                                            TWProtocolParsedFramePacketHandlerFunction parsedFramePacketHandler,
                                            TWProtocolProtocolMismatchHandlerFunction protocolMismatchHandlerFunction) noexcept;

// Restarts the three parsers (versions back to 1) and clears the link status, the error flag
// and the protocol state; keeps the callbacks.
void TWProtocolParserResetState(TWProtocolAggregateParserState* aggregateParserState) noexcept;

void TWProtocolParserSetOutgoingBufferCallback(TWProtocolOutgoingBufferCallback callback,
                                               TWProtocolAggregateParserState* aggregateParserState) noexcept;

// Fills the CRC word (the last of the header) and calls the packet sniffer before that, when
// one is set; shared by the writers of the three kinds.
void TWProtocol_genericPacketParser_finishOutgoingHeader(uint8_t* header, uint32_t headerLength,
                                                         const void* packetDescription,
                                                         TWProtocolPacketProtocolType packetType,
                                                         const TWProtocolAggregateParserState* aggregateParserState) noexcept;
