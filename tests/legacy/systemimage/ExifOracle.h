#pragma once
// An independent reading of an EXIF record (_exif_data_t) by python3 `struct` at the record's
// byte offsets, with the GPS values turned into the rationals the JPEG writer stores:
//   latitude/longitude: whole degrees / 1, (floor(x * 60000) mod 60000) / 1000, 0 / 1
//   time stamp t (HHMMSS): t / 10000, (t / 100) mod 100, t mod 100, each / 1
//   image direction: (d * 100) / 100
// One "key value" line per field; see readExif.

#include <map>
#include <sstream>
#include <string>

#include "legacy/fileformats/ExifData.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace sitest {

inline std::map<std::string, std::string> readExif(const _exif_data_t& exif) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&exif);
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < sizeof exif; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    const std::string program = R"(
import math, struct
b = bytes.fromhex(')" + hex + R"(')
def text(offset, width):
    raw = b[offset:offset + width]
    return raw.split(b'\0')[0].decode('ascii', 'replace') if b'\0' in raw else 'UNTERMINATED'
def u32(offset): return struct.unpack_from('<I', b, offset)[0]
def i32(offset): return struct.unpack_from('<i', b, offset)[0]
def f64(offset): return struct.unpack_from('<d', b, offset)[0]
def f32(offset): return struct.unpack_from('<f', b, offset)[0]
def dms(x):
    return '%d/1,%d/1000,0/1' % (int(x), math.floor(x * 60000) % 60000)
t = u32(2844)
direction = f64(2904)
out = {
    'imageId': text(1644, 33), 'groupId': text(1677, 33), 'siteId': text(1710, 33),
    'gpsValid': u32(2808), 'latRef': text(2812, 2), 'lonRef': text(2814, 2), 'altRef': u32(2816),
    'lat': dms(f64(2824)), 'lon': dms(f64(2832)), 'alt': '%.2f' % f32(2840),
    'time': '%d/1,%d/1,%d/1' % (t // 10000, (t // 100) % 100, t % 100), 'timeStamp': t,
    'satellites': text(2848, 20), 'status': text(2868, 2), 'dop': '%.2f' % f32(2872), 'datum': text(2876, 20),
    'dirRef': text(2896, 2), 'dir': ('%d/100' % round(direction * 100)) if direction >= 0 else 'none',
    'stitch': '%d,%d,%d,%d' % (i32(2912), i32(2916), i32(2920), b[2924]),
    'zoom': '%d,%d,%d,%d,%d' % (u32(2936), i32(2940), i32(2944), i32(2948), b[2952]),
}
for key, value in out.items():
    print(key, value if str(value) != '' else '-')
)";
    std::map<std::string, std::string> fields;
    std::istringstream lines(runPython(program));
    std::string key;
    std::string value;
    while (lines >> key >> value) {
        fields[key] = value == "-" ? "" : value;
    }
    return fields;
}

}  // namespace sitest
