#pragma once
// Valid protocol bytes of several kinds: request frames and requests proper of the main
// layouts, a batch, a combined reply, a limits section, a reply frame and a notification
// datagram. The random-mutation test starts from them, and the fuzz target's seed corpus is
// made from them.

#include <vector>

#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/ResFrame.h"
#include "legacy/resourcetree/ResNotify.h"
#include "legacy/resourcetree/ResRequests.h"
#include "legacy/resourcetree/ResWireBytes.h"
#include "tests/legacy/resourcetree/WireTestBytes.h"

namespace VREX {
namespace wiretest {

inline std::vector<ResWire::Bytes> ValidWireSamples() {
    using namespace ResWire;
    std::vector<Bytes> samples;
    auto add = [&](const auto& request) {
        Bytes r;
        request.Encode(r);
        samples.push_back(EncodeRequestFrame(12, {7, Ipv4("10.1.2.3")}, 0, r));
        samples.push_back(r);
    };
    add(ReadDataRequest{});
    WriteDataRequest write;
    write.code = kWriteDataWait;
    write.type = 4;
    write.path = "a.b";
    write.value = "text";
    add(write);
    WriteDataMultiRequest multi;
    multi.parentPath = ".p";
    WriteRecord record;
    record.type = 2;
    record.name = "x";
    multi.records = {record, record};
    add(multi);
    DumpSetRequest dumpSet;
    dumpSet.rootPath = ".r";
    dumpSet.fileName = "f";
    dumpSet.paths = {".r.a"};
    add(dumpSet);
    AddSubscrRequest subscr;
    subscr.transport = 1;
    subscr.path = "ab";
    add(subscr);
    WriteDataExRequest ex;
    ex.type = 7;
    ex.path = "w";
    ex.value = L"wide";
    add(ex);
    samples.push_back(EncodeBatch({samples[1], samples[3]}));
    samples.push_back(B({0x0D, 0, 0, 41, 0, 18, 0, 2}));
    samples.push_back(B({0x46, 4, 0, 2, "a", 0, "b", 0}));
    samples.push_back(EncodeReplyFrame(EncodeBatchReply({B({0x48, 0}), B({0xFF, 0xA0, 0})})));
    samples.push_back(EncodeNotification(NotifyLayout::extended, 1, 31, 0, CResourceValue(L"w\u00e9")));
    return samples;
}

}  // namespace wiretest
}  // namespace VREX
