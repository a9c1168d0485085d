#include "imaging/output_file.hpp"
namespace glimbra::imaging {
bool is_temporary_output_name(std::string_view) { return false; }
bool output_path_writable(const std::string&) { return false; }
std::optional<OutputFile> OutputFile::create(const std::string&) { return std::nullopt; }
OutputFile::OutputFile(OutputFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
OutputFile::~OutputFile() = default;
bool OutputFile::write(const void*, std::size_t) { return false; }
bool OutputFile::commit() { return false; }
}  // namespace glimbra::imaging
