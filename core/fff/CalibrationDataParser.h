#pragma once
// The rows of a camera's calibration text. Each line is "key type value" with the types
// "double", "int32", "bool" and "text" (the text value in double quotes); lines end in LF or
// CR LF, and a line beginning with "# CRC32 " (the file's checksum) is skipped. Every other
// line becomes one row, in text order: a row whose type is unknown or missing keeps the whole
// line (without a trailing CR) as its key, and a value that cannot be read leaves its row
// without value. Keys are not unique: lookups find the first row of a key.

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/tools/Span.h"
#include "quarn/tools/Variant.h"
#include "quarn/tools/optional"

namespace quarn::fff {

// A row's value by index: 0 none, 1 double, 2 text, 3 bool, 4 int32.
using CalibValue = variant<monostate, double, std::string, bool, int>;

struct CalibRow {
    std::string key;
    CalibValue value;
};

class CalibrationDataParser {
public:
    CalibrationDataParser() = default;
    explicit CalibrationDataParser(std::string const& text);
    // The bytes are taken as the text.
    explicit CalibrationDataParser(span<std::uint8_t const> bytes);

    // The first row whose key equals key exactly.
    optional<CalibRow> getRow(std::string const& key) const;
    optional<CalibValue> getRowValue(std::string const& key) const;
    // Replaces the value of the first row of the key, or appends a row.
    void setRow(std::string const& key, CalibValue const& value);
    // setRow for every row of other, in its order: its values win, its new keys are appended.
    void insertFrom(CalibrationDataParser const& other);

    std::vector<CalibRow> const& rows() const { return rows_; }

    // One row from one line (without its LF):
    // - "double" and "int32": the number after the type; none when it does not parse;
    // - "bool": true exactly when the next word is "true"; none without a word;
    // - "text": what stands between the first and the last double quote after the type word,
    //   once a trailing CR is dropped; none without two quotes.
    static CalibRow parseRow(std::string const& line);

private:
    CalibRow const* findRow(std::string const& key) const;
    CalibRow* findRow(std::string const& key);

    std::vector<CalibRow> rows_;
};

}  // namespace quarn::fff
