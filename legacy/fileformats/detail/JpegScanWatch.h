#pragma once
// A watch over the scans of one libjpeg decode, for every decoder of ours: the older library's
// JPEG reader and the filter chain's JPEG decoding (which sits above this library and includes
// this header; both keep their own error managers).
//
// libjpeg decodes every scan over the whole picture, and a scan of a flat picture takes a few
// bytes, so the work of a stream grows with its scans, not with its bytes; and it decodes a
// stream whose scans leave a component out, which then comes out as zeros. The watch, installed
// as the decompressor's progress monitor (called before a scan's first row is decoded, and after
// every row), ends such a decode as corrupt input:
// - a stream of more scans than its limit;
// - a scan that codes a coefficient of a component for the first time again (a progressive
//   band's first scan repeated, a component's second sequential scan): an inconsistent
//   progression, as libjpeg's encoder sees its scan scripts. libjpeg's decoder checks only that
//   a refinement follows its coefficient's last scan, with the warning JWRN_BOGUS_PROGRESSION,
//   and decodes every repeat; the watch raises that same warning, so the decoder's error
//   manager must treat that warning as fatal;
// - (RequireEveryComponentScanned, once every scan was read) a component that no scan coded:
//   the stream ended early.
//
// The watch is plain data: it lives beside the decompression object, in the frame that arms the
// error manager's jump or in the object's holder.

#include <cstdio>

// clang-format off
#include <jpeglib.h>
// clang-format on

namespace VREX::jpeg {

// The most scans a stream may have unless the decoder says otherwise. Encoders write far fewer:
// libjpeg's progressive scripts write 10 scans for a colour picture and 60 for the most
// components it decodes (10); a sequential stream has at most one scan a component. A scan of one
// component of an 8192 x 8192 picture takes about 10 ms, so a stream is ended within the time that
// a genuine progressive picture of that size takes to decode (about 1.3 s).
inline constexpr int kDefaultMaxScans = 100;

// Ends the decode as corrupt input and never returns into libjpeg: jumps back through the
// decoder's own error manager. `code` is the libjpeg message code nearest the fault, `text` the
// watch's message:
// - JWRN_JPEG_EOF, "Premature end of JPEG file: no scan of component C";
// - JMSG_NOMESSAGE, "JPEG stream has more than N scans".
using ScanRefusal = void (*)(j_common_ptr cinfo, int code, const char* text);

struct ScanWatch {
    jpeg_progress_mgr pub;  // first, so that the decompressor's progress pointer leads here
    ScanRefusal refuse;
    int maxScans;
    int notedScan;                         // the input scan number last looked at
    bool coded[MAX_COMPONENTS][DCTSIZE2];  // the coefficient had its first scan
};

// Clears the watch and makes it the decompressor's progress monitor; after the object was created
// and before its header is read.
void InstallScanWatch(jpeg_decompress_struct& cinfo, ScanWatch& watch, int maxScans, ScanRefusal refuse);

// Once every scan of the stream was read (after jpeg_start_decompress, which reads a stream of
// several scans to its end, or jpeg_read_coefficients): refuses the stream when a component had no
// scan. A stream of one scan has had it read with its header.
void RequireEveryComponentScanned(jpeg_decompress_struct& cinfo, ScanWatch& watch);

}  // namespace VREX::jpeg
