// Which route a path finds, and which tables are wiring faults.
#include "mcp/http/route_table.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace orvik::mcp {
namespace {

// Never asked to answer: the table only hands out its address.
class Named final : public RequestHandler {
 public:
  boost::asio::awaitable<bool> serveRequest(HttpConnection&, const HttpRequest&, const RequestTarget&,
                                            ReplyShape) override {
    // The co_return is what makes this body a coroutine; a plain return of false would not convert
    // to the awaitable return type.
    co_return false;
  }
};

TEST(RouteTableTest, APathFindsItsExactRouteElseTheLongestTreeElseTheFallback) {
  // Handlers are told apart by address alone. The one named exact serves two paths, so a match on
  // it does not say which of the two routes was found.
  Named exact, tree, deeper, slashTree, fallback;
  RouteTable routes;
  routes.add("/mcp", exact);
  routes.addTree("/docs", tree);
  // Nested inside /docs to show that the longer tree wins, and only at a segment boundary:
  // /docs/api/v1 goes to deeper, while /docs/apix merely shares its letters and stays with tree.
  routes.addTree("/docs/api", deeper);
  routes.add("/docs/api/exact", exact);
  // With the slash in its name, this tree covers /files/ and /files/a but not /files, whereas
  // /docs, added without one, covers the bare path too.
  routes.addTree("/files/", slashTree);
  struct Case {
    const char* path;
    const RequestHandler* handler;  // nullptr: no route
  };
  const Case cases[] = {
      {"/mcp", &exact},
      {"/mcp/", nullptr},
      {"/mcpx", nullptr},
      {"/MCP", nullptr},
      {"/", nullptr},
      {"", nullptr},
      {"/docs", &tree},
      {"/docs/", &tree},
      {"/docs/x/y", &tree},
      {"/docsx", nullptr},
      {"/docs/api", &deeper},
      {"/docs/api/v1", &deeper},
      {"/docs/apix", &tree},
      {"/docs/api/exact", &exact},
      {"/docs/api/exact/more", &deeper},
      {"/files/", &slashTree},
      {"/files/a", &slashTree},
      {"/files", nullptr},
  };
  for (const auto& c : cases) {
    const Route* found = routes.find(c.path);
    EXPECT_EQ(found ? found->handler : nullptr, c.handler) << c.path;
  }

  // The second pass repeats the same paths: rows that found nothing must now give the fallback,
  // even the empty path, and the other rows must not change.
  routes.addFallback(fallback);
  for (const auto& c : cases) {
    const Route* found = routes.find(c.path);
    ASSERT_NE(found, nullptr) << c.path;
    EXPECT_EQ(found->handler, c.handler ? c.handler : &fallback) << c.path;
  }
}

TEST(RouteTableTest, ARouteKeepsItsOptionsAndTheDefaultsAreThoseOfAnEndpoint) {
  Named plain, probe;
  RouteTable routes;
  routes.add("/plain", plain);
  // The readsBody = false is needed here, since servedWhileStopping with a body read is refused by
  // add.
  routes.add("/probe", probe, {.needsToken = false, .readsBody = false, .servedWhileStopping = true});
  const Route* p = routes.find("/plain");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->options.needsToken);
  EXPECT_TRUE(p->options.readsBody);
  EXPECT_FALSE(p->options.servedWhileStopping);
  const Route* q = routes.find("/probe");
  ASSERT_NE(q, nullptr);
  EXPECT_FALSE(q->options.needsToken);
  EXPECT_FALSE(q->options.readsBody);
  EXPECT_TRUE(q->options.servedWhileStopping);
}

TEST(RouteTableTest, WiringFaultsThrowAndLeaveTheTableAsItWas) {
  Named first, second;
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; table and handler
    // come in as arguments.
    void (*wire)(RouteTable&, RequestHandler&);
  };
  const Case cases[] = {
      {"the same path twice", [](RouteTable& t, RequestHandler& h) { t.add("/a", h); }},
      {"the same tree twice", [](RouteTable& t, RequestHandler& h) { t.addTree("/t", h); }},
      {"a path without its slash", [](RouteTable& t, RequestHandler& h) { t.add("b", h); }},
      {"an empty path", [](RouteTable& t, RequestHandler& h) { t.addTree("", h); }},
      {"served while stopping with a body read",
       [](RouteTable& t, RequestHandler& h) { t.add("/c", h, {.servedWhileStopping = true}); }},
      {"a second fallback", [](RouteTable& t, RequestHandler& h) { t.addFallback(h); }},
  };
  // Each fault gets a fresh table filled with first and is wired with second, so a replaced or
  // leftover route would show up as the wrong handler.
  for (const auto& c : cases) {
    RouteTable routes;
    routes.add("/a", first);
    routes.addTree("/t", first);
    routes.addFallback(first);
    EXPECT_THROW(c.wire(routes, second), std::logic_error) << c.name;
    // /a and /t/x check the routes already there; /b and /c must still reach the fallback, as the
    // rejected additions left nothing behind.
    for (const char* path : {"/a", "/t/x", "/b", "/c"}) {
      const Route* found = routes.find(path);
      ASSERT_NE(found, nullptr) << c.name << " " << path;
      EXPECT_EQ(found->handler, &first) << c.name << " " << path;
    }
  }
  // An exact path and a tree of the same name are two routes.
  RouteTable both;
  both.add("/a", first);
  EXPECT_NO_THROW(both.addTree("/a", second));
  EXPECT_EQ(both.find("/a")->handler, &first);
  EXPECT_EQ(both.find("/a/b")->handler, &second);
}

}  // namespace
}  // namespace orvik::mcp
