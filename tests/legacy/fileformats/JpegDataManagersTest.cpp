// The libjpeg data sources and destinations, driven by libjpeg itself.

#include "legacy/fileformats/JpegDataManagers.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "tests/legacy/fileformats/FileFormatsTestSupport.h"

namespace {

// An error manager that jumps back instead of exiting, and remembers the last message.
struct Errors {
    // Must stay the first member: libjpeg hands the callbacks only a pointer to this part, and
    // they cast it back to the whole Errors.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    // Warnings write this as well as fatal errors, so after a decode that succeeded it holds the
    // code of the last warning, or 0.
    int lastCode;
    int warnings;
    bool sawEndOfFile;
};

// libjpeg requires that error_exit does not return. The jump lands in the setjmp of the encode or
// decode that is running, which must still be active.
void onError(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<Errors*>(cinfo->err);
    errors->lastCode = cinfo->err->msg_code;
    std::longjmp(errors->jump, 1);
}

// Negative levels are warnings; trace messages, level 0 and up, are dropped.
void onMessage(j_common_ptr cinfo, int level) {
    auto* errors = reinterpret_cast<Errors*>(cinfo->err);
    if (level < 0) {
        errors->lastCode = cinfo->err->msg_code;
        // Sticky, because a later warning may overwrite lastCode.
        errors->sawEndOfFile |= cinfo->err->msg_code == JWRN_JPEG_EOF;
        ++errors->warnings;
    }
}

// The overrides follow jpeg_std_error, which fills in every handler. Counters are cleared too, so
// one Errors can serve several runs and describes only the latest.
Errors* installErrors(Errors* errors) {
    jpeg_std_error(&errors->pub);
    errors->pub.error_exit = onError;
    errors->pub.emit_message = onMessage;
    errors->lastCode = 0;
    errors->warnings = 0;
    errors->sawEndOfFile = false;
    return errors;
}

// Both row buffers hold this many one-byte samples, so decode fits only grey pictures at most 48
// pixels wide.
constexpr int kSide = 48;

// Encodes a grey test picture with the given destination installer; false on a libjpeg error.
template <typename Install>
bool encode(Errors* errors, Install install) {
    jpeg_compress_struct cinfo;
    cinfo.err = &installErrors(errors)->pub;
    // Returns 0 when first called and 1 when onError jumps back, so cleanup for every libjpeg
    // failure sits here.
    if (setjmp(errors->jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    // Creating the object clears everything but err, so the destination can only be installed
    // afterwards, and it must be there before compression starts.
    install(&cinfo);
    cinfo.image_width = kSide;
    cinfo.image_height = kSide;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    // Reads in_color_space to choose the defaults, so the input fields above have to be set first.
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPLE row[kSide];
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < kSide; ++x) {
            row[x] = static_cast<JSAMPLE>((x * 5 + cinfo.next_scanline * 3) & 0xFF);
        }
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Ends by calling term_destination, so a failed write can surface as late as here.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// Decodes with the given source installer: the rows read, or -1 after a libjpeg error.
template <typename Install>
int decode(Errors* errors, Install install) {
    jpeg_decompress_struct cinfo;
    cinfo.err = &installErrors(errors)->pub;
    if (setjmp(errors->jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    install(&cinfo);
    int rows = 0;
    if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
        jpeg_start_decompress(&cinfo);
        JSAMPLE row[kSide];
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW out[1] = {row};
            rows += static_cast<int>(jpeg_read_scanlines(&cinfo, out, 1));
        }
        jpeg_finish_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    return rows;
}

TEST(JpegDataManagers, StdioDestinationAndBothSourcesCarryAPicture) {
    quarn::testing::ScratchDirectory scratch;
    const std::string path = scratch / "picture.jpg";
    Errors errors;
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(encode(&errors, [out](j_compress_ptr c) { vrex_jpeg_stdio_dest(c, out); }));
    // Closing flushes the stdio buffer; the file is reopened by name just below.
    std::fclose(out);

    FILE* in = std::fopen(path.c_str(), "rb");
    EXPECT_EQ(decode(&errors, [in](j_decompress_ptr c) { vrex_jpeg_stdio_src(c, in); }), kSide);
    std::fclose(in);
    // Covers the stdio decode alone, since the next decode resets the count.
    EXPECT_EQ(errors.warnings, 0);

    const std::vector<unsigned char> bytes = fftest::readBytes(path);
    EXPECT_EQ(decode(&errors, [&bytes](j_decompress_ptr c) { vrex_jpeg_memory_src(c, bytes.data(), bytes.size()); }),
              kSide);
}

TEST(JpegDataManagers, StdioSourceReportsEmptyAndTruncatedFiles) {
    quarn::testing::ScratchDirectory scratch;
    const std::string empty = scratch / "empty.jpg";
    fftest::writeBytes(empty, {});
    Errors errors;
    FILE* in = std::fopen(empty.c_str(), "rb");
    EXPECT_EQ(decode(&errors, [in](j_decompress_ptr c) { vrex_jpeg_stdio_src(c, in); }), -1);
    std::fclose(in);
    EXPECT_EQ(errors.lastCode, JERR_INPUT_EMPTY);

    const std::string whole = scratch / "whole.jpg";
    FILE* out = std::fopen(whole.c_str(), "wb");
    ASSERT_TRUE(encode(&errors, [out](j_compress_ptr c) { vrex_jpeg_stdio_dest(c, out); }));
    std::fclose(out);
    std::vector<unsigned char> bytes = fftest::readBytes(whole);
    // Keeps two thirds, 600 bytes of 900 for instance: the headers have to survive for decode to
    // reach the rows at all.
    bytes.resize(bytes.size() * 2 / 3);
    const std::string cut = scratch / "cut.jpg";
    fftest::writeBytes(cut, bytes);
    in = std::fopen(cut.c_str(), "rb");
    EXPECT_EQ(decode(&errors, [in](j_decompress_ptr c) { vrex_jpeg_stdio_src(c, in); }), kSide)
        << "the missing end reads as an end-of-image marker";
    std::fclose(in);
    EXPECT_TRUE(errors.sawEndOfFile);
}

TEST(JpegDataManagers, StdioDestinationReportsAFailedWrite) {
    Errors errors;
    // This Linux device opens normally but fails writes as if the disk were full.
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    EXPECT_FALSE(encode(&errors, [full](j_compress_ptr c) { vrex_jpeg_stdio_dest(c, full); }));
    std::fclose(full);
    EXPECT_EQ(errors.lastCode, JERR_FILE_WRITE);
}

TEST(JpegDataManagers, MemoryDestinationDoublesItsRoomAndKeepsTheLeadingBytes) {
    // Drives the destination as libjpeg does: write into the free room, call empty when full.
    jpeg_compress_struct cinfo;
    Errors errors;
    cinfo.err = &installErrors(&errors)->pub;
    jpeg_create_compress(&cinfo);
    // 32 leading bytes that the destination must preserve, then 100 bytes of room for it.
    auto* array = new unsigned char[32 + 100];
    for (int i = 0; i < 32; ++i) {
        array[i] = static_cast<unsigned char>(i);
    }
    unsigned size = 0;
    // Takes the address of the pointer, as growing can replace the block; the checks and the
    // delete[] below go through the updated array.
    vrex_jpeg_memory_dest(&cinfo, &array, 100, 32, &size);
    cinfo.dest->init_destination(&cinfo);
    std::vector<std::size_t> rooms;
    // 350 bytes force two growths: at 100 written the room becomes 200, at 200 it becomes 400, and
    // 150 of the last 200 free bytes get used.
    for (int written = 0; written < 350; ++written) {
        if (cinfo.dest->free_in_buffer == 0) {
            ASSERT_TRUE(cinfo.dest->empty_output_buffer(&cinfo));
            // Records the free bytes after growing, not the total room: 200 - 100 = 100, then 400
            // - 200 = 200.
            rooms.push_back(cinfo.dest->free_in_buffer);
        }
        *cinfo.dest->next_output_byte++ = static_cast<JOCTET>(written * 7);
        --cinfo.dest->free_in_buffer;
    }
    cinfo.dest->term_destination(&cinfo);
    EXPECT_EQ(rooms, (std::vector<std::size_t>{100, 200})) << "room 100, then 200, then 400";
    // The size leaves out the 32 leading bytes.
    EXPECT_EQ(size, 350u);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(array[i], i);
    }
    for (int i = 0; i < 350; ++i) {
        // The pattern wraps like the written one: i = 37 gives 259, stored as 3.
        EXPECT_EQ(array[32 + i], static_cast<unsigned char>(i * 7));
    }
    delete[] array;
    jpeg_destroy_compress(&cinfo);
}

}  // namespace
