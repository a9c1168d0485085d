/*
 * Tests serve_asset and its helpers against a small table of brotli streams. They check how a URL
 * becomes a name and a key, and the fallback first to <name>.html and then to home.html, with one
 * log line for a missed name. They also check that the content type is chosen by sniffing the body
 * and then by the extension, and that a damaged stream counts as missing. compress makes the
 * streams with the real brotli encoder, and Fixture owns the bytes that the table's entries point
 * into.
 */
#include "shell/asset_service.hpp"

#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <map>
#include <string>
#include <vector>

namespace glimbra::shell {
namespace {

// Allocates the encoder's worst-case size plus slack. BrotliEncoderCompress writes the real length
// back through `size`, and the string is then shrunk to it.
std::string compress(const std::string& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A table like the packer's: sorted keys, one brotli stream each.
class Fixture {
 public:
  // Keys and streams are copied into the members first and the entries built only afterwards, so
  // no later push_back moves the bytes an entry points at. The map iterates in key order, which
  // gives the sorted table.
  explicit Fixture(const std::map<std::string, std::string>& packed) {
    for (const auto& [key, stream] : packed) {
      keys_.push_back(key);
      streams_.push_back(stream);
    }
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      entries_.push_back({keys_[i], reinterpret_cast<const unsigned char*>(streams_[i].data()), streams_[i].size()});
    }
  }
  // Each call makes a new AssetTable over the same entries, so the Fixture must outlive every
  // table taken from it.
  AssetTable table() const { return AssetTable(entries_); }

 private:
  std::vector<std::string> keys_;
  std::vector<std::string> streams_;
  std::vector<AssetEntry> entries_;
};

const std::string kHome = "<!DOCTYPE html><html><body>home</body></html>";
const std::string kProfile = "\n  <html lang=\"pt-BR\"><body>profile</body></html>";
const std::string kRouteData = "1:I[\"home\"]\n0:{\"a\":1}";

Fixture standard_fixture() {
  return Fixture({
      {"/home.html", compress(kHome)},
      {"/home.txt", compress(kRouteData)},
      {"/profile.html", compress(kProfile)},
      {"/profile.txt", compress("profile route data")},
      {"/images/logo-glimbra.svg", compress("<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>")},
      {"/_next/static/chunks/app.js", compress("console.log(1)")},
      {"/_next/static/css/page.css", compress("body{margin:0}")},
      {"/docs/index.html", compress("<p>docs</p>")},
      {"/broken.js", "this is not a brotli stream"},
      {"/ünï.txt", compress("unicode name")},
  });
}

struct Case {
  std::string url;
  std::string body;
  std::string type;
  std::string log;  // empty: no line on standard error
};

// The empty path and "/" go straight to home.html with no log line. "/home" and "/home/" miss,
// fall back to home.html and log once. "%68ome" is percent-decoded to "home" first. A query or
// fragment is dropped before the lookup.
TEST(AssetService, FindsEntriesWithTheFallbacksAndTypes) {
  const Fixture fixture = standard_fixture();
  const AssetTable table = fixture.table();
  const std::string home_line = "Asset `home` not found; fallback to home.html";
  // The "_next//static/./css\\page.css" case shows doubled slashes, "." segments and backslashes
  // being normalised into the key. The "/ünï.txt" entry is found from its percent-encoded UTF-8
  // form.
  const std::vector<Case> cases = {
      {"glimbra://app.localhost", kHome, "text/html", ""},
      {"glimbra://app.localhost/", kHome, "text/html", ""},
      {"glimbra://app.localhost/home", kHome, "text/html", home_line},
      {"glimbra://app.localhost/home/", kHome, "text/html", home_line},
      {"glimbra://app.localhost/%68ome", kHome, "text/html", home_line},
      {"glimbra://app.localhost/home.txt?x=1", kRouteData, "text/plain", ""},
      {"glimbra://app.localhost/home.txt#top", kRouteData, "text/plain", ""},
      {"glimbra://app.localhost/profile", kProfile, "text/html",
       "Asset `profile` not found; fallback to profile.html"},
      {"glimbra://app.localhost/profile.txt?_rsc=abc", "profile route data", "text/plain", ""},
      // The body is recognised as HTML before the name is looked at.
      {"glimbra://app.localhost/nothing.js", kHome, "text/html",
       "Asset `nothing.js` not found; fallback to nothing.js.html"},
      {"glimbra://app.localhost/images/logo-glimbra.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>",
       "image/svg+xml", ""},
      {"glimbra://app.localhost/_next/static/chunks/app.js", "console.log(1)", "text/javascript", ""},
      {"glimbra://app.localhost/_next//static/./css\\page.css", "body{margin:0}", "text/css", ""},
      {"glimbra://app.localhost/docs", "<p>docs</p>", "text/html", "Asset `docs` not found; fallback to docs.html"},
      // A damaged stream counts as missing; the name still decides the type.
      {"glimbra://app.localhost/broken.js", kHome, "text/html",
       "Asset `broken.js` not found; fallback to broken.js.html"},
      {"glimbra://app.localhost/%C3%BCn%C3%AF.txt", "unicode name", "text/plain", ""},
      // Invalid UTF-8 becomes U+FFFD in the name.
      {"glimbra://app.localhost/%FF", kHome, "text/html", "Asset `\xEF\xBF\xBD` not found; fallback to \xEF\xBF\xBD.html"},
      // ".." stays in the key and finds nothing.
      {"glimbra://app.localhost/images/../home.txt", kHome, "text/html",
       "Asset `images/../home.txt` not found; fallback to images/../home.txt.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::vector<std::string> lines;
    // Every line passed to the logger is kept, so a case can require exactly one line or none.
    const auto answer = serve_asset(table, c.url, [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->body, c.body);
    EXPECT_EQ(answer->content_type, c.type);
    if (c.log.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{c.log});
    }
  }
}

// Without /home.html, a name that misses and whose .html form also misses gets no answer at all. A
// name whose .html form exists is still answered.
TEST(AssetService, NoStartDocumentMeansNoAnswer) {
  const Fixture fixture({{"/profile.html", compress(kProfile)}});
  EXPECT_FALSE(serve_asset(fixture.table(), "glimbra://app.localhost/missing", {}).has_value());
  EXPECT_TRUE(serve_asset(fixture.table(), "glimbra://app.localhost/profile", {}).has_value());
}

// "" and "/" both name home.html, while "//" gives an empty name. Malformed escapes such as %2 and
// %zz are kept literally. Decoded bytes that are not valid UTF-8 become U+FFFD: the truncated E2
// 82 gives one replacement, and the encoded surrogate ED A0 80 gives three.
TEST(AssetService, RequestNamesAndKeys) {
  EXPECT_EQ(requested_asset_name(""), "home.html");
  EXPECT_EQ(requested_asset_name("/"), "home.html");
  EXPECT_EQ(requested_asset_name("//"), "");
  EXPECT_EQ(requested_asset_name("/a%2"), "a%2");
  EXPECT_EQ(requested_asset_name("/a%zz"), "a%zz");
  EXPECT_EQ(requested_asset_name("/%E2%82"), "\xEF\xBF\xBD");  // truncated sequence: one replacement
  EXPECT_EQ(requested_asset_name("/%ED%A0%80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  // asset_key adds a leading "/", collapses "//" and "./", and turns backslashes into slashes, but
  // keeps "..".
  EXPECT_EQ(asset_key("home"), "/home");
  EXPECT_EQ(asset_key("images/logo-glimbra.svg"), "/images/logo-glimbra.svg");
  EXPECT_EQ(asset_key("a//b/./c"), "/a/b/c");
  EXPECT_EQ(asset_key("a\\..\\b"), "/a/../b");
}

// A bare PNG signature under .svg stays image/svg+xml, while the same signature followed by more
// bytes turns a .txt name into image/png. HTML sniffing skips leading whitespace and ignores tag
// case. Extensions are matched exactly, so .TXT, .woff2 and a name without an extension fall to
// text/html. A name without a dot is taken whole as its extension.
TEST(AssetService, ContentTypes) {
  struct TypeCase {
    std::string name, body, type;
  };
  const std::vector<TypeCase> cases = {
      {"x.svg", "\x89PNG\r\n\x1A\n", "image/svg+xml"},
      {"x.js", " \t<SCRIPT>", "text/html"},
      {"x.js", "<a href=1>", "text/html"},
      {"x.js", "<abbr>", "text/javascript"},  // "<A" must be followed by space or ">"
      {"x.js", "<!-- c -->", "text/html"},
      {"x.js", "<!--", "text/javascript"},  // nothing after the pattern
      {"x.txt", "\x89PNG\r\n\x1A\nrest", "image/png"},
      {"x.txt", "GIF89a", "image/gif"},
      {"x.txt", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"x.txt", "plain", "text/plain"},
      {"x.TXT", "plain", "text/html"},  // the extension is compared exactly
      {"x.mjs", "", "text/javascript"},
      {"x.styl", "", "text/css"},
      {"x.csv", "", "text/csv"},
      {"x.ico", "", "image/vnd.microsoft.icon"},
      {"x.json", "{}", "application/json"},
      {"x.jsonld", "{}", "application/ld+json"},
      {"x.bin", "", "application/octet-stream"},
      {"x.rtf", "", "application/rtf"},
      {"x.woff2", "", "text/html"},
      {"noextension", "", "text/html"},
      {"txt", "", "text/plain"},  // no ".": the whole name
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.body);
    EXPECT_EQ(asset_content_type(c.name, c.body), c.type);
  }
}

// Two requests for one entry give equal bodies in separate buffers, so each answer owns its own
// decompressed text; a bare path without the scheme also finds /home.html.
TEST(AssetService, EachRequestDecompressesItsOwnBody) {
  const Fixture fixture = standard_fixture();
  const auto first = serve_asset(fixture.table(), "/home.html", {});
  const auto second = serve_asset(fixture.table(), "/home.html", {});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, second->body);
  EXPECT_NE(first->body.data(), second->body.data());
}

// A stream cut by one byte and one with a byte appended both give no value, so brotli_decompress
// accepts only a stream that ends exactly where its input ends.
TEST(AssetTable, TruncatedOrPaddedStreamsAreMissing) {
  const std::string stream = compress(kHome);
  EXPECT_EQ(brotli_decompress({reinterpret_cast<const unsigned char*>(stream.data()), stream.size()}), kHome);
  EXPECT_FALSE(brotli_decompress({reinterpret_cast<const unsigned char*>(stream.data()), stream.size() - 1}));
  const std::string padded = stream + "x";
  EXPECT_FALSE(brotli_decompress({reinterpret_cast<const unsigned char*>(padded.data()), padded.size()}));
}

}  // namespace
}  // namespace glimbra::shell
