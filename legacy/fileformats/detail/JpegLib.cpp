#include "legacy/fileformats/detail/JpegLib.h"

#include <csetjmp>
#include <cstring>
#include <new>

#include "legacy/fileformats/CJPEGfileFormat.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"

namespace VREX::jpeg {

namespace {

void LogText(const char* text) {
    SysLogExt::PrintF(2, "JPEG library: %s", text);
}

// libjpeg's messages go to the system log instead of the standard error stream.
void LogMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    LogText(text);
}

// As libjpeg's standard manager: a warning is shown when it is the object's first (or at trace
// level 3 and up), a trace message up to the trace level. Warnings that mean the data is not
// there end the decode instead, where the library would go on and make a picture of it:
// - an early end of the input (JWRN_JPEG_EOF: the source supplies an end marker where its input
//   ends), unless the picture is whole so far and only that marker is missing (the scan watch's
//   InputMayEndHere); then it stays a warning, and a scan that turns out to need data beyond the
//   end ends the decode as the same early end;
// - a scan whose data ends at a marker before its last block (JWRN_HIT_MARKER: the rest would be
//   padded);
// - a restart marker missing where a restart interval ends (JWRN_MUST_RESYNC: libjpeg would
//   resynchronise at every interval, work that no byte of the stream pays for);
// - an inconsistent progression.
void EmitMessage(j_common_ptr cinfo, int level) {
    jpeg_error_mgr* err = cinfo->err;
    if (level >= 0) {
        if (err->trace_level >= level) {
            (*err->output_message)(cinfo);
        }
        return;
    }
    WatchMessage(cinfo);
    auto* const errors = reinterpret_cast<ErrorManager*>(err);
    bool fatal = err->msg_code == JWRN_HIT_MARKER || err->msg_code == JWRN_BOGUS_PROGRESSION ||
                 err->msg_code == JWRN_MUST_RESYNC;
    if (err->msg_code == JWRN_HIT_MARKER && errors->inputEnded) {
        err->msg_code = JWRN_JPEG_EOF;  // the scan needs data beyond the end of the input
    } else if (err->msg_code == JWRN_JPEG_EOF) {
        fatal = !cinfo->is_decompressor || !InputMayEndHere(*reinterpret_cast<j_decompress_ptr>(cinfo));
        errors->inputEnded = true;
    }
    if (fatal) {
        (*err->error_exit)(cinfo);
    }
    if (err->num_warnings == 0 || err->trace_level >= 3) {
        (*err->output_message)(cinfo);
    }
    ++err->num_warnings;
}

// The scan watch's refusals, logged as the library's messages are.
void RefuseScans(j_common_ptr cinfo, int code, const char* text) {
    LogText(text);
    JumpBack(cinfo, code, 0);
}

}  // namespace

jpeg_error_mgr* InitErrorManager(ErrorManager& errors) {
    jpeg_std_error(&errors.pub);
    errors.pub.error_exit = &CJPEGfileFormat::JpegGlobalErrorExit;
    errors.pub.emit_message = &EmitMessage;
    errors.pub.output_message = &LogMessage;
    errors.status = 0;
    errors.code = 0;
    errors.parameter = 0;
    errors.inputEnded = false;
    return &errors.pub;
}

void JumpBack(j_common_ptr cinfo, int code, int parameter) {
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    errors->code = code;
    errors->parameter = parameter;
    if (errors->status == 0) {
        errors->status = ERR_JPEG_LIB | (static_cast<unsigned int>(code) & 0xFFFu);
    }
    std::longjmp(errors->jump, 1);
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
    decoder->address = decoder;
    return DecoderPtr(decoder);
}

void CreateDecoder(Decoder* decoder) {
    jpeg_create_decompress(&decoder->cinfo);
    decoder->cinfo.mem->max_memory_to_use = kMaxWholeImageMemory;
    InstallScanWatch(decoder->cinfo, decoder->scans, kDefaultMaxScans, &RefuseScans);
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
