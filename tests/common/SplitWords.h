#pragma once
// Argument texts written the way a test reads them, one blank between words.

#include <string>
#include <vector>

inline std::vector<std::wstring> SplitAtBlanks(const std::wstring& text)
{
    std::vector<std::wstring> words;
    size_t from = 0;
    while (from < text.size()) {
        const size_t blank = text.find(L' ', from);
        words.push_back(text.substr(from, blank == std::wstring::npos ? std::wstring::npos : blank - from));
        if (blank == std::wstring::npos)
            break;
        from = blank + 1;
    }
    return words;
}
