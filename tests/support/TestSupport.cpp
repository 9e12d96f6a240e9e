/*
 * Gives tests a temporary folder that removes itself, the vectors folder, raw file reads, writes
 * and snapshots, and a count of open descriptors. It also extracts an HTML element by id and runs
 * a child that is killed mid-transaction to leave a hot journal. The functions are independent;
 * only TempFolder holds state, which is its path.
 */
#include "support/TestSupport.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/Text.h"
#include "storage/Database.h"

namespace Norvak::test {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvak-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, so afterwards pattern holds the path of
    // the folder it made.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::wstring TempFolder::File(const std::string& name) const {
    return platform::FromUtf8((path_ / name).string());
}

std::filesystem::path VectorsDir() {
    const char* dir = std::getenv("NORVAK_VECTORS_DIR");
    // The environment variable wins over the folder fixed at build time.
    return dir != nullptr ? dir : NORVAK_TEST_DATA_DIR;
}

bool KillInsideTransaction(const std::wstring& path, const std::wstring& key,
                           const std::string& changes) {
    const pid_t child = ::fork();
    if (child == 0) {
        // Any failure in the child falls through to _exit(1), a normal exit that the check below
        // turns into false; _exit also skips the exit handlers inherited from the parent.
        try {
            SQLite::Database database = storage::OpenDatabase(path, key);
            database.exec("PRAGMA cache_size = 5");
            // The transaction is left open and the process kills itself, so neither commit nor
            // rollback runs.
            database.exec("BEGIN");
            database.exec(changes);
            ::kill(::getpid(), SIGKILL);
        } catch (...) {
        }
        ::_exit(1);
    }
    int status = 0;
    // True only when the fork worked and the child died by SIGKILL.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
           WTERMSIG(status) == SIGKILL;
}

std::vector<unsigned char> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::map<std::string, std::vector<unsigned char>> Snapshot(const std::filesystem::path& folder) {
    std::map<std::string, std::vector<unsigned char>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Keyed by file name in a sorted map, so two snapshots compare equal only when they have
        // the same names and the same bytes.
        files[entry.path().filename().string()] = ReadBytes(entry.path());
    }
    return files;
}

int OpenDescriptors() {
    // The count includes the descriptor that the directory iteration itself holds open, so it is
    // meant for comparing counts taken the same way.
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

std::string HtmlFragment(const std::string& html, const std::string& id) {
    const std::size_t at = html.find(" id=\"" + id + "\"");
    if (at == std::string::npos) {
        return "";
    }
    // Walks back from the id attribute to the '<' that opens its tag. Example: in <p
    // id="a">x</p><p id="b"> with id a, the fragment is <p id="a">x</p><p, ending before the next
    // id attribute; when there is no later id, find gives npos and substr takes the rest.
    const std::size_t start = html.rfind('<', at);
    return html.substr(start, html.find(" id=\"", at + 1) - start);
}

}  // namespace Norvak::test
