/* The one-core floor of the folder conversion that bench/compare times:
 *   compare_floor FILE...
 * For each JPEG it times libjpeg-turbo's full decode to RGB (default DCT, no
 * scaling) and libwebp's encode, at quality 100 with the default preset as
 * Glimbra sets it, of a picture of the size Glimbra resizes it to. That
 * picture is a box average of the decoded one, made outside the timing, so
 * the encoder sees photographic content. Reading the file is not timed
 * either. Prints the sums in seconds: "decode D encode E total T". */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <jpeglib.h>
#include <webp/encode.h>

enum { BOX_W = 568, BOX_H = 792 };

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void glimbra_size(int W, int H, int *w, int *h) {
  float s = fminf((float)BOX_W / (float)W, (float)BOX_H / (float)H);
  int bw = (int)((float)W * s), bh = (int)((float)H * s);
  if (bw == W && bh == H) {
    *w = W;
    *h = H;
    return;
  }
  double r = fmin((double)bw / W, (double)bh / H);
  *w = (int)round(W * r);
  *h = (int)round(H * r);
  if (*w < 1) *w = 1;
  if (*h < 1) *h = 1;
}

static unsigned char *read_all(const char *path, size_t *size) {
  FILE *f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  unsigned char *data = n > 0 ? malloc((size_t)n) : NULL;
  if (data && fread(data, 1, (size_t)n, f) != (size_t)n) {
    free(data);
    data = NULL;
  }
  fclose(f);
  *size = (size_t)n;
  return data;
}

/* Decodes to RGB8; the caller frees the samples. */
static unsigned char *decode_jpeg(const unsigned char *data, size_t size, int *W, int *H) {
  struct jpeg_decompress_struct cinfo;
  struct jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, (unsigned long)size);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  *W = (int)cinfo.output_width;
  *H = (int)cinfo.output_height;
  size_t stride = (size_t)*W * 3;
  unsigned char *rgb = malloc(stride * (size_t)*H);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = rgb + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return rgb;
}

static unsigned char *box_rgba(const unsigned char *rgb, int W, int H, int w, int h) {
  unsigned char *out = malloc((size_t)w * (size_t)h * 4);
  for (int y = 0; y < h; ++y) {
    int y0 = (int)((long long)y * H / h), y1 = (int)((long long)(y + 1) * H / h);
    for (int x = 0; x < w; ++x) {
      int x0 = (int)((long long)x * W / w), x1 = (int)((long long)(x + 1) * W / w);
      unsigned long sum[3] = {0, 0, 0}, count = 0;
      for (int j = y0; j < y1; ++j) {
        const unsigned char *p = rgb + ((size_t)j * W + x0) * 3;
        for (int i = x0; i < x1; ++i, p += 3, ++count) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
        }
      }
      unsigned char *q = out + ((size_t)y * w + x) * 4;
      for (int c = 0; c < 3; ++c) q[c] = (unsigned char)(count ? (sum[c] + count / 2) / count : 0);
      q[3] = 255;
    }
  }
  return out;
}

static int encode_webp(const unsigned char *rgba, int w, int h, size_t *bytes) {
  WebPConfig config;
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75.0f)) return 0;
  config.lossless = 0;
  config.quality = 100.0f;
  config.alpha_compression = 1;
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return 0;
  picture.use_argb = 1;
  picture.width = w;
  picture.height = h;
  int ok = WebPPictureImportRGBA(&picture, rgba, w * 4);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  ok = ok && WebPEncode(&config, &picture);
  *bytes = writer.size;
  WebPMemoryWriterClear(&writer);
  WebPPictureFree(&picture);
  return ok;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  double decode = 0, encode = 0;
  for (int i = 1; i < argc; ++i) {
    size_t size = 0, bytes = 0;
    unsigned char *data = read_all(argv[i], &size);
    if (!data) {
      fprintf(stderr, "%s: cannot read\n", argv[i]);
      return 1;
    }
    int W, H, w, h;
    double t0 = now();
    unsigned char *rgb = decode_jpeg(data, size, &W, &H);
    decode += now() - t0;
    free(data);
    glimbra_size(W, H, &w, &h);
    unsigned char *rgba = box_rgba(rgb, W, H, w, h);
    free(rgb);
    t0 = now();
    int ok = encode_webp(rgba, w, h, &bytes);
    encode += now() - t0;
    free(rgba);
    if (!ok) {
      fprintf(stderr, "%s: WebP encoding failed\n", argv[i]);
      return 1;
    }
  }
  printf("decode %.3f encode %.3f total %.3f\n", decode, encode, decode + encode);
  return 0;
}
