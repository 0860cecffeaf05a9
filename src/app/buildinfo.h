#pragma once

#include <QString>

#include <optional>
#include <cstdint>

// The four numbers of a file version: major, minor, release, build.
struct FileVersion {
    quint16 major = 0, minor = 0, release = 0, build = 0;
};

namespace buildinfo {
// The version this build carries, as embedded in every executable that links this library.
FileVersion own();
// The version embedded in another file; nothing when the file has none or cannot be read.
std::optional<FileVersion> readFrom(const QString &path);
// "major.minor.release.build", or the build number alone when buildOnly holds.
QString format(const FileVersion &version, bool buildOnly);
} // namespace buildinfo
