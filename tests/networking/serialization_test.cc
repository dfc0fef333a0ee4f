// Request and response serializers: query strings, bodies, validation and decoding.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "networking/property_list.h"
#include "networking/request_serialization.h"
#include "networking/response_serialization.h"
#include "platform/app.h"
#include "utf8_texts.h"

using nlohmann::json;

namespace {

std::string body(const platform::URLRequest& r) { return std::string(r.HTTPBody.begin(), r.HTTPBody.end()); }
Data bytes(const std::string& s) { return Data(s.begin(), s.end()); }

platform::URLResponse reply(long status, const std::string& contentType) {
  platform::URLResponse r;
  r.URL = "http://127.0.0.1/x";
  r.statusCode = status;
  platform::parseContentType(contentType, r);
  return r;
}

}  // namespace

TEST(QueryString, EncodesNestedParametersSortedAndEscaped) {
  struct Case { json params; std::string query; } cases[] = {
      {{{"b", 1}, {"a", {"x", "y"}}, {"c", {{"d", nullptr}}}}, "a%5B%5D=x&a%5B%5D=y&b=1&c%5Bd%5D"},
      {{{"q", "a b&c=d+e/f?g#h"}}, "q=a%20b%26c%3Dd%2Be/f?g%23h"},
      {{{"a[b]", "ü"}, {"t", true}, {"f", 1.5}}, "a%5Bb%5D=%C3%BC&f=1.5&t=1"},
      {json::object(), ""},
  };
  auto s = MCHTTPRequestSerializer::serializer();
  for (const auto& c : cases) {
    auto r = s->requestWithMethod("GET", "http://h/p", c.params);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->URL, "http://h/p?" + c.query) << c.params.dump();
    auto post = s->requestWithMethod("POST", "http://h/p", c.params);
    EXPECT_EQ(body(*post), c.query);
    EXPECT_EQ(post->valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded");
  }
}

TEST(QueryString, UrlHandling) {
  auto s = MCHTTPRequestSerializer::serializer();
  EXPECT_EQ(s->requestWithMethod("GET", "http://h/p", nullptr)->URL, "http://h/p");
  EXPECT_EQ(s->requestWithMethod("DELETE", "http://h/p?x=1", json{{"y", 2}})->URL, "http://h/p?x=1&y=2");
  EXPECT_EQ(s->requestWithMethod("HEAD", "http://h/p?x=1", json::object())->URL, "http://h/p?x=1&");
  auto post = s->requestWithMethod("POST", "http://h/p", nullptr);
  EXPECT_TRUE(post->HTTPBody.empty());
  EXPECT_EQ(post->valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_TRUE(s->requestWithMethod("GET", "no scheme", nullptr)->URL.empty());
}

// A URL checked once is remembered: the verdicts stay those of a first check, in any order.
TEST(QueryString, RepeatedUrlsKeepTheirVerdicts) {
  auto s = MCHTTPRequestSerializer::serializer();
  struct Case { const char* url; bool valid; } cases[] = {
      {"http://h/p", true}, {"http://h/p", true}, {"no scheme", false}, {"http://h/p", true},
      {"no scheme", false}, {"http://[bad/", false}, {"http://[bad/", false}, {"", false},
      {"http://h/p", true}, {"http://h/q", true}, {"http://h/p ", false},
  };
  for (const auto& c : cases) {
    auto r = s->requestWithMethod("GET", c.url, nullptr);
    ASSERT_TRUE(r) << c.url;
    EXPECT_EQ(r->URL, c.valid ? std::string(c.url) : std::string()) << c.url;
  }
}

TEST(RequestSerializer, HeadersSettingsAndCallbacks) {
  setenv("LANGUAGE", "de_DE:en:fr:es:it:nl:pt", 1);
  MCHTTPRequestSerializer s;
  EXPECT_EQ(s.valueForHTTPHeaderField("Accept-Language"), "de-DE;q=1, en;q=0.9, fr;q=0.8, es;q=0.7, it;q=0.6, nl;q=0.5");
  EXPECT_EQ(s.valueForHTTPHeaderField("User-Agent")->rfind("Marvisto/", 0), 0u);
  s.setAuthorizationHeaderFieldWithUsername("Aladdin", "open sesame");
  EXPECT_EQ(s.valueForHTTPHeaderField("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  s.setAuthorizationHeaderFieldWithToken("t");
  EXPECT_EQ(s.valueForHTTPHeaderField("Authorization"), "Token token=\"t\"");
  EXPECT_EQ(s.requestWithMethod("GET", "http://h/", nullptr)->timeoutInterval, platform::URLRequest().timeoutInterval);
  s.setTimeoutInterval(7);
  EXPECT_EQ(s.requestWithMethod("GET", "http://h/", nullptr)->timeoutInterval, 7);
  s.setQueryStringSerializationWithBlock([](const platform::URLRequest&, const json&, std::optional<platform::Error>* e) {
    *e = platform::Error::make("test", 5);
    return std::string("z");
  });
  std::optional<platform::Error> error;
  EXPECT_FALSE(s.requestWithMethod("GET", "http://h/", json{{"a", 1}}, &error));
  EXPECT_EQ(error->code, 5);
}

TEST(RequestSerializer, JsonAndPropertyListBodies) {
  json params = {{"a", {1, 2}}, {"b", "x"}};
  auto j = MCJSONRequestSerializer::serializer()->requestWithMethod("PUT", "http://h/", params);
  EXPECT_EQ(json::parse(body(*j)), params);
  EXPECT_EQ(j->valueForHTTPHeaderField("Content-Type"), "application/json");
  EXPECT_EQ(MCJSONRequestSerializer::serializer()->requestWithMethod("GET", "http://h/", params)->URL, "http://h/?a%5B%5D=1&a%5B%5D=2&b=x");
  auto p = MCPropertyListRequestSerializer::serializer()->requestWithMethod("PATCH", "http://h/", params);
  EXPECT_EQ(MCPropertyListJSONWithData(p->HTTPBody, nullptr), params);
  EXPECT_EQ(p->valueForHTTPHeaderField("Content-Type"), "application/x-plist");
  platform::URLRequest typed;
  typed.URL = "http://h/";
  typed.HTTPMethod = "POST";
  typed.setValue("text/custom", "Content-Type");
  for (auto s : std::vector<std::shared_ptr<MCHTTPRequestSerializer>>{MCHTTPRequestSerializer::serializer(), MCJSONRequestSerializer::serializer(),
                                                                      MCPropertyListRequestSerializer::serializer()})
    EXPECT_EQ(s->requestBySerializingRequest(typed, params, nullptr)->valueForHTTPHeaderField("Content-Type"), "text/custom");
  std::optional<platform::Error> error;
  MCJSONRequestSerializer::serializer()->requestBySerializingRequest(typed, json{{"s", "\xff"}}, &error);
  EXPECT_TRUE(error);
}

TEST(ResponseSerializer, ValidatesAndDecodes) {
  struct Case { long status; std::string type; std::string body; bool hasObject; int64_t code; } cases[] = {
      {200, "application/json", R"({"a":1})", true, 0},
      {299, "text/json", "[1]", true, 0},
      {300, "application/json", "[1]", true, -1011},
      {404, "application/json", R"({"e":1})", true, -1011},
      {500, "application/json", "[]", true, -1011},
      {200, "text/html", "<p>", false, -1016},
      {200, "text/html", "", false, 0},
      {200, "application/json", " ", false, 0},
      {200, "application/json", "", false, 0},
      {200, "application/json", "{bad", false, 3840},
      {200, "application/json", "17", false, 3840},
      {200, "application/json; charset=utf-8", "\xff\xfe", false, -1016},
  };
  auto s = MCJSONResponseSerializer::serializer();
  for (const auto& c : cases) {
    auto r = reply(c.status, c.type);
    std::optional<platform::Error> error;
    auto object = s->responseObjectForResponse(&r, bytes(c.body), &error);
    EXPECT_EQ(object.has_value(), c.hasObject) << c.status << " " << c.type << " " << c.body;
    EXPECT_EQ(error ? error->code : 0, c.code) << c.status << " " << c.type << " " << c.body;
  }
}

TEST(ResponseSerializer, CharsetsNullRemovalAndOtherKinds) {
  auto r = reply(200, "application/json; charset=iso-8859-1");
  auto object = MCJSONResponseSerializer::serializer()->responseObjectForResponse(&r, bytes("[\"\xfc\"]"), nullptr);
  EXPECT_EQ(std::any_cast<json>(object)[0], "ü");
  auto s = MCJSONResponseSerializer::serializer();
  s->removesKeysWithNullValues = true;
  r = reply(200, "application/json");
  object = s->responseObjectForResponse(&r, bytes(R"({"a":null,"b":{"c":null,"d":1},"e":[null]})"), nullptr);
  EXPECT_EQ(std::any_cast<json>(object), json::parse(R"({"b":{"d":1},"e":[null]})"));

  std::optional<platform::Error> error;
  auto raw = reply(404, "text/plain");
  EXPECT_EQ(std::any_cast<Data>(MCHTTPResponseSerializer::serializer()->responseObjectForResponse(&raw, bytes("x"), &error)), bytes("x"));
  EXPECT_EQ(error->code, -1011);
  EXPECT_EQ(error->localizedDescription, "Request failed: not found (404)");

  auto plist = reply(200, "application/x-plist");
  Data xml = *MCPropertyListDataWithJSON(json{{"k", 1}}, 100, nullptr);
  EXPECT_EQ(std::any_cast<json>(MCPropertyListResponseSerializer::serializer()->responseObjectForResponse(&plist, xml, nullptr)), json({{"k", 1}}));
  auto xmlReply = reply(200, "text/xml");
  auto parser = std::any_cast<std::shared_ptr<platform::XMLParser>>(
      MCXMLParserResponseSerializer::serializer()->responseObjectForResponse(&xmlReply, bytes("<a><b>t</b></a>"), nullptr));
  std::string seen;
  platform::XMLParserHandlers h;
  h.didStartElement = [&](const std::string& n, const auto&) { seen += "<" + n; };
  h.foundCharacters = [&](const std::string& t) { seen += t; };
  EXPECT_TRUE(parser->parse(h));
  EXPECT_EQ(seen, "<a<bt");

  auto compound = MCCompoundResponseSerializer::compoundSerializerWithResponseSerializers(
      {MCJSONResponseSerializer::serializer(), MCXMLParserResponseSerializer::serializer()});
  EXPECT_TRUE(std::any_cast<std::shared_ptr<platform::XMLParser>>(compound->responseObjectForResponse(&xmlReply, bytes("<a/>"), nullptr)));
  auto other = reply(200, "text/plain");
  EXPECT_EQ(std::any_cast<Data>(compound->responseObjectForResponse(&other, bytes("p"), nullptr)), bytes("p"));
}

// A UTF-8 reply is taken as it is once checked: it must be refused exactly where the text
// converter refuses it, and give the same text where it accepts it. Hand-picked byte
// sequences at each rule's edge, then seeded mutations of a JSON string.
TEST(ResponseSerializer, UTF8RepliesDecodeAsTheConverterDoes) {
  std::vector<std::string> texts = {
      "plain", "\xc3\xbc", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xef\xbb\xbf" "bom", "\xc2\x80", "\xdf\xbf",
      "\xe0\xa0\x80", "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xed\x9f\xbf", "\xee\x80\x80",
      "\xc0\x80", "\xc1\xbf", "\xe0\x9f\xbf", "\xf0\x8f\xbf\xbf",          // overlong
      "\xed\xa0\x80", "\xed\xbf\xbf",                                         // surrogates
      "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xf8\x88\x80\x80\x80", "\xfd\xbf\xbf\xbf\xbf\xbf",  // beyond U+10FFFF
      "\xf8\x80\x80\x80\x80", "\xfc\x80\x80\x80\x80\x80", "\xfe", "\xff",
      "\x80", "\xbf", "\xc3", "\xe2\x82", "\xf0\x9f\x98", "\xc3\x28", "\xe2\x28\xa1",  // stray, cut, broken
  };
  std::mt19937 random(2406);
  for (int i = 0; i < 3000; ++i) {
    std::string t = texts[random() % texts.size()] + texts[random() % texts.size()];
    for (int flips = random() % 3; flips > 0; --flips) t[random() % t.size()] = static_cast<char>(random() % 256);
    texts.push_back(t);
  }
  auto serializer = MCJSONResponseSerializer::serializer();
  for (const char* type : {"application/json", "application/json; charset=UTF-8", "application/json; charset=utf8"}) {
    auto r = reply(200, type);
    for (const auto& t : texts) {
      Data data = bytes("[\"" + t + "\"]");
      auto converted = platform::decodeString(data, "UTF-8");
      std::optional<platform::Error> error;
      auto object = serializer->responseObjectForResponse(&r, data, &error);
      bool refused = error && error->code == platform::URLErrorCannotDecodeContentData;
      std::string hex;
      for (unsigned char ch : t) hex += "0123456789abcdef"[ch >> 4], hex += "0123456789abcdef"[ch & 15];
      ASSERT_EQ(refused, !converted) << type << " " << hex;
      if (converted && !error) {
        EXPECT_EQ(std::any_cast<json>(object), json::parse(*converted)) << type << " " << hex;
      }
    }
  }
}

TEST(ResponseSerializer, ErrorChains) {
  auto a = platform::Error::make("d", 1), b = platform::Error::make(MCURLResponseSerializationErrorDomain, -1016);
  auto merged = MCErrorWithUnderlyingError(a, b);
  EXPECT_EQ(merged->code, 1);
  EXPECT_TRUE(MCErrorOrUnderlyingErrorHasCodeInDomain(*merged, -1016, MCURLResponseSerializationErrorDomain));
  EXPECT_FALSE(MCErrorOrUnderlyingErrorHasCodeInDomain(a, -1016, MCURLResponseSerializationErrorDomain));
  EXPECT_EQ(MCErrorWithUnderlyingError(std::nullopt, b)->code, -1016);
}

TEST(RequestSerializer, UserAgentNamesTheAppItsVersionAndTheDevice) {
  struct Case { std::string name, identifier, machine, system; std::string expected; } cases[] = {
      {"Host App", "org.example.host", "arm64", "17.2", "Host App/V (arm64; iOS 17.2; Scale/1.00)"},
      {"", "org.example.host", "x86_64", "6.1.0-9", "org.example.host/V (x86_64; iOS 6.1.0-9; Scale/1.00)"},
      {"Line\r\nX-Injected: 1", "id", "m", "1", "LineX-Injected: 1/V (m; iOS 1; Scale/1.00)"},
  };
  const std::string savedName = platform::Bundle::bundleName(), savedIdentifier = platform::Bundle::bundleIdentifier();
  for (const auto& c : cases) {
    platform::Bundle::setBundleName(c.name);
    platform::Bundle::setBundleIdentifier(c.identifier);
    platform::Device::setMachine(c.machine);
    platform::Device::setSystemVersion(c.system);
    auto agent = MCHTTPRequestSerializer().valueForHTTPHeaderField("User-Agent").value_or("");
    // The version is the kit's own; everything around it is fixed.
    std::string masked = std::regex_replace(agent, std::regex("/[0-9]+(\\.[0-9]+)*( \\()"), "/V$2");
    EXPECT_EQ(masked, c.expected) << agent;
  }
  platform::Bundle::setBundleName(savedName);
  platform::Bundle::setBundleIdentifier(savedIdentifier);
  platform::Device::reset();
}

TEST(RequestSerializer, QueryStringStyleAndMethods) {
  json params = {{"a", 1}};
  auto s = MCHTTPRequestSerializer::serializer();
  s->setQueryStringSerializationWithBlock([](const platform::URLRequest&, const json&, std::optional<platform::Error>*) { return std::string("custom"); });
  EXPECT_EQ(s->requestWithMethod("GET", "http://h/p", params)->URL, "http://h/p?custom");
  struct Case { unsigned long style; std::string get, post; } cases[] = {
      {0, "http://h/p?a=1", "a=1"},  // setting a style drops the callback
      {1, "http://h/p", ""},         // any other style gives no query text
  };
  for (const auto& c : cases) {
    s->setQueryStringSerializationWithStyle(c.style);
    EXPECT_EQ(s->queryStringSerializationStyle(), c.style);
    EXPECT_EQ(s->requestWithMethod("GET", "http://h/p", params)->URL, c.get) << c.style;
    EXPECT_EQ(body(*s->requestWithMethod("POST", "http://h/p", params)), c.post) << c.style;
  }
  // A method is a token: anything else would write its own request line or headers.
  for (const char* bad : {"GET /x HTTP/1.1\r\nX-Injected: 1\r\n", "PO ST", "", "GET\n"}) {
    std::optional<platform::Error> error;
    EXPECT_FALSE(s->requestWithMethod(bad, "http://h/p", params, &error)) << bad;
    ASSERT_TRUE(error) << bad;
    EXPECT_EQ(error->domain, MCURLRequestSerializationErrorDomain);
  }
  EXPECT_TRUE(s->requestWithMethod("PROPFIND", "http://h/p", nullptr));
}

// What the writer gives must read back as it was given: a key or string that libplist would
// cut at a NUL is refused in either format, with the reason, and refuses the request body too.
TEST(PropertyListWriter, RefusesNulsItWouldCutAndKeepsEverythingElseWhole) {
  const std::string nul(1, '\0');
  struct Case { const char* name; json value; const char* reason; } cases[] = {
      {"NUL inside keys", json{{"k" + nul + "a", "v"}, {"k" + nul + "b", "second"}}, "a key holds a NUL character"},
      {"NUL inside a string", json{{"k", "v" + nul + "x"}}, "a string holds a NUL character"},
      {"NUL as a whole key", json{{nul, 1}}, "a key holds a NUL character"},
      {"NUL in a string deep in an array", json{{"a", {1, {{"b", {"ok", nul}}}}}}, "a string holds a NUL character"},
      {"a null", json{{"k", nullptr}}, "value has no property-list form"},
      {"NUL in bytes", json{{"k", json::binary({'a', 0, 'b'})}}, nullptr},
      {"other control characters", json{{"k\x01", "a\tb\x7f"}}, nullptr},
      {"no NUL at all", json{{"k", "v"}, {"kk", {"x", 2.5, true}}}, nullptr},
  };
  for (const auto& c : cases) {
    for (unsigned long format : {100ul, 200ul}) {
      std::string reason;
      auto data = MCPropertyListDataWithJSON(c.value, format, &reason);
      if (c.reason) {
        EXPECT_FALSE(data) << c.name << " " << format;
        EXPECT_EQ(reason, c.reason) << c.name << " " << format;
        continue;
      }
      ASSERT_TRUE(data) << c.name << " " << format << ": " << reason;
      EXPECT_EQ(MCPropertyListJSONWithData(*data, nullptr), c.value) << c.name << " " << format;
    }
  }
  std::optional<platform::Error> error;
  auto request = MCPropertyListRequestSerializer::serializer()->requestWithMethod(
      "POST", "http://h/", json{{"k" + nul + "a", "v"}}, &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription, "a key holds a NUL character");
}

// Text that is not UTF-8 would be cut or lost on its way to UTF-16 (binary) and cannot be
// XML: it is refused whole with the reason, as a key and as a string, in either format, deep
// or not; valid text reads back as it was given.
TEST(PropertyListWriter, RefusesTextThatIsNotUTF8) {
  for (const auto& t : testtexts::kUtf8Texts) {
    const struct {
      json value;
      const char* reason;
    } places[] = {
        {json{{t.text, 1}}, "a key is not valid UTF-8"},
        {json{{"k", t.text}}, "a string is not valid UTF-8"},
        {json{{"a", {1, {{"b", {"ok", t.text}}}}}}, "a string is not valid UTF-8"},
        {json{{"a", {{t.text, {{"b", 2}}}}}}, "a key is not valid UTF-8"},
    };
    for (const auto& p : places) {
      for (unsigned long format : {100ul, 200ul}) {
        SCOPED_TRACE(std::string(t.name) + " format " + std::to_string(format) + " " +
                     p.value.dump(-1, ' ', true, json::error_handler_t::replace));
        std::string reason;
        auto data = MCPropertyListDataWithJSON(p.value, format, &reason);
        if (!t.valid) {
          EXPECT_FALSE(data);
          EXPECT_EQ(reason, p.reason);
          continue;
        }
        ASSERT_TRUE(data) << reason;
        EXPECT_EQ(MCPropertyListJSONWithData(*data, nullptr), p.value);
      }
    }
  }
  std::optional<platform::Error> error;
  auto request = MCPropertyListRequestSerializer::serializerWithFormat(200, 0)->requestWithMethod(
      "POST", "http://h/", json{{"k", "v\xff"}}, &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription, "a string is not valid UTF-8");
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->HTTPBody.empty());
}
