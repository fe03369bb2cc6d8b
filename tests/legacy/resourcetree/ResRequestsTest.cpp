/*
 * Checks the request and reply codec against bytes written out by hand, which makes these tables a
 * reference for the wire layouts. The first tests encode filled objects, compare the bytes, decode
 * those bytes and encode them again. Later ones feed the decoders with requests that are
 * malformed, lack optional tails or carry unusual offsets, and give the encoders fields that do
 * not fit. The last ones cover the set of request codes and the mapping to subscription types. No
 * test needs a socket or a server, and none depends on another.
 */
#include "legacy/resourcetree/ResRequests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/ResValueCodec.h"
#include "tests/legacy/resourcetree/WireTestBytes.h"

namespace VREX {
namespace ResWire {
namespace {

using wiretest::B;
using wiretest::Hex;
using wiretest::Ipv4;
using V = CResourceValue;

// The outcome of one round trip. Layout() fills it while the table is being built and the test's
// loop checks it afterwards, so requests of different types fit into one array and a failure is
// reported under its case name.
struct LayoutCase {
    std::string name;
    Bytes expected;
    unsigned int encodeStatus = 0;
    Bytes encoded;
    unsigned int decodeStatus = 0;
    Bytes reencoded;  // the expected bytes decoded and encoded again
};

// Runs both directions independently: it encodes the given request, and decodes the expected bytes
// rather than its own output, so an error made the same way by encoder and decoder cannot cancel
// out. Encoding the decoded object again shows that the decoder filled the fields the encoder
// writes, without a comparison operator for each request type.
template <typename Request>
LayoutCase Layout(const char* name, const Request& request, Bytes expected) {
    LayoutCase c;
    c.name = name;
    c.expected = std::move(expected);
    c.encodeStatus = request.Encode(c.encoded);
    Request decoded;
    c.decodeStatus = decoded.Decode(c.expected.data(), c.expected.size());
    // After a refused decode the second encoding stays empty, so the loop reports the status and
    // the byte difference together.
    if (c.decodeStatus == ERR_OK) {
        decoded.Encode(c.reencoded);
    }
    return c;
}

// Builds a default object and lets the lambda change the fields that matter, so a request can be
// written as a single expression inside a table. Fields the lambda leaves alone keep their
// defaults and appear in the expected bytes: a ReadDataRequest without a copy type encodes a 1.
template <typename T, typename Fill>
T Make(Fill fill) {
    T t;
    fill(t);
    return t;
}

// The vector is gone when this function returns, so the value is made with COPY_TYPE_COPY rather
// than with a reference to its bytes.
V Transparent(std::vector<char> bytes, unsigned int revision) {
    return V(bytes.data(), static_cast<unsigned int>(bytes.size()), V::COPY_TYPE_COPY, V::VALUE_HINT_NONE, revision);
}

// Every request layout, byte for byte as the protocol lays it out, encoded and decoded.
TEST(ResRequests, EveryLayoutEncodesAndDecodesByteForByte) {
    // A text inside B() adds its characters without a closing zero. Where the layout ends a text
    // with a zero, it is written out as a separate 0; where it counts the characters, the count
    // stands before the text. Numbers of several bytes are big-endian except where noted.
    const LayoutCase cases[] = {
        Layout("ReadData", Make<ReadDataRequest>([](auto& r) { r.path = "a.b"; r.copyType = 1; }),
               B({0x01, "a.b", 0, 1})),
        Layout("ReadAttrDataLimits 0x0C",
               Make<ReadDataRequest>([](auto& r) { r.code = kReadAttrDataLimits; r.path = "a.b"; }),
               B({0x0C, "a.b", 0, 1})),
        Layout("ReadAttrDataLimits 0x0A",
               Make<ReadDataRequest>([](auto& r) { r.code = kReadAttrDataLimitsOld; r.path = "x"; r.copyType = 0; }),
               B({0x0A, "x", 0, 0})),
        Layout("WriteData 0x13 bool",
               Make<WriteDataRequest>([](auto& r) {
                   // The time-out belongs to the waiting code and follows the value: 0x1234
                   // becomes 00 00 12 34 behind the single byte of the bool.
                   r.code = kWriteDataWait; r.type = 1; r.path = "abc"; r.value = true; r.timeout = 0x1234;
               }),
               B({0x13, 1, "abc", 0, 1, 0, 0, 0x12, 0x34})),
        Layout("WriteData int32",
               Make<WriteDataRequest>([](auto& r) { r.type = 2; r.path = "n"; r.value = -2; }),
               B({0x11, 2, "n", 0, 0xFF, 0xFF, 0xFF, 0xFE})),
        Layout("WriteData double",
               Make<WriteDataRequest>([](auto& r) { r.type = 3; r.path = "d"; r.value = 1.0; }),
               B({0x11, 3, "d", 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0})),
        Layout("WriteData narrow text",
               Make<WriteDataRequest>([](auto& r) { r.type = 4; r.path = "t"; r.value = "hi"; }),
               B({0x11, 4, "t", 0, "hi", 0})),
        Layout("WriteData wide text",
               Make<WriteDataRequest>([](auto& r) { r.type = 7; r.path = "w"; r.value = L"h\u00e9"; }),
               B({0x11, 7, "w", 0, 0x68, 0, 0xE9, 0, 0, 0})),
        Layout("WriteData 0x13 transparent",
               Make<WriteDataRequest>([](auto& r) {
                   r.code = kWriteDataWait; r.type = 8; r.path = "p";
                   r.value.SetCopyType(V::COPY_TYPE_COPY);
                   // After the path come the byte 1 for data sent by copy, the size 3, the
                   // revision 7 and four zero bytes, then the three data bytes and the time-out. A
                   // 0 in place of that 1 means data by reference, which the decoder refuses with
                   // 0xAA.
                   r.value = Transparent({1, 2, 3}, 7);
                   r.timeout = 5;
               }),
               B({0x13, 8, "p", 0, 1, 0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0, 0, 1, 2, 3, 0, 0, 0, 5})),
        Layout("WriteDataEx",
               Make<WriteDataExRequest>([](auto& r) {
                   // The fixed part has 19 bytes: code, type, path offset, path length, wait flag,
                   // time-out (4), address (4), port (2) and thread id (4). That is why the path
                   // offset is 19. The length 3 counts the zero after "ab", and the value starts
                   // at 19 + 3 = 22.
                   r.type = 2; r.path = "ab"; r.wait = 1; r.timeout = 100;
                   r.originator = {Ipv4("127.0.0.1"), 0x1234, 0x01020304}; r.value = 5;
               }),
               B({0x14, 2, 19, 3, 1, 0, 0, 0, 100, 127, 0, 0, 1, 0x12, 0x34, 1, 2, 3, 4, "ab", 0, 0, 0, 0, 5})),
        Layout("WriteDataMulti",
               Make<WriteDataMultiRequest>([](auto& r) {
                   r.parentType = 5;
                   r.parentPath = ".p";
                   WriteRecord first;
                   first.type = 2; first.name = "x"; first.value = 1;
                   WriteRecord second;
                   second.type = 4; second.name = "yy"; second.wait = 1; second.timeout = 9;
                   second.originator = {Ipv4("10.0.0.1"), 80, 7}; second.value = "z";
                   // The encoder works out the chain of offsets. The head takes 4 bytes, ".p" with
                   // its zero 3, and the first record's offset and name length 2, so the first
                   // record is at 9. It has 1 type byte, 2 for the name, 4 for the next offset, 1
                   // for the next name length, 1 for wait, 4 for the time-out, 10 for the
                   // originator and 4 for the value: 27 bytes, so the next one is at 36. A next
                   // offset of 0 marks the last record.
                   r.records = {first, second};
               }),
               B({0x15, 5, 4, 3, ".p", 0, 9, 2,
                  // record at 9: next record at 36, whose name has 3 bytes with its zero
                  2, "x", 0, 0, 0, 0, 36, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                  // record at 36, the last
                  4, "yy", 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 9, 10, 0, 0, 1, 0, 80, 0, 0, 0, 7, "z", 0})),
        Layout("CreateInstance", Make<CreateInstanceRequest>([](auto& r) { r.parentPath = ".e"; }),
               B({0x21, ".e", 0})),
        Layout("CreateNamedInstance 0x25",
               Make<CreateInstanceRequest>([](auto& r) {
                   r.code = kCreateNamedInstanceWait; r.parentPath = ".e"; r.name = "n"; r.timeout = 3;
               }),
               B({0x25, ".e", 0, "n", 0, 0, 0, 0, 3})),
        Layout("DeleteInstance 0x33",
               Make<DeleteInstanceRequest>([](auto& r) { r.code = kDeleteInstanceWait; r.path = "a"; r.timeout = 1; }),
               B({0x33, "a", 0, 0, 0, 0, 1})),
        Layout("ReadAttributes", Make<ReadAttributesRequest>([](auto& r) { r.path = "a"; }), B({0x41, "a", 0})),
        Layout("SetAttributes",
               Make<SetAttributesRequest>([](auto& r) {
                   // The full form has 15 bytes after the path: 14 flag bytes and the operation
                   // code. Flags not set here must appear as 0, because each one is found by its
                   // position.
                   r.path = "ab"; r.getSupported = 1; r.setSupported = 1; r.subscrSupported = 1;
                   r.synchronous = 1; r.recursive = 1; r.rename = 1; r.ignored[1] = 1; r.defaultHinted = 1; r.op = 2;
               }),
               B({0x43, 2, "ab", 1, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 1, 0, 1, 2})),
        Layout("SetAttributes older form",
               Make<SetAttributesRequest>([](auto& r) {
                   // The older form stops after 8 flag bytes and has no operation code. The
                   // decoder tells the two forms apart by length alone, so shortForm must be set
                   // for the encoder to produce this one.
                   r.path = "ab"; r.getSupported = 1; r.persistent = 1; r.shortForm = true;
               }),
               B({0x43, 2, "ab", 1, 0, 0, 0, 0, 1, 0, 0})),
        Layout("ReadLimits", Make<CountedPathRequest>([](auto& r) { r.path = "ab"; }), B({0x45, 2, "ab"})),
        Layout("VerifyResource", Make<CountedPathRequest>([](auto& r) { r.code = kVerifyResource; r.path = "a"; }),
               B({0x47, 1, "a"})),
        Layout("UnmountSubtree", Make<CountedPathRequest>([](auto& r) { r.code = kUnmountSubtree; r.path = "m"; }),
               B({0xE2, 1, "m"})),
        Layout("IterateChild", Make<IterateChildRequest>([](auto& r) { r.mode = 7; r.path = "ab"; }),
               B({0x53, 7, 2, "ab"})),
        Layout("DumpResource",
               Make<DumpResourceRequest>([](auto& r) {
                   // The gid is the exception to the big-endian rule: 0x01020304 goes out as 04 03
                   // 02 01, lowest byte first. DumpSet below does the same.
                   r.path = "a"; r.fileName = "f"; r.hashId = "h"; r.id = "i"; r.pathType = 1; r.persistence = 2;
                   r.defaults = 0; r.gidFilter = 3; r.gid = 0x01020304;
               }),
               B({0x61, 1, "a", "f", 0, "h", 0, "i", 0, 1, 2, 0, 3, 4, 3, 2, 1})),
        Layout("DumpSet",
               Make<DumpSetRequest>([](auto& r) {
                   // Four two-byte offsets follow the code and a zero byte. The root path is at
                   // 10, the file name at 13, and the hash id at 15, with the id and the option
                   // bytes behind it. The paths start at 25 and run to the end, each closed by a
                   // zero. Here the hash id and the id are empty, one zero byte each; the defaults
                   // byte is at 19 and the gid at 21 to 24.
                   r.rootPath = ".r"; r.fileName = "f"; r.defaults = 1; r.gid = 5; r.paths = {".r.a", ".r.b"};
               }),
               B({0x63, 0, 0, 10, 0, 13, 0, 15, 0, 25, ".r", 0, "f", 0, 0, 0, 0, 0, 1, 0, 5, 0, 0, 0, ".r.a", 0,
                  ".r.b", 0})),
        Layout("ReloadResource",
               Make<ReloadResourceRequest>([](auto& r) {
                   // Hash type, info type and hash id follow the file name as one optional tail.
                   // The older form in the next case ends right after the file name.
                   r.path = "a"; r.fileName = "f"; r.hashType = 2; r.infoType = 1; r.hashId = "h";
               }),
               B({0x71, 1, "a", "f", 0, 2, 1, "h", 0})),
        Layout("ReloadResource older form",
               Make<ReloadResourceRequest>([](auto& r) { r.path = "a"; r.fileName = "f"; r.shortForm = true; }),
               B({0x71, 1, "a", "f", 0})),
        Layout("RenameResource 0x93",
               Make<RenameResourceRequest>([](auto& r) {
                   // The two names are framed differently: the old path by a count without a zero,
                   // the new name by a closing zero without a count.
                   r.code = kRenameResourceWait; r.type = 2; r.path = "ab"; r.newName = "c"; r.timeout = 0x10;
               }),
               B({0x93, 2, 2, "ab", "c", 0, 0, 0, 0, 0x10})),
        Layout("AddSubscr UDP form",
               Make<AddSubscrRequest>([](auto& r) {
                   // With transport 0 the request carries a port (8080 = 0x1F90) and an interval
                   // of four bytes at the end (250 = 0xFA). The general form puts handles and user
                   // data in their place.
                   r.subscriptionId = 0x01020304; r.port = 8080; r.kind = 1; r.path = "ab"; r.interval = 250;
               }),
               B({0xA0, 1, 2, 3, 4, 0x1F, 0x90, 1, 0, 2, "ab", 0, 0, 0, 0xFA})),
        Layout("AddSubscr general form",
               Make<AddSubscrRequest>([](auto& r) {
                   r.subscriptionId = 9; r.replyKind = 1; r.kind = 2; r.transport = 0x14;
                   // A 64-bit handle is split: its low half 55 66 77 88 stands before the path,
                   // its high half 11 22 33 44 at the very end of the request. Swapping the
                   // halves, or leaving out the high one, would address another receiver.
                   r.handle = 0x1122334455667788ull; r.replyHandle = 0x0A0B0C0D; r.path = "ab";
                   r.userData = 0xCAFEBABE;
               }),
               B({0xA0, 0, 0, 0, 9, 0, 1, 2, 0x14, 0x55, 0x66, 0x77, 0x88, 0x0A, 0x0B, 0x0C, 0x0D, 2, "ab", 0xCA,
                  0xFE, 0xBA, 0xBE, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44})),
        Layout("RemoveSubscr UDP form",
               Make<RemoveSubscrRequest>([](auto& r) { r.subscriptionId = 1; r.port = 8080; r.kind = 1; r.path = "a"; }),
               B({0xA2, 0, 0, 0, 1, 0x1F, 0x90, 1, 0, 1, "a"})),
        Layout("RemoveSubscr general form",
               Make<RemoveSubscrRequest>([](auto& r) {
                   // The same split as in the add request: the low half 2 precedes the path and
                   // the high half 1 ends the request. There is no user data between them.
                   r.subscriptionId = 2; r.kind = 1; r.transport = 1; r.handle = 0x0000000100000002ull; r.path = "a";
               }),
               B({0xA2, 0, 0, 0, 2, 0, 0, 1, 1, 0, 0, 0, 2, 1, "a", 0, 0, 0, 1})),
        Layout("AddTreeSubscr UDP",
               Make<TreeSubscrRequest>([](auto& r) { r.port = 8080; r.kind = 1; r.subscriptionId = 3; r.userData = 4; }),
               B({0xA4, 0, 0x1F, 0x90, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0, 0})),
        Layout("AddTreeSubscr event",
               Make<TreeSubscrRequest>([](auto& r) {
                   // The four bytes after the transport hold the low half of the handle here, and
                   // the port followed by two zero bytes in the UDP form above. The high half, 5,
                   // comes after the subscription id and the user data.
                   r.transport = 2; r.handle = 0x0000000500000006ull; r.kind = 1; r.subscriptionId = 3;
               }),
               B({0xA4, 2, 0, 0, 0, 6, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 5, 0})),
        Layout("RemoveTreeSubscr",
               Make<TreeSubscrRequest>([](auto& r) {
                   // A remove request carries no user data, so it has 16 bytes where an add has
                   // 20. An add of 16 bytes is refused in the malformed table.
                   r.remove = true; r.transport = 1; r.handle = 0x0000000700000008ull; r.kind = 2;
                   r.subscriptionId = 9;
               }),
               B({0xA6, 1, 0, 0, 0, 8, 2, 0, 0, 0, 9, 0, 0, 0, 7, 0})),
        Layout("OpenSession", SessionRequest{}, B({0xC0, 0})),
        Layout("CloseSession", Make<SessionRequest>([](auto& r) { r.open = false; }), B({0xC2})),
        Layout("AuthHost", Make<AuthHostRequest>([](auto& r) { r.user = "usr"; r.password = "pw"; }),
               B({0xD0, 3, "usr", 2, "pw"})),
        Layout("MountSubtree",
               Make<MountSubtreeRequest>([](auto& r) {
                   // Parent path, name and host each have a count and no closing zero. The port
                   // ends the request in big-endian order: 22136 is 0x5678.
                   r.parentPath = ".m"; r.name = "cam"; r.host = "127.0.0.1"; r.port = 22136;
               }),
               B({0xE0, 2, ".m", 3, "cam", 9, "127.0.0.1", 0x56, 0x78})),
        Layout("DebugCommand", Make<DebugCommandRequest>([](auto& r) { r.command = 0x10; r.path = "a"; }),
               B({0xFA, 0x10, "a", 0})),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.encodeStatus, ERR_OK);
        EXPECT_EQ(Hex(c.encoded), Hex(c.expected));
        EXPECT_EQ(c.decodeStatus, ERR_OK);
        EXPECT_EQ(Hex(c.reencoded), Hex(c.expected));
    }
}

// Compares replies with fixed bytes first, then decodes some of them. The reply decoders return 0
// when the reply is accepted.
TEST(ResRequests, RepliesAndVersionExchangeByteForByte) {
    struct Case {
        const char* name;
        Bytes encoded;
        Bytes expected;
    };
    WriteDataMultiReply multi;
    // With a record that failed, the whole reply takes the form of an error, 0xFF and 0xA5. Five
    // bytes for each record follow, its result code and its four-byte status, so the client can
    // still tell which record failed.
    multi.allWritten = false;
    multi.results = {{0, 0}, {0xA5, 0x64060000}};
    Bytes iterate;
    ASSERT_EQ(Make<IterateChildReply>([](auto& r) { r.name = "cd"; }).Encode(iterate), ERR_OK);
    // A success reply is built from the request code alone. Several requests share one reply code,
    // and some replies consist of the code only (0x48, 0xC1, 0xC3, 0xFB) while others add a zero
    // byte; a client that expected the same length everywhere would misread them.
    const Case cases[] = {
        {"write", EncodeSuccessReply(0x13), B({0x12, 0})},
        {"named create", EncodeSuccessReply(0x25), B({0x22, 0})},
        {"waiting delete", EncodeSuccessReply(0x33), B({0x32, 0})},
        {"waiting rename", EncodeSuccessReply(0x93), B({0x92, 0})},
        {"add subscription", EncodeSuccessReply(0xA0), B({0xA1, 0})},
        {"verify", EncodeSuccessReply(0x47), B({0x48})},
        {"open session", EncodeSuccessReply(0xC0), B({0xC1})},
        {"close session", EncodeSuccessReply(0xC2), B({0xC3})},
        {"debug", EncodeSuccessReply(0xFA), B({0xFB})},
        {"error with status", EncodeErrorReply(0xA5, 0x64060000), B({0xFF, 0xA5, 0x64, 6, 0, 0})},
        {"write multi", multi.Encode(), B({0xFF, 0xA5, 0, 0, 0, 0, 0, 0xA5, 0x64, 6, 0, 0})},
        {"create", Make<CreateInstanceReply>([](auto& r) { r.path = ".e.n"; }).Encode(), B({0x22, 0, ".e.n", 0})},
        {"iterate", iterate, B({0x54, 2, "cd", 0})},
        {"version request", EncodeProtocolVersionRequest(), B({0xF0})},
        {"version reply", EncodeProtocolVersionReply(), B({0xF1, 12})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hex(c.encoded), Hex(c.expected));
    }

    WriteDataMultiReply decodedMulti;
    const Bytes multiBytes = multi.Encode();
    ASSERT_EQ(decodedMulti.Decode(multiBytes.data(), multiBytes.size()), 0);
    EXPECT_FALSE(decodedMulti.allWritten);
    ASSERT_EQ(decodedMulti.results.size(), 2u);
    EXPECT_EQ(decodedMulti.results[1].status, 0x64060000u);
    IterateChildReply decodedIterate;
    ASSERT_EQ(decodedIterate.Decode(iterate.data(), iterate.size()), 0);
    EXPECT_EQ(decodedIterate.name, "cd");
    // Bytes after the name's zero are not read; a reply that ends before the zero, or whose name
    // has none, is no answer.
    Bytes longer = iterate;
    longer.push_back(0x77);
    ASSERT_EQ(decodedIterate.Decode(longer.data(), longer.size()), 0);
    EXPECT_EQ(decodedIterate.name, "cd");
    Bytes unterminated = iterate;
    // Overwrites the closing zero, so the length stays right and only the terminator is missing.
    // The check below it removes the byte instead.
    unterminated.back() = 'e';
    EXPECT_NE(decodedIterate.Decode(unterminated.data(), unterminated.size()), 0);
    EXPECT_NE(decodedIterate.Decode(iterate.data(), iterate.size() - 1), 0);
    unsigned char version = 0;
    const Bytes versionReply = EncodeProtocolVersionReply();
    ASSERT_EQ(DecodeProtocolVersionReply(versionReply.data(), versionReply.size(), version), 0);
    EXPECT_EQ(version, 12);
    std::uint32_t status = 0;
    const Bytes error = EncodeErrorReply(0xA5, 0x64060000);
    ASSERT_TRUE(ReplyStatus(error.data(), error.size(), status));
    EXPECT_EQ(status, 0x64060000u);
}

// An item is a 6-byte head plus the request. The length field counts the request without its pad
// byte: the first item says 3 and takes 6 + 3 + 1 = 10 bytes, so the second starts at 10. The last
// item is padded as well.
TEST(ResRequests, BatchOfVerifiesPlacesItemsAtEvenOffsets) {
    std::vector<Bytes> requests;
    for (const char* path : {"a", "ab", "abc"}) {
        Bytes r;
        ASSERT_EQ(Make<CountedPathRequest>([&](auto& q) { q.code = kVerifyResource; q.path = path; }).Encode(r), ERR_OK);
        requests.push_back(r);
    }
    EXPECT_EQ(Hex(EncodeBatch(requests)),
              Hex(B({0xF4, 4, 0, 0, 0, 3, 0x47, 1, "a", 0,          // at 0, 9 bytes + pad
                     0xF4, 4, 0, 0, 0, 4, 0x47, 2, "ab",            // at 10
                     0xF4, 4, 0, 0, 0, 5, 0x47, 3, "abc", 0})));    // at 20, 11 bytes + pad
}

// Requests whose length their layout does not allow are refused with the code the server sends.
TEST(ResRequests, MalformedRequestsAreRefusedWithTheirErrorCode) {
    struct Case {
        const char* name;
        Bytes bytes;
        // A plain function pointer is enough because the lambdas below capture nothing, and it
        // lets decoders of different request types share one table.
        unsigned int (*decode)(const Bytes&);
        unsigned int expected;
    };
    // Each call decodes into a new temporary object, so no case can profit from fields left over
    // by an earlier one.
    auto write = [](const Bytes& b) { return WriteDataRequest().Decode(b.data(), b.size()); };
    auto writeEx = [](const Bytes& b) { return WriteDataExRequest().Decode(b.data(), b.size()); };
    auto multi = [](const Bytes& b) { return WriteDataMultiRequest().Decode(b.data(), b.size()); };
    auto setAttr = [](const Bytes& b) { return SetAttributesRequest().Decode(b.data(), b.size()); };
    auto dumpSet = [](const Bytes& b) { return DumpSetRequest().Decode(b.data(), b.size()); };
    auto auth = [](const Bytes& b) { return AuthHostRequest().Decode(b.data(), b.size()); };
    auto read = [](const Bytes& b) { return ReadDataRequest().Decode(b.data(), b.size()); };
    auto counted = [](const Bytes& b) { return CountedPathRequest().Decode(b.data(), b.size()); };
    auto addSubscr = [](const Bytes& b) { return AddSubscrRequest().Decode(b.data(), b.size()); };
    auto tree = [](const Bytes& b) { return TreeSubscrRequest().Decode(b.data(), b.size()); };
    auto iterate = [](const Bytes& b) { return IterateChildRequest().Decode(b.data(), b.size()); };
    // The expected codes tell what was wrong: 0xA9 a length or offset that does not fit, 0xA7 a
    // type or mode that is not accepted, 0xA6 a foreign request code, 0xAA data by reference. A
    // waiting bool write for "abc" may have 7 bytes, or 11 with its time-out; 10 and 12 are
    // refused. The backwards case has a record at 8 that names 8 as its successor: following it
    // would visit the same record for ever.
    const Case cases[] = {
        {"0x13 bool of 10 bytes", B({0x13, 1, "abc", 0, 1, 0, 0, 0}), write, 0xA9},
        {"0x13 bool of 12 bytes", B({0x13, 1, "abc", 0, 1, 0, 0, 0, 5, 0}), write, 0xA9},
        {"0x11 int32 one byte short", B({0x11, 2, "n", 0, 0, 0, 1}), write, 0xA9},
        {"0x11 int32 one byte long", B({0x11, 2, "n", 0, 0, 0, 0, 1, 9}), write, 0xA9},
        {"0x11 narrow text without zero", B({0x11, 4, "t", 0, "hi"}), write, 0xA9},
        {"0x11 wide text of odd length", B({0x11, 7, "w", 0, 0x68, 0, 0}), write, 0xA9},
        {"0x11 path without zero", B({0x11, 1, "abc"}), write, 0xA9},
        {"0x11 unknown type", B({0x11, 0x33, "a", 0, 1}), write, 0xA7},
        {"0x11 entry type", B({0x11, 5, "a", 0, 1}), write, 0xA7},
        {"0x11 mount point type", B({0x11, 9, "a", 0, 1}), write, 0xA7},
        {"0x11 transparent by reference", B({0x11, 8, "p", 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0x10, 0x20, 0x30, 0x40,
                                             0x50, 0x60, 0x70, 0x7F}),
         write, 0xAA},
        {"0x11 transparent size past the end", B({0x11, 8, "p", 0, 1, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}),
         write, 0xA9},
        {"0x11 transparent size above the maximum", B({0x11, 8, "p", 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}),
         write, 0xA9},
        {"read of another code", B({0x02, "a", 0, 1}), read, 0xA6},
        {"read with a byte after the copy type", B({0x01, "a", 0, 1, 0}), read, 0xA9},
        {"read path without zero", B({0x01, "a"}), read, 0xA9},
        {"counted path past the end", B({0x45, 9, "ab"}), counted, 0xA9},
        {"counted path with a zero", B({0x45, 2, "a", 0}), counted, 0xA9},
        {"0x14 path length past the end", B({0x14, 2, 19, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "a", 0}),
         writeEx, 0xA9},
        {"0x14 truncated fixed part", B({0x14, 2, 19, 2, 0, 0}), writeEx, 0xA9},
        {"0x15 record offset past the end", B({0x15, 5, 4, 2, "p", 0, 200, 2}), multi, 0xA9},
        {"0x15 next record points backwards",
         B({0x15, 5, 4, 2, "p", 0, 8, 2, 2, "x", 0, 0, 0, 0, 8, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
            0, 1}),
         multi, 0xA9},
        {"0x15 name length 0", B({0x15, 5, 4, 2, "p", 0, 8, 0, 2}), multi, 0xA9},
        {"SetAttributes of 11 + pl bytes", B({0x43, 1, "a", 1, 1, 1, 1, 1, 1, 1, 1, 1}), setAttr, 0xA9},
        {"DumpSet offset at the end", B({0x63, 0, 0, 10, 0, 12, 0, 13, 0, 0x40, "r", 0, "f", 0}), dumpSet, 0xA9},
        {"DumpSet shorter than its offsets", B({0x63, 0, 0, 10, 0, 12, 0, 13, 0}), dumpSet, 0xA9},
        {"DumpSet last path without zero",
         B({0x63, 0, 0, 10, 0, 12, 0, 14, 0, 24, "r", 0, "f", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ".r"}), dumpSet, 0xA9},
        {"AuthHost user of 20 bytes", B({0xD0, 20, "abcdefghijklmnopqrst", 0}), auth, 0xA9},
        {"AuthHost password past the end", B({0xD0, 1, "u", 5, "pw"}), auth, 0xA9},
        {"AddSubscr UDP with 3 trailing bytes", B({0xA0, 0, 0, 0, 1, 0, 80, 1, 0, 1, "a", 0, 0, 0}), addSubscr, 0xA9},
        {"AddSubscr general without user data", B({0xA0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, "a"}),
         addSubscr, 0xA9},
        {"AddSubscr shorter than its fixed part", B({0xA0, 0, 0, 0, 1}), addSubscr, 0xA9},
        {"IterateChild in the unused mode 3", B({0x53, 3, 1, "a"}), iterate, 0xA7},
        {"AddTreeSubscr of 16 bytes", B({0xA4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), tree, 0xA9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.decode(c.bytes), c.expected);
    }
}

TEST(ResRequests, OptionalTailsTakeTheirDefaults) {
    WriteDataRequest write;
    const Bytes withoutTimeout = B({0x13, 1, "abc", 0, 1});
    ASSERT_EQ(write.Decode(withoutTimeout.data(), withoutTimeout.size()), ERR_OK);
    EXPECT_EQ(write.timeout, 0u);
    EXPECT_TRUE(write.value.GetBool());

    SetAttributesRequest attrs;
    // All 8 flag bytes of the older form are 1, and the request ends there, after 10 bytes plus
    // the path length. A longer one must have all 15 bytes: 11 plus the path length is in the
    // malformed table.
    const Bytes older = B({0x43, 1, "a", 1, 1, 1, 1, 1, 1, 1, 1});
    ASSERT_EQ(attrs.Decode(older.data(), older.size()), ERR_OK);
    EXPECT_TRUE(attrs.shortForm);
    EXPECT_EQ(attrs.Bits(), 0x700Fu);  // bits 0 to 3, 12, 13, 14 only
    EXPECT_EQ(attrs.op, 0);

    DumpResourceRequest dump;
    // Ends right after the file name, so the hash id, the id and the option bytes take the
    // decoder's defaults.
    const Bytes afterFileName = B({0x61, 1, "a", "f", 0});
    ASSERT_EQ(dump.Decode(afterFileName.data(), afterFileName.size()), ERR_OK);
    EXPECT_EQ(dump.hashId, "CRC32");
    EXPECT_EQ(dump.id, "");
    EXPECT_EQ(dump.defaults, 1);
    // Ends after the defaults byte: hash id "h", an empty id, then 1, 2 and 0. The explicit 0 must
    // replace the default of 1 that the same object got from the decode before, while the absent
    // gid filter and gid are 0.
    const Bytes afterDefault = B({0x61, 1, "a", "f", 0, "h", 0, 0, 1, 2, 0});
    ASSERT_EQ(dump.Decode(afterDefault.data(), afterDefault.size()), ERR_OK);
    EXPECT_EQ(dump.hashId, "h");
    EXPECT_EQ(dump.persistence, 2);
    EXPECT_EQ(dump.defaults, 0);
    EXPECT_EQ(dump.gidFilter, 0);
    EXPECT_EQ(dump.gid, 0u);

    // The copy-type byte of a read is optional; without it the copy form is not asked for.
    for (unsigned char code : {kReadData, kReadAttrDataLimitsOld, kReadAttrDataLimits}) {
        ReadDataRequest read;
        const Bytes noCopyType = B({code, "a.b", 0});
        ASSERT_EQ(read.Decode(noCopyType.data(), noCopyType.size()), ERR_OK) << static_cast<int>(code);
        EXPECT_EQ(read.code, code);
        EXPECT_EQ(read.path, "a.b");
        // A new ReadDataRequest encodes copy type 1, as the layout table shows. The decoder must
        // therefore set 0 itself when the byte is missing, not leave the field alone.
        EXPECT_EQ(read.copyType, 0);
    }

    // Every waiting form is accepted without its time-out, which then is 0.
    CreateInstanceRequest create;
    // Set to a value that is not the default, so the 0 expected below proves that the decoder
    // resets the field.
    create.timeout = 9;
    const Bytes createNoTimeout = B({0x23, ".e", 0});
    ASSERT_EQ(create.Decode(createNoTimeout.data(), createNoTimeout.size()), ERR_OK);
    EXPECT_EQ(create.timeout, 0u);
    const Bytes namedNoTimeout = B({0x25, ".e", 0, "n", 0});
    ASSERT_EQ(create.Decode(namedNoTimeout.data(), namedNoTimeout.size()), ERR_OK);
    EXPECT_EQ(create.name, "n");
    DeleteInstanceRequest del;
    const Bytes deleteNoTimeout = B({0x33, "a", 0});
    ASSERT_EQ(del.Decode(deleteNoTimeout.data(), deleteNoTimeout.size()), ERR_OK);
    EXPECT_EQ(del.timeout, 0u);
    RenameResourceRequest rename;
    const Bytes renameNoTimeout = B({0x93, 2, 1, "a", "b", 0});
    ASSERT_EQ(rename.Decode(renameNoTimeout.data(), renameNoTimeout.size()), ERR_OK);
    EXPECT_EQ(rename.newName, "b");
    EXPECT_EQ(rename.timeout, 0u);
    // A time-out cut short is still refused, and so are 4 bytes after a form that carries none.
    const Bytes renameCut = B({0x93, 2, 1, "a", "b", 0, 0, 0});
    // Two bytes follow the new name, where either none or four are allowed.
    EXPECT_EQ(rename.Decode(renameCut.data(), renameCut.size()), ERR_REPLY_WRONG_INDATA_SIZE);
    const Bytes deleteExtra = B({0x31, "a", 0, 0, 0, 0, 1});
    // 0x31 is the delete that does not wait. The same four bytes would be a time-out behind 0x33,
    // so the code must be looked at before the length is judged.
    EXPECT_EQ(del.Decode(deleteExtra.data(), deleteExtra.size()), ERR_REPLY_WRONG_INDATA_SIZE);

    // The ignored byte of OpenSession may be missing; bytes after an AuthHost password are not read.
    SessionRequest session;
    const Bytes bareOpen = B({0xC0});
    ASSERT_EQ(session.Decode(bareOpen.data(), bareOpen.size()), ERR_OK);
    EXPECT_TRUE(session.open);
    // One or two bytes are accepted for an open request; a third is refused, unlike the tail of
    // AuthHost below.
    const Bytes longOpen = B({0xC0, 0, 0});
    EXPECT_EQ(session.Decode(longOpen.data(), longOpen.size()), ERR_REPLY_WRONG_INDATA_SIZE);
    AuthHostRequest auth;
    const Bytes authTail = B({0xD0, 1, "u", 2, "pw", 0});
    ASSERT_EQ(auth.Decode(authTail.data(), authTail.size()), ERR_OK);
    EXPECT_EQ(auth.user, "u");
    EXPECT_EQ(auth.password, "pw");

    IterateChildRequest iterate;
    const Bytes mode7 = B({0x53, 7, 1, "a"});
    ASSERT_EQ(iterate.Decode(mode7.data(), mode7.size()), ERR_OK);
    // Mode 7 stands for child number 3. The plain mode 3 is not the same request and is refused
    // with 0xA7 in the malformed table.
    EXPECT_EQ(iterate.ChildNumber(), 3);

    ReloadResourceRequest reload;
    const Bytes shortReload = B({0x71, 1, "a", "f", 0});
    ASSERT_EQ(reload.Decode(shortReload.data(), shortReload.size()), ERR_OK);
    // The values for a request without its tail: hash type 1 and info type 0.
    EXPECT_EQ(reload.hashType, 1);
    EXPECT_EQ(reload.infoType, 0);

    AddSubscrRequest udp;
    // Port 80, kind 2 and transport 3, ending right after the path. The interval is all or
    // nothing: three bytes in its place are refused in the malformed table.
    const Bytes noInterval = B({0xA0, 0, 0, 0, 1, 0, 80, 2, 3, 1, "a"});
    ASSERT_EQ(udp.Decode(noInterval.data(), noInterval.size()), ERR_OK);
    EXPECT_EQ(udp.interval, 0u);
    EXPECT_EQ(udp.SubscriptionType(), CResource::UDPv2);

    AddSubscrRequest general;
    // The transport byte 0x12 holds two things: 2 selects events, and the 0x10 makes IsInfo()
    // true. It must be split before the type is looked up, or kind 1 would not give EVENT_FOREVER.
    const Bytes noTail = B({0xA0, 0, 0, 0, 1, 0, 0, 1, 0x12, 0, 0, 0, 5, 0, 0, 0, 9, 1, "a", 0, 0, 0, 7});
    ASSERT_EQ(general.Decode(noTail.data(), noTail.size()), ERR_OK);
    // The request ends after the user data, so the high half of the handle is missing and counts
    // as 0.
    EXPECT_EQ(general.handle, 5u);
    // The request has a 9 in the place of the reply handle, but its reply kind is 0, so the field
    // stays 0.
    EXPECT_EQ(general.replyHandle, 0u);  // read only with a reply kind
    EXPECT_EQ(general.userData, 7u);
    EXPECT_TRUE(general.IsInfo());
    EXPECT_EQ(general.SubscriptionType(), CResource::EVENT_FOREVER);
}

// A record whose value is refused does not refuse the request: the server still answers every
// record, and the records after it are framed by their offsets.
// Only an offset at or past the end is refused: one that points into the code and offset bytes
// reads its text from there.
TEST(ResRequests, DumpSetReadsTextsWhereverItsOffsetsPointBeforeTheEnd) {
    struct Case {
        const char* name;
        unsigned char rootOffset;
        unsigned char fileOffset;
        const char* rootPath;
        const char* fileName;
    };
    // Byte 0 is the code 0x63, the letter "c", and byte 1 is zero. An offset of 0 therefore reads
    // "c" and an offset of 1 reads an empty text.
    const Case cases[] = {
        {"root at the code", 0, 10, "c", "r"},
        {"root at the byte after the code", 1, 10, "", "r"},
        {"file name at the code", 10, 0, "r", "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the root and file offsets vary. The hash id stays at 12 and the paths at 24, so the
        // remaining fields must decode alike in all cases.
        const Bytes request = B({0x63, 0, 0, c.rootOffset, 0, c.fileOffset, 0, 12, 0, 24, "r", 0, "h", 0, "i", 0, 1, 2,
                                 0, 0, 0, 0, 0, 0, ".p", 0});
        DumpSetRequest decoded;
        ASSERT_EQ(decoded.Decode(request.data(), request.size()), ERR_OK);
        EXPECT_EQ(decoded.rootPath, c.rootPath);
        EXPECT_EQ(decoded.fileName, c.fileName);
        EXPECT_EQ(decoded.hashId, "h");
        EXPECT_EQ(decoded.id, "i");
        EXPECT_EQ(decoded.pathType, 1);
        EXPECT_EQ(decoded.paths, std::vector<std::string>{".p"});
    }
}

// The path of a write is read wherever its offset points, also inside the fixed bytes after
// the code; only a path that does not end inside the request is refused.
TEST(ResRequests, WritesReadTheirPathsWhereverTheirOffsetsPoint) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* path;
    };
    // In each case the value starts at path offset plus path length: 17 + 2 = 19, 4 + 15 = 19 and
    // 19 + 3 = 22. The first two paths lie over fixed fields, whose bytes then serve both as path
    // and as number; in the second, 14 letters and their zero fill bytes 4 to 18 exactly.
    const Case ex[] = {
        // code, narrow text, offset, length, wait, time-out, address, port, thread id, value
        {"0x14 path over the originator's thread id",
         B({0x14, 4, 17, 2, 0, 0, 0, 0, 0, 127, 0, 0, 1, 0, 80, 0, 0, "a", 0, "hi", 0}), "a"},
        {"0x14 path from the wait flag to the end of the fixed part",
         B({0x14, 4, 4, 15, "wtimeaddrportt", 0, "hi", 0}), "wtimeaddrportt"},
        {"0x14 path at its usual offset", B({0x14, 4, 19, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ".a", 0,
                                             "hi", 0}),
         ".a"},
    };
    for (const Case& c : ex) {
        SCOPED_TRACE(c.name);
        WriteDataExRequest decoded;
        ASSERT_EQ(decoded.Decode(c.bytes.data(), c.bytes.size()), ERR_OK);
        EXPECT_EQ(decoded.path, c.path);
        EXPECT_STREQ(decoded.value.GetAscii(), "hi");
    }

    // code, parent type, path offset, path length; then the first record's offset and name length
    // behind the path, and one int32 record.
    const Bytes record = B({2, "x", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7});
    // Both heads have 9 bytes, which is where they place the first record. In the first case the
    // path starts at byte 3, the length byte, so its first character is that length, 4. The
    // expected text is written as two literals because "\x04ab" would be taken as one long hex
    // escape.
    const Case multi[] = {
        {"0x15 path starting at its own length byte", B({0x15, 5, 3, 4, "ab", 0, 9, 2}), "\x04" "ab"},
        {"0x15 path at its usual offset", B({0x15, 5, 4, 3, ".p", 0, 9, 2}), ".p"},
    };
    for (const Case& c : multi) {
        SCOPED_TRACE(c.name);
        Bytes request = c.bytes;
        request.insert(request.end(), record.begin(), record.end());
        WriteDataMultiRequest decoded;
        ASSERT_EQ(decoded.Decode(request.data(), request.size()), ERR_OK);
        EXPECT_EQ(decoded.parentPath, c.path);
        ASSERT_EQ(decoded.records.size(), 1u);
        EXPECT_EQ(decoded.records[0].name, "x");
        EXPECT_EQ(decoded.records[0].value.GetInt(), 7);
    }
}

TEST(ResRequests, WriteDataMultiRefusesValuesRecordByRecord) {
    // The first record has a one-byte value and so 24 bytes, from 9 to 32. Its type is unknown and
    // its size cannot be derived from it, so the second record can be found only through the
    // offset 33.
    const Bytes request = B({0x15, 5, 4, 3, ".p", 0, 9, 2,
                             // record at 9: unknown type 0x33, next record at 33
                             // (type, name, next offset, next name length, wait, time-out,
                             // originator address, port and thread, value)
                             0x33, "x", 0, 0, 0, 0, 33, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                             // record at 33: int32 7, the last
                             2, "y", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7});
    WriteDataMultiRequest decoded;
    // The request as a whole decodes without error; a refused value is noted in valueStatus of its
    // own record. Callers must look at that field before they use a record's value.
    ASSERT_EQ(decoded.Decode(request.data(), request.size()), ERR_OK);
    ASSERT_EQ(decoded.records.size(), 2u);
    EXPECT_EQ(decoded.records[0].name, "x");
    EXPECT_EQ(decoded.records[0].valueStatus, ERR_REPLY_UNKNOWN_TYPE);
    EXPECT_EQ(decoded.records[1].name, "y");
    EXPECT_EQ(decoded.records[1].valueStatus, ERR_OK);
    EXPECT_EQ(decoded.records[1].value.GetInt(), 7);

    // The first record as an int32 of one byte.
    // A next offset at or past the end of the request ends the walk: that record is the last and its
    // value runs to the end.
    for (const unsigned next : {36u, 37u, 0xFFFFu}) {
        SCOPED_TRACE(next);
        // The offset is split into its high and low byte by hand, so 0xFFFF gives FF FF. The name
        // length behind it stays 2, which shows that the walk ends on the offset, not on a zero
        // length.
        const Bytes last = B({0x15, 5, 4, 3, ".p", 0, 9, 2, 2, "x", 0, 0, 0, static_cast<int>(next >> 8),
                              static_cast<int>(next & 0xFF), 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5});
        // Guards the premise of the loop: the first value tried, 36, must be exactly the end of
        // the request.
        ASSERT_EQ(last.size(), 36u);
        ASSERT_EQ(decoded.Decode(last.data(), last.size()), ERR_OK);
        ASSERT_EQ(decoded.records.size(), 1u);
        EXPECT_EQ(decoded.records[0].name, "x");
        EXPECT_EQ(decoded.records[0].valueStatus, ERR_OK);
        EXPECT_EQ(decoded.records[0].value.GetInt(), 5);
    }

    Bytes shortValue = request;
    // Byte 9 is the type of the first record. As an int32 it has one value byte, at 32, before the
    // next record at 33, where four are needed. The value must not borrow bytes from its
    // neighbour, and the neighbour must still decode.
    shortValue[9] = 2;
    ASSERT_EQ(decoded.Decode(shortValue.data(), shortValue.size()), ERR_OK);
    ASSERT_EQ(decoded.records.size(), 2u);
    EXPECT_EQ(decoded.records[0].valueStatus, ERR_REPLY_WRONG_INDATA_SIZE);
    EXPECT_EQ(decoded.records[1].value.GetInt(), 7);
}

// A written value is read by its type's own size: bytes after it in the request (or in a batch
// record, up to the next record) are not read.
TEST(ResRequests, BytesAfterAWrittenValueAreNotRead) {
    WriteDataExRequest ex;
    // Two bytes of 9 follow the int32. The simple write 0x11 is stricter: there, one byte after an
    // int32 is refused with 0xA9.
    const Bytes exRequest = B({0x14, 2, 19, 3, 1, 0, 0, 0, 100, 127, 0, 0, 1, 0x12, 0x34, 1, 2, 3, 4, "ab", 0,
                               0, 0, 0, 5, 9, 9});
    ASSERT_EQ(ex.Decode(exRequest.data(), exRequest.size()), ERR_OK);
    EXPECT_EQ(ex.value.GetInt(), 5);

    WriteDataMultiRequest multi;
    // The first record has its usual 27 bytes and two more, so the next offset is 9 + 27 + 2 = 38.
    // Reading the value from the end of the record instead of its start would give a wrong number.
    const Bytes multiRequest = B({0x15, 5, 4, 3, ".p", 0, 9, 2,
                                  // record at 9: int32 6 and two bytes more, next record at 38
                                  2, "x", 0, 0, 0, 0, 38, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 9,
                                  9,
                                  // record at 38: int32 7 and one byte more, the last
                                  2, "y", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 9});
    ASSERT_EQ(multi.Decode(multiRequest.data(), multiRequest.size()), ERR_OK);
    ASSERT_EQ(multi.records.size(), 2u);
    EXPECT_EQ(multi.records[0].valueStatus, ERR_OK);
    EXPECT_EQ(multi.records[0].value.GetInt(), 6);
    EXPECT_EQ(multi.records[1].valueStatus, ERR_OK);
    EXPECT_EQ(multi.records[1].value.GetInt(), 7);
}

TEST(ResRequests, EncodersRefuseFieldsThatDoNotFit) {
    // The same buffer goes through every refused encoding and must still be empty at the end: an
    // encoder that fails may not leave part of a request behind.
    Bytes out;
    EXPECT_EQ(Make<CountedPathRequest>([](auto& r) { r.path = std::string(256, 'a'); }).Encode(out), ERR_BAD_PARAMETER);
    EXPECT_EQ(Make<AuthHostRequest>([](auto& r) { r.user = std::string(20, 'u'); }).Encode(out), ERR_BAD_PARAMETER);
    // The length 3 is passed because a string built from the bare literal would end at the
    // embedded zero. On the wire that zero would end the path early and the server would see "a".
    EXPECT_EQ(Make<ReadDataRequest>([](auto& r) { r.path = std::string("a\0b", 3); }).Encode(out), ERR_BAD_PARAMETER);
    // Lengths and offsets that would not fit their one- or two-byte fields.
    EXPECT_EQ(Make<IterateChildReply>([](auto& r) { r.name = std::string(256, 'n'); }).Encode(out), ERR_BAD_PARAMETER);
    // The length byte of this layout includes the closing zero, so 255 characters already need
    // 256. The counted path above has no zero and is tried with 256 characters.
    EXPECT_EQ(Make<WriteDataExRequest>([](auto& r) {
                  r.path = std::string(255, 'p');
                  r.value = V(1);
              }).Encode(out),
              ERR_BAD_PARAMETER);
    // A file name of 65536 bytes pushes the offsets of everything behind it beyond two bytes.
    EXPECT_EQ(Make<DumpSetRequest>([](auto& r) { r.fileName = std::string(0x10000, 'f'); }).Encode(out),
              ERR_BAD_PARAMETER);
    EXPECT_EQ(Make<WriteDataRequest>([](auto& r) {
                  r.path = "a";
                  r.value = V(static_cast<V::VALUE_TYPE_T>(0));  // no value type
              }).Encode(out),
              ERR_BAD_PARAMETER);
    EXPECT_EQ(WriteDataMultiRequest().Encode(out), ERR_BAD_PARAMETER);  // no records
    EXPECT_TRUE(out.empty());
}

// Exactly the request codes of the protocol are requests; reply codes and others are not.
TEST(ResRequests, RequestCodesAreKnownByTheirValues) {
    // The list is written out because the codes follow no simple rule: 0x0A, 0x0C, 0x14 and 0x24
    // are even like many reply codes, yet they are requests.
    const std::vector<int> requests = {0x01, 0x0A, 0x0C, 0x11, 0x13, 0x14, 0x15, 0x21, 0x23, 0x24, 0x25, 0x31,
                                       0x33, 0x41, 0x43, 0x45, 0x47, 0x53, 0x61, 0x63, 0x71, 0x91, 0x93, 0xA0,
                                       0xA2, 0xA4, 0xA6, 0xC0, 0xC2, 0xD0, 0xE0, 0xE2, 0xF0, 0xFA};
    // The counter is an int: an unsigned char would wrap from 255 to 0 and the loop would never
    // end. As an int the code is also printed as a number, not as a character.
    for (int code = 0; code <= 0xFF; ++code) {
        const bool isRequest = std::find(requests.begin(), requests.end(), code) != requests.end();
        EXPECT_EQ(IsRequestCode(static_cast<unsigned char>(code)), isRequest) << std::hex << code;
    }
}

TEST(ResRequests, SubscriptionTypesFollowKindAndTransport) {
    struct Case {
        unsigned char kind;
        unsigned char t;
        CResource::RES_SUBSCR_T expected;
    };
    // Kind 1 asks for the lasting type of a transport. Kind 2 gives the five-minute type with
    // transport 0 and the plain type elsewhere; other kinds give the plain type. A transport not
    // in the table, such as 7 or 0x13, falls back to QUEUE even for kind 1. The function takes the
    // byte as it is, so an add request must remove the 0x10 first.
    const Case cases[] = {
        {1, 0, CResource::UDP_FOREVER}, {2, 0, CResource::UDP_5MIN}, {7, 0, CResource::UDP},
        {1, 1, CResource::QUEUE_FOREVER}, {2, 1, CResource::QUEUE}, {1, 2, CResource::EVENT_FOREVER},
        {0, 2, CResource::EVENT}, {1, 3, CResource::UDPv2_FOREVER}, {2, 3, CResource::UDPv2},
        {1, 4, CResource::QUEUE_FOREVER_LOW_PRIO}, {9, 4, CResource::QUEUE_LOW_PRIO},
        {1, 5, CResource::QUEUE_AGGR_FOREVER}, {2, 5, CResource::QUEUE_AGGR},
        {1, 6, CResource::QUEUE_AGGR_FOREVER_LOW_PRIO}, {2, 6, CResource::QUEUE_AGGR_LOW_PRIO},
        {1, 7, CResource::QUEUE}, {1, 0x13, CResource::QUEUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.t));
        EXPECT_EQ(SubscriptionTypeFor(c.kind, c.t), c.expected);
    }
    // The remove request takes the whole transport byte: 0x13 is no UDP transport there.
    RemoveSubscrRequest remove;
    remove.kind = 1;
    remove.transport = 0x13;
    EXPECT_FALSE(remove.IsUdpForm());
    EXPECT_EQ(remove.SubscriptionType(), CResource::QUEUE);

    EXPECT_EQ(TreeSubscriptionTypeFor(false, 1, 0), CResource::UDP_FOREVER);
    EXPECT_EQ(TreeSubscriptionTypeFor(false, 2, 0), CResource::UDP_5MIN);
    EXPECT_EQ(TreeSubscriptionTypeFor(false, 3, 0), CResource::UDP);
    EXPECT_EQ(TreeSubscriptionTypeFor(false, 2, 1), CResource::QUEUE);
    EXPECT_EQ(TreeSubscriptionTypeFor(false, 1, 2), CResource::EVENT_FOREVER);
    EXPECT_EQ(TreeSubscriptionTypeFor(false, 1, 3), CResource::QUEUE);
    // Transport 3 is where the first argument matters: with kind 1 it gives QUEUE when false and
    // UDP_FOREVER when true. Kind 2 gives QUEUE even when it is true, so the two directions cannot
    // share one table.
    EXPECT_EQ(TreeSubscriptionTypeFor(true, 1, 3), CResource::UDP_FOREVER);
    EXPECT_EQ(TreeSubscriptionTypeFor(true, 2, 3), CResource::QUEUE);
}

}  // namespace
}  // namespace ResWire
}  // namespace VREX
