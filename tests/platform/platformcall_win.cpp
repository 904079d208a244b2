// Calls the platform layer from a process of its own, so that the Windows
// suites can run it with another token (the user's unelevated one):
//   platformcall_win start <program> <folder>  exits with the StartResult
//   platformcall_win trust <path> <why file>   exits 0 when trusted, else 1
//                                              and writes the reason
#include "platform/foldertrust.h"
#include "platform/shell.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t *text)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size_t(length > 0 ? length : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], length, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    const std::wstring what = argc > 1 ? argv[1] : L"";
    if (what == L"start" && argc == 4)
        return static_cast<int>(velmor::platform::startProgram(utf8(argv[2]), utf8(argv[3])));
    if (what == L"trust" && argc == 4) {
        std::string why;
        const bool trusted = velmor::platform::folderTrustedForElevation(utf8(argv[2]), &why);
        FILE *out = _wfopen(argv[3], L"wb");
        if (out == nullptr)
            return 3;
        std::fwrite(why.data(), 1, why.size(), out);
        std::fclose(out);
        return trusted ? 0 : 1;
    }
    return 4;
}
