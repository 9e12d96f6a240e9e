#pragma once

#include <norvak/Export.h>

#include <norvak/History.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Norvak {

// The handle on one record file: an encrypted database holding one
// unpublished working copy and any number of published versions, each
// signed with digests of its content and of its descriptive fields. The
// handle holds only the file's path; every operation opens the file afresh.
//
// Operations report failure by throwing Norvak::Exception with a step code;
// a storage failure outside the coded steps arrives as SQLite::Exception.
// Every operation that writes is one transaction that also holds its audit
// events: it happens whole, with its events, or not at all. Programs and
// threads may work on one record file at once (after Norvak::Initialize):
// writers take turns, waiting up to 60 s for one another. Operations that
// only read open existing files only and create none. A path whose last
// component is a symbolic link is never written through or replaced.
class NORVAK_EXPORT Record {
  public:
    Record() = default;
    // Runs Create(path, overwrite); its result is dropped.
    Record(const std::wstring& path, bool overwrite);
    // Copies the record file of `source` to `newPath` (replacing any file
    // there) and claims the copy for the current user and computer. Every
    // entry is kept with its digests. No audit event is written. The copy
    // is read in one transaction and claimed beside its place, which it
    // takes only when finished: a replaced file keeps its permissions, a new
    // one is owner-only. Refuses a link, the source itself, or a path too
    // long for SQLite (100).
    Record(const std::wstring& newPath, const Record& source);
    virtual ~Record() = default;

    // Makes a new record file at `path` with its first, blank unpublished
    // entry. Returns 0 when it made the file, 1 when a file was already there
    // and `overwrite` is false (the file is then left alone). The file is
    // made whole beside its place with its events, then moved there: any
    // file there stays as it was on failure. Refuses a link (300), a folder
    // or a path too long for SQLite (305).
    int Create(const std::wstring& path, bool overwrite);

    // Appends a new, empty unpublished entry; returns its id. An id that
    // would not fit an `int` is refused (1050).
    int CreateBlankEntry();

    // Stores `content` in the unpublished entry. `action` names the change
    // ("Modified" when null). Content that could not later be published
    // (the row would pass SQLite's length limit) is refused (630).
    void Save(const std::vector<unsigned char>& content, const std::wstring* action = nullptr);

    // The content of the unpublished entry, or of the earliest published
    // version when `published` is true. Refuses content whose digest does
    // not match.
    std::vector<unsigned char> Load(bool published) const;

    // The content of the entry with id `id`, published or not, refused like
    // Load's when its digest does not match. Throws Norvak::Exception: 1600
    // open, 1610 query, 1620 no entry has that id, 1630 no content saved in
    // it, 1640 its digest does not match.
    std::vector<unsigned char> LoadEntry(int id) const;

    // Every entry, by id, with both digests recomputed. Contents are hashed
    // as they are read in pieces and never held whole. Throws
    // Norvak::Exception: 1500 open, 1505 the file does not read as a
    // database under the key, 1510 its entries cannot be read.
    std::vector<EntryInfo> History() const;

    // Freezes the unpublished entry as a published version and starts the
    // next unpublished entry with the same content.
    void Publish();

    // Checks the digests of every entry, in id order: 0 when all match, 1
    // when the first failing entry's content digest fails, 2 when its field
    // digest fails.
    int Verify() const;

    // Checks one entry: 0 when both digests match, 1 content only failed, 2
    // fields only failed, 3 both failed, -1 no entry has that id.
    int Verify(int id) const;

    // Writes a copy of the record file to `destination` (replacing any file
    // there), encrypted under the key prefix alone, so that any installation
    // with the same key prefix can import it. The record file is read in one
    // transaction; the export holds live pages only. Its event is made
    // durable first, then the finished file takes the destination's place.
    // Refuses a link or the record file itself (1100).
    void Export(const std::wstring& destination) const;

    // Brings the file at `source` into this record file. A file that reads as
    // a database under the key prefix or without a key (an export, or a plain
    // record file) replaces this record file, keeping only its unpublished
    // entry and newest published version, claimed for the current user and
    // computer; such a file must hold exactly the record file schema (no
    // trigger, view, or other table, index or column) and entry ids from 1 to
    // the largest `int`, else it is refused before any of its rows is used
    // (1230). Any other file's bytes become the unpublished entry's content.
    // A source that is not a regular file, or too large, is refused before
    // anything is written (1290); so is a record path that is a link (1100).
    void Import(const std::wstring& source);

    // The owner named in the record file (empty when it names none).
    std::wstring GetOwner() const;

    // The largest content Save accepts: what one row can hold beside the
    // entry's other columns once it is published.
    static std::size_t LargestContent();

    std::wstring Path;
};

}  // namespace Norvak
