// libFuzzer target for the FFF reader: the input is one FFF file image, read from memory with
// and without checksums (without, the fuzzer reaches every record and codec), and read as a
// file: the first image, the image count, later images by index and one after another.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/FuzzMemoryFile.h"
#include "legacy/fileformats/CFFFfileFormat.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/platform/CMap.h"

namespace {

constexpr unsigned kFlags = VREX::CImageBuffer::READ_FFF_PARTS | VREX::CImageBuffer::READ_TAG_LIST;

void readFromMemory(const std::uint8_t* data, std::size_t size, bool checksums) {
    VREX::CImageBuffer buffer(kFlags);
    buffer.SetUseChecksums(checksums);
    char* copy = new char[size];
    if (size > 0) {
        std::memcpy(copy, data, size);
    }
    VREX::CFFFfileFormat().ReadFile(buffer, copy, static_cast<unsigned>(size), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    readFromMemory(data, size, false);
    readFromMemory(data, size, true);
    VREX::CMap map(7, 0);
    map.Read(reinterpret_cast<const char*>(data), static_cast<unsigned>(size));

    fuzzing::MemoryFile file(data, size);
    if (!file.ok()) {
        return 0;
    }
    VREX::CImageBuffer buffer(kFlags);
    buffer.SetUseChecksums(false);
    VREX::CFFFfileFormat reader;
    reader.ReadFile(buffer, file.path(), 0);
    reader.GetNoOfImages(file.path(), buffer);
    for (unsigned index : {2u, 1u, VREX::CFFFfileFormat::kNextImage, 7u}) {
        buffer.RemoveParts(true);
        reader.ReadFile(buffer, file.path(), index);
    }
    return 0;
}
