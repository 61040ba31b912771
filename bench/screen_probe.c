/* What the screen itself shows where a card comes, read from its pixels:
 *   screen_probe <x> <y> <width> <height> [analysis ms]        (DISPLAY names the screen)
 *
 * Every 2 ms the rectangle is copied from the root window through X shared memory (XShm) and
 * stamped on CLOCK_MONOTONIC. The rectangle as it stood before anything changed is "behind".
 * An episode starts with the first copy that differs from behind and lasts until the rectangle
 * shows behind again, or until, once analysed, it has not changed for a second (a window that
 * opened there and rests is what stands behind from then on). The copies of an episode's first `analysis ms` (default 5000) are kept;
 * its last kept copy is the card, compared only where the card stands still (pixels that differ
 * between the copies of its last second, such as a countdown or an animated dot, are left out).
 * Each copy of the episode is then one of:
 *   behind  what was there before the card (within a small tolerance per channel);
 *   card    the card, whole;
 *   fill    neither, and most of what changed is one flat colour: an empty box;
 *   part    neither, and not flat: the card on its way in (its own fade and slide) or drawn in part.
 * Printed per episode, on one line, times in ms on CLOCK_MONOTONIC:
 *   EPISODE <n> first <t> card <t or -1> fill_frames <n> fill_ms <ms> part_frames <n> part_ms <ms>
 *           fill_first <t or -1> pixel <t or -1> copies <n> still <per mille compared>
 * and one line per copy that was neither behind nor the card:
 *   FRAME <n> <t> <fill|part> changed <per mille of the rectangle> flat <per mille of what changed>
 * `pixel` is the second method: another thread on its own X connection reads one pixel (the
 * rectangle's centre) with XGetImage every 2 ms; it is the first time that pixel changed within
 * the episode. `card` is the first copy showing the whole card; `first` the first copy that
 * differed from behind. SIGTERM or SIGINT ends the probe; an episode still open is printed. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

enum { kTolerance = 6, kMaxKept = 1500 };

static volatile sig_atomic_t stopping;
static void on_signal(int s) {
  (void)s;
  stopping = 1;
}

static long long mono_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static void sleep_until_us(long long at) {
  struct timespec t = {(time_t)(at / 1000000), (long)(at % 1000000) * 1000};
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL);
}

static int rx, ry, rw, rh;
static const char *display_name;

/* ---- the second method: one pixel by XGetImage, its changes kept with their times */
static pthread_mutex_t pixel_mu = PTHREAD_MUTEX_INITIALIZER;
static long long pixel_changes[4096];
static int pixel_count;

static void *pixel_thread(void *unused) {
  (void)unused;
  Display *d = XOpenDisplay(display_name);
  if (!d) return NULL;
  Window root = DefaultRootWindow(d);
  const int px = rx + rw / 2, py = ry + rh / 2;
  unsigned long last = 0;
  int have = 0;
  long long next = mono_us();
  while (!stopping) {
    XImage *one = XGetImage(d, root, px, py, 1, 1, AllPlanes, ZPixmap);
    const long long at = mono_us();
    if (one) {
      const unsigned long v = XGetPixel(one, 0, 0) & 0xffffff;
      XDestroyImage(one);
      if (have && v != last) {
        pthread_mutex_lock(&pixel_mu);
        if (pixel_count < 4096) pixel_changes[pixel_count++] = at;
        pthread_mutex_unlock(&pixel_mu);
      }
      last = v;
      have = 1;
    }
    next += 2000;
    if (next < mono_us()) next = mono_us();
    sleep_until_us(next);
  }
  XCloseDisplay(d);
  return NULL;
}

static long long pixel_first_between(long long from, long long to) {
  long long found = -1;
  pthread_mutex_lock(&pixel_mu);
  for (int i = 0; i < pixel_count; ++i)
    if (pixel_changes[i] >= from && pixel_changes[i] < to) {
      found = pixel_changes[i];
      break;
    }
  pthread_mutex_unlock(&pixel_mu);
  return found;
}

/* ---- copies of the rectangle */
typedef struct {
  long long at;
  uint32_t *px;
} Copy;

static size_t npx;

static int near(uint32_t a, uint32_t b) {
  for (int s = 0; s < 24; s += 8) {
    const int d = (int)((a >> s) & 0xff) - (int)((b >> s) & 0xff);
    if (d > kTolerance || d < -kTolerance) return 0;
  }
  return 1;
}

/* Per mille of the pixels (where `mask` is set, or all) that are not near `ref`. */
static int differ_permille(const uint32_t *a, const uint32_t *ref, const unsigned char *mask) {
  size_t n = 0, off = 0;
  for (size_t i = 0; i < npx; ++i) {
    if (mask && !mask[i]) continue;
    ++n;
    if (!near(a[i], ref[i])) ++off;
  }
  return n ? (int)(off * 1000 / n) : 0;
}

/* How flat the changed pixels are: per mille of them that carry the most common colour. */
static int flat_permille(const uint32_t *a, const uint32_t *behind, int *changed_permille) {
  /* An open-addressed table with room for every pixel of the rectangle: it never fills. */
  enum { kBuckets = 1 << 19 };
  static uint32_t colour[kBuckets];
  static unsigned count[kBuckets];
  memset(count, 0, sizeof count);
  size_t changed = 0;
  unsigned best = 0;
  for (size_t i = 0; i < npx; ++i) {
    if (near(a[i], behind[i])) continue;
    ++changed;
    const uint32_t c = a[i] & 0xffffff;
    size_t h = (c * 2654435761u) % kBuckets;
    while (count[h] && colour[h] != c) h = (h + 1) % kBuckets;
    colour[h] = c;
    if (++count[h] > best) best = count[h];
  }
  *changed_permille = (int)(changed * 1000 / npx);
  return changed ? (int)(best * 1000 / changed) : 0;
}

static Copy kept[kMaxKept];
static int nkept;
static int episode_no;

static void end_episode(const uint32_t *behind, long long first, long long end_at) {
  if (nkept == 0) return;
  ++episode_no;
  const Copy *card = &kept[nkept - 1];
  /* The card stands still where what the screen showed in the episode's last second agrees: the
   * copies taken in that second and the one that stood at its start. */
  unsigned char *mask = malloc(npx);
  for (size_t i = 0; i < npx; ++i) mask[i] = 1;
  for (int k = nkept - 2; k >= 0; --k) {
    for (size_t i = 0; i < npx; ++i)
      if (!near(kept[k].px[i], card->px[i])) mask[i] = 0;
    if (kept[k].at < end_at - 1000000) break;
  }
  if (nkept < 2 || kept[nkept - 1].at < end_at - 1000000)
    for (size_t i = 0; i < npx; ++i) mask[i] = 1;
  size_t still = 0;
  for (size_t i = 0; i < npx; ++i) still += mask[i];
  long long card_at = -1, fill_first = -1;
  int fill_frames = 0, part_frames = 0;
  long long fill_us = 0, part_us = 0;
  char lines[kMaxKept][96];
  int nlines = 0;
  for (int k = 0; k < nkept; ++k) {
    const Copy *c = &kept[k];
    const long long until = k + 1 < nkept ? kept[k + 1].at : c->at;
    if (differ_permille(c->px, card->px, mask) <= 2) {
      if (card_at < 0) card_at = c->at;
      continue;
    }
    if (differ_permille(c->px, behind, NULL) <= 2) continue;
    int changed = 0;
    const int flat = flat_permille(c->px, behind, &changed);
    const int is_fill = changed >= 100 && flat >= 500;
    if (is_fill) {
      ++fill_frames;
      fill_us += until - c->at;
      if (fill_first < 0) fill_first = c->at;
    } else {
      ++part_frames;
      part_us += until - c->at;
    }
    if (nlines < kMaxKept)
      snprintf(lines[nlines++], sizeof lines[0], "FRAME %d %.1f %s changed %d flat %d", episode_no, c->at / 1000.0,
               is_fill ? "fill" : "part", changed, flat);
  }
  const long long pixel = pixel_first_between(first - 50000, card->at + 1);
  printf("EPISODE %d first %.1f card %.1f fill_frames %d fill_ms %.1f part_frames %d part_ms %.1f fill_first %.1f pixel %.1f copies %d still %d\n",
         episode_no, first / 1000.0, card_at < 0 ? -1.0 : card_at / 1000.0, fill_frames, fill_us / 1000.0, part_frames,
         part_us / 1000.0, fill_first < 0 ? -1.0 : fill_first / 1000.0, pixel < 0 ? -1.0 : pixel / 1000.0, nkept, (int)(still * 1000 / npx));
  for (int i = 0; i < nlines; ++i) puts(lines[i]);
  fflush(stdout);
  free(mask);
  for (int k = 0; k < nkept; ++k) free(kept[k].px);
  nkept = 0;
}

int main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: screen_probe <x> <y> <width> <height> [analysis ms]\n");
    return 2;
  }
  rx = atoi(argv[1]);
  ry = atoi(argv[2]);
  rw = atoi(argv[3]);
  rh = atoi(argv[4]);
  const long long analysis_us = (argc > 5 ? atoll(argv[5]) : 5000) * 1000;
  npx = (size_t)rw * rh;
  if (rw <= 0 || rh <= 0 || npx > (1u << 18)) {
    fprintf(stderr, "screen_probe: the rectangle must be 1 to 262144 pixels\n");
    return 2;
  }
  display_name = getenv("DISPLAY");
  XInitThreads();
  Display *d = XOpenDisplay(display_name);
  if (!d || !XShmQueryExtension(d)) {
    fprintf(stderr, "screen_probe: no X display with shared memory\n");
    return 1;
  }
  const int screen = DefaultScreen(d);
  XShmSegmentInfo shm;
  XImage *img = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, NULL, &shm, rw, rh);
  if (!img || img->bits_per_pixel != 32) {
    fprintf(stderr, "screen_probe: needs a 24-bit screen\n");
    return 1;
  }
  shm.shmid = shmget(IPC_PRIVATE, (size_t)img->bytes_per_line * img->height, IPC_CREAT | 0600);
  shm.shmaddr = img->data = shmat(shm.shmid, NULL, 0);
  shm.readOnly = False;
  XShmAttach(d, &shm);
  XSync(d, False);
  shmctl(shm.shmid, IPC_RMID, NULL);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGINT, &sa, NULL);
  pthread_t pixel;
  pthread_create(&pixel, NULL, pixel_thread, NULL);

  uint32_t *behind = malloc(npx * 4), *last = malloc(npx * 4), *now = malloc(npx * 4);
  int have_behind = 0, in_episode = 0, analysed = 0;
  long long first = 0, next = mono_us(), changed_at = 0;
  printf("PROBE region %d %d %d %d every 2 ms, CLOCK_MONOTONIC ms\n", rx, ry, rw, rh);
  fflush(stdout);
  while (!stopping) {
    if (!XShmGetImage(d, RootWindow(d, screen), img, rx, ry, AllPlanes)) break;
    const long long at = mono_us();
    for (int y = 0; y < rh; ++y) memcpy(now + (size_t)y * rw, img->data + (size_t)y * img->bytes_per_line, (size_t)rw * 4);
    if (!have_behind) {
      memcpy(behind, now, npx * 4);
      memcpy(last, now, npx * 4);
      have_behind = 1;
    } else if (!in_episode) {
      if (differ_permille(now, behind, NULL) > 2) {
        in_episode = 1;
        analysed = 0;
        first = at;
      } else {
        memcpy(behind, now, npx * 4);  /* what stands behind may change slowly: follow it */
      }
    }
    if (in_episode) {
      const int back = differ_permille(now, behind, NULL) <= 2;
      if (!analysed && !back && memcmp(now, last, npx * 4) != 0 && nkept < kMaxKept) {
        kept[nkept].at = at;
        kept[nkept].px = malloc(npx * 4);
        memcpy(kept[nkept].px, now, npx * 4);
        ++nkept;
      }
      if (!analysed && (back || at - first >= analysis_us)) {
        end_episode(behind, first, at);
        analysed = 1;
      }
      /* A new picture that stays unchanged for a second (a window that opened there and rests,
       * not a card, whose dot and countdown move) is what stands behind from then on. */
      if (back || (analysed && at - changed_at >= 1000000)) {
        in_episode = 0;
        memcpy(behind, now, npx * 4);
      }
    }
    if (memcmp(now, last, npx * 4) != 0) changed_at = at;
    memcpy(last, now, npx * 4);
    next += 2000;
    if (next < mono_us()) next = mono_us();
    sleep_until_us(next);
  }
  if (in_episode && !analysed) end_episode(behind, first, mono_us());
  pthread_join(pixel, NULL);
  XShmDetach(d, &shm);
  shmdt(shm.shmaddr);
  XCloseDisplay(d);
  return 0;
}
