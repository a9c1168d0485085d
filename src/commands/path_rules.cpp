#include "commands/path_rules.hpp"
namespace glimbra::commands {
std::optional<std::string_view> file_name(std::string_view, PathStyle) { return std::nullopt; }
std::optional<std::string_view> file_extension(std::string_view) { return std::nullopt; }
std::string_view file_stem(std::string_view name) { return name; }
std::string join_path(std::string_view folder, std::string_view name, PathStyle) { return std::string(folder) + "/" + std::string(name); }
bool is_valid_utf8(std::string_view) { return true; }
std::string to_valid_utf8(std::string_view text) { return std::string(text); }
}  // namespace glimbra::commands
