#pragma once
// The work one read of an image may do, bounded by the size of its input, so that no file makes a
// reader hang or balloon. The outermost read on a thread opens the budget; the reads nested in it
// (the FFF inside a JPEG record inside an FFF, and so on, down to the nesting limit) share it.
//
// Two things are counted for the whole read: decodes of compressed records, and bytes (what each
// decode takes in and gives out, and the record bytes read from a file). Each has a floor that
// every genuine file fits and grows with the input's size. A charge over the budget fails, is
// logged once naming the budget, and marks the read: it then fails with 0x64070003
// (ERR_OUT_OF_RANGE), nested reads and their callers alike.
//
// The state is the calling thread's own; reads on other threads have budgets of their own.

#include <cstdint>

namespace VREX::fff {

class ReadBudget {
public:
    // Bytes every read may handle whatever its size, and the bytes each byte of input adds.
    static constexpr std::uint64_t kFloorBytes = std::uint64_t{128} << 20;
    static constexpr std::uint64_t kBytesPerInputByte = 64;
    // Decodes every read may run, and the input bytes that earn one more.
    static constexpr std::uint64_t kFloorDecodes = 64;
    static constexpr std::uint64_t kInputBytesPerDecode = 1024;

    // Opens the budget of a read of inputSize bytes, or joins the one this thread's outer read
    // opened.
    explicit ReadBudget(std::uint64_t inputSize);
    ~ReadBudget();
    ReadBudget(const ReadBudget&) = delete;
    ReadBudget& operator=(const ReadBudget&) = delete;

    // Charges one decode that takes in and gives out `bytes` in all; false when the read is
    // over its budget (now or before).
    static bool ChargeDecode(std::uint64_t bytes);
    // Charges bytes read; false when the read is over its budget (now or before).
    static bool ChargeBytes(std::uint64_t bytes);
    // Whether the thread's read has gone over its budget.
    static bool Exceeded();
    // Whether a charge of `bytes` would stay within what the thread's read has left; true outside
    // any read. Asks only: nothing is charged and nothing is marked.
    static bool Affords(std::uint64_t bytes);

private:
    bool mOpened;  // this object opened the thread's budget and closes it
};

}  // namespace VREX::fff
