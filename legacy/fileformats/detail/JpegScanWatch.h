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
// - a stream whose scans ask for more decoding work than its picture and the scans' own bytes
//   allow (see kFreeDecodePasses): with arithmetic coding a scan of a flat picture needs no
//   data at all, and successive approximation gives each coefficient up to 14 scans, so a stream
//   of a few hundred bytes could ask for 100 passes over the largest picture, legal in every scan;
// - a scan that codes a coefficient of a component for the first time again (a progressive
//   band's first scan repeated, a component's second sequential scan): an inconsistent
//   progression, as libjpeg's encoder sees its scan scripts. libjpeg's decoder checks only that
//   a refinement follows its coefficient's last scan, with the warning JWRN_BOGUS_PROGRESSION,
//   and decodes every repeat; the watch raises that same warning, so the decoder's error
//   manager must treat that warning as fatal;
// - (RequireEveryComponentScanned, once every scan was read) a component that no scan coded:
//   the stream ended early.
//
// What a stream's scans may ask for is paid by the bytes of the scans only: each scan's header
// (8 bytes and 2 a component) and the entropy-coded data its decoder reads while it decodes the
// scan's rows, less marker bytes (restart markers and the 0xFF fill bytes any marker may follow;
// a stuffed 0xFF 0x00 is one byte of data) and the bytes it skips before a restart marker.
// Comment and table segments, bytes after the end marker or between scans, and bytes a scan's
// decoding leaves unread buy nothing. To see them the watch takes the source's refill over (it
// calls the source's own) and is told the decoder's warnings (WatchMessage).
//
// The watch also tells a decoder whether the end of its input may stand for a missing
// end-of-image marker (InputMayEndHere): a source that runs dry supplies one and warns.
//
// The watch is plain data: it lives beside the decompression object, in the frame that arms the
// error manager's jump or in the object's holder.

#include <cstdint>
#include <cstdio>

// clang-format off
#include <jpeglib.h>
// clang-format on

namespace VREX::jpeg {

// The most scans a stream may have unless the decoder says otherwise. Encoders write far fewer:
// libjpeg's progressive scripts write 10 scans for a colour picture and 60 for the most
// components it decodes (10); a sequential stream has at most one scan a component. What the
// scans within the limit may ask of the decoder is bounded apart (below).
inline constexpr int kDefaultMaxScans = 100;

// The decoding work a stream may ask for, counted in blocks decoded: a scan decodes every block of
// its components, whatever its data says. Every stream may ask for kFreeDecodePasses times its
// picture's blocks (a pass decodes every block once), at least kFreeDecodeBlocks, and
// kDecodeBlocksPerByte blocks more for each byte of its scans read so far (see above). The work is
// charged row by row, before the decoder reads a row of a scan.
// - libjpeg's progressive scripts take 6 passes for a grey picture and 4.7 to 5.3 for a colour one,
//   a sequential stream one: 12 passes is twice the most. A stream that asks for more without
//   the data to pay for it is ended after 12 passes, in about the time a genuine progressive
//   picture of its size takes to decode (an 8192 x 8192 grey one takes as long as 15 to 30 passes
//   of empty arithmetic-coded scans).
// - More passes are paid for by the scans' bytes: a genuine progressive picture of 100 scans has
//   data in them. The smoothest genuine 8192 x 8192 grey picture of 100 scans that libjpeg writes
//   is 166 KB arithmetic-coded, and needs about 560 blocks a byte beyond its 12 passes; 1024
//   leaves it room, and a kilobyte of scans earns one pass. (At 2048 x 2048 such a picture's
//   scans hold 6.1 KB, 1 KB of it their headers, and need about 950 blocks a byte.)
// - Small pictures take little time whatever their scans: kFreeDecodeBlocks, 4 Mi blocks, is 4
//   passes over an 8192 x 8192 grey picture.
inline constexpr std::uint64_t kFreeDecodePasses = 12;
inline constexpr std::uint64_t kDecodeBlocksPerByte = 1024;
inline constexpr std::uint64_t kFreeDecodeBlocks = std::uint64_t{1} << 22;

// Ends the decode as corrupt input and never returns into libjpeg: jumps back through the
// decoder's own error manager. `code` is the libjpeg message code nearest the fault, `text` the
// watch's message:
// - JWRN_JPEG_EOF, "Premature end of JPEG file: no scan of component C";
// - JMSG_NOMESSAGE, "JPEG stream has more than N scans";
// - JMSG_NOMESSAGE, "JPEG stream asks for more decoding work than its size allows: …".
using ScanRefusal = void (*)(j_common_ptr cinfo, int code, const char* text);

struct ScanWatch {
    jpeg_progress_mgr pub;  // first, so that the decompressor's progress pointer leads here
    ScanRefusal refuse;
    int maxScans;
    int notedScan;                             // the input scan number last looked at
    bool inRows;                               // at the last look the noted scan had rows to decode
    bool afterFF;                              // the last scan byte counted was 0xFF
    std::uint64_t pictureBlocks;               // blocks of every component
    std::uint64_t blocksBefore;                // blocks of the scans before the noted one
    std::uint64_t dataBefore;                  // bytes of the scans before the noted one
    std::uint64_t scanBlocks;                  // blocks of the noted scan
    std::uint64_t scanData;                    // its header's bytes and the data it has read
    std::uint64_t scanSkipped;                 // bytes the decoder skipped within the noted scan
    const JOCTET* counted;                     // the source's bytes before this one are looked at
    const JOCTET* bufferEnd;                   // the end of the source's buffer
    boolean (*fill)(j_decompress_ptr cinfo);  // the source's own refill (null: not yet taken over)
    bool coded[MAX_COMPONENTS][DCTSIZE2];      // the coefficient had its first scan
    bool complete[MAX_COMPONENTS][DCTSIZE2];   // ... and one to its full precision
};

// Clears the watch and makes it the decompressor's progress monitor; after the object was created
// (and its error manager installed) and before its header is read.
void InstallScanWatch(jpeg_decompress_struct& cinfo, ScanWatch& watch, int maxScans, ScanRefusal refuse);

// Once every scan of the stream was read (after jpeg_start_decompress, which reads a stream of
// several scans to its end, or jpeg_read_coefficients): refuses the stream when a component had no
// scan. A stream of one scan has had it read with its header.
void RequireEveryComponentScanned(jpeg_decompress_struct& cinfo, ScanWatch& watch);

// To be called by the decoder's error manager with every message it emits (harmless for objects
// without a watch): bytes the decoder skips within a scan's rows (JWRN_EXTRANEOUS_DATA, before a
// restart marker) are not scan data.
void WatchMessage(j_common_ptr cinfo);

// Whether the end of the input, met now, may stand for the stream's missing end-of-image marker,
// its picture being whole: no scan is being decoded (or only its last row, where the decoder
// reads ahead and where arithmetic-coded data may end early by design), and the scans so far
// coded every coefficient of every component to its full precision. Otherwise the input was cut
// before its picture was whole: in a scan, or between the scans of a progressive picture. False
// for objects without a watch.
bool InputMayEndHere(const jpeg_decompress_struct& cinfo);

}  // namespace VREX::jpeg
