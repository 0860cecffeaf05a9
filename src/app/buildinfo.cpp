#include "buildinfo.h"

// How the version is read differs per system (buildinfo_windows.cpp, buildinfo_record.cpp); how
// it is written is the same everywhere.
namespace buildinfo {

QString format(const FileVersion &v, bool buildOnly)
{
    if (buildOnly)
        return QString::number(v.build);
    return QStringLiteral("%1.%2.%3.%4").arg(v.major).arg(v.minor).arg(v.release).arg(v.build);
}

} // namespace buildinfo
