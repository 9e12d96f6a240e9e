#include "formats/IsoTime.h"

#include <ctime>

namespace Norvak::cli {
namespace {

// The number in the `count` digits of `text` at `at`, or -1 when one of them
// is not an ASCII digit.
int Digits(std::wstring_view text, std::size_t at, std::size_t count) {
    int number = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < L'0' || text[i] > L'9') {
            return -1;
        }
        number = number * 10 + static_cast<int>(text[i] - L'0');
    }
    return number;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<std::string> IsoUtc(std::wstring_view stored) {
    // "YYYY-MM-DD HH:MM:SS": the separators at fixed places, digits between.
    if (stored.size() != 19 || stored[4] != L'-' || stored[7] != L'-' || stored[10] != L' ' ||
        stored[13] != L':' || stored[16] != L':') {
        return std::nullopt;
    }
    const int year = Digits(stored, 0, 4), month = Digits(stored, 5, 2), day = Digits(stored, 8, 2);
    const int hour = Digits(stored, 11, 2), minute = Digits(stored, 14, 2);
    const int second = Digits(stored, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        return std::nullopt;
    }
    // Every character checked is ASCII, so narrowing keeps it.
    std::string iso(stored.begin(), stored.end());
    iso[10] = 'T';
    return iso + 'Z';
}

std::string IsoUtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    char text[32] = "";
    if (::gmtime_r(&now, &parts) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    }
    return text;
}

}  // namespace Norvak::cli
