// The request functions of the client library against the scripted peer: the bytes they send, how they read the
// replies of the protocol's tables, and how they refuse malformed replies.

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <functional>
#include <string>
#include <vector>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CResourceClientLib.h"
#include "legacy/resourcetree/CResourceSet.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/CResourceValueSet.h"
#include "legacy/resourcetree/ResFrame.h"
#include "legacy/resourcetree/ResRequests.h"
#include "tests/legacy/resourcetree/ClientReplayAll.h"
#include "tests/legacy/resourcetree/ClientTestSupport.h"
#include "tests/legacy/resourcetree/FrameMutation.h"
#include "tests/support/Eventually.h"
#include "tests/support/TricklingPeer.h"

namespace VREX {
namespace {

using namespace clienttest;
using wiretest::Hex;
using V = CResourceValue;
using Ident = CResource::USER_IDENT_T;

TEST(ResClientRequests, HeaderFormsFollowTheProtocolVersion) {
    const Ident user7{7, 0};
    struct Case {
        unsigned char version;
        const Ident* ident;
        Bytes frame;
    };
    const Case cases[] = {
        {0, &user7, B({0xFE, 0, 0, 0, 0, 0, 0, 4, 0x47, 2, ".a"})},
        {5, &user7, B({0xFE, 1, 0, 0, 0, 0, 0, 8, 0xF2, 2, 0, 7, 0x47, 2, ".a"})},
        // Version 6 and later add the address item; without an address in the identity it is the local one.
        {12, &user7, B({0xFE, 2, 0, 0, 0, 0, 0, 14, 0xF2, 2, 0, 7, 0xF3, 4, 127, 0, 0, 1, 0x47, 2, ".a"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.version));
        LibConnection link(c.version);
        link.peer.Answer(0x47, PeerAction::Reply({0x48}));
        EXPECT_EQ(link.lib.ResVerify(link.comm, link.send, link.recv, c.ident, ".a"), 0);
        const auto requests = link.peer.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(Hex(requests[0].frame), Hex(c.frame));
    }
}

TEST(ResClientRequests, ReadDataDecodesEveryValueType) {
    struct Case {
        const char* name;
        unsigned char version;
        Bytes reply;
        std::function<void(const V&)> check;
    };
    const auto isInt = [](int n) { return [n](const V& v) { EXPECT_EQ(v.Type(), V::VALUE_TYPE_INT32); EXPECT_EQ(v.GetInt(), n); }; };
    const auto isText = [](const char* t) {
        return [t](const V& v) { EXPECT_EQ(v.Type(), V::VALUE_TYPE_ASCII); EXPECT_STREQ(v.GetAscii(), t); };
    };
    const Case cases[] = {
        {"int32", 12, B({0x02, 2, 0, 0, 0x01, 0x02}), isInt(0x102)},
        {"bool", 12, B({0x02, 1, 1}), [](const V& v) { EXPECT_TRUE(v.GetBool()); }},
        {"double 1.0", 12, B({0x02, 3, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}), [](const V& v) { EXPECT_EQ(v.GetDouble(), 1.0); }},
        {"text", 12, B({0x02, 4, "abc", 0}), isText("abc")},
        {"empty text", 12, B({0x02, 4, 0}), isText("")},
        {"wide text", 12, B({0x02, 7, 'h', 0, 'i', 0, 0, 0}),
         [](const V& v) { EXPECT_EQ(v.Type(), V::VALUE_TYPE_UNICODE); EXPECT_STREQ(v.GetUnicode(), L"hi"); }},
        {"index children", 12, B({0x02, 6, "x", 0, "y", 0}), isText("x\ny")},
        {"entry without children", 12, B({0x02, 5, 0}), isText("")},
        {"mount point at 10", 12, B({0x02, 9, "cam", 0, 0x56, 0x78, 1}), isText("cam:5678/tcp")},
        {"mount point at 9 leaves the value", 9, B({0x02, 9, "cam", 0, 0x56, 0x78, 1}), isInt(77)},
        {"too short to decode leaves the value", 12, B({0x02, 2}), isInt(77)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LibConnection link(c.version);
        link.peer.Answer(0x01, PeerAction::Reply(c.reply));
        V value(77);
        EXPECT_EQ(link.lib.ResReadData(link.comm, link.send, link.recv, nullptr, "a", value), 0);
        c.check(value);
    }
}

// Every malformed reply is refused with its code, cleanly (the suite runs under ASan).
TEST(ResClientRequests, MalformedRepliesAreRefused) {
    using Call = std::function<int(LibConnection&)>;
    const Call verify = [](LibConnection& l) { return l.lib.ResVerify(l.comm, l.send, l.recv, nullptr, ".a"); };
    const Call read = [](LibConnection& l) {
        V value;
        return l.lib.ResReadData(l.comm, l.send, l.recv, nullptr, ".a", value);
    };
    const Call iterate = [](LibConnection& l) {
        char* name = nullptr;
        const int result = l.lib.ResIterate(l.comm, l.send, l.recv, nullptr, ".a", 0, &name);
        EXPECT_EQ(name, nullptr);
        return result;
    };
    const Call create = [](LibConnection& l) {
        char* name = nullptr;
        const int result = l.lib.ResCreateInstance(l.comm, l.send, l.recv, nullptr, ".a", 0, 0, &name);
        EXPECT_EQ(name, nullptr);
        return result;
    };
    const Call combined = [](LibConnection& l) {
        V value;
        return l.lib.ResReadAttrDataLimits(l.comm, l.send, l.recv, nullptr, ".a", nullptr, value);
    };
    const Call verifyBatch = [](LibConnection& l) {
        V path(".a");
        CResourceValueSet paths;
        CResourceValueSet results;
        paths << path;
        return l.lib.ResVerifyMulti(l.comm, l.send, l.recv, nullptr, paths, results);
    };
    struct Case {
        const char* name;
        unsigned char code;
        PeerAction answer;
        const Call& call;
        int expected;
    };
    const int closed = static_cast<int>(ERR_CANT_READ_SOCKET);
    const Case cases[] = {
        {"no frame marker", 0x47, PeerAction::Raw(B({0xAB, 0, 0, 0, 0, 0, 0, 1, 0x48})), verify, -104},
        {"unexpected reply code", 0x47, PeerAction::Reply({0x49}), verify, -103},
        {"error reply", 0x47, PeerAction::Reply({0xFF, 0xAA}), verify, 0xAA},
        {"error code outside the table", 0x47, PeerAction::Reply({0xFF, 0x10}), verify, -103},
        {"closed without a reply", 0x47, PeerAction::Close(), verify, closed},
        {"closed inside the body", 0x47, PeerAction::Raw(B({0xFE, 0, 0, 0, 0, 0, 0, 10, 0x48, 0})), verify, closed},
        {"empty body", 0x47, PeerAction::Raw(B({0xFE, 0, 0, 0, 0, 0, 0, 0})), verify, -103},
        {"body above the protocol's limit", 0x01, PeerAction::Raw(B({0xFE, 0, 0, 0, 0x04, 0, 0, 1})), read, -105},
        {"unknown value type", 0x01, PeerAction::Reply({0x02, 0x0A, 0}), read, -103},
        {"int32 cut short", 0x01, PeerAction::Reply({0x02, 2, 0, 0}), read, -103},
        {"text without its zero", 0x01, PeerAction::Reply(B({0x02, 4, "ab"})), read, -103},
        {"transparent by reference", 0x01, PeerAction::Reply(B({0x02, 8, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4})), read,
         -103},
        {"iterate name length lies", 0x53, PeerAction::Reply(B({0x54, 5, "a", 0})), iterate, -103},
        {"created path without its zero", 0x21, PeerAction::Reply(B({0x22, 0, ".a"})), create, -103},
        {"section lengths past the reply", 0x0C, PeerAction::Reply({0x0D, 0, 0, 41, 0, 3, 0, 2}), combined, -103},
        {"batch item past the reply", 0xF4, PeerAction::Reply({0xF5, 4, 0, 0, 0, 9, 0x48}), verifyBatch, -103},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LibConnection link(12);
        // The peer closes after its answer, so that discarding the rest of the stream ends at once.
        link.peer.Answer(c.code, c.answer.AndClose());
        EXPECT_EQ(c.call(link), c.expected);
    }
}

TEST(ResClientRequests, ReplyLongerThanTheBufferIsDrainedUnlessTheRequestAllowsIt) {
    LibConnection link(12);
    // Discarding the stream ends after one time-out in which nothing arrives: keep it short here.
    link.comm.timeout = 300;
    link.lib.ResSetTimeout(300);
    Bytes longText{0x02, 4};
    longText.insert(longText.end(), 2999, 'x');
    longText.push_back(0);
    link.peer.AnswerOnce(0x47, PeerAction::Reply(longText));
    link.peer.Answer(0x47, PeerAction::Reply({0x48}));
    link.peer.Answer(0x01, PeerAction::Reply(longText));

    EXPECT_EQ(link.lib.ResVerify(link.comm, link.send, link.recv, nullptr, ".a"), -105);
    // The stream was emptied: the next exchange reads its own reply.
    EXPECT_EQ(link.lib.ResVerify(link.comm, link.send, link.recv, nullptr, ".a"), 0);
    // A read accepts it, in a buffer of its own.
    V value;
    ASSERT_EQ(link.lib.ResReadData(link.comm, link.send, link.recv, nullptr, ".a", value), 0);
    EXPECT_EQ(std::string(value.GetAscii()), std::string(2999, 'x'));
}

TEST(ResClientRequests, AReplyThatNeverEndsFailsAtItsDeadlineAndClosesTheConnection) {
    // Every receive gets a byte well within the 200 ms time-out (a pause of 10 ms, so that a loaded
    // machine does not make the trickle look quiet); only the whole reply is late.
    using std::chrono::milliseconds;
    constexpr unsigned timeout = 200;
    struct Case {
        const char* name;
        Bytes prefix;
        milliseconds pause;
        int expected;
    };
    const Case cases[] = {
        // A valid header announcing 2000 body bytes, trickled with its body: 20 s in all.
        {"slow body", B({0xFE, 0, 0, 0, 0, 0, 0x07, 0xD0}), milliseconds(10), -106},
        // Discarding a stream that never goes quiet: slowly, and as fast as the connection goes.
        {"trickle without a frame marker", {}, milliseconds(10), -104},
        {"flood without a frame marker", {}, milliseconds(0), -104},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quarn::testing::TricklingPeer peer(c.prefix, 0xAB, c.pause);
        CResourceClientLibSocket lib("127.0.0.1", peer.port());
        ASSERT_EQ(lib.Open(), 0u);
        ASSERT_EQ(lib.ResSetTimeout(timeout), 0);
        const ResCommType comm{ResCommType::KIND_TCP, timeout, 0};
        unsigned char send[ResWire::kClientBufferSize] = {};
        unsigned char recv[ResWire::kClientBufferSize] = {};
        // A hang guard: the exchange ends about two time-outs after the first byte.
        const auto [inTime, result] = quarn::testing::returnsWithin(
            peer, std::chrono::seconds(10), [&] { return lib.ResVerify(comm, send, recv, nullptr, ".a"); });
        EXPECT_TRUE(inTime);
        EXPECT_EQ(result, c.expected);
        // The stream is out of step with the requests: the connection is closed, and stays so.
        EXPECT_EQ(lib.TmpGetSocket(), -1);
        EXPECT_TRUE(quarn::testing::eventually([&] { return peer.closedByClient() == 1u; }));
        EXPECT_EQ(lib.ResVerify(comm, send, recv, nullptr, ".a"), -ENOTCONN);
    }
}

TEST(ResClientRequests, RequestsLargerThanTheSendBufferAreBuiltInABufferOfTheirOwn) {
    LibConnection link(12);
    link.peer.Answer(0x11, PeerAction::Reply({0x12, 0}));
    link.peer.Answer(0x01, PeerAction::Reply({0x02, 2, 0, 0, 0, 1}));
    std::memset(link.send, 0x5A, sizeof link.send);
    const std::string text(3000, 't');
    const std::string path = "." + std::string(2500, 'p');

    EXPECT_EQ(link.lib.ResWriteData(link.comm, link.send, link.recv, nullptr, ".a", V(text.c_str()), 0, 0), 0);
    V value;
    EXPECT_EQ(link.lib.ResReadData(link.comm, link.send, link.recv, nullptr, path.c_str(), value), 0);

    for (unsigned char b : link.send) {
        ASSERT_EQ(b, 0x5A);  // the send buffer was never written
    }
    const auto writes = link.peer.Requests(0x11);
    ASSERT_EQ(writes.size(), 1u);
    ResWire::WriteDataRequest written;
    ASSERT_EQ(written.Decode(writes[0].request.data(), writes[0].request.size()), 0u);
    EXPECT_EQ(std::string(written.value.GetAscii()), text);
    const auto reads = link.peer.Requests(0x01);
    ASSERT_EQ(reads.size(), 1u);
    ResWire::ReadDataRequest read;
    ASSERT_EQ(read.Decode(reads[0].request.data(), reads[0].request.size()), 0u);
    EXPECT_EQ(read.path, path);
    // A path too long for its length byte is refused before anything is sent.
    EXPECT_EQ(link.lib.ResVerify(link.comm, link.send, link.recv, nullptr, path.c_str()),
              static_cast<int>(ERR_BAD_PARAMETER));
    EXPECT_EQ(link.peer.Count(0x47), 0u);
}

TEST(ResClientRequests, StatusRepliesGiveTheServersStatus) {
    struct Case {
        const char* name;
        Bytes reply;
        int expected;
    };
    const Case cases[] = {
        {"written", {0x12, 0}, 0},
        {"failed with a status", {0xFF, 0xA5, 0x64, 0x06, 0, 0}, 0x64060000},
        // The status is read from any error reply of 6 bytes or more.
        {"failed with a status and a byte more", {0xFF, 0xA5, 0x64, 0x06, 0, 0, 0x99}, 0x64060000},
        // A zero status cannot turn a failed write into a success.
        {"failed with status 0", {0xFF, 0xA5, 0, 0, 0, 0}, 0xA5},
        {"failed without a status", {0xFF, 0xAA}, 0xAA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LibConnection link(12);
        link.peer.Answer(0x14, PeerAction::Reply(c.reply));
        link.peer.Answer(0xA0, PeerAction::Reply(c.reply[0] == 0x12 ? Bytes{0xA1, 0} : c.reply));
        EXPECT_EQ(link.lib.ResWriteDataEx(link.comm, link.send, link.recv, nullptr, ".a", V(5), 0, 0), c.expected);
        EXPECT_EQ(link.lib.ResAddSubscriber(link.comm, link.send, link.recv, nullptr, ".a", 1, 9, 1, 0, 0, 0, 0, 0),
                  c.expected);
    }
}

TEST(ResClientRequests, WriteDataExCarriesTheLocalEndAsOriginator) {
    LibConnection link(12);
    link.peer.Answer(0x14, PeerAction::Reply({0x12, 0}));
    V local(5);
    V remote(6);
    remote.SetOriginator({0x0A000001u, 4000, 77});
    EXPECT_EQ(link.lib.ResWriteDataEx(link.comm, link.send, link.recv, nullptr, ".a", local, 1, 300), 0);
    EXPECT_EQ(link.lib.ResWriteDataEx(link.comm, link.send, link.recv, nullptr, ".a", remote, 0, 0), 0);
    const auto writes = link.peer.Requests(0x14);
    ASSERT_EQ(writes.size(), 2u);
    ResWire::WriteDataExRequest first;
    ResWire::WriteDataExRequest second;
    ASSERT_EQ(first.Decode(writes[0].request.data(), writes[0].request.size()), 0u);
    ASSERT_EQ(second.Decode(writes[1].request.data(), writes[1].request.size()), 0u);
    EXPECT_EQ(first.originator.address, wiretest::Ipv4("127.0.0.1"));
    EXPECT_NE(first.originator.port, 0);
    EXPECT_EQ(first.wait, 1);
    EXPECT_EQ(first.timeout, 300u);
    EXPECT_EQ(second.originator.address, 0x0A000001u);
    EXPECT_EQ(second.originator.port, 4000);
    EXPECT_EQ(second.originator.threadId, 77u);
}

TEST(ResClientRequests, ShortAttributeSectionsFillOnlyWhatTheyHold) {
    LibConnection link(12);
    Attr attr;
    attr.type = 4;
    attr.word = 0xFFFFFFFFu;
    attr.uid = 3;
    attr.children = 9;
    Bytes whole = attr.Section();
    link.peer.AnswerOnce(0x41, PeerAction::Reply(Bytes(whole.begin(), whole.begin() + 23)));
    link.peer.AnswerOnce(0x41, PeerAction::Reply(Bytes(whole.begin(), whole.begin() + 16)));

    ResAttr read;
    std::memset(&read, 0x77, sizeof read);
    ASSERT_EQ(link.lib.ResReadAttributes(link.comm, link.send, link.recv, ".a", &read), 0);
    EXPECT_EQ(read.type, 4);
    EXPECT_EQ(read.defaultHinted, 1);
    EXPECT_EQ(read.permissions[0], 0);
    EXPECT_EQ(read.ownerUid, 0);
    EXPECT_EQ(read.childCount, 0u);

    ASSERT_EQ(link.lib.ResReadAttributes(link.comm, link.send, link.recv, ".a", &read), 0);
    EXPECT_EQ(read.type, 0);  // 16 bytes or fewer hold nothing
}

TEST(ResClientRequests, VerifyBatchPacksEvenItemsAndSkipsStrayBytes) {
    LibConnection link(12);
    // Results 0, 0xA0 and 0 for the three paths; a stray byte before the second item is skipped.
    link.peer.Answer(0xF4, PeerAction::Reply({0xF5, 4, 0, 0, 0, 1, 0x48, 0, 0x00, 0xF5, 4, 0, 0, 0, 2, 0xFF, 0xA0,
                                              0xF5, 4, 0, 0, 0, 1, 0x48, 0}));
    CResourceValueSet paths;
    paths << V("a") << V("bb") << V("ccc");
    CResourceValueSet results;
    ASSERT_EQ(link.lib.ResVerifyMulti(link.comm, link.send, link.recv, nullptr, paths, results), 0);

    const auto batches = link.peer.Requests(0xF4);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].itemCount, 3 + 2);  // three items and the two identity items
    const Bytes& frame = batches[0].frame;
    const std::size_t body = 18;  // items start after the version-12 header
    EXPECT_EQ(Hex(Bytes(frame.begin() + body, frame.end())),
              Hex(B({0xF4, 4, 0, 0, 0, 3, 0x47, 1, "a", 0, 0xF4, 4, 0, 0, 0, 4, 0x47, 2, "bb", 0xF4, 4, 0, 0, 0, 5,
                     0x47, 3, "ccc", 0})));
    ASSERT_EQ(results.GetValueCount(), 3u);
    const int expected[] = {0, 0xA0, 0};
    for (unsigned i = 0; i < 3; ++i) {
        V* result = nullptr;
        results.GetValueByIndex(i, &result);
        EXPECT_EQ(result->GetInt(), expected[i]) << i;
    }
}

TEST(ResClientRequests, ThePasswordIsNeitherLoggedNorLeftInTheSendBuffer) {
    static std::string logged;
    logged.clear();
    const DoPrintFunc previous = InstallDoPrint([](unsigned, const char* line) { logged += line; });
    LibConnection link(12);
    link.peer.AnswerOnce(0xD0, PeerAction::Reply({0xFF, 0xAB}));
    link.peer.Answer(0xD0, PeerAction::Reply({0xD1, 0}));
    EXPECT_EQ(link.lib.ResSendAuth(link.comm, link.send, link.recv, "admin", "s3cret-pw"), 0xAB);
    EXPECT_EQ(link.lib.ResSendAuth(link.comm, link.send, link.recv, "admin", "s3cret-pw"), 0);
    InstallDoPrint(previous);

    const auto auths = link.peer.Requests(0xD0);
    ASSERT_EQ(auths.size(), 2u);
    EXPECT_EQ(Hex(auths[0].request), Hex(B({0xD0, 5, "admin", 9, "s3cret-pw"})));
    EXPECT_EQ(logged.find("s3cret"), std::string::npos);
    const std::string buffer(reinterpret_cast<const char*>(link.send), sizeof link.send);
    EXPECT_EQ(buffer.find("s3cret"), std::string::npos);
    // A password the server would refuse gets its answer without being sent; one past what the
    // request's length byte can count is refused as a bad parameter.
    EXPECT_EQ(link.lib.ResSendAuth(link.comm, link.send, link.recv, "admin", "a-password-of-20-char"),
              static_cast<int>(ERR_REPLY_WRONG_INDATA_SIZE));
    EXPECT_EQ(link.lib.ResSendAuth(link.comm, link.send, link.recv, "admin", std::string(256, 'p').c_str()),
              static_cast<int>(ERR_BAD_PARAMETER));
    EXPECT_EQ(link.peer.Count(0xD0), 2u);
}


// A batch write whose values, wait flags and time-outs do not pair up with its nodes is refused whole: no write
// of it is silently dropped.
TEST(ResClientRequests, UnpairedBatchWritesAreRefusedBeforeSending) {
    LibConnection link(12);
    link.peer.Answer(0x15, PeerAction::Reply({0x12, 0}));
    wiretest::ReplayNodes fixture;
    CResourceSet nodes;
    CResource* parent = nullptr;
    CResource* child = nullptr;
    fixture.nodes.GetNodeByIndex(0, &parent);  // ".a"
    fixture.nodes.GetNodeByIndex(1, &child);   // ".a.b"
    nodes.Add(child);
    CResourceValueSet values;
    CResourceValueSet waits;
    CResourceValueSet timeouts;
    // The local end, every record's originator, is read before the nodes are looked at: a connection without an
    // IPv4 end of its own fails with that reason, also for an empty batch.
    ResCommType noLocalEnd = link.comm;
    noLocalEnd.kind = ResCommType::KIND_NONE;
    EXPECT_EQ(link.lib.ResWriteDataMulti(noLocalEnd, link.send, link.recv, nullptr, parent, CResourceSet(), values,
                                         waits, timeouts),
              EINVAL);
    EXPECT_EQ(link.lib.ResWriteDataMulti(link.comm, link.send, link.recv, nullptr, parent, CResourceSet(), values,
                                         waits, timeouts),
              static_cast<int>(ERR_BAD_DATA));
    values << V(1);
    waits << V(0);
    EXPECT_EQ(link.lib.ResWriteDataMulti(link.comm, link.send, link.recv, nullptr, parent, nodes, values, waits,
                                         timeouts),
              static_cast<int>(ERR_BAD_DATA));
    EXPECT_EQ(link.peer.Count(0x15), 0u);
    timeouts << V(100u);
    EXPECT_EQ(link.lib.ResWriteDataMulti(link.comm, link.send, link.recv, nullptr, parent, nodes, values, waits,
                                         timeouts),
              0);
    ASSERT_EQ(link.peer.Count(0x15), 1u);
    ResWire::WriteDataMultiRequest sent;
    const Bytes request = link.peer.Requests(0x15)[0].request;
    ASSERT_EQ(sent.Decode(request.data(), request.size()), 0u);
    EXPECT_EQ(sent.parentPath, ".a");
    ASSERT_EQ(sent.records.size(), 1u);
    EXPECT_EQ(sent.records[0].name, "b");
    EXPECT_EQ(sent.records[0].timeout, 100u);
    EXPECT_EQ(sent.records[0].originator.address, wiretest::Ipv4("127.0.0.1"));
}

// A subscription batch needs an id at every node's position: the lookup that finds none ends the request with
// the value set's own code, and an empty entry with bad data, before anything is sent.
TEST(ResClientRequests, AReadBatchItemThatFailsToDecodeStillGetsItsStatusAndAttributeEntries) {
    LibConnection link(12);
    Attr attr;
    const Bytes good = Combined(attr.Section(), Int32Section(5), {});
    Bytes badType = Int32Section(6);
    badType[1] = 0x0B;  // no value type of the protocol
    const Bytes bad = Combined(attr.Section(), badType, {});
    Bytes batch;
    ResWire::AppendBatchItem(batch, 0xF5, good.data(), good.size());
    ResWire::AppendBatchItem(batch, 0xF5, bad.data(), bad.size());
    ResWire::AppendBatchItem(batch, 0xF5, good.data(), good.size());
    link.peer.Answer(0xF4, PeerAction::Reply(batch));
    wiretest::ReplayNodes fixture;
    CResourceValueSet attrs;
    CResourceValueSet statuses;
    const int result =
        link.lib.ResReadDataMulti(link.comm, link.send, link.recv, nullptr, fixture.nodes, attrs, fixture.values, statuses);
    EXPECT_NE(result, 0);
    // The walk ends at the failing item, which is answered like the others: its decoding result and an empty
    // attribute value, so that both sets stay paired with the nodes.
    ASSERT_EQ(statuses.GetValueCount(), 2u);
    ASSERT_EQ(attrs.GetValueCount(), 2u);
    V* status = nullptr;
    statuses.GetValueByIndex(0, &status);
    EXPECT_EQ(status->GetInt(), 0);
    statuses.GetValueByIndex(1, &status);
    EXPECT_EQ(status->GetInt(), result);
    V* entry = nullptr;
    attrs.GetValueByIndex(0, &entry);
    EXPECT_EQ(entry->GetSize(), sizeof(ResAttr));
    attrs.GetValueByIndex(1, &entry);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Type(), V::VALUE_TYPE_TRANSPARENT);
    EXPECT_EQ(entry->GetSize(), 0u);
}

// Once a batch's walk has ended at a failing item, nothing more is added: not even the entries of a missing node
// right after it, when the peer sends further items.
TEST(ResClientRequests, BatchWalkThatEndedAddsNothingForTheMissingNodesAfterIt) {
    wiretest::ReplayNodes fixture;
    CResource* a = nullptr;
    CResource* b = nullptr;
    CResource* c = nullptr;
    fixture.nodes.GetNodeByIndex(0, &a);
    fixture.nodes.GetNodeByIndex(1, &b);
    fixture.nodes.GetNodeByIndex(2, &c);
    CResourceSet nodes;  // the failing item's node is followed by a missing one
    for (CResource* node : {a, b, static_cast<CResource*>(nullptr), c}) {
        nodes.Add(node);
    }
    CResourceValueSet values;
    CResourceValueSet ids;
    for (int i = 0; i < 4; ++i) {
        values << V(0);
        ids << V(7);
    }
    {
        LibConnection link(12);
        Attr attr;
        const Bytes good = Combined(attr.Section(), Int32Section(5), {});
        Bytes badType = Int32Section(6);
        badType[1] = 0x0B;  // no value type of the protocol
        const Bytes bad = Combined(attr.Section(), badType, {});
        Bytes batch;
        for (const Bytes* item : {&good, &bad, &good}) {
            ResWire::AppendBatchItem(batch, 0xF5, item->data(), item->size());
        }
        link.peer.Answer(0xF4, PeerAction::Reply(batch));
        CResourceValueSet attrs;
        CResourceValueSet statuses;
        EXPECT_NE(link.lib.ResReadDataMulti(link.comm, link.send, link.recv, nullptr, nodes, attrs, values, statuses),
                  0);
        EXPECT_EQ(statuses.GetValueCount(), 2u);
        EXPECT_EQ(attrs.GetValueCount(), 2u);
    }
    {
        LibConnection link(12);
        const Bytes added{0xA1, 0x00};
        const Bytes refused{0xFF, 0x00, 0x64, 0x04, 0x00, 0x00};
        Bytes batch;
        for (const Bytes* item : {&added, &refused, &added}) {
            ResWire::AppendBatchItem(batch, 0xF5, item->data(), item->size());
        }
        link.peer.Answer(0xF4, PeerAction::Reply(batch));
        CResourceValueSet results;
        EXPECT_EQ(link.lib.ResAddSubscriberMulti(link.comm, link.send, link.recv, nullptr, nodes, 1, ids, 1, 2, 3, 0,
                                                 0, results),
                  0x64040000);
        ASSERT_EQ(results.GetValueCount(), 2u);
        V* last = nullptr;
        results.GetValueByIndex(1, &last);
        EXPECT_EQ(last->GetInt(), 0x64040000);
    }
}

TEST(ResClientRequests, SubscriptionBatchesEndAtAMissingIdWithTheSetsCode) {
    LibConnection link(12);
    wiretest::ReplayNodes fixture;
    CResourceValueSet oneId;
    oneId << V(7);
    CResourceValueSet results;
    EXPECT_EQ(link.lib.ResAddSubscriberMulti(link.comm, link.send, link.recv, nullptr, fixture.nodes, 1, oneId, 1, 2,
                                             3, 0, 0, results),
              static_cast<int>(ERR_SET_NO_SUCH_INDEX));
    EXPECT_EQ(link.lib.ResRemoveSubscriberMulti(link.comm, link.send, link.recv, nullptr, fixture.nodes, 1, oneId, 1,
                                                2, results),
              static_cast<int>(ERR_SET_NO_SUCH_INDEX));
    // An empty entry holds no id to send: bad data, still before anything is sent.
    CResourceValueSet emptyId;
    emptyId << V(7);
    emptyId.AddPtr(nullptr);
    emptyId << V(9);
    EXPECT_EQ(link.lib.ResAddSubscriberMulti(link.comm, link.send, link.recv, nullptr, fixture.nodes, 1, emptyId, 1, 2,
                                             3, 0, 0, results),
              static_cast<int>(ERR_BAD_DATA));
    EXPECT_EQ(link.lib.ResRemoveSubscriberMulti(link.comm, link.send, link.recv, nullptr, fixture.nodes, 1, emptyId,
                                                1, 2, results),
              static_cast<int>(ERR_BAD_DATA));
    EXPECT_EQ(link.peer.Requests().size(), 0u);
}

// A transport that keeps every send call apart (with the address it was given) and answers from a reply stream.
class RecordingTransport final : public CResourceClientLib {
public:
    struct Call {
        const char* data;
        Bytes bytes;
    };

    explicit RecordingTransport(Bytes replies) : CResourceClientLib("127.0.0.1", 22136), m_replies(std::move(replies)) {}

    int SetSocketBlocking(int) override { return 0; }
    int ResSend(ResCommType, char* data, int length) override {
        calls.push_back({data, Bytes(data, data + length)});
        return length;
    }
    int ResRecv(ResCommType, char* buffer, int size) override {
        const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(size), m_replies.size() - m_at);
        std::memcpy(buffer, m_replies.data() + m_at, count);
        m_at += count;
        return static_cast<int>(count);
    }
    std::uint32_t Open() override { return 0; }
    int Close() override { return 0; }
    int TmpGetSocket() override { return 3; }
    int local_getsockname(ResCommType, sockaddr* address, unsigned* length) override {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        local.sin_port = htons(5000);
        std::memcpy(address, &local, sizeof local);
        *length = sizeof local;
        return 0;
    }
    int ResSetTimeout(unsigned) override { return 0; }

    std::vector<Call> calls;

private:
    Bytes m_replies;
    std::size_t m_at = 0;
};

// The data of a transparent value are never copied into the request: the bytes before them, each of the value's
// fragments (by their own addresses) and the time-out after them go out in calls of their own.
TEST(ResClientRequests, TransparentWritesSendTheDataFromTheValuesOwnFragments) {
    char first[] = {'a', 'b', 'c'};
    char second[] = {'d', 'e', 'f', 'g'};
    V data(first, sizeof first, V::COPY_TYPE_REFERENCE, V::VALUE_HINT_NONE, 9);
    ASSERT_EQ(data.AddFragment(second, sizeof second, V::COPY_TYPE_REFERENCE), ERR_OK);
    const Bytes written = B({0xFE, 0, 0, 0, 0, 0, 0, 2, 0x12, 0});
    Bytes replies = written;
    replies.insert(replies.end(), written.begin(), written.end());
    RecordingTransport lib(replies);
    ResCommType comm;
    comm.kind = ResCommType::KIND_TCP;
    comm.version = 0;
    unsigned char send[ResWire::kClientBufferSize] = {};
    unsigned char recv[ResWire::kClientBufferSize] = {};

    ASSERT_EQ(lib.ResWriteData(comm, send, recv, nullptr, ".a", data, 1, 300), 0);
    ASSERT_EQ(lib.calls.size(), 4u);
    EXPECT_EQ(Hex(lib.calls[0].bytes), Hex(B({0xFE, 0, 0, 0, 0, 0, 0, 29, 0x13, 8, ".a", 0, 1, 0, 0, 0, 7, 0, 0, 0,
                                              9, 0, 0, 0, 0})));
    EXPECT_EQ(lib.calls[1].data, first);
    EXPECT_EQ(lib.calls[1].bytes.size(), sizeof first);
    EXPECT_EQ(lib.calls[2].data, second);
    EXPECT_EQ(lib.calls[2].bytes.size(), sizeof second);
    EXPECT_EQ(Hex(lib.calls[3].bytes), Hex(B({0, 0, 0x01, 0x2C})));
    // Taken together they are the request.
    Bytes frame;
    for (const auto& call : lib.calls) {
        frame.insert(frame.end(), call.bytes.begin(), call.bytes.end());
    }
    ResWire::WriteDataRequest request;
    ASSERT_EQ(request.Decode(frame.data() + 8, frame.size() - 8), 0u);
    char* joined = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;
    ASSERT_EQ(request.value.GetTransparent(&joined, length, revision, V::COPY_TYPE_COPY), ERR_OK);
    EXPECT_EQ(std::string(joined, length), "abcdefg");
    EXPECT_EQ(revision, 9u);
    EXPECT_EQ(request.timeout, 300u);
    delete[] joined;

    // 0x14 ends with the data: nothing follows the fragments.
    lib.calls.clear();
    ASSERT_EQ(lib.ResWriteDataEx(comm, send, recv, nullptr, ".a", data, 0, 0), 0);
    ASSERT_EQ(lib.calls.size(), 3u);
    EXPECT_EQ(lib.calls[1].data, first);
    EXPECT_EQ(lib.calls[2].data, second);
}

// Valid replies of every kind, damaged at random and given to every request function through an in-memory
// transport: nothing may crash, leak or read out of bounds (the suite runs under ASan).
TEST(ResClientRequests, RandomlyDamagedRepliesNeverBreakTheRequestFunctions) {
    Attr attr;
    attr.type = 4;
    const Bytes combined = Combined(attr.Section(), B({0x02, 4, 0}), B({0x46, 4, 0, 2, "a", 0, "b", 0}), B({"long", 0}));
    const Bytes transparent = Combined(Attr{}.Section(), B({0x02, 8, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}),
                                       B({0x46, 8}), B({7, 8}));
    Bytes batch;
    ResWire::AppendBatchItem(batch, 0xF5, combined.data(), combined.size());
    ResWire::AppendBatchItem(batch, 0xF5, transparent.data(), transparent.size());
    const Bytes error = B({0xFF, 0xA5, 0x64, 6, 0, 0});
    ResWire::AppendBatchItem(batch, 0xF5, error.data(), error.size());
    const std::vector<Bytes> bodies = {
        B({0x02, 2, 0, 0, 0, 5}), B({0x02, 6, "x", 0, "y", 0}), B({0x02, 9, "cam", 0, 0x56, 0x78, 1}),
        B({0x02, 7, 'h', 0, 0, 0}), combined, transparent, B({0x54, 1, "n", 0}), B({0x22, 0, ".a.n", 0}),
        B({0xF1, 12}), attr.Section(), B({0x12, 0}), error, B({0x48}), B({0x46, 2, 0, 2, 0, 0, 0, 1, 0, 0, 0, 9}),
        batch,
    };
    std::vector<Bytes> seeds;
    for (const Bytes& body : bodies) {
        Bytes seed{12};
        const Bytes frame = ResWire::EncodeReplyFrame(body);
        seed.insert(seed.end(), frame.begin(), frame.end());
        seeds.push_back(seed);
    }
    wiretest::ReplayNodes nodes;
    std::mt19937 random(20270109u);
    for (const Bytes& seed : seeds) {
        wiretest::ReplayEveryRequest(seed.data(), seed.size(), nodes);
    }
    for (int i = 0; i < 1500; ++i) {
        Bytes input = seeds[random() % seeds.size()];
        Bytes frame(input.begin() + 1, input.end());
        wiretest::MutateFrame(frame, random);
        input.resize(1);
        input[0] = static_cast<unsigned char>(random());
        input.insert(input.end(), frame.begin(), frame.end());
        wiretest::ReplayEveryRequest(input.data(), input.size(), nodes);
    }
}

}  // namespace
}  // namespace VREX
