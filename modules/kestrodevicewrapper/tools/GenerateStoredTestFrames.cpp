// Writes the simulated accessory's forty stored frame pairs as a C++ source file, at build time.
//
//   GenerateStoredTestFrames <output.cpp>
//
// Each pair is drawn from one synthetic scene, a warm disc moving over a gradient:
// - the thermal frame: 39,852 bytes in the raw layout of a 160 x 120 sensor, 240 line packets of
//   164 bytes (a 4-byte header with the packet number, then 80 little-endian 16-bit pixels; two
//   packets per sensor row), then 492 bytes of telemetry whose 32-bit word at byte offset 44
//   holds the frame's number (1 to 40), so that a receiver can tell consecutive frames apart;
// - the visual frame: a baseline 1440 x 1080 three-component JPEG made by libjpeg, with no
//   application segments (the start-of-image marker is followed directly by the tables and the
//   start-of-frame segment), padded with zero bytes to a multiple of 8 bytes.
// The output is deterministic: the same program always writes the same bytes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kPairs = 40;
constexpr int kSensorWidth = 160;
constexpr int kSensorHeight = 120;
constexpr int kPacketPixels = 80;
constexpr int kPacketLength = 4 + 2 * kPacketPixels;
constexpr int kTelemetryLength = 492;
constexpr int kCounterOffset = 44;
constexpr int kVisualWidth = 1440;
constexpr int kVisualHeight = 1080;

constexpr double kPi = 3.14159265358979323846;

// Where the disc is in frame i, in units of the image's width and height.
struct DiscPosition {
    double x;
    double y;
};

DiscPosition discInFrame(int frame) {
    const double phase = 2.0 * kPi * frame / kPairs;
    return {0.2 + 0.6 * frame / (kPairs - 1), 0.5 + 0.25 * std::sin(phase)};
}

// 0 outside the disc, 1 inside, a soft edge of about one pixel between.
double discCover(double x, double y, const DiscPosition& centre, double radius, double width, double height) {
    const double dx = x - centre.x * width;
    const double dy = y - centre.y * height;
    const double distance = std::sqrt(dx * dx + dy * dy);
    if (distance <= radius - 0.5) return 1.0;
    if (distance >= radius + 0.5) return 0.0;
    return radius + 0.5 - distance;
}

void putLittleEndian(Bytes& bytes, size_t at, uint32_t value, int length) {
    for (int i = 0; i < length; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

Bytes thermalFrame(int frame) {
    Bytes bytes(static_cast<size_t>(2 * kSensorHeight * kPacketLength + kTelemetryLength), 0);
    const DiscPosition centre = discInFrame(frame);
    for (int row = 0; row < kSensorHeight; ++row) {
        for (int half = 0; half < 2; ++half) {
            const int packet = row * 2 + half;
            const size_t packetStart = static_cast<size_t>(packet) * kPacketLength;
            putLittleEndian(bytes, packetStart, static_cast<uint32_t>(packet), 2);
            for (int i = 0; i < kPacketPixels; ++i) {
                const int column = half * kPacketPixels + i;
                const double gradient = 7000.0 + 9.0 * column + 6.0 * row;
                const double cover = discCover(column, row, centre, 18.0, kSensorWidth, kSensorHeight);
                // A small fixed pattern, as a sensor has, keeps neighbouring pixels apart.
                const int pattern = (column * 7 + row * 13) % 5;
                const auto value = static_cast<uint32_t>(gradient + 1400.0 * cover + pattern);
                putLittleEndian(bytes, packetStart + 4 + 2 * static_cast<size_t>(i), value, 2);
            }
        }
    }
    const size_t telemetry = static_cast<size_t>(2 * kSensorHeight * kPacketLength);
    putLittleEndian(bytes, telemetry + kCounterOffset, static_cast<uint32_t>(frame + 1), 4);
    return bytes;
}

// A small deterministic noise source, so that the pictures have texture as camera pictures do.
uint32_t nextNoise(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 24;
}

Bytes visualFrame(int frame) {
    const DiscPosition centre = discInFrame(frame);
    std::vector<JSAMPLE> row(static_cast<size_t>(kVisualWidth) * 3);
    uint32_t noise = 12345u + static_cast<uint32_t>(frame);

    jpeg_compress_struct compressor{};
    jpeg_error_mgr errors{};
    compressor.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compressor);
    unsigned char* output = nullptr;
    unsigned long outputLength = 0;
    jpeg_mem_dest(&compressor, &output, &outputLength);
    compressor.image_width = kVisualWidth;
    compressor.image_height = kVisualHeight;
    compressor.input_components = 3;
    compressor.in_color_space = JCS_RGB;
    jpeg_set_defaults(&compressor);
    jpeg_set_quality(&compressor, 80, TRUE);
    compressor.write_JFIF_header = FALSE;
    compressor.write_Adobe_marker = FALSE;
    jpeg_start_compress(&compressor, TRUE);
    while (compressor.next_scanline < compressor.image_height) {
        const int y = static_cast<int>(compressor.next_scanline);
        for (int x = 0; x < kVisualWidth; ++x) {
            const double cover = discCover(x, y, centre, 160.0, kVisualWidth, kVisualHeight);
            const int grain = static_cast<int>(nextNoise(noise) % 7) - 3;
            const double base = 60.0 + 120.0 * x / kVisualWidth + 40.0 * y / kVisualHeight;
            const double red = base + 110.0 * cover + grain;
            const double green = base * 0.8 + 40.0 * cover + grain;
            const double blue = 200.0 - base * 0.6 - 60.0 * cover + grain;
            const double channels[3] = {red, green, blue};
            for (int c = 0; c < 3; ++c) {
                const double clamped = channels[c] < 0 ? 0 : (channels[c] > 255 ? 255 : channels[c]);
                row[static_cast<size_t>(x) * 3 + static_cast<size_t>(c)] = static_cast<JSAMPLE>(clamped);
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&compressor, rows, 1);
    }
    jpeg_finish_compress(&compressor);
    Bytes bytes(output, output + outputLength);
    jpeg_destroy_compress(&compressor);
    std::free(output);
    while (bytes.size() % 8 != 0) bytes.push_back(0);
    return bytes;
}

// The bytes as string literals of at most 64 bytes a line: printable characters stand as
// themselves, every other byte as a three-digit octal escape (which never runs on into the next
// character), so the compiler reads the data quickly.
void writeArray(std::ofstream& out, const std::string& name, const Bytes& bytes) {
    out << "alignas(8) const unsigned char " << name << "[" << bytes.size() + 1 << "] =\n";
    for (size_t at = 0; at < bytes.size(); at += 64) {
        out << "    \"";
        const size_t end = std::min(bytes.size(), at + 64);
        for (size_t i = at; i < end; ++i) {
            const uint8_t byte = bytes[i];
            if (byte >= 0x20 && byte < 0x7F && byte != '\\' && byte != '"' && byte != '?') {
                out << static_cast<char>(byte);
            } else {
                char escape[5];
                std::snprintf(escape, sizeof escape, "\\%03o", byte);
                out << escape;
            }
        }
        out << "\"\n";
    }
    out << "    ;\n";
    out << "const uint32_t " << name << "_length = " << bytes.size() << ";\n\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.cpp>\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << "// Generated at build time by modules/kestrodevicewrapper/tools/GenerateStoredTestFrames.cpp; do not edit.\n"
            << "#include \"modules/kestrodevicewrapper/source/implementation/protected/StoredTestFrames.h\"\n\n"
            << "namespace TWPDeviceWrapper {\n"
            << "namespace {\n\n";
        for (int frame = 0; frame < kPairs; ++frame) {
            writeArray(out, "ir_test_frame_" + std::to_string(frame + 1), thermalFrame(frame));
            writeArray(out, "vis_test_frame_" + std::to_string(frame + 1), visualFrame(frame));
        }
        out << "const StoredTestFrame storedTestFramePairs[kStoredTestFramePairCount] = {\n";
        for (int frame = 1; frame <= kPairs; ++frame) {
            const std::string n = std::to_string(frame);
            out << "    {ir_test_frame_" << n << ", ir_test_frame_" << n << "_length, vis_test_frame_" << n
                << ", vis_test_frame_" << n << "_length},\n";
        }
        out << "};\n\n"
            << "}  // namespace\n\n"
            << "const StoredTestFrame& storedTestFrame(size_t index) { return storedTestFramePairs[index]; }\n\n"
            << "}  // namespace TWPDeviceWrapper\n";
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "cannot rename %s to %s\n", temporary.c_str(), path.c_str());
        return 1;
    }
    return 0;
}
