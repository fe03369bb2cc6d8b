#pragma once
// The bytes a JPEG-LS decoder is given. CharLS, handed a stream whose scan runs to the end of
// its buffer without a marker, goes on reading zero bits past the end for many seconds before
// it fails: a few hundred hostile bytes would stall a read. The source therefore always ends
// with an end-of-image marker: a stream that ends without one is decoded from a copy that has
// it appended. A well-formed stream decodes exactly as before, since the decoder stops at its
// own end-of-image marker; a cut-off one fails at once.

#include <cstddef>
#include <vector>

#include <charls/charls.h>

namespace VREX {

class JpegLsSource {
public:
    JpegLsSource(const unsigned char* stream, std::size_t length);
    JpegLsSource(const JpegLsSource&) = delete;
    JpegLsSource& operator=(const JpegLsSource&) = delete;

    // Makes the decoder read this source, which must outlive the decoding.
    void AttachTo(charls::jpegls_decoder& decoder) const;

private:
    std::vector<unsigned char> mTerminated;  // the copy, when the stream needed the marker
    const unsigned char* mData;
    std::size_t mLength;
};

}  // namespace VREX
