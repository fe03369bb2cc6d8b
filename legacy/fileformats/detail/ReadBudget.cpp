/*
 * Keeps one thread-local record that grants a read its bytes and decodes from the input's size,
 * and takes the charges off it. The constructor that finds no open record fills it in, and only
 * that object's destructor resets it, so it must outlive the objects nested in it. The static
 * functions work on the record directly and need no object. After one refused charge the exceeded
 * mark makes later charges fail until the record is reset.
 */
#include "legacy/fileformats/detail/ReadBudget.h"

#include <limits>

#include "legacy/platform/SysLog.h"

namespace VREX::fff {

namespace {

struct ThreadReadBudget {
    bool open = false;
    bool exceeded = false;
    std::uint64_t inputSize = 0;
    std::uint64_t bytesLeft = 0;
    std::uint64_t decodesLeft = 0;
    std::uint64_t bytesGranted = 0;
    std::uint64_t decodesGranted = 0;
};

thread_local ThreadReadBudget tReadBudget;

// a * b + c, at most the largest 64-bit value.
std::uint64_t SaturatedMultiplyAdd(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Dividing the room left by b finds an overflow without causing one; b is tested first because
    // it is the divisor.
    if (b != 0 && a > (kMax - c) / b) {
        return kMax;
    }
    return a * b + c;
}

// Returns false in every case, so that a charge can return its result directly.
bool RefuseOverBudget(const char* what) {
    ThreadReadBudget& budget = tReadBudget;
    if (!budget.exceeded) {
        budget.exceeded = true;
        SysLogExt::PrintF(2,
                          "Image read refused: over its %s budget (%llu bytes and %llu decodes for %llu input "
                          "bytes)",
                          what, static_cast<unsigned long long>(budget.bytesGranted),
                          static_cast<unsigned long long>(budget.decodesGranted),
                          static_cast<unsigned long long>(budget.inputSize));
    }
    return false;
}

}  // namespace

ReadBudget::ReadBudget(std::uint64_t inputSize) : mOpened(!tReadBudget.open) {
    if (!mOpened) {
        return;
    }
    ThreadReadBudget& budget = tReadBudget;
    budget.open = true;
    budget.exceeded = false;
    budget.inputSize = inputSize;
    // An input of 1 MiB is granted 128 + 64 = 192 MiB and 64 + 1024 = 1088 decodes.
    budget.bytesGranted = SaturatedMultiplyAdd(inputSize, kBytesPerInputByte, kFloorBytes);
    budget.decodesGranted = kFloorDecodes + inputSize / kInputBytesPerDecode;
    budget.bytesLeft = budget.bytesGranted;
    budget.decodesLeft = budget.decodesGranted;
}

ReadBudget::~ReadBudget() {
    if (mOpened) {
        tReadBudget = ThreadReadBudget{};
    }
}

bool ReadBudget::ChargeDecode(std::uint64_t bytes) {
    ThreadReadBudget& budget = tReadBudget;
    if (!budget.open) {
        return true;  // a decode outside any read: nothing to bound it by
    }
    if (budget.exceeded) {
        return false;
    }
    if (budget.decodesLeft == 0) {
        return RefuseOverBudget("decode");
    }
    --budget.decodesLeft;
    return ChargeBytes(bytes);
}

bool ReadBudget::ChargeBytes(std::uint64_t bytes) {
    ThreadReadBudget& budget = tReadBudget;
    if (!budget.open) {
        return true;
    }
    if (budget.exceeded) {
        return false;
    }
    // Comparing before subtracting keeps the unsigned remainder from wrapping; a charge of exactly
    // what is left passes.
    if (bytes > budget.bytesLeft) {
        return RefuseOverBudget("byte");
    }
    budget.bytesLeft -= bytes;
    return true;
}

bool ReadBudget::Exceeded() {
    return tReadBudget.open && tReadBudget.exceeded;
}

bool ReadBudget::Affords(std::uint64_t bytes) {
    const ThreadReadBudget& budget = tReadBudget;
    return !budget.open || (!budget.exceeded && bytes <= budget.bytesLeft);
}

}  // namespace VREX::fff
