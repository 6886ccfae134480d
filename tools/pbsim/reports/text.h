// Text pieces the report, the live view and the plant reader share.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pbsim {

// printf into a string.
std::string Format(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
std::string FormatList(const char* format, va_list args) __attribute__((format(gnu_printf, 1, 0)));

std::string FormatMs(uint32_t ms);  // "12.345 s"

// "1 station", "3 stations": the count with the word that fits it.
std::string Counted(std::size_t count, const char* one, const char* many);

// A JSON string literal, quotes included.
std::string JsonQuote(const std::string& text);

}  // namespace pbsim
