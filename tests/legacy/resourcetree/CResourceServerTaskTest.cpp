// The request handlers of the resource server task, driven through ProcessData with request
// bytes built from the protocol's tables and checked against the reply bytes.

#include "legacy/resourcetree/CResourceServerTask.h"

#include <arpa/inet.h>

#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/ResRequests.h"
#include "legacy/resourcetree/ResWireBytes.h"
#include "tests/legacy/resourcetree/FakeResourceTree.h"
#include "tests/legacy/resourcetree/ScriptedResourcePeer.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/SysLogCapture.h"
#include "legacy/resourcetree/detail/ServerTaskSupport.h"

namespace {

using VREX::CResource;
using VREX::CResourceServerTask;
using VREX::CResourceValue;
using VREX::CServerResource;
using VREX::ResWire::ByteWriter;
using VREX::ResWire::Bytes;
using servertree_test::Opened;
using servertree_test::TestQueue;
using servertree_test::TestTree;
using servertree_test::UdpReceiver;

// The type a node travels as and the path of a node created through a mount point are the
// task's own operations on any node, not class-wide helpers.
static_assert(std::is_same_v<decltype(&CResourceServerTask::FlattenType),
                             unsigned char (CResourceServerTask::*)(CResource*)>);
// Each assert compares the exact pointer-to-member type, so a changed return type, parameter or
// constness stops the build before a test runs. Taking the address without a cast also requires
// that neither name is overloaded.
static_assert(std::is_same_v<decltype(&CResourceServerTask::CheckPrefixMountPath),
                             void (CResourceServerTask::*)(const VREX::CResourcePath&, VREX::CResourcePath&)>);

// Rights for nodes that a caller other than the owner may read, write and subscribe to. Nodes
// added with the defaults alone, such as "secret", serve as the counterpart that refuses such
// callers.
constexpr unsigned kOthersGetSet = CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_OTHER_GET |
                                   CResource::RES_ATTR_OTHER_SET | CResource::RES_ATTR_SUBSCR;

// A request proper built field by field.
struct Req {
    // Each helper appends here and returns the same object, so a request is one chained
    // expression. In Req()...bytes the vector belongs to a temporary: it lasts for the full
    // expression, which is enough for an argument to Run, but a variable has to take a copy.
    Bytes bytes;
    Req& u8(unsigned v) { ByteWriter(bytes).u8(v); return *this; }
    Req& be16(unsigned v) { ByteWriter(bytes).be16(v); return *this; }
    Req& be32(std::uint32_t v) { ByteWriter(bytes).be32(v); return *this; }
    // The text goes out with its terminating zero. Requests that need a path without that zero use
    // raw() instead.
    Req& cstr(const std::string& s) { ByteWriter(bytes).cstr(s); return *this; }
    // One length byte, then the characters without a zero. The length has to fit in that byte, so
    // the text may be at most 255 characters long.
    Req& counted(const std::string& s) { u8(static_cast<unsigned>(s.size())); ByteWriter(bytes).bytes(s.data(), s.size()); return *this; }
    Req& raw(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); return *this; }
};

// GoogleTest builds a new fixture for each test, so every test starts with the same small tree and
// may change values, rights and settings without affecting another.
class ServerTaskTest : public ::testing::Test {
protected:
    // The reply buffer has to exist before Run flushes it. Its result is checked with EXPECT
    // because the ASSERT macros return from the function, which a constructor does not allow.
    ServerTaskTest() {
        task.SetTree(&t.tree);
        EXPECT_EQ(task.InitReplyBuffer(), ERR_OK);
        // The owner may create and delete below this entry, while others may create but are given
        // no delete right. The refused deletion by a guest further down depends on that
        // difference.
        camera = t.Entry(t.root(), "camera", kOthersGetSet | CResource::RES_ATTR_OTHER_CREATE |
                                                 CResource::RES_ATTR_OWNER_CREATE | CResource::RES_ATTR_OWNER_DELETE);
        // Four different bytes, so that a reply in the wrong byte order cannot match by accident.
        t.Value(camera, "gain", CResourceValue(0x12345678), kOthersGetSet);
        t.Value(camera, "level", CResourceValue(1.5), kOthersGetSet);
        // The 300 is the text's maximum length, not its present one. It comes back in the limits
        // section as 0x012C.
        t.Value(camera, "name", CResourceValue("cam", 300u), kOthersGetSet);
        t.Value(camera, "secret", CResourceValue(7), CResource::RES_ATTR_ADD_DEFAULTS);  // owner (root) only
    }

    // The reply ProcessData appends for the request, run for the identity.
    Bytes Run(const Bytes& request, CResource::USER_IDENT_T ident = {0, 0x0100007F}) {
        // Handlers append to the buffer, so the previous request's reply has to be dropped first
        // or it would stand in front of this one.
        task.ReplyBuffer().Flush();
        // ProcessData is given a pointer to writable bytes. The copy keeps the caller's request
        // unchanged, which lets the tables of cases stay const.
        Bytes copy = request;
        const unsigned result = task.ProcessData(copy.data(), static_cast<unsigned>(copy.size()), &ident);
        Bytes reply = task.ReplyContent();
        // For a request that is answered, the result is the number of bytes appended. A request
        // whose handler returns a status without building a reply breaks this equality and has to
        // call ProcessData directly.
        EXPECT_EQ(result, reply.size());
        return reply;
    }
    // Byte i holds i * 7 modulo 256, so byte 37 is 259 - 256 = 3. A shifted or truncated transfer
    // shows up as a wrong byte. The value is made with COPY_TYPE_COPY because the local vector is
    // gone when this function returns. The final 5 reappears in bytes 6 to 9 of the value section.
    void AddTransparent(const char* name, std::size_t size) {
        std::vector<char> data(size);
        for (std::size_t i = 0; i < size; ++i) {
            data[i] = static_cast<char>(i * 7);
        }
        t.Value(camera, name,
                CResourceValue(data.data(), static_cast<unsigned>(size), CResourceValue::COPY_TYPE_COPY,
                               CResourceValue::VALUE_HINT_NONE, 5),
                kOthersGetSet);
    }
    // Reads straight from the tree with no identity, bypassing the task, so a write is confirmed
    // independently of the reply it got. The path has to name an existing integer node. Closing
    // matters, since a node that is still open cannot be deleted.
    int ReadInt(const char* path) {
        CResource* node = nullptr;
        EXPECT_EQ(t.tree.OpenResource(path, &node, nullptr), ERR_OK);
        CResourceValue value;
        node->Get(value, nullptr);
        node->Close();
        return value.GetInt();
    }

    // Declared before the task, and therefore destroyed after it: the task holds a pointer to this
    // tree for its whole life.
    TestTree t;
    CServerResource* camera = nullptr;
    CResourceServerTask task;
};

// A refusal is 0xFF followed by one code byte. Some handlers append a 32-bit status after these
// two bytes, and the tests for those compare the longer form.
Bytes Err(unsigned code) { return Bytes{0xFF, static_cast<unsigned char>(code)}; }

TEST_F(ServerTaskTest, ReadsValuesByType) {
    // The answer is 0x02, the type byte, then the value with its high byte first. This request
    // carries one more byte after the path; the reads below leave it out and are answered all the
    // same.
    EXPECT_EQ(Run(Req().u8(0x01).cstr(".camera.gain").u8(1).bytes), (Bytes{0x02, 0x02, 0x12, 0x34, 0x56, 0x78}));
    // 1.5 as an IEEE double has sign 0, exponent 1023 (0x3FF) and a fraction starting with 0x8,
    // which gives 3F F8 and six zero bytes.
    EXPECT_EQ(Run(Req().u8(0x01).cstr(".camera.level").bytes),
              (Bytes{0x02, 0x03, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Run(Req().u8(0x01).cstr(".camera.name").bytes), (Bytes{0x02, 0x04, 'c', 'a', 'm', 0}));
    // An entry lists its children's names, each with its zero.
    const Bytes list = Run(Req().u8(0x01).cstr(".camera").bytes);
    // Skips the reply code and the type byte. The string keeps the embedded zeros, and the names
    // are searched for rather than compared as a whole, so the order of the children is left open.
    const std::string names(list.begin() + 2, list.end());
    EXPECT_EQ(list[1], 0x05);
    // The explicit length 5 makes the zero part of the search text. Without it the literal would
    // end at "gain" and would also match a longer name beginning that way.
    EXPECT_NE(names.find(std::string("gain\0", 5)), std::string::npos);
    EXPECT_NE(names.find(std::string("secret\0", 7)), std::string::npos);
}

TEST_F(ServerTaskTest, ErrorsOfOpensAndReads) {
    struct Case {
        const char* name;
        Bytes request;
        CResource::USER_IDENT_T ident;
        Bytes reply;
    };
    const CResource::USER_IDENT_T root{0, 0x0100007F};
    // A user id other than the owner's, from the same address as root, so the difference between
    // the two comes from the id alone.
    const CResource::USER_IDENT_T guest{2, 0x0100007F};
    // Readable by others but not by its owner, and its read fails: the node has no read at all.
    struct NoRead final : CServerResource {
        using CServerResource::CServerResource;
        // Only the read itself fails. The node grants OTHER_GET, so the guest passes the rights
        // check and reaches this function, which separates "may not read" from "cannot be read".
        unsigned int GetImpl(CResourceValue&) const override { return ERR_UNSUPPORTED; }
    };
    t.Add(camera, new NoRead("unreadable", CResourceValue(3), CResource::RES_ATTR_OTHER_GET));
    // Several rows fix the order of the checks as well as the code. Iteration mode 3 answers 0xA7
    // for an existing path but 0xA0 for a missing one, so the path is resolved before the mode is
    // judged. An empty request and a path without its zero share 0xA9, while an unknown request
    // code has its own answer, 0xA6.
    const Case cases[] = {
        {"missing path", Req().u8(0x01).cstr(".camera.none").bytes, root, Err(0xA0)},
        {"unterminated path", Req().u8(0x01).raw({'.', 'a'}).bytes, root, Err(0xA9)},
        // A plain read answers a refused reader with 0xA1, the combined read with 0xAA.
        {"refused reader", Req().u8(0x01).cstr(".camera.secret").bytes, guest, Err(0xA1)},
        {"refused reader, combined", Req().u8(0x0C).cstr(".camera.secret").bytes, guest, Err(0xAA)},
        {"refused reader, old combined", Req().u8(0x0A).cstr(".camera.secret").bytes, guest, Err(0xAA)},
        // A node without a read the other way round: 0xAA for the plain read, 0xA1 for the combined one.
        {"unreadable node", Req().u8(0x01).cstr(".camera.unreadable").bytes, guest, Err(0xAA)},
        {"unreadable node, combined", Req().u8(0x0C).cstr(".camera.unreadable").bytes, guest, Err(0xA1)},
        {"unknown code", Req().u8(0x77).bytes, root, Err(0xA6)},
        {"empty request", Bytes{}, root, Err(0xA9)},
        {"iteration mode 3", Req().u8(0x53).u8(3).counted(".camera").bytes, root, Err(0xA7)},
        {"iteration mode 3 of a missing path", Req().u8(0x53).u8(3).counted(".x").bytes, root, Err(0xA0)},
        {"iterate a missing path", Req().u8(0x53).u8(0).counted(".x").bytes, root, Err(0xA0)},
        {"version", Req().u8(0xF0).bytes, root, Bytes{0xF1, 0x0C}},
        {"verify", Req().u8(0x47).counted(".camera.gain").bytes, root, Bytes{0x48}},
        {"verify a missing path", Req().u8(0x47).counted(".nothing").bytes, root, Err(0xA0)},
    };
    for (const Case& c : cases) {
        // Adds the row's name to any failure reported inside this pass, which is otherwise hard to
        // place because all rows share one EXPECT line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.request, c.ident), c.reply);
    }
}

TEST_F(ServerTaskTest, TransparentDataTravelOnlyByCopyInTheCombinedRead) {
    AddTransparent("frame", 3000);
    // The plain read has no form for transparent data and refuses it even with the trailing byte
    // set.
    EXPECT_EQ(Run(Req().u8(0x01).cstr(".camera.frame").u8(1).bytes), Err(0xA5));
    const Bytes reply = Run(Req().u8(0x0C).cstr(".camera.frame").u8(1).bytes);
    // 8 bytes of header, 41 of attributes, 18 for the fixed part of the value, 2 of limits and
    // 3000 of data make 3069. The data come last, after the limits, and not directly behind the
    // value's fixed part.
    ASSERT_EQ(reply.size(), 8u + 41 + 18 + 2 + 3000);
    EXPECT_EQ(reply[0], 0x0D);
    // The section length covers only the 18 fixed bytes. A reader that expected the data to be
    // counted here would look for the limits in the wrong place.
    EXPECT_EQ(VREX::ResWire::GetBe16(&reply[4]), 18u);  // value section
    const std::size_t value = 8 + 41;
    EXPECT_EQ(Bytes(reply.begin() + value, reply.begin() + value + 2), (Bytes{0x02, 0x08}));
    // The fixed part holds the data's size in bytes 2 to 5 and the number given to the value's
    // constructor in bytes 6 to 9.
    EXPECT_EQ(VREX::ResWire::GetBe32(&reply[value + 2]), 3000u);
    EXPECT_EQ(VREX::ResWire::GetBe32(&reply[value + 6]), 5u);
    EXPECT_EQ(Bytes(reply.begin() + value + 18, reply.begin() + value + 20), (Bytes{0x46, 0x08}));
    // Samples seven positions, from 0 to 2994. The offset of 20 steps over the 18 fixed bytes and
    // the 2 bytes of limits.
    for (std::size_t i = 0; i < 3000; i += 499) {
        EXPECT_EQ(reply[value + 20 + i], static_cast<unsigned char>(i * 7));
    }
    // The reference form names memory of this process: refused, and no data follow.
    const Bytes byReference = Run(Req().u8(0x0C).cstr(".camera.frame").u8(0).bytes);
    // The refusal takes the place of the value inside its section, whose length drops from 18 to
    // 2. The attributes before it and the limits after it are still sent, so the whole reply is 8
    // + 41 + 2 + 2 = 53 bytes.
    EXPECT_EQ(VREX::ResWire::GetBe16(&byReference[4]), 2u);
    EXPECT_EQ(Bytes(byReference.begin() + 49, byReference.begin() + 51), Err(0xAA));
    EXPECT_EQ(byReference.size(), 8u + 41 + 2 + 2);
}

TEST_F(ServerTaskTest, OldCombinedReadRollsBackAValueTooLongForItsSection) {
    // Section lengths in the old combined reply are single bytes, so a section cannot exceed 255.
    // A text of 300 characters does not fit, although it is well within its own maximum of 400.
    t.Value(camera, "long", CResourceValue(std::string(300, 'x').c_str(), 400u), kOthersGetSet);
    const Bytes reply = Run(Req().u8(0x0A).cstr(".camera.long").u8(1).bytes);
    ASSERT_GE(reply.size(), 4u);
    EXPECT_EQ(reply[0], 0x0B);
    // The header is four bytes here: the reply code, then one length byte each for the attributes
    // and the value, then one more byte. The sections start at offset 4, and the limits directly
    // after the shortened value at 4 + 41 + 2 = 47.
    EXPECT_EQ(reply[1], 41);
    EXPECT_EQ(reply[2], 2);  // 0xFF 0xA5, the text's bytes rolled back
    EXPECT_EQ(Bytes(reply.begin() + 4 + 41, reply.begin() + 4 + 43), Err(0xA5));
    // The limits section follows: the maximum length.
    EXPECT_EQ(Bytes(reply.begin() + 4 + 43, reply.end()), (Bytes{0x46, 0x04, 0x00, 0x01, 0x00, 0, 0, 0x01, 0x90}));
}

// The section builders append to the reply buffer itself and answer what they appended (for
// transparent data: the data bytes, with the section's fixed part in the caller's slot).
TEST_F(ServerTaskTest, SectionBuildersAppendToTheReplyBufferAndAnswerTheirLength) {
    AddTransparent("frame", 3000);
    // Built from the same formula as AddTransparent. Both have to change together or the
    // comparison of the data fails.
    Bytes frame(3000);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<unsigned char>(i * 7);
    }
    // Eighteen bytes: 0x02 and type 0x08, the size 0x0BB8 (3000), the number 5, and eight zero
    // bytes.
    const Bytes frameHeader{0x02, 0x08, 0, 0, 0x0B, 0xB8, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0};
    const CResource::USER_IDENT_T root{0, 0x0100007F};
    struct Case {
        const char* name;
        const char* path;
        CResourceValue::COPY_TYPE_T copyType;
        // The limit counts the section's own two leading bytes too. "cam" takes 2 + 3 + 1 = 6
        // bytes, so a limit of 5 is one too few and the section becomes a two-byte refusal.
        unsigned maxSize;
        // Whether the caller provides the 18-byte slot for the fixed part of transparent data.
        // Without one there is nowhere to put that part, and the builder refuses with 0xA5.
        bool slot;
        unsigned result;
        Bytes reply;
        Bytes header;  // the slot afterwards
    };
    // The refusal by reference is written twice, into the slot and into the reply buffer, and its
    // result is 2. In the successful copy the two differ: the slot gets the fixed part, the buffer
    // only the 3000 data bytes, and the result counts the latter.
    const Case cases[] = {
        {"int32", ".camera.gain", CResourceValue::COPY_TYPE_COPY, 0xFFFFFFFFu, false, 6,
         Bytes{0x02, 0x02, 0x12, 0x34, 0x56, 0x78}, Bytes{}},
        {"text beyond maxSize, rolled back", ".camera.name", CResourceValue::COPY_TYPE_COPY, 5, false, 2, Err(0xA5),
         Bytes{}},
        {"transparent by copy", ".camera.frame", CResourceValue::COPY_TYPE_COPY, 0xFFFFFFFFu, true, 3000, frame,
         frameHeader},
        {"transparent by reference", ".camera.frame", CResourceValue::COPY_TYPE_REFERENCE, 0xFFFFFFFFu, true, 2,
         Err(0xAA), Err(0xAA)},
        {"transparent without a slot", ".camera.frame", CResourceValue::COPY_TYPE_COPY, 0xFFFFFFFFu, false, 2,
         Err(0xA5), Bytes{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CResource* node = nullptr;
        ASSERT_EQ(t.tree.OpenResource(c.path, &node, nullptr), ERR_OK);
        CResourceValue value;
        // The value is fetched by copy in every row. The copy type under test is passed to
        // ReadDataInternal separately, so a refusal comes from the builder and not from the way
        // the value was read.
        value.SetCopyType(CResourceValue::COPY_TYPE_COPY);
        ASSERT_EQ(node->Get(value, &root), ERR_OK);
        // The builders append, and ReplyContent is compared as a whole, so bytes left from the
        // previous row would make this one fail.
        task.ReplyBuffer().Flush();
        unsigned char slot[18] = {};
        EXPECT_EQ(task.ReadDataInternal(node, node->GetAttr(), value, c.copyType, c.maxSize, &root,
                                        c.slot ? slot : nullptr),
                  c.result);
        EXPECT_EQ(task.ReplyContent(), c.reply);
        if (c.slot) {
            // Compares only as many slot bytes as the row expects: all 18 after a copy, just the
            // two refusal bytes after a request by reference.
            EXPECT_EQ(Bytes(slot, slot + c.header.size()), c.header);
        }
        node->Close();
    }

    CResource* node = nullptr;
    ASSERT_EQ(t.tree.OpenResource(".camera.name", &node, nullptr), ERR_OK);
    CResourceValue value;
    ASSERT_EQ(node->Get(value, &root), ERR_OK);
    // Flushed once for both calls that follow. The second builder has to append behind the first,
    // giving 41 + 9 = 50 bytes with the limits starting at offset 41.
    task.ReplyBuffer().Flush();
    EXPECT_EQ(task.ReadAttributesInternal(node, value, node->GetAttr()), 41u);
    EXPECT_EQ(task.ReadLimitsInternal(node, value, 0xFFFFFFFFu), 9u);
    const Bytes both = task.ReplyContent();
    ASSERT_EQ(both.size(), 41u + 9u);
    EXPECT_EQ(both[0], 0x42);
    // The limits: the text's maximum length, 300.
    EXPECT_EQ(Bytes(both.begin() + 41, both.end()), (Bytes{0x46, 0x04, 0x00, 0x01, 0x00, 0, 0, 0x01, 0x2C}));
    node->Close();
}

TEST_F(ServerTaskTest, WritesCheckTypeLengthAndRights) {
    // Without extra bytes the request is 1 + 1 + 4 + 1 = 7 bytes long: code, type, ".ab" with its
    // zero, and the value. A time-out adds exactly four, so 7 and 11 bytes are accepted while 10
    // and 12 are refused.
    const auto boolWrite = [](std::size_t extra) {
        Req r;
        r.u8(0x13).u8(1).cstr(".ab").u8(1);
        for (std::size_t i = 0; i < extra; ++i) {
            r.u8(0);
        }
        return r.bytes;
    };
    t.Value(t.root(), "ab", CResourceValue(false), kOthersGetSet);
    AddTransparent("frame", 16);
    t.Add(camera, new CServerResource("3", CResource::RES_TYPE_INDEX, kOthersGetSet));
    t.Add(t.root(), new CServerResource("m", 0x111Bu, nullptr));
    // Byte 2 gives the offset of the path and byte 3 its length with the zero. The fixed fields
    // add up to 5 + 4 + 4 + 2 + 4 = 19, hence the 19. Anyone who adds a field here has to raise
    // that number as well.
    const auto writeEx = [](const std::string& path, const Bytes& value) {
        return Req().u8(0x14).u8(2).u8(19).u8(static_cast<unsigned>(path.size() + 1)).u8(0).be32(0).be32(0).be16(0)
            .be32(0).cstr(path).raw(value).bytes;
    };
    struct Case {
        const char* name;
        Bytes request;
        CResource::USER_IDENT_T ident;
        Bytes reply;
    };
    const CResource::USER_IDENT_T root{0, 0x0100007F};
    // Each refusal is reached with everything before it in order, so a row shows which check
    // answers. Type 12 on an integer node gives 0xA8, because the mismatch with the node is found
    // first; 0xA7 needs a type that matches the node and still cannot be written. The last row is
    // five bytes long but places its path at offset 19 with length 40, so the bounds have to be
    // checked before the path is read.
    const Case cases[] = {
        {"int32 to a double node", Req().u8(0x11).u8(2).cstr(".camera.level").be32(3).bytes, root, Err(0xA8)},
        {"waiting bool, 10 bytes", [&] { Bytes b = boolWrite(4); b.pop_back(); return b; }(), root, Err(0xA9)},
        {"waiting bool, 11 bytes", boolWrite(4), root, Bytes{0x12, 0}},
        {"waiting bool, 12 bytes", boolWrite(5), root, Err(0xA9)},
        {"waiting bool without time-out", boolWrite(0), root, Bytes{0x12, 0}},
        {"refused writer", Req().u8(0x11).u8(2).cstr(".camera.secret").be32(1).bytes, {2, 1}, Err(0xAA)},
        {"transparent by reference", Req().u8(0x11).u8(8).cstr(".camera.frame").u8(0).be32(4).be32(0).be32(0).be32(0).bytes,
         root, Err(0xAA)},
        // Entries, indexes and mount points have no value to write: their type is unknown to a write.
        {"an entry written as an entry", Req().u8(0x11).u8(5).cstr(".camera").u8(0).bytes, root, Err(0xA7)},
        {"an index written as an index", Req().u8(0x11).u8(6).cstr(".camera.3").u8(0).bytes, root, Err(0xA7)},
        {"a mount point written as one", Req().u8(0x11).u8(9).cstr(".m").u8(0).bytes, root, Err(0xA7)},
        // The node is checked before the value: where it is missing, refused or of another type, that is the answer.
        {"short value for a missing node", Req().u8(0x11).u8(2).cstr(".camera.none").be16(1).bytes, root, Err(0xA0)},
        {"short value for a refused writer", Req().u8(0x11).u8(2).cstr(".camera.secret").be16(1).bytes, {2, 1},
         Err(0xAA)},
        {"unknown type for an int32 node", Req().u8(0x11).u8(12).cstr(".camera.gain").be32(1).bytes, root, Err(0xA8)},
        {"WriteDataEx: short value for a missing node", writeEx(".camera.none", Bytes{0, 1}), root, Err(0xA0)},
        {"WriteDataEx: short value", writeEx(".camera.gain", Bytes{0, 1}), root, Err(0xA9)},
        {"WriteDataEx: path past the end", Bytes{0x14, 2, 19, 40, 0}, root, Err(0xA9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.request, c.ident), c.reply);
    }
    EXPECT_EQ(Run(Req().u8(0x11).u8(2).cstr(".camera.gain").be32(99).bytes), (Bytes{0x12, 0}));
    // The reply alone would not show that the value was stored, so it is read back from the tree.
    EXPECT_EQ(ReadInt(".camera.gain"), 99);
    // WriteDataEx reports the failed write's status.
    t.Value(camera, "small", CResourceValue(1, 0, 10), kOthersGetSet);
    const Bytes ex = Req().u8(0x14).u8(2).u8(19).u8(14).u8(0).be32(0).be32(0).be16(0).be32(0).cstr(".camera.small")
                         .be32(50).bytes;
    const Bytes refused = Run(ex);
    // Two bytes of refusal and a 32-bit status. Only a status other than zero is required, not a
    // particular one.
    ASSERT_EQ(refused.size(), 6u);
    EXPECT_EQ(Bytes(refused.begin(), refused.begin() + 2), Err(0xA5));
    EXPECT_NE(VREX::ResWire::GetBe32(&refused[2]), 0u);
}

TEST_F(ServerTaskTest, BatchWritesAnswerEveryRecordAndReportAnyFailure) {
    VREX::ResWire::WriteDataMultiRequest multi;
    multi.parentType = 5;
    multi.parentPath = ".camera";
    // Takes the type byte from the value itself, so a record is consistent in itself and a type
    // error can come only from the node it is aimed at.
    const auto record = [](const char* name, const CResourceValue& value) {
        VREX::ResWire::WriteRecord r;
        r.type = static_cast<unsigned char>(value.Type());
        r.name = name;
        r.value = value;
        return r;
    };
    // One record for each outcome, run as a guest: written, no such child, an integer for a double
    // node, and no right to write. The good record comes first so that the later failures could
    // undo it if the batch were all or nothing.
    multi.records = {record("gain", CResourceValue(5)), record("nothing", CResourceValue(1)),
                     record("level", CResourceValue(3)), record("secret", CResourceValue(8))};
    Bytes request;
    ASSERT_EQ(multi.Encode(request), ERR_OK);
    const Bytes reply = Run(request, {2, 0x0100007F});
    VREX::ResWire::WriteDataMultiReply decoded;
    ASSERT_EQ(decoded.Decode(reply.data(), reply.size()), 0);
    EXPECT_FALSE(decoded.allWritten);
    ASSERT_EQ(decoded.results.size(), 4u);
    EXPECT_EQ(decoded.results[0].code, 0);
    EXPECT_EQ(decoded.results[1].code, 0xA0);  // no such child: not "written"
    EXPECT_EQ(decoded.results[2].code, 0xA8);
    EXPECT_EQ(decoded.results[3].code, 0xAA);
    // The first record stays written although three others failed: a batch is not rolled back.
    EXPECT_EQ(ReadInt(".camera.gain"), 5);

    multi.records = {record("gain", CResourceValue(6)), record("level", CResourceValue(2.0))};
    // The vector still holds the first batch, so it is emptied before the next request is encoded
    // into it.
    request.clear();
    ASSERT_EQ(multi.Encode(request), ERR_OK);
    const Bytes written = Run(request);
    // When every record is written, the reply begins like that of a successful single write.
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 2), (Bytes{0x12, 0}));
}

// A write that names its originator keeps the port and thread it names, but the address is always that of the
// connection: a client cannot pass its changes off as another host's, in a single write or in a batch.
TEST_F(ServerTaskTest, TheOriginatorOfAWriteIsTheConnectionsAddress) {
    VREX::ResWire::WireOriginator claimed;
    // Both addresses are in network byte order, as the task receives them, and they differ, so the
    // final comparison can tell the claimed address from the real one.
    claimed.address = htonl(0x0A010203);  // 10.1.2.3
    claimed.port = 4000;
    claimed.threadId = 7;
    const CResource::USER_IDENT_T peer{2, htonl(0xC0A80105)};  // 192.168.1.5
    // The information subscribers of the two nodes are told the originator of each change.
    TestQueue info(L"originators");
    ASSERT_EQ(info.status(), ERR_OK);
    CResource* nodes[2] = {nullptr, nullptr};
    const char* paths[2] = {".camera.gain", ".camera.level"};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(t.tree.OpenResource(paths[i], &nodes[i], nullptr), ERR_OK);
        // Both subscriptions share one queue. The parameters 50 and 51 tell which node a message
        // belongs to.
        ASSERT_EQ(nodes[i]->AddInfoSubscr(CResource::QUEUE_FOREVER, info.id(), 0, 50u + i, 0, nullptr), ERR_OK);
    }

    VREX::ResWire::WriteDataExRequest single;
    single.type = static_cast<unsigned char>(CResourceValue::VALUE_TYPE_INT32);
    single.path = paths[0];
    single.originator = claimed;
    single.value = CResourceValue(11);
    Bytes request;
    ASSERT_EQ(single.Encode(request), ERR_OK);
    // Only the reply code is checked here. What the write recorded as its originator is seen
    // later, in the message to the subscriber.
    EXPECT_EQ(Run(request, peer).at(0), 0x12);

    VREX::ResWire::WriteDataMultiRequest multi;
    multi.parentType = 5;
    multi.parentPath = ".camera";
    VREX::ResWire::WriteRecord record;
    record.type = static_cast<unsigned char>(CResourceValue::VALUE_TYPE_DOUBLE);
    record.name = "level";
    record.originator = claimed;
    record.value = CResourceValue(2.5);
    multi.records = {record};
    request.clear();
    ASSERT_EQ(multi.Encode(request), ERR_OK);
    EXPECT_EQ(Run(request, peer).at(0), 0x12);

    // Messages are expected in the order of the writes, gain first and level second, so pass i has
    // to receive parameter 50 + i.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(paths[i]);
        const auto message = info.Next(5000);
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->param, 50u + i);
        CResourceValue::ORIGINATOR_T told{};
        // The message starts with the address, and the port follows at offset 4. Copying with
        // memcpy avoids reading through a pointer that may not be aligned for these types.
        std::memcpy(&told.address, message->data, sizeof told.address);
        std::memcpy(&told.port, message->data + 4, sizeof told.port);
        EXPECT_EQ(told.address, peer.address);
        EXPECT_EQ(told.port, claimed.port);
        // The queue is a local and is destroyed before the fixture's tree, so the subscriptions
        // are taken back first, with the same queue, id and parameter they were added with.
        nodes[i]->RemoveSubscr(CResource::QUEUE_FOREVER, info.id(), 0, 50u + i, nullptr);
        nodes[i]->Close();
    }
}

TEST_F(ServerTaskTest, InstancesAreCreatedRenamedAndDeleted) {
    const Bytes created = Run(Req().u8(0x24).cstr(".camera").cstr("unit").bytes);
    // The reply carries the full path of the new node, which is how a client learns it, above all
    // for a numbered create where it chose no name itself.
    EXPECT_EQ(created, (Req().u8(0x22).u8(0).cstr(".camera.unit").bytes));
    const Bytes numbered = Run(Req().u8(0x23).cstr(".camera").be32(100).bytes);
    ASSERT_GE(numbered.size(), 3u);
    EXPECT_EQ(numbered[0], 0x22);
    // The byte after the request code is the child number plus 4. With the fixture's four
    // children, the unit and the numbered node, the camera has six by now, so number 4 exists.
    EXPECT_EQ(Run(Req().u8(0x53).u8(4 + 4).counted(".camera").bytes).at(0), 0x54);  // child number 4
    // The 6 is the length of the new name with its zero. It stands before the path, while the name
    // itself comes after it.
    EXPECT_EQ(Run(Req().u8(0x91).u8(6).counted(".camera.unit").cstr("other").bytes), (Bytes{0x92, 0}));
    EXPECT_EQ(Run(Req().u8(0x31).cstr(".camera.other").bytes), (Bytes{0x32, 0}));
    // The deletion used the new name, so this also shows that the rename moved the node instead of
    // adding a second one.
    EXPECT_EQ(Run(Req().u8(0x47).counted(".camera.other").bytes), Err(0xA0));
    // A create request that ends inside its path builds no reply: the handler's result is a status.
    {
        Bytes unterminated = Req().u8(0x21).raw({'.', 'c'}).bytes;
        const CResource::USER_IDENT_T root{0, 0x0100007F};
        task.ReplyBuffer().Flush();
        // Run cannot be used here, because it expects the result to equal the reply's size, and
        // this result is an error status with an empty reply.
        EXPECT_EQ(task.ProcessData(unterminated.data(), static_cast<unsigned>(unterminated.size()), &root),
                  ERR_BAD_DATA);
        EXPECT_TRUE(task.ReplyContent().empty());
    }
    // A named create without its name's zero is still answered.
    EXPECT_EQ(Run(Req().u8(0x24).cstr(".camera").raw({'u'}).bytes), Err(0xA9));
    // Rights: a guest may not delete.
    EXPECT_EQ(Run(Req().u8(0x31).cstr(".camera.gain").bytes, {2, 1}), Err(0xA4));
}

TEST_F(ServerTaskTest, TheCreateRightIsThatOfTheRequestNotOfTheThreadRunningIt) {
    // Only the owner (root) may add below this entry; the test's thread itself runs as root.
    t.Entry(t.root(), "private", kOthersGetSet | CResource::RES_ATTR_OWNER_CREATE);
    const Bytes named = Req().u8(0x24).cstr(".private").cstr("unit").bytes;
    EXPECT_EQ(Run(named, {2, 1}), Err(0xAA));
    EXPECT_EQ(Run(Req().u8(0x21).cstr(".private").bytes, {2, 1}), Err(0xAA));
    // Asked as root, so the answer means that the node is absent and not that the caller may not
    // see it.
    EXPECT_EQ(Run(Req().u8(0x47).counted(".private.unit").bytes), Err(0xA0));  // nothing was made
    // The same bytes succeed for the owner. The refusals above therefore came from the identity in
    // the request and not from its form.
    EXPECT_EQ(Run(named), (Req().u8(0x22).u8(0).cstr(".private.unit").bytes));
}

TEST_F(ServerTaskTest, AFailedDeletionIsLoggedOnce) {
    quarn::testing::SysLogCapture log;
    // The delete right is granted on purpose, so that the deletion gets past the rights check and
    // fails only because the node is in use.
    t.Value(camera, "temp", CResourceValue(1), kOthersGetSet | CResource::RES_ATTR_OWNER_DELETE);
    CResource* held = nullptr;
    // This second open is what blocks the deletion. It has to stay open until the request has been
    // answered.
    ASSERT_EQ(t.tree.OpenResource(".camera.temp", &held, nullptr), ERR_OK);
    EXPECT_EQ(Run(Req().u8(0x31).cstr(".camera.temp").bytes), Err(0xA5));  // still open elsewhere
    held->Close();
    EXPECT_EQ(quarn::testing::SysLogCapture::count("Failed to delete node .camera.temp, err=0x"), 1);
}

TEST_F(ServerTaskTest, AttributesReportRefusalAndKeepBitsTheRequestCannotExpress) {
    // The short form ends after eight flags and the long form adds seven more. Both are accepted,
    // so the fields of the longer tail have to be treated as optional.
    const auto setAttributes = [](const char* path, bool shortForm) {
        Req r;
        r.u8(0x43).counted(path);
        for (unsigned char flag : {1, 1, 0, 0, 1, 1, 0, 0}) {  // get, set, create, delete, subscr, persist, sync, rec
            r.u8(flag);
        }
        if (!shortForm) {
            for (unsigned char flag : {0, 0, 0, 0, 0, 0, 0}) {  // rename, notify parent, 3 ignored, default, op
                r.u8(flag);
            }
        }
        return r.bytes;
    };
    EXPECT_EQ(Run(setAttributes(".camera.gain", true)), (Bytes{0x44, 0}));
    CResource* node = nullptr;
    ASSERT_EQ(t.tree.OpenResource(".camera.gain", &node, nullptr), ERR_OK);
    const unsigned attr = node->GetAttr();
    node->Close();
    // Four of the flags were sent as 1, and four of the bits under the mask are expected to be
    // set. The mask also covers bits that have to be clear, so a handler that only ever added
    // rights would fail here.
    EXPECT_EQ(attr & 0x700Fu, 0x5003u);
    EXPECT_NE(attr & CResource::RES_ATTR_OTHER_GET, 0u);  // not expressed by the request: kept
    EXPECT_NE(attr & CResource::RES_ATTR_RENAME, 0u);
    // A node that refuses the change answers so.
    EXPECT_EQ(Run(setAttributes(".camera.gain", false), {2, 1}), Err(0xAA));
}

TEST_F(ServerTaskTest, RefusedFormsFromTheNetwork) {
    quarn::testing::ScratchDirectory scratch;
    struct Case {
        const char* name;
        Bytes request;
        Bytes reply;
    };
    // These run with the settings a new task starts with and as root, so the refusals do not
    // depend on the caller. The queue subscription is the one row whose answer also carries a
    // 32-bit status, ERR_PERMISSION.
    const Case cases[] = {
        {"queue subscription", Req().u8(0xA0).be32(1).u8(0).u8(1).u8(1).u8(1).be32(7).be32(0).counted(".camera.gain")
                                   .be32(0).bytes,
         Req().u8(0xFF).u8(0xAA).be32(ERR_PERMISSION).bytes},
        {"tree subscription by event", Req().u8(0xA4).u8(2).be32(1).u8(1).be32(1).be32(0).be32(0).u8(0).bytes,
         Err(0xAA)},
        {"dump without a directory", Req().u8(0x61).counted(".camera").cstr("out.rsc").bytes, Err(0xAA)},
        {"reload without a directory", Req().u8(0x71).counted(".camera").cstr("in.rsc").u8(1).u8(0).cstr("").bytes,
         Err(0xAA)},
        {"mount", Req().u8(0xE0).counted(".camera").counted("m").counted("127.0.0.1").be16(1).bytes, Err(0xAA)},
        {"unmount", Req().u8(0xE2).counted(".camera.gain").bytes, Err(0xAA)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.request), c.reply);
    }
    VREX::ResServerSettings settings;
    // From here on a directory is set and mounts are allowed, so the refusals below can no longer
    // come from a disabled feature. They come from the request: no hash check, a name that leaves
    // the directory, or a node of the wrong type.
    settings.fileDirectory = scratch.path();
    settings.allowMounts = true;
    task.SetSettings(settings);
    const Case enabled[] = {
        {"reload without a hash check", Req().u8(0x71).counted(".camera").cstr("in.rsc").u8(0).u8(0).cstr("").bytes,
         Err(0xAA)},
        {"dump outside the directory", Req().u8(0x61).counted(".camera").cstr("../out.rsc").bytes, Err(0xAA)},
        {"dump to an absolute name", Req().u8(0x61).counted(".camera").cstr("/tmp/out.rsc").bytes, Err(0xAA)},
        {"mount below a value", Req().u8(0xE0).counted(".camera.gain").counted("m").counted("127.0.0.1").be16(1).bytes,
         Err(0xA8)},
        {"unmount of a value", Req().u8(0xE2).counted(".camera.gain").bytes, Err(0xA8)},
    };
    for (const Case& c : enabled) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.request), c.reply);
    }
}

// A tree that has no memory left to open a node.
// A node whose value copies find no memory, as the copy of a large transparent value may not.
class ExhaustedNode : public CServerResource {
public:
    ExhaustedNode(const char* name, unsigned attr) : CServerResource(name, CResourceValue(0), attr) {}
    // Replaces the whole read, including the rights check, so the exception leaves the node the
    // moment a handler asks for its value and has to be caught further up.
    unsigned int Get(CResourceValue&, const USER_IDENT_T*) const override { throw std::bad_alloc(); }
    unsigned int Set(const CResourceValue&, RES_WAIT_T, unsigned int, const USER_IDENT_T*) override {
        throw std::bad_alloc();
    }
};

TEST_F(ServerTaskTest, MemoryThatRunsOutEndsTheRequestNotTheServer) {
    t.Add(camera, new ExhaustedNode("frame", kOthersGetSet));
    // The parent has a lock of its own: a second unlock finds nothing to release.
    ASSERT_EQ(camera->Lock(), ERR_OK);
    ASSERT_EQ(camera->Unlock(), ERR_OK);
    // Establishes the probe used below: on an entry that is not locked, Unlock fails.
    ASSERT_NE(camera->Unlock(), ERR_OK);

    EXPECT_EQ(Run(Req().u8(0x01).cstr(".camera.frame").u8(1).bytes), Err(0xAE));
    EXPECT_EQ(Run(Req().u8(0x0C).cstr(".camera.frame").u8(1).bytes), Err(0xAE));
    // A batch write that runs out of memory leaves its parent unlocked.
    const Bytes batch = Req()
                            .u8(0x15).u8(0x05).u8(4).u8(8).cstr(".camera").u8(14).u8(6)
                            .u8(2).cstr("frame").be32(0).u8(0).u8(0).be32(0).be32(0).be16(0).be32(0).be32(5)
                            .bytes;
    // In the batch, 4 and 8 are the offset and the length of ".camera" with its zero, and 6 is the
    // length of "frame" with its zero. The record writes the integer 5, which reaches Set and
    // throws while the batch is being worked on.
    EXPECT_EQ(Run(batch), Err(0xAE));
    // A failing Unlock means that no lock was left behind. If the exception had skipped the
    // release, this call would succeed.
    EXPECT_NE(camera->Unlock(), ERR_OK);
    // The task goes on serving.
    EXPECT_EQ(Run(Req().u8(0x01).cstr(".camera.gain").bytes), (Bytes{0x02, 0x02, 0x12, 0x34, 0x56, 0x78}));
}

class NoMemoryTree : public resourcetree_test::FakeTree {
public:
    using FakeTree::OpenResource;
    // Fails without touching the caller's node pointer, so a handler has to go by the status. This
    // override would hide the base class's other overloads, which is why they are brought in by
    // name above.
    unsigned int OpenResource(const VREX::CResourcePath&, CResource**, const USER_IDENT_T*) override {
        return ERR_OUT_OF_MEMORY;
    }
};

TEST(ServerTaskOpenFailures, OutOfMemoryIsAnsweredAsSuchOnlyByTheHandlersThatTellItApart) {
    NoMemoryTree tree;
    CResourceServerTask task;
    task.SetTree(&tree);
    VREX::ResServerSettings settings;
    // With mounts disabled the two mount requests would be answered 0xAA, and the failing open
    // would never be seen.
    settings.allowMounts = true;
    task.SetSettings(settings);
    ASSERT_EQ(task.InitReplyBuffer(), ERR_OK);
    struct Case {
        const char* name;
        Bytes request;
        unsigned code;
    };
    // The first seven handlers report any failed open as a missing node, 0xA0. The other eight
    // pass on that memory ran out, 0xAE. A client sees this difference, so moving a handler from
    // one group to the other changes the protocol.
    const Case cases[] = {
        {"read", Req().u8(0x01).cstr(".a").bytes, 0xA0},
        {"combined read", Req().u8(0x0C).cstr(".a").u8(1).bytes, 0xA0},
        {"write", Req().u8(0x11).u8(2).cstr(".a").be32(1).bytes, 0xA0},
        {"create", Req().u8(0x21).cstr(".a").bytes, 0xA0},
        {"delete", Req().u8(0x31).cstr(".a").bytes, 0xA0},
        {"read attributes", Req().u8(0x41).cstr(".a").bytes, 0xA0},
        {"iterate", Req().u8(0x53).u8(0).counted(".a").bytes, 0xA0},
        {"set attributes", Req().u8(0x43).counted(".a").raw(Bytes(8, 0)).bytes, 0xAE},
        {"read limits", Req().u8(0x45).counted(".a").bytes, 0xAE},
        {"verify", Req().u8(0x47).counted(".a").bytes, 0xAE},
        {"rename", Req().u8(0x91).u8(2).counted(".a").cstr("b").bytes, 0xAE},
        {"subscribe", Req().u8(0xA0).be32(1).be16(1).u8(1).u8(0).counted(".a").bytes, 0xAE},
        {"unsubscribe", Req().u8(0xA2).be32(1).be16(1).u8(1).u8(0).counted(".a").bytes, 0xAE},
        {"mount", Req().u8(0xE0).counted(".a").counted("m").counted("127.0.0.1").be16(1).bytes, 0xAE},
        {"unmount", Req().u8(0xE2).counted(".a").bytes, 0xAE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This task has no fixture around it, so the steps of Run are repeated here without its
        // check of the result.
        task.ReplyBuffer().Flush();
        Bytes request = c.request;
        const CResource::USER_IDENT_T ident{0, 0x0100007F};
        task.ProcessData(request.data(), static_cast<unsigned>(request.size()), &ident);
        EXPECT_EQ(task.ReplyContent(), Err(c.code));
    }
}

TEST_F(ServerTaskTest, MountsConnectOnlyForAFreeNameOrAMountPoint) {
    VREX::testing_peers::ScriptedResourcePeer other;
    VREX::ResServerSettings settings;
    settings.allowMounts = true;
    task.SetSettings(settings);
    const auto mount = [&](const char* name) {
        return Req().u8(0xE0).counted(".camera").counted(name).counted("127.0.0.1").be16(other.port()).bytes;
    };
    EXPECT_EQ(Run(mount("remote")), (Bytes{0xE1, 0}));
    // Counting connections on the peer shows what the replies cannot: whether the task really
    // connected, and how often.
    EXPECT_EQ(other.Connections(), 1u);
    CResource* remote = nullptr;
    ASSERT_EQ(t.tree.OpenResource(".camera.remote", &remote, nullptr), ERR_OK);
    EXPECT_EQ(remote->Type(), CResource::RES_TYPE_MOUNT);
    remote->Close();
    // A name taken by a node that is no mount point is refused before anything is connected.
    EXPECT_EQ(Run(mount("gain")), Err(0xAD));
    // Still one connection, so the name was checked first. Checking it after connecting would give
    // the same reply but raise this count.
    EXPECT_EQ(other.Connections(), 1u);
    // A mount point is connected again.
    EXPECT_EQ(Run(mount("remote")), (Bytes{0xE1, 0}));
    EXPECT_EQ(other.Connections(), 2u);
}

TEST(ServerTaskFileNames, StayBelowTheDirectory) {
    struct Case {
        const char* name;
        bool contained;
    };
    // The check is stricter than the test's name suggests: "a//b" and "./a" would stay below the
    // directory and are refused all the same. Empty components count as well, which is why "sub/"
    // fails.
    const Case cases[] = {{"a.rsc", true},   {"sub/a.rsc", true}, {"", false},         {"/etc/passwd", false},
                          {"../a", false},   {"a/../../b", false}, {"a//b", false},     {"./a", false},
                          {"a\\b", false},   {"a\nb", false},      {"sub/", false},     {"..", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VREX::detail::IsContainedRelativeName(c.name), c.contained);
    }
}

TEST_F(ServerTaskTest, UdpSubscriptionsNotifyTheRequestersOwnAddress) {
    UdpReceiver receiver;
    // The request names a port but no address. The address for the notifications can come only
    // from the identity passed along with the request.
    const Bytes subscribe =
        Req().u8(0xA0).be32(42).be16(receiver.port()).u8(1).u8(0).counted(".camera.gain").bytes;
    const CResource::USER_IDENT_T requester{2, static_cast<unsigned int>(UdpReceiver::address())};
    EXPECT_EQ(Run(subscribe, requester), (Bytes{0xA1, 0}));
    // Written by root while the subscriber is user 2, so the datagram has to go where the
    // subscription says and not back to the writer.
    EXPECT_EQ(Run(Req().u8(0x11).u8(2).cstr(".camera.gain").be32(77).bytes), (Bytes{0x12, 0}));
    const std::vector<unsigned char> datagram = receiver.Next();
    // The fields read below occupy bytes 8 to 15, so anything shorter than 16 bytes has to stop
    // the test here.
    ASSERT_GE(datagram.size(), 16u);
    EXPECT_EQ(servertree_test::Be32(datagram, 8), 42u);   // the subscription id
    EXPECT_EQ(servertree_test::Be32(datagram, 12), 77u);  // the value
    // Repeats the id, the port and the path of the subscription, with only the request code
    // changed, so that it names the same subscription.
    const Bytes remove = Req().u8(0xA2).be32(42).be16(receiver.port()).u8(1).u8(0).counted(".camera.gain").bytes;
    EXPECT_EQ(Run(remove, requester), (Bytes{0xA3, 0}));
    // Removing it a second time is an error, which shows that the first removal really took the
    // subscription out.
    EXPECT_EQ(Run(remove, requester), Err(0xA5));
}

}  // namespace
