#pragma once

#include <QString>

namespace qv {

// Turns a text that names something (a port, a tag, an instrument's identification) into
// a file name valid on Windows and on Linux alike, `extension` (".json", or empty) added:
//   - letters and decimal digits of any script, "." and "-" stay; every run of other
//     characters (blanks, "/", "\", ":", "*", "?", '"', "<", ">", "|", control characters,
//     ...) becomes one "_": "/dev/ttyUSB0" gives "_dev_ttyUSB0", "socket://10.0.0.7:4001"
//     gives "socket_10.0.0.7_4001";
//   - a leading "." becomes "_" (no hidden file, no "." or ".."), and so does a trailing
//     "." (Windows drops it);
//   - a name Windows keeps for a device (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, with or
//     without an extension, any case) gets "_" after the device name: "COM3" gives
//     "COM3_", and so does "COM3:" as many tools write it;
//   - the name is cut to at most kMaxFileNameBytes bytes of UTF-8, extension included;
//   - an empty text gives "_".
// Different texts can give the same name ("a:b" and "a_b", or "COM3" and "com3" on a
// file system that ignores case): a caller making several files at once checks the
// names with sameFileName() and refuses a clash instead of overwriting a file.
// `extension` is expected to be safe itself (".json", ".csv").
QString fileNameFor(const QString& text, const QString& extension = {});

// The longest name fileNameFor() makes, in bytes of UTF-8: well under the 255 that
// Linux file systems allow per name, with room for a caller's prefix (a time stamp).
inline constexpr int kMaxFileNameBytes = 160;

// Whether two file names name the same file on a file system that ignores case
// (Windows, macOS): "COM3_.json" and "com3_.JSON" do.
bool sameFileName(const QString& a, const QString& b);

} // namespace qv
