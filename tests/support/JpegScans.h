#pragma once

// Streams of several scans for the JPEG decoders' tests: scan scripts for libjpeg's encoder
// (jpeg_compress_struct::scan_info), a whole stream cut after a scan or with a scan coded
// again, which no encoder writes, and a stream of legal scans without data, written marker by
// marker.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "tests/support/JpegAlone.h"

namespace quarn::testing::jpegscans {

// A scan of components {c...} over coefficients ss..se with successive approximation bits ah, al.
inline jpeg_scan_info jpegScan(std::initializer_list<int> components, int ss, int se, int ah, int al) {
    jpeg_scan_info s{};
    for (int c : components) s.component_index[s.comps_in_scan++] = c;
    s.Ss = ss;
    s.Se = se;
    s.Ah = ah;
    s.Al = al;
    return s;
}

// Progressive, each component's DC and then its AC coefficients in scans of their own.
inline std::vector<jpeg_scan_info> progressiveByComponent() {
    return {jpegScan({0}, 0, 0, 0, 0),  jpegScan({1}, 0, 0, 0, 0),  jpegScan({2}, 0, 0, 0, 0),
            jpegScan({0}, 1, 63, 0, 0), jpegScan({1}, 1, 63, 0, 0), jpegScan({2}, 1, 63, 0, 0)};
}

// Sequential, one scan a component.
inline std::vector<jpeg_scan_info> scanPerComponent(int components) {
    std::vector<jpeg_scan_info> scans;
    for (int c = 0; c < components; ++c) scans.push_back(jpegScan({c}, 0, 63, 0, 0));
    return scans;
}

// A progressive script of one component whose every AC coefficient has a band of its own, coded
// in two steps: 1 + 63 + 63 scans, each continuing its coefficient's progression.
inline std::vector<jpeg_scan_info> scanPerCoefficientAndBit() {
    std::vector<jpeg_scan_info> scans = {jpegScan({0}, 0, 0, 0, 0)};
    for (int k = 1; k < 64; ++k) scans.push_back(jpegScan({0}, k, k, 0, 1));
    for (int k = 1; k < 64; ++k) scans.push_back(jpegScan({0}, k, k, 1, 0));
    return scans;
}

// Where each scan's entropy-coded data ends: at the first marker after it that is not a restart
// marker (0xFF 0x00 is a stuffed data byte).
inline std::vector<std::size_t> jpegScanEnds(std::vector<std::uint8_t> const& bytes) {
    std::vector<std::size_t> ends;
    std::size_t i = 2;
    while (i + 4 <= bytes.size() && bytes[i] == 0xFF && bytes[i + 1] != 0xD9) {
        bool const isScan = bytes[i + 1] == 0xDA;
        i += 2 + (std::size_t{bytes[i + 2]} << 8 | bytes[i + 3]);
        if (!isScan) continue;
        while (i + 1 < bytes.size() && !(bytes[i] == 0xFF && bytes[i + 1] != 0x00 && (bytes[i + 1] & 0xF8) != 0xD0)) ++i;
        ends.push_back(i);
    }
    return ends;
}

// Where each scan's entropy-coded data starts: right after its start-of-scan header.
inline std::vector<std::size_t> jpegScanStarts(std::vector<std::uint8_t> const& bytes) {
    std::vector<std::size_t> starts;
    std::size_t from = 2;
    for (std::size_t const end : jpegScanEnds(bytes)) {
        std::size_t i = from;
        while (i + 4 <= end && bytes[i] == 0xFF && bytes[i + 1] != 0xDA) i += 2 + (std::size_t{bytes[i + 2]} << 8 | bytes[i + 3]);
        starts.push_back(i + 2 + (std::size_t{bytes[i + 2]} << 8 | bytes[i + 3]));
        from = end;
    }
    return starts;
}

// The stream cut after its first `scans` scans and closed by the end-of-image marker.
inline std::vector<std::uint8_t> withFirstScans(std::vector<std::uint8_t> const& bytes, std::size_t scans) {
    auto const ends = jpegScanEnds(bytes);
    EXPECT_LT(scans, ends.size());
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(ends.at(scans - 1)));
    cut.push_back(0xFF);
    cut.push_back(0xD9);
    return cut;
}

// The stream with its scan number `number` (from 2, with the tables written before it) coded
// `times` times more right after itself.
inline std::vector<std::uint8_t> withScanRepeated(std::vector<std::uint8_t> const& bytes, std::size_t number, int times) {
    auto const ends = jpegScanEnds(bytes);
    auto const from = bytes.begin() + static_cast<std::ptrdiff_t>(ends.at(number - 2));
    auto const to = bytes.begin() + static_cast<std::ptrdiff_t>(ends.at(number - 1));
    std::vector<std::uint8_t> repeated(bytes.begin(), to);
    for (int i = 0; i < times; ++i) repeated.insert(repeated.end(), from, to);
    repeated.insert(repeated.end(), to, bytes.end());
    return repeated;
}

// The stream with `count` copies of `byte` inserted where each scan's entropy-coded data ends:
// 0xFF bytes are fill bytes, which may precede any marker; other bytes are data the scan's
// decoding may leave unread (the decoder skips what it does not read before the next marker).
inline std::vector<std::uint8_t> withBytesAfterEachScan(std::vector<std::uint8_t> const& bytes, std::size_t count,
                                                        std::uint8_t byte) {
    std::vector<std::uint8_t> out;
    std::size_t from = 0;
    for (std::size_t const end : jpegScanEnds(bytes)) {
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(end));
        out.insert(out.end(), count, byte);
        from = end;
    }
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
    return out;
}

// The stream with a comment segment (COM) of `length` bytes right after its start-of-image marker.
inline std::vector<std::uint8_t> withComment(std::vector<std::uint8_t> const& bytes, std::size_t length) {
    std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + 2);
    out.insert(out.end(), {0xFF, 0xFE, static_cast<std::uint8_t>((length + 2) >> 8), static_cast<std::uint8_t>(length + 2)});
    out.insert(out.end(), length, 'c');
    out.insert(out.end(), bytes.begin() + 2, bytes.end());
    return out;
}

// Pixels of 1 (grey) or 3 (YCbCr) components encoded by libjpeg-turbo alone with the scan script.
inline std::vector<std::uint8_t> encodeWithScans(std::vector<unsigned char> const& pixels, unsigned width,
                                                 unsigned height, int components,
                                                 std::vector<jpeg_scan_info> const& scans, bool arithmetic) {
    jpegalone::EncodeJob job{pixels.data(), width, height, components, components == 1 ? JCS_GRAYSCALE : JCS_YCbCr,
                             90, nullptr, 0, nullptr, 0};
    job.subsampled = false;
    job.scans = scans.data();
    job.scanCount = static_cast<int>(scans.size());
    job.arithmetic = arithmetic;
    bool const ok = jpegalone::encodeRaw(&job);
    std::vector<std::uint8_t> out;
    if (ok) out.assign(job.out, job.out + job.size);
    std::free(job.out);
    EXPECT_TRUE(ok) << "libjpeg-turbo could not encode the scan script";
    return out;
}

// A small stream whose decoding work grows with its scans: a flat grey picture of side x side,
// arithmetic-coded as its DC scan and its AC band's first scan (empty: a few bytes), that scan
// then coded `times` times more. At 4096 x 4096 and 3,000 repeats it is 54 KB.
inline std::vector<std::uint8_t> flatBandRepeated(unsigned side, int times) {
    std::vector<unsigned char> const flat(std::size_t{side} * side, 128);
    return withScanRepeated(encodeWithScans(flat, side, side, 1, {jpegScan({0}, 0, 0, 0, 0), jpegScan({0}, 1, 63, 0, 0)}, true),
                            2, times);
}

// A progressive arithmetic-coded stream (T.81's SOF10) of side x side pixels and 1 or 3
// components whose every scan is legal and carries no data: its start-of-scan header is followed
// at once by the next. Arithmetic decoding reads zeros where a scan's data ends, so libjpeg
// decodes every block of each scan all the same. Its scans are chains, each a band's first scan
// with Al = 13 and its 13 refinements. One component: the DC chain, six chains of 9 AC
// coefficients, and coefficients 55..63 as a first scan and one refinement: 100 scans, 1,086
// bytes. Three components: an interleaved DC chain and two AC chains a component: 98 scans,
// 1,128 bytes.
inline std::vector<std::uint8_t> emptyArithmeticScans(unsigned side, int components) {
    std::vector<std::uint8_t> out = {0xFF, 0xD8};
    auto const segment = [&out](std::uint8_t marker, std::vector<std::uint8_t> const& payload) {
        std::size_t const length = payload.size() + 2;
        out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
        out.insert(out.end(), payload.begin(), payload.end());
    };
    std::vector<std::uint8_t> table(65, 1);  // DQT: table 0 of 8-bit steps, all 1
    table[0] = 0;
    segment(0xDB, table);
    auto const side8 = [side](int shift) { return static_cast<std::uint8_t>(side >> shift); };
    std::vector<std::uint8_t> frame = {8, side8(8), side8(0), side8(8), side8(0), static_cast<std::uint8_t>(components)};
    for (int c = 0; c < components; ++c) frame.insert(frame.end(), {static_cast<std::uint8_t>(c + 1), 0x11, 0});
    segment(0xCA, frame);
    auto const scan = [&](std::initializer_list<int> scanned, int ss, int se, int ah, int al) {
        std::vector<std::uint8_t> header = {static_cast<std::uint8_t>(scanned.size())};
        for (int c : scanned) header.insert(header.end(), {static_cast<std::uint8_t>(c + 1), 0});
        header.insert(header.end(), {static_cast<std::uint8_t>(ss), static_cast<std::uint8_t>(se),
                                     static_cast<std::uint8_t>(ah << 4 | al)});
        segment(0xDA, header);
    };
    auto const chain = [&](std::initializer_list<int> scanned, int ss, int se) {
        scan(scanned, ss, se, 0, 13);
        for (int ah = 13; ah > 0; --ah) scan(scanned, ss, se, ah, ah - 1);
    };
    if (components == 1) {
        chain({0}, 0, 0);
        for (int band = 0; band < 6; ++band) chain({0}, 1 + 9 * band, 9 + 9 * band);
        scan({0}, 55, 63, 0, 1);
        scan({0}, 55, 63, 1, 0);
    } else {
        chain({0, 1, 2}, 0, 0);
        for (int c : {0, 1, 2}) {
            chain({c}, 1, 31);
            chain({c}, 32, 63);
        }
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// The grey empty-scan stream (above) with a restart interval of half its blocks, so that each scan
// holds one restart marker, and `skipped` zero bytes before it: the scan's decoding reads a few of
// them as data and skips the rest to find the marker.
inline std::vector<std::uint8_t> emptyArithmeticScansWithRestarts(unsigned side, std::size_t skipped) {
    std::vector<std::uint8_t> const plain = emptyArithmeticScans(side, 1);
    unsigned const interval = (side / 8) * (side / 8) / 2;
    EXPECT_LT(interval, 65536u);
    std::vector<std::uint8_t> out = {0xFF, 0xD8, 0xFF, 0xDD, 0, 4, static_cast<std::uint8_t>(interval >> 8),
                                     static_cast<std::uint8_t>(interval)};
    std::size_t from = 2;
    for (std::size_t const end : jpegScanEnds(plain)) {
        out.insert(out.end(), plain.begin() + static_cast<std::ptrdiff_t>(from), plain.begin() + static_cast<std::ptrdiff_t>(end));
        out.insert(out.end(), skipped, 0);
        out.insert(out.end(), {0xFF, 0xD0});
        from = end;
    }
    out.insert(out.end(), plain.begin() + static_cast<std::ptrdiff_t>(from), plain.end());
    return out;
}

}  // namespace quarn::testing::jpegscans
