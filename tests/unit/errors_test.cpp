#include "core/errors.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace tavrin {
namespace {

std::string caught_kind(const std::function<void()>& call, std::string* message) {
  try {
    call();
  } catch (const std::exception& error) {
    *message = error.what();
    return error_kind(error);
  }
  return "(no error)";
}

// What an operator reads about a failed system call: the kind, what failed,
// the path when there is one, and the system's own text of the code.
TEST(ErrorsTest, OsFailuresCarryTheSystemsTextUnderTheirKinds) {
  std::string message;
  EXPECT_EQ(caught_kind([] { throw_os_error("pipe", EMFILE); }, &message), "OSError");
  EXPECT_EQ(message, std::string("pipe: ") + std::strerror(EMFILE));

  EXPECT_EQ(caught_kind([] { throw_file_error("cannot read", "/srv/a b/x.json", ENOENT); }, &message),
            "FileSystemError");
  EXPECT_NE(message.find("cannot read"), std::string::npos) << message;
  EXPECT_NE(message.find("/srv/a b/x.json"), std::string::npos) << message;
  EXPECT_NE(message.find(std::strerror(ENOENT)), std::string::npos) << message;

  try {
    throw_file_error("cannot open", "f", errno_code(EACCES));
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::permission_denied);
    EXPECT_EQ(error.path1(), "f");
  }
}

TEST(ErrorsTest, LastOsErrorReadsErrnoAsItIsLeft) {
  errno = ENOTDIR;
  const auto code = last_os_error();
  EXPECT_EQ(code, std::errc::not_a_directory);
  EXPECT_EQ(code.message(), std::strerror(ENOTDIR));
}

TEST(ErrorsTest, CryptoFailuresAreAKindOfTheirOwnWithAPlace) {
  std::string message;
  EXPECT_EQ(caught_kind([] { throw CryptoError("no random bytes"); }, &message), "CryptoError");
  EXPECT_EQ(message, "no random bytes");
  try {
    throw CryptoError("x");
  } catch (const std::exception& error) {
    EXPECT_TRUE(error_place(error).value_or("").starts_with("errors_test.cpp:"));
  }
}

}  // namespace
}  // namespace tavrin
