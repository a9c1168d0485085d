/*
 * Serves the app's packed assets for a URL. The URL's path is decoded into a name, and the name is
 * normalised into a table key. serve_asset drives this, trying the name, then the name plus .html,
 * then name/index.html, then kStartDocument. The body found gets a content type: a .svg name
 * decides first, then the body's leading bytes, then the extension, and text/html is the last
 * resort.
 */
#include "shell/asset_service.hpp"

#include <array>
#include <cstdint>

#include "shell/shell_texts.hpp"
#include "text/utf8.hpp"
#include "text/placeholders.hpp"
#include "text/ascii.hpp"

namespace glimbra::shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two characters after it, and a '%' without two hex digits is kept as it stands,
    // so "%zz" stays "%zz".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2F" becomes '/', so an encoded slash later splits segments in asset_key just as a
        // plain one does.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool looks_like_html(std::string_view body) {
  static constexpr std::array<std::string_view, 17> kPatterns = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV",   "<FONT", "<TABLE",
      "<A",             "<STYLE", "<TITLE", "<B",     "<BODY",   "<BR", "<P",   "<!--"};
  std::size_t start = 0;
  // Leading whitespace is skipped. A pattern matches in any case, but only when a space or '>'
  // follows it, so "<b>" counts while "<BUTTON" and a bare "<html" at the end of the body do not.
  while (start < body.size() &&
         (body[start] == '\t' || body[start] == '\n' || body[start] == '\f' || body[start] == '\r' ||
          body[start] == ' ')) {
    ++start;
  }
  const std::string_view rest = body.substr(start);
  for (std::string_view pattern : kPatterns) {
    if (!text::ascii_starts_with_ignoring_case(rest, pattern)) continue;
    if (rest.size() > pattern.size() && (rest[pattern.size()] == ' ' || rest[pattern.size()] == '>')) return true;
  }
  return false;
}

struct Signature {
  std::size_t offset;
  std::string_view bytes;
  std::string_view type;
};

constexpr std::string_view operator""_b(const char* s, std::size_t n) { return {s, n}; }

// These are checked in order after the RIFF and ftyp forms, and the first whose bytes stand at its
// offset gives the type.
const std::array<Signature, 24> kSignatures = {{
    {0, "\x89PNG\r\n\x1A\n"_b, "image/png"},
    {0, "\xFF\xD8\xFF"_b, "image/jpeg"},
    {0, "GIF87a"_b, "image/gif"},
    {0, "GIF89a"_b, "image/gif"},
    {0, "BM"_b, "image/bmp"},
    {0, "\x00\x00\x01\x00"_b, "image/vnd.microsoft.icon"},
    {0, "II*\x00"_b, "image/tiff"},
    {0, "MM\x00*"_b, "image/tiff"},
    {0, "qoif"_b, "image/qoi"},
    {0, "%PDF-"_b, "application/pdf"},
    {0, "PK\x03\x04"_b, "application/zip"},
    {0, "\x1F\x8B"_b, "application/gzip"},
    {0, "7z\xBC\xAF\x27\x1C"_b, "application/x-7z-compressed"},
    {0, "\x00" "asm"_b, "application/wasm"},
    {0, "wOFF"_b, "font/woff"},
    {0, "wOF2"_b, "font/woff2"},
    {0, "OTTO"_b, "font/otf"},
    {0, "\x00\x01\x00\x00\x00"_b, "font/ttf"},
    {0, "\x7F" "ELF"_b, "application/x-executable"},
    {0, "MZ"_b, "application/vnd.microsoft.portable-executable"},
    {0, "ID3"_b, "audio/mpeg"},
    {0, "OggS"_b, "audio/ogg"},
    {0, "fLaC"_b, "audio/x-flac"},
    {0, "\x1A\x45\xDF\xA3"_b, "video/webm"},
}};

}  // namespace

std::string requested_asset_name(std::string_view url) {
  // Query and fragment are cut first. For a URL with "://", the path starts at the first slash
  // after the authority, and with no such slash the path is empty.
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path = url;
  if (const auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    const auto slash = url.find('/', scheme_end + 3);
    path = slash == std::string_view::npos ? std::string_view{} : url.substr(slash);
  }
  if (path.ends_with('/')) path.remove_suffix(1);
  const std::string decoded = text::to_valid_utf8(percent_decode(path));
  if (decoded.empty()) return std::string(kStartDocument);
  return decoded.substr(1);
}

std::string asset_key(std::string_view name) {
  std::string key;
  std::size_t start = 0;
  // Splits on both kinds of slash and drops empty and "." segments, so "a//./b\c" becomes "/a/b/c"
  // and an empty name becomes "/". Because the loop runs while start <= size, the segment after
  // the last separator is read too.
  while (start <= name.size()) {
    const auto end = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view segment = name.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      key.push_back('/');
      key.append(segment);
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

std::optional<std::string_view> sniff_content_type(std::string_view body) {
  if (looks_like_html(body)) return "text/html";
  if (body.starts_with("<?xml")) return "text/xml";
  if (body.starts_with("#!")) return "text/x-shellscript";
  // RIFF and ftyp bodies are told apart by a four-byte tag at offset 8, so they need at least 12
  // bytes. An ftyp brand other than avif or heic is taken as video/mp4.
  if (body.size() >= 12 && body.starts_with("RIFF")) {
    const std::string_view form = body.substr(8, 4);
    if (form == "WEBP") return "image/webp";
    if (form == "WAVE") return "audio/wav";
    if (form == "AVI ") return "video/x-msvideo";
  }
  if (body.size() >= 12 && body.substr(4, 4) == "ftyp") {
    const std::string_view brand = body.substr(8, 4);
    if (brand == "avif") return "image/avif";
    if (brand == "heic") return "image/heic";
    return "video/mp4";
  }
  for (const Signature& s : kSignatures) {
    if (body.size() >= s.offset + s.bytes.size() && body.substr(s.offset, s.bytes.size()) == s.bytes) return s.type;
  }
  return std::nullopt;
}

std::string asset_content_type(std::string_view name, std::string_view body) {
  if (name.ends_with(".svg")) return "image/svg+xml";
  // A sniffed type other than text/plain wins over the extension.
  if (const auto sniffed = sniff_content_type(body); sniffed && *sniffed != "text/plain") return std::string(*sniffed);
  const auto dot = name.rfind('.');
  // With no dot, the whole name is the extension, so a name "js" maps to text/javascript.
  const std::string_view extension = dot == std::string_view::npos ? name : name.substr(dot + 1);
  struct Mapping {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Mapping, 16> kByExtension = {{
      {"js", "text/javascript"},      {"mjs", "text/javascript"},     {"css", "text/css"},
      {"less", "text/css"},           {"sass", "text/css"},           {"styl", "text/css"},
      {"csv", "text/csv"},            {"html", "text/html"},          {"ico", "image/vnd.microsoft.icon"},
      {"json", "application/json"},   {"jsonld", "application/ld+json"}, {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"}, {"rtf", "application/rtf"}, {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};
  for (const Mapping& m : kByExtension) {
    if (m.extension == extension) return std::string(m.type);
  }
  return "text/html";
}

std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view url, const LogLine& log) {
  const std::string name = requested_asset_name(url);
  std::optional<std::string> body = table.get(asset_key(name));
  if (!body) {
    // The fallback is logged once, before the other names are tried, with the name given twice to
    // fill_placeholders.
    if (log) {
      log(text::fill_placeholders(texts::kAssetFallback, {name, name}));
    }
    // Tried in order until one exists: for "docs", the keys "/docs.html", then "/docs/index.html",
    // then kStartDocument's key.
    for (const std::string& candidate : {name + ".html", name + "/index.html", std::string(kStartDocument)}) {
      body = table.get(asset_key(candidate));
      if (body) break;
    }
  }
  if (!body) return std::nullopt;
  // The type follows the requested name, not the candidate that was found, so "docs" served from
  // docs.html is sniffed from its body and is otherwise text/html.
  std::string type = asset_content_type(name, *body);
  return AssetResponse{std::move(*body), std::move(type)};
}

}  // namespace glimbra::shell
