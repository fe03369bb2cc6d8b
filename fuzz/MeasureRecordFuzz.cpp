// libFuzzer target for the two measurement records: the first byte picks the record (even: the
// function record, tag 0x21; odd: the result record, tag 0x25), the rest is the record, read at
// revision 0x105 into a standalone image's parts. The parts then write their records again
// and read them back, so the writers see whatever state a record can leave. Nothing may read
// outside the input, and a written record must read back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/CMeasureResult.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CSystemImageContainer.h"

namespace {

CSystemImageContainer& Container() {
    static CSystemImageContainer* container = [] {
        auto* made = new CSystemImageContainer(nullptr);
        made->InitStandalone();
        return made;
    }();
    return *container;
}

unsigned int Insert(CSystemImagePart& part, const std::vector<char>& bytes) {
    VREX::CResourceValue value(const_cast<char*>(bytes.data()), static_cast<unsigned int>(bytes.size()),
                               VREX::CResourceValue::COPY_TYPE_REFERENCE, VREX::CResourceValue::VALUE_HINT_NONE,
                               0x105);
    return part.InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;  // an empty result record is refused, as it should be
    }
    CSystemImage& image = Container().GetSystemImage(CSystemImage::SYSIMG_TYPE_MAIN);
    CSystemImagePart* part = (data[0] & 1) == 0 ? static_cast<CSystemImagePart*>(image.GetMeasureData())
                                                : static_cast<CSystemImagePart*>(image.GetMeasureResult());
    // An exact copy, so that the sanitizer sees any read beyond the record.
    const std::vector<char> record(data + 1, data + size);
    if (Insert(*part, record) != 0) {
        std::abort();
    }
    VREX::CResourceValue written(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    if (part->ExtractDataBlock(written, 0, CSystemImage::EXTRACT_STATE_STORE) == 0) {
        char* bytes = nullptr;
        unsigned int length = 0;
        unsigned int revision = 0;
        written.GetTransparent(&bytes, length, revision, VREX::CResourceValue::COPY_TYPE_COPY);
        const std::unique_ptr<char[]> owned(bytes);
        if (Insert(*part, std::vector<char>(bytes, bytes + length)) != 0) {
            std::abort();
        }
    }
    return 0;
}
