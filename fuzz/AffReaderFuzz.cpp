// libFuzzer target for the AFF reader: the input is one AFF file, read at its first and second
// image and counted.

#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzMemoryFile.h"
#include "legacy/fileformats/CAFFfileFormat.h"
#include "legacy/fileformats/CImageBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::MemoryFile file(data, size);
    if (!file.ok()) {
        return 0;
    }
    VREX::CAFFfileFormat reader;
    for (unsigned index : {0u, 1u, 3u}) {
        VREX::CImageBuffer buffer(VREX::CImageBuffer::READ_AFF_PARTS | VREX::CImageBuffer::READ_AFF_TAG_LIST);
        reader.ReadFile(buffer, file.path(), index);
    }
    reader.GetNoOfImages(file.path());
    return 0;
}
