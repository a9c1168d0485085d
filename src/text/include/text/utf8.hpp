// UTF-8 as the page and the file system meet it: names from a folder listing
// and paths from a URL can hold any bytes, and what goes back to the page
// must be valid text.
#pragma once

#include <string>
#include <string_view>

namespace glimbra::text {

bool is_valid_utf8(std::string_view bytes);

// Invalid sequences replaced by U+FFFD, one per maximal invalid subpart
// (the rule of the WHATWG decoder and of Rust's from_utf8_lossy).
std::string to_valid_utf8(std::string_view bytes);

}  // namespace glimbra::text
