#pragma once
// Bounded byte access for the measurement records (tags 0x21 and 0x25): a read-only view that
// gives 0 for every byte outside it and converts from the other byte order on request, and a
// little-endian writer that appends to a growing block.

#include <cstdint>
#include <cstring>
#include <vector>

namespace measure_detail {

class RecordView {
public:
    RecordView(const std::uint8_t* data, std::size_t size, bool swapped)
        : mData(data), mSize(size), mSwapped(swapped) {}

    std::size_t Size() const { return mSize; }
    bool Swapped() const { return mSwapped; }
    const std::uint8_t* Data() const { return mData; }
    // True when [offset, offset + length) lies inside the view.
    bool Holds(std::uint64_t offset, std::uint64_t length) const {
        return offset <= mSize && length <= mSize - offset;
    }
    // The field at offset in host order; missing bytes read as 0 (a field cut by the end of
    // the view reads as 0 as a whole).
    std::uint8_t U8(std::uint64_t offset) const { return Holds(offset, 1) ? mData[offset] : 0; }
    std::uint16_t U16(std::uint64_t offset) const {
        if (!Holds(offset, 2)) {
            return 0;
        }
        const std::uint16_t a = mData[offset];
        const std::uint16_t b = mData[offset + 1];
        return static_cast<std::uint16_t>(mSwapped ? (a << 8) | b : (b << 8) | a);
    }
    std::uint32_t U32(std::uint64_t offset) const {
        if (!Holds(offset, 4)) {
            return 0;
        }
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t byte = mData[offset + (mSwapped ? i : 3 - i)];
            v = (v << 8) | byte;
        }
        return v;
    }
    std::int32_t I32(std::uint64_t offset) const { return static_cast<std::int32_t>(U32(offset)); }
    float F32(std::uint64_t offset) const {
        const std::uint32_t bits = U32(offset);
        float f = 0.0f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    // A sub-view of [offset, offset + length), clipped to this view.
    RecordView Sub(std::uint64_t offset, std::uint64_t length) const {
        if (offset >= mSize) {
            return RecordView(mData + mSize, 0, mSwapped);
        }
        const std::uint64_t n = length < mSize - offset ? length : mSize - offset;
        return RecordView(mData + offset, static_cast<std::size_t>(n), mSwapped);
    }

private:
    const std::uint8_t* mData;
    std::size_t mSize;
    bool mSwapped;
};

class RecordWriter {
public:
    std::size_t Size() const { return mBytes.size(); }
    std::vector<std::uint8_t>& Bytes() { return mBytes; }
    void U8(std::uint8_t v) { mBytes.push_back(v); }
    void U16(std::uint16_t v) {
        mBytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
        mBytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            mBytes.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
        }
    }
    void F32(float f) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        U32(bits);
    }
    void Raw(const std::uint8_t* data, std::size_t n) { mBytes.insert(mBytes.end(), data, data + n); }
    void Zeros(std::size_t n) { mBytes.insert(mBytes.end(), n, 0); }
    // Zeros up to the next multiple of four.
    void Align4() { Zeros((4 - mBytes.size() % 4) % 4); }
    // Overwrites a 16-bit field written earlier.
    void Patch16(std::size_t offset, std::uint16_t v) {
        mBytes[offset] = static_cast<std::uint8_t>(v & 0xFF);
        mBytes[offset + 1] = static_cast<std::uint8_t>(v >> 8);
    }

private:
    std::vector<std::uint8_t> mBytes;
};

}  // namespace measure_detail
