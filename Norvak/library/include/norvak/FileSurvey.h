#pragma once

#include <norvak/Export.h>

#include <norvak/History.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Norvak {

/// Which key a file opens under.
enum class FileKey {
    Database,   ///< The database key: a record file of this installation.
    KeyPrefix,  ///< The key prefix alone: an export.
    None,       ///< No key: a plain SQLite file.
};

/// How page 1 of the file is laid out on disk.
enum class PageLayout {
    Plain,    ///< Not encrypted.
    Legacy,   ///< Encrypted whole, like every other page.
    Current,  ///< Encrypted with header bytes 16 to 23 kept in the clear.
};

/// What a record file, an export or a plain record file holds, read without
/// importing it.
struct FileSurvey {
    FileKey key = FileKey::None;            ///< The key the file opened under.
    PageLayout layout = PageLayout::Plain;  ///< How its page 1 is laid out.
    std::uint32_t pageSize = 0;             ///< Its page size in bytes.
    std::wstring owner;                     ///< The owner it names, as stored.
    std::wstring computerId;                ///< The computer id it names, as stored.
    std::vector<EntryInfo> entries;         ///< Every entry by id, digests recomputed.
    std::size_t seals = 0;                  ///< How many seals it holds (Record::Seal).
};

/// Looks into the file at `path`: tries the database key (when one is set),
/// then the key prefix, then no key, and reads the first that opens it. The
/// file is opened read-only and nothing is created or written, so a file
/// with a journal that a killed writer left beside it is refused rather than
/// rolled back. Every file is treated as untrusted: one that is not exactly a
/// record file (a trigger, a view, another table, index or column; a sealed
/// file's seal tables are a record file's) is
/// refused before any of its rows is read, and so is one whose structure
/// fails the check that Record::History makes. Like every operation it needs
/// the database key set (Keys.h), even for a file that opens under the key
/// prefix or none. Any thread may call it. Throws Norvak::Exception: 1800 no
/// database key set, not a regular file, or cannot be opened (a journal left
/// beside it included), 1810 it opens under none of the keys, 1830 not
/// exactly a record file, 1835 a damaged file (Finding() says how), 1840 its
/// rows cannot be read. Throws
/// std::bad_alloc.
[[nodiscard]] NORVAK_EXPORT FileSurvey SurveyFile(const std::wstring& path);

/// SurveyFile with `path` taken byte for byte when it is UTF-8. One that is
/// not is refused with Norvak::Exception 1800 before any file is opened,
/// since read with replacement characters it would name another file.
/// Otherwise as SurveyFile. A template only so that an argument that
/// converts as well to std::wstring (a wide literal such as L"x") keeps
/// choosing the std::wstring overload; the library holds its one
/// instantiation.
template <typename = void>
[[nodiscard]] NORVAK_EXPORT FileSurvey SurveyFile(const std::filesystem::path& path);

}  // namespace Norvak
