#pragma once
// libjpeg plumbing shared by the JPEG reader, writer and pixel compressor: the error manager
// every (de)compression object of ours carries, heap holders for objects that outlive one call,
// and raw byte output through a compressor's destination.
//
// libjpeg reports errors by calling the error manager's exit, which jumps back to the frame that
// armed `jump` with setjmp. Such frames, and every frame a jump can cross, hold only plain data:
// the C++ objects of a step live in the caller of the frame that arms the jump.
//
// Every decompression object of ours carries a scan watch (JpegScanWatch.h): a stream whose scans
// cannot make a whole picture (a coefficient's first scan coded again, a refinement out of
// order, more than kDefaultMaxScans scans, more decoding work than its scans' bytes pay for, a
// component without a scan, a restart marker missing, an input cut before the picture is whole)
// fails as corrupt data, where
// libjpeg would warn at most and decode it.

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "legacy/fileformats/detail/JpegScanWatch.h"

namespace VREX::jpeg {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    unsigned int status;  // 0x64011000 | message code of the first error since Arm; 0 for none
    int code;             // message code of the last error
    int parameter;        // its first integer parameter
    bool inputEnded;      // the source supplied an end marker in place of the input's missing end
};

// libjpeg's standard manager with our exit (CJPEGfileFormat::JpegGlobalErrorExit) and messages
// routed to the system log. The warning of an inconsistent progression (JWRN_BOGUS_PROGRESSION)
// is fatal: libjpeg would decode the scan over the whole picture all the same. So are a scan
// whose data ends at a marker (JWRN_HIT_MARKER), a restart marker missing where its interval ends
// (JWRN_MUST_RESYNC) and an early end of the input (JWRN_JPEG_EOF),
// except where the input lacks only its end-of-image marker: then the warning is shown and the
// end stands for the marker.
jpeg_error_mgr* InitErrorManager(ErrorManager& errors);

// Records a failure in the object's error manager (its code and parameter, and the status
// 0x64011000 | code unless a status is set) and jumps back to the armed frame.
[[noreturn]] void JumpBack(j_common_ptr cinfo, int code, int parameter);

// A decompression object on the heap with its own error manager, for objects that outlive the
// call that made them (kept coefficients, the object of one read).
struct Decoder {
    jpeg_decompress_struct cinfo;  // first: the holder's address is the object's
    ErrorManager errors;
    ScanWatch scans;  // the object's progress monitor
    // The holder's own address: the bytes a coefficient part refers to.
    Decoder* address;
};

// Destroys the libjpeg object (harmless when it was never created) and frees the holder.
struct DecoderDeleter {
    void operator()(Decoder* decoder) const noexcept;
};
using DecoderPtr = std::unique_ptr<Decoder, DecoderDeleter>;

// A holder with its error manager installed and the object not yet created; null when memory
// is short.
DecoderPtr NewDecoder();
// What a decompressor may hold in whole-image buffers (kept or progressive coefficients): a few
// bytes of a file can claim an image of 65535 x 65535 pixels, whose coefficients alone would
// take 25 GB. Beyond this the library fails with JERR_NO_BACKING_STORE.
inline constexpr long kMaxWholeImageMemory = 1L << 30;
// Creates the decompression object under the caller's armed jump, with the memory limit and the
// scan watch.
void CreateDecoder(Decoder* decoder);

// Writes bytes through the compressor's destination (as the library's own output does),
// emptying the destination buffer whenever it fills.
void PutBytes(j_compress_ptr cinfo, const unsigned char* data, std::size_t size);

}  // namespace VREX::jpeg
