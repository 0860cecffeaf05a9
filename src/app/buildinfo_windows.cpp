#include "buildinfo.h"

#include <QFileInfo>

#include <QCoreApplication>
#include <QDir>

#include <windows.h>

#include <string>
#include <vector>

// On Windows the version is the file version in the fixed part of the executable's version
// resource (the resource is built from version.rc.in into every executable of the project).
namespace buildinfo {

std::optional<FileVersion> readFrom(const QString &path)
{
    // Only a regular file: a device or a named pipe is never a program file.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    const std::wstring file = QDir::toNativeSeparators(path).toStdWString();
    DWORD unused = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &unused);
    if (size == 0)
        return std::nullopt;
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data()))
        return std::nullopt;
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void **>(&fixed), &length) || !fixed
        || length < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != VS_FFI_SIGNATURE)
        return std::nullopt;
    return FileVersion{HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                       HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
}

FileVersion own()
{
    QString path;
    if (QCoreApplication::instance()) {
        path = QCoreApplication::applicationFilePath();
    } else {
        std::vector<wchar_t> buffer(32768);
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        path = QString::fromWCharArray(buffer.data(), int(n));
    }
    return readFrom(path).value_or(FileVersion{});
}

} // namespace buildinfo
