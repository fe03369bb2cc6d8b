#include "legacy/fileformats/detail/JpegLib.h"

#include <cstring>
#include <new>

#include "legacy/fileformats/CJPEGfileFormat.h"
#include "legacy/platform/SysLog.h"

namespace VREX::jpeg {

namespace {

// libjpeg's messages go to the system log instead of the standard error stream.
void LogMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    SysLogExt::PrintF(2, "JPEG library: %s", text);
}

}  // namespace

jpeg_error_mgr* InitErrorManager(ErrorManager& errors) {
    jpeg_std_error(&errors.pub);
    errors.pub.error_exit = &CJPEGfileFormat::JpegGlobalErrorExit;
    errors.pub.output_message = &LogMessage;
    errors.status = 0;
    errors.code = 0;
    errors.parameter = 0;
    return &errors.pub;
}

void DecoderDeleter::operator()(Decoder* decoder) const noexcept {
    if (decoder != nullptr) {
        // Destroying frees only memory and cannot fail; an object never created has no pools.
        jpeg_destroy_decompress(&decoder->cinfo);
        delete decoder;
    }
}

DecoderPtr NewDecoder() {
    auto* decoder = new (std::nothrow) Decoder;
    if (decoder == nullptr) {
        return DecoderPtr();
    }
    std::memset(&decoder->cinfo, 0, sizeof(decoder->cinfo));
    decoder->cinfo.err = InitErrorManager(decoder->errors);
    return DecoderPtr(decoder);
}

void CreateDecoder(Decoder* decoder) {
    jpeg_create_decompress(&decoder->cinfo);
    decoder->cinfo.mem->max_memory_to_use = kMaxWholeImageMemory;
}

void PutBytes(j_compress_ptr cinfo, const unsigned char* data, std::size_t size) {
    jpeg_destination_mgr* dest = cinfo->dest;
    while (size > 0) {
        if (dest->free_in_buffer == 0 && !(*dest->empty_output_buffer)(cinfo)) {
            ERREXIT(cinfo, JERR_CANT_SUSPEND);
        }
        const std::size_t step = size < dest->free_in_buffer ? size : dest->free_in_buffer;
        std::memcpy(dest->next_output_byte, data, step);
        dest->next_output_byte += step;
        dest->free_in_buffer -= step;
        data += step;
        size -= step;
    }
}

}  // namespace VREX::jpeg
