/*
 * Hands CharLS a JPEG-LS stream that closes with an end-of-image marker: a stream that already
 * ends with one is used in place, any other non-null stream is copied and FF D9 added.
 */
#include "legacy/fileformats/JpegLsSource.h"

#include <iterator>

namespace VREX {

namespace {

constexpr unsigned char kJpegLsEndOfImage[] = {0xFF, 0xD9};

bool EndsWithEndOfImage(const unsigned char* stream, std::size_t length) {
    return length >= 2 && stream[length - 2] == kJpegLsEndOfImage[0] && stream[length - 1] == kJpegLsEndOfImage[1];
}

}  // namespace

JpegLsSource::JpegLsSource(const unsigned char* stream, std::size_t length) : mData(stream), mLength(length) {
    if (stream == nullptr || EndsWithEndOfImage(stream, length)) {
        return;
    }
    mTerminated.reserve(length + sizeof kJpegLsEndOfImage);
    mTerminated.assign(stream, stream + length);
    mTerminated.insert(mTerminated.end(), std::begin(kJpegLsEndOfImage), std::end(kJpegLsEndOfImage));
    mData = mTerminated.data();
    mLength = mTerminated.size();
}

// The decoder is given an address, not a copy, so the bytes behind it must outlive the decoding.
void JpegLsSource::AttachTo(charls::jpegls_decoder& decoder) const {
    decoder.source(mData, mLength);
}

}  // namespace VREX
