// Credentials written into URLs ("https://user:token@host/repo.git") are the
// one kind of secret that arrives inside an ordinary argument: a git source
// given by an operator. This hides them wherever a command line or a
// program's output is shown or logged, while the real URL still goes to the
// program that needs it.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// The text with the credentials of every URL in it masked: the password of
// "scheme://user:password@" becomes "***", and so does a lone user name of an
// http(s) URL ("https://token@host"), which is how access tokens are passed.
// "ssh://git@host" and "git@host:repo" keep their plain user name.
std::string mask_url_credentials(std::string_view text);

}  // namespace tavrin
