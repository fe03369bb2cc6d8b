/*
 * Translates between CResourceValue objects and the byte sections of the resource protocol. The
 * appending functions put a value, its attributes or its limits at the end of a caller's buffer
 * through ByteWriter, and the decoding functions check sizes through ByteReader before they set a
 * value. A combined reply joins these sections: a header with three sizes, the attribute, value
 * and limits sections, then an unsized rest that carries long texts or transparent data. Encoder
 * and decoder agree by position alone, so a change to a layout has to be made on both sides. No
 * state is kept between calls.
 */
#include "legacy/resourcetree/ResValueCodec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/Utf.h"

namespace VREX {
namespace ResWire {

namespace {

using Value = CResourceValue;

// Takes the units by value so that it can append the terminator to its own copy. With it the array
// is not empty even for an empty text, so Set gets a valid pointer to a terminated string.
void SetFromUtf16(CResourceValue& value, std::vector<unsigned short> units) {
    units.push_back(0);
    value.SetType(Value::VALUE_TYPE_UNICODE);
    value.Set(units.data());
}

void SetTransparentCopy(CResourceValue& value, const unsigned char* data, std::uint32_t size,
                        std::uint32_t revision) {
    // The value owns its bytes: the decoded buffer does not outlive the call.
    value.SetType(Value::VALUE_TYPE_TRANSPARENT);
    value.SetCopyType(Value::COPY_TYPE_COPY);
    value.Set(reinterpret_cast<const char*>(data), size, Value::COPY_TYPE_COPY, revision);
}

// Walks the bytes of a transparent value, fragment by fragment.
template <typename Each>
void ForEachFragment(const CResourceValue& value, Each each) {
    // The callback gets at most the byte count that GetTransparent reports, whatever the fragments
    // hold. With a size of 40 and two fragments of 32 bytes it is called with 32 and then with 8
    // bytes. When GetTransparent fails it is not called at all.
    Value::TRANSPARENT_FRAGMENT_T* head = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    if (value.GetTransparent(&head, size, revision) != ERR_OK) {
        return;
    }
    unsigned int left = size;
    for (const auto* f = head; f != nullptr && left > 0; f = f->next) {
        const unsigned int take = f->length < left ? f->length : left;
        each(f->data, take);
        left -= take;
    }
}

// The decoders use this on the address field of transparent values: a zero field means that the
// sender passed no address of its own.
bool IsNonZero(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Characters above U+FFFF become surrogate pairs, and a code point in the surrogate range
// (a lone surrogate that the decoders kept) becomes its own unit again, so that a text decoded
// from the wire goes out as the same units. Values that are no code point at all become U+FFFD.
std::vector<unsigned short> WideAsUtf16(const CResourceValue& value) {
    const wchar_t* text = value.GetUnicode();
    const unsigned int length = value.GetLength();
    std::vector<unsigned short> units;
    // This is a lower bound: a character above U+FFFF takes two units, and the vector then grows
    // by itself.
    units.reserve(length);
    for (unsigned int i = 0; i < length; ++i) {
        // The unsigned conversion turns a negative wchar_t into a large number, which ends up in
        // the U+FFFD branch instead of passing as a small character.
        const auto c = static_cast<std::uint32_t>(text[i]);
        if (c <= 0xFFFFu) {
            units.push_back(static_cast<unsigned short>(c));
        } else if (c <= 0x10FFFFu) {
            // The offset from 0x10000 has 20 bits; the upper ten go into the first unit and the
            // lower ten into the second. For U+1F600 the offset is 0xF600, which gives 0xD83D and
            // 0xDE00.
            units.push_back(static_cast<unsigned short>(0xD800u + ((c - 0x10000u) >> 10)));
            units.push_back(static_cast<unsigned short>(0xDC00u + ((c - 0x10000u) & 0x3FFu)));
        } else {
            units.push_back(0xFFFDu);
        }
    }
    return units;
}

// ---- Replies ----

unsigned int AppendReplyValue(Bytes& out, const CResourceValue& value) {
    ByteWriter writer(out);
    switch (value.Type()) {
    case Value::VALUE_TYPE_BOOL:
        writer.u8(value.GetBool() ? 1 : 0);
        return ERR_OK;
    case Value::VALUE_TYPE_INT32:
        // The cast keeps the bit pattern, so -1 travels as 0xFFFFFFFF and the decoders' cast back
        // to int restores it.
        writer.be32(static_cast<std::uint32_t>(value.GetInt()));
        return ERR_OK;
    case Value::VALUE_TYPE_DOUBLE:
        writer.beDouble(value.GetDouble());
        return ERR_OK;
    case Value::VALUE_TYPE_ASCII:
        writer.bytes(value.GetAscii(), value.GetLength());
        writer.u8(0);
        return ERR_OK;
    case Value::VALUE_TYPE_UNICODE:
        writer.utf16z(WideAsUtf16(value));
        return ERR_OK;
    default:
        // Transparent values end here too, with nothing written. Their header and bytes go out
        // separately, through AppendTransparentReplySection and AppendTransparentData, or through
        // AppendWriteValue in a request.
        return ERR_UNSUPPORTED_TYPE;
    }
}

// An empty list is written as a single zero byte, which ChildNamesAsText turns back into an empty
// text. The names "a" and "bc" become a, 0, b, c, 0.
void AppendChildNames(Bytes& out, const std::vector<std::string>& names) {
    ByteWriter writer(out);
    if (names.empty()) {
        writer.u8(0);
        return;
    }
    for (const auto& name : names) {
        writer.cstr(name);
    }
}

void AppendMountPoint(Bytes& out, const MountPoint& mount) {
    ByteWriter writer(out);
    writer.cstr(mount.host);
    writer.be16(mount.port);
    writer.u8(mount.kind);
}

unsigned int AppendValueSection(Bytes& out, unsigned char type, const CResourceValue& value) {
    // The section is built in a buffer of its own because the mark and type precede a value that
    // may turn out to be unsupported; out then stays as it was. The type byte is the caller's and
    // is not compared with the type of the value.
    Bytes section{kValueSectionMark, type};
    const unsigned int status = AppendReplyValue(section, value);
    if (status == ERR_OK) {
        out.insert(out.end(), section.begin(), section.end());
    }
    return status;
}

// Writes 18 bytes: mark, type, size, revision and eight zero bytes. A copying receiver checks four
// of those zeros and a referencing one all eight, so the same section suits both. The data have to
// be appended after the limits section, where DecodeCombinedReply looks for them.
unsigned int AppendTransparentReplySection(Bytes& out, const CResourceValue& value) {
    if (value.Type() != Value::VALUE_TYPE_TRANSPARENT) {
        return ERR_UNSUPPORTED_TYPE;
    }
    ByteWriter writer(out);
    writer.u8(kValueSectionMark);
    writer.u8(kTypeTransparent);
    writer.be32(value.GetSize());
    writer.be32(value.GetRevision());
    writer.zeros(8);  // no address: the data follow the reply
    return ERR_OK;
}

void AppendTransparentData(Bytes& out, const CResourceValue& value) {
    ForEachFragment(value, [&](const char* data, unsigned int length) { ByteWriter(out).bytes(data, length); });
}

// Turns zero-terminated names into one text with a line feed between names: a, 0, b, c, 0 becomes
// "a", a line feed and "bc". The last byte is left out of the loop so that the final terminator
// does not become a trailing line feed.
std::string ChildNamesAsText(const unsigned char* bytes, std::size_t size) {
    if (bytes == nullptr || size == 0) {
        return std::string();
    }
    std::string text(reinterpret_cast<const char*>(bytes), size - 1);
    for (char& c : text) {
        if (c == '\0') {
            c = '\n';
        }
    }
    // A last byte other than the zero terminator belongs to the last name.
    if (bytes[size - 1] != 0) {
        text.push_back(static_cast<char>(bytes[size - 1]));
    }
    return text;
}

unsigned int DecodeMountPoint(const unsigned char* bytes, std::size_t size, MountPoint& mount) {
    ByteReader reader(bytes, size);
    // Decoded into a local first, so that mount keeps its old contents when the bytes run out
    // halfway.
    MountPoint result;
    if (!reader.cstr(result.host) || !reader.be16(result.port) || !reader.u8(result.kind)) {
        return ERR_BAD_DATA;
    }
    mount = std::move(result);
    return ERR_OK;
}

// The port is written in upper-case hexadecimal without a prefix: host "cam", port 8080 and kind 1
// give "cam:1F90/tcp". Bit 0 of kind wins when bits 0 and 1 are both set, and with neither set
// there is no suffix.
std::string MountPointText(const MountPoint& mount) {
    char port[16];
    std::snprintf(port, sizeof port, "%X", static_cast<unsigned int>(mount.port));
    std::string text = mount.host + ":" + port;
    if (mount.kind & 1u) {
        text += "/tcp";
    } else if (mount.kind & 2u) {
        text += "/fmp";
    }
    return text;
}

// Answers 0 or kResultUnexpectedReply, and leaves the value alone when the bytes are too few.
// Bytes left over after a complete value are not an error. The copy type of the value on entry
// matters for transparent replies, so a caller has to choose it before the call.
int DecodeReplyValue(unsigned char type, const unsigned char* bytes, std::size_t size, unsigned char version,
                     CResourceValue& value) {
    ByteReader reader(bytes, size);
    switch (type) {
    case kTypeBool: {
        unsigned char b = 0;
        if (!reader.u8(b)) {
            return kResultUnexpectedReply;
        }
        value = (b != 0);
        return 0;
    }
    case kTypeInt32: {
        std::uint32_t n = 0;
        if (!reader.be32(n)) {
            return kResultUnexpectedReply;
        }
        value = static_cast<int>(n);
        return 0;
    }
    case kTypeDouble: {
        double d = 0.0;
        if (!reader.beDouble(d)) {
            return kResultUnexpectedReply;
        }
        value = d;
        return 0;
    }
    case kTypeAscii: {
        std::string text;
        if (!reader.cstr(text)) {
            return kResultUnexpectedReply;
        }
        value = text.c_str();
        return 0;
    }
    case kTypeUnicode: {
        std::vector<unsigned short> units;
        if (!reader.utf16z(units)) {
            return kResultUnexpectedReply;
        }
        SetFromUtf16(value, std::move(units));
        return 0;
    }
    case kTypeEntry:
    case kTypeIndex:
        // This case has no failure: null or empty input gives an empty text.
        value = ChildNamesAsText(bytes, size).c_str();
        return 0;
    case kTypeTransparent: {
        // size, revision and an address: 4 bytes for a copying receiver, 8 for a referencing one.
        std::uint32_t dataSize = 0;
        std::uint32_t revision = 0;
        const unsigned char* address = nullptr;
        const std::size_t addressSize = value.CopyType() != Value::COPY_TYPE_REFERENCE ? 4 : 8;
        if (!reader.be32(dataSize) || !reader.be32(revision) || !reader.bytes(addressSize, address) ||
            IsNonZero(address, addressSize)) {
            return kResultUnexpectedReply;  // an address in the sender's memory is refused
        }
        // For a copying receiver size, revision and address take 12 bytes, so 15 bytes with a data
        // size of 3 carry their data along. When the count does not match, the value is left as it
        // was and the answer is still 0; a caller cannot take 0 as proof that data arrived.
        if (size >= 12 && size - 12 == dataSize) {
            SetTransparentCopy(value, bytes + 12, dataSize, revision);
        }
        return 0;
    }
    case kTypeMount: {
        // For versions below 10 the bytes are not looked at and the value stays unchanged, yet the
        // call succeeds.
        if (version < 10) {
            return 0;
        }
        MountPoint mount;
        if (DecodeMountPoint(bytes, size, mount) != ERR_OK) {
            return kResultUnexpectedReply;
        }
        value = MountPointText(mount).c_str();
        return 0;
    }
    default:
        return kResultUnexpectedReply;
    }
}

// ---- Write requests ----

unsigned int AppendWriteValue(Bytes& out, const CResourceValue& value) {
    // Apart from transparent values, a write request carries a value in the same form as a reply.
    // WriteValueSize has to give exactly the number of bytes appended here.
    if (value.Type() != Value::VALUE_TYPE_TRANSPARENT) {
        return AppendReplyValue(out, value);
    }
    AppendTransparentWriteHeader(out, value);
    AppendTransparentData(out, value);
    return ERR_OK;
}

unsigned int AppendTransparentWriteHeader(Bytes& out, const CResourceValue& value) {
    if (value.Type() != Value::VALUE_TYPE_TRANSPARENT) {
        return ERR_UNSUPPORTED_TYPE;
    }
    // Always the copy form: an address in this process means nothing to the peer.
    ByteWriter writer(out);
    // Form byte, size, revision and a four-byte zero address make 13 bytes. ReadWriteValue reads
    // them in this order, and WriteValueSize counts them as kTransparentWriteHeaderSize, so the
    // three have to change together.
    writer.u8(1);
    writer.be32(value.GetSize());
    writer.be32(value.GetRevision());
    writer.zeros(4);
    return ERR_OK;
}

std::size_t WriteValueSize(const CResourceValue& value) {
    switch (value.Type()) {
    case Value::VALUE_TYPE_BOOL:
        return 1;
    case Value::VALUE_TYPE_INT32:
        return 4;
    case Value::VALUE_TYPE_DOUBLE:
        return 8;
    case Value::VALUE_TYPE_ASCII:
        return value.GetLength() + 1u;
    case Value::VALUE_TYPE_UNICODE:
        // The text is converted just to be counted, because the character count is not the unit
        // count. One character above U+FFFF held in a single wchar_t needs two units and a
        // terminator, which makes 6 bytes.
        return (WideAsUtf16(value).size() + 1u) * 2u;
    case Value::VALUE_TYPE_TRANSPARENT:
        return kTransparentWriteHeaderSize + value.GetSize();
    default:
        // Matches AppendWriteValue, which writes nothing for these types and reports them as
        // unsupported.
        return 0;
    }
}

// Reads one value from a reader shared with the caller, which stands just behind the value after
// success, so further fields of the request can follow. After a failure the reader may have moved
// part of the way, and the value is unchanged.
unsigned int ReadWriteValue(unsigned char type, ByteReader& reader, CResourceValue& value,
                            CResourceValue::COPY_TYPE_T& form) {
    // Set before the first read, so that the caller finds a defined form for the other types and
    // after a failure too.
    form = Value::COPY_TYPE_COPY;
    switch (type) {
    case kTypeBool: {
        unsigned char b = 0;
        if (!reader.u8(b)) {
            return ERR_REPLY_WRONG_INDATA_SIZE;
        }
        value = (b != 0);
        return ERR_OK;
    }
    case kTypeInt32: {
        std::uint32_t n = 0;
        if (!reader.be32(n)) {
            return ERR_REPLY_WRONG_INDATA_SIZE;
        }
        value = static_cast<int>(n);
        return ERR_OK;
    }
    case kTypeDouble: {
        double d = 0.0;
        if (!reader.beDouble(d)) {
            return ERR_REPLY_WRONG_INDATA_SIZE;
        }
        value = d;
        return ERR_OK;
    }
    case kTypeAscii: {
        std::string text;
        if (!reader.cstr(text)) {
            return ERR_REPLY_WRONG_INDATA_SIZE;
        }
        value = text.c_str();
        return ERR_OK;
    }
    case kTypeUnicode: {
        std::vector<unsigned short> units;
        if (!reader.utf16z(units)) {
            return ERR_REPLY_WRONG_INDATA_SIZE;
        }
        SetFromUtf16(value, std::move(units));
        return ERR_OK;
    }
    case kTypeTransparent: {
        unsigned char copyForm = 0;
        std::uint32_t size = 0;
        std::uint32_t revision = 0;
        if (!reader.u8(copyForm) || !reader.be32(size) || !reader.be32(revision)) {
            return ERR_REPLY_WRONG_INDATA_SIZE;
        }
        if (copyForm == 0) {
            // By reference: an address in the sender's memory. Never followed.
            return reader.skip(8) ? ERR_REPLY_PERMISSION_DENIED : ERR_REPLY_WRONG_INDATA_SIZE;
        }
        const unsigned char* data = nullptr;
        // The order counts: first the unused address field is passed over, then the announced size
        // is held against the message limit, and then that many bytes are requested from the
        // reader.
        if (!reader.skip(4) || size > kMaxMessageSize || !reader.bytes(size, data)) {
            return ERR_REPLY_WRONG_INDATA_SIZE;
        }
        // Form bytes other than 0 and 1 count as in place. The form is just reported to the
        // caller; the value itself gets a copy in both cases.
        form = copyForm == 1 ? Value::COPY_TYPE_COPY : Value::COPY_TYPE_IN_PLACE;
        SetTransparentCopy(value, data, size, revision);
        return ERR_OK;
    }
    default:
        // Entries, indexes and mount points have no write form: like any other type byte they
        // cannot be made into a value.
        return ERR_REPLY_UNKNOWN_TYPE;
    }
}

// ---- Attribute section ----

namespace {

// The bit number has to be below 32, since a shift by the full width of the word is undefined.
unsigned char Bit(std::uint32_t word, unsigned int bit) { return static_cast<unsigned char>((word >> bit) & 1u); }

}  // namespace

// The layout is fixed at 41 bytes, and DecodeAttributeSection finds the fields by offset. The
// flags are not in bit order: offsets 2 to 5 hold bits 0 to 3, but offsets 6 and 7 hold bits 14
// and 12. Inserting or moving a field shifts those behind it for the reader.
void AppendAttributeSection(Bytes& out, const AttributeInfo& info) {
    ByteWriter w(out);
    const std::uint32_t a = info.attributes;
    w.u8(kAttributeSectionMark);
    w.u8(info.type);
    w.u8(Bit(a, 0));
    w.u8(Bit(a, 1));
    w.u8(Bit(a, 2));
    w.u8(Bit(a, 3));
    w.u8(Bit(a, 14));
    w.u8(Bit(a, 12));
    w.be32(info.openCount);
    w.be32(info.subscribers);
    w.u8(Bit(a, 13));
    w.u8(Bit(a, 16));
    w.u8(Bit(a, 18));
    // The hint is one number but travels as separate flag bytes, of which at most one is 1. The
    // Kelvin flag stands apart, at the very end of the section.
    w.u8(info.hint == Value::VALUE_HINT_HEX ? 1 : 0);
    w.u8(info.hint == Value::VALUE_HINT_BINARY ? 1 : 0);
    w.u8(info.hint == Value::VALUE_HINT_TIME ? 1 : 0);
    w.u8(Bit(a, 19));
    // These eight bytes land at offsets 23 to 30, where the decoder copies them as one block into
    // permissions.
    for (unsigned int bit = 4; bit <= 11; ++bit) {
        w.u8(Bit(a, bit));
    }
    w.u8(Bit(a, 23));
    w.be16(info.ownerUid);
    w.be16(info.ownerGid);
    w.be32(info.childCount);
    w.u8(info.hint == Value::VALUE_HINT_KELVIN ? 1 : 0);
}

// Accepts sections of several lengths. A group of fields is read only when the section reaches its
// last byte, and fields beyond the end stay zero. With 30 bytes the fields up to offset 22 are
// filled, while permissions, owner and child count remain zero.
void DecodeAttributeSection(const unsigned char* s, std::size_t size, ResAttr& attr) {
    // Clearing by bytes requires ResAttr to stay a plain structure; a member such as std::string
    // would be destroyed by it.
    std::memset(&attr, 0, sizeof attr);
    // The first group ends at offset 16, so 17 bytes are the least that is decoded. Below that
    // even the type stays zero.
    if (s == nullptr || size <= 16) {
        return;
    }
    attr.type = s[1];
    attr.getSupported = s[2];
    attr.setSupported = s[3];
    attr.createSupported = s[4];
    attr.deleteSupported = s[5];
    attr.subscrSupported = s[6];
    attr.persistent = s[7];
    attr.openCount = GetBe32(s + 8);
    attr.numSubscr = GetBe32(s + 12);
    attr.synchronous = s[16];
    if (size > 22) {
        attr.rename = s[17];
        attr.notifyParent = s[18];
        attr.hintHex = s[19];
        attr.hintBinary = s[20];
        attr.hintTime = s[21];
        attr.defaultHinted = s[22];
    }
    if (size > 35) {
        std::memcpy(attr.permissions, s + 23, sizeof attr.permissions);
        attr.bit23 = s[31];
        attr.ownerUid = GetBe16(s + 32);
        attr.ownerGid = GetBe16(s + 34);
    }
    // The child count occupies offsets 36 to 39, so 40 bytes are enough here, while the Kelvin
    // flag at offset 40 needs 41.
    if (size >= 40) {
        attr.childCount = GetBe32(s + 36);
    }
    if (size > 40) {
        attr.hintKelvin = s[40];
    }
}

// ---- Limits section ----

namespace {

// Writes the 16-bit count and the entries of a null-terminated list of allowed texts;
// false, with nothing written, when the count does not fit its field.
template <typename Char, typename PutEntry>
bool PutAllowedList(ByteWriter& w, Char* const* list, PutEntry putEntry) {
    std::size_t count = 0;
    while (list[count] != nullptr) {
        ++count;
    }
    // Checked before the first write, because the count goes out ahead of the entries and could
    // not be corrected afterwards.
    if (count > 0xFFFFu) {
        return false;
    }
    w.be16(static_cast<unsigned int>(count));
    for (std::size_t i = 0; i < count; ++i) {
        putEntry(list[i]);
    }
    return true;
}

}  // namespace

// Appends either a complete limits section or a two-byte error pair in its place, so out does not
// receive a half-written section. The room applies to the section, mark and type included; the
// error pairs are appended without looking at it.
void AppendLimitsSection(Bytes& out, unsigned char type, const CResourceValue& value, std::size_t room) {
    Bytes section{kLimitsSectionMark, type};
    ByteWriter w(section);
    // The limits follow the type of the value; the type byte is the node's flattened type.
    const unsigned int valueType = value.Type();
    const bool limitable = valueType == kTypeInt32 || valueType == kTypeDouble || valueType == kTypeAscii ||
                           valueType == kTypeUnicode;
    // Other types get a section of just mark and type, without a count. For the limitable ones,
    // missing limits or limits of a kind that does not fit the value type lead to the
    // ERR_REPLY_NO_READ pair.
    if (limitable) {
        bool found = false;
        switch (value.LimitType()) {
        case Value::LIMIT_TYPE_INT32: {
            int minimum = 0;
            int maximum = 0;
            if (valueType == kTypeInt32 && value.GetLimits(minimum, maximum) == ERR_OK) {
                // The count tells how many entries follow, here minimum and maximum.
                // DecodeLimitsSection has to read it to reach them, though it does not check it
                // for numbers.
                w.be16(2);
                w.be32(static_cast<std::uint32_t>(minimum));
                w.be32(static_cast<std::uint32_t>(maximum));
                found = true;
            }
            break;
        }
        case Value::LIMIT_TYPE_DOUBLE: {
            double minimum = 0.0;
            double maximum = 0.0;
            if (valueType == kTypeDouble && value.GetLimits(minimum, maximum) == ERR_OK) {
                w.be16(2);
                w.beDouble(minimum);
                w.beDouble(maximum);
                found = true;
            }
            break;
        }
        case Value::LIMIT_TYPE_ASCII_LENGTH:
        case Value::LIMIT_TYPE_UNICODE_LENGTH: {
            unsigned int maxLength = 0;
            if ((valueType == kTypeAscii || valueType == kTypeUnicode) && value.GetLimits(maxLength) == ERR_OK) {
                // A maximum length is sent as a list of one empty string with a number behind it.
                // For an ASCII limit of 20 the bytes are 00 01, 00, 00 00 00 14. For wide texts
                // the empty string is one two-byte zero unit.
                w.be16(1);
                w.zeros(valueType == kTypeAscii ? 1 : 2);
                w.be32(maxLength);
                found = true;
            }
            break;
        }
        case Value::LIMIT_TYPE_ASCII_LIST: {
            char** list = nullptr;
            bool caseSensitive = false;
            // The case flag is not sent; the decoder sets its lists with false.
            if (valueType == kTypeAscii && value.GetLimits(&list, caseSensitive) == ERR_OK) {
                if (!PutAllowedList(w, list, [&w](const char* text) { w.cstr(text); })) {
                    out.insert(out.end(), {kErrorReplyCode, static_cast<unsigned char>(ERR_REPLY_OPERATION_FAILED)});
                    return;
                }
                found = true;
            }
            break;
        }
        case Value::LIMIT_TYPE_UNICODE_LIST: {
            wchar_t** list = nullptr;
            bool caseSensitive = false;
            if (valueType == kTypeUnicode && value.GetLimits(&list, caseSensitive) == ERR_OK) {
                const auto putUtf16 = [&w](const wchar_t* entry) {
                    // The entry is wrapped in a temporary value so that WideAsUtf16 encodes it by
                    // the same surrogate rules as an ordinary text value.
                    CResourceValue text(entry);
                    w.utf16z(WideAsUtf16(text));
                };
                if (!PutAllowedList(w, list, putUtf16)) {
                    out.insert(out.end(), {kErrorReplyCode, static_cast<unsigned char>(ERR_REPLY_OPERATION_FAILED)});
                    return;
                }
                found = true;
            }
            break;
        }
        default:
            break;
        }
        if (!found) {
            out.insert(out.end(), {kErrorReplyCode, static_cast<unsigned char>(ERR_REPLY_NO_READ)});
            return;
        }
    }
    if (section.size() > room) {
        out.insert(out.end(), {kErrorReplyCode, static_cast<unsigned char>(ERR_REPLY_OPERATION_FAILED)});
        return;
    }
    out.insert(out.end(), section.begin(), section.end());
}

// Missing limits are no failure: a null or short section, one without the limits mark, or a type
// that has no limits answers 0 and leaves the value's limits alone. Once the type calls for
// limits, a missing count or number gives kResultUnexpectedReply.
int DecodeLimitsSection(const unsigned char* section, std::size_t size, CResourceValue& value) {
    if (section == nullptr || size < 2 || section[0] != kLimitsSectionMark) {
        return 0;
    }
    const unsigned char type = section[1];
    if (type < kTypeInt32 || type > kTypeUnicode || type == kTypeEntry || type == kTypeIndex) {
        return 0;
    }
    ByteReader reader(section + 2, size - 2);
    std::uint16_t count = 0;
    if (!reader.be16(count)) {
        return kResultUnexpectedReply;
    }
    switch (type) {
    case kTypeInt32: {
        std::uint32_t minimum = 0;
        std::uint32_t maximum = 0;
        if (!reader.be32(minimum) || !reader.be32(maximum)) {
            return kResultUnexpectedReply;
        }
        value.SetLimits(static_cast<int>(minimum), static_cast<int>(maximum));
        return 0;
    }
    case kTypeDouble: {
        double minimum = 0.0;
        double maximum = 0.0;
        if (!reader.beDouble(minimum) || !reader.beDouble(maximum)) {
            return kResultUnexpectedReply;
        }
        value.SetLimits(minimum, maximum);
        return 0;
    }
    case kTypeAscii: {
        // One empty string followed by a 32-bit number: the maximum-length form. One empty
        // string that ends the section is a list of that one text.
        if (count == 1 && reader.remaining() > 1 && *reader.current() == 0) {
            std::uint32_t maxLength = 0;
            if (!reader.skip(1) || !reader.be32(maxLength)) {
                return kResultUnexpectedReply;
            }
            value.SetLimits(static_cast<unsigned int>(maxLength));
            return 0;
        }
        std::vector<std::string> texts;
        // The count comes from the wire, so the end of the section bounds the loop as well. A
        // count of 65535 followed by two texts yields two entries.
        for (unsigned int i = 0; i < count && !reader.atEnd(); ++i) {
            std::string text;
            if (!reader.cstr(text)) {
                // The last text may end with the section.
                text.assign(reinterpret_cast<const char*>(reader.current()), reader.remaining());
                // Moves the reader to the end, which ends the loop; the failed read need not have
                // done so.
                reader.skip(reader.remaining());
            }
            texts.push_back(std::move(text));
        }
        // The pointers are collected after the last text is in place. Taken earlier they could
        // dangle, since a growing vector moves its strings and short ones keep their characters
        // inside the object. The texts have to stay alive until SetLimits returns.
        std::vector<const char*> list;
        for (const auto& t : texts) {
            list.push_back(t.c_str());
        }
        list.push_back(nullptr);
        value.SetLimits(list.data(), false);
        return 0;
    }
    case kTypeUnicode: {
        // The same distinction as for ASCII, with a two-byte empty string: exactly two zero bytes
        // left are a list of one empty text, more than two announce a maximum length.
        if (count == 1 && reader.remaining() > 2 && reader.current()[0] == 0 && reader.current()[1] == 0) {
            std::uint32_t maxLength = 0;
            if (!reader.skip(2) || !reader.be32(maxLength)) {
                return kResultUnexpectedReply;
            }
            value.SetLimits(static_cast<unsigned int>(maxLength));
            return 0;
        }
        std::vector<std::wstring> texts;
        // A single byte left over cannot form a unit, so it ends the loop instead of starting
        // another text.
        for (unsigned int i = 0; i < count && reader.remaining() >= 2; ++i) {
            std::vector<unsigned short> units;
            if (!reader.utf16z(units)) {
                // An unterminated last text takes the whole units that remain and drops an odd
                // byte: five bytes left give two units.
                units.resize(reader.remaining() / 2);
                std::memcpy(units.data(), reader.current(), units.size() * 2);
                reader.skip(reader.remaining());
            }
            // Converted with the terminating unit, so that a high surrogate as the last unit is
            // kept as a lone one (as the value decoders keep it) instead of being dropped as a
            // pair cut short.
            units.push_back(0);
            // UTF-32 needs no more elements than UTF-16 has units, so a buffer of equal size
            // cannot run out during the conversion.
            std::vector<UTF32> points(units.size(), 0);
            const UTF16* source = units.data();
            UTF32* target = points.data();
            ConvertUTF16toUTF32(&source, source + units.size(), &target, points.data() + points.size(),
                                lenientConversion);
            // The conversion moves target behind the last point written. The text ends at the
            // first zero before it, which keeps the appended terminator out of the string.
            texts.emplace_back(points.data(), std::find(points.data(), target, 0u));
        }
        std::vector<const wchar_t*> list;
        for (const auto& t : texts) {
            list.push_back(t.c_str());
        }
        list.push_back(nullptr);
        value.SetLimits(list.data(), false);
        return 0;
    }
    default:
        return 0;
    }
}

// ---- Combined reply ----

std::size_t CombinedReplyHeaderSize(bool oldForm) {
    // The old form has a code byte and three one-byte sizes; the other has a code byte, a zero
    // byte and three 16-bit sizes.
    return oldForm ? 4 : 8;
}

// The caller provides CombinedReplyHeaderSize bytes. Sizes that do not fit their fields are
// refused before a byte is written: a value section of 300 bytes fails in the old form but goes
// out as 0x012C in the other. The rest needs no size, because it is whatever follows the three
// sections.
unsigned int PutCombinedReplyHeader(unsigned char* header, bool oldForm, std::size_t attributes, std::size_t value,
                                    std::size_t limits) {
    const std::size_t largest = oldForm ? 255 : 0xFFFF;
    if (attributes > largest || value > largest || limits > largest) {
        return ERR_OUT_OF_RANGE;
    }
    if (oldForm) {
        header[0] = 0x0B;
        header[1] = static_cast<unsigned char>(attributes);
        header[2] = static_cast<unsigned char>(value);
        header[3] = static_cast<unsigned char>(limits);
    } else {
        header[0] = 0x0D;
        header[1] = 0;
        PutBe16(header + 2, static_cast<unsigned int>(attributes));
        PutBe16(header + 4, static_cast<unsigned int>(value));
        PutBe16(header + 6, static_cast<unsigned int>(limits));
    }
    return ERR_OK;
}

unsigned int EncodeCombinedReply(bool oldForm, const Bytes& attributes, const Bytes& value, const Bytes& limits,
                                 const Bytes& rest, Bytes& out) {
    // The reply starts at header size, so the header can be filled in place while the writer
    // appends the sections behind it.
    Bytes reply(CombinedReplyHeaderSize(oldForm));
    const unsigned int status =
        PutCombinedReplyHeader(reply.data(), oldForm, attributes.size(), value.size(), limits.size());
    if (status != ERR_OK) {
        return status;
    }
    ByteWriter w(reply);
    for (const Bytes* part : {&attributes, &value, &limits, &rest}) {
        w.bytes(part->data(), part->size());
    }
    // Unlike the appending functions this replaces the contents of out, and does so at the end, so
    // a refused header leaves out untouched.
    out = std::move(reply);
    return ERR_OK;
}

// The sections are views into reply, not copies, and are valid only as long as its bytes are. The
// code byte is not consulted; the caller has to know the form.
int SplitCombinedReply(const unsigned char* reply, std::size_t size, bool oldForm, CombinedSections& sections) {
    const std::size_t start = oldForm ? 4 : 8;
    if (reply == nullptr || size < start) {
        return kResultUnexpectedReply;
    }
    std::size_t a, v, l;
    if (oldForm) {
        a = reply[1];
        v = reply[2];
        l = reply[3];
    } else {
        a = GetBe16(reply + 2);
        v = GetBe16(reply + 4);
        l = GetBe16(reply + 6);
    }
    // The sum is at most three times 65535 and cannot overflow, and size is already known to be no
    // less than start. With 60 bytes and sizes 41, 6 and 2 in the 8-byte form, the sections begin
    // at 8, 49 and 55, and a rest of 3 bytes begins at 57.
    if (a + v + l > size - start) {
        return kResultUnexpectedReply;
    }
    const unsigned char* p = reply + start;
    sections.attributes = {p, a};
    sections.value = {p + a, v};
    sections.limits = {p + a + v, l};
    sections.rest = {p + a + v + l, size - start - a - v - l};
    return 0;
}

// Versions up to 2 use the old header. The attributes are decoded first, so attr may already be
// filled when the value or the limits are then found unusable and an error is returned.
int DecodeCombinedReply(unsigned char version, const unsigned char* reply, std::size_t size, ResAttr& attr,
                        CResourceValue& value) {
    CombinedSections s;
    const int split = SplitCombinedReply(reply, size, version <= 2, s);
    if (split != 0) {
        return split;
    }
    DecodeAttributeSection(s.attributes.data, s.attributes.size, attr);
    if (s.value.size < 2) {
        return kResultUnexpectedReply;
    }
    const unsigned char type = s.value.data[1];
    const unsigned char* bytes = s.value.data + 2;
    const std::size_t count = s.value.size - 2;
    int result = 0;
    if (type == kTypeAscii || type == kTypeUnicode) {
        // Long texts travel after the limits section.
        result = s.rest.size != 0 ? DecodeReplyValue(type, s.rest.data, s.rest.size, version, value)
                                  : DecodeReplyValue(type, bytes, count, version, value);
    } else if (type == kTypeTransparent) {
        ByteReader r(bytes, count);
        std::uint32_t dataSize = 0;
        std::uint32_t revision = 0;
        const unsigned char* address = nullptr;
        const std::size_t addressSize = value.CopyType() != Value::COPY_TYPE_REFERENCE ? 4 : 8;
        if (!r.be32(dataSize) || !r.be32(revision) || !r.bytes(addressSize, address) ||
            IsNonZero(address, addressSize)) {
            return kResultUnexpectedReply;  // an address in the sender's memory is refused
        }
        // Here the data come from the rest of the reply, not from the value section. If the
        // announced size differs from what arrived, the value keeps its old contents and decoding
        // goes on with the limits.
        if (dataSize == s.rest.size) {
            SetTransparentCopy(value, s.rest.data, dataSize, revision);
        }
    } else {
        result = DecodeReplyValue(type, bytes, count, version, value);
    }
    // The limits are applied after the value has been set, and a value that failed to decode gets
    // none.
    if (result != 0) {
        return result;
    }
    return DecodeLimitsSection(s.limits.data, s.limits.size, value);
}

}  // namespace ResWire
}  // namespace VREX
