// PNG through libpng. Every libpng call, and its setjmp, stays in this file.
//
// libpng takes all of its memory (its structures, zlib's state, the row
// buffers, chunk data) from the decode's budget, so nothing it allocates can
// outgrow what is left after the picture. Rows are read one at a time: a
// file that is not interlaced hands each one out as it comes, and an
// interlaced one is read into the whole picture, where libpng combines each
// pass into the full row, so no table of row pointers is needed.
#include <png.h>

#include <csetjmp>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "imaging/decoders.hpp"

namespace glimbra::imaging {

namespace {

// Where libpng reads from: the file, or bytes in memory (an ICO entry).
struct PngSource {
  BufferedReader* reader = nullptr;
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  std::size_t offset = 0;
};

void read_from_source(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->reader != nullptr) {
    if (!source->reader->read_exact(out, length)) png_error(png, "truncated");
    return;
  }
  if (length > source->size - source->offset) png_error(png, "truncated");
  std::memcpy(out, source->bytes + source->offset, length);
  source->offset += length;
}

// Each block carries its charged size in front, one maximally aligned slot.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

png_voidp budget_malloc(png_structp png, png_alloc_size_t size) {
  auto* budget = static_cast<MemoryBudget*>(png_get_mem_ptr(png));
  if (size > SIZE_MAX - kBlockHeader) return nullptr;
  const std::size_t charged = size + kBlockHeader;
  if (!budget->charge(charged)) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(charged));
  if (block == nullptr) {
    budget->release(charged);
    return nullptr;
  }
  std::memcpy(block, &charged, sizeof charged);
  return block + kBlockHeader;
}

void budget_free(png_structp png, png_voidp pointer) {
  if (pointer == nullptr) return;
  auto* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  std::size_t charged = 0;
  std::memcpy(&charged, block, sizeof charged);
  static_cast<MemoryBudget*>(png_get_mem_ptr(png))->release(charged);
  std::free(block);
}

void ignore_warning(png_structp, png_const_charp) {}
void fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

std::optional<SampleLayout> layout_for(int colour_type, int bit_depth) {
  const bool wide = bit_depth == 16;
  switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY: return wide ? SampleLayout::Grey16 : SampleLayout::Grey8;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return wide ? SampleLayout::GreyAlpha16 : SampleLayout::GreyAlpha8;
    case PNG_COLOR_TYPE_RGB: return wide ? SampleLayout::Rgb16 : SampleLayout::Rgb8;
    case PNG_COLOR_TYPE_RGB_ALPHA: return wide ? SampleLayout::Rgba16 : SampleLayout::Rgba8;
    default: return std::nullopt;
  }
}

struct DecodeState {
  PngSource source;
  MemoryBudget* budget = nullptr;
  PictureSink* sink = nullptr;
  std::optional<DecodedImage> image;  // an interlaced picture, made whole
};

// Out of line so that no C++ object lives in the frame that setjmp saves.
[[gnu::noinline]] bool allocate_picture(DecodeState& state, std::uint32_t width, std::uint32_t height,
                                        SampleLayout layout) {
  state.image = DecodedImage::allocate(width, height, layout);
  return state.image.has_value();
}

[[gnu::noinline]] void hand_over_picture(DecodeState& state) {
  state.sink->picture(std::move(*state.image));
  state.image.reset();
}

// Runs the whole decode; a libpng error longjmps back here and only plain
// data has been touched since the setjmp, so nothing leaks.
bool run(png_structp png, png_infop info, DecodeState& state) {
  if (setjmp(png_jmpbuf(png))) return false;

  png_set_read_fn(png, &state.source, read_from_source);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);

  const int colour_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  // Palettes and low bit depths become 8-bit; transparency becomes alpha.
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (bit_depth < 8) png_set_packing(png);
  if (bit_depth == 16) png_set_swap(png);  // our samples are in machine order
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const auto layout = layout_for(png_get_color_type(png, info), png_get_bit_depth(png, info));
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (!layout || width == 0 || height == 0) return false;
  if (!state.budget->charge_samples(width, height, *layout)) return false;
  if (png_get_rowbytes(png, info) != static_cast<std::size_t>(width) * bytes_per_pixel(*layout)) return false;
  // One ancillary chunk may take up to 64 MiB of what is left (0 would mean
  // no limit to libpng).
  png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(std::clamp<std::uint64_t>(
                                    state.budget->remaining(), 1, 64u << 20)));

  if (passes == 1) {
    if (!state.sink->start(width, height, *layout)) return false;
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, reinterpret_cast<png_bytep>(state.sink->row(y)), nullptr);
      state.sink->row_written(y);
    }
    png_read_end(png, nullptr);
    return true;
  }
  if (!allocate_picture(state, width, height, *layout)) return false;
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, reinterpret_cast<png_bytep>(state.image->row(y)), nullptr);
    }
  }
  png_read_end(png, nullptr);
  hand_over_picture(state);
  return true;
}

bool decode(PngSource source, MemoryBudget& budget, PictureSink& sink) {
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, fail, ignore_warning, &budget,
                                             budget_malloc, budget_free);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  DecodeState state;
  state.source = source;
  state.budget = &budget;
  state.sink = &sink;
  const bool ok = run(png, info, state);
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

}  // namespace

bool decode_png(BufferedReader& reader, MemoryBudget& budget, PictureSink& sink) {
  PngSource source;
  source.reader = &reader;
  return decode(source, budget, sink);
}

DecodeResult decode_png_bytes(const std::uint8_t* data, std::size_t size, MemoryBudget& budget) {
  PngSource source;
  source.bytes = data;
  source.size = size;
  WholePicture sink;
  if (!decode(source, budget, sink)) return std::nullopt;
  return std::move(sink.image());
}

DecodeResult decode_png(BufferedReader& reader, MemoryBudget& budget) {
  return decode_whole<decode_png>(reader, budget);
}

}  // namespace glimbra::imaging
