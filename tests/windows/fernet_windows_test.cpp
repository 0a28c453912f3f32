// Fernet on Windows, where the cipher and the MAC are CNG's: tokens made by
// the reference implementation (Python's cryptography) are read here. The
// published example and the tampering cases run from tests/unit/fernet_test.cpp,
// which this executable also holds.
#include <string>

#include <gtest/gtest.h>

#include "secrets/fernet.h"

namespace tavrin {
namespace {

// Made with cryptography.fernet.Fernet(kReferenceKey).encrypt(...): random
// IVs and the time of their making, as any store file written elsewhere.
constexpr std::string_view kReferenceKey = "VmIBYsoT8rk_hGtr5YFFyrf_IabkQvZ0VbL-OJIj7ts=";

TEST(WindowsFernet, ReadsTokensOfTheReferenceImplementation) {
  const struct {
    std::string plaintext;
    const char* token;
  } cases[] = {
      {"",
       "gAAAAABrIdT6BDiiaUJVzkH5u0QAywIqEPc6GOg2QBx_9_byIpxpmAbjcKOaBK2GP5V8t0TZfVBQgktNMTemWlWRw0oAS3meLQ=="},
      {"0123456789abcdef",  // a whole block: the padding fills one more
       "gAAAAABrIdT6OxAeGUWKNkNc1UpC540-uyOFQn8pR94OPD_loGEEydyiPUd-vaVsKIOPMfQgoE_hTIM2445NZKAjiYoAI4oxxo9TYtrdosozAs"
       "RKVDd4L8U="},
      {R"({"version": 1, "profiles": {"\u0442\u0443\u043d\u0434\u0440\u0438\u043a": {"ib_password": "пароль"}}})",
       "gAAAAABrIdT6l09mwSEZACL7lGtinSRRMctTlzNL3_rmwXE_RbkbWKebX3NiXEJI0UNrVpQZ3zl38GW4xgR_DFBKFYD7oo4a0cHAmZuD8cNo"
       "X3kiG2Qio8SzLSOW9qa5GpW3ahgg2GcnSghHkGR6tsKv6bo13nXNzgVJwb3twaE2o48S724KNshVt7AxGS-I0xHya0Rug2gpWqEjoFJTWEN-"
       "4DwPLETxvw=="},
  };
  const Fernet fernet(kReferenceKey);
  for (const auto& c : cases) {
    EXPECT_EQ(fernet.decrypt(c.token), c.plaintext) << c.token;

    std::string tampered = c.token;
    tampered[40] = tampered[40] == 'A' ? 'B' : 'A';  // in the ciphertext
    EXPECT_EQ(fernet.decrypt(tampered), std::nullopt) << tampered;
  }
}

TEST(WindowsFernet, RefusesRightlySignedTokensWhosePaddingIsWrong) {
  // Signed with the reference key's own signing half, so only the cipher's
  // padding check is left to refuse them; the reference refuses them too.
  const Fernet fernet(kReferenceKey);
  for (const char* token : {
           "gAAAAABlU_EAEBESExQVFhcYGRobHB0eHwwm6HiS4qYEu7nlCfTXNAyRZQiCw62D7H662xG4-ws_2iZeijmJqyNQLx5Q6jPiOQ==",
           "gAAAAABlU_EAEBESExQVFhcYGRobHB0eHzCjaKKi9xtkpWt0Vx3FGga7AoxQT1EZQ-A4WBDC5dKXlvmjBKtYoPfYahzcTTcEJw==",
           "gAAAAABlU_EAEBESExQVFhcYGRobHB0eH-JR1bPToCiPpTIA8HP7VijkUs80jtP-_eiyOgUSCzUz7gfN1TLj5RpS5WV6p_OuRA==",
       })
    EXPECT_EQ(fernet.decrypt(token), std::nullopt) << token;
}

}  // namespace
}  // namespace tavrin
