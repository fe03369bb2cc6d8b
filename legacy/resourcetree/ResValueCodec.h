#pragma once
// Encodings of values, attributes and limits in the resource-tree protocol.
//
// A value travels as its flattened type byte (the node type when it is not 0, else the value
// type) followed by value bytes whose form depends on whether it sits in a reply or in a write
// request. Attribute and limits sections describe a node; the combined reply of request
// 0x0A/0x0C carries all three sections.
//
// Transparent data travel only in the copy form. The by-reference forms carry an address in
// the sender's memory, which means nothing in another process: the decoders refuse them and
// the encoders never produce them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/ResAttr.h"
#include "legacy/resourcetree/ResFrame.h"
#include "legacy/resourcetree/ResWireBytes.h"

namespace VREX {
namespace ResWire {

// Flattened type bytes.
inline constexpr unsigned char kTypeBool = 1;
inline constexpr unsigned char kTypeInt32 = 2;
inline constexpr unsigned char kTypeDouble = 3;
inline constexpr unsigned char kTypeAscii = 4;
inline constexpr unsigned char kTypeEntry = 5;
inline constexpr unsigned char kTypeIndex = 6;
inline constexpr unsigned char kTypeUnicode = 7;
inline constexpr unsigned char kTypeTransparent = 8;
inline constexpr unsigned char kTypeMount = 9;

inline constexpr unsigned char kValueSectionMark = 0x02;
inline constexpr unsigned char kAttributeSectionMark = 0x42;
inline constexpr unsigned char kLimitsSectionMark = 0x46;
inline constexpr std::size_t kAttributeSectionSize = 41;
inline constexpr std::size_t kTransparentReplySectionSize = 18;
inline constexpr std::size_t kTransparentWriteHeaderSize = 13;  // copy form

// The value of a mount point: where the mounted tree is served.
struct MountPoint {
    std::string host;
    std::uint16_t port = 0;
    unsigned char kind = 0;  // 1 TCP, 4 TLS; bit 1 a further kind
};

// A wide text value as UTF-16 units, without a terminating zero.
std::vector<unsigned short> WideAsUtf16(const CResourceValue& value);

// ---- Value bytes in replies ----

// Appends the reply bytes of a bool, int32, double, narrow or wide text value. A transparent
// value has no such bytes (it travels as the section of AppendTransparentReplySection):
// ERR_UNSUPPORTED_TYPE, as for a value without a type.
unsigned int AppendReplyValue(Bytes& out, const CResourceValue& value);
// The names of a node's children, each with its zero; the single byte 0 when there are none.
void AppendChildNames(Bytes& out, const std::vector<std::string>& names);
void AppendMountPoint(Bytes& out, const MountPoint& mount);
// The value section: 0x02, type, value bytes (types 1 to 4 and 7).
unsigned int AppendValueSection(Bytes& out, unsigned char type, const CResourceValue& value);
// The 18-byte value section of a transparent value in the combined reply (address 0: the data
// follow the limits section).
unsigned int AppendTransparentReplySection(Bytes& out, const CResourceValue& value);
// Appends the bytes of a transparent value.
void AppendTransparentData(Bytes& out, const CResourceValue& value);

// The names of a child list as lines: the zero bytes between names become line feeds.
std::string ChildNamesAsText(const unsigned char* bytes, std::size_t size);
unsigned int DecodeMountPoint(const unsigned char* bytes, std::size_t size, MountPoint& mount);
// host:PORT in upper-case hexadecimal, then "/tcp" for kind bit 0, else "/fmp" for bit 1.
std::string MountPointText(const MountPoint& mount);

// Decodes the value bytes of a reply of the given type into value (client side, as a ReadData
// reply carries them). Returns 0; kResultUnexpectedReply for a type outside 1 to 9, for bytes
// that do not hold a whole value, and for transparent data by reference. A mount point below
// protocol version 10 leaves the value untouched.
int DecodeReplyValue(unsigned char type, const unsigned char* bytes, std::size_t size, unsigned char version,
                     CResourceValue& value);

// ---- Value bytes in write requests ----

// Appends the write-request bytes of a value: bool as one byte, be32, big-endian double,
// narrow text with its zero, UTF-16 with its zero unit, transparent data as the 13-byte copy
// header and the bytes. ERR_UNSUPPORTED_TYPE for a value without a writable type.
unsigned int AppendWriteValue(Bytes& out, const CResourceValue& value);
// The 13-byte copy header of a transparent value in a write request (form 1, be32 size, be32
// revision, four zero bytes), without the data that follow it. ERR_UNSUPPORTED_TYPE for a value
// that is not transparent.
unsigned int AppendTransparentWriteHeader(Bytes& out, const CResourceValue& value);
// The bytes AppendWriteValue writes for the value.
std::size_t WriteValueSize(const CResourceValue& value);
// Reads the write-request bytes of a value of the given type from reader, consuming exactly
// the value. Returns 0, ERR_REPLY_UNKNOWN_TYPE (0xA7) for a type that cannot be written,
// ERR_REPLY_WRONG_INDATA_SIZE (0xA9) for bytes that do not hold the value, and
// ERR_REPLY_PERMISSION_DENIED (0xAA) for transparent data by reference. form receives the
// transparent copy form (COPY_TYPE_COPY for 1, COPY_TYPE_IN_PLACE for any other non-zero form).
unsigned int ReadWriteValue(unsigned char type, ByteReader& reader, CResourceValue& value,
                            CResourceValue::COPY_TYPE_T& form);

// ---- Attribute section ----

// What the attribute section of a node says.
struct AttributeInfo {
    unsigned char type = 0;          // flattened type
    std::uint32_t attributes = 0;    // the attribute word
    unsigned int hint = 0;           // the value's hint
    std::uint32_t openCount = 0;     // as sent: open count minus 1
    std::uint32_t subscribers = 0;
    std::uint16_t ownerUid = 0;
    std::uint16_t ownerGid = 0;
    std::uint32_t childCount = 0;
};

// The 41-byte section, 0x42 first.
void AppendAttributeSection(Bytes& out, const AttributeInfo& info);
// Fills attr from a section of size bytes: first clears it, then takes only the fields that lie
// wholly inside the section (shorter sections come from older servers).
void DecodeAttributeSection(const unsigned char* section, std::size_t size, ResAttr& attr);

// ---- Limits section ----

// Appends the limits section of a node of the given flattened type: 0x46, type and the limits
// by the type of the value; 0xFF 0xA1 when the value has no limits of its kind, 0xFF 0xA5 when
// the section would be longer than room bytes.
void AppendLimitsSection(Bytes& out, unsigned char type, const CResourceValue& value, std::size_t room);
// Sets the value's limits from a section. A section that is not 0x46 or carries another type
// sets nothing and answers 0; a section too short for its limits is kResultUnexpectedReply.
// Lists arrive case-insensitive.
int DecodeLimitsSection(const unsigned char* section, std::size_t size, CResourceValue& value);

// ---- Combined reply of 0x0A (reply 0x0B) and 0x0C (reply 0x0D) ----

struct CombinedSections {
    ByteView attributes;
    ByteView value;
    ByteView limits;
    ByteView rest;  // the bytes after the limits section
};

// The bytes of the combined reply's header: 4 for the old form, else 8.
std::size_t CombinedReplyHeaderSize(bool oldForm);
// Writes the header of a combined reply with its three section lengths; ERR_OUT_OF_RANGE (nothing
// written) when a length does not fit its field.
unsigned int PutCombinedReplyHeader(unsigned char* header, bool oldForm, std::size_t attributes, std::size_t value,
                                    std::size_t limits);
// The reply with its three sections; oldForm gives 0x0B with one-byte lengths (each section at
// most 255 bytes, else ERR_OUT_OF_RANGE), else 0x0D with be16 lengths.
unsigned int EncodeCombinedReply(bool oldForm, const Bytes& attributes, const Bytes& value, const Bytes& limits,
                                 const Bytes& rest, Bytes& out);
// Splits a combined reply; section lengths that run past the reply are kResultUnexpectedReply.
int SplitCombinedReply(const unsigned char* reply, std::size_t size, bool oldForm, CombinedSections& sections);
// Decodes a combined reply into attr and value (version 2 or lower reads the old form).
// Texts come from after the limits section when bytes remain there; transparent data in the
// copy form are taken when exactly their size follows the limits section.
int DecodeCombinedReply(unsigned char version, const unsigned char* reply, std::size_t size, ResAttr& attr,
                        CResourceValue& value);

}  // namespace ResWire
}  // namespace VREX
