#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace Norvak::test {

// A fresh folder under the system's temporary folder, removed with
// everything in it when the object goes out of scope.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` inside the folder, as the library's wide text.
    std::wstring File(const std::string& name) const;

private:
    std::filesystem::path path_;
};

// The folder of the shared vector files (from NORVAK_VECTORS_DIR).
std::filesystem::path VectorsDir();

std::vector<unsigned char> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);

}  // namespace Norvak::test
