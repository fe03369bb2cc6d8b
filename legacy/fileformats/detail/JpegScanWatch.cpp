#include "legacy/fileformats/detail/JpegScanWatch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>

#include <unistd.h>

// clang-format off
#include <jerror.h>
// clang-format on

namespace VREX::jpeg {

namespace {

std::uint64_t BlocksOf(const jpeg_component_info& component) {
    return std::uint64_t{component.width_in_blocks} * component.height_in_blocks;
}

// The bytes of a stream: in memory, or read from a file a block at a time.
class StreamBytes {
public:
    StreamBytes(const unsigned char* data, std::size_t size) : at_(data), end_(data + size) {}
    StreamBytes(int fd, std::int64_t start)
        : fd_(fd), offset_(start), block_(new (std::nothrow) unsigned char[kBlockSize]) {}

    // The next byte, or -1 at the end.
    int Next() {
        if (at_ == end_ && !Refill()) {
            return -1;
        }
        return *at_++;
    }

    // Passes over count bytes; false when the bytes end first (a file's end shows at the next read).
    bool Skip(std::uint64_t count) {
        const auto held = static_cast<std::uint64_t>(end_ - at_);
        if (count <= held) {
            at_ += count;
            return true;
        }
        at_ = end_;
        if (fd_ < 0) {
            return false;
        }
        offset_ += static_cast<std::int64_t>(count - held);
        return true;
    }

    // A scan's entropy-coded data, as libjpeg's entropy decoders and marker reader take it: adds its
    // bytes of data to `data` (0xFF 0x00 is one; the 0xFF fill bytes before a marker and restart
    // markers are none) and returns the code of the marker that ends it, or -1 at the end; or stops
    // once `data` reaches `enough`, returning -2.
    int ScanData(std::uint64_t& data, std::uint64_t enough) {
        for (;;) {
            if (data >= enough) {
                return -2;
            }
            if (at_ == end_ && !Refill()) {
                return -1;
            }
            const auto* const ff =
                static_cast<const unsigned char*>(std::memchr(at_, 0xFF, static_cast<std::size_t>(end_ - at_)));
            const unsigned char* const stop = ff != nullptr ? ff : end_;
            data += static_cast<std::uint64_t>(stop - at_);
            at_ = stop;
            if (ff == nullptr) {
                continue;
            }
            ++at_;
            int code = Next();
            while (code == 0xFF) {
                code = Next();
            }
            if (code < 0) {
                return -1;
            }
            if (code == 0) {
                ++data;
            } else if (code < 0xD0 || code > 0xD7) {
                return code;
            }
        }
    }

private:
    static constexpr std::size_t kBlockSize = 64 * 1024;

    bool Refill() {
        if (fd_ < 0 || !block_) {
            return false;
        }
        ssize_t got = 0;
        do {
            got = ::pread(fd_, block_.get(), kBlockSize, static_cast<off_t>(offset_));
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            return false;
        }
        offset_ += got;
        at_ = block_.get();
        end_ = at_ + got;
        return true;
    }

    const unsigned char* at_ = nullptr;
    const unsigned char* end_ = nullptr;
    int fd_ = -1;
    std::int64_t offset_ = 0;  // of the file's byte after the block held
    std::unique_ptr<unsigned char[]> block_;
};

// The next marker's code as libjpeg's marker reader finds it: bytes before a 0xFF are skipped, so
// are fill bytes and 0xFF 0x00. -1 at the end.
int NextMarker(StreamBytes& bytes) {
    for (;;) {
        int c = bytes.Next();
        while (c >= 0 && c != 0xFF) {
            c = bytes.Next();
        }
        while (c == 0xFF) {
            c = bytes.Next();
        }
        if (c != 0) {
            return c;
        }
    }
}

// Markers libjpeg reads and passes over: segments with a length (frames, tables, restart
// interval, DNL, application segments, comments), and markers without one (restart markers and
// TEM). libjpeg refuses every other marker.
bool IsSegment(int code) {
    return (code >= 0xC0 && code <= 0xCF && code != 0xC8) || (code >= 0xDB && code <= 0xDD) ||
           (code >= 0xE0 && code <= 0xEF) || code == 0xFE;
}
bool IsParameterless(int code) {
    return code == 0x01 || (code >= 0xD0 && code <= 0xD7);
}
// Frame headers: libjpeg takes one a stream.
bool IsFrame(int code) {
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// The coefficients a progressive scan codes of each block: one for a DC scan (Ss 0), the band
// Ss..Se for an AC scan. libjpeg refuses other bands before decoding the scan; they count one.
std::uint64_t BandWidth(int ss, int se) {
    if (ss < 1 || ss >= DCTSIZE2 || se < ss) {
        return 1;
    }
    return static_cast<std::uint64_t>(std::min(se, DCTSIZE2 - 1) - ss + 1);
}

// The steps a scan takes for each block it covers (see kFreeDecodeSteps): its own, one for each
// coefficient it may test (every one of a sequential scan), and with arithmetic coding the
// decisions of the DC difference where the scan codes the DC coefficient for the first time.
std::uint64_t StepsPerBlock(bool progressive, bool arithmetic, int ss, int se, int ah) {
    const bool firstDc = !progressive || (ss == 0 && ah == 0);
    return kStepsPerBlock + (progressive ? BandWidth(ss, se) : DCTSIZE2) +
           (arithmetic && firstDc ? kArithmeticDcSteps : 0);
}

// The most steps any scan may take for each block of the frame.
constexpr std::uint64_t kMostStepsPerBlock = kStepsPerBlock + DCTSIZE2 + kArithmeticDcSteps;

std::uint64_t FrameBlocks(const jpeg_decompress_struct& cinfo) {
    std::uint64_t blocks = 0;
    for (int component = 0; component < cinfo.num_components; ++component) {
        blocks += BlocksOf(cinfo.comp_info[component]);
    }
    return blocks;
}

// The work every stream of the decoder's frame may ask for whatever its bytes (see
// kFreeDecodeSteps).
std::uint64_t FreeSteps(const jpeg_decompress_struct& cinfo) {
    return std::max(kFreeDecodeSteps, kFreeStepsPerBlock * FrameBlocks(cinfo));
}

std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                       : a * b;
}

// What libjpeg holds when it reads a segment or a scan header, as the walk follows the stream.
struct WalkState {
    bool huffman[2][NUM_HUFF_TBLS];     // a Huffman table libjpeg can build is defined (DC, AC)
    bool quantization[NUM_QUANT_TBLS];  // a quantization table is defined
    bool latched[MAX_COMPONENTS];       // the component's quantization table was taken
    int coefficientBits[MAX_COMPONENTS][DCTSIZE2];  // as libjpeg's coef_bits: -1 before a first scan
    bool scanned[MAX_COMPONENTS];                   // a sequential picture's component had its scan
    int frames;
    int scans;
    bool singleScan;  // the first scan held every component of a sequential picture
};

// Whether Huffman codes of these lengths make a table libjpeg builds: no more codes of a length
// than there is room for, and none of all ones.
bool UsableCodes(const int (&counts)[17]) {
    std::uint64_t code = 0;
    for (int length = 1; length <= 16; ++length) {
        code += static_cast<std::uint64_t>(counts[length]);
        if (code >= (std::uint64_t{1} << length)) {
            return false;
        }
        code <<= 1;
    }
    return true;
}

// The table segments, each read as libjpeg reads it from its payload of `length` bytes; false
// where libjpeg refuses the segment.
bool ReadHuffmanTables(StreamBytes& bytes, long length, WalkState& state) {
    while (length > 16) {
        const int index = bytes.Next();
        int counts[17] = {};
        int count = 0;
        for (int bits = 1; bits <= 16; ++bits) {
            counts[bits] = bytes.Next();
            if (counts[bits] < 0) {
                return false;
            }
            count += counts[bits];
        }
        length -= 17;
        if (index < 0 || count > 256 || count > length) {
            return false;
        }
        bool dcSymbols = true;  // a DC table's symbols are magnitude categories, up to 15
        for (int i = 0; i < count; ++i) {
            const int symbol = bytes.Next();
            if (symbol < 0) {
                return false;
            }
            dcSymbols = dcSymbols && symbol <= 15;
        }
        length -= count;
        const int kind = (index & 0x10) != 0 ? 1 : 0;
        const int table = index - 0x10 * kind;
        if (table >= NUM_HUFF_TBLS) {
            return false;
        }
        state.huffman[kind][table] = UsableCodes(counts) && (kind == 1 || dcSymbols);
    }
    return length == 0;
}

// Stricter than libjpeg in one case, which no encoder writes: a table cut short by the segment's
// end ends the walk.
bool ReadQuantizationTables(StreamBytes& bytes, long length, WalkState& state) {
    while (length > 0) {
        const int index = bytes.Next();
        --length;
        if (index < 0 || (index & 0x0F) >= NUM_QUANT_TBLS) {
            return false;
        }
        const long size = (index >> 4) != 0 ? 2 * DCTSIZE2 : DCTSIZE2;
        if (length < size || !bytes.Skip(static_cast<std::uint64_t>(size))) {
            return false;
        }
        length -= size;
        state.quantization[index & 0x0F] = true;
    }
    return length == 0;
}

bool ReadConditioning(StreamBytes& bytes, long length) {
    while (length > 0) {
        const int index = bytes.Next();
        const int value = bytes.Next();
        length -= 2;
        if (value < 0 || index >= 2 * NUM_ARITH_TBLS || (index < NUM_ARITH_TBLS && (value & 0x0F) > (value >> 4))) {
            return false;
        }
    }
    return length == 0;
}

bool ReadSegment(StreamBytes& bytes, int marker, long length, WalkState& state) {
    if (IsFrame(marker) && ++state.frames > 1) {
        return false;
    }
    switch (marker) {
        case 0xC4:
            return ReadHuffmanTables(bytes, length, state);
        case 0xDB:
            return ReadQuantizationTables(bytes, length, state);
        case 0xCC:
            return ReadConditioning(bytes, length);
        case 0xDD:
            return length == 2 && bytes.Skip(2);
        default:
            return bytes.Skip(static_cast<std::uint64_t>(length));
    }
}

struct ScanHeader {
    int components;
    int ids[MAX_COMPS_IN_SCAN];
    int tables[MAX_COMPS_IN_SCAN];  // DC table number << 4 | AC table number
    int ss, se, ah, al;
};

bool HuffmanTableUsable(const WalkState& state, int kind, int table) {
    return table < NUM_HUFF_TBLS && state.huffman[kind][table];
}

// Whether libjpeg and the watch take the scan header, and with it the scan's components' indexes;
// where either refuses it, the decode ends there.
bool ScanAccepted(const jpeg_decompress_struct& cinfo, WalkState& state, const ScanHeader& scan,
                  int (&indexes)[MAX_COMPS_IN_SCAN]) {
    for (int i = 0; i < scan.components; ++i) {
        indexes[i] = -1;
        for (int c = 0; c < cinfo.num_components && c < MAX_COMPONENTS; ++c) {
            if (cinfo.comp_info[c].component_id == scan.ids[i]) {
                indexes[i] = c;
                break;
            }
        }
        if (indexes[i] < 0) {
            return false;  // JERR_BAD_COMPONENT_ID
        }
        // libjpeg gives an id repeated within a scan another; no encoder writes one, and the walk
        // ends there.
        for (int j = 0; j < i; ++j) {
            if (scan.ids[j] == scan.ids[i]) {
                return false;
            }
        }
    }
    if (state.scans > 0 && state.singleScan) {
        return false;  // JERR_EOI_EXPECTED: a sequential picture of one scan has no other
    }
    if (scan.components > 1) {
        int blocks = 0;
        for (int i = 0; i < scan.components; ++i) {
            const jpeg_component_info& component = cinfo.comp_info[indexes[i]];
            blocks += component.h_samp_factor * component.v_samp_factor;
        }
        if (blocks > D_MAX_BLOCKS_IN_MCU) {
            return false;  // JERR_BAD_MCU_SIZE
        }
    }
    for (int i = 0; i < scan.components; ++i) {
        const int index = indexes[i];
        if (!state.latched[index]) {
            const int table = cinfo.comp_info[index].quant_tbl_no;
            if (table < 0 || table >= NUM_QUANT_TBLS || !state.quantization[table]) {
                return false;  // JERR_NO_QUANT_TABLE
            }
            state.latched[index] = true;
        }
    }
    const bool huffman = cinfo.arith_code == FALSE;
    if (cinfo.progressive_mode != FALSE) {
        const bool badBand =
            scan.ss == 0 ? scan.se != 0 : scan.se < scan.ss || scan.se >= DCTSIZE2 || scan.components != 1;
        if (badBand || (scan.ah != 0 && scan.ah - 1 != scan.al) || scan.al > 13) {
            return false;  // JERR_BAD_PROGRESSION
        }
        for (int i = 0; i < scan.components; ++i) {
            int* const bits = state.coefficientBits[indexes[i]];
            if (scan.ss > 0 && bits[0] < 0) {
                return false;  // JWRN_BOGUS_PROGRESSION: an AC band before the DC's first scan
            }
            for (int k = scan.ss; k <= scan.se; ++k) {
                // libjpeg: a scan continues each coefficient's last scan; the watch: a first scan
                // comes once.
                if (scan.ah != std::max(bits[k], 0) || (scan.ah == 0 && bits[k] >= 0)) {
                    return false;
                }
                bits[k] = scan.al;
            }
            const bool firstDc = scan.ss == 0 && scan.ah == 0;
            if (huffman && ((firstDc && !HuffmanTableUsable(state, 0, scan.tables[i] >> 4)) ||
                            (scan.ss > 0 && !HuffmanTableUsable(state, 1, scan.tables[i] & 0x0F)))) {
                return false;  // JERR_NO_HUFF_TABLE, JERR_BAD_HUFF_TABLE
            }
        }
    } else {
        for (int i = 0; i < scan.components; ++i) {
            if (state.scanned[indexes[i]]) {
                return false;  // the watch: a component's second sequential scan
            }
            state.scanned[indexes[i]] = true;
            if (huffman && (!HuffmanTableUsable(state, 0, scan.tables[i] >> 4) ||
                            !HuffmanTableUsable(state, 1, scan.tables[i] & 0x0F))) {
                return false;
            }
        }
    }
    if (state.scans == 0) {
        state.singleScan = cinfo.progressive_mode == FALSE && scan.components == cinfo.num_components;
    }
    ++state.scans;
    return true;
}

// Walks a stream from its start-of-image marker as libjpeg reads it, and learns what its scans
// hold and ask for, up to the first of: its end-of-image marker; the end of its bytes; a marker,
// segment or scan header that libjpeg or the watch refuses, where the decode ends too; the scan
// after the first maxScans; and the byte from which its scans' bytes pay for the most work that the
// scans walked and every scan the decoder may still take could ask for, where nothing further can
// change the judgement.
void WalkScans(StreamBytes& bytes, const jpeg_decompress_struct& cinfo, int maxScans, StreamScans& out) {
    WalkState state{};
    for (int table : {0, 1}) {
        // libjpeg's sequential decoder supplies the standard tables where none is given.
        state.huffman[0][table] = cinfo.progressive_mode == FALSE;
        state.huffman[1][table] = cinfo.progressive_mode == FALSE;
    }
    for (auto& bits : state.coefficientBits) {
        std::fill(std::begin(bits), std::end(bits), -1);
    }
    const std::uint64_t free = FreeSteps(cinfo);
    const std::uint64_t mostPerScan = SaturatingProduct(kMostStepsPerBlock, FrameBlocks(cinfo));
    const auto enough = [&]() {
        const auto left = static_cast<std::uint64_t>(std::max(maxScans - out.scans, 0));
        const std::uint64_t rest = SaturatingProduct(left, mostPerScan);
        const std::uint64_t most =
            rest > std::numeric_limits<std::uint64_t>::max() - out.steps ? std::numeric_limits<std::uint64_t>::max()
                                                                         : out.steps + rest;
        return most <= free ? 0 : (most - free) / kDecodeStepsPerByte + 1;
    };
    if (enough() == 0 || bytes.Next() != 0xFF || bytes.Next() != 0xD8) {
        return;  // the free allowance covers whatever the scans could ask for
    }
    int marker = NextMarker(bytes);
    while (marker >= 0 && out.bytes < enough()) {
        if (IsParameterless(marker)) {
            marker = NextMarker(bytes);
            continue;
        }
        if (marker != 0xDA && !IsSegment(marker)) {
            return;  // the end-of-image marker, or one that libjpeg refuses
        }
        const int high = bytes.Next();
        const int low = bytes.Next();
        if (low < 0) {
            return;
        }
        const long length = static_cast<long>(high) << 8 | low;
        if (marker != 0xDA) {
            if (length < 2 || !ReadSegment(bytes, marker, length - 2, state)) {
                return;
            }
            marker = NextMarker(bytes);
            continue;
        }
        // A scan: its header (libjpeg takes no other length than 6 + 2 a component), then its data.
        ScanHeader scan{};
        scan.components = bytes.Next();
        if (scan.components < 1 || scan.components > MAX_COMPS_IN_SCAN || length != 6 + 2 * scan.components ||
            out.scans >= maxScans) {
            return;
        }
        for (int i = 0; i < scan.components; ++i) {
            scan.ids[i] = bytes.Next();
            scan.tables[i] = bytes.Next();
        }
        scan.ss = bytes.Next();
        scan.se = bytes.Next();
        const int approximation = bytes.Next();
        if (approximation < 0) {
            return;
        }
        scan.ah = approximation >> 4;
        scan.al = approximation & 0x0F;
        int indexes[MAX_COMPS_IN_SCAN];
        if (!ScanAccepted(cinfo, state, scan, indexes)) {
            return;
        }
        const std::uint64_t perBlock =
            StepsPerBlock(cinfo.progressive_mode != FALSE, cinfo.arith_code != FALSE, scan.ss, scan.se, scan.ah);
        for (int i = 0; i < scan.components; ++i) {
            out.steps += perBlock * BlocksOf(cinfo.comp_info[indexes[i]]);
        }
        ++out.scans;
        out.bytes += 8 + 2 * static_cast<std::uint64_t>(scan.components);
        marker = bytes.ScanData(out.bytes, enough());
    }
}

void WatchScans(j_common_ptr cinfo);

ScanWatch* WatchOf(const jpeg_decompress_struct& cinfo) {
    if (cinfo.progress == nullptr || cinfo.progress->progress_monitor != &WatchScans) {
        return nullptr;
    }
    return reinterpret_cast<ScanWatch*>(cinfo.progress);
}

// Walks the stream the watch was told of, once: at the decode's first scan.
void WalkSource(const jpeg_decompress_struct& cinfo, ScanWatch& watch) {
    const StreamSource source = watch.source;
    watch.source = StreamSource{nullptr, 0, -1, 0};
    if (source.fd >= 0) {
        StreamBytes bytes(source.fd, source.start);
        WalkScans(bytes, cinfo, watch.maxScans, watch.stream);
    } else if (source.data != nullptr) {
        StreamBytes bytes(source.data, source.size);
        WalkScans(bytes, cinfo, watch.maxScans, watch.stream);
    }
}

// Refuses the stream when its scans ask for more than their bytes pay for (see kFreeDecodeSteps):
// the work of every scan the walk found, or of the scans decoded so far should the decoder meet
// more, against the scans' bytes less those the decoder skipped.
void ChargeWork(jpeg_decompress_struct& cinfo, ScanWatch& watch) {
    const std::uint64_t asked = std::max(watch.streamSteps, watch.stepsBefore + watch.scanSteps);
    const std::uint64_t bytes = watch.stream.bytes > watch.skipped ? watch.stream.bytes - watch.skipped : 0;
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t free = FreeSteps(cinfo);
    const std::uint64_t allowed =
        bytes > (kMost - free) / kDecodeStepsPerByte ? kMost : free + kDecodeStepsPerByte * bytes;
    if (asked > allowed) {
        char text[JMSG_LENGTH_MAX];
        std::snprintf(text, sizeof(text),
                      "JPEG stream asks for more decoding work than its size allows: %llu steps in %d scans, "
                      "%llu allowed for %llu bytes of scans",
                      static_cast<unsigned long long>(asked), std::max(watch.stream.scans, cinfo.input_scan_number),
                      static_cast<unsigned long long>(allowed), static_cast<unsigned long long>(bytes));
        watch.refuse(reinterpret_cast<j_common_ptr>(&cinfo), JMSG_NOMESSAGE, text);
    }
}

// The scan the decompressor has just begun, looked at once: refused past the limit, and each
// coefficient it codes for the first time marked (a refinement, Ah above 0, is libjpeg's to
// check against the coefficient's last scan), and each it codes to full precision (Al 0). At the
// first scan the stream is walked, and with the picture now known so is the work of all its scans.
void NoteScan(jpeg_decompress_struct& cinfo, ScanWatch& watch) {
    if (watch.notedScan > 0) {
        watch.stepsBefore += watch.scanSteps;
    } else {
        WalkSource(cinfo, watch);
        watch.streamSteps = watch.stream.steps;
    }
    watch.notedScan = cinfo.input_scan_number;
    watch.scanSteps = 0;
    auto* const common = reinterpret_cast<j_common_ptr>(&cinfo);
    if (cinfo.input_scan_number > watch.maxScans) {
        char text[JMSG_LENGTH_MAX];
        std::snprintf(text, sizeof(text), "JPEG stream has more than %d scans", watch.maxScans);
        watch.refuse(common, JMSG_NOMESSAGE, text);
    }
    const std::uint64_t perBlock =
        StepsPerBlock(cinfo.progressive_mode != FALSE, cinfo.arith_code != FALSE, cinfo.Ss, cinfo.Se, cinfo.Ah);
    for (int i = 0; i < cinfo.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        watch.scanSteps += perBlock * BlocksOf(*cinfo.cur_comp_info[i]);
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

// A look at the decoder, before each row it decodes: a new scan is noted and the work charged.
void Look(jpeg_decompress_struct& cinfo, ScanWatch& watch) {
    if (cinfo.input_scan_number != watch.notedScan) {
        NoteScan(cinfo, watch);
    }
    ChargeWork(cinfo, watch);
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
    watch.source.fd = -1;
    cinfo.progress = &watch.pub;
}

void WatchStream(ScanWatch& watch, const unsigned char* data, std::size_t size) {
    watch.source = StreamSource{data, size, -1, 0};
}

void WatchStream(ScanWatch& watch, int fd, std::int64_t start) {
    watch.source = StreamSource{nullptr, 0, fd, start};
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
    ScanWatch* const watch = WatchOf(*reinterpret_cast<j_decompress_ptr>(cinfo));
    if (watch != nullptr) {
        // libjpeg counts the skipped bytes in an unsigned int.
        watch->skipped += static_cast<unsigned int>(cinfo->err->msg_parm.i[0]);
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
