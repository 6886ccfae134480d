// Text pieces the report, the live view and the plant reader share.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

namespace pbsim {

// printf into a string.
std::string Format(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
std::string FormatList(const char* format, va_list args) __attribute__((format(gnu_printf, 1, 0)));

std::string FormatMs(uint32_t ms);  // "12.345 s"

// A JSON string literal, quotes included.
std::string JsonQuote(const std::string& text);

}  // namespace pbsim
