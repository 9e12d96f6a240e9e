#include <norvak/Anchor.h>
#include <norvak/AuditLog.h>
#include <norvak/AuditReview.h>
#include <norvak/FileSurvey.h>
#include <norvak/Record.h>

#include <filesystem>
#include <string>

#include "core/PathText.h"
#include "platform/Text.h"

// The operations that take a std::filesystem::path. Each turns its path into
// the library's wide text and runs the std::wstring overload.
namespace Norvak {
namespace {

// The wide text of `path`, whose bytes the library writes back unchanged
// when it names the file. A path that is not UTF-8 fails at `OpeningStep`,
// the code the operation fails with before it opens anything.
template <int OpeningStep>
std::wstring WideText(const std::filesystem::path& path) {
    return platform::FromUtf8(Utf8Path<OpeningStep>(path));
}

}  // namespace

template <typename>
void Initialize(const std::wstring& applicationKeyPart, const std::filesystem::path& auditLogPath) {
    // Converted first: a refused path sets no key.
    const std::wstring log = WideText<step::kCreateLogOpen>(auditLogPath);
    Initialize(applicationKeyPart, log);
}
template void Initialize(const std::wstring&, const std::filesystem::path&);

template <typename>
int CreateAuditLog(const std::filesystem::path& path) {
    return CreateAuditLog(WideText<step::kCreateLogOpen>(path));
}
template int CreateAuditLog(const std::filesystem::path&);

template <typename>
Record::Record(const std::filesystem::path& path, bool overwrite)
    : Record(WideText<step::kCreateOpen>(path), overwrite) {}
template Record::Record(const std::filesystem::path&, bool);

template <typename>
Record::Record(const std::filesystem::path& newPath, const Record& source)
    : Record(WideText<step::kCopyWrite>(newPath), source) {}
template Record::Record(const std::filesystem::path&, const Record&);

template <typename>
Record::Record(const std::filesystem::path& newPath, const Record& source,
               const ProgressCallback& progress)
    : Record(WideText<step::kCopyWrite>(newPath), source, progress) {}
template Record::Record(const std::filesystem::path&, const Record&, const ProgressCallback&);

template <typename>
int Record::Create(const std::filesystem::path& path, bool overwrite) {
    return Create(WideText<step::kCreateOpen>(path), overwrite);
}
template int Record::Create(const std::filesystem::path&, bool);

template <typename>
void Record::Export(const std::filesystem::path& destination) const {
    Export(WideText<step::kExportWrite>(destination));
}
template void Record::Export(const std::filesystem::path&) const;

template <typename>
void Record::Import(const std::filesystem::path& source) {
    Import(WideText<step::kImportOpenSource>(source));
}
template void Record::Import(const std::filesystem::path&);

template <typename>
AuditLogReview ReviewAuditLog(const std::filesystem::path& path) {
    return ReviewAuditLog(WideText<step::kReviewOpen>(path));
}
template AuditLogReview ReviewAuditLog(const std::filesystem::path&);

template <typename>
FileSurvey SurveyFile(const std::filesystem::path& path) {
    return SurveyFile(WideText<step::kSurveyOpen>(path));
}
template FileSurvey SurveyFile(const std::filesystem::path&);

template <typename>
Anchor AnchorAuditLog(const std::filesystem::path& path) {
    return AnchorAuditLog(WideText<step::kReviewOpen>(path));
}
template Anchor AnchorAuditLog(const std::filesystem::path&);

template <typename>
Anchor AnchorRecord(const std::filesystem::path& path) {
    return AnchorRecord(WideText<step::kHistoryOpen>(path));
}
template Anchor AnchorRecord(const std::filesystem::path&);

template <typename>
AnchorCheck CheckAnchor(const Anchor& anchor, const std::filesystem::path& path) {
    // The opening step of the reader the anchor's kind chooses.
    return CheckAnchor(anchor, anchor.kind == Anchor::Kind::AuditLog
                                   ? WideText<step::kReviewOpen>(path)
                                   : WideText<step::kHistoryOpen>(path));
}
template AnchorCheck CheckAnchor(const Anchor&, const std::filesystem::path&);

}  // namespace Norvak
