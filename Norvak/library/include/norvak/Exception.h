#pragma once

#include <norvak/Export.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace Norvak {

/// The library's one exception type: the failure of one step of an
/// operation.
///
/// Its text names the failing step: "NorvakProxy:" followed at once by the
/// step's decimal code (README, "Step codes"; DescribeCode() puts each in
/// words). When the step failed because the system refused a call (a
/// missing folder, permission denied, a full disk), Reason() says why; when
/// it refused a file whose structure is damaged, Finding() says what is
/// wrong with it. The text never carries either.
///
/// An Exception does not change once made: any number of threads may call
/// its members at once, and copies of it may live in other threads. Copying
/// one never throws and allocates nothing, so it may be thrown where memory
/// has run out.
///
/// what(), from std::runtime_error, gives GetText() in UTF-8, without the
/// reason; it never throws, and the text lives as long as this exception or
/// a copy of it.
class NORVAK_EXPORT Exception : public std::runtime_error {
  public:
    /// The failure of the step whose code is the decimal digits `code`, with
    /// no reason. Throws std::bad_alloc when memory runs out.
    explicit Exception(const std::wstring& code);

    /// The failure `step` (same text and code) with `reason` as its reason
    /// in place of the one it had; an empty `reason` leaves it with none.
    Exception(const Exception& step, std::error_code reason) noexcept;

    /// The failure `step` (same text and code, no reason) with `finding` as
    /// its finding. Throws std::bad_alloc when memory runs out.
    Exception(const Exception& step, const std::wstring& finding);

    /// The text: "NorvakProxy:" followed by the step code's digits, exactly
    /// as given to the constructor. Lives as long as this exception or a
    /// copy of it.
    const std::wstring& GetText() const noexcept { return *text_; }

    /// The step code as a number (1100 for "NorvakProxy:1100"); 0 when the
    /// digits given were not a decimal number that an int holds.
    int Code() const noexcept { return code_; }

    /// Why the system refused the call the step failed on: its errno, as a
    /// std::error_code of std::generic_category() (compare it with
    /// std::errc values; message() gives the system's words). Empty
    /// (value 0, false as a bool) when the step failed for a reason of its
    /// own (a wrong key, a link refused, a digest that does not match) or
    /// the system's reason is not known.
    std::error_code Reason() const noexcept { return reason_; }

    /// What is wrong with a file the step refused as damaged: the first
    /// fault that the check of its structure found, in SQLite's words
    /// ("Tree 5 page 7 cell 0: 2nd reference to page 9"). For a write
    /// refused because the system clock gives a time that records cannot
    /// store (a year outside 1000 to 9999), Reason() is
    /// std::errc::value_too_large and this says what the clock says; for an
    /// input that changed while it was read (Record::SaveFile,
    /// Record::Import), Reason() is
    /// std::errc::resource_unavailable_try_again and this says so. For a
    /// step refused because the rollback journal beside a file (a record
    /// file or the audit log) is damaged, so that it cannot be rolled back,
    /// Reason() is std::errc::bad_message and this names the journal and
    /// says what is wrong with it; the file and the journal are left as
    /// they were. Empty for every other failure. Lives as long as this exception or a copy
    /// of it.
    const std::wstring& Finding() const noexcept;

  private:
    std::shared_ptr<const std::wstring> text_;
    int code_;
    std::error_code reason_;
    std::shared_ptr<const std::wstring> finding_;
};

/// What fails at step `code`, in a short English sentence that names the
/// operation and the cause: for a code that two operations share, both.
/// A code that is no step of the library's gives a text that says so.
/// The text is static: it lives until the program ends, and any thread may
/// ask at any time.
NORVAK_EXPORT const char* DescribeCode(int code) noexcept;

}  // namespace Norvak
