// Requests through the connection against the loopback engine: retry on 409, re-connect
// after 401, error capture, headers, logging and the failures of a real network.
#include <gtest/gtest.h>

#include <chrono>

#include "support/engine_fixture.h"
#include "transport/rhevConnection.h"
#include "xml/rhevParser.h"

namespace Hypervale {
namespace {

using hvtest::Answer;
using hvtest::Fixture;

const char kVms[] = "/ovirt-engine/api/vms";
const char kCa[] = "/ovirt-engine/services/pki-resource?resource=ca-certificate&format=X509-PEM-CA";

class ConnectionTest : public hvtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    serveApiRoot("v4/api.xml");
  }

  void connectAndAttachParser() { connectWorkers(connection, parser); }

  TzRhevParser parser;
  TzRhevConnection connection;
};

TEST_F(ConnectionTest, ConflictsAreWaitedOutForAtMostFourSends) {
  connectAndAttachParser();
  engine->script(
      "GET", kVms,
      {Answer::engineFault(409, "Operation Failed", "busy"),
       Answer::engineFault(409, "Operation Failed", "busy"), Answer::xml(200, "<vms/>")});
  std::string response;
  EXPECT_TRUE(connection.get("ovirt-engine/api/vms", response, true));
  EXPECT_EQ(response, "<vms/>");
  EXPECT_EQ(count("GET", kVms), 3u);
  EXPECT_EQ(sleeps.sleeps(), (std::vector<unsigned long>{5000, 5000}));

  engine->reset();
  engine->answer("POST", kVms, Answer::engineFault(409, "Operation Failed", "still busy"));
  EXPECT_FALSE(connection.post("ovirt-engine/api/vms", "<vm/>", response));
  EXPECT_EQ(count("POST", kVms), 4u);
  EXPECT_EQ(sleeps.sleeps().size(), 6u);  // the fourth conflict is waited out too
  EXPECT_EQ(connection.getLastErrorCode(), 409);
  EXPECT_EQ(connection.getLastError(), "still busy");
}

TEST_F(ConnectionTest, UnauthorizedReconnectsOnceThenResends) {
  connectAndAttachParser();
  engine->script("GET", kVms, {Answer::xml(401, "<fault/>"), Answer::xml(200, "<vms/>")});
  std::string response;
  EXPECT_TRUE(connection.get("ovirt-engine/api/vms", response, true));
  EXPECT_TRUE(connection.isConnected());
  // The re-connect drops the kept connections: it and the resend go over a new one.
  const auto sent = engine->requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_NE(sent[2].connection, sent[0].connection);
  EXPECT_EQ(sent[3].connection, sent[2].connection);
  EXPECT_EQ(sleeps.sleeps(), (std::vector<unsigned long>{2000}));
  EXPECT_TRUE(logs.containsError("Re-connecting to [" + server() + "] ..."));
  EXPECT_TRUE(logs.containsError("Re-submitting the request: [GET][ovirt-engine/api/vms]"));
  EXPECT_EQ(count("GET", kCa), 1u);
  EXPECT_EQ(count("GET", "/ovirt-engine/api"), 1u);

  engine->reset();
  serveApiRoot("v4/api.xml");
  engine->answer("DELETE", kVms, Answer::xml(401, "<fault/>"));
  EXPECT_FALSE(connection.del("ovirt-engine/api/vms", "", response));
  EXPECT_EQ(count("DELETE", kVms), 2u);  // no second re-connect
  EXPECT_EQ(count("GET", "/ovirt-engine/api"), 1u);
  EXPECT_EQ(connection.getLastErrorCode(), 401);
}

// An engine closes kept-alive connections once they idle too long, or when it restarts: the
// next request goes over a new connection and never fails, whatever its method.
TEST_F(ConnectionTest, ConnectionsTheEngineClosedWhileIdleAreReplaced) {
  connectAndAttachParser();
  engine->answer("*", kVms, Answer::xml(200, "<vms/>"));
  std::string response;
  for (const HTTP_REQ_TYPE method : {HTTP_REQ_GET, HTTP_REQ_POST, HTTP_REQ_PUT, HTTP_REQ_DELETE}) {
    SCOPED_TRACE(TzLibCurl::GetHttpReqTypeString(method));
    engine->closeNextIdleConnection();
    ASSERT_TRUE(connection.get("ovirt-engine/api/vms", response, true));  // answered, then closed
    const size_t accepted = engine->acceptedConnections();
    engine->clearRequests();
    EXPECT_TRUE(connection.sendReq(method, "ovirt-engine/api/vms", "<vm/>", response, true));
    EXPECT_EQ(response, "<vms/>");
    EXPECT_GT(engine->acceptedConnections(), accepted);
    if (method == HTTP_REQ_POST) {
      EXPECT_EQ(count("POST", kVms), 1u);
    }
  }
  EXPECT_TRUE(logs.errors().empty()) << logs.all();
}

TEST_F(ConnectionTest, FailedReconnectLeavesTheConnectionDown) {
  connectAndAttachParser();
  engine->answer("GET", kVms, Answer::xml(401, "<fault/>"));
  engine->setPassword("changed");  // the session and the password are gone
  std::string response;
  EXPECT_FALSE(connection.get("ovirt-engine/api/vms", response, true));
  EXPECT_FALSE(connection.isConnected());
  engine->clearRequests();
  EXPECT_FALSE(connection.checkConnection());
  EXPECT_TRUE(engine->requests().empty());
}

TEST_F(ConnectionTest, EngineFaultsBecomeTheLastError) {
  connectAndAttachParser();
  struct Case {
    Answer answer;
    const char* lastError;
    bool unparsable;
  };
  const Case cases[] = {
      {Answer::xml(404, Fixture("v4/fault.xml")), "Vm [name] required for add", false},
      {Answer::xml(400, Fixture("v4/action-with-fault.xml")), "mydetail", false},
      {Answer::xml(500, Fixture("v3/action-with-fault.xml")),
       "[Cannot stop VM. VM is not running.]", false},
      {Answer::html(502, "<html><body><h1>Proxy Error</h1></body></html>"), "", true},
      {Answer::xml(500, "<usage_message><message>m</message></usage_message>"), "", true},
      {Answer::xml(500, ""), "", false},
  };
  for (const auto& c : cases) {
    engine->answer("POST", kVms, c.answer);
    logs.clear();
    std::string response;
    EXPECT_FALSE(connection.post("ovirt-engine/api/vms", "<vm><name>x</name></vm>", response));
    EXPECT_EQ(connection.getLastError(), c.lastError);
    EXPECT_EQ(connection.getLastErrorCode(), c.answer.status);
    EXPECT_EQ(response, c.answer.body);
    EXPECT_TRUE(logs.containsError("Error: " + std::to_string(c.answer.status) +
                                   ". POST [https://" + server() + "/ovirt-engine/api/vms]"));
    EXPECT_TRUE(logs.containsError("  Req: [<vm><name>x</name></vm>]"));
    EXPECT_EQ(logs.containsError("  Rsp: ["), !c.answer.body.empty());
    EXPECT_EQ(logs.containsError("Unable to parse last error from response"), c.unparsable);
  }
}

TEST_F(ConnectionTest, LastErrorDescribesOnlyTheLatestAttempt) {
  connectAndAttachParser();
  engine->answer("POST", kVms, Answer::xml(400, Fixture("v4/fault.xml")));
  engine->answer("GET", kVms, Answer::xml(200, "<vms/>"));
  engine->answer("GET", "/ovirt-engine/api/hosts", Answer::xml(404, Fixture("v4/fault.xml")));
  std::string response;
  EXPECT_FALSE(connection.post("ovirt-engine/api/vms", "<vm/>", response));
  EXPECT_FALSE(connection.getLastError().empty());
  EXPECT_TRUE(connection.get("ovirt-engine/api/vms", response, true));
  EXPECT_EQ(connection.getLastError(), "");
  EXPECT_EQ(connection.getLastErrorCode(), 400);  // replaced only by the next failure

  EXPECT_FALSE(connection.post("ovirt-engine/api/vms", "<vm/>", response));
  logs.clear();
  response = "caller's text";
  EXPECT_FALSE(connection.get("ovirt-engine/api/hosts", response, false));
  EXPECT_EQ(response, "caller's text");
  EXPECT_EQ(connection.getLastError(), "");
  EXPECT_EQ(connection.getLastErrorCode(), 404);
  EXPECT_TRUE(logs.errors().empty()) << logs.all();
}

// Every request carries the common headers and its body. Requests share kept-alive connections
// and only a POST opens one of its own; "nRhevReuseConnections" 0 gives each its own.
TEST_F(ConnectionTest, EveryRequestCarriesTheCommonHeadersAndItsBody) {
  engine->answer("*", kVms, Answer::xml(200, "<vm/>"));
  for (const auto& [reuse, opened] : {std::pair<const char*, size_t>{"1", 1}, {"0", 5}}) {
    SCOPED_TRACE(std::string("nRhevReuseConnections=") + reuse);
    config.set("nRhevReuseConnections", reuse);
    connectAndAttachParser();
    const size_t accepted = engine->acceptedConnections();
    std::string response;
    ASSERT_TRUE(connection.post("ovirt-engine/api/vms", "<vm><name>a</name></vm>", response));
    ASSERT_TRUE(connection.put("ovirt-engine/api/vms", "<vm><name>b</name></vm>", response));
    ASSERT_TRUE(
        connection.del("ovirt-engine/api/vms", "<action><detach>true</detach></action>", response));
    ASSERT_TRUE(connection.del("ovirt-engine/api/vms", "", response));
    ASSERT_TRUE(connection.get("ovirt-engine/api/vms", response, true));
    EXPECT_EQ(engine->acceptedConnections() - accepted, opened);
    const auto requests = engine->requests();
    ASSERT_EQ(requests.size(), 5u);
    const char* methods[] = {"POST", "PUT", "DELETE", "DELETE", "GET"};
    const char* bodies[] = {"<vm><name>a</name></vm>", "<vm><name>b</name></vm>",
                            "<action><detach>true</detach></action>", "", ""};
    for (size_t i = 0; i < requests.size(); ++i) {
      const auto& r = requests[i];
      EXPECT_EQ(r.method, methods[i]);
      EXPECT_EQ(r.body, bodies[i]);
      EXPECT_TRUE(r.tls);
      EXPECT_EQ(r.user, "admin@internal");
      EXPECT_EQ(r.header("Content-Type"), "application/xml");
      EXPECT_EQ(r.header("Accept"), "application/xml");
      EXPECT_EQ(r.header("User-Agent"), "curl/7.32.0");
      EXPECT_FALSE(r.headers.has("Version"));  // the first attempt succeeded: no version announced
      EXPECT_FALSE(r.headers.has("Expect"));
    }
  }
}

TEST_F(ConnectionTest, UnsafeUrlBytesAreEncodedAndDelimitersKept) {
  connectAndAttachParser();
  std::string response;
  connection.get("ovirt-engine/api/vms?search=name=my vm\"<\\>\xC3\xA9#1&max=5", response, false);
  ASSERT_EQ(engine->requests().size(), 1u);
  EXPECT_EQ(engine->requests()[0].target,
            "/ovirt-engine/api/vms?search=name=my%20vm%22%3C%5C%3E%C3%A9%231&max=5");

  // Links from engine hrefs start with "/": the URL still has a single slash after the server.
  connection.get("/ovirt-engine/api/vms/1/snapshots", response, false);
  EXPECT_EQ(engine->requests()[1].target, "/ovirt-engine/api/vms/1/snapshots");
}

// Whatever a caller hands the HTTP client, the password goes over TLS or not at all, and a
// URL with user information is refused before anything is sent.
TEST_F(ConnectionTest, CredentialsTravelOnlyOverTls) {
  const std::string credentials = std::string("admin@internal:") + hvtest::TestPassword();
  const std::string authorization = "Authorization: Basic YWRtaW5AaW50ZXJuYWw6cHc=";
  const std::string root = server() + "/ovirt-engine/api";
  struct Case {
    std::string url;
    _http_hdr_type_ kind;
    std::string value;
    bool sent;
    bool authorized;
  };
  const Case cases[] = {
      {"https://" + root, HTTP_HDR_CREDENTIALS, credentials, true, true},
      {"http://" + root, HTTP_HDR_CREDENTIALS, credentials, true, false},
      {"HTTP://" + root, HTTP_HDR_LINE, authorization, true, false},
      {root, HTTP_HDR_CREDENTIALS, credentials, true, false},  // libcurl's default is http
      {"https://admin:" + std::string(hvtest::TestPassword()) + "@" + root, HTTP_HDR_CREDENTIALS,
       credentials, false, false},
      // Escaping turns '#' into "%23", which libcurl reads as part of the user information.
      {"https://" + server() + "#@127.0.0.1:1/", HTTP_HDR_CREDENTIALS, credentials, false, false},
  };
  for (const Case& c : cases) {
    engine->clearRequests();
    logs.clear();
    TzLibCurl client;
    ASSERT_TRUE(client.TzLibCurlInit("Content-Type: application/xml", true, false, nullptr));
    ASSERT_TRUE(client.TzLibCurlAppendHeader(c.kind, c.value.c_str()));
    client.TzLibCurlSendHttpReq(HTTP_REQ_GET, c.url.c_str(), nullptr, 0, false, nullptr);
    const auto requests = engine->requests();
    ASSERT_EQ(requests.size(), c.sent ? 1u : 0u) << c.url;
    if (c.sent) {
      EXPECT_EQ(requests[0].headers.has("Authorization"), c.authorized) << c.url;
      EXPECT_EQ(logs.containsError("Credentials are not sent over plain HTTP"), !c.authorized);
    } else {
      EXPECT_TRUE(logs.containsError("the URL carries user information")) << c.url;
    }
  }
}

TEST_F(ConnectionTest, BodiesAreLoggedAtTheDebugLevel) {
  connectAndAttachParser();
  engine->answer("POST", kVms, Answer::xml(201, "<vm id=\"1\"/>"));
  std::string response;
  ASSERT_TRUE(connection.post("ovirt-engine/api/vms", "<vm/>", response));
  ASSERT_TRUE(connection.post("ovirt-engine/api/vms", "", response));
  connection.enableDebug();
  ASSERT_TRUE(connection.post("ovirt-engine/api/vms", "<vm/>", response));
  std::vector<int> requestLevels;
  std::vector<int> responseLevels;
  for (const auto& line : logs.lines()) {
    if (line.message.rfind("Request to POST [", 0) == 0) requestLevels.push_back(line.level);
    if (line.message.rfind("Response from POST [", 0) == 0) responseLevels.push_back(line.level);
  }
  // Line level = 2 + trace level: trace 2 normally, trace 0 after enableDebug.
  EXPECT_EQ(requestLevels, (std::vector<int>{4, 2}));  // an empty body is not logged
  EXPECT_EQ(responseLevels, (std::vector<int>{4, 4, 2}));
  EXPECT_TRUE(logs.contains("Response from POST [https://" + server() +
                            "/ovirt-engine/api/vms]:\n<vm id=\"1\"/> "));
}

// A connection kept from an earlier request that closes before any byte of the answer looks
// like one the engine closed while idle: a GET is sent once more on a new connection. A POST
// always goes over a new connection and is never sent twice.
TEST_F(ConnectionTest, NetworkFailuresEndCleanly) {
  connectAndAttachParser();
  config.set("nRhevStallTimeoutSec", "1").set("nRhevMaxResponseBytes", "1000");
  struct Case {
    const char* name;
    HTTP_REQ_TYPE method;
    Answer answer;
    const char* reason;
    size_t sends;
  };
  const Case cases[] = {
      {"dropped", HTTP_REQ_GET, Answer::drop(), "Transport failure", 2},
      {"dropped post", HTTP_REQ_POST, Answer::drop(), "Transport failure", 1},
      {"partial", HTTP_REQ_GET, Answer::partial(200, std::string(4000, 'x')), "Transport failure",
       1},
      {"stalled", HTTP_REQ_GET, Answer::stall(std::chrono::milliseconds(20000)),
       "Transport failure", 1},
      {"huge", HTTP_REQ_GET, Answer::xml(200, "<vms>" + std::string(5000, ' ') + "</vms>"),
       "larger than the limit of 1000 bytes", 1},
  };
  engine->answer("GET", "/ovirt-engine/api/hosts", Answer::xml(200, "<hosts/>"));
  for (const auto& c : cases) {
    engine->answer("*", kVms, c.answer);
    std::string response;
    ASSERT_TRUE(connection.get("ovirt-engine/api/hosts", response, true));  // one to reuse
    engine->clearRequests();
    logs.clear();
    response = "before";
    const std::string body = c.method == HTTP_REQ_POST ? "<vm/>" : "";
    EXPECT_FALSE(connection.sendReq(c.method, "ovirt-engine/api/vms", body, response, true))
        << c.name;
    EXPECT_EQ(connection.getLastErrorCode(), 0) << c.name;  // no answer: not retried
    EXPECT_EQ(count("*", kVms), c.sends) << c.name;
    EXPECT_TRUE(logs.containsError(c.reason)) << c.name << "\n" << logs.all();
    EXPECT_TRUE(logs.containsError(std::string("Error: 0. ") +
                                   TzLibCurl::GetHttpReqTypeString(c.method) + " ["))
        << c.name;
  }
}

TEST(ConnectionRefusedTest, AClosedPortFailsAtOnce) {
  hvtest::ConfigScope config;
  hvtest::LogCapture logs;
  std::uint16_t port = 0;
  {
    hvtest::TestEngine probe;  // take a free port, then close it
    port = probe.port();
  }
  TzRhevConnection connection;
  std::string response;
  EXPECT_FALSE(connection.connect("127.0.0.1:" + std::to_string(port), "admin", "pw", response));
  EXPECT_FALSE(connection.isConnected());
  EXPECT_TRUE(logs.contains("Error: Failed to get Certificate file"));
  EXPECT_TRUE(logs.containsError("Transport failure for GET [http://127.0.0.1:"));
}

}  // namespace
}  // namespace Hypervale
