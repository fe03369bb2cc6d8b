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

std::uintptr_t AddressOf(const JOCTET* byte) {
    return reinterpret_cast<std::uintptr_t>(byte);
}

void WatchScans(j_common_ptr cinfo);

ScanWatch* WatchOf(const jpeg_decompress_struct& cinfo) {
    if (cinfo.progress == nullptr || cinfo.progress->progress_monitor != &WatchScans) {
        return nullptr;
    }
    return reinterpret_cast<ScanWatch*>(cinfo.progress);
}

// Whether the decoder is within the rows of the scan the watch noted last: what it reads now is
// that scan's data (or restart markers within it).
bool InScanRows(const jpeg_decompress_struct& cinfo, const ScanWatch& watch) {
    return watch.notedScan > 0 && cinfo.input_scan_number == watch.notedScan &&
           cinfo.input_iMCU_row < cinfo.total_iMCU_rows;
}

// Counts the bytes of data in [from, to), read within a scan's rows: a marker's bytes (its fill
// bytes 0xFF, its code) are not data; 0xFF 0x00 is one byte of data. A 0xFF at the end is
// remembered for the next range.
void CountData(ScanWatch& watch, const JOCTET* from, const JOCTET* to) {
    while (from < to) {
        if (watch.afterFF) {
            watch.scanData += *from == 0 ? 1 : 0;
            watch.afterFF = *from == 0xFF;
            ++from;
            continue;
        }
        const auto* const ff = static_cast<const JOCTET*>(std::memchr(from, 0xFF, static_cast<std::size_t>(to - from)));
        const JOCTET* const end = ff != nullptr ? ff : to;
        watch.scanData += static_cast<std::uint64_t>(end - from);
        watch.afterFF = ff != nullptr;
        from = ff != nullptr ? ff + 1 : to;
    }
}

std::uint64_t DataOfScan(const ScanWatch& watch) {
    return watch.scanData > watch.scanSkipped ? watch.scanData - watch.scanSkipped : 0;
}

// The source's refill while the watch is installed: the rest of the buffer it replaces has been
// read (libjpeg refills an empty buffer), within a scan's rows as that scan's data.
boolean FillWatched(j_decompress_ptr cinfo) {
    ScanWatch& watch = *WatchOf(*cinfo);
    if (InScanRows(*cinfo, watch) && AddressOf(watch.counted) <= AddressOf(watch.bufferEnd)) {
        CountData(watch, watch.counted, watch.bufferEnd);
    }
    const boolean filled = (*watch.fill)(cinfo);
    watch.counted = cinfo->src->next_input_byte;
    watch.bufferEnd = watch.counted + cinfo->src->bytes_in_buffer;
    return filled;
}

// Takes the source's refill over, once the source is there (at the first look, before any scan's
// data is read), and counts what the decoder has read of the buffer since the last look.
void FollowSource(jpeg_decompress_struct& cinfo, ScanWatch& watch, bool newScan) {
    jpeg_source_mgr* const src = cinfo.src;
    if (src == nullptr) {
        return;
    }
    const JOCTET* const next = src->next_input_byte;
    if (watch.fill == nullptr) {
        watch.fill = src->fill_input_buffer;
        src->fill_input_buffer = &FillWatched;
        watch.counted = next;
        watch.bufferEnd = next;
    }
    const bool sameBuffer =
        AddressOf(watch.counted) <= AddressOf(next) && AddressOf(next) <= AddressOf(watch.bufferEnd);
    if (!newScan && watch.inRows && sameBuffer) {
        CountData(watch, watch.counted, next);
    }
    watch.counted = next;
    watch.bufferEnd = next + src->bytes_in_buffer;
}

// Charges the rows up to the one the decoder reads next and refuses the stream when its scans ask
// for more than its picture and their bytes allow (see kFreeDecodePasses).
void ChargeRows(jpeg_decompress_struct& cinfo, ScanWatch& watch) {
    const std::uint64_t rows = std::min<std::uint64_t>(std::uint64_t{cinfo.input_iMCU_row} + 1, cinfo.total_iMCU_rows);
    const std::uint64_t asked =
        watch.blocksBefore + (cinfo.total_iMCU_rows == 0 ? 0 : watch.scanBlocks * rows / cinfo.total_iMCU_rows);
    const std::uint64_t data = watch.dataBefore + DataOfScan(watch);
    const std::uint64_t allowed =
        std::max(kFreeDecodeBlocks, kFreeDecodePasses * watch.pictureBlocks + kDecodeBlocksPerByte * data);
    if (asked > allowed) {
        char text[JMSG_LENGTH_MAX];
        std::snprintf(text, sizeof(text),
                      "JPEG stream asks for more decoding work than its size allows: %llu blocks by scan %d, "
                      "%llu allowed for a picture of %llu blocks and %llu bytes of scans",
                      static_cast<unsigned long long>(asked), cinfo.input_scan_number,
                      static_cast<unsigned long long>(allowed), static_cast<unsigned long long>(watch.pictureBlocks),
                      static_cast<unsigned long long>(data));
        watch.refuse(reinterpret_cast<j_common_ptr>(&cinfo), JMSG_NOMESSAGE, text);
    }
}

// The scan the decompressor has just begun, looked at once: refused past the limit, and each
// coefficient it codes for the first time marked (a refinement, Ah above 0, is libjpeg's to
// check against the coefficient's last scan), and each it codes to full precision (Al 0).
void NoteScan(jpeg_decompress_struct& cinfo, ScanWatch& watch) {
    if (watch.notedScan > 0) {
        watch.blocksBefore += watch.scanBlocks;
        watch.dataBefore += DataOfScan(watch);
    } else {
        for (int component = 0; component < cinfo.num_components; ++component) {
            watch.pictureBlocks += BlocksOf(cinfo.comp_info[component]);
        }
    }
    watch.notedScan = cinfo.input_scan_number;
    // The scan's header: its marker, length, component count, a selector pair a component and
    // the spectral selection and approximation (libjpeg reads no other length).
    watch.scanData = 8 + 2 * static_cast<std::uint64_t>(std::max(cinfo.comps_in_scan, 0));
    watch.scanSkipped = 0;
    watch.scanBlocks = 0;
    watch.afterFF = false;
    auto* const common = reinterpret_cast<j_common_ptr>(&cinfo);
    if (cinfo.input_scan_number > watch.maxScans) {
        char text[JMSG_LENGTH_MAX];
        std::snprintf(text, sizeof(text), "JPEG stream has more than %d scans", watch.maxScans);
        watch.refuse(common, JMSG_NOMESSAGE, text);
    }
    for (int i = 0; i < cinfo.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        watch.scanBlocks += BlocksOf(*cinfo.cur_comp_info[i]);
    }
    // A sequential scan codes all of its components' coefficients to full precision.
    const bool refinement = cinfo.progressive_mode && cinfo.Ah != 0;
    const bool fullPrecision = !cinfo.progressive_mode || cinfo.Al == 0;
    const int first = cinfo.progressive_mode ? std::max(cinfo.Ss, 0) : 0;
    const int last = cinfo.progressive_mode ? std::min(cinfo.Se, DCTSIZE2 - 1) : DCTSIZE2 - 1;
    for (int i = 0; i < cinfo.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        const int component = cinfo.cur_comp_info[i]->component_index;
        if (component < 0 || component >= MAX_COMPONENTS) {
            continue;
        }
        for (int k = first; k <= last; ++k) {
            if (!refinement) {
                if (watch.coded[component][k]) {
                    WARNMS2(common, JWRN_BOGUS_PROGRESSION, component, k);
                }
                watch.coded[component][k] = true;
            }
            watch.complete[component][k] = watch.complete[component][k] || fullPrecision;
        }
    }
}

// A look at the decoder, before each row it decodes: a new scan is noted, the data read since the
// last look counted and the rows charged.
void Look(jpeg_decompress_struct& cinfo, ScanWatch& watch) {
    const bool newScan = cinfo.input_scan_number != watch.notedScan;
    FollowSource(cinfo, watch, newScan);
    if (newScan) {
        NoteScan(cinfo, watch);
    }
    watch.inRows = cinfo.input_iMCU_row < cinfo.total_iMCU_rows;
    ChargeRows(cinfo, watch);
}

void WatchScans(j_common_ptr cinfo) {
    auto* const decompressor = reinterpret_cast<j_decompress_ptr>(cinfo);
    Look(*decompressor, *reinterpret_cast<ScanWatch*>(decompressor->progress));
}

}  // namespace

void InstallScanWatch(jpeg_decompress_struct& cinfo, ScanWatch& watch, int maxScans, ScanRefusal refuse) {
    std::memset(&watch, 0, sizeof(watch));
    watch.pub.progress_monitor = &WatchScans;
    watch.refuse = refuse;
    watch.maxScans = maxScans;
    cinfo.progress = &watch.pub;
}

void RequireEveryComponentScanned(jpeg_decompress_struct& cinfo, ScanWatch& watch) {
    Look(cinfo, watch);
    for (int component = 0; component < cinfo.num_components && component < MAX_COMPONENTS; ++component) {
        if (!watch.coded[component][0]) {
            char text[JMSG_LENGTH_MAX];
            std::snprintf(text, sizeof(text), "Premature end of JPEG file: no scan of component %d", component);
            watch.refuse(reinterpret_cast<j_common_ptr>(&cinfo), JWRN_JPEG_EOF, text);
        }
    }
}

void WatchMessage(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor || cinfo->err->msg_code != JWRN_EXTRANEOUS_DATA) {
        return;
    }
    const auto& decompressor = *reinterpret_cast<j_decompress_ptr>(cinfo);
    ScanWatch* const watch = WatchOf(decompressor);
    if (watch != nullptr && InScanRows(decompressor, *watch) && cinfo->err->msg_parm.i[0] > 0) {
        watch->scanSkipped += static_cast<std::uint64_t>(cinfo->err->msg_parm.i[0]);
    }
}

bool InputMayEndHere(const jpeg_decompress_struct& cinfo) {
    const ScanWatch* const watch = WatchOf(cinfo);
    if (watch == nullptr || watch->notedScan == 0 || cinfo.input_scan_number != watch->notedScan ||
        std::uint64_t{cinfo.input_iMCU_row} + 1 < cinfo.total_iMCU_rows) {
        return false;
    }
    for (int component = 0; component < cinfo.num_components && component < MAX_COMPONENTS; ++component) {
        for (int k = 0; k < DCTSIZE2; ++k) {
            if (!watch->complete[component][k]) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace VREX::jpeg
