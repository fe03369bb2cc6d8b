#include "legacy/fileformats/detail/JpegScanWatch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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
    // markers are none) and returns the code of the marker that ends it, or -1 at the end.
    int ScanData(std::uint64_t& data) {
        for (;;) {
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

// The coefficients a progressive scan codes of each block: one for a DC scan (Ss 0), the band
// Ss..Se for an AC scan. libjpeg refuses other bands before decoding the scan; they count one.
std::uint64_t BandWidth(int ss, int se) {
    if (ss < 1 || ss >= DCTSIZE2 || se < ss) {
        return 1;
    }
    return static_cast<std::uint64_t>(std::min(se, DCTSIZE2 - 1) - ss + 1);
}

// The steps a scan takes for each block it covers (see kFreeDecodeSteps): its own and one for each
// coefficient it may test, every one of a sequential scan.
std::uint64_t StepsPerBlock(bool progressive, std::uint64_t coefficients) {
    return kStepsPerBlock + (progressive ? coefficients : DCTSIZE2);
}

// Walks a stream from its start-of-image marker to its end-of-image marker, the end of its bytes,
// a marker or header libjpeg refuses, or the scan after the first maxScans.
void WalkScans(StreamBytes& bytes, int maxScans, StreamScans& out) {
    if (bytes.Next() != 0xFF || bytes.Next() != 0xD8) {
        return;
    }
    int marker = NextMarker(bytes);
    while (marker >= 0) {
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
        const unsigned int length = static_cast<unsigned int>(high) << 8 | static_cast<unsigned int>(low);
        if (marker != 0xDA) {
            if (length < 2 || !bytes.Skip(length - 2)) {
                return;
            }
            marker = NextMarker(bytes);
            continue;
        }
        // A scan: its header (libjpeg takes no other length than 6 + 2 a component), then its data.
        const int components = bytes.Next();
        if (components < 1 || components > MAX_COMPS_IN_SCAN ||
            length != 6 + 2 * static_cast<unsigned int>(components) || out.scans >= maxScans) {
            return;
        }
        int ids[MAX_COMPS_IN_SCAN] = {};
        for (int i = 0; i < components; ++i) {
            ids[i] = bytes.Next();
            bytes.Next();
        }
        const int ss = bytes.Next();
        const int se = bytes.Next();
        if (bytes.Next() < 0) {
            return;
        }
        std::uint64_t data = 0;
        marker = bytes.ScanData(data);
        ++out.scans;
        out.bytes += 8 + 2 * static_cast<std::uint64_t>(components) + data;
        for (int i = 0; i < components; ++i) {
            if (ids[i] >= 0) {
                ++out.scansOfComponent[ids[i]];
                out.coefficientsOfComponent[ids[i]] += BandWidth(ss, se);
            }
        }
    }
}

void WatchScans(j_common_ptr cinfo);

ScanWatch* WatchOf(const jpeg_decompress_struct& cinfo) {
    if (cinfo.progress == nullptr || cinfo.progress->progress_monitor != &WatchScans) {
        return nullptr;
    }
    return reinterpret_cast<ScanWatch*>(cinfo.progress);
}

// The work of every scan the walk found: each scan decodes every block of the components it
// codes, which it names by their ids (the first component of that id, as libjpeg finds it).
std::uint64_t StreamSteps(const jpeg_decompress_struct& cinfo, const StreamScans& stream) {
    const bool progressive = cinfo.progressive_mode != FALSE;
    std::uint64_t steps = 0;
    for (int id = 0; id < 256; ++id) {
        const std::uint32_t scans = stream.scansOfComponent[id];
        if (scans == 0) {
            continue;
        }
        for (int component = 0; component < cinfo.num_components; ++component) {
            if (cinfo.comp_info[component].component_id == id) {
                const std::uint64_t coefficients =
                    progressive ? stream.coefficientsOfComponent[id] : std::uint64_t{scans} * DCTSIZE2;
                steps += (scans * kStepsPerBlock + coefficients) * BlocksOf(cinfo.comp_info[component]);
                break;
            }
        }
    }
    return steps;
}

// Walks the stream the watch was told of, once: at the decode's first scan.
void WalkSource(ScanWatch& watch) {
    const StreamSource source = watch.source;
    watch.source = StreamSource{nullptr, 0, -1, 0};
    if (source.fd >= 0) {
        StreamBytes bytes(source.fd, source.start);
        WalkScans(bytes, watch.maxScans, watch.stream);
    } else if (source.data != nullptr) {
        StreamBytes bytes(source.data, source.size);
        WalkScans(bytes, watch.maxScans, watch.stream);
    }
}

// Refuses the stream when its scans ask for more than their bytes pay for (see kFreeDecodeSteps):
// the work of every scan the walk found, or of the scans decoded so far should the decoder meet
// more, against the scans' bytes less those the decoder skipped.
void ChargeWork(jpeg_decompress_struct& cinfo, ScanWatch& watch) {
    const std::uint64_t asked = std::max(watch.streamSteps, watch.stepsBefore + watch.scanSteps);
    const std::uint64_t bytes = watch.stream.bytes > watch.skipped ? watch.stream.bytes - watch.skipped : 0;
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t allowed = bytes > (kMost - kFreeDecodeSteps) / kDecodeStepsPerByte
                                      ? kMost
                                      : kFreeDecodeSteps + kDecodeStepsPerByte * bytes;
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
        WalkSource(watch);
        watch.streamSteps = StreamSteps(cinfo, watch.stream);
    }
    watch.notedScan = cinfo.input_scan_number;
    watch.scanSteps = 0;
    auto* const common = reinterpret_cast<j_common_ptr>(&cinfo);
    if (cinfo.input_scan_number > watch.maxScans) {
        char text[JMSG_LENGTH_MAX];
        std::snprintf(text, sizeof(text), "JPEG stream has more than %d scans", watch.maxScans);
        watch.refuse(common, JMSG_NOMESSAGE, text);
    }
    const std::uint64_t perBlock = StepsPerBlock(cinfo.progressive_mode != FALSE, BandWidth(cinfo.Ss, cinfo.Se));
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
