// Basic types shared by every part of the system: the error type, Shift-JIS text helpers.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <new>
#include <string>

namespace vell {

// Text inside the system is Shift-JIS (code page 932) bytes held in std::string.
using AnsiString = std::string;

// Errors carry the system's own message text (Shift-JIS bytes), shown to the author as is.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

// A stream was read past its end or could not be read.
class EReadError : public Exception {
 public:
  using Exception::Exception;
};

// An allocation failure while a file is read (a corrupt size no check caught) is reported
// like any other unreadable file, never as an abort: readers catch std::bad_alloc and
// raise this instead.
[[noreturn]] inline void RaiseReadOutOfMemory() { throw EReadError("Out of memory"); }

// UTF-8 <-> code page 932. Characters without a mapping become '?'. Never throws.
std::string Utf8ToSjis(const std::string& utf8);
std::string SjisToUtf8(const std::string& sjis);

// printf-style formatting over byte strings (Shift-JIS text passes through unchanged:
// '%' never occurs as a trail byte).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list ap);

}  // namespace vell

// A Shift-JIS string constant from a UTF-8 literal in the source, converted once.
#define SJ(utf8_literal)                                                          \
  ([]() -> const std::string& {                                                    \
    static const std::string converted_ = ::vell::Utf8ToSjis(utf8_literal);        \
    return converted_;                                                             \
  }())
