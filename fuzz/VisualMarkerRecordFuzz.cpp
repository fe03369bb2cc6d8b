// libFuzzer target for the visual-marker record (tags 0x26 and 0x27): the first byte picks the
// part (bit 0: with rescaling, the part's rectangle twice the record's and the markers moved
// by a factor of 2 and offsets 10, 20), the rest is the record, read at revision 256 by a
// part of three spots, two arrows and two boxes. A record the part takes is written again (with
// the first spot's colour changed, so that the part writes its own record) and read back: nothing may read outside the input, a written record must read back, and it must
// then write the same bytes again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "legacy/platform/CVrexRect.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CVisualMarkerData.h"

namespace {

VREX::CVrexRect Rect(int width, int height) {
    VREX::CVrexRect r;
    r.Set(0, 0, width - 1, height - 1);
    return r;
}

CVisualMarkerData& Part(bool rescaled) {
    static CVisualMarkerData* parts[2] = {};
    CVisualMarkerData*& part = parts[rescaled ? 1 : 0];
    if (part == nullptr) {
        CVisualMarkerData::SetNumFun(VMARKER_SPOT, 3);
        CVisualMarkerData::SetNumFun(VMARKER_ARROW, 2);
        CVisualMarkerData::SetNumFun(VMARKER_BOX, 2);
        part = new CVisualMarkerData();
        part->Init(CSystemImage::SYSIMG_VISUAL_MARKERS, nullptr, 0, "visualMarkers", Rect(640, 480),
                   rescaled ? Rect(320, 240) : Rect(640, 480), nullptr, nullptr, CSystemImage::SYSIMG_TYPE_MAIN);
    }
    return *part;
}

unsigned int Insert(CVisualMarkerData& part, const std::vector<char>& bytes, unsigned int revision) {
    VREX::CResourceValue value(const_cast<char*>(bytes.data()), static_cast<unsigned int>(bytes.size()),
                               VREX::CResourceValue::COPY_TYPE_REFERENCE, VREX::CResourceValue::VALUE_HINT_NONE,
                               revision);
    return part.InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE);
}

// The record the part writes (empty when it writes none) and its revision.
std::vector<char> Extract(CVisualMarkerData& part, unsigned int& revision) {
    VREX::CResourceValue written(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    if (part.ExtractDataBlock(written, 0, CSystemImage::EXTRACT_STATE_STORE) != 0) {
        return {};
    }
    char* bytes = nullptr;
    unsigned int length = 0;
    written.GetTransparent(&bytes, length, revision, VREX::CResourceValue::COPY_TYPE_COPY);
    const std::unique_ptr<char[]> owned(bytes);
    return std::vector<char>(bytes, bytes + length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool rescaled = (data[0] & 1) != 0;
    CVisualMarkerData& part = Part(rescaled);
    // An exact copy, so that the sanitizer sees any read beyond the record.
    const std::vector<char> record(data + 1, data + size);
    if (Insert(part, record, 256) != 0) {
        return 0;  // refused: the part is unchanged
    }
    if (rescaled) {
        part.SetRescaleFactor(CSystemImage::SYSIMG_VISUAL_PIXELS, 2.0, 10, 20);
    }
    // A changed colour makes the part write its own record rather than give back the one it
    // read (when the first spot is written at all).
    bool active = false;
    if (CVSpot* spot = part.GetVSpot(1, active); spot != nullptr) {
        std::uint8_t r = 0, g = 0, b = 0;
        spot->GetColor(r, g, b);
        spot->SetColor(r ^ 1u, CVisualMarker::kKeep, CVisualMarker::kKeep);
    }
    unsigned int revision = 0;
    const std::vector<char> first = Extract(part, revision);
    if (!first.empty()) {
        if (Insert(part, first, revision) != 0) {
            std::abort();
        }
        unsigned int again = 0;
        if (Extract(part, again) != first || again != revision) {
            std::abort();
        }
    }
    part.SetInvalid();
    return 0;
}
