// libFuzzer target for the ".pal" palette reader: the input is the file. A palette that is read
// goes the way the core library sends it: into the palette part as a transparent value, out of
// it again at revision 104, into a slot array and a colour table of shift 4. Nothing may read or
// write outside the file's bytes or the palette's own buffers.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/FuzzMemoryFile.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CColorTable.h"
#include "legacy/systemimage/CPalette.h"
#include "legacy/systemimage/CPaletteData.h"
#include "legacy/systemimage/CSystemImage.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::MemoryFile file(data, size);
    if (!file.ok()) {
        return 0;
    }
    CPalette palette;
    palette.ReadFile(file.path());
    VREX::CResourceValue value(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    if (palette.GetAsResourceValue(value, VREX::CResourceValue::COPY_TYPE_REFERENCE) != 0) {
        return 0;
    }
    CPaletteData& part = *Container().GetCurrentSysimg().GetPaletteData();
    if (part.InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE) != 0) {
        return 0;
    }
    VREX::CResourceValue out(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    part.ExtractDataBlock(out, 104, CSystemImage::EXTRACT_STATE_STORE);
    const PALETTE_DATA_T* record = part.GetPaletteData();
    const std::unique_ptr<YCBCR_T[]> slots(CColorTable::ProcessPalColors(record, part.GetPaletteColors()));
    ADJUST_PAR_T adjust{};
    adjust.ipixUnderflow = 4;
    adjust.ipixOverflow = 65000;
    PRES_PAR_T pres{};
    pres.level = 20000;
    pres.span = 9000;
    CColorTable table;
    table.Init(CColorTable::TABLE_TYPE_LUT, 4, &adjust, &pres, slots.get(), record->noOfColors, nullptr, 0, 2,
               CColorTable::kNoEvent);
    table.Create(CColorTable::CREATE_NEW, false);
    return 0;
}
