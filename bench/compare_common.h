/* What bench/compare's small C programs share: Glimbra's fit into the
 * 568 x 792 box, and the output name of a photo (its stem and ".webp"). */
#ifndef COMPARE_COMMON_H
#define COMPARE_COMMON_H

#include <math.h>
#include <string.h>

enum { BOX_W = 568, BOX_H = 792 };

/* Glimbra's fit: the box in 32-bit float, then one ratio in 64-bit float,
 * each side rounded half away from zero. */
static inline void glimbra_size(int W, int H, int *w, int *h) {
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

static inline int stem_length(const char *name) {
  const char *dot = strrchr(name, '.');
  return dot && dot != name ? (int)(dot - name) : (int)strlen(name);
}

static inline const char *last_component(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

#endif
