#include "buildinfo.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

// Executables have no version resource outside Windows, so there every executable built by this
// project carries its file version in a fixed record instead: an eight-byte tag followed by two
// 32-bit little-endian words, the more significant first (major << 16 | minor, release << 16 |
// build). GetBuildInfo reads it back from a file the way a version resource is read.
namespace {
constexpr char kTagReversed[8] = {'R', 'E', 'V', 'F', 'V', 'R', 'A', 'T'};
constexpr quint32 kMs = (quint32(TARVIN_VERSION_MAJOR) << 16) | quint32(TARVIN_VERSION_MINOR);
constexpr quint32 kLs = (quint32(TARVIN_VERSION_PATCH) << 16) | quint32(TARVIN_VERSION_TWEAK);

#if defined(__GNUC__)
#define TARVIN_KEEP __attribute__((used))
#else
#define TARVIN_KEEP
#endif

TARVIN_KEEP const unsigned char kFixedFileInfo[16] = {
    'T', 'A', 'R', 'V', 'F', 'V', 'E', 'R',
    kMs & 0xff, (kMs >> 8) & 0xff, (kMs >> 16) & 0xff, (kMs >> 24) & 0xff,
    kLs & 0xff, (kLs >> 8) & 0xff, (kLs >> 16) & 0xff, (kLs >> 24) & 0xff,
};

quint32 word(const unsigned char *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

FileVersion fromRecord(const unsigned char *record)
{
    const quint32 ms = word(record + 8);
    const quint32 ls = word(record + 12);
    return {quint16(ms >> 16), quint16(ms & 0xffff), quint16(ls >> 16), quint16(ls & 0xffff)};
}
} // namespace

namespace buildinfo {

FileVersion own()
{
    return fromRecord(kFixedFileInfo);
}

std::optional<FileVersion> readFrom(const QString &path)
{
    // Only a regular file: a device never ends and a named pipe would wait for a writer.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The tag is put together here so that the search pattern itself is no second record.
    QByteArray tag(kTagReversed, 8);
    std::reverse(tag.begin(), tag.end());
    // Read in blocks, keeping the last 15 bytes so that a record split between blocks is found.
    QByteArray window;
    for (QByteArray next = file.read(1 << 20); !next.isEmpty(); next = file.read(1 << 20)) {
        window = window.right(15) + next;
        const qsizetype at = window.indexOf(tag);
        if (at >= 0 && at + 16 <= window.size())
            return fromRecord(reinterpret_cast<const unsigned char *>(window.constData() + at));
    }
    return std::nullopt;
}

} // namespace buildinfo
