#pragma once

#include <filesystem>
#include <map>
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

// The folder of the vector files: NORVAK_VECTORS_DIR, else tests/data of
// the source tree the program was built from.
std::filesystem::path VectorsDir();

// Leaves a hot journal beside the database at `path`: a child process runs
// `changes` under `key` in a transaction, with a cache small enough that
// pages reach the file, and is killed before it commits. False when the
// child was not killed as planned.
bool KillInsideTransaction(const std::wstring& path, const std::wstring& key,
                           const std::string& changes);

// The number of file descriptors the process holds open (/proc/self/fd).
int OpenDescriptors();

std::vector<unsigned char> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);

// The markup of the element with `id` in the HTML document `html`, up to
// the next element with an id; empty when no element has that id.
std::string HtmlFragment(const std::string& html, const std::string& id);

// Every file in `folder` (not below it) by name, with its bytes.
std::map<std::string, std::vector<unsigned char>> Snapshot(const std::filesystem::path& folder);

}  // namespace Norvak::test
