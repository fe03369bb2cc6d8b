// libFuzzer target for the calibration text parser: the input is the text. Its rows fill every
// record with the names of both gain modes, and the parser is merged into a copy of itself and
// into a parser of the sample text.

#include <cstddef>
#include <cstdint>

#include "core/fff/CalibrationDataParser.h"
#include "core/fff/CalibrationFillers.h"
#include "legacy/systemimage/BasicImageDataRecord.h"
#include "legacy/systemimage/FusionDataRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quarn::fff;
    const CalibrationDataParser parser(quarn::span<const std::uint8_t>(data, size));
    BASIC_IMAGE_DATA_T basic{};
    FUSION_DATA_T fusion{};
    for (GainMode mode : {GainMode::high, GainMode::low}) {
        const CalibResourceNames names = CalibResourceNames::forGainMode(mode);
        setDefaultCalibClipping(basic.CalibParameters, names);
        parseCalibInfo(basic.CalibParameters, parser, names);
        parseAdjustParams(basic.AdjustParameters, parser, names);
        parseDistrData(basic.DistrData, parser, names);
    }
    parseObjectParameters(basic.ObjectParameters, parser);
    parseCalibParameters(basic.CalibInfo, parser);
    parseFusionData(fusion, parser);
    calculatePanning(fusion, parseFusionCalibration(parser));

    CalibrationDataParser merged(".calib.ccase.0.TMax double 393.15\n.calib.camera.name text \"x\"\n");
    merged.insertFrom(parser);
    CalibrationDataParser copy = parser;
    copy.insertFrom(merged);
    for (const CalibRow& row : parser.rows()) {
        if (!copy.getRow(row.key)) __builtin_trap();  // every key survives a merge
    }
    return 0;
}
