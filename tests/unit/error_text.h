// The message of the error a call raises, for tests that compare messages
// byte for byte; a marker text when it raises none.
#pragma once

#include <string>

namespace tavrin::test_support {

template <typename Error, typename Call>
std::string error_text(const Call& call) {
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  }
  return "(no error)";
}

}  // namespace tavrin::test_support
