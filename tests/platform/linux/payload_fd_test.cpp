// The descriptors that carry the session-bus interface's large answers: a
// sealed memory file read back whole by the reader, whatever its size, the
// reader's bound, and a pipe as another program may send.

#include "platform/linux/dbus/payload_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

namespace vemra::platform::linux_x11 {
namespace {

TEST(PayloadFd, CarriesEveryByteOfAnyAnswerAndCannotBeChanged) {
  // Empty, one byte, bytes with NULs, and more than one message may carry.
  std::string big(kMaxBusPayload + 12345, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>(i % 251);
  for (const std::string& bytes : {std::string(), std::string("a"), std::string("a\0b\xff", 4), big}) {
    auto fd = payload_fd(bytes);
    ASSERT_TRUE(fd) << fd.error().message;
    auto read = read_payload_fd(*fd);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->size(), bytes.size());
    EXPECT_TRUE(*read == bytes);
    // Read again from its start: the reader does not depend on the offset.
    auto again = read_payload_fd(*fd);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), bytes.size());
    // Sealed: the receiver cannot write, grow or shrink it.
    EXPECT_EQ(::write(*fd, "z", 1), -1);
    EXPECT_NE(::ftruncate(*fd, static_cast<off_t>(bytes.size() + 1)), 0);
    const int seals = ::fcntl(*fd, F_GET_SEALS);
    EXPECT_EQ(seals & (F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL),
              F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
    ::close(*fd);
  }
}

TEST(PayloadFd, TheReaderRefusesMoreThanItsBound) {
  auto fd = payload_fd(std::string(1000, 'y'));
  ASSERT_TRUE(fd);
  auto refused = read_payload_fd(*fd, 999);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, RemoteErrorKind::failed);
  EXPECT_NE(refused.error().message.find("999"), std::string::npos) << refused.error().message;
  auto exact = read_payload_fd(*fd, 1000);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 1000u);
  ::close(*fd);
}

TEST(PayloadFd, ReadsAPipeToItsEnd) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string sent(300000, 'p');  // more than a pipe holds at once
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < sent.size()) {
      const ssize_t wrote = ::write(ends[1], sent.data() + done, sent.size() - done);
      if (wrote <= 0) break;
      done += static_cast<std::size_t>(wrote);
    }
    ::close(ends[1]);
  });
  auto read = read_payload_fd(ends[0]);
  writer.join();
  ::close(ends[0]);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_TRUE(*read == sent);
  // A pipe that never ends is cut off at the bound, not read forever (its
  // writer then fails with EPIPE instead of being ended by SIGPIPE).
  std::signal(SIGPIPE, SIG_IGN);
  ASSERT_EQ(::pipe(ends), 0);
  std::thread endless([&] {
    const std::string chunk(65536, 'e');
    while (::write(ends[1], chunk.data(), chunk.size()) > 0) {
    }
  });
  auto refused = read_payload_fd(ends[0], 1 << 20);
  ::close(ends[0]);  // the writer's next write fails and it ends
  endless.join();
  ::close(ends[1]);
  EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace vemra::platform::linux_x11
