// One portal request's life on a private session bus (scripts/with-session-bus.sh): no portal,
// an answer, a refused call, and a portal that never answers, each ending the request once.

#include "platform/linux/desktop/portal_request.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/main_loop.h"
#include "platform/portal_on_bus.h"

namespace tamboro::testing {
namespace {

constexpr const char* kInterface = "org.freedesktop.portal.Background";

// A portal of the test's own: RequestBackground answers with the request's path and then, as
// `reply` says, its Response signal, an error, or nothing at all.
class FakePortal {
 public:
  enum class Reply { Respond, Refuse, Never };

  explicit FakePortal(Reply reply)
      : reply_(reply),
        portal_(R"xml(
      <interface name="org.freedesktop.portal.Background">
        <method name="RequestBackground">
          <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
          <arg type="o" direction="out"/>
        </method>
        <property name="version" type="u" access="read"/>
      </interface>)xml",
                [this](const char* sender, GVariant* parameters, GDBusMethodInvocation* call) {
                  request(sender, parameters, call);
                }) {}

 private:
  void request(const char* sender, GVariant* parameters, GDBusMethodInvocation* call) {
    if (reply_ == Reply::Refuse) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.portal.Error.Failed",
                                                 "not now");
      return;
    }
    GVariant* options = nullptr;
    const char* token = "";
    g_variant_get(parameters, "(&s@a{sv})", nullptr, &options);
    g_variant_lookup(options, "handle_token", "&s", &token);
    const std::string path = PortalOnTheBus::accept(sender, token, call);
    g_variant_unref(options);
    if (reply_ == Reply::Never) return;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "background", g_variant_new_boolean(TRUE));
    portal_.respond(sender, path, 0, &results);
  }

  Reply reply_;
  PortalOnTheBus portal_;
};

// What one request ended with: the outcome, and for an answer whether "background" was granted.
struct Ended {
  int calls = 0;
  PortalAnswer::Outcome outcome{};
  std::string why;
  bool background = false;
};

Ended request_and_wait(std::chrono::milliseconds answer_limit) {
  Ended ended;
  send_portal_request(
      {.interface = kInterface,
       .method = "RequestBackground",
       .parameters =
           [](const std::string& token) {
             GVariantBuilder options;
             g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
             g_variant_builder_add(&options, "{sv}", "handle_token",
                                   g_variant_new_string(token.c_str()));
             return g_variant_new("(sa{sv})", "", &options);
           },
       .answer_limit = answer_limit},
      [&ended](const PortalAnswer& answer) {
        ++ended.calls;
        ended.outcome = answer.outcome;
        ended.why = answer.why;
        gboolean value = FALSE;
        if (answer.results && g_variant_lookup(answer.results, "background", "b", &value))
          ended.background = value;
      });
  EXPECT_TRUE(loop_until([&] { return ended.calls > 0; }));
  // Whatever ended it, nothing else may end it again: the limit's timer, the signal.
  loop_until([] { return false; }, std::chrono::seconds(1));
  return ended;
}

TEST(PortalRequestTest, EndsOnceWithWhatThePortalDid) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
      << "run this test through scripts/with-session-bus.sh";
  using Outcome = PortalAnswer::Outcome;
  const struct {
    const char* name;
    std::optional<FakePortal::Reply> portal;
    Outcome outcome;
    const char* why;
    bool background;
  } cases[] = {
      {"no portal on the bus", std::nullopt, Outcome::NoPortal, "", false},
      {"an answer at once", FakePortal::Reply::Respond, Outcome::Answered, "", true},
      {"a refused call", FakePortal::Reply::Refuse, Outcome::Failed, "not now", false},
      {"no answer in time", FakePortal::Reply::Never, Outcome::Failed, "no answer within 300 ms",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FakePortal> portal;
    if (c.portal) portal.emplace(*c.portal);
    const Ended ended = request_and_wait(std::chrono::milliseconds(300));
    EXPECT_EQ(ended.calls, 1);
    EXPECT_EQ(ended.outcome, c.outcome);
    EXPECT_NE(ended.why.find(c.why), std::string::npos) << ended.why;
    EXPECT_EQ(ended.background, c.background);
  }
}

}  // namespace
}  // namespace tamboro::testing
