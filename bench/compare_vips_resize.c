/* libvips in-process, the exact work that bench/compare times:
 *   compare_vips_resize OUTPUT_DIR FILE...
 *   compare_vips_resize --sizes FILE...    prints "STEM WIDTHxHEIGHT" a file
 *   compare_vips_resize --glimbra-sizes FILE...   the same for Glimbra's fit
 *   compare_vips_resize --pixels FILE...   prints the megapixels of all files
 * Each file is opened with sequential access, resized with vips_resize
 * (Lanczos3, gap 0: no box shrink first) to the size Glimbra computes for a
 * fit into 568 x 792, and written as WebP at Q 100. Files go one after
 * another; libvips threads each pipeline itself (VIPS_CONCURRENCY). Built by
 * bench/compare with cc and pkg-config, outside the project's CMake. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <vips/vips.h>

enum { BOX_W = 568, BOX_H = 792 };

/* Glimbra's fit: the box in 32-bit float, then one ratio in 64-bit float,
 * each side rounded half away from zero. */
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

static int stem_length(const char *name) {
  const char *dot = strrchr(name, '.');
  return dot && dot != name ? (int)(dot - name) : (int)strlen(name);
}

static const char *last_component(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

/* The header alone is read. */
static int list_sizes(int count, char **files, int pixels) {
  double total = 0;
  for (int i = 0; i < count; ++i) {
    VipsImage *in = vips_image_new_from_file(files[i], NULL);
    if (in == NULL) return 1;
    const char *name = last_component(files[i]);
    int w = vips_image_get_width(in), h = vips_image_get_height(in);
    if (pixels) total += (double)w * h;
    else printf("%.*s %dx%d\n", stem_length(name), name, w, h);
    g_object_unref(in);
  }
  if (pixels) printf("%.1f\n", total / 1e6);
  return 0;
}

/* What Glimbra makes of each file. */
static int list_glimbra_sizes(int count, char **files) {
  for (int i = 0; i < count; ++i) {
    VipsImage *in = vips_image_new_from_file(files[i], NULL);
    if (in == NULL) return 1;
    const char *name = last_component(files[i]);
    int w, h;
    glimbra_size(vips_image_get_width(in), vips_image_get_height(in), &w, &h);
    printf("%.*s %dx%d\n", stem_length(name), name, w, h);
    g_object_unref(in);
  }
  return 0;
}

static int convert(const char *input, const char *output_dir) {
  VipsImage *in = vips_image_new_from_file(input, "access", VIPS_ACCESS_SEQUENTIAL, NULL);
  if (in == NULL) return -1;
  int W = vips_image_get_width(in), H = vips_image_get_height(in), w, h;
  glimbra_size(W, H, &w, &h);

  const char *name = last_component(input);
  char output[4096];
  snprintf(output, sizeof output, "%s/%.*s.webp", output_dir, stem_length(name), name);

  VipsImage *out = NULL;
  int rc = vips_resize(in, &out, (double)w / W, "vscale", (double)h / H, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0,
                       NULL);
  if (rc == 0 && (vips_image_get_width(out) != w || vips_image_get_height(out) != h)) {
    fprintf(stderr, "%s: resized to %dx%d, not %dx%d\n", input, vips_image_get_width(out),
            vips_image_get_height(out), w, h);
  }
  if (rc == 0) rc = vips_webpsave(out, output, "Q", 100, NULL);
  if (out) g_object_unref(out);
  g_object_unref(in);
  return rc;
}

int main(int argc, char **argv) {
  if (VIPS_INIT(argv[0])) vips_error_exit(NULL);
  if (argc < 3) {
    fprintf(stderr, "usage: %s OUTPUT_DIR FILE...\n", argv[0]);
    return 2;
  }
  if (strcmp(argv[1], "--sizes") == 0) return list_sizes(argc - 2, argv + 2, 0);
  if (strcmp(argv[1], "--glimbra-sizes") == 0) return list_glimbra_sizes(argc - 2, argv + 2);
  if (strcmp(argv[1], "--pixels") == 0) return list_sizes(argc - 2, argv + 2, 1);
  vips_cache_set_max(0);
  int failures = 0;
  for (int i = 2; i < argc; ++i) {
    if (convert(argv[i], argv[1]) != 0) {
      fprintf(stderr, "%s: %s\n", argv[i], vips_error_buffer());
      vips_error_clear();
      ++failures;
    }
  }
  vips_shutdown();
  return failures == 0 ? 0 : 1;
}
