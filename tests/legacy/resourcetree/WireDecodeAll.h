/*
 * Feeds one buffer to the protocol's decoders and drops what they return, except where a result
 * leads to further decoding; the calls themselves are the test. DecodeEverything is the entry: it
 * tries the buffer as a framed request and hands the parts it finds to DecodeRequestProper, then
 * gives the raw buffer to both other functions. DecodeRequestProper picks one decoder by the first
 * byte. DecodeAsReplies runs its decoders whatever that byte is, and goes back to
 * DecodeRequestProper for the parts of a batch reply. No state is kept between calls.
 */
#pragma once
// Runs every decoder of the resource-tree protocol over the same bytes: as a whole request
// frame, as a request proper, as replies, sections and a notification datagram. Used by the
// bounded random-input test and by the fuzz target; the bytes may be anything.

#include <cstddef>
#include <cstdint>

#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/ResFrame.h"
#include "legacy/resourcetree/ResNotify.h"
#include "legacy/resourcetree/ResRequests.h"
#include "legacy/resourcetree/ResValueCodec.h"

namespace VREX {
namespace wiretest {

// The code byte selects the decoder but is not consumed: the decoder gets the buffer from byte 0
// with its full size. Codes grouped in one case go to the same decoder, and an unknown code is
// ignored.
inline void DecodeRequestProper(const unsigned char* data, std::size_t size) {
    using namespace ResWire;
    // Must come before the switch, since an empty buffer has no code byte to read.
    if (size == 0) {
        return;
    }
    switch (data[0]) {
    case kReadData: case kReadAttrDataLimitsOld: case kReadAttrDataLimits:
        ReadDataRequest().Decode(data, size);
        break;
    case kWriteData: case kWriteDataWait:
        WriteDataRequest().Decode(data, size);
        break;
    case kWriteDataEx:
        WriteDataExRequest().Decode(data, size);
        break;
    case kWriteDataMulti:
        WriteDataMultiRequest().Decode(data, size);
        break;
    case kCreateInstance: case kCreateInstanceWait: case kCreateNamedInstance: case kCreateNamedInstanceWait:
        CreateInstanceRequest().Decode(data, size);
        break;
    case kDeleteInstance: case kDeleteInstanceWait:
        DeleteInstanceRequest().Decode(data, size);
        break;
    case kReadAttributes:
        ReadAttributesRequest().Decode(data, size);
        break;
    case kSetAttributes:
        SetAttributesRequest().Decode(data, size);
        break;
    case kReadLimits: case kVerifyResource: case kUnmountSubtree:
        CountedPathRequest().Decode(data, size);
        break;
    case kIterateChild:
        IterateChildRequest().Decode(data, size);
        break;
    case kDumpResource:
        DumpResourceRequest().Decode(data, size);
        break;
    case kDumpSet:
        DumpSetRequest().Decode(data, size);
        break;
    case kReloadResource:
        ReloadResourceRequest().Decode(data, size);
        break;
    case kRenameResource: case kRenameResourceWait:
        RenameResourceRequest().Decode(data, size);
        break;
    case kAddSubscr:
        AddSubscrRequest().Decode(data, size);
        break;
    case kRemoveSubscr:
        RemoveSubscrRequest().Decode(data, size);
        break;
    case kAddTreeSubscr: case kRemoveTreeSubscr:
        TreeSubscrRequest().Decode(data, size);
        break;
    case kOpenSession: case kCloseSession:
        SessionRequest().Decode(data, size);
        break;
    case kAuthHost:
        AuthHostRequest().Decode(data, size);
        break;
    case kMountSubtree:
        MountSubtreeRequest().Decode(data, size);
        break;
    case kProtocolVersionRequest:
        DecodeProtocolVersionRequest(data, size);
        break;
    case kDebugCommand:
        DebugCommandRequest().Decode(data, size);
        break;
    default:
        break;
    }
}

inline void DecodeAsReplies(const unsigned char* data, std::size_t size) {
    using namespace ResWire;
    // CheckReplyHeader is not told the size, so the caller has to make sure that a whole base
    // header is there. Shorter input skips this check but still goes through the decoders below.
    if (size >= kBaseHeaderSize) {
        std::uint32_t length = 0;
        CheckReplyHeader(data, kClientBufferSize, true, length);
    }
    CheckReplyCode(data, size, 0x02);
    // Three versions times two copy types make six passes. Attribute and value are new in each
    // pass, so that nothing decoded in one pass influences the next.
    for (unsigned char version : {2, 9, 12}) {
        for (auto copyType : {CResourceValue::COPY_TYPE_REFERENCE, CResourceValue::COPY_TYPE_COPY}) {
            ResAttr attr;
            CResourceValue value;
            value.SetCopyType(copyType);
            DecodeCombinedReply(version, data, size, attr, value);
            // Byte 1 is passed as an argument of its own and the rest starts at byte 2, so two
            // bytes are the least that can be split. With size 2 the rest is empty: length 0.
            if (size >= 2) {
                CResourceValue plain;
                plain.SetCopyType(copyType);
                DecodeReplyValue(data[1], data + 2, size - 2, version, plain);
            }
        }
    }
    ResAttr attr;
    DecodeAttributeSection(data, size, attr);
    // The value gets its type before the limits are decoded, so the same bytes are tried against
    // two number types and two text types.
    for (auto type : {CResourceValue::VALUE_TYPE_INT32, CResourceValue::VALUE_TYPE_DOUBLE,
                      CResourceValue::VALUE_TYPE_ASCII, CResourceValue::VALUE_TYPE_UNICODE}) {
        CResourceValue limited(type);
        DecodeLimitsSection(data, size, limited);
    }
    // The parts of a batch reply are decoded as requests, which brings the request decoders to
    // starting points inside the buffer and not just to its first byte.
    WalkBatchReply(data, size, [](const unsigned char* sub, std::size_t subSize) {
        DecodeRequestProper(sub, subSize);
    });
    std::uint32_t id = 0;
    CResourceValue notified;
    DecodeNotification(data, size, id, notified);
    MountPoint mount;
    DecodeMountPoint(data, size, mount);
    ChildNamesAsText(data, size);
    CreateInstanceReply().Decode(data, size);
    IterateChildReply().Decode(data, size);
    WriteDataMultiReply().Decode(data, size);
    unsigned char version = 0;
    DecodeProtocolVersionReply(data, size, version);
}

inline void DecodeEverything(const unsigned char* data, std::size_t size) {
    ResWire::RequestFrame frame;
    // 0 means success; the frame's request and batch items are used in that case alone.
    if (ResWire::DecodeRequestFrame(data, size, frame) == 0) {
        DecodeRequestProper(frame.request.data, frame.request.size);
        for (const auto& item : frame.batch) {
            DecodeRequestProper(item.data, item.size);
        }
    }
    // Done whether or not the frame was accepted, so that bytes which fail as a frame still reach
    // the request decoders.
    DecodeRequestProper(data, size);
    DecodeAsReplies(data, size);
}

}  // namespace wiretest
}  // namespace VREX
