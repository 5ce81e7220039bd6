// Requests through the connection against the loopback engine: retry on 409, re-connect
// after 401, error capture, headers, kept-alive connections, logging and the failures of a
// real network.
#include <gtest/gtest.h>

#include <chrono>
#include <tuple>

#include "support/engine_fixture.h"
#include "transport/rhevConnection.h"
#include "xml/rhevParser.h"

namespace Hypervale {
namespace {

using hvtest::Answer;
using hvtest::Fixture;

const char kVms[] = "/ovirt-engine/api/vms";
const char kVmsPath[] = "ovirt-engine/api/vms";

class ConnectionTest : public hvtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    serveApiRoot("v4/api.xml");
    connectWorkers(connection, parser);
  }

  // A request that got no answer leaves code 0 and a reason naming the engine and the
  // request, never a secret.
  void expectTransportReason() {
    const std::string reason = connection.getLastError();
    EXPECT_EQ(connection.getLastErrorCode(), 0);
    EXPECT_EQ(reason.rfind("No answer from the engine at [" + server() + "] to ", 0), 0u) << reason;
    EXPECT_GT(reason.size(), reason.find("]: ") + 3) << reason;
    EXPECT_EQ(reason.find(hvtest::TestPassword()), std::string::npos);
  }

  TzRhevParser parser;
  TzRhevConnection connection;
  std::string response;
};

// A conflict is waited out for at most four sends; a 401 re-connects once and sends again.
TEST_F(ConnectionTest, ConflictsAreWaitedOutAndUnauthorizedReconnectsOnce) {
  const Answer busy = Answer::engineFault(409, "Operation Failed", "busy");
  engine->script("GET", kVms, {busy, busy, Answer::xml(200, "<vms/>")});
  EXPECT_TRUE(connection.get(kVmsPath, response, true));
  EXPECT_EQ(response, "<vms/>");
  EXPECT_EQ(count("GET", kVms), 3u);
  EXPECT_EQ(sleeps.sleeps(), (std::vector<unsigned long>{5000, 5000}));

  engine->answer("POST", kVms, Answer::engineFault(409, "Operation Failed", "still busy"));
  EXPECT_FALSE(connection.post(kVmsPath, "<vm/>", response));
  EXPECT_EQ(count("POST", kVms), 4u);
  EXPECT_EQ(connection.getLastErrorCode(), 409);
  EXPECT_EQ(connection.getLastError(), "still busy");

  engine->clearRequests();
  engine->script("GET", kVms, {Answer::xml(401, "<fault/>"), Answer::xml(200, "<vms/>")});
  EXPECT_TRUE(connection.get(kVmsPath, response, true));
  EXPECT_TRUE(connection.isConnected());
  // The re-connect (certificate probe, API root) drops the kept connections: it and the
  // resend go over a new one.
  const auto sent = engine->requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].path + sent[2].path, "/ovirt-engine/services/pki-resource/ovirt-engine/api");
  EXPECT_NE(sent[2].connection, sent[0].connection);
  EXPECT_EQ(sent[3].connection, sent[2].connection);
  // The fourth conflict above is waited out too; the re-connect waits 2 s.
  EXPECT_EQ(sleeps.sleeps(),
            (std::vector<unsigned long>{5000, 5000, 5000, 5000, 5000, 5000, 2000}));

  engine->answer("DELETE", kVms, Answer::xml(401, "<fault/>"));
  EXPECT_FALSE(connection.del(kVmsPath, "", response));
  EXPECT_EQ(count("DELETE", kVms), 2u);  // no second re-connect
  EXPECT_EQ(count("GET", "/ovirt-engine/api"), 2u);
  EXPECT_EQ(connection.getLastErrorCode(), 401);

  // A re-connect the API root answers 404 (an engine restarting) fails the request: the
  // resource's own answer was the 401, never a "not found".
  engine->answer("GET", "/ovirt-engine/api", Answer::xml(404, ""));
  EXPECT_FALSE(connection.del(kVmsPath, "", response));
  EXPECT_EQ(connection.getLastErrorCode(), 401);
  EXPECT_EQ(connection.getLastError().rfind("Re-connecting to [", 0), 0u);
  serveApiRoot("v4/api.xml");

  // The session and the password are gone: the failed re-connect leaves the connection down.
  engine->setPassword("changed");
  EXPECT_FALSE(connection.get("ovirt-engine/api/tags", response, true));
  EXPECT_FALSE(connection.isConnected());
  engine->clearRequests();
  EXPECT_FALSE(connection.checkConnection());
  EXPECT_TRUE(engine->requests().empty());
}

// An engine closes kept-alive connections once they idle too long, or when it restarts: the
// next request goes over a new connection and never fails, whatever its method.
TEST_F(ConnectionTest, ConnectionsTheEngineClosedWhileIdleAreReplaced) {
  engine->answer("*", kVms, Answer::xml(200, "<vms/>"));
  for (const HTTP_REQ_TYPE method : {HTTP_REQ_GET, HTTP_REQ_POST, HTTP_REQ_PUT, HTTP_REQ_DELETE}) {
    SCOPED_TRACE(TzLibCurl::GetHttpReqTypeString(method));
    engine->closeNextIdleConnection();
    ASSERT_TRUE(connection.get(kVmsPath, response, true));  // answered, then closed
    const size_t accepted = engine->acceptedConnections();
    engine->clearRequests();
    EXPECT_TRUE(connection.sendReq(method, kVmsPath, "<vm/>", response, true));
    EXPECT_GT(engine->acceptedConnections(), accepted);
    EXPECT_EQ(count("*", kVms), 1u);  // a POST above all is never sent twice
  }
  EXPECT_TRUE(logs.errors().empty()) << logs.all();
}

TEST_F(ConnectionTest, EngineFaultsBecomeTheLastErrorOfTheLatestAttempt) {
  const std::tuple<Answer, const char*, bool> cases[] = {
      // answer, last error, unreadable
      // Without a fault text the last error names the request the engine refused.
      {Answer::xml(500, ""), "The engine answered 500 to POST [ovirt-engine/api/vms]", false},
      {Answer::html(502, "<html><body><h1>Proxy Error</h1></body></html>"),
       "The engine answered 502 to POST [ovirt-engine/api/vms]", true},
      {Answer::xml(500, "<usage_message><message>m</message></usage_message>"),
       "The engine answered 500 to POST [ovirt-engine/api/vms]", true},
      {Answer::xml(404, Fixture("v4/fault.xml")), "Vm [name] required for add", false},
      {Answer::xml(400, Fixture("v4/action-with-fault.xml")), "mydetail", false},
      {Answer::xml(500, Fixture("v3/action-with-fault.xml")),
       "[Cannot stop VM. VM is not running.]", false},
  };
  for (const auto& [answer, lastError, unreadable] : cases) {
    engine->answer("POST", kVms, answer);
    logs.clear();
    EXPECT_FALSE(connection.post(kVmsPath, "<vm><name>x</name></vm>", response));
    EXPECT_EQ(connection.getLastError(), lastError);
    EXPECT_EQ(connection.getLastErrorCode(), answer.status);
    EXPECT_EQ(response, answer.body);
    EXPECT_TRUE(logs.containsError("Error: " + std::to_string(answer.status) + ". POST [https://" +
                                   server() + "/ovirt-engine/api/vms]"));
    EXPECT_EQ(logs.containsError("Unable to parse last error from response"), unreadable);
  }
  // A failure the caller does not report leaves its text alone and logs nothing, but still
  // replaces the last error; a success clears the text and keeps the code.
  engine->answer("GET", "/ovirt-engine/api/hosts", Answer::xml(404, Fixture("v4/fault.xml")));
  logs.clear();
  response = "caller's text";
  EXPECT_FALSE(connection.get("ovirt-engine/api/hosts", response, false));
  EXPECT_EQ(response + connection.getLastError(), "caller's text");
  EXPECT_EQ(connection.getLastErrorCode(), 404);
  EXPECT_TRUE(logs.errors().empty()) << logs.all();
  engine->answer("POST", kVms, Answer::xml(400, Fixture("v4/fault.xml")));
  EXPECT_FALSE(connection.post(kVmsPath, "<vm/>", response));
  engine->answer("GET", kVms, Answer::xml(200, "<vms/>"));
  EXPECT_TRUE(connection.get(kVmsPath, response, true));
  EXPECT_EQ(connection.getLastError(), "");
  EXPECT_EQ(connection.getLastErrorCode(), 400);
}

// Every request carries the common headers and its body, and nothing of the request before it
// (requests send with the libcurl handles earlier ones gave back). Requests share kept-alive
// connections and only a POST opens one of its own; "nRhevReuseConnections" 0 gives each its own.
TEST_F(ConnectionTest, EveryRequestCarriesTheCommonHeadersAndItsBody) {
  engine->answer("*", kVms, Answer::xml(200, "<vm/>"));
  const std::pair<HTTP_REQ_TYPE, std::string> sends[] = {
      {HTTP_REQ_POST, "<vm><name>a</name></vm>"},
      {HTTP_REQ_PUT, "<vm><name>b</name></vm>"},
      {HTTP_REQ_DELETE, "<action><detach>true</detach></action>"},
      {HTTP_REQ_DELETE, ""},
      {HTTP_REQ_GET, ""}};
  // Request and response lines with their level: trace level 2 (line level 4), 0 with debug;
  // an empty request body is not logged.
  const auto bodyLines = [this] {
    std::string lines;
    for (const auto& line : logs.lines()) {
      if (line.message.rfind("Re", 0) != 0) continue;
      lines += line.message.substr(0, 3) + std::to_string(line.level);
    }
    return lines;
  };
  for (const auto& [reuse, opened] : {std::pair<const char*, size_t>{"1", 1}, {"0", 5}}) {
    SCOPED_TRACE(std::string("nRhevReuseConnections=") + reuse);
    config.set("nRhevReuseConnections", reuse);
    engine->clearRequests();
    logs.clear();
    const size_t accepted = engine->acceptedConnections();
    for (const auto& [method, body] : sends) {
      ASSERT_TRUE(connection.sendReq(method, kVmsPath, body, response, true));
    }
    EXPECT_EQ(engine->acceptedConnections() - accepted, opened);
    const auto requests = engine->requests();
    ASSERT_EQ(requests.size(), 5u);
    for (size_t i = 0; i < requests.size(); ++i) {
      const auto& r = requests[i];
      EXPECT_EQ(r.method, TzLibCurl::GetHttpReqTypeString(sends[i].first));
      EXPECT_EQ(r.body, sends[i].second);
      EXPECT_TRUE(r.tls);
      EXPECT_EQ(r.user, "admin@internal");
      EXPECT_EQ(r.header("Content-Type") + r.header("Accept"), "application/xmlapplication/xml");
      EXPECT_EQ(r.header("User-Agent"), "curl/7.32.0");
      EXPECT_FALSE(r.headers.has("Version"));  // the first attempt succeeded: no version announced
    }
    EXPECT_EQ(bodyLines(), "Req4Res4Req4Res4Req4Res4Res4Res4");
  }
  connection.enableDebug();
  logs.clear();
  ASSERT_TRUE(connection.post(kVmsPath, "<vm/>", response));
  EXPECT_EQ(bodyLines(), "Req2Res2");
  EXPECT_TRUE(
      logs.contains("Response from POST [https://" + server() + "/ovirt-engine/api/vms]: <vm/>"));
}

// A body larger than an announced length sets aside at once arrives in parts and is handed
// over whole, byte for byte, having set aside no more than it holds.
TEST_F(ConnectionTest, LargeBodiesArriveWhole) {
  std::string body;
  for (size_t i = 0; body.size() < (20u << 20) + 12345; ++i) body += std::to_string(i) + ' ';
  engine->answer("GET", kVms, Answer::xml(200, body));
  TransportSettings settings;
  settings.caFile = engine->caFile();
  TzLibCurl client;
  const std::string credentials = std::string("admin@internal:") + hvtest::TestPassword();
  ASSERT_TRUE(client.TzLibCurlInit(settings, "Accept: application/xml", true) &&
              client.TzLibCurlAppendHeader(HTTP_HDR_CREDENTIALS, credentials.c_str()));
  ASSERT_TRUE(client.TzLibCurlSendHttpReq(HTTP_REQ_GET, ("https://" + server() + kVms).c_str(),
                                          nullptr, 0, false, nullptr));
  EXPECT_LE(client.GetReservedBytes(), body.size() + 4096);
  client.TakeHttpResponse(response);
  EXPECT_TRUE(response == body) << response.size() << " bytes of " << body.size();
}

TEST_F(ConnectionTest, UnsafeUrlBytesAreEncodedAndDelimitersKept) {
  connection.get("ovirt-engine/api/vms?search=name=my vm\"<\\>\xC3\xA9#1&max=5", response, false);
  // Links from engine hrefs start with "/": the URL still has a single slash after the server.
  connection.get("/ovirt-engine/api/vms/1/snapshots", response, false);
  const auto requests = engine->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target,
            "/ovirt-engine/api/vms?search=name=my%20vm%22%3C%5C%3E%C3%A9%231&max=5");
  EXPECT_EQ(requests[1].target, "/ovirt-engine/api/vms/1/snapshots");
}

// Whatever a caller hands the HTTP client, the password and the engine session go over TLS or
// not at all, and a URL with user information is refused before anything is sent.
TEST_F(ConnectionTest, CredentialsTravelOnlyOverTls) {
  const std::string credentials = std::string("admin@internal:") + hvtest::TestPassword();
  const std::string root = server() + "/ovirt-engine/api";
  // URL, whether the caller writes the header itself, whether the request is sent and authorized.
  const std::tuple<std::string, bool, bool, bool> cases[] = {
      {"https://" + root, false, true, true},
      {"http://" + root, false, true, false},
      {"HTTP://" + root, true, true, false},
      {root, false, true, false},  // libcurl's default is http
      {"https://admin:" + std::string(hvtest::TestPassword()) + "@" + root, false, false, false},
      // Escaping turns '#' into "%23", which libcurl reads as part of the user information.
      {"https://" + server() + "#@127.0.0.1:1/", false, false, false},
  };
  for (const auto& [url, rawHeader, sent, authorized] : cases) {
    SCOPED_TRACE(url);
    engine->clearRequests();
    logs.clear();
    TzLibCurl client;
    ASSERT_TRUE(client.TzLibCurlInit("Content-Type: application/xml", true, false, nullptr));
    ASSERT_TRUE(rawHeader
                    ? client.TzLibCurlAppendHeader(HTTP_HDR_LINE,
                                                   "Authorization: Basic YWRtaW5AaW50ZXJuYWw6cHc=")
                    : client.TzLibCurlAppendHeader(HTTP_HDR_CREDENTIALS, credentials.c_str()));
    ASSERT_TRUE(client.TzLibCurlAppendHeader(HTTP_HDR_SESSION, "JSESSIONID=kept-session"));
    ASSERT_TRUE(client.TzLibCurlAppendHeader(HTTP_HDR_LINE, "Prefer: persistent-auth"));
    client.TzLibCurlSendHttpReq(HTTP_REQ_GET, url.c_str(), nullptr, 0, false, nullptr);
    const auto requests = engine->requests();
    ASSERT_EQ(requests.size(), sent ? 1u : 0u);
    if (sent) {
      EXPECT_EQ(requests[0].headers.has("Authorization"), authorized);
      EXPECT_EQ(requests[0].header("Cookie"), authorized ? "JSESSIONID=kept-session" : "");
      EXPECT_EQ(requests[0].headers.has("Prefer"), authorized);
      EXPECT_EQ(logs.containsError("Credentials are not sent over plain HTTP"), !authorized);
    } else {
      EXPECT_TRUE(logs.containsError("the URL carries user information"));
    }
  }
}

// A connection kept from an earlier request that closes before any byte of the answer looks
// like one the engine closed while idle: a GET is sent once more on a new connection. A POST
// always goes over a new connection and is never sent twice.
TEST_F(ConnectionTest, NetworkFailuresEndCleanly) {
  config.set("nRhevStallTimeoutSec", "1").set("nRhevMaxResponseBytes", "1000");
  // Method, answer, the failure logged, sends.
  const std::tuple<HTTP_REQ_TYPE, Answer, const char*, size_t> cases[] = {
      {HTTP_REQ_GET, Answer::drop(), "Transport failure", 2},
      {HTTP_REQ_POST, Answer::drop(), "Transport failure", 1},
      {HTTP_REQ_GET, Answer::partial(200, std::string(4000, 'x')), "Transport failure", 1},
      {HTTP_REQ_GET, Answer::stall(std::chrono::milliseconds(20000)), "Transport failure", 1},
      {HTTP_REQ_GET, Answer::xml(200, "<vms>" + std::string(5000, ' ') + "</vms>"),
       "larger than the limit of 1000 bytes", 1},
  };
  engine->answer("GET", "/ovirt-engine/api/hosts", Answer::xml(200, "<hosts/>"));
  int row = 0;
  for (const auto& [method, answer, reason, sends] : cases) {
    SCOPED_TRACE(row++);
    engine->answer("*", kVms, answer);
    ASSERT_TRUE(connection.get("ovirt-engine/api/hosts", response, true));  // one to reuse
    engine->clearRequests();
    logs.clear();
    const std::string body = method == HTTP_REQ_POST ? "<vm/>" : "";
    EXPECT_FALSE(connection.sendReq(method, kVmsPath, body, response, true));
    EXPECT_EQ(connection.getLastErrorCode(), 0);  // no answer: not retried
    EXPECT_EQ(count("*", kVms), sends);
    EXPECT_TRUE(logs.containsError(reason)) << logs.all();
    expectTransportReason();
  }
  // A body of exactly the limit is taken; one byte more is not.
  const std::string limit = "<vms>" + std::string(1000 - 11, ' ') + "</vms>";
  engine->answer("GET", kVms, Answer::xml(200, limit));
  EXPECT_TRUE(connection.get(kVmsPath, response, true));
  EXPECT_EQ(response.size(), 1000u);
  engine->answer("GET", kVms, Answer::xml(200, limit + " "));
  EXPECT_FALSE(connection.get(kVmsPath, response, true));
  // An engine that went away: the connection is refused.
  engine->stop();
  EXPECT_FALSE(connection.get(kVmsPath, response, true));
  expectTransportReason();
}

}  // namespace
}  // namespace Hypervale
