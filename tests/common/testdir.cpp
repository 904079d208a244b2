/*
 * Gives tests a randomly named directory that lives as long as its TempDir object, and helpers
 * that write, read, convert and describe files. Failing to create the directory, or to open a file
 * for reading, throws, while removal passes over file system errors because it runs in a
 * destructor. snapshot reads regular files through readBytes, so two trees can be compared as
 * maps.
 */
#include "testdir.h"

#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace ziptest {

TempDir::TempDir()
{
    std::random_device device;
    std::mt19937_64 random(device() ^ static_cast<std::uint64_t>(
                                          std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            fs::temp_directory_path() / ("velmor-test-" + std::to_string(random()));
        std::error_code error;
        // Returns false without an error when the directory already exists, so one that belongs to
        // somebody else is never adopted and later deleted. Another random name is tried instead,
        // up to 100 times.
        if (fs::create_directory(candidate, error)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir()
{
    removeTree(m_path);
}

fs::path TempDir::operator/(const std::string &name) const
{
    return m_path / fs::u8path(name);
}

void removeTree(const fs::path &root)
{
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        std::error_code ignored;
        // symlink_status does not follow links, so the permissions of a link's target, which may
        // lie outside the tree, stay untouched.
        if (it->symlink_status(ignored).type() == fs::file_type::regular)
            fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    }
    fs::remove_all(root, error);
}

void writeBytes(const fs::path &file, const std::string &bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.u8string());
}

std::string readBytes(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.u8string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::u16string u16(const fs::path &path)
{
    return path.u16string();
}

std::u16string fromUtf8(const std::string &utf8)
{
    return fs::u8path(utf8).u16string();
}

std::string utf8(const char16_t *text)
{
    return fs::path(std::u16string(text)).u8string();
}

std::map<std::string, std::string> snapshot(const fs::path &root)
{
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::file_status status = it->symlink_status();
        std::string description = std::to_string(static_cast<int>(status.type())) + " "
                                  + std::to_string(static_cast<int>(status.permissions())) + " ";
        if (status.type() == fs::file_type::regular)
            description += readBytes(it->path());
        else if (status.type() == fs::file_type::symlink)
            description += fs::read_symlink(it->path()).u8string();
        // Paths relative to the root, with forward slashes, make snapshots of different roots
        // comparable.
        tree[fs::relative(it->path(), root).generic_u8string()] = description;
    }
    return tree;
}

} // namespace ziptest
