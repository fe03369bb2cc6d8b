/*
 * Checks text conversion between UTF-8, UTF-16, UTF-32 and wide strings, backslash escapes for
 * wide text, and bounded copy, compare, search and in-place helpers. The converter tests send
 * their input through convertAll, which reduces a call to its result, the source units consumed
 * and the units produced, so one comparison style serves six directions. Legal text is judged
 * against utfcpp as an independent reference; malformed text, full targets and odd arguments are
 * judged against hand-written tables. The tests share no mutable state and can run in any order,
 * and heap buffers let a memory checker notice stray writes.
 */
#include "legacy/platform/Utf.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <utf8.h>

namespace {

using Bytes = std::vector<UTF8>;
using Units16 = std::vector<UTF16>;
using Units32 = std::vector<UTF32>;

// Makes sample text readable in a failure trace, since the samples hold NULs and multi-byte
// sequences: "caf\xC3\xA9" becomes "63 61 66 C3 A9 ".
std::string hexOf(const Bytes& b) {
    std::string s;
    // Two hex digits, a space and the terminator fill the four bytes exactly.
    char buf[4];
    for (UTF8 c : b) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        s += buf;
    }
    return s;
}

// Outcome of one conversion: result, units consumed, units produced.
template <class Out> struct Run {
    ConversionResult result;
    // When a conversion stops, this is also the index of the first unit of the character it
    // stopped at.
    std::ptrdiff_t consumed;
    // Holds what was written before a stop as well, so a test can check the good text ahead of a
    // bad character.
    std::vector<Out> out;
};

// Runs `convert` over `in` into a target of exactly `capacity` units (heap
// allocated so ASan sees any write past it).
template <class In, class Out, class F>
Run<Out> convertAll(F convert, const std::vector<In>& in, std::size_t capacity, ConversionFlags flags) {
    std::unique_ptr<In[]> source(new In[in.size() + 1]);
    std::copy(in.begin(), in.end(), source.get());
    std::unique_ptr<Out[]> target(new Out[capacity + 1]);
    const In* src = source.get();
    Out* dst = target.get();
    // The converter gets the addresses of src and dst and moves both cursors; the end pointers go
    // by value and stay fixed.
    const ConversionResult r = convert(&src, source.get() + in.size(), &dst, target.get() + capacity, flags);
    // Consumed and produced counts come from how far the cursors moved, so units of the target
    // that were not written are not read here.
    return {r, src - source.get(), std::vector<Out>(target.get(), dst)};
}

// Overload for tests that are not about space. The largest growth is one UTF-32 unit to four UTF-8
// bytes, so four target units per source unit cannot run out, and the extra four give empty input
// some room too.
template <class In, class Out, class F>
Run<Out> convertAll(F convert, const std::vector<In>& in, ConversionFlags flags = lenientConversion) {
    return convertAll<In, Out>(convert, in, in.size() * 4 + 4, flags);
}

// Copies by iterator range, so an embedded NUL does not cut the text short.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Legal texts of every sequence length, with an embedded NUL.
std::vector<std::string> legalSamples() {
    // The explicit length 10 keeps the text after the NUL; without it the string would end at
    // "nul". The last sample walks the edges of the sequence lengths and of the surrogate gap:
    // U+007F, U+0080, U+07FF, U+0800, U+D7FF and U+E000.
    return {std::string(), "plain ascii", std::string("nul\0inside", 10), "caf\xC3\xA9 \xC3\xBC\xC3\x9F",
            "\xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC \xEF\xBF\xBF", "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xF0\x90\x80\x80",
            "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80"};
}

// utfcpp produces the UTF-32 and UTF-16 forms of a sample, and the converters must turn any of the
// three forms into the other two. Legal text must give the same output in strict and lenient mode.
TEST(UtfConvert, LegalTextMatchesUtfcppInAllSixDirections) {
    std::vector<std::string> samples = legalSamples();
    // The fixed seed makes a failing random sample come back on the next run with the same
    // standard library.
    std::mt19937 rng(20261212);
    // Sixteen of the seventeen planes in this range lie above U+FFFF, so most picks exercise
    // four-byte sequences and surrogate pairs.
    std::uniform_int_distribution<UTF32> pick(1, 0x10FFFF);
    for (int n = 0; n < 50; ++n) {
        std::string s;
        for (int i = 0; i < 20; ++i) {
            UTF32 c = pick(rng);
            // Surrogates are not characters and utf8::append throws on them. Skipping one only
            // makes the sample shorter than 20 characters.
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            utf8::append(static_cast<char32_t>(c), std::back_inserter(s));
        }
        samples.push_back(s);
    }
    for (const auto& s : samples) {
        SCOPED_TRACE(hexOf(bytesOf(s)));
        Units32 u32;
        utf8::utf8to32(s.begin(), s.end(), std::back_inserter(u32));
        Units16 u16;
        utf8::utf8to16(s.begin(), s.end(), std::back_inserter(u16));
        const Bytes u8 = bytesOf(s);
        for (ConversionFlags flags : {strictConversion, lenientConversion}) {
            const auto a = convertAll<UTF8, UTF32>(ConvertUTF8toUTF32, u8, flags);
            EXPECT_EQ(a.result, conversionOK);
            EXPECT_EQ(a.out, u32);
            const auto b = convertAll<UTF8, UTF16>(ConvertUTF8toUTF16, u8, flags);
            EXPECT_EQ(b.result, conversionOK);
            EXPECT_EQ(b.out, u16);
            const auto c = convertAll<UTF16, UTF8>(ConvertUTF16toUTF8, u16, flags);
            EXPECT_EQ(c.result, conversionOK);
            EXPECT_EQ(c.out, u8);
            const auto d = convertAll<UTF16, UTF32>(ConvertUTF16toUTF32, u16, flags);
            EXPECT_EQ(d.result, conversionOK);
            EXPECT_EQ(d.out, u32);
            const auto e = convertAll<UTF32, UTF8>(ConvertUTF32toUTF8, u32, flags);
            EXPECT_EQ(e.result, conversionOK);
            EXPECT_EQ(e.out, u8);
            const auto f = convertAll<UTF32, UTF16>(ConvertUTF32toUTF16, u32, flags);
            EXPECT_EQ(f.result, conversionOK);
            EXPECT_EQ(f.out, u16);
            // The length function must agree with a real conversion, because a caller would size a
            // buffer by it: U+1F600 counts as 2 units, U+20AC as 1.
            EXPECT_EQ(LengthUTF32toUTF16(u32.data(), u32.data() + u32.size()), u16.size());
        }
    }
}

// A bad sequence must leave the cursor on its lead byte and write nothing for it. For 41 C0 80
// that means one byte consumed and only 0x41 produced. Lenient mode does not relax this, not even
// for ED A0 80, which would decode to the surrogate U+D800.
TEST(UtfConvert, MalformedUtf8StopsAtTheLeadByteInBothModes) {
    // The result separates text that is wrong from text that is cut off. The length announced by
    // the lead byte is compared with the bytes left before legality is judged, which is why FF
    // with one byte after it gives sourceExhausted although FF cannot start a legal sequence.
    struct Case { const char* name; Bytes in; ConversionResult result; std::ptrdiff_t consumed; Units32 out; };
    const Case cases[] = {
        {"overlong 2-byte", {0x41, 0xC0, 0x80}, sourceIllegal, 1, {0x41}},
        {"overlong C1", {0xC1, 0xBF}, sourceIllegal, 0, {}},
        {"overlong 3-byte", {0xE0, 0x80, 0x80}, sourceIllegal, 0, {}},
        {"overlong 4-byte", {0xF0, 0x80, 0x80, 0x80}, sourceIllegal, 0, {}},
        {"encoded surrogate", {0xED, 0xA0, 0x80}, sourceIllegal, 0, {}},
        {"ED with ASCII continuation", {0xED, 0x41, 0x80}, sourceIllegal, 0, {}},
        {"F4 with ASCII continuation", {0xF4, 0x41, 0x80, 0x80}, sourceIllegal, 0, {}},
        {"beyond U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, sourceIllegal, 0, {}},
        {"lead F5", {0xF5, 0x80, 0x80, 0x80}, sourceIllegal, 0, {}},
        {"lone continuation", {0x61, 0x80, 0x62}, sourceIllegal, 1, {0x61}},
        {"bad continuation", {0xE2, 0x28, 0xA1}, sourceIllegal, 0, {}},
        {"5-byte form", {0xF8, 0x88, 0x80, 0x80, 0x80}, sourceIllegal, 0, {}},
        {"truncated at end", {0x61, 0xE2, 0x82}, sourceExhausted, 1, {0x61}},
        {"FF announces more than remains", {0x61, 0xFF, 0x62}, sourceExhausted, 1, {0x61}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (ConversionFlags flags : {strictConversion, lenientConversion}) {
            const auto to32 = convertAll<UTF8, UTF32>(ConvertUTF8toUTF32, c.in, flags);
            EXPECT_EQ(to32.result, c.result);
            EXPECT_EQ(to32.consumed, c.consumed);
            EXPECT_EQ(to32.out, c.out);
            const auto to16 = convertAll<UTF8, UTF16>(ConvertUTF8toUTF16, c.in, flags);
            EXPECT_EQ(to16.result, c.result);
            EXPECT_EQ(to16.consumed, c.consumed);
            // The expected UTF-32 values are all ASCII, so narrowing them unit by unit gives the
            // right UTF-16.
            EXPECT_EQ(to16.out, Units16(c.out.begin(), c.out.end()));
        }
        // The single-sequence check must refuse the spot where the converters stopped, for cut-off
        // sequences as well as for malformed ones.
        EXPECT_EQ(isLegalUTF8Sequence(c.in.data() + c.consumed, c.in.data() + c.in.size()), false);
    }
}

TEST(UtfConvert, Utf16SurrogatesJoinOrFollowTheMode) {
    // A pair joins and the cursor passes both units.
    auto pair = convertAll<UTF16, UTF32>(ConvertUTF16toUTF32, Units16{0xD83D, 0xDE00, 0x0041});
    EXPECT_EQ(pair.result, conversionOK);
    // Two units for the pair and one for the letter after it.
    EXPECT_EQ(pair.consumed, 3);
    // 0xD83D gives 0x3D << 10 = 0xF400, 0xDE00 gives 0x200, and adding 0x10000 makes 0x1F600. The
    // extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(pair.out, (Units32{0x1F600, 0x41}));

    // A lone high surrogate: lenient passes it on, strict stops at it.
    auto lenient = convertAll<UTF16, UTF8>(ConvertUTF16toUTF8, Units16{0xD800, 0x0041}, lenientConversion);
    EXPECT_EQ(lenient.result, conversionOK);
    // ED A0 80 is the surrogate written as a three-byte sequence. The UTF-8 decoders refuse these
    // bytes in both modes, so lenient output of this kind cannot be converted back with them.
    EXPECT_EQ(lenient.out, (Bytes{0xED, 0xA0, 0x80, 0x41}));
    auto strict = convertAll<UTF16, UTF8>(ConvertUTF16toUTF8, Units16{0x0041, 0xD800, 0x0041}, strictConversion);
    EXPECT_EQ(strict.result, sourceIllegal);
    // The cursor rests on the lone surrogate at index 1, so a caller can tell where the text went
    // wrong.
    EXPECT_EQ(strict.consumed, 1);
    EXPECT_EQ(strict.out, Bytes{0x41});

    // A lone low surrogate.
    auto low = convertAll<UTF16, UTF32>(ConvertUTF16toUTF32, Units16{0xDC00, 0x42}, lenientConversion);
    EXPECT_EQ(low.result, conversionOK);
    EXPECT_EQ(low.out, (Units32{0xDC00, 0x42}));
    EXPECT_EQ((convertAll<UTF16, UTF32>(ConvertUTF16toUTF32, Units16{0xDC00}, strictConversion).result),
              sourceIllegal);

    // A high surrogate as the last unit: the source ends inside a character.
    for (ConversionFlags flags : {strictConversion, lenientConversion}) {
        auto cut = convertAll<UTF16, UTF8>(ConvertUTF16toUTF8, Units16{0x41, 0xD83D}, flags);
        // Not sourceIllegal, even in strict mode: a low surrogate could still follow in the next
        // block. The cursor stays on the high surrogate, so a caller can carry that unit over.
        EXPECT_EQ(cut.result, sourceExhausted);
        EXPECT_EQ(cut.consumed, 1);
        EXPECT_EQ(cut.out, Bytes{0x41});
    }
}

TEST(UtfConvert, BadCodePointsFollowTheMode) {
    // Surrogate code points: strict stops; lenient writes U+FFFD to UTF-16, 3 bytes to UTF-8.
    const Units32 surrogate{0x41, 0xD800, 0x42};
    auto s16 = convertAll<UTF32, UTF16>(ConvertUTF32toUTF16, surrogate, strictConversion);
    EXPECT_EQ(s16.result, sourceIllegal);
    EXPECT_EQ(s16.consumed, 1);
    auto l16 = convertAll<UTF32, UTF16>(ConvertUTF32toUTF16, surrogate, lenientConversion);
    EXPECT_EQ(l16.result, conversionOK);
    // One unit in, one unit out: the replacement takes the surrogate's place and its neighbours
    // are untouched.
    EXPECT_EQ(l16.out, (Units16{0x41, 0xFFFD, 0x42}));
    EXPECT_EQ((convertAll<UTF32, UTF8>(ConvertUTF32toUTF8, surrogate, strictConversion).result), sourceIllegal);
    auto l8 = convertAll<UTF32, UTF8>(ConvertUTF32toUTF8, surrogate, lenientConversion);
    EXPECT_EQ(l8.result, conversionOK);
    EXPECT_EQ(l8.out, (Bytes{0x41, 0xED, 0xA0, 0x80, 0x42}));

    // Beyond U+10FFFF: UTF-8 gets U+FFFD and result 3 in both modes, going on;
    // UTF-16 strict skips it with result 3, lenient writes U+FFFD.
    const Units32 tooBig{0x110000, 0x43};
    for (ConversionFlags flags : {strictConversion, lenientConversion}) {
        auto b8 = convertAll<UTF32, UTF8>(ConvertUTF32toUTF8, tooBig, flags);
        EXPECT_EQ(b8.result, sourceIllegal);
        // Both values are consumed although the result is sourceIllegal. With this converter an
        // error result does not by itself mean that it stopped early, so a caller has to look at
        // the cursor as well.
        EXPECT_EQ(b8.consumed, 2);
        EXPECT_EQ(b8.out, (Bytes{0xEF, 0xBF, 0xBD, 0x43}));
    }
    auto b16s = convertAll<UTF32, UTF16>(ConvertUTF32toUTF16, tooBig, strictConversion);
    EXPECT_EQ(b16s.result, sourceIllegal);
    // The bad value leaves no trace in the output; the result is the only sign of it.
    EXPECT_EQ(b16s.out, Units16{0x43});
    auto b16l = convertAll<UTF32, UTF16>(ConvertUTF32toUTF16, tooBig, lenientConversion);
    // The reverse of the strict case: the call reports success, and only the U+FFFD in the output
    // shows that a value was replaced.
    EXPECT_EQ(b16l.result, conversionOK);
    EXPECT_EQ(b16l.out, (Units16{0xFFFD, 0x43}));
}

// A converter that runs out of room must leave its source cursor before the character that did not
// fit, so that a second call with a new target can go on from there without losing or repeating
// anything.
TEST(UtfConvert, FullTargetStopsBeforeAPartialCharacter) {
    // Each case leaves room for the first character and part of the second.
    auto a = convertAll<UTF32, UTF16>(ConvertUTF32toUTF16, Units32{0x41, 0x1F600}, 2, lenientConversion);
    // One of the two units is free after 0x41, but U+1F600 needs a surrogate pair.
    EXPECT_EQ(a.result, targetExhausted);
    EXPECT_EQ(a.consumed, 1);
    EXPECT_EQ(a.out, Units16{0x41});
    auto b = convertAll<UTF32, UTF8>(ConvertUTF32toUTF8, Units32{0x41, 0x20AC}, 3, lenientConversion);
    // Two bytes are free after 0x41, but U+20AC needs three.
    EXPECT_EQ(b.result, targetExhausted);
    EXPECT_EQ(b.consumed, 1);
    EXPECT_EQ(b.out, Bytes{0x41});
    auto c = convertAll<UTF8, UTF16>(ConvertUTF8toUTF16, Bytes{0x41, 0xF0, 0x9F, 0x98, 0x80}, 2, lenientConversion);
    EXPECT_EQ(c.result, targetExhausted);
    EXPECT_EQ(c.consumed, 1);
    auto d = convertAll<UTF8, UTF32>(ConvertUTF8toUTF32, Bytes{0xC3, 0xA9, 0xC3, 0xA9}, 1, lenientConversion);
    EXPECT_EQ(d.result, targetExhausted);
    // The cursor counts source bytes, not characters: the first C3 A9 is consumed whole and the
    // second is left whole.
    EXPECT_EQ(d.consumed, 2);
    EXPECT_EQ(d.out, Units32{0xE9});
    auto e = convertAll<UTF16, UTF8>(ConvertUTF16toUTF8, Units16{0xD83D, 0xDE00}, 3, lenientConversion);
    EXPECT_EQ(e.result, targetExhausted);
    // The pair needs four bytes and there are three. Both surrogates were read to find that out,
    // so the cursor must go back to the first of them.
    EXPECT_EQ(e.consumed, 0);
    EXPECT_TRUE(e.out.empty());
    auto f = convertAll<UTF16, UTF32>(ConvertUTF16toUTF32, Units16{0x41, 0x42}, 1, lenientConversion);
    EXPECT_EQ(f.result, targetExhausted);
    EXPECT_EQ(f.consumed, 1);
}

// Either cursor address may be null; the call must then report sourceIllegal and leave the other
// cursor where it was.
TEST(UtfConvert, NullCursorsAreRefused) {
    UTF32 target[4];
    UTF32* dst = target;
    const UTF8 bytes[] = {0x41};
    const UTF8* src = bytes;
    EXPECT_EQ(ConvertUTF8toUTF32(nullptr, bytes + 1, &dst, target + 4, lenientConversion), sourceIllegal);
    EXPECT_EQ(ConvertUTF8toUTF32(&src, bytes + 1, nullptr, target + 4, lenientConversion), sourceIllegal);
    EXPECT_EQ(src, bytes);
    EXPECT_EQ(dst, target);
    EXPECT_FALSE(isLegalUTF8(bytes, 0));
    // The array holds a single byte, so a length above four has to be refused without reading that
    // far.
    EXPECT_FALSE(isLegalUTF8(bytes, 5));
    EXPECT_FALSE(isLegalUTF8Sequence(bytes, bytes));
}

TEST(UtfLengths, CountUnitsPerValue) {
    // Values on both sides of the length limits, plus a surrogate and a value past U+10FFFF. Those
    // above 0xFFFF need a wchar_t of 32 bits.
    const wchar_t text[] = {0x41, 0x7FF, 0x800, 0xD800, 0xFFFF, 0x10000, 0x10FFFF, 0x110000, 0};
    // text + 8 leaves out the terminator. The surrogate counts three bytes, and 0x110000 also
    // counts three, the size of U+FFFD.
    EXPECT_EQ(LengthWChartoUTF8(text, text + 8), 1u + 2 + 3 + 3 + 3 + 4 + 4 + 3);
    // Finds the end by the terminator, so it must reach the same sum of 23.
    EXPECT_EQ(LengthWChartoUTF8Str(text), 23u);
    EXPECT_EQ(LengthWChartoUTF8Str(nullptr), 0u);
    const unsigned cps[] = {0x41, 0xFFFF, 0x10000, 0x10FFFF, 0x110000};
    // The value past U+10FFFF counts one unit, as U+FFFD does, which matches what the lenient
    // conversion writes.
    EXPECT_EQ(LengthUTF32toUTF16(cps, cps + 5), 1u + 1 + 2 + 2 + 1);
    EXPECT_EQ(LengthUTF32toUTF16(cps, cps), 0u);
}

TEST(WideUtf8Shorthands, ConvertWithinTheGivenSizeAndReportTheLength) {
    // Target buffers are exactly `max` long on the heap: ASan catches any overrun.
    {
        std::unique_ptr<char[]> out(new char[8]);
        std::memset(out.get(), 'x', 8);
        // The length returned leaves out the terminator. The buffer was filled with 'x', so the
        // NUL compared in the next line must have been written by the call.
        EXPECT_EQ(wcstoutf8(out.get(), L"\u00e9", 8), 2u);
        EXPECT_EQ(std::string(out.get(), 3), std::string("\xC3\xA9\0", 3));
    }
    {
        std::unique_ptr<char[]> out(new char[2]);
        EXPECT_EQ(wcstoutf8(out.get(), L"\u00e9", 2), 2u);  // full, unterminated
        EXPECT_EQ(std::string(out.get(), 2), "\xC3\xA9");
    }
    {
        std::unique_ptr<char[]> out(new char[3]);
        std::memset(out.get(), 'x', 3);
        // The euro sign needs three bytes and two are left, so the output ends after "a". The
        // untouched 'x' behind it shows that no terminator is added here: the caller has to go by
        // the returned length.
        EXPECT_EQ(wcstoutf8(out.get(), L"a\u20ac", 3), 1u);  // only whole sequences
        EXPECT_EQ(out[1], 'x');
    }
    {
        std::unique_ptr<wchar_t[]> out(new wchar_t[8]);
        std::fill(out.get(), out.get() + 8, L'x');
        // The literal is split because "\xFFb" would be read as one longer hex escape. Conversion
        // ends at the FF byte, and the "b" behind it is not reached.
        EXPECT_EQ(wutf8towcs(out.get(), "a\xFF" "b", 8), 1u);
        EXPECT_EQ(out[0], L'a');
        EXPECT_EQ(out[1], L'x');  // not terminated by the conversion
    }
    {
        std::unique_ptr<wchar_t[]> out(new wchar_t[3]);
        // Four bytes become one wchar_t, and with "bc" the three places are full, leaving no room
        // for a terminator.
        EXPECT_EQ(wutf8towcs(out.get(), "\xF0\x9F\x98\x80" "bc", 3), 3u);
        EXPECT_EQ(out[0], static_cast<wchar_t>(0x1F600));
        EXPECT_EQ(out[2], L'c');
    }
    {
        std::unique_ptr<wchar_t[]> out(new wchar_t[4]);
        EXPECT_EQ(wutf8towcs(out.get(), "\xC3\xA9t", 4), 2u);
        // Building the string without a length relies on the terminator, which is written when the
        // whole text fits with room to spare.
        EXPECT_EQ(std::wstring(out.get()), L"\u00e9t");
    }
    EXPECT_EQ(wutf8towcs(nullptr, "a", 4), 0u);
    EXPECT_EQ(wcstoutf8(nullptr, L"a", 4), 0u);
    char one[1];
    EXPECT_EQ(wcstoutf8(one, nullptr, 1), 0u);
}

// Shared by two tests: the round trip needs wide and ascii to map onto one another exactly, while
// the reading test uses ascii as input and wide as the expected result only.
struct AsciiCase { const char* name; std::wstring wide; std::string ascii; };

TEST(UnicodeEscapes, RoundTripThroughAscii) {
    // A backslash is doubled and values above 0x7F become a backslash with four lower-case hex
    // digits; 0x7F itself stays as it is. So a, backslash, 0xE9 is written as a, two backslashes,
    // then \00e9.
    const AsciiCase cases[] = {
        {"latin", std::wstring{L'a', L'\\', 0xE9}, "a\\\\\\00e9"},
        {"bmp", std::wstring{0x20AC, 0xFFFF, 0x7F}, "\\20ac\\ffff\x7F"},
        {"beyond bmp as surrogate pair", std::wstring{L'x', static_cast<wchar_t>(0x1F600), L'y'}, "x\\d83d\\de00y"},
        {"lone surrogate kept", std::wstring{0xD83D, L'z'}, "\\d83dz"},
        {"empty", std::wstring(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char* ascii = nullptr;
        ASSERT_EQ(UnicodeToASCII(c.wide.c_str(), &ascii), 0);
        // The function hands back an array that the caller must free with delete[]; the owner does
        // so even if a later ASSERT leaves the test.
        std::unique_ptr<char[]> asciiOwner(ascii);
        EXPECT_EQ(std::string(ascii), c.ascii);
        wchar_t* wide = nullptr;
        ASSERT_EQ(ASCIIToUnicode(ascii, &wide), 0);
        std::unique_ptr<wchar_t[]> wideOwner(wide);
        // The way back must join \d83d\de00 into the single value 0x1F600, yet keep a lone \d83d
        // as a lone surrogate.
        EXPECT_EQ(std::wstring(wide), c.wide);
    }
}

TEST(UnicodeEscapes, AsciiToUnicodeReadsOnlyWholeEscapes) {
    // An escape counts only with four hex digits after the backslash; otherwise the backslash
    // stays as text. A doubled backslash is taken first, so the 0041 behind it is plain text. A
    // high surrogate joins only with a low one that follows at once.
    const AsciiCase cases[] = {
        {"short escape at end", std::wstring{L'\\', L'1', L'2'}, "\\12"},
        {"upper-case digits", std::wstring{0xE9, L'!'}, "\\00E9!"},
        {"non-hex after backslash", std::wstring{L'\\', L'g', L'0', L'0', L'0'}, "\\g000"},
        {"trailing backslash", std::wstring{L'a', L'\\'}, "a\\"},
        {"doubled backslash before digits", std::wstring{L'\\', L'0', L'0', L'4', L'1'}, "\\\\0041"},
        {"high surrogate then plain text", std::wstring{0xD83D, L'\\', L'd'}, "\\d83d\\d"},
        {"high then high", std::wstring{0xD83D, 0xD83D}, "\\d83d\\D83D"},
        {"raw high bytes stay bytes", std::wstring{0xC3, 0xA9}, "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wchar_t* wide = nullptr;
        ASSERT_EQ(ASCIIToUnicode(c.ascii.c_str(), &wide), 0);
        std::unique_ptr<wchar_t[]> owner(wide);
        // In the raw-byte case this also rules out sign extension: the byte C3 must give 0xC3, not
        // a negative value.
        EXPECT_EQ(std::wstring(wide), c.wide);
    }
}

TEST(UnicodeEscapes, InvalidValuesAndNullArguments) {
    // One value just past U+10FFFF and one with all bits set; both must come out as the
    // replacement character's escape.
    const wchar_t tooBig[] = {static_cast<wchar_t>(0x110000), static_cast<wchar_t>(-1), 0};
    char* ascii = nullptr;
    ASSERT_EQ(UnicodeToASCII(tooBig, &ascii), 0);
    std::unique_ptr<char[]> owner(ascii);
    EXPECT_STREQ(ascii, "\\fffd\\fffd");

    char* out = reinterpret_cast<char*>(&ascii);  // any non-null value
    EXPECT_EQ(UnicodeToASCII(nullptr, &out), -1);
    // The pointer started non-null, so null here proves that the failing call cleared it and a
    // caller cannot free a stale value.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(UnicodeToASCII(L"a", nullptr), -1);
    wchar_t* wout = reinterpret_cast<wchar_t*>(&ascii);
    EXPECT_EQ(ASCIIToUnicode(nullptr, &wout), -1);
    EXPECT_EQ(wout, nullptr);
    EXPECT_EQ(ASCIIToUnicode("a", nullptr), -1);
}

// The second argument is the size of the whole destination in wchar_t, terminator included; the
// last argument of the n variants limits what is taken from the source.
TEST(WideStringCopy, RespectsTheBufferSizeAndAlwaysTerminates) {
    std::unique_ptr<wchar_t[]> six(new wchar_t[6]);
    EXPECT_EQ(wstrncpy(six.get(), 6, L"abcde", 3), six.get());
    EXPECT_EQ(std::wstring(six.get()), L"abc");
    // Five characters and the terminator fill the six places exactly.
    wstrncpy(six.get(), 6, L"abcde", 5);
    EXPECT_EQ(std::wstring(six.get()), L"abcde");
    wstrncpy(six.get(), 6, L"ab", 5);
    EXPECT_EQ(std::wstring(six.get()), L"ab");

    std::unique_ptr<wchar_t[]> four(new wchar_t[4]);
    wstrcpy(four.get(), 4, L"abcdef");  // cut to fit
    EXPECT_EQ(std::wstring(four.get()), L"abc");
    wstrcpy(four.get(), 4, L"a");
    // After "a" there is room for two more characters and the terminator, so only "bc" is added.
    wstrcat(four.get(), 4, L"bcdef");
    EXPECT_EQ(std::wstring(four.get()), L"abc");
    wstrcpy(four.get(), 4, L"a");
    // Here the limit of 1 cuts the text, not the buffer, which could have held "axy".
    wstrncat(four.get(), 4, L"xyz", 1);
    EXPECT_EQ(std::wstring(four.get()), L"ax");

    // A source that is not terminated within n is read only up to n.
    const wchar_t unterminated[3] = {L'p', L'q', L'r'};
    wstrncpy(four.get(), 4, unterminated, 3);
    EXPECT_EQ(std::wstring(four.get()), L"pqr");

    // A destination without a terminator inside its buffer is left alone.
    std::fill(four.get(), four.get() + 4, L'z');
    wstrcat(four.get(), 4, L"a");
    // The explicit length is needed because the buffer still has no terminator.
    EXPECT_EQ(std::wstring(four.get(), 4), L"zzzz");
    // With size 0 there is no place even for a terminator, so nothing is written and the
    // destination is returned as it was.
    EXPECT_EQ(wstrcpy(four.get(), 0, L"a"), four.get());
    EXPECT_EQ(four[0], L'z');
}

TEST(WideStringCompare, OrdersAsSpecified) {
    struct Case { std::wstring a, b; int cmp; };
    // 0x80 read as a signed byte is -128 and so sorts below 0x7F. The empty string still sorts
    // below 0x80, so running out of text is decided before any byte comparison.
    const Case cases[] = {
        {L"abc", L"abc", 0},
        {L"ab", L"abc", -1},
        {L"abc", L"ab", 1},
        {L"abd", L"abc", 1},
        {std::wstring{0x80}, std::wstring{0x7F}, -1},  // bytes compare as signed
        {std::wstring{0x100}, std::wstring{0xFF}, 1},
        {L"", std::wstring{0x80}, -1},                  // ending first orders below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
        EXPECT_EQ(wstrcmp(c.a.c_str(), c.b.c_str()), c.cmp);
    }
    // The strings differ only in the fourth character, so a limit of 3 finds them equal and 4 does
    // not.
    EXPECT_EQ(wstrncmp(L"abcx", L"abcy", 3), 0);
    EXPECT_EQ(wstrncmp(L"abcx", L"abcy", 4), -1);

    EXPECT_EQ(wstricmp(L"Hello", L"hELLO"), 0);
    EXPECT_EQ(wstricmp(L"abc", L"ABD"), -1);
    EXPECT_EQ(wstricmp(L"abc", L"AB"), 1);
    EXPECT_EQ(wstricmp(L"ab", L"ABC"), -1);

    EXPECT_EQ(wcsnicmp(L"abc", L"xyz", 0), 0);
    EXPECT_EQ(wcsnicmp(L"abcd", L"ABCE", 3), 0);
    // Unlike wstricmp, which gives -1, 0 or 1 in the cases above, this returns the difference of
    // the characters after folding them to upper case.
    EXPECT_EQ(wcsnicmp(L"abcd", L"ABCE", 4), L'D' - L'E');
    // The shorter string supplies its terminator: 0 - 'C' = -67. Folding to lower case would give
    // -99 instead.
    EXPECT_EQ(wcsnicmp(L"ab", L"ABC", 10), -static_cast<int>(L'C'));

    EXPECT_EQ(strcmp_ncase("abc", "ABC"), 0);
    // The two narrow functions answer differently when the first string ends early: this one gives
    // 1, while strncmp_ncase gives 0 - 'C' = -67 for the same pair.
    EXPECT_EQ(strcmp_ncase("ab", "abc"), 1);
    EXPECT_EQ(strcmp_ncase("abc", "abd"), 'C' - 'D');
    EXPECT_EQ(strncmp_ncase("abcX", "ABCy", 3), 0);
    EXPECT_EQ(strncmp_ncase("abcX", "ABCy", 4), 'X' - 'Y');
    EXPECT_EQ(strncmp_ncase("ab", "abc", 10), -'C');
    EXPECT_EQ(strncmp_ncase("ab", "AB", 10), 0);
}

TEST(WideStringSearch, FindsNeedles) {
    const wchar_t* hay = L"abcabc";
    // The first "c" is at index 2 and is followed by "a".
    EXPECT_EQ(wstrstr(hay, L"ca"), hay + 2);
    EXPECT_EQ(wstrstr(hay, L""), hay);
    // "cab" matches from index 2 before the space fails, so a partial match must not be reported.
    EXPECT_EQ(wstrstr(hay, L"cab c"), nullptr);
    EXPECT_EQ(wstrstr(L"", L"a"), nullptr);
    EXPECT_EQ(wstrstr(L"ab", L"abc"), nullptr);
    EXPECT_EQ(wstrlen(L"abc"), 3u);
    EXPECT_EQ(wstrlen(nullptr), 0u);
    const unsigned short u16[] = {0x41, 0xD83D, 0xDE00, 0};
    // Counts units, not characters: the surrogate pair adds two.
    EXPECT_EQ(utf16len(u16), 3u);
}

TEST(InPlaceText, CaseAndReversal) {
    // An array, not a pointer to a literal, because the functions below rewrite the text where it
    // stands. Each call works on what the one before it left, so their order matters.
    char text[] = "Hello, World1";
    EXPECT_EQ(strupr(text), text);
    EXPECT_STREQ(text, "HELLO, WORLD1");
    EXPECT_STREQ(strlwr(text), "hello, world1");
    EXPECT_STREQ(strtoupper(text), "HELLO, WORLD1");
    // With 13 characters the space in the middle keeps its place while the others swap.
    EXPECT_STREQ(strrev(text), "1DLROW ,OLLEH");
    char one[] = "x";
    // With one character or none there is nothing to swap; an empty text must not make the search
    // for its last character step before the start.
    EXPECT_STREQ(strrev(one), "x");
    char empty[] = "";
    EXPECT_STREQ(strrev(empty), "");
    EXPECT_EQ(strrev(nullptr), nullptr);

    wchar_t wide[] = L"abC1";
    EXPECT_EQ(std::wstring(wcsupr(wide)), L"ABC1");
    EXPECT_EQ(std::wstring(wcslwr(wide)), L"abc1");
    // Works on the lower-case text left by the line above, hence "1cba" rather than "1CBA".
    EXPECT_EQ(std::wstring(wcsrev(wide)), L"1cba");
    EXPECT_EQ(wcsrev(nullptr), nullptr);
}

}  // namespace
