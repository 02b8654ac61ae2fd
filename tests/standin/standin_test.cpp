#include <gtest/gtest.h>

#include "standin.h"

TEST(Standin, ServesOnLoopbackAndFailsOnDemand) {
  standin::Server server;
  ASSERT_GT(server.Start(), 0);
  httplib::Client client("127.0.0.1", server.port());
  auto ok = client.Get("/health");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);

  server.FailNext("/health", 503, 2);
  EXPECT_EQ(client.Get("/health")->status, 503);
  EXPECT_EQ(client.Get("/health")->status, 503);
  EXPECT_EQ(client.Get("/health")->status, 200);

  server.FailNext("/health", 0);
  auto dropped = client.Get("/health");
  EXPECT_TRUE(!dropped || dropped->status != 200);
  // Dropped and refused requests count too: 1 at first, 3 around the 503s, 1 dropped.
  EXPECT_EQ(server.Hits("/health"), 5);
}
