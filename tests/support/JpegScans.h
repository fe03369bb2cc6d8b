#pragma once

// Streams of several scans for the JPEG decoders' tests: scan scripts for libjpeg's encoder
// (jpeg_compress_struct::scan_info), a whole stream cut after a scan or with a scan coded
// again, which no encoder writes, a stream of legal scans without data, written marker by
// marker, a picture whose refinement scans test every coefficient of every block, and genuine
// sparse pictures of 99 scans.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <random>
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

// The start-of-scan header and the entropy-coded data of the scan number `number` (from 1).
inline std::vector<std::uint8_t> scanSegment(std::vector<std::uint8_t> const& bytes, std::size_t number) {
    std::size_t const start = jpegScanStarts(bytes).at(number - 1);
    std::size_t header = start - 10;  // where the header of a scan of one component starts
    while (header > 0 && !(bytes[header] == 0xFF && bytes[header + 1] == 0xDA)) --header;
    return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(header),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(jpegScanEnds(bytes).at(number - 1)));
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

// The stream with `length` bytes of comments right after its start-of-image marker, in comment
// segments (COM) of at most 65,533 bytes each.
inline std::vector<std::uint8_t> withComment(std::vector<std::uint8_t> const& bytes, std::size_t length) {
    std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + 2);
    for (std::size_t left = length; left > 0;) {
        std::size_t const part = std::min<std::size_t>(left, 65533);
        out.insert(out.end(), {0xFF, 0xFE, static_cast<std::uint8_t>((part + 2) >> 8), static_cast<std::uint8_t>(part + 2)});
        out.insert(out.end(), part, 'c');
        left -= part;
    }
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

// The grey empty-scan stream (above) with a restart interval of `interval` blocks, so that each
// scan holds a restart marker after each interval but its last, and `skipped` zero bytes before
// each marker: the scan's decoding reads a few of them as data and skips the rest to find the
// marker.
inline std::vector<std::uint8_t> emptyArithmeticScansWithRestarts(unsigned side, unsigned interval, std::size_t skipped) {
    std::vector<std::uint8_t> const plain = emptyArithmeticScans(side, 1);
    EXPECT_LT(interval, 65536u);
    std::size_t const blocks = std::size_t{side / 8} * (side / 8);
    std::size_t const restarts = (blocks + interval - 1) / interval - 1;
    std::vector<std::uint8_t> out = {0xFF, 0xD8, 0xFF, 0xDD, 0, 4, static_cast<std::uint8_t>(interval >> 8),
                                     static_cast<std::uint8_t>(interval)};
    std::size_t from = 2;
    for (std::size_t const end : jpegScanEnds(plain)) {
        out.insert(out.end(), plain.begin() + static_cast<std::ptrdiff_t>(from), plain.begin() + static_cast<std::ptrdiff_t>(end));
        for (std::size_t r = 0; r < restarts; ++r) {
            out.insert(out.end(), skipped, 0);
            out.insert(out.end(), {0xFF, static_cast<std::uint8_t>(0xD0 + r % 8)});
        }
        from = end;
    }
    out.insert(out.end(), plain.begin() + static_cast<std::ptrdiff_t>(from), plain.end());
    return out;
}

// A flat grey (1) or YCbCr (3) picture at 128 as libjpeg's encoder writes it with its standard
// progressive script (jpeg_simple_progression), arithmetic-coded at quality 75, its chroma
// subsampled 4:2:0 or at full resolution (4:4:4): a few hundred bytes at any size.
inline std::vector<std::uint8_t> flatStandardProgressive(unsigned width, unsigned height, int components,
                                                         bool subsampled) {
    std::vector<unsigned char> const flat(std::size_t{width} * height * static_cast<unsigned>(components), 128);
    jpegalone::EncodeJob job{flat.data(), width, height, components, components == 1 ? JCS_GRAYSCALE : JCS_YCbCr,
                             75, nullptr, 0, nullptr, 0};
    job.progressive = true;
    job.subsampled = subsampled;
    job.arithmetic = true;
    bool const ok = jpegalone::encodeRaw(&job);
    std::vector<std::uint8_t> out;
    if (ok) out.assign(job.out, job.out + job.size);
    std::free(job.out);
    EXPECT_TRUE(ok) << "libjpeg-turbo could not encode the picture";
    return out;
}

// The stream with a restart interval of `interval` MCUs declared (a DRI segment right after its
// start-of-image marker) but no restart marker added: libjpeg finds another marker, or data,
// where each interval's restart marker should be.
inline std::vector<std::uint8_t> withRestartInterval(std::vector<std::uint8_t> const& bytes, unsigned interval) {
    std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + 2);
    out.insert(out.end(), {0xFF, 0xDD, 0, 4, static_cast<std::uint8_t>(interval >> 8), static_cast<std::uint8_t>(interval)});
    out.insert(out.end(), bytes.begin() + 2, bytes.end());
    return out;
}

// The stream without its restart markers (its restart interval still declared).
inline std::vector<std::uint8_t> withoutRestartMarkers(std::vector<std::uint8_t> const& bytes) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && i + 1 < bytes.size() && (bytes[i + 1] & 0xF8) == 0xD0) {
            ++i;
            continue;
        }
        out.push_back(bytes[i]);
    }
    return out;
}

// A grey side x side picture whose DC coefficients alternate between +16384 and -16384 from block
// to block (every other coefficient 0, quantisation steps of 1), arithmetic-coded with the script:
// every DC difference but the first is 32768 in size, coded as 32767 (all ones, the largest
// magnitude libjpeg's decoder takes), with alternating signs, which the adaptive coder codes in
// almost no bytes, so that each block of the DC's first scan takes its decoder 32 decisions.
inline std::vector<std::uint8_t> dcSwingPicture(unsigned side, std::vector<jpeg_scan_info> const& scans) {
    jpegalone::CoefficientJob job{side, side, 1, 63, 0, scans.data(), static_cast<int>(scans.size()), true, nullptr, 0};
    job.dcSwing = 16384;
    bool const ok = jpegalone::encodeCoefficientsRaw(&job);
    std::vector<std::uint8_t> out;
    if (ok) out.assign(job.out, job.out + job.size);
    std::free(job.out);
    EXPECT_TRUE(ok) << "libjpeg-turbo could not encode the coefficients";
    return out;
}

// A picture whose every block holds only its last coefficient (63, at 1024 with quantisation
// steps of 1), written by libjpeg's encoder from the coefficients, arithmetic-coded with a valid
// script: one DC scan of every component, then for each component the band 1-63 from bit 10 and
// its ten refinements. Each refinement tests every coefficient of the band in every block, and the
// arithmetic coder codes the same decisions in every block in almost no bytes: an 8192 x 8192 grey
// picture is 12 scans and 376 bytes, a colour one (4:4:4) 34 scans and 897 bytes.
inline std::vector<std::uint8_t> lastCoefficientRefined(unsigned side, int components) {
    std::vector<jpeg_scan_info> scans = {components == 1 ? jpegScan({0}, 0, 0, 0, 0) : jpegScan({0, 1, 2}, 0, 0, 0, 0)};
    for (int c = 0; c < components; ++c) {
        scans.push_back(jpegScan({c}, 1, 63, 0, 10));
        for (int bit = 10; bit > 0; --bit) scans.push_back(jpegScan({c}, 1, 63, bit, bit - 1));
    }
    jpegalone::CoefficientJob job{side, side, components, 63, 1024, scans.data(), static_cast<int>(scans.size()),
                                  true, nullptr, 0};
    bool const ok = jpegalone::encodeCoefficientsRaw(&job);
    std::vector<std::uint8_t> out;
    if (ok) out.assign(job.out, job.out + job.size);
    std::free(job.out);
    EXPECT_TRUE(ok) << "libjpeg-turbo could not encode the coefficients";
    return out;
}

// A successive-approximation script of 99 scans for one component: the DC scan from bit 10 and
// its ten refinements, then eight AC bands (1-8, 9-16, ..., 57-63), each a first scan at bit 10
// and its ten refinements. With `lastBandEarly` the band 57-63 comes right after the DC scans.
inline std::vector<jpeg_scan_info> bitTenScript(bool lastBandEarly = false) {
    std::vector<jpeg_scan_info> scans;
    auto const chain = [&scans](int ss, int se) {
        scans.push_back(jpegScan({0}, ss, se, 0, 10));
        for (int bit = 10; bit > 0; --bit) scans.push_back(jpegScan({0}, ss, se, bit, bit - 1));
    };
    chain(0, 0);
    if (lastBandEarly) chain(57, 63);
    for (int band = 0; band < 7; ++band) chain(1 + 8 * band, 8 + 8 * band);
    if (!lastBandEarly) chain(57, 63);
    return scans;
}

// A grey side x side picture at 128 whose first `rows` rows are seeded noise, arithmetic-coded at
// quality 90 with bitTenScript(): a sparse picture, whose flat rows of blocks cost its 99 scans
// almost nothing (at 4096 x 4096 and 2 rows: 19.5 KB for 25 Mi blocks of decoding).
inline std::vector<std::uint8_t> noisyRowsPicture(unsigned side, unsigned rows, std::uint32_t seed) {
    std::vector<unsigned char> pixels(std::size_t{side} * side, 128);
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < std::size_t{side} * rows; ++i) pixels[i] = static_cast<unsigned char>(random() & 0xFF);
    return encodeWithScans(pixels, side, side, 1, bitTenScript(), true);
}

// A grey side x side picture at 128 whose first `blockRows` rows of 8 x 8 blocks each hold the
// highest-frequency cosine of both axes (coefficient 63) alone, at a seeded amplitude,
// arithmetic-coded at quality 90 with bitTenScript(true): nearly all of its scans' data lie in the
// band 57-63's last refinements, scans 18 to 22.
inline std::vector<std::uint8_t> highestFrequencyRows(unsigned side, unsigned blockRows, std::uint32_t seed) {
    std::vector<unsigned char> pixels(std::size_t{side} * side, 128);
    double basis[8];
    for (int x = 0; x < 8; ++x) basis[x] = std::cos((2 * x + 1) * 7 * 3.14159265358979323846 / 16);
    std::mt19937 random(seed);
    for (unsigned by = 0; by < blockRows; ++by) {
        for (unsigned bx = 0; bx < side / 8; ++bx) {
            double const amplitude = static_cast<double>(random() % 241) - 120;
            for (unsigned y = 0; y < 8; ++y) {
                for (unsigned x = 0; x < 8; ++x) {
                    long const value = std::lround(128 + amplitude * basis[x] * basis[y]);
                    pixels[std::size_t{by * 8 + y} * side + bx * 8 + x] = static_cast<unsigned char>(std::clamp(value, 0L, 255L));
                }
            }
        }
    }
    return encodeWithScans(pixels, side, side, 1, bitTenScript(true), true);
}

// The stream with its scans `first` to `first + count - 1` (numbered from 1, each with the table
// segments between it and the scan before) moved behind its last scan: the same scans and bytes
// in another order, as libjpeg's encoder writes them with that order in its script.
inline std::vector<std::uint8_t> withScansMovedLast(std::vector<std::uint8_t> const& bytes, std::size_t first,
                                                    std::size_t count) {
    auto const ends = jpegScanEnds(bytes);
    auto const at = [&bytes](std::size_t offset) { return bytes.begin() + static_cast<std::ptrdiff_t>(offset); };
    std::size_t const from = ends.at(first - 2);
    std::size_t const to = ends.at(first + count - 2);
    std::vector<std::uint8_t> out(bytes.begin(), at(from));
    out.insert(out.end(), at(to), at(ends.back()));
    out.insert(out.end(), at(from), at(to));
    out.insert(out.end(), at(ends.back()), bytes.end());
    return out;
}

}  // namespace quarn::testing::jpegscans
