// A test that runs tools against the process runtime: a fresh stack root in
// a temporary directory with an environment-backed secret store, initialised
// before each test.
#pragma once

#include <gtest/gtest.h>

#include "scoped_env.h"
#include "temp_dir.h"

#include <memory>

#include "runtime/runtime.h"
#include "secrets/fernet.h"

namespace tavrin::test_support {

class FreshRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("MCP_TAVRIN_KEY", Fernet::generate_key());
    Settings settings;
    settings.stack_root = temp.path() / "stack";
    settings.secret_backend = SecretBackend::env;
    runtime_ = open_runtime(settings);
  }

  const Runtime& runtime() const { return *runtime_; }

  ScopedEnv env;
  TempDir temp;
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace tavrin::test_support
