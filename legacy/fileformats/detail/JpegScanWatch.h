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
// - a stream whose scans ask for more decoding work than its scans' own bytes pay for (see
//   kFreeDecodeSteps): with arithmetic coding a scan of a flat picture needs no data at all, a
//   refinement scan of a picture whose every block holds its last coefficient tests every
//   coefficient of its band in every block in almost no bytes, and successive approximation gives
//   each coefficient up to 14 scans, so a stream of a few hundred bytes could ask for seconds of
//   work over the largest picture, legal in every scan;
// - a scan that codes a coefficient of a component for the first time again (a progressive
//   band's first scan repeated, a component's second sequential scan): an inconsistent
//   progression, as libjpeg's encoder sees its scan scripts. libjpeg's decoder checks only that
//   a refinement follows its coefficient's last scan, with the warning JWRN_BOGUS_PROGRESSION,
//   and decodes every repeat; the watch raises that same warning, so the decoder's error
//   manager must treat that warning as fatal;
// - (RequireEveryComponentScanned, once every scan was read) a component that no scan coded:
//   the stream ended early.
//
// The work is judged on the stream's totals, whatever the order of its scans and wherever its
// bytes lie: when the decoder begins its first scan, the watch walks the stream's markers as
// libjpeg reads them (its decoder tells it where the stream lies: WatchStream) and learns the
// scans' bytes and the components and coefficients each scan codes, and so the work of the whole
// stream. The walk reads each byte of the stream once at most, a large block at a time, and no
// further than the decode would: it stops where libjpeg or the watch refuses a marker, a segment
// or a scan header (a component the frame lacks, a second scan of a sequential picture of one
// scan, a coefficient's first scan repeated, a table libjpeg refuses or lacks...), and wherever
// the bytes walked already pay for the most that every scan the decoder may still take could ask
// for (so a scan whose data the decoder refuses halfway costs the walk little, however long it
// runs on). A read of the header alone walks nothing. What the scans may ask for is paid by their
// bytes only: each scan's header (8 bytes and 2 a component) and its entropy-coded data up to the
// marker that ends it, less marker bytes (restart markers and the 0xFF fill bytes any marker may
// follow; a stuffed 0xFF 0x00 is one byte of data). Comment and table segments and bytes after the
// end marker or between scans buy nothing. Nor do bytes within a scan that its decoding does not
// read: libjpeg skips them to find the next marker and says so (JWRN_EXTRANEOUS_DATA, told to the
// watch by WatchMessage), and every byte it skips, wherever it lies, is taken off the scans' bytes;
// the decode is refused at the first look after the bytes left no longer pay for the work.
//
// A restart interval costs its decoder work of its own, which no byte of its scans pays for when
// its restart marker is missing: libjpeg then resynchronises at every interval. The decoders'
// error managers end such a decode as corrupt input (JWRN_MUST_RESYNC is fatal); a genuine
// picture has its restart markers.
//
// The watch also tells a decoder whether the end of its input may stand for a missing
// end-of-image marker (InputMayEndHere): a source that runs dry supplies one and warns.
//
// The watch is plain data: it lives beside the decompression object, in the frame that arms the
// error manager's jump or in the object's holder.

#include <cstddef>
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

// The decoding work a stream may ask for, counted in steps. A scan decodes every block of its
// components whatever its data says, and in each block it may test every coefficient of its band:
// a first scan each up to the block's last non-zero one in the band, a refinement each up to the
// last one already non-zero and each after it that may become so. So a scan takes, for each block
// it covers, kStepsPerBlock for the block and one step for each coefficient it may test: one in a
// DC scan, the band's width (Se - Ss + 1) in a progressive AC scan, 64 in a sequential scan; and
// with arithmetic coding, where it codes the DC coefficient for the first time (a progressive DC
// scan's first, or a sequential scan), kArithmeticDcSteps for the DC difference's decisions. Every
// stream may ask for kFreeStepsPerBlock for each block of its frame (every component's blocks),
// at least kFreeDecodeSteps, and kDecodeStepsPerByte more for each byte of its scans.
// - A step is about one arithmetic-coded decision, some 3.5 ns on one core: a refinement of the
//   band 1-63 in blocks that hold their coefficient 63 decodes some 4 Mi blocks a second (71 steps
//   each), an empty scan of a narrow band some 30 Mi (9 to 16 steps). kStepsPerBlock covers the
//   block's own handling and a refinement's search for the block's last non-zero coefficient, a
//   plain look at up to 63 coefficients.
// - An arithmetic-coded DC difference takes up to 32 decisions (zero or not, its sign, up to 15 for
//   its magnitude's category and 14 for its bits), and the adaptive coder codes the same extreme
//   difference, or alternating ones, in almost no bytes: kArithmeticDcSteps counts the 31 beyond
//   the coefficient's own step. An AC coefficient's magnitude takes as many, but its sign is coded
//   at even odds, about a bit a non-zero coefficient, so its bytes pay for them (some 256 decisions
//   a byte); Huffman coding reads a magnitude's bits from the data.
// - kFreeStepsPerBlock, 288 steps for each block of the frame, covers every picture libjpeg's own
//   scripts write, whatever its size and bytes: its progressive scripts ask for 270 steps a block of
//   a grey picture or a colour picture's luma, 191 a chroma block (so 244 a block of a 4:2:0 frame
//   and 218 of a 4:4:4 one), a sequential arithmetic-coded stream 103. That is about as much work as
//   decoding such a picture takes, under a microsecond a block on one core.
// - kFreeDecodeSteps, 256 Mi steps, is about a second of libjpeg's decoding on one core: the free
//   allowance of every picture of fewer than some 930 Ki blocks.
// - More is paid for by the scans' bytes: a genuine picture has data in its scans. Huffman coding
//   takes at least a bit for each block of a DC scan, which pays 2 Ki steps, more than libjpeg's
//   scripts ask for a block: every Huffman-coded picture they write decodes whatever its size. A
//   sparse arithmetic-coded 8192 x 8192 grey picture of 99 scans (bands of 8, 11 scans each), flat
//   but for 16 rows of noise, holds 87 KB of scans and asks for 14.3 Ki steps a byte beyond the
//   free allowance. A byte of scans pays 16 Ki steps, some 60 microseconds of decoding; a kilobyte
//   16 Mi.
// So the 12 arithmetic-coded scans of 376 bytes that refine the band 1-63 of an 8192 x 8192 grey
// picture whose every block holds coefficient 63 (821 Mi steps, some 3 seconds) are refused before
// anything is decoded, as are 100 empty arithmetic-coded scans (1 KB, 1,619 Mi steps) and any stream
// whose padding lies outside its scans (a comment, bytes after the end marker, fill bytes); a stream
// whose scans hold bytes that their decoding skips is refused once the skipped bytes show, after at
// most the work its bytes would pay for.
inline constexpr std::uint64_t kStepsPerBlock = 8;
inline constexpr std::uint64_t kArithmeticDcSteps = 31;
inline constexpr std::uint64_t kFreeStepsPerBlock = 288;
inline constexpr std::uint64_t kFreeDecodeSteps = std::uint64_t{1} << 28;
inline constexpr std::uint64_t kDecodeStepsPerByte = std::uint64_t{1} << 14;

// Ends the decode as corrupt input and never returns into libjpeg: jumps back through the
// decoder's own error manager. `code` is the libjpeg message code nearest the fault, `text` the
// watch's message:
// - JWRN_JPEG_EOF, "Premature end of JPEG file: no scan of component C";
// - JMSG_NOMESSAGE, "JPEG stream has more than N scans";
// - JMSG_NOMESSAGE, "JPEG stream asks for more decoding work than its size allows: …".
using ScanRefusal = void (*)(j_common_ptr cinfo, int code, const char* text);

// What a stream's scans hold, learnt by walking its markers: the scans walked (no more than the
// first maxScans: a decode is refused at the next one), their bytes (see above) and the steps
// they ask for.
struct StreamScans {
    int scans;
    std::uint64_t bytes;
    std::uint64_t steps;
};

// Where the stream lies that a watch's decoder reads: bytes in memory, or a file (fd, or -1 for
// none) from an offset.
struct StreamSource {
    const unsigned char* data;
    std::size_t size;
    int fd;
    std::int64_t start;
};

struct ScanWatch {
    jpeg_progress_mgr pub;  // first, so that the decompressor's progress pointer leads here
    ScanRefusal refuse;
    int maxScans;
    int notedScan;                             // the input scan number last looked at
    StreamSource source;                       // the stream to walk at the first scan, then none
    std::uint64_t streamSteps;                 // the work of every scan the walk found
    std::uint64_t stepsBefore;                 // the work of the scans before the noted one
    std::uint64_t scanSteps;                   // the work of the noted scan
    std::uint64_t skipped;                     // bytes the decoder skipped to find a marker
    StreamScans stream;                        // what the walk found (zero when none was made)
    bool coded[MAX_COMPONENTS][DCTSIZE2];      // the coefficient had its first scan
    bool complete[MAX_COMPONENTS][DCTSIZE2];   // ... and one to its full precision
};

// Clears the watch and makes it the decompressor's progress monitor; after the object was created
// (and its error manager installed) and before its header is read.
void InstallScanWatch(jpeg_decompress_struct& cinfo, ScanWatch& watch, int maxScans, ScanRefusal refuse);

// Tells the watch where the stream lies that its decoder reads; after InstallScanWatch and before
// the header is read. When the decoder begins the stream's first scan, the watch walks the stream's
// markers as libjpeg reads them (from its start-of-image marker to its end-of-image marker or the end
// of the bytes) and so learns what its scans hold: the bytes, or the file, must stay until the decode
// has begun. A read that stops after the header walks nothing, however large the stream. The second
// form reads the file from `start` with pread, leaving the file's position alone; a read error ends
// the walk there. A stream the watch is not told of has no scan bytes to pay with.
void WatchStream(ScanWatch& watch, const unsigned char* data, std::size_t size);
void WatchStream(ScanWatch& watch, int fd, std::int64_t start);

// Once every scan of the stream was read (after jpeg_start_decompress, which reads a stream of
// several scans to its end, or jpeg_read_coefficients): refuses the stream when a component had no
// scan. A stream of one scan has had it read with its header.
void RequireEveryComponentScanned(jpeg_decompress_struct& cinfo, ScanWatch& watch);

// To be called by the decoder's error manager with every message it emits (harmless for objects
// without a watch): bytes the decoder skips to find a marker (JWRN_EXTRANEOUS_DATA) are not scan
// data.
void WatchMessage(j_common_ptr cinfo);

// Whether the end of the input, met now, may stand for the stream's missing end-of-image marker,
// its picture being whole: no scan is being decoded (or only its last row, where the decoder
// reads ahead and where arithmetic-coded data may end early by design), and the scans so far
// coded every coefficient of every component to its full precision. Otherwise the input was cut
// before its picture was whole: in a scan, or between the scans of a progressive picture. False
// for objects without a watch.
bool InputMayEndHere(const jpeg_decompress_struct& cinfo);

}  // namespace VREX::jpeg
