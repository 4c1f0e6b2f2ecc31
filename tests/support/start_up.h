#pragma once
// What the program does at start before any test of a folder runs (binder registration and
// the like), as a GoogleTest environment: KN_TEST_START_UP(RegisterActBinders());
#include <gtest/gtest.h>

#define KN_TEST_START_UP(...)                                                         \
  namespace {                                                                         \
  struct StartUpEnvironment : ::testing::Environment {                                \
    void SetUp() override { __VA_ARGS__; }                                            \
  };                                                                                  \
  [[maybe_unused]] ::testing::Environment* const startUpEnvironment =                 \
      ::testing::AddGlobalTestEnvironment(new StartUpEnvironment);                    \
  }
