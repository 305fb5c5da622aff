#pragma once
// Placing values into fixed columns of a text line: formatted with a printf
// format and cut to the column's width, or copied up to the width.
#include <cstdio>
#include <cstring>
#include <string>

namespace tremora {

template <typename T>
void PlaceFormatted(char* line, int column, int width, const char* format, T value) {
    char field[64];
    std::snprintf(field, sizeof field, format, value);
    std::memcpy(line + column, field, std::min(std::strlen(field), static_cast<size_t>(width)));
}

inline void PlaceText(char* line, int column, size_t width, const std::string& text) {
    std::memcpy(line + column, text.data(), std::min(width, std::strlen(text.c_str())));
}

}  // namespace tremora
