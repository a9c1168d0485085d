// DirectDraw Surface: the main image (first surface, largest mip level) of a
// DXT1, DXT3 or DXT5 texture (BC1, BC2, BC3), always decoded to Rgba8. The
// same three encodings behind a "DX10" extended header are read as well.
//
// Each 4 × 4 block is decoded as the Direct3D documentation describes it:
// colour endpoints in RGB 565 expanded by bit replication, the two middle
// colours at 1/3 and 2/3; DXT1 blocks whose first endpoint is not above the
// second have one middle colour and a transparent black. Blocks at the right
// and bottom edges are cut to the picture.
#include <cstdint>

#include "imaging/byte_order.hpp"
#include "imaging/decoders.hpp"

namespace glimbra::imaging {

namespace {

enum class Encoding { Bc1, Bc2, Bc3 };

constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24;
}

constexpr std::uint32_t kPixelFormatFourCc = 0x4;

// The 16 RGBA pixels of a colour block; `alpha_mode` allows DXT1's
// three-colour mode with transparent black.
void decode_colour_block(const std::uint8_t* block, bool alpha_mode, std::uint8_t out[16][4]) {
  const unsigned c0 = load_le16(block);
  const unsigned c1 = load_le16(block + 2);
  std::uint8_t palette[4][4];
  const unsigned endpoints[2] = {c0, c1};
  for (int e = 0; e < 2; ++e) {
    const unsigned v = endpoints[e];
    const unsigned r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
    palette[e][0] = static_cast<std::uint8_t>((r << 3) | (r >> 2));
    palette[e][1] = static_cast<std::uint8_t>((g << 2) | (g >> 4));
    palette[e][2] = static_cast<std::uint8_t>((b << 3) | (b >> 2));
    palette[e][3] = 255;
  }
  const bool four_colours = !alpha_mode || c0 > c1;
  for (int c = 0; c < 3; ++c) {
    const unsigned a = palette[0][c], b = palette[1][c];
    if (four_colours) {
      palette[2][c] = static_cast<std::uint8_t>((2 * a + b) / 3);
      palette[3][c] = static_cast<std::uint8_t>((a + 2 * b) / 3);
    } else {
      palette[2][c] = static_cast<std::uint8_t>((a + b) / 2);
      palette[3][c] = 0;
    }
  }
  palette[2][3] = 255;
  palette[3][3] = four_colours ? 255 : 0;
  const std::uint32_t indices = load_le32(block + 4);
  for (int i = 0; i < 16; ++i) {
    const auto& colour = palette[(indices >> (2 * i)) & 3];
    for (int c = 0; c < 4; ++c) out[i][c] = colour[c];
  }
}

// DXT3: sixteen explicit 4-bit alphas.
void decode_explicit_alpha(const std::uint8_t* block, std::uint8_t out[16][4]) {
  for (int i = 0; i < 16; ++i) {
    const unsigned nibble = (block[i / 2] >> (4 * (i % 2))) & 15;
    out[i][3] = static_cast<std::uint8_t>(nibble * 17);
  }
}

// DXT5: two alpha endpoints and sixteen 3-bit indices into 8 levels.
void decode_interpolated_alpha(const std::uint8_t* block, std::uint8_t out[16][4]) {
  const unsigned a0 = block[0], a1 = block[1];
  unsigned levels[8] = {a0, a1};
  if (a0 > a1) {
    for (unsigned i = 1; i < 7; ++i) levels[i + 1] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    for (unsigned i = 1; i < 5; ++i) levels[i + 1] = ((5 - i) * a0 + i * a1) / 5;
    levels[6] = 0;
    levels[7] = 255;
  }
  std::uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= std::uint64_t{block[2 + i]} << (8 * i);
  for (int i = 0; i < 16; ++i) out[i][3] = static_cast<std::uint8_t>(levels[(bits >> (3 * i)) & 7]);
}

}  // namespace

DecodeResult decode_dds(BufferedReader& reader, MemoryBudget& budget) {
  std::uint8_t h[128];
  if (!reader.read_exact(h, sizeof h)) return std::nullopt;
  if (load_le32(h) != fourcc('D', 'D', 'S', ' ') || load_le32(h + 4) != 124) return std::nullopt;
  const std::uint32_t height = load_le32(h + 12);
  const std::uint32_t width = load_le32(h + 16);
  const std::uint32_t format_flags = load_le32(h + 80);
  std::uint32_t code = load_le32(h + 84);
  if (width == 0 || height == 0 || !(format_flags & kPixelFormatFourCc)) return std::nullopt;

  if (code == fourcc('D', 'X', '1', '0')) {
    std::uint8_t extended[20];
    if (!reader.read_exact(extended, sizeof extended)) return std::nullopt;
    switch (load_le32(extended)) {  // DXGI_FORMAT, typeless, unorm and sRGB variants alike
      case 70: case 71: case 72: code = fourcc('D', 'X', 'T', '1'); break;
      case 73: case 74: case 75: code = fourcc('D', 'X', 'T', '3'); break;
      case 76: case 77: case 78: code = fourcc('D', 'X', 'T', '5'); break;
      default: return std::nullopt;
    }
  }
  Encoding encoding;
  if (code == fourcc('D', 'X', 'T', '1')) encoding = Encoding::Bc1;
  else if (code == fourcc('D', 'X', 'T', '2') || code == fourcc('D', 'X', 'T', '3')) encoding = Encoding::Bc2;
  else if (code == fourcc('D', 'X', 'T', '4') || code == fourcc('D', 'X', 'T', '5')) encoding = Encoding::Bc3;
  else return std::nullopt;

  if (!budget.charge_samples(width, height, SampleLayout::Rgba8)) return std::nullopt;

  const std::uint32_t blocks_across = width / 4 + (width % 4 != 0);
  const std::uint32_t blocks_down = height / 4 + (height % 4 != 0);
  const unsigned block_bytes = encoding == Encoding::Bc1 ? 8 : 16;
  if (std::uint64_t{blocks_across} * blocks_down * block_bytes > reader.remaining()) return std::nullopt;

  auto image = DecodedImage::allocate(width, height, SampleLayout::Rgba8);
  if (!image) return std::nullopt;
  std::uint8_t* samples = image->samples.as<std::uint8_t>();
  const std::size_t row_bytes = image->row_bytes();

  for (std::uint32_t by = 0; by < blocks_down; ++by) {
    for (std::uint32_t bx = 0; bx < blocks_across; ++bx) {
      std::uint8_t block[16];
      if (!reader.read_exact(block, block_bytes)) return std::nullopt;
      std::uint8_t pixels[16][4];
      if (encoding == Encoding::Bc1) {
        decode_colour_block(block, true, pixels);
      } else {
        decode_colour_block(block + 8, false, pixels);
        if (encoding == Encoding::Bc2) decode_explicit_alpha(block, pixels);
        else decode_interpolated_alpha(block, pixels);
      }
      for (std::uint32_t py = 0; py < 4 && by * 4 + py < height; ++py) {
        std::uint8_t* row = samples + std::size_t{by * 4 + py} * row_bytes;
        for (std::uint32_t px = 0; px < 4 && bx * 4 + px < width; ++px) {
          std::uint8_t* out = row + std::size_t{bx * 4 + px} * 4;
          for (int c = 0; c < 4; ++c) out[c] = pixels[py * 4 + px][c];
        }
      }
    }
  }
  return image;
}

}  // namespace glimbra::imaging
