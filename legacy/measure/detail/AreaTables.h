#pragma once
// The working tables of the area functions' walks: a frequency table with one 32-bit counter
// per raw value and the per-raw-value temperature cache of the power sums. Each thread has
// its own set, made on first use and freed when the thread ends, so that calculations of
// different images may run at the same time on different threads and give exactly the
// results they give one after another. Between two walks of a thread every counter is 0: a
// walk clears the span of raw values it used.

#include <cstdint>
#include <memory>

#include "legacy/systemimage/BasicImageDataRecord.h"

class CMeasureConv;

namespace measure_detail {

// Raw values 0 to 65535.
inline constexpr std::size_t kRawValues = 65536;

// Temperatures of raw values under one converter state, computed on first use.
class PowerCache {
public:
    // Empties the cache unless it belongs to this converter: the same converter (serial), the
    // same init count and the same object parameters.
    void Bind(const CMeasureConv& conv);
    // The temperature in kelvin of a raw value, its fourth power and whether its conversion
    // was clipped (a clip state other than "inside").
    void Get(const CMeasureConv& conv, std::uint16_t raw, float& kelvin, float& kelvin4, bool& clipped);

private:
    std::unique_ptr<float[]> mKelvin;
    std::unique_ptr<float[]> mKelvin4;
    // 0: not computed; 1: inside the range; 2: clipped.
    std::unique_ptr<std::uint8_t[]> mState;
    std::uint64_t mSerial = 0;
    int mInitCount = 0;
    OBJECT_PAR_T mObjPar{};
    bool mHasObjPar = false;
};

class AreaTables {
public:
    // The tables of the calling thread.
    static AreaTables& ForThisThread();

    // 65,536 counters, all 0 between walks.
    std::uint32_t* Freq();
    PowerCache& Power() { return mPower; }

private:
    std::unique_ptr<std::uint32_t[]> mFreq;
    PowerCache mPower;
};

}  // namespace measure_detail
