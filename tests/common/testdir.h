// A fresh temporary directory per test, removed afterwards, and small file
// helpers on std::filesystem (so the suites run on Windows too).
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace ziptest {

class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return m_path; }
    std::filesystem::path operator/(const std::string &name) const;

private:
    std::filesystem::path m_path;
};

// Removes a tree, read-only files too (Windows refuses to delete those).
void removeTree(const std::filesystem::path &root);

void writeBytes(const std::filesystem::path &file, const std::string &bytes);
std::string readBytes(const std::filesystem::path &file);
std::u16string u16(const std::filesystem::path &path);
// A UTF-8 std::string (from the tests' sources) as UTF-16.
std::u16string fromUtf8(const std::string &utf8);
std::string utf8(const char16_t *text);

// Everything below a folder, one text per path: type, permissions and
// content (or where a link points). Equal maps: equal trees.
std::map<std::string, std::string> snapshot(const std::filesystem::path &root);

} // namespace ziptest
