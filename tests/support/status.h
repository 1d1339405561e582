// A Status holds an error when the call failed, so EXPECT_TRUE(status) would read as "it
// worked" while meaning the opposite. These say what they mean and print the error text.
#pragma once

#include <gtest/gtest.h>

#include "platform/error.h"

namespace plenvik::testing {

inline ::testing::AssertionResult succeeded(const Status& status) {
  if (!status) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed: " << status->text();
}

inline ::testing::AssertionResult failed(const Status& status) {
  if (status) return ::testing::AssertionSuccess() << "failed: " << status->text();
  return ::testing::AssertionFailure() << "succeeded where a failure was expected";
}

}  // namespace plenvik::testing

#define EXPECT_OK(status) EXPECT_TRUE(::plenvik::testing::succeeded(status))
#define ASSERT_OK(status) ASSERT_TRUE(::plenvik::testing::succeeded(status))
#define EXPECT_FAILS(status) EXPECT_TRUE(::plenvik::testing::failed(status))
#define ASSERT_FAILS(status) ASSERT_TRUE(::plenvik::testing::failed(status))
