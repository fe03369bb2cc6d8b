#pragma once

// The engine's built-in calibration archive, with the entries a camera keeps in
// "CameraFiles.zip". Made at build time from core/live/kestro/data/CameraFiles.zip, which
// data/make_camera_files.py writes.

namespace quarn::live {

extern unsigned char const CameraFiles_zip[];
extern unsigned int const CameraFiles_zip_len;

}  // namespace quarn::live
