// JPEG-LS compression of pixel records through CharLS. CharLS reports failures by throwing
// charls::jpegls_error; every call catches it and returns its code.

#include <new>

#include <charls/charls.h>

#include "legacy/fileformats/CPixelCompress.h"
#include "legacy/fileformats/JpegLsSource.h"

namespace VREX {

namespace {

// The JPEG-LS form of a pixel depth: 24 bits as three interleaved 8-bit components, anything
// else as one component of that many bits.
struct JlsLayout {
    int32_t bitsPerSample;
    int32_t components;
    charls::interleave_mode interleave;
};

// Compress and OpenMatching both take their frame description from here, so a stream written for a
// given depth passes the comparison when it is read back. A depth of 24 gives 8 bits per sample
// and 3 components; a depth of 16 gives 16 bits and 1 component.
JlsLayout LayoutFor(unsigned short bitsPerPixel) {
    if (bitsPerPixel == 24) {
        return {8, 3, charls::interleave_mode::sample};
    }
    return {bitsPerPixel, 1, charls::interleave_mode::none};
}

// The status numbers are CharLS's own error codes, with 0 for success, so a caller can compare
// them with a jpegls_errc value.
unsigned int Code(charls::jpegls_errc errc) {
    return static_cast<unsigned int>(errc);
}

// The decoder with its header read, compared with the record's geometry.
unsigned int OpenMatching(charls::jpegls_decoder& decoder, const JpegLsSource& source, unsigned short width,
                          unsigned short height, unsigned short bitsPerPixel) {
    source.AttachTo(decoder);
    // frame_info and interleave_mode have nothing to report until the header has been read, and
    // the header can be read only after the source is attached.
    decoder.read_header();
    const charls::frame_info& frame = decoder.frame_info();
    const JlsLayout layout = LayoutFor(bitsPerPixel);
    if (frame.width != width) {
        // A mismatch is returned as a code rather than thrown. The fields are compared in a fixed
        // order, so a stream that differs in both width and height is reported for its width.
        return Code(charls::jpegls_errc::invalid_parameter_width);
    }
    if (frame.height != height) {
        return Code(charls::jpegls_errc::invalid_parameter_height);
    }
    if (frame.component_count != layout.components) {
        return Code(charls::jpegls_errc::invalid_parameter_component_count);
    }
    if (frame.bits_per_sample != layout.bitsPerSample) {
        return Code(charls::jpegls_errc::invalid_parameter_bits_per_sample);
    }
    // Three components without interleaving would come out plane by plane.
    if (layout.components == 3 && decoder.interleave_mode() == charls::interleave_mode::none) {
        return Code(charls::jpegls_errc::invalid_parameter_interleave_mode);
    }
    return 0;
}

}  // namespace

unsigned int CJPEGLScompress::Compress(const unsigned char* pixels, unsigned short width, unsigned short height,
                                       unsigned short bitsPerPixel, unsigned char* stream, unsigned int* length) {
    const JlsLayout layout = LayoutFor(bitsPerPixel);
    // Bytes per row: 640 pixels of 24 bits give 640 * 24 / 8 = 1920.
    const std::size_t stride = std::size_t{width} * bitsPerPixel / 8;
    try {
        charls::jpegls_encoder encoder;
        // On entry *length is the room in the stream buffer. near_lossless takes the largest error
        // allowed per sample, where 0 keeps the samples exact.
        encoder.frame_info({width, height, layout.bitsPerSample, layout.components})
            .near_lossless(static_cast<int32_t>(mNearLossless))
            .interleave_mode(layout.interleave)
            .destination(stream, *length);
        *length = static_cast<unsigned int>(encoder.encode(pixels, stride * height, static_cast<uint32_t>(stride)));
        return 0;
    } catch (const charls::jpegls_error& error) {
        *length = 0;
        // A stream that outgrows its buffer ends here as destination_buffer_too_small. *length is
        // already 0, so the capacity passed in is gone and has to be set again before another
        // attempt.
        return static_cast<unsigned int>(error.code().value());
    } catch (const std::bad_alloc&) {
        *length = 0;
        return Code(charls::jpegls_errc::not_enough_memory);
    }
}

// Reads no further than the header: it tells whether the geometry agrees, not whether the pixel
// data decodes. Decompress makes the same comparison first.
unsigned int CJPEGLScompress::CheckJpegLsStream(const unsigned char* stream, unsigned int length,
                                                unsigned short width, unsigned short height, unsigned short bitsPerPixel) {
    try {
        const JpegLsSource source(stream, length);
        charls::jpegls_decoder decoder;
        return OpenMatching(decoder, source, width, height, bitsPerPixel);
    } catch (const charls::jpegls_error& error) {
        return static_cast<unsigned int>(error.code().value());
    } catch (const std::bad_alloc&) {
        return Code(charls::jpegls_errc::not_enough_memory);
    }
}

unsigned int CJPEGLScompress::Decompress(const unsigned char* stream, unsigned int length, unsigned short width,
                                         unsigned short height, unsigned short bitsPerPixel, unsigned char* pixels) {
    const std::size_t stride = std::size_t{width} * bitsPerPixel / 8;
    try {
        const JpegLsSource source(stream, length);
        charls::jpegls_decoder decoder;
        if (const unsigned int status = OpenMatching(decoder, source, width, height, bitsPerPixel);
            status != 0) {
            return status;
        }
        // CharLS works out from the header how many bytes this stride needs. The pixels array
        // comes without a length, so the caller must provide stride * height bytes, and any other
        // need is refused: 640 x 480 at 16 bits is 1280 * 480 = 614400.
        if (decoder.destination_size(static_cast<uint32_t>(stride)) != stride * height) {
            return Code(charls::jpegls_errc::invalid_argument_size);
        }
        decoder.decode(pixels, stride * height, static_cast<uint32_t>(stride));
        return 0;
    } catch (const charls::jpegls_error& error) {
        return static_cast<unsigned int>(error.code().value());
    } catch (const std::bad_alloc&) {
        return Code(charls::jpegls_errc::not_enough_memory);
    }
}

bool CJPEGLScompress::IsJpegLsCapacityStatus(unsigned int status) {
    // Sets a buffer that was too small apart from the other failures, so that a caller of Compress
    // can react to it with a larger one.
    return status == Code(charls::jpegls_errc::destination_buffer_too_small);
}

}  // namespace VREX
