// The bodies the window's page hands over before a write command: what they may hold together.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/save_targets.hpp"

namespace vx::platform {
namespace {

using Clock = std::chrono::steady_clock;

TEST(Uploads, TheOldestGoToKeepWithinTheirNumberTheirBytesAndTheirTime) {
  const auto t0 = Clock::now();
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i)
    names.push_back(put_upload(std::string(1, static_cast<char>('a' + i)), t0 + std::chrono::seconds(i)));
  // A body that fills the bytes held but two: the two oldest make room for it.
  const std::string large(kUploadBytesHeld - 1, 'x');
  const std::string big = put_upload(large, t0 + std::chrono::seconds(3));
  EXPECT_FALSE(take_upload(names[0], t0 + std::chrono::seconds(4)));
  EXPECT_FALSE(take_upload(names[1], t0 + std::chrono::seconds(4)));
  EXPECT_EQ(take_upload(names[2], t0 + std::chrono::seconds(4)), std::optional<std::string>("c"));
  EXPECT_EQ(take_upload(big, t0 + std::chrono::seconds(4))->size(), large.size());
  EXPECT_FALSE(take_upload(big, t0 + std::chrono::seconds(4))) << "taken once";

  // At most kUploadsHeld at once; none past its time.
  names.clear();
  for (std::size_t i = 0; i <= kUploadsHeld; ++i) names.push_back(put_upload("x", t0 + std::chrono::seconds(10 + i)));
  EXPECT_FALSE(take_upload(names[0], t0 + std::chrono::seconds(20)));
  EXPECT_TRUE(take_upload(names[1], t0 + std::chrono::seconds(20)));
  EXPECT_FALSE(take_upload(names[2], t0 + std::chrono::seconds(15) + kUploadLife));
}

}  // namespace
}  // namespace vx::platform
