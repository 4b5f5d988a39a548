// Small text helpers that every part shares: ASCII lower case (names, extensions and sizes as
// people type them, case aside), and lists joined as the messages and the help write them.
#pragma once

#include <string>
#include <vector>

namespace orvel {

// `text` with its ASCII capitals made small; other bytes (UTF-8 too) as they are.
inline std::string Lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// "a, b, c or d": `items` apart by `comma`, the last two by " LAST " (with a null `last`, the
// comma too).
inline std::string JoinedList(const std::vector<std::string>& items, const char* last = nullptr,
                              const char* comma = ", ") {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() && last ? std::string(" ") + last + " " : comma;
        text += items[i];
    }
    return text;
}

}  // namespace orvel
