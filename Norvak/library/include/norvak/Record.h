#pragma once

#include <norvak/Export.h>

#include <norvak/History.h>
#include <norvak/Progress.h>
#include <norvak/Seal.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace Norvak {

/// The handle on one record file: an encrypted database holding one
/// unpublished working copy and any number of published versions, each
/// signed with digests of its content and of its descriptive fields. The
/// handle holds only the file's path; every operation opens the file afresh.
///
/// Operations report failure by throwing Norvak::Exception with a step code;
/// a storage failure outside the coded steps arrives as SQLite::Exception.
/// Every operation that writes is one transaction that also holds its audit
/// events: it happens whole, with its events, or not at all. Programs and
/// threads may work on one record file at once (after Norvak::Initialize):
/// writers take turns, waiting up to 60 s for one another. An operation that
/// replaces a record file by a rename (a copy or a create over it, an import
/// that places its copy) takes the file's write lock first, as a writer
/// does, and renames while holding it: a writer's change is in the file at
/// its path when it returns, unless a later replacement took the path. A
/// writer that finds its file replaced before its transaction starts again
/// on the file now at the path; one whose file is renamed over by anything
/// else during its transaction fails (its step code, or 220 with
/// Exception::Reason() ESTALE at the commit) and commits nothing, its
/// events included. Operations that
/// only read open existing files only and create none. A path whose last
/// component is a symbolic link is never written through or replaced, and
/// nothing but a regular file is opened or replaced (a pipe is never waited
/// on). A hot journal beside a file that another user left, or that others
/// may write, is never rolled back: the operation fails at its first read
/// with Exception::Reason() std::errc::operation_not_permitted.
///
/// A file an operation builds beside its place is named after the file it
/// serves (".NAME.norvak-XXXXXX") and locked (flock) while the operation
/// runs. Every write of a record file, and every replacement of a file,
/// first removes those whose maker was killed, with their journals, and has
/// SQLite roll back and remove the super-journals failed commits left
/// beside the record file; this may wait, as the write itself does, for the
/// locks of the record file and the audit log (README: "What killed work
/// leaves").
///
/// A path is taken as std::wstring (written to the file system as UTF-8) or
/// as std::filesystem::path, whose bytes are taken as they are when they are
/// UTF-8. A path whose bytes are not UTF-8 is refused with the operation's
/// opening step code before any file is touched: read with replacement
/// characters it would name another file. The std::filesystem::path
/// overloads are templates only so that an argument that converts as well to
/// std::wstring (a wide literal such as L"x") keeps choosing the std::wstring
/// overload; the library holds their one instantiation.
///
/// A Record is a value holding Path. Threads may use one Record at once,
/// except that Create, assignment and moves, which change Path, must not
/// overlap any other use of it.
class NORVAK_EXPORT Record {
  public:
    Record() = default;
    /// Runs Create(path, overwrite); its result is dropped, so the handle
    /// names `path` whether the file was made or already there. Throws as
    /// Create.
    Record(const std::wstring& path, bool overwrite);
    /// Copies the record file of `source` to `newPath` (replacing any file
    /// there) and claims the copy for the current user and computer. Every
    /// entry is kept with its digests, and every seal with the record's identity. No
    /// audit event is written. The copy
    /// is read in one transaction and claimed beside its place, which it
    /// takes only when finished, under the write lock of a record file
    /// there (waiting for its writers, and rolling back what a killed one
    /// left): a new file, or one replacing another user's,
    /// is owner-only (0600); one replacing the caller's own regular file
    /// keeps only its read and write bits.
    ///
    /// Needs the database key (Keys.h). Any thread may call it. Throws
    /// Norvak::Exception: 100 a link, the source itself, no regular file (a
    /// folder, a pipe, a device), a path too long for SQLite, or the copy
    /// fails, or the lock of the file there is not had within 60 s; 110
    /// open the copy; 120 claim it, or a source that does not read under
    /// the key; 130 its owner. Throws
    /// SQLite::Exception for a storage failure outside those steps, and
    /// std::bad_alloc.
    Record(const std::wstring& newPath, const Record& source);
    /// Record(newPath, source), telling `progress` the bytes of the source's
    /// live pages read (norvak/Progress.h); an exception it throws cancels
    /// the copy, which then leaves no file behind and changes none.
    Record(const std::wstring& newPath, const Record& source, const ProgressCallback& progress);
    virtual ~Record() = default;

    /// Record(path, overwrite) with `path` taken as UTF-8 (see Record).
    /// Throws Norvak::Exception 305 when `path` is not UTF-8, before
    /// anything is touched; otherwise throws as Create.
    template <typename = void>
    Record(const std::filesystem::path& path, bool overwrite);

    /// Record(newPath, source), copying the record file of `source`, with
    /// `newPath` taken as UTF-8 (see Record). Throws Norvak::Exception 100
    /// when `newPath` is not UTF-8, before anything is read or written;
    /// otherwise throws as that constructor (100, 110, 120, 130,
    /// SQLite::Exception, std::bad_alloc).
    template <typename = void>
    Record(const std::filesystem::path& newPath, const Record& source);
    /// Record(newPath, source, progress) with `newPath` taken as UTF-8, as
    /// above.
    template <typename = void>
    Record(const std::filesystem::path& newPath, const Record& source,
           const ProgressCallback& progress);

    /// Copies the handle: both name the same file. No file is copied (the
    /// constructor from a new path and a source record copies one).
    /// Throws std::bad_alloc.
    Record(const Record& other) = default;
    /// Names the file `other` names. Throws std::bad_alloc, leaving this
    /// handle as it was.
    Record& operator=(const Record& other) = default;
    /// Takes over the file `other` names, leaving `other` as a
    /// default-constructed Record (Path empty). Never throws.
    Record(Record&& other) noexcept;
    /// Takes over the file `other` names, leaving `other` with Path empty
    /// (a move onto itself changes nothing). Never throws.
    Record& operator=(Record&& other) noexcept;

    /// Makes a new record file at `path` with its first, blank unpublished
    /// entry, and makes Path `path`. Returns 0 when it made the file, 1 when
    /// a regular file was already there and `overwrite` is false (the file
    /// is then left alone). The file is made whole beside its place with its events,
    /// then moved there: any file there stays as it was on failure. A new
    /// path is claimed (a lock on its folder, which the library's other
    /// replacements in that folder also take to rename) from before the
    /// check until the file is in place, so of two creates of one path one
    /// makes the file and the other returns 1 and commits no event; a file
    /// replaced with `overwrite` is held under its write lock from before
    /// the events are committed until the new file is in place. Only a crash
    /// between the commit of the events and the rename leaves the events
    /// without their file; and a file put at the path meanwhile by a
    /// program that takes no such lock makes Create return 1 with its
    /// events committed.
    ///
    /// Not [[nodiscard]]: either result leaves a file at `path` for the
    /// handle, as the constructor from a path relies on; an operation on a
    /// file there that is no record file is refused at its opening step.
    /// Needs Norvak::Initialize. Any thread may call it on a handle of its
    /// own. Throws Norvak::Exception: 300 a link, or a file that cannot be
    /// replaced (its write lock not had within 60 s included); 305 open,
    /// the folder's lock not had within 60 s (Reason() EAGAIN), a path too
    /// long for SQLite, or anything at `path`
    /// that is not a regular file, whatever `overwrite` says (Reason()
    /// std::errc::is_a_directory for a folder, std::errc::invalid_argument
    /// for a pipe, a device or a socket; nothing there is touched); 310, 312,
    /// 314, 320, 330, 335, 337 tables and fixed rows; the audit log's 200,
    /// 210, 220. Throws SQLite::Exception for a storage failure outside
    /// those steps, and std::bad_alloc.
    int Create(const std::wstring& path, bool overwrite);

    /// Create with `path` taken as UTF-8 (see Record). Throws
    /// Norvak::Exception 305 when `path` is not UTF-8, before anything is
    /// touched and with Path left as it was; otherwise returns and throws
    /// as Create.
    template <typename = void>
    int Create(const std::filesystem::path& path, bool overwrite);

    /// Appends a new, empty unpublished entry, with its audit event, in one
    /// transaction; returns its id. Needs Norvak::Initialize first. Throws
    /// Norvak::Exception 1000 open, 1030 prepare, 1050 insert or an id that
    /// would not fit an `int`; SQLite::Exception and std::bad_alloc as every
    /// operation. Any thread may call it; writers take turns.
    int CreateBlankEntry();

    /// Stores `content` in the unpublished entry, with its digests and its
    /// audit event in one transaction. `action` names the change
    /// ("Modified" when null).
    ///
    /// Needs Norvak::Initialize (the database key and an audit log) and Path
    /// naming a record file. Any thread may call it; writers take turns.
    /// Throws Norvak::Exception, and then stores nothing: 600 open, 610 the
    /// file does not read under the key or its lock is not had within 60 s,
    /// 615 no unpublished entry, 620 prepare, 630 content that could not
    /// later be published (the row would pass SQLite's length limit) or the
    /// update fails; the audit log's 200, 210, 220. Throws SQLite::Exception
    /// for a storage failure outside those steps, and std::bad_alloc.
    void Save(const std::vector<unsigned char>& content, const std::wstring* action = nullptr);

    /// Save from bytes held anywhere contiguous (an array, part of a
    /// buffer), handed to SQLite as they are, without a copy; they must
    /// stay unchanged until Save returns. Otherwise as the std::vector
    /// overload. A template only so that Save({}) keeps choosing that
    /// overload.
    template <typename = void>
    void Save(std::span<const unsigned char> content, const std::wstring* action = nullptr);

    /// Save from std::byte, as the std::span<const unsigned char> overload.
    template <typename = void>
    void Save(std::span<const std::byte> content, const std::wstring* action = nullptr);

    /// Save with the bytes of the file at `source` as the content: the same
    /// rules, audit event and one transaction. A file too large to publish
    /// is refused by its size before it is read. The file is read in pieces
    /// into one buffer that SQLite takes without a copy until it builds the
    /// row: the memory it takes at its peak is about twice the file's size,
    /// as for Save of content held by the caller (SQLite writes a row in
    /// pieces only when no column after the content holds anything).
    /// `progress` (Progress.h) is told the bytes read from `source`, then
    /// the bytes SQLite writes to the record file, of twice the file's size;
    /// an exception from it stops the operation once the statement under way
    /// has ended.
    ///
    /// Needs Norvak::Initialize and Path naming a record file. Any thread
    /// may call it; writers take turns. Throws Norvak::Exception, and then
    /// stores nothing: 600 open, or `source` not UTF-8 (see Record); 610,
    /// 615, 620 as Save; 630 a file too large to publish (as Save), or the
    /// content cannot be written; 640 `source` cannot be opened, is a
    /// symbolic link (never followed), is not a regular file (a folder, a
    /// pipe, a device), cannot be read whole, or changed while it was read
    /// (its size, modification or change time, or the file at its path
    /// differ after the last byte from before the first: Reason()
    /// std::errc::resource_unavailable_try_again, and Finding() says so; a
    /// rewrite at the same size within one tick of the file system's clock
    /// can pass); the audit log's 200, 210, 220.
    /// Throws SQLite::Exception for a storage failure outside those steps,
    /// std::bad_alloc, and what `progress` throws.
    void SaveFile(const std::filesystem::path& source, const std::wstring* action = nullptr,
                  const ProgressCallback& progress = {});

    /// The content of the unpublished entry, or of the earliest published
    /// version when `published` is true, its digest computed as it is read.
    ///
    /// Needs the database key (Keys.h) and Path naming a record file; writes
    /// nothing. Any thread may call it at any time. Throws
    /// Norvak::Exception: 700 open, 705 a damaged file (as History's 1507),
    /// 710 (published) or 715 (unpublished) query, 720 no such entry, 730 no
    /// content saved in it, 740 its digest does not match. Throws
    /// SQLite::Exception when reading the content fails, and std::bad_alloc.
    [[nodiscard]] std::vector<unsigned char> Load(bool published) const;

    /// The content of the entry with id `id`, published or not, refused like
    /// Load's when its digest does not match.
    ///
    /// Needs the database key (Keys.h); writes nothing. Any thread may call
    /// it at any time. Throws Norvak::Exception: 1600 open, 1605 a damaged
    /// file (as History's 1507), 1610 query, 1620 no entry has that id, 1630
    /// no content saved in it, 1640 its digest does not match. Throws SQLite::Exception when
    /// reading the content fails, and std::bad_alloc.
    [[nodiscard]] std::vector<unsigned char> LoadEntry(int id) const;

    /// Load(published), written to the file `destination` instead of
    /// returned. The content goes, as it is read and hashed, to a new file
    /// beside `destination`, which takes its place only when the digest
    /// matched: a file there stays as it was until then, and none is made
    /// when the digest does not match. A new file, or one replacing another
    /// user's, is owner-only (0600); one replacing the caller's own regular
    /// file keeps only its read and write bits. `progress` (Progress.h) is
    /// told the content's bytes written, of its size.
    ///
    /// Needs the database key (Keys.h); writes no record file or audit
    /// event. Any thread may call it at any time. Throws Norvak::Exception:
    /// 700 open, or `destination` not UTF-8 (see Record); 705, 710, 715,
    /// 720, 730, 740 as Load; 750 `destination` is a symbolic link (never
    /// written through nor replaced), the record file itself, or not a
    /// regular file (a folder, a pipe, a device: never replaced), or no file
    /// can be made, written or put in place there. Throws SQLite::Exception
    /// when reading the content fails, std::bad_alloc, and what `progress`
    /// throws.
    void LoadToFile(const std::filesystem::path& destination, bool published,
                    const ProgressCallback& progress = {}) const;

    /// LoadEntry(id), written to the file `destination` as LoadToFile
    /// writes it. Throws Norvak::Exception: 1600 open, or `destination` not
    /// UTF-8; 1605, 1610, 1620, 1630, 1640 as LoadEntry; 1650 as LoadToFile's
    /// 750. Otherwise as LoadToFile.
    void LoadEntryToFile(int id, const std::filesystem::path& destination,
                         const ProgressCallback& progress = {}) const;

    /// Every entry, by id, with both digests recomputed. Contents are hashed
    /// as they are read in pieces and never held whole. The file's structure
    /// is checked first, within a budget proportional to its size: a file
    /// whose pages loop or are referenced twice, whose contents claim more
    /// than its pages hold, or whose ids or index are out of order is
    /// refused before any entry is read, so that no file costs more than a
    /// small multiple of reading it. Every operation that reads entries or
    /// events checks a file the same way first.
    ///
    /// Needs the database key (Keys.h); writes nothing. Any thread may call
    /// it at any time. Throws Norvak::Exception: 1500 open, 1505 the file
    /// does not read as a database under the key, 1507 a damaged file (its
    /// structure fails the check; Finding() says how), 1510 its entries
    /// cannot be read. Throws std::bad_alloc.
    [[nodiscard]] std::vector<EntryInfo> History() const;

    /// History(), with `progress` (Progress.h) told the bytes of content
    /// hashed, of every entry's content together. Throws as History, and
    /// what `progress` throws.
    [[nodiscard]] std::vector<EntryInfo> History(const ProgressCallback& progress) const;

    /// Freezes the unpublished entry as a published version and starts the
    /// next unpublished entry with the same content, with their audit events,
    /// in one transaction. Needs Norvak::Initialize first. Throws
    /// Norvak::Exception 800 to 880 (README: Step codes) and 1050 for a new
    /// id past `int`; SQLite::Exception and std::bad_alloc as every
    /// operation. Any thread may call it; writers take turns.
    void Publish();

    /// Publish(), with `progress` (Progress.h) told the bytes SQLite reads
    /// from the record file while it copies the content into the published
    /// version and the next working copy, of twice the content's size.
    /// Throws as Publish, and what `progress` throws (nothing is published
    /// then).
    void Publish(const ProgressCallback& progress);

    /// Checks the digests of every entry, in id order: 0 when all match, 1
    /// when the first failing entry's content digest fails, 2 when its field
    /// digest fails.
    ///
    /// Needs the database key (Keys.h); writes nothing. Any thread may call
    /// it at any time. Throws Norvak::Exception: 400 open, 410 query, 415 a
    /// damaged file (as History's 1507). Throws SQLite::Exception when
    /// reading a later entry fails, and std::bad_alloc.
    [[nodiscard]] int Verify() const;

    /// Verify(), with `progress` (Progress.h) told the bytes of content
    /// hashed, of every entry's content together; the last call comes when
    /// the verdict is known, also when a failing entry ends the check
    /// early. Throws as Verify, and what `progress` throws.
    [[nodiscard]] int Verify(const ProgressCallback& progress) const;

    /// Checks one entry: 0 when both digests match, 1 content only failed, 2
    /// fields only failed, 3 both failed, -1 no entry has that id.
    ///
    /// Needs the database key (Keys.h); writes nothing. Any thread may call
    /// it at any time. Throws Norvak::Exception: 500 open, 510 query, 515 a
    /// damaged file (as History's 1507). Throws SQLite::Exception when
    /// reading the content fails, and std::bad_alloc.
    [[nodiscard]] int Verify(int id) const;

    /// Writes a copy of the record file to `destination` (replacing any file
    /// there), encrypted under the key prefix alone, so that any installation
    /// with the same key prefix can import it. The record file is read in one
    /// transaction; the export holds live pages only. Its event is made
    /// durable first, then the finished file takes the destination's place,
    /// under the destination's write lock when that is a database under the
    /// key prefix.
    ///
    /// Needs Norvak::Initialize (its event). Any thread may call it. Throws
    /// Norvak::Exception: 1100 a link, the record file itself, or no regular
    /// file (a folder, a pipe, a device) as `destination`, no file can be
    /// made beside it, open, or the file cannot be put in place; 1110 the
    /// re-keyed copy; the audit log's 200, 210, 220. Throws
    /// SQLite::Exception for a storage failure outside those steps, and
    /// std::bad_alloc.
    void Export(const std::wstring& destination) const;

    /// Export(destination), with `progress` (Progress.h) told the bytes
    /// SQLite reads from the record file while it copies it, of the size of
    /// its live pages. Throws as Export, and what `progress` throws (no
    /// file is placed and no event logged then).
    void Export(const std::wstring& destination, const ProgressCallback& progress) const;

    /// Export with `destination` taken as UTF-8 (see Record). Throws
    /// Norvak::Exception 1100 when it is not UTF-8, before anything is read
    /// or written; otherwise as Export.
    template <typename = void>
    void Export(const std::filesystem::path& destination) const;

    /// Brings the file at `source` into this record file. A file that reads as
    /// a database under the key prefix or without a key (an export, or a plain
    /// record file) replaces this record file, keeping only its unpublished
    /// entry and newest published version, claimed for the current user and
    /// computer, with the source's seals and record identity (or none, when
    /// it has none; see Seal); such a file must hold exactly the record file
    /// schema, with both seal tables or neither (no
    /// trigger, view, or other table, index or column) and entry ids from 1 to
    /// the largest `int`, else it is refused before any of its rows is used
    /// (1230); one whose structure fails the check (see History) is refused
    /// before anything is copied or written (1232). Any other file's bytes become the unpublished
    /// entry's content. A source that is not a regular file, or too large, is refused before
    /// anything is written (1290); so is a record path that is a link (1100).
    ///
    /// Needs Norvak::Initialize. Any thread may call it; writers take turns.
    /// Throws Norvak::Exception: 1100, 1105, 1110 while telling the kind of
    /// file (a link as Path, a missing source, open); 1200 to 1260 for an
    /// export or a plain record file (1232 a damaged one; 1200 also one that
    /// changed while it was copied, as SaveFile tells); 1290; Save's codes for a file taken as
    /// content; the audit log's 200, 210, 220. Throws SQLite::Exception for a
    /// storage failure outside those steps, and std::bad_alloc. On any throw
    /// the record file is as it was.
    void Import(const std::wstring& source);

    /// Import(source), with `progress` (Progress.h) told, for a file taken as
    /// content, what SaveFile tells; for an export or a plain record file,
    /// the bytes read from it while it is copied, of the size of its live
    /// pages. Throws as Import, with 1290 also for a file that cannot be
    /// read whole or changed while it was read (as SaveFile tells), and what
    /// `progress` throws (nothing is changed then).
    void Import(const std::wstring& source, const ProgressCallback& progress);

    /// Import with `source` taken as UTF-8 (see Record). Throws
    /// Norvak::Exception 1100 when it is not UTF-8, before anything is read
    /// or written; otherwise as Import.
    template <typename = void>
    void Import(const std::filesystem::path& source);

    /// Seals the published version `id` (the newest published version when
    /// `id` is 0): signs, with `key` in namespace kSealNamespace (Seal.h),
    /// a statement binding the record file's identity, the version's stored
    /// digests and fields, a running digest over every published version up
    /// to it, `meaning`, `reason`, `principal`, the key's fingerprint, the
    /// time (UTC) and the digest of the file's previous seal; stores the
    /// statement and its signature, with an audit event ("Sealed version N
    /// of: PATH as MEANING by PRINCIPAL"), in one transaction, and returns
    /// the new seal's id (1 for the first). The first seal adds the seal
    /// tables and the record file's random identity to the file; a file
    /// never sealed stays as it is, and the library's releases before seals
    /// refuse to import or survey a sealed one.
    ///
    /// `meaning` is a short word: 1 to 32 ASCII letters, digits and '-'
    /// ("approved", "reviewed", "authored", "responsible", ...); `reason`
    /// and `principal` (as the trust lists of checkers name the signer) are
    /// not empty and hold no control character, and the principal no
    /// blank; all three are at most 4096 characters.
    ///
    /// Needs Norvak::Initialize. Any thread may call it with a key of its
    /// own; writers take turns. Throws Norvak::Exception, and then stores
    /// nothing: 1900 open (or a clock whose time cannot be stored), 1905
    /// `meaning`, `reason` or `principal` refused (before the file is
    /// opened), 1910 the file does not read under the key or its lock is
    /// not had within 60 s, 1915 no published version has that id (or none
    /// is published), 1920 the seals cannot be read or written; the key's
    /// 2105 when an agent fails or refuses; the audit log's 200, 210, 220.
    /// Throws SQLite::Exception for a storage failure outside those steps,
    /// and std::bad_alloc.
    std::int64_t Seal(std::int64_t id, const std::wstring& meaning, const std::wstring& reason,
                      const std::wstring& principal, const SigningKey& key);

    /// Every seal in the record file, by id, as stored (none for a file
    /// never sealed); nothing is checked.
    ///
    /// Needs the database key (Keys.h); writes nothing. Any thread may call
    /// it at any time. Throws Norvak::Exception: 2000 open, 2005 the file
    /// does not read under the key or is damaged (its structure fails the
    /// check of History; Finding() says how), 2010 the seals cannot be
    /// read. Throws std::bad_alloc.
    [[nodiscard]] std::vector<SealInfo> Seals() const;

    /// Every seal in the record file, by id, each checked against the file
    /// as it is now, in one read transaction: its statement is recomputed
    /// from the record's identity, the sealed version's stored digests and
    /// fields, the running digest over the published versions up to it, and
    /// the seal before it; its signature must verify in kSealNamespace by
    /// the key whose fingerprint the statement names; and with a `trust`
    /// list (null for none), that key must be trusted for the seal's
    /// principal in kSealNamespace at the seal's time. The first check that
    /// fails gives the verdict, in this order: Malformed, OtherRecord,
    /// BadSignature, ChainBroken, EntryMissing (a version an import left
    /// out; a published version removed otherwise is HistoryChanged),
    /// EntryChanged, HistoryChanged, Untrusted; a good seal is Valid with a
    /// list, NotChecked without one. Contents are not read: that their stored
    /// digests match them is Verify's check. One pass over the published
    /// versions' rows, however many seals.
    ///
    /// Needs the database key (Keys.h); writes nothing. Any thread may call
    /// it at any time. Throws as Seals (2000, 2005, 2010), and
    /// std::bad_alloc.
    [[nodiscard]] std::vector<SealCheck> CheckSeals(const TrustList* trust) const;

    /// The owner named in the record file (empty when it names none).
    ///
    /// Needs the database key (Keys.h); writes nothing. Any thread may call
    /// it at any time. Throws Norvak::Exception: 1400 open, 1415 query.
    /// Throws SQLite::Exception when reading the value fails, and
    /// std::bad_alloc.
    [[nodiscard]] std::wstring GetOwner() const;

    /// The largest content Save accepts: what one row can hold beside the
    /// entry's other columns once it is published. Throws nothing; any
    /// thread may call it.
    [[nodiscard]] static std::size_t LargestContent();

    /// The record file the handle names, as the library's wide text.
    std::wstring Path;
};

}  // namespace Norvak
