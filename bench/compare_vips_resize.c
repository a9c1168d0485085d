/* libvips in-process, the exact work that bench/compare times:
 *   compare_vips_resize [--threads N] OUTPUT_DIR FILE...
 *   compare_vips_resize --sizes FILE...    prints "STEM WIDTHxHEIGHT" a file
 *   compare_vips_resize --glimbra-sizes FILE...   the same for Glimbra's fit
 *   compare_vips_resize --pixels FILE...   prints the megapixels of all files
 * Each file is opened with sequential access, resized with vips_resize
 * (Lanczos3, gap 0: no box shrink first) to the size Glimbra computes for a
 * fit into 568 x 792, and written as WebP at Q 100. Without --threads the
 * files go one after another and libvips threads each pipeline itself
 * (VIPS_CONCURRENCY); with it, N threads each convert one file at a time with
 * libvips' concurrency at 1. Built by bench/compare with cc and pkg-config,
 * outside the project's CMake. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sys/stat.h>

#include <vips/vips.h>

#include "compare_common.h"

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

/* Workers share one counter: each takes the next file when it is done with
 * its last, so one large photo does not hold the rest of a fixed share. */
struct queue {
  const char *output_dir;
  char **files;
  int count;
  gint next;
  gint failures;
};

static gpointer worker(gpointer data) {
  struct queue *q = data;
  for (int i; (i = g_atomic_int_add(&q->next, 1)) < q->count;) {
    if (convert(q->files[i], q->output_dir) != 0) {
      fprintf(stderr, "%s: %s\n", q->files[i], vips_error_buffer());
      g_atomic_int_inc(&q->failures);
    }
  }
  vips_thread_shutdown();
  return NULL;
}

/* Largest file first, so that the last file to start is a small one and the
 * threads finish together. */
struct sized {
  char *path;
  off_t bytes;
};

static int larger_first(const void *a, const void *b) {
  off_t x = ((const struct sized *)a)->bytes, y = ((const struct sized *)b)->bytes;
  return x < y ? 1 : x > y ? -1 : 0;
}

static void order_by_size(char **files, int count) {
  struct sized *s = g_new(struct sized, count);
  for (int i = 0; i < count; ++i) {
    struct stat st;
    s[i].path = files[i];
    s[i].bytes = stat(files[i], &st) == 0 ? st.st_size : 0;
  }
  qsort(s, (size_t)count, sizeof *s, larger_first);
  for (int i = 0; i < count; ++i) files[i] = s[i].path;
  g_free(s);
}

int main(int argc, char **argv) {
  if (VIPS_INIT(argv[0])) vips_error_exit(NULL);
  int threads = 0;
  if (argc >= 3 && strcmp(argv[1], "--threads") == 0) {
    threads = atoi(argv[2]);
    if (threads < 1) threads = 1;
    argc -= 2;
    argv += 2;
  }
  if (argc < 3) {
    fprintf(stderr, "usage: compare_vips_resize [--threads N] OUTPUT_DIR FILE...\n");
    return 2;
  }
  if (strcmp(argv[1], "--sizes") == 0) return list_sizes(argc - 2, argv + 2, 0);
  if (strcmp(argv[1], "--glimbra-sizes") == 0) return list_glimbra_sizes(argc - 2, argv + 2);
  if (strcmp(argv[1], "--pixels") == 0) return list_sizes(argc - 2, argv + 2, 1);
  vips_cache_set_max(0);
  struct queue q = {argv[1], argv + 2, argc - 2, 0, 0};
  if (threads == 0) {
    /* One file after another, each pipeline threaded by libvips itself. */
    for (int i = 0; i < q.count; ++i) {
      if (convert(q.files[i], q.output_dir) != 0) {
        fprintf(stderr, "%s: %s\n", q.files[i], vips_error_buffer());
        vips_error_clear();
        ++q.failures;
      }
    }
  } else {
    /* A file per thread at a time, each pipeline on its own thread. */
    vips_concurrency_set(1);
    order_by_size(q.files, q.count);
    GThread **pool = g_new(GThread *, threads);
    for (int t = 0; t < threads; ++t) pool[t] = g_thread_new("convert", worker, &q);
    for (int t = 0; t < threads; ++t) g_thread_join(pool[t]);
    g_free(pool);
  }
  vips_shutdown();
  return q.failures == 0 ? 0 : 1;
}
