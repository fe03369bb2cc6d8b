#include "core/filterchain/cpu/crfn/CRFNCalibrationText.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <algorithm>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "core/filterchain/detail/ErrorLog.h"

namespace quarn::filterChain {

namespace {

constexpr char const* crfnRegistrationSignature =
    "std::vector<RegistrationParameters> quarn::filterChain::parseRegistrationRecords(std::string_view)";

// Reads lines split at '\n' only: a carriage return stays at the end of its line (a CR LF lens
// text then matches none of its headers). Past the end it answers as a stream line reader does:
// an empty line when the text ended with a newline, else the last line again.
class CrfnLineReader {
public:
    explicit CrfnLineReader(std::string_view text) : text_(text) {}

    bool exhausted() const { return position_ >= text_.size() && !pendingEmptyLine_; }

    std::string const& next() {
        if (position_ < text_.size()) {
            std::size_t const end = text_.find('\n', position_);
            std::size_t const stop = end == std::string_view::npos ? text_.size() : end;
            line_.assign(text_.substr(position_, stop - position_));
            position_ = end == std::string_view::npos ? text_.size() : end + 1;
            pendingEmptyLine_ = end != std::string_view::npos && position_ == text_.size();
        } else if (pendingEmptyLine_) {
            line_.clear();
            pendingEmptyLine_ = false;
        }
        return line_;
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;
    bool pendingEmptyLine_ = false;  // the text ended with '\n': one empty line follows
    std::string line_;
};

// Makes the calling thread read numbers as in the C locale while it lives. The texts are a fixed
// file format and must read the same whatever locale the application set: under a locale with
// a "," decimal mark every number would be misread (cut at its ".") or not read at all.
class CrfnCLocaleScope {
public:
    CrfnCLocaleScope() : locale_(::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {
        if (locale_ == static_cast<locale_t>(nullptr)) throw std::runtime_error("The C locale is not available");
        previous_ = ::uselocale(locale_);
    }
    ~CrfnCLocaleScope() {
        ::uselocale(previous_);
        ::freelocale(locale_);
    }
    CrfnCLocaleScope(CrfnCLocaleScope const&) = delete;
    CrfnCLocaleScope& operator=(CrfnCLocaleScope const&) = delete;

private:
    locale_t locale_;
    locale_t previous_;
};

// Scans line with format (at most six float conversions) into values; true when count of them
// convert. Arguments beyond the format's conversions are not read.
bool crfnScanFloats(std::string const& line, char const* format, float (&values)[6], int count) {
    return std::sscanf(line.c_str(), format, &values[0], &values[1], &values[2], &values[3], &values[4],
                       &values[5]) == count;
}

// Widens the scanned values into the record's fields when all of them convert; true then.
template <std::size_t Count>
bool crfnReadLensValues(std::string const& line, char const* format, double* const (&fields)[Count]) {
    float values[6];
    if (!crfnScanFloats(line, format, values, static_cast<int>(Count))) return false;
    for (std::size_t i = 0; i < Count; ++i) *fields[i] = static_cast<double>(values[i]);
    return true;
}

bool crfnIsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string_view calibrationTextOf(void const* data, int size) {
    if (data == nullptr || size < 1) return {};
    auto const* characters = static_cast<char const*>(data);
    auto const* nul = static_cast<char const*>(std::memchr(characters, '\0', static_cast<std::size_t>(size)));
    return {characters, nul == nullptr ? static_cast<std::size_t>(size) : static_cast<std::size_t>(nul - characters)};
}

void parseLensCalibration(std::string_view text, uas_crfn::struct0_T& lens) {
    CrfnCLocaleScope const cLocale;
    CrfnLineReader lines(text);
    lines.next();
    crfnReadLensValues(lines.next(), "#Focal Length (mm) assuming a sensor width of %fx%fmm",
                       {&lens.sensorSize[0], &lens.sensorSize[1]});
    crfnReadLensValues(lines.next(), "#Image size %fx%f pixel", {&lens.imageSize[0], &lens.imageSize[1]});
    crfnReadLensValues(lines.next(), "FOCAL %f", {&lens.focal});

    // All eight passes run: a later header overrides an earlier one.
    for (int pass = 0; pass < 8; ++pass) {
        if (lines.next() != "#Principal Point Offset xpoff ypoff in pixel ") continue;
        crfnReadLensValues(lines.next(), "XPOFF %f", {&lens.xpoff});
        crfnReadLensValues(lines.next(), "YPOFF %f", {&lens.ypoff});
    }
    for (int pass = 0; pass < 15; ++pass) {
        if (lines.next() != "#Symmetrical Lens Distortion Odd-order Poly Coeffs:K0,K1,K2,K3") continue;
        if (crfnReadLensValues(lines.next(), "SYM_DIST %f %f %f %f", {&lens.K0, &lens.K1, &lens.K2, &lens.K3})) {
            break;
        }
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (lines.next() != "#Decentering Lens Coeffs p1,p2,p3") continue;
        crfnReadLensValues(lines.next(), "DEC_DIST %f %f %f", {&lens.P1, &lens.P2, &lens.P3});
    }
}

std::vector<RegistrationParameters> parseRegistrationRecords(std::string_view text) {
    CrfnCLocaleScope const cLocale;
    std::vector<RegistrationParameters> records;
    CrfnLineReader lines(text);
    while (!lines.exhausted()) {
        std::string const& line = lines.next();
        std::size_t begin = 0;
        while (begin < line.size() && crfnIsBlank(line[begin])) ++begin;
        std::size_t end = begin;
        while (end < line.size() && !crfnIsBlank(line[end])) ++end;
        if (end == begin) continue;

        RegistrationParameters record{};
        float values[6];
        if (!crfnScanFloats(line.substr(end), "%f%f%f%f%f%f", values, 6)) continue;
        std::size_t const length = end - begin;
        std::size_t const kept = std::min(length, sizeof(record.imageName) - 1);
        if (kept < length) {
            detail::logWarning(crfnRegistrationSignature,
                               fmt::format("Image name of {} characters cut to {}", length, kept));
        }
        std::memcpy(record.imageName, line.data() + begin, kept);
        record.imageName[kept] = '\0';
        record.x = values[0];
        record.y = values[1];
        record.z = values[2];
        record.omega = values[3];
        record.phi = values[4];
        record.kappa = values[5];
        records.push_back(record);
    }
    return records;
}

}  // namespace quarn::filterChain
