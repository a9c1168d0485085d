// Path texts cut and joined as pure string functions.
//
// Windows rules: both separators, drive ("C:"), share ("\\server\share") and
// device ("\\?\", "\\.\") prefixes; POSIX rules: "/" only. The program uses
// the native variant; tests exercise both.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace glimbra::commands {

enum class PathStyle { Windows, Posix };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// The last component: trailing separators and "." components passed over;
// nothing for an empty path, a bare root or prefix, or a path ending in "..".
std::optional<std::string_view> file_name(std::string_view path, PathStyle style = kNativePathStyle);

// The part of a file name after its last point; nothing when there is no
// point or the only one is the first character; empty when it ends in a point.
std::optional<std::string_view> file_extension(std::string_view name);

// The file name without its last point and what follows (the name itself when
// `file_extension` finds none).
std::string_view file_stem(std::string_view name);

// `folder` and `name` with one separator between them, left out when `folder`
// is empty or already ends in a separator (or, on Windows, is a bare drive).
std::string join_path(std::string_view folder, std::string_view name, PathStyle style = kNativePathStyle);

// Where a conversion of the file `source_name` writes: in `folder`, the
// name's stem, a point and `format` exactly as sent (its case kept, so that
// "PNG" writes foto.PNG).
std::string output_path_for(std::string_view folder, std::string_view source_name, std::string_view format,
                            PathStyle style = kNativePathStyle);

}  // namespace glimbra::commands
