/* The codec floor of the folder conversion that bench/compare times as a row:
 *   compare_floor OUTPUT_DIR FILE...
 * Each JPEG is read, decoded by libjpeg-turbo (default DCT, RGB, no scaling)
 * into one band of rows that serves every photo, and boxed on the fly into a
 * picture of the size Glimbra resizes it to, which libwebp encodes at quality
 * 100 with the default preset as Glimbra sets it, into OUTPUT_DIR/STEM.webp.
 * The box average only gives the encoder photographic content: it costs a
 * small part of the decode, so the row is close to what the two codecs alone
 * cost. Built by bench/compare with cc and pkg-config, outside the project's
 * CMake. */
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>
#include <webp/encode.h>

#include "compare_common.h"

enum { BAND_ROWS = 16 };

struct jpeg_failure {
  struct jpeg_error_mgr manager;
  jmp_buf back;
};

static void fail_jpeg(j_common_ptr cinfo) {
  struct jpeg_failure *failure = (struct jpeg_failure *)cinfo->err;
  (*cinfo->err->output_message)(cinfo);
  longjmp(failure->back, 1);
}

/* Reads the whole file into *data, which grows when a file is larger. */
static int read_file(const char *path, unsigned char **data, size_t *capacity, size_t *size) {
  FILE *f = fopen(path, "rb");
  if (!f) return 0;
  int ok = fseek(f, 0, SEEK_END) == 0;
  long n = ok ? ftell(f) : -1;
  ok = n > 0 && fseek(f, 0, SEEK_SET) == 0;
  if (ok && (size_t)n > *capacity) {
    unsigned char *grown = realloc(*data, (size_t)n);
    if (grown) {
      *data = grown;
      *capacity = (size_t)n;
    }
    ok = grown != NULL;
  }
  ok = ok && fread(*data, 1, (size_t)n, f) == (size_t)n;
  fclose(f);
  *size = ok ? (size_t)n : 0;
  return ok;
}

/* The widest photo's width, from the headers alone, so that the band is
 * allocated once. */
static int widest(int count, char **files) {
  volatile int most = 0;
  for (int i = 0; i < count; ++i) {
    FILE *f = fopen(files[i], "rb");
    if (!f) continue;
    struct jpeg_decompress_struct cinfo;
    struct jpeg_failure failure;
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = fail_jpeg;
    if (setjmp(failure.back) == 0) {
      jpeg_create_decompress(&cinfo);
      jpeg_stdio_src(&cinfo, f);
      jpeg_read_header(&cinfo, TRUE);
      if ((int)cinfo.image_width > most) most = (int)cinfo.image_width;
    }
    jpeg_destroy_decompress(&cinfo);
    fclose(f);
  }
  return most;
}

static int write_file(const uint8_t *data, size_t size, const WebPPicture *picture) {
  return fwrite(data, 1, size, (FILE *)picture->custom_ptr) == size;
}

/* The work that lives across photos: the band, the box's sums and the column
 * bounds, all at their largest. */
struct scratch {
  unsigned char *band;
  int band_width;
  JSAMPROW rows[BAND_ROWS];
  uint32_t sums[BOX_W * 3];
  int column_end[BOX_W];
  unsigned char *file;
  size_t file_capacity;
};

/* Adds one decoded row into the sums of the output row it falls in. */
static void add_row(struct scratch *s, const unsigned char *row, int w) {
  int x0 = 0;
  uint32_t *sum = s->sums;
  for (int x = 0; x < w; ++x, sum += 3) {
    uint32_t r = 0, g = 0, b = 0;
    const unsigned char *p = row + (size_t)x0 * 3;
    for (int i = x0; i < s->column_end[x]; ++i, p += 3) {
      r += p[0];
      g += p[1];
      b += p[2];
    }
    sum[0] += r;
    sum[1] += g;
    sum[2] += b;
    x0 = s->column_end[x];
  }
}

/* Writes the averages of one output row into the picture (ARGB) and clears
 * the sums. */
static void emit_row(struct scratch *s, WebPPicture *picture, int y, int source_rows) {
  uint32_t *argb = picture->argb + (size_t)y * (size_t)picture->argb_stride;
  int x0 = 0;
  for (int x = 0; x < picture->width; ++x) {
    uint32_t count = (uint32_t)((s->column_end[x] - x0) * source_rows), *sum = s->sums + 3 * x;
    uint32_t c[3];
    for (int k = 0; k < 3; ++k) c[k] = count ? (sum[k] + count / 2) / count : 0;
    argb[x] = 0xff000000u | c[0] << 16 | c[1] << 8 | c[2];
    sum[0] = sum[1] = sum[2] = 0;
    x0 = s->column_end[x];
  }
}

static int convert(struct scratch *s, const char *input, const char *output_dir) {
  size_t size = 0;
  if (!read_file(input, &s->file, &s->file_capacity, &size)) {
    fprintf(stderr, "%s: cannot read\n", input);
    return 0;
  }
  struct jpeg_decompress_struct cinfo;
  struct jpeg_failure failure;
  WebPPicture picture;
  FILE *output = NULL;
  int ok = 0;
  if (!WebPPictureInit(&picture)) return 0;
  cinfo.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = fail_jpeg;
  if (setjmp(failure.back) != 0) goto done;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, s->file, (unsigned long)size);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  int W = (int)cinfo.output_width, H = (int)cinfo.output_height, w, h;
  glimbra_size(W, H, &w, &h);
  if (W > s->band_width || w > W || h > H) {
    /* The box only shrinks, and the band was cut for the widest photo. */
    fprintf(stderr, "%s: %dx%d to %dx%d is not a reduction the floor makes\n", input, W, H, w, h);
    goto done;
  }
  for (int x = 0; x < w; ++x) s->column_end[x] = (int)((long long)(x + 1) * W / w);

  picture.use_argb = 1;
  picture.width = w;
  picture.height = h;
  if (!WebPPictureAlloc(&picture)) goto done;

  int y = 0, row_end = (int)((long long)H / h), rows_in = 0;
  while (cinfo.output_scanline < cinfo.output_height) {
    int got = 0;
    while (got < BAND_ROWS && cinfo.output_scanline < cinfo.output_height) {
      got += (int)jpeg_read_scanlines(&cinfo, s->rows + got, (JDIMENSION)(BAND_ROWS - got));
    }
    int first = (int)cinfo.output_scanline - got;
    for (int j = 0; j < got; ++j) {
      add_row(s, s->rows[j], w);
      ++rows_in;
      if (first + j + 1 == row_end) {
        emit_row(s, &picture, y, rows_in);
        rows_in = 0;
        ++y;
        row_end = (int)((long long)(y + 1) * H / h);
      }
    }
  }
  jpeg_finish_decompress(&cinfo);

  WebPConfig config;
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75.0f)) goto done;
  config.lossless = 0;
  config.quality = 100.0f;
  config.alpha_compression = 1;
  const char *name = last_component(input);
  char path[4096];
  snprintf(path, sizeof path, "%s/%.*s.webp", output_dir, stem_length(name), name);
  output = fopen(path, "wb");
  if (!output) {
    fprintf(stderr, "%s: cannot write\n", path);
    goto done;
  }
  picture.writer = write_file;
  picture.custom_ptr = output;
  ok = WebPEncode(&config, &picture);
  if (!ok) fprintf(stderr, "%s: WebP encoding failed (%d)\n", input, picture.error_code);
  ok = fclose(output) == 0 && ok;
  output = NULL;

done:
  if (output) fclose(output);
  jpeg_destroy_decompress(&cinfo);
  WebPPictureFree(&picture);
  return ok;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s OUTPUT_DIR FILE...\n", argv[0]);
    return 2;
  }
  static struct scratch s;
  int W = widest(argc - 2, argv + 2);
  s.band = malloc((size_t)(W > 0 ? W : 1) * 3 * BAND_ROWS);
  if (!s.band) return 1;
  s.band_width = W;
  for (int j = 0; j < BAND_ROWS; ++j) s.rows[j] = s.band + (size_t)j * (size_t)W * 3;
  int failures = 0;
  for (int i = 2; i < argc; ++i) failures += !convert(&s, argv[i], argv[1]);
  free(s.band);
  free(s.file);
  return failures == 0 ? 0 : 1;
}
