#include "legacy/fileformats/detail/JpegScanWatch.h"

#include <algorithm>
#include <cstring>

// clang-format off
#include <jerror.h>
// clang-format on

namespace VREX::jpeg {

namespace {

std::uint64_t BlocksOf(const jpeg_component_info& component) {
    return std::uint64_t{component.width_in_blocks} * component.height_in_blocks;
}

// Adds the work of the scan that has just begun and refuses the stream when its scans ask for
// more than its picture and length allow (see kFreeDecodePasses).
void ChargeScan(jpeg_decompress_struct& cinfo, ScanWatch& watch) {
    std::uint64_t picture = 0;
    for (int component = 0; component < cinfo.num_components; ++component) {
        picture += BlocksOf(cinfo.comp_info[component]);
    }
    for (int i = 0; i < cinfo.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        watch.blocksAsked += BlocksOf(*cinfo.cur_comp_info[i]);
    }
    const std::uint64_t allowed =
        std::max(kFreeDecodeBlocks, kFreeDecodePasses * picture + kDecodeBlocksPerByte * watch.inputBytes);
    if (watch.blocksAsked > allowed) {
        char text[JMSG_LENGTH_MAX];
        std::snprintf(text, sizeof(text),
                      "JPEG stream asks for more decoding work than its size allows: %llu blocks by scan %d, "
                      "%llu allowed for a picture of %llu blocks in %llu bytes",
                      static_cast<unsigned long long>(watch.blocksAsked), cinfo.input_scan_number,
                      static_cast<unsigned long long>(allowed), static_cast<unsigned long long>(picture),
                      static_cast<unsigned long long>(watch.inputBytes));
        watch.refuse(reinterpret_cast<j_common_ptr>(&cinfo), JMSG_NOMESSAGE, text);
    }
}

// The scan the decompressor has just begun, looked at once: refused past the limit, and each
// coefficient it codes for the first time marked (a refinement, Ah above 0, is libjpeg's to
// check against the coefficient's last scan).
void NoteScan(jpeg_decompress_struct& cinfo, ScanWatch& watch) {
    if (cinfo.input_scan_number == watch.notedScan) {
        return;
    }
    watch.notedScan = cinfo.input_scan_number;
    auto* const common = reinterpret_cast<j_common_ptr>(&cinfo);
    if (cinfo.input_scan_number > watch.maxScans) {
        char text[JMSG_LENGTH_MAX];
        std::snprintf(text, sizeof(text), "JPEG stream has more than %d scans", watch.maxScans);
        watch.refuse(common, JMSG_NOMESSAGE, text);
    }
    ChargeScan(cinfo, watch);
    if (cinfo.progressive_mode && cinfo.Ah != 0) {
        return;
    }
    // A sequential scan codes all of its components' coefficients.
    const int first = cinfo.progressive_mode ? std::max(cinfo.Ss, 0) : 0;
    const int last = cinfo.progressive_mode ? std::min(cinfo.Se, DCTSIZE2 - 1) : DCTSIZE2 - 1;
    for (int i = 0; i < cinfo.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        const int component = cinfo.cur_comp_info[i]->component_index;
        if (component < 0 || component >= MAX_COMPONENTS) {
            continue;
        }
        for (int k = first; k <= last; ++k) {
            if (watch.coded[component][k]) {
                WARNMS2(common, JWRN_BOGUS_PROGRESSION, component, k);
            }
            watch.coded[component][k] = true;
        }
    }
}

void WatchScans(j_common_ptr cinfo) {
    auto* const decompressor = reinterpret_cast<j_decompress_ptr>(cinfo);
    NoteScan(*decompressor, *reinterpret_cast<ScanWatch*>(decompressor->progress));
}

}  // namespace

void InstallScanWatch(jpeg_decompress_struct& cinfo, ScanWatch& watch, int maxScans, std::uint64_t inputBytes,
                      ScanRefusal refuse) {
    std::memset(&watch, 0, sizeof(watch));
    watch.pub.progress_monitor = &WatchScans;
    watch.refuse = refuse;
    watch.maxScans = maxScans;
    watch.inputBytes = inputBytes;
    cinfo.progress = &watch.pub;
}

void RequireEveryComponentScanned(jpeg_decompress_struct& cinfo, ScanWatch& watch) {
    NoteScan(cinfo, watch);
    for (int component = 0; component < cinfo.num_components && component < MAX_COMPONENTS; ++component) {
        if (!watch.coded[component][0]) {
            char text[JMSG_LENGTH_MAX];
            std::snprintf(text, sizeof(text), "Premature end of JPEG file: no scan of component %d", component);
            watch.refuse(reinterpret_cast<j_common_ptr>(&cinfo), JWRN_JPEG_EOF, text);
        }
    }
}

}  // namespace VREX::jpeg
