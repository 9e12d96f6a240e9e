// The HTML report of an audit log must cost n log n in its events at most,
// however the log was altered: every event of another type (a lane each, up
// to the timeline's limit) or every other id deleted (a band each). The
// report is laid out from a model built once per size, so only the layout is
// timed; compare the time per event across sizes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "formats/HtmlReport.h"

namespace {

using Norvak::AuditEventInfo;
using Norvak::AuditLogReview;

// `count` events a second apart, altered, with event i of type
// `typeStep` * i; with `gaps`, the id after each event is missing.
Norvak::cli::ReportModel AlteredLog(std::int64_t count, int typeStep, bool gaps) {
    AuditLogReview review;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t id = gaps ? 2 * i + 1 : i + 1;
        const std::int64_t second = 1767225600 + i;
        const std::wstring minutes = std::to_wstring(second / 60 % 60 + 100).substr(1);
        const std::wstring seconds = std::to_wstring(second % 60 + 100).substr(1);
        review.events.push_back({.id = id,
                                 .created = L"2026-01-01 00:" + minutes + L":" + seconds,
                                 .user = L"mallory",
                                 .type = static_cast<int>(i) * typeStep,
                                 .detail = L"forged",
                                 .storedDigest = {0},
                                 .digestMatches = false});
        if (gaps) {
            review.missing.push_back({id + 1, id + 1, i + 1 == count});
        }
    }
    Norvak::cli::ReportModel model;
    model.log = Norvak::cli::ExaminedLog{L"audit.log", std::move(review), L""};
    return model;
}

void Render(benchmark::State& state, const Norvak::cli::ReportModel& model) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(Norvak::cli::RenderHtmlReport(model));
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReportEveryEventAnotherType(benchmark::State& state) {
    Render(state, AlteredLog(state.range(0), 1, false));
}

void BM_ReportEveryOtherIdDeleted(benchmark::State& state) {
    Render(state, AlteredLog(state.range(0), 0, true));
}

}  // namespace

BENCHMARK(BM_ReportEveryEventAnotherType)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_ReportEveryOtherIdDeleted)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
