#include "core/filterchain/cpu/utility/JpegDecoding.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "core/filterchain/CPUBuffer.h"
#include "core/utilities/Logger.h"
#include "legacy/fileformats/detail/JpegScanWatch.h"

namespace quarn::filterChain::detail {

// The filter's default bound of scans is the one every decoder of ours applies.
static_assert(kDefaultJpegMaxScans == VREX::jpeg::kDefaultMaxScans);

namespace {

// What a decompressor may hold in whole-image buffers: a few bytes can declare an image whose
// coefficients alone would take gigabytes. Beyond this the library fails cleanly.
constexpr long jpegDecoderMemoryCap = 1L << 30;

// libjpeg's standard manager with our exit and message routing. The frames that arm `jump`
// hold only plain data, so the long jump skips no destructor.
struct JpegDecodeErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool corrupt;  // the jump came from data that cannot make a whole picture (see below)
};

[[noreturn]] void jpegDecodeErrorExit(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegDecodeErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// Ends the decode as corrupt input with the scan watch's message (see JpegScanWatch.h).
[[noreturn]] void jpegDecodeCorrupt(j_common_ptr cinfo, int /*code*/, char const* text) {
    auto* errors = reinterpret_cast<JpegDecodeErrors*>(cinfo->err);
    std::snprintf(errors->message, sizeof(errors->message), "%s", text);
    errors->corrupt = true;
    std::longjmp(errors->jump, 1);
}

// Warnings (level −1) are logged once per decode, as libjpeg's own manager shows them; trace
// messages are dropped. Three warnings are fatal, as corrupt input: a scan that ends early, at the
// end of the stream or at a marker (the end-of-image marker of a stream whose scan holds
// nothing), where the library would pad the missing data with zeros and call the result a
// picture; a restart marker missing where its interval ends, where the library would
// resynchronise at every interval, work that no byte of the stream pays for; and a scan that does
// not continue its coefficients' progression, where the library would decode it over the whole
// picture all the same.
void jpegDecodeEmitMessage(j_common_ptr cinfo, int level) {
    jpeg_error_mgr* err = cinfo->err;
    if (level >= 0) return;
    VREX::jpeg::WatchMessage(cinfo);
    if (err->msg_code == JWRN_JPEG_EOF || err->msg_code == JWRN_HIT_MARKER || err->msg_code == JWRN_MUST_RESYNC ||
        err->msg_code == JWRN_BOGUS_PROGRESSION) {
        reinterpret_cast<JpegDecodeErrors*>(err)->corrupt = true;
        jpegDecodeErrorExit(cinfo);
    }
    if (err->num_warnings == 0) {
        char text[JMSG_LENGTH_MAX];
        (*err->format_message)(cinfo, text);
        getLogger()->logWrite(LogLevel::warn, (std::string("JPEG warning: ") + text).c_str());
    }
    ++err->num_warnings;
}

// The library's own messages go to the log with every other decode message, not to the
// process's standard error.
void jpegDecodeOutputMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    getLogger()->logWrite(LogLevel::error, text);
}

void installJpegDecodeErrors(jpeg_decompress_struct& cinfo, JpegDecodeErrors& errors) {
    std::memset(&errors, 0, sizeof(errors));
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = &jpegDecodeErrorExit;
    errors.pub.emit_message = &jpegDecodeEmitMessage;
    errors.pub.output_message = &jpegDecodeOutputMessage;
}

void logNotAJpeg() { getLogger()->logWrite(LogLevel::error, "File does not seem to be a normal JPEG"); }

void logAborted(char const* message) {
    std::string line = "JPEG decompression aborted";
    if (message != nullptr && message[0] != '\0') line += std::string(": ") + message;
    getLogger()->logWrite(LogLevel::error, line.c_str());
}

// Applied after the header is read. libjpeg has no conversion from grayscale to YCbCr: a
// one-component stream asked for YCbCr gives its one component.
void applyJpegSettings(jpeg_decompress_struct& cinfo, JpegDecodeSettings const& settings) {
    auto colorSpace = static_cast<J_COLOR_SPACE>(settings.colorSpace);
    if (colorSpace == JCS_YCbCr && cinfo.jpeg_color_space == JCS_GRAYSCALE) colorSpace = JCS_GRAYSCALE;
    cinfo.out_color_space = colorSpace;
    cinfo.dither_mode = static_cast<J_DITHER_MODE>(settings.ditherMode);
    cinfo.dct_method = static_cast<J_DCT_METHOD>(settings.dctMethod);
}

PixelType jpegPixelTypeFor(int components) {
    return components == 1 ? PixelType::u8c1 : components == 4 ? PixelType::u8c4 : PixelType::u8c3;
}

// The header and output size. Runs under its own armed jump; plain data only.
bool probeJpeg(std::uint8_t const* data, std::size_t length, JpegDecodeSettings const& settings,
               JpegImageShape& shape) {
    jpeg_decompress_struct cinfo;
    JpegDecodeErrors errors;
    installJpegDecodeErrors(cinfo, errors);
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = jpegDecoderMemoryCap;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(length));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    applyJpegSettings(cinfo, settings);
    jpeg_calc_output_dimensions(&cinfo);
    shape.width = static_cast<int>(cinfo.output_width);
    shape.height = static_cast<int>(cinfo.output_height);
    shape.components = cinfo.output_components;
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// The states of one decode that survive a jump back.
struct JpegDecodeProgress {
    bool started = false;  // the header was read and decompression started
    bool rowsWritten = false;
};

// The decode itself. Every libjpeg call that can fail runs below the armed jump; the only C++
// call in between (sizing the target) returns before the library is entered again.
JpegDecodeStatus runJpegDecode(std::uint8_t const* data, std::size_t length, JpegDecodeSettings const& settings,
                               CPUBuffer& target, JpegDecodeProgress& progress, char* failure) {
    jpeg_decompress_struct cinfo;
    JpegDecodeErrors errors;
    VREX::jpeg::ScanWatch scans;
    installJpegDecodeErrors(cinfo, errors);
    if (setjmp(errors.jump) != 0) {
        std::memcpy(failure, errors.message, sizeof(errors.message));
        jpeg_destroy_decompress(&cinfo);
        if (!progress.started) return JpegDecodeStatus::headerUnreadable;
        return errors.corrupt ? JpegDecodeStatus::corrupt : JpegDecodeStatus::aborted;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = jpegDecoderMemoryCap;
    VREX::jpeg::InstallScanWatch(cinfo, scans, settings.maxScans, &jpegDecodeCorrupt);
    VREX::jpeg::WatchStream(scans, data, length);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(length));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return JpegDecodeStatus::headerUnreadable;
    }
    applyJpegSettings(cinfo, settings);
    jpeg_calc_output_dimensions(&cinfo);
    PixelType const type = jpegPixelTypeFor(cinfo.output_components);
    JpegImageShape const shape{static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                               cinfo.output_components};
    if (!jpegShapeAllowed(shape, settings) ||
        !target.create(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), type, {})) {
        jpeg_destroy_decompress(&cinfo);
        return JpegDecodeStatus::bufferRefused;
    }
    if (cinfo.out_color_space == JCS_YCbCr) target.colorSpace = ColorSpaceType::ycbcrJfif;
    if (cinfo.out_color_space == JCS_RGB) target.colorSpace = ColorSpaceType::rgb;
    progress.started = true;
    jpeg_start_decompress(&cinfo);
    VREX::jpeg::RequireEveryComponentScanned(cinfo, scans);
    std::uint8_t* const pixels = target.getData();
    std::size_t const stride = static_cast<std::size_t>(target.stride);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels + stride * cinfo.output_scanline;
        if (jpeg_read_scanlines(&cinfo, &row, 1) == 0) {
            failure[0] = '\0';  // the line is "JPEG decompression aborted" alone
            jpeg_abort_decompress(&cinfo);
            jpeg_destroy_decompress(&cinfo);
            return JpegDecodeStatus::aborted;
        }
        progress.rowsWritten = true;
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return JpegDecodeStatus::decoded;
}

}  // namespace

bool jpegShapeFits(JpegImageShape const& shape) {
    std::int64_t const rowBytes = (static_cast<std::int64_t>(shape.width) * shape.components + 15) / 16 * 16;
    return shape.width > 0 && shape.height > 0 && rowBytes * shape.height <= std::numeric_limits<std::int32_t>::max();
}

bool jpegShapeAllowed(JpegImageShape const& shape, JpegDecodeSettings const& settings) {
    if (!jpegShapeFits(shape)) return false;
    std::int64_t const pixels = static_cast<std::int64_t>(shape.width) * shape.height;
    if (pixels <= settings.maxPixels) return true;
    getLogger()->logWrite(LogLevel::error, ("JPEG image refused: " + std::to_string(shape.width) + " x " +
                                            std::to_string(shape.height) + " pixels, more than the limit of " +
                                            std::to_string(settings.maxPixels))
                                               .c_str());
    return false;
}

bool readJpegShape(std::uint8_t const* data, std::size_t length, JpegDecodeSettings const& settings,
                   JpegImageShape& shape) {
    if (data == nullptr || length < 2 || !probeJpeg(data, length, settings, shape)) {
        logNotAJpeg();
        return false;
    }
    return true;
}

JpegDecodeStatus decodeJpeg(std::uint8_t const* data, std::size_t length, JpegDecodeSettings const& settings,
                            CPUBuffer& target) {
    if (data == nullptr || length < 2) {
        logNotAJpeg();
        return JpegDecodeStatus::headerUnreadable;
    }
    JpegDecodeProgress progress;
    char failure[JMSG_LENGTH_MAX] = {};
    JpegDecodeStatus const status = runJpegDecode(data, length, settings, target, progress, failure);
    if (status == JpegDecodeStatus::headerUnreadable) logNotAJpeg();
    if (status == JpegDecodeStatus::aborted || status == JpegDecodeStatus::corrupt) logAborted(failure);
    if (status == JpegDecodeStatus::decoded) target.updateTimeStamp();
    return status;
}

}  // namespace quarn::filterChain::detail
