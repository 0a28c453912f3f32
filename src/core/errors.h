// The program's error kinds. Every kind records where it was raised, so the
// slow-tool guard can tell the agent the place (`where`) without a stack walk.
// Messages are shown to the operator or the agent unchanged.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace tavrin {

class TavrinError : public std::runtime_error {
 public:
  explicit TavrinError(const std::string& message,
                       std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}

  // The kind's name as the agent sees it ("OneCError", "SecretStoreError", ...).
  virtual std::string_view kind() const noexcept { return "TavrinError"; }
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

// Declares one error kind: a subclass whose kind() is its own name.
#define TAVRIN_ERROR_KIND(Name)                                                   \
  class Name : public ::tavrin::TavrinError {                                     \
   public:                                                                        \
    explicit Name(const std::string& message,                                     \
                  std::source_location where = std::source_location::current())   \
        : TavrinError(message, where) {}                                          \
    std::string_view kind() const noexcept override { return #Name; }             \
  }

// A value that does not fit: a bad setting, an argument out of range.
TAVRIN_ERROR_KIND(ValueError);
// A settings file that cannot be read or parsed.
TAVRIN_ERROR_KIND(SettingsFileError);
// A project name that leaves no slug.
TAVRIN_ERROR_KIND(ProjectNameError);
// A tool argument that a caller got wrong.
TAVRIN_ERROR_KIND(ToolInputError);
// A wait that ran out of time.
TAVRIN_ERROR_KIND(TimeoutError);
// The secret store cannot be opened (no key, another key, a key that is not
// one); the message tells the operator what to do.
TAVRIN_ERROR_KIND(SecretStoreError);
// A 1C command that cannot be chosen, built or launched: no suitable build, a
// profile whose connection fields do not suffice, a missing executable, a timeout.
TAVRIN_ERROR_KIND(OneCError);
// A metadata object name that cannot be turned into dump paths.
TAVRIN_ERROR_KIND(UnknownObject);
// An operation of the crypto library that failed: no random bytes, a cipher
// or digest that would not run.
TAVRIN_ERROR_KIND(CryptoError);
// A broken invariant of the program itself.
TAVRIN_ERROR_KIND(InternalError);
// A refusal of an operator command to guess: what is missing and how to supply it.
TAVRIN_ERROR_KIND(InputError);

// ---- failures of the operating system ----------------------------------------
// One translator from a failed system call to what the program raises for it.
// The carriers stay the standard library's: std::filesystem::filesystem_error
// when a path is involved (kind "FileSystemError"), std::system_error
// otherwise ("OSError"); their message ends with the system's text of the code.

// An errno value as an error code (the generic category).
std::error_code errno_code(int errno_value);
// A Windows error code (GetLastError(), a launcher's recorded failure) as an
// error code whose message is the system's text in UTF-8 and which compares
// equal to the matching std::errc (ERROR_FILE_NOT_FOUND to no_such_file_or_directory).
std::error_code windows_error_code(unsigned long code);
// The calling thread's last failure of a system call: errno on POSIX,
// GetLastError() on Windows. Read it right after the failed call.
std::error_code last_os_error();
// The system's text of a code in UTF-8, also for the codes the standard
// library reports (on Windows those carry the ANSI code page's text).
std::string os_error_text(std::error_code code);

// "<what>: <the system's text>" as std::system_error.
[[noreturn]] void throw_os_error(std::string_view what, std::error_code code);
[[noreturn]] void throw_os_error(std::string_view what, int errno_value);
// The same about a path, as std::filesystem::filesystem_error.
[[noreturn]] void throw_file_error(std::string_view what, const std::filesystem::path& path,
                                   std::error_code code);
[[noreturn]] void throw_file_error(std::string_view what, const std::filesystem::path& path,
                                   int errno_value);
// The same about two paths (a temporary file and its target, say).
[[noreturn]] void throw_file_error(std::string_view what, const std::filesystem::path& path,
                                   const std::filesystem::path& other, std::error_code code);

// The kind's name of any escaped error ("OneCError", "ValueError", ...): the
// program's own kinds by their names, the platform's failures by the names an
// operator knows them by.
std::string error_kind(const std::exception& error);

// "file.cpp:42" where the error was raised, when the error knows it.
std::optional<std::string> error_place(const std::exception& error);

}  // namespace tavrin
