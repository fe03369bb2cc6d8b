/*
 * Checks the codec that turns CResourceValue objects and node attributes into wire bytes and back.
 * Expected bytes are spelled out by hand and compared as hex strings, so a failure shows the
 * differing bytes; most tests then decode the same bytes into a fresh value and compare it with
 * the source. Numbers travel high byte first, while wide text travels as two-byte units with the
 * low byte first. The later tests cover the attribute and limits sections alone and then joined,
 * with the value section and trailing data, into one combined reply. Malformed input is checked
 * for its result code and for what the receiving value holds afterwards.
 */
#include "legacy/resourcetree/ResValueCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "legacy/platform/ErrList.h"
#include "tests/legacy/resourcetree/WireTestBytes.h"

namespace VREX {
namespace ResWire {
namespace {

using wiretest::B;
using wiretest::Hex;
using V = CResourceValue;

// Uses EXPECT_EQ because the ASSERT macros return without a value and so do not compile in a
// function that returns Bytes. After a failed append the caller still goes on with whatever was
// written.
Bytes ReplyBytes(const V& value) {
    Bytes out;
    EXPECT_EQ(AppendReplyValue(out, value), ERR_OK);
    return out;
}

TEST(ResValueCodec, DoublesTravelBigEndian) {
    EXPECT_EQ(Hex(ReplyBytes(V(1.0))), Hex(B({0x3F, 0xF0, 0, 0, 0, 0, 0, 0})));
    const double d = -1234.5678e-9;
    EXPECT_EQ(ntohd(htond(d)), d);
    // The swapped double is inspected as raw bytes because its numeric value means nothing. 1.0 is
    // 0x3FF0000000000000, so the first byte in memory must be 0x3F whatever the byte order of the
    // host.
    unsigned char bytes[8];
    const double swapped = htond(1.0);
    std::memcpy(bytes, &swapped, 8);
    EXPECT_EQ(bytes[0], 0x3F);
    EXPECT_EQ(bytes[1], 0xF0);
}

// Reply value bytes of every scalar and text type, and back.
TEST(ResValueCodec, ReplyValuesEncodeAndDecode) {
    struct Case {
        const char* name;
        V value;
        // The type travels outside the value bytes, so the decoder has to be told it separately.
        unsigned char type;
        Bytes expected;
    };
    // -16909061 is 0xFEFDFCFB, four different bytes, so any wrong order shows. U+1F600 lies above
    // 0xFFFF and becomes the units 0xD83D and 0xDE00, sent as 3D D8 00 DE and closed by a two-byte
    // zero unit.
    const Case cases[] = {
        {"bool", V(true), 1, B({1})},
        {"int32", V(-16909061), 2, B({0xFE, 0xFD, 0xFC, 0xFB})},
        {"empty narrow text", V(""), 4, B({0})},
        {"narrow text", V("ab"), 4, B({"ab", 0})},
        {"empty wide text", V(L""), 7, B({0, 0})},
        {"wide text", V(L"\u00e9"), 7, B({0xE9, 0, 0, 0})},
        {"wide text beyond the BMP", V(L"\U0001F600"), 7, B({0x3D, 0xD8, 0x00, 0xDE, 0, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = ReplyBytes(c.value);
        EXPECT_EQ(Hex(bytes), Hex(c.expected));
        V decoded;
        ASSERT_EQ(DecodeReplyValue(c.type, bytes.data(), bytes.size(), 12, decoded), 0);
        EXPECT_EQ(decoded.Type(), c.value.Type());
        EXPECT_EQ(decoded.Compare(c.value), 0u);
    }
    // Opaque data is refused by this encoder; in a combined reply it goes through
    // AppendTransparentReplySection and AppendTransparentData instead.
    Bytes out;
    EXPECT_EQ(AppendReplyValue(out, V(V::VALUE_TYPE_TRANSPARENT)), ERR_UNSUPPORTED_TYPE);
}

// Wide texts that hold lone UTF-16 surrogates (as a peer may send them), and a proper pair.
struct Utf16Case {
    const char* name;
    std::vector<unsigned short> units;
};
// The proper pair is the counterpart to the broken ones: it stands for one character, U+1F600, yet
// must still come back as the same two units.
const Utf16Case kUtf16Cases[] = {
    {"lone high surrogate inside", {0x61, 0xD800, 0x62}},
    {"lone low surrogate alone", {0xDC00}},
    {"high surrogate last", {0x62, 0xDBFF}},
    {"low before high", {0xDC00, 0xD800}},
    {"proper pair", {0xD83D, 0xDE00}},
};

// The units in native order with the terminating zero unit.
Bytes Utf16z(const std::vector<unsigned short>& units) {
    std::vector<unsigned short> terminated = units;
    terminated.push_back(0);
    // Two bytes per unit, terminator included: {0x61, 0xD800, 0x62} gives four units and thus 8
    // bytes.
    Bytes bytes(terminated.size() * 2);
    std::memcpy(bytes.data(), terminated.data(), bytes.size());
    return bytes;
}

// A server relays what it decoded: the value must go out as the same bytes it came in as.
TEST(ResValueCodec, WideTextsDecodedFromTheWireReEncodeToTheSameBytes) {
    // Each text takes three independent routes, as reply value, write request value and limits
    // list, since each has its own decoder and encoder pair.
    for (const auto& c : kUtf16Cases) {
        SCOPED_TRACE(c.name);
        const Bytes text = Utf16z(c.units);

        V reply;
        ASSERT_EQ(DecodeReplyValue(kTypeUnicode, text.data(), text.size(), 12, reply), 0);
        EXPECT_EQ(Hex(ReplyBytes(reply)), Hex(text)) << "reply value";

        V written;
        ByteReader reader(text.data(), text.size());
        V::COPY_TYPE_T form = V::COPY_TYPE_REFERENCE;
        ASSERT_EQ(ReadWriteValue(kTypeUnicode, reader, written, form), ERR_OK);
        Bytes writeBytes;
        ASSERT_EQ(AppendWriteValue(writeBytes, written), ERR_OK);
        EXPECT_EQ(Hex(writeBytes), Hex(text)) << "write request value";

        // A limits section opens with the mark, the type and a two-byte count, here 1. The one
        // text that follows is not empty, so it reads as a list entry and not as the start of a
        // maximum length.
        Bytes section = B({kLimitsSectionMark, kTypeUnicode, 0, 1});
        section.insert(section.end(), text.begin(), text.end());
        V limited(V::VALUE_TYPE_UNICODE);
        ASSERT_EQ(DecodeLimitsSection(section.data(), section.size(), limited), 0);
        Bytes again;
        AppendLimitsSection(again, kTypeUnicode, limited, 255);
        EXPECT_EQ(Hex(again), Hex(section)) << "limits section";
    }
}

TEST(ResValueCodec, TruncatedOrUnknownReplyValuesAreProtocolErrors) {
    struct Case {
        const char* name;
        unsigned char type;
        Bytes bytes;
    };
    // Each row stops just short of what its type needs, or has a type that is not accepted. The
    // mount point lacks the second port byte and the kind. The last row is complete, with size 2
    // and revision 1, but its address 0x10203040 is not zero.
    const Case cases[] = {
        {"int32 of 3 bytes", 2, B({0, 0, 1})},
        {"double of 7 bytes", 3, B({0x3F, 0xF0, 0, 0, 0, 0, 0})},
        {"narrow text without zero", 4, B({"abc"})},
        {"wide text without zero unit", 7, B({0x61, 0, 0})},
        {"unknown type", 10, B({1})},
        {"type 0", 0, B({1})},
        {"mount point cut short", 9, B({"cam", 0, 0x56})},
        {"transparent by reference", 8, B({0, 0, 0, 2, 0, 0, 0, 1, 0x10, 0x20, 0x30, 0x40, 1, 2})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        V value;
        value.SetCopyType(V::COPY_TYPE_COPY);  // a copying receiver reads a 4-byte address
        // 42 is a marker: a decode that fails must leave both the type and the content of the
        // receiving value as they were.
        value = 42;
        EXPECT_EQ(DecodeReplyValue(c.type, c.bytes.data(), c.bytes.size(), 12, value), kResultUnexpectedReply);
        EXPECT_EQ(value.Type(), V::VALUE_TYPE_INT32);
        EXPECT_EQ(value.GetInt(), 42);
    }
}

TEST(ResValueCodec, TransparentReadDataReplyIsTakenOnlyByCopy) {
    // Size 3, revision 9, a four-byte zero address, then the three data bytes.
    const Bytes copyForm = B({0, 0, 0, 3, 0, 0, 0, 9, 0, 0, 0, 0, 7, 8, 9});
    V value(V::VALUE_TYPE_TRANSPARENT);
    value.SetCopyType(V::COPY_TYPE_COPY);
    ASSERT_EQ(DecodeReplyValue(8, copyForm.data(), copyForm.size(), 12, value), 0);
    // Must stop the test on failure, because the memcmp below reads three bytes through the
    // returned pointer.
    ASSERT_EQ(value.GetSize(), 3u);
    EXPECT_EQ(value.GetRevision(), 9u);
    char* data = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;
    ASSERT_EQ(value.GetTransparent(&data, length, revision, V::COPY_TYPE_REFERENCE), ERR_OK);
    EXPECT_EQ(std::memcmp(data, "\x07\x08\x09", 3), 0);
    // A referencing receiver reads an 8-byte address; a non-zero one is refused.
    V referencing(V::VALUE_TYPE_TRANSPARENT);
    // Only the last of the eight address bytes is set. The refusal therefore depends on the full
    // width being read, as the first four bytes alone would look like the zero address of the copy
    // form.
    const Bytes byReference = B({0, 0, 0, 3, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(DecodeReplyValue(8, byReference.data(), byReference.size(), 12, referencing), kResultUnexpectedReply);
    EXPECT_EQ(referencing.GetSize(), 0u);
}

TEST(ResValueCodec, ChildListsAndMountPointsReadAsText) {
    // On the wire each name ends with a zero byte; as text the names are joined by newlines, with
    // none after the last.
    Bytes names;
    AppendChildNames(names, {"a", "bb"});
    EXPECT_EQ(Hex(names), Hex(B({"a", 0, "bb", 0})));
    V index;
    ASSERT_EQ(DecodeReplyValue(kTypeIndex, names.data(), names.size(), 12, index), 0);
    EXPECT_STREQ(index.GetAscii(), "a\nbb");
    // An empty list is still one zero byte, never an empty buffer, and reads back as empty text.
    Bytes none;
    AppendChildNames(none, {});
    EXPECT_EQ(Hex(none), Hex(B({0})));
    EXPECT_EQ(ChildNamesAsText(none.data(), none.size()), "");

    struct Case {
        unsigned char kind;
        const char* text;
    };
    // The port is shown in hexadecimal: 22136 is 0x5678, hence "cam:5678". Kinds 1 and 3 give the
    // same text, so the kind cannot be recovered from it.
    const Case cases[] = {{1, "cam:5678/tcp"}, {4, "cam:5678"}, {2, "cam:5678/fmp"}, {3, "cam:5678/tcp"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Bytes mount;
        AppendMountPoint(mount, {"cam", 22136, c.kind});
        EXPECT_EQ(Hex(mount), Hex(B({"cam", 0, 0x56, 0x78, c.kind})));
        V value;
        // Version 10 is the lowest that yields the text; the call with 9 below checks the other
        // side of that boundary.
        ASSERT_EQ(DecodeReplyValue(kTypeMount, mount.data(), mount.size(), 10, value), 0);
        EXPECT_STREQ(value.GetAscii(), c.text);
        // Below version 10 a mount point leaves the value untouched.
        V old(5);
        ASSERT_EQ(DecodeReplyValue(kTypeMount, mount.data(), mount.size(), 9, old), 0);
        EXPECT_EQ(old.GetInt(), 5);
    }
}

TEST(ResValueCodec, WriteValuesRefuseDataByReference) {
    // The encoder always sends the copy form, even for a value that references its bytes.
    char bytes[] = {1, 2};
    // The encoded form is 15 bytes: the form byte 1, size 2, revision 4 and a zero address of four
    // bytes each, then the two data bytes.
    V referencing(bytes, 2, V::COPY_TYPE_REFERENCE, V::VALUE_HINT_NONE, 4);
    Bytes out;
    ASSERT_EQ(AppendWriteValue(out, referencing), ERR_OK);
    EXPECT_EQ(Hex(out), Hex(B({1, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 0, 1, 2})));
    EXPECT_EQ(WriteValueSize(referencing), out.size());

    struct Case {
        const char* name;
        Bytes bytes;
        unsigned int expected;
        V::COPY_TYPE_T form;
    };
    // The first byte selects the form: 1 is copy, 7 in place, 0 by reference. A reference carries
    // an eight-byte address, and its length is checked before it is refused, so the cut one
    // reports a wrong size and not a denied permission. In the last row size 5 is announced but
    // one data byte follows.
    const Case cases[] = {
        {"copy", B({1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 9}), ERR_OK, V::COPY_TYPE_COPY},
        {"in place", B({7, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 9}), ERR_OK, V::COPY_TYPE_IN_PLACE},
        {"by reference", B({0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}), ERR_REPLY_PERMISSION_DENIED,
         V::COPY_TYPE_COPY},
        {"by reference cut short", B({0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2}), ERR_REPLY_WRONG_INDATA_SIZE,
         V::COPY_TYPE_COPY},
        {"size past the end", B({1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 9}), ERR_REPLY_WRONG_INDATA_SIZE,
         V::COPY_TYPE_COPY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteReader reader(c.bytes.data(), c.bytes.size());
        V value;
        // Starts as a form that no row expects, so a reader that forgets to set it is noticed. The
        // form is compared only on success, which makes its entry in the refused rows irrelevant.
        V::COPY_TYPE_T form = V::COPY_TYPE_REFERENCE;
        EXPECT_EQ(ReadWriteValue(kTypeTransparent, reader, value, form), c.expected);
        if (c.expected == ERR_OK) {
            EXPECT_EQ(form, c.form);
            EXPECT_EQ(value.GetSize(), 1u);
            // The reader must have consumed exactly the 14 bytes of the value.
            EXPECT_TRUE(reader.atEnd());
        }
    }
}

TEST(ResValueCodec, AttributeSectionLayoutAndShortSections) {
    AttributeInfo info;
    info.type = 2;
    // Set bits are mixed with clear ones, so a flag written to a neighbouring byte changes the
    // expected layout.
    for (unsigned int bit : {0u, 1u, 4u, 11u, 12u, 13u, 14u, 16u, 18u, 19u, 23u}) {
        info.attributes |= 1u << bit;
    }
    info.hint = V::VALUE_HINT_HEX;
    info.openCount = 3;
    // Two different bytes in each of these numbers expose a swapped order. The subscriber count
    // fills four bytes, 0 0 1 2, while the owner ids take two each.
    info.subscribers = 0x0102;
    info.ownerUid = 0x0304;
    info.ownerGid = 0x0506;
    info.childCount = 7;
    Bytes section;
    AppendAttributeSection(section, info);
    EXPECT_EQ(Hex(section), Hex(B({0x42, 2, 1, 1, 0, 0, 1, 1, 0, 0, 0, 3, 0, 0, 1, 2, 1, 1, 1, 1, 0, 0, 1,
                                   1, 0, 0, 0, 0, 0, 0, 1, 1, 3, 4, 5, 6, 0, 0, 0, 7, 0})));

    struct Case {
        std::size_t length;
        unsigned char type, defaultHinted, permission4, bit23;
        std::uint16_t uid;
        std::uint32_t childCount;
    };
    // A short section is decoded as far as it reaches. 16 bytes give nothing, 17 give the type and
    // open count, 23 add the hint, 36 include permissions and owner, and the child count appears
    // in the 40-byte row. The boundaries 16/17 and 22/23 are tested on both sides.
    const Case cases[] = {
        {16, 0, 0, 0, 0, 0, 0},       {17, 2, 0, 0, 0, 0, 0},          {22, 2, 0, 0, 0, 0, 0},
        {23, 2, 1, 0, 0, 0, 0},       {36, 2, 1, 1, 1, 0x0304, 0},     {40, 2, 1, 1, 1, 0x0304, 7},
        {41, 2, 1, 1, 1, 0x0304, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        ResAttr attr;
        // The fill makes untouched fields visible: whatever a short section does not supply must
        // be set to zero by the decoder, not left at 0xEE.
        std::memset(&attr, 0xEE, sizeof attr);
        DecodeAttributeSection(section.data(), c.length, attr);
        EXPECT_EQ(attr.type, c.type);
        EXPECT_EQ(attr.synchronous, c.type ? 1 : 0);
        EXPECT_EQ(attr.openCount, c.type ? 3u : 0u);
        EXPECT_EQ(attr.defaultHinted, c.defaultHinted);
        EXPECT_EQ(attr.hintHex, c.defaultHinted);
        EXPECT_EQ(attr.permissions[0], c.permission4);
        EXPECT_EQ(attr.permissions[7], c.permission4);
        EXPECT_EQ(attr.bit23, c.bit23);
        EXPECT_EQ(attr.ownerUid, c.uid);
        EXPECT_EQ(attr.childCount, c.childCount);
        EXPECT_EQ(attr.hintKelvin, 0);
        EXPECT_EQ(attr.unused1, 0);
    }
}

TEST(ResValueCodec, LimitsSectionsEncodeAndDecode) {
    // The null pointer ends the list; no count is passed along with it.
    const char* names[] = {"on", "off", nullptr};
    const wchar_t* wideNames[] = {L"\u00e9", nullptr};
    struct Case {
        const char* name;
        V value;
        Bytes expected;
    };
    // After mark and type comes a two-byte count. A range counts 2 and holds minimum and maximum;
    // a list counts its texts. A maximum length counts 1 and is an empty text followed by four
    // bytes, so "narrow maximum length" has five bytes after the count and the wide one six. A
    // value without limits gives FF A1 in place of a section.
    const Case cases[] = {
        {"int32 range", V(5, -1, 10), B({0x46, 2, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 10})},
        {"double range", V(0.5, 0.0, 1.0), B({0x46, 3, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0})},
        {"narrow maximum length", V("x", 8u), B({0x46, 4, 0, 1, 0, 0, 0, 0, 8})},
        {"narrow list", V("on", names, V::VALUE_HINT_NONE, true), B({0x46, 4, 0, 2, "on", 0, "off", 0})},
        {"wide maximum length", V(L"x", 9u), B({0x46, 7, 0, 1, 0, 0, 0, 0, 0, 9})},
        {"wide list", V(L"\u00e9", wideNames, V::VALUE_HINT_NONE, false), B({0x46, 7, 0, 1, 0xE9, 0, 0, 0})},
        {"int32 without limits", V(5), B({0xFF, 0xA1})},
        {"bool has no limits of its kind", V(true), B({0x46, 1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes section;
        AppendLimitsSection(section, static_cast<unsigned char>(c.value.Type()), c.value, 255);
        EXPECT_EQ(Hex(section), Hex(c.expected));
        // Two rows have nothing to decode: the one answered by FF A1, and the bool, whose section
        // is only mark and type.
        if (section[0] != 0x46 || c.value.LimitType() == V::LIMIT_TYPE_NONE) {
            continue;
        }
        V decoded(c.value.Type());
        ASSERT_EQ(DecodeLimitsSection(section.data(), section.size(), decoded), 0);
        EXPECT_EQ(decoded.LimitType(), c.value.LimitType());
        char* text = nullptr;
        char* expectedText = nullptr;
        // The text is handed over as an array that the caller has to release with delete[].
        ASSERT_EQ(decoded.GetLimitsAsAscii(&text, false), ERR_OK);
        ASSERT_EQ(c.value.GetLimitsAsAscii(&expectedText, false), ERR_OK);
        EXPECT_STREQ(text, expectedText);
        delete[] text;
        delete[] expectedText;
    }
    // Case sensitivity does not travel: lists arrive case-insensitive.
    const Bytes list = B({0x46, 4, 0, 2, "on", 0, "off", 0});
    V decoded(V::VALUE_TYPE_ASCII);
    ASSERT_EQ(DecodeLimitsSection(list.data(), list.size(), decoded), 0);
    char** allowed = nullptr;
    // Starts as true, so the check below proves that the call wrote false.
    bool caseSensitive = true;
    ASSERT_EQ(decoded.GetLimits(&allowed, caseSensitive), ERR_OK);
    EXPECT_FALSE(caseSensitive);
    // The limits follow the value's type, also behind another flattened type of the node.
    Bytes entry;
    AppendLimitsSection(entry, kTypeEntry, V(5, -1, 10), 255);
    EXPECT_EQ(Hex(entry), Hex(B({0x46, 5, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 10})));
    Bytes entryWithoutLimits;
    AppendLimitsSection(entryWithoutLimits, kTypeEntry, V(5), 255);
    EXPECT_EQ(Hex(entryWithoutLimits), Hex(B({0xFF, 0xA1})));
    // A list that does not fit the room the request allows.
    Bytes tight;
    // The full section would take 11 bytes: 4 of header, 3 for "on" and 4 for "off" with their
    // zeros. With room for 8 the whole section is replaced by the two-byte code, not cut after the
    // first text.
    AppendLimitsSection(tight, 4, V("on", names, V::VALUE_HINT_NONE, true), 8);
    EXPECT_EQ(Hex(tight), Hex(B({0xFF, 0xA5})));
}

TEST(ResValueCodec, MalformedLimitsSectionsSetNothingOutOfBounds) {
    struct Case {
        const char* name;
        Bytes section;
        int expected;
        V::LIMIT_TYPE_T limits;
    };
    // An empty first text is ambiguous, and what follows decides. With nothing after it, it is a
    // list of one empty text; with two bytes after it, it is a maximum length cut short and an
    // error. A count larger than the texts present is tolerated: 65535 is announced, and decoding
    // ends with the data.
    const Case cases[] = {
        {"int32 range cut short", B({0x46, 2, 0, 2, 0, 0, 0, 1, 0, 0}), kResultUnexpectedReply, V::LIMIT_TYPE_NONE},
        {"count cut short", B({0x46, 4, 0}), kResultUnexpectedReply, V::LIMIT_TYPE_NONE},
        {"maximum length cut short", B({0x46, 4, 0, 1, 0, 0, 0}), kResultUnexpectedReply, V::LIMIT_TYPE_NONE},
        {"one empty text ends the section", B({0x46, 4, 0, 1, 0}), 0, V::LIMIT_TYPE_ASCII_LIST},
        {"count past the texts", B({0x46, 4, 0xFF, 0xFF, "a", 0, "b"}), 0, V::LIMIT_TYPE_ASCII_LIST},
        {"no limits", B({0xFF, 0xA1}), 0, V::LIMIT_TYPE_NONE},
        {"index type", B({0x46, 6, 0, 1, 0}), 0, V::LIMIT_TYPE_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        V value(V::VALUE_TYPE_ASCII);
        // Assigning an integer turns the value into an int32, so that it matches the type in the
        // section. The size test guards the read of the second byte.
        if (c.section.size() > 1 && c.section[1] == 2) {
            value = 0;
        }
        EXPECT_EQ(DecodeLimitsSection(c.section.data(), c.section.size(), value), c.expected);
        EXPECT_EQ(value.LimitType(), c.limits);
    }
}

TEST(ResValueCodec, CombinedReplyOfATransparentNodeCarriesItsDataAfterTheLimits) {
    std::vector<char> data(3000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Stepping by 7 repeats only after 256 bytes, so data shifted by a few positions does not
        // compare equal.
        data[i] = static_cast<char>(i * 7);
    }
    V value(data.data(), 3000, V::COPY_TYPE_COPY, V::VALUE_HINT_NONE, 5);
    AttributeInfo info;
    info.type = kTypeTransparent;
    Bytes attributes, section, limits, rest, reply;
    AppendAttributeSection(attributes, info);
    ASSERT_EQ(AppendTransparentReplySection(section, value), ERR_OK);
    AppendLimitsSection(limits, kTypeTransparent, value, 255);
    AppendTransparentData(rest, value);
    ASSERT_EQ(EncodeCombinedReply(false, attributes, section, limits, rest, reply), ERR_OK);
    ASSERT_EQ(reply.size(), 3069u);  // 8 + 41 + 18 + 2 + 3000
    // The long header holds 0x0D, a zero byte and three two-byte lengths: attributes 41, value 18,
    // limits 2. The trailing data has no length here.
    EXPECT_EQ(Hex(Bytes(reply.begin(), reply.begin() + 8)), Hex(B({0x0D, 0, 0, 41, 0, 18, 0, 2})));
    // The limits start at 8 + 41 + 18 = 67.
    EXPECT_EQ(Hex(Bytes(reply.begin() + 67, reply.begin() + 69)), Hex(B({0x46, 8})));

    ResAttr attr;
    V decoded(V::VALUE_TYPE_TRANSPARENT);
    decoded.SetCopyType(V::COPY_TYPE_COPY);
    ASSERT_EQ(DecodeCombinedReply(12, reply.data(), reply.size(), attr, decoded), 0);
    EXPECT_EQ(attr.type, kTypeTransparent);
    EXPECT_EQ(decoded.Compare(value), 0u);

    // The same reply cut by one byte no longer matches the announced size: the value stays empty.
    V shorter(V::VALUE_TYPE_TRANSPARENT);
    shorter.SetCopyType(V::COPY_TYPE_COPY);
    // The result is still 0, so a caller learns of the missing data only from the size of the
    // value.
    ASSERT_EQ(DecodeCombinedReply(12, reply.data(), reply.size() - 1, attr, shorter), 0);
    EXPECT_EQ(shorter.GetSize(), 0u);
}

TEST(ResValueCodec, CombinedReplyTakesLongTextsFromAfterTheLimits) {
    // Only the limit of this value is sent; its text "abc" never reaches the reply.
    V limited("abc", 16u);
    Bytes attributes, section, limits, rest, reply;
    AppendAttributeSection(attributes, AttributeInfo{});
    // The value section carries an empty text. The decoder takes the text found after the limits
    // instead, and its 11 characters fit the maximum of 16.
    ASSERT_EQ(AppendValueSection(section, kTypeAscii, V("")), ERR_OK);
    AppendLimitsSection(limits, kTypeAscii, limited, 255);
    rest = B({"a long text", 0});
    ASSERT_EQ(EncodeCombinedReply(true, attributes, section, limits, rest, reply), ERR_OK);
    EXPECT_EQ(reply[0], 0x0B);
    ResAttr attr;
    V decoded;
    ASSERT_EQ(DecodeCombinedReply(2, reply.data(), reply.size(), attr, decoded), 0);
    EXPECT_STREQ(decoded.GetAscii(), "a long text");
    unsigned int maxLength = 0;
    ASSERT_EQ(decoded.GetLimits(maxLength), ERR_OK);
    EXPECT_EQ(maxLength, 16u);

    // Section lengths that run past the reply.
    Bytes lying = reply;
    lying[2] = 0xF0;
    EXPECT_EQ(DecodeCombinedReply(2, lying.data(), lying.size(), attr, decoded), kResultUnexpectedReply);
    // Seven bytes end the reply before its attribute section is complete.
    EXPECT_EQ(DecodeCombinedReply(12, reply.data(), 7, attr, decoded), kResultUnexpectedReply);
    Bytes tooLong;
    // 256 is the first length that does not fit in one byte, and the encoder reports it instead of
    // writing a shortened length.
    EXPECT_EQ(EncodeCombinedReply(true, Bytes(256), section, limits, rest, tooLong), ERR_OUT_OF_RANGE);
}

}  // namespace
}  // namespace ResWire
}  // namespace VREX
